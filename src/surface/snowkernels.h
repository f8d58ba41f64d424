// Per-cell physics of the snow cover: saturation vapour pressures, air pressure and
// wet-bulb temperature, seasonal factors, the rain/snow split, and one melt call of
// a cell (temperature index, temperature-wind index, radiation index, energy balance).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/vecmath.h"
#include "surface/snowparameters.h"

namespace snow {

constexpr double kMeltingPoint = 273.16;          // K
constexpr double kStefanBoltzmann = 5.67e-08;     // W/(m2 K4)
constexpr double kHeatCapacityIce = 2100;         // J/(kg K)
constexpr double kHeatCapacityWater = 4180;       // J/(kg K)
constexpr double kLatentFusion = 337500;          // J/kg
constexpr double kLatentSublimation = 2835500;    // J/kg
constexpr double kGroundHeatFlux = 1;             // W/m2
constexpr double kWarmSurfacePressure = 6.1071;   // hPa, over ice at 0 degrees C
constexpr double kSeasonFrequency = 0.017214206;  // radians per day
constexpr double kSeasonShift = -80;              // days

// Saturation vapour pressure in hPa at t degrees C: over water and over ice as the
// energy balance uses them, and over ice as the radiation index uses it.
double saturationVaporPressureWater(double t);
double saturationVaporPressureIce(double t);
double saturationVaporPressureIceRadiation(double t);
// Air pressure of the standard atmosphere at elevation z m, hPa.
double airPressure(double z);
// Wet-bulb temperature in degrees C at air temperature t, vapour pressure ea and air
// pressure p (hPa), by the bounded search of the energy balance.
double wetBulbTemperature(double t, double ea, double p);
// Day of the year: day plus the lengths of the earlier months (daysPerMonth[1..12]).
int dayOfYear(long day, long month, const int* daysPerMonth);
// mean + amplitude sin((doy + shift) frequency) for the range minimum..maximum.
double seasonalFactor(double minimum, double maximum, int doy);
// The bits of a where mask is all ones, else those of b: a select without a branch, since
// branches on mixed warm and cold, snow-covered and bare cells mispredict.
inline double pickMask(std::uint64_t mask, double a, double b) {
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
}
// Conditions as masks (all ones where they hold) for pickMask, in two forms.
// ExactOrder: the floating comparison itself.
struct ExactOrder {
    static std::uint64_t greater(double a, double b) { return 0 - std::uint64_t{a > b}; }
    static std::uint64_t atMost(double a, double b) { return 0 - std::uint64_t{a <= b}; }
};
// FiniteOrder: the sign of b - a, the same as the comparison wherever a and b are finite.
// GCC vectorises a loop of such selects, which it keeps scalar where a floating comparison
// chooses between values (its default trapping-math). b - a is 0 only where a == b, and
// + 0.0 turns the -0 of (-0) - (+0) into +0.
struct FiniteOrder {
    static std::uint64_t greater(double a, double b) {
        return 0 - (std::bit_cast<std::uint64_t>((b - a) + 0.0) >> 63);
    }
    static std::uint64_t atMost(double a, double b) { return ~greater(a, b); }
};
// Share of the input that falls as snow at t degrees C (inline: called for every cell).
// Written as selects: mixed warm and cold cells make branches on t mispredict.
template <class Order = ExactOrder>
inline double snowShare(double t, double T0R, double transzone) {
    const double inZone = (T0R + transzone - t) / (2 * transzone);
    const double above = pickMask(Order::greater(t, T0R + transzone), 0.0, inZone);
    return pickMask(Order::atMost(t, T0R - transzone), 1.0, above);
}
// Exponent of the decay of the snow albedo with the age (days) at air temperature t; a
// ?: of two constants, so that a pass over many cells vectorises.
inline double snowAlbedoExponent(double age, double t) { return (t > 0 ? -0.05 : -0.12) * age; }
// Albedo of snow from decay = exp(snowAlbedoExponent(age, t)).
inline double snowAlbedoOf(const SnowParameters& p, double decay) {
    return p.ALBsnow_min + (p.ALBsnow_max - p.ALBsnow_min) * decay;
}
// Albedo of snow of the given age (days) at air temperature t.
inline double snowAlbedo(const SnowParameters& p, double age, double t) {
    return snowAlbedoOf(p, vecmath::exp(snowAlbedoExponent(age, t)));
}

// Values fixed for every cell of one step.
struct StepSettings {
    double stepMinutes = 60;
    double stepsPerDay = 24;
    double meltFactor = 0;  // the seasonal melt factor of the day
    bool radiationCorrection = false;
    bool surfaceTemperatureGiven = false;
    double nodata = -9999;
};

// The inputs of one call. snowIn and rainIn: the split input of the step (mm), added
// with the call's weight; P: the input of the step before it was split.
struct CallInput {
    double t = 0;  // air temperature, degrees C
    double P = 0, snowIn = 0, rainIn = 0;
    double wind = 0, vaporPressure = 0, humidity = 0, cloudiness = 0;
    double radiation = 0;  // global radiation of the step, Wh/m2
    double albedo = 0;
    double radiationCorrection = 0;  // used when the step has the correction grid
    double surfaceTemperature = 0;   // K (already converted), used when given
};

// The call input's split of in.P by the snow share, the snow raised by the
// redistribution index di.
inline void splitInput(CallInput& in, double share, double di) {
    in.snowIn = share * in.P * (1 + di);
    in.rainIn = (1 - share) * in.P;
}

// The snow pack of a cell; TS and Ts in K, nodata when unset.
struct Pack {
    double S = 0, L = 0, total = 0, TS = 0, Ts = 0;
};

// One call: accumulates the input with weight w and computes the potential melt of
// the method (multiplied by w, not limited to S), refreezing and, for the energy
// balance, the pack and surface temperatures and the evaporation (mm, returned in
// evaporation; 0 for the other methods). elevation (m) gives the air pressure of the
// wet-bulb temperature.
// The melt of the temperature index (methods 1, 8-10) and the temperature-wind index
// (2, 12-14) at t with the snow S, times w; as selects (none in cold air or without
// snow), since branches on mixed cells mispredict.
template <class Order = ExactOrder>
inline double indexMelt(const SnowParameters& p, double stepsPerDay, double t, double S,
                        double wind, double w) {
    const int method = p.method;
    const bool degreeDay = method == 1 || (method >= 8 && method <= 10);
    const double factor = pickMask(0 - std::uint64_t{degreeDay}, p.C0, p.C1 + p.C2 * wind);
    const double M = factor * (t - p.T0) / stepsPerDay;
    return pickMask(~Order::atMost(t, p.T0) & ~Order::atMost(S, 0), M * w, 0.0);
}

// The end of a cell's step after its calls: the melt (at most S) turns liquid, the liquid
// above the holding capacity CWH S leaves as outflow (melt-only outflow when there was
// melt), then snow days and snow age (reset by more than 1 mm input at snowfall
// temperatures on a cover above 5 mm).
struct CellEnd {
    double S = 0, L = 0, total = 0, outflow = 0, meltOnly = 0, days = 0, age = 0;
    bool covered = false;  // a cover above 5 mm: snow albedo
};
template <class Order = ExactOrder>
inline CellEnd endOfStep(const SnowParameters& p, double stepsPerDay, double S, double L,
                         double melt, double t, double input, double age) {
    CellEnd e;
    const double m = pickMask(Order::greater(S, melt), melt, S);  // std::min(S, melt)
    L += m;
    S -= m;
    const double held = p.CWH * S;
    const std::uint64_t over = Order::greater(L, held);
    e.outflow = pickMask(over, L - held, 0.0);
    e.meltOnly = pickMask(Order::greater(m, 0), e.outflow, 0.0);
    e.S = S;
    e.L = pickMask(over, held, L);
    e.total = S + e.L;
    const std::uint64_t covered = Order::greater(e.total, 5);
    e.covered = covered != 0;
    e.days = pickMask(covered, 1 / stepsPerDay, 0.0);
    const std::uint64_t fresh =
        Order::atMost(t, p.T0R + p.transzone) & Order::greater(input, 1) & covered;
    e.age = pickMask(fresh, 0.0, age + 1 / stepsPerDay);
    return e;
}

// Inline: the cell loop calls it for every cell, and the index methods are a few
// operations.
inline double meltCall(const SnowParameters& p, const StepSettings& step, const CallInput& in,
                       double w, Pack& pack, double& evaporation, double elevation);

// meltCall after the input was added, for methods 5, 6, 7 and 11.
double energyBalanceCall(const SnowParameters& p, const StepSettings& step, const CallInput& in,
                         double w, Pack& pack, double& evaporation, double elevation);

// The net energy flux (W/m2) of the energy balance at surface temperature Ts with the
// vapour pressure surfacePressure over the surface; latent receives its latent term.
struct EnergyTerms {
    double ea = 0, windFunction = 0, TK = 0, fixed = 0;  // fixed: the terms without Ts
};
EnergyTerms energyTerms(const SnowParameters& p, const StepSettings& step, const CallInput& in);
double netFlux(const SnowParameters& p, const EnergyTerms& e, double Ts, double surfacePressure,
               double& latent);

inline double meltCall(const SnowParameters& p, const StepSettings& step, const CallInput& in,
                       double w, Pack& pack, double& evaporation, double elevation) {
    evaporation = 0;
    pack.S += in.snowIn * w;
    pack.L += in.rainIn * w;
    pack.total = pack.S + pack.L;
    const int method = p.method;
    if (method == 5 || method == 6 || method == 7 || method == 11)
        return energyBalanceCall(p, step, in, w, pack, evaporation, elevation);
    const double n = step.stepsPerDay;
    const double dt = in.t - p.T0;
    if (method != 3 && method != 4) return indexMelt(p, n, in.t, pack.S, in.wind, w);
    // The radiation indices.
    if (in.t <= p.T0) {
        const double F = std::fabs(p.CRFR * step.meltFactor * dt / n) * w;
        if (pack.L >= F) {
            pack.L -= F;
            pack.S += F;
        } else {
            pack.S += pack.L;
            pack.L = 0;
        }
        return 0;
    }
    if (pack.S <= 0) return 0;
    double M;
    if (in.P > 2.4 / n) {
        const double a = p.C1 + p.C2 * in.wind;
        const double e = method == 3 ? saturationVaporPressureIceRadiation(in.t) : in.vaporPressure;
        M = (0.6 * in.t + a * in.t + (e - 6.11) * a / 0.662) / n + 0.006 * in.P * in.t;
    } else {
        const double f = step.radiationCorrection ? (1 + in.radiationCorrection) / 2 : 1;
        M = step.meltFactor * f * dt / n;
    }
    return M * w;
}

}  // namespace snow
