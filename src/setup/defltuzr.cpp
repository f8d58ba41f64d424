// defaultini: construction, the step-wise initialisation, the hand-over of the settings
// and the tear-down of the control-file reader.
#include "setup/defltuzr.h"

#include <cstdio>
#include <exception>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "setup/irrigationtable.h"
#include "tables/multilayerlanduse.h"

// Drives the set-up of a model run as a sequence of numbered steps. The constructor only stores
// its arguments; initNextStep then does one step per call, selected by initStep, until it reports
// done. The steps share the open control file, the grid table and the reader's tables, and their
// order matters because later steps use what earlier ones have filled. getSettings hands the
// results to the caller once the steps are finished, and deleteModule frees the grids and tables,
// after which pointers handed out before must not be used.
defaultini::defaultini(int& status, diagstream* diag_, const std::string& controlFileName,
                       statisticview* references, int referenceCount, int variant, GridTable* table)
    : modelobject(diag_, controlFileName, 0, 0, "", "", PartitionArrays{}, 0, nullptr) {
    status = 0;
    // Exceptions thrown in this body end up in status instead of leaving the constructor, so the
    // object exists even after a failure and the caller has to test status before the first step.
    try {
        couplingReferences = references;
        couplingReferenceCount = referenceCount;
        modelVariant = variant;
        gridTable = table;
        writeCodes.assign(GridTable::kSize, 0);
        if (diag)
            *diag << "file "
                  << "defltuzr"
                  << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        name = "defaults";
        controlFileNameBuffer = controlFileName;
    } catch (...) {
        status = caughtCode();
    }
}

int defaultini::firstFreePosition() const { return gridTable->firstFree(); }

// The returned matrix is the same one that is stored in the table record, not a copy. Raising
// readerGridCount matters as well, since deleteModule derives from it how far it walks through the
// table when freeing.
Matrix defaultini::registerOwnGrid(int position, const std::string& fileName,
                                   const std::string& internalName, long first, long last) {
    registerGrid(position, fileName, nullptr, nullptr, 0, internalName, 0, first, last);
    Matrix data = matrix(first, last, 1, ncols, nrows);
    (*gridTable)[position].data = data;
    ++readerGridCount;
    return data;
}

// The units digit is 1 only during the output call and is 0 afterwards, whatever it was before; a
// previous value is not restored.
void defaultini::writeOnce(int position) {
    gridrecord& g = (*gridTable)[position];
    g.writeUnits = 1;
    writeGridOutputs(position, 1, false);
    g.writeUnits = 0;
}

// Process 0 gets the full grid. Other processes get their own rows plus one neighbouring row on
// each side, clipped at the grid edge: with 100 rows, a process holding 26..50 gets 25..51 and one
// holding 76..100 gets 75..100.
void defaultini::cellSizeRows(long& first, long& last) const {
    if (processNumber == 0) {
        first = 1;
        last = nrows;
        return;
    }
    first = firstRow > 1 ? firstRow - 1 : 1;
    last = lastRow < nrows ? lastRow + 1 : nrows;
}

std::string defaultini::derivedFileName(const std::string& source, const std::string& suffix) {
    const size_t slash = source.find_last_of('/');
    const size_t dot = source.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "out.d/run" keeps its full name and
    // gets the suffix appended, while "out/run.grd" loses ".grd" first. The npos test on slash is
    // needed because npos is the largest size_t, and a plain "run.grd" would otherwise count as
    // having no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return source + suffix;
    return source.substr(0, dot) + suffix;
}

bool defaultini::isLeapYear(long year) {
    // 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int defaultini::monthLength(long month, long year) {
    static constexpr int kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An invalid month yields 31 instead of an error, which also keeps the array index below
    // within range.
    if (month < 1 || month > 12) return 31;
    if (month == 2) return isLeapYear(year) ? 29 : 28;
    return kLengths[month];
}

// Only February depends on the year, so the other entries stay untouched; the call has to be
// repeated when the year changes.
void defaultini::setMonthTableForYear(long year) { daysPerMonth[2] = monthLength(2, year); }

