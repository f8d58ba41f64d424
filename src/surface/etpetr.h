// verdunstungsmodellklasse: the evapotranspiration module: per cell and step the
// shortwave radiation, relative sunshine and cloudiness, and the potential transpiration,
// interception evaporation (per vegetation layer, layer 0 the cell total) and soil
// evaporation by Penman-Monteith, or by Hamon, Wendling or Haude for daily steps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/rowzonesums.h"
#include "core/teilmod.h"
#include "core/vecmath.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"
#include "surface/etpparameters.h"
#include "surface/radiationmodel.h"

class ParallelErrors;

class verdunstungsmodellklasse : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "evapotranspiration"); status
    // receives 0 or the error code that stopped the construction (103 for anything that
    // is not a code).
    verdunstungsmodellklasse(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~verdunstungsmodellklasse() override = default;

    // The widest vectors the potential step may take its rows in (by default the widest
    // the processor has); the results are the same bits in every width.
    static void allowVectorLanes(vecmath::Lanes widest);
    // The potential step takes a row in blocks of this many columns: few enough that the
    // block's buffers (about 50 of them) stay in the nearer caches between its passes,
    // enough that the work of each block and pass is shared by many cells.
    static constexpr int kRowBlock = 128;

    void deleteModule() override;
    void setSubSteps(int count) override { subSteps = count; }
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override {
        teilmodellklasse::initTracers(status, count, table, references, referenceCount);
    }
    void clearTracers() override { teilmodellklasse::clearTracers(); }

    // Appends the buffered lines of every statistics file.
    virtual void flushStatistics();
    // Real roots of x^2 + p x + q = 0 (x1 <= x2); returns their number.
    virtual int solveQuadratic(double& x1, double& x2, double p, double q);
    virtual void setSolidSnowStorage(Matrix grid);
    virtual void setRadiationCorrection(Matrix grid);
    // The potential evapotranspiration of the step.
    virtual void computePotentialEvapotranspiration(long hour, long day, long month, long year);
    virtual void readLakeModel(const std::string& sectionText);
    virtual void setSnowMethod(int method) { snowMethod = method; }
    // The real part of the step: snow evaporation before interception and snow, the
    // start, the sub-steps (nothing to do) and the real totals after the sub-steps.
    virtual void computeSnowEvaporation(long hour, long day, long month, long year);
    virtual void startTimeStep(long hour, long day, long month, long year);
    virtual void runSubStep() {}
    virtual void endTimeStep(long hour, long day, long month, long year);
    // A soil-bucket variant of the real evapotranspiration (not part of the time loop).
    virtual void linkSoilStorage();
    virtual void computeBucketEvapotranspiration(long hour, long day, long month, long year);

    EvapotranspirationParameters params;
    int vegetationLayers = 1;
    int availabilityMask = 0;
    int netRadiationGiven = 0;

    // Inputs (none where not looked up).
    Matrix temperatureGrid = nullptr, nightTemperatureGrid = nullptr, elevationGrid = nullptr;
    Matrix radiationGrid = nullptr, sunshineGrid = nullptr, vaporPressureGrid = nullptr;
    Matrix humidityGrid = nullptr, airPressureGrid = nullptr, windSpeedGrid = nullptr;
    Matrix albedoGrid = nullptr, soilEvaporationResistance = nullptr, glacierFractionGrid = nullptr;
    // Per layer 0..vegetationLayers (entry 0 of landuseGrids: the multilayer type).
    std::vector<Matrix> landuseGrids, leafAreaIndex, rootDepth, vegetationCoverage,
        canopyResistance, interceptionResistance, roughnessLength;
    Matrix radiationCorrection = nullptr, solidSnowStorage = nullptr;
    int snowMethod = 0;
    // The snow on glaciers and the interception evaporation, found on first use.
    Matrix glacierSnowEvaporation = nullptr, glacierSolidSnow = nullptr;
    int glacierGridsPending = 1;
    Matrix interceptionEvaporation = nullptr;
    int interceptionLinked = 0;
    Matrix soilStorage = nullptr, availableSoilMoisture = nullptr;

    // "[lake_model]".
    int lakeFlowControl = 0, lakeInitMethod = 0;
    double openWaterAlbedo = 0, openWaterRoughness = 0;
    Matrix lakeCodes = nullptr, pondingStorage = nullptr;

    // Own grids; per layer 0..vegetationLayers.
    std::vector<Matrix> potentialTranspiration, realTranspiration, potentialInterceptionEvap;
    Matrix potentialEvaporation = nullptr, realEvaporation = nullptr, snowEvaporation = nullptr;
    Matrix correctedRadiation = nullptr, cloudinessGrid = nullptr, sunshineCarry = nullptr;

    // Step values.
    radiation::StepSun sun;
    int dayOfYear = 0;
    double stepAmplitude = 0, seasonalShift = 0;
    int sunshineCarryActive = 0, sunshineCarryCount = 0;

    // One statistics file with its own copy of the zone table.
    using Statistic = ModuleStatistic;
    std::vector<Statistic> etpStatistics, eipStatistics, etrStatistics;
    Statistic potentialEvaporationStatistics, realEvaporationStatistics, snowEvaporationStatistics,
        radiationStatistics, cloudinessStatistics;

  private:
    void construct(const std::string& section);
    void readSection(const std::string& section);
    double readNumber(const std::string& what);
    void checkSettings();
    void findSunshineThreshold();
    void lookUpInputs();
    void registerGrids();
    void createStatistics();
    void createStatistic(Statistic& s, const StatisticsFile& file, const std::string& fileName,
                         const std::string& header, const std::string& moduleName, int decimals);
    int freePosition(const char* message, const char* end);
    Matrix registerOwnGrid(int position, const std::string& fileName,
                           const std::string& internalName, int writeCode, long first, long last,
                           double inside);
    bool ownCell(int row, int col) const;

    void prepareSun(long day, long month);
    void carrySunshine();
    void computeCells(long day, long month, const std::vector<zonalstatistic*>& slots);
    // The step's values every row shares and one thread's row buffers.
    struct RowStep;
    struct RowWork;
    void computeRow(const RowStep& shared, RowWork& w, ParallelErrors& errors, int row,
                    vecmath::Lanes lanes);
    // A row's columns in blocks of kRowBlock, each by the copy for the lanes (kLanes: the
    // doubles per vector of that copy).
    template <int kLanes>
    void computeBlock(const RowStep& shared, RowWork& w, int row, ColumnRange range);
    void computeBlockFour(const RowStep& shared, RowWork& w, int row, ColumnRange range);
    void computeBlockEight(const RowStep& shared, RowWork& w, int row, ColumnRange range);
    void copyResponseUnits();
    void addStatistics();
    // The statistics the cell loop sums itself (one slot per file, null where a file
    // takes nothing this step); empty when they are added after the loop instead
    // (response units copy values after it, weighted statistics).
    std::vector<zonalstatistic*> cellLoopStatistics() const;
    void addRowSums(const std::vector<zonalstatistic*>& slots);
    // The range of the day's air pressures of the step, false where none is known.
    bool dayPressureRange(double& low, double& high) const;

    // Zone sums of one row of the cell loop: one statistic slot, one zone.
    struct RowSum {
        int slot, zone;
        double n, sx;
    };
    std::vector<std::vector<RowSum>> rowSums_;
    void storeStepDate(long hour, long day, long month, long year);
    void linkInterception();
    void clearRealSums();
    void storeRealLines(long hour, long day, long month, long year);
    double glacierShare(int row, int col) const;

    bool active_ = false;
    std::vector<int> etpPositions_, eipPositions_, etrPositions_;
    int potentialEvaporationPosition_ = 0;
    int realEvaporationPosition_ = 0;
    int snowEvaporationPosition_ = 0;
    // The end of step's zone sums of the real evapotranspiration; the targets of the layers.
    RowZoneSums realSums_;
    std::vector<int> realTargets_;
};
