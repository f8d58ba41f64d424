// Derived set-up grids of defaultini: cell sizes and relative cell area, cell
// coordinates, slope and aspect, the grid maximum and the glacier-grid look-up.
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "setup/defltuzr.h"
#include "tables/soiltypeentry.h"

namespace {

// Degrees per radian (180 / pi). std::atan returns radians, while slope and aspect are stored in
// degrees.
constexpr double kDegrees = 57.29577951307855;

}  // namespace

// Settles three linked grids, the cell size in x, the cell size in y and the relative cell area,
// so that x * y = relative area * cellsize². Whatever the input holds is kept as the base and the
// rest is derived from it. Grid 1 is the mask for all three and also lends its file name to the
// new ones.
void defaultini::makeCellSizeGrids() {
    GridTable& table = *gridTable;
    const std::string& zoneFile = table[1].fileName;
    long first = 1, last = nrows;
    cellSizeRows(first, last);
    Matrix zones = table[1].data;

    auto freePosition = [&] {
        return claimFreeGrid(table, *diag, "FATAL: no free grid found in memory (at position ",
                             ")");
    };

    cellSizeXPosition = findGrid("CellSizeX", false);
    cellSizeXGiven = cellSizeXPosition > 0;
    cellSizeYPosition = findGrid("CellSizeY", false);
    cellSizeYGiven = cellSizeYPosition > 0;
    // The three "given" flags are taken before any grid is created. Later steps use them to tell
    // input from derived grids, which the pointers can no longer show once registerOwnGrid has
    // filled them.
    relCellAreaGiven = relCellArea != nullptr;

    // One cell size alone cannot give the other without the relative cell area.
    if (cellSizeXGiven != cellSizeYGiven && !relCellAreaGiven) {
        const int given = cellSizeXGiven ? cellSizeXPosition : cellSizeYPosition;
        *diag << "FATAL: the grid RelCellArea is missing: the cell-size grid "
              << (cellSizeXGiven ? "CellSizeX" : "CellSizeY") << " (from " << table[given].fileName
              << ") is given without " << (cellSizeXGiven ? "CellSizeY" : "CellSizeX")
              << ", so RelCellArea has to be given as well"
              << "[end-entry]";
        throwCode(errorcode::kCellSize);
    }

    if (cellSizeXGiven) {
        cellSizeXData = table[cellSizeXPosition].data;
    } else {
        // Each claimed position is registered before the next one is claimed, so keep claim and
        // registration paired in this order.
        cellSizeXPosition = freePosition();
        cellSizeXData = registerOwnGrid(cellSizeXPosition, derivedFileName(zoneFile, ".$csx"),
                                        "CellSizeX", first, last);
    }
    if (cellSizeYGiven) {
        cellSizeYData = table[cellSizeYPosition].data;
    } else {
        cellSizeYPosition = freePosition();
        cellSizeYData = registerOwnGrid(cellSizeYPosition, derivedFileName(zoneFile, ".$csy"),
                                        "CellSizeY", first, last);
    }
    if (relCellAreaGiven) {
        relCellAreaPosition = getGridIndex("RelCellArea");
    } else {
        relCellAreaPosition = freePosition();
        relCellArea = registerOwnGrid(relCellAreaPosition, derivedFileName(zoneFile, ".$rca"),
                                      "RelCellArea", first, last);
        // With no cell size given, a relative area of 1 in valid cells makes the square root below
        // return cellsize itself. If both sizes are given, the area follows from them in the main
        // loop. The case of exactly one size cannot get here, because it has already ended in the
        // error above.
        if (!cellSizeXGiven && !cellSizeYGiven)
            for (long r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c)
                    relCellArea[r][c] = zones[r][c] != nodata ? 1.0 : nodata;
    }

    *diag << "Checking cell sizes for variable Cells..."
          << "[end-entry]";
    Matrix x = cellSizeXData, y = cellSizeYData, rel = relCellArea;
    // Area of a nominal square cell, to which the relative area refers. With cellsize 100 it is
    // 10000, so a cell of 90 by 100 has the relative area 0.9.
    const double area = cellsize * cellsize;
    for (long r = first; r <= last; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (zones[r][c] == nodata) {
                // The mask is applied to given grids as well, so all three hold nodata in exactly
                // the same places as far as grid 1 decides it.
                x[r][c] = y[r][c] = rel[r][c] = nodata;
                continue;
            }
            if (cellSizeXGiven) {
                const double sx = x[r][c];
                // A given x size is used as a divisor when y is derived, so zero stops the run
                // here, before the division.
                if (sx == 0) {
                    *diag << "FATAL: cell size in x direction is zero at row " << r << ", column "
                          << c << ",\nread from file " << table[cellSizeXPosition].fileName << "\n"
                          << "[end-entry]";
                    throwCode(errorcode::kCellSize);
                }
                if (cellSizeYGiven) {
                    const double sy = y[r][c];
                    if (relCellAreaGiven) {
                        // All three values are given and have to agree. The tolerance is absolute
                        // on the relative area: for sizes 90 and 100 with cellsize 100, a relative
                        // area of 0.9 passes and 0.901 fails, being 0.001 away.
                        if (std::fabs(rel[r][c] - sx * sy / area) > 1e-5) {
                            *diag << "FATAL: Cell size Y (" << sy << ", from "
                                  << table[cellSizeYPosition].fileName << ") times\ncell size X ("
                                  << sx << ", from " << table[cellSizeXPosition].fileName
                                  << ") \ndivided by the mean cell area is " << sx * sy / area
                                  << " and differs from \nthe relative grid cell size " << rel[r][c]
                                  << " (from " << table[relCellAreaPosition].fileName
                                  << ") by more than 0.001%%\n"
                                  << "[end-entry]";
                            throwCode(errorcode::kCellSize);
                        }
                    } else {
                        rel[r][c] = sx * sy / area;
                    }
                } else {
                    // Solves the area relation for y. With cellsize 100, relative area 0.9 and an
                    // x size of 90, y becomes 0.9 * 10000 / 90 = 100.
                    y[r][c] = rel[r][c] * area / sx;
                }
            } else if (cellSizeYGiven) {
                const double sy = y[r][c];
                if (sy == 0) {
                    *diag << "FATAL: cell size in y direction is zero at row " << r << ", column "
                          << c << ",\nread from file " << table[cellSizeYPosition].fileName
                          << "[end-entry]";
                    throwCode(errorcode::kCellSize);
                }
                x[r][c] = rel[r][c] * area / sy;
            } else {
                // Neither size is known, so the cell is taken as a square of the right area. With
                // cellsize 100 and relative area 0.81 both sides become 90.
                x[r][c] = y[r][c] = std::sqrt(area * rel[r][c]);
            }
        }
    }

    // Only grids derived here are handed to writeOnce, and only after the loop has filled them.
    // Grids that came from input are not written back.
    if (!relCellAreaGiven) writeOnce(relCellAreaPosition);
    if (!cellSizeXGiven) writeOnce(cellSizeXPosition);
    if (!cellSizeYGiven) writeOnce(cellSizeYPosition);
}

