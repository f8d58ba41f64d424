// Grid files of modelobject: reading (ASCII grid text, binary double, binary float,
// GIF images) with the geometry check and hole filling, and writing in the first
// three forms through a temporary file renamed over the target when complete.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/asciigridheader.h"
#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gifreader.h"
#include "core/gridfileio.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/parallel.h"
#include "core/replacingfile.h"
#include "core/signals.h"

namespace {

// readGrid picks the form from the first bytes of the file; it then decides how the header is
// read, whether a part of the rows can be read alone, and how the values are fetched.
enum class GridForm { kAscii, kDouble, kFloat, kGif };

// Both binary forms are recognised by this value in the sixth header field, the nodata value,
// either as double or narrowed to float.
constexpr double kFormMark = constants::kNodata;
// Six attempts have five pauses of 200 ms between them, so a file that cannot be opened delays the
// failure by about one second.
constexpr int kOpenAttempts = 6;
constexpr int kRetryMilliseconds = 200;

// Values of the text body into rows first..last, columns 1..ncols, in file order.
// Fast path: the body is cut into pieces at white space, the numbers of each piece
// counted, then all pieces parsed at once. It gives up (false) wherever the result
// could differ from reading number after number; the caller then reads sequentially.
bool parseValuesParallel(const char* begin, const char* end, Matrix grid, int first, int last,
                         int ncols) {
    const std::size_t needed =
        static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(ncols);
    // Also keeps ncols = 0 away from the division and the remainder that turn an index into row
    // and column.
    if (needed == 0) return true;
    const std::size_t length = static_cast<std::size_t>(end - begin);
    // At most four pieces per thread, and no more than the length justifies: 200000 bytes give 3 +
    // 1 = 4 pieces at most.
    const int pieces =
        std::max(1, std::min<int>(omp_get_max_threads() * 4, static_cast<int>(length / 65536) + 1));
    std::vector<const char*> cut(static_cast<std::size_t>(pieces) + 1);
    cut[0] = begin;
    cut[static_cast<std::size_t>(pieces)] = end;
    for (int i = 1; i < pieces; ++i) {
        const char* p =
            begin + length * static_cast<std::size_t>(i) / static_cast<std::size_t>(pieces);
        // A very long word can push the previous cut beyond this nominal position. Taking the
        // larger keeps the cuts ascending; a piece may then be empty, which the loops below
        // accept.
        p = std::max(p, cut[static_cast<std::size_t>(i) - 1]);
        while (p < end && !gridtext::isSpace(*p)) ++p;
        cut[static_cast<std::size_t>(i)] = p;
    }
    // Counts are stored one place further on, so that after the running sum counts[i] is the index
    // of the first value in piece i and the last element is the total.
    std::vector<std::size_t> counts(static_cast<std::size_t>(pieces) + 1, 0);
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int i = 0; i < pieces; ++i) {
        // An exception must not leave an OpenMP region, so each iteration runs inside errors.run
        // and is followed up by rethrow after the loop.
        errors.run([&] {
            std::size_t n = 0;
            const char* p = cut[static_cast<std::size_t>(i)];
            const char* stop = cut[static_cast<std::size_t>(i) + 1];
            bool inToken = false;
            for (; p < stop; ++p) {
                const bool space = gridtext::isSpace(*p);
                // Counts the starts of words. As each inner cut lies at white space or at the end,
                // no word is split between two pieces and counted twice.
                if (!space && !inToken) ++n;
                inToken = !space;
            }
            counts[static_cast<std::size_t>(i) + 1] = n;
        });
    }
    errors.rethrow();
    // Piece counts of 5, 3 and 4 turn 0, 5, 3, 4 into 0, 5, 8, 12.
    for (int i = 1; i <= pieces; ++i)
        counts[static_cast<std::size_t>(i)] += counts[static_cast<std::size_t>(i) - 1];
    // With too few words the sequential reader takes over and reports the row and column of the
    // missing value. Surplus words are no failure; they are left unread.
    if (counts[static_cast<std::size_t>(pieces)] < needed) return false;
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(runtime)
    for (int i = 0; i < pieces; ++i) {
        errors.run([&] {
            std::size_t index = counts[static_cast<std::size_t>(i)];
            if (index >= needed) return;
            const char* p = cut[static_cast<std::size_t>(i)];
            const char* stop = cut[static_cast<std::size_t>(i) + 1];
            // With 4 columns and first = 1, a piece whose first value has index 5 starts at row 1
            // + 5 / 4 = 2 and column 1 + 5 % 4 = 2.
            int r = first + static_cast<int>(index / static_cast<std::size_t>(ncols));
            int c = 1 + static_cast<int>(index % static_cast<std::size_t>(ncols));
            while (index < needed) {
                p = gridtext::skipSpace(p, stop);
                if (p >= stop) break;
                double value;
                const char* next = gridtext::parseNumber(p, stop, value);
                // A number must fill its whole word, or the words would not be the values.
                if (next == nullptr || (next < stop && !gridtext::isSpace(*next))) {
                    // Relaxed order is enough, because the flag is read only after the parallel
                    // loop has joined its threads.
                    failed.store(true, std::memory_order_relaxed);
                    return;
                }
                // Every index belongs to exactly one piece, so threads do not write the same cell.
                // After a failure the grid is partly filled, and the sequential reading overwrites
                // it from the first value.
                grid[r][c] = value;
                p = next;
                ++index;
                if (++c > ncols) {
                    c = 1;
                    ++r;
                }
            }
        });
    }
    errors.rethrow();
    return !failed.load();
}

