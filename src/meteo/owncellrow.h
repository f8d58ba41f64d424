// Which cells of one grid row a meteorological module computes here.
#pragma once

namespace meteo {

// The cells of a row inside the zones, in this process's region and, with response units,
// on a master cell; the rows are taken once per row.
struct OwnCellRow {
    const double *zone, *regions, *hru;  // regions, hru nullptr: not tested
    double nodata, process;
    bool operator()(int col) const {
        return zone[col] != nodata && (!regions || regions[col] == process) &&
               (!hru || hru[col] != nodata);
    }
};

}  // namespace meteo
