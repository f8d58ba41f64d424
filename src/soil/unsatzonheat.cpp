// unsatzonmodellklasse: soil heat of the column solver: the n-factor, the trial pass that
// gives the heat sub-step count, the heat passes after each Richards iteration, the thaw
// depth and the frozen soil below the table, and the first temperature profile.
#include <algorithm>

#include "soil/soilthaw.h"
#include "soil/unsatzon.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

void unsatzonmodellklasse::bindHeatGrids() {
    auto optional = [&](const char* n) {
        const int p = findGrid(n, false);
        return p > 0 ? (*gridTable)[p].data : nullptr;
    };
    thawDepthGrid_ = optional("ThawDepthTMod");
    frozenInGroundwater_ = groundwaterActive ? optional("frozenSoilInGroundwater") : nullptr;
    heatFluxLow_ = heatFluxLowerBoundary ? optional("HeatFlux_Lower_Boundary_Condition") : nullptr;
}

double unsatzonmodellklasse::surfaceNFactor(int r, int c, double tAir) const {
    const double lu =
        inputs.landuse.size() > 1 && inputs.landuse[1] ? inputs.landuse[1][r][c] : nodata;
    if (lu == nodata) return tAir < 0 ? heat.nFactorFreezing : heat.nFactorThawing;
    const landuseentry& use = landuseTable[static_cast<int>(lu)];
    double nf =
        use.getNFactor(diag, static_cast<int>(currentDate.day), static_cast<int>(currentDate.month),
                       static_cast<int>(currentDate.year));
    if (nf >= 0) return nf;
    if (tAir < 0) {
        nf = use.getNfFreezing();
        return nf < 0 ? heat.nFactorFreezing : nf;
    }
    nf = use.getNfThawing();
    return nf < 0 ? heat.nFactorThawing : nf;
}

void unsatzonmodellklasse::prepareCellHeat(CellHeat& h, SolverScratch& w, double* t) const {
    h.t = t;
    h.u = w.heatLayer(0);
    h.tNew = w.heatLayer(1);
    h.lambda = w.heatLayer(2);
    h.slope = w.heatLayer(3);
    h.c = w.heatLayer(4);
    h.g = w.heatLayer(5);
    h.change = w.heatLayer(6);
    h.solution = w.heatLayer(7);
    h.work = {w.heatLayer(8), w.heatLayer(9), w.heatLayer(10), w.heatLayer(11)};
    h.zeros = w.heatLayer(12);
    h.thetaKey = w.heatLayer(13);
    soilcolumn::HeatMemo& memo = w.heatMemo;
    memo.lambda = w.heatLayer(14);
    memo.c = w.heatLayer(15);
    memo.dz = w.heatLayer(16);
    memo.q = w.heatLayer(17);
    memo.macro = w.heatLayer(18);
    memo.factors.m = w.heatLayer(19);
    memo.factors.inverse = w.heatLayer(20);
    memo.factors.c = w.heatLayer(21);
    memo.factors.macro = w.heatLayer(22);
    h.work.memo = &memo;
}

namespace {

bool warmColumn(const double* t, int n) {
    for (int k = 1; k <= n; ++k)
        if (!(t[k] > 0)) return false;
    return true;
}

}  // namespace

void unsatzonmodellklasse::beginCellHeat(int r, int c, int type, const double* theta, CellHeat& h) {
    h.tAir = grids.temperature[r][c];
    h.tLow = grids.lowerBoundary ? grids.lowerBoundary[r][c] : h.t[0];
    h.fluxLow = heatFluxLow_ ? heatFluxLow_[r][c] : 0;
    h.snow = inputs.snowSolid && inputs.snowSolid[r][c] > 0;
    h.nf = surfaceNFactor(r, c, h.tAir);
    // The trial: one explicit pass over the whole interval without the limiter.
    const double seconds = 60 * timeInterval;
    heatPass(r, c, type, theta, h, seconds, true, nullptr, nullptr);
    h.k = soilcolumn::heatSubStepCount(h.change[1], h.tAir, h.t[1], seconds, heat.shortestStep,
                                       heat.longestStep);
}

void unsatzonmodellklasse::heatPass(int r, int c, int type, const double* theta, CellHeat& h,
                                    double seconds, bool trial, const double* q,
                                    const double* macro) {
    const soiltypeentry& soil = soilType(type);
    const int L = layerCount;
    const double* d = soil.thickness.data();
    // Only several heat passes per water sub-step share theta: the keeping pays only then.
    const bool keep = h.perWater > 1;
    const bool warm = keep && warmColumn(h.t, L);
    if (!(warm && h.warmProperties && soilcolumn::sameBits(theta, h.thetaKey, 1, L))) {
        soil.computeRelSaturationAndSlope(h.u, h.slope, h.t, theta);
        thermalConductivity(h.lambda, type, h.u, theta);
        latentHeatPerLayer(theta, soil.theta_res.data(), h.slope);
        soil.computeLayerHeatCapacity(h.t, h.c, h.u, h.slope, theta, heat.rhoWater, heat.cWater,
                                      heat.cIce0, heat.cIce20);
        h.warmProperties = warm;
        if (warm) std::copy(theta + 1, theta + L + 1, h.thetaKey + 1);
    }
    if (trial || heat.method <= 10) {
        for (int k = 0; k <= L; ++k) h.tNew[k] = h.t[k];
        heatFluxes(h.g, h.lambda, d, h.t, h.tLow, h.tAir, h.nf);
        temperatureRates(h.change, h.g, h.c, d, seconds);
        updateTemperatures(h.tNew, h.t, h.change, h.g, !trial, h.tLow, h.tAir);
        if (!trial)
            for (int k = 1; k <= L; ++k) h.t[k] = h.tNew[k];
        return;
    }
    soilcolumn::HeatBoundary b;
    b.tAir = h.tAir;
    b.tLow = h.tLow;
    b.fluxBoundary = heatFluxLow_ != nullptr;
    b.heatFluxLow = h.fluxLow;
    b.snow = h.snow;
    b.macro = macro ? macro : h.zeros;
    b.q = q;
    soilcolumn::HeatWork work = h.work;
    if (!keep) work.memo = nullptr;
    solveHeatImplicit(r, c, h.lambda, h.c, d, seconds, h.nf, h.t, b, work, h.solution);
    for (int k = 1; k <= L; ++k) h.t[k] = h.tNew[k] = h.solution[k];
}

void unsatzonmodellklasse::finishCellHeat(int r, int c, int type, const double* z, CellHeat& h) {
    const soilcolumn::SoilTypeCache& cache = soilTypeCaches[type];
    const double* thr = cache.threshold.data();
    const double thaw = soilcolumn::thawDepth(layerCount, h.t, thr, z, h.tLow);
    if (thawDepthGrid_) thawDepthGrid_[r][c] = thaw;
    if (frozenInGroundwater_)
        frozenInGroundwater_[r][c] = soilcolumn::frozenThicknessBelowTable(
            layerCount, h.t, thr, z, soilType(type).thickness.data(), thaw,
            static_cast<int>(grids.groundwaterLevel[r][c]));
}

void unsatzonmodellklasse::setFirstTemperatures() {
    const int L = layerCount;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            double* t = grids.soilTemperature[r][c];
            if (ownCell(r, c)) {
                const double tLow = grids.lowerBoundary[r][c];
                t[0] = tLow;
                soilcolumn::firstTemperatureProfile(L, grids.geodeticHeads[r][c],
                                                    grids.temperature[r][c], tLow, t);
            } else {
                for (int k = 1; k <= L; ++k) t[k] = nodata;
            }
        }
    firstTemperature = false;
}
