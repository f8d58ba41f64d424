// unsatzonmodellklasse: the unsaturated-zone module: one soil column per cell with
// Richards-equation water movement, macropores, root uptake, soil heat, river exchange,
// flow-time zones of the subbasin runoff and the lake set-up.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/riverflowtable.h"
#include "core/rowzonesums.h"
#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"
#include "soil/columnwater.h"
#include "soil/infiltration.h"
#include "soil/riverexchange.h"
#include "soil/rootuptake.h"
#include "soil/saturatedzone.h"
#include "soil/soilcolumn.h"
#include "soil/soilheat.h"
#include "soil/tracertransport.h"
#include "tables/soiltypeentry.h"

class unsatzonmodellklasse final : public teilmodellklasse {
  public:
    // The grids the column operations read (nullptr: absent).
    struct Grids {
        Matrix soilTypes = nullptr;
        Matrix groundwaterLevel = nullptr;
        Matrix groundwaterDistance = nullptr;
        Matrix tangensBeta = nullptr;
        Matrix drainageLevel = nullptr;
        Matrix drainageDepth = nullptr;
        Matrix drainageDistance = nullptr;
        Matrix clayDepth = nullptr;
        Matrix pondingStorage = nullptr;
        Matrix maxPondingStorage = nullptr;
        Matrix irrigationAmounts = nullptr;
        Matrix thawDepth = nullptr;  // "PermafrostThawDepth"
        Matrix flowTimes = nullptr;
        std::string flowTimesFile;
        Matrix riverDepth = nullptr;
        Matrix riverWidth = nullptr;
        Matrix riverLinks = nullptr;
        Matrix kolmation = nullptr;
        Matrix lakeCodes = nullptr;
        Matrix3d theta = nullptr;  // [row][column][layer 0..n]
        Matrix3d geodeticHeads = nullptr;
        Matrix3d hydraulicHeads = nullptr;
        Matrix3d qDown = nullptr;
        Matrix3d soilTemperature = nullptr;
        Matrix thetaInGroundwaterLayer = nullptr;
        Matrix baseflow = nullptr;
        Matrix qDownExt = nullptr;
        Matrix lowerBoundary = nullptr;  // "T_Lower_Boundary_Condition"
        Matrix rootZoneTheta = nullptr;  // "SB_1_grid"
        Matrix meanThetaInRootZone = nullptr;
        Matrix irrigationCodes = nullptr;
        Matrix soilMoistureLow = nullptr;   // "SBLOW_grid"
        Matrix soilMoistureHigh = nullptr;  // "SBHIGH_grid"
        Matrix etrToEtp = nullptr;
        Matrix siltingUp = nullptr;
        Matrix glacier = nullptr;
        Matrix glacierOld = nullptr;
        Matrix temperature = nullptr;
        Matrix slope = nullptr;
        Matrix waterInput = nullptr;
    };

    // "[heat_transfer]" values; the defaults hold while heat transfer is off.
    struct HeatSettings {
        int method = 0;
        double lowBoundBase = 12;
        double lapseRate = -0.007;
        double cDrySoil = 800;
        double rhoDrySoil = 1500;
        double lamDrySoil = 0.58;
        double kMin = 1e-10;
        double lamWater = 0.5562;
        double lamIce = 2.33;
        double cWater = 4187;
        double cIce20 = 1940;
        double cIce0 = 2090;
        double latHeat = 334000;
        double rhoWater = 1000;
        double factor = 1.22;
        double seForStat = 0.5;
        double shortestStep = 60;
        double longestStep = 1800;
        double nFactorFreezing = 1;
        double nFactorThawing = 1;
    };

    // A file name of the control file with its statistics or write code.
    struct NamedCode {
        std::string file;
        int code = 0;
    };

    // The entries of "[unsatzon_model]" and its optional sections, as read.
    struct Settings {
        int method = 0;
        int interaction = 0;
        int pond = 0;
        int drainage = 0;
        int clay = 0;
        double clayKsat = 0;
        double iniGwLevel = 0;
        std::array<NamedCode, 16> statistics;  // QDRAIN, GWSTAND, ..., INFILT
        std::array<NamedCode, 24> grids;       // SB_1_grid, SB_2_grid, ..., irrigation_amounts
        int controlRow = 0, controlCol = 0;
        std::array<std::string, 6> detailFiles;  // Qbottom, Theta, hhyd, Otherdata, etr, interflow
        std::string storageFile;
        double minStep = 0;  // s, method 3
        NamedCode substepsStatistics, substepsGrid;
        int heatSwitch = 0;
        std::string temperatureFile;
        NamedCode thawStatistics, temperatureStack, thawGrid;
    };

    // The statistics of the module, in creation order.
    enum StatisticId {
        kGwstand,
        kGwn,
        kSb1,
        kSb2,
        kRoot,
        kInfex,
        kQd,
        kQi,
        kQb,
        kQg,
        kMacro,
        kInfilt,
        kSubsteps,
        kThaw,
        kQdrain,
        kPond,
        kGlacierWater,
        kGwin,
        kGwex,
        kStatisticCount
    };
    struct Statistic {
        std::vector<zonerecord> zones;
        zonerecord* zoneArray = nullptr;
        std::unique_ptr<zonalstatistic> file;
    };

