// Heat conduction in one soil column with latent heat folded into the heat capacity:
// conductivities, fluxes, the explicit step with its overshoot limiter, and the
// implicit step with optional heat carried by the moving water. Layers 1..n.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

class soiltypeentry;

namespace soilcolumn {

inline constexpr double kAirConductivity = 0.0262;     // W/m/K
inline constexpr double kWaterHeatCapacity = 4187000;  // J/m3/K

// Per soil type and layer: the solid and water factors of the saturated conductivity,
// the water content at a suction of 3.45 m (field capacity), and whether a layer's
// retention tables are those of the layer below bit for bit (a lookup in one serves both).
struct SoilTypeCache {
    std::vector<double> solidFactor;             // lambda_s^(1 - phi)
    std::vector<double> waterFactor;             // lambda_w^phi
    std::vector<double> fieldCapacity;           // theta at 3.45 m
    std::vector<unsigned char> sameTablesBelow;  // 1: layer j's tables equal layer j + 1's
    std::vector<double> threshold;               // frozen-soil threshold temperature, heat on
    // faceWeight of the face below layer j (j < n), as HeatLanes::faces takes them.
    std::vector<double> faceWeights;
    // ln lambda_s per layer and ln of the water and ice conductivities: a geometric mean of
    // the three is one exp.
    std::vector<double> logSolid;
    double lambdaWater = 0, lambdaIce = 0, logWater = 0, logIce = 0;
};
SoilTypeCache buildSoilTypeCache(const soiltypeentry& soil, double lambdaWater,
                                 double lambdaIce = 2.33);

// The logarithms of the water and ice conductivities (the cached ones where they are the
// cache's conductivities).
inline void logConductivities(const SoilTypeCache& cache, double lambdaWater, double lambdaIce,
                              double& lw, double& li) {
    lw = lambdaWater == cache.lambdaWater ? cache.logWater : std::log(lambdaWater);
    li = lambdaIce == cache.lambdaIce ? cache.logIce : std::log(lambdaIce);
}

// lambda of layer j with porosity phi, liquid fraction fj and water content th; lw and li
// the logarithms of the water and ice conductivities.
inline double layerConductivity(const SoilTypeCache& cache, int j, double phi, double th, double fj,
                                double lw, double li) {
    if (phi - th < 0.01)
        return fj < 0.99 ? cache.solidFactor[j] * std::exp(fj * th * lw + (1 - fj) * th * li)
                         : cache.solidFactor[j] * cache.waterFactor[j];
    const double e = th + (1 - phi);
    double sum = (1 - phi) * cache.logSolid[j] + fj * th * lw;
    if (fj < 0.99) sum += (1 - fj) * th * li;
    return (phi - th) * kAirConductivity + e * std::exp(sum / e);
}

// lambda per layer from the liquid fraction f and the water content theta.
void thermalConductivity(double* lambda, const soiltypeentry& soil, const SoilTypeCache& cache,
                         int n, const double* f, const double* theta, double lambdaWater,
                         double lambdaIce);

// The latent heat capacity of a layer with water content th above the residual res whose
// liquid saturation changes by slope per degree (0 without water above the residual).
inline double layerLatentHeat(double th, double res, double slope, double latentHeat,
                              double rhoWater) {
    return th - res > 0 ? latentHeat * rhoWater * (th - res) * slope : 0.0;
}
// Replaces the liquid-saturation slope per degree by the layer's latent heat capacity.
void latentHeatPerLayer(int n, const double* theta, const double* thetaRes, double* slope,
                        double latentHeat, double rhoWater);

// Conductive fluxes F_0..F_n in W/m2, positive upward; nf the surface n-factor.
void heatFluxes(double* flux, int n, const double* lambda, const double* dz, const double* t,
                double tLow, double tAir, double nf);
// Its faces: the surface above layer 1, between layer j and the one below, the lower
// boundary below layer n.
inline double surfaceHeatFlux(double lambda1, double dz1, double t1, double tAir, double nf) {
    return -2 * lambda1 / dz1 * (nf * tAir - t1);
}
inline double interlayerHeatFlux(double lambdaJ, double dzJ, double dzBelow, double tJ,
                                 double tBelow) {
    return lambdaJ * (tBelow - tJ) / ((dzJ + dzBelow) / 2);
}
inline double lowerHeatFlux(double lambdaN, double dzN, double tN, double tLow) {
    return -2 * lambdaN / dzN * (tN - tLow);
}
// The temperature change of one layer by temperatureRates.
inline double temperatureRate(double seconds, double c, double dz, double fluxBelow,
                              double fluxAbove) {
    return seconds / (c * dz) * (fluxBelow - fluxAbove);
}

// Temperature changes of a step of whole seconds (dt truncated).
void temperatureRates(double* change, int n, const double* flux, const double* c, const double* dz,
                      double dt);

// Adds the changes to t; with the limiter no layer passes the old temperatures of its
// neighbours (tAir above layer 1, tLow below layer n) in the direction of its fluxes.
void updateTemperatures(double* t, int n, const double* tOld, const double* change,
                        const double* flux, bool limiter, double tLow, double tAir);

// Boundary and water of one implicit step.
struct HeatBoundary {
    double tAir = 0;
    double tLow = 0;
    bool fluxBoundary = false;      // "HeatFlux_Lower_Boundary_Condition" exists
    double heatFluxLow = 0;         // W/m2, positive upward
    bool advection = false;         // method 12 and above
    bool snow = false;              // macropore water enters at 0 degrees
    const double* macro = nullptr;  // macropore infiltration M_1..M_n, m/s
    const double* q = nullptr;      // water fluxes q_0..q_n, m/s, upward
};

// The eliminated matrix of an implicit step, layers 1..n. It depends on lambda, C, dz, dt and
// the water of the boundary, not on the temperatures.
struct HeatFactors {
    double* m;          // multipliers of the forward elimination (layers 2..n)
    double* inverse;    // 1 / b_j after the elimination
    double* c;          // upper diagonal
    double* macro;      // weight of the macropore water per layer (advection only)
    double top = 0;     // weight of the surface temperature
    double bottom = 0;  // weight of the lower boundary value
};

// Several columns' implicit steps side by side, one column per lane: value (layer j, lane i)
// of a layer array at [j * stride + i], a lane value at [i]; one column is one lane of
// stride 1. Each lane's arithmetic is the same whatever the lane count.
inline constexpr int kHeatLanesMax = 8;
struct HeatLanes {
    // n layers; lanes <= kHeatLanesMax
    int n = 0, lanes = 1, stride = 1;
    bool advection = false;     // method 12 and above
    bool fluxBoundary = false;  // "HeatFlux_Lower_Boundary_Condition" exists
    const double *lambda = nullptr, *c = nullptr, *dz = nullptr;
    const double* q = nullptr;      // water fluxes from layer 0 (advection only)
    const double* macro = nullptr;  // macropore infiltration (advection only)
    const double *dt = nullptr, *nf = nullptr, *tAir = nullptr, *tLow = nullptr,
                 *heatFluxLow = nullptr;
    const bool* snow = nullptr;
    // The weights faceWeight of the faces below layers 1..n - 1, where the caller keeps
    // them over several factorings of the same layers; nullptr: computed from dz.
    const double* faces = nullptr;
};
// The weight 2 / (dz_j + dz_j+1) of the face between layer j and the one below.
inline double faceWeight(double dzJ, double dzBelow) { return 2 / (dzJ + dzBelow); }
// The eliminated matrices of the lanes, laid out as their layer arrays; top and bottom
// per lane.
struct HeatLaneFactors {
    double *m, *inverse, *c, *macro, *top, *bottom;
};
void factorHeatLanes(const HeatLanes& s, const HeatLaneFactors& f);
// Whether the lane passes may take their AVX2 form where the processor has it (the
// default); both forms give the same bits.
void allowWideHeatLanes(bool allowed);
// Solves the factored systems for tNew from tOld; r is work for the right sides.
void substituteHeatLanes(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld,
                         double* r, double* tNew);

// The heat properties of one pass of up to kHeatLanesMax columns, one per lane, laid out as
// the layer arrays of HeatLanes with stride kHeatLanesMax: per layer the liquid fraction u
// from the freezing curve, lambda and C, as soiltypeentry::relSaturationAndSlopeShifted,
// layerConductivity and soiltypeentry::layerHeatCapacity give them. The inputs but t stay
// over a column's passes while its water does.
struct FreezingLanes {
    int n = 0;
    int lanes = kHeatLanesMax;     // lanes from this one on are left out of every pass
    const bool* active = nullptr;  // per lane: whether its pass runs (the others stay)
    double rhoWater = 0, cWater = 0, cIce0 = 0, cIce20 = 0;
    // Per layer and lane: the temperature, theta, the solid term (1 - phi) ln lambda_s of
    // lambda's exp argument, lambda of a near-saturated layer without ice (the conductivity
    // cache's solid times water factor), the weights of lambda's exp (conductivityWeights),
    // the dry soil's heat capacity (density times specific heat), the temperature shift of
    // theta, the latent heat of theta's water above the residual (0 where there is none),
    // and the layer's fine saturation and slope tables.
    const double *t = nullptr, *theta = nullptr, *solidTerm = nullptr, *saturated = nullptr,
                 *scale = nullptr, *offset = nullptr, *dry = nullptr, *shift = nullptr,
                 *latent = nullptr;
    const double* const* saturation = nullptr;
    const double* const* slope = nullptr;
    // Per lane: the soil type's table limit and table size, ln lambda of water and ice.
    const double *limit = nullptr, *steps = nullptr, *lw = nullptr, *li = nullptr;
};
// The weights of layerConductivity's exp for porosity phi, theta th and the solid factor:
// lambda = offset + scale exp(argument); a near-saturated layer (phi - th < 0.01) has
// offset 0 (no other has: its air term is at least 0.01 kAirConductivity) and scale the
// solid factor, any other the air term and th + (1 - phi), which also divides its argument.
inline void conductivityWeights(double phi, double th, double solidFactor, double& scale,
                                double& offset) {
    const bool wet = phi - th < 0.01;
    scale = wet ? solidFactor : th + (1 - phi);
    offset = wet ? 0.0 : (phi - th) * kAirConductivity;
}
// Per layer and lane: the bits of u that lambda belongs to (lambda is computed again only
// where they change), lambda and C of the pass, and two arrays of work.
struct FreezingLaneState {
    std::uint64_t* fraction;
    double *lambda, *c;
    double *u, *work;
};
// One pass's lambda and C of the active lanes; true where any differ from the values before.
bool freezingLanePass(const FreezingLanes& s, const FreezingLaneState& out);

// Whether a[from..to] and b[from..to] hold the same values bit for bit.
inline bool sameBits(const double* a, const double* b, int from, int to) {
    for (int j = from; j <= to; ++j)
        if (std::bit_cast<std::uint64_t>(a[j]) != std::bit_cast<std::uint64_t>(b[j])) return false;
    return true;
}

// The factors of the last implicit step with the inputs they were made from: a step with
// the same inputs (bit for bit) only substitutes.
struct HeatMemo {
    bool valid = false;
    int n = 0;
    double dt = 0;
    bool advection = false;
    double *lambda = nullptr, *c = nullptr, *dz = nullptr, *q = nullptr, *macro = nullptr;
    HeatFactors factors{};
};

// Work arrays of the tridiagonal system, layers 1..n, and the optional memo of its factors.
struct HeatWork {
    double* a;
    double* b;
    double* c;
    double* r;
    HeatMemo* memo = nullptr;
    // The face weights as HeatLanes::faces, where the caller keeps them (a step without the
    // memo reads them); nullptr: computed from dz.
    const double* faces = nullptr;
};

// One implicit step of length dt (s): tNew from tOld.
void solveHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                       double nf, const double* tOld, const HeatBoundary& boundary,
                       const HeatWork& work, double* tNew);

void factorHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                        const HeatBoundary& boundary, HeatFactors& factors);
// Solves the factored system for tNew from tOld; r is work for the right side.
void substituteHeatImplicit(int n, const HeatFactors& factors, const double* lambda,
                            const double* dz, double nf, const double* tOld,
                            const HeatBoundary& boundary, double* r, double* tNew);

}  // namespace soilcolumn
