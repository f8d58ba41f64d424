// StationFile: header, start-date search, buffered data rows of a station file.
#include "meteo/stationfile.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "meteo/linereader.h"

namespace {

using datafields::nextToken;

// Reads the station description of a station file, finds the row of the start date and then
// delivers one row of station values per call from a buffer refilled in blocks. The calls depend
// on that order: readDescription sets count and the arrays, findStartDate uses them and sizes the
// buffer, and takeRow calls fillBuffer when the slots are used up. Each refill reopens the file at
// nextOffset. Row values outside -nodataN to nodataN, and NaN, become -nodataN - 1, which later
// tests recognise as missing because it lies below -nodataN.
double validOrMissing(double v, double nodataN) {
    return (v >= -nodataN && v <= nodataN) ? v : -nodataN - 1;
}

}  // namespace

// For 100 stations a row takes 101 * 8 + 32 = 840 bytes, which gives 2097152 / 840 = 2496 slots. A
// row larger than the whole 2 MiB still gets one slot, without which fillBuffer could not advance.
long StationFile::bufferCapacity(int stationCount) {
    const long rowBytes = (static_cast<long>(stationCount) + 1) * 8 + 32;
    return std::max(1L, 2097152L / rowBytes);
}

// Date, additional columns and station values share one running column number, so a message names
// the column as it stands in the file. The year is stored as read; completing a short one is left
// to later steps.
void StationFile::parseRow(diagstream& diag, std::string_view line, long lineNumber,
                           ModelDate& date, double* rowValues, double nodataN) const {
    int column = 0;
    for (long* field : datafields::yearFirstFields(date)) {
        const std::string_view token = nextToken(line);
        ++column;
        if (!datafields::parseLong(token, *field))
            datafields::fieldError(diag, fileName, lineNumber, column, token);
    }
    for (int i = 0; i < additionalColumns; ++i) {
        const std::string_view token = nextToken(line);
        ++column;
        // The content of these columns is ignored, but they must be present, in an end row too,
        // because the values are located by counting tokens.
        if (token.empty()) datafields::fieldError(diag, fileName, lineNumber, column, token);
    }
    if (!rowValues) return;
    // An end row needs no values.
    if (datafields::isEndRow(date)) return;
    for (int k = 1; k <= count; ++k) {
        const std::string_view token = nextToken(line);
        ++column;
        double v = 0;
        if (!datafields::parseDouble(token, v))
            datafields::fieldError(diag, fileName, lineNumber, column, token);
        rowValues[k] = validOrMissing(v, nodataN);
    }
}