    // One buffered line of a detail file: the date and its values.
    struct DetailLine {
        long year, month, day, hour;
        double* values;
    };
    enum DetailId {
        kQbottom,
        kThetaDetail,
        kHhyd,
        kOtherData,
        kEtrDetail,
        kInterflowDetail,
        kTemperatureDetail,
        kDetailCount
    };
    // A detail file's buffer: lines 1..count made, their values in one block. Neither is
    // written before a step makes a line, so the buffer's pages stay untouched until
    // lines need them.
    struct DetailFile {
        std::string path;
        std::unique_ptr<DetailLine[]> lines;  // 1..capacity
        std::unique_ptr<double[]> store;
        unsigned long count = 0;
        unsigned long capacity = 0;  // 0: the file is not kept
        unsigned long valuesPerLine = 0;

        bool kept() const { return capacity > 0; }
        void allocate(unsigned long lineCount, unsigned long values) {
            capacity = lineCount;
            valuesPerLine = values;
            count = 0;
            lines = std::make_unique_for_overwrite<DetailLine[]>(lineCount + 1);
            store = std::make_unique_for_overwrite<double[]>(lineCount * values);
        }
        // The next line with the date; its values are unset. The buffer must not be full.
        DetailLine& makeLine(const ModelDate& d) {
            DetailLine& line = lines[++count];
            line = DetailLine{d.year, d.month, d.day, d.hour,
                              store.get() + (count - 1) * valuesPerLine};
            return line;
        }
    };

    // One tracer in the soil: its storage stack [row][col][layer 0..n] (level 0 the surface
    // water) with the matrix of its grid (the groundwater layer's, then layer 1's
    // concentration), the runoff concentrations per cell, the top aquifer layer's
    // concentration (groundwater model) and the control-point profile.
    struct SoilTracer {
        Matrix3d stack = nullptr;
        Matrix layer = nullptr;
        Matrix directRunoff = nullptr;  // "_CONC_QD_<k>_"
        Matrix interflow = nullptr;     // "_CONC_QI_<k>_"
        Matrix groundwater = nullptr;
        int position = 0;  // of the stack; the two runoff grids follow it
        DetailFile profile;
    };

    // Per subbasin: whether it holds glacier cells, the sum of its glacier shares and of
    // its non-glacier shares.
    struct GlacierRecord {
        char flag = 0;
        double glacierSum = 0;
        double openSum = 0;
    };

    // Grids of other modules that the soil step reads (per layer 0 or 1..L).
    struct InputGrids {
        std::vector<Matrix> landuse, rootDepth, vegetationCover, leafAreaIndex, canopyResistance,
            interceptionResistance, roughness, potentialTranspiration, realTranspiration;
        Matrix evaporationResistance = nullptr, albedo = nullptr, potentialEvaporation = nullptr,
               realEvaporation = nullptr, storageCoefficient = nullptr, kx = nullptr, ky = nullptr,
               snowSolid = nullptr;
    };

    // A grid-table position the module registered, with the memory it allocated.
    struct OwnedGrid {
        int position = 0;
        Matrix data = nullptr;
        Matrix3d stack = nullptr;
    };

    // A runoff table [tracer 0..T][subbasin 0..S] held as row pointers.
    struct RunoffTable {
        std::vector<double> cells;
        std::vector<double*> rows;
        double** get() { return rows.empty() ? nullptr : rows.data(); }
    };

    // Reads "[sectionName]" and its optional sections, builds the grids, statistics and
    // detail files and the start state of every soil column. status: 0 or the error code.
    unsatzonmodellklasse(const ModelSetup& setup, const std::string& sectionName, int& status,
                         int subSteps);
    ~unsatzonmodellklasse() override;

    void setDumpMode(bool dump, bool closeAfterDump);
    void selectWaterInput(bool interceptionFirst);
    void bindWaterInputGrid(bool interceptionFirst);
    // Flow-time zones, runoff tables, start baseflow and total runoff; status 0 or a code.
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    // Appends lineCount buffered lines (values first..last, last 0: every layer) to path.
    void flushDetailFile(std::FILE* file, const std::string& path, unsigned long* lineCount,
                         const DetailLine* lines, int first, int last);
    void flushStatistics();
    void clearTracers() override;
    // End of the run: releases everything the module built, then deleteModule.
    void finishModel(bool routingActive);
    // Once per step after the sub-steps: zone 1 of the flow-time zones through the linear
    // storages into QD/QDd, QI/QIi, QBb and Qg, then the statistics lines and grid outputs.
    void computeSubbasinRunoff();
    double** getQg();
    double** getQD();
    double** getQI();
    double** getQBb();
    // Set when the surface routing runs the linear storages itself: every cell releases
    // into flow-time zone 1 and the storages pass their input on.
    void setNoRetention(bool on);
    // Per subbasin 1..count: 1 where the snow module wrote glacier runoff into row 0 of
    // Qg in the current step (null: it writes none).
    void setGlacierRunoffReport(const unsigned char* written) { glacierRunoffReport = written; }
    double* getKelsqd();
    double* getKelsqi();
    int getReadGridFlag() { return readGridFlag; }
    const char* getStorageFileName();
    bool active() const { return active_; }

