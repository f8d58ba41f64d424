// SpecialOutputClass: reading "[special_output]", sampling the grids at the points each
// step, and the buffered point-output files.
#include "core/specialoutput.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/signals.h"

namespace {

// Samples chosen grid cells in each model step and appends them as tab-separated rows to text
// files. readSection turns the control file into output files, each owning entities that pair one
// grid with a list of points; parsing resolves coordinates to rows and columns and the grid name
// to a table index. storeValues fills one buffer line per step, summing fluxes over the sub-steps.
// writeBuffer empties a full buffer, and flushBuffers or deleteModule the remainder. Only process
// 0 touches the files, and a cell outside the own region is stored as kMissing.
constexpr double kMissing = constants::kNodata;
const char* const kSectionError = "FATAL: Error in section [special_output]: ";

// Grids whose values are fluxes of the sub-steps (plain substring tests).
const char* const kFluxNames[] = {
    "baseflow",
    "irrigation_amounts",
    "macropore_infiltration",
    "groundwater_recharge",
    "Capillar_Uprise",
    "Percolation",
    "DirectRunoffSiltingUp",
    "directflow",
    "interflow",
    "infiltration_excess",
    "total_infiltration",
    "drainage_flow",
    "river_infiltration",
    "river_exfiltration",
    "q_down",
    "SurfaceRoutingFluxes",
    "SurfaceRoutingTotalInput",
    "SurfaceRoutingQIn",
    "SurfaceRoutingQOut",
    "gw_flow_x_",
    "gw_flow_y_",
    "gw_leakage_",
};

// The cast matters: isalnum is undefined for negative char values, which letters beyond ASCII can
// have.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Position behind the "=" of an occurrence of key as a whole word followed by optional
// blanks and "="; the last such occurrence when last is set. npos when there is none.
size_t valueStart(const std::string& text, const std::string& key, bool last) {
    size_t found = std::string::npos;
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
        // Keeps a key from matching the tail of a longer word: "ID" is not found in "GridID = 3".
        // The test for "=" below does the same for longer words that begin with the key, such as
        // "ID2 = 3".
        if (pos > 0 && isWordChar(text[pos - 1])) continue;
        size_t p = pos + key.size();
        while (p < text.size() && isBlank(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') continue;
        found = p + 1;
        if (!last) break;
    }
    return found;
}

// The value text of key (up to the next ";"); false when the key does not occur.
bool valueOf(const std::string& text, const std::string& key, bool last, std::string& value) {
    const size_t start = valueStart(text, key, last);
    if (start == std::string::npos) return false;
    // Without a closing ";" the value runs to the end of the text, following keys included.
    const size_t end = text.find(';', start);
    value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// Appends the numbers of the list value of key (its last occurrence, split at blanks,
// tabs, ";" and ",") converted by convert(piece, &end); a piece that is not one whole
// number throws KeyError. A missing key appends nothing. Returns the count of values.
template <class T, class Convert>
size_t appendListValues(const std::string& text, const std::string& key, std::vector<T>& values,
                        Convert convert) {
    std::string value;
    if (!valueOf(text, key, true, value)) return values.size();
    std::vector<std::string> pieces;
    // Line breaks separate too, so a list may continue over several lines up to its ";".
    splitString(value, "\t ;,\r\n", pieces);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        char* end = nullptr;
        const T number = convert(piece.c_str(), &end);
        // The conversion must consume the whole piece: "12a" stops at the "a" and is refused, not
        // read as 12.
        if (end != piece.c_str() + piece.size()) throw SpecialOutputClass::KeyError{};
        values.push_back(number);
    }
    return values.size();
}

// True when text still holds the word "entity" followed by a brace block.
bool hasEntityBlock(const std::string& text) {
    const std::string word = "entity";
    for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
        if (pos > 0 && isWordChar(text[pos - 1])) continue;
        size_t p = pos + word.size();
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        // The word alone is not enough. An "entity" inside a name or header text is passed over,
        // and the search goes on to the next one.
        if (p < text.size() && text[p] == '{') return true;
    }
    return false;
}

// The format must take a string and two doubles in this order. snprintf cuts anything beyond the
// buffer, so a very long symbol shortens the label and does not overrun.
void appendFormat(std::string& text, const char* format, const char* s, double a, double b) {
    char buffer[1400];
    std::snprintf(buffer, sizeof buffer, format, s, a, b);
    text += buffer;
}

// The same for two ints; the separate function keeps the argument types in step with %d.
void appendLabel(std::string& text, const char* format, const std::string& s, int a, int b) {
    char buffer[1400];
    std::snprintf(buffer, sizeof buffer, format, s.c_str(), a, b);
    text += buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Key readers.

int SpecialOutputClass::getKeyInt(const std::string& text, const std::string& key) {
    std::string value;
    // Single values use the first occurrence of the key, whereas the list readers use the last.
    if (!valueOf(text, key, false, value)) throw KeyError{};
    char* end = nullptr;
    int number = 0;
    // The end position is not examined, so text after the number is accepted here, unlike in the
    // lists.
    if (!readIntPrefix(value.c_str(), &end, number)) throw KeyError{};
    return number;
}

std::string SpecialOutputClass::getKeyString(const std::string& text, const std::string& key) {
    std::string value;
    if (!valueOf(text, key, false, value)) throw KeyError{};
    std::vector<std::string> words;
    splitString(value, " \t\r\n", words);
    // Only the first piece of the value is kept, so a header or file name with a blank inside is
    // cut there. A key with an empty value gives an empty string; a missing key throws.
    return words.empty() ? std::string() : words.front();
}

size_t SpecialOutputClass::getKeyDoubles(const std::string& text, const std::string& key,
                                         std::vector<double>& values) {
    return appendListValues(text, key, values,
                            [](const char* piece, char** end) { return std::strtod(piece, end); });
}

size_t SpecialOutputClass::getKeyInts(const std::string& text, const std::string& key,
                                      std::vector<int>& values) {
    return appendListValues(text, key, values, [](const char* piece, char** end) {
        int number = 0;
        // A number beyond the int range leaves end at the start: the item is refused.
        if (!readIntPrefix(piece, end, number)) *end = const_cast<char*>(piece);
        return number;
    });
}

// Returns the text behind the first "{" and removes everything up to the first "}" from text. The
// returned block keeps its closing brace: "a{bc}d" gives "bc}" and leaves "d". The last list in a
// block therefore needs its ";", or the brace is read as a number and refused.
std::string SpecialOutputClass::cutBraceBlock(std::string& text) {
    std::string block;
    const size_t open = text.find('{');
    if (open != std::string::npos) {
        const size_t close = text.find('}', open + 1);
        block =
            text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open);
    }
    const size_t first = text.find('}');
    // Clearing the text when no "}" is left makes sure that the loop in SpecialOutputFile::parse
    // ends.
    if (first == std::string::npos)
        text.clear();
    else
        text.erase(0, first + 1);
    return block;
}

std::string SpecialOutputClass::prefixOutputPath(const std::string& directory,
                                                 const std::string& name) {
    return addDirectory(directory, name).substr(0, 1200);
}

// ---------------------------------------------------------------------------------------
// Entities.

SpecialOutputEntity::SpecialOutputEntity(diagstream* diag_, SpecialOutputFile* owner_,
                                         GridTable* table, int steps, double xll_, double yll_,
                                         double cellsize_, int ncols_, int nrows_)
    : diag(diag_),
      xll(xll_),
      yll(yll_),
      cellsize(cellsize_),
      ncols(ncols_),
      nrows(nrows_),
      gridTable(table),
      owner(owner_),
      subSteps(steps) {}

// A substring is enough, so a grid name with a number attached, such as gw_flow_x_1, still counts
// as a flux.
bool SpecialOutputEntity::isFluxName(const std::string& name) {
    for (const char* flux : kFluxNames)
        if (name.find(flux) != std::string::npos) return true;
    return false;
}

// ID and Symbol must be present. The lists may be missing: with neither Xcoords nor Ycoords the
// entity simply has no points.
void SpecialOutputEntity::parse(const std::string& text) {
    gridName = SpecialOutputClass::getKeyString(text, "ID");
    symbol = SpecialOutputClass::getKeyString(text, "Symbol");
    SpecialOutputClass::getKeyDoubles(text, "Xcoords", xCoords);
    SpecialOutputClass::getKeyDoubles(text, "Ycoords", yCoords);
    SpecialOutputClass::getKeyInts(text, "Level", levels);

    if (xCoords.size() != yCoords.size()) {
        *diag << kSectionError
              << "count of X coordinates dos not match the number of Y coordinates for entity "
              << gridName << "[end-entry]";
        throwCode(errorcode::kPointCoordinateCount);
    }
    // storeValues indexes levels by point number as soon as the list is not empty, so a shorter
    // list would be read past its end.
    if (!levels.empty() && levels.size() != xCoords.size()) {
        *diag << kSectionError
              << "number of levels dos not match the number of X and Y coordinates for entity "
              << gridName << ". EIther each point has a level or none has."
              << "[end-entry]";
        throwCode(errorcode::kPointLevels);
    }
    for (size_t i = 0; i < levels.size(); ++i) {
        // Stack levels count from 0; a negative one would address memory before the cell.
        if (levels[i] < 0) {
            *diag << kSectionError << "level " << levels[i] << ", defined for point "
                  << static_cast<long>(i) << " of entity " << gridName
                  << ", is negative; levels count from 0."
                  << "[end-entry]";
            throwCode(errorcode::kPointLevels);
        }
    }
    for (size_t i = 0; i < xCoords.size(); ++i) {
        // Columns count from 1, and a point on the right edge of a cell belongs to that cell. With
        // xll = 1000 and cellsize = 100, x = 1250 gives ceil(2.5) = 3, while x = 1000 gives 0 and
        // is refused.
        const double column = std::ceil((xCoords[i] - xll) / cellsize);
        // Tested as a double before the cast, because converting an out-of-range value to int is
        // undefined. The negated form refuses NaN as well.
        if (!(column >= 1 && column <= ncols)) {
            *diag << kSectionError << "x-coordinate " << xCoords[i] << ", defined as point "
                  << static_cast<long>(i) << " for entity " << gridName
                  << ", is located outside the actual grid."
                  << "[end-entry]";
            throwCode(errorcode::kPointOutsideGrid);
        }
        // Rows count downwards from the highest y. With nrows = 50, yll = 2000 and cellsize = 100,
        // y = 2250 gives 50 - 2 = 48. A point on the upper border of the grid gives row 0 and is
        // refused.
        const double row = nrows - std::floor((yCoords[i] - yll) / cellsize);
        if (!(row >= 1 && row <= nrows)) {
            *diag << kSectionError << "y-coordinate " << yCoords[i] << ", defined as point "
                  << static_cast<long>(i) << " for entity " << gridName
                  << ", is located outside the actual grid."
                  << "[end-entry]";
            throwCode(errorcode::kPointOutsideGrid);
        }
        columns.push_back(static_cast<int>(column));
        rows.push_back(static_cast<int>(row));
    }
    pointCount = static_cast<int>(xCoords.size());

    // Every registered grid is found, wherever it lies in the table.
    gridIndex = 0;
    // Index 0 means not found and makes storeValues record kMissing for the points, with no error
    // raised. storeValues does not search by name itself, so the grid should be registered before
    // the section is read.
    if (gridTable) {
        const int last = std::min(gridTable->highestUsed(), GridTable::kLastUsable);
        for (int i = 1; i <= last && gridIndex == 0; ++i)
            if (!(*gridTable)[i].isFree() && (*gridTable)[i].internalName == gridName)
                gridIndex = i;
    }
    // With a single sub-step there is nothing to sum, and a flux is sampled at the end of the step
    // like any other grid.
    isFlux = subSteps > 1 && isFluxName(gridName);
}

// ---------------------------------------------------------------------------------------
// Files.

SpecialOutputFile::SpecialOutputFile(diagstream* diag_, SpecialOutputClass* owner_,
                                     GridTable* table, int steps)
    : diag(diag_), gridTable(table), owner(owner_), subSteps(steps) {}

SpecialOutputFile::~SpecialOutputFile() {
    if (file) std::fclose(file);
}

// block is a copy because cutting out the entities consumes it. Header and file name have to be
// read first: the first cut also removes the text in front of the entity.
void SpecialOutputFile::parse(std::string block, const std::string& outputDirectory) {
    headerText = SpecialOutputClass::getKeyString(block, "header");
    fileName = SpecialOutputClass::prefixOutputPath(
        outputDirectory, SpecialOutputClass::getKeyString(block, "filename"));
    while (hasEntityBlock(block)) {
        const std::string text = SpecialOutputClass::cutBraceBlock(block);
        auto entity = std::make_unique<SpecialOutputEntity>(diag, this, gridTable, subSteps,
                                                            owner->xll, owner->yll, owner->cellsize,
                                                            owner->ncols, owner->nrows);
        entity->parse(text);
        entities.push_back(std::move(entity));
    }
    pointCount = 0;
    for (const auto& e : entities) pointCount += e->pointCount;
    // Each line is budgeted at 8 bytes per value slot plus 32; 9 points need 8 * 10 + 32 = 112
    // bytes. At least one line is kept, however many points there are.
    lineCapacity = std::max<long>(1, kBufferBytes / (8 * (pointCount + 1) + 32));
    // Values and lines are both numbered from 1, so slot 0 exists but stays unused.
    const size_t perLine = static_cast<size_t>(pointCount) + 1;
    valueStore.assign(static_cast<size_t>(lineCapacity) * perLine, kMissing);
    lines.assign(static_cast<size_t>(lineCapacity) + 1, SpecialOutputLine{});
    // The lines hold raw pointers into valueStore, which must not be resized after this.
    for (long i = 1; i <= lineCapacity; ++i)
        lines[static_cast<size_t>(i)].values =
            valueStore.data() + static_cast<size_t>(i - 1) * perLine;
    if (owner->processNumber == 0) writeHeader();
}

void SpecialOutputFile::writeHeader() {
    // Builds three lines: labels with column and row, the header text, and labels with the
    // coordinates. Entities and points are walked in the same order as in storeValues, which keeps
    // the labels above their values.
    std::string text = "YY\tMM\tDD\tHH";
    for (const auto& e : entities)
        for (int j = 0; j < e->pointCount; ++j) {
            // Column comes before row: symbol T at column 3, row 48, level 2 becomes T/3/48/2.
            appendLabel(text, "\t%s/%d/%d", e->symbol, e->columns[j], e->rows[j]);
            if (!e->levels.empty()) {
                text += '/';
                text += std::to_string(e->levels[j]);
            }
        }
    text += "\n" + headerText + "\nYY\tMM\tDD\tHH";
    for (const auto& e : entities)
        for (int j = 0; j < e->pointCount; ++j) {
            appendFormat(text, "\t%s/%lg/%lg", e->symbol.c_str(), e->xCoords[j], e->yCoords[j]);
            if (!e->levels.empty()) {
                text += '/';
                text += std::to_string(e->levels[j]);
            }
        }
    text += "\n";

    SigintIgnoredForWriting quiet;
    // Mode "wt" empties a file left from an earlier run; writeBuffer later appends to this one.
    file = std::fopen(fileName.c_str(), "wt");
    bool ok = file != nullptr;
    if (ok) ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered text may fail only when it is flushed.
    if (file) ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    if (!ok) {
        *diag << "FATAL: error opening file for special output of file\n"
              << fileName << "\n-> check file name, disk space or user rights"
              << "[end-entry]";
        throwCode(errorcode::kPointOutputFile);
    }
}

// Expects the sub-step calls first, with a non-zero subStepFlag and subStep counting from 1, then
// one call with flag 0 that completes the line. The line carries the date of the first of these
// calls.
void SpecialOutputFile::storeValues(long hour, long day, long month, long year, int subStepFlag,
                                    int subStep) {
    if (lineStart) {
        ++lineCount;
        SpecialOutputLine& fresh = lines[static_cast<size_t>(lineCount)];
        fresh.date = ModelDate{hour, day, month, year};
        lineStart = false;
    }
    double* values = lines[static_cast<size_t>(lineCount)].values;
    const bool endOfStep = subStepFlag == 0;
    const Matrix regions = owner->mpiRegionsGrid;
    const double process = owner->processNumber;
    int column = 0;
    for (const auto& e : entities) {
        // During the sub-steps only the fluxes are sampled.
        if (!endOfStep && !e->isFlux) {
            // Skipped entities still advance the column, otherwise later values would land under
            // the wrong labels.
            column += e->pointCount;
            continue;
        }
        const gridrecord* g = e->gridIndex > 0 ? &(*gridTable)[e->gridIndex] : nullptr;
        for (int j = 0; j < e->pointCount; ++j) {
            ++column;
            const int r = e->rows[j];
            const int c = e->columns[j];
            // The cell must lie in the rows of this process and, if a regions grid exists, carry
            // its process number.
            const bool valid = g != nullptr && r >= owner->firstRow && r <= owner->lastRow &&
                               c >= 1 && c <= owner->ncols &&
                               (regions == nullptr || regions[r][c] == process);
            if (!valid) {
                values[column] = kMissing;
                continue;
            }
            // A flux keeps its sum over the sub-steps at the end of the step.
            if (endOfStep && e->isFlux) continue;
            double v = kMissing;
            // Levels are used only when the grid has a stack. Otherwise the plain data is read,
            // and with neither of them the value stays kMissing.
            if (g->stack != nullptr && !e->levels.empty()) {
                const int level = e->levels[j];
                if (level <= g->layers) v = g->stack[r][c][level];
            } else if (g->data != nullptr) {
                v = g->data[r][c];
            }
            // The first sub-step overwrites what an earlier use of the line left behind, later
            // ones add: 2, 3 and 4 leave 9.
            if (!e->isFlux || subStep <= 1)
                values[column] = v;
            else
                values[column] += v;
        }
    }
    if (endOfStep) {
        // Checked only once the line is complete, so a step is never split between two writes. It
        // also keeps lineCount within the allocated lines.
        if (lineCount >= lineCapacity) writeBuffer();
        lineStart = true;
    }
}

void SpecialOutputFile::writeBuffer() {
    SigintIgnoredForWriting quiet;
    // Other processes write nothing but still reset lineCount below, so their buffers are reused
    // in the same way.
    if (owner->processNumber == 0) {
        *diag << "write " << fileName << "[end-entry]";
        std::string text;
        text.reserve(static_cast<size_t>(lineCount) * (24 + 12 * static_cast<size_t>(pointCount)));
        char number[gridtext::kMaxNumberChars + 2];
        for (long i = 1; i <= lineCount; ++i) {
            const SpecialOutputLine& line = lines[static_cast<size_t>(i)];
            char date[96];
            // Year, month, day, hour, matching the YY MM DD HH columns of the header.
            std::snprintf(date, sizeof date, "%ld\t%ld\t%ld\t%ld", line.date.year, line.date.month,
                          line.date.day, line.date.hour);
            text += date;
            for (int k = 1; k <= pointCount; ++k) {
                number[0] = '\t';
                char* end = gridtext::formatG(number + 1, line.values[k]);
                text.append(number, static_cast<size_t>(end - number));
            }
            text += '\n';
        }
        file = std::fopen(fileName.c_str(), "a+");
        if (!file) {
            *diag << "FATAL: \nerror opening file " << fileName << "[end-entry]";
            throwCode(errorcode::kOutputFile);
        }
        // Writing and closing both happen before either result is tested, so a failed write leaves
        // no open handle. Setting file to null keeps the destructor from closing it again.
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (!written || !closed) {
            // Lost point values must not pass for a complete file.
            *diag << "FATAL: \nerror writing file " << fileName << "[end-entry]";
            throwCode(errorcode::kOutputFile);
        }
        *diag << "(" << (8 * static_cast<long>(pointCount) + 32) * lineCount << " of "
              << kBufferBytes << " buffer-bytes)"
              << "[end-entry]";
    }
    lineCount = 0;
}

// ---------------------------------------------------------------------------------------
// The module.

SpecialOutputClass::SpecialOutputClass(const ModelSetup& setup, int& status,
                                       const std::string& outputDirectory_, int subSteps_)
    : teilmodellklasse(setup, "special_output", status, subSteps_, false) {
    // A non-zero status from the base class leaves the section unread.
    if (status != 0) return;
    try {
        readSection(outputDirectory_);
    } catch (...) {
        // Failures in readSection reach the caller through status, not as an exception.
        status = caughtCode(104);
    }
}

SpecialOutputClass::~SpecialOutputClass() = default;

// True with an empty line means a blank line; false means the end of the file. A last line without
// a line break is still delivered, and the "\r" of a Windows line ending is dropped.
bool SpecialOutputClass::readLine(std::string& line) {
    line.clear();
    if (!controlFile) return false;
    int c = std::fgetc(controlFile);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(controlFile)) line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void SpecialOutputClass::readSection(const std::string& directory) {
    if (flowControl == 0) return;
    // If no such grid is found the pointer stays null, and storeValues then leaves out its region
    // test.
    if (!mpiRegionsGrid) {
        const int position = findGrid("MPIRegions", false);
        if (position > 0) mpiRegionsGrid = (*gridTable)[position].data;
    }
    if (!mpiHelperGrid) {
        const int position = findGrid("MPIHelper", false);
        if (position > 0) mpiHelperGrid = (*gridTable)[position].data;
    }
    *diag << "file "
          << "teilmod"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

    std::string line;
    if (!readLine(line)) throw KeyError{};
    try {
        fileCount = getKeyInt(line, "numfiles");
    } catch (const KeyError&) {
        *diag << kSectionError << "the key \"numfiles\" is missing or unreadable in the line\n"
              << line << "[end-entry]";
        throw;
    }
    for (int i = 0; i < fileCount; ++i) {
        std::string block;
        if (!readLine(block)) throw KeyError{};
        // The first line of a block is taken to hold its opening brace, so counting starts at 1:
        // "entity {" raises it to 2, its "}" returns it to 1, and the final "}" gives 0. A blank
        // line between blocks would upset this count.
        int depth = 1;
        do {
            if (!readLine(line)) {
                *diag << kSectionError << "the control file ends inside file block " << i + 1
                      << "[end-entry]";
                throw KeyError{};
            }
            const bool opens = line.find('{') != std::string::npos;
            const bool closes = line.find('}') != std::string::npos;
            // Only the presence of a brace counts, not the number. An entity written on one line
            // leaves the depth unchanged, but two closing braces on one line lower it by just 1.
            if (opens && !closes) ++depth;
            if (closes && !opens) --depth;
            block += "\n" + line;
        } while (!(block.find('}') != std::string::npos && depth <= 0));
        auto output = std::make_unique<SpecialOutputFile>(diag, this, gridTable, subSteps);
        try {
            // On process 0 this already creates the output file with its header, so files of
            // earlier blocks exist even if a later block fails.
            output->parse(block, directory);
        } catch (const KeyError&) {
            *diag << kSectionError << "a key is missing or unreadable in file block " << i + 1
                  << " (header, filename, ID, Symbol, Xcoords, Ycoords, Level)"
                  << "[end-entry]";
            throw;
        }
        files.push_back(std::move(output));
    }
    closeControlFile();
}

void SpecialOutputClass::storeValues(long hour, long day, long month, long year, int subStepFlag,
                                     int subStep) {
    if (flowControl == 0) return;
    for (const auto& f : files) f->storeValues(hour, day, month, year, subStepFlag, subStep);
}

// Meant for use between steps: writeBuffer resets lineCount but not lineStart, so a line still
// collecting sub-steps would be written unfinished and then lost to the following calls.
void SpecialOutputClass::flushBuffers() {
    for (const auto& f : files)
        if (f->lineCount > 0) f->writeBuffer();
}

void SpecialOutputClass::deleteModule() {
    // Has to come before files.clear(), because the destructor of a file closes its handle but
    // does not write buffered lines.
    for (const auto& f : files)
        if (f->lineCount > 0) f->writeBuffer();
    files.clear();
    modelobject::deleteModule();
}
