// Heat conduction kernels of one soil column.
#include "soil/soilheat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "soil/soilcolumn.h"
#include "tables/soiltypeentry.h"

namespace soilcolumn {

SoilTypeCache buildSoilTypeCache(const soiltypeentry& soil, double lambdaWater, double lambdaIce) {
    const int n = soil.layerCount;
    SoilTypeCache cache;
    cache.lambdaWater = lambdaWater;
    cache.lambdaIce = lambdaIce;
    cache.logWater = std::log(lambdaWater);
    cache.logIce = std::log(lambdaIce);
    cache.logSolid.assign(n + 1, 0.0);
    for (int j = 1; j <= n; ++j)
        if (soil.DryThermalConduct[j] > 0) cache.logSolid[j] = std::log(soil.DryThermalConduct[j]);
    cache.solidFactor.assign(n + 1, 0.0);
    cache.waterFactor.assign(n + 1, 0.0);
    cache.fieldCapacity.assign(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
        const double phi = soil.theta_sat[j];
        cache.solidFactor[j] = std::pow(soil.DryThermalConduct[j], 1 - phi);
        cache.waterFactor[j] = std::pow(lambdaWater, phi);
        cache.fieldCapacity[j] = soil.getThetaFromSuction(j, kFieldCapacitySuction);
    }
    cache.sameTablesBelow.assign(n + 1, 0);
    for (int j = 1; j < n; ++j) {
        const soilhydraulics::RetentionTables& a = soil.retentionTables(j);
        const soilhydraulics::RetentionTables& b = soil.retentionTables(j + 1);
        cache.sameTablesBelow[j] = std::memcmp(a.W.data(), b.W.data(), sizeof a.W) == 0 &&
                                   std::memcmp(a.K.data(), b.K.data(), sizeof a.K) == 0;
    }
    return cache;
}

void thermalConductivity(double* lambda, const soiltypeentry& soil, const SoilTypeCache& cache,
                         int n, const double* f, const double* theta, double lambdaWater,
                         double lambdaIce) {
    double lw, li;
    logConductivities(cache, lambdaWater, lambdaIce, lw, li);
    for (int j = 1; j <= n; ++j)
        lambda[j] = layerConductivity(cache, j, soil.theta_sat[j], theta[j], f[j], lw, li);
}

void latentHeatPerLayer(int n, const double* theta, const double* thetaRes, double* slope,
                        double latentHeat, double rhoWater) {
    for (int j = 1; j <= n; ++j)
        slope[j] = theta[j] - thetaRes[j] > 0
                       ? latentHeat * rhoWater * (theta[j] - thetaRes[j]) * slope[j]
                       : 0.0;
}

void heatFluxes(double* flux, int n, const double* lambda, const double* dz, const double* t,
                double tLow, double tAir, double nf) {
    flux[0] = surfaceHeatFlux(lambda[1], dz[1], t[1], tAir, nf);
    for (int j = 1; j < n; ++j)
        flux[j] = interlayerHeatFlux(lambda[j], dz[j], dz[j + 1], t[j], t[j + 1]);
    flux[n] = lowerHeatFlux(lambda[n], dz[n], t[n], tLow);
}

void temperatureRates(double* change, int n, const double* flux, const double* c, const double* dz,
                      double dt) {
    const double seconds = std::trunc(dt);
    for (int j = 1; j <= n; ++j)
        change[j] = temperatureRate(seconds, c[j], dz[j], flux[j], flux[j - 1]);
}

void updateTemperatures(double* t, int n, const double* tOld, const double* change,
                        const double* flux, bool limiter, double tLow, double tAir) {
    for (int j = n; j >= 1; --j) {
        t[j] += change[j];
        if (!limiter) continue;
        const double below = j == n ? tLow : tOld[j + 1];
        const double above = j == 1 ? tAir : tOld[j - 1];
        const bool upOut = flux[j - 1] >= 0, downIn = flux[j] >= 0;
        if (upOut && downIn)
            t[j] = std::min(t[j], below);
        else if (upOut)
            t[j] = std::max(t[j], std::min(below, above));
        else if (!downIn)
            t[j] = std::min(t[j], above);
        else
            t[j] = std::min(t[j], std::max(below, above));
    }
}

namespace {

bool memoHolds(const HeatMemo& memo, int n, const double* lambda, const double* c, const double* dz,
               double dt, const HeatBoundary& bc) {
    if (!memo.valid || memo.n != n || memo.advection != bc.advection ||
        !sameBits(&memo.dt, &dt, 0, 0) || !sameBits(memo.lambda, lambda, 1, n) ||
        !sameBits(memo.c, c, 1, n) || !sameBits(memo.dz, dz, 1, n))
        return false;
    return !bc.advection || (sameBits(memo.q, bc.q, 0, n) && sameBits(memo.macro, bc.macro, 1, n));
}

void keepMemoKeys(HeatMemo& memo, int n, const double* lambda, const double* c, const double* dz,
                  double dt, const HeatBoundary& bc) {
    memo.valid = true;
    memo.n = n;
    memo.dt = dt;
    memo.advection = bc.advection;
    std::copy(lambda + 1, lambda + n + 1, memo.lambda + 1);
    std::copy(c + 1, c + n + 1, memo.c + 1);
    std::copy(dz + 1, dz + n + 1, memo.dz + 1);
    if (bc.advection) {
        std::copy(bc.q, bc.q + n + 1, memo.q);
        std::copy(bc.macro + 1, bc.macro + n + 1, memo.macro + 1);
    }
}

}  // namespace

void solveHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                       double nf, const double* tOld, const HeatBoundary& bc, const HeatWork& w,
                       double* tNew) {
    std::fill(tNew, tNew + n + 1, 0.0);
    HeatMemo* memo = w.memo;
    if (!memo) {
        // The macropore weights share the right side's array until the sources are built.
        HeatFactors f{w.a, w.b, w.c, w.r};
        factorHeatImplicit(n, lambda, c, dz, dt, bc, f);
        substituteHeatImplicit(n, f, lambda, dz, nf, tOld, bc, w.r, tNew);
        return;
    }
    if (!memoHolds(*memo, n, lambda, c, dz, dt, bc)) {
        factorHeatImplicit(n, lambda, c, dz, dt, bc, memo->factors);
        keepMemoKeys(*memo, n, lambda, c, dz, dt, bc);
    }
    substituteHeatImplicit(n, memo->factors, lambda, dz, nf, tOld, bc, w.r, tNew);
}

