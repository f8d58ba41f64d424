// meteointerpol: the interpolator of one meteorological input: section, data files,
// date handling, rewinding, the per-step interpolation and its kernels.
#include "meteo/meteoint.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "core/signals.h"
#include "meteo/linereader.h"
#include "meteo/methodkernels.h"
#include "meteo/owncellrow.h"

namespace {

using constants::kHalfPi;
constexpr double kDegreesToRadians = 0.017453292519944444;
// Extra columns of a station file beyond any real use; larger values are typing errors.
constexpr long kMaxAdditionalColumns = 1000;

// Formats like printf into a string of exactly the needed length. The first vsnprintf only
// measures, and it works on a copy because a va_list cannot be walked twice. The second one
// writes, with one byte more than size() for the terminator. A formatting error gives an empty
// string.
__attribute__((format(printf, 1, 2))) std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

const char* kMethodLabel =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
    "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station "
    "data] 12 [Thiessen combines with elevation gradient] for ";

}  // namespace

// Builds the interpolator up to the first data row, in an order that later steps depend on:
// control file section, result grid, statistics, station files, rotation, lookup structures. A
// failure is reported twice, as a code in status and as an exception, after abandonConstruction
// has released what was taken so far.
meteointerpol::meteointerpol(int& status, const ModelSetup& setup, const std::string& inputName,
                             int resultIndex)
    : modelobject(setup.diag, setup.controlFilePath, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.partition, setup.hruMode,
                  setup.hruList) {
    status = 0;
    try {
        *diag << "file "
              << "meteoint.cpp"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        name = inputName.substr(0, inputName.find(' '));
        *diag << "DEBUG: initializing interpolator for " << name << "[end-entry]";

        takeSetup(setup);
        resultGridIndex = resultIndex;
        if (outputCodes && outputCount > 0) outputCodes[0] = outputCount;
        if (hruMode) {
            hruGrid = (*gridTable)[getGridIndex("HydrologicResponseUnits")].data;
            masterHruGrid = (*gridTable)[getGridIndex("MasterHydrologicResponseUnits")].data;
        }
        rotatedXIndex = rotatedYIndex = -1;
        endKey = endDate.key();

        // A missing grid comes back as position 0 here, so the message can be written before the
        // throw.
        const int relPosition = findGrid("RelCellArea", false);
        if (relPosition == 0) {
            *diag << "FATAL: \n-----------------------------------------------------------\n"
                     "Korvo-Qar no longer works without a RelCellArea-Grid.\n"
                     "If this message appears, then something is wrong with the code,\n"
                     "so please contact the author.\n"
                     "-----------------------------------------------------------\n\n"
                  << "[end-entry]";
            throwCode(errorcode::kInternal);
        }
        relCellArea = (*gridTable)[relPosition].data;
        coordX = (*gridTable)[getGridIndex("CoordX")].data;
        coordY = (*gridTable)[getGridIndex("CoordY")].data;
        // The kernels work on the plain coordinate grids at first. createRotatedCoordinates
        // replaces both pointers when the anisotropy ratio is below 1.
        kernelX = coordX;
        kernelY = coordY;
        zoneGrid = (*gridTable)[1].data;
        elevation = (*gridTable)[2].data;

        readParameters();

        // The result grid; method 9 reads whole grids on process 0.
        resultFirstRow = firstRow;
        resultLastRow = lastRow;
        // The row range of the result grid can thus be wider than firstRow..lastRow. It is kept in
        // resultFirstRow and resultLastRow because releaseMemory must free the matrix with the
        // bounds it was allocated with.
        if (method == 9 && processNumber == 0) {
            resultFirstRow = 1;
            resultLastRow = nrows;
        }
        resultGrid = matrix(resultFirstRow, resultLastRow, 1, ncols, nrows);
        registerGrid(resultGridIndex, resultFileName, resultGrid, nullptr, 1, name, resultWriteCode,
                     resultFirstRow, resultLastRow);
        // A step without usable input leaves the cells as they are, so they need a defined value
        // before the first step.
        for (int r = firstRow; r <= lastRow; ++r)
            std::fill(resultGrid[r] + 1, resultGrid[r] + ncols + 1, nodata);

        // Scenario methods 5 and 6 take their values from one grid per month. It occupies the
        // table entry directly behind the result grid, which therefore has to be free. The grid of
        // the start month is loaded here and interpolate exchanges it when the month changes.
        if (szenUse == 1 && (szenMeth == 5 || szenMeth == 6)) {
            scenarioGridIndex = resultGridIndex + 1;
            if (scenarioGridIndex > GridTable::kLastUsable ||
                !(*gridTable)[scenarioGridIndex].isFree()) {
                *diag << "FATAL: no free grid in memory,(max. " << 1000 << ")!"
                      << "[end-entry]";
                throwCode(errorcode::kNoFreeGrid);
            }
            scenarioMonth = startDate.month;
            const std::string& file = scenarioGridNames[static_cast<size_t>(scenarioMonth)];
            readGrid(file, &scenarioGrid, 1, true, true, 0, false, 0, 0, false);
            registerGrid(scenarioGridIndex, file, scenarioGrid, nullptr, 1, "scenariogrid_" + name,
                         0, firstRow, lastRow);
        }

        // A date no data row carries, used until the first row has been read: nodataInt 9999 gives
        // -10000 in the date fields.
        const long unset = -static_cast<long>(nodataInt) - 1;
        for (StationFile& f : stations) f.rowDate = ModelDate::all(unset);
        currentDate = ModelDate::all(unset);
        endOfDataFlag = false;

        // The later switches over the method rely on this check. It runs after the result grid has
        // been registered, so a wrong number also goes through abandonConstruction.
        if (method < 1 || method > 12) {
            *diag << "FATAL: error! interpolation method has to range from 1..12 (here: " << method
                  << ")\n"
                  << "[end-entry]";
            throwCode(errorcode::kInterpolationMethod);
        }
        composeDescription();

        int statisticsStatus = 0;
        statistics = std::make_unique<zonalstatistic>(
            statisticsStatus, diag, relCellArea, nrows, ncols, &zoneTable, zoneCount,
            statisticsCode, 3, statisticsFileName, outputDirectory, outputCount, outputCodes);
        if (statisticsStatus != 0) throwCode(statisticsStatus);
        statistics->writeHeader(description, "", couplingReferences, couplingReferenceCount);

        // The second file is compared with the first right after its description is read, before
        // any of its data rows are searched. The rotation of the station coordinates needs the
        // descriptions of both files, and so it follows the loop.
        if (usesStationFiles()) {
            for (int f = 0; f < stationFileCount; ++f) {
                readStationDescription(f);
                if (f == 1) checkSecondStationFile();
                findStationStartDate(f);
            }
            findNearestNeighbours();
            // The control file gives the slope in degrees. It becomes radians exactly once, before
            // rotate uses it and before initAnisotropy compares it with a quarter turn.
            anisotropySlope *= kDegreesToRadians;
            createRotatedCoordinates();
            // Fills the rotated station coordinates that computeAverageStationDistance prefers
            // over the plain ones, so the two calls cannot change places.
            initAnisotropy();
            computeAverageStationDistance();
            if (method == 5 || method == 6) findLookupStations(stationFileCount);
            if (method == 7 || method == 8) buildSplineMesh(0, 0);
            const StationFile& first = stations[0];
            currentDate = first.rowDate;
        } else {
            idw.weightCode = idwWeightCode(idwWeight);
        }
        // For method 3 this overwrites currentDate, set from the station file above, with the date
        // delivered by the regression file.
        if (method == 2 || method == 3) openRegressionFile(0);
        if (method == 9) findGridListStartDate();

        // The scaling grid is optional: without one of this name scalingGrid is not set here, and
        // the cell loop can take its short path for corrections.
        const int scaling = findGrid("ScalingGrid_" + name, false);
        if (scaling > 0) scalingGrid = (*gridTable)[scaling].data;
    } catch (const KorvoError& e) {
        status = e.code();
        abandonConstruction();
        throw;
    } catch (...) {
        status = errorcode::kUnexpectedException;
        abandonConstruction();
        throwCode(errorcode::kUnexpectedException);
    }
}

