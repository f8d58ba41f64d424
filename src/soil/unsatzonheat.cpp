// unsatzonmodellklasse: soil heat of the column solver: the n-factor, the trial pass that
// gives the heat sub-step count, the heat passes after each Richards iteration, the thaw
// depth and the frozen soil below the table, and the first temperature profile.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "soil/soilthaw.h"
#include "soil/unsatzon.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

// Looks up the grids that soil heat can do without and leaves a null pointer for each one not
// found; users test the pointer before access. A bound heatFluxLow_ does more: it switches the
// implicit solvers to the flux condition at the lower boundary.
void unsatzonmodellklasse::bindHeatGrids() {
    auto optional = [&](const char* n) {
        const int p = findGrid(n, false);
        return p > 0 ? (*gridTable)[p].data : nullptr;
    };
    thawDepthGrid_ = optional("ThawDepthTMod");
    frozenInGroundwater_ = groundwaterActive ? optional("frozenSoilInGroundwater") : nullptr;
    heatFluxLow_ = heatFluxLowerBoundary ? optional("HeatFlux_Lower_Boundary_Condition") : nullptr;
}

// Evaluates each landuse class's n-factor once for the current date, so that surfaceNFactor only
// reads a vector entry per cell. It has to run again when the date changes. Entry 0 of the landuse
// table carries the class count; without landuse the vector stays empty.
void unsatzonmodellklasse::prepareNFactors() {
    nFactorOfClass_.clear();
    if (!landuseTable || inputs.landuse.size() <= 1 || !inputs.landuse[1]) return;
    const int count = landuseTable[0].code;
    nFactorOfClass_.assign(static_cast<size_t>(std::max(count, 0)) + 1, -1.0);
    for (int k = 1; k <= count; ++k)
        nFactorOfClass_[static_cast<size_t>(k)] = landuseTable[k].getNFactor(
            diag, static_cast<int>(currentDate.day), static_cast<int>(currentDate.month),
            static_cast<int>(currentDate.year));
}

// Searches from the special to the general: the class's value for the date, then its freezing or
// thawing value, then the model-wide one. A negative value means not given. At -4 degrees with
// both class values at -1 the result is heat.nFactorFreezing; exactly 0 degrees counts as thawing.
double unsatzonmodellklasse::surfaceNFactor(int r, int c, double tAir) const {
    const double lu =
        inputs.landuse.size() > 1 && inputs.landuse[1] ? inputs.landuse[1][r][c] : nodata;
    if (lu == nodata) return tAir < 0 ? heat.nFactorFreezing : heat.nFactorThawing;
    const int k = static_cast<int>(lu);
    const landuseentry& use = landuseTable[k];
    // A class outside the table's count looks its value up itself.
    double nf = k >= 1 && static_cast<size_t>(k) < nFactorOfClass_.size()
                    ? nFactorOfClass_[static_cast<size_t>(k)]
                    : use.getNFactor(diag, static_cast<int>(currentDate.day),
                                     static_cast<int>(currentDate.month),
                                     static_cast<int>(currentDate.year));
    if (nf >= 0) return nf;
    if (tAir < 0) {
        nf = use.getNfFreezing();
        return nf < 0 ? heat.nFactorFreezing : nf;
    }
    nf = use.getNfThawing();
    return nf < 0 ? heat.nFactorThawing : nf;
}

