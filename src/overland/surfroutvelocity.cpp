// surfaceroutingclass: the row pass of the velocities, flow velocity and flux per direction,
// and the roughness coefficient of the cell's land use.
#include <algorithm>
#include <cmath>

#include "overland/overlandkernels.h"
#include "overland/surfrout.h"
#include "tables/landuseentry.h"

namespace {

constexpr int kOpposite[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};

// The weights that computeFlowWeights counts as unchanged when the cell keeps them: those
// that differ from themselves by at most 0.01, the finite ones.
int keptWeightCount(const double* w) {
    int unchanged = 0;
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) unchanged += std::fabs(w[k] - w[k]) <= 0.01;
    return unchanged;
}

}  // namespace

overland::Roughness surfaceroutingclass::roughnessOf(int code, int layer, int row, int col) const {
    const landuseentry& use = landuseTable[code];
    overland::Roughness land;
    land.cultivation = use.getSR_cultivation();
    land.kSoil = use.getSR_K_ST();
    use.getSR_rough_coeff1(land.coeff1[0], land.coeff1[1], land.coeff1[2]);
    use.getSR_rough_coeff2(land.coeff2[0], land.coeff2[1], land.coeff2[2]);
    if (land.cultivation == 2) {
        land.stemDiameter = use.getSR_StemDiameter(
            diag, static_cast<int>(currentDate.day), static_cast<int>(currentDate.month),
            static_cast<int>(currentDate.year), layer, row, col, grids.elevation[row][col]);
        land.cropDistX = use.getSR_CropDistX();
        land.cropDistY = use.getSR_CropDistY();
        land.cWR = use.getSR_C_WR();
    }
    return land;
}

double surfaceroutingclass::computeStricklerCoefficient(int row, int col, int landuseCode,
                                                        int cultivation, double v, double y,
                                                        double cover, double rootSlope) {
    overland::Roughness land = roughnessOf(landuseCode, 1, row, col);
    land.cultivation = cultivation;
    const overland::DragLimits limits{settings.anlMaxError, settings.anlMaxSteps,
                                      settings.minCropDepth};
    return overland::stricklerCoefficient(land, limits, v, y, cover, rootSlope);
}

void surfaceroutingclass::computeVelocities(int row, int col, int step, int mark, int cellClass) {
    velocitiesOfCell(row, col, step, mark, cellClass, nullptr, grids.weights[row][col],
                     grids.velocity[row][col], grids.fluxes[row][col]);
}

void surfaceroutingclass::landOfLayer(int code, int layer, int row, int col, RoughnessMemo* memo,
                                      overland::Roughness* land, double* cover) {
    const landuseentry& use = landuseTable[code];
    const double z = grids.elevation[row][col];
    const RoughnessMemo::Entry* found = memo != nullptr ? memo->find(code, layer) : nullptr;
    // The values of the table are those of every cell; the values by day are too where the
    // land use's days do not depend on the cell (its errors the first cell raised). Such a
    // cell needs neither the date nor its kept values.
    if (found != nullptr && found->sameForEveryCell && std::isfinite(z)) {
        if (land) *land = found->land;
        if (cover) *cover = found->cover;
        return;
    }
    const int day = static_cast<int>(currentDate.day), month = static_cast<int>(currentDate.month),
              year = static_cast<int>(currentDate.year);
    // The cell's values by day where they hold for the whole day (nullptr: they do not, or
    // the day or the code and layer have no key), and whether they are those of this day.
    const int today = memo != nullptr ? memo->day : currentDate.dayNumber();
    // The key and whether the values may be kept, of the memo's entry where it has one.
    const int codeLayer = found ? found->codeLayer
                          : code >= 0 && code < (1 << 24) && layer >= 0 && layer < 64
                              ? code * 64 + layer
                              : -1;
    const bool keptByDay = found
                               ? found->keptByDay
                               : use.shiftedByAltitudeOnly() && !dayLand_.empty() && codeLayer >= 0;
    auto keptOfCell = [&]() -> DayLand* {
        return keptByDay && std::isfinite(z) && today >= 0
                   ? &dayLand_[static_cast<size_t>(row) * (ncols + 1) + col]
                   : nullptr;
    };
    auto ofToday = [&](const DayLand* k) {
        return k && k->codeLayer == codeLayer && k->day == today;
    };
    if (found == nullptr) {
        const overland::Roughness looked = roughnessOf(code, layer, row, col);
        DayLand* const kept = keptOfCell();
        double c;
        if (ofToday(kept)) {
            c = kept->cover;
        } else {
            c = use.getSR_ResidCovrg(diag, day, month, year, layer, row, col, z);
            if (kept) *kept = {today, codeLayer, c, looked.stemDiameter};
        }
        if (land) *land = looked;
        if (cover) *cover = c;
        if (memo != nullptr && memo->count < RoughnessMemo::kEntries)
            memo->entries[memo->count++] = {
                code,      layer,    !use.lookupDependsOnCell() && std::isfinite(z), looked, c,
                codeLayer, keptByDay};
        return;
    }
    if (land) *land = found->land;
    const bool crop = found->land.cultivation == 2;
    DayLand* const kept = keptOfCell();
    if (ofToday(kept)) {
        if (land && crop) land->stemDiameter = kept->stemDiameter;
        if (cover) *cover = kept->cover;
        return;
    }
    double stem = found->land.stemDiameter;
    if (crop) stem = use.getSR_StemDiameter(diag, day, month, year, layer, row, col, z);
    const double c = use.getSR_ResidCovrg(diag, day, month, year, layer, row, col, z);
    if (land) land->stemDiameter = stem;
    if (cover) *cover = c;
    if (kept) *kept = {today, codeLayer, c, stem};
}

