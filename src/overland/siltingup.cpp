// siltingupclass: set-up from "[SiltingUpModel]", water input, tracers, flushing and
// tear-down. The step is in siltingupstep.cpp.
#include "overland/siltingup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/subbasintable.h"
#include "core/tracerentry.h"
#include "tables/multilayerlanduseentry.h"

namespace {

constexpr const char* kTableHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0."
    "01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 "
    "the \nparameters of subbasin 1 will be assigned!";

constexpr int kLineLength = 1200;  // control-file lines are read in pieces of 1199 characters

// One line of at most 1199 characters with its line end; false at the end of the file.
bool readLine(std::FILE* file, std::string& line) {
    // The terminator takes one character of the buffer. A longer line arrives in several calls,
    // and its earlier pieces lack the line end, which readExpressionBlock tests for.
    char buffer[kLineLength];
    if (!std::fgets(buffer, sizeof buffer, file)) return false;
    line.assign(buffer);
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool blankText(const std::string& text, size_t from = 0, size_t to = std::string::npos) {
    // Clamping lets npos stand for the end of the text; an empty range counts as blank.
    to = std::min(to, text.size());
    for (size_t i = from; i < to; ++i)
        if (!isBlank(text[i])) return false;
    return true;
}

// The first token of line when the whole token is an integer.
bool wholeIntegerToken(const std::string& line, int& value) {
    size_t begin = 0;
    while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    size_t end = begin;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    // An empty or blank line has no token and is therefore no integer.
    if (end == begin) return false;
    const std::string token = line.substr(begin, end - begin);
    char* stop = nullptr;
    // The number has to reach the end of the token, so a file name that merely starts with digits
    // is not mistaken for a method number.
    return readIntPrefix(token.c_str(), &stop, value) && *stop == '\0';
}

// The expressions of the text between "{" and "}": every piece closed by ";", without
// blanks; the text after the last ";" is left out.
std::vector<std::string> splitExpressions(const std::string& body) {
    std::vector<std::string> items;
    std::string item;
    for (char c : body) {
        if (c == ';') {
            // Two semicolons in a row push an empty item. "a = 1; b = 2; c" yields "a=1" and
            // "b=2".
            items.push_back(item);
            item.clear();
        } else if (!isBlank(c)) {
            item.push_back(c);
        }
    }
    return items;
}

}  // namespace

siltingupclass::siltingupclass(const ModelSetup& setup, const std::string& sectionName, int& status)
    : teilmodellklasse(setup, sectionName, status, 1, false) {
    // The work is done in construct so that its thrown codes can be turned into status. active_ is
    // set in its last line, so a set-up that was skipped or failed leaves the module inactive, and
    // the other public methods shown here test that flag.
    guardConstruction(status, [&] { construct("[" + sectionName + "]"); });
}

void siltingupclass::construct(const std::string& section) {
    // Without a grid table or with flow control off the module stays inactive, which is not an
    // error: nothing is read and no grid is claimed.
    if (gridTable == nullptr || flowControl == 0) return;
    *diag << "file "
          << "siltingup"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    bindProcessGrids();
    // Either glacier grid rules the module out; testing here stops the set-up before the section
    // is read and before any grid is claimed.
    if (findGrid("GlacierizedCells", false) > 0 || findGrid("GlacierCodes", false) > 0) {
        *diag << "FATAL: error: Silting-Up module cannot be used when glacier model is active. "
                 "Remove grids for glacier codes and glaciated cell fractions from the grid list"
              << "[end-entry]";
        throwCode(errorcode::kSiltingUpWithGlaciers);
    }
    if (hruMode) {
        // Grids that are already bound are kept; the lookup by name is the fallback.
        if (hruGrid == nullptr)
            hruGrid = (*gridTable)[getGridIndex("HydrologicResponseUnits")].data;
        if (masterHruGrid == nullptr)
            masterHruGrid = (*gridTable)[getGridIndex("MasterHydrologicResponseUnits")].data;
    }
    elevationGrid = (*gridTable)[2].data;
    // Without a multilayer table there is a single land-use layer, and the loop below then binds
    // "landuse1" and "vegetation_coverage_degree1".
    landuseLayers = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
    auto data = [&](const std::string& internal) {
        return (*gridTable)[getGridIndex(internal)].data;
    };
    // One element more than there are layers, because layers are numbered from 1; element 0 stays
    // null.
    landuseGrids.assign(static_cast<size_t>(landuseLayers) + 1, nullptr);
    vegetationCoverage.assign(static_cast<size_t>(landuseLayers) + 1, nullptr);
    char gridName[64];
    for (int k = 1; k <= landuseLayers; ++k) {
        std::snprintf(gridName, sizeof gridName, "%s%d", "landuse", k);
        landuseGrids[k] = data(gridName);
        std::snprintf(gridName, sizeof gridName, "%s%d", "vegetation_coverage_degree", k);
        vegetationCoverage[k] = data(gridName);
    }
    soilTypeGrid = data("soil_types");
    surfaceStorage = data("SurfStorSiltingUp");

    readSection(section);
    std::FILE* file = controlFile;
    // The member is cleared before the close, so it does not keep pointing at a closed stream when
    // the error below is thrown.
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing control file \"" << controlFilePath << "\""
              << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }

