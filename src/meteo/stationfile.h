// StationFile: one meteorological station file of an interpolator: the header with
// the stations' altitudes and coordinates, the start-date search, the buffer of data
// rows refilled from a saved file offset, and the row of the current step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/modeldate.h"

class diagstream;

class StationFile {
  public:
    // Data rows buffered per refill: at most 2 MiB of rows, at least one.
    static long bufferCapacity(int stationCount);

    std::string fileName;     // path as opened
    std::string sectionLine;  // the section line that named the file
    int additionalColumns = 0;
    int count = 0;  // stations n
    // Stations 1..n (entry 0 holds nothing).
    std::vector<double> altitude, x, y, values;
    std::vector<double> cornerDistance;  // distance from the grid's lower-left corner
    std::vector<double> xRot, yRot;      // rotated coordinates; empty when not anisotropic
    bool allEqual = false;
    ModelDate rowDate;  // date of the row last taken
    long nextOffset = 0, startOffset = 0;
    long nextLine = 0, startLine = 0;  // line numbers belonging to those offsets
    ModelDate startRowDate;

    // Row buffer: slots 1..capacity; readIndex capacity + 1 means empty.
    long capacity = 0, readIndex = 1;

    // Reads lines 1 to 4; sets count, the station arrays and values -N-1 (code 49 when
    // the file cannot be opened or the header is incomplete, 50 on a failed close).
    void readDescription(diagstream& diag, const std::string& inputName, double nodataN);
    // Positions the file at the start date and reads that row.
    void findStartDate(diagstream& diag, const std::string& inputName, const ModelDate& startDate,
                       double nodataN);
    // Refills the row buffer from the next unread row.
    void fillBuffer(diagstream& diag, double nodataN);
    // Takes the next row into values and rowDate; false at the end of the data
    // (end date key reached, end row or end of the file).
    bool takeRow(diagstream& diag, long endKey, double nodataN);
    // Back to the start row; the next take refills the buffer.
    void rewind();

    // Sets allEqual from the current values by the all-valid-values-equal rule.
    void updateAllEqual(double nodataN);

  private:
    // Parses the date, the additional columns and (when values is given) the n values of
    // a data row; a field that does not parse ends the run with code 49.
    void parseRow(diagstream& diag, std::string_view line, long lineNumber, ModelDate& date,
                  double* values, double nodataN) const;

    // Logs and throws 52 when date (of the row at lineNumber) is not later than the row read
    // before it.
    void checkLaterThanPrevious(diagstream& diag, const ModelDate& date, long lineNumber);

    long previousKey_ = 0;  // date key of the row read last
    bool havePreviousKey_ = false;
    std::vector<ModelDate> slotDates_;  // one per slot from slot 1
    // n per slot from slot 1; not zero-filled: a refill writes the values of every slot it
    // dates, and only those are read.
    std::unique_ptr<double[]> slotValues_;
    long fullCapacity_ = 0;
};
