// surfaceroutingclass: construction (the section, the grids it binds and creates, its
// statistics), tracer set-up, step start, flushing and the hand-overs.
#include "overland/surfrout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/gridrecord.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "tables/multilayerlanduseentry.h"

namespace {

constexpr const char* kNoFreeGridBefore =
    "FATAL: no free grid anymore, allowed number of grids is ";
constexpr const char* kNoFreeGridAfter = "!";

}  // namespace

// Lays the table out as one block with a row pointer per tracer index, so that it can be handed
// over as a plain double**. Both dimensions have one extra place for index 0. With 2 tracers and 5
// subbasins the width is 6, the block holds 18 zeros and rows[1] points at cell 6. The row
// pointers stay valid only as long as cells is not resized.
void surfaceroutingclass::RunoffTable::allocate(int tracers, int subbasins) {
    const auto width = static_cast<size_t>(subbasins) + 1;
    cells.assign(width * (static_cast<size_t>(tracers) + 1), 0.0);
    rows.assign(static_cast<size_t>(tracers) + 1, nullptr);
    for (int t = 0; t <= tracers; ++t) rows[t] = cells.data() + width * t;
}

// After this, pointers taken from the table earlier lead nowhere; clearTracers therefore resets
// the two inflow pointers straight afterwards.
void surfaceroutingclass::RunoffTable::release() {
    cells.clear();
    rows.clear();
}

surfaceroutingclass::surfaceroutingclass(const ModelSetup& setup, const std::string& sectionName,
                                         int& status, int subSteps_)
    : teilmodellklasse(setup, sectionName, status, subSteps_, true) {
    guardConstruction(status, [&] { construct(setup, sectionName); });
}

// Tracer data goes before the grids, because tracerGrids may still point at matrices that
// releaseGrids frees. The two conditions let a partly built object be destroyed: each clean-up
// runs only when its set-up got far enough.
surfaceroutingclass::~surfaceroutingclass() {
    if (tablesBuilt_) clearTracers();
    if (!ownGrids_.empty()) releaseGrids();
}

// Binds, reads and creates in a fixed order: zones and land use first, then the settings, the cell
// tables, the module's own grids and statistics, and last the river grids. setInitialized comes at
// the very end, so neither an early return nor a throw reaches it.
void surfaceroutingclass::construct(const ModelSetup& setup, const std::string& section) {
    if (gridTable == nullptr) return;
    bindProcessGrids();
    if (flowControl == 0) return;
    *diag << "file "
          << "surfrout"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // Response units (the SpinUp): the discharge routing takes the soil's runoff instead.
    if (setup.hruMode != 0) {
        // The settings have not been read at this point and the control file is still open, so
        // this exit has to close it itself.
        flowControl = 0;
        closeControlFile();
        return;
    }
    if (findGrid("GlacierizedCells", false) > 0 || findGrid("GlacierCodes", false) > 0) {
        *diag << "FATAL: error: Surface routing module cannot be used when glacier model is "
                 "active. Remove grids for glacier codes and glaciated cell fractions from the "
                 "grid list"
              << "[end-entry]";
        throwCode(errorcode::kGlacierWithSurfaceRouting);
    }
    // zoneTable and zoneIndex are plain pointers into the two member vectors. They may be taken
    // only after rankZones has filled them, and resizing the vectors later would leave the
    // pointers dangling.
    rankZones(zoneGrid, subbasinTable_, subbasinIndex_, zoneCount, maxZoneCode);
    zoneTable = subbasinTable_.data();
    zoneIndex = subbasinIndex_.data();

    // Entry 1 of the multilayer table supplies the layer count for the whole grid; without that
    // table there is a single layer, landuse1.
    landuseLayers = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
    grids.elevation = (*gridTable)[2].data;
    auto required = [&](const std::string& n) { return (*gridTable)[getGridIndex(n)].data; };
    grids.landuse.assign(static_cast<size_t>(landuseLayers) + 1, nullptr);
    for (int l = 1; l <= landuseLayers; ++l) {
        grids.landuse[l] = required("landuse" + std::to_string(l));
        // The returned data is dropped: the coverage grid is only looked up here, not kept in
        // grids.
        required("vegetation_coverage_degree" + std::to_string(l));
    }
    grids.soilTypes = required("soil_types");
    grids.surfaceStorage = required("SurfStorSiltingUp");

    readSettings(section);
    std::FILE* file = controlFile;
    // The member is cleared before fclose because the stream is gone even when closing fails; the
    // throw below then leaves no stale handle that could be closed a second time.
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing control file \"" << controlFilePath << "\""
              << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }

    // This also gives riverMask_ its size; its values follow further down, once the river depth
    // and width are bound.
    buildCellTables();
    createGrids();
    createStatistic(kQdsr, settings.runoffStatistics[0], 5, "Direct_Discharge_Surface_Routing");
    createStatistic(kQisr, settings.runoffStatistics[1], 5, "Interflow_Surface_Routing");
    createStatistic(kQbsr, settings.runoffStatistics[2], 5, "Baseflow_Surface_Routing");
    createStatistic(kQgsr, settings.runoffStatistics[3], 6, "Total_Runoff_Surface_Routing");
    createStatistic(kStorage, settings.storageStatistics, 6,
                    "Surface_Storage_in_SurfaceRouting_Module");

    grids.directflow = required("directflow");
    grids.interflow = required("interflow");
    grids.riverDepth = required("river_depth");
    grids.riverWidth = required("river_width");
    grids.riverLinks = required("river_links");
    const int flowTimes = findGrid("flow_times", false);
    if (flowTimes > 0) {
        grids.flowTimes = (*gridTable)[flowTimes].data;
        grids.flowTimesFile = (*gridTable)[flowTimes].fileName;
    }
    // A river cell needs both a depth and a width above 0, so a cell with depth 0.5 and width 0
    // stays land. Cells outside the valid columns keep the 0 from buildCellTables, and the index
    // must use the same row width of ncols + 1 as there.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
            riverMask_[static_cast<size_t>(r) * (ncols + 1) + c] =
                grids.riverDepth[r][c] > 0 && grids.riverWidth[r][c] > 0;
    // Of the methods 1 to 5 that readSettings admits, only 5 goes without this check.
    if (settings.method <= 4) checkLanduse();
    setInitialized(1);
}