// A failed construction releases what it took, grid-table entries included.
void meteointerpol::abandonConstruction() noexcept {
    // The error may have come while the control file was still being read, so it can be open here.
    closeControlFile();
    // The function is noexcept, and the caller should see the error that stopped the construction.
    // A second error during the release is therefore dropped. The release has to happen here
    // because C++ does not run the destructor of an object whose constructor threw.
    try {
        releaseMemory(true);
    } catch (...) {
    }
    deleted_ = true;
}

meteointerpol::~meteointerpol() {
    // deleted_ is set by deleteModule once it has released everything, which keeps the matrices
    // from being freed a second time.
    if (!deleted_) releaseMemory(false);
}

// The two files of methods 6 and 8 must describe the same stations.
void meteointerpol::checkSecondStationFile() {
    const StationFile& a = stations[0];
    const StationFile& b = stations[1];
    const char* head = "FATAL: \n------- Error 73 in Interpolation input data ---------\n";
    const char* tail = "------- Program terminated due to input data error ---------\n\n";
    if (b.count != a.count) {
        *diag << head << "meteorological station files " << b.fileName << " \nand " << a.fileName
              << " contain a different number of stations \n(" << b.count << " and " << a.count
              << ", resp.)\n"
              << "these data has to be identical in both files for interpolation method 6\n"
              << tail << "[end-entry]";
        throwCode(errorcode::kStationFilesDiffer);
    }
    for (int k = 1; k <= a.count; ++k) {
        // The comparison is exact, without a tolerance. Both files are searched by station number,
        // so station k must be the same place in each; 500 and 500.1 as altitudes already end the
        // run.
        if (a.altitude[k] == b.altitude[k] && a.x[k] == b.x[k] && a.y[k] == b.y[k]) continue;
        *diag << head << "Altitude and/or coordinates of station " << k
              << " are different in\nmeteorological station files " << b.fileName
              << "\nH: " << b.altitude[k] << ",\tX: " << b.x[k] << "\tY: " << b.y[k] << "\nand\n"
              << a.fileName << "\nH: " << a.altitude[k] << ",\tX: " << a.x[k] << "\tY: " << a.y[k]
              << "\n"
              << "These data has to be identical in both files for interpolation method 6\n"
              << tail << "[end-entry]";
        throwCode(errorcode::kStationFilesDiffer);
    }
}

// Method 2 takes its values from the regression file alone and method 9 from a list of grids. The
// remaining methods from 1 to 12 need station rows.
bool meteointerpol::usesStationFiles() const {
    return method == 1 || (method >= 3 && method <= 8) || (method >= 10 && method <= 12);
}

// Reads the section strictly from top to bottom, so the order of the reads is the format of the
// section. The method decides which lines are expected in between: two station lines for 6 and 8,
// a regression file name for 1 to 8, and one line of extra numbers for 9, 10, 11 and 12. Moving a
// read shifts the meaning of the lines after it.
void meteointerpol::readParameters() {
    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    findSection("[" + name + "]", true);
    std::FILE* file = controlFile;
    std::string rest;
    readValue(file, method, kMethodLabel, rest);

    stationFileCount = (method == 6 || method == 8) ? 2 : 1;
    for (int f = 0; f < stationFileCount; ++f) {
        std::string line;
        readRestOfLine(file, line);
        std::string_view view(line);
        // The first word of the line is the file name. The complete line is kept as well, since
        // options such as the number of additional columns may follow the name.
        const std::string_view first = datafields::nextToken(view);
        if (first.empty()) {
            *diag << "FATAL: error reading station data file name nr. " << f
                  << " for interpolation of " << name << "[end-entry]";
            throwCode(errorcode::kStationFileRead);
        }
        StationFile& station = stations[f];
        station.fileName = std::string(first);
        station.sectionLine = line;
        station.additionalColumns = 0;
        const size_t at = line.find("AdditionalColumns=");
        if (at != std::string::npos) {
            // 18 is the length of "AdditionalColumns=", so the conversion starts at the character
            // behind the equals sign.
            const char* begin = line.c_str() + at + 18;
            char* end = nullptr;
            errno = 0;
            const long columns = std::strtol(begin, &end, 10);
            // Covers text without digits, overflow of long, negative numbers and values above the
            // limit. After it the conversion to int cannot lose anything.
            if (end == begin || errno == ERANGE || columns < 0 || columns > kMaxAdditionalColumns) {
                *diag << "FATAL: error in control file, section [" << name
                      << "]: \"AdditionalColumns=\" needs a number from 0 to "
                      << kMaxAdditionalColumns << " in line: " << line << "[end-entry]";
                throwCode(errorcode::kStationFileRead);
            }
            station.additionalColumns = static_cast<int>(columns);
        }
    }
    // Method 9 uses the same control file line, but the file named there lists grids instead of
    // station values.
    gridList.fileName = stations[0].fileName;
    gridList.additionalColumns = stations[0].additionalColumns;

    // The line with the regression file name is expected for methods 1 to 8, although just methods
    // 2 and 3 open the file. Skipping it for the others would make the next read take it for the
    // result grid name.
    if (method >= 1 && method <= 8) {
        readValue(file, regressionFileName, "name of the regression file in ", rest);
        regression.fileName = regressionFileName;
    }
    if (method == 9) {
        std::string line;
        readRestOfLine(file, line);
        double v[5];
        // The third number is read as an integer, so a threshold with decimals would push its
        // fraction into the following number.
        if (datafields::scanNumbers(line, "ddidd", v) < 5) {
            *diag << "FATAL: error reading the required 5 GIF-Mapping parameters f1 "
                     "(default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 "
                     "(default=6.00e-006), x2 (0.098) for interpolation of "
                  << name << "[end-entry]";
            throwCode(errorcode::kStationFileRead);
        }
        gifMapping.f1 = v[0];
        gifMapping.x1 = v[1];
        gifMapping.threshold = static_cast<int>(v[2]);
        gifMapping.f2 = v[3];
        gifMapping.x2 = v[4];
    }
    if (method == 10 || method == 11) {
        std::string line;
        readRestOfLine(file, line);
        double v[6];
        // The sixth number is optional: after five, the upper lapse rate is set to the nodata
        // constant. The array has room for six, and its last element is read only when six were
        // converted.
        const int got = datafields::scanNumbers(line, "dddidd", v);
        if (got < 5) {
            *diag << "FATAL: error reading the required 5 or 6 regression parameters <lower "
                     "inversion> <upper inversion> <tolerance> <overlap> <clusterrange> [<lapse "
                     "rate above upper inversion>] for interpolation of "
                  << name << "[end-entry]";
            throwCode(errorcode::kStationFileRead);
        }
        fitSettings.lowerInversion = v[0];
        fitSettings.upperInversion = v[1];
        fitSettings.tolerance = v[2];
        fitSettings.overlap = static_cast<int>(v[3]);
        fitSettings.clusterRange = v[4];
        fitSettings.upperLapseRate = got == 6 ? v[5] : constants::kNodata;
        lapse.lapseRate = fitSettings.upperLapseRate;
        lapse.inversionHeight = fitSettings.upperInversion;
    }
    if (method == 12) {
        std::string line;
        readRestOfLine(file, line);
        double v[3];
        const int numbers = datafields::scanNumbers(line, "ddd", v);
        // Counts the numbers plus an optional word behind them. Accepted are 1 item (lapse rate
        // alone), 3 items (with inversion height and upper lapse rate) and 4 items (with the
        // word). Two numbers are refused, because a height without its upper lapse rate is
        // incomplete.
        int items = numbers;
        if (numbers == 3) {
            // The fourth item: the word after the three numbers.
            std::string_view view(line);
            // Skips the three numbers already converted, which relies on blanks between them.
            for (int i = 0; i < 3; ++i) datafields::nextToken(view);
            const std::string_view word = datafields::nextToken(view);
            if (!word.empty()) {
                ++items;
                pTypeText = std::string(word);
            }
        }
        if (items == 0 || items == 2) {
            *diag << "FATAL: error reading the required parameter \"lapse rate\" and/or optional "
                     "parameters inversion_hight and fix upper lapse rate for interpolation of "
                  << name << "[end-entry]";
            throwCode(errorcode::kStationFileRead);
        }
        lapse.lapseRate = v[0];
        // With a single number v[1] and v[2] hold nothing, so both parameters become the nodata
        // constant, which the cell loop takes as no inversion.
        lapse.inversionHeight = items >= 3 ? v[1] : constants::kNodata;
        lapse.upperLapseRate = items >= 3 ? v[2] : constants::kNodata;
        // A line such as "-0.006 1500 -0.003 P-type" gives 4 items and switches pType on; any
        // other fourth word is stored in pTypeText without effect here.
        lapse.pType = items == 4 && pTypeText.find("P-type") != std::string::npos;
    }

    readValue(file, resultFileName, "name of the result grid in ", rest);
    readValue(file, resultWriteCode, "grid write code for result grid in ", rest);
    readValue(file, scalingFactor, "scaling factor for ", rest);
    readTwoValues(file, statisticsFileName, statisticsCode, "name of the statistic result file in ",
                  rest);
    readValue(file, nodataN, "nodata value in ", rest);
    // N is also kept as an integer, and -N-1 must stay a number below -N.
    if (std::fabs(nodataN) >= 2147483647.0)
        controlFileError("nodata value in [" + name + "] (beyond the int range)", "");
    nodataInt = static_cast<int>(nodataN);
    readValue(file, idwWeight, "idw-weight in ", rest);
    // The weight is the power of the inverse distance (kept in thousandths as an int); the
    // methods that weight by distance, directly or as their fallback, need it above 0.
    const bool weightsByDistance =
        method != 2 && method != 4 && method != 9 && method != 10 && method != 12;
    // The upper bound keeps the thousandfold weight inside an int: 1000 * 1e6 is 1e9. The negated
    // comparison also refuses a weight that is not a number. For methods that do not weight by
    // distance, zero or a negative weight passes.
    if (std::fabs(idwWeight) > 1e6 || (weightsByDistance && !(idwWeight > 0)))
        controlFileError("idw-weight in [" + name + "] (above 0 and at most 1e6)", "");
    readValue(file, idwFraction, "fraction of idw on weighted interpolation (method 3)", rest);
    readValue(file, maxDistance, "maximum distance in ", rest);
    readValue(file, anisotropySlope, "slope of the main axis of the anisotropy ellipse in ", rest);
    readValue(file, anisotropyRatio, "anisotropy b/a in ", rest);
    readValue(file, lowerLimit, "lower limit of results in ", rest);
    readValue(file, lowerReplacement, "lower replacement for limit-exceeding results in ", rest);
    readValue(file, upperLimit, "upper limit of results in ", rest);
    readValue(file, upperReplacement, "upper replacement for limit-exceeding results in ", rest);
    readValue(file, szenUse, "SzenUse in ", rest);
    if (szenUse == 1) readScenarioSettings(rest);

    // The squared-distance path compares squared distances: its maximum distance is
    // squared for every weight that takes it (weights from 2 up to below 2.001).
    idw.weight = idwWeight;
    idw.weightCode = idwWeightCode(idwWeight);
    // With weight 2 a maximum distance of 50000 is stored as 2.5e9, because the squared path never
    // takes a root. With weight 1 or 1.5 it stays 50000.
    idw.maxDistance = idw.weightCode == 2000 ? maxDistance * maxDistance : maxDistance;
    idw.nodataN = nodataN;
    idw.missing = missing();

    const int closed = std::fclose(controlFile);
    // Cleared before the result is tested, so that the cleanup after an error does not close the
    // same file again.
    controlFile = nullptr;
    if (closed != 0) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}