// Builds the coordinate grids in three steps: a regular raster, then sums of the real cell sizes
// where these exist, then the mask. The summing relies on makeCellSizeGrids having run, since
// otherwise the regular raster stays as it is.
void defaultini::makeCoordinateGrids() {
    GridTable& table = *gridTable;
    const std::string& zoneFile = table[1].fileName;
    Matrix zones = table[1].data;
    for (int k = 0; k < 2; ++k) {
        const int position =
            claimFreeGrid(table, *diag, "FATAL: no free grid found in memory (at position ", ")");
        if (k == 0) {
            coordXPosition = position;
            coordXData = registerOwnGrid(position, derivedFileName(zoneFile, ".$cx"), "CoordX",
                                         firstRow, lastRow);
        } else {
            coordYPosition = position;
            coordYData = registerOwnGrid(position, derivedFileName(zoneFile, ".$cy"), "CoordY",
                                         firstRow, lastRow);
        }
    }
    Matrix x = coordXData, y = coordYData;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            x[r][c] = xll + (c - 1) * cellsize;
            // Rows count from the top while yll belongs to the bottom row, hence nrows - r. With 3
            // rows, yll 0 and cellsize 100, row 1 gets 200 and row 3 gets 0.
            y[r][c] = yll + (nrows - r) * cellsize;
        }

    if (relCellArea && cellSizeXData && cellSizeYData) {
        // Cells without a size count with the nominal cellsize. Adding their nodata value instead
        // would shift every coordinate summed after them.
        auto size = [&](Matrix m, int r, int c) { return m[r][c] > nodata ? m[r][c] : cellsize; };
        const int lastOwn = lastRow;
        if (validColumns[lastOwn].first >= 1 &&
            validColumns[lastOwn].first <= validColumns[lastOwn].last)
            for (int c = validColumns[lastOwn].first; c <= ncols - 1; ++c)
                x[lastOwn][c + 1] = x[lastOwn][c] + size(cellSizeXData, lastOwn, c);
        // Runs upwards from the row above the last one, because each y is built on the finished y
        // of row r + 1. Reversing the loop would add to values of the regular raster that are
        // still to be replaced.
        for (int r = lastOwn - 1; r >= firstRow; --r) {
            x[r][1] = xll;
            // A coordinate is that of the left neighbour plus the neighbour's size. Sizes 100 and
            // 90 in columns 1 and 2 give xll, xll + 100 and xll + 190.
            for (int c = 1; c <= ncols - 1; ++c) x[r][c + 1] = x[r][c] + size(cellSizeXData, r, c);
            for (int c = 2; c <= ncols; ++c) y[r][c] = y[r + 1][c] + size(cellSizeYData, r + 1, c);
        }
    }
    // Masking has to come last. The sums above run through masked cells too and need real
    // coordinates there to reach the valid cells behind them.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zones[r][c] == nodata) x[r][c] = y[r][c] = nodata;

    writeOnce(coordXPosition);
    writeOnce(coordYPosition);
}

