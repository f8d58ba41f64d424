// surfaceroutingclass: overland flow of the direct runoff to the river cells in Courant-limited
// internal sub-steps, flow-time zones and two linear storages per subbasin, and the total
// runoff table that the discharge routing takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/largeblock.h"
#include "core/modulestatistic.h"
#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"
#include "overland/overlandkernels.h"

class surfaceroutingclass final : public teilmodellklasse {
  public:
    // A file name of the control file with its statistics or write code.
    struct NamedCode {
        std::string file;
        int code = 0;
    };

    // The entries of "[SurfaceRoutingModel]", as read (sub-step bounds after adjustment).
    struct Settings {
        int method = 0;
        std::array<NamedCode, 4> runoffStatistics;  // QDSR, QISR, QBSR, QGSR
        NamedCode velocityStack, fluxesStack;
        double anlMaxError = 0;
        int anlMaxSteps = 0;
        double velocityMaxError = 0;
        int velocityMaxSteps = 0;
        double shortestStep = 0, longestStep = 0;  // s
        double minCropDepth = 0;                   // m
        double concentrationFactor = 1;
        int readStorage = 0;
        NamedCode storageStatistics;
        std::string storageFile;  // with "_" and the process number
    };

    // The statistics of the module, in creation order.
    enum StatisticId { kQdsr, kQisr, kQbsr, kQgsr, kStorage, kStatisticCount };
    using Statistic = ModuleStatistic;

    // A runoff table [tracer 0..n][subbasin 0..count] held as row pointers.
    struct RunoffTable {
        std::vector<double> cells;
        std::vector<double*> rows;
        void allocate(int tracers, int subbasins);
        void release();
        double** get() { return rows.empty() ? nullptr : rows.data(); }
    };

    // Layers of the per-cell stacks.
    static constexpr int kStackLevels = 10;
    static constexpr int kMainDirection = 0;       // velocity layer of the main direction
    static constexpr int kSurfaceElevation = 9;    // velocity layer of the water surface
    static constexpr double kNothingMoves = 1e36;  // travel time where nothing flows
    // Cell classes of computeSlopeAspect.
    enum CellClass { kRiverCell = 1, kInnerCell = 2, kBorderCell = 3 };

    // Reads "[SurfaceRoutingModel]", binds and creates the grids and builds the statistics.
    // status: 0 or the error code.
    surfaceroutingclass(const ModelSetup& setup, const std::string& sectionName, int& status,
                        int subSteps);
    ~surfaceroutingclass() override;

    void setSubSteps(int count) override { subSteps = count; }
    // Tracer grids, flow-time zones, runoff tables and, with the read flag, the state block.
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;
    // One driver sub-step of overland flow.
    void runTimeStep(long hour, long day, long month, long year) override;

    virtual void initFlowTravelTimes();
    // The base step start, then statistics reset and the shift of the flow-time zones.
    virtual void startTimeStep(long hour, long day, long month, long year);
    // Once per step after the sub-steps: zone 1 through the linear storages into Qg.
    virtual void computeSubbasinRunoff();
    // End of the run: the state block (appended to the state file handed over, else a new
    // file), then everything the module built is released.
    virtual void finishModel(bool append);
    virtual void flushStatistics();
    virtual double** getQg();
    virtual void setQBb(double** table);
    virtual void setQI(double** table);
    virtual void setQD(double** table);
    virtual void setKelsqd(double* values);
    virtual void setKelsqi(double* values);
    virtual void fillFromNeighbours(int row, int col, Matrix grid);
    virtual void computePlanCurvature();
    virtual void computeSlopeAspect(int row, int col, double& slope, double& aspect, int& cellClass,
                                    int step);
    virtual void computeFlowWeights(int row, int col, int& cellClass, int step, double slope,
                                    double aspect);
    virtual void computeVelocities(int row, int col, int step, int mark, int cellClass);
    virtual double courantTimeStep();
    virtual void computeInOutflow(int row, int col, double dt);
    virtual double computeStricklerCoefficient(int row, int col, int landuseCode, int cultivation,
                                               double v, double y, double cover, double rootSlope);
    virtual void readStorageContent();
    virtual void writeStorageContent(bool append);
    virtual void checkStorageValue(std::FILE* file, const double* expected,
                                   const std::string& text);
    [[noreturn]] virtual void throwStorageMismatch(const std::string& text, double thisRun,
                                                   double stored);

    // The two parallel row loops of an internal sub-step, and both in one pass (at step 0
    // the balance only sums the flows, as the sub-step length is not known yet).
    void routeVelocityRows(int step, int mark);
    void routeBalanceRows();
    void routeVelocityAndBalanceRows(int step, int mark);