// The control file is read by position, not by key: the order of these calls is the file format.
// An added, dropped or moved read shifts the meaning of all values after it.
void surfaceroutingclass::readSettings(const std::string& section) {
    Settings& s = settings;
    std::string rest;
    std::FILE* f = controlFile;
    readValue(f, s.method, "method for flowpath-calculation " + section, rest);
    if (s.method < 1 || s.method > 5) {
        *diag << "FATAL: \n-----------------error------------\nwrong method (" << s.method
              << ") read for " << name << "\n"
              << "[end-entry]";
        throwCode(errorcode::kFlowPathMethod);
    }
    const char* const statisticTexts[4] = {
        "name of the statistics for direct runoff from surface routing (QDSR) ",
        "name of the statistics for interflow from surface routing (QISR) ",
        "name of the statistics for baseflow from surface routing (QBSR) ",
        "name of the statistics for total runoff from surface routing (QGSR) "};
    // The order is direct runoff, interflow, baseflow, total runoff; construct relies on the same
    // indices 0 to 3 when it creates the statistics.
    for (int k = 0; k < 4; ++k)
        readTwoValues(f, s.runoffStatistics[k].file, s.runoffStatistics[k].code,
                      statisticTexts[k] + section, rest);
    readValue(f, s.velocityStack.file, "name of the surface-routing-velocity-stack, " + section,
              rest);
    readValue(f, s.velocityStack.code, "Writegrid for surface-routing-velocity-stack, " + section,
              rest);
    readValue(f, s.fluxesStack.file, "name of the surface-routing-fluxes-stack, " + section, rest);
    readValue(f, s.fluxesStack.code, "Writegrid for surface-routing-fluxes-stack, " + section,
              rest);
    readValue(f, s.anlMaxError, "maximum iteration error for A_NL [m] in " + section, rest);
    readValue(f, s.anlMaxSteps, "maximum iteration steps for A_NL in " + section, rest);
    readValue(f, s.velocityMaxError, "maximum iteration error [m/s] for velocity in " + section,
              rest);
    readValue(f, s.velocityMaxSteps, "maximum iteration steps for velocity in " + section, rest);
    readValue(f, s.shortestStep, "minimum sub time step [s] in " + section, rest);
    readValue(f, s.longestStep, "maximum sub time step [s] in " + section, rest);
    readValue(
        f, s.minCropDepth,
        "minimum flow depth to take into account the roughness of the crops [m] in " + section,
        rest);
    readValue(f, s.concentrationFactor, "Concentration factor [1/1] in " + section, rest);
    // Both bounds have to be read before this call, which replaces them with whole fractions of
    // the sub step.
    adjustSubStepBounds();
    readValue(f, s.readStorage, "read control parameter for storage grids for " + section, rest);
    // The base class gets the same flag. In this class the value 1 makes createGrids look for the
    // earlier velocity stack and initTracers read the storage content.
    readGridFlag = s.readStorage;
    readLineNineteen();
    std::string token;
    readValue(f, token, "name of the storage content file " + section, rest);
    if (token == "[unsatzon_model]")
        *diag << "WARNING: \n-----------------error------------\nerror reading storage file "
                 "name for "
              << name
              << "\npossible reason: parameter missing or a linefeed \nbefore the end of the "
                 "parameter block"
              << "[end-entry]";
    // The process number keeps the state files of parallel processes apart: the token "state"
    // becomes "state_0" for process 0 and "state_1" for process 1.
    s.storageFile = token + "_" + std::to_string(processNumber);
}

