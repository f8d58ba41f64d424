// GlacierList: building the records, area sums, shrink and grow cells, the yearly
// volume and area change and the redistribution of the mass balance.
#include "surface/glacierlist.h"

#include <algorithm>
#include <cmath>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace {

// Turns the yearly mass balance of each glacier into a change of its volume and area and writes
// that change into the fraction and code grids. buildGlacierList makes the records and cell lists,
// which share one index, and initialiseRecords gives them volumes and bands; both come before
// evaluateGlacierBalance. That method sums the volume change, derives the cells to add or remove
// and works them off through the bands, taking in new cells where needed. sumGlacierMassBalance
// then spreads the balance of the changed areas over the present cells. The bands point into the
// grids, so the grids must stay in place.
constexpr double kLeftGlacier = -9999;  // the code of a cell that lost its glacier
constexpr double kTolerance = 1e-5;
constexpr int kMaxPasses = 31;

}  // namespace

// Both a negative code and a code without a record give -1, so callers need just one test before
// they index glaciers or lists_.
int GlacierList::knownIndex(double codeValue) const {
    const int code = static_cast<int>(codeValue);
    if (code < 0) return -1;
    const auto it = glacierIndex.find(code);
    return it == glacierIndex.end() ? -1 : it->second;
}

void GlacierList::buildGlacierList() {
    const GlacierGrids& g = grids_;
    glaciers.clear();
    glacierIndex.clear();
    const double cellArea = g.cellSize * g.cellSize;
    for (int row = 1; row <= g.nrows; ++row) {
        const ColumnRange range = g.validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            const double sub = g.subbasin[row][col];
            if (sub == g.nodata) continue;
            const double f = g.fraction[row][col];
            const double c = g.code[row][col];
            if (!(f > 0 && c > 0)) continue;
            const int code = static_cast<int>(c);
            auto it = glacierIndex.find(code);
            if (it == glacierIndex.end()) {
                glacierrecord r;
                r.code = code;
                r.cellSize = g.cellSize;
                r.VAscaling = settings_.VAscaling;
                r.VAexponent = settings_.VAexponent;
                r.numElevBands = settings_.numElevBands;
                r.extraWeightFactorBand0 = settings_.extraWeightFactorBand0;
                r.subbasin = static_cast<int>(sub);
                it = glacierIndex.emplace(code, static_cast<int>(glaciers.size())).first;
                glaciers.push_back(std::move(r));
            }
            // The reference is taken after push_back, which may move the records and would leave
            // an earlier reference dangling.
            glacierrecord& r = glaciers[it->second];
            if (static_cast<int>(sub) != r.subbasin) {
                if (diag_)
                    *diag_ << "FATAL: \n\n=======================================\n"
                           << "!!!! ERROR !!!! \n\n"
                           << "glacier " << code << " is located in more than one subbasin:\n"
                           << "First cell was found in subbasin " << r.subbasin << ",\n"
                           << "whereas the cell in row " << row << " and col " << col
                           << " belongs to subbasin " << sub
                           << ".\nPlease make sure that each single glacier belongs to one "
                              "specific subbasin only."
                           << "[end-entry]";
                throwCode(errorcode::kGlacierSubbasins);
            }
            // The range of a new glacier: its first cell and its firn-free cells.
            r.addCell(g.firnTotal[row][col] == 0, f, g.elevation[row][col], cellArea);
        }
    }
    buildCellLists();
}

// Needs a scan of its own after all records exist: cells with a known code belong in the list even
// at fraction 0, and such a cell may come before the first ice-covered cell of its glacier. Cells
// are stored as zero-based row-major numbers, so with 100 columns row 3, column 5 becomes 204.
void GlacierList::buildCellLists() {
    const GlacierGrids& g = grids_;
    lists_.assign(glaciers.size(), CellList{});
    std::vector<std::vector<std::int32_t>> found(glaciers.size());
    for (int row = 1; row <= g.nrows; ++row) {
        const ColumnRange range = g.validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (g.subbasin[row][col] == g.nodata) continue;
            const int i = knownIndex(g.code[row][col]);
            if (i >= 0) found[i].push_back((row - 1) * g.ncols + (col - 1));
        }
    }
    for (size_t i = 0; i < glaciers.size(); ++i) addToList(static_cast<int>(i), found[i]);
}