// Steps 0 to 22 return with done false, and the call after them closes up and sets done. The
// return value is 0 in each case; failures leave as thrown codes.
int defaultini::initNextStep(bool& done) {
    done = false;
    switch (initStep) {
        case 0:
            compileSymbols(controlFileNameBuffer, controlFilePath);
            // From here on, messages and getSettings name the expanded copy instead of the file
            // given on the command line.
            controlFileNameBuffer = controlFilePath;
            readOutputSettings(controlFileNameBuffer);
            minToIntEnd = general.minToIntEnd;
            // Converts minutes to hours, so 90 gives 1.5; readOutputSettings must have filled the
            // general settings before.
            hourShift = general.minToIntEnd / 60.0;
            break;
        case 1:
            // The file opened here stays open across the calls that follow, until step 5 closes
            // it.
            if (!openControlFile()) {
                *diag << "FATAL: error opening " << controlFileNameBuffer << "[end-entry]";
                throwCode(errorcode::kFileOpen);
            }
            readStandardGrids();
            break;
        case 2:
            readModelTime();
            endKey = endDate.key();
            break;
        case 3:
            // Multilayer land-use table, then land-use table.
            readMultilayerLanduseTable(modelVariant, 0);
            readLanduseTable(modelVariant);
            break;
        case 4:
            readSoilTable(modelVariant);
            break;
        case 5:
            // Reset first, because readIrrigationTable does nothing for model variant 1 and step
            // 15 relies on the switch being 0 then.
            irrigationSwitch = 0;
            readIrrigationTable(modelVariant);
            readRadiationCorrection();
            if (controlFile) {
                const int result = std::fclose(controlFile);
                // Cleared before the result is tested, so that the pointer is already null if the
                // error is thrown and the file cannot be closed a second time.
                controlFile = nullptr;
                if (result != 0) {
                    *diag << "FATAL: error closing " << controlFileNameBuffer << "[end-entry]";
                    throwCode(errorcode::kControlFileClose);
                }
            }
            break;
        case 6:
            readZoneGrid();
            break;
        case 7:
            rankZones(gridTable, relCellArea, ncols, nrows, nodata);
            break;
        case 8:
            readStandardGridData();
            *diag << "before reading variable grids" << processNumber << "[end-entry]";
            readVariableGrids();
            break;
        case 9: {
            const int position = findGrid("RelCellArea", false);
            // Borrowed from the grid table; null when the run has no such grid.
            relCellArea = position > 0 ? (*gridTable)[position].data : nullptr;
            break;
        }
        case 10:
            makeCellSizeGrids();
            break;
        case 11:
            makeCoordinateGrids();
            break;
        case 12:
            // The elevation model has the fixed table position 2, and its data must have been
            // filled by step 8.
            elevationData = (*gridTable)[2].data;
            maxElevation = getGridMaximum(2);
            break;
        case 13: {
            const int position = findGrid("landuse", false);
            // Runs before the layers are made, because it replaces the codes in the grid by table
            // positions and the layer grids are filled from those.
            checkLanduseCodes(position);
            if (position == 0) {
                // An empty list makes step 14 skip the parameter grids.
                landuseLayers.clear();
            } else if (multilayerTable) {
                makeLanduseLayers();
                landuseLayerCount = vegetationLayerCount(multilayerTable);
            } else {
                // Without a multilayer table, elements 0 and 1 both refer to the one land-use
                // matrix. The grid is then renamed to the name of the first layer, so a later
                // search for "landuse" no longer meets this record under its old name.
                landuseLayers.assign(2, (*gridTable)[position].data);
                (*gridTable)[position].internalName = "landuse1";
                landuseLayerCount = 1;
            }
        } break;
        case 14:
            // Per-layer parameter grids.
            if (!landuseLayers.empty()) {
                *diag << "generateMultiLayerParameterGrids..."
                      << "[end-entry]";
                generateMultiLayerParameterGrids(landuseLayerCount);
                *diag << "...ok"
                      << "[end-entry]";
            }
            break;
        case 15:
            if (irrigationSwitch) {
                *diag << "check_irrig_Codes"
                      << "[end-entry]";
                check_irrig_Codes(findGrid("irrigation_codes", false));
                *diag << "...ok"
                      << "[end-entry]";
            } else {
                // With irrigation off, getSettings thus hands out no table and no irrigation
                // limits.
                irrigationTable = nullptr;
            }
            break;
        case 16:
            *diag << "check_SOIL_Codes..."
                  << "[end-entry]";
            check_SOIL_Codes(findGrid("soil_types", false));
            *diag << "...ok"
                  << "[end-entry]";
            break;
        case 17:
            if (modelVariant == 1) {
                *diag << "make_nFK_kWert_and_Na..."
                      << "[end-entry]";
                make_nFK_kWert_and_Na();
                *diag << "...ok"
                      << "[end-entry]";
            }
            break;
        case 18:
            *diag << "make_Slope_and_Aspect..."
                  << "[end-entry]";
            make_Slope_and_Aspect();
            *diag << "...ok"
                  << "[end-entry]";
            break;
        case 19:
            *diag << "check_ice_firn_grid..."
                  << "[end-entry]";
            check_ice_firn_grid();
            *diag << "...ok"
                  << "[end-entry]";
            break;
        case 20:
            *diag << "MakeRegionWeightGrids..."
                  << "[end-entry]";
            MakeRegionWeightGrids();
            *diag << "...ok"
                  << "[end-entry]";
            break;
        // Has no work to do but must remain: without this case, number 21 would reach the default
        // branch and end the initialisation before the coupling step.
        case 21:
            break;
        case 22:
            *diag << "GetCouplingParameters..."
                  << "[end-entry]";
            GetCouplingParameters();
            *diag << "...ok"
                  << "[end-entry]";
            break;
        default: {
            // Step 22 leaves the control file open, so it is closed here.
            if (controlFile) {
                const int result = std::fclose(controlFile);
                controlFile = nullptr;
                if (result != 0) {
                    *diag << "FATAL: error closing " << controlFileNameBuffer << "[end-entry]";
                    throwCode(errorcode::kControlFileClose);
                }
            }
            // Sets the reader's own interval only; getSettings passes on the one from the general
            // settings.
            outputInterval = 1;
            done = true;
            return 0;
        }
    }
    // Reached only when the step has not thrown, so initStep still names the failed step after an
    // error. The default branch returns earlier, and further calls simply report done again.
    ++initStep;
    return 0;
}

