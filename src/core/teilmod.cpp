// teilmodellklasse: module header, base step, floating-point report, zone ranking,
// masked copies and the per-module tracer grids and statistics.
#include "core/teilmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <new>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "core/tracerentry.h"

namespace {

// Largest code rankZones accepts. Its code map is first allocated with one entry per possible
// code, 0 to this value.
constexpr int kMaxZoneCode = 32767;
constexpr int kMaxZones = 16000;
// Lower than kMaxZones and tested after the ranking, so 12000 zones pass the first limit and fail
// at this one, with the same error code.
constexpr int kMaxSubbasins = 10000;

}  // namespace

teilmodellklasse::teilmodellklasse(const ModelSetup& setup, const std::string& sectionName,
                                   int& status, int subSteps_, bool requiredSection)
    : modelobject(setup.diag, setup.controlFilePath, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.partition, setup.hruMode,
                  setup.hruList),
      subSteps(subSteps_) {
    // Exceptions from reading the header end here as a status. The object then counts as
    // constructed and a derived constructor goes on running, which is why it has to test status
    // itself.
    status = 0;
    try {
        readModuleHeader(setup, sectionName, requiredSection);
    } catch (...) {
        status = caughtCode();
        closeControlFile();
    }
}

void teilmodellklasse::bindProcessGrids() {
    // The regions pointer doubles as the "already bound" mark. When that grid is absent it stays
    // null and a later call searches again.
    if (mpiRegionsGrid != nullptr) return;
    const int regions = findGrid("MPIRegions", false);
    const int helper = findGrid("MPIHelper", false);
    mpiRegionsGrid = regions > 0 ? (*gridTable)[regions].data : nullptr;
    mpiHelperGrid = helper > 0 ? (*gridTable)[helper].data : nullptr;
}

void teilmodellklasse::keepOwnGrid(int position, long first, long last) {
    ownGrids_.push_back(OwnGrid{position, first, last});
}

void teilmodellklasse::releaseOwnGrids() {
    for (const OwnGrid& g : ownGrids_) {
        // The matrix goes first because its pointer is read from the table entry that freeGrid
        // gives up. The rows must be the ones the grid was allocated with, hence the stored range.
        freeMatrix((*gridTable)[g.position].data, g.firstRow, g.lastRow, 1, ncols);
        freeGrid(g.position);
    }
    // An empty list makes a second call do nothing.
    ownGrids_.clear();
}

Matrix teilmodellklasse::maskedGrid(long first, long last, double inside,
                                    const std::function<bool(int, int)>& own) {
    // The caller owns the result. validColumns must be set, as there is no fallback to whole rows
    // here.
    Matrix data = matrix(first, last, 1, ncols, nrows);
    for (long row = first; row <= last; ++row) {
        std::fill(data[row], data[row] + ncols + 1, nodata);
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col)
            if (own(static_cast<int>(row), col)) data[row][col] = inside;
    }
    return data;
}

void teilmodellklasse::guardConstruction(int& status, const std::function<void()>& build) {
    // An error from the base constructor is kept, and build does not run on a half-read header.
    if (status != 0) return;
    try {
        build();
    } catch (...) {
        status = caughtCode();
        closeControlFile();
    }
}

