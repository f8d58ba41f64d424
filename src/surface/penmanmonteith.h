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

// Saturation vapour pressure in hPa at t degrees Celsius.
inline double computeSaturationVaporPressure(double t) {
    return 6.1078 * std::exp(17.269 * t / (t + 237.3));
}

namespace penman {

// Air pressure in hPa at elevation z (m) and temperature t when no pressure is measured.
inline double barometricPressure(double z, double t) {
    return 1013 * std::exp(-z / (29.33 * t + 7991));
}

// Slope of the saturation curve in hPa/K (17.26 here, as the method has it).
inline double saturationSlope(double t) {
    const double d = 237.3 + t;
    return 25029 * std::exp(17.26 * t / d) / (d * d);
}

// Psychrometric constant in hPa/K at pressure p (hPa).
inline double psychrometricConstant(double p, double t) {
    return 1.6158 * p / (2500.8 - 2.372 * t);
}

// Latent heat in Wh/m2 per mm of water.
inline double latentHeat(double t) { return 694.67 - 0.6589 * t; }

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

// p: air pressure (hPa); e: vapour pressure (hPa), or a negative value with humidity
// the relative air humidity, so that e = humidity * es.
inline PartAir partAir(const StepConstants& step, double fraction, double t, double p, double e,
                       double humidity) {
    PartAir air;
    air.fraction = fraction;
    air.temperature = t;
    air.kelvin = t + 273.15;
    air.lambda = latentHeat(t);
    const double es = computeSaturationVaporPressure(t);
    air.vaporPressure = e >= 0 ? e : humidity * es;
    air.slopeRatio = saturationSlope(t) / psychrometricConstant(p, t);
    const double deficit = std::max(0.0, es - air.vaporPressure);
    air.aerodynamicScale = fraction * step.stepMinutes * 60 * 0.216876 * deficit / air.kelvin;
    return air;
}

// Energy (mm) that reaches the top layer in one part. With net radiation rn (Wh/m2 of the
// step) each part takes its own share of it; otherwise the absorbed shortwave radiation
// (day part only) less the long-wave loss of the part, the day part scaled by 0.9.
inline double topEnergy(const StepConstants& step, const PartAir& air, bool dayPart, bool netGiven,
                        double rn, double sunshine, double netShortwave) {
    if (netGiven) return air.fraction * rn / air.lambda;
    const double k2 = air.kelvin * air.kelvin;
    const double a0 = step.diffuseFraction;
    const double loss = (0.48 - 0.065 * std::sqrt(air.vaporPressure)) * (a0 + (1 - a0) * sunshine) *
                        air.fraction * step.stefanBoltzmann * k2 * k2;
    return dayPart ? (netShortwave - loss) * 0.9 / air.lambda : -loss / air.lambda;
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

// Aerodynamic resistance of the top layer at roughness z0 (m) and wind speed u (m/s).
inline double topResistance(double z0, double u) {
    if (z0 > 2) return 25 / (0.54 * u + 1);
    const double l = std::log(20 / z0);
    return 4.72 * l * l / (0.54 * u + 1);
}

// The layer values; for an open-water cell c, LAI and rsc are 0 and z0 is the water's.
// ra: the top resistance for the top layer, else laiScale * laiAbove + the top resistance.
inline LayerCell layerCell(double c, double lai, double rsc, double ri, double kExtinct, double ra,
                           bool lowest, bool openWater) {
    LayerCell layer;
    if (openWater) c = lai = rsc = 0;
    layer.coverage = c;
    layer.leafArea = lai;
    layer.canopyResistance = rsc;
    layer.interceptionResistance = ri;
    layer.absorbed = c * (1 - std::exp(-kExtinct * lai));
    layer.ra = ra;
    layer.lowest = lowest;
    layer.openWater = openWater;
    return layer;
}

struct LayerResult {
    double transpiration = 0;
    double interception = 0;
    double soil = 0;
};

// Canopy resistance (s/m) of a layer with coverage c, leaf area lai and stomatal resistance
// rsc in one part; 0 without rsc (open water has none).
inline double canopyResistanceOf(double c, double lai, double rsc, bool dayPart, bool openWater) {
    if (!(rsc > 0)) return 0;
    if (!(lai > 0 && c > 0)) return 2500;
    // 0.6^(LAI c) as one exp: ln 0.6 = -0.5108256237659907.
    return (dayPart || openWater) ? rsc / (1 - std::exp(-0.5108256237659907 * lai * c))
                                  : 1 / (lai * c * 0.0004);
}

// A bit mask of a condition: all ones where it holds, else 0.
inline std::uint64_t maskOf(bool condition) { return -static_cast<std::uint64_t>(condition); }

// a where mask is all ones, b where it is 0; bit for bit, so that a loop over cells keeps
// its floating-point values exact and still needs no branch.
inline double pick(std::uint64_t mask, double a, double b) {
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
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