// Inlined: the dry cells of a row's pass ask it once per cell.
[[gnu::always_inline]] inline bool surfaceroutingclass::nothingToLookUp(
    int code, int layer, int row, int col, const RoughnessMemo& memo) const {
    const RoughnessMemo::Entry* found = memo.find(code, layer);
    if (found == nullptr || !std::isfinite(grids.elevation[row][col])) return false;
    if (found->sameForEveryCell) return true;
    if (!found->keptByDay || memo.day < 0) return false;
    const DayLand& kept = dayLand_[static_cast<size_t>(row) * (ncols + 1) + col];
    return kept.codeLayer == found->codeLayer && kept.day == memo.day;
}

// Inlined into the dry cells of velocitiesOfCell.
[[gnu::always_inline]] inline bool surfaceroutingclass::lookupsAnswered(
    int row, int col, const RoughnessMemo& memo) const {
    // landOfCell's loop without values asked for, stopping where it would look something up.
    for (int l = landuseLayers; l >= 1; --l) {
        const double lu = grids.landuse[l][row][col];
        if (lu == -9999) continue;
        const int code = static_cast<int>(lu);
        if (!nothingToLookUp(code, l, row, col, memo)) return false;
        if (code != 0) return true;
    }
    return true;
}

void surfaceroutingclass::landOfCell(int row, int col, RoughnessMemo* memo,
                                     overland::Roughness* land, double* cover) {
    // Without values asked for, a land use whose lookups the memo or the cell's kept values
    // of the day answer has nothing to look up (landOfLayer would return at once).
    const bool lookupsOnly = land == nullptr && cover == nullptr && memo != nullptr;
    for (int l = landuseLayers; l >= 1; --l) {
        const double lu = grids.landuse[l][row][col];
        if (lu == -9999) continue;
        const int code = static_cast<int>(lu);
        if (!(lookupsOnly && nothingToLookUp(code, l, row, col, *memo)))
            landOfLayer(code, l, row, col, memo, land, cover);
        if (code != 0) return;
    }
}

// Inlined into the row's pass, whose cells are mostly dry and return early.
[[gnu::always_inline]] inline void surfaceroutingclass::velocitiesOfCell(int row, int col, int step,
                                                                         int mark, int cellClass,
                                                                         RoughnessMemo* memo,
                                                                         double* w, double* vel,
                                                                         double* flux) {
    const int method = settings.method;
    const bool recompute = w[0] < 8 || step == 0 || step == mark || method == 5;
    const int main = static_cast<int>(vel[kMainDirection]);
    if (!recompute) {
        flux[0] = main > 0 ? flux[main] : 0;
        return;
    }
    const double h = grids.depth[row][col];
    if (!(h > 0)) {
        // No water on the cell: nothing flows in any direction. The land use is still looked
        // up as for a wet cell, so that its lookups report a bad table alike.
        // Most such cells have nothing to look up: the test without a call.
        if (method <= 4 && !(memo != nullptr && lookupsAnswered(row, col, *memo)))
            landOfCell(row, col, memo, nullptr, nullptr);
        // Two plain fills: a store through flux and a read back through vel in one loop
        // would keep GCC from vectorising it.
        std::fill_n(vel + 1, 8, 0.0);
        std::fill_n(flux + 1, 8, 0.0);
        flux[0] = main > 0 ? flux[main] : 0;
        return;
    }
    flowingVelocities(row, col, cellClass, memo, h, main, w, vel, flux);
}

