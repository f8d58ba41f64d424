// Zones, regions and region weights of defaultini: the instance partition grids, the
// zone ranking, the regression regions and their blending weights across borders.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "setup/defltuzr.h"

namespace {

// Builds the grids and lookup tables that assign cells to instances, zones and regression regions,
// and the weights that blend regions near their borders. Rows and columns count from 1, and grid 1
// of the table is the zone grid that decides which cells are valid. rankZones has to run before
// MakeRegionWeightGrids, because the blending loop walks the column ranges it fills.
// MakeRegionWeightGrids reads the transition distance, ranks the regions, creates as many grids as
// their number calls for and then computes the weights. Results are kept in member vectors and
// published as raw pointers, which a later assign to those vectors invalidates. The work is done
// in process 0 only.
constexpr int kMaxZones = 16000;
// Also sizes the arrays indexed by code, so a code must pass this limit before it is used as an
// index.
constexpr int kMaxCode = 32767;
constexpr int kMaxRegions = 30;

}  // namespace

void defaultini::partitionRegions(PartitionArrays& partition, int& firstRowOut, int& lastRowOut) {
    firstRowOut = 1;
    lastRowOut = nrows;
    // The row range is set before this return, so other processes still get all rows.
    if (processNumber != 0) return;
    int position = claimFreeGrid(
        *gridTable, *diag,
        "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position ",
        ")");
    mpiRegionsPosition = position;
    mpiRegionsGrid = registerOwnGrid(position, "", "MPIRegions", 1, nrows);
    mpiHelperGrid = registerOwnGrid(firstFreePosition(), "", "MPIHelper", 1, nrows);
    mpiHaloGrid = registerOwnGrid(firstFreePosition(), "", "MPIHalo", 1, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) mpiRegionsGrid[r][c] = mpiHaloGrid[r][c] = nodata;

    Matrix zones = (*gridTable)[1].data;
    // The river grid is optional; without it all valid cells count as regular. The two counts
    // serve the log only.
    const int linksPosition = findGrid("river_links", false);
    Matrix links = linksPosition > 0 ? (*gridTable)[linksPosition].data : nullptr;
    long regular = 0, river = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!(zones[r][c] > nodata)) continue;
            if (links && links[r][c] > 0)
                ++river;
            else
                ++regular;
        }
    *diag << "MPI regular cells: " << regular << "\nMPI river cells: " << river << "[end-entry]";
    *diag << "MPI num cells: " << regular + river << " for instance: " << 0 << "[end-entry]";

    // One instance takes every valid cell.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zones[r][c] > nodata) mpiRegionsGrid[r][c] = processNumber;

    // Run-length rows: leading nodata cells at element 0, then (value, length) pairs.
    for (int r = 1; r <= nrows; ++r) {
        double* regions = mpiRegionsGrid[r];
        double* helper = mpiHelperGrid[r];
        int c = 1;
        while (c <= ncols && regions[c] == nodata) ++c;
        // With six columns holding nodata, nodata, 0, 0, 0, nodata, the row becomes 2, then 0 and
        // 3, then nodata and 1. Nodata after the first valid cell is thus stored as a run of its
        // own.
        helper[0] = c - 1;
        // A run takes elements 2*run-1 and 2*run, so this bound keeps writes within element ncols.
        for (int run = 1; c <= ncols && 2 * run <= ncols; ++run) {
            const double value = regions[c];
            int length = 0;
            while (c <= ncols && regions[c] == value) {
                ++length;
                ++c;
            }
            helper[2 * run - 1] = value;
            helper[2 * run] = length;
        }
    }

    // Halo: cells of another instance touching a cell of this instance.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double own = mpiRegionsGrid[r][c];
            // With one instance owning all valid cells, each cell is skipped here and the halo
            // grid stays at nodata.
            if (!(own > nodata) || own == processNumber) continue;
            bool touches = false;
            for (int dr = -1; dr <= 1 && !touches; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || (dr == 0 && dc == 0))
                        continue;
                    if (mpiRegionsGrid[rr][cc] == processNumber) {
                        touches = true;
                        // Leaves the column loop only; the touches test in the row loop ends the
                        // rest of the search.
                        break;
                    }
                }
            if (touches) mpiHaloGrid[r][c] = own;
        }

    cellsPerInstanceStore.assign(static_cast<size_t>(processCount), 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double instance = mpiRegionsGrid[r][c];
            // Guards the index: nodata and numbers outside 0 to processCount-1 are not counted.
            if (instance > nodata && instance >= 0 && instance < processCount)
                ++cellsPerInstanceStore[static_cast<size_t>(instance)];
        }
    exchangeSendStore.assign(1, 0);
    exchangeReceiveStore.assign(1, 0);
    // The caller gets pointers into member vectors, so it must not free them, and they end with
    // the next assign.
    partition.cellsPerInstance = cellsPerInstanceStore.data();
    partition.exchangeSend = exchangeSendStore.data();
    partition.exchangeReceive = exchangeReceiveStore.data();
}