void teilmodellklasse::readModuleHeader(const ModelSetup& setup, const std::string& sectionName,
                                        bool requiredSection) {
    // Leaves before takeSetup, so the members keep their defaults and flowControl stays 0.
    // rankZonesOf depends on this to get an object without reading the control file.
    if (setup.zoneIndex == nullptr) return;

    takeSetup(setup);
    // Entry 0 of the code array carries the number of outputs.
    if (outputCodes) outputCodes[0] = outputCount;
    zoneGrid = gridTable ? (*gridTable)[1].data : nullptr;
    latitude = setup.latitude;
    longitude = setup.longitude;
    referenceMeridian = setup.referenceMeridian;
    timeShift = setup.timeShift;

    name = sectionName;
    *diag << "DEBUG: initializing module " << name << "[end-entry]";

    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    const std::string section = "[" + name + "]";
    if (!findSection(section, requiredSection)) {
        // An optional section that is absent switches the module off.
        flowControl = 0;
        closeControlFile();
        return;
    }
    // The two values are read in file order, and the derived constructor continues from the
    // position after them.
    readValue(controlFile, flowControl, "flow control parameter for " + section, lineBuffer);
    readValue(controlFile, timeInterval, "time interval for " + section, lineBuffer);
    // The interval is handed on in whole minutes as an int.
    if (std::fabs(timeInterval) >= 2147483648.0)
        controlFileError("time interval for " + section + " (beyond the range of whole minutes)",
                         name);

    // The shift in hours, which logProgress adds to the hour of a step.
    hourShift = minToIntEnd / 60.0;
    // Compared in hours with a small tolerance, so equal values pass: a shift of 1440 with a step
    // of 1440 gives 24 against 24.00001. With a step of 60 it is 24 against 1.00001 and fails.
    // Modules that are switched off are checked too, since flowControl is tested further down.
    if (minToIntEnd / 60.0 > timeInterval / 60.0 + 1e-5) {
        *diag << "FATAL: \n-------- error --------\n\nthe time step " << timeInterval
              << " minutes as given in the section for the module " << name
              << " \nis shorter than the parameter min_to_int_end with " << minToIntEnd
              << " minutes\nfrom the [program_output]-section which gives the shift from \n"
                 "the hour entry of meteo-data to the time step end\n"
                 "this parameter (the 4-th in the section [program_output])\n"
                 "should be set to 0 if the hour markes the end of the time step\n"
                 "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
                 "and it should set to the variable $time, if the hour marks the time step "
                 "start\n"
                 "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 "
                 "or $time\n\n-------- error --------"
              << "[end-entry]";
        throwCode(errorcode::kStepShorterThanShift);
    }
    stepsPerDay = 1440.0 / timeInterval;

    if (flowControl != 0) return;
    std::FILE* file = controlFile;
    // The member is cleared before fclose because the stream is unusable afterwards even if
    // closing fails. The constructor's error path calls closeControlFile and must not meet the old
    // pointer.
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}

void teilmodellklasse::runTimeStep(long hour, long day, long month, long year) {
    // A module that is off also keeps its old currentDate.
    if (flowControl == 0) return;
    currentDate = ModelDate{hour, day, month, year};
    logProgress(name, hour, day, month, year);
}

void teilmodellklasse::logProgress(const std::string& label, long hour, long day, long month,
                                   long year, const std::string& tag) {
    // An output interval below 1 cannot divide the hours: no progress line then.
    bool progress = outputInterval == 1;
    if (!progress && outputInterval > 1)
        progress = (hour + static_cast<long>(hourShift)) % outputInterval == 0;
    if (progress)
        *diag << std::setw(20) << label << " " << day << "." << month << "." << year << " " << hour
              << ". h "
              << "(time of meteo data)" << tag << "[end-entry]";
}

bool teilmodellklasse::skipsStepWithoutDate(const std::string& what, long day, long month,
                                            long year) {
    // A plain range test that ignores month lengths, so day 31 passes in any month. The dummy date
    // -9999 fails it.
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) return false;
    *diag << "WARNING: " << what << " skipped for a step without a date (" << day << "." << month
          << "." << year << ")"
          << "[end-entry]";
    return true;
}

void teilmodellklasse::reportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                 double a4, double a5) {
    // A raised error (1) is logged once and becomes 2. The next call finds 2 and sets 0, which
    // makes the report ready for a new error.
    if (fpeFlag == 1) {
        *diag << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
              << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5
              << " "
              << "[end-entry]";
        fpeFlag = 2;
    } else {
        fpeFlag = 0;
    }
}

