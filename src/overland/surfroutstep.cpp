// surfaceroutingclass: one driver sub-step of overland flow in Courant-limited internal
// sub-steps, the cell balance, the Courant step and the plan curvature of the terrain.
#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/tracerentry.h"
#include "overland/overlandkernels.h"
#include "overland/surfrout.h"

namespace {

constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kColStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kOpposite[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};

// x > 0 ? x : 0 (0 for NaN and -0 too) without a branch: the signs of the fluxes of a cell's
// directions follow no pattern a branch could learn.
inline double positivePart(double x) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()));
#else
    return x > 0 ? x : 0.0;
#endif
}

}  // namespace

void surfaceroutingclass::runTimeStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {
    if (!active()) return;
    takeOverDirectRunoff();
    const double T = timeInterval / subSteps * 60;
    const double shortest = settings.shortestStep, longest = settings.longestStep;
    clippedWater_ = 0;
    lastSubStepCount_ = 0;
    rowCourant_.assign(static_cast<size_t>(nrows) + 1, kNothingMoves);
    rowClipped_.assign(static_cast<size_t>(nrows) + 1, 0.0);
    if (T - 0.5 * shortest > 0) {
        int i = 0, b = 0, count = 0;
        double elapsed = 0;
        do {
            if (i == 0) {
                // The first velocities give the sub-step length the balance needs; without
                // tracers the pass sums each cell's flows on the way, for the balance after.
                const bool flowsFirst = tracerCount == 0;
                if (flowsFirst)
                    routeVelocityAndBalanceRows(i, b);
                else
                    routeVelocityRows(i, b);
                double travel = kNothingMoves;
                for (int r = firstRow; r <= lastRow; ++r) travel = std::min(travel, rowCourant_[r]);
                const overland::SubStepPlan plan =
                    overland::planSubSteps(T, travel, shortest, longest);
                dt_ = plan.dt;
                count = plan.count;
                balanceRows(flowsFirst ? BalancePart::fromFlows : BalancePart::whole);
            } else {
                routeVelocityAndBalanceRows(i, b);
            }
            if (i == b) b = overland::nextMark(b, count, T, longest);
            ++i;
            elapsed += dt_;
        } while (T - 0.5 * shortest > elapsed);
        lastSubStepCount_ = i;
    }
    addZoneSums();
}

void surfaceroutingclass::takeOverDirectRunoff() {
    const int tracers = tracerCount;
    // The storage has entered the soil as water input, which returned what it could not take
    // as directflow; where the soil does not read the storage, a later sub-step of the step
    // adds to it.
    const bool keep = soilLeavesStorage_ && !firstSubStepOfStep_;
    firstSubStepOfStep_ = false;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        // The rows once per row (the grids may share memory: the stores stay in their order).
        const unsigned char* own = ownMask_.data() + static_cast<size_t>(r) * (ncols + 1);
        double* const directRow = grids.directflow[r];
        double* const storageRow = grids.surfaceStorage[r];
        double* const depthRow = grids.depth[r];
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!own[c]) continue;
            const double q = directRow[c];
            const double kept = keep ? storageRow[c] : 0;
            storageRow[c] = kept + q;
            depthRow[c] = storageRow[c] / 1000;
            directRow[c] = 0;
            for (int k = 1; k <= tracers; ++k) {
                TracerGrids& g = tracerGrids[k];
                double conc = g.directConcentration[r][c];
                if (!allSiltingGridsFound && tracerTable[k].radioactive)
                    conc *= moduleTracers[k].decayFactor;
                // The water kept from the sub-step before carries the concentration the
                // step's end left in the silting-up storage grid.
                moduleTracers[k].storageGrid[r][c] =
                    keep && kept + q > 0 ? mixedConcentration(g.siltingStorage[r][c], conc, kept, q)
                                         : conc;
                g.siltingStorage[r][c] = 0;
                g.directConcentration[r][c] = 0;
            }
        }
    }
}

void surfaceroutingclass::fillSurface() {
    // The surface heights the cells and their neighbours are seen with in the velocity loop.
    const size_t width = static_cast<size_t>(ncols) + 1;
    surface_.resize(width * (static_cast<size_t>(nrows) + 1));
    const bool withWater = settings.method >= 3;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        double* s = surface_.data() + static_cast<size_t>(r) * width;
        const bool ownRow = r >= firstRow && r <= lastRow;
        for (int c = 1; c <= ncols; ++c) {
            const double z = grids.elevation[r][c];
            s[c] = withWater && ownRow && zoneGrid[r][c] > 0 ? z + grids.depth[r][c] : z;
        }
    }
}

