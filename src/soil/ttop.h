// The temperature at the top of permafrost (TTOP) from degree days, and the rules around
// it: the conductivity of a layer thawed or frozen, the reference layer and the day end.
#pragma once

namespace soilcolumn {

// Thermal conductivity (W/(m K)) of a layer with water content theta, saturated content
// thetaSat, solid conductivity lambdaSolid, its pores filled with water or ice of
// conductivity lambdaPhase and air (0.0262).
double phaseConductivity(double theta, double thetaSat, double lambdaSolid, double lambdaPhase);

// (lambdaThawed nt TDD - nf lambdaFrozen FDD) / (lambdaFrozen years 365).
double temperatureAtPermafrostTop(double lambdaThawed, double lambdaFrozen, double nt, double nf,
                                  double thawingDays, double freezingDays, double years);

// The first layer 1..n whose summed thickness from the surface reaches 1 m (n when none).
int referenceLayer(int n, const double* dz);

// A step stamped hour, with the shift (h) from the stamp to the step end and the step length
// (min), closes a day when its end falls on midnight or when it is a day or longer.
bool closesDay(long hour, double shiftHours, double stepMinutes);

}  // namespace soilcolumn