    // The block "[unsatzon_model]" of the state file: the per-subbasin parameters (only
    // compared when read), the flow-time zone records and the storage outflows QDd, QIi.
    // Reads one number of the open state file and compares it with *current.
    virtual void checkStorageValue(double* current, const std::string& label);
    [[noreturn]] virtual void throwStorageMismatch(const std::string& label, double control,
                                                   double stored);
    // append: after the blocks written before, else the file is created.
    virtual void writeStorageContent(bool append);
    virtual void readStorageContent();
    // The block's text of the current members.
    std::string storageBlock() const;

    virtual double darcyFlux(double k, double hUpper, double hLower, double dzUpper,
                             double dzLower);
    virtual double limitInterlayerFlux(soilcolumn::ColumnView& c, int j, double qUpper, double qj,
                                       double qLower, double dt);
    virtual int distributeEvapotranspiration(int soilType, const soilcolumn::UptakeParameters& u,
                                             double pe, double dt, double& rootDepth, double v,
                                             double pt, const double* theta, const double* z, int g,
                                             soilcolumn::UptakeArrays& out);
    virtual void computeHydraulicHeads(soilcolumn::ColumnView& c, const soilcolumn::WaterCell& cell,
                                       int iterationFlag);
    virtual void computeConductivitiesAndFluxes(soilcolumn::ColumnView& c,
                                                const soilcolumn::WaterCell& cell,
                                                soilcolumn::RiverCell* river, double input,
                                                double dt);
    virtual void correctFluxesForSaturation(soilcolumn::ColumnView& c,
                                            const soilcolumn::WaterCell& cell, int maxPasses,
                                            double dt);
    virtual double updateTheta(soilcolumn::ColumnView& c, const soilcolumn::WaterCell& cell,
                               int iteration, double dt, int& averaging);
    virtual void riverExchange(soilcolumn::ColumnView& c, const soilcolumn::WaterCell& cell,
                               soilcolumn::RiverCell& river, double dt);
    // p in mm per step; returns the infiltration excess in mm and marks the cell in
    // "infiltration_saturation" (mark).
    virtual double infiltrationSaturationExcess(int row, int col, int clay, double& depth,
                                                int soilType, double x, const double* z,
                                                const double* theta, double& p, double& mark);
    // Moves every tracer of cell (row, col) through its column in one internal step: the
    // tracer state is the cell's stacks, work T + 1 copies of n + 1 values; decayShare
    // the part of a driver sub-step the internal step is; out[1..T] the outflows.
    virtual void tracerTransportColumn(int row, int col, const soilcolumn::TracerWater& column,
                                       soilcolumn::TracerScaling& scaling, double* work,
                                       const double* riverConc, double decayShare,
                                       soilcolumn::TracerOutflow* out);
    virtual void initFlowTravelTimes();
    virtual riverflow_table* getRiverRecords();
    virtual double macroporeInfiltration(double& p, int soilType, double* capacity, double x,
                                         double* theta, double* macro);
    virtual void initLakes(const std::string& sectionName);
    virtual void thermalConductivity(double* lambda, int soilType, const double* f,
                                     const double* theta);
    virtual void latentHeatPerLayer(const double* theta, const double* thetaRes, double* slope);
    virtual void heatFluxes(double* flux, const double* lambda, const double* dz, const double* t,
                            double tLow, double tAir, double nf);
    virtual void temperatureRates(double* change, const double* flux, const double* c,
                                  const double* dz, double dt);
    virtual void updateTemperatures(double* t, const double* tOld, const double* change,
                                    const double* flux, bool limiter, double tLow, double tAir);
    virtual void solveHeatImplicit(int row, int col, const double* lambda, const double* c,
                                   const double* dz, double dt, double nf, const double* tOld,
                                   const soilcolumn::HeatBoundary& boundary,
                                   const soilcolumn::HeatWork& work, double* tNew);