bool surfaceroutingclass::steepestSingleDirection(int row, int col, int step, double& rowMin) {
    const size_t width = static_cast<size_t>(ncols) + 1;
    const double* s = surface_.data() + static_cast<size_t>(row) * width + col;
    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(width);
    const double sc = s[0];
    // Neighbours 1..8 clockwise from north, as computeSlopeAspect reads them.
    const double n[9] = {sc, s[-w], s[-w + 1], s[1], s[w + 1], s[w], s[w - 1], s[-1], s[-w - 1]};
    const double L = cellsize;
    const double straight = L, diagonal = 1.414 * L;
    overland::SteepestDrop steepest;
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k)
        steepest.add(k, (sc - n[k]) / (overland::diagonal(k) ? diagonal : straight));
    // Ties take the aspect of the gradients and a cell without a drop has other rules.
    if (steepest.ties >= 2 || !(steepest.best > 0)) return false;
    const int main = steepest.direction;
    // The main direction alone, with weight 1 (its drop is positive).
    double* weights = grids.weights[row][col];
    int unchanged = 0;
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) {
        const double next = k == main ? 1.0 : 0.0;
        if (step > 0) unchanged += std::fabs(next - weights[k]) <= 0.01;
        weights[k] = next;
    }
    weights[0] = unchanged;
    double* vel = grids.velocity[row][col];
    double* flux = grids.fluxes[row][col];
    const double zc = grids.elevation[row][col];
    vel[kMainDirection] = main;
    vel[kSurfaceElevation] = zc + grids.surfaceStorage[row][col] / 1000;
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) vel[k] = flux[k] = 0;
    const double h = grids.depth[row][col];
    if (h > 0) {
        const double W = overland::diagonal(main) ? 1.4142135 * L : L;
        const double sk = n[main];
        double S = (sc - sk) / W;
        if (!(zc > sk)) S = (n[kOpposite[main]] - sk) / (2 * W);
        const double r = S > 0 ? std::sqrt(S) : 0;
        const double v = overland::cappedVelocity(W, settings.shortestStep, h, r);
        vel[main] = v;
        flux[main] = v * W * h;
        if (step == 0 && v > 1e-5) rowMin = std::min(rowMin, cellsize / v);
    }
    flux[0] = flux[main];
    return true;
}

bool surfaceroutingclass::terrainOnlyDirections() const {
    return settings.method <= 2 && fpeFlag != 1;
}

void surfaceroutingclass::startDirections(int step) {
    reuseDirections_ = terrainOnlyDirections() && directionsKnown_ && (step > 0 || sameTerrain());
    if (reuseDirections_) return;
    // Known again when this pass has filled the classes from the terrain it keeps.
    directionsKnown_ = false;
    if (terrainOnlyDirections()) {
        const size_t cells = (static_cast<size_t>(ncols) + 1) * (static_cast<size_t>(nrows) + 1);
        cellClasses_.resize(cells);
        finiteWeights_.resize(cells);
        keepTerrain();
    }
}

namespace {

// Rows [first, last] of the elevations, then of the plan curvatures: each grid's rows
// that the directions of the process rows read.
struct TerrainRows {
    int elevationFirst, elevationLast, curvatureFirst, curvatureLast;
    // The process rows firstRow..lastRow: the elevations with their neighbour rows.
    static TerrainRows ofProcess(int firstRow, int lastRow, int nrows) {
        return {std::max(1, firstRow - 1), std::min(nrows, lastRow + 1), firstRow, lastRow};
    }
    size_t values(int ncols) const {
        const int rows = elevationLast - elevationFirst + 1 + curvatureLast - curvatureFirst + 1;
        return static_cast<size_t>(std::max(rows, 0)) * static_cast<size_t>(ncols);
    }
};

}  // namespace

bool surfaceroutingclass::sameTerrain() const {
    const TerrainRows t = TerrainRows::ofProcess(firstRow, lastRow, nrows);
    if (terrainKept_.size() != t.values(ncols)) return false;
    const size_t width = static_cast<size_t>(ncols) * sizeof(double);
    const char* kept = reinterpret_cast<const char*>(terrainKept_.data());
    for (int r = t.elevationFirst; r <= t.elevationLast; ++r, kept += width)
        if (std::memcmp(kept, grids.elevation[r] + 1, width) != 0) return false;
    for (int r = t.curvatureFirst; r <= t.curvatureLast; ++r, kept += width)
        if (std::memcmp(kept, grids.curvature[r] + 1, width) != 0) return false;
    return true;
}

