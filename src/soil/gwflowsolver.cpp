// gwflowclass: one sub-step of groundwater flow: leakage, the heads at the start, face
// conductances, the relaxation sweeps of every layer, oscillations, Darcy fluxes, the
// release into "baseflow", balances with the tracer mixing, and the control-point row.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/diagstream.h"
#include "core/tracerentry.h"
#include "core/vecmath.h"
#include "soil/gwflow.h"
#include "soil/gwflowkernels.h"

namespace {

// ownCell and fraction from the rows of the cell's grid row (region and glacier rows
// nullptr where the grid is absent), for loops that take the rows once.
inline bool ownAt(const double* zoneRow, const double* regionRow, int c, double nodata,
                  int process) {
    return zoneRow[c] != nodata && (!regionRow || regionRow[c] == process);
}
inline double fractionAt(const double* glacierRow, int c) {
    return glacierRow ? std::clamp(glacierRow[c], 0.0, 1.0) : 0.0;
}
// dx or dy from the row of its grid (nullptr: every cell has the cell size).
inline double sizeAt(const double* sizeRow, int c, double cellSize) {
    return sizeRow ? sizeRow[c] : cellSize;
}

}  // namespace

void gwflowclass::runTimeStep(long, long, long, long) {
    if (!active_) return;
    const int n = settings.layers;
    dt_ = 60 * timeInterval / subSteps;
    for (size_t t = 1; t < tracers.size(); ++t)
        for (int j = 1; j <= n; ++j)
            for (int z = 0; z <= zoneCount; ++z) {
                zonerecord& s = tracers[t].layers[j].zoneArray[z];
                s.n = s.sx = s.RelCellSum = 0;
            }
    startSubStep();
    computeConductances();
    lastSweeps_.resize(static_cast<size_t>(n) + 1, 0);
    for (int j = 1; j <= n; ++j) {
        prepareSweeps(j);
        sweeps = 0;
        factorSum = 0;
        factorCount = 0;
        do {
            ++sweeps;
            lastChange = sorSweep(j);
        } while (sweeps < settings.maxiter && lastChange > settings.maxerror_allowed);
        lastSweeps_[static_cast<size_t>(j)] = sweeps;
        finishSweeps(j);
        const Layer& l = layers[j];
        oscillationCount = countOscillations(l.head, l.headOld, l.headPrev);
        logSweeps(j);
    }
    computeFlows();
    // The release of the top layer into "baseflow" is stored by computeBalances(1).
    for (int j = 1; j <= n; ++j) {
        computeBalances(j);
        Layer& l = layers[j];
        // The members the loop reads, as locals: its stores of doubles could alias them.
        const double nd = nodata;
        const int colCount = ncols, process = processNumber;
        const size_t tracerEnd = tracers.size();
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) {
            const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
            const double* zoneRow = zoneGrid[r];
            double* headRow = l.head[r];
            for (int c = 1; c <= colCount; ++c) {
                const bool mpiOwn = regionRow == nullptr || regionRow[c] == process;
                if (mpiOwn && !(zoneRow[c] > nd)) headRow[c] = nd;
            }
            // Each tracer's row on its own: the cells are independent.
            for (size_t t = 1; t < tracerEnd; ++t) {
                double* storageRow = tracers[t].layers[j].storage[r];
                const double* fluxRow = tracers[t].flux[r];
                for (int c = 1; c <= colCount; ++c) {
                    const bool mpiOwn = regionRow == nullptr || regionRow[c] == process;
                    if (mpiOwn) storageRow[c] = !(zoneRow[c] > nd) ? nd : fluxRow[c];
                }
            }
        }
    }
    storeControlRow();
}

void gwflowclass::startSubStep() {
    const int n = settings.layers;
    // The members the loop reads, as locals: its stores of doubles could alias them.
    const double nd = nodata;
    const int process = processNumber;
    // The radioactive tracers, found once instead of at every cell.
    std::vector<size_t> decaying;
    for (size_t t = 1; t < tracers.size(); ++t)
        if (tracerTable[t].radioactive == 1) decaying.push_back(t);
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
        // The leakage to the layer below, from the heads the sub-step starts with: the
        // cell's own head before it takes the surface's (layer 1), the lower layer's, which
        // its own pass keeps.
        const Layer* below = j < n ? &layers[j + 1] : nullptr;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) {
            // The rows of ownCell and fraction and of the layer's heads.
            const double* zoneRow = zoneGrid[r];
            const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
            const double* glacierRow = glacier ? glacier[r] : nullptr;
            double *prevRow = l.headPrev[r], *oldRow = l.headOld[r];
            double *headRow = l.head[r], *iterateRow = l.iterate[r];
            const double* kolmationRow = below ? l.kolmation[r] : nullptr;
            const double* headBelowRow = below ? below->head[r] : nullptr;
            const double* upperBelowRow = below ? below->upper[r] : nullptr;
            double* leakageRow = below ? l.leakage[r] : nullptr;
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ownAt(zoneRow, regionRow, c, nd, process)) continue;
                const bool covered = fractionAt(glacierRow, c) >= 1;
                if (leakageRow)
                    leakageRow[c] = covered ? 0
                                            : gwflow::leakage(headRow[c], headBelowRow[c],
                                                              upperBelowRow[c], kolmationRow[c]);
                if (covered) continue;
                prevRow[c] = oldRow[c];
                if (j == 1) {
                    const double h = surfaceHead(r, c);
                    headRow[c] = iterateRow[c] = oldRow[c] = h;
                } else {
                    iterateRow[c] = oldRow[c] = headRow[c];
                }
                for (const size_t t : decaying)
                    tracers[t].layers[j].storage[r][c] *= tracers[t].decayFactor;
            }
        }
    }
}

