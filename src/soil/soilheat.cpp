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

void solveHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                       double nf, const double* tOld, const HeatBoundary& bc, const HeatWork& w,
                       double* tNew) {
    std::fill(tNew, tNew + n + 1, 0.0);
    const bool adv = bc.advection;
    const double tWater = bc.snow ? 0.0 : bc.tAir;
    const double bottom =
        bc.fluxBoundary ? bc.heatFluxLow * dz[n] / (2 * lambda[n]) + tOld[n] : bc.tLow;
    // inv = dt / (dz_j C_j); a face between j and j + 1 weighs 2 / (dz_j + dz_j+1). The heat
    // capacity of water flowing at rate x into layer j, relative to the layer's: |x| Cw inv.
    double faceUp = 0;
    for (int j = 1; j <= n; ++j) {
        const double inv = dt / (dz[j] * c[j]);
        const double faceDown = j < n ? 2 / (dz[j] + dz[j + 1]) : 0;
        double a = j > 1 ? -lambda[j - 1] * faceUp * inv : 0;
        double cc = j < n ? -lambda[j] * faceDown * inv : 0;
        double extra = 0, source = tOld[j];
        const double waterFactor = kWaterHeatCapacity * inv;
        if (j == 1) {
            double v = 2 * lambda[1] / dz[1] * inv;
            if (adv && bc.q[0] < 0) v += std::fabs(bc.q[0]) * waterFactor;
            extra += v;
            source += nf * bc.tAir * v;
        }
        if (j == n) {
            double f = 2 * lambda[n] / dz[n] * inv;
            if (adv && bc.q[n] > 0) f += std::fabs(bc.q[n]) * waterFactor;
            extra += f;
            source += f * bottom;
        }
        if (adv) {
            if (j > 1 && bc.q[j - 1] < 0) a -= std::fabs(bc.q[j - 1]) * waterFactor;
            if (j < n && bc.q[j] > 0) cc -= std::fabs(bc.q[j]) * waterFactor;
            const double m = std::fabs(bc.macro[j]) * waterFactor;
            extra += m;
            source += m * (j == n ? bottom : tWater);
        }
        w.a[j] = a;
        w.c[j] = cc;
        w.b[j] = 1 - a - cc + extra;
        w.r[j] = source;
        faceUp = faceDown;
    }
    // Forward elimination keeping 1 / b, then back substitution.
    w.b[1] = 1 / w.b[1];
    for (int j = 2; j <= n; ++j) {
        const double m = w.a[j] * w.b[j - 1];
        w.b[j] = 1 / (w.b[j] - m * w.c[j - 1]);
        w.r[j] -= m * w.r[j - 1];
    }
    tNew[n] = w.r[n] * w.b[n];
    for (int j = n - 1; j >= 1; --j) tNew[j] = (w.r[j] - w.c[j] * tNew[j + 1]) * w.b[j];
}

}  // namespace soilcolumn