    // The values of one cell's heat state that start cleared for every cell: boundary
    // values and sub-step counts.
    struct CellHeatValues {
        double tAir = 0, tLow = 0, nf = 1, fluxLow = 0;
        bool snow = false;
        int k = 1;         // heat sub-steps of the driver sub-step
        int perWater = 1;  // heat sub-steps per water sub-step
        double step = 0;   // heat sub-step length, s
        // A column above 0 degrees throughout has f = 1 and no latent term: its u, lambda,
        // slope and C stay those of the last pass while theta does (thetaKey).
        bool warmProperties = false;
        // Per layer the theta of its last pass above 0 degrees (NaN after a pass at or
        // below): such a layer keeps its lambda while it stays above and its theta does.
        // Set within the cell only (lambdaKeys).
        bool lambdaKeys = false;
    };
    // The heat state of one cell over the water sub-steps of a driver sub-step: its stack
    // values, the values above and the heat arrays of the thread (bindHeatArrays).
    struct CellHeat : CellHeatValues {
        double* t = nullptr;  // "Soil_Temperature_Stack" values 0..L of the cell
        double *u = nullptr, *tNew = nullptr, *lambda = nullptr, *slope = nullptr, *c = nullptr,
               *g = nullptr, *change = nullptr, *solution = nullptr;
        soilcolumn::HeatWork work{};
        const double* zeros = nullptr;
        double* thetaKey = nullptr;
        double* lambdaKey = nullptr;
        // The next cell's state on the same arrays: its stack, the values cleared.
        void startCell(double* stack) {
            t = stack;
            static_cast<CellHeatValues&>(*this) = CellHeatValues{};
        }
    };
    // The n-factor of the cell's first land-use layer at the current date, with the
    // class's and the section's freezing and thawing values as fallbacks.
    double surfaceNFactor(int row, int col, double tAir) const;
    // Binds the cell's heat values and runs the trial pass: sets h.k.
    void beginCellHeat(int row, int col, int soilType, const double* theta, CellHeat& h);
    // One heat pass of length seconds: the new temperatures go to the stack; the trial is
    // explicit without the limiter and leaves them unchanged.
    void heatPass(int row, int col, int soilType, const double* theta, CellHeat& h, double seconds,
                  bool trial, const double* q, const double* macro);
    // The two halves of a pass: the layers' heat properties, then the new temperatures.
    // heatProperties tells whether it computed them (false: the kept ones still hold).
    bool heatProperties(int soilType, const double* theta, CellHeat& h);
    void heatTemperatures(int row, int col, int soilType, CellHeat& h, double seconds, bool trial,
                          const double* q, const double* macro);
    // Thaw depth and the frozen soil below the table after the cell's last water sub-step.
    void finishCellHeat(int row, int col, int soilType, const double* z, CellHeat& h);
    // First soil temperatures from the air and the lower boundary (first step only).
    void setFirstTemperatures();

    // Temperature pre-SpinUp: one step of degree days (only the hour is used), then the
    // start profile from them; the rows of both.
    void preSpinUpStep(long hour, long day, long month, long year);
    void finishPreSpinUp();
    void accumulateDegreeDaysRows(int row, bool closesDay);
    void initSoilTemperatureRows(int row, double years);

    // Recharge of one water sub-step in mm (positive: percolation, negative: capillary rise).
    double groundwaterRecharge(int row, int column, const int* oldLayer, const int* newLayer,
                               const double* oldLevel, double newLevel, double subStep,
                               double factor, const double* heights, const double* theta,
                               const double* thetaSat, const double* thetaOld, const double* rates,
                               const double* thickness, const double* qDown, double riverIn,
                               double riverOut);
    // "Max_Pumping": drainable water below the groundwater table (irrigation table only).
    void computeFreePoreVolume();
    // The irrigation amount of the step (mm) of a cell that the irrigation pumps from
    // groundwater (origin 1 of its code), else 0.
    double pumpedIrrigation(int row, int col) const;
    // Imposes "GWTableExtern" on every column and books the water in "Balance".
    void applyExternalGroundwaterTable();
    bool externalTableBound() const { return externalTableBound_; }
    // Passes of the water iteration of all columns since the first soil step.
    long richardsPasses() const;
    // What the cell's column did not take in the last driver sub-step of the release the
    // groundwater model left in "baseflow", mm: the column gives only water above field
    // capacity from its groundwater layer down. 0 without the groundwater model.
    double releaseNotTaken(int row, int col) const {
        return releaseNotTaken_.empty()
                   ? 0
                   : releaseNotTaken_[static_cast<size_t>(row) * (ncols + 1) + col];
    }

    // Once per model step before the sub-steps: date, progress line, flow-time shift and the
    // clearing of the step's statistics sums.
    void startTimeStep(long hour, long day, long month, long year);
    // Once per driver sub-step: every own column, the response units, the flow-time zones
    // and the statistics.
    void runTimeStep(long hour, long day, long month, long year) override;
    // The columns of one row (the body of the parallel row loop).
    void solveSoilColumns(int row);
    // Copies each response unit's master cell into the other cells of one row.
    void copyMasterHruStates(int row);

    // The cell's values of the river exchange.
    soilcolumn::RiverCell riverCell(int row, int col);
    // River exchange and macropores run in the cell under the lake flow control.
    bool lakeAllowsFlow(int row, int col) const;
    // A cell of this process.
    bool ownCell(int row, int col) const {
        if (!ownMask_.empty()) return ownMask_[static_cast<size_t>(row) * (ncols + 1) + col] != 0;
        return ownCellOfGrids(row, col);
    }
    bool ownCellOfGrids(int row, int col) const;
    // Whether every cell of the row is one of this process (from the mask made at
    // construction).
    bool ownRow(int row) const {
        const unsigned char* own = ownMask_.data() + static_cast<size_t>(row) * (ncols + 1);
        return std::memchr(own + 1, 0, static_cast<size_t>(ncols)) == nullptr;
    }
    // Allocates the zeroed river records 1..number of subbasins.
    void allocateRiverRecords();
    // Every "river_links" value above 0 names a subbasin; else 199.
    void checkRiverLinks();
    // Fills the per-soil-type caches; called once at start-up.
    void buildSoilTypeCaches();

    const soiltypeentry& soilType(int position) const { return soilTable[position]; }

