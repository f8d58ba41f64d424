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

// A plain decimal "digits[.digits]" as grids hold it, whose digits form an integer m below
// 2^53 with k <= 22 of them after the point: m and 10^k are exact doubles, so m / 10^k is
// the correctly rounded value, the one from_chars gives. Returns the end and sets value;
// nullptr (value untouched) where the general conversion must decide.
const char* plainDecimal(const char* p, const char* end, double& value);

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

// A text buffer of at least size bytes, left uninitialised, that goes back to a small store
// when dropped and serves a later one: the pages of a buffer once written stay mapped, so
// the files after the first do not fault them in again.
class KeptBuffer {
  public:
    explicit KeptBuffer(std::size_t size);
    ~KeptBuffer();
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;
    char* get() const { return data_.get(); }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// Formats rows 1..nrows in parallel, in batches of about 8 MB, and writes them to file in
// row order. format(r, out) writes row r's text from out (room for rowCapacity characters)
// and returns its end. False when a write fails (the rows after it are not written).
template <class FormatRow>
bool writeRowsInBatches(std::FILE* file, int nrows, std::size_t rowCapacity, FormatRow format) {
    const int batch =
        static_cast<int>(std::clamp<std::size_t>((std::size_t{8} << 20) / rowCapacity, 1, 4096));
    const int batches = (std::max(nrows, 0) + batch - 1) / batch;
    const std::size_t slots = static_cast<std::size_t>(std::min(batch, std::max(nrows, 1)));
    // Two buffers: one thread writes a batch while the others format the next one. Left
    // uninitialised: only the bytes the rows format are written.
    const KeptBuffer buffers[2] = {KeptBuffer(rowCapacity * slots),
                                   KeptBuffer(rowCapacity * slots)};
    std::vector<std::size_t> lengths[2] = {std::vector<std::size_t>(slots),
                                           std::vector<std::size_t>(slots)};
    bool failed = false;
#pragma omp parallel
    for (int b = 0; b <= batches; ++b) {
        // Batch b - 1, formatted in the previous round, goes to the file.
#pragma omp single nowait
        if (b > 0 && !failed) {
            const int start = 1 + (b - 1) * batch, stop = std::min(nrows, start + batch - 1);
            const char* const text = buffers[(b - 1) & 1].get();
            const std::vector<std::size_t>& length = lengths[(b - 1) & 1];
            for (int r = start; r <= stop && !failed; ++r) {
                const std::size_t i = static_cast<std::size_t>(r - start), n = length[i];
                failed = std::fwrite(text + rowCapacity * i, 1, n, file) != n;
            }
        }
        if (b < batches) {
            const int start = 1 + b * batch, stop = std::min(nrows, start + batch - 1);
            char* const text = buffers[b & 1].get();
            std::vector<std::size_t>& length = lengths[b & 1];
#pragma omp for schedule(runtime)
            for (int r = start; r <= stop; ++r) {
                const std::size_t i = static_cast<std::size_t>(r - start);
                char* const rowStart = text + rowCapacity * i;
                length[i] = static_cast<std::size_t>(format(r, rowStart) - rowStart);
            }
        }
    }
    return !failed;
}

}  // namespace gridtext
