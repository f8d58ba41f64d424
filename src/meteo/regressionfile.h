// RegressionFile: the regression file of one regression region (text form with a
// "jr ?mo" header line, or binary records of 120 bytes), its start-date search and
// its record buffer refilled from a saved file offset.
#pragma once

#include <string>
#include <vector>

#include "core/modeldate.h"

class diagstream;

// Parameters of the three-segment elevation regression with its trend plane.
struct RegressionParameters {
    double lowerInversion = 0, upperInversion = 0;
    double a[4] = {0, 0, 0, 0};     // intercepts, segments 1..3
    double b[4] = {0, 0, 0, 0};     // slopes, segments 1..3
    double c0 = 0, cx = 0, cy = 0;  // trend plane

    // Values 1 to 11 of a record (index 1..11).
    void takeValues(const double* v);
    void setMissing(double missing);
};

struct RegressionRecord {
    ModelDate date;
    double values[12] = {0};  // values 1..11
};

class RegressionFile {
  public:
    static constexpr long kCapacity = 16384;
    static constexpr long kBinaryRecordBytes = 120;

    std::string fileName;
    bool textForm = false;
    long nextOffset = 0, startOffset = 0;
    long nextLine = 0, startLine = 0;
    long capacity = 0, readIndex = 1;  // slots 1..capacity; capacity + 1: empty
    std::vector<RegressionRecord> slots;

    // Finds the start record; its values go into parameters and its date into date.
    void open(diagstream& diag, const std::string& inputName, const ModelDate& startDate,
              RegressionParameters& parameters, ModelDate& date);
    // Refills the record buffer from the next unread record.
    void fill(diagstream& diag);
    void rewind();

  private:
    // A text record: four integers and eleven numbers; code 49 naming the field otherwise.
    void parseText(diagstream& diag, std::string_view line, long lineNumber,
                   RegressionRecord& record) const;
};