    int layerCount = 0;
    Grids grids;
    soilcolumn::WaterSettings water;
    HeatSettings heat;
    int pondParameter = 0;
    int clayParameter = 0;
    int soilTypeCount = 0;
    std::vector<double> drainageDensity;  // per subbasin 1..count
    std::vector<soilcolumn::SoilTypeCache> soilTypeCaches;

    int lakeFlowControl = 0;
    int lakeMethod = 0;

    Settings settings;
    int landuseLayers = 1;
    // Per subbasin 0..count: codes, recession constants in minutes, reciprocal of kelsqlat
    // (0 for a value of 0 or below), baseflow factor and snow runoff fraction.
    std::vector<double> subbasinCodes, kelsqd, kelsqi, kelsqlat, Q0, snowRunoffFraction;
    std::vector<zonerecord> subbasinTable;
    std::vector<int> subbasinIndex;
    std::array<Statistic, kStatisticCount> statistics;
    std::array<DetailFile, kDetailCount> detailFiles;
    std::vector<GlacierRecord> glacierRecords;
    std::string optionTag;
    std::vector<int> registeredPositions;  // in registration order
    std::vector<OwnedGrid> ownedGrids;
    InputGrids inputs;
    char dumpMode = 0, closeAfterDumpFlag = 0;
    char interceptionFirstFlag = 0;
    int siltingUpFlag = 0;  // 0 "DirectRunoffSiltingUp", 1 "SurfStorSiltingUp"
    bool heatFluxLowerBoundary = false;
    bool firstTemperature = false;
    bool ownsEtrToEtp = false;
    int groundwaterActive = 0;
    RunoffTable Qg, QD, QDd, QI, QIi, QBb;
    bool noRetention = false;
    const unsigned char* glacierRunoffReport = nullptr;  // not owned
    // Start mode 2 cells without a groundwater distance, drainage depths below the column.
    long coldStartedCells = 0, deepDrainageCells = 0;

    // Flow-time zones: zone counts per subbasin (maxzeit) and the records
    // [tracer][subbasin][zone 0..count] of direct runoff and interflow.
    std::vector<double> zoneCounts;
    std::vector<std::vector<std::vector<zonerecord>>> zoneFZT_QD;
    std::vector<std::vector<std::vector<zonerecord>>> zoneFZT_QI;

    std::unique_ptr<riverflow_table> riverTable;
    std::vector<SoilTracer> soilTracers;  // 1..tracerCount
    Matrix aquiferThickness = nullptr;    // "aquifer_thickness_1" (groundwater model)
    Matrix aquiferStorage = nullptr;      // "gw_storage_coeff_1" (groundwater model)

  private:
    void initSoilTracer(int k);
    // Frees the tracer stacks, grids, statistics and profiles (writing the profiles' lines
    // when asked).
    void releaseTracerData(bool writeProfiles);
    void initGroundwaterLinks();
    void setGroundwaterLayerConcentrations();
    // Concentration of tracer k in layer j of a cell (mass tracers: per mm of water;
    // empty: for a water content not above emptyTheta).
    double tracerConcentration(int k, int row, int col, int j, double emptyTheta,
                               double empty) const;
    // A cell of a row whose water the tracer statistics weigh: its zone, flow-time zone,
    // relative area and share without glacier.
    struct TracerStatisticCell {
        int col, zone, flowZone;
        double area, share;
    };
    // The tracer statistics of the row's cells, tracer after tracer (each tracer's targets
    // are its own, so the order of the tracers gives the same sums).
    void addTracerStatistics(int row, const std::vector<TracerStatisticCell>& cells,
                             RowZoneSums::Row& sums) const;
    void appendTracerControlRows();
    void flushTracerProfiles();
    void computeTracerRunoff();
    std::FILE* stateFile_ = nullptr;  // the state file while it is read
    // The soil water of the cells of this process (sums of the start- and end-of-run lines).
    struct SoilWaterSums {
        double open = 0, openWeight = 0, glacier = 0, glacierWeight = 0;
    };
    SoilWaterSums soilWaterSums() const;
    // The water of the control cell in mm.
    double controlCellWater() const;
    void appendSoilWaterMeans(std::string& text, const char* when) const;
    // Appends text to the log file "modell_<process>.log" (nothing when text is empty).
    void appendToLog(const std::string& text) const;
    void logEndSoilWater();
    void saturateLakeCell(int row, int col);
    void construct(const ModelSetup& setup, const std::string& section);
    void readSettings(const std::string& section);
    void readSubbasinParameters(const std::string& section);
    void readHeatTransfer();
    void readTuning();
    void readPermafrost();
    void reopenControlFile();
    void closeControlFileChecked();
    void bindInputs();
    void createStatistic(StatisticId id, const NamedCode& entry, int precision,
                         const std::string& header);
    int nextPosition();
    void registerOwn(const std::string& fileName, int writeCode, Matrix data, Matrix3d stack,
                     int layers, const std::string& internalName);
    // writtenByCaller: the caller then writes the own cells in its parallel row loop, so the
    // pages are mapped now by all threads (as for any grid with a non-zero inside value).
    Matrix newGrid(double inside, double outside, bool writtenByCaller = false);
    Matrix3d newStack();
    // A stack whose values the caller sets, every one, in its parallel row loop.
    Matrix3d newUnsetStack();
    Matrix readOwnGrid(const std::string& fileName);
    Matrix3d readOwnStack(const std::string& fileName);
    bool ownsGrid(Matrix m) const;
    void registerStateGrids();
    void computeStartState(bool distanceRead);
    void setLowerBoundary();
    void registerOutputGrids();
    void setIrrigationStartValues();
    void setDrainageLayers(Matrix level);
    void patchSoilTable();
    void countGlaciers();
    void createDetailFiles();
    void makeOptionTag(bool flowTimes, bool irrigation);
    void logStartSoilWater();
    bool controlPointHere() const;
    void releaseDetailBuffers();
    void releaseModule();
    // Grid-table positions of the step's grid outputs in writing order (stack: true),
    // found by the first computeSubbasinRunoff.
    void bindRunoffOutputs();
    struct RunoffOutput {
        int position = 0;
        bool stack = false;
    };
    std::vector<RunoffOutput> runoffOutputs_;
    bool runoffOutputsBound_ = false;

