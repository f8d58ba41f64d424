// modelobject: base of every object that reads the control file or works on grids:
// model geometry and calendar, the shared grid table, control-file value reading,
// grid and stack files, outputs by write code, a running statistic and the log.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/gridrecord.h"
#include "core/memoryhandling.h"
#include "core/modeldate.h"
#include "core/modelsetup.h"

class modelobject : public memory_handling {
  public:
    modelobject(diagstream* diag, const std::string& controlFilePath, char writeAsciiGrids,
                char writeDoubleGrids, const std::string& inputDirectory,
                const std::string& outputDirectory, const PartitionArrays& partition, int hruMode,
                std::vector<hruentry>* hruList);
    ~modelobject() override;
    modelobject(const modelobject&) = delete;
    modelobject& operator=(const modelobject&) = delete;

    // Copies geometry, calendar, zones, output list and tables of the run.
    void takeSetup(const ModelSetup& setup);

    virtual void writeLogLine(const std::string& text);
    virtual void setEndDate(long year, long month, long day, long hour);
    virtual void setOutputInterval(int interval) { outputInterval = interval; }
    virtual int getOutputInterval() { return outputInterval; }
    virtual double getHourShift() { return hourShift; }

    // Grid table lookups (internal names are case-sensitive).
    virtual int findGrid(const std::string& internalName, bool fileOnly);
    virtual int getGridIndex(const std::string& internalName);
    virtual int getGridIndexOf3(const std::string& first, const std::string& second,
                                const std::string& third);
    virtual int getGridIndexOf4(const std::string& first, const std::string& second,
                                const std::string& third, const std::string& fourth);

    [[noreturn]] virtual void controlFileError(const std::string& what, const std::string& where);
    [[noreturn]] virtual void writeError(const std::string& what, int code);
    [[noreturn]] virtual void readError(const std::string& what, int code);

    // Reads one value of type int, long, double or std::string (one word) from the
    // control file, then the rest of the line into rest; fatal (17) when unreadable.
    template <class T>
    int readValue(std::FILE* file, T& target, const std::string& description, std::string& rest);
    template <class T, class U>
    int readTwoValues(std::FILE* file, T& first, U& second, const std::string& description,
                      std::string& rest);

    // Positions the control file after the line whose first word is sectionText; a
    // later line with the same header is ignored with a warning.
    virtual bool findSection(const std::string& sectionText, bool mandatory);

    virtual void resetStatistics(double threshold);
    virtual void addToStatistics(double value, double weight);
    virtual void getStatistics(double* count, double* min, double* max, double* sum, double* mean,
                               double* stddev);

    // Stack and grid files (ASCII, binary double, binary float; GIF for reading).
    virtual int readStack(const std::string& fileName, Matrix3d* target, bool readAllRows);
    // A stored stack of every row that must have the given number of levels (else code 13).
    Matrix3d readStackOfLevels(const std::string& fileName, int levels);
    virtual void readGrid(const std::string& fileName, Matrix* target, int fillCode, bool allocate,
                          bool verbose, double defaultValue, bool neighbourFill, int readAllRows,
                          int reserved, bool widenRows);
    virtual void writeStack(const std::string& fileName, Matrix3d stack, int numlevels, bool ascii,
                            bool doublePrecision);
    virtual void writeGrid(const std::string& fileName, Matrix grid, bool ascii,
                           bool doublePrecision);
    virtual void writeGridMasked(const std::string& fileName, Matrix grid, bool ascii,
                                 bool doublePrecision);
    virtual void writeStackOutputs(int position);
    virtual void writeGridOutputs(int position, int ownRegionOnly, bool intermediate);

    virtual void registerGrid(int position, const std::string& fileName, Matrix data,
                              Matrix3d stack, int layers, const std::string& internalName,
                              int writeCode, long firstRow, long lastRow);
    virtual void freeGrid(int position);

    virtual double interpolateLinear(double x1, double y1, double x2, double y2, double x);
    virtual void setInitialized(int flag) { initialised = flag; }
    virtual void deleteModule();

    void setFirstStation(Matrix mask, double x, double y, double third);

    bool isValidCell(int row, int col) const;
    // The response unit of a cell (its "HydrologicResponseUnits" value as list position);
    // a position outside the list is logged and thrown as 33.
    const hruentry& responseUnitOf(int row, int col);

    // The control file while a section is read.
    std::FILE* controlFile = nullptr;
    bool openControlFile();
    void closeControlFile();

