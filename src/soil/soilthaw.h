// Frozen-soil diagnostics of one column and the choice of its heat sub-steps: the
// threshold temperature of each layer, the thaw depth, the frozen thickness below the
// groundwater table, the first temperature profile.
#pragma once

#include <vector>

class soiltypeentry;

namespace soilcolumn {

// Per layer 0..n of the soil type: the temperature at which the layer's liquid saturation
// falls to se (from its relative-saturation table); element 0 equals element 1.
std::vector<double> thresholdTemperatures(const soiltypeentry& soil, double se);

// Heat sub-steps of a step of seconds: grows while the trial change of layer 1 exceeds a
// quarter of the surface difference per sub-step (down to shortest) or a sub-step is
// longer than longest.
int heatSubStepCount(double trialChange1, double tAir, double t1, double seconds, double shortest,
                     double longest);

// Thaw depth (m, <= 0 below the surface z[0]) from the layer temperatures t[1..n], the
// thresholds and the layer-boundary heights z[0..n].
double thawDepth(int n, const double* t, const double* threshold, const double* z, double tLow);

// Thickness (m) of the frozen layers below the thaw depth from layer level down.
double frozenThicknessBelowTable(int n, const double* t, const double* threshold, const double* z,
                                 const double* dz, double thaw, int level);

// The first profile: layer k between tAir at the surface and tLow at the column's bottom,
// by the height of its middle.
void firstTemperatureProfile(int n, const double* z, double tAir, double tLow, double* t);

}  // namespace soilcolumn