void defaultini::rankZones(GridTable* table, Matrix cellWeights, int ncolsIn, int nrowsIn,
                           double nodataIn) {
    if (processNumber != 0) return;
    const std::string& zoneFile = (*table)[1].fileName;
    *diag << "ranking zones from " << zoneFile << " for " << name << "[end-entry]";
    Matrix zones = (*table)[1].data;

    struct Found {
        long code;
        double value;
    };
    std::vector<Found> found;
    // Zero means that the code hasn't been met yet, which is why the order of discovery starts at
    // 1.
    std::vector<int> seen(kMaxCode + 1, 0);  // code -> 1-based order of discovery
    validColumnStore.assign(static_cast<size_t>(nrowsIn) + 1, ColumnRange{});
    long largest = 0;
    for (int r = 1; r <= nrowsIn; ++r) {
        ColumnRange& range = validColumnStore[r];
        for (int c = 1; c <= ncolsIn; ++c) {
            const double value = zones[r][c];
            if (value == nodataIn) continue;
            // A first of 0 marks a row without valid cells; loops over the range test c >= 1 and
            // so skip such a row.
            if (range.first == 0) range.first = c;
            range.last = c;
            const long code = zoneCodeOf(value);
            if (code < 0 || code > kMaxCode) {
                *diag << "FATAL: invalid zone code in " << zoneFile
                      << "!\n (codes has to be between 0 and " << kMaxCode << ")!"
                      << "[end-entry]";
                throwCode(errorcode::kBadZoneCode);
            }
            // The first cell met with a code supplies the value of its zone; later cells with that
            // code are only counted in the second pass.
            if (seen[code] != 0) continue;
            if (static_cast<int>(found.size()) + 1 > kMaxZones) {
                *diag << "FATAL: too much zones in " << zoneFile << ", (max. " << kMaxZones << ")!"
                      << "[end-entry]";
                throwCode(errorcode::kTooManyZones);
            }
            found.push_back({code, value});
            seen[code] = static_cast<int>(found.size());
            largest = std::max(largest, code);
        }
    }
    // Zones are numbered by ascending value, not by discovery, so the numbers in seen no longer
    // apply. If the values 7, 3 and 12 have equal codes, zoneIndex maps 3 to 1, 7 to 2 and 12 to
    // 3.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.value < b.value; });

    const int count = static_cast<int>(found.size());
    zoneTableStore.assign(static_cast<size_t>(count) + 1, zonerecord{});
    // Indexed directly by code, hence largest + 1 elements. Codes that don't occur map to 0, which
    // is no zone.
    zoneIndexStore.assign(static_cast<size_t>(largest) + 1, 0);
    for (int k = 1; k <= count; ++k) {
        zoneTableStore[k].zonenwert = found[k - 1].value;
        zoneIndexStore[found[k - 1].code] = k;
    }
    for (int r = 1; r <= nrowsIn; ++r) {
        for (int c = validColumnStore[r].first; c >= 1 && c <= validColumnStore[r].last; ++c) {
            const double value = zones[r][c];
            if (value == nodataIn) continue;
            zonerecord& zone = zoneTableStore[zoneIndexStore[zoneCodeOf(value)]];
            // Without a weight grid a cell counts as 1, and then n equals the cell count in sx.
            const double weight = cellWeights ? cellWeights[r][c] : 1.0;
            zone.sx += 1;
            zone.n += weight;
            zone.RelCellSum += weight;
        }
    }
    double total = 0;
    for (int k = 1; k <= count; ++k) total += zoneTableStore[k].n;
    // Stops before the division below; the sum is also zero when the weights of the valid cells
    // add up to zero.
    if (total == 0) {
        *diag << "FATAL: all cells in the zone grid " << zoneFile << " are NODATA!"
              << "[end-entry]";
        throwCode(errorcode::kNoValidCell);
    }
    for (int k = 1; k <= count; ++k) zoneTableStore[k].rel = zoneTableStore[k].n / total;
    // Element 0 holds the total area instead of a share: 400 cells of weight 1 and size 500 give
    // 400 * 500 * 500 / 1000000 = 100, which is square kilometres for a cell size in metres.
    zoneTableStore[0].rel = total * cellsize * cellsize / 1000000.0;

    // Published only after all checks have passed, so a failed ranking doesn't replace the earlier
    // pointers.
    zoneTable = zoneTableStore.data();
    zoneIndex = zoneIndexStore.data();
    validColumns = validColumnStore.data();
    zoneCount = count;
    maxZoneCode = static_cast<int>(largest);
}

