// SpecialOutputClass: point output of "[special_output]": time series of grid values at
// chosen map coordinates, one line per model step in each output file, with the fluxes
// of the soil, surface-routing and groundwater sub-steps summed over the step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/modeldate.h"
#include "core/teilmod.h"

class SpecialOutputClass;
class SpecialOutputFile;

// One buffered line of a file: the date and the values at 1..pointCount.
struct SpecialOutputLine {
    ModelDate date;
    double* values = nullptr;
};

// One sampled grid with its points.
class SpecialOutputEntity {
  public:
    SpecialOutputEntity(diagstream* diag, SpecialOutputFile* owner, GridTable* gridTable,
                        int subSteps, double xll, double yll, double cellsize, int ncols,
                        int nrows);
    // Reads the keys of an entity block; throws the error codes (1006 to 1008) and, for a
    // missing or unreadable key, SpecialOutputClass::KeyError.
    void parse(const std::string& text);
    // True when the grid's name marks a flux summed over the sub-steps.
    static bool isFluxName(const std::string& gridName);

    diagstream* diag = nullptr;
    int pointCount = 0;
    int gridIndex = 0;  // grid-table position, 0 when the grid is not registered
    double xll = 0, yll = 0, cellsize = 0;
    int ncols = 0, nrows = 0;
    std::string gridName;
    std::string symbol;
    std::vector<double> xCoords, yCoords;
    std::vector<int> levels;  // one layer per point, or empty
    std::vector<int> columns, rows;
    GridTable* gridTable = nullptr;
    SpecialOutputFile* owner = nullptr;
    bool isFlux = false;
    int subSteps = 1;
};

// One output file with its entities and its line buffer.
class SpecialOutputFile {
  public:
    static constexpr long kBufferBytes = 2097152;

    SpecialOutputFile(diagstream* diag, SpecialOutputClass* owner, GridTable* gridTable,
                      int subSteps);
    ~SpecialOutputFile();
    SpecialOutputFile(const SpecialOutputFile&) = delete;
    SpecialOutputFile& operator=(const SpecialOutputFile&) = delete;

    // Reads a file block, sizes the buffer and creates the file with its header lines.
    void parse(std::string block, const std::string& outputDirectory);
    // Adds the values of one call of the time loop to the current line.
    void storeValues(long hour, long day, long month, long year, int subStepFlag, int subStep);
    // Appends the stored lines to the file (code 65 when it cannot be opened).
    void writeBuffer();

    diagstream* diag = nullptr;
    int pointCount = 0;
    std::vector<SpecialOutputLine> lines;  // entries 1..lineCapacity
    long lineCapacity = 0;
    std::string headerText;
    std::string fileName;
    std::vector<std::unique_ptr<SpecialOutputEntity>> entities;
    GridTable* gridTable = nullptr;
    SpecialOutputClass* owner = nullptr;
    int subSteps = 1;
    std::FILE* file = nullptr;
    long lineCount = 0;
    bool lineStart = true;

  private:
    void writeHeader();
    std::vector<double> valueStore;
};

class SpecialOutputClass : public teilmodellklasse {
  public:
    // A key of the section that is missing or cannot be read (status 104).
    struct KeyError {};

    // status: 0, the error code, or 104 for any failure that is not a code.
    SpecialOutputClass(const ModelSetup& setup, int& status, const std::string& outputDirectory,
                       int subSteps);
    ~SpecialOutputClass() override;

    void deleteModule() override;
    // Called after each sub-step k = 1..subSteps with flag 1, then once with flag 0 and 0.
    void storeValues(long hour, long day, long month, long year, int subStepFlag, int subStep);
    // Every file with stored lines appends them.
    void flushBuffers();

    // Key readers on a block of text. A key matches only as a whole word followed by
    // optional blanks and "="; the value runs from there to the next ";".
    // First occurrence; the first integer or the first word of the value.
    static int getKeyInt(const std::string& text, const std::string& key);
    static std::string getKeyString(const std::string& text, const std::string& key);
    // Last occurrence; the numbers of the value, separated by blanks, tabs, ";" or ",".
    // Returns the count; a missing key gives none.
    static size_t getKeyDoubles(const std::string& text, const std::string& key,
                                std::vector<double>& values);
    static size_t getKeyInts(const std::string& text, const std::string& key,
                             std::vector<int>& values);
    // The text behind the first "{" up to and including the first "}" after it; the source
    // loses everything up to and including its first "}".
    static std::string cutBraceBlock(std::string& text);
    static std::string prefixOutputPath(const std::string& directory, const std::string& name);

    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    int fileCount = 0;

  private:
    void readSection(const std::string& outputDirectory);
    // Reads one line of the control file without its line end; false at the end.
    bool readLine(std::string& line);
};