void surfaceroutingclass::keepTerrain() {
    const TerrainRows t = TerrainRows::ofProcess(firstRow, lastRow, nrows);
    terrainKept_.resize(t.values(ncols));
    double* kept = terrainKept_.data();
    for (int r = t.elevationFirst; r <= t.elevationLast; ++r, kept += ncols)
        std::copy(grids.elevation[r] + 1, grids.elevation[r] + ncols + 1, kept);
    for (int r = t.curvatureFirst; r <= t.curvatureLast; ++r, kept += ncols)
        std::copy(grids.curvature[r] + 1, grids.curvature[r] + ncols + 1, kept);
}

void surfaceroutingclass::routeVelocityRows(int step, int mark) {
    startDirections(step);
    fillSurface();
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        errors.run([&] {
            const double rowMin = velocityRow(r, step, mark);
            if (step == 0) rowCourant_[r] = rowMin;
        });
    }
    errors.rethrow();
    directionsKnown_ = terrainOnlyDirections();
}

double surfaceroutingclass::courantTimeStep() {
    double travel = kNothingMoves;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownCell(r, c)) continue;
            const double* w = grids.weights[r][c];
            const double* v = grids.velocity[r][c];
            for (int k = 1; k <= 8; ++k)
                if (w[k] > 1e-4 && v[k] > 1e-5) travel = std::min(travel, cellsize / v[k]);
        }
    return travel;
}

// Inlined into the balance loop, whose cells would otherwise pay a call each.
[[gnu::always_inline]] inline surfaceroutingclass::CellFlows surfaceroutingclass::cellInOutflow(
    int row, int col, double dt, double** const fluxRows[3], bool finiteAround,
    double* const* loadRows) {
    // Where the loads go: the rows the balance took once, or the grids'.
    auto loadOf = [&](int t) -> double& {
        return loadRows ? loadRows[t][col] : moduleTracers[t].fluxGrid[row][col];
    };
    const int tracers = tracerCount;
    const size_t width = static_cast<size_t>(ncols) + 1;
    const unsigned valid = validNeighbours_[static_cast<size_t>(row) * width + col];
    double qIn = 0;
    // The neighbours' fluxes towards the cell, kept for the tracers' loads. Most cells have
    // all eight neighbours: they take the loops without the tests (the same sums).
    double inflow[9] = {};
    const bool allValid = valid == 0xffu;
    auto inflows = [&](auto all) {
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k) {
            if (!all && !((valid >> (k - 1)) & 1u)) continue;
            // A row of a stack is one block of cells of kStackLevels + 1 values each.
            inflow[k] = fluxRows[1 + kRowStep[k]][0]
                                [(col + kColStep[k]) * (kStackLevels + 1) + kOpposite[k]];
            qIn += inflow[k];
        }
    };
    if (allValid)
        inflows(std::true_type{});
    else
        inflows(std::false_type{});
    // Where nothing flows in and the concentrations around are finite, every load term is a
    // zero and each sum stays +0, so the loads are not summed (a NaN or inf times 0 would be).
    auto inflowing = [&] {
        bool any = !finiteAround;
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k) any |= inflow[k] != 0;
        return any;
    };
    if (tracers > 0 && !inflowing()) {
        for (int t = 1; t <= tracers; ++t) loadOf(t) = 0.0 * 1000 * dt;
    } else if (tracers > 0) {
        // Each tracer's load is summed over the neighbours in a register, in the same order
        // of neighbours; a sum kept in memory would wait for its own store at every term.
        auto load = [&](const double* conc, auto all) {
            double sum = 0;
#pragma GCC unroll 8
            for (int k = 1; k <= 8; ++k) {
                if (!all && !((valid >> (k - 1)) & 1u)) continue;
                const int rr = row + kRowStep[k], cc = col + kColStep[k];
                sum += inflow[k] * conc[static_cast<size_t>(rr) * width + cc];
            }
            return sum;
        };
        for (int t = 1; t <= tracers; ++t) {
            const double* conc = concentrationCopy_[t].data();
            const double sum =
                allValid ? load(conc, std::true_type{}) : load(conc, std::false_type{});
            loadOf(t) = sum * 1000 * dt;
        }
    }
    const double* own = fluxRows[1][col];
    // Only positive fluxes leave; adding 0 for the others changes no bit of a sum that
    // starts at +0 and only grows.
    double out = 0;
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) out += positivePart(own[k]);
    return {qIn * dt, dt * out};
}