    // Grids of the soil step, bound by the first runTimeStep (nullptr: absent).
    struct StepGrids {
        Matrix directflow = nullptr, interflow = nullptr, infiltrationExcess = nullptr,
               totalInfiltration = nullptr, macropore = nullptr, recharge = nullptr,
               percolation = nullptr, capillaryRise = nullptr, drainageFlow = nullptr,
               riverInfiltration = nullptr, riverExfiltration = nullptr, rootZoneWater = nullptr,
               rootDepth = nullptr, substeps = nullptr, relCellArea = nullptr, masterHru = nullptr,
               hru = nullptr, qDownPlain = nullptr;
    };
    // The bytes of a dump file and the temperatures of the snapshot.
    struct DumpSnapshot {
        std::vector<char> bytes;
        std::vector<double> temperatures;
    };
    // Per-thread arrays of the column solver, made once: layers 0..n, vegetation 0..V.
    struct SolverScratch {
        SolverScratch(int layers, int vegetation)
            : column(layers),
              perLayer(static_cast<size_t>(kPerLayer) * (layers + 1), 0.0),
              perVegetation(static_cast<size_t>(2) * (vegetation + 1), 0.0),
              vegetationLayers(static_cast<size_t>(vegetation) + 1, 0),
              stride(layers + 1) {}
        static constexpr int kPerLayer = 11;
        static constexpr int kHeatArrays = 24;
        soilcolumn::ColumnScratch column;
        std::vector<double> perLayer, perVegetation;
        std::vector<int> vegetationLayers;  // the cell's vegetation layers with a land use
        int stride;
        std::vector<double> heat = std::vector<double>(static_cast<size_t>(kHeatArrays) * stride);
        double* layer(int i) { return perLayer.data() + static_cast<size_t>(i) * stride; }
        // Tracer arrays: start contents, the six scaling arrays and T work copies of
        // layers 0..n, the outflows 0..T.
        void prepareTracers(int tracers) {
            tracerLayers.assign(static_cast<size_t>(7 + tracers) * stride, 0.0);
            tracerOut.assign(static_cast<size_t>(tracers) + 1, soilcolumn::TracerOutflow{});
            runoffTracer.assign(2 * (static_cast<size_t>(tracers) + 1), 0.0);
        }
        double* tracerLayer(int i) { return tracerLayers.data() + static_cast<size_t>(i) * stride; }
        std::vector<double> tracerLayers;
        std::vector<soilcolumn::TracerOutflow> tracerOut;
        // Per tracer the direct runoff's and the interflow's tracer over a cell's water
        // sub-steps: mass, or concentration times water for an evaporating tracer.
        std::vector<double> runoffTracer;
        double* heatLayer(int i) { return heat.data() + static_cast<size_t>(i) * stride; }
        soilcolumn::HeatMemo heatMemo{};  // the last implicit matrix of the thread
        // The heat values of the cell being solved, bound to the arrays above once.
        CellHeat cellHeat;
        // Columns whose heat passes after their last Richards iteration wait until
        // kHeatBatch of them are ready: their passes then run side by side, which lets the
        // independent solves overlap; each column's own operations and order are unchanged.
        static constexpr int kHeatBatch = soilcolumn::kHeatLanesMax;
        struct WaitingHeat {
            CellHeat h;
            int row = 0, col = 0, type = 0;
            const double* z = nullptr;
            double *theta = nullptr, *q = nullptr, *macro = nullptr;  // copies of the sub-step's
            bool hasMacro = false;
        };
        bool holdHeat = false;  // set by the row loop, which runs what waits at its end
        int waitingCount = 0;
        std::vector<double> waitingArrays =
            std::vector<double>(static_cast<size_t>(kHeatBatch) * (kHeatArrays + 3) * stride);
        std::vector<soilcolumn::HeatMemo> waitingMemos =
            std::vector<soilcolumn::HeatMemo>(kHeatBatch);
        std::vector<WaitingHeat> waiting = std::vector<WaitingHeat>(kHeatBatch);
        // The implicit systems of the waiting columns as lanes (soilcolumn::HeatLanes):
        // kLaneArrays layer arrays, then kLaneValues lane values; arrays 12.. and values 7..
        // hold what the passes of a lane share while its water stays.
        static constexpr int kLaneArrays = 21, kLaneValues = 11;
        std::vector<double> lanes = std::vector<double>(static_cast<size_t>(kHeatBatch) *
                                                        (kLaneArrays * stride + kLaneValues));
        double* laneArray(int i) {
            return lanes.data() + static_cast<size_t>(i) * kHeatBatch * stride;
        }
        double* laneValue(int i) {
            return lanes.data() + static_cast<size_t>(kHeatBatch) * (kLaneArrays * stride + i);
        }
        bool laneSnow[kHeatBatch] = {};
        bool laneActive[kHeatBatch] = {};  // the lanes whose pass runs (freezingLanePass)
        // The soil type whose values the lane's per-type arrays hold (0: none yet).
        int laneType[kHeatBatch] = {};
        // Per layer and lane: the layer's fine saturation and slope tables.
        std::vector<const double*> laneSaturation =
            std::vector<const double*>(static_cast<size_t>(kHeatBatch) * stride);
        std::vector<const double*> laneSlope =
            std::vector<const double*>(static_cast<size_t>(kHeatBatch) * stride);
        // Per layer and lane: the bits of the liquid fraction the kept lambda (array 15)
        // belongs to.
        std::vector<std::uint64_t> laneFraction =
            std::vector<std::uint64_t>(static_cast<size_t>(kHeatBatch) * stride);
        DumpSnapshot dump;
        long richardsPasses = 0;  // passes of the water iteration since the scratch was made
        // The sub-step lengths of the last cell: the step in s and the heat and water
        // sub-steps for the counts water and heat (0: none yet), the water sub-step's
        // factor from m/s to mm.
        struct SubStepLengths {
            double interval = -1, n = 0, stepSeconds = 0;
            int water = 0, heat = 0;
            double heatStep = 0, delta = 0, factor = 0;
        } lengths;
        soilcolumn::RechargeInput recharge;  // the recharge's values of the cell being solved
        // The root zones' depth weights of the thread's last cells by soil type and root
        // depth (type 0: none yet), replaced in turn: the cells of a land use mostly share
        // their root depth.
        struct RootZone {
            int type = 0;
            std::uint64_t depthBits = 0;
            soilcolumn::DepthWeights weights;
        };
        std::array<RootZone, 8> rootZones{};
        size_t rootZoneNext = 0;
        // The recession's arguments of the row's cells (columns 0..ncols), then their exps;
        // recessionRow: the row they are of (-1: none).
        std::vector<double> recession;
        int recessionRow = -1;
        // The row's pointers of the grids and stacks prefetchCell fetches.
        std::vector<const double*> prefetchRows;
        std::vector<double* const*> prefetchStackRows;
        // The cells of the row the statistics pass gives to the tracer statistics.
        std::vector<TracerStatisticCell> tracerCells;
        // The row's values of the cell outputs the solver stores, in storing order (a row of
        // the thread's sink where a grid is absent, so that a store needs no test);
        // outputRow: the row they are of (-1: none).
        struct OutputRows {
            double *drainageFlow = nullptr, *riverInfiltration = nullptr,
                   *riverExfiltration = nullptr, *directflow = nullptr, *interflow = nullptr,
                   *macropore = nullptr, *recharge = nullptr, *percolation = nullptr,
                   *capillaryRise = nullptr, *realEvaporation = nullptr,
                   *infiltrationExcess = nullptr, *totalInfiltration = nullptr, *substeps = nullptr;
        } outputs;
        std::vector<double*> transpirationRows;  // per vegetation layer 0..V
        std::vector<double> sink;                // columns 0..ncols
        int outputRow = -1;
        // Whether the uptake arrays (T, E and the totals) or the exchange rates F may hold
        // values other than 0: a sub-step clears them only then.
        bool uptakeWritten = true, exchangeWritten = true;
    };
    // Points w's output rows at row r.
    void bindOutputRows(int row, SolverScratch& w) const;
    void bindStepGrids();
    void solveCell(int row, int col, SolverScratch& w);
    // solveCell for heat on (kHeat) or off and tracers (kTracers) or none; kOne: the fixed
    // method without heat, one water sub-step.
    template <bool kHeat, bool kTracers, bool kOne>
    void solveCellWith(int row, int col, SolverScratch& w);
    void zeroGlacierCell(int row, int col);
    // The statistics and flow-time zones of the step, from per-row partial sums merged in
    // row order.
    void addStatistics();
    void addRowStatistics(int row, double n, bool dynamic, RowZoneSums::Row& sums);
    RowZoneSums statisticSums_;
    std::array<int, kStatisticCount> statisticTargets_{};  // -1 where nothing is summed
    // Target of the water's direct-runoff flow-time zones of subbasin 0.
    int flowTimeFirst_ = -1;
    void appendControlRows();
    StepGrids step_;
    bool stepBound_ = false;
    std::vector<std::unique_ptr<SolverScratch>> scratch_;
    // Convergence log lines of the last step, per row (written after the loop in row order).
    std::vector<std::string> convergenceLines_;
    std::vector<Matrix> hruCopyGrids_;
    // The control cell's last water sub-step: evapotranspiration 0..L and interflow 1..L
    // (mm), and its infiltration.
    std::vector<double> controlEtr_, controlInterflow_;
    double controlInfiltration_ = 0;

