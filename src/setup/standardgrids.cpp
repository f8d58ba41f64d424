// Zone grid, elevation model, standard and variable grids of defaultini: their
// definitions, the geometry, reading at set-up, periodic re-reads and per-step writing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/asciigridheader.h"
#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "setup/defltuzr.h"

namespace {

// The value text of key in keys: after the first "=" behind the key's first occurrence.
bool keyValue(const std::string& keys, const char* key, std::string& value) {
    // A plain substring search, so the first occurrence counts even inside a longer word. The
    // value runs to the end of the text, later keys included, and callers take just the leading
    // words: for "fillcode = 1 readcode = 0" the key "fillcode" yields " 1 readcode = 0". On
    // failure value stays as it was.
    const size_t at = keys.find(key);
    if (at == std::string::npos) return false;
    const size_t equals = keys.find('=', at + std::strlen(key));
    if (equals == std::string::npos) return false;
    value = keys.substr(equals + 1);
    return true;
}

// The target changes only when the key is there and a number follows it, so callers store the
// default first and may ignore the result.
template <class T>
bool keyNumber(const std::string& keys, const char* key, T& target) {
    std::string value;
    if (!keyValue(keys, key, value)) return false;
    std::istringstream in(value);
    // A failed extraction can set its variable to 0; the local one keeps that away from the
    // target.
    T read{};
    if (!(in >> read)) return false;
    target = read;
    return true;
}

// The format must contain exactly one integer conversion. Results longer than 399 characters are
// cut.
std::string formatted(const char* format, int k) {
    char text[400];
    std::snprintf(text, sizeof text, format, k);
    return text;
}

// One nonzero code is enough; the per-step writers use this to pass over grids without output.
bool hasOutputs(const gridrecord& g) {
    return g.writeUnits != 0 || g.writeTens != 0 || g.writeMin != 0 || g.writeMax != 0 ||
           g.writeThousands != 0;
}

}  // namespace