// "nan" and "inf" read as numbers but would reach every later computation: the first
// such value of rows first..last is logged and thrown as 22.
void refuseNonFinite(modelobject& o, const std::string& path, Matrix grid, int first, int last) {
    // Runs row by row in order and not in parallel, so the cell reported is the first one in the
    // file.
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= o.ncols; ++c) {
            if (std::isfinite(grid[r][c])) continue;
            *o.diag << "FATAL: error reading grid " << path << " in row " << r << ", col " << c
                    << ": " << grid[r][c] << " is no finite number"
                    << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
}

// One text row of values into out; returns the end.
char* formatRow(char* out, const double* values, int ncols) {
    for (int c = 1; c <= ncols; ++c) {
        out = gridtext::formatG(out, values[c]);
        *out++ = c < ncols ? '\t' : '\n';
    }
    return out;
}

// Stands in for formatRow where a row has no memory: the nodata text is prepared once by the
// caller and copied for each column.
char* formatMissingRow(char* out, const char* text, std::size_t textLength, int ncols) {
    for (int c = 1; c <= ncols; ++c) {
        std::memcpy(out, text, textLength);
        out += textLength;
        *out++ = c < ncols ? '\t' : '\n';
    }
    return out;
}

}  // namespace

namespace {

// Replaces nodata cells inside the zones, by the default value or by the nearest value the search
// meets. The results are collected in a copy and written back together at the end, and each
// searched replacement is logged. It works on rows 1..nrows, so the whole grid must be in memory.
void fillHoles(modelobject& o, const std::string& path, Matrix grid, int fillCode, bool verbose,
               double defaultValue, bool neighbourFill) {
    if (verbose)
        *o.diag << "... " << path << " checking nodata values and replace"
                << "[end-entry]";
    const std::string logName = "modell_" + std::to_string(o.processNumber) + ".log";
    // Closes the log through its destructor, so that leaving by an exception, as for a hole that
    // is too big, also releases the file.
    struct LogFile {
        std::FILE* f;
        ~LogFile() {
            if (f) std::fclose(f);
        }
    } log{std::fopen(logName.c_str(), "a")};
    if (!log.f) {
        *o.diag << "FATAL: error opening log file " << logName << "[end-entry]";
        throwCode(errorcode::kLogFileOpen);
    }
    // The search reads grid and writes to work. Filling grid directly would let a replaced cell
    // serve as the source for the next hole and spread one value across the area.
    MatrixHolder work(o, 1, o.nrows, o.ncols, o.nrows);
    const double fileNodata = o.gridHeader[5];
    const double own = o.nodata;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= o.nrows; ++r) {
        for (int c = 1; c <= o.ncols; ++c) {
            // The file's nodata may be lower than the model's own, for example -99999 against
            // -9999. It is unified first, since the comparisons below know only the model's value.
            if (grid[r][c] == fileNodata) grid[r][c] = own;
            work[r][c] = grid[r][c];
        }
    }
    // The data at table position 1 tell which cells belong to the model. If the table, its data or
    // a row is missing, no cell is excluded by it.
    const Matrix zones = o.gridTable ? (*o.gridTable)[1].data : nullptr;
    long holes = 0;
    for (int j = 1; j <= o.nrows; ++j) {
        for (int m = 1; m <= o.ncols; ++m) {
            if (zones != nullptr && zones[j] != nullptr && zones[j][m] == own) {
                work[j][m] = own;
                continue;
            }
            if (grid[j][m] != own) continue;
            ++holes;
            // Filling with the default needs no search and writes no log line per cell; such cells
            // appear only in the total.
            if (fillCode == 2 || !neighbourFill) {
                work[j][m] = defaultValue;
                continue;
            }
            bool found = false;
            // The search area is a triangle that widens downwards and grows with d. For d = 1 it
            // covers column m in row j-1, m-1..m+1 in row j and m-2..m+2 in row j+1. It reaches 10
            // rows and 20 columns at most.
            for (int d = 1; d <= 10 && !found; ++d) {
                for (int t = 0; t <= 2 * d && !found; ++t) {
                    const int jj = j - d + t;
                    if (jj < 1 || jj > o.nrows) continue;
                    for (int mm = std::max(1, m - t); mm <= std::min(o.ncols, m + t); ++mm) {
                        if (grid[jj][mm] == own) continue;
                        work[j][m] = grid[jj][mm];
                        // The first value met ends all three loops, so at equal d an upper row
                        // wins over a lower one, and within a row the leftmost cell wins.
                        found = true;
                        break;
                    }
                }
            }
            // A hole that even d = 10 cannot bridge ends the reading; grid then still contains its
            // holes, because the copy back has not run.
            if (!found) {
                *o.diag << "FATAL: In " << path << " is a too big hole at x/y = " << m << "/" << j
                        << "!"
                        << "[end-entry]";
                std::fprintf(log.f, "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), m,
                             j);
                throwCode(errorcode::kGridFileHole);
            }
            *o.diag << "DEBUG: "
                    << "y: " << j << " x: " << m << "in " << path << ": " << grid[j][m]
                    << " replaced by " << work[j][m] << "[end-entry]";
            std::fprintf(log.f, "y: %d x: %d  in %s %lf replaced by %lf!\n", j, m, path.c_str(),
                         grid[j][m], work[j][m]);
        }
    }
    if (holes > 0) {
        *o.diag << "DEBUG: In " << path << ": " << holes << " nodata values replaced!"
                << "[end-entry]";
        std::fprintf(log.f, "in %s: %ld nodata values replaced!\n\n", path.c_str(), holes);
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= o.nrows; ++r)
            std::copy(work[r] + 1, work[r] + o.ncols + 1, grid[r] + 1);
    }
}