void gwflowclass::computeConductances() {
    if (!active_) return;
    const int n = settings.layers;
    const bool thaw = thawDepth != nullptr && frozenThickness == nullptr;
    const bool frozen = frozenThickness != nullptr;
    // The members the loop reads, as locals: its stores of doubles could alias them.
    const double nd = nodata;
    const int rowCount = nrows, colCount = ncols, process = processNumber;
    const bool sameZoneOnly = flowControl == 3;
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
        // The rows of one grid row that a cell or its neighbour reads.
        struct Rows {
            const double *head, *upper, *thickness, *zone, *glacier, *frozen, *thaw, *kx, *ky;
        };
        auto rowsOf = [&](int r) {
            return Rows{l.head[r],
                        l.upper[r],
                        l.thickness[r],
                        zoneGrid[r],
                        glacier ? glacier[r] : nullptr,
                        j == 1 && frozen ? frozenThickness[r] : nullptr,
                        j == 1 && thaw ? thawDepth[r] : nullptr,
                        l.kx[r],
                        l.ky[r]};
        };
        auto thickness = [&](const Rows& g, int c) {
            const double m = g.thickness[c];
            if (j != 1) return m;
            return gwflow::effectiveThickness(m, frozen, frozen ? g.frozen[c] : 0, thaw,
                                              thaw ? g.thaw[c] : 0, nd);
        };
        const double* const* regions = mpiRegionsGrid;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) {
            const Rows own = rowsOf(r);
            const bool southInside = r + 1 <= rowCount;
            const Rows south = southInside ? rowsOf(r + 1) : own;
            const double* regionRow = regions ? regions[r] : nullptr;
            double *txRow = l.tx[r], *tyRow = l.ty[r];
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                const double e = fractionAt(own.glacier, c);
                if (!ownAt(own.zone, regionRow, c, nd, process) || e >= 1) {
                    txRow[c] = tyRow[c] = 0;
                    continue;
                }
                const double h = own.head[c], U = own.upper[c], m = own.thickness[c];
                const double G = thickness(own, c);
                // The neighbour at column cn of the rows g, which may exchange water with the
                // cell where usable.
                auto side = [&](const Rows& g, int cn, bool inside, const double* k,
                                const double* kn, bool strict, gwflow::FaceSide& cell, bool& ok) {
                    cell = gwflow::FaceSide{
                        e > 0 ? 0 : gwflow::sideTransmissivity(h, U, G, m, k[c], strict), h, k[c],
                        e};
                    gwflow::FaceSide nb;
                    ok = inside && g.zone[cn] != nd && !(sameZoneOnly && g.zone[cn] != own.zone[c]);
                    if (!ok) return nb;
                    nb.h = g.head[cn];
                    nb.k = kn[cn];
                    nb.e = fractionAt(g.glacier, cn);
                    if (nb.e > 0) return nb;
                    nb.T = gwflow::sideTransmissivity(nb.h, g.upper[cn], thickness(g, cn),
                                                      g.thickness[cn], nb.k, true);
                    return nb;
                };
                gwflow::FaceSide cell;
                bool ok = false;
                gwflow::FaceSide east =
                    side(own, c + 1, c + 1 <= colCount, own.kx, own.kx, false, cell, ok);
                txRow[c] = gwflow::faceConductance(cell, east, ok);
                gwflow::FaceSide below =
                    side(south, c, southInside, own.ky, south.ky, true, cell, ok);
                tyRow[c] = gwflow::faceConductance(cell, below, ok);
            }
        }
    }
}

