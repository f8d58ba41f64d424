// OutputRowBuffer: the rows of a reservoir or abstraction output file kept in memory
// (about 2 MiB) and appended to the file in one pass: the date as "%2.0lf" fields, then
// "\t%lg" per value.
#pragma once

#include <memory>
#include <string>

class diagstream;

class OutputRowBuffer {
  public:
    static constexpr long kBytes = 2097152;

    // capacity rows of stride doubles, of which 4 date fields and values are written.
    void allocate(long capacity, long stride, long values);
    bool full() const { return rows >= capacity; }
    // The next row to fill (date first); counts it as used.
    double* next();
    // Appends the rows ("a+") and empties the buffer; false when the file cannot be opened
    // (the rows stay). SIGINT is ignored meanwhile and the Ctrl-C handler armed after.
    bool append(const std::string& fileName, diagstream* diag);

    long capacity = 0, rows = 0, stride = 0, values = 0;

  private:
    // Not zero-filled: the owner writes the date and every value of a row it takes.
    std::unique_ptr<double[]> store;
};

// The directory in front of the name unless the name begins with "/" or "~".
void prefixDirectory(const std::string& directory, std::string& name);