void meteointerpol::readScenarioSettings(std::string& rest) {
    std::FILE* file = controlFile;
    readValue(file, szenMeth, "SzenMeth in ", rest);
    if (szenMeth == 5 || szenMeth == 6) {
        // Entry 0 stays empty so that the month number 1..12 is the index.
        scenarioGridNames.assign(13, std::string());
        for (int m = 1; m <= 12; ++m) {
            std::string word;
            if (!readWord(file, word)) {
                *diag << "FATAL: error in control file: scenario grid for month " << m << " in "
                      << name
                      << " not found!\nThere have to be exactly 12 filenames after the sceario "
                         "application mode\nreferring to each of the 12 months if using scenario "
                         "method 5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed "
                         "there\n (for backwards compatibility reasons)"
                      << "[end-entry]";
                throwCode(errorcode::kControlFileValue);
            }
            scenarioGridNames[static_cast<size_t>(m)] = word;
            // Skips whatever follows the file name on its line, so that the next name is read from
            // the next line.
            readRestOfLine(file, rest);
        }
        return;
    }
    readValue(file, szenNum, "SzenNum in ", rest);
    // Rows 1..szenNum are used and row 0 stays empty. In a row, columns 1 and 2 are the
    // coordinates of the scenario point, 3 to 14 the values of the twelve months, and 15 the value
    // of the current day, which updateScenarioDay fills. A negative count is taken as 0 for the
    // size.
    scenarioTable.assign(static_cast<size_t>(std::max(szenNum, 0)) + 1, std::array<double, 16>{});
    for (int r = 1; r <= szenNum; ++r) {
        for (int c = 1; c <= 14; ++c) {
            std::string word;
            double v = 0;
            if (!readWord(file, word) || !datafields::parseDouble(word, v)) {
                *diag << "FATAL: error! scenario-data row " << r << ", column " << c << " in "
                      << name << ": read error!"
                      << "[end-entry]";
                throwCode(errorcode::kScenarioData);
            }
            scenarioTable[static_cast<size_t>(r)][static_cast<size_t>(c)] = v;
        }
        readRestOfLine(file, rest);
        // Scenario method 3 is given in percent and turned into a factor once, here: 10 becomes
        // 1.1 and -20 becomes 0.8. applyCorrections can then multiply as for other factor methods.
        if (szenMeth == 3)
            for (int c = 3; c <= 14; ++c) {
                double& v = scenarioTable[static_cast<size_t>(r)][static_cast<size_t>(c)];
                v = 1 + v / 100;
            }
    }
}

// Builds the text for the header of the statistics file, so it has to run before writeHeader.
// Methods 5 to 8 have no text of their own and leave description unchanged.
void meteointerpol::composeDescription() {
    const std::string zones = (*gridTable)[1].fileName;
    const char* input = name.c_str();
    const char* zoneFile = zones.c_str();
    const char* path = controlFilePath.c_str();
    const StationFile& s1 = stations[0];
    const StationFile& s2 = stations[1];
    switch (method) {
        case 1:
            description = formatText(
                "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = "
                "%8.0f, control file %s, additional columns: %d",
                input, s1.fileName.c_str(), zoneFile, idwWeight, maxDistance, path,
                s1.additionalColumns);
            break;
        case 2:
            description = formatText("%s interpolated with regression from ", input);
            // The old text may be an argument here, because formatText returns a finished new
            // string before the assignment replaces it.
            description = formatText("%s %s,", description.c_str(), regressionFileName.c_str());
            description = formatText("%s zones from %s, control file: %s", description.c_str(),
                                     zoneFile, path);
            break;
        case 3:
            description = formatText(
                "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
                "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
                "columns: %d",
                input, s1.fileName.c_str(), zoneFile, idwWeight, idwFraction, maxDistance, path,
                s1.additionalColumns);
            break;
        case 4:
            description = formatText(
                "%s interpolated with Thiessen from %s, zones from %s, control file %s, "
                "additional columns: %d",
                input, s1.fileName.c_str(), zoneFile, path, s1.additionalColumns);
            break;
        case 9:
            description = formatText(
                "%s read in from grids containing already interpolated data (%s, add. col.: %d) "
                "zones from %s, control file %s",
                input, s1.fileName.c_str(), s1.additionalColumns, zoneFile, path);
            break;
        case 10:
            description = formatText(
                "%s interpolated with elevation dependent regression for values taken from %s, "
                "control file %s",
                input, s1.fileName.c_str(), path);
            break;
        case 11:
            description = formatText(
                "%s interpolated with elevation dependent regression + idw, all values taken from "
                "%s, control file %s",
                input, s1.fileName.c_str(), path);
            break;
        case 12:
            description = formatText(
                "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
                "control file %s",
                input, s1.fileName.c_str(), path);
            break;
        default:
            (void)s2;
            break;
    }
}

void meteointerpol::setWarnings(int flag) { warnings = flag; }

void meteointerpol::setHourShift(double hours) { hourShift = hours; }

