// TimeSeriesTable: reader of a text table of dated rows (year, month, day, hour and a
// fixed number of values) that keeps only a window of rows in memory and refills it
// from the file as the reader advances; the file is open only while a window is filled.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/constants.h"

// One row of the window: its date and its values (null for the spare record).
struct TimeSeriesRow {
    std::int64_t year = 0, month = 0, day = 0, hour = 0;
    double* values = nullptr;
};

class TimeSeriesTable {
  public:
    // Values of status; callers read the member directly.
    enum Status {
        kNotLoaded = 0,
        kMoreRows = 1,     // window filled, more rows follow in the file
        kLastWindow = 2,   // the window holds the last rows of the file
        kCannotOpen = 3,   // the file cannot be opened
        kPastLastRow = 4,  // the reader stepped past the last row (final)
        kFormatError = 5,  // no data row, or a row that cannot be read (final)
    };
    static constexpr double kMissing = constants::kNodata;

    TimeSeriesTable() = default;
    TimeSeriesTable(const std::string& fileName, int reserved, std::uint64_t bufferBytes);
    ~TimeSeriesTable();
    TimeSeriesTable(const TimeSeriesTable&) = delete;
    TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;

    // Counts the header lines, sizes the window from bufferBytes and fills it; returns
    // the number of header lines, or 3 or 5 on failure. Does nothing on a loaded table.
    int load(const std::string& fileName, int reserved, std::uint64_t bufferBytes);
    // Fills the window with the next rows of the file; current becomes 0.
    void readChunk();
    // Moves to the next row, refilling the window when it is used up.
    void next();
    void setRow(long i);
    void moveRow(long offset) { setRow(current + offset); }
    // Date of the current row; -9999 for a position that holds no row.
    void rowDate(int& year, int& month, int& day, int& hour) const;
    // Value in the 0-based column of the current row; -9999 outside the row.
    double value(long column) const;
    void refill();
    void clear();

    // The capacity of a window of bufferBytes for columns values per row (at least 1).
    static long capacityFor(std::uint64_t bufferBytes, long columns);

    std::ifstream stream;
    std::string fileName;
    std::vector<TimeSeriesRow> rows;  // rowCapacity records with values, one spare
    std::uint64_t bufferBytes = 0;
    long current = 0;
    long rowCount = 0;
    long columnCount = 0;
    std::int64_t fileSize = 0;
    std::int64_t nextPosition = 0;
    int reserved = 0;
    int status = kNotLoaded;

  private:
    bool hasRow() const { return current >= 0 && current < rowCount; }
    // Reads the four date fields and the values of one row into record; false on failure.
    bool readRow(TimeSeriesRow& record);
    // True when only white space is left in the stream (or nothing).
    bool onlySpaceLeft();

    std::vector<double> valueStore;  // the values of all records, row after row
};