void teilmodellklasse::rankZones(Matrix& zoneGridOut, std::vector<zonerecord>& zoneTableOut,
                                 std::vector<int>& zoneIndexOut, int& zoneCountOut,
                                 int& maxZoneCodeOut) {
    // The results are cleared first and the tables filled at the very end, so a failure in between
    // leaves the caller with empty tables and zero counts.
    zoneGridOut = nullptr;
    zoneTableOut.clear();
    zoneIndexOut.clear();
    zoneCountOut = 0;
    maxZoneCodeOut = 0;
    const int position = getGridIndex("zonegrid_soilmodel");
    const gridrecord& record = (*gridTable)[position];
    zoneGridOut = record.data;
    // Other processes return with the grid pointer set but with empty tables and zero counts. A
    // caller must not index the tables there.
    if (processNumber != 0) return;
    const std::string& fileName = record.fileName;
    *diag << "ranking zones from " << fileName << " for " << name << "[end-entry]";

    const Matrix grid = zoneGridOut;
    auto columnsOf = [&](int row) {
        return validColumns ? validColumns[row] : ColumnRange{1, ncols};
    };
    // Rounds to the nearest whole code, halves upward: 2.4 gives 2 and 2.5 gives 3. Both passes
    // must use this same rule, or pass 2 would look up codes that pass 1 did not enter.
    auto codeOf = [](double value) { return std::floor(value + 0.5); };

    std::vector<zonerecord> zones;
    std::vector<int> map;
    try {
        zones.reserve(kMaxZones + 1);
        // Position 0 stands for the whole area and is filled in at the end. Real zones start at 1,
        // which lets 0 in the map mean "no zone".
        zones.push_back(zonerecord{0, 0, 1, 1, 0});
        map.assign(kMaxZoneCode + 1, 0);
    } catch (const std::bad_alloc&) {
        memoryError(1);
    }
    int largest = 0;
    double previous = nodata;  // the last value checked; equal values have the same code
    for (int row = 1; row <= nrows; ++row) {
        const ColumnRange range = columnsOf(row);
        for (int col = range.first; col <= range.last; ++col) {
            const double value = grid[row][col];
            if (value == nodata || value == previous) continue;
            previous = value;
            const double rounded = codeOf(value);
            // Written as a negated range test so that NaN is refused as well, since comparisons
            // with NaN are false. The cast to int below needs a value in range.
            if (!(rounded >= 0 && rounded <= kMaxZoneCode)) {
                *diag << "FATAL: wrong zone index in " << fileName
                      << "!\n Zones have to range from 0 to " << kMaxZoneCode << "!"
                      << "[end-entry]";
                throwCode(errorcode::kBadZoneCode);
            }
            const int code = static_cast<int>(rounded);
            // The first cell met decides the zone's stored value: 2.0 and 2.3 share code 2, and
            // the one scanned first stays as zonenwert.
            if (map[code] != 0) continue;
            const int count = static_cast<int>(zones.size());  // the new zone's position
            // count is the position the new zone would get, so position 16000 is still accepted
            // and 16001 is not.
            if (count > kMaxZones) {
                *diag << "FATAL: too much zones in " << fileName << ", (max. " << kMaxZones << "!)"
                      << "[end-entry]";
                throwCode(errorcode::kTooManyZones);
            }
            zones.push_back(zonerecord{0, 0, value, 0, 0});
            map[code] = count;
            largest = std::max(largest, code);
        }
    }
    const int count = static_cast<int>(zones.size()) - 1;

    // Sort by zone value; the map then points to each code's final position.
    std::stable_sort(zones.begin() + 1, zones.end(), [](const zonerecord& a, const zonerecord& b) {
        return a.zonenwert < b.zonenwert;
    });
    // Zones met in the order 7, 2, 5 had positions 1, 2, 3. After the sort map[2] is 1, map[5] is
    // 2 and map[7] is 3.
    for (int z = 1; z <= count; ++z) map[static_cast<int>(codeOf(zones[z].zonenwert))] = z;
    // Valid lookups now end at the largest code. Codes below it that do not occur stay 0.
    map.resize(static_cast<size_t>(largest) + 1);

    // Pass 2: cell counts and weights, the cell's code rounded as in pass 1. A run of cells
    // of one zone adds in registers, in the same order as into the record.
    zonerecord* zone = nullptr;
    double sx = 0, n = 0, relSum = 0;
    // Writes the running totals back, replacing the record's values. This is right only because
    // the totals are loaded from the record when its zone becomes current.
    auto keep = [&] {
        if (zone == nullptr) return;
        zone->sx = sx;
        zone->n = n;
        zone->RelCellSum = relSum;
    };
    previous = nodata;
    for (int row = 1; row <= nrows; ++row) {
        const ColumnRange range = columnsOf(row);
        for (int col = range.first; col <= range.last; ++col) {
            const double value = grid[row][col];
            if (value == nodata) continue;
            if (value != previous) {
                previous = value;
                zonerecord* next = &zones[map[static_cast<int>(codeOf(value))]];
                // Two different values can round to the same code. The zone then stays current and
                // its running totals carry on.
                if (next != zone) {
                    keep();
                    zone = next;
                    sx = zone->sx;
                    n = zone->n;
                    relSum = zone->RelCellSum;
                }
            }
            // sx counts cells, n adds up their relative area. Two cells with weights 1 and 0.5
            // give sx = 2 and n = 1.5. Without an area grid a cell weighs 1.
            const double weight = relCellArea ? relCellArea[row][col] : 1.0;
            sx += 1;
            n += weight;
            relSum += weight;
        }
    }
    // The last run is still held in the local sums; without this call its cells would be missing
    // from the record.
    keep();

    // The total stays a real number: with relative cell areas the shares then sum to 1.
    double total = 0;
    for (int z = 1; z <= count; ++z) total += zones[z].n;
    // A zero total can also come from weights that are all 0. Stopping here keeps the division
    // below from dividing by zero.
    if (count == 0 || total == 0) {
        *diag << "FATAL: all cells in " << fileName << " are NODATA!"
              << "[end-entry]";
        throwCode(errorcode::kNoValidCell);
    }
    // Share of the weighted area: zones with n = 30 and n = 10 get 0.75 and 0.25.
    for (int z = 1; z <= count; ++z) zones[z].rel = zones[z].n / total;
    // The division by 1000000 turns square metres into square kilometres if cellsize is in metres:
    // 400 full cells of size 100 give 4.
    zones[0] = zonerecord{0, 0, 1, total * cellsize * cellsize / 1000000.0, 0};
    if (count > kMaxSubbasins) {
        *diag << "FATAL: too much subbasins (" << count << ") in " << name << " (max. "
              << kMaxSubbasins << "). Ende!"
              << "[end-entry]";
        throwCode(errorcode::kTooManyZones);
    }
    zones.shrink_to_fit();
    // Reached after the last check. The moves hand the tables to the caller without copying them.
    zoneTableOut = std::move(zones);
    zoneIndexOut = std::move(map);
    zoneCountOut = count;
    maxZoneCodeOut = largest;
}