void surfaceroutingclass::reuseFlowWeights(int row, int col, int step, int finite, double* w,
                                           double* vel) {
    // What computeFlowWeights writes when it finds the weights the cell already has; finite
    // is keptWeightCount of them.
    w[0] = step > 0 ? finite : 0;
    vel[kSurfaceElevation] = grids.elevation[row][col] + grids.surfaceStorage[row][col] / 1000;
}

double surfaceroutingclass::velocityRow(int r, int step, int mark) {
    double rowMin = kNothingMoves;
    const size_t width = static_cast<size_t>(ncols) + 1;
    const unsigned char* own = ownMask_.data() + static_cast<size_t>(r) * width;
    const unsigned char* river = riverMask_.data() + static_cast<size_t>(r) * width;
    const unsigned char* inner = innerMask_.data() + static_cast<size_t>(r) * width;
    // Method 5 on an inner land cell with one steepest drop needs only that direction.
    const bool single = settings.method == 5;
    // Methods 1 and 2 see the terrain without its water, so the directions and weights of
    // the first sub-step hold for the later ones of the driver sub-step.
    const bool terrainOnly = terrainOnlyDirections();
    const bool reuse = reuseDirections_;
    unsigned char* cellClasses =
        terrainOnly ? cellClasses_.data() + static_cast<size_t>(r) * width : nullptr;
    unsigned char* finite =
        terrainOnly ? finiteWeights_.data() + static_cast<size_t>(r) * width : nullptr;
    RoughnessMemo memo(currentDate.dayNumber());
    // A row of a stack is one block of cells of kStackLevels + 1 values each: the cells'
    // stacks from the row's blocks, without a load of each cell's pointer.
    constexpr size_t levels = kStackLevels + 1;
    double* const weightBlock = grids.weights[r][0];
    double* const velocityBlock = grids.velocity[r][0];
    double* const fluxBlock = grids.fluxes[r][0];
    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (!own[c]) continue;
        const size_t at = static_cast<size_t>(c) * levels;
        double* const w = weightBlock + at;
        double* const vel = velocityBlock + at;
        if (single && inner[c] && !river[c] && fpeFlag != 1 &&
            steepestSingleDirection(r, c, step, rowMin))
            continue;
        int cellClass = 0;
        if (reuse) {
            cellClass = cellClasses[c];
            if (cellClass != kRiverCell) reuseFlowWeights(r, c, step, finite[c], w, vel);
        } else {
            double slope = 0, aspect = 0;
            computeSlopeAspect(r, c, slope, aspect, cellClass, step);
            if (fpeFlag == 1)
                reportFpe(r, c, cellClass, step, slope, aspect, grids.depth[r][c],
                          grids.directflow[r][c], grids.surfaceStorage[r][c]);
            computeFlowWeights(r, c, cellClass, step, slope, aspect);
            if (terrainOnly) {
                cellClasses[c] = static_cast<unsigned char>(cellClass);
                finite[c] = static_cast<unsigned char>(keptWeightCount(w));
            }
        }
        velocitiesOfCell(r, c, step, mark, cellClass, &memo, w, vel, fluxBlock + at);
        if (step == 0) {
#pragma GCC unroll 8
            for (int k = 1; k <= 8; ++k)
                if (w[k] > 1e-4 && vel[k] > 1e-5) rowMin = std::min(rowMin, cellsize / vel[k]);
        }
    }
    return rowMin;
}

