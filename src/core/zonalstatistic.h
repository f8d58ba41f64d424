// zonalstatistic: the statistics file of one grid quantity: per step (or per group of
// steps) the area-weighted mean or sum of every zone and of the whole area, buffered
// in memory and appended to a text table with one column per zone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/memoryhandling.h"
#include "core/modeldate.h"
#include "core/modelsetup.h"
#include "core/rowzonesums.h"
#include "core/statisticview.h"
#include "core/zonerecord.h"

class diagstream;

// One buffered line: the date as passed to storeLine and its values from index 1.
struct StatisticLine {
    ModelDate date;
    double* values = nullptr;
};

class zonalstatistic {
  public:
    static constexpr unsigned long kBufferBytes = 2097152;

    // status: 0 on success, 1 on failure. fileName gets the output directory in front
    // when it is relative. outputCodes holds the output-list codes at 1..outputCount.
    zonalstatistic(int& status, diagstream* diag, Matrix weightGrid, int weightRows, int weightCols,
                   zonerecord** zoneTable, int zoneCount, int statcode, int precision,
                   std::string& fileName, const std::string& directory, int outputCount,
                   const int* outputCodes);
    virtual ~zonalstatistic() = default;
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    virtual void openFile(const char* mode);
    virtual void closeFile();
    virtual void writeBuffer();
    virtual void addValue(int row, int col, int zone, double value, double weight);
    virtual void resetSums();
    virtual void storeLine(long year, long month, long day, long hour);
    // Creates the file with its three header lines and registers the view of the latest
    // line in the first free entry of references; returns that index, -1 when none.
    virtual int writeHeader(const std::string& descriptionText, const std::string& moduleName,
                            statisticview* references, int tableSize);
    virtual void freeMemory();

    // printf-formatted text appended to text.
    __attribute__((format(printf, 2, 3))) static void appendFormat(std::string& text,
                                                                   const char* format, ...);

    // addValue with weight 1 for every cell of the valid column ranges of rows
    // firstRow..lastRow whose zone-grid value differs from nodata, into the zone of the
    // rounded zone value (zoneCodeOf). Rows run in parallel;
    // each row is summed on its own and the rows are added in order, so the result does
    // not depend on the number of threads.
    void addGridValues(Matrix values, Matrix zoneGrid, const int* zoneIndexOfCode,
                       const ColumnRange* validColumns, int firstRow, int lastRow, double nodata);
    // Which cells addGridValues takes: with regions set only those whose region value is
    // process; with zeroWhereNodata set a cell where that grid is nodata adds 0.
    struct CellMask {
        Matrix regions = nullptr;
        double process = 0;
        Matrix zeroWhereNodata = nullptr;
    };
    void addGridValues(Matrix values, Matrix zoneGrid, const int* zoneIndexOfCode,
                       const ColumnRange* validColumns, int firstRow, int lastRow, double nodata,
                       const CellMask& mask);

    int initialised = 0;
    diagstream* diag = nullptr;
    zonerecord* zones = nullptr;
    ModelDate lastDate;
    long valueCount = 0;
    std::vector<double> lastValues;    // from index 1: zone columns, then the total
    std::vector<double> couplingSums;  // added to by the external coupling only
    std::vector<double> areaShares;
    std::string description;
    std::vector<long> zoneCodes;
    unsigned long lineCapacity = 0;
    unsigned long lineCount = 0;
    unsigned long columnCount = 0;
    Matrix weightGrid = nullptr;
    int weightRows = 0, weightCols = 0;
    double weightNodata = constants::kNodata;
    int zoneCount = 0;
    int precision = 0;
    int layout = -1;
    int stepsPerLine = 0;
    int outputCount = 0;
    const int* outputCodes = nullptr;
    std::string fileName;
    std::string directory;
    std::FILE* file = nullptr;
    double lastMean = 0;
    int stepCount = 0;
    std::vector<double> sumN, sumSx, sumRel;
    std::vector<int> outputIndex;  // entries 1..outputCount: zone-table index of each code

  protected:
    // Layouts whose zone columns are every zone of the table / the output-list zones.
    bool allZoneColumns() const { return layout == 2 || layout == 4; }
    bool outputZoneColumns() const { return layout == 5 || layout == 6; }
    // Layouts that average over the steps of a line (the others sum).
    bool averagesSteps() const { return layout == 1 || layout == 2 || layout == 5; }
    // Zone-table indexes of the zone columns of the layout, in column order.
    std::vector<int> columnZones() const;
    // Index of the first free entry of references, -1 when none is free or there are no
    // values to show.
    int firstFreeView(const statisticview* references, int tableSize) const;
    // Points view at the latest line: date, values, coupling sums, areas, codes.
    void showLatestLine(statisticview& view);
    // Sums of the steps before this one, added back into the zone records from firstZone
    // (the step counts and weights only for layouts that average).
    void addCarriedSums(int firstZone);
    // Keeps the zone sums of every zone until the next step of the line.
    void carrySums();
    void clearCarriedSums();

    // The statistics file opened for one operation: SIGINT is ignored from before the
    // file is opened and gets its default action after; the file is closed when the
    // operation ends by an exception.
    class OpenFile {
      public:
        OpenFile(zonalstatistic& owner, const char* mode);
        ~OpenFile();
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;
        // Writes text and closes the file (a short write is reported by closeFile).
        void writeAndClose(const std::string& text);

      private:
        struct SigintIgnored {
            SigintIgnored();
            ~SigintIgnored();
        };
        SigintIgnored noInterrupt_;
        zonalstatistic& owner_;
    };

    // Makes buffered line i (1..lineCapacity) with the date, its values unset.
    StatisticLine& makeLine(unsigned long i, const ModelDate& date) {
        return *new (lineSlot(i)) StatisticLine{date, lineStore.get() + (i - 1) * valuesPerLine};
    }
    // Line i as makeLine made it.
    const StatisticLine& bufferedLine(unsigned long i) {
        return *std::launder(static_cast<StatisticLine*>(lineSlot(i)));
    }

  private:
    void* lineSlot(unsigned long i) { return lineBytes.get() + i * sizeof(StatisticLine); }
    // The lines (entry 0 unused) and the values of all lines in one block, each line's
    // values per line apart. Neither is written before storeLine fills a line: the pages
    // of a buffer stay untouched until lines need them.
    std::unique_ptr<std::byte[]> lineBytes;
    std::unique_ptr<double[]> lineStore;
    unsigned long valuesPerLine = 0;

    // The per-row partial sums of addGridValues, kept to reuse their memory.
    RowZoneSums rowSums;
};
