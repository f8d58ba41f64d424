// The three soils of the column benchmarks: ten van Genuchten layers (five of 0.1 m, five
// of 0.3 m) of sand, loam or clay with macropores.
#pragma once

#include <vector>

#include "tables/soiltypeentry.h"

namespace soilbench {

constexpr int kColumnLayers = 10;

struct Texture {
    double thetaRes, thetaSat, alpha, n, ksat;
};

inline soiltypeentry makeColumnSoil(const Texture& t) {
    soiltypeentry e;
    e.allocateLayers(kColumnLayers);
    e.maxratio = 1000;
    e.PMacroThresh = 2e-6;
    e.MacroCapacity = 1e-5;
    e.MacroDepth = 0.5;
    e.CapacityRedu = 0.7;
    for (int l = 0; l <= kColumnLayers; ++l) {
        e.thickness[l] = l <= 4 ? 0.1 : 0.3;
        e.theta_res[l] = t.thetaRes;
        e.theta_sat[l] = t.thetaSat;
        e.alpha[l] = t.alpha;
        e.Par_n[l] = t.n;
        e.Par_m[l] = 1 - 1 / t.n;
        e.ksat[l] = t.ksat;
        e.buildRetentionTables(l);
    }
    e.EvapMaxDepth = 0.1;
    return e;
}

// Sand, loam and clay; a cell (r, c) has soil (r / 7 + c / 11) % 3.
inline std::vector<soiltypeentry> columnSoils() {
    return {makeColumnSoil({0.045, 0.43, 14.5, 2.68, 8e-5}),
            makeColumnSoil({0.078, 0.43, 3.6, 1.56, 3e-6}),
            makeColumnSoil({0.068, 0.38, 0.8, 1.09, 5e-7})};
}

}  // namespace soilbench