// Stores definitions only; the data follow in readZoneGrid and readStandardGridData. Position 1 is
// the zone grid, position 2 the elevation model, and standard grid k goes to position k + 2, a
// numbering the other methods rely on.
void defaultini::readStandardGrids() {
    std::string rest, word;
    GridTable& table = *gridTable;

    findSection("[zone_grid]", true);
    readValue(controlFile, word, " Name for ", rest);
    table[1].fileName = word;
    table[1].internalName = "[zone_grid]";
    table.noteUsed(1);

    findSection("[elevation_model]", true);
    readValue(controlFile, word, " Name for ", rest);
    table[2].fileName = word;
    table[2].internalName = "[elevation_model]";
    table.noteUsed(2);

    findSection("[standard_grids]", true);
    int count = 0;
    readValue(controlFile, count, "couner/number of grids ", rest);
    // Leaves out the two fixed grids, which is why loops over the table run to readerGridCount +
    // 2.
    readerGridCount = 0;
    for (int k = 1; k <= count; ++k) {
        const int position = k + 2;
        // Must come before the record is referenced, since the position may lie behind the end of
        // the table.
        if (position > GridTable::kLastUsable) {
            *diag << "FATAL: no free grid in memory,(max. " << 1000 << ")!"
                  << "[end-entry]";
            throwCode(errorcode::kNoFreeGrid);
        }
        gridrecord& g = table[position];
        std::string file, identifier, third;
        // Remembers the start of the definition, so it can be read a second time when the third
        // word is not a fill code.
        const long mark = std::ftell(controlFile);
        int fillcode = 0;
        size_t used = 0;
        // Two styles are accepted. In "a.grd slope 1 readcode = 1" the third word is the fill code
        // itself; in "a.grd slope fillcode = 1" it is a key and parses to nothing. The second
        // style is then read again from the mark, so that the key stays in the rest of the line.
        bool oldStyle = readWord(controlFile, file) && readWord(controlFile, identifier) &&
                        readWord(controlFile, third) && (used = parseWord(third, fillcode)) > 0;
        if (!oldStyle) {
            std::fseek(controlFile, mark, SEEK_SET);
            if (!readWord(controlFile, file) || !readWord(controlFile, identifier))
                controlFileError(formatted("\nerror reading a grid name or identifier %d in\n", k),
                                 controlFileNameBuffer);
        }
        std::string keys;
        readRestOfLine(controlFile, keys);
        // Whatever stood directly behind the number in the third word belongs to the keys and is
        // put back in front of them.
        if (oldStyle) keys.insert(0, third, used, std::string::npos);
        if (keys.size() > kMaxLineLength) keys.resize(kMaxLineLength);

        // Writes into the same variable as the third word did, so a "fillcode" key overrides a
        // leading number.
        const bool hasFillcode = keyNumber(keys, "fillcode", fillcode);
        if (!oldStyle && !hasFillcode)
            controlFileError(
                formatted("\nerror reading the fillcode for standard grid %d (found neither in old "
                          "nor in new style standard grid definition) in\n",
                          k),
                controlFileNameBuffer);

        g.fileName = file;
        g.internalName = identifier;
        g.fillcode = fillcode;
        // The default is to read the file. With a code of 0 or below, readStandardGridData builds
        // the grid from defaultValue instead.
        g.readcode = 1;
        keyNumber(keys, "readcode", g.readcode);
        g.defaultValue = 0;
        keyNumber(keys, "defaultValue", g.defaultValue);
        int writeCode = 0;
        keyNumber(keys, "writecode", writeCode);
        writeCodes[position] = writeCode;
        // The input name serves as output name unless an "outname" key with a word behind it
        // replaces it.
        g.outname = file;
        std::string value;
        if (keyValue(keys, "outname", value)) {
            std::istringstream in(value);
            std::string outname;
            if (in >> outname) g.outname = outname;
        }
        g.statfile.clear();
        if (keyValue(keys, "statfile", value)) {
            std::istringstream in(value);
            in >> g.statfile;
        }
        g.statcode = 0;
        keyNumber(keys, "statcode", g.statcode);
        // A count of -1 marks a grid without periodic reading; readPeriodicGrids passes over
        // counts of 0 or below.
        g.periodCount = -1;
        g.periodStep = -1;
        g.persistent = true;
        g.persistentCount = 0;
        if (keyValue(keys, "periodicity", value)) {
            std::istringstream in(value);
            int n = 0, m = 0;
            std::string text;
            // The key needs number, text and number, as in "periodicity = 1 D 2". If one is
            // missing, all three settings keep their defaults.
            if (in >> n >> text >> m) {
                g.periodCount = n;
                g.periodicityText = text.substr(0, 99);
                g.periodStep = m;
            }
            // Looked at only together with "periodicity". "persistent = 0 3" means that a grid
            // read again returns to its start-up values at the third step after that reading.
            if (keyValue(keys, "persistent", value)) {
                std::istringstream p(value);
                int flag = 1, steps = 0;
                if (p >> flag) {
                    g.persistent = flag != 0;
                    if (p >> steps) g.persistentCount = steps;
                }
            }
        }
        g.periodCounter = 0;
        g.stepCounter = 0;
        // Larger than any hour, day or month, so the first step looks like the start of a new
        // period and sets both counters to 1.
        g.lastDateValue = 9999;
        table.noteUsed(position);
        ++readerGridCount;
    }
}

