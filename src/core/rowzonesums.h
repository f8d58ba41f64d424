// RowZoneSums: zone sums of a pass over the cells taken row by row in parallel. Each row adds
// into its own partial sums, and the rows are merged into the zone records in row order, so
// the records get the same values for any number of threads.
#pragma once

#include <omp.h>

#include <limits>
#include <vector>

#include "core/memoryhandling.h"
#include "core/parallel.h"
#include "core/zonerecord.h"

class zonalstatistic;

// The weight of column col inside a weight grid's row: its value, or 1 where it holds no
// data.
inline double weightInside(const double* row, double nodata, int col) {
    return row[col] > nodata ? row[col] : 1;
}
// The weight a weight grid's row (nullptr: a row outside the grid, or no grid) gives
// column col: weightInside, or 1 outside the grid.
inline double rowWeight(const double* row, int cols, double nodata, int col) {
    return row && col >= 1 && col <= cols ? weightInside(row, nodata, col) : 1;
}

// The weight a statistics file's weight grid gives cell (row, col), as rowWeight.
inline double cellWeight(Matrix grid, int rows, int cols, double nodata, int row, int col) {
    return rowWeight(grid && row >= 1 && row <= rows ? grid[row] : nullptr, cols, nodata, col);
}

class RowZoneSums {
  public:
    // Forgets the targets of the previous pass (their memory is kept).
    void clearTargets();
    // A set of zone records zones[0..zoneCount] the pass adds to; weightGrid (nullptr for
    // none) weighs addValue as a statistics file's weight grid does. Returns its index.
    int target(zonerecord* zones, int zoneCount, Matrix weightGrid = nullptr, int weightRows = 0,
               int weightCols = 0);
    // The zones and weight grid of a statistics file; -1 (adds dropped) when the file is
    // missing or writes nothing.
    int target(zonalstatistic* file);

    struct Partial {
        int target, zone;
        double n, rel, sx;
        void add(double weight, double relative, double value) {
            n += weight;
            rel += relative;
            sx += value;
        }
    };

    // The partial sums of one row.
    class Row {
      public:
        // Adds n, rel and sx to the n, RelCellSum and sx of zone of target (none when the
        // target is -1).
        void add(int target, int zone, double n, double rel, double sx) {
            if (target >= 0) slot(target, zone).add(n, rel, sx);
        }
        // The partial sums of zone of target (not -1) in this row, which add adds to; they
        // stay in place until the row's sums are taken.
        Partial& slot(int target, int zone) {
            return touch(
                slots_[static_cast<size_t>(owner_.base_[static_cast<size_t>(target)] + zone)],
                target, zone);
        }
        // What zonalstatistic::addValue adds for cell (row, col) with the target's weights.
        void addValue(int target, int row, int col, int zone, double value, double weight) {
            if (target < 0) return;
            if (row != row_) enterRow(row);
            const TargetRow& g = targetRows_[static_cast<size_t>(target)];
            const double w = rowWeight(g.weights, g.cols, g.nodata, col);
            touch(g.slots[zone], target, zone).add(weight, w * weight, value * w * weight);
        }

        // The weights addValue gives the cells of grid row row for target (not -1): rowWeight
        // of weights (nullptr: every weight is 1), cols and nodata.
        struct Weighting {
            const double* weights;
            int cols;
            double nodata;
        };
        Weighting weighting(int target, int row) {
            if (row != row_) enterRow(row);
            const TargetRow& g = targetRows_[static_cast<size_t>(target)];
            return {g.weights, g.cols, g.nodata};
        }

      private:
        friend class RowZoneSums;
        explicit Row(const RowZoneSums& owner) : owner_(owner) {}
        // Moves the touched partial sums into out and clears them.
        void takeInto(std::vector<Partial>& out);
        // p, the slot of zone of target, marked as touched on its first use.
        Partial& touch(Partial& p, int target, int zone) {
            if (p.target < 0) {
                p.target = target;
                p.zone = zone;
                touched_.push_back(&p - slots_.data());
            }
            return p;
        }
        // Takes every target's slots and weight-grid row for addValue's cells of grid row row.
        void enterRow(int row);
        struct TargetRow {
            Partial* slots;         // the target's first slot
            const double* weights;  // its weight grid's row (nullptr: every weight is 1)
            int cols;
            double nodata;
        };
        const RowZoneSums& owner_;
        std::vector<Partial> slots_;
        std::vector<long> touched_;
        std::vector<TargetRow> targetRows_;  // of grid row row_
        int row_ = std::numeric_limits<int>::min();
    };

    // Calls addRow(row, sums) for rows firstRow..lastRow in parallel (schedule(runtime)),
    // then adds the rows' sums into the targets in row order. An exception thrown by addRow
    // is rethrown after the loop, nothing being added.
    template <class AddRow>
    void forRows(int firstRow, int lastRow, AddRow&& addRow) {
        if (firstRow > lastRow) return;
        rows_.resize(static_cast<size_t>(lastRow - firstRow + 1));
        ParallelErrors errors;
#pragma omp parallel
        {
            Row sums(*this);
            errors.run([&] { prepare(sums); });
#pragma omp for schedule(runtime)
            for (int row = firstRow; row <= lastRow; ++row)
                errors.run([&] {
                    addRow(row, sums);
                    sums.takeInto(rows_[static_cast<size_t>(row - firstRow)]);
                });
        }
        errors.rethrow();
        merge();
    }

  private:
    struct Weights {
        Matrix grid;
        int rows, cols;
        double nodata;
    };
    void prepare(Row& sums) const;
    void merge();

    std::vector<zonerecord*> zones_;
    std::vector<Weights> weights_;
    std::vector<int> base_{0};  // first slot of each target; the last entry is the slot count
    std::vector<std::vector<Partial>> rows_;
};