// Merges new cells into the sorted list, drops duplicates and widens the bounding box. Nothing is
// removed when a cell leaves the glacier, so users of the list must compare the current code
// themselves. An empty box has rowMax below rowMin and takes its first bounds from the first cell.
// The sort is needed because the grow passes may append in several runs.
void GlacierList::addToList(int glacier, std::vector<std::int32_t>& added) {
    if (added.empty()) return;
    CellList& list = lists_[glacier];
    std::sort(added.begin(), added.end());
    std::vector<std::int32_t> merged;
    merged.reserve(list.cells.size() + added.size());
    std::merge(list.cells.begin(), list.cells.end(), added.begin(), added.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    list.cells.swap(merged);
    for (std::int32_t i : added) {
        const int row = rowOf(i), col = colOf(i);
        if (list.rowMax < list.rowMin) {
            list.rowMin = list.rowMax = row;
            list.colMin = list.colMax = col;
        }
        list.rowMin = std::min(list.rowMin, row);
        list.rowMax = std::max(list.rowMax, row);
        list.colMin = std::min(list.colMin, col);
        list.colMax = std::max(list.colMax, col);
    }
    added.clear();
}

// The order counts: the volume comes from the area summed while building, the old area from the
// old volume, and the bands must exist before collectShrinkCells can put cells into them.
void GlacierList::initialiseRecords() {
    for (glacierrecord& r : glaciers) {
        r.computeVolumeFromArea();
        r.oldVolume = r.volume;
        r.computeOldAreaFromOldVolume();  // raises the old volume to the smallest one
        r.createElevationBands();
    }
    collectShrinkCells(-1);
}

// Only adds to the records, so callers that want fresh sums set cellCount and area to zero first.
// The code test passes over listed cells that have since left the glacier.
void GlacierList::sumGlacierAreas(int code, bool extendRange) {
    const GlacierGrids& g = grids_;
    const double cellArea = g.cellSize * g.cellSize;
    for (size_t i = 0; i < glaciers.size(); ++i) {
        glacierrecord& r = glaciers[i];
        if (!selected(static_cast<int>(i), code)) continue;
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            if (codeOf(row, col) != r.code) continue;
            r.addCell(extendRange, g.fraction[row][col], g.elevation[row][col], cellArea);
        }
    }
}

// Compares with the four direct neighbours. Ice-free cells with a different code count as other,
// while the edge of the grid does not.
bool GlacierList::hasOtherCodeNeighbour(int row, int col) const {
    const double own = grids_.code[row][col];
    Matrix c = grids_.code;
    return (row > 1 && c[row - 1][col] != own) || (col < grids_.ncols && c[row][col + 1] != own) ||
           (row < grids_.nrows && c[row + 1][col] != own) || (col > 1 && c[row][col - 1] != own);
}

void GlacierList::collectShrinkCells(int code) {
    const GlacierGrids& g = grids_;
    for (size_t i = 0; i < glaciers.size(); ++i)
        if (selected(static_cast<int>(i), code)) glaciers[i].resetBands();
    // Strict: firn-free border and partly covered cells.
    for (size_t i = 0; i < glaciers.size(); ++i) {
        glacierrecord& r = glaciers[i];
        if (!selected(static_cast<int>(i), code)) continue;
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            const double f = g.fraction[row][col];
            if (codeOf(row, col) != r.code || !(f > 0) || !(g.firnTotal[row][col] <= 0)) continue;
            if (hasOtherCodeNeighbour(row, col) || f < 1)
                r.addCellToBand(&g.fraction[row][col], &g.code[row][col], g.elevation[row][col]);
        }
    }
    // Relaxed, for a glacier the strict pass left without cells.
    for (size_t i = 0; i < glaciers.size(); ++i) {
        // The relaxed pass drops the firn condition and accepts fraction 0. Cells just taken in by
        // growPass have that fraction, so after a rebuild of the bands they can enter only here.
        glacierrecord& r = glaciers[i];
        if (!selected(static_cast<int>(i), code) || r.bandCellCount != 0) continue;
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            const double f = g.fraction[row][col];
            if (codeOf(row, col) != r.code) continue;
            if (hasOtherCodeNeighbour(row, col) || (f >= 0 && f < 1))
                r.addCellToBand(&g.fraction[row][col], &g.code[row][col], g.elevation[row][col]);
        }
    }
}