void defaultini::MakeRegionWeightGrids() {
    if (processNumber != 0) return;
    GridTable& table = *gridTable;
    long first = 1, last = nrows;
    cellSizeRows(first, last);
    Matrix zones = table[1].data;

    regionGridPosition = findGrid("regression_regions", false);
    // Without a region grid, one is made with region 1 in all valid cells, so the steps below need
    // no special case.
    if (regionGridPosition == 0) {
        const int position =
            claimFreeGrid(table, *diag, "FATAL: no free grid found in memory (at position ", ")\n");
        Matrix r1 = registerOwnGrid(position, derivedFileName(table[1].fileName, ".$r1"),
                                    "regression_regions", first, last);
        for (long r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c) r1[r][c] = zones[r][c] != nodata ? 1.0 : nodata;
        regionGridPosition = position;
    }
    regionGrids[1] = table[regionGridPosition].data;

    const std::string fileName = controlFilePath;
    // Reopening the file starts the search for the section at its beginning, wherever earlier
    // reading had stopped.
    closeControlFile();
    controlFile = std::fopen(fileName.c_str(), "r");
    if (!controlFile) {
        *diag << "FATAL: error opening " << fileName << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    findSection("[region_transition_distance]", true);
    std::string rest;
    readValue(controlFile, transitionDistance,
              "transition distance (if or if not using a region grid) ", rest);
    const int closed = std::fclose(controlFile);
    controlFile = nullptr;
    if (closed != 0) {
        *diag << "FATAL: error closing " << fileName << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    // Keeps the distance positive, since the weights divide by it; the negated test also catches
    // NaN. At a cell size of 100 the reach becomes zero cells, so no neighbour is found and
    // nothing is blended.
    if (!(transitionDistance > 0)) transitionDistance = 0.01;

    // Has to come before the grids are created, because the number of regions decides how many are
    // needed.
    rankRegions(regionGridPosition);
    const int regions = regressionRegions.regionCount;

    const std::string& regionFile = table[regionGridPosition].fileName;
    auto make = [&](const char* internalName, const char* suffix) {
        const int position =
            claimFreeGrid(table, *diag, "FATAL: no free grid found in memory (at position ", ")");
        registerOwnGrid(position, derivedFileName(regionFile, suffix), internalName, first, last);
        return position;
    };
    // Position 0 means that the grid doesn't exist. The first region grid is the one already in
    // the table, so only its weights are new.
    int weightPositions[4] = {0, 0, 0, 0}, regionPositions[4] = {0, regionGridPosition, 0, 0};
    weightPositions[1] = make("regression_weights1", ".$w1");
    if (regions >= 2) {
        regionPositions[2] = make("regression_regions2", ".$r2");
        weightPositions[2] = make("regression_weights2", ".$w2");
    }
    if (regions >= 3) {
        regionPositions[3] = make("regression_regions3", ".$r3");
        weightPositions[3] = make("regression_weights3", ".$w3");
    }
    for (int k = 1; k <= 3; ++k) {
        // A null pointer tells generateRegionWeightGrids to leave out that region and its weight.
        weightGrids[k] = weightPositions[k] ? table[weightPositions[k]].data : nullptr;
        regionGrids[k] = regionPositions[k] ? table[regionPositions[k]].data : nullptr;
    }

    generateRegionWeightGrids();

    writeOnce(weightPositions[1]);
    // Starts at 2 because for the first region only the weight grid is written here.
    for (int k = 2; k <= 3; ++k) {
        if (regionPositions[k] == 0) continue;
        writeOnce(regionPositions[k]);
        writeOnce(weightPositions[k]);
    }
}

void defaultini::rankRegions(int position) {
    if (processNumber != 0) return;
    GridTable& table = *gridTable;
    const std::string& regionFile = table[position].fileName;
    *diag << "ranking regions from " << regionFile << " for " << name << "[end-entry]";
    Matrix zones = table[1].data;
    Matrix regions = table[position].data;

    std::vector<long> codes;
    std::vector<char> seen(kMaxCode + 1, 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zones[r][c] == nodata) continue;
            // A valid zone cell must have a region: nodata becomes -1 and so fails the range check
            // below.
            const long code = regions[r][c] == nodata ? -1 : zoneCodeOf(regions[r][c]);
            if (code < 1 || code > kMaxCode) {
                *diag << "FATAL: invalid region code in " << regionFile
                      << "!\n (codes has to be between 1 and " << kMaxCode << ")!\n"
                      << "[end-entry]";
                throwCode(errorcode::kBadZoneCode);
            }
            if (seen[code]) continue;
            if (static_cast<int>(codes.size()) + 1 > kMaxRegions) {
                *diag << "FATAL: too much zones in " << regionFile << ", (max. " << kMaxRegions
                      << ")!\n"
                      << "[end-entry]";
                throwCode(errorcode::kTooManyZones);
            }
            seen[code] = 1;
            codes.push_back(code);
        }
    std::sort(codes.begin(), codes.end());
    const int count = static_cast<int>(codes.size());
    // After sorting, the last code is the largest; with no valid cells it is 0 and the index keeps
    // a single element.
    const long largest = count > 0 ? codes.back() : 0;
    regionIndexStore.assign(static_cast<size_t>(largest) + 1, 0);
    // The codes 4, 2 and 9 get the ranks 2, 1 and 3. Codes in between stay 0.
    for (int k = 1; k <= count; ++k) regionIndexStore[codes[k - 1]] = k;

    struct Sums {
        double rows = 0, cols = 0;
        long cells = 0;
    };
    std::vector<Sums> sums(static_cast<size_t>(count) + 1);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zones[r][c] == nodata || regions[r][c] == nodata) continue;
            Sums& s = sums[regionIndexStore[zoneCodeOf(regions[r][c])]];
            s.rows += r;
            s.cols += c;
            ++s.cells;
        }
    regionTableStore.assign(static_cast<size_t>(count) + 1, RegionRecord{});
    for (int k = 1; k <= count; ++k) {
        RegionRecord& record = regionTableStore[k];
        record.cellCount = sums[k].cells;
        if (sums[k].cells > 0) {
            // The mean position of the region's cells: cells at rows 2, 3 and 5 and columns 5, 5
            // and 6 give row 3.33 and column 5.33. The integer copies below are cut off, not
            // rounded, to 3 and 5.
            record.meanRow = sums[k].rows / sums[k].cells;
            record.meanCol = sums[k].cols / sums[k].cells;
        }
        record.meanRowInt = static_cast<int>(record.meanRow);
        record.meanColInt = static_cast<int>(record.meanCol);
    }
    regressionRegions.regionIndex = regionIndexStore.data();
    regressionRegions.regionCount = count;
    regressionRegions.maxRegionCode = static_cast<int>(largest);
    regressionRegions.regionTable = regionTableStore.data();
}