// Out of line: most cells take the returns above, which then need few registers saved.
[[gnu::noinline]] void surfaceroutingclass::flowingVelocities(int row, int col, int cellClass,
                                                              RoughnessMemo* memo, double h,
                                                              int main, const double* w,
                                                              double* vel, double* flux) {
    const int method = settings.method;
    const double L = cellsize;
    const size_t i = static_cast<size_t>(row) * (ncols + 1) + col;
    const unsigned positive = positiveNeighbours_[i];
    const NeighbourSurface neighbour(*this, row, col);
    const double sc = neighbour.centre();
    const double zc = grids.elevation[row][col];
    const double tMin = settings.shortestStep;
    auto neighbourHeight = [&](int k) { return neighbour(k, (positive >> (k - 1)) & 1u); };
    if (method == 5) {
        // The capped velocity alone; the flux sum of the other methods is not needed.
        const double diagonalLength = 1.4142135 * L;
        // The depth's power is the same in every direction: taken at the first that flows.
        double depthPower = -1;
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k) {
            if (!(w[k] > 0 && h > 0)) {
                vel[k] = 0;
                flux[k] = 0;
                continue;
            }
            const double W = overland::diagonal(k) ? diagonalLength : L;
            const double sk = neighbourHeight(k);
            double S = (sc - sk) / W;
            if (cellClass == kInnerCell && !(zc > sk))
                S = (neighbourHeight(kOpposite[k]) - sk) / (2 * W);
            const double r = S > 0 ? std::sqrt(S) : 0;
            if (depthPower < 0) depthPower = overland::depthPower(h);
            const double v = overland::cappedVelocityOfPower(W, tMin, depthPower, r);
            vel[k] = v;
            flux[k] = v * W * h;
            if (fpeFlag == 1) reportFpe(row, col, 99, k, w[k], vel[k], flux[k], 0, 0);
        }
        flux[0] = main > 0 ? flux[main] : 0;
        return;
    }
    // The land use of the highest vegetation layer that has one (method 5 needs none).
    double cover = 0;
    overland::Roughness land;
    if (method <= 4) landOfCell(row, col, memo, &land, &cover);
    const overland::DragLimits limits{settings.anlMaxError, settings.anlMaxSteps,
                                      settings.minCropDepth};
    auto strickler = [&](double v, double y, double r) {
        return overland::stricklerCoefficient(land, limits, v, y, cover, r);
    };

    const double tMax = settings.longestStep;
    const double cf = settings.concentrationFactor;
    const double errV = settings.velocityMaxError;
    const int maxV = settings.velocityMaxSteps;
    double qa = 0;
    flux[0] = 0;
    for (int k = 1; k <= 8; ++k) {
        if (!(w[k] > 0 && h > 0)) {
            vel[k] = 0;
            flux[k] = 0;
            continue;
        }
        const double vStart = vel[k] <= 0 ? 0.1 : vel[k];
        const double W = overland::diagonal(k) ? 1.4142135 * L : L;
        const double sk = neighbourHeight(k);
        const double a = sc - sk;
        double S = a / W;
        if (cellClass == kInnerCell && !(zc > sk))
            S = (neighbourHeight(kOpposite[k]) - sk) / (2 * W);
        const double r = S > 0 ? std::sqrt(S) : 0;
        const double first = a * w[k] * 2 * L * L / tMax;
        const double q = std::min(first, L * L * w[k] * h / tMax);
        qa = first;
        double vPrev = vStart, v = vStart, y = 0, kst = land.kSoil;
        auto iterate = [&](double factor) {
            for (int count = 0; (std::fabs(vPrev - v) > errV || count == 0) && count < maxV;) {
                const double vMean = 0.5 * (vPrev + v);
                y = q / vMean / W * factor;
                kst = strickler(vMean, y, r);
                ++count;
                vPrev = v;
                v = r * std::pow(y, 0.66667) * kst;
            }
        };
        iterate(1);
        double cfUsed = 1;
        // The shear stress only decides on concentrated flow, which needs a factor above 1.
        auto shear = [&] { return y * 9815 * r * r * std::pow(kst / land.kSoil, 1.5); };
        if (cf > 1 && shear() >= grids.criticalShear[row][col]) {
            vPrev = v;
            iterate(cf);
            cfUsed = cf;
        }
        if (y / cfUsed > h) {
            y = cfUsed * h;
            // The depth stays fixed below, and so does its power.
            const double yPower = std::pow(y, 0.66667);
            kst = strickler(v, y, r);
            v = r * yPower * kst;
            double change = 0;
            for (int count = 0; (change > errV || count == 0) && count < maxV; ++count) {
                kst = strickler(v, y, r);
                const double next = r * yPower * kst;
                change = std::fabs(next - v);
                v = next;
            }
        }
        if (y < 1e-4) v = y = 0;
        vel[k] = v;
        flux[k] = v * W * y / cfUsed;
        flux[0] += flux[k];
        if (fpeFlag == 1) reportFpe(row, col, 99, k, w[k], vel[k], flux[k], 0, 0);
    }
    if (method <= 4 && flux[0] > 0) {
        const double P = std::min(qa, L * L * h / tMax) / flux[0];
        if (P < 1) {
            double sum = 0;
            for (int k = 1; k <= 8; ++k) {
                if (flux[k] > 0) flux[k] *= P;
                sum += flux[k];
            }
            flux[0] = sum;
        }
    }
    flux[0] = main > 0 ? flux[main] : 0;
}
