// RowZoneSums: per-row partial zone sums merged in row order.
#include "core/rowzonesums.h"

#include "core/constants.h"
#include "core/zonalstatistic.h"

void RowZoneSums::clearTargets() {
    zones_.clear();
    weights_.clear();
    base_.assign(1, 0);
}

int RowZoneSums::target(zonerecord* zones, int zoneCount, Matrix weightGrid, int weightRows,
                        int weightCols) {
    zones_.push_back(zones);
    weights_.push_back(Weights{weightGrid, weightRows, weightCols, constants::kNodata});
    // Zones run from 0 to zoneCount, hence the extra slot: targets with 3 and 5 zones give bases
    // 0, 4 and 10, the last being the slot count.
    base_.push_back(base_.back() + zoneCount + 1);
    return static_cast<int>(zones_.size()) - 1;
}

int RowZoneSums::target(zonalstatistic* file) {
    if (!file || file->layout <= 0) return -1;
    const int t =
        target(file->zones, file->zoneCount, file->weightGrid, file->weightRows, file->weightCols);
    // The file's own no-data value replaces the default set by the other overload.
    weights_.back().nodata = file->weightNodata;
    return t;
}

void RowZoneSums::prepare(Row& sums) const {
    // Target -1 marks a slot as unused, which touch relies on to list it once.
    sums.slots_.assign(static_cast<size_t>(base_.back()), Partial{-1, 0, 0, 0, 0});
    sums.touched_.reserve(64);
}

void RowZoneSums::Row::enterRow(int row) {
    row_ = row;
    const size_t targets = owner_.weights_.size();
    targetRows_.resize(targets);
    for (size_t t = 0; t < targets; ++t) {
        const Weights& g = owner_.weights_[t];
        // These pointers hold for one grid row and need slots_ already sized by prepare.
        targetRows_[t] = {slots_.data() + owner_.base_[t],
                          g.grid && row >= 1 && row <= g.rows ? g.grid[row] : nullptr, g.cols,
                          g.nodata};
    }
}

void RowZoneSums::Row::takeInto(std::vector<Partial>& out) {
    out.clear();
    // Resetting only the touched slots spares a sweep over all targets for every row.
    for (const long slot : touched_) {
        Partial& p = slots_[static_cast<size_t>(slot)];
        out.push_back(p);
        p = Partial{-1, 0, 0, 0, 0};
    }
    touched_.clear();
}

void RowZoneSums::merge() {
    // Floating-point sums depend on their order, so this runs serially, by row and then by first
    // use within the row.
    for (const std::vector<Partial>& row : rows_)
        for (const Partial& p : row) {
            zonerecord& z = zones_[static_cast<size_t>(p.target)][p.zone];
            z.n += p.n;
            z.RelCellSum += p.rel;
            z.sx += p.sx;
        }
}