void gwflowclass::prepareSweeps(int j) {
    Layer& l = layers[j];
    const Matrix S1 = layers[1].storage;
    const double alpha = settings.alpha;
    const int haloFirst = std::max(1, firstRow - 1), haloLast = std::min(nrows, lastRow + 1);
    auto conductance = [](double t) { return t > 0 ? t : 0.0; };
    blockLength_ = blockNext_ = 0;
    {
        // The arrays and the head rows as locals: the stores of doubles could alias members.
        double* const heads[2] = {colours_[0].head.data(), colours_[1].head.data()};
        double* const divisors[2] = {colours_[0].divisor.data(), colours_[1].divisor.data()};
        const long width = paddedWidth_;
        const int colCount = ncols;
#pragma omp parallel for schedule(runtime)
        for (int r = haloFirst; r <= haloLast; ++r) {
            const double* headRow = l.head[r];
            for (int c = 1; c <= colCount; ++c) {
                const int k = (r + c) & 1;
                const long m = colourIndexOf(width, r, c);
                heads[k][m] = headRow[c];
                divisors[k][m] = -1;
            }
        }
    }
    // The fixed heads first: the coefficients of their neighbours read them.
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        // ownCell, fraction and the fixed heads from the cell's rows.
        const double* zoneRow = zoneGrid[r];
        const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
        const double* glacierRow = glacier ? glacier[r] : nullptr;
        const double* fixHeadRow = l.fixHead[r];
        const double nd = nodata;
        const int process = processNumber;
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownAt(zoneRow, regionRow, c, nd, process) || fractionAt(glacierRow, c) >= 1 ||
                fixHeadRow[c] == nd)
                continue;
            l.head[r][c] = l.headOld[r][c] = l.headPrev[r][c] = l.fixHead[r][c];
            colours_[(r + c) & 1].head[colourIndex(r, c)] = l.fixHead[r][c];
        }
    }
    // The members the loop reads, as locals: its stores of doubles could alias them.
    const double nd = nodata, dt = dt_, size = cellsize;
    const int rowCount = nrows, colCount = ncols, process = processNumber;
    const long width = paddedWidth_;
    // The sweep arrays of both colours, by (r + c) & 1.
    struct Colour {
        double *iterate, *divisor, *constant, *n, *e, *s, *w;
    };
    Colour colour[2];
    for (int k = 0; k < 2; ++k) {
        ColourCells& cells = colours_[k];
        colour[k] = {cells.iterate.data(), cells.divisor.data(), cells.constant.data(),
                     cells.n.data(),       cells.e.data(),       cells.s.data(),
                     cells.w.data()};
    }
    const Matrix leakageAbove = j > 1 ? layers[j - 1].leakage : nullptr;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* tyN = r > 1 ? l.ty[r - 1] : nullptr;
        const double *tyRow = l.ty[r], *txRow = l.tx[r];
        const double* oldN = r > 1 ? l.headOld[r - 1] : nullptr;
        const double* oldS = r < rowCount ? l.headOld[r + 1] : nullptr;
        const double* oldRow = l.headOld[r];
        // The rows of the grids the cells read.
        const double* zoneRow = zoneGrid[r];
        const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
        const double* glacierRow = glacier ? glacier[r] : nullptr;
        const double* sizeXRow = cellSizeX ? cellSizeX[r] : nullptr;
        const double* sizeYRow = cellSizeY ? cellSizeY[r] : nullptr;
        const double *fixHeadRow = l.fixHead[r], *fixInflowRow = l.fixInflow[r];
        const double *iterateRow = l.iterate[r], *upperRow = l.upper[r];
        const double *storageRow = l.storage[r], *storage1Row = S1[r];
        const double* leakageRow = l.leakage[r];
        const double* leakageAboveRow = leakageAbove ? leakageAbove[r] : nullptr;
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // ownCell, fraction, dx and dy of the cell from the rows.
            if (!ownAt(zoneRow, regionRow, c, nd, process)) continue;
            if (fractionAt(glacierRow, c) >= 1) continue;
            if (fixHeadRow[c] != nd) continue;
            const Colour& k = colour[(r + c) & 1];
            const long m = colourIndexOf(width, r, c);
            k.iterate[m] = iterateRow[c];
            const double x = sizeAt(sizeXRow, c, size), y = sizeAt(sizeYRow, c, size);
            const double cN = r > 1 ? x / y * conductance(tyN[c]) : 0;
            const double cS = r < rowCount ? x / y * conductance(tyRow[c]) : 0;
            const double cE = c < colCount ? y / x * conductance(txRow[c]) : 0;
            const double cW = c > 1 ? y / x * conductance(txRow[c - 1]) : 0;
            const double C = cN + cE + cS + cW;
            const double hOld = oldRow[c];
            const bool confined = hOld >= upperRow[c];
            const double s = confined ? storageRow[c] : storage1Row[c];
            double q = j == 1 ? leakageRow[c] : leakageRow[c] - leakageAboveRow[c];
            if (fixInflowRow[c] > nd) q += fixInflowRow[c];
            // A weight above 0 has its neighbour inside the grid.
            auto old = [](double weight, const double* row, int cn) {
                return weight > 0 ? weight * row[cn] : 0.0;
            };
            const double neighbours = old(cN, oldN, c) + old(cE, oldRow, c + 1) + old(cS, oldS, c) +
                                      old(cW, oldRow, c - 1);
            const double rhs =
                (s / dt * hOld + q) * x * y + (1 - alpha) * neighbours - (1 - alpha) * hOld * C;
            const double denominator = alpha * C + s * x * y / dt;
            // No conductance and no storage: the head stays as it is.
            if (!(denominator != 0) || !std::isfinite(denominator)) continue;
            k.divisor[m] = confined ? 5 : 1;
            k.constant[m] = rhs / denominator;
            k.n[m] = alpha * cN / denominator;
            k.e[m] = alpha * cE / denominator;
            k.s[m] = alpha * cS / denominator;
            k.w[m] = alpha * cW / denominator;
        }
    }
}

