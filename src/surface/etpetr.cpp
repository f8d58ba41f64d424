// verdunstungsmodellklasse: evapotranspiration module set-up and potential step.
#include "surface/etpetr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/layernames.h"
#include "core/parallel.h"
#include "core/vecmath.h"
#include "surface/dailyevaporation.h"
#include "surface/lakesection.h"
#include "surface/penmanmonteith.h"
#include "tables/multilayerlanduseentry.h"

namespace {

// Sets up and runs the potential evapotranspiration step. The set-up reads and checks a control
// file section, looks up the input grids, then registers the output grids and statistics; without
// a grid table or with flow control 0 the object stays inactive. Per time step the sun, the
// daylight fractions and the monthly factors are prepared once, then threads take the rows, cut
// them into blocks of columns and compute each block in vectorised passes over buffers of their
// own. Zone sums are kept per row and added in row order afterwards, or taken by a later pass over
// the grids.
const char* const kErrorHead =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
const char* const kDashes =
    "\n\n-----------------------------------------------------------------------\n";

// Gives the method's part of the potential transpiration's statistics header. Method 4 has no case
// of its own and takes the default; other numbers do not get this far, since lookUpInputs stops
// with an error for a method outside 1..4 before createStatistics runs.
const char* methodHeader(int method) {
    switch (method) {
        case 1:
            return "(Penman/Monteith)_";
        case 2:
            return "(HAMON)_";
        case 3:
            return "(WENDLING)_";
        default:
            return "(HAUDE)_";
    }
}

// Per-cell values of one block of a row of the Penman-Monteith step, indexed from the
// block's first column: what the layers need of the cell, what they carry down to the
// next, and one layer's values between its two passes. Conditions are bit masks, so that
// the arithmetic pass over a block vectorises. The buffers lie inside the object at fixed
// offsets, so that a loop addresses all of them from one register (as separate arrays
// their pointers outnumber the registers and are reloaded in every turn); each is padded
// by a cache line, so that no two lie a multiple of 4 KiB apart.
template <typename T>
struct alignas(64) BlockRow : std::array<T, verdunstungsmodellklasse::kRowBlock + 8> {};
// One object per thread and step, made in computeCells and used again for block after block. The
// buffers start at 0, and two of them, zero and minusOne, are only read: they take the place of a
// grid that is not there, so that a loop needs no test. A pass that wrote to them would change the
// inputs of later blocks.
struct RowCells {
    BlockRow<std::uint64_t> own{}, lake{}, first{}, active{}, soil{};  // penman::maskOf
    // Of the cell, and carried down the layers.
    BlockRow<double> sunshine{}, shortwave{}, kExtinct{}, laiScale{}, top{}, laiAbove{}, pot0{},
        eip0{}, soilSum{};
    // Of each part: the air and the energy passing down.
    BlockRow<double> nightSlope{}, nightScale{}, nightEnergy{}, daySlope{}, dayScale{}, dayEnergy{};
    // Between the passes of one part's air or of one layer.
    BlockRow<double> saturationArg{}, slopeArg{}, pressure{}, saturation{}, vapor{}, rootVapor{},
        expSlope{}, net{};
    // The exps and logs of whole rows: the day's pressure, the clear-sky radiation and the
    // elevation factor of the amplitude; per part the barometric pressure; per layer the
    // share the leaves let through, 0.6^(LAI c) and log(20 / z0).
    BlockRow<double> dayPressure{}, clearSky{}, amplitudeFactor{}, barometric{}, passing{}, cover{},
        logRatio{}, scratch{};
    // The radiation of each cell by day, and what stands for an input not given.
    BlockRow<double> corrected{}, uncapped{}, daySunshine{}, relative{}, cloud{}, albedo{}, zero{},
        minusOne{};
    // The potential transpiration and interception evaporation of layer k at k * kRowBlock,
    // kept for the zone sums after they are stored.
    std::vector<double> etpValues, eipValues;
    RowCells() { minusOne.fill(-1); }
    // Room for the values of `layers` layers.
    bool fits(int layers) const {
        // Layer k lies at k * kStride and slot 0 holds the total, so n layers need n + 1 slots:
        // two layers need 3 * kStride values. Testing one vector is enough, because resize gives
        // both the same length.
        return etpValues.size() >= kStride * (static_cast<size_t>(layers) + 1);
    }
    // Allocates and can therefore throw, which is why computeRow calls it inside errors.run. It
    // happens on a thread's first row that has cells; after that fits holds for the rest of the
    // step.
    void resize(int layers) {
        for (auto* v : {&etpValues, &eipValues})
            v->resize(kStride * (static_cast<size_t>(layers) + 1));
    }
    // The distance between two layers' values. The lambdas etpValues and eipValues in computeBlock
    // step by the same constant, and a block is never wider than this, so that one layer's values
    // cannot run into the next.
    static constexpr size_t kStride = verdunstungsmodellklasse::kRowBlock;
};

// sx[s] += values[s][i] for the slots s < n (N where not 0) and i from from to to - 1, in
// that order; N accumulators at once, so that their additions overlap.
template <int N>
void addRun(double* sx, const double* const* values, int from, int to, int n) {
    // Both branches add to one slot in column order, starting from what sx already holds, so that
    // a zone split over several runs or blocks gets the same bits as one pass over the row.
    // Reordering the additions within a slot would change the rounding.
    if constexpr (N > 0) {
        // The accumulators are locals, so that the sums can stay in registers; adding straight
        // into sx would force a store in each turn, since the compiler cannot rule out that sx
        // overlaps the values.
        double a[N];
        for (int s = 0; s < N; ++s) a[s] = sx[s];
        for (int i = from; i < to; ++i)
            for (int s = 0; s < N; ++s) a[s] += values[s][i];
        for (int s = 0; s < N; ++s) sx[s] = a[s];
    } else {
        // With the number of slots known only at run time the slots are taken one after another.
        // Slots do not mix, so that each still sees its own additions in column order and ends
        // with the same bits as in the other branch.
        for (int s = 0; s < n; ++s) {
            double a = sx[s];
            for (int i = from; i < to; ++i) a += values[s][i];
            sx[s] = a;
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// addRun<N> for N >= 8 in the AVX-512 copy, the same additions in the same order: the
// first eight slots eight columns at a time, their 8 x 8 values transposed so that one
// vector addition takes a column of the eight slots (GCC's own form gathers each column
// from eight loads and seven inserts); the other slots one by one.
// (The zero-masked forms with every lane taken: the plain ones draw false warnings from
// GCC 12.)
template <int N>
__attribute__((target("avx512f"), optimize("fp-contract=off"))) inline void addRunEight(
    double* sx, const double* const* values, int from, int to) {
    // The first eight slots fill one vector exactly, so fewer than eight would read past the slots
    // in use.
    static_assert(N >= 8);
    __m512d sum = _mm512_loadu_pd(sx);
    // One element more than the remaining slots, since an array of length 0 is not allowed when N
    // is 8. For N = 9 it has two elements, of which the first carries slot 8.
    double rest[N - 8 + 1];
    for (int s = 8; s < N; ++s) rest[s - 8] = sx[s];
    int i = from;
    // Full groups of eight columns only. A run from 3 to 21 takes the columns 3..10 and 11..18
    // here and leaves 19 and 20 to the loop below.
    for (; i + 8 <= to; i += 8) {
        __m512d r[8];
        // r[s] holds eight neighbouring columns of slot s; what the addition needs is the other
        // way round, one column of eight slots, hence the transposition in three steps.
        for (int s = 0; s < 8; ++s) r[s] = _mm512_loadu_pd(values[s] + i);
        // Two slots per 128-bit lane, then four slots of two columns per vector, then the
        // columns.
        __m512d t[8], u[8];
        for (int s = 0; s < 8; s += 2) {
            // Pairs two slots by column: for s = 0 the low form gives slot 0 and slot 1 of column
            // 0, then of columns 2, 4 and 6, and the high form gives the same for columns 1, 3, 5
            // and 7.
            t[s] = _mm512_maskz_unpacklo_pd(0xff, r[s], r[s + 1]);
            t[s + 1] = _mm512_maskz_unpackhi_pd(0xff, r[s], r[s + 1]);
        }
        for (int h = 0; h < 8; h += 4) {
            // The constant 0x88 takes the 128-bit lanes 0 and 2 of both operands and 0xdd the
            // lanes 1 and 3. So u[0] holds slots 0..3 of columns 0 and 4, u[1] of columns 1 and 5,
            // u[2] of columns 2 and 6, u[3] of columns 3 and 7; u[4] to u[7] hold the same for
            // slots 4..7.
            u[h] = _mm512_maskz_shuffle_f64x2(0xff, t[h], t[h + 2], 0x88);
            u[h + 1] = _mm512_maskz_shuffle_f64x2(0xff, t[h + 1], t[h + 3], 0x88);
            u[h + 2] = _mm512_maskz_shuffle_f64x2(0xff, t[h], t[h + 2], 0xdd);
            u[h + 3] = _mm512_maskz_shuffle_f64x2(0xff, t[h + 1], t[h + 3], 0xdd);
        }
        __m512d column[8];
        for (int c = 0; c < 4; ++c) {
            // Joins the two halves of the slots: lanes 0 and 2 of u[c] and u[c + 4] make column c,
            // lanes 1 and 3 make column c + 4. For c = 1 these are columns 1 and 5.
            column[c] = _mm512_maskz_shuffle_f64x2(0xff, u[c], u[c + 4], 0x88);
            column[c + 4] = _mm512_maskz_shuffle_f64x2(0xff, u[c], u[c + 4], 0xdd);
        }
        // The columns go in from 0 to 7, one addition after the other. Adding them in pairs would
        // be quicker but would round differently from addRun.
        for (int c = 0; c < 8; ++c) sum = sum + column[c];
        for (int s = 8; s < N; ++s)
            for (int c = 0; c < 8; ++c) rest[s - 8] += values[s][i + c];
    }
    // The columns left over, at most seven. _mm512_set_pd takes its highest lane first, so the
    // slots are listed from 7 down to 0 to put slot 0 into lane 0, where the load from sx placed
    // it.
    for (; i < to; ++i) {
        sum = sum + _mm512_set_pd(values[7][i], values[6][i], values[5][i], values[4][i],
                                  values[3][i], values[2][i], values[1][i], values[0][i]);
        for (int s = 8; s < N; ++s) rest[s - 8] += values[s][i];
    }
    // Written back without an alignment requirement, since sx points to the start of a zone's
    // slots inside a longer vector and can lie at any multiple of 8 bytes.
    _mm512_storeu_pd(sx, sum);
    for (int s = 8; s < N; ++s) sx[s] = rest[s - 8];
}
#endif

// addRun<N> for N >= 8 in the AVX2 copy, the same additions in the same order: the first
// eight slots four columns at a time, the 4 x 4 values of each four slots transposed so
// that one vector addition takes a column of them (GCC's own form builds each column
// from four loads and three inserts); the other slots one by one.
template <int N>
__attribute__((target("avx2"))) inline void addRunFour(double* sx, const double* const* values,
                                                       int from, int to) {
    static_assert(N >= 8);
    // Two vectors of four slots: sum[0] carries slots 0..3 and sum[1] slots 4..7, in step with h
    // in the loops below.
    __m256d sum[2] = {_mm256_loadu_pd(sx), _mm256_loadu_pd(sx + 4)};
    double rest[N - 8 + 1];
    for (int s = 8; s < N; ++s) rest[s - 8] = sx[s];
    int i = from;
    for (; i + 4 <= to; i += 4) {
        // The two halves of the eight slots are independent, so that one may finish its four
        // columns before the other starts without changing the sum of any slot.
        for (int h = 0; h < 2; ++h) {
            const double* const* const v = values + 4 * h;
            const __m256d r0 = _mm256_loadu_pd(v[0] + i), r1 = _mm256_loadu_pd(v[1] + i);
            const __m256d r2 = _mm256_loadu_pd(v[2] + i), r3 = _mm256_loadu_pd(v[3] + i);
            // Two slots per 128-bit lane, then the columns.
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
            const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
            // 0x20 joins the low lanes of both operands and 0x31 the high lanes. The four lines
            // therefore add columns 0, 1, 2 and 3 in this order, which must stay as it is to keep
            // the rounding of addRun.
            sum[h] = sum[h] + _mm256_permute2f128_pd(t0, t2, 0x20);
            sum[h] = sum[h] + _mm256_permute2f128_pd(t1, t3, 0x20);
            sum[h] = sum[h] + _mm256_permute2f128_pd(t0, t2, 0x31);
            sum[h] = sum[h] + _mm256_permute2f128_pd(t1, t3, 0x31);
        }
        for (int s = 8; s < N; ++s)
            for (int c = 0; c < 4; ++c) rest[s - 8] += values[s][i + c];
    }
    for (; i < to; ++i) {
        // The last columns, at most three, one at a time; as with the wide form the highest slot
        // is named first.
        for (int h = 0; h < 2; ++h)
            sum[h] = sum[h] + _mm256_set_pd(values[4 * h + 3][i], values[4 * h + 2][i],
                                            values[4 * h + 1][i], values[4 * h][i]);
        for (int s = 8; s < N; ++s) rest[s - 8] += values[s][i];
    }
    _mm256_storeu_pd(sx, sum[0]);
    _mm256_storeu_pd(sx + 4, sum[1]);
    for (int s = 8; s < N; ++s) sx[s] = rest[s - 8];
}

// addRun<N> in the form for the block's copy for kLanes doubles per vector: the transposed
// forms where N >= 8 (the same bits in each).
template <int kLanes, int N>
inline void addRunIn(double* sx, const double* const* values, int from, int to, int n) {
#if defined(__GNUC__) && defined(__x86_64__)
    // The choice is made when the template is compiled. Seven slots, the case of a single layer,
    // do not fill the eight that the transposed forms load, and so take the plain addRun in the
    // copies for four and eight lanes too.
    if constexpr (N >= 8 && kLanes == 8) {
        addRunEight<N>(sx, values, from, to);
        return;
    }
    if constexpr (N >= 8 && kLanes == 4) {
        addRunFour<N>(sx, values, from, to);
        return;
    }
#endif
    addRun<N>(sx, values, from, to, n);
}

// vecmath::expRowNoted in the form for the block's copy for kLanes doubles per vector (the
// same bits in each).
template <int kLanes>
inline void expRowIn(const double* x, double* y, int n, std::uint64_t beyond) {
#if defined(__GNUC__) && defined(__x86_64__)
    // `beyond` has to be the OR of vecmath::expBeyondFast over the very n arguments in x, gathered
    // by the caller in the loop that forms them. Callers pass the same array as x and y where they
    // no longer need the arguments.
    if constexpr (kLanes == 8) {
        vecmath::expRowNotedEight(x, y, n, beyond);
        return;
    }
    if constexpr (kLanes == 4) {
        vecmath::expRowNotedFour(x, y, n, beyond);
        return;
    }
#endif
    vecmath::expRowNoted(x, y, n, beyond);
}

// Air pressure (hPa) over a row from the elevation and the temperature, one vectorised
// exponential pass.
template <int kLanes>
void barometricPressureRow(const double* elevation, const double* temperature, double* pressure,
                           int width) {
    // The output row serves as work space: first it holds the exponents, then their exps, then the
    // pressures. The flag is collected in the first loop, so that the exponential pass need not
    // look at the arguments again.
    std::uint64_t beyond = 0;
#pragma omp simd reduction(| : beyond)
    for (int i = 0; i < width; ++i) {
        pressure[i] = penman::pressureExponent(elevation[i], temperature[i]);
        beyond |= vecmath::expBeyondFast(pressure[i]);
    }
    expRowIn<kLanes>(pressure, pressure, width, beyond);
#pragma omp simd
    // The exp is a ratio to the pressure of 1013 hPa: an exponent of 0 gives 1 * 1013 = 1013 hPa,
    // one of -0.1 about 0.905 * 1013 = 917 hPa.
    for (int i = 0; i < width; ++i) pressure[i] *= 1013;
}

}  // namespace

// The values of one time step that are the same for all rows. computeCells fills it before the
// parallel region and the threads only read it, so that it needs no lock.
struct verdunstungsmodellklasse::RowStep {
    int method = 1, layers = 1;
    bool night = false, lowSun = false, longStep = false, lakes = false, writeBack = false,
         carry = false, netGiven = false, nightPart = false, dayPart = false, clearSkySum = false,
         gather = false;
    double cap = 0, dayShare = 0, nightShare = 0, hamonFactor = 0, haudeFactor = 0, amplitude = 0,
           shift = 0, openWaterLog = 0;
    radiation::Settings rad;
    penman::StepConstants step;
    vecmath::Lanes lanes = vecmath::Lanes::two;
    // Both pointers lead to vectors owned by computeCells or its caller; they are good only while
    // computeCells runs.
    const std::vector<zonalstatistic*>* slots = nullptr;
    const std::vector<Matrix>* grids = nullptr;
};

// The working memory of one thread, kept from row to row so that the vectors are not allocated
// anew. At the start of a row counts and sums must be 0 and touched empty; computeRow restores
// this after each row it has gathered.
struct verdunstungsmodellklasse::RowWork {
    // Zone sums of the row's cells.
    std::vector<double> counts, sums;
    // The zones met so far in this row, each once. Only their entries are read out and set back,
    // which spares a pass over all zones for every row.
    std::vector<int> touched;
    std::vector<const double*> landuseRow, laiRow, coverageRow, canopyRow, interceptionRow,
        roughnessRow;
    std::vector<double*> etpRow, eipRow, etrRow;
    std::vector<const double*> slotValues;
    // On the heap: the buffers take some 50 KiB.
    std::unique_ptr<RowCells> cells;
    // The lines of the next block to fetch: aheadLines lines from each of aheadStarts,
    // grid after grid, aheadShare of them per fetchAhead from line aheadNext on (the
    // aheadLine-th of grid aheadGrid), the rest by fetchAllAhead. Into the nearest cache
    // (locality 3): the block takes them within a few passes.
    std::vector<const double*> aheadStarts;
    size_t aheadLines = 0, aheadCount = 0, aheadNext = 0, aheadShare = 0;
    size_t aheadGrid = 0, aheadLine = 0;
    // Goes on from where the last call stopped and crosses from grid to grid as needed. With 16
    // lines per grid, a call from 0 to 18 takes the 16 lines of grid 0 and 2 of grid 1 and leaves
    // aheadGrid at 1 and aheadLine at 2. With no lines noted, aheadCount is 0 and the loop is not
    // entered.
    void fetchAheadTo(size_t end) {
        while (aheadNext < end) {
            const size_t count = std::min(aheadLines - aheadLine, end - aheadNext);
            // A cache line has 64 bytes, or eight doubles, hence the factor 8 from lines to values
            // here and in the prefetch below.
            const double* const at = aheadStarts[aheadGrid] + 8 * aheadLine;
            for (size_t line = 0; line < count; ++line) __builtin_prefetch(at + 8 * line, 0, 3);
            aheadNext += count;
            aheadLine += count;
            if (aheadLine == aheadLines) {
                aheadLine = 0;
                ++aheadGrid;
            }
        }
    }
    // Capped at aheadCount, so that calls after the last line do nothing and a step with more
    // passes than shares needs no special case.
    void fetchAhead() { fetchAheadTo(std::min(aheadCount, aheadNext + aheadShare)); }
    void fetchAllAhead() { fetchAheadTo(aheadCount); }
};

namespace {

// One choice for the whole process, shared by all objects of this class. allowVectorLanes sets the
// widest form allowed, and computeCells asks for the result once per step, so that a step does not
// change its form halfway.
vecmath::LaneChoice rowLanes;

// The next block's lines are fetched in this many shares, one after each of the block's
// passes (an hourly step of two layers makes 17, a daily one 19; the rest goes after the
// last): small shares keep few misses queued at once, so that the passes' loads wait less.
constexpr size_t kAheadShares = 18;

}  // namespace

// Meant to be called between steps: computeCells reads the choice at its start, and the forms are
// written to give the same bits.
void verdunstungsmodellklasse::allowVectorLanes(vecmath::Lanes widest) { rowLanes.allow(widest); }

#if defined(__GNUC__) && defined(__x86_64__)
// The same block for processors with AVX2 and with AVX-512, everything it calls inlined,
// so that its loops run four or eight cells at a time. Without FMA: every operation
// rounds as in the narrow form, and the results keep their bits. The AVX2 target leaves
// FMA out; AVX-512 brings FMA forms of its own, so that copy does not contract a * b + c.
__attribute__((target("avx2"), flatten)) void verdunstungsmodellklasse::computeBlockFour(
    const RowStep& shared, RowWork& w, int row, ColumnRange range) {
    // The template argument also picks the AVX2 forms of addRunIn and expRowIn. This copy contains
    // AVX2 instructions and may only run where the processor has them, so computeRow enters it for
    // Lanes::four alone.
    computeBlock<4>(shared, w, row, range);
}

__attribute__((target("avx512f,avx512dq,avx512vl,prefer-vector-width=512"),
               optimize("fp-contract=off"), flatten)) void
verdunstungsmodellklasse::computeBlockEight(const RowStep& shared, RowWork& w, int row,
                                            ColumnRange range) {
    // Turning contraction off is what keeps a * b + c at two roundings here; with it on, this copy
    // would give other last bits than the two narrower ones.
    computeBlock<8>(shared, w, row, range);
}
#else
void verdunstungsmodellklasse::computeBlockFour(const RowStep& shared, RowWork& w, int row,
                                                ColumnRange range) {
    // On other compilers or processors both names lead to the narrow form, so that the switch in
    // computeRow compiles unchanged.
    computeBlock<2>(shared, w, row, range);
}

void verdunstungsmodellklasse::computeBlockEight(const RowStep& shared, RowWork& w, int row,
                                                 ColumnRange range) {
    computeBlock<2>(shared, w, row, range);
}
#endif

// The work lies in construct, run under guardConstruction together with `status`, because
// construct reports a setting it cannot use through throwCode.
verdunstungsmodellklasse::verdunstungsmodellklasse(const ModelSetup& setup,
                                                   const std::string& sectionName, int& status)
    : teilmodellklasse(setup, sectionName, status, 1, true) {
    guardConstruction(status, [&] { construct("[" + sectionName + "]"); });
}

void verdunstungsmodellklasse::construct(const std::string& section) {
    // Leaves active_ unset. The step, the lake section and the flushing of the statistics test
    // active_ first, so that they do not touch grids that were never looked up.
    if (gridTable == nullptr || flowControl == 0) return;
    active_ = true;
    *diag << "file "
          << "etpetr"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    bindProcessGrids();
    // The number of layers is taken from entry 1 of the table and holds for the whole run; without
    // a table the vegetation has one layer.
    vegetationLayers = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
    // Index 0 of the per-layer lists is the total over the layers, 1..n are the layers from the
    // top down. Hence one entry more than there are layers, here and in the grids, positions and
    // statistics.
    const size_t layers = static_cast<size_t>(vegetationLayers) + 1;
    for (auto* v : {&landuseGrids, &leafAreaIndex, &rootDepth, &vegetationCoverage,
                    &canopyResistance, &interceptionResistance, &roughnessLength,
                    &potentialTranspiration, &realTranspiration, &potentialInterceptionEvap})
        v->assign(layers, nullptr);

    // The settings are read and checked before the first grid is registered, so that a faulty
    // section stops the set-up without leaving output grids in the table. readSection itself
    // already needs vegetationLayers from above.
    readSection(section);
    checkSettings();
    findSunshineThreshold();
    std::FILE* file = controlFile;
    // Cleared before the close: after fclose the stream may not be used again, even if the close
    // failed, and the error below leaves this method with controlFile already null.
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    lookUpInputs();
    registerGrids();
    createStatistics();
}

bool verdunstungsmodellklasse::ownCell(int row, int col) const {
    // The zone decides whether a cell is valid at all, the region grid which process computes it;
    // without a region grid each valid cell belongs to this process. computeBlock forms the same
    // condition as a mask and in response unit mode narrows it to the master cells, so that a
    // change here has to be made there too.
    if (zoneGrid[row][col] == nodata) return false;
    return !mpiRegionsGrid || mpiRegionsGrid[row][col] == processNumber;
}

double verdunstungsmodellklasse::readNumber(const std::string& what) {
    std::string word;
    double value = 0;
    // A word that is not there and one that is not a number are treated alike: both go to
    // controlFileError, with `what` telling which entry was being read. The rest of the line stays
    // unread, so that callers can take several numbers from one line and then call readRestOfLine.
    if (!readWord(controlFile, word) || parseWord(word, value) == 0) controlFileError(what, name);
    return value;
}

void verdunstungsmodellklasse::readSection(const std::string& section) {
    EvapotranspirationParameters& p = params;
    std::string rest;
    // The section is read by position: the order of the calls below is the order of the entries in
    // the control file. Moving or leaving out one call would shift the entries after it. `rest`
    // takes what follows the value on its line and is not used.
    readValue(controlFile, p.etMethod, "Methode fuer " + section, rest);
    // computeBlock relies on this: for the methods above 1 it stores one value for the total and
    // for layer 1 and touches no further layer.
    if (p.etMethod > 1 && vegetationLayers != 1) {
        *diag << kErrorHead
              << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only "
                 "possible\nfor unlayered Vegetation. Actual parameters: method: "
              << p.etMethod << ", number of layers: " << vegetationLayers << kDashes
              << "[end-entry]";
        throwCode(errorcode::kEtpMethodSetting);
    }
    // 1440 minutes are one day. A step of exactly one day passes, one of 720 minutes is refused.
    if (p.etMethod > 1 && timeInterval < 1440) {
        *diag << kErrorHead
              << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only "
                 "possible\nfor daily time steps or larger. The actual time step is less than "
                 "1440 min.\nactual parameters: method: "
              << p.etMethod << ", timestep: " << static_cast<int>(timeInterval)
              << " minutes\n\n-----------------------------------------------------------------"
                 "------\n"
              << "[end-entry]";
        throwCode(errorcode::kEtpMethodSetting);
    }
    // Both sets of twelve factors are read whatever the method is, Hamon's first, since the
    // section holds them in any case; skipping one would leave its numbers to be taken for the
    // next entries.
    const struct {
        double* factors;
        const char* parameter;
        const char* method;
    } monthly[] = {{p.hamonFactors, "PEC", "HAMON"}, {p.haudeFactors, "fh", "HAUDE"}};
    for (const auto& m : monthly) {
        for (int month = 1; month <= 12; ++month) {
            std::string word;
            if (!readWord(controlFile, word) || parseWord(word, m.factors[month]) == 0) {
                *diag << kErrorHead << "there have to be 12 (monthly) values for the "
                      << m.parameter << "-parameter for \n"
                      << m.method
                      << "-evaporation in the control file.\n\n-----------------------------------"
                         "------------------------------------\n"
                      << "[end-entry]";
                throwCode(errorcode::kEtpMonthlyFactors);
            }
        }
        // Entry 0 repeats December and entry 13 January, so that the interpolation between the
        // middles of two months can use month - 1 and month + 1 without a case for the turn of the
        // year. On 5 January it works between entries 0 and 1.
        m.factors[0] = m.factors[12];
        m.factors[13] = m.factors[1];
    }
    readValue(controlFile, p.coastFactor, "fk - Coastfactor (WENDLING) for" + section, rest);
    // From here each output has a name for its grid, a code for writing it, and a statistics file
    // with a code of its own. Name and code of the statistics stand on one line and are read
    // together.
    readValue(controlFile, p.etpGridName, "Name of the ETP-Grids for " + section, rest);
    readValue(controlFile, p.etpWriteCode, "Writegrid ETP for " + section, rest);
    readTwoValues(controlFile, p.etpStatistics.name, p.etpStatistics.code,
                  "Name of ETP-stat.file for " + section, rest);
    readValue(controlFile, p.etrGridName, "Name of the ETR-Grids for " + section, rest);
    readValue(controlFile, p.etrWriteCode, "Writegrid ETR for    " + section, rest);
    readTwoValues(controlFile, p.etrStatistics.name, p.etrStatistics.code,
                  "Name of the ETR-stat.file for " + section, rest);
    readValue(controlFile, p.potentialEvaporationName,
              "Name of the evaporation_potential-grid for " + section, rest);
    readValue(controlFile, p.potentialEvaporationWriteCode, "Writegrid EVAP for    " + section,
              rest);
    readTwoValues(controlFile, p.potentialEvaporationStatistics.name,
                  p.potentialEvaporationStatistics.code,
                  "Name of the evaporation_potential-stat.files for " + section, rest);
    readValue(controlFile, p.realEvaporationName,
              "Name of the evaporation_real grid for " + section, rest);
    readValue(controlFile, p.realEvaporationWriteCode,
              "Writegrid evaporation real for    " + section, rest);
    readTwoValues(controlFile, p.realEvaporationStatistics.name, p.realEvaporationStatistics.code,
                  "Name of the evaporation_real-stat.files for " + section, rest);
    readValue(controlFile, p.snowEvaporationName,
              "Name of the snow evaporation grid for " + section, rest);
    readValue(controlFile, p.snowEvaporationWriteCode,
              "Writegrid snow evaporation for    " + section, rest);
    readTwoValues(controlFile, p.snowEvaporationStatistics.name, p.snowEvaporationStatistics.code,
                  "Name of the evaporation_real-stat.files for " + section, rest);
    readValue(controlFile, p.eipGridName, "Name of the EIP-Grids for " + section, rest);
    readValue(controlFile, p.eipWriteCode, "Writegrid ETP for " + section, rest);
    readTwoValues(controlFile, p.eipStatistics.name, p.eipStatistics.code,
                  "Name of EIP-stat.file for " + section, rest);
    readTwoValues(controlFile, p.radiationStatistics.name, p.radiationStatistics.code,
                  "Name of the RGEX-stat.file for " + section, rest);

    const std::string radiationLabel = "coefficients a0..a3 of the global radiation for " + section;
    // The numbers are read word by word, so that they may share a line; the call after the loop
    // then drops what is left of it. The sum of these four is checked later in checkSettings.
    for (double& a : p.radiationCoefficients) a = readNumber(radiationLabel);
    readRestOfLine(controlFile, rest);
    const std::string sunshineLabel =
        "coefficients CS0..CS3 of the sunshine duration for " + section;
    for (double& c : p.sunshineCoefficients) c = readNumber(sunshineLabel);
    readRestOfLine(controlFile, rest);
    const std::string transmissivityLabel =
        "mean and amplitude of the transmissivity for " + section;
    p.transmissivityMean = readNumber(transmissivityLabel);
    p.transmissivityAmplitude = readNumber(transmissivityLabel);
    readRestOfLine(controlFile, rest);
    p.amplitudeElevationScale =
        readNumber("elevation scale of the temperature amplitude for " + section);
    readRestOfLine(controlFile, rest);
    const std::string amplitudeLabel = "12 monthly temperature amplitudes for " + section;
    for (int month = 1; month <= 12; ++month)
        p.monthlyAmplitudes[month] = readNumber(amplitudeLabel);
    // The same repetition of December and January as for the monthly factors, for the
    // interpolation of the amplitude in computePotentialEvapotranspiration.
    p.monthlyAmplitudes[0] = p.monthlyAmplitudes[12];
    p.monthlyAmplitudes[13] = p.monthlyAmplitudes[1];
    readRestOfLine(controlFile, rest);
    {
        // The two numbers are read here and not through readNumber, so that a mistake in either
        // ends with the error code for a parameter. They go into params only after both could be
        // read.
        std::string first, second;
        double day = 0, variability = 0;
        if (!readWord(controlFile, first) || parseWord(first, day) == 0 ||
            !readWord(controlFile, second) || parseWord(second, variability) == 0) {
            *diag << "FATAL: error reading fraction for temperature amplitude for day/night\n"
                  << "or the annual variability\n"
                  << "[end-entry]";
            throwCode(errorcode::kEtpParameter);
        }
        p.dayAmplitudeFraction = day;
        p.annualVariability = variability;
        readRestOfLine(controlFile, rest);
    }
    // An optional last line: statistics file and code of the cloudiness.
    std::string line;
    // Takes the whole next line, which belongs to the section only if it has content; the line
    // ends are removed before its length is judged.
    readRestOfLine(controlFile, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A name, a blank and a code make three characters at least, so that a shorter line counts as
    // no entry. A line such as "clouds.sta 3" gives the name clouds.sta and the code 3.
    if (line.size() >= 3) {
        std::string word, codeWord;
        size_t at = line.find_first_not_of(" \t");
        size_t end = line.find_first_of(" \t", at);
        word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end != std::string::npos) {
            // Blanks after the name with no second word leave `at` at npos and codeWord empty,
            // which ends in code 0.
            at = line.find_first_not_of(" \t", end);
            if (at != std::string::npos)
                codeWord = line.substr(at, line.find_first_of(" \t", at) - at);
        }
        // Without a readable code the file is named but not written (code 0).
        int code = 0;
        if (!codeWord.empty() && parseWord(codeWord, code) == 0) code = 0;
        p.cloudinessStatistics = StatisticsFile{word, code};
    }
}

void verdunstungsmodellklasse::checkSettings() {
    EvapotranspirationParameters& p = params;
    if (p.dayAmplitudeFraction < 0 || p.dayAmplitudeFraction > 1) {
        *diag << "FATAL: \n---------------------------- error in control file "
                 "--------------------\n\nThe splitting of the temperature amplitude between day "
                 "and night\nhas to be done in a way that the fraction for the bright day is "
                 "between 0..1\nread: amplitude_fraction_day: "
              << p.dayAmplitudeFraction << kDashes << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
    // The night gets what the day leaves, so that the two shares add up to 1: a day fraction of
    // 0.6 leaves 0.4. The check above keeps both within 0..1.
    p.nightAmplitudeFraction = 1 - p.dayAmplitudeFraction;
    const double* a = p.radiationCoefficients;
    // Coefficient 0 is used twice: in the polynomial of the global radiation and, in computeCells,
    // as the diffuse fraction of the Penman-Monteith step. The limits 0.05 and 0.5 themselves are
    // allowed.
    if (a[0] < 0.05) {
        *diag << "FATAL: fraction of diffuse radiation is too small: " << a[0]
              << " (should be 0.05 ... 0.5)\n"
              << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
    if (a[0] > 0.5) {
        *diag << "FATAL: fraction of diffuse radiation is too large: " << a[0]
              << " (should be 0.05 ... 0.5)\n"
              << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
    const double sum = a[0] + a[1] + a[2] + a[3];
    // The tolerance of 0.01 lets rounded coefficients through: 0.23 + 1.77 - 2.28 + 1.28 = 1
    // passes, while a last value of 1.30 gives 1.02 and stops the run.
    if (std::fabs(sum - 1) > 0.01) {
        *diag << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in "
                 "ihrer Summe 1 ergeben\n"
              << " derzeitige Summe: " << a[0] << " + " << a[1] << " + " << a[2] << " + " << a[3]
              << " = " << sum << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
    // The day-night amplitude falls off with exp(-z / scale): a scale of 0 or below
    // would divide by zero.
    if (p.etMethod == 1 && timeInterval > 720 && p.amplitudeElevationScale <= 0) {
        *diag << "FATAL: the elevation scale of the day/night temperature amplitude must be "
                 "above 0 for "
              << name << " (read: " << p.amplitudeElevationScale << ")"
              << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
}

// Solves x * x + p * x + q = 0, so callers divide by the leading coefficient first, which must not
// be 0. Returns the number of real roots. For p = -1 and q = 0.21, d is 0.25 - 0.21 = 0.04 and the
// roots are 0.3 and 0.7.
int verdunstungsmodellklasse::solveQuadratic(double& x1, double& x2, double p, double q) {
    const double d = p * p / 4 - q;
    if (d > 0) {
        // x1 is the smaller root and x2 the larger one; pick in findSunshineThreshold depends on
        // this order.
        x1 = -p / 2 - std::sqrt(d);
        x2 = -p / 2 + std::sqrt(d);
        return 2;
    }
    if (d == 0) {
        x1 = x2 = -p / 2;
        return 1;
    }
    // Without a real root both outputs are set to 0, so that the count, not the values, has to be
    // tested.
    x1 = x2 = 0;
    return 0;
}

void verdunstungsmodellklasse::findSunshineThreshold() {
    const double* cs = params.sunshineCoefficients;
    auto inRange = [](double x) { return x >= 0 && x <= 1; };
    // Returns whether a root lies within 0..1 and puts it into `out`. If both do, the larger one
    // is taken, as x2 is tried first.
    auto pick = [&](int roots, double x1, double x2, double& out) {
        if (roots == 2) {
            if (inRange(x2)) return out = x2, true;
            if (inRange(x1)) return out = x1, true;
            return false;
        }
        if (roots == 1 && inRange(x1)) return out = x1, true;
        return false;
    };
    double x1 = 0, x2 = 0, threshold = 0;
    bool found = false;
    // With a cubic term the equation solved is the derivative, 3 cs3 x * x + 2 cs2 x + cs1 = 0, so
    // the threshold is a turning point of the polynomial. For 0.072, -0.808, 1.749 and -0.239, p
    // is about -4.88 and q about 1.13; the roots are about 0.24 and 4.64, and 0.24 is taken, being
    // the one within 0..1.
    if (cs[3] != 0) {
        const int roots = solveQuadratic(x1, x2, 2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]));
        found = pick(roots, x1, x2, threshold);
    } else if (cs[2] != 0) {
        // Without a cubic term the polynomial itself is set to 0 and divided by cs2, which the
        // condition has shown not to be 0.
        const int roots = solveQuadratic(x1, x2, cs[1] / cs[2], cs[0] / cs[2]);
        found = pick(roots, x1, x2, threshold);
    } else if (cs[1] != 0) {
        // The zero of a straight line: for cs0 = -0.2 and cs1 = 1.2 it lies at 0.2 / 1.2, about
        // 0.17.
        threshold = -cs[0] / cs[1];
        found = inRange(threshold);
    } else {
        *diag << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must "
                 "be at minimum a linear relationship\nbetween radiation and sunshine "
                 "duration\nCS[0]="
              << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
              << "\n\n"
              << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
    if (!found) {
        *diag << "FATAL: \n----------------------------!! Error !! -----------------------\nThe "
                 "coefficients for sunshine duration modelling are wrong!\nNo null point (root) "
                 "was found between 0 and 1!\nCS[0]="
              << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
              << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, "
                 "CS[3]=-0.239\n----------------------------------------------------------------"
              << "[end-entry]";
        throwCode(errorcode::kEtpParameter);
    }
    // Stored only after the range test, so that computeCells can hand it to the radiation settings
    // as a value within 0..1.
    params.sunshineThreshold = threshold;
}

void verdunstungsmodellklasse::lookUpInputs() {
    const int method = params.etMethod;
    // Position 0 or below means that there is no such grid and gives a null matrix, which the rows
    // later test.
    auto data = [&](int position) { return position > 0 ? (*gridTable)[position].data : nullptr; };
    auto required = [&](const std::string& n) { return data(getGridIndex(n)); };

    // One bit per input found: 1 air pressure, 4 radiation, 8 sunshine duration, 32 relative
    // humidity, 64 vapour pressure. The checks below, the binding of the grids and the choice of
    // the radiation case in each step all go by these bits.
    availabilityMask = 0;
    if (method == 1 && findGrid("air_pressure", false) > 0) availabilityMask |= 1;
    if (method == 1 || method == 3) {
        // Net radiation goes before global radiation, and only one of them is used. Both set bit
        // 4, so netRadiationGiven is what tells them apart from here on.
        if (findGrid("net_radiation", false) > 0) {
            netRadiationGiven = 1;
            availabilityMask |= 4;
        } else if (findGrid("global_radiation", false) > 0) {
            availabilityMask |= 4;
        }
        if (findGrid("sunshine_duration", false) > 0) availabilityMask |= 8;
    }
    // Method 4 works with values of 14 hours, kept under names of their own.
    const std::string humidityName = method == 4 ? "air_humidity_14" : "air_humidity";
    const std::string vaporName = method == 4 ? "vapor_pressure_14" : "vapor_pressure";
    if (method == 1 || method == 4) {
        if (findGrid(humidityName, false) > 0) availabilityMask |= 32;
        if (findGrid(vaporName, false) > 0) availabilityMask |= 64;
    }
    // Methods 1 and 3 need radiation or sunshine, and one of the two is enough; methods 2 and 4
    // use neither and are let through. A method number outside 1..4 ends in the same error.
    if (method < 1 || method > 4 ||
        (method != 2 && method != 4 && (availabilityMask & (4 | 8)) == 0)) {
        *diag << "FATAL: --------------------------- ERROR "
                 "----------------------------------------\n"
              << "Evapotranspiration requires at least one of the following entities\n"
              << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in "
                 "Wh/m^2).\n"
              << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
              << "-------------------------------------------------------------------\n"
              << "[end-entry]";
        throwCode(errorcode::kEtpInputsMissing);
    }
    // Methods 1 and 4 need the moisture of the air, as vapour pressure or as relative humidity. If
    // both are there, both are bound.
    if ((method == 1 || method == 4) && (availabilityMask & (32 | 64)) == 0) {
        *diag << "FATAL: ---------------------------- ERROR "
                 "---------------------------------------\n"
              << "Evapotranspiration requires at least one of the following entities\n"
              << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
              << "-------------------------------------------------------------------\n"
              << "[end-entry]";
        throwCode(errorcode::kEtpInputsMissing);
    }

    if (method == 4) {
        temperatureGrid = required("temperature_14");
    } else {
        // The corrected temperature is preferred where such a grid exists; the plain one is asked
        // for only without it. The step changes the chosen grid in place for long Penman-Monteith
        // steps.
        const int corrected = findGrid("corr_temperature", false);
        temperatureGrid = corrected > 0 ? data(corrected) : required("temperature");
    }
    elevationGrid = required("[elevation_model]");
    // Entry 0 holds the land use type code. It is needed only with several layers, where
    // computeBlock looks up the extinction and the scale of the leaf area by it; a single layer
    // takes fixed values.
    if (vegetationLayers > 1) landuseGrids[0] = required("landuse");
    for (int k = 1; k <= vegetationLayers; ++k)
        landuseGrids[k] = required("landuse" + std::to_string(k));
    if (method == 1) {
        windSpeedGrid = required("wind_speed");
        for (int k = 1; k <= vegetationLayers; ++k) {
            const std::string n = std::to_string(k);
            leafAreaIndex[k] = required("leaf_area_index" + n);
            rootDepth[k] = required("root_depth" + n);
            vegetationCoverage[k] = required("vegetation_coverage_degree" + n);
            canopyResistance[k] = required("SurfaceCanopyResistance" + n);
            interceptionResistance[k] = required("SurfaceIntercepResistance" + n);
            roughnessLength[k] = required("RoughnessLength" + n);
        }
        soilEvaporationResistance = required("SurfaceEvaporationResistance");
    }
    if (method == 1 || method == 3) albedoGrid = required("albedo");
    // For shorter steps or other methods the night uses the very same matrix as the day.
    // computeCells compares the two pointers to avoid fetching one grid twice, and the code that
    // shifts day and night temperature apart runs only where they were looked up separately.
    nightTemperatureGrid =
        timeInterval > 720 && method == 1 ? required("temperature_night") : temperatureGrid;
    if (availabilityMask & 4)
        radiationGrid = required(netRadiationGiven ? "net_radiation" : "global_radiation");
    if (availabilityMask & 8) sunshineGrid = required("sunshine_duration");
    if (availabilityMask & 64) vaporPressureGrid = required(vaporName);
    if (availabilityMask & 32) humidityGrid = required(humidityName);
    if (availabilityMask & 1) airPressureGrid = required("air_pressure");
    // The glacier cells are searched under two names, the first one found being used; without
    // either the grid stays null.
    const int glacier = findGrid("GlacierizedCells", false);
    glacierFractionGrid = glacier > 0 ? data(glacier) : data(findGrid("ice_firn", false));
    // Grids already bound are kept, so that the names are looked up only for those still null.
    if (hruMode) {
        if (hruGrid == nullptr) hruGrid = required("HydrologicResponseUnits");
        if (masterHruGrid == nullptr) masterHruGrid = required("MasterHydrologicResponseUnits");
    }
}

int verdunstungsmodellklasse::freePosition(const char* message, const char* end) {
    return claimFreeGrid(*gridTable, *diag, message, end);
}

Matrix verdunstungsmodellklasse::registerOwnGrid(int position, const std::string& fileName,
                                                 const std::string& internalName, int writeCode,
                                                 long first, long last, double inside) {
    // The cells that ownCell accepts start with `inside`. The rows first..last may be more than
    // this process computes, which registerGrids uses for the real transpiration.
    Matrix data =
        maskedGrid(first, last, inside, [this](int row, int col) { return ownCell(row, col); });
    // The same position and rows go to the grid table and to keepOwnGrid. deleteModule later calls
    // releaseOwnGrids and then clears the matrices that came from here.
    registerGrid(position, fileName, data, nullptr, 1, internalName, writeCode, first, last);
    keepOwnGrid(position, first, last);
    return data;
}

void verdunstungsmodellklasse::registerGrids() {
    const EvapotranspirationParameters& p = params;
    auto layerName = [](const std::string& n, int k) { return k == 0 ? n : layerFileName(n, k); };
    // Process 0 holds the real transpiration over all rows of the model, other processes only over
    // their own rows; the other outputs are kept to the process's rows throughout.
    const long etrFirst = processNumber == 0 ? 1 : firstRow;
    const long etrLast = processNumber == 0 ? nrows : lastRow;
    // The table positions are kept because the step hands them, not the matrices, to
    // writeGridOutputs.
    etpPositions_.assign(static_cast<size_t>(vegetationLayers) + 1, 0);
    eipPositions_.assign(static_cast<size_t>(vegetationLayers) + 1, 0);
    etrPositions_.assign(static_cast<size_t>(vegetationLayers) + 1, 0);
    for (int k = 0; k <= vegetationLayers; ++k) {
        const std::string n = std::to_string(k);
        // Each position is used by registerOwnGrid before the next one is asked for, so that no
        // position is handed out twice.
        int at = freePosition("FATAL: no free grid left", "");
        etpPositions_[k] = at;
        potentialTranspiration[k] =
            registerOwnGrid(at, layerName(p.etpGridName, k), "pot_transpiration" + n,
                            p.etpWriteCode, firstRow, lastRow, 0);
        at = freePosition("FATAL: no free grid left of ", "!\n");
        etrPositions_[k] = at;
        realTranspiration[k] =
            registerOwnGrid(at, layerName(p.etrGridName, k), "real_transpiration" + n,
                            p.etrWriteCode, etrFirst, etrLast, 0);
        at = freePosition("FATAL: no free ghrid left of ", "!\n");
        eipPositions_[k] = at;
        potentialInterceptionEvap[k] =
            registerOwnGrid(at, layerName(p.eipGridName, k), "potential_InterceptionEvap" + n,
                            p.eipWriteCode, firstRow, lastRow, 0);
    }
    // registerGrid refuses position 1000 with its own message.
    auto single = [&](const std::string& file, const std::string& internal, int code,
                      double inside) {
        const int at = gridTable->firstFree();
        // The positions of the three evaporation grids are picked out by internal name, so that
        // `single` can serve the other grids as well. The strings here have to match those passed
        // in the calls below.
        if (internal == "potential_evaporation") potentialEvaporationPosition_ = at;
        if (internal == "real_evaporation") realEvaporationPosition_ = at;
        if (internal == "snow_evaporation") snowEvaporationPosition_ = at;
        return registerOwnGrid(at, file, internal, code, firstRow, lastRow, inside);
    };
    potentialEvaporation = single(p.potentialEvaporationName, "potential_evaporation",
                                  p.potentialEvaporationWriteCode, 0);
    realEvaporation =
        single(p.realEvaporationName, "real_evaporation", p.realEvaporationWriteCode, 0);
    snowEvaporation =
        single(p.snowEvaporationName, "snow_evaporation", p.snowEvaporationWriteCode, 0);
    // Corrected radiation and cloudiness have no grid entry in the control file section, so their
    // names are fixed and their write code is 0; only their statistics can be configured.
    correctedRadiation = single("correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0);
    cloudinessGrid = single("cloudiness", "cloudiness", 0, 0);
    // A run continued from an earlier one finds the sunshine carried into the night in a
    // grid of that name (read from the file the earlier run wrote) and goes on with it.
    const int carried = findGrid("SSDTemp", false);
    // A new carry grid starts at 0.5, the same value carrySunshine uses when it has no daylight
    // step to average, so that night steps before the first day find a middling sunshine.
    sunshineCarry = carried > 0 ? (*gridTable)[carried].data : single("SSDTemp", "SSDTemp", 0, 0.5);
}

void verdunstungsmodellklasse::createStatistic(Statistic& s, const StatisticsFile& file,
                                               const std::string& fileName,
                                               const std::string& header,
                                               const std::string& moduleName, int decimals) {
    // Only the code comes from `file`. The name is passed separately because the layers share one
    // configured name, to which the caller has already added the layer number.
    createModuleStatistic(s, fileName, file.code, decimals, header, moduleName);
}

void verdunstungsmodellklasse::createStatistics() {
    const EvapotranspirationParameters& p = params;
    const size_t layers = static_cast<size_t>(vegetationLayers) + 1;
    // Sized once before the loop, since each element is set up in place by reference.
    etpStatistics.resize(layers);
    eipStatistics.resize(layers);
    etrStatistics.resize(layers);
    auto fileOf = [](const StatisticsFile& f, int k) {
        return k == 0 ? f.name : layerFileName(f.name, k);
    };
    for (int k = 0; k <= vegetationLayers; ++k) {
        const std::string n = std::to_string(k);
        // The method's name is added only to the header of the potential transpiration, the
        // quantity that the four methods compute in different ways.
        createStatistic(etpStatistics[k], p.etpStatistics, fileOf(p.etpStatistics, k),
                        "pot_transpiration" + n + methodHeader(p.etMethod), name, 5);
        createStatistic(eipStatistics[k], p.eipStatistics, fileOf(p.eipStatistics, k),
                        "potential_InterceptionEvap" + n, name, 5);
        createStatistic(etrStatistics[k], p.etrStatistics, fileOf(p.etrStatistics, k),
                        k == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                               : "real_transpiration" + n,
                        name, 5);
    }
    createStatistic(potentialEvaporationStatistics, p.potentialEvaporationStatistics,
                    p.potentialEvaporationStatistics.name, "potential_evaporation", "", 5);
    createStatistic(realEvaporationStatistics, p.realEvaporationStatistics,
                    p.realEvaporationStatistics.name, "real_evaporation", "", 5);
    createStatistic(snowEvaporationStatistics, p.snowEvaporationStatistics,
                    p.snowEvaporationStatistics.name, "snow_evaporation", "", 5);
    createStatistic(radiationStatistics, p.radiationStatistics, p.radiationStatistics.name,
                    "Global_Radiation_corrected_by_Exposition_", name, 2);
    createStatistic(cloudinessStatistics, p.cloudinessStatistics, p.cloudinessStatistics.name,
                    "cloudiness", name, 2);
}

void verdunstungsmodellklasse::setSolidSnowStorage(Matrix grid) {
    if (flowControl != 0) solidSnowStorage = grid;
}

void verdunstungsmodellklasse::setRadiationCorrection(Matrix grid) {
    // Once set, the grid is passed to the radiation of each daylight step, and if a radiation grid
    // is given as well, computeCells lets the step write its uncapped radiation back into that
    // grid.
    if (flowControl != 0) radiationCorrection = grid;
}

void verdunstungsmodellklasse::readLakeModel(const std::string& sectionText) {
    if (!active_) return;
    LakeGrids lakes;
    // The lambda reads the three entries that only this module needs, at the point where
    // readLakeSection calls it; the order of the reads inside is again the order in the control
    // file.
    readLakeSection(*this, sectionText, lakes, [&] {
        std::string rest;
        readValue(controlFile, lakeInitMethod, "initialization method for " + sectionText, rest);
        readValue(controlFile, openWaterAlbedo, "Albedo_OpenWater for " + sectionText, rest);
        readValue(controlFile, openWaterRoughness, "z0_OpenWater for " + sectionText, rest);
    });
    // Taken over only after the section has been read completely. computeCells treats cells as
    // lakes when both the code grid and the ponding grid are there.
    lakeFlowControl = lakes.flowControl;
    lakeCodes = lakes.lakeCodes;
    pondingStorage = lakes.pondingStorage;
    // The method is checked only while the lake model is switched on; with flow control 0 its
    // value does not matter.
    if (lakeFlowControl != 0 && lakeInitMethod != 1 && lakeInitMethod != 2) {
        *diag << "FATAL: \n=======================================\n"
              << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << sectionText << ".\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, "
                 "DRAIN).\n"
              << "In either case, theta_soil will be set to saturated, if the cell is "
                 "marked as lake and POND is > 0."
              << "\n\n=======================================\n"
              << "[end-entry]";
        throwCode(errorcode::kLakeInitMethod);
    }
}

void verdunstungsmodellklasse::flushStatistics() {
    if (!active_) return;
    auto flush = [](Statistic& s) {
        // A statistic without a file was not set up and is passed over.
        if (s.file) s.file->writeBuffer();
    };
    for (int k = 0; k <= vegetationLayers; ++k) {
        flush(etpStatistics[k]);
        flush(eipStatistics[k]);
        flush(etrStatistics[k]);
    }
    flush(radiationStatistics);
    flush(cloudinessStatistics);
    flush(realEvaporationStatistics);
    flush(potentialEvaporationStatistics);
    flush(snowEvaporationStatistics);
}

void verdunstungsmodellklasse::deleteModule() {
    // Clearing active_ at the end makes a second call skip this part. The call of the base class
    // at the bottom is made either way, and last, after the module's own files and grids are gone.
    if (active_) {
        auto release = [](Statistic& s) {
            if (s.file) s.file->freeMemory();
            s.file.reset();
            s.zones.clear();
        };
        for (auto* list : {&etpStatistics, &eipStatistics, &etrStatistics})
            for (Statistic& s : *list) release(s);
        for (Statistic* s :
             {&potentialEvaporationStatistics, &realEvaporationStatistics,
              &snowEvaporationStatistics, &radiationStatistics, &cloudinessStatistics})
            release(*s);
        releaseOwnGrids();
        // The matrices are set to null once they are released, so that a later use shows up as a
        // null pointer and not as a read of freed memory. The carry grid is cleared along with
        // them even if it was found in the table and not made here.
        for (auto* v : {&potentialTranspiration, &realTranspiration, &potentialInterceptionEvap})
            std::fill(v->begin(), v->end(), nullptr);
        potentialEvaporation = realEvaporation = snowEvaporation = nullptr;
        correctedRadiation = cloudinessGrid = sunshineCarry = nullptr;
        active_ = false;
    }
    modelobject::deleteModule();
}

// ---------------------------------------------------------------------------------------
// The potential step.

void verdunstungsmodellklasse::prepareSun(long day, long month) {
    // The daylight hours that fall into this step: 24 hours with a day fraction of 0.5 give 12.
    const double daylightHours = timeInterval / 60 * dayFraction;
    sun.count = radiation::subIntervalCount(daylightHours);
    // Without daylight the count can be 0, and the division is left out.
    sun.subIntervalHours = sun.count > 0 ? daylightHours / sun.count : 0;
    // The sun is taken at the middle of each sub-interval. currentDate.hour is the end of the
    // step, so the step's length goes off first: a day ending at hour 24 with 6 hours before
    // sunrise, sub-intervals of one hour and no shift gives 24 - 24 + 6 + 0.5 = 6.5 for k = 1. The
    // entries are counted from 1.
    for (int k = 1; k <= sun.count; ++k) {
        const double t = currentDate.hour + hourShift - timeInterval / 60 + hoursBeforeSunrise +
                         (k - 0.5) * sun.subIntervalHours;
        double azimuth = 0, elevation = 0;
        sunPosition(day, month, azimuth, elevation, latitude, longitude, t);
        // The cosine of the zenith angle, which is 90 degrees minus the elevation; 0 stands for a
        // sun on the horizon.
        sun.cosZenith[k] = std::cos(pi / 2 - elevation);
    }
    // A yearly cosine wave with months taken as 30.5 days. The 10 added days put its peak near 21
    // December: 11 * 30.5 + 10 + 21 = 366.5, about one full turn. With a positive amplitude the
    // transmissivity is therefore highest in winter.
    sun.transmissivity = params.transmissivityMean +
                         params.transmissivityAmplitude *
                             std::cos(((month - 1) * 30.5 + 10 + day) * 2 * 3.14159265359 / 365);
    // Comes last, when the cosines and the transmissivity of this step have been set.
    radiation::prepareDepthScale(sun);
}

void verdunstungsmodellklasse::carrySunshine() {
    // Keeps the mean sunshine of the day for the night. Daylight steps add their sunshine to the
    // grid in computeBlock, and the first dark step turns the sum into a mean: 0.2, 0.6 and 0.7
    // give 1.5 / 3 = 0.5. Steps of half a day or more do not use it.
    if (timeInterval >= 720) return;
    auto eachOwnCell = [&](auto&& f) {
#pragma omp parallel for schedule(runtime)
        // Each row is written by one thread alone, so that the cells need no protection.
        for (int row = firstRow; row <= lastRow; ++row) {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col)
                if (ownCell(row, col)) f(sunshineCarry[row][col]);
        }
    };
    // A step counts as daylight if more than 5 % of it is. The count goes up before the cells add
    // their sunshine, so this method has to run before computeCells in the same step.
    if (dayFraction > 0.05) {
        if (sunshineCarryActive) {
            ++sunshineCarryCount;
        } else {
            // The first daylight step clears last night's mean, which would otherwise go into the
            // new sum.
            eachOwnCell([](double& v) { v = 0; });
            sunshineCarryActive = 1;
            sunshineCarryCount = 1;
        }
    } else if (sunshineCarryActive) {
        const int count = sunshineCarryCount;
        // A count below 1 would divide by 0; such cells get 0.5. Clearing the flag afterwards lets
        // the following dark steps use the mean without dividing it again.
        eachOwnCell([count](double& v) { v = count < 1 ? 0.5 : v / count; });
        sunshineCarryActive = 0;
    }
}

void verdunstungsmodellklasse::computePotentialEvapotranspiration(long hour, long day, long month,
                                                                  long year) {
    if (!active_) return;
    // Without a calendar date nothing is computed.
    if (skipsStepWithoutDate("potential evapotranspiration", day, month, year)) return;
    // The hour is shifted only for the computation, where prepareSun reads it; further down it is
    // set back, so that the output is labelled with the hour passed in.
    currentDate = ModelDate{static_cast<long>(hour + timeShift), day, month, year};
    logProgress("pot. evaptranspir.", hour, day, month, year);
    // The day of the month plus the lengths of the months before: 10 March gives 10 + 31 + 28 = 69
    // with a February of 28 days.
    dayOfYear = static_cast<int>(day);
    for (long m = 1; m < month && m <= 12; ++m) dayOfYear += daysPerMonth[m];

    for (int k = 0; k <= vegetationLayers; ++k) {
        // The sums of the last step go before any cell of this one is added. The real
        // transpiration's statistics are left alone, as this step does not add to them.
        if (etpStatistics[k].file) etpStatistics[k].file->resetSums();
        if (eipStatistics[k].file) eipStatistics[k].file->resetSums();
    }
    for (Statistic* s :
         {&potentialEvaporationStatistics, &radiationStatistics, &cloudinessStatistics})
        if (s->file) s->file->resetSums();

    // Goes first, because the sun, the carried sunshine and the cells all read the day and night
    // fractions of this step.
    dayNightFractions();
    const int method = params.etMethod;
    // Methods 2 and 4 use no radiation; treating their steps as night makes computeBlock skip it.
    // For the others the sun is needed only if radiation or sunshine is not given: with both, bits
    // 4 and 8 are set and prepareSun is left out.
    if (method == 2 || method == 4)
        nightFlag = 1;
    else if (!nightFlag && (availabilityMask & (4 | 8)) != (4 | 8))
        prepareSun(day, month);
    carrySunshine();
    if (timeInterval > 720 && method == 1) {
        // Interpolated between the middles of two months. On 10 January with 8 in entry 0 and 10
        // in entry 1 the weight is (10 + 15.5) / 30.5, about 0.84, and the amplitude about 9.7.
        // After the 15th the next month takes the place of the last one.
        const double* a = params.monthlyAmplitudes;
        stepAmplitude = day <= 15 ? interpolateLinear(-15.5, a[month - 1], 15, a[month], day)
                                  : interpolateLinear(16, a[month], daysPerMonth[month] + 15,
                                                      a[month + 1], day);
        // Peaks at the turn of the year. It is added to the day's share of the amplitude and taken
        // from the night's, so that the two still add up to 1.
        seasonalShift = params.annualVariability * std::cos(dayOfYear / 365.0 * 2 * 3.14159265359);
    }
    // An empty list means that the cell loop gathers no sums and addStatistics goes over the
    // finished grids instead; the same list decides both, so that a cell is not counted twice.
    const std::vector<zonalstatistic*> slots = cellLoopStatistics();
    computeCells(day, month, slots);
    // Has to come between the cells and the statistics: in response unit mode addStatistics reads
    // the grids, and by then the cells that were not computed must hold the values of their units.
    copyResponseUnits();
    if (slots.empty())
        addStatistics();
    else
        addRowSums(slots);

    currentDate.hour = hour;
    // The lines are stored after both ways of adding the sums have ended. Files that were not set
    // up are passed over, while the grids go to writeGridOutputs whatever their code is.
    for (int k = 0; k <= vegetationLayers; ++k) {
        if (etpStatistics[k].file) etpStatistics[k].file->storeLine(year, month, day, hour);
        if (eipStatistics[k].file) eipStatistics[k].file->storeLine(year, month, day, hour);
        writeGridOutputs(etpPositions_[k], 1, false);
        writeGridOutputs(eipPositions_[k], 1, false);
    }
    if (potentialEvaporationStatistics.file)
        potentialEvaporationStatistics.file->storeLine(year, month, day, hour);
    writeGridOutputs(potentialEvaporationPosition_, 1, false);
    if (radiationStatistics.file) radiationStatistics.file->storeLine(year, month, day, hour);
    if (cloudinessStatistics.file) cloudinessStatistics.file->storeLine(year, month, day, hour);
}

void verdunstungsmodellklasse::computeCells(long day, long month,
                                            const std::vector<zonalstatistic*>& slots) {
    // Brings the settings into locals, copies them into `shared` and runs the rows in parallel.
    // Nothing that the threads share is changed in the loop except the output grids, in which each
    // row belongs to one thread, and the row's own entry of rowSums_.
    const EvapotranspirationParameters& p = params;
    const int method = p.etMethod;
    const int layers = vegetationLayers;
    const bool night = nightFlag != 0;
    const double stepHours = timeInterval / 60;
    // The upper limit of the radiation of this step, in proportion to its daylight: an hour fully
    // in daylight allows 1260, a day with half of it in daylight 1260 * 24 * 0.5 = 15120.
    const double cap = 1260 * stepHours * dayFraction;
    // Judged at the middle sub-interval: with 12 of them entry 7 is read, with one entry 1. The
    // count is tested first, since without sub-intervals there is no cosine to read.
    const bool lowSun = sun.count < 1 || sun.cosZenith[sun.count / 2 + 1] <= 0.017;
    const bool longStep = timeInterval > 720;
    // Both grids or none: computeBlock reads both rows on the strength of this one flag.
    const bool lakes = lakeCodes && pondingStorage;
    const double dayShare = dayFraction, nightShare = nightFraction;

    radiation::Settings rad;
    std::copy(p.radiationCoefficients, p.radiationCoefficients + 4, rad.radiationCoefficients);
    std::copy(p.sunshineCoefficients, p.sunshineCoefficients + 4, rad.sunshineCoefficients);
    rad.sunshineThreshold = p.sunshineThreshold;
    rad.radiationGiven = (availabilityMask & 4) != 0;
    rad.sunshineGiven = (availabilityMask & 8) != 0;
    const bool writeBack = rad.radiationGiven && radiationCorrection;
    const bool carry = sunshineCarryActive != 0;

    penman::StepConstants step;
    step.stepMinutes = timeInterval;
    // The constant in W per square metre times the hours of the step, so that the outgoing
    // radiation comes in Wh per square metre like the radiation grids: for a day 5.67e-8 * 24 =
    // 1.36e-6.
    step.stefanBoltzmann = 5.67e-8 * stepHours;
    step.diffuseFraction = p.radiationCoefficients[0];
    const bool netGiven = netRadiationGiven != 0;

    double hamonFactor = 0;
    if (method == 2) {
        const double* pec = p.hamonFactors;
        // On day 5 the weight of the current month is (5 + 15) / 30, about 0.67, and the rest goes
        // to the month before; entry 0 or 13 serves at the turn of the year.
        hamonFactor = day <= 15 ? interpolateLinear(-15, pec[month - 1], 15, pec[month], day)
                                : interpolateLinear(16, pec[month], daysPerMonth[month] + 16,
                                                    pec[month + 1], day);
    }
    // Haude's factor is the month's own value and changes in a step at the end of the month,
    // unlike Hamon's.
    const double haudeFactor = method == 4 ? p.haudeFactors[month] : 0;
    const double amplitude = stepAmplitude, shift = seasonalShift;
    // A part that takes less than 1 % of the step is left out altogether; with a night fraction of
    // 0.005 only the day is computed.
    const bool nightPart = nightShare >= 0.01, dayPart = dayShare >= 0.01;
    // Whether a clear-sky value is needed at all depends on the inputs given and on the sun, not
    // on the cell, so that it is decided once for the step.
    const bool clearSkySum = radiation::needsClearSky(rad, lowSun);
    // The log of open water is the same for all lake cells, while land cells get theirs per layer
    // from the roughness grids.
    const double openWaterLog = vecmath::log(20 / openWaterRoughness);
    if (!night && clearSkySum) {
        double low = 0, high = 0;
        // Fewer than 3 daylight sub-intervals take the sum (fitClearSky): no range needed.
        if (sun.count >= 3 && dayPressureRange(low, high))
            radiation::fitClearSky(sun, low, high);
        else
            sun.fit.degree = -1;
    }

    // Each row sums its cells per zone for every statistic in column order; the rows are
    // added in row order afterwards (addRowSums), as a pass over the grid would.
    const size_t slotCount = slots.size();
    const bool gather = slotCount > 0 && firstRow <= lastRow;
    size_t zoneSlots = 0;
    // Zone indices run up to and including zoneCount, hence the 1. The largest of the statistics
    // sets the size for all, as one zone index addresses every slot.
    for (const zonalstatistic* z : slots)
        if (z) zoneSlots = std::max(zoneSlots, static_cast<size_t>(z->zoneCount) + 1);
    // One list per row, so that threads write to separate lists and the order of the rows can be
    // restored afterwards.
    if (gather) rowSums_.resize(static_cast<size_t>(lastRow - firstRow + 1));
    // An exception must not leave an OpenMP region. Code that can throw runs inside errors.run,
    // and what it caught is thrown again after the region has ended.
    ParallelErrors errors;
    RowStep shared;
    shared.method = method;
    shared.layers = layers;
    shared.night = night;
    shared.cap = cap;
    shared.lowSun = lowSun;
    shared.longStep = longStep;
    shared.lakes = lakes;
    shared.dayShare = dayShare;
    shared.nightShare = nightShare;
    shared.rad = rad;
    shared.writeBack = writeBack;
    shared.carry = carry;
    shared.step = step;
    shared.netGiven = netGiven;
    shared.hamonFactor = hamonFactor;
    shared.haudeFactor = haudeFactor;
    shared.amplitude = amplitude;
    shared.shift = shift;
    shared.nightPart = nightPart;
    shared.dayPart = dayPart;
    shared.clearSkySum = clearSkySum;
    shared.openWaterLog = openWaterLog;
    shared.slots = &slots;
    shared.gather = gather;
    shared.lanes = rowLanes.lanes();
    // The grids the rows read in this step (the outputs they only write are not fetched).
    std::vector<Matrix> grids;
    // At night the radiation grid is read only if it holds net radiation, which the night's energy
    // needs as well.
    const bool dayRadiation = !night || netGiven;
    // Entries not read in this step are replaced by null and dropped below, and a night grid that
    // is the day grid is listed once, so that no line is fetched for nothing or twice.
    for (Matrix m : {zoneGrid, mpiRegionsGrid, masterHruGrid, elevationGrid, temperatureGrid,
                     nightTemperatureGrid == temperatureGrid ? nullptr : nightTemperatureGrid,
                     dayRadiation ? radiationGrid : nullptr, night ? nullptr : sunshineGrid,
                     night ? nullptr : radiationCorrection, airPressureGrid, vaporPressureGrid,
                     humidityGrid, albedoGrid, windSpeedGrid, soilEvaporationResistance, lakeCodes,
                     pondingStorage, night || carry ? sunshineCarry : nullptr})
        if (m) grids.push_back(m);
    for (const std::vector<Matrix>* layered :
         {&landuseGrids, &leafAreaIndex, &vegetationCoverage, &canopyResistance,
          &interceptionResistance, &roughnessLength})
        for (Matrix m : *layered)
            if (m) grids.push_back(m);
    shared.grids = &grids;

    const vecmath::Lanes lanes = rowLanes.lanes();
#pragma omp parallel
    {
        RowWork w;
        errors.run([&] {
            // Made inside the region by the thread that uses it, and inside errors.run because the
            // allocation can fail.
            w.cells = std::make_unique<RowCells>();
            // Row pointers of the per-layer grids, bound once per row; entry layers + 1 of
            // the leaf area stays null (no layer below the last).
            const size_t layerSlots = static_cast<size_t>(layers) + 2;
            for (auto* v : {&w.landuseRow, &w.laiRow, &w.coverageRow, &w.canopyRow,
                            &w.interceptionRow, &w.roughnessRow})
                v->assign(layerSlots, nullptr);
            for (auto* v : {&w.etpRow, &w.eipRow, &w.etrRow}) v->assign(layerSlots, nullptr);
            // Where the next block starts in each grid (computeRow notes it without
            // allocating).
            w.aheadStarts.reserve(grids.size());
            if (gather) {
                w.counts.assign(zoneSlots, 0);
                // One row of slotCount sums per zone, laid out zone after zone: slot s of zone z
                // lies at z * slotCount + s.
                w.sums.assign(zoneSlots * slotCount, 0);
                // A row cannot touch more zones than there are, so that the additions to this list
                // in computeBlock do not allocate.
                w.touched.reserve(zoneSlots);
            }
        });
#pragma omp for schedule(runtime) nowait
        for (int row = firstRow; row <= lastRow; ++row) {
            // A parallel loop cannot be left early; after an error the remaining rows are passed
            // over instead.
            if (errors.failed()) continue;
            computeRow(shared, w, errors, row, lanes);
        }
        // The streaming stores of this thread's rows before the others may read them.
        vecmath::storeFence();
    }
    // Reached after all threads have ended. If a row failed, the exception goes on from here and
    // the sums are not added to the statistics.
    errors.rethrow();
}

// One row of the potential step: everything computeCells does per row, in blocks of
// columns, so that a block's buffers stay in the nearest cache from one pass to the next.
void verdunstungsmodellklasse::computeRow(const RowStep& shared, RowWork& w, ParallelErrors& errors,
                                          int row, vecmath::Lanes lanes) {
    const ColumnRange range = validColumns[row];
    // A row without valid cells gives a width of 0 or less: nothing is allocated and no block is
    // computed, but its list of sums is still emptied below.
    const int width = std::min(range.last - range.first + 1, kRowBlock);
    if (width > 0 && !w.cells->fits(shared.layers))
        errors.run([&] { w.cells->resize(shared.layers); });
    if (errors.failed()) return;
    // The blocks after a row's first start on a cache line of the outputs (rows of grids
    // of one size usually lie alike), so that their stores take whole lines.
    constexpr int kLine = 8;  // doubles per cache line
    // The offset tells how many doubles the row's first cell lies past a line boundary. At offset
    // 3 the first block is 3 cells shorter than kRowBlock, and the second one starts on a boundary
    // if kRowBlock is a multiple of 8. The total potential transpiration stands for the other
    // outputs.
    auto firstBlockOf = [&](int r) {
        const ColumnRange all = validColumns[r];
        const auto offset = static_cast<int>(
            (reinterpret_cast<std::uintptr_t>(potentialTranspiration[0][r] + all.first) / 8) %
            kLine);
        return ColumnRange{all.first, std::min(all.first + kRowBlock - offset - 1, all.last)};
    };
    for (int first = range.first; first <= range.last;) {
        const ColumnRange block =
            first == range.first ? firstBlockOf(row)
                                 : ColumnRange{first, std::min(first + kRowBlock - 1, range.last)};
        // Moved on before the next block is worked out, since `block` keeps the columns still to
        // be computed.
        first = block.last + 1;
        // The next block's cells of every grid into the caches while this block is
        // computed: a block takes each grid in a short run, too short for the processor
        // to see the streams coming. After a row's last block, the next row's first (the
        // next row this thread takes, as a rule).
        int nextRow = row;
        ColumnRange next{block.last + 1, std::min(block.last + kRowBlock, range.last)};
        if (block.last >= range.last) {
            nextRow = row + 1;
            // After the last row the next range is made empty, 1..0, which gives no lines and so
            // nothing to fetch.
            next = nextRow <= lastRow ? firstBlockOf(nextRow) : ColumnRange{1, 0};
        }
        // The lines are noted here and fetched a share at a time between the block's
        // passes (RowWork::fetchAhead): all at once, they fill the queue of misses and
        // stall the processor until it drains.
        w.aheadStarts.clear();
        w.aheadNext = w.aheadGrid = w.aheadLine = 0;
        // Whole lines over the span of the next block: 1 to 8 cells make 1 line, 128 cells make
        // 127 / 8 + 1 = 16.
        w.aheadLines =
            next.first <= next.last ? static_cast<size_t>((next.last - next.first) / kLine + 1) : 0;
        if (nextRow <= lastRow && w.aheadLines > 0)
            for (Matrix grid : *shared.grids) w.aheadStarts.push_back(grid[nextRow] + next.first);
        w.aheadCount = w.aheadStarts.size() * w.aheadLines;
        // Rounded up, so that 18 shares cover all lines: 320 lines give 337 / 18 = 18 per share,
        // and 18 * 18 = 324 is enough.
        w.aheadShare = (w.aheadCount + kAheadShares - 1) / kAheadShares;
        // The vector form is chosen at run time here and nowhere deeper; everything inside the
        // chosen copy is fixed by its template argument.
        switch (lanes) {
            case vecmath::Lanes::eight:
                computeBlockEight(shared, w, row, block);
                break;
            case vecmath::Lanes::four:
                computeBlockFour(shared, w, row, block);
                break;
            default:
                computeBlock<2>(shared, w, row, block);
        }
    }
    // Turns the thread's sums into one entry per zone and statistic of this row and puts the
    // working arrays back to 0 for the next one.
    if (shared.gather)
        errors.run([&] {
            std::vector<RowSum>& part = rowSums_[static_cast<size_t>(row - firstRow)];
            // Emptied in every step, also for a row that meets no zone; the list still holds the
            // last step's entries, which addRowSums would add again.
            part.clear();
            const std::vector<zonalstatistic*>& slots = *shared.slots;
            const size_t slotCount = slots.size();
            // The zones may come in the order in which the row met them: a zone appears once per
            // row and slot, so that only the order of the rows affects the rounding.
            for (int zone : w.touched) {
                double* sx = &w.sums[static_cast<size_t>(zone) * slotCount];
                for (size_t slot = 0; slot < slotCount; ++slot) {
                    // A slot without a statistic has been summed along with the others; its sum is
                    // dropped here but still set back to 0.
                    if (slots[slot])
                        part.push_back(RowSum{static_cast<int>(slot), zone,
                                              w.counts[static_cast<size_t>(zone)], sx[slot]});
                    sx[slot] = 0;
                }
                w.counts[static_cast<size_t>(zone)] = 0;
            }
            w.touched.clear();
        });
}

// The columns `range` of one row; every cell's values depend on the cell alone, and the
// zone sums take the cells in column order, so that the blocks give the bits of one pass.
template <int kLanes>
void verdunstungsmodellklasse::computeBlock(const RowStep& shared, RowWork& w, int row,
                                            ColumnRange range) {
    // The passes build on each other: radiation, masks of the cells, outputs and temperatures,
    // then the air of night and day, the layers from top to bottom, the totals and last the zone
    // sums. Each leaves its values in the buffers, indexed from the block's first column, for the
    // next ones.
    const EvapotranspirationParameters& p = params;
    const int method = shared.method;
    const int layers = shared.layers;
    const bool night = shared.night;
    const double cap = shared.cap;
    const bool lowSun = shared.lowSun;
    const bool longStep = shared.longStep;
    const bool lakes = shared.lakes;
    const double dayShare = shared.dayShare, nightShare = shared.nightShare;
    const radiation::Settings& rad = shared.rad;
    const bool writeBack = shared.writeBack;
    const bool carry = shared.carry;
    const penman::StepConstants& step = shared.step;
    const bool netGiven = shared.netGiven;
    const double hamonFactor = shared.hamonFactor, haudeFactor = shared.haudeFactor;
    const double amplitude = shared.amplitude, shift = shared.shift;
    const bool nightPart = shared.nightPart, dayPart = shared.dayPart;
    const bool clearSkySum = shared.clearSkySum;
    const double openWaterLog = shared.openWaterLog;
    const std::vector<zonalstatistic*>& slots = *shared.slots;
    const size_t slotCount = slots.size();
    const bool gather = shared.gather;
    std::vector<double>& counts = w.counts;
    std::vector<double>& sums = w.sums;
    std::vector<int>& touched = w.touched;
    std::vector<const double*>& landuseRow = w.landuseRow;
    std::vector<const double*>& laiRow = w.laiRow;
    std::vector<const double*>& coverageRow = w.coverageRow;
    std::vector<const double*>& canopyRow = w.canopyRow;
    std::vector<const double*>& interceptionRow = w.interceptionRow;
    std::vector<const double*>& roughnessRow = w.roughnessRow;
    std::vector<double*>& etpRow = w.etpRow;
    std::vector<double*>& eipRow = w.eipRow;
    std::vector<double*>& etrRow = w.etrRow;
    RowCells& cells = *w.cells;

    const double* const zoneRow = zoneGrid[row];
    // Rows of grids that are not there are null; later passes test the row pointer and then read
    // one of the constant buffers or take another case.
    const double* const regionRow = mpiRegionsGrid ? mpiRegionsGrid[row] : nullptr;
    const double* const masterRow = hruMode ? masterHruGrid[row] : nullptr;
    const double* const elevationRow = elevationGrid[row];
    double* const temperatureRow = temperatureGrid[row];
    double* const nightTemperatureRow = nightTemperatureGrid[row];
    double* const radiationRow = radiationGrid ? radiationGrid[row] : nullptr;
    const double* const sunshineRow = sunshineGrid ? sunshineGrid[row] : nullptr;
    const double* const correctionRow = radiationCorrection ? radiationCorrection[row] : nullptr;
    const double* const pressureRow = airPressureGrid ? airPressureGrid[row] : nullptr;
    const double* const vaporRow = vaporPressureGrid ? vaporPressureGrid[row] : nullptr;
    const double* const humidityRow = humidityGrid ? humidityGrid[row] : nullptr;
    const double* const albedoRow = albedoGrid ? albedoGrid[row] : nullptr;
    const double* const windRow = windSpeedGrid ? windSpeedGrid[row] : nullptr;
    const double* const soilResistanceRow =
        soilEvaporationResistance ? soilEvaporationResistance[row] : nullptr;
    const double* const lakeCodeRow = lakes ? lakeCodes[row] : nullptr;
    const double* const pondingRow = lakes ? pondingStorage[row] : nullptr;
    double* const carryRow = sunshineCarry[row];
    double* const radiationOut = correctedRadiation[row];
    double* const cloudinessOut = cloudinessGrid[row];
    double* const evaporationOut = potentialEvaporation[row];
    double* const realEvaporationOut = realEvaporation[row];
    double* const snowEvaporationOut = snowEvaporation[row];
    for (int k = 0; k <= layers; ++k) {
        const size_t at = static_cast<size_t>(k);
        // Entry 0, the type code, is bound only with several layers, so that the pointer is tested
        // here; the output grids exist for all layers.
        landuseRow[at] = landuseGrids[at] ? landuseGrids[at][row] : nullptr;
        etpRow[at] = potentialTranspiration[at][row];
        eipRow[at] = potentialInterceptionEvap[at][row];
        etrRow[at] = realTranspiration[at][row];
        // The total has no vegetation of its own, and the other methods do not look these grids
        // up, so their rows stay null.
        if (k == 0 || method != 1) continue;
        laiRow[at] = leafAreaIndex[at][row];
        coverageRow[at] = vegetationCoverage[at][row];
        canopyRow[at] = canopyResistance[at][row];
        interceptionRow[at] = interceptionResistance[at][row];
        roughnessRow[at] = roughnessLength[at][row];
    }
    const int width = range.last - range.first + 1;
    // The outputs are made in the block's buffers and stored from there: cells outside
    // keep their values, and those that every cell takes never need their old values.
    const vecmath::Lanes lanes = shared.lanes;
    // Several outputs in one call; entries without a grid are left out.
    auto store = [&](std::initializer_list<vecmath::Store> outputs) {
        // Room for eight outputs per call; the largest call below passes five. A new call with
        // more would write past the array.
        vecmath::Store at[8];
        int count = 0;
        for (const vecmath::Store& out : outputs)
            if (out.to) at[count++] = vecmath::Store{out.to + range.first, out.from, out.mask};
        vecmath::storeWhere(lanes, at, count, width);
    };
    constexpr size_t stride = RowCells::kStride;
    auto etpValues = [&](int k) {
        return cells.etpValues.data() + static_cast<size_t>(k) * stride;
    };
    auto eipValues = [&](int k) {
        return cells.eipValues.data() + static_cast<size_t>(k) * stride;
    };
    // First the radiation, the temperatures and the air of each part per cell; for
    // Penman-Monteith then one layer at a time across the row, so that the cells'
    // independent work overlaps, and the totals last. The exps of each pass are taken
    // in vectorised loops over the whole row before it.
    const double* const elevationAt = elevationRow + range.first;
    w.fetchAhead();
    if (!night) {
        double* const pressure = cells.dayPressure.data();
        // Made from the day temperature before the amplitude is added further down. This is why
        // airPass forms the pressure anew in long steps instead of taking this one.
        if (pressureRow) {
            std::copy(pressureRow + range.first, pressureRow + range.first + width, pressure);
        } else {
            barometricPressureRow<kLanes>(elevationAt, temperatureRow + range.first, pressure,
                                          width);
        }
        w.fetchAhead();
        // If no clear-sky value is needed the buffer keeps its zeros, and the mask skyNeeded in
        // the pass below is 0 as well. The exponential is passed in, so that the helper uses the
        // form of this copy.
        if (clearSkySum)
            radiation::clearSkyRadiation<kLanes == 4 ? 4 : 8>(sun, pressure, cells.clearSky.data(),
                                                              cells.scratch.data(), width,
                                                              expRowIn<kLanes>);
        w.fetchAhead();
        // The radiation of every cell without branches; the cells outside do not take it.
        const radiation::Settings set = rad;
        const double* const zero = cells.zero.data();
        // An input that is not given reads zeros, or -1 for the correction, a value that
        // cellRadiationWith gets in place of a factor.
        const double* const rgAt = set.radiationGiven ? radiationRow + range.first : zero;
        const double* const sunshineAt = set.sunshineGiven ? sunshineRow + range.first : zero;
        const double* const correctionAt =
            correctionRow ? correctionRow + range.first : cells.minusOne.data();
        const double* const clearSky = cells.clearSky.data();
        double* const corrected = cells.corrected.data();
        double* const uncapped = cells.uncapped.data();
        double* const sunshine = cells.daySunshine.data();
        double* const relative = cells.relative.data();
        double* const cloud = cells.cloud.data();
        auto radiationPass = [&](auto measuredOnlyOn) {
            constexpr bool measuredOnly = decltype(measuredOnlyOn)::value;
            // Conditions on the step are turned into masks of all ones or all zeros before the
            // loop, so that the cells combine them by bit operations and no branch stands in the
            // way of the vectors.
            const std::uint64_t given = measuredOnly ? 0 : penman::maskOf(set.sunshineGiven);
            const std::uint64_t measured =
                measuredOnly ? penman::maskOf(true) : penman::maskOf(set.radiationGiven);
            const std::uint64_t skyNeeded = penman::maskOf(radiation::needsClearSky(set, lowSun));
#pragma omp simd
            for (int i = 0; i < width; ++i) {
                const radiation::CellRadiation cell = radiation::cellRadiationWith(
                    set, given, measured, skyNeeded, clearSky[i], rgAt[i],
                    measuredOnly ? 0.0 : sunshineAt[i], measuredOnly ? -1.0 : correctionAt[i], cap);
                corrected[i] = cell.corrected;
                uncapped[i] = cell.uncapped;
                sunshine[i] = cell.sunshine;
                relative[i] = cell.relative;
                // Follows from the relative sunshine of the same cell and is kept for the output
                // and the statistics.
                cloud[i] = radiation::cloudiness(cell.relative);
            }
        };
        // The usual case, a measured radiation without a sunshine input or a terrain
        // correction, in a pass of its own that forms none of the other cases.
        if (set.radiationGiven && !set.sunshineGiven && !correctionRow)
            radiationPass(std::true_type{});
        else
            radiationPass(std::false_type{});
    }
    w.fetchAhead();
    if (method == 1 && longStep) {
        double* const factor = cells.amplitudeFactor.data();
        const double scale = p.amplitudeElevationScale;
        std::uint64_t beyond = 0;
#pragma omp simd reduction(| : beyond)
        for (int i = 0; i < width; ++i) {
            // Gives exp(-z / scale), by which the day and night amplitude shrinks with height: at
            // 1000 m and a scale of 2000 it is exp(-0.5), about 0.61. checkSettings has made sure
            // that the scale is above 0 in this case.
            factor[i] = -elevationAt[i] / scale;
            beyond |= vecmath::expBeyondFast(factor[i]);
        }
        expRowIn<kLanes>(factor, factor, width, beyond);
    }
    // Which cells are this process's; cells outside get nodata in every layer. Whether
    // any cell of the block is a lake with water: blocks without take the layers' passes
    // that form no open-water case.
    bool anyLake = false;
    {
        const double missing = nodata;
        std::uint64_t* const own = cells.own.data();
        const double* const zoneAt = zoneRow + range.first;
#pragma omp simd
        // The masks have all bits set for yes and none for no, so that they can be joined with &
        // and used directly by penman::pick and store.
        for (int i = 0; i < width; ++i) own[i] = penman::maskOf(zoneAt[i] != missing);
        if (regionRow) {
            const double* const regionAt = regionRow + range.first;
            const double process = processNumber;
#pragma omp simd
            for (int i = 0; i < width; ++i) own[i] &= penman::maskOf(regionAt[i] == process);
        }
        // In response unit mode only the master cells are computed. The others get nodata from
        // this block, and copyResponseUnits fills them afterwards.
        if (masterRow) {
            const double* const masterAt = masterRow + range.first;
#pragma omp simd
            for (int i = 0; i < width; ++i) own[i] &= penman::maskOf(masterAt[i] != missing);
        }
        std::uint64_t* const lake = cells.lake.data();
        if (lakes) {
            const double* const codeAt = lakeCodeRow + range.first;
            const double* const pondingAt = pondingRow + range.first;
            std::uint64_t any = 0;
#pragma omp simd reduction(| : any)
            for (int i = 0; i < width; ++i) {
                // A lake cell without water counts as land in this step, so that the mask can
                // change from step to step with the ponding.
                lake[i] = penman::maskOf(codeAt[i] > 0) & penman::maskOf(pondingAt[i] > 0);
                any |= lake[i];
            }
            anyLake = any != 0;
        } else {
            // The buffer is used again by every block and has to be cleared even without lakes, as
            // the albedo below reads it.
            std::fill_n(lake, width, std::uint64_t{0});
        }
        if (method == 1 && layers > 1) {
            // The type's values for this process's cells (the others do not take them):
            // usually one type for the whole block, else looked up once per run of one code.
            const double* const typeAt = landuseRow[0] + range.first;
            int at = 0;
            while (at < width && !own[at]) ++at;
            // The code of the first cell that belongs to this process. Without such a cell `at`
            // equals the width, and neither the comparison nor the loop below does anything.
            const double firstType = at < width ? typeAt[at] : 0;
            std::uint64_t otherTypes = 0;
#pragma omp simd reduction(| : otherTypes)
            for (int i = 0; i < width; ++i)
                otherTypes |= own[i] & penman::maskOf(typeAt[i] != firstType);
            int typeCode = 0;
            double kExtinct = 0, laiScale = 0;
            bool typeKnown = false;
            for (int i = at; i < width; ++i) {
                if (!own[i]) continue;
                const int code = static_cast<int>(typeAt[i]);
                // The table is asked again only when the code changes: the codes 3, 3, 7, 7, 3
                // take three lookups. typeKnown covers the first cell, whose code could happen to
                // be the start value 0.
                if (!typeKnown || code != typeCode) {
                    const multilayerlanduseentry& type = multilayerTable[code];
                    kExtinct = type.getKExtinct();
                    laiScale = type.getLAIScale();
                    typeCode = code;
                    typeKnown = true;
                    // With one type in the block its values go into all cells at once, also into
                    // those outside, which are not used, and the loop ends.
                    if (!otherTypes) {
                        std::fill_n(cells.kExtinct.data(), width, kExtinct);
                        std::fill_n(cells.laiScale.data(), width, laiScale);
                        break;
                    }
                }
                cells.kExtinct[i] = kExtinct;
                cells.laiScale[i] = laiScale;
            }
        }
        if (method == 1 && !(layers > 1)) {
            // Without layers there is no type to ask, and each cell gets the same two values.
            std::fill_n(cells.kExtinct.data(), width, 0.3);
            std::fill_n(cells.laiScale.data(), width, 10.0);
        }
    }
    w.fetchAhead();
    // The radiation, sunshine and cloudiness of each cell, without branches: the cells
    // outside keep their values.
    {
        const std::uint64_t* const own = cells.own.data();
        const std::uint64_t* const lake = cells.lake.data();
        double* const corrected = cells.corrected.data();
        double* const relative = cells.relative.data();
        double* const cloud = cells.cloud.data();
        double* const sunshine = cells.sunshine.data();
        double* const shortwave = cells.shortwave.data();
        double* const albedo = cells.albedo.data();
        double* const carryAt = carryRow + range.first;
        // At night there is no radiation, and the sunshine is the mean carried over from the day,
        // held within 0..1. A relative sunshine of 0 also makes the amplitude further down 0, so
        // that a step taken as night leaves its temperatures unchanged.
        if (night) {
#pragma omp simd
            for (int i = 0; i < width; ++i) {
                sunshine[i] = radiation::clampUnit(carryAt[i]);
                corrected[i] = relative[i] = albedo[i] = shortwave[i] = 0;
                cloud[i] = 0.5;
            }
        } else {
            const double* const daySunshine = cells.daySunshine.data();
            // Must follow the radiation pass, which read the same cells as its input. What goes
            // back is the value before the cap, while the outputs and the energy use the capped
            // one.
            if (writeBack) {
                double* const radiationAt = radiationRow + range.first;
                const double* const uncapped = cells.uncapped.data();
#pragma omp simd
                for (int i = 0; i < width; ++i)
                    radiationAt[i] = penman::pick(own[i], uncapped[i], radiationAt[i]);
            }
            // Adds up the daylight steps; carrySunshine has cleared the grid in the first of them
            // and divides by their number at nightfall.
            if (carry) {
#pragma omp simd
                for (int i = 0; i < width; ++i)
                    carryAt[i] = penman::pick(own[i], carryAt[i] + daySunshine[i], carryAt[i]);
            }
            const double* const albedoAt = albedoRow ? albedoRow + range.first : cells.zero.data();
            const double waterAlbedo = openWaterAlbedo;
#pragma omp simd
            for (int i = 0; i < width; ++i) {
                // Open water takes its own albedo in place of the grid's; without an albedo grid
                // land cells take 0.
                albedo[i] = penman::pick(lake[i], waterAlbedo, albedoAt[i]);
                // The part of the radiation that the surface keeps: 500 at an albedo of 0.2 leaves
                // 400.
                shortwave[i] = (1 - albedo[i]) * corrected[i];
                sunshine[i] = daySunshine[i];
            }
        }
        const double* const zero = cells.zero.data();
        // Real and snow evaporation start each step at 0 in this process's cells. The potential
        // evaporation is set to 0 here only for the other methods; Penman-Monteith stores its soil
        // evaporation after the layers.
        store({{radiationOut, corrected, own},
               {cloudinessOut, cloud, own},
               {realEvaporationOut, zero, own},
               {snowEvaporationOut, zero, own},
               {method != 1 ? evaporationOut : nullptr, zero, own}});
        if (method == 1 && longStep) {
            // The two shares add up to 1, so that x is the full distance between day and night.
            // For x = 5, a day fraction of 0.6 and no seasonal shift the day becomes 3 degrees
            // warmer and the night 2 degrees colder.
            const double dayShift = p.dayAmplitudeFraction + shift;
            const double nightShift = p.nightAmplitudeFraction - shift;
            const double* const factor = cells.amplitudeFactor.data();
            double* const dayT = temperatureRow + range.first;
            double* const nightT = nightTemperatureRow + range.first;
#pragma omp simd
            for (int i = 0; i < width; ++i) {
                const double x = relative[i] * amplitude * factor[i];
                // Changes the temperature grids themselves, so that the air below and later
                // readers see the shifted values. A second pass over the same grids within one
                // step would shift them twice.
                dayT[i] = penman::pick(own[i], dayT[i] + dayShift * x, dayT[i]);
                nightT[i] = penman::pick(own[i], nightT[i] - nightShift * x, nightT[i]);
            }
        }
    }
    w.fetchAhead();
    if (method == 1) {
        // The state that the layers carry down starts anew in each block: no vegetated layer met,
        // no leaf area above, no sums.
        std::fill_n(cells.first.data(), width, penman::maskOf(true));
        for (auto* v : {&cells.top, &cells.laiAbove, &cells.pot0, &cells.eip0, &cells.soilSum})
            std::fill_n(v->data(), width, 0.0);
    } else {
        // One value for the total and the only layer; cells outside get nodata.
        double* const etpOf = etpValues(0);
        for (int i = 0; i < width; ++i) {
            // nodata is set first and stays for cells outside; own cells overwrite it at the end
            // of the turn.
            etpOf[i] = nodata;
            if (!cells.own[i]) continue;
            const int col = range.first + i;
            const double t = temperatureRow[col];
            double etp;
            if (method == 2) {
                etp = daily::hamon(t, hamonFactor, dayShare);
            } else if (method == 3) {
                etp = daily::wendling(t, cells.corrected[i], cells.albedo[i], p.coastFactor);
            } else {
                // The humidity is used where it is given, as 1 minus its share: 0.7 leaves a
                // deficit of 0.3. Otherwise the deficit comes from the vapour pressure and the
                // saturation at the same temperature.
                const double deficit = humidityRow ? 1 - humidityRow[col]
                                                   : daily::haudeDeficitFromVapor(
                                                         vaporRow[col], daily::haudeSaturation(t));
                etp = daily::haude(t, haudeFactor, deficit);
            }
            // The formulas can fall below 0, for instance in frost; such cells count as no demand.
            etpOf[i] = std::max(0.0, etp);
        }
        // These methods have exactly one layer, as readSection demands, and they do not tell
        // interception from transpiration, so that both outputs get the same value.
        for (int k = 0; k <= 1; ++k) {
            const size_t at = static_cast<size_t>(k);
            store({{etpRow[at], etpOf, nullptr},
                   {eipRow[at], etpOf, nullptr},
                   {etrRow[at], cells.zero.data(), cells.own.data()}});
        }
    }
    if (method == 1) {
        // The air of each part and the energy reaching the first vegetated layer:
        // the exponents, then the exps and the choices of pressure and vapour
        // pressure per cell, then the rest without branches.
        auto airPass = [&](auto dayOn, double share, const double* tRow, double* slopeOut,
                           double* scaleOut, double* energyOut) {
            // Used once for the night and once for the day with separate outputs but the same
            // working buffers, so that the two calls must follow one another and neither may rely
            // on what the other left there.
            constexpr bool isDay = decltype(dayOn)::value;
            const double* const tAt = tRow + range.first;
            double* const saturationArg = cells.saturationArg.data();
            double* const slopeArg = cells.slopeArg.data();
            std::uint64_t saturationBeyond = 0, slopeBeyond = 0;
#pragma omp simd reduction(| : saturationBeyond, slopeBeyond)
            for (int i = 0; i < width; ++i) {
                // Two exponentials per cell, each with a flag of its own, so that an unusual
                // argument in one row does not slow down the other.
                saturationArg[i] = penman::saturationExponent(tAt[i]);
                slopeArg[i] = penman::slopeExponent(tAt[i]);
                saturationBeyond |= vecmath::expBeyondFast(saturationArg[i]);
                slopeBeyond |= vecmath::expBeyondFast(slopeArg[i]);
            }
            // The saturation's arguments are overwritten by their exps, those of the slope go into
            // a buffer of their own.
            expRowIn<kLanes>(saturationArg, saturationArg, width, saturationBeyond);
            expRowIn<kLanes>(slopeArg, cells.expSlope.data(), width, slopeBeyond);
            w.fetchAhead();
            // The day part of a step that leaves the temperature as it is takes the
            // pressure of the radiation.
            double* const barometric = cells.barometric.data();
            // The radiation's pressure is taken over only by a day part whose temperature was not
            // shifted, and only if the radiation was computed at all: in a step taken as night
            // dayPressure has not been filled for this block.
            const bool ownPressure = !pressureRow && !(isDay && !longStep && !night);
            if (ownPressure) barometricPressureRow<kLanes>(elevationAt, tAt, barometric, width);
            // The day part's pressure is the radiation's where it is the same formula at
            // the same temperature; cells outside are not taken.
            const double* const pressure =
                pressureRow ? pressureRow + range.first
                            : (ownPressure ? barometric : cells.dayPressure.data());
            // A vapour pressure of -1, which cannot occur, marks that none is given.
            const double* const vaporAt = vaporRow ? vaporRow + range.first : cells.minusOne.data();
            const double* const humidityAt =
                humidityRow ? humidityRow + range.first : cells.zero.data();
            const double* const net = netGiven ? radiationRow + range.first : cells.zero.data();
            const double* const saturationExp = saturationArg;
            double* const saturation = cells.saturation.data();
            double* const vapor = cells.vapor.data();
            double* const rootVapor = cells.rootVapor.data();
#pragma omp simd
            for (int i = 0; i < width; ++i) {
                saturation[i] = penman::saturationOf(saturationExp[i]);
                vapor[i] = penman::vaporPressureOf(vaporAt[i], humidityAt[i], saturation[i]);
            }
            // The root of the vapour pressure is needed only where the long-wave radiation is
            // worked out here. With net radiation given it is already contained in the input, and
            // the root is set to 0.
            if (netGiven)
                std::fill_n(rootVapor, width, 0.0);
            else
                vecmath::sqrt(vapor, rootVapor, width);
            w.fetchAhead();
            const double* const expSlope = cells.expSlope.data();
            const double* const sunshine = cells.sunshine.data();
            const double* const shortwave = cells.shortwave.data();
            // Without net radiation no share of it is formed.
            auto airLoop = [&](auto netOn) {
#pragma omp simd
                for (int i = 0; i < width; ++i) {
                    const penman::PartAir air = penman::partAirOf(
                        step, share, tAt[i], pressure[i], saturation[i], vapor[i], expSlope[i]);
                    slopeOut[i] = air.slopeRatio;
                    scaleOut[i] = air.aerodynamicScale;
                    if constexpr (decltype(netOn)::value)
                        energyOut[i] = penman::topEnergyOf<isDay>(
                            step, air, true, net[i], sunshine[i], shortwave[i], rootVapor[i]);
                    else
                        energyOut[i] = penman::topOwnEnergyOf<isDay>(step, air, sunshine[i],
                                                                     shortwave[i], rootVapor[i]);
                }
            };
            if (netGiven)
                airLoop(std::true_type{});
            else
                airLoop(std::false_type{});
        };
        // A part that was found too short is skipped together with its buffers; layerPass below
        // has an instance that does not read them.
        if (nightPart)
            airPass(std::false_type{}, nightShare, nightTemperatureRow, cells.nightSlope.data(),
                    cells.nightScale.data(), cells.nightEnergy.data());
        w.fetchAhead();
        if (dayPart)
            airPass(std::true_type{}, dayShare, temperatureRow, cells.daySlope.data(),
                    cells.dayScale.data(), cells.dayEnergy.data());
        // From the top down, and strictly in this order: each layer finds the energy that the ones
        // above let through and the leaf area above it.
        for (int k = 1; k <= layers; ++k) {
            w.fetchAhead();
            const size_t at = static_cast<size_t>(k);
            const double* const landuseK = landuseRow[at];
            const double* const laiK = laiRow[at];
            // Null for the last layer, where it is not read, because there the lowest layer is
            // known without it.
            const double* const laiBelow = laiRow[at + 1];
            const double* const coverageK = coverageRow[at];
            const double* const canopyK = canopyRow[at];
            const double* const interceptionK = interceptionRow[at];
            const double* const roughnessK = roughnessRow[at];
            double* const etpK = etpRow[at];
            double* const eipK = eipRow[at];
            double* const etrK = etrRow[at];
            // The exps and logs of the layer over the whole row, ... (cells without the
            // layer, whose values the rates drop, take those of 0 and 1: their nodata
            // would only send the exps and the log the long way)
            std::uint64_t anyFirst = 0, passingBeyond = 0, coverBeyond = 0;
            {
                std::uint64_t* const activeOf = cells.active.data();
                const std::uint64_t* const ownOf = cells.own.data();
                const std::uint64_t* const firstOf = cells.first.data();
                const double* const landuseAt = landuseK + range.first;
                const double* const kExtinct = cells.kExtinct.data();
                const double* const laiAt = laiK + range.first;
                const double* const coverageAt = coverageK + range.first;
                double* const passing = cells.passing.data();
                double* const cover = cells.cover.data();
                const double missing = nodata;
                // The masks and the exps' arguments in one pass (the cover's is taken by
                // day only); the top resistance's log only while a cell has no vegetated
                // layer above.
#pragma omp simd reduction(| : anyFirst, passingBeyond, coverBeyond)
                for (int i = 0; i < width; ++i) {
                    // A cell has the layer if it belongs to this process and the layer's land use
                    // is not nodata.
                    const std::uint64_t active = ownOf[i] & penman::maskOf(landuseAt[i] != missing);
                    activeOf[i] = active;
                    passing[i] = penman::pick(
                        active, penman::extinctionExponent(kExtinct[i], laiAt[i]), 0.0);
                    cover[i] =
                        penman::pick(active, penman::coverExponent(coverageAt[i], laiAt[i]), 0.0);
                    // Tells whether some cell of this process has met no vegetated layer yet. Once
                    // it is 0 the logs of the roughness are not needed in the lower layers, and
                    // the shorter instance of the pass is taken.
                    anyFirst |= firstOf[i] & ownOf[i];
                    passingBeyond |= vecmath::expBeyondFast(passing[i]);
                    coverBeyond |= vecmath::expBeyondFast(cover[i]);
                }
                expRowIn<kLanes>(passing, passing, width, passingBeyond);
                if (dayPart) expRowIn<kLanes>(cover, cover, width, coverBeyond);
                w.fetchAhead();
                if (anyFirst) {
                    double* const logRatio = cells.logRatio.data();
                    const double* const roughnessAt = roughnessK + range.first;
                    std::uint64_t logBeyond = 0;
#pragma omp simd reduction(| : logBeyond)
                    for (int i = 0; i < width; ++i) {
                        // Cells without the layer take a ratio of 1, whose log is 0, so that no
                        // nodata reaches the logarithm.
                        logRatio[i] = penman::pick(activeOf[i], 20 / roughnessAt[i], 1.0);
                        logBeyond |= vecmath::logBeyondFast(logRatio[i]);
                    }
                    vecmath::logRowNoted(logRatio, logRatio, width, logBeyond);
                }
                w.fetchAhead();
            }
            // ... the resistances and the absorbed share per cell, without branches (the
            // values of cells without this layer are dropped by the rates below) ...
            std::uint64_t* const lowestOf = cells.soil.data();
            // The last layer is the lowest one in each cell. Above it a layer counts as the lowest
            // where the leaf area of the next one is nodata, so that cells in one block can end at
            // different layers.
            if (k == layers) {
                std::fill_n(lowestOf, width, penman::maskOf(true));
            } else {
                const double* const belowAt = laiBelow + range.first;
#pragma omp simd
                for (int i = 0; i < width; ++i) lowestOf[i] = penman::maskOf(belowAt[i] == nodata);
            }
            double* const etpAt = etpValues(k);
            double* const eipAt = eipValues(k);
            // The resistances, the absorbed share and the rates of both parts per cell with
            // the running sums, in one pass without branches (the values of cells without
            // this layer are dropped). One instance per combination of the parts, of a
            // first vegetated layer and of lakes in the block or none, so that no test on
            // them is left in the loop.
            auto layerPass = [&](auto nightOn, auto dayOn, auto firstOn, auto lakeOn) {
                const std::uint64_t* const own = cells.own.data();
                const std::uint64_t* const lakeOf = cells.lake.data();
                const double* const landuseAt = landuseK + range.first;
                const double* const laiAt = laiK + range.first;
                const double* const coverageAt = coverageK + range.first;
                const double* const canopyAt = canopyK + range.first;
                const double* const roughnessAt = roughnessK + range.first;
                const double* const windAt = windRow + range.first;
                const double* const interceptionAt = interceptionK + range.first;
                const double* const rseAt = soilResistanceRow + range.first;
                const double* const logRatio = cells.logRatio.data();
                const double* const passingOf = cells.passing.data();
                const double* const coverOf = cells.cover.data();
                const double* const laiScale = cells.laiScale.data();
                const double* const nightSlope = cells.nightSlope.data();
                const double* const nightScale = cells.nightScale.data();
                const double* const daySlope = cells.daySlope.data();
                const double* const dayScale = cells.dayScale.data();
                std::uint64_t* const activeOf = cells.active.data();
                std::uint64_t* const first = cells.first.data();
                double* const top = cells.top.data();
                double* const laiAbove = cells.laiAbove.data();
                double* const nightEnergy = cells.nightEnergy.data();
                double* const dayEnergy = cells.dayEnergy.data();
                double* const soilSum = cells.soilSum.data();
                double* const pot0 = cells.pot0.data();
                double* const eip0 = cells.eip0.data();
                // Members in locals, so that the stores cannot be taken to change them.
                const double missing = nodata, waterRoughness = openWaterRoughness;
#pragma omp simd
                for (int i = 0; i < width; ++i) {
                    const std::uint64_t active = own[i] & penman::maskOf(landuseAt[i] != missing);
                    const std::uint64_t lowest = lowestOf[i];
                    // A lake replaces the lowest layer only; layers above it are computed as
                    // vegetation. In a block without lakes the mask is a constant 0, and the picks
                    // that use it fall away.
                    const std::uint64_t openWater =
                        decltype(lakeOn)::value ? lakeOf[i] & lowest : std::uint64_t{0};
                    // The first vegetated layer sets the resistance that the layers below
                    // build on (in a row without one only the second form).
                    double ra = laiScale[i] * laiAbove[i] + top[i];
                    if constexpr (decltype(firstOn)::value) {
                        const double topRa = penman::topResistanceOf(
                            penman::pick(openWater, waterRoughness, roughnessAt[i]), windAt[i],
                            penman::pick(openWater, openWaterLog, logRatio[i]));
                        ra = penman::pick(first[i], topRa, ra);
                        // Only cells that have this layer note the resistance; the others wait for
                        // the first layer they do have.
                        top[i] = penman::pick(first[i] & active, topRa, top[i]);
                    }
                    // Open water has no leaves: c, LAI and rsc 0, and nothing absorbed.
                    const double c = penman::pick(openWater, 0.0, coverageAt[i]);
                    const double lai = penman::pick(openWater, 0.0, laiAt[i]);
                    const double rsc = penman::pick(openWater, 0.0, canopyAt[i]);
                    const double passing = penman::pick(openWater, 1.0, passingOf[i]);
                    activeOf[i] = active;
                    // Soil evaporation below the lowest layer unless it is open water.
                    const std::uint64_t soilBelow = lowest & ~openWater;
                    // The layer takes up energy only where it covers the ground: with a cover of
                    // 0.8 and leaves that let 0.4 through, it is 0.8 * 0.6 = 0.48.
                    const double absorbed = c * (1 - passing);
                    penman::LayerResult n, d;
                    // Without leaves rsc is 0, so that open water needs no case of its own;
                    // the night part takes no exp.
                    if constexpr (decltype(nightOn)::value) {
                        const double rc =
                            penman::canopyResistanceFrom(c, lai, rsc, false, false, 0);
                        // The energy is handed over in a copy, which comes back as what is left
                        // for the layers below. It is written back only where the layer exists, so
                        // that a gap passes the energy on unchanged.
                        double e = nightEnergy[i];
                        n = penman::penmanMonteithRates(absorbed, e, nightSlope[i], nightScale[i],
                                                        ra, rc, interceptionAt[i], rseAt[i],
                                                        soilBelow, openWater);
                        nightEnergy[i] = penman::pick(active, e, nightEnergy[i]);
                    }
                    // As for the night, but with the exp of the cover, which is computed only if
                    // there is a day part.
                    if constexpr (decltype(dayOn)::value) {
                        const double rc =
                            penman::canopyResistanceFrom(c, lai, rsc, true, false, coverOf[i]);
                        double e = dayEnergy[i];
                        d = penman::penmanMonteithRates(absorbed, e, daySlope[i], dayScale[i], ra,
                                                        rc, interceptionAt[i], rseAt[i], soilBelow,
                                                        openWater);
                        dayEnergy[i] = penman::pick(active, e, dayEnergy[i]);
                    }
                    // The limit of 0 applies to night and day together, so that a negative night
                    // first lessens the day: -0.2 and 1.0 give 0.8.
                    const double etp = std::max(0.0, n.transpiration + d.transpiration);
                    const double eip = std::max(0.0, n.interception + d.interception);
                    const double soil = soilSum[i] + (n.soil + d.soil);
                    // A cell without this layer gets 0, one outside nodata.
                    etpAt[i] = penman::pick(active, etp, penman::pick(own[i], 0.0, missing));
                    eipAt[i] = penman::pick(active, eip, penman::pick(own[i], 0.0, missing));
                    soilSum[i] = penman::pick(active, soil, soilSum[i]);
                    // The total takes in the transpiration and the soil evaporation, while
                    // interception goes into a sum of its own.
                    pot0[i] = penman::pick(active, pot0[i] + (etp + soil), pot0[i]);
                    eip0[i] = penman::pick(active, eip0[i] + eip, eip0[i]);
                    // Raised after the resistance above has been formed, so that it holds the leaf
                    // area above the layer and not that of the layer itself.
                    laiAbove[i] = penman::pick(active, laiAbove[i] + laiAt[i], laiAbove[i]);
                    // From here on the cell has a vegetated layer above and builds on its
                    // resistance.
                    first[i] &= ~active;
                }
            };
            auto withParts = [&](auto firstOn, auto lakeOn) {
                // Turns the flags known only at run time into types, which pick the instance of
                // the pass; the same is done below for the first layer and the lakes. Both parts
                // can be missing in principle, which has its own instance.
                if (nightPart && dayPart)
                    layerPass(std::true_type{}, std::true_type{}, firstOn, lakeOn);
                else if (nightPart)
                    layerPass(std::true_type{}, std::false_type{}, firstOn, lakeOn);
                else if (dayPart)
                    layerPass(std::false_type{}, std::true_type{}, firstOn, lakeOn);
                else
                    layerPass(std::false_type{}, std::false_type{}, firstOn, lakeOn);
            };
            auto withLakes = [&](auto lakeOn) {
                if (anyFirst)
                    withParts(std::true_type{}, lakeOn);
                else
                    withParts(std::false_type{}, lakeOn);
            };
            if (anyLake)
                withLakes(std::true_type{});
            else
                withLakes(std::false_type{});
            w.fetchAhead();
            const std::uint64_t* const activeOf = cells.active.data();
            // The potential values are stored in all cells of the block, nodata outside included,
            // while the real transpiration is set to 0 only where the layer exists and keeps its
            // old value elsewhere.
            store({{etpK, etpAt, nullptr},
                   {eipK, eipAt, nullptr},
                   {etrK, cells.zero.data(), activeOf}});
        }
        {
            const std::uint64_t* const own = cells.own.data();
            const double* const soilSum = cells.soilSum.data();
            const double* const pot0 = cells.pot0.data();
            const double* const eip0 = cells.eip0.data();
            double* const etpAt = etpValues(0);
            double* const eipAt = eipValues(0);
            const double missing = nodata;
#pragma omp simd
            for (int i = 0; i < width; ++i) {
                // A cell of this process without any layer gets the sum it started with, 0, and
                // not nodata.
                etpAt[i] = penman::pick(own[i], pot0[i], missing);
                eipAt[i] = penman::pick(own[i], eip0[i], missing);
            }
            store({{evaporationOut, soilSum, own},
                   {etpRow[0], etpAt, nullptr},
                   {eipRow[0], eipAt, nullptr},
                   {etrRow[0], cells.zero.data(), own}});
        }
    }
    // What the shares have not covered yet, before the sums, which mostly read buffers and leave
    // the memory free.
    w.fetchAllAhead();
    if (gather) {
        // The values each statistic slot takes (the block's buffers, indexed from the
        // block's first column), and per run of this process's cells in one zone their
        // sums, added in column order.
        const int slotsUsed = 2 * (layers + 1) + 3;
        std::vector<const double*>& values = w.slotValues;
        values.resize(static_cast<size_t>(slotsUsed));
        for (int k = 0; k <= layers; ++k) {
            // The other methods have values only in slot 0, which serves both the total and the
            // layer.
            const int made = method == 1 ? k : 0;
            values[static_cast<size_t>(2 * k)] = etpValues(made);
            values[static_cast<size_t>(2 * k + 1)] = method == 1 ? eipValues(made) : etpValues(0);
        }
        values[static_cast<size_t>(slotsUsed - 3)] =
            method == 1 ? cells.soilSum.data() : cells.zero.data();
        values[static_cast<size_t>(slotsUsed - 2)] = cells.corrected.data();
        values[static_cast<size_t>(slotsUsed - 1)] = cells.cloud.data();
        for (int col = std::max(range.first, 1); col <= range.last;) {
            if (!cells.own[static_cast<size_t>(col - range.first)]) {
                ++col;
                continue;
            }
            const double code = zoneRow[col];
            int end = col + 1;
            // The run's end, eight cells at a time while they all belong to it.
            constexpr int kStride = 8;
            // Starts behind the run's first cell and moves on by eight while no cell is outside or
            // in another zone. A run of 21 cells goes from 1 to 9 and 17 this way, and the loop
            // below adds the last 4.
            for (; end + kStride - 1 <= range.last; end += kStride) {
                const std::uint64_t* const ownAt = cells.own.data() + (end - range.first);
                std::uint64_t apart = 0;
#pragma omp simd reduction(| : apart)
                for (int j = 0; j < kStride; ++j)
                    apart |= ~ownAt[j] | penman::maskOf(zoneRow[end + j] != code);
                if (apart) break;
            }
            while (end <= range.last && cells.own[static_cast<size_t>(end - range.first)] &&
                   zoneRow[end] == code)
                ++end;
            const int zone = zoneIndex[zoneCodeOf(code)];
            // A count of 0 means that the row has not met this zone before, so that each zone
            // enters the list once even if it comes in several runs.
            if (counts[static_cast<size_t>(zone)] == 0) touched.push_back(zone);
            counts[static_cast<size_t>(zone)] += end - col;
            double* const sx = &sums[static_cast<size_t>(zone) * slotCount];
            const int from = col - range.first, to = end - range.first;
            // The usual numbers of slots are given as constants, so that the compiler can lay out
            // the sums for them; more layers take the general loop with the same result.
            switch (slotsUsed) {
                case 7:
                    addRunIn<kLanes, 7>(sx, values.data(), from, to, slotsUsed);
                    break;
                case 9:
                    addRunIn<kLanes, 9>(sx, values.data(), from, to, slotsUsed);
                    break;
                case 11:
                    addRunIn<kLanes, 11>(sx, values.data(), from, to, slotsUsed);
                    break;
                default:
                    addRun<0>(sx, values.data(), from, to, slotsUsed);
            }
            col = end;
        }
    }
}

bool verdunstungsmodellklasse::dayPressureRange(double& low, double& high) const {
    // Over the cells of every zone: the pressure grid's values, or the elevations and
    // temperatures, whose corners bound the barometric pressure (each of its operations
    // is monotonic in each argument).
    const double* const* values[2] = {airPressureGrid ? airPressureGrid : elevationGrid,
                                      airPressureGrid ? airPressureGrid : temperatureGrid};
    // Starts from an empty range, with the lower limit above the upper one, which is how the
    // absence of cells is noticed afterwards.
    double lo0 = std::numeric_limits<double>::infinity(), hi0 = -lo0, lo1 = lo0, hi1 = -lo0;
    int bad = 0;
#pragma omp parallel for schedule(runtime) reduction(min                               \
                                                     : lo0, lo1) reduction(max         \
                                                                           : hi0, hi1) \
    reduction(|                                                                        \
              : bad)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        const double* const zoneRow = zoneGrid[row];
        const double* const a = values[0][row];
        const double* const b = values[1][row];
        for (int col = range.first; col <= range.last; ++col) {
            // Cells of other processes in these rows are taken too. They can only widen the range,
            // which still holds for this process's cells.
            if (zoneRow[col] == nodata) continue;
            // Comparisons with NaN are false, so that std::min and std::max could pass over such a
            // value unnoticed; hence a flag of its own.
            bad |= !(std::isfinite(a[col]) && std::isfinite(b[col]));
            lo0 = std::min(lo0, a[col]);
            hi0 = std::max(hi0, a[col]);
            lo1 = std::min(lo1, b[col]);
            hi1 = std::max(hi1, b[col]);
        }
    }
    // False means no range, and computeCells then lets the cells take the sum. It covers values
    // that are not finite as well as rows without a valid cell.
    if (bad || !(lo0 <= hi0)) return false;
    if (airPressureGrid) {
        low = lo0;
        high = hi0;
    } else {
        // Also refuses temperatures of -200 degrees or below, at which the bounds from the corners
        // are not relied on.
        if (!(lo1 > -200)) return false;
        low = std::numeric_limits<double>::infinity();
        high = -low;
        // The four combinations of lowest and highest elevation and temperature. Which corner
        // gives the limit depends on the signs, so all of them are tried.
        for (double z : {lo0, hi0})
            for (double t : {lo1, hi1}) {
                const double p = penman::barometricPressure(z, t);
                low = std::min(low, p);
                high = std::max(high, p);
            }
    }
    // A margin for exp, which is not proven monotonic to the last bit.
    low -= 1e-12 * std::fabs(low);
    high += 1e-12 * std::fabs(high);
    return true;
}

std::vector<zonalstatistic*> verdunstungsmodellklasse::cellLoopStatistics() const {
    std::vector<zonalstatistic*> slots;
    // In response unit mode the values of most cells come only from copyResponseUnits after the
    // loop, so that the sums have to wait for the grids.
    if (hruMode) return slots;
    const bool layersAdded = params.etMethod == 1;
    auto take = [&](const Statistic& s, bool added) {
        // A null entry keeps the place of a statistic that is not added, since the slot number is
        // fixed by the order of these calls and computeBlock fills its values by the same numbers.
        slots.push_back(added && s.file && s.file->layout > 0 ? s.file.get() : nullptr);
    };
    for (int k = 0; k <= vegetationLayers; ++k) {
        take(etpStatistics[static_cast<size_t>(k)], k == 0 || layersAdded);
        take(eipStatistics[static_cast<size_t>(k)], k == 0 || layersAdded);
    }
    take(potentialEvaporationStatistics, true);
    take(radiationStatistics, true);
    take(cloudinessStatistics, true);
    bool any = false;
    for (const zonalstatistic* z : slots) {
        // The loop counts each cell as 1. As soon as one statistic has a weight grid, all of them
        // are left to addStatistics.
        if (z && z->weightGrid) return {};
        any = any || z;
    }
    // Without a single statistic to fill, an empty list spares the loop the summing.
    if (!any) slots.clear();
    return slots;
}

void verdunstungsmodellklasse::addRowSums(const std::vector<zonalstatistic*>& slots) {
    // The lists are in row order, whichever thread made them, so that the sums round the same for
    // any number of threads. Slots in the lists have a statistic, as computeRow leaves the others
    // out.
    for (const std::vector<RowSum>& part : rowSums_)
        for (const RowSum& p : part) {
            zonerecord& z = slots[static_cast<size_t>(p.slot)]->zones[p.zone];
            // The number of cells goes into both counters, because each cell has the weight 1
            // here.
            z.n += p.n;
            z.RelCellSum += p.n;
            z.sx += p.sx;
        }
}

void verdunstungsmodellklasse::copyResponseUnits() {
    if (!hruMode) return;
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            // Skips the master cells, which have their own values, and leaves the cells that the
            // block has set to nodata. Each takes the values of the cell that its response unit
            // names.
            if (!ownCell(row, col) || masterHruGrid[row][col] != nodata) continue;
            const hruentry& unit = responseUnitOf(row, col);
            auto copy = [&](Matrix m) { m[row][col] = m[unit.row][unit.col]; };
            // Covers the grids that addStatistics reads afterwards; a further output with
            // statistics would have to be copied here as well.
            for (int k = 0; k <= vegetationLayers; ++k) {
                copy(potentialTranspiration[k]);
                copy(potentialInterceptionEvap[k]);
            }
            copy(potentialEvaporation);
            copy(correctedRadiation);
            copy(cloudinessGrid);
        }
    }
}

void verdunstungsmodellklasse::addStatistics() {
    // The way for steps without sums from the cell loop: one pass over the grid per statistic. The
    // mask limits it to the cells of this process, as the loop does with its own mask.
    zonalstatistic::CellMask own;
    own.regions = mpiRegionsGrid;
    own.process = processNumber;
    auto add = [&](Statistic& s, Matrix values, Matrix zeroWhereNodata) {
        if (!s.file) return;
        // A copy per statistic, so that the land use of one layer does not stay in the mask for
        // the next statistic.
        zonalstatistic::CellMask mask = own;
        mask.zeroWhereNodata = zeroWhereNodata;
        s.file->addGridValues(values, zoneGrid, zoneIndex, validColumns, firstRow, lastRow, nodata,
                              mask);
    };
    // Only Penman-Monteith adds to the statistics of the layers, as layersAdded decides in
    // cellLoopStatistics. The layers hand over their land use grid, while the totals below need
    // none.
    if (params.etMethod == 1)
        for (int k = 1; k <= vegetationLayers; ++k) {
            add(etpStatistics[k], potentialTranspiration[k], landuseGrids[k]);
            add(eipStatistics[k], potentialInterceptionEvap[k], landuseGrids[k]);
        }
    add(etpStatistics[0], potentialTranspiration[0], nullptr);
    add(eipStatistics[0], potentialInterceptionEvap[0], nullptr);
    add(potentialEvaporationStatistics, potentialEvaporation, nullptr);
    add(radiationStatistics, correctedRadiation, nullptr);
    add(cloudinessStatistics, cloudinessGrid, nullptr);
}
