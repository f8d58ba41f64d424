// The yearly glacier update on a generated grid (default 2000 x 2000 cells of 100 m):
// square glaciers of tens to thousands of cells, each inside one subbasin, every second
// one gaining and the others losing 15 % of their area. Times the update (the volume and
// area change with its passes, then the redistribution of the mass balance), one plain
// pass over every cell of the grid for comparison, and the same for 100 glaciers of the
// same total area. Usage: korvo_bench_glacier [cells per side] [glaciers]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/memoryhandling.h"
#include "surface/glacierlist.h"

namespace {

constexpr double kCellSize = 100;
constexpr double kNodata = -9999;

// A 1-based grid over contiguous rows.
struct Grid {
    Grid(int n, double value) : cells(static_cast<size_t>(n + 1) * (n + 1), value), rows(n + 2) {
        for (int r = 1; r <= n; ++r) rows[r] = cells.data() + static_cast<size_t>(r) * (n + 1);
    }
    Matrix get() { return rows.data(); }
    std::vector<double> cells;
    std::vector<double*> rows;
};

struct Result {
    double updateSeconds = 0, passSeconds = 0;
    int maxPasses = 0;
    long totalPasses = 0;
    long glacierCells = 0;
};

double volumeOf(double area) { return 28.5 * std::pow(area, 1.36); }

// Glaciers of the given sides, one per slot of slotSize cells (slots in rows), each slot
// its own subbasin.
Result run(int n, const std::vector<int>& sides, int slotSize) {
    Grid subbasin(n, kNodata), elevation(n, 0), fraction(n, 0), code(n, -9999);
    Grid oldFraction(n, 0), oldCode(n, -9999), massBalance(n, 0), oldMassBalance(n, 0);
    Grid firn(n, kNodata);
    std::vector<ColumnRange> columns(static_cast<size_t>(n) + 1, ColumnRange{1, n});
    const int perRow = n / slotSize;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            const int slot = std::min((r - 1) / slotSize, perRow - 1) * perRow +
                             std::min((c - 1) / slotSize, perRow - 1);
            subbasin.get()[r][c] = slot + 1;
            elevation.get()[r][c] = 3000 - 0.5 * r + 0.1 * c;
        }
    std::vector<double> coveredCells(sides.size(), 0);
    Result result;
    for (size_t k = 0; k < sides.size(); ++k) {
        const int s = sides[k];
        const int top = static_cast<int>(k / perRow) * slotSize + (slotSize - s) / 2 + 1;
        const int left = static_cast<int>(k % perRow) * slotSize + (slotSize - s) / 2 + 1;
        for (int r = top; r < top + s; ++r)
            for (int c = left; c < left + s; ++c) {
                const bool edge = r == top || c == left || r == top + s - 1 || c == left + s - 1;
                fraction.get()[r][c] = edge ? 0.5 : 1;
                code.get()[r][c] = static_cast<double>(k + 1);
                firn.get()[r][c] = 0;
                coveredCells[k] += fraction.get()[r][c];
                ++result.glacierCells;
            }
    }
    // Every second glacier gains, the others lose 15 % of their area.
    for (size_t k = 0; k < sides.size(); ++k) {
        const double area = coveredCells[k] * kCellSize * kCellSize / 1e6;
        const double target = area * (k % 2 == 0 ? 1.15 : 0.85);
        const double mm = (volumeOf(target) - volumeOf(area)) * 0.85 * 1000 * 1e6 /
                          (kCellSize * kCellSize * coveredCells[k]);
        const int s = sides[k];
        const int top = static_cast<int>(k / perRow) * slotSize + (slotSize - s) / 2 + 1;
        const int left = static_cast<int>(k % perRow) * slotSize + (slotSize - s) / 2 + 1;
        for (int r = top; r < top + s; ++r)
            for (int c = left; c < left + s; ++c) massBalance.get()[r][c] = mm;
    }
    memory_handling memory;
    Matrix3d stack = memory.matrix3d(1, n, 1, n, 2, n);
    GlacierGrids g;
    g.nrows = g.ncols = n;
    g.validColumns = columns.data();
    g.nodata = kNodata;
    g.cellSize = kCellSize;
    g.subbasin = subbasin.get();
    g.elevation = elevation.get();
    g.fraction = fraction.get();
    g.code = code.get();
    g.oldFraction = oldFraction.get();
    g.oldCode = oldCode.get();
    g.massBalance = massBalance.get();
    g.oldMassBalance = oldMassBalance.get();
    g.firnTotal = firn.get();
    g.firnStack = stack;
    g.firnLevels = 2;
    GlacierSettings settings;
    settings.numElevBands = 5;
    settings.extraWeightFactorBand0 = 1;
    GlacierList list(g, settings, nullptr);
    list.buildGlacierList();
    list.initialiseRecords();
    oldFraction.cells = fraction.cells;
    oldCode.cells = code.cells;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    list.evaluateGlacierBalance();
    list.sumGlacierMassBalance(-1);
    result.updateSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.maxPasses = list.lastMaxPasses;
    result.totalPasses = list.lastTotalPasses;

    // One plain pass: what a whole-grid scan per glacier and pass would cost each time.
    const auto passStart = Clock::now();
    double sum = 0;
    for (int r = 1; r <= n; ++r) {
        const ColumnRange range = columns[r];
        for (int c = range.first; c <= range.last; ++c)
            if (subbasin.get()[r][c] != kNodata && code.get()[r][c] >= 0)
                sum += fraction.get()[r][c] * massBalance.get()[r][c];
    }
    result.passSeconds = std::chrono::duration<double>(Clock::now() - passStart).count();
    std::fprintf(stderr, "checksum %.6g\n", sum);
    memory.freeMatrix3d(stack, 1, n);
    return result;
}

void report(const char* label, size_t glaciers, const Result& r) {
    std::printf(
        "%s: %zu glaciers, %ld glacier cells: update %.4f s, passes max %d total %ld; one plain "
        "grid pass %.4f s (update = %.1f grid passes)\n",
        label, glaciers, r.glacierCells, r.updateSeconds, r.maxPasses, r.totalPasses, r.passSeconds,
        r.updateSeconds / r.passSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    // Sides 5 to 56 cells: 25 to 3136 cells per glacier.
    std::vector<int> sides(static_cast<size_t>(count));
    long cells = 0;
    for (int k = 0; k < count; ++k) {
        sides[k] = 5 + (k * 37) % 52;
        cells += static_cast<long>(sides[k]) * sides[k];
    }
    const int slots = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    report("many", sides.size(), run(n, sides, n / slots));
    // 100 glaciers of the same total area.
    const int few = 100;
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells) / few)));
    report("few", few, run(n, std::vector<int>(few, side), n / 10));
    return 0;
}