// The optional surface-storage statistics: a name and a code, read without skipping the rest
// of the line; a name alone leaves the statistics off and the next token is the state file.
void surfaceroutingclass::readLineNineteen() {
    std::string word;
    if (!readWord(controlFile, word)) return;
    // "%d" reads nothing from a token that does not start with a number.
    const long mark = std::ftell(controlFile);
    // The second word decides what the first one was. It must be a number to its last character,
    // so "stor.dat 5" switches the statistics on with code 5, while "stor.dat 5x" does not count
    // as a name with a code.
    std::string second;
    int code = 0;
    if (readWord(controlFile, second) && parseWord(second, code) == second.size()) {
        settings.storageStatistics = NamedCode{word, code};
        return;
    }
    settings.storageStatistics = NamedCode{};
    // Goes back to just behind the first word, so that readSettings reads the second word again as
    // the name of the storage file. Without this step that name would be lost.
    std::fseek(controlFile, mark, SEEK_SET);
}

// Moves the two bounds to whole fractions of T, the length of one sub step in seconds. With T =
// 3600, a bound of 1000 gives k = 3 and becomes 1200, 900 gives k = 4 and stays, and 5000 gives k
// = 0 and is cut to 3600. A bound thus grows or stays, unless it was longer than T.
void surfaceroutingclass::adjustSubStepBounds() {
    const double T = timeInterval / subSteps * 60;
    auto adjust = [&](double& bound, const char* level, const char* what) {
        const double read = bound;
        const long k = static_cast<long>(T / read);
        bound = k > 0 ? T / static_cast<double>(k) : T;
        if (bound != read)
            *diag << level << what << " allowed subtimestep changed from " << read << " to "
                  << bound << ". Must be integer fraction of time step in seconds."
                  << "[end-entry]";
    };
    adjust(settings.longestStep, "INFO: ", "longest");
    adjust(settings.shortestStep, "WARNING: ", "shortest");
}

