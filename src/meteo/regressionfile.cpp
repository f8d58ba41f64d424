// RegressionFile: text and binary regression files, start search and record buffer.
#include "meteo/regressionfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "meteo/linereader.h"

namespace {

// Finds a start date in a regression file and then loads its records in blocks, for a text form
// and a binary form that share the same position state. open detects the form, searches from the
// top, delivers the start record's values at once and sizes the slots, so it has to run before
// fill. fill reopens the file at nextOffset, loads the slots from 1 on and moves nextOffset behind
// what it consumed; the file is closed between calls. rewind only resets that position, after
// which the next fill begins with the start record itself.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A file shorter than five bytes counts as binary. The third byte is not compared, so any
// character passes there.
bool isTextForm(const unsigned char* head, size_t got) {
    return got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
}

// One binary record; false (and an end record) when fewer than 120 bytes remain.
bool readBinary(std::FILE* file, RegressionRecord& record) {
    // A record is 4 date integers and 11 doubles of 8 bytes each, 32 + 88 = 120 bytes, taken in
    // the machine's own byte order.
    unsigned char raw[RegressionFile::kBinaryRecordBytes];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) {
        record = RegressionRecord{};
        return false;
    }
    const unsigned char* at = raw;
    for (long* field : datafields::yearFirstFields(record.date)) {
        // The file holds 64-bit integers whatever the width of long is, so the bytes go through a
        // fixed-width variable first.
        std::int64_t v;
        std::memcpy(&v, at, 8);
        at += 8;
        *field = static_cast<long>(v);
    }
    // values[0] stays unused: the first number comes from byte 32 and goes to values[1], the last
    // from byte 32 + 80 = 112 and goes to values[11].
    for (int i = 0; i < 11; ++i) std::memcpy(&record.values[i + 1], raw + 32 + 8 * i, 8);
    return true;
}

// A binary record's values are used as numbers: NaN and infinities are refused.
void refuseNonFinite(diagstream& diag, const std::string& fileName, const RegressionRecord& record,
                     long recordNumber) {
    for (int i = 1; i <= 11; ++i) {
        if (std::isfinite(record.values[i])) continue;
        diag << "FATAL: error reading " << fileName << ", record " << recordNumber << ": value "
             << i << " is no finite number"
             << "[end-entry]";
        throwCode(errorcode::kStationFileRead);
    }
}

}  // namespace

// The record lists the segments from bottom to top, with each inversion between the two lines it
// separates; hence v[3] and v[6] are the inversions.
void RegressionParameters::takeValues(const double* v) {
    a[1] = v[1];
    b[1] = v[2];
    lowerInversion = v[3];
    a[2] = v[4];
    b[2] = v[5];
    upperInversion = v[6];
    a[3] = v[7];
    b[3] = v[8];
    c0 = v[9];
    cx = v[10];
    cy = v[11];
}

void RegressionParameters::setMissing(double missing) {
    lowerInversion = upperInversion = missing;
    for (int i = 0; i < 4; ++i) a[i] = b[i] = missing;
    c0 = cx = cy = missing;
}

void RegressionFile::parseText(diagstream& diag, std::string_view line, long lineNumber,
                               RegressionRecord& record) const {
    auto fail = [&](int column, std::string_view token) {
        datafields::fieldError(diag, fileName, lineNumber, column, token);
    };
    // nextToken shortens the local view, so the loop over the values continues where the loop over
    // the date stopped.
    int column = 0;
    for (long* field : datafields::yearFirstFields(record.date)) {
        const std::string_view token = datafields::nextToken(line);
        ++column;
        if (!datafields::parseLong(token, *field)) fail(column, token);
    }
    // An end record needs no values.
    if (datafields::isEndRow(record.date)) {
        // The record may be one that was used before, as in the search of open or in a refilled
        // slot, so old values are cleared.
        std::fill(std::begin(record.values), std::end(record.values), 0.0);
        return;
    }
    // The date fills columns 1 to 4, so value i is reported as column i + 4, the last one as
    // column 15.
    for (int i = 1; i <= 11; ++i) {
        const std::string_view token = datafields::nextToken(line);
        if (!datafields::parseDouble(token, record.values[i])) fail(i + 4, token);
    }
}

