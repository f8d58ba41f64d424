// Soil types and soil columns for the tests of the column operations: van Genuchten
// layers with their lookup tables, and one column over a thread's scratch arrays.
#pragma once

#include <cmath>
#include <vector>

#include "soil/soilcolumn.h"
#include "tables/soiltypeentry.h"

namespace soiltest {

struct Texture {
    const char* name;
    double thetaRes, thetaSat, alpha, n;  // alpha in 1/m
};

// Carsel and Parrish (1988) mean parameters.
inline const Texture kSand{"sand", 0.045, 0.43, 14.5, 2.68};
inline const Texture kLoam{"loam", 0.078, 0.43, 3.6, 1.56};
inline const Texture kClay{"clay", 0.068, 0.38, 0.8, 1.09};

// Closed forms, independent of the table code.
inline double vgSe(const Texture& t, double psi) {
    const double m = 1 - 1 / t.n;
    return std::pow(1 + std::pow(t.alpha * psi, t.n), -m);
}
inline double vgTheta(const Texture& t, double psi) {
    return t.thetaRes + (t.thetaSat - t.thetaRes) * vgSe(t, psi);
}
inline double mualem(const Texture& t, double se, double tau = 0.5) {
    const double m = 1 - 1 / t.n;
    const double bracket = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return std::pow(se, tau) * bracket * bracket;
}

// A soil of the given layer thicknesses (m), one texture and ksat per layer.
inline soiltypeentry makeSoil(const std::vector<double>& dz, const std::vector<Texture>& textures,
                              const std::vector<double>& ksat) {
    const int n = static_cast<int>(dz.size());
    soiltypeentry e;
    e.allocateLayers(n);
    e.maxratio = 1000;
    e.suction = 300;
    for (int l = 0; l <= n; ++l) {
        const int i = l == 0 ? 0 : l - 1;
        const Texture& t = textures[std::min<size_t>(i, textures.size() - 1)];
        e.thickness[l] = dz[i];
        e.theta_res[l] = t.thetaRes;
        e.theta_sat[l] = t.thetaSat;
        e.alpha[l] = t.alpha;
        e.Par_n[l] = t.n;
        e.Par_m[l] = 1 - 1 / t.n;
        e.Par_tau[l] = 0.5;
        e.ksat[l] = ksat[std::min<size_t>(i, ksat.size() - 1)];
        e.DryThermalConduct[l] = 2.0;
        e.buildRetentionTables(l);
    }
    e.totalDepth = 0;
    for (double d : dz) e.totalDepth += d;
    e.EvapMaxDepth = dz[0];
    return e;
}

inline soiltypeentry uniformSoil(int n, double dz, const Texture& t, double ksat) {
    return makeSoil(std::vector<double>(n, dz), {t}, {ksat});
}

// A column of soil with its surface at z0, every array zero.
struct Column {
    Column(const soiltypeentry& soil, double z0 = 0)
        : scratch(soil.layerCount), c(scratch.view(soil)) {
        c.z[0] = z0;
        for (int j = 1; j <= c.n; ++j) c.z[j] = c.z[j - 1] - c.dz[j];
    }
    double middle(int j) const { return (c.z[j - 1] + c.z[j]) / 2; }
    // Sets start, mean and current contents of layer j alike.
    void setTheta(int j, double theta) { c.theta[j] = c.thetaStart[j] = c.thetaMean[j] = theta; }
    double storage() const {
        double s = 0;
        for (int j = 1; j <= c.n; ++j) s += c.theta[j] * c.dz[j];
        return s;
    }
    soilcolumn::ColumnScratch scratch;
    soilcolumn::ColumnView c;
};

}  // namespace soiltest
