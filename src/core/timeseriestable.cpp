// TimeSeriesTable: windowed reading of dated text tables.
#include "core/timeseriestable.h"

#include <algorithm>
#include <istream>
#include <sstream>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"

namespace {

// A row this close to the end of the file is taken for a trailing remnant, not a row.
constexpr std::int64_t kMinimumRowBytes = 10;

}  // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& name, int reservedValue, std::uint64_t bytes)
    : fileName(name), bufferBytes(bytes), reserved(reservedValue) {
    load(name, reservedValue, bytes);
}

TimeSeriesTable::~TimeSeriesTable() {
    clear();
    if (stream.is_open()) stream.close();
}

long TimeSeriesTable::capacityFor(std::uint64_t bytes, long columns) {
    const std::uint64_t rowBytes = 8 * static_cast<std::uint64_t>(columns) + 16;
    // A table too wide for its budget still gets one row, or next would never advance.
    return static_cast<long>(std::max<std::uint64_t>(1, bytes / rowBytes));
}

int TimeSeriesTable::load(const std::string& name, int reservedValue, std::uint64_t bytes) {
    if (status != kNotLoaded) return 0;
    fileName = name;
    reserved = reservedValue;
    bufferBytes = bytes;

    SigintIgnoredForReading quiet;
    stream.open(fileName, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        status = kCannotOpen;
        return kCannotOpen;
    }
    auto fail = [this](int code) {
        stream.close();
        status = code;
        return code;
    };

    // Header lines: every line whose first character is not a digit.
    int headerLines = 0;
    for (;;) {
        const int c = stream.peek();
        if (c == std::char_traits<char>::eof()) return fail(kFormatError);
        if (c >= '0' && c <= '9') break;
        std::string skipped;
        if (!std::getline(stream, skipped)) return fail(kFormatError);
        ++headerLines;
    }

    const std::streampos first = stream.tellg();
    if (first == std::streampos(-1)) {
        stream.close();
        throwCode(errorcode::kTimeSeriesTable);
    }
    nextPosition = static_cast<std::int64_t>(first);

    std::int64_t year = 0, month = 0, day = 0, hour = 0;
    if (!(stream >> year >> month >> day >> hour)) return fail(kFormatError);
    std::string rest;
    std::getline(stream, rest);  // empty when the first row ends with the file
    std::istringstream numbers(rest);
    long columns = 0;
    for (double v = 0; numbers >> v;) ++columns;
    columnCount = columns;

    stream.clear();
    stream.seekg(0, std::ios::end);
    fileSize = static_cast<std::int64_t>(stream.tellg());
    stream.close();

    const long capacity = capacityFor(bufferBytes, columnCount);
    rows.assign(static_cast<size_t>(capacity) + 1, TimeSeriesRow{});
    valueStore.assign(static_cast<size_t>(capacity) * static_cast<size_t>(columnCount), 0.0);
    if (columnCount > 0)
        for (long i = 0; i < capacity; ++i) rows[i].values = valueStore.data() + i * columnCount;
    rowCount = capacity;
    status = kMoreRows;
    readChunk();
    return headerLines;
}

bool TimeSeriesTable::readRow(TimeSeriesRow& record) {
    if (!(stream >> record.year >> record.month >> record.day >> record.hour)) return false;
    for (long c = 0; c < columnCount; ++c)
        if (!(stream >> record.values[c])) return false;
    return true;
}

bool TimeSeriesTable::onlySpaceLeft() {
    stream >> std::ws;
    return stream.eof();
}

void TimeSeriesTable::readChunk() {
    SigintIgnoredForReading quiet;
    current = 0;
    const long capacity = rows.empty() ? 0 : static_cast<long>(rows.size()) - 1;
    stream.clear();
    stream.open(fileName, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        // A refill that cannot reopen the file ends the table; no row of the
        // previous window may be served as if it were the next one.
        status = kCannotOpen;
        rowCount = 0;
        return;
    }
    stream.seekg(nextPosition);

    bool endReached = false;
    auto atEnd = [&](std::int64_t position) {
        // Fewer than a row's bytes left, or only blank lines: the file has ended.
        return fileSize - position < kMinimumRowBytes || onlySpaceLeft();
    };
    std::int64_t position = nextPosition;
    while (current < capacity) {
        if (atEnd(position)) {
            endReached = true;
            break;
        }
        if (!readRow(rows[current])) {
            // The error is final: the window holds only the rows read before it.
            status = kFormatError;
            rowCount = current;
            current = 0;
            stream.close();
            return;
        }
        ++current;
        if (stream.eof()) {
            position = fileSize;
            endReached = true;
            break;
        }
        position = static_cast<std::int64_t>(stream.tellg());
    }
    // A full window that ends with the file is the last one: a further refill would
    // find no row and leave the previous window's rows in place.
    if (!endReached && atEnd(position)) endReached = true;

    status = endReached ? kLastWindow : kMoreRows;
    rowCount = current;
    current = 0;
    nextPosition = position;
    stream.close();
}

void TimeSeriesTable::next() {
    if (current < rowCount - 1) {
        ++current;
    } else if (status == kMoreRows) {
        readChunk();
    } else if (status != kCannotOpen && status != kFormatError) {
        status = kPastLastRow;
    }
}

void TimeSeriesTable::setRow(long i) {
    if (i >= -1 && i <= rowCount) current = i;
}

void TimeSeriesTable::rowDate(int& year, int& month, int& day, int& hour) const {
    if (!hasRow()) {
        year = month = day = hour = static_cast<int>(kMissing);
        return;
    }
    const TimeSeriesRow& r = rows[current];
    year = static_cast<int>(r.year);
    month = static_cast<int>(r.month);
    day = static_cast<int>(r.day);
    hour = static_cast<int>(r.hour);
}

double TimeSeriesTable::value(long column) const {
    if (column < 0 || column >= columnCount || !hasRow()) return kMissing;
    return rows[current].values[column];
}

void TimeSeriesTable::refill() {
    if (status == kMoreRows) readChunk();
}

void TimeSeriesTable::clear() {
    rows.clear();
    rows.shrink_to_fit();
    valueStore.clear();
    valueStore.shrink_to_fit();
    rowCount = 0;
    current = 0;
}