void StationFile::readDescription(diagstream& diag, const std::string& inputName, double nodataN) {
    SigintIgnoredForReading sigintIgnored;
    diag << "reading station description for " << inputName << " from " << fileName << " ...";
    LineReader reader;
    if (!reader.open(fileName, 0, 1)) {
        diag << "[end-entry]";
        diag << "FATAL: \nerror opening " << fileName << "[end-entry]";
        throwCode(errorcode::kStationFileRead);
    }
    auto incomplete = [&](long line) {
        diag << "[end-entry]";
        diag << "FATAL: error reading station description of " << fileName << ": line " << line
             << " is missing or has too few values"
             << "[end-entry]";
        throwCode(errorcode::kStationFileRead);
    };
    std::string_view line;
    if (!reader.next(line)) incomplete(1);
    if (!reader.next(line)) incomplete(2);
    // Four label tokens stand where the data rows have their four date fields, followed by the
    // additional columns.
    const int labels = 4 + additionalColumns;
    std::string_view rest = line;
    for (int i = 0; i < labels; ++i)
        if (nextToken(rest).empty()) incomplete(2);
    // Altitudes and coordinates are used as numbers: "nan" and "inf" are refused.
    auto notFinite = [&](long lineNumber, std::string_view token) {
        diag << "[end-entry]";
        diag << "FATAL: error reading station description of " << fileName << ": line "
             << lineNumber << " holds '" << std::string(token) << "', no finite number"
             << "[end-entry]";
        throwCode(errorcode::kStationFileRead);
    };
    std::vector<double> heights;
    // The altitudes on this line alone fix the number of stations. Reading stops at the first
    // token that leadingDouble refuses, so text behind the numbers is not counted.
    for (std::string_view token = nextToken(rest); !token.empty(); token = nextToken(rest)) {
        double v = 0;
        if (!datafields::leadingDouble(token, v)) break;
        if (!std::isfinite(v)) notFinite(reader.lineNumber(), token);
        heights.push_back(v);
    }
    count = static_cast<int>(heights.size());
    // Stations start at index 1 in these arrays. The station values begin as missing, and
    // cornerDistance is only sized here.
    altitude.assign(count + 1, 0.0);
    x.assign(count + 1, 0.0);
    y.assign(count + 1, 0.0);
    cornerDistance.assign(count + 1, 0.0);
    values.assign(count + 1, -nodataN - 1);
    std::copy(heights.begin(), heights.end(), altitude.begin() + 1);
    diag << " (" << count << ") Stationen "
         << "[end-entry]";

    // Lines 3 and 4 token by token: a line break among their tokens does not matter;
    // what follows the last value of the x coordinates on its line is skipped.
    for (std::vector<double>* target : {&x, &y}) {
        // Each coordinate row has its own labels: without additional columns, four tokens are
        // dropped and the next count tokens are stored.
        int needed = labels;
        int taken = 0;
        // The test comes before each store: a file without stations stores nothing.
        while (needed > 0 || taken < count) {
            if (!reader.next(line)) incomplete(reader.lineNumber() + 1);
            rest = line;
            for (std::string_view token = nextToken(rest);
                 !token.empty() && (needed > 0 || taken < count); token = nextToken(rest)) {
                if (needed > 0) {
                    --needed;
                    continue;
                }
                double v = 0;
                datafields::leadingDouble(token, v);
                if (!std::isfinite(v)) notFinite(reader.lineNumber(), token);
                (*target)[++taken] = v;
            }
        }
    }
    datafields::closeOrFail(diag, reader, fileName);
}

// Missing values do not take part: 3, missing, 3 gives true. Without any valid value the result is
// true as well.
void StationFile::updateAllEqual(double nodataN) {
    bool any = false;
    double lo = 0, hi = 0;
    for (int k = 1; k <= count; ++k) {
        const double v = values[k];
        if (v < -nodataN) continue;
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    allEqual = !any || lo == hi;
}

void StationFile::findStartDate(diagstream& diag, const std::string& inputName,
                                const ModelDate& startDate, double nodataN) {
    SigintIgnoredForReading sigintIgnored;
    datafields::announceStartSearch(diag, inputName, fileName, startDate);
    LineReader reader;
    if (!reader.open(fileName, 0, 1)) {
        diag << "[end-entry]";
        datafields::openingFailed(diag, fileName);
    }
    for (int k = 1; k <= count; ++k) values[k] = -nodataN - 1;
    std::string_view line;
    // Lines 1 to 5 are the header.
    for (int i = 0; i < 5; ++i)
        if (!reader.next(line)) break;
    ModelDate date;
    bool found = false;
    while (reader.nextNonBlank(line)) {
        // The null target leaves out the conversion of station values while searching; only the
        // matching row is parsed a second time with them.
        parseRow(diag, line, reader.lineNumber(), date, nullptr, nodataN);
        if (date.year <= 99) date.year += 1900;
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) diag << ".";
        if (date == startDate) {
            parseRow(diag, line, reader.lineNumber(), date, values.data(), nodataN);
            // The second parse has written the year as it stands in the file, so it is completed
            // once more, for example 98 to 1998.
            if (date.year <= 99) date.year += 1900;
            found = true;
            break;
        }
    }
    diag << "[end-entry]";
    if (!found) {
        reader.close();
        datafields::startDateMissing(diag, fileName, startDate);
    }
    updateAllEqual(nodataN);
    // The line start is kept for rewind and the offset behind the line for the next refill, so the
    // first takeRow after this call gives the row that follows the start row.
    startOffset = reader.lineStart();
    startLine = reader.lineNumber();
    nextOffset = reader.offset();
    nextLine = startLine + 1;
    rowDate = date;
    startRowDate = date;
    // The start row becomes the first reference for the order of dates; rows ahead of it are not
    // compared.
    havePreviousKey_ = false;
    checkLaterThanPrevious(diag, date, startLine);
    datafields::closeOrFail(diag, reader, fileName);
    fullCapacity_ = bufferCapacity(count);
    slotDates_.assign(static_cast<size_t>(fullCapacity_ + 1), ModelDate{});
    // Slot s holds station k at index count * s + k - 1: with 3 stations, slot 2 occupies 6 to 8.
    // Slot 0 is allocated but not used.
    slotValues_ = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count) *
                                                           static_cast<size_t>(fullCapacity_ + 1));
    capacity = fullCapacity_;
    // One past capacity, so the first takeRow refills the buffer.
    readIndex = capacity + 1;
}