namespace {

// One column as one lane of stride 1.
HeatLanes oneLane(int n, const double* lambda, const double* c, const double* dz, const double& dt,
                  const double& nf, const HeatBoundary& bc) {
    HeatLanes s;
    s.n = n;
    s.advection = bc.advection;
    s.fluxBoundary = bc.fluxBoundary;
    s.lambda = lambda;
    s.c = c;
    s.dz = dz;
    s.q = bc.q;
    s.macro = bc.macro;
    s.dt = &dt;
    s.nf = &nf;
    s.tAir = &bc.tAir;
    s.tLow = &bc.tLow;
    s.heatFluxLow = &bc.heatFluxLow;
    s.snow = &bc.snow;
    return s;
}

}  // namespace

void factorHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                        const HeatBoundary& bc, HeatFactors& f) {
    const double nf = 1;
    factorHeatLanes(oneLane(n, lambda, c, dz, dt, nf, bc),
                    {f.m, f.inverse, f.c, f.macro, &f.top, &f.bottom});
}

void substituteHeatImplicit(int n, const HeatFactors& f, const double* lambda, const double* dz,
                            double nf, const double* tOld, const HeatBoundary& bc, double* r,
                            double* tNew) {
    const double dt = 0;
    double top = f.top, bottom = f.bottom;
    substituteHeatLanes(oneLane(n, lambda, nullptr, dz, dt, nf, bc),
                        {f.m, f.inverse, f.c, f.macro, &top, &bottom}, tOld, r, tNew);
}