void defaultini::generateRegionWeightGrids() {
    if (processNumber != 0) return;
    *diag << "generating region weight grids";
    Matrix zones = (*gridTable)[1].data;
    Matrix r1 = regionGrids[1], r2 = regionGrids[2], r3 = regionGrids[3];
    Matrix w1 = weightGrids[1], w2 = weightGrids[2], w3 = weightGrids[3];
    const int regions = regressionRegions.regionCount;
    // The transition distance in cells: 2500 at a cell size of 500 gives 5. The search and the
    // weights below work in this unit.
    const double h = transitionDistance / cellsize;
    const int reach = static_cast<int>(std::floor(h));

    // Clears region codes outside the valid zones so that they can't act as neighbours. It must
    // finish before the parallel loop, whose threads also read r1 in rows other than their own.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (!(zones[r][c] > nodata)) r1[r][c] = nodata;

    // An exception must not leave an OpenMP loop, so errors are collected here and rethrown after
    // it.
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    // Rows can run in parallel because an iteration writes only to its own row and the shared r1
    // is only read.
    for (int i = 1; i <= nrows; ++i) {
        errors.run([&] {
            for (int j = validColumns[i].first; j >= 1 && j <= validColumns[i].last; ++j) {
                if (!(zones[i][j] > nodata)) {
                    w1[i][j] = nodata;
                    if (r2) r2[i][j] = w2[i][j] = nodata;
                    if (r3) r3[i][j] = w3[i][j] = nodata;
                    continue;
                }
                const double own = r1[i][j];
                // Until the search ends these hold distances in cells, not weights. They start at
                // h, which stands for no other region within reach; a region of 0 means none
                // found.
                double weight1 = h, weight2 = h, weight3 = h;
                double region2 = 0, region3 = 0;
                int near2Row = i, near2Col = j, near3Row = i, near3Col = j;
                const int rowFrom = std::max(1, i - reach), rowTo = std::min(nrows, i + reach);
                for (int k = rowFrom; k <= rowTo; ++k) {
                    const int a = i - k;
                    // Limits the columns to a circle around the cell: with h = 5, a row 3 away is
                    // searched 4 columns to either side. As a never exceeds h, the root is never
                    // taken of a negative number.
                    const int span = static_cast<int>(std::floor(std::sqrt(h * h - a * a)));
                    const int colFrom = std::max(1, j - span), colTo = std::min(ncols, j + span);
                    for (int l = colFrom; l <= colTo; ++l) {
                        const double v = r1[k][l];
                        if (v == own || !(v > nodata)) continue;
                        // Distances are cut to whole cells: an offset of 2 rows and 3 columns
                        // gives 3, not 3.6.
                        const double d = std::floor(std::sqrt(double((j - l) * (j - l) + a * a)));
                        // The first foreign region met takes the second place, even if a closer
                        // one follows in the scan.
                        if (region2 == 0) region2 = v;
                        if (v == region2) {
                            // With <=, the last of several equally near cells in scan order
                            // becomes the nearest cell.
                            if (d <= weight1) {
                                weight1 = weight2 = d;
                                near2Row = k;
                                near2Col = l;
                            }
                            continue;
                        }
                        if (region3 == 0) region3 = v;
                        if (v == region3) {
                            if (d <= weight3) {
                                weight3 = d;
                                near3Row = k;
                                near3Col = l;
                            }
                        } else if (weight3 > weight2) {
                            // A further region can take the third place when the third is farther
                            // away than the second: with distances 3 and 4, a new region at 2
                            // replaces the one at 4.
                            if (d < weight3) {
                                region3 = v;
                                weight3 = d;
                                near3Row = k;
                                near3Col = l;
                            }
                        } else if (d < weight2) {
                            region2 = v;
                            weight2 = d;
                            near2Row = k;
                            near2Col = l;
                        }
                    }
                }

                // From here on the variables turn from distances into weights. Distance 0 gives
                // 0.5 and distance h gives 1: with h = 5 and a neighbour at 2, the own region gets
                // 0.7 and, if there are two regions, the other gets 0.3.
                const double x = weight1 / (2 * h) + 0.5;
                if (regions <= 1) {
                    weight1 = 1;
                } else if (regions == 2) {
                    if (x > 1) {
                        weight1 = 1;
                        weight2 = 0;
                    } else if (x < 0.5) {
                        weight1 = weight2 = 0.5;
                    } else {
                        weight1 = x;
                        weight2 = 1 - x;
                    }
                } else {
                    // Holds when fewer than two neighbouring regions are in reach; otherwise the
                    // block below replaces it.
                    weight1 = std::clamp(x, 0.5, 1.0);
                    if (region3 > 0) {
                        // The distances are computed again from the nearest cells because those of
                        // the search were cut to whole cells.
                        const double e2 = std::hypot(double(i - near2Row), double(j - near2Col));
                        const double e3 = std::hypot(double(i - near3Row), double(j - near3Col));
                        // The own region gets the shortest of the three lengths and so the largest
                        // inverse. As the nearest neighbour approaches distance h, g goes to zero
                        // and the own weight rises towards 1.
                        double g = h - std::min(e2, e3), p2 = e2 + h, p3 = e3 + h;
                        // Reached when both neighbours lie at distance h; the replacement avoids
                        // dividing by zero.
                        if (!(g > 0)) g = 1;
                        if (!(p2 > 0)) p2 = 1;
                        if (!(p3 > 0)) p3 = 1;
                        const double m = std::min({g, p2, p3});
                        const double s = (0.9 - 0.5 * std::cos(m / h * 1.5707963)) / (2 * h);
                        // With h = 5, e2 = 3 and e3 = 4, the lengths are 2, 8 and 9 and s is about
                        // 0.0495. That gives 0.450, 0.075 and 0.062, and after division by their
                        // sum the weights 0.767, 0.128 and 0.105.
                        const double a1 = std::max(0.0, 1 / g - s), a2 = std::max(0.0, 1 / p2 - s),
                                     a3 = std::max(0.0, 1 / p3 - s);
                        weight1 = a1 / (a1 + a2 + a3);
                        weight2 = a2 / (a1 + a2 + a3);
                        if (weight1 + weight2 > 1) weight2 = 1 - weight1;
                        // Taken as the remainder so that the three weights add up to 1 despite
                        // rounding.
                        weight3 = 1 - weight1 - weight2;
                    } else {
                        weight3 = 0;
                        // Without any neighbour the distance is still h, so weight1 is 1 and
                        // nothing is left to share.
                        weight2 = region2 > 0 ? 1 - weight1 : 0;
                    }
                }
                w1[i][j] = weight1;
                if (r2) {
                    // A stored region of 0 means that no second region lies within reach, in
                    // contrast to nodata for invalid cells.
                    r2[i][j] = region2;
                    w2[i][j] = weight2;
                }
                if (r3) {
                    r3[i][j] = region3;
                    w3[i][j] = weight3;
                }
            }
        });
    }
    // Passes on an error from the loop only after all threads have finished.
    errors.rethrow();
    *diag << std::string(static_cast<size_t>(nrows), '.') << "[end-entry]";
}
