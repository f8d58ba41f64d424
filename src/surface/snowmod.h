// schneemodellklasse: the snow module: per cell and step the rain/snow split of the
// water input, the snow pack with its melt, refreezing and sublimation, the outflow of
// the snow cover, snow days, snow age and the albedo of the snow; snow slides, glacier
// melt with its runoff, the yearly glacier change and the permafrost thaw depth.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rowzonesums.h"
#include "core/teilmod.h"
#include "core/vecmath.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"
#include "surface/glacierlist.h"
#include "surface/glacierparameters.h"
#include "surface/glaciershare.h"
#include "surface/snowkernels.h"
#include "surface/snowparameters.h"

class schneemodellklasse : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "snow_model"); status receives 0
    // or the error code that stopped the construction (103 for anything else).
    schneemodellklasse(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~schneemodellklasse() override = default;

    void deleteModule() override;
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;
    void runTimeStep(long hour, long day, long month, long year) override;

    // One call of the point model on the given storages (see snow::meltCall); returns
    // the potential melt of the call multiplied by w. With noSplit the split already
    // stored in "snow_fraction" and "rain_fraction" is used.
    virtual double computeSnowCell(int row, int col, double& snowShare, double& S, double& L,
                                   double t, double w, double& total, double& TS, double& Ts,
                                   double& evaporation, bool noSplit);
    virtual void flushStatistics();
    virtual void setRadiationCorrection(Matrix grid);
    virtual Matrix getSolidSnowStorage();
    // The runoff table of the unsaturated zone: [tracer][subbasin].
    virtual void setQg(double** table);
    // Per subbasin 1..count: 1 where this step wrote glacier runoff into row 0 of Qg;
    // null without glaciers.
    const unsigned char* getGlacierRunoffSubbasins();
    virtual double computeSeasonalMeltFactor(long day, long month);
    virtual double computeSaturationVaporPressureIce(double t);
    virtual void readLakeModel(const std::string& sectionText);
    virtual int getSnowMethod();
    // The widest vectors the hourly temperature index may take (by default the widest the
    // processor has; the results are the same bits in every width).
    static void allowVectorLanes(vecmath::Lanes widest);
    virtual void selectWaterInput(bool interceptionRunsFirst);
    virtual void bindThroughfallInput();

    virtual double computeSeasonalSnowRadiationFactor(long day, long month);
    virtual double computeSeasonalIceRadiationFactor(long day, long month);

    // The parallel bodies of the step.
    void computeSnowRows();
    void copyFromMasterCellsRows();

    // The glacier list of the dynamic glaciers (process 0); a negative code selects
    // every glacier.
    void buildGlacierList();
    void sumGlacierAreas(int code, bool extendRange);
    void collectShrinkCells(int code);
    void collectGrowCells(int code);
    void evaluateGlacierBalance();
    void sumGlacierMassBalance(int code);

    // The block "[snow_model]" of the state file: the three glacier storages per
    // subbasin. fileName null: no state file.
    void readStorageContent(const char* fileName, int startMode);
    void writeStorageContent(bool append);
    [[noreturn]] void throwStorageMismatch(const std::string& what, double control, double stored);
    // Compares one value read from the open state file with *current (71 when they
    // differ).
    void checkStorageValue(double* current, const std::string& what);

    SnowParameters params;
    int vegetationLayers = 1;
    bool interceptionFirst = false;
    double** Qg = nullptr;

    // Inputs.
    Matrix elevationGrid = nullptr, albedoGrid = nullptr, snowEvaporation = nullptr;
    std::vector<Matrix> landuseGrids;  // 1..vegetationLayers
    Matrix temperatureGrid = nullptr, nightTemperatureGrid = nullptr, windSpeed = nullptr;
    Matrix vaporPressure = nullptr, airHumidity = nullptr, cloudiness = nullptr;
    Matrix globalRadiation = nullptr, surfaceTemperature = nullptr, depositionIndex = nullptr;
    Matrix radiationCorrection = nullptr, waterInput = nullptr;
    Matrix lakeCodes = nullptr, pondingStorage = nullptr;
    int lakeFlowControl = 0;

    // Own grids.
    Matrix solidStorage = nullptr, liquidStorage = nullptr, totalStorage = nullptr;
    Matrix snowDays = nullptr, snowAge = nullptr, packTemperature = nullptr,
           surfaceTemperatureState = nullptr;
    Matrix snowFraction = nullptr, rainFraction = nullptr, outflow = nullptr, meltOnly = nullptr;

    // Subbasin ranking of "zonegrid_soilmodel".
    Matrix subbasinGrid = nullptr;
    std::vector<zonerecord> subbasinTable;
    std::vector<int> subbasinIndex;
    int subbasinCount = 0, maxSubbasinCode = 0;

    // Step values.
    double meltFactor = 0;
    double snowRadiationFactor = 0, iceRadiationFactor = 0;

    // Glaciers ("[ice_firn]"); all none without a glacier grid.
    GlacierParameters glacier;
    Matrix glacierFraction = nullptr, glacierCodeGrid = nullptr, debrisGrid = nullptr,
           glacierRadiation = nullptr;
    std::vector<double> Qice_slr, Qfirn_slr, Qsnow_slr;  // 0..subbasinCount
    std::vector<double> iceMeltMean, firnMeltMean, snowOnIceMeltMean;
    std::vector<glaciershare> subbasinGlacierShares;
    std::vector<unsigned char> glacierRunoffWritten;  // 0..count, cleared every step
    Matrix3d firnStack = nullptr;
    Matrix firnTotal = nullptr;
    Matrix iceMelt = nullptr, firnMelt = nullptr, massBalance = nullptr, oldMassBalance = nullptr;
    Matrix solidOnGlacier = nullptr, liquidOnGlacier = nullptr, totalOnGlacier = nullptr;
    Matrix snowtempOnGlacier = nullptr, surftempOnGlacier = nullptr;
    Matrix oldGlacierFraction = nullptr, oldGlacierCodes = nullptr;
    Matrix meltOnGlacier = nullptr, evaporationOnGlacier = nullptr;
    GlacierList glacierList;  // `glaciers` and `glacierIndex`

    // Permafrost ("[permafrost]"); on exactly when snowFreeDays is bound.
    PermafrostParameters permafrost;
    Matrix thawCoefficient = nullptr, thawDepth = nullptr, rootDepth = nullptr;
    Matrix snowFreeDays = nullptr, snowCoverDays = nullptr;

    // Slides (methods 6 to 9, 12, 14).
    Matrix slideFraction[5] = {};  // 1..4: up, left, right, down
    Matrix slopeAngle = nullptr, maxDeposition = nullptr;
    Matrix elevOrderRow = nullptr, elevOrderCol = nullptr;
    Matrix inputMass = nullptr, mobileMass = nullptr, depositionGrid = nullptr;

    std::optional<std::string> storageFileName;

  private:
    using Statistic = ModuleStatistic;
    enum Output {
        kRain,
        kSnow,
        kSnowDays,
        kSnowAge,
        kAlbedo,
        kOutflow,
        kMeltOnly,
        kSolid,
        kLiquid,
        kTotal,
        kPackTemperature,
        kSurfaceTemperature,
        kInputMass,
        kMobileMass,
        kDeposition,
        kOutputCount
    };
    enum GlacierOutput {
        kFirnMelt,
        kIceMelt,
        kSnowMeltOnGlaciers,
        kGlacierMeltTotal,
        kStorageWithoutGlaciers,
        kFirnStack,
        kFirnWaterEquivalent,
        kMassBalance,
        kOldMassBalance,
        kMassBalanceSubbasin,
        kMassBalanceGlacierPart,
        kSolidOnGlacier,
        kLiquidOnGlacier,
        kTotalOnGlacier,
        kMeltOnGlacier,
        kSurfaceTemperatureOnGlacier,
        kSnowTemperatureOnGlacier,
        kEvaporationOnGlacier,
        kThawDepth,
        kGlacierOutputCount
    };

    void construct(const std::string& section);
    // The glacier and permafrost parts of the set-up and tear-down.
    void readGlacierSection();
    void createGlacierStatistic(GlacierOutput o, const char* header, int precision, bool subbasins);
    void registerGlacierGrids(int& position);
    void buildFirnStack(int position);
    void setupPermafrost(int& position);
    void releaseGlacierData();
    // Slides: maximum deposition, visiting order and the slide grids; the pass.
    void registerSlideGrids(int& position);
    void slidePass();
    void groupSlideRounds();
    // The glacier parts of the step.
    void addGlacierStatistics();
    void routeGlacierRunoff();
    bool annualUpdateDue(long hour, long day, long month) const;
    void annualGlacierUpdate();
    // A grid of the module: 0 (inside) where mask is not nodata, nodata elsewhere, over
    // rows first..last.
    Matrix createOwnGrid(int position, const SnowOutput& out, const std::string& internalName,
                         Matrix mask, double inside, long first, long last);
    Matrix readOwnGrid(int position, const SnowOutput& out, const std::string& internalName,
                       int fillCode, bool wholeRows);
    void readSection(const std::string& section);
    void refuseUnsupported(const std::string& section);
    void createStatistics();
    void bindInputs();
    void registerGrids();
    Matrix registerOwnGrid(int position, const SnowOutput& out, const std::string& internalName,
                           bool fromFile, bool wholeRows, double inside);
    bool computedCell(int row, int col) const;
    bool ownCell(int row, int col) const;
    // The rows of one grid row that the step reads and writes, bound once per row so
    // that the cell loop indexes plain arrays; absent grids stay null.
    struct RowData {
        int row = 0;
        const double *zone = nullptr, *regions = nullptr, *masterHru = nullptr;
        const double *temperature = nullptr, *nightTemperature = nullptr, *elevation = nullptr;
        const double *landuse = nullptr, *deposition = nullptr, *wind = nullptr;
        const double *vapor = nullptr, *humidity = nullptr, *cloudiness = nullptr;
        const double *radiation = nullptr, *surfaceTemperature = nullptr;
        const double *radiationCorrection = nullptr, *lakeCodes = nullptr, *ponding = nullptr;
        double *input = nullptr, *albedo = nullptr, *S = nullptr, *L = nullptr, *total = nullptr;
        double *days = nullptr, *age = nullptr, *snowIn = nullptr, *rainIn = nullptr;
        double *outflow = nullptr, *meltOnly = nullptr, *TS = nullptr, *Ts = nullptr;
        double* evaporation = nullptr;
    };
    RowData bindRow(int row) const;
    bool computedCell(const RowData& r, int col) const;
    // computeSnowCell without the virtual call, for the cell loop.
    double pointModel(int row, int col, double& snowShare, double& S, double& L, double t, double w,
                      double& total, double& TS, double& Ts, double& evaporation, bool noSplit);
    double pointModel(const RowData& r, int col, double& snowShare, double& S, double& L, double t,
                      double w, double& total, double& TS, double& Ts, double& evaporation,
                      bool noSplit);
    // The share of the input that falls as snow at t (none on a lake with water).
    double snowShareAt(const RowData& r, int col, double t) const;
    // Fills the other inputs of one call and runs the point model on the storages.
    template <bool EnergyBalance>
    double runCall(const RowData& r, int col, snow::CallInput& in, double w, double& S, double& L,
                   double& total, double& TS, double& Ts, double& evaporation) const;
    // The rows of the glacier and permafrost grids of one grid row.
    struct GlacierRowData {
        const double *fraction = nullptr, *debris = nullptr, *radiation = nullptr;
        const double* code = nullptr;
        double *ice = nullptr, *firn = nullptr, *oldFraction = nullptr;
        double *Sg = nullptr, *Lg = nullptr, *totalG = nullptr, *meltG = nullptr;
        double *TSg = nullptr, *Tsg = nullptr, *evaporationG = nullptr;
        double* firnTotal = nullptr;
        double** firnLevels = nullptr;  // [column][level]
        const double* thawCoefficient = nullptr;
        double *thaw = nullptr, *root = nullptr, *freeDays = nullptr, *coverDays = nullptr;
    };
    GlacierRowData bindGlacierRow(int row) const;
    template <bool EnergyBalance>
    void computeCell(const RowData& r, const GlacierRowData& gr, int col,
                     const snow::StepSettings& step, long day, long month, long year);
    // The glacier branch of methods 1, 2, 11 and 12 for a cell with glacier fraction above 0.
    void computeGlacierCell(const RowData& r, const GlacierRowData& gr, int col, double& S,
                            double& L, const snow::StepSettings& step);
    void meltIceAndFirn(const RowData& r, const GlacierRowData& gr, int col, double mg,
                        const snow::StepSettings& step);
    void permafrostCell(const GlacierRowData& gr, int col, double swe, double stepsPerDayValue);
    // Room for the cells of altitude-shifted land-use classes in a row.
    struct ShiftScratch {
        std::vector<int> found, lo, hi, first, previous, positions;
        std::vector<double> altitude, values;
        void resize(size_t width) {
            for (std::vector<int>* v : {&found, &lo, &hi, &first, &previous, &positions})
                v->resize(width);
            altitude.resize(width);
            values.resize(width);
        }
    };
    // Room for one row of the index methods, one per thread.
    struct RowScratch {
        std::vector<double> values;
        std::vector<int> columns, later;
        ShiftScratch shifted;
    };
    template <bool EnergyBalance>
    void computeRow(int row, const snow::StepSettings& step, long day, long month, long year,
                    RowScratch& scratch);
    // The land-use albedo of a cell (before: its albedo, kept without a class).
    double groundAlbedo(const RowData& r, int col, double before, long day, long month, long year);
    // The temperature index (methods 1 and 10) without tracers, lakes, a night call,
    // glaciers or permafrost:
    // computeIndexCells does the cells first..last of a row in one loop.
    bool plainIndexStep() const;
    // Whether every cell first..last of the row is computed (false may also mean that the
    // quick check cannot tell).
    bool allComputed(const RowData& r, int first, int last) const;
    // indexCells: the cells' step and snow albedo, with the comparisons of Order.
    template <class Order, bool Redistribution>
    static void indexCells(const SnowParameters& p, double stepsPerDay, const RowData& r, int first,
                           int last, double* exponent);
    template <bool Redistribution>
    void computeIndexCells(const RowData& r, int first, int last, const snow::StepSettings& step,
                           long day, long month, long year, RowScratch& scratch);
    // computeIndexCells' work, in vectors of the default width, in AVX2 and in AVX-512 ones.
    template <bool Redistribution>
    void indexRun(const RowData& r, int first, int last, const snow::StepSettings& step, long day,
                  long month, long year, RowScratch& scratch);
    template <bool Redistribution>
    void indexRunFour(const RowData& r, int first, int last, const snow::StepSettings& step,
                      long day, long month, long year, RowScratch& scratch);
    template <bool Redistribution>
    void indexRunEight(const RowData& r, int first, int last, const snow::StepSettings& step,
                       long day, long month, long year, RowScratch& scratch);
    // The land-use albedo of the step's day of every class whose lookup is the same for
    // all its cells, so that snow-free cells need no lookup.
    struct GroundAlbedo {
        double albedo = 0;
        bool cached = false;
        bool perCell = false;  // moves with the altitude only: kept per cell for the day
        int shifted = -1;      // else the position in shiftedAlbedo_
    };
    // A cell's lookup of a class whose fix points move with the altitude only, kept for the
    // rest of the day (the lookup depends on nothing else).
    struct DayAlbedo {
        int day = -1, code = -1;  // day: ModelDate::dayNumber
        double altitude = 0, albedo = 0;
    };
    // A class whose fix points move with the altitude only, on the step's day: at() gives
    // its lookup's values at the altitudes of some cells, or false where a shifted day
    // leaves -1..366 (the lookup itself then reports the error).
    struct ShiftedAlbedo {
        int code = 0, count = 0, doy = 0, day0 = 0;
        std::vector<int> days;
        std::vector<double> shift, albedo;
        bool at(const double* altitude, double* values, int cells, ShiftScratch& s) const;
    };
    void cacheGroundAlbedo(long day, long month, long year);
    // The land-use albedo of the snow-free cells bare[0..count-1] of a row.
    void groundAlbedoCells(const RowData& r, const int* bare, int count, long day, long month,
                           long year, RowScratch& scratch);
    void addStatistics();
    void writeOutputs();
    bool energyBalance() const;

    bool active_ = false;
    SnowOutput outputs_[kOutputCount];
    Statistic statistics_[kOutputCount];
    SnowOutput glacierOutputs_[kGlacierOutputCount];
    Statistic glacierStatistics_[kGlacierOutputCount];
    int glacierPositions_[kGlacierOutputCount] = {};
    bool glaciersPresent_ = false;
    bool permafrostOn_ = false;
    // The on-glacier storages of glacier methods 1 and 2, outside the grid table.
    std::vector<MatrixHolder> staticGlacierStorages_;
    // Slides: valid cells in visiting order (linear indices) and, per cell of that
    // order, which of up, left, right, down lies in the same zone (bits 0..3). Snow slides
    // only within a zone, so the cells are grouped by zone, each group in visiting order.
    std::vector<std::int32_t> slideOrder_;
    std::vector<std::uint8_t> slideNeighbours_;
    // The visiting order in rounds (positions in slideOrder_, round i from
    // slideRoundStarts_[i] to slideRoundStarts_[i + 1]): the cells of a round touch no cell in
    // common, and a cell comes in a later round than every earlier cell of the visiting order
    // that touches one of its cells, so the rounds slide in parallel, each cell seeing what it
    // sees in visiting order.
    std::vector<std::int32_t> slideRounds_;
    std::vector<std::size_t> slideRoundStarts_;
    std::FILE* stateFile_ = nullptr;
    std::pair<long, long> firnStackRows_{0, -1};
    // Per subbasin and step: cells, weight and the glacier melt sums of the runoff.
    struct RunoffSums {
        double cells = 0, area = 0, ice = 0, firn = 0, snow = 0;
    };
    std::vector<RunoffSums> runoffSums_;
    // What a statistics object's addValue would add to one zone.
    struct StatisticSums {
        double n = 0, rel = 0, sx = 0;
        void add(double value, double weight, double w) {
            n += weight;
            rel += w * weight;
            sx += value * w * weight;
        }
    };
    struct GlacierZoneSums {
        int zone = 0;
        StatisticSums storage;  // snow storage without glaciers
    };
    struct GlacierSubbasinSums {
        int subbasin = 0;
        // Firn, ice and snow-on-glacier melt, firn water equivalent, the two mass balances.
        StatisticSums stat[6];
        RunoffSums runoff;
    };
    struct GlacierRowSums {
        std::vector<GlacierZoneSums> zones;
        std::vector<GlacierSubbasinSums> subbasins;
    };
    std::vector<GlacierRowSums> glacierRowSums_;  // per row, kept from step to step
    RowZoneSums statisticSums_;  // the tracers', thaw depth's and temperatures' zone sums
    int positions_[kOutputCount] = {};
    int snowFractionPosition_ = 0, rainFractionPosition_ = 0, outflowPosition_ = 0,
        meltOnlyPosition_ = 0, snowAgePosition_ = 0, snowDaysPosition_ = 0;
    bool wholeGrid_ = false;
    long gridFirstRow_ = 0, gridLastRow_ = 0;
    snow::StepSettings step_;
    std::vector<GroundAlbedo> groundAlbedo_;  // by land-use class, for the step's day
    std::vector<ShiftedAlbedo> shiftedAlbedo_;
    std::vector<DayAlbedo> dayAlbedo_;  // per cell, row * (ncols + 1) + col
    int stepDay_ = -1;                  // the step's ModelDate::dayNumber
    ModelDate stepDate_;                // day, month and year of the step
};