void meteointerpol::getActualDate(long& hour, long& day, long& month, long& year) {
    hour = currentDate.hour;
    day = currentDate.day;
    month = currentDate.month;
    year = currentDate.year;
}

bool meteointerpol::endOfData() { return endOfDataFlag; }

void meteointerpol::stopAfterActualDate() {
    setEndDate(currentDate.year, currentDate.month, currentDate.day, currentDate.hour);
}

void meteointerpol::flushStatistics() {
    if (statistics) statistics->writeBuffer();
}

void meteointerpol::writeResultGrid() { writeGridOutputs(resultGridIndex, 1, false); }

void meteointerpol::readStationDescription(int file) {
    stations[file].readDescription(*diag, name, nodataN);
}

void meteointerpol::findStationStartDate(int file) {
    stations[file].findStartDate(*diag, name, startDate, nodataN);
}

void meteointerpol::fillStationBuffer(int file) { stations[file].fillBuffer(*diag, nodataN); }

void meteointerpol::readStationRow(int file) {
    // Reaching the end in any one station file ends the data of the whole interpolator, also when
    // a second file has rows left.
    if (!stations[file].takeRow(*diag, endKey, nodataN)) endOfDataFlag = true;
}

void meteointerpol::openRegressionFile(int) {
    ModelDate date;
    regression.open(*diag, name, startDate, regressionParameters, date);
    currentDate = date;
}

void meteointerpol::fillRegressionBuffer(int) { regression.fill(*diag); }

// Takes the next record from the buffer of the regression file and makes its date the current one.
// At the end of the data the parameters of the last valid record are kept.
void meteointerpol::readRegressionRecord(int region) {
    // Method 3 needs no end test here, since its station file is read first and is checked against
    // the same end key in readStationRow.
    if (region == 0 && method == 2 && currentDate.key() >= endKey) {
        endOfDataFlag = true;
        return;
    }
    if (endOfDataFlag) return;
    // The slots are numbered from 1 to capacity, so the buffer is used up when the index passes
    // capacity, and it must be filled before the record is taken.
    if (regression.readIndex > regression.capacity) fillRegressionBuffer(region);
    const RegressionRecord& record = regression.slots[static_cast<size_t>(regression.readIndex)];
    currentDate = record.date;
    // Must come before the correction of short years below, which would turn year 0 of the end row
    // into 1900.
    if (datafields::isEndRow(record.date)) {
        endOfDataFlag = true;
        return;
    }
    regressionParameters.takeValues(record.values);
    // Years given without their century: 84 becomes 1984.
    if (currentDate.year <= 999) currentDate.year += 1900;
    ++regression.readIndex;
}

// Reads the head of the grid list with the reader for station files, through a local object that
// is dropped at the end. What remains of it is the position and altitude of its first station,
// handed to setFirstStation.
void meteointerpol::findGridListStartDate() {
    StationFile header;
    header.fileName = gridList.fileName;
    header.additionalColumns = gridList.additionalColumns;
    header.readDescription(*diag, name, nodataN);
    // Stations are numbered from 1, so the accesses with index 1 below need at least one.
    if (header.count < 1) {
        *diag << "FATAL: error reading station description of " << gridList.fileName
              << ": line 2 has no value"
              << "[end-entry]";
        throwCode(errorcode::kStationFileRead);
    }
    gridList.findStartDate(*diag, name, startDate);
    setFirstStation(zoneGrid, header.x[1], header.y[1], header.altitude[1]);
    currentDate = gridList.rowDate;
}

void meteointerpol::readGridListRow() {
    if (endOfDataFlag) return;
    if (!gridList.readRow(*diag, endKey)) {
        endOfDataFlag = true;
        return;
    }
    currentDate = gridList.rowDate;
}

// Advances the input by one row and leaves the date of that row in currentDate, which interpolate
// later compares with the requested date. All files involved must deliver the same date; a
// difference ends the run, as values of different times would be combined.
void meteointerpol::readNextData() {
    if (usesStationFiles()) {
        for (int f = 0; f < stationFileCount; ++f) {
            readStationRow(f);
            if (f == 0) {
                const StationFile& s = stations[0];
                // The first file sets the reference date for the comparison below.
                currentDate = s.rowDate;
            }
        }
        // Comes before the date comparison, because at the end of the data the rows of the two
        // files need not agree.
        if (endOfDataFlag) return;
        bool same = true;
        for (int f = 0; f < stationFileCount; ++f) {
            const ModelDate& d = stations[f].rowDate;
            same = same && d.year == currentDate.year && d.month == currentDate.month &&
                   d.day == currentDate.day && d.hour == currentDate.hour;
        }
        if (!same) {
            *diag << "FATAL: error reading date from stationfiles:"
                  << "[end-entry]";
            for (int f = 0; f < stationFileCount; ++f) {
                const StationFile& s = stations[f];
                *diag << "file " << s.fileName << ": YYYY=" << s.rowDate.year
                      << ", MM=" << s.rowDate.month << ", DD=" << s.rowDate.day
                      << ", HH=" << s.rowDate.hour << "[end-entry]";
            }
            *diag << "[end-entry]";
            throwCode(errorcode::kStationFilesDiffer);
        }
    }
    if (method == 2 || method == 3) {
        // readRegressionRecord overwrites currentDate, so for method 3 the date of the station row
        // has to be saved to be compared afterwards.
        const ModelDate remembered = currentDate;
        readRegressionRecord(0);
        if (endOfDataFlag) return;
        if (method == 3 && remembered != currentDate) {
            *diag << "FATAL: "
                     "-----------------------------------------------------------------------------"
                     "\nerror in date column of "
                  << name << " for IDW*Regress \n\nDate from station/regress file "
                  << stations[0].fileName << ":\n"
                  << remembered.day << "." << remembered.month << "." << remembered.year << " "
                  << remembered.hour << " h\n\nbut date from regres file " << regression.fileName
                  << ":\n"
                  << currentDate.day << "." << currentDate.month << "." << currentDate.year << " "
                  << currentDate.hour
                  << " h\n\n-------------------------------------------------------------------"
                     "----------\n"
                  << "[end-entry]";
            throwCode(errorcode::kInputDateMismatch);
        }
    }
    if (method == 9) readGridListRow();
}

void meteointerpol::rewind() {
    // Has to be cleared, as readRegressionRecord and readGridListRow return without reading while
    // it is set.
    endOfDataFlag = false;
    if (usesStationFiles())
        for (int f = 0; f < stationFileCount; ++f) stations[f].rewind();
    if (method == 2 || method == 3) {
        regression.rewind();
        if (method == 2) currentDate = startDate;
    }
    if (method == 9) gridList.rewind();
}

// Turns a point about the lower left corner (xll, yll) by the negative slope and keeps its
// distance r from the corner. Example: a point 10 above the corner has the angle 90 degrees; with
// a slope of 30 degrees it moves to 60 degrees, that is 5 to the right and 8.66 up. The angles are
// left in the members polarAngle and rotatedAngle, so calls on one object must not run in
// parallel.
void meteointerpol::rotate(double x, double y, double& xr, double& yr, double* radius) {
    const double dx = x - xll, dy = y - yll;
    const double r = std::sqrt(dx * dx + dy * dy);
    double theta;
    // For a point straight above or below the corner. At the corner itself r is 0 and the angle
    // has no influence.
    if (dx == 0)
        theta = dy > 0 ? kHalfPi : -kHalfPi;
    else
        theta = std::atan2(dy, dx);
    polarAngle = theta;
    rotatedAngle = theta - anisotropySlope;
    xr = std::cos(rotatedAngle) * r + xll;
    yr = std::sin(rotatedAngle) * r + yll;
    if (radius) *radius = r;
}

