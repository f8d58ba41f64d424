// Numbers of grid and stack text files: parsing that accepts what scanf's "%lf"
// accepts, formatting identical to printf's "%g", the shortest round-trip form, and
// a whole file read into memory, and rows of text formatted in parallel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

namespace gridtext {

// White space as scanf skips it (C locale).
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

// Parses one number at p (no leading white space) as "%lf" would: optional sign
// (a leading "+" included), decimal or hexadecimal form, "inf", "infinity", "nan".
// Returns the end of the number, or nullptr when no number starts at p.
const char* parseNumber(const char* p, const char* end, double& value);

// Skips white space, then parses one number; nullptr when none can be read.
inline const char* readNumber(const char* p, const char* end, double& value) {
    return parseNumber(skipSpace(p, end), end, value);
}

// Skips white space, then one word (a run of non-space characters, as "%s");
// nullptr when the text ends first.
const char* readWord(const char* p, const char* end);

// Longest text of formatG/formatShortest.
constexpr std::size_t kMaxNumberChars = 32;

// Writes value as printf("%g") does into out, which has room for kMaxNumberChars
// characters, and returns the end of the text.
char* formatG(char* out, double value);
// Writes the shortest text that reads back to the same double.
char* formatShortest(char* out, double value);

// A whole file in memory, with a terminating zero byte after the data.
struct FileText {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    const char* begin() const { return data.get(); }
    const char* end() const { return data.get() + size; }
};
// Reads the rest of file from its current position; false on a read error.
bool readAll(std::FILE* file, FileText& text);

// Formats rows 1..nrows in parallel, in batches of about 32 MB, and writes them to file in
// row order. format(r, out) writes row r's text from out (room for rowCapacity characters)
// and returns its end. False when a write fails (the rows after it are not written).
template <class FormatRow>
bool writeRowsInBatches(std::FILE* file, int nrows, std::size_t rowCapacity, FormatRow format) {
    const int batch =
        static_cast<int>(std::clamp<std::size_t>((std::size_t{32} << 20) / rowCapacity, 1, 4096));
    // Left uninitialised: only the bytes the rows format are written, and the formatting
    // threads touch its pages first.
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(
        rowCapacity * static_cast<std::size_t>(std::min(batch, std::max(nrows, 1))));
    std::vector<std::size_t> lengths(static_cast<std::size_t>(batch));
    for (int start = 1; start <= nrows; start += batch) {
        const int stop = std::min(nrows, start + batch - 1);
#pragma omp parallel for schedule(runtime)
        for (int r = start; r <= stop; ++r) {
            char* const rowStart = buffer.get() + rowCapacity * static_cast<std::size_t>(r - start);
            lengths[static_cast<std::size_t>(r - start)] =
                static_cast<std::size_t>(format(r, rowStart) - rowStart);
        }
        for (int r = start; r <= stop; ++r) {
            const std::size_t n = lengths[static_cast<std::size_t>(r - start)];
            if (std::fwrite(buffer.get() + rowCapacity * static_cast<std::size_t>(r - start), 1, n,
                            file) != n)
                return false;
        }
    }
    return true;
}

}  // namespace gridtext
