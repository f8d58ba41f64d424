// LineReader: buffered line reading of data files and the field conversions of data rows.
#include "meteo/linereader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"

namespace {

// Start size of the buffer, 1048576 bytes; refill doubles it when one line fills it completely.
constexpr size_t kChunkBytes = 1 << 20;

// Carriage return counts as a blank, so files with CR LF line ends need no special treatment of
// the last token. The line feed is missing here because next() already cuts lines there.
// isBlankLine lists the same characters and has to stay in step.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

bool LineReader::open(const std::string& path, long offset, long lineNumber) {
    if (file_) close();
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    if (offset > 0 && std::fseek(file_, offset, SEEK_SET) != 0) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    // The buffer survives a reopening, so its old content is dropped before reserve, which would
    // otherwise copy it.
    begin_ = end_ = 0;
    reserve(kChunkBytes);
    eof_ = false;
    offset_ = lineStart_ = offset;
    // next() counts up before it returns a line: open(path, 0, 1) stores 0 and the first line
    // becomes number 1.
    lineNumber_ = lineNumber - 1;
    return true;
}

bool LineReader::close() {
    if (!file_) return true;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0;
}

void LineReader::reserve(size_t bytes) {
    if (capacity_ >= bytes) return;
    auto larger = std::make_unique_for_overwrite<char[]>(bytes);
    if (end_ > 0) std::memcpy(larger.get(), buffer_.get(), end_);
    buffer_ = std::move(larger);
    capacity_ = bytes;
}

// Moves the unread bytes to the front of the buffer and reads behind them. Both the move and the
// growth invalidate the views that next() handed out earlier, so a caller has to copy what it
// keeps beyond the next call.
bool LineReader::refill() {
    if (eof_ || !file_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A full buffer must grow before the read: fread with a length of 0 returns 0, which would be
    // taken for the end of the file in the middle of a long line.
    if (end_ == capacity_) reserve(capacity_ * 2);
    const size_t got = std::fread(buffer_.get() + end_, 1, capacity_ - end_, file_);
    end_ += got;
    if (got == 0) eof_ = true;
    return got > 0;
}

// With "ab\ncd" read from offset 0, the first call returns "ab" with lineStart_ 0 and offset_ 3;
// the second finds no line feed, returns "cd" and sets offset_ to 5.
bool LineReader::next(std::string_view& line) {
    if (!file_) return false;
    size_t searchFrom = begin_;
    for (;;) {
        const char* start = buffer_.get() + searchFrom;
        const void* found = std::memchr(start, '\n', end_ - searchFrom);
        if (found) {
            const size_t pos = static_cast<size_t>(static_cast<const char*>(found) - buffer_.get());
            line = std::string_view(buffer_.get() + begin_, pos - begin_);
            lineStart_ = offset_;
            offset_ += static_cast<long>(pos + 1 - begin_);
            begin_ = pos + 1;
            ++lineNumber_;
            return true;
        }
        // Kept as a length and not as a position, because refill shifts the unread bytes to the
        // front. The search then goes on behind the part already scanned.
        const size_t scanned = end_ - begin_;
        if (!refill()) {
            // Nothing is left, so offset and line number stay those of the last line.
            if (end_ == begin_) return false;
            // The last line has no line end.
            line = std::string_view(buffer_.get() + begin_, end_ - begin_);
            lineStart_ = offset_;
            offset_ += static_cast<long>(end_ - begin_);
            begin_ = end_;
            ++lineNumber_;
            return true;
        }
        searchFrom = begin_ + scanned;
    }
}

bool LineReader::nextNonBlank(std::string_view& line) {
    while (next(line))
        if (!datafields::isBlankLine(line)) return true;
    return false;
}

namespace datafields {

// From "  12 7" it returns "12" and leaves " 7" in text.
std::string_view nextToken(std::string_view& text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !isBlank(text[j])) ++j;
    const std::string_view token = text.substr(i, j - i);
    text.remove_prefix(j);
    return token;
}

bool parseLong(std::string_view token, long& value) {
    // from_chars accepts no leading plus sign.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    // The end test rejects "12.5" and "12a", which from_chars would convert up to the 2. In such a
    // case value is already changed, so it counts only when the result is true.
    return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

bool parseDouble(std::string_view token, double& value) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty() || token.front() == '+') return false;
    const char* end = token.data() + token.size();
    // Plain decimals without from_chars: the same value, written where it writes one.
    const bool negative = token.front() == '-';
    double plain = 0;
    // A null result sends the token on to from_chars; otherwise the decimal must reach the end of
    // the token.
    if (const char* next = gridtext::plainDecimal(token.data() + negative, end, plain)) {
        value = negative ? -plain : plain;
        return next == end;
    }
    const auto result = std::from_chars(token.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool leadingDouble(std::string_view token, double& value) {
    // strtod needs a terminated string, which a view does not guarantee.
    const std::string text(token);
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) {
        value = 0;
        return false;
    }
    return true;
}

// values needs room for as many numbers as kinds has letters. An 'i' stops at a decimal point and
// the next conversion goes on from there: "1 2 127.5 3 4" read as "ddidd" gives 1, 2, 127, 0.5 and
// 3.
int scanNumbers(std::string_view text, std::string_view kinds, double* values) {
    const std::string copy(text);
    const char* p = copy.c_str();
    int count = 0;
    for (const char kind : kinds) {
        char* end = nullptr;
        double v = 0;
        bool inRange = true;
        if (kind == 'i') {
            const long whole = std::strtol(p, &end, 10);
            inRange = whole >= std::numeric_limits<int>::min() &&
                      whole <= std::numeric_limits<int>::max();
            v = static_cast<double>(whole);
        } else {
            v = std::strtod(p, &end);
            inRange = std::isfinite(v);
        }
        // A number beyond its range, "nan" or "inf" ends the numbers like a word.
        if (end == p || !inRange) break;
        values[count++] = v;
        p = end;
    }
    return count;
}

bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

void fieldError(diagstream& diag, const std::string& fileName, long lineNumber, int column,
                std::string_view token) {
    diag << "FATAL: error reading " << fileName << ", line " << lineNumber << ", column " << column
         << ": ";
    if (token.empty())
        diag << "value missing";
    else
        diag << "'" << std::string(token) << "' is no number";
    diag << "[end-entry]";
    throwCode(errorcode::kStationFileRead);
}

void openingFailed(diagstream& diag, const std::string& fileName) {
    diag << "FATAL: \nerror opening file " << fileName << "[end-entry]";
    throwCode(errorcode::kStationFileRead);
}

void announceStartSearch(diagstream& diag, const std::string& inputName,
                         const std::string& fileName, const ModelDate& startDate) {
    diag << "looking for starting date " << startDate.day << "." << startDate.month << "."
         << startDate.year << " for " << inputName << " in " << fileName;
}

void startDateMissing(diagstream& diag, const std::string& fileName, const ModelDate& startDate) {
    diag << "FATAL: \nfile " << fileName << " dosnt contain date " << startDate.day << "."
         << startDate.month << "." << startDate.year << ", hour " << startDate.hour << "(feof)!"
         << "[end-entry]";
    throwCode(errorcode::kStartDateMissing);
}

void closeOrFail(diagstream& diag, LineReader& reader, const std::string& fileName) {
    // A reader without an open file passes, as close() then returns true.
    if (!reader.close()) {
        diag << "FATAL: error closing " << fileName << "[end-entry]";
        throwCode(errorcode::kStationFileClose);
    }
}

}  // namespace datafields