// Sets the cells outside the row's valid columns to nodata, in the caller's grid itself. With a
// range of 3..5 in 8 columns, columns 1, 2, 6, 7 and 8 are overwritten.
void maskRow(const modelobject& o, Matrix grid, int row) {
    double* values = grid[row];
    // Starts as an empty range: without validColumns the whole row becomes nodata, just as for a
    // row whose own range is empty.
    int first = 1, last = 0;
    if (o.validColumns != nullptr) {
        first = o.validColumns[row].first;
        last = o.validColumns[row].last;
    }
    if (last < 1 || first > last) {
        std::fill(values + 1, values + o.ncols + 1, o.nodata);
        return;
    }
    // Both loops are also bounded by the grid's columns, so a range that begins or ends outside
    // 1..ncols causes no write outside the row.
    for (int c = 1; c < first && c <= o.ncols; ++c) values[c] = o.nodata;
    for (int c = std::max(last + 1, 1); c <= o.ncols; ++c) values[c] = o.nodata;
}

// Common writer behind writeGrid and writeGridMasked. Text gets a six-line header and its rows;
// the binary forms get twelve header values and the rows, and then the last six header values are
// rewritten with the statistics gathered on the way. The target is replaced only by commitOutput
// at the end.
void writeGridFile(modelobject& o, const std::string& fileName, Matrix grid, bool ascii,
                   bool doublePrecision, bool masked) {
    SigintIgnoredForWriting sigintIgnored;
    const std::string path = addDirectory(o.outputDirectory, fileName);
    ReplacingFile out;
    if (!out.open(path, ascii ? "w" : "wb")) {
        *o.diag << "FATAL: error creating " << path
                << (ascii ? " for writing in text mode." : " for writing in binary mode.")
                << "[end-entry]";
        throwCode(errorcode::kGridFileCreate);
    }
    std::FILE* f = out.get();
    if (ascii) {
        std::string header =
            "ncols\t" + std::to_string(o.ncols) + "\nnrows\t" + std::to_string(o.nrows);
        const char* keys[4] = {"\nxllcorner\t", "\nyllcorner\t", "\ncellsize\t",
                               "\nnodata_value\t"};
        const double values[4] = {o.xll, o.yll, o.cellsize, o.nodata};
        for (int k = 0; k < 4; ++k) {
            char number[gridtext::kMaxNumberChars];
            header += keys[k];
            header.append(number, gridtext::formatShortest(number, values[k]));
        }
        header += "\n";
        if (std::fwrite(header.data(), 1, header.size(), f) != header.size())
            o.writeError(path, 18);

        // Without masking a missing row is written as -9999 whatever the model's nodata is; only
        // the masked form takes o.nodata. The length is kept apart because the text is copied
        // without its terminator.
        char missingText[gridtext::kMaxNumberChars] = "-9999";
        std::size_t missingLength = 5;
        if (masked)
            missingLength =
                static_cast<std::size_t>(gridtext::formatG(missingText, o.nodata) - missingText);
        // Rows are formatted in parallel in batches and written in order.
        const std::size_t rowCapacity =
            static_cast<std::size_t>(o.ncols) * (gridtext::kMaxNumberChars + 1) + 1;
        const bool written =
            gridtext::writeRowsInBatches(f, o.nrows, rowCapacity, [&](int r, char* text) {
                if (grid[r] == nullptr)
                    return formatMissingRow(text, missingText, missingLength, o.ncols);
                // Safe to run for several rows at once, since it changes only row r, and it must
                // come before the row is formatted.
                if (masked) maskRow(o, grid, r);
                return formatRow(text, grid[r], o.ncols);
            });
        if (!written) o.writeError(path, 18);
    } else {
        const double header[12] = {static_cast<double>(o.ncols),
                                   static_cast<double>(o.nrows),
                                   o.xll,
                                   o.yll,
                                   o.cellsize,
                                   o.nodata,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
        // Replaces the header a previous readGrid left in the object; the six zeros hold the place
        // of statistics that are known only after the rows have been passed.
        std::copy(header, header + 12, o.gridHeader);
        // Writes doubles as they are or narrowed to float through the buffer handed in, which is
        // reused from row to row. A false result means that fewer than count values were written.
        auto writeValues = [&](const double* values, std::size_t count,
                               std::vector<float>& narrow) {
            if (doublePrecision) return std::fwrite(values, sizeof(double), count, f) == count;
            narrow.resize(count);
            for (std::size_t i = 0; i < count; ++i) narrow[i] = static_cast<float>(values[i]);
            return std::fwrite(narrow.data(), sizeof(float), count, f) == count;
        };
        std::vector<float> narrow;
        if (!writeValues(o.gridHeader, 12, narrow)) o.writeError(path, 18);
        // The statistics are accumulated in the object, so they must be cleared before the first
        // row or values of an earlier grid would count too.
        o.resetStatistics(o.nodata);
        std::vector<double> missing(static_cast<std::size_t>(o.ncols) + 1, o.nodata);
        for (int r = 1; r <= o.nrows; ++r) {
            double* values = grid[r];
            if (values == nullptr) {
                // A row without memory is written as nodata to keep the later rows at their
                // offsets, and it is not passed to the statistics.
                if (!writeValues(missing.data() + 1, static_cast<std::size_t>(o.ncols), narrow))
                    o.writeError(path, 18);
                continue;
            }
            if (masked) maskRow(o, grid, r);
            const bool hasRange = o.validColumns != nullptr && o.validColumns[r].last >= 1 &&
                                  o.validColumns[r].first <= o.validColumns[r].last;
            // A row without a valid range gives all its columns to the statistics with weight 1;
            // otherwise only the valid columns count, weighted by relCellArea where that row
            // exists.
            if (!hasRange) {
                for (int c = 1; c <= o.ncols; ++c) o.addToStatistics(values[c], 1);
            } else {
                const int lo = std::max(1, o.validColumns[r].first);
                const int hi = std::min(o.ncols, o.validColumns[r].last);
                const double* weights = o.relCellArea != nullptr ? o.relCellArea[r] : nullptr;
                for (int c = lo; c <= hi; ++c)
                    o.addToStatistics(values[c], weights ? weights[c] : 1);
            }
            if (!writeValues(values + 1, static_cast<std::size_t>(o.ncols), narrow))
                o.writeError(path, 18);
        }
        o.getStatistics(&o.gridHeader[6], &o.gridHeader[7], &o.gridHeader[8], &o.gridHeader[9],
                        &o.gridHeader[10], &o.gridHeader[11]);
        // The first six values take 6 * 8 = 48 bytes as double or 6 * 4 = 24 as float, so this
        // overwrites exactly the six zeros written at the start.
        if (std::fseek(f, doublePrecision ? 48 : 24, SEEK_SET) != 0 ||
            !writeValues(o.gridHeader + 6, 6, narrow))
            o.writeError(path, 18);
    }
    commitOutput(o, out, path);
}

}  // namespace

