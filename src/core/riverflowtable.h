// riverflow_table: the river records of all subbasins (entries 1..count, entry 0 holds
// nothing) and the one lock under which cells take water from them.
#pragma once

#include <vector>

#include "core/riverflowrecord.h"

class riverflow_table {
  public:
    explicit riverflow_table(int subbasinCount) : records_(subbasinCount + 1) {}

    int size() const { return static_cast<int>(records_.size()) - 1; }
    riverflowrecord& operator[](int index) { return records_[index]; }
    const riverflowrecord& operator[](int index) const { return records_[index]; }
    riverflowrecord* data() { return records_.data(); }

    // Caps a cell's wanted take q (m3/s) at what the river still carries and books the
    // capped amount as the cell's reservation: the cell's previous reservation is given
    // back first, so repeated calls of one cell never count twice. Returns the capped
    // take, never below 0.
    double reserve(int index, double& reservation, double q);
    // Replaces the cell's reservation by its final take (m3/s) and clears it.
    void commit(int index, double& reservation, double take);

  private:
    std::vector<riverflowrecord> records_;
};