namespace {

// Layer j of every lane; the layer's place (top, bottom) and the advection are fixed per
// call so that the lane loop has no branches.
template <bool Adv, bool Top, bool Bottom>
void factorLayer(const HeatLanes& s, const HeatLaneFactors& f, int j, double* __restrict face) {
    const int at = j * s.stride, up = at - s.stride, down = at + s.stride, lanes = s.lanes;
    const double* __restrict dz = s.dz;
    const double* __restrict lambda = s.lambda;
    const double* __restrict c = s.c;
    const double* __restrict dt = s.dt;
    const double* __restrict q = s.q;
    const double* __restrict macro = s.macro;
    double* __restrict fm = f.m;
    double* __restrict inverse = f.inverse;
    double* __restrict upper = f.c;
    double* __restrict water = f.macro;
    double* __restrict top = f.top;
    double* __restrict bottom = f.bottom;
    // inv = dt / (dz_j C_j); a face between j and j + 1 weighs 2 / (dz_j + dz_j+1). The heat
    // capacity of water flowing at rate x into layer j, relative to the layer's: |x| Cw inv.
    for (int i = 0; i < lanes; ++i) {
        const double inv = dt[i] / (dz[at + i] * c[at + i]);
        double a = 0, cc = 0, extra = 0;
        // face[i]: the weight of the face above, then of the face below.
        if constexpr (!Top) a = -lambda[up + i] * face[i] * inv;
        if constexpr (!Bottom) {
            face[i] = 2 / (dz[at + i] + dz[down + i]);
            cc = -lambda[at + i] * face[i] * inv;
        }
        const double waterFactor = kWaterHeatCapacity * inv;
        if constexpr (Top) {
            double v = 2 * lambda[at + i] / dz[at + i] * inv;
            if constexpr (Adv)
                if (q[i] < 0) v += std::fabs(q[i]) * waterFactor;
            extra += v;
            top[i] = v;
        }
        if constexpr (Bottom) {
            double bw = 2 * lambda[at + i] / dz[at + i] * inv;
            if constexpr (Adv)
                if (q[at + i] > 0) bw += std::fabs(q[at + i]) * waterFactor;
            extra += bw;
            bottom[i] = bw;
        }
        if constexpr (Adv) {
            if (!Top && q[up + i] < 0) a -= std::fabs(q[up + i]) * waterFactor;
            if (!Bottom && q[at + i] > 0) cc -= std::fabs(q[at + i]) * waterFactor;
            const double m = std::fabs(macro[at + i]) * waterFactor;
            extra += m;
            water[at + i] = m;
        }
        upper[at + i] = cc;
        const double b = 1 - a - cc + extra;
        // Forward elimination keeping 1 / b.
        if constexpr (Top) {
            inverse[at + i] = 1 / b;
        } else {
            const double m = a * inverse[up + i];
            fm[at + i] = m;
            inverse[at + i] = 1 / (b - m * upper[up + i]);
        }
    }
}

template <bool Adv>
void factorLanes(const HeatLanes& s, const HeatLaneFactors& f) {
    double face[kHeatLanesMax];
    if (s.n == 1) return factorLayer<Adv, true, true>(s, f, 1, face);
    factorLayer<Adv, true, false>(s, f, 1, face);
    for (int j = 2; j < s.n; ++j) factorLayer<Adv, false, false>(s, f, j, face);
    factorLayer<Adv, false, true>(s, f, s.n, face);
}

template <bool Adv, bool Top, bool Bottom>
void forwardLayer(const HeatLanes& s, const HeatLaneFactors& f, const double* __restrict tOld,
                  const double* __restrict bottom, const double* __restrict tWater, double* r,
                  int j) {
    const int at = j * s.stride, up = at - s.stride, lanes = s.lanes;
    const double* __restrict nf = s.nf;
    const double* __restrict tAir = s.tAir;
    const double* __restrict top = f.top;
    const double* __restrict weight = f.bottom;
    const double* water = f.macro;  // may be r itself, read before r is written
    const double* __restrict fm = f.m;
    for (int i = 0; i < lanes; ++i) {
        double source = tOld[at + i];
        if constexpr (Top) source += nf[i] * tAir[i] * top[i];
        if constexpr (Bottom) source += weight[i] * bottom[i];
        if constexpr (Adv) source += water[at + i] * (Bottom ? bottom[i] : tWater[i]);
        if constexpr (Top)
            r[at + i] = source;
        else
            r[at + i] = source - fm[at + i] * r[up + i];
    }
}

template <bool Adv>
void substituteLanes(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld, double* r,
                     double* tNew) {
    const int n = s.n, S = s.stride, last = n * S;
    double bottom[kHeatLanesMax], tWater[kHeatLanesMax];
    for (int i = 0; i < s.lanes; ++i) {
        tWater[i] = s.snow[i] ? 0.0 : s.tAir[i];
        bottom[i] = s.fluxBoundary ? s.heatFluxLow[i] * s.dz[last + i] / (2 * s.lambda[last + i]) +
                                         tOld[last + i]
                                   : s.tLow[i];
    }
    if (n == 1) {
        forwardLayer<Adv, true, true>(s, f, tOld, bottom, tWater, r, 1);
    } else {
        forwardLayer<Adv, true, false>(s, f, tOld, bottom, tWater, r, 1);
        for (int j = 2; j < n; ++j)
            forwardLayer<Adv, false, false>(s, f, tOld, bottom, tWater, r, j);
        forwardLayer<Adv, false, true>(s, f, tOld, bottom, tWater, r, n);
    }
    const int lanes = s.lanes;
    const double* __restrict inverse = f.inverse;
    const double* __restrict upper = f.c;
    const double* __restrict rr = r;
    double* __restrict out = tNew;
    for (int i = 0; i < lanes; ++i) out[last + i] = rr[last + i] * inverse[last + i];
    for (int j = n - 1; j >= 1; --j) {
        const int at = j * S, down = at + S;
        for (int i = 0; i < lanes; ++i)
            out[at + i] = (rr[at + i] - upper[at + i] * out[down + i]) * inverse[at + i];
    }
}

}  // namespace

void factorHeatLanes(const HeatLanes& s, const HeatLaneFactors& f) {
    if (s.advection)
        factorLanes<true>(s, f);
    else
        factorLanes<false>(s, f);
}

void substituteHeatLanes(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld,
                         double* r, double* tNew) {
    if (s.advection)
        substituteLanes<true>(s, f, tOld, r, tNew);
    else
        substituteLanes<false>(s, f, tOld, r, tNew);
}

}  // namespace soilcolumn