// Reads one grid in the order open, recognise the form, header, geometry, size, memory, values,
// finite check, close, hole filling. Each step relies on the ones before it: the memory is taken
// only once the header fits the model and the file size fits the header. Apart from the GIF
// branch, the values go directly into the target's rows.
void modelobject::readGrid(const std::string& fileName, Matrix* target, int fillCode, bool allocate,
                           bool verbose, double defaultValue, bool neighbourFill, int readAllRows,
                           int, bool widenRows) {
    SigintIgnoredForReading sigintIgnored;
    const std::string path = addDirectory(inputDirectory, fileName);
    if (processNumber != 0) {
        // Another instance only prepares its own rows; process 0 reads the file.
        int first = firstRow, last = lastRow;
        if (widenRows) {
            // Adds one neighbouring row on each side as far as the grid has one: rows 11..20
            // become 10..21, while row 1 and row nrows stay the limits.
            first = std::max(1, first - 1);
            last = std::min(nrows, last + 1);
        }
        if (allocate && target) {
            *target = matrix(first, last, 1, ncols, nrows);
            for (int r = first; r <= last; ++r)
                std::fill((*target)[r] + 1, (*target)[r] + ncols + 1, nodata);
        }
        return;
    }

    std::FILE* opened = nullptr;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        // Opened in binary mode for text as well, because the form is not known yet and the same
        // handle is used to seek by byte offsets.
        opened = std::fopen(path.c_str(), "rb");
        if (opened || attempt == kOpenAttempts) break;
        *diag << "FATAL: error opening " << path << ". Will try again in " << kRetryMilliseconds
              << " ms... (retriesleft = " << kOpenAttempts - attempt << ")"
              << "[end-entry]";
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMilliseconds));
    }
    if (!opened) {
        *diag << "FATAL: still error opening " << path << " - no retry."
              << "[end-entry]";
        throwCode(errorcode::kGridFileOpen);
    }
    InputFile file(opened);

    // The form, from the first bytes.
    unsigned char start[96] = {};
    // A file may be shorter than 96 bytes. The rest of start then stays zero, and each binary test
    // first asks whether enough bytes were read for its twelve values.
    const std::size_t startBytes = std::fread(start, 1, sizeof start, file.get());
    GridForm form;
    double doubles[12];
    float floats[12];
    std::memcpy(doubles, start, sizeof doubles);
    std::memcpy(floats, start, sizeof floats);
    // Text is tested first, then double before float. The sixth double lies at bytes 40..47 and
    // the sixth float at bytes 20..23, so the two tests look at different places.
    if (asciigrid::startsHeader(start, startBytes))
        form = GridForm::kAscii;
    else if (startBytes >= sizeof doubles && doubles[5] == kFormMark)
        form = GridForm::kDouble;
    else if (startBytes >= sizeof floats && floats[5] == static_cast<float>(kFormMark))
        form = GridForm::kFloat;
    else if (startBytes >= 4 && std::memcmp(start, "GIF8", 4) == 0)
        form = GridForm::kGif;
    else {
        *diag << "FATAL: could not recognise file format (neither ascii, nor single, double, or "
                 "GIF) for "
              << path << "[end-entry]";
        throwCode(errorcode::kGridFileRead);
    }
    std::rewind(file.get());
    if (verbose)
        *diag << "reading " << path << " for " << name << "..."
              << "[end-entry]";

    // Header.
    gridtext::FileText text;
    const char* body = nullptr;
    if (form == GridForm::kAscii) {
        if (!gridtext::readAll(file.get(), text)) {
            *diag << "FATAL: error reading ascii value #" << 1 << " from " << path << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
        const asciigrid::Header header = asciigrid::parseHeader(text.begin(), text.end(), nodata);
        if (header.failedValue > 0) {
            *diag << "FATAL: error reading ascii value #" << header.failedValue << " from " << path
                  << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
        if (header.nodataMissing)
            *diag << "DEBUG: " << path << " has no nodata_value line, nodata taken as " << nodata
                  << "[end-entry]";
        // Text has only the six geometry values; the six places for statistics are cleared so that
        // those of an earlier grid do not remain.
        for (int k = 0; k < 6; ++k) gridHeader[k] = header.values[k];
        for (int k = 6; k < 12; ++k) gridHeader[k] = 0;
        body = header.body;
    } else if (form == GridForm::kDouble) {
        if (std::fread(gridHeader, sizeof(double), 12, file.get()) != 12) {
            *diag << "FATAL: error reading double value from the header of " << path
                  << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
    } else if (form == GridForm::kFloat) {
        for (int k = 0; k < 12; ++k) {
            float value;
            if (std::fread(&value, sizeof value, 1, file.get()) != 1) {
                *diag << "FATAL: error reading double value #" << k + 1 << " from the header of "
                      << path << "[end-entry]";
                throwCode(errorcode::kGridFileRead);
            }
            // Widening float to double is exact, which is why the geometry check below can compare
            // with the model's values narrowed the same way.
            gridHeader[k] = value;
        }
    } else {
        // A GIF carries no model geometry, so the model's own is entered and the check below
        // holds; the position of the image comes from firstStation instead.
        const double own[6] = {
            static_cast<double>(ncols), static_cast<double>(nrows), xll, yll, cellsize, nodata};
        for (int k = 0; k < 6; ++k) gridHeader[k] = own[k];
        for (int k = 6; k < 12; ++k) gridHeader[k] = 0;
    }

    // Geometry. A float file holds the model's cell size and nodata narrowed to float.
    gridHeader[2] = std::floor(gridHeader[2]);
    gridHeader[3] = std::floor(gridHeader[3]);
    const bool narrow = form == GridForm::kFloat;
    // A cell size of 0.1 narrowed to float and widened again is no longer equal to the double 0.1,
    // so without this step a matching float file would be refused.
    const double ownCellsize =
        narrow ? static_cast<double>(static_cast<float>(cellsize)) : cellsize;
    const double ownNodata = narrow ? static_cast<double>(static_cast<float>(nodata)) : nodata;
    // Corners are compared after rounding down, so 3456.7 in the file matches 3456.2 in the model.
    // The cell size must be equal, while the nodata value may also be lower than the model's;
    // fillHoles converts it when it runs.
    const bool fits = std::floor(gridHeader[0]) == ncols && std::floor(gridHeader[1]) == nrows &&
                      std::floor(xll) == gridHeader[2] && std::floor(yll) == gridHeader[3] &&
                      gridHeader[4] == ownCellsize && gridHeader[5] <= ownNodata;
    if (!fits) {
        failGeometry(*this, file, path, ")!\n", "grid");
    }

    // Values read one after another into grid rows first..last (null: only checked); the
    // first that is missing or no number is logged and thrown as 22.
    auto readAsciiValues = [&](Matrix grid, int first, int last) {
        // Each call starts again at the beginning of the body, so a checking pass or a failed
        // parallel attempt does not disturb the next reading.
        const char* p = body;
        for (int r = first; r <= last; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                double value = 0;
                p = gridtext::readNumber(p, text.end(), value);
                if (p == nullptr) {
                    *diag << "FATAL: error reading ascii grid " << path
                          << " in ASCII-Format in row " << r << ", col " << c << "[end-entry]";
                    throwCode(errorcode::kGridFileRead);
                }
                if (grid) grid[r][c] = value;
            }
        }
    };

    // The file must be able to hold what the header claims before memory is taken for it.
    const long claimed = static_cast<long>(ncols) * static_cast<long>(nrows);
    if (form == GridForm::kAscii) {
        // A value takes at least one character and, but for the last, one separator: a
        // shorter body fails, and the reading without storing finds where.
        const long bodyBytes = static_cast<long>(text.end() - body);
        // A body of 5 bytes such as "1 2 3" holds at most (5 + 1) / 2 = 3 values. If the header
        // claims 4, this pass without storing is bound to meet the missing one and throw.
        if (claimed > (bodyBytes + 1) / 2) readAsciiValues(nullptr, 1, nrows);
    } else if (form == GridForm::kDouble || form == GridForm::kFloat) {
        const long valueBytes = form == GridForm::kDouble ? 8 : 4;
        // For 100 columns and 50 rows this is (12 + 5000) * 8 = 40096 bytes as double and 20048 as
        // float. A longer file is refused like a shorter one, and so is one whose size could not
        // be found.
        const long expected = (12 + claimed) * valueBytes;
        long size = -1;
        if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
        if (size != expected) {
            *diag << "FATAL: error reading double grid " << path << ": the header claims " << ncols
                  << " x " << nrows << " values (" << expected
                  << " bytes with the header), the file has " << size << " bytes"
                  << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
    }

    // Rows and target.
    int first = 1, last = nrows;
    // Only a binary file read without filling can be limited to this process's rows, because their
    // offset can be computed. Text has to be parsed from its first value, and hole filling needs
    // the rows around a hole.
    if (!(form == GridForm::kAscii || form == GridForm::kGif || fillCode != 0 || readAllRows)) {
        first = firstRow;
        last = lastRow;
        if (widenRows) {
            first = std::max(1, first - 1);
            last = std::min(nrows, last + 1);
        }
    }
    if (allocate && target) {
        *target = matrix(first, last, 1, ncols, nrows);
        const double fill = nodata;
        const Matrix grid = *target;
#pragma omp parallel for schedule(runtime)
        for (int r = first; r <= last; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, fill);
    }
    // Covers a target provided by the caller as well: every row to be read must have memory, since
    // the readers below write without checking again.
    bool haveRows = target != nullptr && *target != nullptr;
    for (int r = first; haveRows && r <= last; ++r) haveRows = (*target)[r] != nullptr;
    if (!haveRows) {
        *diag << "FATAL: error reading grid " << path
              << " no memory allocated (pointer given to function is NULL)"
              << "[end-entry]";
        throwCode(errorcode::kGridFileRead);
    }
    const Matrix grid = *target;

    // Values.
    if (form == GridForm::kAscii) {
        // The sequential reading is the fallback for everything the parallel one declines, and it
        // supplies the error message with row and column.
        if (!parseValuesParallel(body, text.end(), grid, first, last, ncols))
            readAsciiValues(grid, first, last);
    } else if (form == GridForm::kDouble || form == GridForm::kFloat) {
        const long valueBytes = form == GridForm::kDouble ? 8 : 4;
        // Skips the header and the rows before first: with 100 columns of doubles and first = 11
        // this is 96 + 10 * 100 * 8 = 8096.
        const long dataStart = 12 * valueBytes + static_cast<long>(first - 1) * ncols * valueBytes;
        bool good = std::fseek(file.get(), dataStart, SEEK_SET) == 0;
        // Only float rows need the buffer, to be widened value by value; double rows are read
        // directly into the grid and leave it empty.
        std::vector<float> rowBuffer(form == GridForm::kFloat ? static_cast<std::size_t>(ncols)
                                                              : 0);
        for (int r = first; good && r <= last; ++r) {
            if (form == GridForm::kDouble) {
                good = std::fread(grid[r] + 1, sizeof(double), static_cast<std::size_t>(ncols),
                                  file.get()) == static_cast<std::size_t>(ncols);
            } else {
                good = std::fread(rowBuffer.data(), sizeof(float), rowBuffer.size(), file.get()) ==
                       rowBuffer.size();
                for (int c = 1; good && c <= ncols; ++c)
                    grid[r][c] = rowBuffer[static_cast<std::size_t>(c) - 1];
            }
        }
        if (!good) {
            *diag << "FATAL: error reading double grid " << path << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
    } else {
        try {
            int width = 0, height = 0;
            MatrixHolder pixels;
            {
                // The reader exists only in this block, so its stream and tables are released
                // before the resampling. readHeader comes first because it gives the size of the
                // pixel matrix and refuses an implausible one before memory is taken.
                gifreader reader(path);
                reader.readHeader(width, height);
                if (width < 1 || height < 1) throw std::string("empty logical screen");
                // The resampling divides by this cell size; the negated comparison refuses NaN
                // together with zero and negative values.
                if (!(firstStation.cellsize > 0)) throw std::string("no image georeference set");
                pixels = MatrixHolder(*this, 1, height, width, height);
                reader.decode(pixels.get());
            }
            gifreader::resampleToGrid(pixels.get(), 1, width, 1, height, firstStation.x,
                                      firstStation.y, firstStation.cellsize, xll, yll, cellsize,
                                      grid, 1, ncols, 1, nrows, firstStation.mask);
            // Must follow the resampling: the interpolation works on palette indices, and only the
            // blended index is turned into a physical value. Mask values at most -9999 pass
            // through unchanged.
            gifreader::mapPixelValues(grid, 1, ncols, 1, nrows, gifMapping.f1, gifMapping.x1,
                                      gifMapping.f2, gifMapping.x2, gifMapping.threshold);
        } catch (const std::string& message) {
            *diag << "FATAL: error reading GIF " << path << " (" << message << ")"
                  << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
    }

    // Checks only rows first..last, as the others need not be in memory.
    if (form != GridForm::kGif) refuseNonFinite(*this, path, grid, first, last);

    if (!file.close()) {
        *diag << "FATAL: error closing grid " << path << "[end-entry]";
        throwCode(errorcode::kGridFileClose);
    }
    // Any fillCode other than 0 made the whole grid be read above, which fillHoles requires; only
    // 1 and 2 lead to filling.
    if (fillCode == 1 || fillCode == 2)
        fillHoles(*this, path, grid, fillCode, verbose, defaultValue, neighbourFill);
}

void modelobject::writeGrid(const std::string& fileName, Matrix grid, bool ascii,
                            bool doublePrecision) {
    writeGridFile(*this, fileName, grid, ascii, doublePrecision, false);
}

// Besides writing the file this changes the grid in memory, because maskRow sets the cells outside
// the valid columns to nodata. writeGrid leaves the grid as it is.
void modelobject::writeGridMasked(const std::string& fileName, Matrix grid, bool ascii,
                                  bool doublePrecision) {
    writeGridFile(*this, fileName, grid, ascii, doublePrecision, true);
}
