// zonerecord: one zone (subbasin) of a zone table; entry 0 stands for the whole area.
#pragma once

#include <cmath>

struct zonerecord {
    double n = 0;           // sum of the cells' weights
    double sx = 0;          // number of cells (or the weighted sum of values in statistics)
    double zonenwert = 0;   // the zone code as found in the grid
    double rel = 0;         // share of the zone in the total weight
    double RelCellSum = 0;  // sum of the cells' weights
};

// The zone code of a zone-grid value: the value rounded to the nearest integer, as the
// zones are ranked; every lookup of a cell's zone goes through it.
inline long zoneCodeOf(double value) { return static_cast<long>(std::floor(value + 0.5)); }

// The zone index (indexOfCode[zoneCodeOf(value)]) of the zone-grid values of a row, looked
// up again only where the value changes: zones come in runs of cells along a row.
class ZoneOfValue {
  public:
    explicit ZoneOfValue(const int* indexOfCode) : indexOfCode_(indexOfCode) {}
    int operator()(double value) {
        if (!(value == last_)) {
            last_ = value;
            zone_ = indexOfCode_[zoneCodeOf(value)];
        }
        return zone_;
    }

  private:
    const int* indexOfCode_;
    double last_ = NAN;  // equal to no value: the first one is looked up
    int zone_ = 0;
};