// Tries three header forms in turn: text, twelve doubles, twelve floats. The two binary forms are
// told apart by whether the sixth value equals the model's nodata constant. The results are
// assigned only after all checks, so a failure leaves the caller's variables untouched.
void defaultini::readGridGeometry(int& ncolsOut, int& nrowsOut, double& xllOut, double& yllOut,
                                  double& cellsizeOut, double& nodataOut) {
    // The header is found with the same directory rule as the grid's data.
    const std::string path = addDirectory(inputDirectory, (*gridTable)[1].fileName);
    SigintIgnoredForReading noInterrupt;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *diag << "FATAL: error opening " << path << "[end-entry]";
        throwCode(errorcode::kGridFileOpen);
    }
    auto fail = [&](const std::string& message) {
        // The stream is a bare pointer without a guard, so it has to be closed before the
        // exception leaves the method.
        std::fclose(file);
        *diag << message << path << "[end-entry]";
        throwCode(errorcode::kGridFileRead);
    };
    double header[12] = {0};
    char magic[4] = {0, 0, 0, 0};
    const size_t magicRead = std::fread(magic, 1, 4, file);
    // The format test consumed up to four bytes, and each reader below expects to start at the
    // beginning.
    std::rewind(file);
    if (asciigrid::startsHeader(reinterpret_cast<const unsigned char*>(magic), magicRead)) {
        // A header without nodata line gives the model's usual nodata value.
        constexpr double kUsualNodata = constants::kNodata;
        gridtext::FileText text;
        if (!gridtext::readAll(file, text)) fail("FATAL: error reading ");
        const asciigrid::Header h = asciigrid::parseHeader(text.begin(), text.end(), kUsualNodata);
        if (h.failedValue > 0) fail("FATAL: error reading ");
        for (int i = 0; i < 6; ++i) header[i] = h.values[i];
    } else {
        const size_t doubles = std::fread(header, sizeof(double), 12, file);
        // Six values are enough to recognise the form, but a binary header has twelve, so a file
        // that ends within them is rejected.
        if (doubles >= 6 && header[5] == constants::kNodata) {
            if (doubles != 12) fail("FATAL: error reading double value from the header of ");
        } else {
            std::rewind(file);
            float floats[12] = {0};
            const size_t got = std::fread(floats, sizeof(float), 6, file);
            // Six floats decide on the form. The header is then read again from the start, one
            // value at a time, so that the message can name the value that failed.
            if (got != 6 || floats[5] != constants::kNodata)
                fail("FATAL: could not recognise file format (ascii, double or double) for ");
            std::rewind(file);
            for (int i = 0; i < 12; ++i) {
                if (std::fread(&floats[i], sizeof(float), 1, file) != 1)
                    fail("FATAL: error reading double value #" + std::to_string(i + 1) +
                         " from the header of ");
                header[i] = floats[i];
            }
        }
    }
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing grid " << path << "[end-entry]";
        throwCode(errorcode::kGridFileClose);
    }
    // A grid without rows or columns cannot be a zone grid; its numbers must be finite, its
    // cell size positive and its nodata value an int one (codes are compared with it).
    if (!(std::floor(header[0]) >= 1) || !(std::floor(header[1]) >= 1) ||
        std::floor(header[0]) > 1e8 || std::floor(header[1]) > 1e8 ||
        !std::all_of(header, header + 6, [](double v) { return std::isfinite(v); }) ||
        !(header[4] > 0) || std::fabs(header[5]) >= 2147483648.0) {
        *diag << "FATAL: error reading " << path << " (ncols " << header[0] << ", nrows "
              << header[1] << ", xllcorner " << header[2] << ", yllcorner " << header[3]
              << ", cellsize " << header[4] << ", nodata " << header[5] << ")"
              << "[end-entry]";
        throwCode(errorcode::kGridFileRead);
    }
    // The checks above keep both sizes between 1 and 1e8, so the conversion to int cannot
    // overflow.
    ncolsOut = static_cast<int>(std::floor(header[0]));
    nrowsOut = static_cast<int>(std::floor(header[1]));
    xllOut = header[2];
    yllOut = header[3];
    cellsizeOut = header[4];
    nodataOut = header[5];
}