// Replaces one cell by the plain mean of those of its eight neighbours that lie inside the grid
// and hold a value. With no such neighbour the cell stays unchanged, so a later pass can try
// again.
void defaultini::fillFromNeighbours(int row, int col, Matrix grid) {
    static constexpr int kOffsets[8][2] = {{-1, 1}, {0, 1},  {1, 1},   {1, 0},
                                           {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
    double sum = 0;
    int count = 0;
    for (const auto& offset : kOffsets) {
        const int r = row + offset[0], c = col + offset[1];
        if (r < 1 || r > nrows || c < 1 || c > ncols) continue;
        if (grid[r][c] == nodata) continue;
        sum += grid[r][c];
        ++count;
    }
    if (count > 0) grid[row][col] = sum / count;
}

// Derives slope and aspect from the elevation grid, each only if the input does not supply it.
// Without an elevation grid nothing is done. New grids are filled in the order border, interior,
// holes, and the last step depends on the nodata marks the first two leave behind.
void defaultini::make_Slope_and_Aspect() {
    GridTable& table = *gridTable;
    const int elevationPosition = findGrid("[elevation_model]", false);
    if (elevationPosition == 0) return;
    aspectPosition = findGrid("slope_aspect", false);
    slopePosition = findGrid("slope_angle", false);
    const bool computeAspect = aspectPosition == 0, computeSlope = slopePosition == 0;
    if (!computeAspect) aspectData = table[aspectPosition].data;
    if (!computeSlope) slopeData = table[slopePosition].data;
    if (!computeAspect && !computeSlope) return;

    long first = 1, last = nrows;
    cellSizeRows(first, last);
    const std::string elevationFile = table[elevationPosition].fileName;
    auto make = [&](const char* internalName, const char* suffix, const char* message) {
        // The third character of the suffix picks the end of the message: ".$ex" has an 'e' there
        // and gets an extra line break, ".$sl" does not.
        const int position = claimFreeGrid(table, *diag, message, suffix[2] == 'e' ? ")\n" : ")");
        registerOwnGrid(position, derivedFileName(elevationFile, suffix), internalName, first,
                        last);
        return position;
    };
    if (computeSlope) {
        slopePosition =
            make("slope_angle", ".$sl", "FATAL: no free grid found in memeory (at position ");
        slopeData = table[slopePosition].data;
    }
    if (computeAspect) {
        aspectPosition = make("slope_aspect", ".$ex", "FATAL: no free grid left (at position ");
        aspectData = table[aspectPosition].data;
    }
    *diag << "calculating the lokal topography (aspect, slope ...).. "
          << "[end-entry]";

    Matrix z = table[elevationPosition].data;
    // A null matrix marks a grid that came from input. setBoth, the hole filling and the writing
    // all test for it, which keeps input grids untouched.
    Matrix slope = computeSlope ? slopeData : nullptr;
    Matrix aspect = computeAspect ? aspectData : nullptr;
    auto setBoth = [&](long r, int c, double s, double a) {
        if (slope) slope[r][c] = s;
        if (aspect) aspect[r][c] = a;
    };
    for (long r = first; r <= last; ++r) {
        // Border cells lack a neighbour on at least one side, so no central difference exists for
        // them. They start as nodata and get their value from the hole filling.
        if (r == 1 || r == nrows) {
            for (int c = 1; c <= ncols; ++c) setBoth(r, c, nodata, nodata);
        } else {
            setBoth(r, 1, nodata, nodata);
            setBoth(r, ncols, nodata, nodata);
        }
    }

    // Central differences span two cells, from one neighbour to the opposite one.
    const double step = 2 * cellsize;
    const long interiorFirst = first + 1, interiorLast = last - 1;
#pragma omp parallel for schedule(runtime)
    // Each iteration writes only its own row and reads elevations that nobody changes, so the rows
    // can be shared among threads in any order.
    for (long r = interiorFirst; r <= interiorLast; ++r) {
        for (int c = 2; c <= ncols - 1; ++c) {
            if (z[r - 1][c] == nodata || z[r][c - 1] == nodata || z[r][c + 1] == nodata ||
                z[r + 1][c] == nodata) {
                setBoth(r, c, nodata, nodata);
                continue;
            }
            const double dzdx = (z[r][c + 1] - z[r][c - 1]) / step;
            // Row r - 1 lies north of row r, so a positive value means the ground rises to the
            // north.
            const double dzdy = (z[r - 1][c] - z[r + 1][c]) / step;
            const double s = (dzdx != 0 || dzdy != 0)
                                 ? std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy)) * kDegrees
                                 : 0.0;
            double a;
            if (dzdx != 0)
                a = 180 - std::atan(dzdy / dzdx) * kDegrees + 90 * (dzdx > 0 ? 1 : -1);
            else
                a = dzdy > 0 ? 180 : 0;
            setBoth(r, c, s, a);
        }
    }

    // Holes: valid elevation without a value, filled from the neighbours, twice.
    for (int pass = 0; pass < 2; ++pass)
        for (long r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c) {
                // Cells without elevation stay nodata. Filling works in place, so a value set here
                // already counts for the cells after it in the same pass. The second pass reaches
                // cells whose neighbours were all empty when the first one came by.
                if (z[r][c] == nodata) continue;
                if (aspect && aspect[r][c] == nodata)
                    fillFromNeighbours(static_cast<int>(r), c, aspect);
                if (slope && slope[r][c] == nodata)
                    fillFromNeighbours(static_cast<int>(r), c, slope);
            }

    if (aspect) writeOnce(aspectPosition);
    if (slope) writeOnce(slopePosition);
}

