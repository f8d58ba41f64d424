// Stack files of modelobject: several values per cell (levels 0..numlevels) in one
// file, as ASCII text, binary double or binary float; written through a temporary
// file renamed over the target when complete.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridfileio.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/replacingfile.h"
#include "core/signals.h"

namespace {

enum class StackForm { kAscii, kDouble, kFloat };

// The sixth header value, nodata, also serves as the mark that tells a double file from a float
// file, so a binary stack is recognised only when its nodata equals this constant.
constexpr double kFormMark = constants::kNodata;

// Puts the read position back where it was. The result is -1 when the position or the end cannot
// be reached; readStack then computes a negative number of available bytes and rejects a binary
// stack for any grid that has cells.
long fileSize(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return size;
}

}  // namespace

// The parameter levels is compared with the highest level index that readStack returns, not with
// the values per cell: for levels 3 each cell holds 4 values. All rows are requested, so the
// matrix spans the same 1..nrows that is passed to freeMatrix3d.
Matrix3d modelobject::readStackOfLevels(const std::string& fileName, int levels) {
    Matrix3d stack = nullptr;
    const int found = readStack(fileName, &stack, true);
    if (found != levels) {
        // The matrix is known only to this method at this point, so it has to be released before
        // the throw.
        freeMatrix3d(stack, 1, nrows);
        *diag << "FATAL: wrong number of levels in stack " << fileName << " (there are " << found
              << " level, it must be " << levels << "[end-entry]";
        throwCode(errorcode::kStackLevels);
    }
    return stack;
}