// Only process 0 reads here, and it reads whole grids; each process then takes part in
// partitionRegions. The geometry comes first because the row and column counts are needed to
// register the grid.
void defaultini::readZoneGrid() {
    zoneGridData = elevationData = nullptr;
    cellSizeXData = cellSizeYData = coordXData = coordYData = nullptr;
    slopeData = aspectData = iceFirnData = nullptr;
    relCellArea = nullptr;
    GridTable& table = *gridTable;
    if (processNumber == 0) {
        readGridGeometry(ncols, nrows, xll, yll, cellsize, nodata);
        // Process 0 starts with the full row range, which is then passed on to the partitioning.
        firstRow = 1;
        lastRow = nrows;
        Matrix data = nullptr;
        readGrid(table[1].fileName, &data, 0, true, true, 0.0, false, 1, 0, true);
        registerGrid(1, table[1].fileName, data, nullptr, 0, "[zone_grid]", 0, 1, nrows);
        zoneGridData = data;
        for (int position = 3; position <= readerGridCount + 2; ++position) {
            gridrecord& g = table[position];
            // The first grid with this identifier is loaded before the partitioning, and the loop
            // ends there. readStandardGridData later leaves out grids of this name.
            if (g.internalName != "river_links") continue;
            Matrix links = nullptr;
            readGrid(g.fileName, &links, 0, true, true, 0.0, true, 1, 0, true);
            registerGrid(position, g.fileName, links, nullptr, 0, g.internalName,
                         writeCodes[position], 1, nrows);
            break;
        }
    }
    partitionRegions(partitionArrays, firstRow, lastRow);
}

// Needs the zone grid and the row and column counts, so it has to run after readZoneGrid. It
// starts at position 2 because position 1 is loaded there.
void defaultini::readStandardGridData() {
    GridTable& table = *gridTable;
    for (int position = 2; position <= readerGridCount + 2; ++position) {
        gridrecord& g = table[position];
        // Grids that already have data are not loaded a second time.
        if (g.data != nullptr || g.internalName == "river_links") continue;
        const long first = 1, last = nrows;
        Matrix data = nullptr;
        if (g.readcode > 0) {
            readGrid(g.fileName, &data, g.fillcode, true, true, g.defaultValue, true, 1, 0, true);
            registerGrid(position, g.fileName, data, nullptr, 0, g.internalName,
                         writeCodes[position], first, last);
        } else {
            data = matrix(first, last, 1, ncols, nrows);
            // A grid that is not read gets one constant value in all cells where the zone grid has
            // data, so its outline matches the model area.
            for (long r = first; r <= last; ++r)
                for (int c = 1; c <= ncols; ++c)
                    data[r][c] = zoneGridData[r][c] == nodata ? nodata : g.defaultValue;
            const std::string internalName = g.internalName;
            registerGrid(position, internalName, data, nullptr, 0, internalName,
                         writeCodes[position], first, last);
        }
        // Only grids that are to fall back after a periodic reading need the copy;
        // readPeriodicGrids restores from it.
        if (!g.persistent) {
            g.startupCopy = matrix(first, last, 1, ncols, nrows);
            // Columns count from 1, so the copy starts at element 1 and covers ncols values per
            // row.
            for (long r = first; r <= last; ++r)
                std::memcpy(g.startupCopy[r] + 1, data[r] + 1, sizeof(double) * ncols);
        }
    }
}