// Precomputes per cell what would otherwise need repeated look-ups with border tests. The tables
// are flat, with row * (ncols + 1) + column as index; since rows and columns count from 1, row 0
// and column 0 remain unused. Cells outside the valid columns keep 0 in all of them.
void surfaceroutingclass::buildCellTables() {
    const size_t width = static_cast<size_t>(ncols) + 1;
    const size_t cells = width * (static_cast<size_t>(nrows) + 1);
    ownMask_.assign(cells, 0);
    riverMask_.assign(cells, 0);
    innerMask_.assign(cells, 0);
    positiveNeighbours_.assign(cells, 0);
    validNeighbours_.assign(cells, 0);
    dayLand_.assign(cells, DayLand{});
    // Direction k runs from 1 to 8, starting at the row above and turning towards higher columns:
    // 1 is (-1, 0), 3 is (0, +1), 5 is (+1, 0), 7 is (0, -1). Entry 0 is the cell itself and is
    // not used. Direction k sets bit k - 1, so direction 3 has the value 4.
    static constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
    static constexpr int kColStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const size_t i = static_cast<size_t>(r) * width + c;
            ownMask_[i] = zoneGrid[r][c] != nodata &&
                          (mpiRegionsGrid == nullptr || mpiRegionsGrid[r][c] == processNumber);
            unsigned char positive = 0, valid = 0;
            for (int k = 1; k <= 8; ++k) {
                const int rr = r + kRowStep[k], cc = c + kColStep[k];
                // A neighbour beyond the grid's edge is skipped before its zone is read, and its
                // bit stays 0 in both masks.
                if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
                const unsigned char bit = static_cast<unsigned char>(1u << (k - 1));
                // The two masks differ for zone codes that are neither nodata nor positive: a
                // neighbour with code 0 counts as valid but not as positive.
                if (zoneGrid[rr][cc] > 0) positive |= bit;
                if (zoneGrid[rr][cc] != nodata) valid |= bit;
            }
            positiveNeighbours_[i] = positive;
            validNeighbours_[i] = valid;
            // An inner cell has all eight neighbours within the grid and in zones with a positive
            // code, so code working on it can reach them without border tests.
            innerMask_[i] =
                r >= 2 && r <= nrows - 1 && c >= 2 && c <= ncols - 1 && positive == 0xff;
        }
    }
}

// A cell of this process without a land use in any vegetation layer has no roughness.
void surfaceroutingclass::checkLanduse() {
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownCell(r, c)) continue;
            bool found = false;
            // Searches from the top layer down and stops at the first land use; one layer with a
            // code is enough, whichever it is.
            for (int l = landuseLayers; l >= 1 && !found; --l)
                found = grids.landuse[l][r][c] != -9999;
            if (!found) {
                *diag << "FATAL: no land use in any vegetation layer (landuse1.." << landuseLayers
                      << ") at row " << r << ", column " << c << " for " << name
                      << "; the roughness of the overland flow needs one"
                      << "[end-entry]";
                throwCode(errorcode::kCodeCheck);
            }
        }
}

// Enters a new grid or stack in the grid table and takes over its ownership. The caller passes
// either data or stack and the other as nullptr, and must not free it afterwards, not even when no
// position is left and the exception passes through.
int surfaceroutingclass::registerOwn(const std::string& fileName, int writeCode, Matrix data,
                                     Matrix3d stack, const std::string& internalName, long first,
                                     long last) {
    int position = 0;
    try {
        position = claimFreeGrid(*gridTable, *diag, kNoFreeGridBefore, kNoFreeGridAfter);
    } catch (...) {
        // The grid was made for this position; without one it is released at once.
        if (stack) freeMatrix3d(stack, first, last);
        if (data) freeMatrix(data, first, last, 1, ncols);
        throw;
    }
    registerGrid(position, fileName, data, stack, stack ? kStackLevels : 1, internalName, writeCode,
                 first, last);
    // The row range is stored because releaseGrids has to free the matrix with the same bounds it
    // was made with.
    ownGrids_.push_back(OwnGridEntry{position, stack != nullptr, first, last});
    return position;
}

// Cells of this process get the value inside, the others nodata. The range may be wider than the
// process rows; the row test stands before ownCell, so an extra border row becomes nodata without
// a look-up.
Matrix surfaceroutingclass::newGrid(long first, long last, double inside) {
    Matrix m = matrix(first, last, 1, ncols, nrows);
    for (long r = first; r <= last; ++r)
        for (int c = 0; c <= ncols; ++c)
            m[r][c] =
                r >= firstRow && r <= lastRow && ownCell(static_cast<int>(r), c) ? inside : nodata;
    return m;
}

// Fills only the first levels entries of each cell, although kStackLevels are allocated; the
// remaining ones keep what matrix3d put there.
Matrix3d surfaceroutingclass::newStack(double inside, int levels) {
    Matrix3d s = matrix3d(firstRow, lastRow, 1, ncols, kStackLevels, nrows);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = ownCell(r, c) ? inside : nodata;
            for (int k = 0; k < levels; ++k) s[r][c][k] = v;
        }
    return s;
}