// The flux rows above, at and below row (nullptr outside the grid).
void surfaceroutingclass::fluxRowsAround(int row, double** rows[3]) const {
    for (int d = -1; d <= 1; ++d)
        rows[d + 1] = row + d >= 1 && row + d <= nrows ? grids.fluxes[row + d] : nullptr;
}

void surfaceroutingclass::computeInOutflow(int row, int col, double dt) {
    double** rows[3];
    fluxRowsAround(row, rows);
    const CellFlows flows = cellInOutflow(row, col, dt, rows);
    grids.qIn[row][col] = flows.in;
    grids.qOut[row][col] = flows.out;
}

void surfaceroutingclass::copyConcentrations() {
    const int tracers = tracerCount;
    const size_t width = static_cast<size_t>(ncols) + 1;
    // The balance reads the neighbours' concentrations as they were at its start.
    finiteCopyRows_.assign(static_cast<size_t>(nrows) + 2, 0);
    for (int r = firstRow; r <= lastRow; ++r) finiteCopyRows_[r] = tracers > 0;
    for (int t = 1; t <= tracers; ++t) {
        largeblock::Vector<double>& copy = concentrationCopy_[t];
        copy.resize(width * (static_cast<size_t>(nrows) + 1));
        const Matrix conc = moduleTracers[t].storageGrid;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) {
            double* const to = copy.data() + static_cast<size_t>(r) * width;
            std::copy(conc[r], conc[r] + width, to);
            if (!std::all_of(to, to + width, [](double x) { return std::isfinite(x); }))
                finiteCopyRows_[r] = 0;
        }
    }
}

void surfaceroutingclass::balanceRow(int r, double dt, BalancePart part) {
    switch (part) {
        case BalancePart::whole:
            return balanceRowOf<BalancePart::whole>(r, dt);
        case BalancePart::flowsOnly:
            return balanceRowOf<BalancePart::flowsOnly>(r, dt);
        case BalancePart::fromFlows:
            return balanceRowOf<BalancePart::fromFlows>(r, dt);
    }
}

// One copy per part, so that no cell tests which part it does.
template <surfaceroutingclass::BalancePart Part>
void surfaceroutingclass::balanceRowOf(int r, double dt) {
    constexpr BalancePart part = Part;
    const int tracers = tracerCount;
    const size_t width = static_cast<size_t>(ncols) + 1;
    const double area = cellsize * cellsize;
    double clipped = 0;
    double mass[10];
    double** fluxRows[3];
    fluxRowsAround(r, fluxRows);
    const bool finiteAround =
        finiteCopyRows_[r - 1] && finiteCopyRows_[r] && finiteCopyRows_[r + 1];
    const unsigned char* own = ownMask_.data() + static_cast<size_t>(r) * width;
    const unsigned char* river = riverMask_.data() + static_cast<size_t>(r) * width;
    double* const qInRow = grids.qIn[r];
    double* const qOutRow = grids.qOut[r];
    double* const storageRow = grids.surfaceStorage[r];
    double* const directRow = grids.directflow[r];
    double* const depthRow = grids.depth[r];
    // The tracers' rows once per row (at most nine tracers, as mass holds).
    double *concRows[10], *loadRows[10], *directConcRows[10];
    for (int t = 1; t <= tracers; ++t) {
        concRows[t] = moduleTracers[t].storageGrid[r];
        loadRows[t] = moduleTracers[t].fluxGrid[r];
        directConcRows[t] = tracerGrids[t].directConcentration[r];
    }
    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (!own[c]) continue;
        // In and out flows over dt are the sums over 1 s times dt, bit for bit.
        const CellFlows flows = part == BalancePart::fromFlows
                                    ? CellFlows{qInRow[c] * dt, dt * qOutRow[c]}
                                    : cellInOutflow(r, c, part == BalancePart::flowsOnly ? 1.0 : dt,
                                                    fluxRows, finiteAround, loadRows);
        if constexpr (part == BalancePart::flowsOnly) {
            qInRow[c] = flows.in;
            qOutRow[c] = flows.out;
            continue;
        }
        const double qIn = flows.in * 1000 / area;
        double qOut = flows.out * 1000 / area;
        double& S = storageRow[c];
        for (int t = 1; t <= tracers; ++t) {
            const double conc = concRows[t][c];
            mass[t] = S * conc + loadRows[t][c] / area - conc * qOut;
        }
        S += qIn - qOut;
        if (S < 0) {
            qOut += S;
            clipped -= S;
            S = 0;
        }
        qInRow[c] = qIn;
        qOutRow[c] = qOut;
        for (int t = 1; t <= tracers; ++t) concRows[t][c] = S > 0 ? mass[t] / S : 0;
        if (river[c]) {
            directRow[c] += S;
            for (int t = 1; t <= tracers; ++t) {
                double& conc = concRows[t][c];
                directConcRows[t][c] += conc * S;
                conc = 0;
            }
            S = 0;
            depthRow[c] = 0;
        } else {
            directRow[c] = 0;
            for (int t = 1; t <= tracers; ++t) directConcRows[t][c] = 0;
            depthRow[c] = S / 1000;
        }
    }
    rowClipped_[r] += clipped;
}

