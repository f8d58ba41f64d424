// Penman-Monteith for one vegetation layer and one part (day or night) of a time step:
// potential transpiration, interception evaporation and, below the lowest layer, soil
// evaporation in mm. The layers are computed from the top down; the energy a layer does
// not absorb passes to the next one through running values kept by the caller.
// Everything here is a plain function of its arguments, inline so that cell loops fold it.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/vecmath.h"

// The formulas with an exp or log come in two halves, the argument and what is made of its
// exp or log, so that a pass over many cells can take them in a vectorised loop of its
// own. Every exp and log is vecmath's, so that one cell and a pass over a row agree.

namespace penman {

// Exponent of the saturation vapour pressure at t degrees Celsius.
inline double saturationExponent(double t) { return 17.269 * t / (t + 237.3); }

// Saturation vapour pressure in hPa from expSaturation = exp(saturationExponent(t)).
inline double saturationOf(double expSaturation) { return 6.1078 * expSaturation; }

}  // namespace penman

// Saturation vapour pressure in hPa at t degrees Celsius.
inline double computeSaturationVaporPressure(double t) {
    return penman::saturationOf(vecmath::exp(penman::saturationExponent(t)));
}

namespace penman {

// Exponent of the air pressure at elevation z (m) and temperature t.
inline double pressureExponent(double z, double t) { return -z / (29.33 * t + 7991); }

// Air pressure in hPa at elevation z (m) and temperature t when no pressure is measured.
inline double barometricPressure(double z, double t) {
    return 1013 * vecmath::exp(pressureExponent(z, t));
}

// Exponent of the slope of the saturation curve (17.26 here, as the method has it).
inline double slopeExponent(double t) { return 17.26 * t / (237.3 + t); }

// Slope of the saturation curve in hPa/K from expSlope = exp(slopeExponent(t)).
inline double saturationSlopeOf(double t, double expSlope) {
    const double d = 237.3 + t;
    return 25029 * expSlope / (d * d);
}

// Slope of the saturation curve in hPa/K.
inline double saturationSlope(double t) {
    return saturationSlopeOf(t, vecmath::exp(slopeExponent(t)));
}

// Psychrometric constant in hPa/K at pressure p (hPa).
inline double psychrometricConstant(double p, double t) {
    return 1.6158 * p / (2500.8 - 2.372 * t);
}

// Latent heat in Wh/m2 per mm of water.
inline double latentHeat(double t) { return 694.67 - 0.6589 * t; }

// A bit mask of a condition: all ones where it holds, else 0.
using vecmath::detail::maskOf;

// a where mask is all ones, b where it is 0; bit for bit, so that a loop over cells keeps
// its floating-point values exact and still needs no branch.
inline double pick(std::uint64_t mask, double a, double b) {
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// Settings of the step shared by every cell.
struct StepConstants {
    double stepMinutes = 60;       // time interval
    double stefanBoltzmann = 0;    // 5.67e-8 times the hours of the step
    double diffuseFraction = 0.2;  // a0 of the radiation coefficients
};

// The air of one cell in one part of the step; formed once per cell and part and shared
// by the layers.
struct PartAir {
    double fraction = 0;     // day or night share of the step
    double temperature = 0;  // degrees Celsius
    double kelvin = 0;
    double lambda = 0;            // latent heat, Wh/m2/mm
    double slopeRatio = 0;        // D = delta / gamma
    double aerodynamicScale = 0;  // K times ra: fraction * minutes * 60 * 0.216876 * VPD / T
    double vaporPressure = 0;     // e, hPa
};

// The vapour pressure: e (hPa), or for a negative e the relative air humidity times es.
inline double vaporPressureOf(double e, double humidity, double es) {
    return pick(maskOf(e >= 0), e, humidity * es);
}

// The air from p: air pressure (hPa), es: saturation vapour pressure, e: vapour pressure
// (hPa) and expSlope = exp(slopeExponent(t)).
inline PartAir partAirOf(const StepConstants& step, double fraction, double t, double p, double es,
                         double e, double expSlope) {
    PartAir air;
    air.fraction = fraction;
    air.temperature = t;
    air.kelvin = t + 273.15;
    air.lambda = latentHeat(t);
    air.vaporPressure = e;
    air.slopeRatio = saturationSlopeOf(t, expSlope) / psychrometricConstant(p, t);
    const double deficit = std::max(0.0, es - e);
    air.aerodynamicScale = fraction * step.stepMinutes * 60 * 0.216876 * deficit / air.kelvin;
    return air;
}

// p: air pressure (hPa); e: vapour pressure (hPa), or a negative value with humidity
// the relative air humidity, so that e = humidity * es.
inline PartAir partAir(const StepConstants& step, double fraction, double t, double p, double e,
                       double humidity) {
    const double es = computeSaturationVaporPressure(t);
    return partAirOf(step, fraction, t, p, es, vaporPressureOf(e, humidity, es),
                     vecmath::exp(slopeExponent(t)));
}

// Energy (mm) that reaches the top layer in one part. With net radiation rn (Wh/m2 of the
// step) each part takes its own share of it; otherwise the absorbed shortwave radiation
// (day part only) less the long-wave loss of the part, the day part scaled by 0.9.
// rootVapor: the square root of the air's vapour pressure. topOwnEnergyOf: the energy
// without net radiation, where no share of it is formed.
template <bool dayPart>
inline double topOwnEnergyOf(const StepConstants& step, const PartAir& air, double sunshine,
                             double netShortwave, double rootVapor) {
    const double k2 = air.kelvin * air.kelvin;
    const double a0 = step.diffuseFraction;
    const double loss = (0.48 - 0.065 * rootVapor) * (a0 + (1 - a0) * sunshine) * air.fraction *
                        step.stefanBoltzmann * k2 * k2;
    return dayPart ? (netShortwave - loss) * 0.9 / air.lambda : -loss / air.lambda;
}

template <bool dayPart>
inline double topEnergyOf(const StepConstants& step, const PartAir& air, bool netGiven, double rn,
                          double sunshine, double netShortwave, double rootVapor) {
    return pick(maskOf(netGiven), air.fraction * rn / air.lambda,
                topOwnEnergyOf<dayPart>(step, air, sunshine, netShortwave, rootVapor));
}

inline double topEnergy(const StepConstants& step, const PartAir& air, bool dayPart, bool netGiven,
                        double rn, double sunshine, double netShortwave) {
    if (netGiven) return air.fraction * rn / air.lambda;
    const double root = std::sqrt(air.vaporPressure);
    return dayPart ? topEnergyOf<true>(step, air, netGiven, rn, sunshine, netShortwave, root)
                   : topEnergyOf<false>(step, air, netGiven, rn, sunshine, netShortwave, root);
}

// One layer of one cell, the part-independent values.
struct LayerCell {
    double coverage = 0;                // c
    double leafArea = 0;                // LAI
    double canopyResistance = 0;        // rsc, s/m
    double interceptionResistance = 0;  // ri, s/m
    double absorbed = 0;                // c * (1 - exp(-k * LAI)): share of the energy taken
    double ra = 0;                      // aerodynamic resistance, s/m
    bool lowest = false;
    bool openWater = false;  // lowest layer of a lake cell with water
};

// Aerodynamic resistance of the top layer at roughness z0 (m) and wind speed u (m/s), from
// logRatio = log(20 / z0) (not used above 2 m).
inline double topResistanceOf(double z0, double u, double logRatio) {
    const double wind = 0.54 * u + 1;
    // One quotient: the numerator of either form over the same wind term.
    return pick(maskOf(z0 > 2), 25.0, 4.72 * logRatio * logRatio) / wind;
}

inline double topResistance(double z0, double u) {
    return topResistanceOf(z0, u, vecmath::log(20 / z0));
}

// Exponent of the share a layer lets through: exp(extinctionExponent(k, LAI)).
inline double extinctionExponent(double kExtinct, double lai) { return -kExtinct * lai; }

// The layer values; for an open-water cell c, LAI and rsc are 0 and z0 is the water's.
// ra: the top resistance for the top layer, else laiScale * laiAbove + the top resistance.
// passing: exp(extinctionExponent(kExtinct, LAI)) of the layer's LAI (open water: any).
inline LayerCell layerCellOf(double c, double lai, double rsc, double ri, double passing, double ra,
                             bool lowest, bool openWater) {
    LayerCell layer;
    if (openWater) {
        c = lai = rsc = 0;
        passing = 1;
    }
    layer.coverage = c;
    layer.leafArea = lai;
    layer.canopyResistance = rsc;
    layer.interceptionResistance = ri;
    layer.absorbed = c * (1 - passing);
    layer.ra = ra;
    layer.lowest = lowest;
    layer.openWater = openWater;
    return layer;
}

inline LayerCell layerCell(double c, double lai, double rsc, double ri, double kExtinct, double ra,
                           bool lowest, bool openWater) {
    return layerCellOf(c, lai, rsc, ri, vecmath::exp(extinctionExponent(kExtinct, lai)), ra, lowest,
                       openWater);
}

struct LayerResult {
    double transpiration = 0;
    double interception = 0;
    double soil = 0;
};

// 0.6^(LAI c) as one exp: ln 0.6 = -0.5108256237659907.
inline double coverExponent(double c, double lai) { return -0.5108256237659907 * lai * c; }

// Canopy resistance (s/m) of a layer with coverage c, leaf area lai and stomatal resistance
// rsc in one part; 0 without rsc (open water has none). cover: exp(coverExponent(c, lai)).
inline double canopyResistanceFrom(double c, double lai, double rsc, bool dayPart, bool openWater,
                                   double cover) {
    const double leaves = (dayPart || openWater) ? rsc / (1 - cover) : 1 / (lai * c * 0.0004);
    return pick(maskOf(rsc > 0), pick(maskOf(lai > 0) & maskOf(c > 0), leaves, 2500.0), 0.0);
}

inline double canopyResistanceOf(double c, double lai, double rsc, bool dayPart, bool openWater) {
    return canopyResistanceFrom(c, lai, rsc, dayPart, openWater,
                                vecmath::exp(coverExponent(c, lai)));
}

// The rates of one layer in one part. absorbedShare: the share of the energy the layer
// takes; energy: the energy (mm) reaching it, which becomes what passes on below (never
// negative); d: slope ratio and scale: the aerodynamic scale of the part; rc, ri, rse:
// canopy, interception and soil resistance; soil: mask of a layer with soil evaporation
// below it (the lowest one, not open water); water: mask of open water. Every quotient is
// formed and the unused ones dropped by pick.
inline LayerResult penmanMonteithRates(double absorbedShare, double& energy, double d, double scale,
                                       double ra, double rc, double ri, double rse,
                                       std::uint64_t soil, std::uint64_t water) {
    const double e = energy;
    const double absorbed = absorbedShare * e;
    const double rest = std::max(0.0, e - absorbed);
    energy = rest;
    const double k = scale / ra;
    const double w = pick(water, absorbed + rest, absorbed);
    LayerResult result;
    result.transpiration = (w * d + k) / (1 + d + rc / ra);
    result.interception = pick(water, 0.0, (w * d + k) / (1 + d + ri / ra));
    result.soil = pick(soil, (rest * d + k) / (1 + d + rse / ra), 0.0);
    return result;
}

// One layer in one part. energy: the energy (mm) reaching the layer in this part; it
// becomes what passes on below (never negative). rse: soil evaporation resistance.
inline LayerResult computePenmanMonteithLayer(const PartAir& air, const LayerCell& layer,
                                              bool dayPart, double& energy, double rse) {
    const double rc = canopyResistanceOf(layer.coverage, layer.leafArea, layer.canopyResistance,
                                         dayPart, layer.openWater);
    return penmanMonteithRates(layer.absorbed, energy, air.slopeRatio, air.aerodynamicScale,
                               layer.ra, rc, layer.interceptionResistance, rse,
                               maskOf(layer.lowest && !layer.openWater), maskOf(layer.openWater));
}

}  // namespace penman
