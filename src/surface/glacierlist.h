// GlacierList: the records of the dynamic glaciers and the operations that build,
// count, collect and change their cells in "GlacierizedCells" and "GlacierCodes".
// Each glacier keeps the sorted linear indices of every cell that ever carried its
// code and their bounding box, so that the yearly update walks those cells (and the
// box widened by one cell for growth) instead of the whole grid per glacier and pass.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/memoryhandling.h"
#include "core/modelsetup.h"
#include "surface/glacierrecord.h"

class diagstream;

// The grids the glacier operations read and change (rows 1..nrows, 1-based).
struct GlacierGrids {
    int nrows = 0, ncols = 0;
    const ColumnRange* validColumns = nullptr;  // [row]
    double nodata = -9999;
    double cellSize = 100;
    Matrix subbasin = nullptr;  // "zonegrid_soilmodel": valid cells and subbasin codes
    Matrix elevation = nullptr;
    Matrix fraction = nullptr, code = nullptr;  // "GlacierizedCells", "GlacierCodes"
    Matrix oldFraction = nullptr, oldCode = nullptr;
    Matrix massBalance = nullptr, oldMassBalance = nullptr;
    Matrix firnTotal = nullptr;
    Matrix3d firnStack = nullptr;  // [row][column][level 0..firnLevels]
    int firnLevels = 0;
};

// The settings of "[ice_firn]" every record takes.
struct GlacierSettings {
    double VAscaling = 28.5, VAexponent = 1.36;
    int numElevBands = 1, extraWeightFactorBand0 = 0;
    double iceDensity = 0.85;
};

class GlacierList {
  public:
    GlacierList() = default;
    GlacierList(const GlacierGrids& grids, const GlacierSettings& settings, diagstream* diag)
        : grids_(grids), settings_(settings), diag_(diag) {}

    // The records from the grids (a glacier in two subbasins: FATAL, code 84), then
    // their volumes, old areas, bands and the shrink cells.
    void buildGlacierList();
    void initialiseRecords();
    // A negative code selects every glacier.
    void sumGlacierAreas(int code, bool extendRange);
    void collectShrinkCells(int code);
    void collectGrowCells(int code);
    void evaluateGlacierBalance();
    void sumGlacierMassBalance(int code);

    std::vector<glacierrecord> glaciers;
    std::unordered_map<int, int> glacierIndex;  // code -> position in glaciers
    // Passes of the last evaluation: the most any glacier took, and their sum.
    int lastMaxPasses = 0;
    long lastTotalPasses = 0;

  private:
    struct CellList {
        std::vector<std::int32_t> cells;  // sorted linear indices, (row-1)*ncols + col-1
        int rowMin = 0, rowMax = -1, colMin = 0, colMax = -1;
    };
    int rowOf(std::int32_t i) const { return i / grids_.ncols + 1; }
    int colOf(std::int32_t i) const { return i % grids_.ncols + 1; }
    int knownIndex(double codeValue) const;
    void buildCellLists();
    void addToList(int glacier, std::vector<std::int32_t>& added);
    // The record's count, area and range, recounted for the rebuilt bands.
    void recount(int glacier);
    bool hasOtherCodeNeighbour(int row, int col) const;
    // Pass A (fromStore true) or B of collectGrowCells; returns whether it changed a cell.
    bool growPass(int glacier, bool storeFirn, bool fractionAtMostZero,
                  std::vector<std::int32_t>& added);
    bool selected(int glacier, int code) const {
        return code < 0 || glaciers[glacier].code == code;
    }
    int codeOf(int row, int col) const { return static_cast<int>(grids_.code[row][col]); }

    GlacierGrids grids_;
    GlacierSettings settings_;
    diagstream* diag_ = nullptr;
    std::vector<CellList> lists_;
};