void surfaceroutingclass::sumClippedWater() {
    double total = 0;
    for (int r = firstRow; r <= lastRow; ++r) total += rowClipped_[r];
    clippedWater_ = total;
}

void surfaceroutingclass::routeBalanceRows() { balanceRows(BalancePart::whole); }

void surfaceroutingclass::balanceRows(BalancePart part) {
    copyConcentrations();
    const double dt = dt_;
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) errors.run([&] { balanceRow(r, dt, part); });
    errors.rethrow();
    sumClippedWater();
}

void surfaceroutingclass::routeVelocityAndBalanceRows(int step, int mark) {
    startDirections(step);
    fillSurface();
    copyConcentrations();
    const double dt = dt_;
    // Step 0 finds the sub-step length from the velocities: only the flows are summed.
    const BalancePart part = step == 0 ? BalancePart::flowsOnly : BalancePart::whole;
    // Blocks of rows: each block's velocities, with the balance of a row right after the
    // velocities of the row below it (its fluxes still in the cache); the first and last
    // row of each block wait for the neighbouring blocks. Every cell does what the two
    // separate loops do, so the order changes nothing.
    const int rows = lastRow - firstRow + 1;
    const int blockRows =
        std::max(4, (rows + 8 * omp_get_max_threads() - 1) / (8 * omp_get_max_threads()));
    const int blocks = (rows + blockRows - 1) / blockRows;
    ParallelErrors errors;
#pragma omp parallel
    {
#pragma omp for schedule(runtime)
        for (int b = 0; b < blocks; ++b) {
            errors.run([&] {
                const int first = firstRow + b * blockRows;
                const int last = std::min(lastRow, first + blockRows - 1);
                for (int r = first; r <= last; ++r) {
                    const double rowMin = velocityRow(r, step, mark);
                    if (step == 0) rowCourant_[r] = rowMin;
                    if (r - 1 > first) balanceRow(r - 1, dt, part);
                }
            });
        }
#pragma omp for schedule(runtime)
        for (int b = 0; b < blocks; ++b) {
            errors.run([&] {
                const int first = firstRow + b * blockRows;
                const int last = std::min(lastRow, first + blockRows - 1);
                balanceRow(first, dt, part);
                if (last > first) balanceRow(last, dt, part);
            });
        }
    }
    errors.rethrow();
    directionsKnown_ = terrainOnlyDirections();
    sumClippedWater();
}