// Puts the rotated coordinates of the grid cells into two new grids and directs the kernels to
// them. Stations are turned in initAnisotropy with the same function; both sides must use the same
// corner and slope, or distances between cells and stations would be wrong.
void meteointerpol::createRotatedCoordinates() {
    if (!(anisotropyRatio < 1) || !usesStationFiles()) return;
    int position = 0;
    // Looks for two free entries next to each other, as y is stored directly behind x. Position 0
    // means that none was found.
    for (int i = 1; i < GridTable::kLastUsable; ++i)
        if ((*gridTable)[i].isFree() && (*gridTable)[i + 1].isFree()) {
            position = i;
            break;
        }
    if (position == 0) {
        *diag << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
              << "[end-entry]";
        throwCode(errorcode::kNoFreeGrid);
    }
    Matrix gx = matrix(firstRow, lastRow, 1, ncols, nrows);
    Matrix gy = matrix(firstRow, lastRow, 1, ncols, nrows);
    const std::string xName = "CoordXRot_" + name, yName = "CoordYRot_" + name;
    registerGrid(position, xName, gx, nullptr, 1, xName, 0, firstRow, lastRow);
    rotatedXIndex = position;
    registerGrid(position + 1, yName, gy, nullptr, 1, yName, 0, firstRow, lastRow);
    rotatedYIndex = position + 1;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Nodata is a mark and no coordinate, so it is carried over without rotation.
            if (coordX[r][c] != nodata) {
                rotate(coordX[r][c], coordY[r][c], gx[r][c], gy[r][c]);
            } else {
                gx[r][c] = nodata;
                gy[r][c] = nodata;
            }
        }
    // From here the kernel pointers refer to grids that belong to this object. releaseMemory tells
    // this case from the borrowed coordinate grids by the rotated indices being above 0.
    kernelX = gx;
    kernelY = gy;
}

// Checks slope and ratio and computes the rotated station coordinates. The slope must already be
// in radians. For the ratio, 1 means no anisotropy, and 0 is excluded because it would remove the
// x distance altogether.
void meteointerpol::initAnisotropy() {
    idw.weightCode = idwWeightCode(idwWeight);
    if (!usesStationFiles()) return;
    for (int f = 0; f < stationFileCount; ++f) {
        if (anisotropySlope < -kHalfPi || anisotropySlope > kHalfPi) {
            *diag << "FATAL: anisotropy slope has to range from -90 to +90 degree \n"
                  << "[end-entry]";
            throwCode(errorcode::kAnisotropy);
        }
        if (!(anisotropyRatio > 0 && anisotropyRatio <= 1)) {
            *diag << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen"
                  << "[end-entry]";
            throwCode(errorcode::kAnisotropy);
        }
        StationFile& s = stations[f];
        if (anisotropyRatio < 1) {
            // One element more than stations, as these are numbered from 1.
            s.xRot.assign(static_cast<size_t>(s.count) + 1, 0.0);
            s.yRot.assign(static_cast<size_t>(s.count) + 1, 0.0);
            for (int k = 1; k <= s.count; ++k)
                rotate(s.x[k], s.y[k], s.xRot[k], s.yRot[k], &s.cornerDistance[k]);
        } else {
            // Empty vectors are the sign for no rotation: the users of the coordinates then fall
            // back to x and y.
            s.xRot.clear();
            s.yRot.clear();
        }
    }
}

// Finds for each station its nearest neighbour to the right and above and averages these distances
// separately. A neighbour counts as above when |dy| exceeds |dx|, otherwise as right. With
// stations at (0,0), (10,2) and (3,8), the right distances are 10.20 from the first and 9.22 from
// the third, average 9.71; above there is just 8.54 from the first.
void meteointerpol::computeAverageStationDistance() {
    boxFactor = 0.25;
    *diag << "calculating average horizontal and vertical distance to the next station..."
          << "[end-entry]";
    const StationFile& s = stations[0];
    const std::vector<double>& xs = s.xRot.empty() ? s.x : s.xRot;
    const std::vector<double>& ys = s.yRot.empty() ? s.y : s.yRot;
    double sumRight = 0, sumAbove = 0;
    int nRight = 0, nAbove = 0;
    for (int i = 1; i <= s.count; ++i) {
        double right = constants::kNodata, above = constants::kNodata;
        for (int j = 1; j <= s.count; ++j) {
            if (j == i) continue;
            const double dx = xs[j] - xs[i], dy = ys[j] - ys[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx)) {
                // A value below -1000 means that no neighbour has been found yet, since real
                // distances are not negative.
                if (dy > 0 && (above > d || above < -1000)) above = d;
            } else if (dx > 0 && (right > d || right < -1000)) {
                right = d;
            }
        }
        if (right > -1000) {
            sumRight += right;
            ++nRight;
        }
        if (above > -1000) {
            sumAbove += above;
            ++nAbove;
        }
    }
    // Without any neighbour in a direction, as with a single station, the average is the nodata
    // constant and no division by zero takes place.
    averageHorizontalDistance = nRight > 0 ? sumRight / nRight : constants::kNodata;
    averageVerticalDistance = nAbove > 0 ? sumAbove / nAbove : constants::kNodata;
    *diag << "avg. horizontal distance: " << averageHorizontalDistance << " m"
          << "[end-entry]";
    *diag << "avg. vertical   distance: " << averageVerticalDistance << " m"
          << "[end-entry]";
}

double meteointerpol::interpolateIdw(int file, double*, double x, double y) {
    const StationFile& s = stations[file];
    // The station vectors start at index 1 and the kernel counts from 0, hence the + 1 on each
    // pointer.
    return inverseDistance(s.x.data() + 1, s.y.data() + 1, s.values.data() + 1, s.count, x, y, 1.0,
                           idw);
}

// Expects x and y in rotated coordinates when the stations have them; mixing both systems gives
// wrong distances. kernelXScale supplies the shortening of the x axis that belongs to the
// rotation.
double meteointerpol::interpolateIdwAnisotropic(int file, double*, double x, double y) {
    const StationFile& s = stations[file];
    const std::vector<double>& xs = s.xRot.empty() ? s.x : s.xRot;
    const std::vector<double>& ys = s.yRot.empty() ? s.y : s.yRot;
    return inverseDistance(xs.data() + 1, ys.data() + 1, s.values.data() + 1, s.count, x, y,
                           kernelXScale(), idw);
}

double meteointerpol::interpolateThiessen(int file, double*, double x, double y) {
    const StationFile& s = stations[file];
    return nearestStation(s.x.data() + 1, s.y.data() + 1, s.values.data() + 1, s.count, x, y,
                          nodataN, missing());
}

double meteointerpol::interpolateThiessenLapse(double x, double y, double z, double lapseRate,
                                               double inversionHeight, double upperLapseRate) {
    const StationFile& s = stations[0];
    // The three lapse parameters come from the caller, but the pType switch is taken from the
    // settings of the section.
    const LapseSettings settings{lapseRate, inversionHeight, upperLapseRate, lapse.pType};
    return nearestStationLapse(s.x.data() + 1, s.y.data() + 1, s.altitude.data() + 1,
                               s.values.data() + 1, s.count, x, y, z, settings, nodataN, missing());
}

double meteointerpol::computeRegressionValue(int, int, double x, double y, double z) {
    return regressionValue(regressionParameters, x, y, z, nodataN, nodata);
}

double meteointerpol::computeDeterminant3(const double* p, const double* q, const double* r) {
    return determinant3(p, q, r);
}

void meteointerpol::fitElevationRegression(int file) {
    const StationFile& s = stations[file];
    fitRegression(s.altitude.data(), s.values.data(), s.x.data(), s.y.data(), s.count, fitSettings,
                  nodataN, regressionParameters);
}

// Gives the four intercepts and slopes and both inversion heights. Methods without regression get
// the missing value everywhere, so a caller needs no test of the method. Both arrays need room for
// 4 values.
void meteointerpol::getRegressionParameters(int, double& lower, double& upper, double* intercepts,
                                            double* slopes) {
    const bool regressionMethod = method == 2 || method == 3 || method == 10 || method == 11;
    const RegressionParameters& p = regressionParameters;
    lower = regressionMethod ? p.lowerInversion : missing();
    upper = regressionMethod ? p.upperInversion : missing();
    for (int i = 0; i < 4; ++i) {
        intercepts[i] = regressionMethod ? p.a[i] : missing();
        slopes[i] = regressionMethod ? p.b[i] : missing();
    }
}

// Replaces the four lines and the upper inversion height; the lower one keeps its value. The next
// cell loop uses what is set here, unless new regression data are read or fitted before.
void meteointerpol::setRegressionParameters(int, const double* intercepts, const double* slopes,
                                            double upper) {
    for (int i = 0; i < 4; ++i) {
        regressionParameters.a[i] = intercepts[i];
        regressionParameters.b[i] = slopes[i];
    }
    regressionParameters.upperInversion = upper;
}

