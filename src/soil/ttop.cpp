// TTOP from degree days and the rules around it.
#include "soil/ttop.h"

#include <cmath>

#include "soil/soilheat.h"

namespace soilcolumn {

// Free functions on the caller's values around the permafrost-top temperature, with no shared
// state and no required call order.
double phaseConductivity(double theta, double thetaSat, double lambdaSolid, double lambdaPhase) {
    // Solids plus water or ice, without the air; the two exponents below are shares of it and sum
    // to 1.
    const double v = theta + 1 - thetaSat;
    return (thetaSat - theta) * kAirConductivity +
           v * std::pow(lambdaSolid, (1 - thetaSat) / v) * std::pow(lambdaPhase, theta / v);
}

double temperatureAtPermafrostTop(double lambdaThawed, double lambdaFrozen, double nt, double nf,
                                  double thawingDays, double freezingDays, double years) {
    return (lambdaThawed * nt * thawingDays - nf * lambdaFrozen * freezingDays) /
           (lambdaFrozen * years * 365);
}

int referenceLayer(int n, const double* dz) {
    double depth = 0;
    for (int k = 1; k <= n; ++k) {
        // Layers of 0.3, 0.4 and 0.5 m sum to 0.3, 0.7 and 1.2, giving layer 3.
        depth += dz[k];
        if (depth >= 1) return k;
    }
    return n;
}

bool closesDay(long hour, double shiftHours, double stepMinutes) {
    // Truncation drops part hours: hour 22 with shift 2.9 ends at 24 and closes the day.
    const long end = hour + static_cast<long>(std::trunc(shiftHours));
    return end % 24 == 0 || stepMinutes >= 1440;
}

}  // namespace soilcolumn