// Cuts one block into 24 arrays of stride values each and shares them between the cell's heat and
// the memo. With a stride of 21, layer(8) starts at value 168. An added array needs an index of
// its own and room in the block. The memo's address is stored, so it must outlive h.
void unsatzonmodellklasse::bindHeatArrays(CellHeat& h, double* base, int stride,
                                          soilcolumn::HeatMemo& memo) {
    auto layer = [&](int i) { return base + static_cast<size_t>(i) * stride; };
    h.u = layer(0);
    h.tNew = layer(1);
    h.lambda = layer(2);
    h.slope = layer(3);
    h.c = layer(4);
    h.g = layer(5);
    h.change = layer(6);
    h.solution = layer(7);
    h.work = {layer(8), layer(9), layer(10), layer(11)};
    h.zeros = layer(12);
    h.thetaKey = layer(13);
    memo.lambda = layer(14);
    memo.c = layer(15);
    memo.dz = layer(16);
    memo.q = layer(17);
    memo.macro = layer(18);
    memo.factors.m = layer(19);
    memo.factors.inverse = layer(20);
    memo.factors.c = layer(21);
    memo.factors.macro = layer(22);
    h.work.memo = &memo;
    h.lambdaKey = layer(23);
}

// The temperatures are not copied: h.t is the caller's array, and the passes that are not trials
// write their results straight into it.
void unsatzonmodellklasse::prepareCellHeat(CellHeat& h, SolverScratch& w, double* t) const {
    h.t = t;
    bindHeatArrays(h, w.heatLayer(0), w.stride, w.heatMemo);
}

namespace {

// The comparison is strict, so a layer at exactly 0 degrees, or a NaN, makes the column count as
// not warm.
bool warmColumn(const double* t, int n) {
    for (int k = 1; k <= n; ++k)
        if (!(t[k] > 0)) return false;
    return true;
}

}  // namespace

// Collects the cell's boundary values and finds the number of heat sub-steps. h.t must be bound
// first, as by prepareCellHeat. Without a lower boundary grid the temperature in h.t[0] serves,
// which is where setFirstTemperatures puts it.
void unsatzonmodellklasse::beginCellHeat(int r, int c, int type, const double* theta, CellHeat& h) {
    h.tAir = grids.temperature[r][c];
    h.tLow = grids.lowerBoundary ? grids.lowerBoundary[r][c] : h.t[0];
    h.fluxLow = heatFluxLow_ ? heatFluxLow_[r][c] : 0;
    h.snow = inputs.snowSolid && inputs.snowSolid[r][c] > 0;
    // The n-factor depends on the sign of the air temperature, so tAir has to be set before this.
    h.nf = surfaceNFactor(r, c, h.tAir);
    // The trial: one explicit pass over the whole interval without the limiter. Only layer
    // 1's change counts, so outside dump mode (which writes the trial's arrays) it computes
    // the liquid fractions of every layer (the water reads them) and layer 1's change alone.
    const double seconds = 60 * timeInterval;
    if (dumpMode) {
        heatPass(r, c, type, theta, h, seconds, true, nullptr, nullptr);
    } else {
        const soiltypeentry& soil = soilType(type);
        const double* d = soil.thickness.data();
        const int L = layerCount;
        // Of the slopes only layer 1's is read: the other layers skip its table.
        soil.relSaturationAndSlopeShifted(
            1, h.t[1], [&] { return soil.temperatureShift(1, theta[1]); }, h.u[1], h.slope[1]);
        for (int j = 2; j <= L; ++j)
            h.u[j] = soil.relSaturationShifted(j, h.t[j],
                                               [&] { return soil.temperatureShift(j, theta[j]); });
        // Layer 1's lambda and latent heat as thermalConductivity and latentHeatPerLayer give
        // them, without their loops over one layer.
        const soilcolumn::SoilTypeCache& cache = soilTypeCaches[type];
        double lw, li;
        soilcolumn::logConductivities(cache, heat.lamWater, heat.lamIce, lw, li);
        // The order is fixed from here: lambda needs the liquid fraction, and the heat capacity
        // needs the latent heat. That latent heat overwrites slope[1] in place, so the slope
        // itself is gone afterwards.
        h.lambda[1] =
            soilcolumn::layerConductivity(cache, 1, soil.theta_sat[1], theta[1], h.u[1], lw, li);
        h.slope[1] = soilcolumn::layerLatentHeat(theta[1], soil.theta_res[1], h.slope[1],
                                                 heat.latHeat, heat.rhoWater);
        h.c[1] = soil.layerHeatCapacity(1, h.t[1], h.u[1], h.slope[1], theta[1], heat.rhoWater,
                                        heat.cWater, heat.cIce0, heat.cIce20);
        const double above = soilcolumn::surfaceHeatFlux(h.lambda[1], d[1], h.t[1], h.tAir, h.nf);
        // A column with one layer has no layer below, so its lower face takes the flux to the
        // boundary temperature.
        const double below =
            L > 1 ? soilcolumn::interlayerHeatFlux(h.lambda[1], d[1], d[2], h.t[1], h.t[2])
                  : soilcolumn::lowerHeatFlux(h.lambda[1], d[1], h.t[1], h.tLow);
        h.change[1] = soilcolumn::temperatureRate(std::trunc(seconds), h.c[1], d[1], below, above);
    }
    h.k = soilcolumn::heatSubStepCount(h.change[1], h.tAir, h.t[1], seconds, heat.shortestStep,
                                       heat.longestStep);
}