// Interpolates the monthly scenario values linearly to the day and stores the result in column 15.
// The value of a month holds fully around its middle. On day 1 after a month of 30 days the
// weights are (1 + 30 - 16) / 30 = 0.5 for the current and 15 / 30 = 0.5 for the previous month.
// The two weights add up to 1 in both branches. It must run before getScenarioValue reads the
// column.
void meteointerpol::updateScenarioDay(long day, long month) {
    const int m = static_cast<int>((month - 1) % 12 + 1);
    // The year is closed to a ring: December comes before January and January after December.
    const int previous = m == 1 ? 12 : m - 1;
    const int next = m == 12 ? 1 : m + 1;
    const double d = static_cast<double>(day);
    for (int r = 1; r <= szenNum; ++r) {
        std::array<double, 16>& row = scenarioTable[static_cast<size_t>(r)];
        if (day <= 15) {
            // Up to day 15 the span reaches back into the previous month, so its length is the
            // divisor; later it is the length of the current month.
            const double p = daysPerMonth[previous];
            row[15] = (d + p - 16) / p * row[m + 2] + (16 - d) / p * row[previous + 2];
        } else {
            const double c = daysPerMonth[m];
            row[15] = (d - 15) / c * row[next + 2] + (c - d + 15) / c * row[m + 2];
        }
    }
}

// Methods 5 and 6 read the value from the monthly grid. The others take the day value of the
// nearest scenario point, found by squared distance; of two points equally far away the later row
// wins. Without any row the value is 0.
double meteointerpol::getScenarioValue(int row, int col, double x, double y) {
    if (szenMeth == 5 || szenMeth == 6) return scenarioGrid[row][col];
    double bound = 1e15;
    double value = 0;
    for (int r = 1; r <= szenNum; ++r) {
        const std::array<double, 16>& entry = scenarioTable[static_cast<size_t>(r)];
        const double dx = x - entry[1], dy = y - entry[2];
        const double d2 = dx * dx + dy * dy;
        if (d2 <= bound) {
            bound = d2;
            value = entry[15];
        }
    }
    return value;
}

ValueLimits meteointerpol::valueLimits() const {
    return ValueLimits{scalingFactor, lowerLimit, lowerReplacement, upperLimit, upperReplacement};
}

// The order matters: scaling factor and limits come first, then the scenario, then the scaling
// grid. The limits therefore apply to the interpolated value, and scenario or scaling grid can
// still move the result beyond them.
double meteointerpol::applyCorrections(int row, int col, double v, double kx, double ky) {
    v = scaledAndLimited(v, valueLimits());
    if (szenUse == 1) {
        const double s = getScenarioValue(row, col, kx, ky);
        // Methods 1 and 6 are absolute changes, the others factors.
        if (szenMeth == 1 || szenMeth == 6)
            v += s;
        else
            v *= s;
    }
    if (scalingGrid) v *= scalingGrid[row][col];
    return v;
}

// Copies the stations of the first file that have a value in this step into compact arrays counted
// from 0, with plain and kernel coordinates side by side. The cell loop can then run without
// testing for missing values. It must be repeated in each step, as the set of reporting stations
// changes. With N = 9999 a value of -10000 is left out, while -9999 is kept.
void meteointerpol::collectValidStations() {
    const StationFile& s = stations[0];
    const std::vector<double>& xs = s.xRot.empty() ? s.x : s.xRot;
    const std::vector<double>& ys = s.yRot.empty() ? s.y : s.yRot;
    ValidStations& v = valid_;
    // clear keeps the memory of the vectors, so later steps rarely have to allocate.
    for (std::vector<double>* a : {&v.x, &v.y, &v.z, &v.v, &v.kx, &v.ky}) a->clear();
    for (int k = 1; k <= s.count; ++k) {
        if (s.values[k] < -nodataN) continue;
        v.x.push_back(s.x[k]);
        v.y.push_back(s.y[k]);
        v.z.push_back(s.altitude[k]);
        v.v.push_back(s.values[k]);
        v.kx.push_back(xs[k]);
        v.ky.push_back(ys[k]);
    }
    v.count = static_cast<int>(v.v.size());
}

void meteointerpol::readGridOfStep() {
    // The Ctrl-C handler is off while the grid is read. It has to be armed again on both ways out,
    // which is why errors are caught here and passed on.
    disarmCtrlCHandler();
    try {
        // The name "-9999" in the list means that this step has no grid of its own; the last one
        // read successfully is loaded again.
        if (gridList.currentGrid == "-9999") {
            if (gridList.lastValidGrid.empty()) {
                *diag << "FATAL: interpolation method 9 (read from grid) no valid grid name was "
                         "found (-9999 as input) and no last valid grid name present (i.e., "
                         "simulation starts, when input list file contains -9999 only)"
                      << "[end-entry]";
                throwCode(errorcode::kNoReadyGrid);
            }
            readGrid(gridList.lastValidGrid, &resultGrid, 0, false, false, 0, false, 1, 0, false);
        } else {
            readGrid(gridList.currentGrid, &resultGrid, 0, false, false, 0, false, 1, 0, false);
            // Set after the read, so a grid that could not be read does not become the one to fall
            // back on.
            gridList.lastValidGrid = gridList.currentGrid;
        }
    } catch (...) {
        armCtrlCHandler();
        throw;
    }
    armCtrlCHandler();
}

// Computes the result grid for one time step. The data row read last must carry exactly the
// requested date. Scenario values, the grid of method 9 and the splines are prepared first,
// because the kernels of the cell loop read them; response units and statistics follow, because
// they need the finished cells.
void meteointerpol::interpolate(long hour, long day, long month, long year) {
    if (currentDate.hour != hour || currentDate.day != day || currentDate.month != month ||
        currentDate.year != year) {
        *diag << "FATAL: "
                 "-----------------------------------------------------------------------------\n"
                 "error in date columns of "
              << name << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
              << day << "." << month << "." << year << " " << hour << ". h\n\nbut in " << name
              << ":\n"
              << currentDate.day << "." << currentDate.month << "." << currentDate.year << " "
              << currentDate.hour
              << ". h\n\n---------------------------------------------------------------------"
                 "--------\n"
              << "[end-entry]";
        throwCode(errorcode::kInputDateMismatch);
    }
    // Writes progress just at the output interval and not from inside a parallel region. With an
    // interval of 24 and an hour shift of 1 the line appears at hour 23, as 23 + 1 is divisible by
    // 24.
    if (!omp_in_parallel() &&
        (outputInterval == 1 ||
         (outputInterval > 0 && (hour + static_cast<long>(hourShift)) % outputInterval == 0))) {
        *diag << std::setw(20) << name << " " << day << "." << month << "." << year << " " << hour
              << ". h ";
        if (szenUse == 1) *diag << "using scenarios!";
        *diag << "[end-entry]";
    }
    if (szenUse == 1) {
        if (szenMeth == 5 || szenMeth == 6) {
            const int m = static_cast<int>((month - 1) % 12 + 1);
            if (m != scenarioMonth) {
                scenarioMonth = m;
                freeMatrix(scenarioGrid, firstRow, lastRow, 1, ncols);
                // Cleared before the new grid is read: if reading fails, releaseMemory must not
                // free the old matrix again.
                scenarioGrid = nullptr;
                freeGrid(scenarioGridIndex);
                const std::string& file = scenarioGridNames[static_cast<size_t>(m)];
                readGrid(file, &scenarioGrid, 1, true, true, 0, false, 0, 0, false);
                // The new grid goes into the same table entry, which freeGrid has just emptied.
                registerGrid(scenarioGridIndex, file, scenarioGrid, nullptr, 1,
                             "scenariogrid_" + name, 0, firstRow, lastRow);
            }
        } else {
            updateScenarioDay(day, month);
        }
    }
    if (method == 9) readGridOfStep();
    if (method == 7 || method == 8) evaluateSplines();
    // The search is repeated in each step until the grid exists, as it may be added to the table
    // after this object was built. Once found, the pointer is kept.
    if (!mpiRegionsLookedUp) {
        const int position = findGrid("MPIRegions", false);
        if (position > 0) {
            mpiRegionsGrid = (*gridTable)[position].data;
            mpiRegionsLookedUp = true;
        }
    }
    if (statistics) statistics->resetSums();
    cellLoop();
    responseUnitsAndStatistics(hour, day, month, year);
}