// A grid already registered under the name is used as it is: inside is not applied to it, and it
// is not added to ownGrids_, so releaseGrids leaves it alone. Only a grid created here belongs to
// the module.
Matrix surfaceroutingclass::bindOrCreate(const std::string& internalName, double inside,
                                         bool widened, bool& created) {
    const int existing = findGrid(internalName, false);
    created = existing <= 0;
    if (!created) return (*gridTable)[existing].data;
    // The widened range has one more row on both sides, cut at the grid's edges: process rows 10
    // to 20 of a grid with 20 rows give 9 to 20.
    const long first = widened ? std::max(1, firstRow - 1) : firstRow;
    const long last = widened ? std::min(nrows, lastRow + 1) : lastRow;
    Matrix m = newGrid(first, last, inside);
    registerOwn(internalName, 0, m, nullptr, internalName, first, last);
    return m;
}

// The velocities of the earlier run's end, from the stack file it wrote: the velocity
// iterations start from them, so a continued run needs them to go on as one run would.
// Without that file the velocities start from 0, as in a cold start.
Matrix3d surfaceroutingclass::readVelocityStack() {
    const std::string& file = settings.velocityStack.file;
    if (!std::filesystem::exists(addDirectory(inputDirectory, file))) {
        *diag << "WARNING: no surface-routing velocity stack " << addDirectory(inputDirectory, file)
              << " of an earlier run; the velocities of " << name << " start from 0"
              << "[end-entry]";
        return newStack(0, 10);
    }
    return readStackOfLevels(file, kStackLevels);
}

// Each new grid is registered right after it is made, so a failure in a later step still finds it
// in ownGrids_ for release.
void surfaceroutingclass::createGrids() {
    grids.velocity = settings.readStorage == 1 ? readVelocityStack() : newStack(0, 10);
    velocityPosition_ =
        registerOwn(settings.velocityStack.file, settings.velocityStack.code, nullptr,
                    grids.velocity, "SurfaceRoutingVelocity", firstRow, lastRow);
    // One instance holds every row, so the widened rows are the process rows.
    grids.fluxes = newStack(0, 10);
    fluxesPosition_ = registerOwn(settings.fluxesStack.file, settings.fluxesStack.code, nullptr,
                                  grids.fluxes, "SurfaceRoutingFluxes", firstRow, lastRow);
    grids.weights = newStack(0, 8);
    // siltingupclass looks for this internal name in its first active step. When it finds the
    // grid, it keeps the surface storage between steps instead of setting it to 0, and leaves
    // writing the tracer storage to the routing. Renaming it here alone would switch both off.
    registerOwn("", 0, nullptr, grids.weights, "SurfaceRoutingWeights", firstRow, lastRow);
    const long first = std::max(1, firstRow - 1), last = std::min(nrows, lastRow + 1);
    grids.depth = newGrid(first, last, 0);
    registerOwn("", 0, grids.depth, nullptr, "SurfaceRoutingTotalInput", first, last);
    bool created = false;
    const int curvature = findGrid("Plancurvature", false);
    if (curvature > 0) {
        grids.curvature = (*gridTable)[curvature].data;
    } else {
        grids.curvature = matrix(first, last, 1, ncols, nrows);
        registerOwn("", 0, grids.curvature, nullptr, "Plancurvature", first, last);
        // Registration comes first, so the matrix is already in ownGrids_ if the computation
        // throws.
        computePlanCurvature();
    }
    grids.qIn = bindOrCreate("SurfaceRoutingQIn", 0, false, created);
    grids.qOut = bindOrCreate("SurfaceRoutingQOut", 0, false, created);
    // 0.9 applies only when the grid has to be created; a grid that was supplied keeps its own
    // values.
    grids.criticalShear = bindOrCreate("CriticalShearStress", 0.9, false, created);
}

void surfaceroutingclass::createStatistic(StatisticId id, const NamedCode& entry, int precision,
                                          const std::string& title) {
    createModuleStatistic(statistics[id], entry.file, entry.code, precision, title, name);
}