// A pass is two steps in fixed order, because the temperatures are computed from the lambda and c
// that heatProperties has just set.
void unsatzonmodellklasse::heatPass(int r, int c, int type, const double* theta, CellHeat& h,
                                    double seconds, bool trial, const double* q,
                                    const double* macro) {
    heatProperties(type, theta, h);
    heatTemperatures(r, c, type, h, seconds, trial, q, macro);
}

// Brings the liquid fractions, lambda and heat capacity up to date with temperature and theta. It
// returns false when those of the last pass still hold: the whole column is above 0 degrees now
// and was then, and theta has the same bits. Neither the freezing curve nor the latent heat then
// changes anything.
bool unsatzonmodellklasse::heatProperties(int type, const double* theta, CellHeat& h) {
    const soiltypeentry& soil = soilType(type);
    const int L = layerCount;
    // Only several heat passes per water sub-step share theta: the keeping pays only then.
    const bool keep = h.perWater > 1;
    const bool warm = keep && warmColumn(h.t, L);
    if (warm && h.warmProperties && soilcolumn::sameBits(theta, h.thetaKey, 1, L)) return false;
    soil.computeRelSaturationAndSlope(h.u, h.slope, h.t, theta);
    // Above 0 degrees f = 1: lambda depends on theta alone.
    auto kept = [&](int j) {
        return h.lambdaKeys && h.t[j] > 0 && soilcolumn::sameBits(theta, h.lambdaKey, j, j);
    };
    int keptLayers = 0;
    if (keep)
        for (int j = 1; j <= L; ++j) keptLayers += kept(j);
    // With no layer kept, the whole-column routine does the work. Otherwise only the layers that
    // froze, thawed or got a new theta are computed and the others keep their lambda.
    if (keptLayers == 0) {
        thermalConductivity(h.lambda, type, h.u, theta);
    } else {
        const soilcolumn::SoilTypeCache& cache = soilTypeCaches[type];
        double lw, li;
        soilcolumn::logConductivities(cache, heat.lamWater, heat.lamIce, lw, li);
        for (int j = 1; j <= L; ++j)
            if (!kept(j))
                h.lambda[j] = soilcolumn::layerConductivity(cache, j, soil.theta_sat[j], theta[j],
                                                            h.u[j], lw, li);
    }
    if (keep) {
        for (int j = 1; j <= L; ++j)
            h.lambdaKey[j] = h.t[j] > 0 ? theta[j] : std::numeric_limits<double>::quiet_NaN();
        h.lambdaKeys = true;
    }
    // The slope turns into latent heat in the same array; the heat capacity below reads it in that
    // form.
    latentHeatPerLayer(theta, soil.theta_res.data(), h.slope);
    soil.computeLayerHeatCapacity(h.t, h.c, h.u, h.slope, theta, heat.rhoWater, heat.cWater,
                                  heat.cIce0, heat.cIce20);
    // thetaKey is refreshed only for a warm column, and the flag tells the next pass whether the
    // key may be used.
    h.warmProperties = warm;
    if (warm) std::copy(theta + 1, theta + L + 1, h.thetaKey + 1);
    return true;
}