    // The pre-SpinUp's grids (freezing and thawing degree days, daily and annual sums of
    // the air temperature), their positions and the step counts.
    struct PreSpinUp {
        std::array<Matrix, 4> grids{};
        std::array<int, 4> positions{};
        int steps = 0, daySteps = 0;
        Matrix heatFlux = nullptr;
    };
    PreSpinUp preSpinUp_;

    // Dump mode: the values of one cell that a water sub-step starts from (with the
    // driver sub-step's counts), and the check of the sub-step's results against them.
    struct DumpScalars {
        int roots = 0;
        double input = 0, baseflow = 0, m = 1, delta = 0;
        int type = 0;
    };
    void takeDumpSnapshot(int row, int col, const soilcolumn::ColumnView& cv, const CellHeat* h,
                          const DumpScalars& s, DumpSnapshot& out) const;
    void checkDump(int row, int col, int subStep, const soilcolumn::ColumnView& cv,
                   const CellHeat* h, const DumpSnapshot& snap);
    // River infiltration of a water sub-step booked in the river record of the cell's link
    // as its share of the step's mean (m3/s); an invalid link ends with 199.
    void bookRiverInfiltration(int row, int col, soilcolumn::ColumnView& cv, double shares);
    // River cells whose takes are settled in cell order after the parallel rows.
    bool riverOrdered(int row, int col) const {
        return riverOrdering_ && grids.riverLinks[row][col] > 0;
    }
    void solveColumn(int row, int col, SolverScratch& w);
    // Whether the column loop solves or zeroes the cell (by its glacier share).
    bool cellSolved(int row, int col) const {
        return ownCell(row, col) &&
               (hruMode == 0 || !step_.masterHru || step_.masterHru[row][col] != nodata);
    }
    bool riverOrdering_ = false;