// Failures leave this method as a status, not as an exception: a bad status from the base class is
// thrown as a code and caught below together with all others. The base class goes first because
// everything after it depends on tracerCount and moduleTracers.
void surfaceroutingclass::initTracers(int& status, int count, tracerentry* table,
                                      statisticview* references, int referenceCount) {
    status = 0;
    if (!active()) return;
    try {
        teilmodellklasse::initTracers(status, count, table, references, referenceCount);
        if (status != 0) throwCode(status);
        soilLeavesStorage_ = findGrid("DirectRunoffSiltingUp", false) > 0;
        initFlowTravelTimes();
        tracerGrids.assign(static_cast<size_t>(tracerCount) + 1, TracerGrids{});
        concentrationCopy_.assign(static_cast<size_t>(tracerCount) + 1, {});
        if (tracerCount > 0) {
            // next is a candidate position for the grids made in the loop. With tracers present
            // one free position is asked for before it is known whether a grid has to be created.
            int next = claimFreeGrid(*gridTable, *diag, kNoFreeGridBefore, kNoFreeGridAfter);
            const long first = std::max(1, firstRow - 1), last = std::min(nrows, lastRow + 1);
            for (int k = 1; k <= tracerCount; ++k) {
                TracerGrids& g = tracerGrids[k];
                char text[64];
                std::snprintf(text, sizeof text, "_CONC_QD_%i_", k);
                g.directConcentration = (*gridTable)[getGridIndex(text)].data;
                std::snprintf(text, sizeof text, "_CONC_QI_%i_", k);
                g.interConcentration = (*gridTable)[getGridIndex(text)].data;
                std::snprintf(text, sizeof text, "concstor_tracer_%d_SiltingUpModel", k);
                // A storage grid that exists already is shared: the routing works on the same
                // matrix and does not own it. Otherwise it makes the grid itself under the same
                // internal name and notes the position in createdPosition.
                const int found = findGrid(text, false);
                if (found > 0) {
                    g.siltingStorage = (*gridTable)[found].data;
                    g.siltingPosition = found;
                    continue;
                }
                // One tracer without the grid clears the flag for all of them.
                allSiltingGridsFound = false;
                // After a grid was placed, next has only been counted up and may lie past the end
                // or be taken. The range is tested before the table is indexed; a new search
                // starts only if the position is unusable.
                if (next > GridTable::kLastUsable || !(*gridTable)[next].isFree())
                    next = claimFreeGrid(*gridTable, *diag, kNoFreeGridBefore, kNoFreeGridAfter);
                g.siltingStorage = newGrid(first, last, 0);
                registerGrid(next, moduleTracers[k].gridFileName, g.siltingStorage, nullptr, 1,
                             text, (*gridTable)[moduleTracers[k].storagePosition].writeUnits, first,
                             last);
                // The position was chosen here, so registerOwn is not used and the grid has to be
                // added to the list by hand; otherwise releaseGrids would not free it.
                ownGrids_.push_back(OwnGridEntry{next, false, first, last});
                g.createdPosition = next;
                ++next;
            }
        }
        for (RunoffTable* t : {&inflowQD, &inflowQI, &QDd, &QIi, &Qg})
            t->allocate(tracerCount, zoneCount);
        // The inflow pointers start on the module's own tables. setQD and setQI replace them with
        // the caller's, so these must be called after this method, which would overwrite an
        // earlier hand-over.
        inflowQDTable = inflowQD.get();
        inflowQITable = inflowQI.get();
        // Set before the storage content is read, so the destructor clears the tables even when
        // that reading fails.
        tablesBuilt_ = true;
        if (settings.readStorage == 1) readStorageContent();
    } catch (...) {
        status = caughtCode();
    }
}

// Drops the per-tracer structures but frees no matrices: the storage grids created in initTracers
// stay in ownGrids_ until releaseGrids.
void surfaceroutingclass::clearTracers() {
    if (active()) {
        tracerGrids.clear();
        concentrationCopy_.clear();
        for (RunoffTable* t : {&inflowQD, &inflowQI, &QDd, &QIi, &Qg}) t->release();
        // The pointers may lead to tables handed over by setQD or setQI; those are only forgotten,
        // since their memory belongs to the caller.
        inflowQDTable = inflowQITable = nullptr;
    }
    teilmodellklasse::clearTracers();
}