void RegressionFile::open(diagstream& diag, const std::string& inputName,
                          const ModelDate& startDate, RegressionParameters& parameters,
                          ModelDate& date) {
    SigintIgnoredForReading sigintIgnored;
    datafields::announceStartSearch(diag, inputName, fileName, startDate);
    unsigned char head[5] = {0};
    size_t got = 0;
    {
        FilePtr probe(std::fopen(fileName.c_str(), "rb"));
        if (!probe) {
            diag << "[end-entry]";
            datafields::openingFailed(diag, fileName);
        }
        // The probe is closed at the end of this block, before the file is opened again in the
        // form found.
        got = std::fread(head, 1, 5, probe.get());
    }
    textForm = isTextForm(head, got);
    RegressionRecord record;
    bool found = false;
    long recordStart = 0, recordEnd = 0;
    if (textForm) {
        LineReader reader;
        if (!reader.open(fileName, 0, 1)) {
            diag << "[end-entry]";
            datafields::openingFailed(diag, fileName);
        }
        std::string_view line;
        reader.next(line);  // the header line
        while (reader.nextNonBlank(line)) {
            // Lines ahead of the start date are parsed in full too, so a bad field there is
            // reported as well.
            parseText(diag, line, reader.lineNumber(), record);
            // Years up to 999 count from 1900, so 98 becomes 1998; this has to come before the
            // comparison with startDate.
            if (record.date.year <= 999) record.date.year += 1900;
            if ((record.date.hour == 0 || record.date.hour > 23) && record.date.day == 1)
                diag << ".";
            if (record.date == startDate) {
                found = true;
                // Both ends of the line are kept: rewind goes back to its start, while the first
                // fill continues behind it.
                recordStart = reader.lineStart();
                recordEnd = reader.offset();
                startLine = reader.lineNumber();
                nextLine = startLine + 1;
                break;
            }
        }
        reader.close();
    } else {
        FilePtr file(std::fopen(fileName.c_str(), "rb"));
        if (!file) {
            diag << "[end-entry]";
            datafields::openingFailed(diag, fileName);
        }
        // offset advances by whole records, which also gives the record number for messages:
        // offset 240 is record 240 / 120 + 1 = 3.
        long offset = 0;
        while (readBinary(file.get(), record)) {
            refuseNonFinite(diag, fileName, record, offset / kBinaryRecordBytes + 1);
            if (record.date.year <= 999) record.date.year += 1900;
            if ((record.date.hour == 0 || record.date.hour > 23) && record.date.day == 1)
                diag << ".";
            if (record.date == startDate) {
                found = true;
                recordStart = offset;
                recordEnd = offset + kBinaryRecordBytes;
                break;
            }
            offset += kBinaryRecordBytes;
        }
        // release keeps the deleter from closing the file a second time, and the explicit call
        // lets a failed close be reported.
        if (std::fclose(file.release()) != 0) {
            diag << "[end-entry]";
            diag << "FATAL: error closing " << fileName << "[end-entry]";
            throwCode(errorcode::kStationFileClose);
        }
    }
    diag << "[end-entry]";
    if (!found) {
        diag << "FATAL: \nEOF reached: " << fileName << ", date " << startDate.day << "."
             << startDate.month << "." << startDate.year << ", " << startDate.hour
             << ". h not found!"
             << "[end-entry]";
        throwCode(errorcode::kStartDateMissing);
    }
    // record still holds the match here, because both search loops break right at it.
    parameters.takeValues(record.values);
    date = record.date;
    startOffset = recordStart;
    nextOffset = recordEnd;
    // Line numbers have no meaning for binary records and are held at 0.
    if (!textForm) startLine = nextLine = 0;
    // One element more than kCapacity, since slots are numbered from 1. The buffer starts out
    // empty: the start record has already been delivered through parameters and is not put into a
    // slot.
    slots.assign(kCapacity + 1, RegressionRecord{});
    capacity = kCapacity;
    readIndex = capacity + 1;
}

void RegressionFile::fill(diagstream& diag) {
    SigintIgnoredForReading sigintIgnored;
    // An earlier fill may have shortened capacity at the end of the data, so it starts from the
    // full size again.
    capacity = kCapacity;
    long slot = 0;
    if (textForm) {
        LineReader reader;
        if (!reader.open(fileName, nextOffset, nextLine)) {
            datafields::openingFailed(diag, fileName);
        }
        std::string_view line;
        while (slot < capacity) {
            const bool gotLine = reader.nextNonBlank(line);
            RegressionRecord& record = slots[static_cast<size_t>(++slot)];
            // When the lines run out, an empty record takes the last slot and capacity shrinks to
            // it, so a reader meets the end there and not records left from an earlier fill.
            if (!gotLine) {
                record = RegressionRecord{};
                capacity = slot;
                break;
            }
            parseText(diag, line, reader.lineNumber(), record);
            if (datafields::isEndRow(record.date)) {
                capacity = slot;
                break;
            }
        }
        // The position behind the last line read is where the next refill starts; the line number
        // is kept in step so that later messages name the right line.
        nextOffset = reader.offset();
        nextLine = reader.lineNumber() + 1;
        datafields::closeOrFail(diag, reader, fileName);
    } else {
        FilePtr file(std::fopen(fileName.c_str(), "rb"));
        if (!file || std::fseek(file.get(), nextOffset, SEEK_SET) != 0) {
            diag << "FATAL: error opening regression file " << fileName << " in binary mode"
                 << "[end-entry]";
            throwCode(errorcode::kStationFileRead);
        }
        long readRecords = 0;
        while (slot < capacity) {
            RegressionRecord& record = slots[static_cast<size_t>(++slot)];
            if (!readBinary(file.get(), record)) {
                capacity = slot;
                break;
            }
            // Only complete records are counted, an end record included, so that nextOffset below
            // stays on a record boundary.
            ++readRecords;
            refuseNonFinite(diag, fileName, record, nextOffset / kBinaryRecordBytes + readRecords);
            if (datafields::isEndRow(record.date)) {
                capacity = slot;
                break;
            }
        }
        nextOffset += readRecords * kBinaryRecordBytes;
        if (std::fclose(file.release()) != 0) {
            diag << "FATAL: error closing " << fileName << "[end-entry]";
            throwCode(errorcode::kStationFileClose);
        }
    }
    readIndex = capacity > 0 ? 1 : 0;
}

// Nothing is read here. Setting readIndex behind capacity makes the buffered records count as used
// up.
void RegressionFile::rewind() {
    nextOffset = startOffset;
    nextLine = startLine;
    readIndex = capacity + 1;
}