double gwflowclass::sorSweep(int j) {
    if (blockNext_ >= blockLength_) {
        // The sweeps the loop may still ask for, at most a block, and no more than the last
        // block's rate of convergence says it will take, or in the first block than the
        // layer's last sub-step took (sweeps run past the stop are run again; the heads
        // never depend on the block lengths).
        int count = std::clamp(settings.maxiter - sweeps + 1, 1, kBlockSweeps);
        const int before = static_cast<size_t>(j) < lastSweeps_.size() ? lastSweeps_[j] : 0;
        if (sweeps == 1 && before > 0) count = std::min(count, before);
        if (blockLength_ >= 2) {
            const double first = blockChange_[0], last = blockChange_[blockLength_ - 1];
            const double rate = std::log(last / first) / (blockLength_ - 1);
            const double left = std::log(settings.maxerror_allowed / last) / rate;
            if (rate < 0 && left > 0 && left < count)
                count = std::max(2, static_cast<int>(std::ceil(left)));
        }
        runSweepBlock(count);
        blockLength_ = count;
        blockNext_ = 0;
    }
    const int k = blockNext_++;
    factorSum = blockFactorSum_[k];
    factorCount = blockFactorCount_[k];
    return blockChange_[k];
}

// Half sweep `stage` of a block over row r: the cells of colour stage % 2.
void gwflowclass::relaxRow(int r, int stage) {
    const int colour = stage & 1;
    const ColumnRange range = validColumns[r];
    int c0 = range.first;
    if (((r + c0) & 1) != colour) ++c0;
    const int c1 = ((r + range.last) & 1) == colour ? range.last : range.last - 1;
    const long m0 = colourIndex(r, c0), m1 = colourIndex(r, c1);
    const int parity = c0 & 1;
    if (settings.adaptiveRelaxation == 1)
        relaxCells<true, false>(r, stage, m0, m1, parity);
    else if (settings.sorParameter != 1)
        relaxCells<false, false>(r, stage, m0, m1, parity);
    else
        relaxCells<false, true>(r, stage, m0, m1, parity);
}

// The vectors below pass between inlined helpers of this file only: GCC's note that 32- and
// 64-byte vectors cross calls differently with AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The arrays of one row's cells of one colour for relaxCells, each from the row's first cell.
struct RelaxArrays {
    double* __restrict head;
    double* __restrict iterate;
    const double *constant, *n, *e, *s, *w, *divisor;
    const double *north, *south, *east, *west;
    long cells;
    double factor;  // the relaxation factor (not adaptive)
};
struct RelaxResult {
    double largest = 0, sum = 0;
    long count = 0;
};