// Opens a step: it takes over the date, empties the sums of the statistics and moves the
// travel-time zones on by one step. The base class is told of the step even when the module is
// inactive.
void surfaceroutingclass::startTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::runTimeStep(hour, day, month, year);
    if (!active()) return;
    stepDate_ = ModelDate{hour, day, month, year};
    firstSubStepOfStep_ = true;
    for (Statistic& s : statistics)
        if (s.file) s.file->resetSums();
    for (int k = 1; k <= tracerCount; ++k)
        if (moduleTracers[k].statistics) moduleTracers[k].statistics->resetSums();
    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& row : *table)
            for (int s = 1; s <= zoneCount; ++s) {
                std::vector<zonerecord>& zones = row[s];
                const int m = static_cast<int>(maxzeit[s]);
                // Each zone takes over the content of the next one, so water moves one step closer
                // to zone 1, whose old content is overwritten. With m = 3, zone 1 gets zone 2,
                // zone 2 gets zone 3, and zone 3 is then emptied for new inflow. The loop must run
                // upwards; downwards it would copy the last zone into all the others.
                for (int z = 2; z <= m; ++z) {
                    zones[z - 1].n = zones[z].n;
                    zones[z - 1].sx = zones[z].sx;
                    zones[z - 1].RelCellSum = zones[z].RelCellSum;
                }
                if (m >= 0 && static_cast<size_t>(m) < zones.size())
                    zones[m].n = zones[m].sx = zones[m].RelCellSum = 0;
            }
}

void surfaceroutingclass::flushStatistics() {
    if (!active()) return;
    for (Statistic& s : statistics)
        if (s.file) s.file->writeBuffer();
    for (int k = 1; k <= tracerCount; ++k)
        if (moduleTracers[k].statistics) moduleTracers[k].statistics->writeBuffer();
}

// An inactive module returns nullptr, which the caller has to expect. An active one has the table
// only between initTracers and clearTracers; outside that span rows is empty and the call ends in
// an error.
double** surfaceroutingclass::getQg() {
    if (!active()) return nullptr;
    if (Qg.rows.empty()) {
        *diag << "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? "
                 "-> programmers error!)"
              << "[end-entry]";
        throwCode(errorcode::kRunoffTables);
    }
    if (Qg.rows[0] == nullptr) {
        *diag << "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not "
                 "linked? -> programmers error!)"
              << "[end-entry]";
        throwCode(errorcode::kRunoffTables);
    }
    return Qg.get();
}

namespace {

// A hand-over the module cannot run without: the unsaturated zone is off or not built.
template <class T>
T* requireHandOver(diagstream& diag, T* value, const char* what) {
    // Stops at the hand-over itself, with the missing item named, instead of letting a null
    // pointer surface later in the routing.
    if (value == nullptr) {
        diag << "FATAL: surface routing: " << what
             << " of the unsaturated zone is missing; the surface routing needs the "
                "unsaturated zone (\"[unsatzon_model]\") switched on"
             << "[end-entry]";
        throwCode(errorcode::kRunoffTables);
    }
    return value;
}

}  // namespace

// Only the pointer is kept, here and in the other setters: the table stays the caller's and must
// live as long as the routing uses it.
void surfaceroutingclass::setQBb(double** table) {
    if (active()) QBb = requireHandOver(*diag, table, "the baseflow table QBb");
}

// Unlike QBb, this table is stored without a null check; it takes the place of the module's own
// inflow table, as in setQD.
void surfaceroutingclass::setQI(double** table) {
    if (active()) inflowQITable = table;
}

void surfaceroutingclass::setQD(double** table) {
    if (active()) inflowQDTable = table;
}

void surfaceroutingclass::setKelsqd(double* values) {
    if (active()) kelsqd = requireHandOver(*diag, values, "the recession constants kelsqd");
}

void surfaceroutingclass::setKelsqi(double* values) {
    if (active()) kelsqi = requireHandOver(*diag, values, "the recession constants kelsqi");
}

// Frees the grids this module made, not those it merely bound. The list is emptied at the end, so
// a second call finds nothing to free.
void surfaceroutingclass::releaseGrids() {
    for (const OwnGridEntry& g : ownGrids_) {
        gridrecord& record = (*gridTable)[g.position];
        if (g.stack)
            freeMatrix3d(record.stack, g.first, g.last);
        else
            freeMatrix(record.data, g.first, g.last, 1, ncols);
        // Both pointers are cleared before the position is given back, so the record no longer
        // refers to freed memory when freeGrid handles it.
        record.data = nullptr;
        record.stack = nullptr;
        freeGrid(g.position);
    }
    ownGrids_.clear();
    grids.velocity = grids.fluxes = grids.weights = nullptr;
    // Some of these may be bound to grids of other owners; for them this only drops the reference.
    grids.depth = grids.curvature = grids.qIn = grids.qOut = grids.criticalShear = nullptr;
}
