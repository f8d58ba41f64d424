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
    const double lw = lambdaWater == cache.lambdaWater ? cache.logWater : std::log(lambdaWater);
    const double li = lambdaIce == cache.lambdaIce ? cache.logIce : std::log(lambdaIce);
    for (int j = 1; j <= n; ++j) {
        const double phi = soil.theta_sat[j];
        const double th = theta[j];
        const double fj = f[j];
        if (phi - th < 0.01) {
            lambda[j] = fj < 0.99
                            ? cache.solidFactor[j] * std::exp(fj * th * lw + (1 - fj) * th * li)
                            : cache.solidFactor[j] * cache.waterFactor[j];
        } else {
            const double e = th + (1 - phi);
            double sum = (1 - phi) * cache.logSolid[j] + fj * th * lw;
            if (fj < 0.99) sum += (1 - fj) * th * li;
            lambda[j] = (phi - th) * kAirConductivity + e * std::exp(sum / e);
        }
    }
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
    flux[0] = -2 * lambda[1] / dz[1] * (nf * tAir - t[1]);
    for (int j = 1; j < n; ++j) flux[j] = lambda[j] * (t[j + 1] - t[j]) / ((dz[j] + dz[j + 1]) / 2);
    flux[n] = -2 * lambda[n] / dz[n] * (t[n] - tLow);
}

void temperatureRates(double* change, int n, const double* flux, const double* c, const double* dz,
                      double dt) {
    const double seconds = std::trunc(dt);
    for (int j = 1; j <= n; ++j) change[j] = seconds / (c[j] * dz[j]) * (flux[j] - flux[j - 1]);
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

void factorHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                        const HeatBoundary& bc, HeatFactors& f) {
    const bool adv = bc.advection;
    // inv = dt / (dz_j C_j); a face between j and j + 1 weighs 2 / (dz_j + dz_j+1). The heat
    // capacity of water flowing at rate x into layer j, relative to the layer's: |x| Cw inv.
    double faceUp = 0, previousC = 0, previousInverse = 0;
    for (int j = 1; j <= n; ++j) {
        const double inv = dt / (dz[j] * c[j]);
        const double faceDown = j < n ? 2 / (dz[j] + dz[j + 1]) : 0;
        double a = j > 1 ? -lambda[j - 1] * faceUp * inv : 0;
        double cc = j < n ? -lambda[j] * faceDown * inv : 0;
        double extra = 0;
        const double waterFactor = kWaterHeatCapacity * inv;
        if (j == 1) {
            double v = 2 * lambda[1] / dz[1] * inv;
            if (adv && bc.q[0] < 0) v += std::fabs(bc.q[0]) * waterFactor;
            extra += v;
            f.top = v;
        }
        if (j == n) {
            double bw = 2 * lambda[n] / dz[n] * inv;
            if (adv && bc.q[n] > 0) bw += std::fabs(bc.q[n]) * waterFactor;
            extra += bw;
            f.bottom = bw;
        }
        if (adv) {
            if (j > 1 && bc.q[j - 1] < 0) a -= std::fabs(bc.q[j - 1]) * waterFactor;
            if (j < n && bc.q[j] > 0) cc -= std::fabs(bc.q[j]) * waterFactor;
            const double m = std::fabs(bc.macro[j]) * waterFactor;
            extra += m;
            f.macro[j] = m;
        }
        f.c[j] = cc;
        const double b = 1 - a - cc + extra;
        // Forward elimination keeping 1 / b.
        if (j == 1) {
            f.inverse[1] = 1 / b;
        } else {
            const double m = a * previousInverse;
            f.m[j] = m;
            f.inverse[j] = 1 / (b - m * previousC);
        }
        previousC = cc;
        previousInverse = f.inverse[j];
        faceUp = faceDown;
    }
}

void substituteHeatImplicit(int n, const HeatFactors& f, const double* lambda, const double* dz,
                            double nf, const double* tOld, const HeatBoundary& bc, double* r,
                            double* tNew) {
    const bool adv = bc.advection;
    const double tWater = bc.snow ? 0.0 : bc.tAir;
    const double bottom =
        bc.fluxBoundary ? bc.heatFluxLow * dz[n] / (2 * lambda[n]) + tOld[n] : bc.tLow;
    for (int j = 1; j <= n; ++j) {
        double source = tOld[j];
        if (j == 1) source += nf * bc.tAir * f.top;
        if (j == n) source += f.bottom * bottom;
        if (adv) source += f.macro[j] * (j == n ? bottom : tWater);
        r[j] = j > 1 ? source - f.m[j] * r[j - 1] : source;
    }
    tNew[n] = r[n] * f.inverse[n];
    for (int j = n - 1; j >= 1; --j) tNew[j] = (r[j] - f.c[j] * tNew[j + 1]) * f.inverse[j];
}

}  // namespace soilcolumn
