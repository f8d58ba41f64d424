// ModelSetup: the model geometry, calendar, zones, tables and settings that the
// control-file reader hands out and every model object copies at construction.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/gridrecord.h"
#include "core/hruentry.h"
#include "core/modeldate.h"
#include "core/statisticview.h"
#include "core/zonerecord.h"

class diagstream;
class landuseentry;
class soiltypeentry;
class multilayerlanduseentry;

// First and last valid column of a row; first > last: the row has none.
struct ColumnRange {
    int first = 0;
    int last = -1;
};

// One regression region: integer and exact mean row and column, number of cells.
struct RegionRecord {
    int meanRowInt = 0;
    int meanColInt = 0;
    double meanRow = 0;
    double meanCol = 0;
    long cellCount = 0;
};

struct RegressionRegions {
    int* regionIndex = nullptr;  // region code -> rank
    int regionCount = 0;
    int maxRegionCode = 0;
    RegionRecord* regionTable = nullptr;  // entries 1..regionCount
};

// The division of the grid among parallel instances; the model runs as one.
struct PartitionArrays {
    long* cellsPerInstance = nullptr;
    long* exchangeSend = nullptr;
    long* exchangeReceive = nullptr;
};

// One irrigation-table row as the soil and the irrigation module use it: its method,
// suction limits (m), water origin (1 groundwater, 2 surface water), the minimum ratio of
// real to potential evapotranspiration (method 4) and the dated amounts (mm per day).
struct IrrigationDate {
    long month = 0, day = 0;
    double amount = 0;
};
struct IrrigationLimits {
    IrrigationLimits() = default;
    IrrigationLimits(int method_, double psiDry_, double psiWet_, int origin_ = 0,
                     double minRatio_ = 0, std::vector<IrrigationDate> dates_ = {})
        : method(method_),
          psiDry(psiDry_),
          psiWet(psiWet_),
          origin(origin_),
          minRatio(minRatio_),
          dates(std::move(dates_)) {}
    int method = 0;
    double psiDry = 0;
    double psiWet = 0;
    int origin = 0;
    double minRatio = 0;
    std::vector<IrrigationDate> dates;  // in table order
};

struct ModelSetup {
    diagstream* diag = nullptr;
    std::string controlFilePath;  // the expanded control file
    statisticview* couplingReferences = nullptr;
    int couplingReferenceCount = 0;

    double latitude = 0, longitude = 0, referenceMeridian = 0;
    double minToIntEnd = 0;
    double xll = 0, yll = 0, cellsize = 0, nodata = constants::kNodata;
    int ncols = 0, nrows = 0, firstRow = 1, lastRow = 0;
    int outputInterval = 1;
    int outputCount = 0;
    int* outputCodes = nullptr;
    GridTable* gridTable = nullptr;
    int* zoneIndex = nullptr;
    zonerecord* zoneTable = nullptr;
    ColumnRange* validColumns = nullptr;  // rows 1..nrows
    int zoneCount = 0, maxZoneCode = 0;
    ModelDate endDate;
    ModelDate startDate;
    double timeShift = 0;
    landuseentry* landuseTable = nullptr;
    soiltypeentry* soilTable = nullptr;
    multilayerlanduseentry* multilayerTable = nullptr;
    // Irrigation-table rows 1..count; empty when the run has no irrigation table.
    std::vector<IrrigationLimits> irrigationLimits;
    char writeAsciiGrids = 1, writeDoubleGrids = 0;
    std::string inputDirectory, outputDirectory;
    PartitionArrays partition;
    int hruMode = 0;
    std::vector<hruentry>* hruList = nullptr;
    RegressionRegions regions;
};
