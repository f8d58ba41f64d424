// Potential evapotranspiration of a daily (or longer) step by the methods of Hamon,
// Wendling and Haude, in mm; plain inline functions of the cell's values.
#pragma once

#include <algorithm>
#include <cmath>

#include "surface/penmanmonteith.h"

namespace daily {

// Hamon: x the monthly factor PEC of the day, dayFraction the daylight share of the step
// (2 dayFraction is the daylight in units of 12 hours).
inline double hamon(double t, double x, double dayFraction) {
    return computeSaturationVaporPressure(t) * 2 * 0.1651 * x * dayFraction * 216.7 / (t + 273.3);
}

// Wendling: rc the shortwave radiation (Wh/m2; 0.36 turns it into J/cm2), albedo and the
// coast factor fk.
inline double wendling(double t, double rc, double albedo, double coastFactor) {
    return (0.36 * rc * (1.1 - albedo) + 93 * coastFactor) * (t + 22) / ((t + 123) * 150);
}

// Saturation vapour pressure (hPa) of the 14 o'clock temperature, over water and ice.
inline double haudeSaturation(double t14) {
    return t14 >= 0 ? 6.11 * std::exp(17.62 * t14 / (t14 + 243.12))
                    : 6.11 * std::exp(22.46 * t14 / (t14 + 272.46));
}

// Saturation deficit factor from the vapour pressure e at 14 o'clock.
inline double haudeDeficitFromVapor(double e, double es14) {
    const double x = e / es14;
    if (x < 0) return 1;
    return x <= 1 ? 1 - x : 0;
}

// Haude: fh the month's factor, deficit the saturation deficit factor; at most 7 mm.
inline double haude(double t14, double fh, double deficit) {
    return std::min(7.0, haudeSaturation(t14) * fh * deficit);
}

}  // namespace daily