// Advances the temperatures by one heat step, explicitly for a trial or a method up to 10,
// otherwise by the implicit solver. A trial leaves h.t alone, puts its result in tNew and runs
// without the limiter, so the size of change[1] can be judged.
void unsatzonmodellklasse::heatTemperatures(int r, int c, int type, CellHeat& h, double seconds,
                                            bool trial, const double* q, const double* macro) {
    const int L = layerCount;
    const double* d = soilType(type).thickness.data();
    if (trial || heat.method <= 10) {
        for (int k = 0; k <= L; ++k) h.tNew[k] = h.t[k];
        heatFluxes(h.g, h.lambda, d, h.t, h.tLow, h.tAir, h.nf);
        temperatureRates(h.change, h.g, h.c, d, seconds);
        updateTemperatures(h.tNew, h.t, h.change, h.g, !trial, h.tLow, h.tAir);
        // Index 0 is left out because t[0] holds the lower boundary temperature.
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
    // Without macropore flow the solver gets an array of zeros in place of a null pointer.
    b.macro = macro ? macro : h.zeros;
    b.q = q;
    // Works on a copy so that the memo can be switched off for this call without touching h.work.
    // With one heat pass per water sub-step nothing kept would be used again.
    soilcolumn::HeatWork work = h.work;
    if (h.perWater <= 1) work.memo = nullptr;
    work.faces = soilTypeCaches[type].faceWeights.data();
    solveHeatImplicit(r, c, h.lambda, h.c, d, seconds, h.nf, h.t, b, work, h.solution);
    for (int k = 1; k <= L; ++k) h.t[k] = h.tNew[k] = h.solution[k];
}

// Puts a column's heat step on a waiting list and runs the list when it is full, so columns are
// solved together. theta, q and macro are copied because the passes run later; z and h.t stay
// pointers and must remain valid until then. The caller has to run runWaitingHeat for a list that
// ends partly filled.
void unsatzonmodellklasse::holdCellHeat(int r, int c, int type, const double* theta,
                                        const double* q, const double* macro, const double* z,
                                        const CellHeat& h, SolverScratch& w) {
    const int i = w.waitingCount++;
    SolverScratch::WaitingHeat& x = w.waiting[static_cast<size_t>(i)];
    const size_t n = static_cast<size_t>(w.stride);
    x.h.t = h.t;
    x.h.tAir = h.tAir;
    x.h.tLow = h.tLow;
    x.h.nf = h.nf;
    x.h.fluxLow = h.fluxLow;
    x.h.snow = h.snow;
    x.h.k = h.k;
    x.h.perWater = h.perWater;
    x.h.step = h.step;
    // The slot's arrays still hold an earlier column's values, so neither its warm properties nor
    // its lambda keys may be reused.
    x.h.warmProperties = false;
    x.h.lambdaKeys = false;
    x.row = r;
    x.col = c;
    x.type = type;
    x.z = z;
    x.hasMacro = macro != nullptr;
    if (heat.method > 10) {
        // The implicit passes read the sub-step's water as the lane's layers: it goes there
        // at once (solveWaitingHeat takes the rest of the lane).
        const int L = layerCount, B = SolverScratch::kHeatBatch;
        double *laneQ = w.laneArray(3) + i, *laneMacro = w.laneArray(4) + i,
               *laneTheta = w.laneArray(12) + i;
        // A layer's lanes lie side by side at layer * B + lane. If B were 4, layer 2 of lane 1
        // would be at 2 * 4 + 1 = 9. Missing macropore flow is written as 0, which clears what the
        // lane held before.
        for (int j = 0; j <= L; ++j) {
            const size_t at = static_cast<size_t>(j) * B;
            laneQ[at] = q[j];
            laneMacro[at] = macro ? macro[j] : 0;
            if (j > 0) laneTheta[at] = theta[j];
        }
    } else {
        // The explicit passes run column by column on the waiting column's own arrays.
        double* base =
            w.waitingArrays.data() + static_cast<size_t>(i) * (SolverScratch::kHeatArrays + 3) * n;
        bindHeatArrays(x.h, base, w.stride, w.waitingMemos[static_cast<size_t>(i)]);
        // The three arrays behind the kHeatArrays working arrays hold this column's own theta, q
        // and macro.
        x.theta = base + SolverScratch::kHeatArrays * n;
        x.q = x.theta + n;
        x.macro = x.q + n;
        std::copy(theta, theta + n, x.theta);
        std::copy(q, q + n, x.q);
        if (macro) std::copy(macro, macro + n, x.macro);
    }
    if (w.waitingCount == SolverScratch::kHeatBatch) runWaitingHeat(w);
}

// Runs all passes of the waiting columns, finishes each column and empties the list. An empty list
// is no problem: the loops then do nothing.
void unsatzonmodellklasse::runWaitingHeat(SolverScratch& w) {
    const int n = w.waitingCount;
    if (heat.method > 10) {
        if (n > 0) solveWaitingHeat(w);
    } else {
        int most = 0;
        for (int i = 0; i < n; ++i)
            most = std::max(most, w.waiting[static_cast<size_t>(i)].h.perWater);
        for (int p = 0; p < most; ++p)
            for (int i = 0; i < n; ++i) {
                SolverScratch::WaitingHeat& x = w.waiting[static_cast<size_t>(i)];
                // Columns with fewer passes drop out early: with perWater 2 and 5, both take part
                // in passes 0 and 1, and only the second in passes 2 to 4.
                if (p >= x.h.perWater) continue;
                heatProperties(x.type, x.theta, x.h);
                heatTemperatures(x.row, x.col, x.type, x.h, x.h.step, false, x.q,
                                 x.hasMacro ? x.macro : nullptr);
            }
    }
    // Thaw depth depends on the final temperatures, so it is taken after the last pass of the
    // whole list.
    for (int i = 0; i < n; ++i) {
        SolverScratch::WaitingHeat& x = w.waiting[static_cast<size_t>(i)];
        finishCellHeat(x.row, x.col, x.type, x.z, x.h);
    }
    w.waitingCount = 0;
}

namespace {

// No liquid fraction has these bits (a signalling NaN): no lambda kept yet.
constexpr std::uint64_t kNoFraction = 0x7ff0dead0000beefULL;

}  // namespace

// Marks the lanes that take part in pass p and updates their lambda and heat capacity. Lanes
// beyond waitingCount are marked inactive. The result tells solveWaitingHeat whether the matrices
// have to be factored again.
bool unsatzonmodellklasse::waitingHeatProperties(SolverScratch& w, int p) {
    for (int i = 0; i < SolverScratch::kHeatBatch; ++i)
        w.laneActive[i] = i < w.waitingCount && p < w.waiting[static_cast<size_t>(i)].h.perWater;
    soilcolumn::FreezingLanes s;
    s.n = layerCount;
    s.lanes = w.waitingCount;
    s.active = w.laneActive;
    s.rhoWater = heat.rhoWater;
    s.cWater = heat.cWater;
    s.cIce0 = heat.cIce0;
    s.cIce20 = heat.cIce20;
    s.t = w.laneArray(5);
    s.theta = w.laneArray(12);
    s.shift = w.laneArray(13);
    s.latent = w.laneArray(14);
    s.offset = w.laneArray(16);
    s.solidTerm = w.laneArray(17);
    s.scale = w.laneArray(18);
    s.saturated = w.laneArray(19);
    s.dry = w.laneArray(20);
    s.saturation = w.laneSaturation.data();
    s.slope = w.laneSlope.data();
    s.lw = w.laneValue(7);
    s.li = w.laneValue(8);
    s.limit = w.laneValue(9);
    s.steps = w.laneValue(10);
    // The right sides and new temperatures (arrays 6 and 7) are free until the substitution.
    return soilcolumn::freezingLanePass(
        s, {w.laneFraction.data(), w.laneArray(0), w.laneArray(1), w.laneArray(6), w.laneArray(7)});
}

// Solves the implicit heat equation for the waiting columns in parallel lanes. Soil type values
// are loaded first, then each column's temperatures and boundaries, then the passes run, and the
// temperatures go back to the columns at the end. q, macro and theta must already be in the lanes.
void unsatzonmodellklasse::solveWaitingHeat(SolverScratch& w) {
    const int L = layerCount, lanes = w.waitingCount, B = SolverScratch::kHeatBatch;
    soilcolumn::HeatLanes s;
    s.n = L;
    s.lanes = lanes;
    s.stride = B;
    // Heat carried by the water flux enters only from method 12 upwards.
    s.advection = heat.method >= 12;
    s.fluxBoundary = heatFluxLow_ != nullptr;
    double *lambda = w.laneArray(0), *c = w.laneArray(1), *dz = w.laneArray(2), *q = w.laneArray(3),
           *macro = w.laneArray(4), *t = w.laneArray(5), *r = w.laneArray(6),
           *tNew = w.laneArray(7), *theta = w.laneArray(12), *shift = w.laneArray(13),
           *latent = w.laneArray(14), *faces = w.laneArray(15), *offset = w.laneArray(16),
           *solidTerm = w.laneArray(17), *scale = w.laneArray(18), *saturated = w.laneArray(19),
           *dry = w.laneArray(20);
    double *dt = w.laneValue(0), *nf = w.laneValue(1), *tAir = w.laneValue(2),
           *tLow = w.laneValue(3), *fluxLow = w.laneValue(4), *lw = w.laneValue(7),
           *li = w.laneValue(8), *limit = w.laneValue(9), *steps = w.laneValue(10);
    const soilcolumn::HeatLaneFactors f{w.laneArray(8),  w.laneArray(9), w.laneArray(10),
                                        w.laneArray(11), w.laneValue(5), w.laneValue(6)};
    int most = 0;
    for (int i = 0; i < lanes; ++i) {
        const SolverScratch::WaitingHeat& x = w.waiting[static_cast<size_t>(i)];
        most = std::max(most, x.h.perWater);
        // What stays over the column's passes; what its soil type alone gives stays from the
        // lane's last column of that type.
        const soiltypeentry& soil = soilType(x.type);
        const soilcolumn::SoilTypeCache& cache = soilTypeCaches[x.type];
        // The type is remembered across batches, so a lane that gets the same soil type again
        // skips the loading. lw and li are kept with it: if heat.lamWater or heat.lamIce changed,
        // the remembered types would have to be reset.
        if (w.laneType[i] != x.type) {
            w.laneType[i] = x.type;
            const double* d = soil.thickness.data();
            for (int j = 0; j <= L; ++j) {
                const size_t at = static_cast<size_t>(j) * B + i;
                dz[at] = d[j];
                if (j == 0) continue;
                // Face j lies between layers j and j + 1, so the lowest layer has none.
                if (j < L) faces[at] = soilcolumn::faceWeight(d[j], d[j + 1]);
                solidTerm[at] = (1 - soil.theta_sat[j]) * cache.logSolid[j];
                saturated[at] = cache.solidFactor[j] * cache.waterFactor[j];
                dry[at] = soil.DryDensity[j] * soil.DryHeatCapacity[j];
                w.laneSaturation[at] = soil.saturationTable(j);
                w.laneSlope[at] = soil.slopeTable(j);
            }
            limit[i] = soil.suctionTableLimit;
            steps[i] = soil.suctionTableSize;
            soilcolumn::logConductivities(cache, heat.lamWater, heat.lamIce, lw[i], li[i]);
        }
        // The lane's water and theta are there from holdCellHeat.
        for (int j = 1; j <= L; ++j) {
            const size_t at = static_cast<size_t>(j) * B + i;
            t[at] = x.h.t[j];
            const double th = theta[at];
            shift[at] = soil.temperatureShift(j, th);
            // Only water above the residual content can freeze: theta 0.30 with theta_res 0.05
            // gives 0.25 * latHeat * rhoWater, and at or below the residual it is 0.
            latent[at] = th - soil.theta_res[j] > 0
                             ? heat.latHeat * heat.rhoWater * (th - soil.theta_res[j])
                             : 0.0;
            soilcolumn::conductivityWeights(soil.theta_sat[j], th, cache.solidFactor[j], scale[at],
                                            offset[at]);
            // Marks the lane's lambda as not yet computed, so a fraction kept from the previous
            // column cannot match by chance.
            w.laneFraction[at] = kNoFraction;
        }
        dt[i] = x.h.step;
        nf[i] = x.h.nf;
        tAir[i] = x.h.tAir;
        tLow[i] = x.h.tLow;
        fluxLow[i] = x.h.fluxLow;
        w.laneSnow[i] = x.h.snow;
    }
    s.lambda = lambda;
    s.c = c;
    s.dz = dz;
    s.q = q;
    s.macro = macro;
    s.dt = dt;
    s.nf = nf;
    s.tAir = tAir;
    s.tLow = tLow;
    s.heatFluxLow = fluxLow;
    s.snow = w.laneSnow;
    s.faces = faces;
    // waitingHeatProperties has to stand first in the condition below. If p == 0 were tested
    // first, the short circuit would skip it in the first pass, and neither the active lanes nor
    // lambda and c would be set.
    for (int p = 0; p < most; ++p) {
        // The lanes' matrices are made again unless lambda and C are those of the last pass.
        if (waitingHeatProperties(w, p) || p == 0) soilcolumn::factorHeatLanes(s, f);
        soilcolumn::substituteHeatLanes(s, f, t, r, tNew);
        // The lanes of this pass (waitingHeatProperties marked them) take the new
        // temperatures, every layer's lanes side by side; in most passes all lanes take part.
        const bool* active = w.laneActive;
        // The test covers all B lanes, so a partly filled batch takes the lane-by-lane branch,
        // which keeps the temperatures of inactive lanes.
        const bool all = std::all_of(active, active + B, [](bool a) { return a; });
        for (int j = 1; j <= L; ++j) {
            double* tj = t + static_cast<size_t>(j) * B;
            const double* newj = tNew + static_cast<size_t>(j) * B;
            if (all)
                std::memcpy(tj, newj, sizeof(double) * B);
            else
                for (int i = 0; i < B; ++i) tj[i] = active[i] ? newj[i] : tj[i];
        }
    }
    // Only now do the columns' own arrays receive the result; t[0], the lower boundary, is left as
    // it is.
    for (int i = 0; i < lanes; ++i) {
        double* stack = w.waiting[static_cast<size_t>(i)].h.t;
        for (int j = 1; j <= L; ++j) stack[j] = t[static_cast<size_t>(j) * B + i];
    }
}

// Turns the final temperatures into the thaw depth and the frozen thickness below the water table.
// The thaw depth is computed even when its grid is missing, because the frozen thickness needs it.
// Each soil type brings its own freezing thresholds per layer.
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

// Builds the first temperature profile of each own cell from its air temperature and lower
// boundary temperature, so both grids must be filled. t[0] takes the boundary value, where
// beginCellHeat looks for it if no boundary grid is bound. Other cells get nodata in layers 1 to
// L.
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
    // Cleared after the loop, once every cell has its profile.
    firstTemperature = false;
}