// Returns the largest value within the valid columns of the rows firstRow to lastRow. The result
// is nodata if the grid or the column table is missing or no value exceeds nodata, so callers have
// to expect it.
double defaultini::getGridMaximum(int position) {
    Matrix grid = (*gridTable)[position].data;
    double maximum = nodata;
    if (!grid || !validColumns) return maximum;
#pragma omp parallel for schedule(runtime) reduction(max : maximum)
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = validColumns[r].first; c >= 1 && c <= validColumns[r].last; ++c)
            if (grid[r][c] > maximum) maximum = grid[r][c];
    return maximum;
}

// Looks up the ice grid by its internal name and keeps its data pointer. A missing grid is no
// error: iceFirnData keeps its former value and only a message is issued.
void defaultini::check_ice_firn_grid() {
    GridTable& table = *gridTable;
    int position = 1;
    for (; position <= GridTable::kLastUsable; ++position) {
        const gridrecord& g = table[position];
        // The search ends at the first free slot, so grids are expected without gaps. Slot 1 is
        // exempt and is compared by name in any case.
        if (position > 1 && g.isFree()) break;
        if (g.internalName == "ice_firn") {
            iceFirnData = g.data;
            return;
        }
    }
    *diag << "INFO: ice-grid not found in memory (at position " << position << ")"
          << "[end-entry]";
}

