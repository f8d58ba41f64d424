// GridList: start search and per-step rows of the list of ready grids.
#include "meteo/gridlist.h"

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/signals.h"

// Takes the line as a view by value, so the caller's copy stays whole and can be parsed again.
// Without gridName the name column is neither read nor checked.
void GridList::parseRow(diagstream& diag, std::string_view line, long lineNumber, ModelDate& date,
                        std::string* gridName) const {
    auto fail = [&](int column, std::string_view token) {
        datafields::fieldError(diag, fileName, lineNumber, column, token);
    };
    int column = 0;
    for (long* field : datafields::yearFirstFields(date)) {
        const std::string_view token = datafields::nextToken(line);
        ++column;
        if (!datafields::parseLong(token, *field)) fail(column, token);
    }
    for (int i = 0; i < additionalColumns; ++i) {
        const std::string_view token = datafields::nextToken(line);
        ++column;
        if (token.empty()) fail(column, token);
    }
    if (!gridName) return;
    const std::string_view token = datafields::nextToken(line);
    ++column;
    if (token.empty()) fail(column, token);
    *gridName = std::string(token);
}

void GridList::findStartDate(diagstream& diag, const std::string& inputName,
                             const ModelDate& startDate) {
    SigintIgnoredForReading sigintIgnored;
    datafields::announceStartSearch(diag, inputName, fileName, startDate);
    LineReader reader;
    if (!reader.open(fileName, 0, 1)) {
        diag << "[end-entry]";
        datafields::openingFailed(diag, fileName);
    }
    std::string_view line;
    // A file with fewer than five header lines ends the skipping early.
    for (int i = 0; i < 5; ++i)
        if (!reader.next(line)) break;
    ModelDate date;
    bool found = false;
    while (reader.nextNonBlank(line)) {
        parseRow(diag, line, reader.lineNumber(), date, nullptr);
        // Must precede the comparison, so that a row with year 85 matches a start date in 1985.
        if (date.year <= 99) date.year += 1900;
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) diag << ".";
        if (date == startDate) {
            // The second parse fetches the grid name and overwrites date with the year as written,
            // so the century has to be added again.
            parseRow(diag, line, reader.lineNumber(), date, &currentGrid);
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
    // startOffset points at the start row itself, nextOffset behind it: its name is already in
    // currentGrid, so the first readRow goes on with the following row.
    startOffset = reader.lineStart();
    startLine = reader.lineNumber();
    nextOffset = reader.offset();
    nextLine = startLine + 1;
    rowDate = date;
    startRowDate = date;
    datafields::closeOrFail(diag, reader, fileName);
}

bool GridList::readRow(diagstream& diag, long endKey) {
    // Tests the date of the row taken before, so a row that reaches endKey is still delivered and
    // the next call returns false.
    if (rowDate.key() >= endKey) {
        close();
        return false;
    }
    if (!reader_) {
        reader_ = std::make_unique<LineReader>();
        if (!reader_->open(fileName, nextOffset, nextLine)) {
            reader_.reset();
            datafields::openingFailed(diag, fileName);
        }
    }
    std::string_view line;
    // Without a further row, rowDate and currentGrid stay and the call still returns true.
    if (reader_->nextNonBlank(line)) {
        ModelDate date;
        std::string grid;
        parseRow(diag, line, reader_->lineNumber(), date, &grid);
        if (date.year < 100) date.year += 1900;
        rowDate = date;
        currentGrid = grid;
    }
    nextOffset = reader_->offset();
    nextLine = reader_->lineNumber() + 1;
    return true;
}

void GridList::rewind() {
    // The offsets count only when readRow opens the file, so the reader has to go first.
    // currentGrid keeps its name until the start row is read again.
    close();
    nextOffset = startOffset;
    nextLine = startLine;
    rowDate = startRowDate;
}

void GridList::close() {
    if (reader_) reader_->close();
    reader_.reset();
}