    // Heat grids of the soil step (nullptr: absent).
    Matrix thawDepthGrid_ = nullptr, frozenInGroundwater_ = nullptr, heatFluxLow_ = nullptr;
    void bindHeatGrids();
    // The n-factor each land-use class 1..count gives on the step's date (below 0: none),
    // made before the step's cells so that they do not interpolate it again.
    std::vector<double> nFactorOfClass_;
    void prepareNFactors();

    // Per soil type: the drought-stress water contents of its layers for each distinct
    // HReduDry of the land-use classes (the suction table's lookups of the uptake).
    struct DroughtThetas {
        double hReduDry;
        std::vector<double> theta;  // layers 1..layerCount
    };
    std::vector<std::vector<DroughtThetas>> droughtThetas_;
    void buildDroughtThetas();
    // Per soil type: the layers' weights of the mean water content of the whole profile
    // (meanThetaBetweenDepths(type, theta, 1, 0, 9999)).
    std::vector<soilcolumn::DepthWeights> profileWeights_;
    // The mean water content from the surface down to depth (m) of a column of soil type
    // type, as meanThetaBetweenDepths gives it, through the depth weights w keeps.
    double rootZoneMean(int type, const double* theta, double depth, SolverScratch& w) const;

    // The grids and stacks of a column whose cell lines prefetchCell fetches (made per step).
    std::vector<Matrix> prefetchGrids_;
    std::vector<Matrix3d> prefetchStacks_;
    void listPrefetchGrids();
    // Row r's pointers of those grids and stacks into w, then the fetch of the cells
    // ahead of column col (none past column last).
    void prefetchRow(int row, SolverScratch& w) const;
    void prefetchCell(const SolverScratch& w, int col, int last) const;
    void prepareCellHeat(CellHeat& h, SolverScratch& w, double* t) const;
    // Points h's arrays and the memo's at kHeatArrays arrays of stride values from base.
    static void bindHeatArrays(CellHeat& h, double* base, int stride, soilcolumn::HeatMemo& memo);
    // Puts the heat passes of the cell's last water sub-step in w's waiting list (with
    // copies of theta, q and the macropore water), running the list when it is full.
    void holdCellHeat(int row, int col, int soilType, const double* theta, const double* q,
                      const double* macro, const double* z, const CellHeat& h, SolverScratch& w);
    // The waiting columns' heat passes, pass by pass across the columns, then their thaw
    // depths.
    void runWaitingHeat(SolverScratch& w);
    // The implicit passes of the waiting columns, solved as lanes pass by pass; their
    // temperatures go back to the stacks at the end.
    void solveWaitingHeat(SolverScratch& w);
    // lambda and C of pass p of the waiting columns with p < perWater, from what their passes
    // share; true where any differ from the last pass's.
    bool waitingHeatProperties(SolverScratch& w, int p);

    bool active_ = false;
    bool externalTableBound_ = false;
    // ownCell of every cell, made once at construction (rows 0..nrows, columns 0..ncols).
    std::vector<unsigned char> ownMask_;
    void buildOwnMask();
    // releaseNotTaken per cell, the same layout (groundwater model only).
    std::vector<double> releaseNotTaken_;
    std::vector<IrrigationLimits> irrigationLimits_;  // 1..count; empty: no irrigation table
};