// The row's cells in vectors V of `width` cells, without branches; every lane computes
// what the one-cell loop at the end computes, the factors are added in cell order (a cell
// that is not updated adding +0; the sum is never -0) and the largest change is the same
// in any order, so the results do not depend on the width.
template <class V, class Mask, bool Adaptive, bool Unit>
RelaxResult relaxKernel(const RelaxArrays& a) {
    constexpr int width = sizeof(V) / sizeof(double);
    double* __restrict H = a.head;
    double* __restrict P = a.iterate;
    const double* __restrict K = a.constant;
    const double* __restrict cN = a.n;
    const double* __restrict cE = a.e;
    const double* __restrict cS = a.s;
    const double* __restrict cW = a.w;
    const double* __restrict D = a.divisor;
    const double* __restrict north = a.north;
    const double* __restrict south = a.south;
    const double* __restrict east = a.east;
    const double* __restrict west = a.west;
    const long cells = a.cells;
    const double w = a.factor;
    auto load = [](const double* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const V zero{};
    const Mask magnitude = Mask{} + 0x7fffffffffffffffL;
    V vectorMax = zero;
    // The relaxed heads h1 of the cells from m on from their heads h0; returns which of them
    // are updated, whose changes go into vectorMax.
    auto relaxVector = [&](long m, V h0, V& h1) {
        h1 = load(K + m) + load(cN + m) * load(north + m) + load(cS + m) * load(south + m) +
             load(cE + m) * load(east + m) + load(cW + m) * load(west + m);
        const V divisor = load(D + m);
        const V change = reinterpret_cast<V>(reinterpret_cast<Mask>(h1 - h0) & magnitude) / divisor;
        const Mask updated = divisor > zero;
        const V counted = updated ? change : zero;
        vectorMax = counted > vectorMax ? counted : vectorMax;
        return updated;
    };
    RelaxResult out;
    long m = 0;
    if constexpr (Adaptive) {
        // gwflow::adaptiveFactor as blends.
        const V one = zero + 1, two = zero + 2;
        for (; m + width - 1 < cells; m += width) {
            const V h0 = load(H + m), p = load(P + m);
            V h1;
            const Mask updated = relaxVector(m, h0, h1);
            V f = one + (h1 - h0) / (h0 - p);
            f = f <= zero ? one : f;
            f = f > two ? two : f;
            f = p == h0 ? one : f;
            const V next = updated ? h0 + f * (h1 - h0) : h0;
            const V previous = updated ? h0 : p;
            std::memcpy(H + m, &next, sizeof next);
            std::memcpy(P + m, &previous, sizeof previous);
            const V added = updated ? f : zero;
            for (int i = 0; i < width; ++i) {
                out.sum += added[i];
                out.count -= updated[i];
            }
        }
    } else {
        const V factor = zero + w;
        for (; m + width - 1 < cells; m += width) {
            const V h0 = load(H + m);
            V h1;
            const Mask updated = relaxVector(m, h0, h1);
            const V h = Unit ? h1 : h0 + factor * (h1 - h0);
            const V next = updated ? h : h0;
            std::memcpy(H + m, &next, sizeof next);
        }
    }
    for (int i = 0; i < width; ++i) out.largest = std::max(out.largest, vectorMax[i]);
    for (; m < cells; ++m) {
        if (!(D[m] > 0)) continue;
        const double h0 = H[m];
        const double h1 =
            K[m] + cN[m] * north[m] + cS[m] * south[m] + cE[m] * east[m] + cW[m] * west[m];
        out.largest = std::max(out.largest, std::fabs(h1 - h0) / D[m]);
        if constexpr (Adaptive) {
            const double f = gwflow::adaptiveFactor(h0, h1, P[m]);
            H[m] = h0 + f * (h1 - h0);
            P[m] = h0;
            out.sum += f;
            ++out.count;
        } else {
            H[m] = Unit ? h1 : h0 + w * (h1 - h0);
        }
    }
    return out;
}

using Pair = double __attribute__((vector_size(16)));
using PairMask = long __attribute__((vector_size(16)));

template <bool Adaptive, bool Unit>
RelaxResult relaxNarrow(const RelaxArrays& a) {
    return relaxKernel<Pair, PairMask, Adaptive, Unit>(a);
}

// The copy the rows take: the processor's widest, or narrower where allowed.
vecmath::LaneChoice relaxLanes;

#if defined(__GNUC__) && defined(__x86_64__)
using Quad = double __attribute__((vector_size(32)));
using QuadMask = long __attribute__((vector_size(32)));
using Octet = double __attribute__((vector_size(64)));
using OctetMask = long __attribute__((vector_size(64)));
// Four and eight cells at a time for processors with AVX2 and with AVX-512. Without FMA
// every operation rounds as in the narrow form, and the heads keep their bits: the AVX2
// target leaves FMA out, and the AVX-512 copy, which brings FMA forms of its own, does not
// contract a * b + c.
__attribute__((target("avx2"), flatten)) RelaxResult relaxFour(const RelaxArrays& a, bool adaptive,
                                                               bool unit) {
    if (adaptive) return relaxKernel<Quad, QuadMask, true, false>(a);
    if (unit) return relaxKernel<Quad, QuadMask, false, true>(a);
    return relaxKernel<Quad, QuadMask, false, false>(a);
}
__attribute__((target("avx512f,avx512dq,avx512vl,prefer-vector-width=512"),
               optimize("fp-contract=off"), flatten)) RelaxResult
relaxEight(const RelaxArrays& a, bool adaptive, bool unit) {
    if (adaptive) return relaxKernel<Octet, OctetMask, true, false>(a);
    if (unit) return relaxKernel<Octet, OctetMask, false, true>(a);
    return relaxKernel<Octet, OctetMask, false, false>(a);
}
#else
RelaxResult relaxFour(const RelaxArrays& a, bool adaptive, bool unit) {
    if (adaptive) return relaxNarrow<true, false>(a);
    if (unit) return relaxNarrow<false, true>(a);
    return relaxNarrow<false, false>(a);
}
RelaxResult relaxEight(const RelaxArrays& a, bool adaptive, bool unit) {
    return relaxFour(a, adaptive, unit);
}
#endif

}  // namespace

void gwflow::allowRelaxationLanes(vecmath::Lanes widest) { relaxLanes.allow(widest); }

// The cells m0..m1 of one colour in row r. Their east and west neighbours of the other
// colour are at m + parity and m + parity - 1, the north and south ones half a frame row
// away. A cell that is not updated keeps its head and adds no change.
template <bool Adaptive, bool Unit>
void gwflowclass::relaxCells(int r, int stage, long m0, long m1, int parity) {
    ColourCells& own = colours_[stage & 1];
    const ColourCells& other = colours_[1 - (stage & 1)];
    const long half = paddedWidth_ / 2;
    const RelaxArrays a{own.head.data() + m0,
                        own.iterate.data() + m0,
                        own.constant.data() + m0,
                        own.n.data() + m0,
                        own.e.data() + m0,
                        own.s.data() + m0,
                        own.w.data() + m0,
                        own.divisor.data() + m0,
                        other.head.data() + (m0 - half),
                        other.head.data() + (m0 + half),
                        other.head.data() + (m0 + parity),
                        other.head.data() + (m0 + parity - 1),
                        m1 - m0 + 1,
                        settings.sorParameter};
    RelaxResult result;
    switch (relaxLanes.lanes()) {
        case vecmath::Lanes::eight:
            result = relaxEight(a, Adaptive, Unit);
            break;
        case vecmath::Lanes::four:
            result = relaxFour(a, Adaptive, Unit);
            break;
        default:
            result = relaxNarrow<Adaptive, Unit>(a);
    }
    const size_t at = static_cast<size_t>(stage) * (nrows + 2) + r;
    rowStageMax_[at] = result.largest;
    rowStageSum_[at] = result.sum;
    rowStageCount_[at] = result.count;
}

