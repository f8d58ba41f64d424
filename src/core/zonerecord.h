// zonerecord: one zone (subbasin) of a zone table; entry 0 stands for the whole area.
#pragma once

struct zonerecord {
    double n = 0;           // sum of the cells' weights
    double sx = 0;          // number of cells (or the weighted sum of values in statistics)
    double zonenwert = 0;   // the zone code as found in the grid
    double rel = 0;         // share of the zone in the total weight
    double RelCellSum = 0;  // sum of the cells' weights
};