    // The state file to append the block to: the file written earlier in this run by
    // the routing or the unsaturated zone (empty: the block creates its own file).
    void setAppendTarget(const std::string& path) { appendTarget_ = path; }
    // The path the block is written to and read from (input or output folder in front).
    std::string storagePath(const std::string& directory) const;

    bool active() const { return flowControl != 0; }
    bool ownCell(int row, int col) const {
        return ownMask_[static_cast<size_t>(row) * (ncols + 1) + col] != 0;
    }
    bool riverCell(int row, int col) const {
        return riverMask_[static_cast<size_t>(row) * (ncols + 1) + col] != 0;
    }
    // Internal sub-steps and their length of the last driver sub-step.
    int lastSubStepCount() const { return lastSubStepCount_; }
    double subStepLength() const { return dt_; }
    // Water added by clipping negative storages in the last driver sub-step, summed over the
    // cells (mm, each cell's own depth).
    double clippedWater() const { return clippedWater_; }

    Settings settings;
    int landuseLayers = 1;
    std::array<Statistic, kStatisticCount> statistics;
    // Per subbasin 0..count: zone counts; records [tracer][subbasin][zone 0..maxzeit].
    std::vector<double> maxzeit;
    std::vector<std::vector<std::vector<zonerecord>>> zoneFZT_QD, zoneFZT_QI;
    RunoffTable inflowQD, inflowQI, QDd, QIi, Qg;
    double** QBb = nullptr;    // baseflow of the unsaturated zone, not owned
    double* kelsqd = nullptr;  // minutes, not owned
    double* kelsqi = nullptr;
    double** inflowQDTable = nullptr;  // inflowQD unless replaced by setQD
    double** inflowQITable = nullptr;

    // Bound grids (nullptr: absent).
    struct Grids {
        Matrix elevation = nullptr;
        std::vector<Matrix> landuse;  // 1..landuseLayers
        Matrix surfaceStorage = nullptr, directflow = nullptr, interflow = nullptr,
               riverDepth = nullptr, riverWidth = nullptr, riverLinks = nullptr,
               flowTimes = nullptr, soilTypes = nullptr;
        std::string flowTimesFile;
        Matrix3d velocity = nullptr, fluxes = nullptr, weights = nullptr;
        Matrix depth = nullptr;  // "SurfaceRoutingTotalInput"
        Matrix curvature = nullptr, qIn = nullptr, qOut = nullptr, criticalShear = nullptr;
    } grids;

    // Per tracer 1..n: the unsaturated zone's runoff concentrations and the silting-up
    // storage concentration.
    struct TracerGrids {
        Matrix directConcentration = nullptr;  // "_CONC_QD_%i_"
        Matrix interConcentration = nullptr;   // "_CONC_QI_%i_"
        Matrix siltingStorage = nullptr;
        int createdPosition = 0;  // position of a silting-up grid created here, else 0
        int siltingPosition = 0;  // position of the silting-up module's own grid, else 0
    };
    std::vector<TracerGrids> tracerGrids;
    bool allSiltingGridsFound = true;
    // With the silting-up's direct runoff the soil takes its water input from that grid, not
    // from the surface storage, so the water left on the surface after a driver sub-step is
    // still there at the next one of the same step (the silting-up hands it on at the step's
    // start). Set with the tracers, once every module exists.
    bool soilLeavesStorage_ = false;
    bool firstSubStepOfStep_ = true;