// Runs a kernel over the cells of the valid column ranges, row by row in parallel. The kernel puts
// its value into v and returns true, or returns false to leave the cell as it is. With rowIdw the
// inverse-distance values of a whole row are computed beforehand and handed to the kernel, indexed
// by column. Kernels run in several threads at once, so they may write shared data only under a
// lock.
template <class Kernel>
void meteointerpol::runCells(bool rowIdw, Kernel kernel) {
    const ValidStations& vs = valid_;
    const bool anisotropic = anisotropyRatio < 1;
    const double xScale = kernelXScale();
    const double zoneNodata = nodata;
    const Matrix mpi = mpiRegionsGrid;
    const double process = processNumber;
    // Without scenario and scaling grid applyCorrections reduces to scaledAndLimited. The short
    // path below must remain equal to it.
    const bool plainCorrections = szenUse != 1 && scalingGrid == nullptr;
    const ValueLimits limits = valueLimits();
    const double* idwXs = anisotropic ? vs.kx.data() : vs.x.data();
    const double* idwYs = anisotropic ? vs.ky.data() : vs.y.data();
    // Columns are counted from 1, so element 0 stays unused.
    const size_t rowLength = static_cast<size_t>(ncols) + 1;
    // An exception must not leave an OpenMP region. It is caught inside the row, kept here and
    // thrown again after the region.
    ParallelErrors errors;
#pragma omp parallel
    {
        // Scratch of this thread: the inverse-distance values of one row.
        std::vector<double> idwValues(rowIdw ? rowLength : 0);
#pragma omp for schedule(runtime)
        for (int row = firstRow; row <= lastRow; ++row) {
            errors.run([&] {
                const ColumnRange range = validColumns[row];
                double* result = resultGrid[row];
                const meteo::OwnCellRow own{zoneGrid[row], mpi ? mpi[row] : nullptr,
                                            hruMode ? masterHruGrid[row] : nullptr, zoneNodata,
                                            process};
                if (rowIdw)
                    inverseDistanceRow(idwXs, idwYs, vs.v.data(), vs.count, kernelX[row],
                                       kernelY[row], range.first, range.last, xScale, idw,
                                       idwValues.data());
                for (int col = range.first; col <= range.last; ++col) {
                    // Cells not computed here are set to nodata, also when the kernel itself would
                    // keep its cells. Those belonging to a response unit get their value later
                    // from the master cell.
                    if (!own(col)) {
                        result[col] = zoneNodata;
                        continue;
                    }
                    double v = 0;
                    // Skipping the corrections here is essential: the cell still holds the
                    // finished value of an earlier step, which would otherwise be scaled again.
                    if (!kernel(row, col, idwValues.data(), v)) continue;
                    // Scenarios and the scaling grid, when there are any, in
                    // applyCorrections.
                    result[col] =
                        plainCorrections
                            ? scaledAndLimited(v, limits)
                            : applyCorrections(row, col, v, kernelX[row][col], kernelY[row][col]);
                }
            });
        }
    }
    errors.rethrow();
}

// Chooses the kernel for the method and lets runCells apply it. Whatever is the same for all
// cells, such as missing regression or equal station values, is decided once before the loop.
void meteointerpol::cellLoop() {
    collectValidStations();
    const ValidStations& vs = valid_;
    const bool anisotropic = anisotropyRatio < 1;
    const double N = nodataN, miss = missing();
    // Missing regression parameters are recognised by the second intercept lying below -N.
    const bool regressionMissing = regressionParameters.a[1] < -N;
    const bool noStation = vs.count == 0;
    // The all-values-equal shortcut of the purely horizontal methods: the common value is
    // found once here; no station data change inside the loop.
    const bool useCommon = (method == 1 || method == 4 || method == 5 || method == 7) &&
                           stations[0].allEqual && !noStation;
    // The first valid value stands for all; it exists because useCommon requires at least one
    // valid station.
    const double common = useCommon ? vs.v[0] : 0;

    // Called from the threads of the cell loop, so the critical section keeps the parts of one
    // message together.
    auto warn = [&](const char* prefix, int row, int col) {
        if (!warnings) return;
#pragma omp critical
        {
            *diag << prefix << kernelX[row][col] << ", y=" << kernelY[row][col] << " "
                  << "no station within the specified search radius!"
                  << "[end-entry]";
        }
    };
    auto idwOfFile = [&](int file, int row, int col) {
        const double kx = kernelX[row][col], ky = kernelY[row][col];
        return anisotropic ? interpolateIdwAnisotropic(file, nullptr, kx, ky)
                           : interpolateIdw(file, nullptr, kx, ky);
    };
    // The regression uses the plain coordinates of the cell, even when the distance kernels work
    // with rotated ones.
    auto regressionAt = [&](int row, int col) {
        return regressionValue(regressionParameters, coordX[row][col], coordY[row][col],
                               elevation[row][col], N, nodata);
    };
    auto keep = [](int, int, const double*, double&) { return false; };
    auto commonValue = [common](int, int, const double*, double& v) {
        v = common;
        return true;
    };

    // A row without any valid station value (and, for the blends, without regression)
    // leaves the grid as it is; so does a step without regression for the regression
    // methods. Method 9's grid is always there.
    const bool keepAll = method == 2 || method == 10   ? regressionMissing
                         : method == 3 || method == 11 ? noStation && regressionMissing
                         : method == 9                 ? false
                                                       : noStation;
    // Even then the loop runs, with a kernel that changes nothing, so that cells of other
    // processes or without a zone are treated as in a normal step. The blending methods keep the
    // old grid only if both parts are missing; with one of them the step is computed.
    if (keepAll) return runCells(false, keep);
    switch (method) {
        case 2:
        case 10:
            return runCells(false, [&](int row, int col, const double*, double& v) {
                v = regressionAt(row, col);
                return true;
            });
        case 1:
            if (useCommon) return runCells(false, commonValue);
            return runCells(true, [&](int row, int col, const double* idwRow, double& v) {
                v = idwRow[col];
                if (v < -N) warn("WARNING:  at x=", row, col);
                return true;
            });
        case 3:
        case 11:
            return runCells(true, [&](int row, int col, const double* idwRow, double& v) {
                const double h = idwRow[col];
                if (h < -N) warn("WARNING: at x=", row, col);
                // Without regression the inverse-distance value stands alone instead of being
                // blended with a missing one.
                v = regressionMissing ? h : blendValue(regressionAt(row, col), h, idwFraction, N);
                return true;
            });
        case 4:
            if (useCommon) return runCells(false, commonValue);
            return runCells(false, [&](int row, int col, const double*, double& v) {
                // The nearest station is found with plain coordinates, so anisotropy has no
                // influence on this method.
                v = nearestStation(vs.x.data(), vs.y.data(), vs.v.data(), vs.count,
                                   coordX[row][col], coordY[row][col], N, miss);
                return true;
            });
        case 5:
            if (useCommon) return runCells(false, commonValue);
            return runCells(false, [&](int row, int col, const double*, double& v) {
                v = bilinearOrIdw(0, row, col, kernelX[row][col], kernelY[row][col]);
                return true;
            });
        case 6:
            return runCells(false, [&](int row, int col, const double*, double& v) {
                const double kx = kernelX[row][col], ky = kernelY[row][col];
                // The first file gives the value and the second its change with elevation, both
                // interpolated to the cell and combined with the height of the cell.
                v = gradientValue(bilinearOrIdw(0, row, col, kx, ky),
                                  bilinearOrIdw(1, row, col, kx, ky), elevation[row][col], N);
                return true;
            });
        case 7:
            if (useCommon) return runCells(false, commonValue);
            return runCells(false, [&](int row, int col, const double*, double& v) {
                // evaluateSplines has put its values into the result grid, which serves as input
                // and output here. Cells without a spline value fall back to inverse distance.
                v = resultGrid[row][col];
                if (isNoSplineValue(v, nodata)) v = idwOfFile(0, row, col);
                return true;
            });
        case 8:
            return runCells(false, [&](int row, int col, const double*, double& v) {
                const double s1 = resultGrid[row][col], s2 = secondSplineGrid[row][col];
                const double z = elevation[row][col];
                // Outside the splines the same combination of inverse-distance values.
                if (isNoSplineValue(s1, nodata) || isNoSplineValue(s2, nodata))
                    v = gradientValue(idwOfFile(0, row, col), idwOfFile(1, row, col), z, N);
                else
                    v = s1 + s2 * z;
                return true;
            });
        case 9:
            return runCells(false, [&](int row, int col, const double*, double& v) {
                // The grid that was read passes through unchanged, so that scaling, limits and
                // scenario are applied to it as for the other methods.
                v = resultGrid[row][col];
                return true;
            });
        case 12: {
            double lapseH = lapse.inversionHeight, lapseU = lapse.upperLapseRate;
            // Without a valid upper lapse rate the inversion height is dropped as well, as it has
            // no meaning alone. interpolateAtPoint repeats this rule and has to be changed along
            // with it.
            if (!(lapse.upperLapseRate > -9998)) lapseH = lapseU = constants::kNodata;
            const LapseSettings cellLapse{lapse.lapseRate, lapseH, lapseU, lapse.pType};
            return runCells(false, [&, cellLapse](int row, int col, const double*, double& v) {
                v = nearestStationLapse(vs.x.data(), vs.y.data(), vs.z.data(), vs.v.data(),
                                        vs.count, coordX[row][col], coordY[row][col],
                                        elevation[row][col], cellLapse, N, miss);
                return true;
            });
        }
        default:
            // Methods outside 1..12 are refused by the constructor and each method in that range
            // has a case above.
            return runCells(false, keep);
    }
}