// Searches the glacier's bounding box widened by one cell and takes in free cells beside a fully
// covered one. A cell taken here gets fraction 0 and feeding needs fraction 1, so one pass adds a
// single ring at most. The list and its box stay as they are until the caller hands added to
// addToList.
bool GlacierList::growPass(int glacier, bool storeFirn, bool fractionAtMostZero,
                           std::vector<std::int32_t>& added) {
    const GlacierGrids& g = grids_;
    glacierrecord& r = glaciers[glacier];
    const CellList& list = lists_[glacier];
    if (list.rowMax < list.rowMin) return false;
    const double code = r.code;
    // A feeding neighbour: same subbasin, fully glacierized, this glacier's code.
    auto feeds = [&](int row, int col, int nrow, int ncol) {
        return g.subbasin[nrow][ncol] == g.subbasin[row][col] && g.fraction[nrow][ncol] == 1 &&
               codeOf(nrow, ncol) == r.code;
    };
    bool changed = false;
    const int rowFirst = std::max(1, list.rowMin - 1), rowLast = std::min(g.nrows, list.rowMax + 1);
    for (int row = rowFirst; row <= rowLast; ++row) {
        const ColumnRange range = g.validColumns[row];
        const int colFirst = std::max(range.first, list.colMin - 1);
        const int colLast = std::min(range.last, list.colMax + 1);
        for (int col = colFirst; col <= colLast; ++col) {
            if (g.subbasin[row][col] == g.nodata) continue;
            const double f = g.fraction[row][col];
            // The strict form wants exactly 0; the other also lets negative fractions through.
            if (fractionAtMostZero ? !(f <= 0) : f != 0) continue;
            const int neighbours[4][2] = {
                {row - 1, col}, {row, col + 1}, {row + 1, col}, {row, col - 1}};
            bool take = false;
            double firn = 0;
            if (storeFirn) {
                // Pass A: a cell outside every glacier next to a firn-free feeding cell.
                if (codeOf(row, col) >= 0) continue;
                for (const auto& n : neighbours) {
                    if (n[0] < 1 || n[0] > g.nrows || n[1] < 1 || n[1] > g.ncols) continue;
                    if (feeds(row, col, n[0], n[1]) && g.firnTotal[n[0]][n[1]] < 0.0001) {
                        take = true;
                        break;
                    }
                }
            } else {
                // Pass B: any free cell next to a feeding cell takes over its firn.
                for (const auto& n : neighbours) {
                    if (n[0] < 1 || n[0] > g.nrows || n[1] < 1 || n[1] > g.ncols) continue;
                    if (feeds(row, col, n[0], n[1])) {
                        take = true;
                        firn = g.firnTotal[n[0]][n[1]];
                        break;
                    }
                }
            }
            if (!take) continue;
            // A negative fraction is raised to 0 so that the later change starts from no ice, and
            // the code is set because changeCellFractions skips members with a negative code. The
            // area itself grows only when the bands are changed.
            g.fraction[row][col] = 0;
            g.code[row][col] = code;
            g.firnTotal[row][col] = firn;
            // Level 0 holds the total and the levels above share it equally: a firn of 12 over 4
            // levels gives 12, then 3 in each. With firnLevels = 0 the loop does not run, so there
            // is no division by zero.
            if (g.firnStack && g.firnLevels >= 0) {
                double* levels = g.firnStack[row][col];
                levels[0] = firn;
                for (int l = 1; l <= g.firnLevels; ++l)
                    levels[l] = storeFirn ? 0 : firn / g.firnLevels;
            }
            r.addCellToBand(&g.fraction[row][col], &g.code[row][col], g.elevation[row][col]);
            added.push_back((row - 1) * g.ncols + (col - 1));
            changed = true;
        }
    }
    return changed;
}