// `count` red-black sweeps as a wavefront over the rows. Each thread takes a band of rows
// and runs the half sweeps that need no row of another band (a band's inner edge moves in
// by one row per half sweep), then the triangles left at the band edges are filled. Every
// update sees the same neighbour values as in sweep-by-sweep order, so the heads do not
// depend on the bands.
void gwflowclass::runSweepBlock(int count) {
    const int stages = 2 * count;
    const int rows = static_cast<int>(lastRow - firstRow + 1);
    if (rows <= 0) {
        for (int k = 0; k < count; ++k) {
            blockChange_[k] = blockFactorSum_[k] = 0;
            blockFactorCount_[k] = 0;
        }
        return;
    }
    // A band at least two wavefront depths high, so that its edge triangles do not meet.
    const int bands = std::clamp(std::min(omp_get_max_threads(), rows / (2 * stages)), 1, rows);
    const bool adaptive = settings.adaptiveRelaxation == 1;
    const long half = paddedWidth_ / 2;
    auto bandStart = [&](int b) {
        return static_cast<int>(firstRow + static_cast<long>(rows) * b / bands);
    };
#pragma omp parallel for schedule(runtime)
    for (int b = 0; b < bands; ++b) {
        const int a = bandStart(b), e = bandStart(b + 1) - 1;
        for (int p = a; p <= e + stages - 1; ++p)
            for (int s = 0; s < stages; ++s) {
                const int r = p - s;
                const int lo = b > 0 ? a + s : a, hi = b < bands - 1 ? e - s : e;
                if (r < lo) break;
                if (r > hi) continue;
                if (s == 0)
                    for (ColourCells& k : colours_) {
                        const long m = r * half;
                        std::copy_n(k.head.begin() + m, half, k.blockHead.begin() + m);
                        if (adaptive)
                            std::copy_n(k.iterate.begin() + m, half, k.blockIterate.begin() + m);
                    }
                relaxRow(r, s);
            }
    }
    if (bands > 1) {
#pragma omp parallel for schedule(runtime)
        for (int b = 1; b < bands; ++b) {
            const int a = bandStart(b);
            for (int s = 1; s < stages; ++s)
                for (int r = a - s; r < a + s; ++r) relaxRow(r, s);
        }
    }
    const size_t span = static_cast<size_t>(nrows) + 2;
    for (int k = 0; k < count; ++k) {
        const double* max0 = rowStageMax_.data() + 2 * k * span;
        const double* max1 = max0 + span;
        const double* sum0 = rowStageSum_.data() + 2 * k * span;
        const double* sum1 = sum0 + span;
        const long* count0 = rowStageCount_.data() + 2 * k * span;
        const long* count1 = count0 + span;
        double largest = 0, sum = 0;
        long n = 0;
        for (long r = firstRow; r <= lastRow; ++r) {
            largest = std::max(largest, std::max(max0[r], max1[r]));
            double rowSum = 0;
            rowSum += sum0[r];
            rowSum += sum1[r];
            sum += rowSum;
            n += count0[r] + count1[r];
        }
        blockChange_[k] = largest;
        blockFactorSum_[k] = sum;
        blockFactorCount_[k] = n;
    }
}

void gwflowclass::finishSweeps(int j) {
    Layer& l = layers[j];
    const bool adaptive = settings.adaptiveRelaxation == 1;
    if (blockNext_ < blockLength_) {
        // The loop stopped inside a block: back to its start and up to the stopping sweep.
        const long half = paddedWidth_ / 2;
#pragma omp parallel for schedule(runtime)
        for (long r = firstRow; r <= lastRow; ++r)
            for (ColourCells& k : colours_) {
                const long m = r * half;
                std::copy_n(k.blockHead.begin() + m, half, k.head.begin() + m);
                if (adaptive) std::copy_n(k.blockIterate.begin() + m, half, k.iterate.begin() + m);
            }
        runSweepBlock(blockNext_);
    }
    blockLength_ = blockNext_ = 0;
    // The sweep arrays of both colours, by (r + c) & 1.
    struct Colour {
        const double *divisor, *head, *iterate;
    };
    Colour colour[2];
    for (int k = 0; k < 2; ++k)
        colour[k] = {colours_[k].divisor.data(), colours_[k].head.data(),
                     colours_[k].iterate.data()};
    const long width = paddedWidth_;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        double *headRow = l.head[r], *iterateRow = l.iterate[r];
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const Colour& k = colour[(r + c) & 1];
            const long m = colourIndexOf(width, r, c);
            if (!(k.divisor[m] > 0)) continue;
            headRow[c] = k.head[m];
            if (adaptive) iterateRow[c] = k.iterate[m];
        }
    }
}

long gwflowclass::countOscillations(Matrix h, Matrix hOld, Matrix hPrev) {
    const double m = settings.maxerror_allowed;
    // The members the loop reads, as locals.
    const double nd = nodata;
    const int process = processNumber;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        long count = 0;
        double sum = 0, largest = 0;
        // The rows of ownCell and of the three heads.
        const double* zoneRow = zoneGrid[r];
        const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
        const double *hRow = h[r], *oldRow = hOld[r], *prevRow = hPrev[r];
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownAt(zoneRow, regionRow, c, nd, process)) continue;
            const double a = oldRow[c] - prevRow[c], b = hRow[c] - oldRow[c];
            if (!gwflow::oscillates(a, b, m)) continue;
            ++count;
            sum += std::fabs(b);
            largest = std::max(largest, std::fabs(b));
        }
        rowOscillations_[r] = count;
        rowOscillationSum_[r] = sum;
        rowOscillationMax_[r] = largest;
    }
    long count = 0;
    oscillationSum = oscillationMax = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        count += rowOscillations_[r];
        oscillationSum += rowOscillationSum_[r];
        oscillationMax = std::max(oscillationMax, rowOscillationMax_[r]);
    }
    return count;
}