// Completes the step after the cell loop. In response unit mode just the master cells were
// computed; the other cells copy the value of their master. The statistics come last, since they
// sum over the cells filled here.
void meteointerpol::responseUnitsAndStatistics(long hour, long day, long month, long year) {
    if (hruMode) {
        for (int row = firstRow; row <= lastRow; ++row) {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col) {
                if (zoneGrid[row][col] == nodata) continue;
                if (mpiRegionsGrid && mpiRegionsGrid[row][col] != processNumber) continue;
                // A master cell already has its own value.
                if (masterHruGrid[row][col] != nodata) continue;
                const hruentry& entry = responseUnitOf(row, col);
                resultGrid[row][col] = resultGrid[entry.row][entry.col];
            }
        }
    }
    if (!statistics) return;
    zonalstatistic::CellMask own;
    // The mask limits the sums to the cells of this process and is needed only when several
    // processes share the grid.
    if (mpiRegionsGrid && processCount != 1) {
        own.regions = mpiRegionsGrid;
        own.process = processNumber;
    }
    statistics->addGridValues(resultGrid, zoneGrid, zoneIndex, validColumns, firstRow, lastRow,
                              nodata, own);
    statistics->storeLine(year, month, day, hour);
}

// Gives the value at any point, computed from the station values of the current step and not taken
// from the result grid. Plain and rotated coordinates are kept apart: x and y serve regression and
// nearest station, xr and yr the distance weighting.
double meteointerpol::interpolateAtPoint(double* scratch, double x, double y, double z) {
    if (szenUse == 1) updateScenarioDay(currentDate.day, currentDate.month);
    double xr = x, yr = y;
    if (anisotropyRatio < 1 && x != nodata && y != nodata) rotate(x, y, xr, yr);
    // Clamped in double before the conversion: a point far outside the grid has no int index.
    auto clampedIndex = [](double index, int last) {
        if (!(index >= 1)) return 1;
        return index > last ? last : static_cast<int>(index);
    };
    // Rows are counted from the top and y from the bottom. With a cell size of 100, 50 rows and
    // the corner at 0, the point (250, 250) lies in row 50 - 2 = 48 and column 2 + 1 = 3. Points
    // outside are moved to the nearest edge cell.
    const int row = clampedIndex(nrows - std::trunc((y - yll) / cellsize), std::max(nrows, 1));
    const int col = clampedIndex(std::trunc((x - xll) / cellsize) + 1, std::max(ncols, 1));
    const bool anisotropic = anisotropyRatio < 1;
    auto idwValue = [&] {
        return anisotropic ? interpolateIdwAnisotropic(0, scratch, xr, yr)
                           : interpolateIdw(0, scratch, x, y);
    };
    double v = missing();
    switch (method) {
        case 1:
            v = idwValue();
            break;
        case 2:
        case 10:
            v = computeRegressionValue(row, col, x, y, z);
            break;
        case 3:
        case 11: {
            const double i = idwValue();
            const double r = computeRegressionValue(row, col, x, y, z);
            // Blends as soon as one part is valid. With both missing the missing value is kept,
            // which ends the function below.
            v = (i >= -nodataN || r >= -nodataN) ? blendValue(r, i, idwFraction, nodataN) : i;
            break;
        }
        case 4:
            v = interpolateThiessen(0, scratch, x, y);
            break;
        case 12: {
            double h = lapse.inversionHeight, u = lapse.upperLapseRate;
            // The same rule as for method 12 in cellLoop.
            if (!(u > -9998)) h = u = constants::kNodata;
            v = interpolateThiessenLapse(x, y, z, lapse.lapseRate, h, u);
            break;
        }
        case 5:
            v = bilinearOrIdw(0, row, col, xr, yr);
            break;
        case 6:
            v = gradientValue(bilinearOrIdw(0, row, col, xr, yr),
                              bilinearOrIdw(1, row, col, xr, yr),
                              elevation ? elevation[row][col] : 0, nodataN);
            break;
        case 7:
        case 8:
        case 9:
            // For splines and grids a point value is replaced by that of the nearest station, seen
            // from the centre coordinates of the cell. Without coordinates for the row the value
            // stays missing.
            if (kernelX && kernelX[row])
                v = interpolateThiessen(0, scratch, kernelX[row][col], kernelY[row][col]);
            break;
        default:
            break;
    }
    // A missing value must leave before scaling and scenario, which could turn it into a number
    // that looks valid.
    if (v < -nodataN) return v;
    v = scaledAndLimited(v, valueLimits());
    if (szenUse == 1) {
        const double s = getScenarioValue(row, col, x, y);
        if (szenMeth == 1 || szenMeth == 6)
            v += s;
        else
            v *= s;
    }
    return v;
}

// Frees the matrices and structures of this object. Pointers and indices are reset on the way, so
// a repeated call finds nothing left of them. With freeEntries the entries in the grid table are
// cleared too.
void meteointerpol::releaseMemory(bool freeEntries) {
    if (scenarioGrid) {
        freeMatrix(scenarioGrid, firstRow, lastRow, 1, ncols);
        scenarioGrid = nullptr;
        if (freeEntries && scenarioGridIndex > 0) freeGrid(scenarioGridIndex);
    }
    scenarioGridNames.clear();
    scenarioTable.clear();
    if (resultGrid) {
        // Uses the bounds from the allocation, which for method 9 on process 0 cover the whole
        // grid.
        freeMatrix(resultGrid, resultFirstRow, resultLastRow, 1, ncols);
        resultGrid = nullptr;
        if (freeEntries) freeGrid(resultGridIndex);
    }
    for (int* index : {&rotatedXIndex, &rotatedYIndex}) {
        // Without rotation kernelX and kernelY point to the common coordinate grids, which do not
        // belong to this object and must not be freed.
        if (*index <= 0) continue;
        Matrix& m = index == &rotatedXIndex ? kernelX : kernelY;
        freeMatrix(m, firstRow, lastRow, 1, ncols);
        m = nullptr;
        if (freeEntries) freeGrid(*index);
        *index = -1;
    }
    if (statistics) {
        statistics->freeMemory();
        statistics.reset();
    }
    for (LookupGrid& g : lookup) g = LookupGrid{};
    splines.reset();
    for (MatrixHolder* m :
         {&meshNumber, &meshX, &meshY, &meshValues, &meshSecond, &secondSplineGrid})
        m->reset();
    gridList.close();
}

void meteointerpol::deleteModule() {
    // Makes a second call harmless; it also covers an object whose construction was abandoned.
    if (deleted_) return;
    *diag << "DEBUG: deleting interpolator for " << name << "[end-entry]";
    releaseMemory(true);
    // Set after the release, so the destructor does not repeat it.
    deleted_ = true;
    modelobject::deleteModule();
}