// Tries the passes from the strictest to the loosest and goes on only while the bands have no
// cells. changedB skips the third pass when pass B took cells that did not raise bandCellCount.
// The new cells join the list at the end, so the recount that follows can see them.
void GlacierList::collectGrowCells(int code) {
    const auto it = glacierIndex.find(code);
    if (code < 0 || it == glacierIndex.end()) return;
    const int i = it->second;
    glacierrecord& r = glaciers[i];
    r.resetBands();
    std::vector<std::int32_t> added;
    growPass(i, true, false, added);
    bool changedB = false;
    if (r.bandCellCount == 0) changedB = growPass(i, false, false, added);
    if (!changedB && r.bandCellCount == 0) growPass(i, true, true, added);
    if (r.bandCellCount == 0) growPass(i, false, true, added);
    addToList(i, added);
}

void GlacierList::recount(int glacier) {
    glacierrecord& r = glaciers[glacier];
    r.cellCount = 0;
    r.area = 0;
    r.clearRange();
    // The rebuilt bands span the range of all the glacier's cells.
    sumGlacierAreas(r.code, true);
}

void GlacierList::evaluateGlacierBalance() {
    const GlacierGrids& g = grids_;
    lastMaxPasses = 0;
    lastTotalPasses = 0;
    for (size_t i = 0; i < glaciers.size(); ++i) {
        glacierrecord& r = glaciers[i];
        r.cellCount = 0;
        r.area = 0;
        r.clearRange();
        // Each update starts from the volume stored at the end of the one before, so the changes
        // add up over the calls.
        r.volume = r.oldVolume;
    }
    sumGlacierAreas(-1, true);
    for (glacierrecord& r : glaciers) r.createElevationBands();
    collectShrinkCells(-1);

    const double cellArea = g.cellSize * g.cellSize;
    // The volumes of all glaciers are summed before any area changes, because growing and
    // shrinking alter the codes and fractions read here.
    for (size_t i = 0; i < glaciers.size(); ++i) {
        glacierrecord& r = glaciers[i];
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            const double f = g.fraction[row][col];
            if (codeOf(row, col) != r.code || !(f >= 0)) continue;
            // Only the change since the old balance counts. A difference of -900 with iceDensity
            // 0.9, fraction 0.5 and a cell size of 1000 gives -900 / 0.9 * 0.5 / 1000 * 1 = -0.5.
            r.volume += (g.massBalance[row][col] - g.oldMassBalance[row][col]) /
                        settings_.iceDensity * f / 1000 * cellArea / 1e6;
        }
    }
    if (diag_)
        *diag_ << "DEBUG: Glacierbalance\n"
               << "[end-entry]";

    for (size_t i = 0; i < glaciers.size(); ++i) {
        glacierrecord& r = glaciers[i];
        r.computeAreaFromVolume();
        r.computeCellsToChange();
        if (diag_)
            *diag_ << "DEBUG: "
                   << "Glacier:\t" << static_cast<long>(i) << "\n"
                   << "Old Volume:\t" << r.oldVolume << "\n"
                   << "New Volume:\t" << r.volume << "\n"
                   << "Old Area:\t" << r.oldArea << "\n"
                   << "New Area:\t" << r.area << "\n"
                   << "[end-entry]";
        double e = r.cellsToChange;
        int passes = 0;
        bool rebuilt = false;
        while (std::fabs(e) > kTolerance) {
            // e is the number of cells still to place, positive to grow and negative to shrink.
            // Counting comes first because the bands mark the members that cannot move in this
            // direction, and the spreading below leaves those out.
            const double changeable = r.countChangeableCells(e);
            bool applied = false;
            if (!r.bands.empty() && changeable > 0) {
                const double perCell = r.computeChangePerCell(true, e);
                if (diag_)
                    *diag_ << "DEBUG: "
                           << "number of cells to add: \t" << e << "\n"
                           << "number of changeable cells: \t" << changeable << "\n"
                           << "fraction of cells to add per iteration: \t" << perCell
                           << "[end-entry]";
                double remainder = 0;
                for (int l = 0; l < r.numElevBands; ++l)
                    remainder += r.changeBandFractions(l, perCell);
                // The parts the bands could not place become the new demand: with e = 2 and two
                // bands that leave 0 and 0.4, the next pass works on 0.4.
                e = remainder;
                applied = std::fabs(e) <= kTolerance;
            }
            if (!applied) {
                if (e > 0) {
                    if (diag_)
                        *diag_ << "DEBUG: "
                               << "growing the glacier..."
                               << "[end-entry]";
                    collectGrowCells(r.code);
                } else if (diag_) {
                    *diag_ << "DEBUG: "
                           << "shrinking the glacier..."
                           << "[end-entry]";
                }
                // Cells that lost their ice expose new border cells, and growing adds members, so
                // the bands are rebuilt in this order: the recount gives the elevation range, the
                // range gives the bands, and then the cells are sorted into them.
                recount(static_cast<int>(i));
                r.createElevationBands();
                collectShrinkCells(r.code);
                rebuilt = true;
            }
            if (++passes >= kMaxPasses) {
                if (diag_)
                    *diag_ << "WARNING: \n----------- WARNING: ----------\nThere were too many "
                              "iterations when trying to remove or add glacier areas for glacier"
                           << static_cast<long>(i) << "\n-----------------------------\n"
                           << "[end-entry]";
                // Whatever is left in e at this point is given up, and the glacier keeps the area
                // reached so far.
                break;
            }
        }
        lastMaxPasses = std::max(lastMaxPasses, passes);
        lastTotalPasses += passes;
        if (diag_)
            *diag_ << "DEBUG: "
                   << "---------------------------------\n\n"
                   << "[end-entry]";
        // The recount of a grow or shrink pass precedes that pass's change: the area the
        // next update starts from is the one the cells have now.
        if (rebuilt) recount(static_cast<int>(i));
        r.oldArea = r.area;
        r.oldVolume = r.volume;
    }
}

