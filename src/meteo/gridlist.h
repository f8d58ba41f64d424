// GridList: the list of ready grids of method 9: after a station-file header one row
// per time step with the date and a grid file name ("-9999" keeps the last grid).
// The file stays open from the first row read until the data end.
#pragma once

#include <memory>
#include <string>

#include "meteo/linereader.h"

class diagstream;

class GridList {
  public:
    std::string fileName;
    int additionalColumns = 0;
    std::string currentGrid;    // grid file name of the current row
    std::string lastValidGrid;  // last name other than "-9999"
    ModelDate rowDate;
    ModelDate startRowDate;
    long nextOffset = 0, startOffset = 0;
    long nextLine = 0, startLine = 0;

    // Finds the row of the start date and reads its grid name.
    void findStartDate(diagstream& diag, const std::string& inputName, const ModelDate& startDate);
    // Takes the next row; false when the end date key is reached (the file is closed).
    // At the end of the file nothing changes.
    bool readRow(diagstream& diag, long endKey);
    void rewind();
    void close();

  private:
    void parseRow(diagstream& diag, std::string_view line, long lineNumber, ModelDate& date,
                  std::string* gridName) const;
    std::unique_ptr<LineReader> reader_;
};