void surfaceroutingclass::addZoneSums() {
    const int tracers = tracerCount;
    const double weightSteps = subSteps;
    // Per row the sums of every (subbasin, zone) its cells touch: n, RelCellSum and sx of
    // direct runoff and interflow for the water and each tracer; added in row order.
    const size_t stride = static_cast<size_t>(tracers + 1) * 6;
    rowZoneKeys_.resize(static_cast<size_t>(nrows) + 1);
    rowZoneValues_.resize(static_cast<size_t>(nrows) + 1);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        std::vector<std::pair<int, int>>& keys = rowZoneKeys_[r];
        std::vector<double>& values = rowZoneValues_[r];
        keys.clear();
        values.clear();
        // The rows once per row.
        const size_t rowStart = static_cast<size_t>(r) * (ncols + 1);
        const unsigned char* own = ownMask_.data() + rowStart;
        const unsigned char* riverRow = riverMask_.data() + rowStart;
        const double* const directRow = grids.directflow[r];
        const double* const interRow = grids.interflow[r];
        const double* const areaRow = relCellArea ? relCellArea[r] : nullptr;
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!own[c]) continue;
            const bool river = riverRow[c] != 0;
            const double qd = directRow[c];
            const double qi = interRow[c];
            for (int t = 1; t <= tracers; ++t) {
                tracerGrids[t].siltingStorage[r][c] = moduleTracers[t].storageGrid[r][c];
                moduleTracers[t].storageGrid[r][c] = 0;
                if (river) {
                    double& load = tracerGrids[t].directConcentration[r][c];
                    load = qd > 0 ? load / qd : 0;
                }
            }
            const std::pair<int, int> key{subbasinOf(r, c), cellZone(r, c)};
            size_t k = 0;
            while (k < keys.size() && keys[k] != key) ++k;
            if (k == keys.size()) {
                keys.push_back(key);
                values.resize(values.size() + stride, 0.0);
            }
            double* v = values.data() + k * stride;
            const double a = areaRow ? areaRow[c] : 1.0;
            v[0] += 1;
            v[1] += a;
            if (river) v[2] += a * qd * weightSteps;
            v[3] += 1;
            v[4] += a;
            v[5] += a * qi * weightSteps;
            // Tracer concentrations are weighted by the water that carries them.
            for (int t = 1; t <= tracers; ++t) {
                double* w = v + 6 * t;
                w[0] += qd;
                w[1] += a * qd;
                w[2] += a * tracerGrids[t].directConcentration[r][c] * qd;
                w[3] += qi;
                w[4] += a * qi;
                w[5] += a * tracerGrids[t].interConcentration[r][c] * qi;
            }
        }
    }
    for (int r = firstRow; r <= lastRow; ++r) {
        const std::vector<std::pair<int, int>>& keys = rowZoneKeys_[r];
        for (size_t k = 0; k < keys.size(); ++k) {
            const double* v = rowZoneValues_[r].data() + k * stride;
            for (int t = 0; t <= tracers; ++t, v += 6) {
                zonerecord& d = zoneFZT_QD[t][keys[k].first][keys[k].second];
                d.n += v[0];
                d.RelCellSum += v[1];
                d.sx += v[2];
                zonerecord& i = zoneFZT_QI[t][keys[k].first][keys[k].second];
                i.n += v[3];
                i.RelCellSum += v[4];
                i.sx += v[5];
            }
        }
    }
    Statistic& storage = statistics[kStorage];
    if (storage.file)
        storage.file->addGridValues(
            grids.surfaceStorage, zoneGrid, zoneIndex, validColumns, firstRow, lastRow, nodata,
            zonalstatistic::CellMask{mpiRegionsGrid, static_cast<double>(processNumber), nullptr});
}

void surfaceroutingclass::computePlanCurvature() {
    Matrix k = grids.curvature;
    const Matrix z = grids.elevation;
    const double L = cellsize;
    if (firstRow == 1)
        for (int c = 0; c <= ncols; ++c) k[1][c] = nodata;
    if (lastRow == nrows)
        for (int c = 0; c <= ncols; ++c) k[nrows][c] = nodata;
    for (int r = std::max(2, firstRow); r <= std::min(nrows - 1, lastRow); ++r) {
        k[r][0] = k[r][1] = k[r][ncols] = nodata;
        for (int c = 2; c <= ncols - 1; ++c) {
            double window[3][3];
            bool valid = true;
            for (int dr = -1; dr <= 1 && valid; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const double v = z[r + dr][c + dc];
                    if (v == nodata) {
                        valid = false;
                        break;
                    }
                    window[dr + 1][dc + 1] = v;
                }
            k[r][c] = valid ? overland::planCurvature(window, L) : nodata;
        }
    }
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (z[r][c] == nodata || k[r][c] != nodata) continue;
            if (mpiRegionsGrid != nullptr && mpiRegionsGrid[r][c] != processNumber) continue;
            fillFromNeighbours(r, c, k);
        }
}

void surfaceroutingclass::fillFromNeighbours(int row, int col, Matrix grid) {
    double sum = 0;
    int count = 0;
    for (int k = 1; k <= 8; ++k) {
        const int rr = row + kRowStep[k], cc = col + kColStep[k];
        if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
        if (grid[rr] == nullptr) continue;
        const double v = grid[rr][cc];
        if (v == nodata) continue;
        sum += v;
        ++count;
    }
    if (count > 0) grid[row][col] = sum / count;
}