void teilmodellklasse::rankZonesOf(const ModelSetup& setup, const std::string& moduleName,
                                   std::vector<zonerecord>& zoneTableOut,
                                   std::vector<int>& zoneIndexOut, int& zoneCountOut,
                                   int& maxZoneCodeOut) {
    ModelSetup inert = setup;
    // The change is made on a copy, so the caller's setup keeps its map. Because the header is
    // then skipped, takeSetup has to be called below with the real setup before rankZones can use
    // the grid table.
    inert.zoneIndex = nullptr;  // builds the object without reading a section
    int status = 0;
    teilmodellklasse ranker(inert, moduleName, status, 1, false);
    ranker.takeSetup(setup);
    ranker.name = moduleName;
    // Receives the pointer held in the grid table, not a new matrix, so there is nothing to free.
    Matrix grid = nullptr;
    ranker.rankZones(grid, zoneTableOut, zoneIndexOut, zoneCountOut, maxZoneCodeOut);
}

void teilmodellklasse::copyWhereValid(int source, int mask, Matrix target) {
    if (target == nullptr) return;
    const Matrix from = (*gridTable)[source].data;
    const Matrix maskGrid = (*gridTable)[mask].data;
    const ColumnRange* columns = validColumns;
    const int last = lastRow;
    const int columnCount = ncols;
    const double missing = nodata;
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= last; ++row) {
        // An exception may not leave the body of an OpenMP loop, so the row's work runs inside
        // errors.run and rethrow follows after the loop. A row writes to its own target row alone,
        // so threads do not collide.
        errors.run([&] {
            const ColumnRange range = columns ? columns[row] : ColumnRange{1, columnCount};
            for (int col = range.first; col <= range.last; ++col)
                if (maskGrid[row][col] > missing) target[row][col] = from[row][col];
        });
    }
    errors.rethrow();
}

// ---- tracers ----

double teilmodellklasse::tracerMass(double concentration, double amount) {
    return tracerMassOf(concentration, amount);
}

double teilmodellklasse::mixConcentrations(double cA, double cB, double vA, double vB) {
    return mixedConcentration(cA, cB, vA, vB);
}

double teilmodellklasse::enrichConcentration(double c, double v, double w) {
    return enrichedConcentration(c, v, w);
}