    int outputCount = 0;
    int* outputCodes = nullptr;
    double minToIntEnd = 0;
    double hourShift = 0;
    int daysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::string lineBuffer;
    std::string sectionBuffer;
    std::string controlFilePath;
    double statCount = 0, statMin = 0, statMax = 0, statSum = 0, statSumSq = 0, statThreshold = 0;
    bool statEmpty = true;
    int ncols = 0, nrows = 0;
    int firstRow = 1, lastRow = 0;
    double xll = 0, yll = 0, cellsize = 0, nodata = constants::kNodata;
    Matrix relCellArea = nullptr;
    // Georeference of GIF grids: lower-left corner, cell size and mask grid.
    struct {
        double x = 0, y = 0, cellsize = 0;
        Matrix mask = nullptr;
    } firstStation;
    // Pixel-to-value mapping of GIF grids.
    struct {
        double f1 = 0, x1 = 0;
        int threshold = 0;
        double f2 = 0, x2 = 0;
    } gifMapping;
    double gridHeader[12] = {0};
    zonerecord* zoneTable = nullptr;
    int* zoneIndex = nullptr;
    ColumnRange* validColumns = nullptr;
    int zoneCount = 0, maxZoneCode = 0;
    RegressionRegions regressionRegions;
    ModelDate currentDate;
    ModelDate startDate;
    ModelDate endDate;
    long endKey = 0;
    multilayerlanduseentry* multilayerTable = nullptr;
    landuseentry* landuseTable = nullptr;
    soiltypeentry* soilTable = nullptr;
    int resultWriteCode = 0;
    char writeAsciiGrids = 1, writeDoubleGrids = 0;
    std::string outputDirectory, inputDirectory;
    GridTable* gridTable = nullptr;
    Matrix mpiRegionsGrid = nullptr, mpiHelperGrid = nullptr;
    int processNumber = 0;
    int processCount = 1;
    PartitionArrays partitionArrays;
    int hruMode = 0;
    std::vector<hruentry>* hruList = nullptr;
    Matrix hruGrid = nullptr, masterHruGrid = nullptr;
    int resultGridIndex = 0;
    int outputInterval = 1;
    statisticview* couplingReferences = nullptr;
    int couplingReferenceCount = 0;

  protected:
    // The sections whose second header findSection has reported.
    std::set<std::string> warnedSections;

    // Reads one word, or the rest of the line, from the control file.
    bool readWord(std::FILE* file, std::string& word);
    void readRestOfLine(std::FILE* file, std::string& rest);
    void reportUnreadable(std::FILE* file, const std::string& description);
    // Parses a value at the start of word as scanf would; returns the characters used, 0 on
    // failure.
    static size_t parseWord(const std::string& word, int& target);
    static size_t parseWord(const std::string& word, long& target);
    static size_t parseWord(const std::string& word, double& target);
    static size_t parseWord(const std::string& word, std::string& target);
};

// Reads an integer at the start of text as strtol does (base 10 unless given); false when
// there is none or it lies beyond the int range. end receives the end of the number.
bool readIntPrefix(const char* text, char** end, int& value, int base = 10);

// Free helpers for file names and strings.
// Puts directory in front of a relative name (one not beginning with "/" or "~").
std::string addDirectory(const std::string& directory, const std::string& name);
// Appends the tokens of text to list; a double-quoted token keeps its quotes.
size_t splitString(const std::string& text, const std::string& delimiters,
                   std::vector<std::string>& list);
// 0-based position of pattern in text; 0 also when it does not occur.
size_t substringPosition(const std::string& text, const std::string& pattern);
// Keeps the characters start .. start + length at the front of buffer.
void cutSubstring(std::string& buffer, long start, long length);

template <class T>
int modelobject::readValue(std::FILE* file, T& target, const std::string& description,
                           std::string& rest) {
    std::string word;
    size_t used = 0;
    if (!readWord(file, word) || (used = parseWord(word, target)) == 0)
        reportUnreadable(file, description);
    readRestOfLine(file, rest);
    rest.insert(0, word, used, std::string::npos);
    return 1;
}

template <class T, class U>
int modelobject::readTwoValues(std::FILE* file, T& first, U& second, const std::string& description,
                               std::string& rest) {
    std::string a, b;
    size_t used = 0;
    if (!readWord(file, a) || parseWord(a, first) != a.size() || !readWord(file, b) ||
        (used = parseWord(b, second)) == 0)
        controlFileError(description, name);
    readRestOfLine(file, rest);
    rest.insert(0, b, used, std::string::npos);
    return 2;
}