void gwflowclass::logSweeps(int j) {
    if (omp_in_parallel() || outputInterval <= 0) return;
    if ((static_cast<long>(minToIntEnd / 60) + currentDate.hour) % outputInterval != 0) return;
    const double factor = settings.adaptiveRelaxation == 1
                              ? (factorCount > 0 ? factorSum / factorCount : 0)
                              : settings.sorParameter;
    const double mean = oscillationCount > 0 ? oscillationSum / oscillationCount : 0;
    *diag << "GWlevel " << j << ", MPI-rank " << processNumber << ", Steps " << sweeps << " err "
          << lastChange << ", SOR " << factor << ", osc. at " << oscillationCount
          << " points (av: " << mean << ", max " << oscillationMax << ")"
          << "[end-entry]";
}

void gwflowclass::computeFlows() {
    if (!active_) return;
    const int n = settings.layers;
    // The members the loop reads, as locals: its stores of doubles could alias them.
    const double nd = nodata, size = cellsize;
    const int rowCount = nrows, colCount = ncols, process = processNumber;
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) {
            // The rows of the cell (mpiOwn, fraction, dx and dy) and of its south neighbour.
            const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
            const double* glacierRow = glacier ? glacier[r] : nullptr;
            const double* glacierS = glacier && r + 1 <= rowCount ? glacier[r + 1] : nullptr;
            const double* sizeXRow = cellSizeX ? cellSizeX[r] : nullptr;
            const double* sizeYRow = cellSizeY ? cellSizeY[r] : nullptr;
            const double* zoneRow = zoneGrid[r];
            const double* zoneS = r + 1 <= rowCount ? zoneGrid[r + 1] : nullptr;
            const double* headRow = l.head[r];
            const double* headS = r + 1 <= rowCount ? l.head[r + 1] : nullptr;
            const double *kxRow = l.kx[r], *kyRow = l.ky[r];
            double *qxRow = l.qx[r], *qyRow = l.qy[r];
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                const bool mpiOwn = regionRow == nullptr || regionRow[c] == process;
                if (!mpiOwn) continue;
                if (zoneRow[c] == nd || fractionAt(glacierRow, c) >= 1) {
                    qxRow[c] = qyRow[c] = 0;
                    continue;
                }
                // The flux to the neighbour at column cn of the rows zone, glacier and head
                // (inside: the neighbour lies in the grid).
                auto flux = [&](bool inside, const double* zone, const double* glacierN,
                                const double* head, int cn, const double* k, double length) {
                    if (!inside) return 0.0;
                    if (!(zone[cn] > nd)) return nd;
                    if (fractionAt(glacierN, cn) >= 1) return 0.0;
                    return (headRow[c] - head[cn]) * k[c] / length;
                };
                const double x = sizeAt(sizeXRow, c, size), y = sizeAt(sizeYRow, c, size);
                qxRow[c] = flux(c + 1 <= colCount, zoneRow, glacierRow, headRow, c + 1, kxRow, x);
                qyRow[c] = flux(r + 1 <= rowCount, zoneS, glacierS, headS, c, kyRow, y);
            }
        }
    }
}