void teilmodellklasse::setUpTracerStatistics(int n, double decayMinutes, statisticview* references,
                                             int referenceCount) {
    tracerentry& entry = tracerTable[n];
    moduletracer& tracer = moduleTracers[n];
    // The factor is also written to the table entry, which this module does not own. A later call
    // for the same tracer with another decayMinutes replaces it there.
    if (entry.radioactive) {
        tracer.decayFactor = tracerDecayFactor(decayMinutes, entry.half_time);
        entry.stepDecayFactor = tracer.decayFactor;
    }

    // The tracer gets its own records with just the zone value and share copied. Its sums start
    // from fresh records and leave the module's zoneTable alone.
    tracer.zoneStore.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
    for (int z = 0; z <= zoneCount && zoneTable; ++z) {
        tracer.zoneStore[z].zonenwert = zoneTable[z].zonenwert;
        tracer.zoneStore[z].rel = zoneTable[z].rel;
    }
    tracer.zones = tracer.zoneStore.data();

    tracer.statisticsFileName = tracerFileName(entry.path, entry.name, name, entry.statext);
    int statisticsStatus = 0;
    tracer.statistics = std::make_unique<zonalstatistic>(
        statisticsStatus, diag, relCellArea, nrows, ncols, &tracer.zones, zoneCount, entry.statcode,
        99, tracer.statisticsFileName, outputDirectory, outputCount, outputCodes);
    // Turns the constructor's status into an exception, which initTracers catches and returns as
    // its own status.
    if (statisticsStatus != 0) throwCode(statisticsStatus);
    char header[300];
    // snprintf cuts a long tracer name to what fits in the buffer.
    std::snprintf(header, sizeof header, "tracer concentration for tracer %d (%s) ", n,
                  entry.name.c_str());
    tracer.statistics->writeHeader(header, name, references, referenceCount);
}

void teilmodellklasse::releaseTracerStatistics(moduletracer& tracer) {
    // The statistic was given access to the zone records, so it is released before zoneStore is
    // cleared.
    if (tracer.statistics) {
        tracer.statistics->freeMemory();
        tracer.statistics.reset();
    }
    tracer.statisticsFileName.clear();
    tracer.zoneStore.clear();
    tracer.zones = nullptr;
}

void teilmodellklasse::initTracers(int& status, int count, tracerentry* table,
                                   statisticview* references, int referenceCount) {
    status = 0;
    try {
        tracerCount = count;
        // With no tracers the table pointer and moduleTracers stay as they were, and clearTracers
        // has nothing to loop over.
        if (count < 1) return;
        tracerTable = table;
        moduleTracers.clear();
        // The vector gets its full size before the first tracer is set up. setUpTracerStatistics
        // passes out the address of an element's zones member, and a later resize could move the
        // elements.
        moduleTracers.resize(static_cast<size_t>(count) + 1);
        for (int n = 1; n <= count; ++n) {
            tracerentry& entry = table[n];
            moduletracer& tracer = moduleTracers[n];
            setUpTracerStatistics(n, timeInterval, references, referenceCount);

            const int p = claimFreeGrid(*gridTable, *diag,
                                        "FATAL: no free grid left. Please contact the author to "
                                        "set the number of available grids to a larger value ");

            tracer.gridFileName = tracerFileName(entry.path, entry.name, name, entry.gridext);
            const std::string storageName = "concstor_tracer_" + std::to_string(n) + "_" + name;
            const std::string fluxName = "concflux_tracer_" + std::to_string(n) + "_" + name;
            // With the flag at 1 the stored concentrations come from the file of an earlier state.
            // The flux grid further down is newly allocated in both cases.
            if (readGridFlag == 1) {
                readGrid(tracer.gridFileName, &tracer.storageGrid, 1, true, true, 0, false, 1, 0,
                         false);
                registerGrid(p, tracer.gridFileName, tracer.storageGrid, nullptr, 1, storageName,
                             entry.gridcode, 1, nrows);
            } else {
                tracer.storageGrid = matrix(1, nrows, 1, ncols, nrows);
                registerGrid(p, tracer.gridFileName, tracer.storageGrid, nullptr, 1, storageName,
                             entry.gridcode, 1, nrows);
                const Matrix storage = tracer.storageGrid;
                const Matrix zones = zoneGrid;
                const int columnCount = ncols;
                const int last = lastRow;
                const double missing = nodata;
                ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
                for (int row = firstRow; row <= last; ++row) {
                    errors.run([&] {
                        // Sets 0 in the rows firstRow..lastRow and nodata where the zone grid has
                        // nodata. Without a zone grid all columns get 0.
                        for (int col = 1; col <= columnCount; ++col)
                            storage[row][col] =
                                (zones && zones[row][col] == missing) ? missing : 0.0;
                    });
                }
                errors.rethrow();
            }
            tracer.storagePosition = p;

            tracer.fluxGrid = matrix(1, nrows, 1, ncols, nrows);
            // The flux grid uses the table position right after the storage grid, so p + 1 has to
            // be available as well as p. It is registered with code 0 instead of the tracer's grid
            // code.
            registerGrid(p + 1, tracer.gridFileName, tracer.fluxGrid, nullptr, 1, fluxName, 0, 1,
                         nrows);
            tracer.fluxPosition = p + 1;
        }
    } catch (...) {
        // Matrices made before the failure are already stored in moduleTracers, where clearTracers
        // can find and free them.
        status = caughtCode();
    }
}

