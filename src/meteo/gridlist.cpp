// GridList: start search and per-step rows of the list of ready grids.
#include "meteo/gridlist.h"

#include <algorithm>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/signals.h"

void GridList::parseRow(diagstream& diag, std::string_view line, long lineNumber, long date[4],
                        std::string* gridName) const {
    auto fail = [&](int column, std::string_view token) {
        datafields::fieldError(diag, fileName, lineNumber, column, token);
    };
    int column = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string_view token = datafields::nextToken(line);
        ++column;
        if (!datafields::parseLong(token, date[i])) fail(column, token);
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
                             const long startDate[4]) {
    SigintIgnoredForReading sigintIgnored;
    datafields::announceStartSearch(diag, inputName, fileName, startDate);
    LineReader reader;
    if (!reader.open(fileName, 0, 1)) {
        diag << "[end-entry]";
        datafields::openingFailed(diag, fileName);
    }
    std::string_view line;
    for (int i = 0; i < 5; ++i)
        if (!reader.next(line)) break;
    long date[4] = {0, 0, 0, 0};
    bool found = false;
    while (reader.nextNonBlank(line)) {
        parseRow(diag, line, reader.lineNumber(), date, nullptr);
        if (date[0] <= 99) date[0] += 1900;
        if ((date[3] == 0 || date[3] > 23) && date[2] == 1) diag << ".";
        if (date[2] == startDate[1] && date[1] == startDate[2] && date[0] == startDate[3] &&
            date[3] == startDate[0]) {
            parseRow(diag, line, reader.lineNumber(), date, &currentGrid);
            if (date[0] <= 99) date[0] += 1900;
            found = true;
            break;
        }
    }
    diag << "[end-entry]";
    if (!found) {
        reader.close();
        datafields::startDateMissing(diag, fileName, startDate);
    }
    startOffset = reader.lineStart();
    startLine = reader.lineNumber();
    nextOffset = reader.offset();
    nextLine = startLine + 1;
    std::copy(date, date + 4, rowDate);
    std::copy(date, date + 4, startRowDate);
    datafields::closeOrFail(diag, reader, fileName);
}

bool GridList::readRow(diagstream& diag, long endKey) {
    if (datafields::dateKey(rowDate) >= endKey) {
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
    if (reader_->nextNonBlank(line)) {
        long date[4];
        std::string grid;
        parseRow(diag, line, reader_->lineNumber(), date, &grid);
        if (date[0] < 100) date[0] += 1900;
        std::copy(date, date + 4, rowDate);
        currentGrid = grid;
    }
    nextOffset = reader_->offset();
    nextLine = reader_->lineNumber() + 1;
    return true;
}

void GridList::rewind() {
    close();
    nextOffset = startOffset;
    nextLine = startLine;
    std::copy(startRowDate, startRowDate + 4, rowDate);
}

void GridList::close() {
    if (reader_) reader_->close();
    reader_.reset();
}