// Opens the control file anew, so the section search starts at the top wherever earlier reading
// stopped. Cells are filled with the help of the zone grid, which must be loaded by then.
int defaultini::readVariableGrids() {
    const std::string fileName = controlFilePath;
    closeControlFile();
    controlFile = std::fopen(fileName.c_str(), "r");
    if (!controlFile) {
        *diag << "FATAL: error opening " << fileName << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    std::string rest;
    findSection("[variable_grids]", true);
    int count = 0;
    readValue(controlFile, count, " number of variable grids ", rest);
    if (count < 0) count = 0;
    variableGridCount = count;
    if (count > 0) {
        // The variable grids take one unbroken block: with first position 8 and a count of 3 they
        // stand at 8, 9 and 10. writeStandardGrids and writeVariableGrids work out the block from
        // the start and the count.
        firstVariableGrid = firstFreePosition();
        // Tests the last position of the block before any grid is created.
        if (firstVariableGrid + count - 1 > GridTable::kLastUsable) {
            *diag << "FATAL: no free grid found in memory (an Position " << 1000 << ")\n"
                  << "[end-entry]";
            closeControlFile();
            throwCode(errorcode::kNoFreeGrid);
        }
        // One element more than the count, because the flags are used from 1.
        variableReadFlags.assign(static_cast<size_t>(count) + 1, 0);
        GridTable& table = *gridTable;
        for (int v = 1; v <= count; ++v) {
            const int position = firstVariableGrid + v - 1;
            std::string file, identifier, fillText, defaultText;
            int fillcode = 0;
            double defaultValue = 0;
            // The words are read in the order file, identifier, fill code, default value, and the
            // first one that fails ends the chain.
            if (!readWord(controlFile, file) || !readWord(controlFile, identifier) ||
                !readWord(controlFile, fillText) || parseWord(fillText, fillcode) == 0 ||
                !readWord(controlFile, defaultText) || parseWord(defaultText, defaultValue) == 0)
                controlFileError(
                    formatted("\nfile for vargrid %d or the identifier or the fillcode "
                              "or the defaultvalue (which is new in version 7.7) in ",
                              v),
                    controlFileNameBuffer);
            readRestOfLine(controlFile, rest);
            int writeCode = 0, readFlag = 0;
            readValue(controlFile, writeCode, "Writegrid for a variable grid ", rest);
            readValue(controlFile, readFlag, "Readgrid for a variable grid ", rest);
            variableReadFlags[v] = readFlag;
            writeCodes[position] = writeCode;

            Matrix data = nullptr;
            // Only a flag of exactly 1 reads the file; any other value creates a constant grid.
            if (readFlag == 1) {
                readGrid(file, &data, fillcode, true, true, 0.0, true, 1, 0, true);
            } else {
                data = matrix(1, nrows, 1, ncols, nrows);
                // Cells with a zone value above nodata belong to the model area and get the
                // default; the others become nodata.
                for (int r = 1; r <= nrows; ++r)
                    for (int c = 1; c <= ncols; ++c)
                        data[r][c] = zoneGridData[r][c] > nodata ? defaultValue : nodata;
            }
            registerGrid(position, file, data, nullptr, 0, identifier, writeCode, 1, nrows);
            // registerGrid is not given these two values, so they are stored in the record
            // separately.
            table[position].fillcode = fillcode;
            table[position].defaultValue = defaultValue;
            if (identifier == "soil_storage") soilStorageGrid = data;
        }
    }
    const int result = std::fclose(controlFile);
    // Cleared before the result is examined, so the member does not keep a closed stream when the
    // error is thrown.
    controlFile = nullptr;
    if (result != 0) {
        *diag << "FATAL: error closing " << fileName << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    // Raises the upper limit of the loops over the table, so they take in the added grids too. A
    // second call would add the count again.
    readerGridCount += count;
    return count;
}

// Keeps two counters per grid: periodCounter counts the periods begun since the last reading,
// stepCounter the steps within the current period. A grid is read again when both reach their
// configured values. Each step must be passed in, in order, because new periods are recognised
// only by comparison with the previous step.
void defaultini::readPeriodicGrids(long hour, long day, long month, long year) {
    // First call of every step: the month table follows the year of the step.
    setMonthTableForYear(year);
    GridTable& table = *gridTable;
    for (int position = 3; position <= readerGridCount + 2; ++position) {
        gridrecord& g = table[position];
        // Leaves out grids without a "periodicity" setting, whose count is -1.
        if (g.periodCount <= 0) continue;
        long component;
        // The date part watched is the one that starts over when the period ends: the hour for H
        // and D, the day for M, the month for Y. Letters are tested in this order and must be
        // capitals; other text leaves the grid alone.
        const std::string& text = g.periodicityText;
        if (text.find('H') != std::string::npos || text.find('D') != std::string::npos)
            component = hour;
        else if (text.find('M') != std::string::npos)
            component = day;
        else if (text.find('Y') != std::string::npos)
            component = month;
        else
            continue;
        // A larger value is a further step in the same period, a smaller one starts the next
        // period, and an equal one changes neither counter. For "1 D 2" with hourly steps, hour 0
        // gives period 1 and step 1, and hour 1 gives step 2, which triggers the reading.
        if (component > g.lastDateValue) {
            ++g.stepCounter;
        } else if (component < g.lastDateValue) {
            g.stepCounter = 1;
            ++g.periodCounter;
        }
        g.lastDateValue = component;

        if (g.periodCounter == g.periodCount && g.stepCounter == g.periodStep) {
            char periodicName[1400];
            // Year, month, day and hour are appended with leading zeros, four digits for the year
            // and two for each of the others, so month 4 appears as "04". Each reading time thus
            // has a file of its own.
            std::snprintf(periodicName, sizeof periodicName, "%s_%04ld%02ld%02ld%02ld",
                          g.fileName.c_str(), year, month, day, hour);
            g.periodicFileName = periodicName;
            readGrid(g.periodicFileName, &g.data, g.fillcode, false, true, g.defaultValue, true, 1,
                     0, true);
            recodeRereadGrid(position);
            // With the period count at 0, the remaining steps of this period cannot trigger again;
            // the next start-over of the date part sets it to 1.
            g.periodCounter = 0;
            g.stepCounter = 0;
            if (!g.persistent) {
                // A new reading restarts the countdown, even when an earlier restore is still
                // waiting.
                g.restoreCounter = 0;
                g.restorePending = true;
            }
        } else if (g.restorePending) {
            // Reached only in steps without a reading, so the first step after it counts as 1.
            // With persistentCount 3 the start-up values return at the third step.
            ++g.restoreCounter;
            if (g.restoreCounter == g.persistentCount && g.startupCopy) {
                // Restores only this process's own rows, and within them the valid columns.
                for (int r = firstRow; r <= lastRow; ++r)
                    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
                        g.data[r][c] = g.startupCopy[r][c];
                g.restorePending = false;
                // Restored values go through the same call as freshly read ones.
                recodeRereadGrid(position);
            }
        }
    }
}

// writeGridOutputs is given no date, so the current date and the month table have to be set before
// the loop.
void defaultini::writeStandardGrids(long hour, long day, long month, long year) {
    currentDate = ModelDate{hour, day, month, year};
    setMonthTableForYear(year);
    // Last position of the block of variable grids. It lies before the block's start when there
    // are none, hence the test on the count below.
    const int lastVariable = firstVariableGrid + variableGridCount - 1;
    // Starts at 2, so the zone grid is not written here. Variable grids within the range are left
    // to writeVariableGrids, otherwise they would be handled twice in one step.
    for (int position = 2; position <= readerGridCount + 2; ++position) {
        if (variableGridCount > 0 && position >= firstVariableGrid && position <= lastVariable)
            continue;
        if (hasOutputs((*gridTable)[position])) writeGridOutputs(position, 1, false);
    }
}

// Covers exactly the block that writeStandardGrids leaves out. It sets the date itself, so it does
// not depend on being called after that method.
void defaultini::writeVariableGrids(long hour, long day, long month, long year) {
    currentDate = ModelDate{hour, day, month, year};
    setMonthTableForYear(year);
    for (int v = 0; v < variableGridCount; ++v) {
        const int position = firstVariableGrid + v;
        if (hasOutputs((*gridTable)[position])) writeGridOutputs(position, 1, false);
    }
}