    // The statistics need the file names and codes that readSection has just stored, so they
    // cannot be created earlier.
    createModuleStatistic(dispositionStatistics_, statisticsFiles_[0], statisticsCodes_[0], 4,
                          "Silting_up_disposition_", name);
    createModuleStatistic(runoffStatistics_, statisticsFiles_[1], statisticsCodes_[1], 4,
                          "Direct_Discharge_Silting_Up", name);
    setUpGrids();
    // The names have served their purpose once setUpGrids has read and registered the grids, so
    // they are emptied after it and not before.
    for (std::string& f : gridFiles_) f.clear();
    prepareSoilConstants();
    // Set last: from here on the other methods may rely on the grids, statistics and soil
    // constants, and deleteModule has something to release.
    active_ = true;
}

// Reads the block strictly in file order: optional method, two statistics, five grid entries, the
// rain pause table, the readgrid flag and then what the method needs. Moving a read shifts all
// that follow it, as the entries are recognised by position and not by name.
void siltingupclass::readSection(const std::string&) {
    const std::string sdispWhat = "name of the statistics for silting disposition SDISP ";
    std::string rest, line;
    // The method line is optional: a line whose whole first token is an integer.
    if (!readLine(controlFile, line)) controlFileError(sdispWhat, name);
    // Stands when the method line is absent. The line "2" selects method 2 and the SDISP entry is
    // read from the next line; a line such as "sdisp.dat 4" leaves method 1 and is itself the
    // SDISP entry.
    method = 1;
    int value = 0;
    if (wholeIntegerToken(line, value)) {
        method = value;
        readTwoValues(controlFile, statisticsFiles_[0], statisticsCodes_[0], sdispWhat, rest);
    } else {
        // This very line is the SDISP line.
        std::string first, second;
        size_t used = 0;
        size_t at = 0;
        // Each call continues at the position where the last one stopped, so two calls give the
        // file name and then the code; the rest of the line is ignored.
        auto word = [&](std::string& w) {
            while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
            const size_t begin = at;
            while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
            w = line.substr(begin, at - begin);
            return !w.empty();
        };
        // Both words must be there and the second must parse as a number, since parseWord
        // returning 0 counts as a failure.
        if (!word(first) || !word(second) || (used = parseWord(second, statisticsCodes_[0])) == 0)
            controlFileError(sdispWhat, name);
        statisticsFiles_[0] = first;
    }
    readTwoValues(controlFile, statisticsFiles_[1], statisticsCodes_[1],
                  "name of the statistics for direct runoff from silting up model (QDSU) ", rest);
    const char* what[kGrids] = {"silting-up-disposition-grid, ", "RAINPAUSE-grid, ", "EKIN-grid, ",
                                "TSBB-grid, ", "QDSU-grid, "};
    // The entries are stored by position, so the order of the names above has to match GridSlot
    // and the arrays in setUpGrids.
    for (int g = 0; g < kGrids; ++g) {
        readValue(controlFile, gridFiles_[g], std::string("name of the ") + what[g], rest);
        readValue(controlFile, writeCodes_[g], std::string("Writegrid for ") + what[g], rest);
    }
    // The table stands between the grid entries and the readgrid flag, so it has to be consumed
    // here.
    readMinimumRainPauses();

    std::string word;
    if (!readWord(controlFile, word) || parseWord(word, readGridFlag) == 0) {
        *diag << "FATAL: \n-----------------error------------\nerror reading readgrid-Parameter "
                 "for "
              << name
              << "\npossible reason: parameter missing or a linefeed \nbefore the end of the "
                 "parameter block"
              << "[end-entry]";
        throwCode(errorcode::kSubbasinTable);
    }
    readRestOfLine(controlFile, rest);

    // Methods other than 2 leave A to H at their defaults from the class, and a block for them
    // must not contain these eight lines. A method number other than 2 or 3 reads nothing further.
    if (method == 2) {
        double* targets[] = {&A, &B, &C, &D, &E, &F, &G, &H};
        const char* names[] = {"A for method 2 (I_0) ",   "B for method 2 (I_inf) ",
                               "C for method 2 (I_inf) ", "D for method 2 (I_inf) ",
                               "E for method 2 (C_v) ",   "F for method 2 (C_v) ",
                               "G for method 2 (C_v) ",   "H for method 2 (C_v) "};
        for (int i = 0; i < 8; ++i)
            readValue(controlFile, *targets[i], std::string("parameter ") + names[i], rest);
    } else if (method == 3) {
        expressions = readExpressionBlock(controlFile, *diag, controlFilePath);
    }
}