void teilmodellklasse::initTracersWithInputs(int& status, int count, tracerentry* table,
                                             statisticview* references, int referenceCount,
                                             const char* first, const char* second,
                                             const char* third, const char* fourth) {
    try {
        // The qualified name bypasses virtual dispatch. An override of initTracers can therefore
        // call this method without ending up in itself again.
        teilmodellklasse::initTracers(status, count, table, references, referenceCount);
        // The code passes through the catch below and comes back as status; the input grids are
        // not looked up after a failed setup.
        if (status != 0) throwCode(status);
        char a[64], b[64], c[64], d[64];
        for (int n = 1; n <= count; ++n) {
            // The name follows the pattern initTracers uses for its flux grids, with the source
            // module's name at the end. That module must have registered its grids before this
            // runs.
            std::snprintf(a, sizeof a, "concflux_tracer_%1d_%s", n, first);
            std::snprintf(b, sizeof b, "concflux_tracer_%1d_%s", n, second);
            if (third)
                std::snprintf(c, sizeof c, "concflux_tracer_%1d_%s", n, third);
            else
                std::snprintf(c, sizeof c, "%s", "!!_no_entry_!!");
            int position = 0;
            if (fourth) {
                std::snprintf(d, sizeof d, "concflux_tracer_%1d_%s", n, fourth);
                position = getGridIndexOf4(a, b, c, d);
            } else {
                position = getGridIndexOf3(a, b, c);
            }
            // Borrows the data of the grid that was found. This module must not free it, and the
            // pointer is valid as long as the source keeps that matrix.
            moduleTracers[n].inputConcentration = (*gridTable)[position].data;
        }
    } catch (...) {
        status = caughtCode();
    }
}

void teilmodellklasse::createModuleStatistic(ModuleStatistic& s, const std::string& fileName,
                                             int code, int decimals, const std::string& header,
                                             const std::string& moduleName) {
    // Copies positions 0..zoneCount, so zoneTable must be set. The sums are then zeroed in the
    // copy while zone values and shares are kept.
    s.zones.assign(zoneTable, zoneTable + zoneCount + 1);
    for (zonerecord& z : s.zones) z.n = z.sx = 0;
    // The statistic receives the address of zoneArray, which points into s.zones. Neither s nor
    // its vector should be moved or resized while the statistic is in use.
    s.zoneArray = s.zones.data();
    std::string path = fileName;
    int status = 0;
    s.file = std::make_unique<zonalstatistic>(status, diag, relCellArea, nrows, ncols, &s.zoneArray,
                                              zoneCount, code, decimals, path, outputDirectory,
                                              outputCount, outputCodes);
    if (status != 0) throwCode(status);
    s.file->writeHeader(header, moduleName, couplingReferences, couplingReferenceCount);
}

void teilmodellklasse::clearTracers() {
    // The second bound matters if initTracers failed early: tracerCount is set before the vector
    // is resized and can be larger than it.
    for (int n = 1; n <= tracerCount && n < static_cast<int>(moduleTracers.size()); ++n) {
        moduletracer& tracer = moduleTracers[n];
        if (tracer.storageGrid) freeMatrix(tracer.storageGrid, 1, nrows, 1, ncols);
        tracer.storageGrid = nullptr;
        // Position 0 means the grid was not registered. Pointers and positions are reset as they
        // are released, so a repeated call, or one after a partial setup, frees nothing twice.
        if (tracer.storagePosition > 0) freeGrid(tracer.storagePosition);
        tracer.storagePosition = 0;
        if (tracer.fluxGrid) freeMatrix(tracer.fluxGrid, 1, nrows, 1, ncols);
        tracer.fluxGrid = nullptr;
        if (tracer.fluxPosition > 0) freeGrid(tracer.fluxPosition);
        tracer.fluxPosition = 0;
        tracer.gridFileName.clear();
        releaseTracerStatistics(tracer);
    }
}
