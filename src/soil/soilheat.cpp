// Heat conduction kernels of one soil column.
#include "soil/soilheat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "soil/soilcolumn.h"
#include "tables/soiltypeentry.h"

namespace soilcolumn {

SoilTypeCache buildSoilTypeCache(const soiltypeentry& soil, double lambdaWater) {
    const int n = soil.layerCount;
    SoilTypeCache cache;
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
    for (int j = 1; j <= n; ++j) {
        const double phi = soil.theta_sat[j];
        const double th = theta[j];
        const double fj = f[j];
        if (phi - th < 0.01) {
            lambda[j] = fj < 0.99 ? cache.solidFactor[j] * std::pow(lambdaWater, fj * th) *
                                        std::pow(lambdaIce, (1 - fj) * th)
                                  : cache.solidFactor[j] * cache.waterFactor[j];
        } else {
            const double e = th + (1 - phi);
            double v = e * std::pow(soil.DryThermalConduct[j], (1 - phi) / e) *
                       std::pow(lambdaWater, fj * th / e);
            if (fj < 0.99) v *= std::pow(lambdaIce, (1 - fj) * th / e);
            lambda[j] = (phi - th) * kAirConductivity + v;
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
    // Heat capacity of water flowing at rate x into layer j, relative to the layer's.
    auto water = [&](double x, int j) {
        return std::fabs(x) * kWaterHeatCapacity * dt / (dz[j] * c[j]);
    };
    const bool adv = bc.advection;
    const double tWater = bc.snow ? 0.0 : bc.tAir;
    const double bottom =
        bc.fluxBoundary ? bc.heatFluxLow * dz[n] / (2 * lambda[n]) + tOld[n] : bc.tLow;
    for (int j = 1; j <= n; ++j) {
        const double up = j > 1 ? 2 * dt * lambda[j - 1] / ((dz[j - 1] + dz[j]) * dz[j] * c[j]) : 0;
        const double down = j < n ? 2 * dt * lambda[j] / ((dz[j] + dz[j + 1]) * dz[j] * c[j]) : 0;
        double a = -up, cc = -down, extra = 0, source = tOld[j];
        if (j == 1) {
            double v = 2 * dt * lambda[1] / (dz[1] * dz[1] * c[1]);
            if (adv && bc.q[0] < 0) v += water(bc.q[0], 1);
            extra += v;
            source += nf * bc.tAir * v;
        }
        if (j == n) {
            double f = 2 * dt * lambda[n] / (dz[n] * dz[n] * c[n]);
            if (adv && bc.q[n] > 0) f += water(bc.q[n], n);
            extra += f;
            source += f * bottom;
        }
        if (adv) {
            if (j > 1 && bc.q[j - 1] < 0) a -= water(bc.q[j - 1], j);
            if (j < n && bc.q[j] > 0) cc -= water(bc.q[j], j);
            const double m = water(bc.macro[j], j);
            extra += m;
            source += m * (j == n ? bottom : tWater);
        }
        w.a[j] = a;
        w.c[j] = cc;
        w.b[j] = 1 - a - cc + extra;
        w.r[j] = source;
    }
    for (int j = 2; j <= n; ++j) {
        const double m = w.a[j] / w.b[j - 1];
        w.b[j] -= m * w.c[j - 1];
        w.r[j] -= m * w.r[j - 1];
    }
    tNew[n] = w.r[n] / w.b[n];
    for (int j = n - 1; j >= 1; --j) tNew[j] = (w.r[j] - w.c[j] * tNew[j + 1]) / w.b[j];
}

}  // namespace soilcolumn