void siltingupclass::readMinimumRainPauses() {
    SubbasinTableMessages m;
    m.section = name;
    m.controlFileName = controlFilePath;
    m.hint = kTableHint;
    m.lineNames = {"RainPause"};
    m.lineWhatEnds = {" (minimum rainpause)"};
    const SubbasinZones zones{zoneTable, zoneIndex, zoneCount, maxZoneCode};
    // The table has a single line per subbasin, the rain pause, and the conversion function hands
    // its values on unchanged.
    SubbasinTable t =
        readSubbasinTable(controlFile, *diag, zones, m, [](int, double v) { return v; });
    minRainPause = std::move(t.values[0]);
    // Position 0 is given a defined value of its own, so a lookup there finds no minimum pause.
    minRainPause[0] = 0;
    listedCodes = std::move(t.listedCodes);
}

std::vector<std::string> siltingupclass::readExpressionBlock(std::FILE* file, diagstream& diag,
                                                             const std::string& controlFileName) {
    static constexpr std::string_view kKeyword = "SiltingUpExpressions";
    // The loops below count on throwCode not returning; after a failed read they would otherwise
    // go on with old text.
    auto fail = [&](const std::string& text, int code) {
        diag << text << "[end-entry]";
        throwCode(code);
    };
    const std::string quoted = "\" in control file \"" + controlFileName + "\"";
    std::string line;
    for (;;) {
        // The search passes over complete, non-empty lines. It fails at the end of the file, at an
        // empty line, and at a piece without a line end, which is a last line cut short or a line
        // longer than the buffer. The keyword has to start in the first column.
        if (!readLine(file, line) || (line.compare(0, kKeyword.size(), kKeyword) != 0 &&
                                      (line == "\n" || line.back() != '\n'))) {
            fail(
                "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in "
                "control file \"" +
                    controlFileName + "\"",
                errorcode::kSiltingUpNoExpressions);
        }
        if (line.compare(0, kKeyword.size(), kKeyword) != 0) continue;
        // Up to "{": only blank text, on the keyword line and the lines after it.
        std::string latest = line.substr(kKeyword.size());
        std::string collected;
        size_t brace = latest.find('{');
        // The bracket may stand on a later line as long as nothing but blanks comes before it;
        // blank lines are allowed here, unlike in the search for the keyword.
        while (brace == std::string::npos) {
            if (!blankText(latest) || !readLine(file, latest))
                fail("FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions" +
                         quoted,
                     errorcode::kSiltingUpOpenBracket);
            brace = latest.find('{');
        }
        // Checks the line that holds the bracket, which the loop above has left untested.
        if (!blankText(latest, 0, brace))
            fail("FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions" +
                     quoted,
                 errorcode::kSiltingUpOpenBracket);
        // Text is gathered across lines until the first "}", so an expression may span several
        // lines; the line ends disappear in splitExpressions. Whatever follows "}" on its line is
        // dropped.
        collected = latest.substr(brace + 1);
        size_t close = collected.find('}');
        while (close == std::string::npos) {
            if (!readLine(file, latest))
                fail("FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions" +
                         quoted,
                     errorcode::kSiltingUpCloseBracket);
            collected += latest;
            close = collected.find('}');
        }
        std::vector<std::string> items = splitExpressions(collected.substr(0, close));
        // A block without a single ";" gives no items, and the search resumes on the following
        // lines for another keyword. It then ends with a later block or with the error for missing
        // expressions.
        if (!items.empty()) return items;
    }
}