  private:
    void construct(const ModelSetup& setup, const std::string& section);
    void readSettings(const std::string& section);
    void readLineNineteen();
    void adjustSubStepBounds();
    void createGrids();
    void createStatistic(StatisticId id, const NamedCode& entry, int precision,
                         const std::string& title);
    void buildCellTables();
    // The roughness values of land-use position code in vegetation layer layer of a cell.
    overland::Roughness roughnessOf(int code, int layer, int row, int col) const;
    // The roughness and residue cover a pass over one row has looked up, by land-use code
    // and layer, and whether the values by day are those of every cell.
    struct RoughnessMemo {
        static constexpr int kEntries = 16;
        struct Entry {
            int code, layer;
            bool sameForEveryCell;
            overland::Roughness land;
            double cover;
            // The code and layer's key of the kept values by day (-1: none), and whether the
            // land use's values by day may be kept per cell (dayLand_).
            int codeLayer;
            bool keptByDay;
        };
        explicit RoughnessMemo(int stepDay) : day(stepDay) {}
        // The entry of code and layer (nullptr: none yet).
        const Entry* find(int code, int layer) const {
            for (int i = 0; i < count; ++i)
                if (entries[i].code == code && entries[i].layer == layer) return &entries[i];
            return nullptr;
        }
        Entry entries[kEntries];
        int count = 0;
        int day;  // ModelDate::dayNumber of the step's date (it stays over the row's pass)
    };
    // The roughness and cover of land use code in layer of a cell: the table's values from
    // memo, and the values by day too where they are those of every cell. land and cover
    // nullptr: only the lookups (with their reports) of a cell whose values are not needed.
    void landOfLayer(int code, int layer, int row, int col, RoughnessMemo* memo,
                     overland::Roughness* land, double* cover);
    // landOfLayer of the highest vegetation layer with a land use (layers whose code is 0 are
    // looked up and passed over).
    // Whether landOfLayer of code and layer for the cell, asked for no values, would return
    // without a lookup: the memo holds the land use, and its values hold for every cell or
    // the cell keeps those of the day.
    bool nothingToLookUp(int code, int layer, int row, int col, const RoughnessMemo& memo) const;
    void landOfCell(int row, int col, RoughnessMemo* memo, overland::Roughness* land,
                    double* cover);
    // Whether landOfCell asked for no values would look nothing up (every layer it passes
    // is answered as nothingToLookUp says).
    bool lookupsAnswered(int row, int col, const RoughnessMemo& memo) const;
    // Per cell the residue cover and stem diameter of its land use and layer by day, kept for
    // the day they were looked up for where only the altitude shifts the class's fix points
    // (then they hold for the whole day).
    // (24 bytes, so that the pass over a row's cells streams little.)
    struct DayLand {
        int day = -1;        // ModelDate::dayNumber
        int codeLayer = -1;  // code * 64 + layer
        double cover = 0, stemDiameter = 0;
    };
    std::vector<DayLand> dayLand_;
    // computeVelocities, with the lookups of the row's pass shared through memo (nullptr:
    // none); w, vel and flux are the cell's weights, velocities and fluxes.
    void velocitiesOfCell(int row, int col, int step, int mark, int cellClass, RoughnessMemo* memo,
                          double* w, double* vel, double* flux);
    // velocitiesOfCell of a cell with water (depth h) that recomputes its velocities; main
    // is its main direction, w, vel and flux its weights, velocities and fluxes.
    void flowingVelocities(int row, int col, int cellClass, RoughnessMemo* memo, double h, int main,
                           const double* w, double* vel, double* flux);
    void checkLanduse();
    // Positions of the grids this module registered, and whether it owns them.
    struct OwnGridEntry {
        int position = 0;
        bool stack = false;
        long first = 0, last = 0;
    };
    int registerOwn(const std::string& fileName, int writeCode, Matrix data, Matrix3d stack,
                    const std::string& internalName, long first, long last);
    Matrix newGrid(long first, long last, double inside);
    Matrix3d newStack(double inside, int levels);
    Matrix3d readVelocityStack();
    Matrix bindOrCreate(const std::string& internalName, double inside, bool widened,
                        bool& created);
    void releaseGrids();
    // Zone z of the cell for the zone sums (1 without "flow_times").
    int cellZone(int row, int col) const {
        return cellZone_.empty() ? 1 : cellZone_[static_cast<size_t>(row) * (ncols + 1) + col];
    }
    int subbasinOf(int row, int col) const { return zoneIndex[zoneCodeOf(zoneGrid[row][col])]; }
    // Surface height of a neighbour seen from a cell (methods 3 to 5 with its water).
    double surfaceHeight(int row, int col, bool usable) const {
        if (!usable) return grids.elevation[row][col];
        if (!surface_.empty()) return surface_[static_cast<size_t>(row) * (ncols + 1) + col];
        const double z = grids.elevation[row][col];
        return settings.method <= 2 ? z : z + grids.depth[row][col];
    }
    // The surface heights around a cell as surfaceHeight gives them, read straight from the
    // velocity loop's heights where those are filled.
    class NeighbourSurface {
      public:
        NeighbourSurface(const surfaceroutingclass& m, int row, int col)
            : m_(m),
              row_(row),
              col_(col),
              filled_(m.surface_.empty()
                          ? nullptr
                          : m.surface_.data() + static_cast<size_t>(row) * (m.ncols + 1) + col),
              width_(m.ncols + 1) {}
        double centre() const { return filled_ ? *filled_ : m_.surfaceHeight(row_, col_, true); }
        // Neighbour in direction k (1 north, clockwise); usable as for surfaceHeight.
        double operator()(int k, bool usable) const {
            static constexpr int kRows[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
            static constexpr int kCols[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
            if (usable && filled_) return filled_[kRows[k] * width_ + kCols[k]];
            return m_.surfaceHeight(row_ + kRows[k], col_ + kCols[k], usable);
        }

      private:
        const surfaceroutingclass& m_;
        int row_, col_;
        const double* filled_;
        std::ptrdiff_t width_;
    };
    // Divides the weights w[1..8] by their positive sum.
    void normaliseWeights(int row, int col, double* w, double sum);
    void takeOverDirectRunoff();
    void fillSurface();
    void copyConcentrations();
    // Directions, weights and velocities of the cells of row r; the row's shortest travel
    // time at step 0.
    double velocityRow(int r, int step, int mark);
    // Methods 1 and 2 without the floating-point report: the directions depend on the terrain
    // alone, so a pass takes them from the pass before (cell classes kept per cell, weights
    // and main direction left in their stacks): after the first of a driver sub-step, and at
    // the first where the elevations and plan curvatures are those the directions were made
    // from (kept when they were made).
    bool terrainOnlyDirections() const;
    void startDirections(int step);
    void reuseFlowWeights(int row, int col, int step, int finite, double* w, double* vel);
    bool sameTerrain() const;
    void keepTerrain();
    // Method 5 on an inner land cell with a single steepest drop: what computeSlopeAspect,
    // computeFlowWeights and computeVelocities give it, for that direction alone. false
    // (nothing written) for every other cell.
    bool steepestSingleDirection(int row, int col, int step, double& rowMin);
    // The balance of a row's cells: whole, or its two parts: only the in and out flows per
    // second (left in qIn and qOut), then the balance from those.
    enum class BalancePart { whole, flowsOnly, fromFlows };
    void balanceRow(int r, double dt, BalancePart part);
    template <BalancePart Part>
    void balanceRowOf(int r, double dt);
    void balanceRows(BalancePart part);
    void sumClippedWater();
    // A cell's inflow from its neighbours and its outflow in m³ over dt (computeInOutflow,
    // the tracer loads included) with the flux rows above, at and below it.
    struct CellFlows {
        double in, out;
    };
    // finiteAround: every tracer's concentration copy is finite in the rows r-1 to r+1;
    // loadRows: the row of each tracer's load grid (nullptr: taken from the grids).
    CellFlows cellInOutflow(int row, int col, double dt, double** const fluxRows[3],
                            bool finiteAround = false, double* const* loadRows = nullptr);
    void fluxRowsAround(int row, double** rows[3]) const;
    void addZoneSums();

    std::vector<zonerecord> subbasinTable_;
    std::vector<int> subbasinIndex_;
    std::vector<OwnGridEntry> ownGrids_;
    int curvaturePosition_ = 0, qInPosition_ = 0, qOutPosition_ = 0, shearPosition_ = 0;
    int velocityPosition_ = 0, fluxesPosition_ = 0;
    // Per cell (rows 0..nrows, columns 0..ncols): own, river, geometric inner cell (all
    // neighbours in the grid with a zone value above 0), neighbours with a zone value above 0
    // (bit k-1 for direction k) and neighbours with a zone value other than nodata.
    largeblock::Vector<unsigned char> ownMask_, riverMask_, innerMask_, positiveNeighbours_,
        validNeighbours_;
    largeblock::Vector<int> cellZone_;
    // Cell classes after computeFlowWeights of the last pass that computed the directions;
    // whether they hold for the next pass, and whether the running pass reuses them.
    largeblock::Vector<unsigned char> cellClasses_;
    // Per cell with its classes: how many of its weights are finite, the count that
    // computeFlowWeights writes to weight 0 after the first pass of a driver sub-step.
    largeblock::Vector<unsigned char> finiteWeights_;
    bool directionsKnown_ = false, reuseDirections_ = false;
    // The elevations (rows of the process and their neighbours) and plan curvatures (rows of
    // the process) the kept directions were made from, rows packed, columns 1..ncols.
    largeblock::Vector<double> terrainKept_;
    // Surface heights of the velocity loop (with the water for methods 3 to 5 where the
    // zone value is above 0), filled before it.
    largeblock::Vector<double> surface_;
    // Per row: shortest travel time of the first velocity loop, water added by clipping.
    std::vector<double> rowCourant_, rowClipped_;
    std::vector<largeblock::Vector<double>> concentrationCopy_;  // per tracer, rows packed
    // Per row (0..nrows + 1): whether every tracer's copied row is finite (0 where not copied).
    std::vector<unsigned char> finiteCopyRows_;
    // Per row the (subbasin, zone) pairs of the zone sums and their sums, reused.
    std::vector<std::vector<std::pair<int, int>>> rowZoneKeys_;
    std::vector<std::vector<double>> rowZoneValues_;
    double dt_ = 0;
    int lastSubStepCount_ = 0;
    double clippedWater_ = 0;
    std::string appendTarget_;
    ModelDate stepDate_;
    bool tablesBuilt_ = false;
};