// Provides three soil grids by looking up each cell's soil code in the soil table. A grid already
// in memory is used as it is, and without a soil grid nothing is done.
void defaultini::make_nFK_kWert_and_Na() {
    GridTable& table = *gridTable;
    const int soilPosition = findGrid("soil_types", false);
    if (soilPosition == 0) return;
    const std::string soilFile = table[soilPosition].fileName;
    Matrix soil = table[soilPosition].data;
    Matrix zones = table[1].data;
    Matrix root = table[getGridIndex("root_depth1")].data;
    // Element 0 of the soil table carries the number of soils in its code field. Without a table
    // the count is 0, which makes each soil code unknown and the new grids nodata in the valid
    // columns.
    const int soilCount = soilTable ? soilTable[0].code : 0;

    struct Made {
        const char* internalName;
        const char* suffix;
        const char* fullMessage;
        Matrix* target;
    };
    // Each row ties a grid name to its file suffix, its message and the member that receives the
    // data. The order matters, since the loop below picks the formula by index.
    const Made grids[3] = {
        {"available_soil_moisture", ".$fk", "FATAL: no free grid found in memory (at position ",
         &availableSoilMoistureData},
        {"hydraulic_conductivity", ".$k", "FATAL: no free grid found in memeory (at position ",
         &hydraulicConductivityData},
        {"fillable_porosity", ".$na", "FATAL: no free grid found in memeory (at position ",
         &fillablePorosityData},
    };
    for (int k = 0; k < 3; ++k) {
        const Made& m = grids[k];
        int position = findGrid(m.internalName, false);
        if (position > 0) {
            *m.target = table[position].data;
            continue;
        }
        position = claimFreeGrid(table, *diag, m.fullMessage, k == 0 ? "" : ")");
        Matrix data = registerOwnGrid(position, derivedFileName(soilFile, m.suffix), m.internalName,
                                      1, nrows);
        *m.target = data;
        for (int r = 1; r <= nrows; ++r)
            for (int c = validColumns[r].first; c >= 1 && c <= validColumns[r].last; ++c) {
                const int s = static_cast<int>(soil[r][c]);
                // The code is used as an index into soilTable, so it is checked against 1 to
                // soilCount first. Codes outside leave the cell at nodata.
                const bool known = s >= 1 && s <= soilCount;
                double value = nodata;
                if (k == 0) {
                    // Root depth times the field FCap times 10: a root depth of 0.5 and an FCap of
                    // 30 give 150.
                    if (zones[r][c] > nodata && known) value = root[r][c] * soilTable[s].FCap * 10;
                } else if (zones[r][c] != nodata && known) {
                    value = k == 1 ? soilTable[s].ksat_topmodel : soilTable[s].mSB * 0.01;
                }
                data[r][c] = value;
            }
        writeOnce(position);
    }
}