void siltingupclass::setUpGrids() {
    const char* internal[kGrids] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                    "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
    Matrix* grids[kGrids] = {&disposition, &rainPause, &kineticEnergy, &tillageTime, &directRunoff};
    for (int g = 0; g < kGrids; ++g) {
        // A new position is claimed in each round and used for the registration below, so every
        // grid gets its own entry in the table.
        const int p = claimFreeGrid(*gridTable, *diag,
                                    "FATAL: no free grid left, allowed number of grids is (contact "
                                    "the author)",
                                    "!");
        long first = firstRow, last = lastRow;
        Matrix m = nullptr;
        // Four grids carry state from one run to the next and can be read back. The direct runoff
        // is an amount per step, so it starts afresh even with the flag set.
        if (readGridFlag == 1 && g != kDirectRunoff) {
            readGrid(gridFiles_[g], &m, 1, true, true, 0, true, 0, 0, false);
            // A grid read from file covers all rows, whereas a new one covers just firstRow to
            // lastRow. The range has to go with the grid into registerGrid and keepOwnGrid.
            first = 1;
            last = nrows;
        } else {
            // Cells inside a zone start at 0; the condition leaves out those whose zone is nodata.
            m = maskedGrid(firstRow, lastRow, 0,
                           [&](int row, int col) { return zoneGrid[row][col] != nodata; });
        }
        *grids[g] = m;
        registerGrid(p, gridFiles_[g], m, nullptr, 1, internal[g], writeCodes_[g], first, last);
        keepOwnGrid(p, first, last);
        gridPositions_[g] = p;
    }
}

void siltingupclass::selectWaterInput(bool interceptionFirstFlag) {
    if (!active_) return;
    // The flag follows every call on an active module, but the grid chosen by the first call is
    // kept, so a later change of order does not rebind the input.
    interceptionFirst = interceptionFirstFlag;
    if (waterInput) return;
    char throughfall[32];
    std::snprintf(throughfall, sizeof throughfall, "%s%d", "throughfall", 0);
    // The model that runs second delivers the water that reaches the soil, so its output is named
    // first; precipitation comes last, for set-ups that have neither grid.
    const int position = interceptionFirst
                             ? getGridIndexOf3("snowcover_outflow", throughfall, "precipitation")
                             : getGridIndexOf3(throughfall, "snowcover_outflow", "precipitation");
    waterInput = (*gridTable)[position].data;
}

void siltingupclass::initTracers(int& status, int count, tracerentry* table,
                                 statisticview* references, int referenceCount) {
    // Set before the test, so an inactive module reports success and does not hold up the caller.
    status = 0;
    if (!active_) return;
    initTracersWithInputs(status, count, table, references, referenceCount, "interception_model",
                          "snow_model", "irrigation", "input");
}

void siltingupclass::clearTracers() {
    if (active_) teilmodellklasse::clearTracers();
}

void siltingupclass::flushStatistics() {
    if (!active_) return;
    for (ModuleStatistic* s : {&dispositionStatistics_, &runoffStatistics_})
        if (s->file) s->file->writeBuffer();
    for (int n = 1; n <= tracerCount; ++n)
        if (moduleTracers[n].statistics) moduleTracers[n].statistics->writeBuffer();
}

void siltingupclass::deleteModule() {
    if (active_) {
        for (ModuleStatistic* s : {&dispositionStatistics_, &runoffStatistics_}) {
            if (s->file) {
                // Buffered values are written before the memory is freed, otherwise the last steps
                // would be missing from the file.
                s->file->writeBuffer();
                s->file->freeMemory();
            }
            s->file.reset();
        }
        releaseOwnGrids();
        // The five pointers refer to grids given up in the line before, so they are cleared
        // together to leave none dangling.
        disposition = rainPause = kineticEnergy = tillageTime = directRunoff = nullptr;
        minRainPause.clear();
        listedCodes.clear();
        expressions.clear();
        soilConstants_.clear();
        // A second call skips the release, and flushStatistics and the tracer methods do nothing
        // from now on.
        active_ = false;
    }
    // Runs for an inactive module too, since the base class was constructed in either case.
    modelobject::deleteModule();
}