void defaultini::getSettings(std::string& expandedName, ReaderSettings& settings, ModelSetup& setup,
                             void*) {
    expandedName = controlFileNameBuffer;
    settings = general;
    settings.readerGridCount = readerGridCount;
    // The limits below are built from this pointer, so they stay empty for other variants too.
    settings.irrigationTable = modelVariant == 2 ? irrigationTable : nullptr;

    setup.diag = diag;
    setup.controlFilePath = controlFileNameBuffer;
    setup.couplingReferences = couplingReferences;
    setup.couplingReferenceCount = couplingReferenceCount;
    setup.latitude = general.latitude;
    setup.longitude = general.longitude;
    setup.referenceMeridian = general.referenceMeridian;
    setup.timeShift = general.timeShift;
    setup.minToIntEnd = general.minToIntEnd;
    setup.xll = xll;
    setup.yll = yll;
    setup.cellsize = cellsize;
    setup.nodata = nodata;
    setup.ncols = ncols;
    setup.nrows = nrows;
    setup.firstRow = firstRow;
    setup.lastRow = lastRow;
    setup.outputInterval = general.outputInterval;
    setup.outputCount = outputCount;
    setup.outputCodes = outputCodes;
    setup.gridTable = gridTable;
    setup.zoneIndex = zoneIndex;
    setup.zoneTable = zoneTable;
    setup.validColumns = validColumns;
    setup.zoneCount = zoneCount;
    setup.maxZoneCode = maxZoneCode;
    setup.startDate = startDate;
    setup.endDate = endDate;
    setup.landuseTable = landuseTable;
    setup.soilTable = soilTable;
    setup.multilayerTable = multilayerTable;
    setup.irrigationLimits.clear();
    if (settings.irrigationTable) {
        // Entry 0 holds the number of entries in its code field, and the entries themselves start
        // at 1. A code of 3 gives four rows, of which row 0 keeps its default values.
        const int count = settings.irrigationTable[0].code;
        setup.irrigationLimits.resize(static_cast<size_t>(count) + 1);
        for (int i = 1; i <= count; ++i) {
            const irrigationentry& e = settings.irrigationTable[i];
            IrrigationLimits& row = setup.irrigationLimits[i];
            row = IrrigationLimits{e.method, e.psi_dry, e.psi_wet, e.origin, e.minETRtoETP, {}};
            // The entry's arrays count from 1 but dates counts from 0, so month[1] ends up in
            // dates[0].
            for (int k = 1; k <= e.tabcnt; ++k)
                row.dates.push_back({e.month[k], e.day[k], e.amount[k]});
        }
    }
    setup.writeAsciiGrids = writeAsciiGrids;
    setup.writeDoubleGrids = writeDoubleGrids;
    setup.inputDirectory = inputDirectory;
    setup.outputDirectory = outputDirectory;
    setup.partition = partitionArrays;
    setup.hruMode = hruMode;
    setup.hruList = hruList;
    setup.regions = regressionRegions;
}

void defaultini::deleteModule() {
    releaseLanduseTables();
    // Coupling settings and the land-use, soil and irrigation tables are released here
    // by their owners' code.
    landuseLayers.clear();
    landuseLayerCount = 0;
    variableReadFlags.clear();

    freeZoneStatistics();

    // With a count of 10, positions 1..12 are visited; the loop also stops at the last usable
    // position.
    const int last = readerGridCount + 2;
    for (int position = 1; position <= last && position <= GridTable::kLastUsable; ++position) {
        gridrecord& g = (*gridTable)[position];
        // Each record is freed with its own row range, since a process may have allocated only
        // part of the rows.
        if (g.data) freeMatrix(g.data, g.firstRow, g.lastRow, 1, ncols);
        g.data = nullptr;
        if (g.startupCopy) freeMatrix(g.startupCopy, g.firstRow, g.lastRow, 1, ncols);
        g.startupCopy = nullptr;
        freeGrid(position);
        g.outname.clear();
        g.statfile.clear();
    }
    // A repeated call then visits only positions 1 and 2, whose pointers are already null.
    readerGridCount = 0;

    validColumnStore.clear();
    zoneIndexStore.clear();
    zoneTableStore.clear();
    regionIndexStore.clear();
    regionTableStore.clear();
    // A ModelSetup filled earlier keeps its own copies of these pointers, which are not reset
    // here.
    validColumns = nullptr;
    zoneIndex = nullptr;
    zoneTable = nullptr;
    regressionRegions = RegressionRegions{};
    // These are only references to grids, so they are dropped without being freed.
    relCellArea = nullptr;
    zoneGridData = elevationData = nullptr;
    inputDirectory.clear();
    outputDirectory.clear();
    releaseSoilTable();
    releaseIrrigationTable();
    modelobject::deleteModule();
}
