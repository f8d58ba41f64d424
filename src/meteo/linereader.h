// LineReader: reads a text data file line by line through large buffered reads,
// from a saved file offset, keeping the offset and number of the lines it returns.
// Token helpers parse one field of a data row completely or not at all.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/modeldate.h"

class diagstream;

class LineReader {
  public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Opens path for binary reading at offset; lineNumber is the number of the line
    // that starts there. False when the file cannot be opened or positioned.
    bool open(const std::string& path, long offset, long lineNumber);
    // Closes the file; false when closing fails.
    bool close();
    bool isOpen() const { return file_ != nullptr; }

    // The next line without its line end; false at the end of the file.
    bool next(std::string_view& line);
    // The next line that is not blank; false at the end of the file.
    bool nextNonBlank(std::string_view& line);
    // Offset of the byte after the line last returned (the next unread line).
    long offset() const { return offset_; }
    // Offset at which the line last returned starts.
    long lineStart() const { return lineStart_; }
    // Number of the line last returned (the first line of a file is 1).
    long lineNumber() const { return lineNumber_; }

  private:
    bool refill();
    // Grows the buffer to bytes, keeping its first end_ bytes; the rest is not filled, as
    // the reads write every byte that is used.
    void reserve(size_t bytes);

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    long offset_ = 0, lineStart_ = 0, lineNumber_ = 0;
};

namespace datafields {

// Cuts the next blank- or tab-separated token off the front of text; empty at the end.
std::string_view nextToken(std::string_view& text);
// Whole-token conversions; a leading "+" is accepted, "nan" and "inf" are no numbers.
bool parseLong(std::string_view token, long& value);
bool parseDouble(std::string_view token, double& value);
// Conversion of the token's leading number as the standard decimal conversion does:
// a token that does not start with a number gives 0 and false.
bool leadingDouble(std::string_view token, double& value);
// Reads numbers from the front of text as a scanf format of "%lf" ('d') and "%d"
// ('i') conversions would; returns how many were converted before the first failure
// (no number, "nan", "inf", or a number beyond the range of its type).
int scanNumbers(std::string_view text, std::string_view kinds, double* values);

// True when line holds nothing but blanks and tabs.
bool isBlankLine(std::string_view line);
// The date fields of a data row in the order of its columns: year, month, day, hour.
inline std::array<long*, 4> yearFirstFields(ModelDate& date) {
    return {&date.year, &date.month, &date.day, &date.hour};
}
// A row dated year 0, month 0, day 0 ends the data.
inline bool isEndRow(const ModelDate& date) {
    return date.year == 0 && date.month == 0 && date.day == 0;
}

// Logs that field column of line lineNumber of fileName is missing (empty token) or no
// number, and throws 49.
[[noreturn]] void fieldError(diagstream& diag, const std::string& fileName, long lineNumber,
                             int column, std::string_view token);
// Logs that fileName cannot be opened and throws 49.
[[noreturn]] void openingFailed(diagstream& diag, const std::string& fileName);
// Starts the log entry of the search for startDate of inputName in fileName; the search
// adds progress dots and ends the entry.
void announceStartSearch(diagstream& diag, const std::string& inputName,
                         const std::string& fileName, const ModelDate& startDate);
// Logs that fileName holds no row of startDate and throws 51.
[[noreturn]] void startDateMissing(diagstream& diag, const std::string& fileName,
                                   const ModelDate& startDate);
// Closes reader; logs and throws 50 when closing fails.
void closeOrFail(diagstream& diag, LineReader& reader, const std::string& fileName);

}  // namespace datafields