// Keeps the balance times fraction of the old cells when their area changes. If one cell keeps
// fraction 1 with a balance of -100 and another with fraction 0.5 and -200 is lost, the sum is
// -100 and the shift -100 / 1, so the first ends at -200, which equals -100 + 0.5 * -200 from
// before.
void GlacierList::sumGlacierMassBalance(int code) {
    const GlacierGrids& g = grids_;
    for (size_t i = 0; i < glaciers.size(); ++i) {
        if (!selected(static_cast<int>(i), code)) continue;
        glacierrecord& r = glaciers[i];
        r.massBalanceSum = 0;
        r.fractionSum = 0;
        // A glacier's list holds every cell that ever carried its code, so its old cells too.
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            const int oldCode = static_cast<int>(g.oldCode[row][col]);
            if (oldCode != r.code) continue;
            const double mb = g.massBalance[row][col];
            if (codeOf(row, col) == oldCode)
                r.massBalanceSum += (g.oldFraction[row][col] - g.fraction[row][col]) * mb;
            else
                r.massBalanceSum += mb * g.oldFraction[row][col];
        }
        // A separate loop, because cells gained since the old state carry another old code and
        // were passed over above, yet they take their part of the shift.
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            if (codeOf(row, col) == r.code) r.fractionSum += g.fraction[row][col];
        }
        // A glacier with no ice left has no cells to carry the sum, so the shift is 0 and the
        // division by zero is avoided.
        r.massBalanceShift = r.fractionSum > 0 ? r.massBalanceSum / r.fractionSum : 0;
        for (std::int32_t k : lists_[i].cells) {
            const int row = rowOf(k), col = colOf(k);
            if (codeOf(row, col) == r.code) g.massBalance[row][col] += r.massBalanceShift;
        }
    }
}