// Recognises the form from the first bytes, loads the header into gridHeader, compares it with the
// model's geometry and tests the level count against the file length; only then is the matrix
// allocated and filled. gridHeader is already overwritten when one of the later checks throws.
int modelobject::readStack(const std::string& fileName, Matrix3d* target, bool readAllRows) {
    SigintIgnoredForReading sigintIgnored;
    const std::string path = addDirectory(inputDirectory, fileName);
    std::FILE* opened = std::fopen(path.c_str(), "rb");
    if (!opened) {
        *diag << "FATAL: error opening " << path << "[end-entry]";
        throwCode(errorcode::kGridFileOpen);
    }
    InputFile file(opened);
    *diag << "reading " << path << " for " << name << "..."
          << "[end-entry]";

    const long size = fileSize(file.get());
    // 96 bytes hold twelve doubles, the larger binary header. A short text file may fill only part
    // of the array; the length is tested in the binary branch alone.
    unsigned char start[96] = {};
    const std::size_t startBytes = std::fread(start, 1, sizeof start, file.get());
    StackForm form;
    gridtext::FileText text;
    const char* body = nullptr;
    long headerBytes = 0;
    // writeStack starts its text form with the key "stack_ncols", which is what this prefix
    // matches.
    if (startBytes >= 5 && std::memcmp(start, "stack", 5) == 0) {
        form = StackForm::kAscii;
        std::rewind(file.get());
        bool good = gridtext::readAll(file.get(), text);
        const char* p = text.begin();
        // The keys are skipped as words without being compared, so the order alone decides which
        // header entry a number goes to.
        for (int k = 0; good && k < 12; ++k) {
            const char* afterWord = gridtext::readWord(p, text.end());
            p = afterWord ? gridtext::readNumber(afterWord, text.end(), gridHeader[k]) : nullptr;
            good = p != nullptr;
        }
        if (!good) {
            *diag << "FATAL: error reading from " << path << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
        body = p;
    } else {
        if (startBytes < 96) {
            *diag << "FATAL: error reading from " << path << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
        double doubles[12];
        float floats[12];
        // The same bytes are viewed both ways. Entry 5 lies at byte 40 in a double header and at
        // byte 20 in a float header, so the two tests look at different places.
        std::memcpy(doubles, start, sizeof doubles);
        std::memcpy(floats, start, sizeof floats);
        if (doubles[5] == kFormMark) {
            form = StackForm::kDouble;
            std::copy(doubles, doubles + 12, gridHeader);
            headerBytes = 96;
        } else if (floats[5] == static_cast<float>(kFormMark)) {
            form = StackForm::kFloat;
            std::copy(floats, floats + 12, gridHeader);
            headerBytes = 48;
        } else {
            *diag << "FATAL: could not recognise file format (ascii, double or double) for stack "
                  << path << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
    }
    // Stays a double until the range check below, because converting a NaN or a huge value to int
    // would be undefined.
    const double levels = std::floor(gridHeader[11]);

    // Geometry; a float file holds the model's values narrowed to float.
    const bool narrow = form == StackForm::kFloat;
    // Without the narrowing a float file could fail the exact comparison: a cell size of 0.1 comes
    // back from float as about 0.1000000015, which is not equal to the double 0.1.
    auto own = [narrow](double v) {
        return narrow ? static_cast<double>(static_cast<float>(v)) : v;
    };
    const bool fits = std::floor(gridHeader[0]) == ncols && std::floor(gridHeader[1]) == nrows &&
                      gridHeader[2] == own(xll) && gridHeader[3] == own(yll) &&
                      gridHeader[4] == own(cellsize) && gridHeader[5] == own(nodata);
    if (!fits) {
        failGeometry(*this, file, path, ")\n", "stack");
    }

    // The level count must be one that the file can hold.
    const double cells = static_cast<double>(ncols) * static_cast<double>(nrows);
    // Doubles keep the product of cells and levels from overflowing, however large the count in
    // the header is.
    double available = 0, needed = 0;
    if (form == StackForm::kAscii) {
        available = static_cast<double>(text.end() - body);
        // This is the least possible length: one character per value and a separator between
        // values. Two cells with levels 0..1 give 4 values and at least 7 characters.
        needed = cells * (levels + 1) * 2 - 1;  // a value and a separator each
    } else {
        available = static_cast<double>(size - headerBytes);
        needed = cells * (levels + 1) * static_cast<double>(headerBytes / 12);
    }
    // The negated comparison also catches NaN, and the upper limit keeps both the int conversion
    // and the later + 1 in range.
    if (!(levels >= 0) || levels > 1e9 || (cells > 0 && needed > available)) {
        *diag << "FATAL: error reading from " << path << ": invalid number of levels "
              << gridHeader[11] << "[end-entry]";
        throwCode(errorcode::kGridFileRead);
    }
    const int numlevels = static_cast<int>(levels);
    const int values = numlevels + 1;

    int first = 1, last = nrows;
    // Text values have no fixed width, so a row can be reached only by parsing all rows before it.
    // Binary rows can be sought directly, which allows reading just firstRow..lastRow.
    if (!(form == StackForm::kAscii || readAllRows)) {
        first = firstRow;
        last = lastRow;
    }
    const Matrix3d stack = matrix3d(first, last, 1, ncols, numlevels, nrows);
    *target = stack;

    if (form == StackForm::kAscii) {
        const char* p = body;
        for (int r = first; r <= last; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                double* cell = stack[r][c];
                for (int l = 0; l < values; ++l) {
                    // Levels vary fastest, then columns, then rows, the same order in which
                    // writeStack puts them out.
                    p = gridtext::readNumber(p, text.end(), cell[l]);
                    if (p == nullptr) {
                        *diag << "FATAL: error reading ascii stack " << path << "at row " << r
                              << ", column " << c << ", level " << l << "[end-entry]";
                        throwCode(errorcode::kGridFileRead);
                    }
                }
            }
        }
    } else {
        const std::size_t valueBytes = static_cast<std::size_t>(headerBytes / 12);
        const std::size_t rowValues =
            static_cast<std::size_t>(ncols) * static_cast<std::size_t>(values);
        std::vector<unsigned char> buffer(rowValues * valueBytes);
        // Skips the header and the rows before first. For floats with 10 columns, 3 values per
        // cell and first = 5 this is 48 + 4 * 30 * 4 = 528. The seek is also needed for first = 1,
        // since the recognition read has moved the position.
        const long offset = headerBytes + static_cast<long>((first - 1) * rowValues * valueBytes);
        if (std::fseek(file.get(), offset, SEEK_SET) != 0) {
            *diag << "FATAL: error reading " << (form == StackForm::kDouble ? "double" : "float")
                  << " stack " << path << "at row " << first << ", column " << 1 << "[end-entry]";
            throwCode(errorcode::kGridFileRead);
        }
        for (int r = first; r <= last; ++r) {
            const std::size_t got = std::fread(buffer.data(), valueBytes, rowValues, file.get());
            // Counts whole cells only, so a short row still names the right column: with 3 values
            // per cell and 7 values read, 2 cells are complete and the error reports column 3.
            const int complete = static_cast<int>(got / static_cast<std::size_t>(values));
            for (int c = 1; c <= std::min(complete, ncols); ++c) {
                const unsigned char* from =
                    buffer.data() + static_cast<std::size_t>(c - 1) * values * valueBytes;
                double* cell = stack[r][c];
                if (form == StackForm::kDouble) {
                    std::memcpy(cell, from, static_cast<std::size_t>(values) * sizeof(double));
                } else {
                    for (int l = 0; l < values; ++l) {
                        float v;
                        // Copying through a local float avoids reading a float from a byte address
                        // that may not be aligned for it.
                        std::memcpy(&v, from + static_cast<std::size_t>(l) * sizeof(float),
                                    sizeof v);
                        cell[l] = v;
                    }
                }
            }
            if (got != rowValues) {
                *diag << "FATAL: error reading "
                      << (form == StackForm::kDouble ? "double" : "float") << " stack " << path
                      << "at row " << r << ", column " << complete + 1 << "[end-entry]";
                throwCode(errorcode::kGridFileRead);
            }
        }
    }
    if (!file.close()) {
        *diag << "FATAL: error closing stack " << path << "[end-entry]";
        throwCode(errorcode::kGridFileClose);
    }
    return numlevels;
}

// Fills gridHeader from the model's geometry and writes it ahead of the rows 1..nrows. A null row
// pointer stands for a row without data and is written as nodata. doublePrecision has no effect on
// the text form.
void modelobject::writeStack(const std::string& fileName, Matrix3d stack, int numlevels, bool ascii,
                             bool doublePrecision) {
    SigintIgnoredForWriting sigintIgnored;
    const std::string path = addDirectory(outputDirectory, fileName);
    ReplacingFile out;
    if (!out.open(path, ascii ? "w" : "wb")) {
        *diag << "FATAL: error opening " << path << "[end-entry]";
        throwCode(errorcode::kGridFileCreate);
    }
    std::FILE* f = out.get();
    // The five entries for cnt, min, max, sum and average are written as 0 and not computed;
    // readStack does not evaluate them.
    const double header[12] = {static_cast<double>(ncols),
                               static_cast<double>(nrows),
                               xll,
                               yll,
                               cellsize,
                               nodata,
                               0,
                               0,
                               0,
                               0,
                               0,
                               static_cast<double>(numlevels)};
    std::copy(header, header + 12, gridHeader);
    const int values = numlevels + 1;
    if (ascii) {
        // Must keep the order of the header array, because readStack assigns the numbers by
        // position.
        static const char* const keys[12] = {
            "stack_ncols\t", "nrows\t", "xll\t", "yll\t", "cs\t",      "nodata\t",
            "cnt\t",         "min\t",   "max\t", "sum\t", "average\t", "numlevels\t"};
        std::string head;
        for (int k = 0; k < 12; ++k) {
            char number[gridtext::kMaxNumberChars];
            head += keys[k];
            head.append(number, gridtext::formatShortest(number, gridHeader[k]));
            head += '\n';
        }
        if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) writeError(path, 18);
        // Upper bound for the text of one row, with one extra character per value for the line
        // end. The formatting below does not check for space, so this must cover the longest
        // possible row.
        const std::size_t rowCapacity = static_cast<std::size_t>(ncols) *
                                        static_cast<std::size_t>(values) *
                                        (gridtext::kMaxNumberChars + 1);
        char nodataText[gridtext::kMaxNumberChars];
        const std::size_t nodataLength =
            static_cast<std::size_t>(gridtext::formatG(nodataText, nodata) - nodataText);
        // Rows are formatted in parallel in batches and written in order.
        const bool written =
            gridtext::writeRowsInBatches(f, nrows, rowCapacity, [&](int r, char* p) {
                // Several rows may be formatted at once, so this code only reads the shared data
                // and writes nowhere but at p.
                for (int c = 1; c <= ncols; ++c) {
                    for (int l = 0; l < values; ++l) {
                        if (stack[r] == nullptr) {
                            std::memcpy(p, nodataText, nodataLength);
                            p += nodataLength;
                        } else {
                            p = gridtext::formatG(p, stack[r][c][l]);
                        }
                        *p++ = '\n';
                    }
                }
                return p;
            });
        if (!written) writeError(path, 18);
    } else {
        const std::size_t valueBytes = doublePrecision ? sizeof(double) : sizeof(float);
        // Converts count values to the file's value size and stores them as raw bytes; header and
        // cells both go through it, so they always have the same width.
        auto put = [&](const double* from, std::size_t count, unsigned char* to) {
            if (doublePrecision) {
                std::memcpy(to, from, count * sizeof(double));
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const float v = static_cast<float>(from[i]);
                    std::memcpy(to + i * sizeof(float), &v, sizeof v);
                }
            }
        };
        std::vector<unsigned char> head(12 * valueBytes);
        put(gridHeader, 12, head.data());
        if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) writeError(path, 18);
        const std::size_t cellBytes = static_cast<std::size_t>(values) * valueBytes;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(ncols) * cellBytes);
        // One cell's worth of nodata, used as the source for every cell of a null row.
        const std::vector<double> missing(static_cast<std::size_t>(values), nodata);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c)
                put(stack[r] ? stack[r][c] : missing.data(), static_cast<std::size_t>(values),
                    buffer.data() + static_cast<std::size_t>(c - 1) * cellBytes);
            if (std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size())
                writeError(path, 18);
        }
    }
    // Has to come last: until here the rows have gone only to the temporary file, and a failed
    // write leaves before this call.
    commitOutput(*this, out, path);
}