void gwflowclass::computeBalances(int j) {
    Layer& l = layers[j];
    const int n = settings.layers;
    const Matrix S1 = layers[1].storage;
    const size_t tracerEnd = tracers.size();
    const size_t zoneSpan = static_cast<size_t>(zoneCount) + 1;
    for (size_t t = 1; t < tracerEnd; ++t) {
        std::vector<double>& sums = tracers[t].layers[j].rowSums;
        std::fill(sums.begin(), sums.end(), 0.0);
    }
    // The members the loop reads, as locals: its stores of doubles could alias them.
    const double nd = nodata, dt = dt_, size = cellsize;
    const int rowCount = nrows, colCount = ncols, process = processNumber;
    const Matrix head = l.head, qx = l.qx, qy = l.qy, tx = l.tx, ty = l.ty;
    const Matrix leakageAbove = j > 1 ? layers[j - 1].leakage : nullptr;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        ZoneOfValue zoneOf(zoneIndex);
        // The rows of the cell and of its north and south neighbours (nullptr outside).
        const bool north = r > 1, south = r < rowCount;
        const double* zoneN = north ? zoneGrid[r - 1] : nullptr;
        const double* zoneS = south ? zoneGrid[r + 1] : nullptr;
        const double* headN = north ? head[r - 1] : nullptr;
        const double* headS = south ? head[r + 1] : nullptr;
        const double* qyN = north ? qy[r - 1] : nullptr;
        const double* tyN = north ? ty[r - 1] : nullptr;
        const double *zoneRow = zoneGrid[r], *headRow = head[r], *qxRow = qx[r], *qyRow = qy[r];
        const double *txRow = tx[r], *tyRow = ty[r];
        // The cell's own rows: ownCell, fraction, dx and dy, the layer's grids.
        const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
        const double* glacierRow = glacier ? glacier[r] : nullptr;
        const double* sizeXRow = cellSizeX ? cellSizeX[r] : nullptr;
        const double* sizeYRow = cellSizeY ? cellSizeY[r] : nullptr;
        const double *oldRow = l.headOld[r], *upperRow = l.upper[r], *thicknessRow = l.thickness[r];
        const double *storage1Row = S1[r], *storageRow = l.storage[r];
        const double* leakageRow = l.leakage[r];
        const double* leakageAboveRow = leakageAbove ? leakageAbove[r] : nullptr;
        double* balanceRow = l.balance[r];
        const double* relativeAreaRow = relCellArea ? relCellArea[r] : nullptr;
        // The top layer's release into "baseflow" (nullptr below it), from the same heads.
        double* releaseRow = j == 1 ? baseflow[r] : nullptr;
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownAt(zoneRow, regionRow, c, nd, process)) continue;
            if (fractionAt(glacierRow, c) >= 1) {
                // No water moves under a whole glacier: its tracers stay as they are.
                balanceRow[c] = 0;
                if (releaseRow) releaseRow[c] = 0;
                for (size_t t = 1; t < tracerEnd; ++t)
                    tracers[t].flux[r][c] = tracers[t].layers[j].storage[r][c];
                continue;
            }
            const double x = sizeAt(sizeXRow, c, size), y = sizeAt(sizeYRow, c, size);
            const double area = x * y;
            const double h = headRow[c], hOld = oldRow[c], U = upperRow[c];
            if (releaseRow) releaseRow[c] = (hOld - h) * storageRow[c] / dt;
            const double m = thicknessRow[c];
            const double B = hOld < U ? hOld - U + m : m;
            const double V = area * storage1Row[c] * std::max(0.0, B);
            // Whether the east and west neighbours lie inside the grid (c is a valid column).
            const bool east = c < colCount;
            const bool west = c > 1;
            double inflow[6] = {0, 0, 0, 0, 0, 0};  // north, east, south, west, above, below
            if (north && zoneN[c] > nd && qyN[c] != nd)
                inflow[0] = (headN[c] - h) / y * tyN[c] * x * dt;
            if (east && zoneRow[c + 1] > nd && qxRow[c] != nd)
                inflow[1] = (headRow[c + 1] - h) / x * txRow[c] * y * dt;
            if (south && zoneS[c] > nd && qyRow[c] != nd)
                inflow[2] = (headS[c] - h) / y * tyRow[c] * x * dt;
            if (west && zoneRow[c - 1] > nd && qxRow[c - 1] != nd)
                inflow[3] = (headRow[c - 1] - h) / x * txRow[c - 1] * y * dt;
            if (j > 1) inflow[4] = -leakageAboveRow[c] * area * dt;
            if (j < n) inflow[5] = leakageRow[c] * area * dt;
            double R = V;
            for (double f : inflow) R += f;
            balanceRow[c] = ((h - hOld) * storageRow[c] - (R - V) / area) * 1000;
            const int zone = tracerEnd > 1 ? zoneOf(zoneRow[c]) : 0;
            for (size_t t = 1; t < tracerEnd; ++t) {
                Tracer& tr = tracers[t];
                const Matrix own = tr.layers[j].storage;
                const double self = own[r][c];
                double M = self * V;
                // The neighbour's concentration where its water flows in (its own outside).
                M += inflow[0] * (north && qyN[c] > 0 ? own[r - 1][c] : self);
                M += inflow[3] * (west && qxRow[c - 1] > 0 ? own[r][c - 1] : self);
                M += inflow[1] * (qxRow[c] > 0 || !east ? self : own[r][c + 1]);
                M += inflow[2] * (qyRow[c] > 0 || !south ? self : own[r + 1][c]);
                if (j > 1)
                    M += inflow[4] *
                         (leakageAboveRow[c] < 0 ? tr.layers[j - 1].storage[r][c] : self);
                if (j < n)
                    M += inflow[5] * (leakageRow[c] < 0 ? self : tr.layers[j + 1].storage[r][c]);
                // A cell left without water keeps the concentration it had.
                const double concentration = R > 0 ? M / R : self;
                tr.flux[r][c] = concentration;
                const double w = relativeAreaRow ? relativeAreaRow[c] : 1.0;
                double* s =
                    tr.layers[j].rowSums.data() + (static_cast<size_t>(r) * zoneSpan + zone) * 3;
                s[0] += concentration * w;
                s[1] += R * w;
                s[2] += w;
            }
        }
    }
    for (size_t t = 1; t < tracerEnd; ++t) {
        TracerLayer& tl = tracers[t].layers[j];
        for (int r = firstRow; r <= lastRow; ++r)
            for (size_t z = 0; z < zoneSpan; ++z) {
                const double* s = tl.rowSums.data() + (static_cast<size_t>(r) * zoneSpan + z) * 3;
                tl.zoneArray[z].sx += s[0];
                tl.zoneArray[z].n += s[1];
                tl.zoneArray[z].RelCellSum += s[2];
            }
    }
}