void StationFile::checkLaterThanPrevious(diagstream& diag, const ModelDate& date, long lineNumber) {
    // The comparison uses a copy with the year completed, so 99 counts as 1999 and follows 1998,
    // while the caller's date stays as read. A repeated date is refused like an earlier one.
    ModelDate full = date;
    if (full.year >= 0 && full.year <= 99) full.year += 1900;
    const long key = full.key();
    if (havePreviousKey_ && key <= previousKey_) {
        diag << "FATAL: error reading " << fileName << ", line " << lineNumber << ": the date "
             << full.year << "-" << date.month << "-" << date.day << " hour " << date.hour
             << " is not later than the date of the row before"
             << "[end-entry]";
        throwCode(errorcode::kInputDateMismatch);
    }
    previousKey_ = key;
    havePreviousKey_ = true;
}

void StationFile::fillBuffer(diagstream& diag, double nodataN) {
    SigintIgnoredForReading sigintIgnored;
    LineReader reader;
    if (!reader.open(fileName, nextOffset, nextLine)) {
        datafields::openingFailed(diag, fileName);
    }
    // The end of the data may have shortened capacity in an earlier refill; after a rewind the
    // full size is needed again.
    capacity = fullCapacity_;
    std::vector<double> row(static_cast<size_t>(count) + 1);
    long slot = 0;
    std::string_view line;
    while (slot < capacity) {
        const bool gotLine = reader.nextNonBlank(line);
        ++slot;
        ModelDate& date = slotDates_[static_cast<size_t>(slot)];
        if (!gotLine) {
            // The end of the file ends the data like an end row.
            date = ModelDate{};
            capacity = slot;
            break;
        }
        parseRow(diag, line, reader.lineNumber(), date, row.data(), nodataN);
        // row counts stations from 1, the slot from 0. For an end row this copies whatever row
        // held before, which does no harm because takeRow returns before reading it.
        std::copy(row.begin() + 1, row.end(),
                  slotValues_.get() + static_cast<size_t>(count) * static_cast<size_t>(slot));
        if (datafields::isEndRow(date)) {
            capacity = slot;
            break;
        }
        // The end row's date takes no part in the order. The key is kept between refills, so the
        // first row of a block is compared with the last row of the block before.
        checkLaterThanPrevious(diag, date, reader.lineNumber());
    }
    readIndex = capacity > 0 ? 1 : 0;
    nextOffset = reader.offset();
    nextLine = reader.lineNumber() + 1;
    datafields::closeOrFail(diag, reader, fileName);
}

bool StationFile::takeRow(diagstream& diag, long endKey, double nodataN) {
    // The row taken last is tested, not the one to come: once it has reached endKey, nothing more
    // is read.
    if (rowDate.key() >= endKey) return false;
    if (readIndex > capacity) fillBuffer(diag, nodataN);
    rowDate = slotDates_[static_cast<size_t>(readIndex)];
    // readIndex is not advanced, so further calls give false again, and values keeps the last row
    // delivered.
    if (datafields::isEndRow(rowDate)) return false;
    // This comes after the end-row test, so that test sees the date as the file gives it.
    if (rowDate.year == 0)
        rowDate.year = 1900;
    else if (rowDate.year >= 1 && rowDate.year <= 99)
        rowDate.year += 1900;
    const double* slotRow =
        slotValues_.get() + static_cast<size_t>(count) * static_cast<size_t>(readIndex);
    std::copy(slotRow, slotRow + count, values.begin() + 1);
    updateAllEqual(nodataN);
    ++readIndex;
    return true;
}

// values and allEqual keep their contents until the next takeRow. The stored key has to be
// dropped, because the start row is not later than the rows already read and would be refused.
void StationFile::rewind() {
    // The start row is read again first.
    havePreviousKey_ = false;
    nextOffset = startOffset;
    nextLine = startLine;
    readIndex = capacity + 1;
    rowDate = startRowDate;
}
