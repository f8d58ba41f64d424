// schneemodellklasse: the snow module: per cell and step the rain/snow split of the
// water input, the snow pack with its melt, refreezing and sublimation, the outflow of
// the snow cover, snow days, snow age and the albedo of the snow.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"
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
    virtual double computeSeasonalMeltFactor(long day, long month);
    virtual double computeSaturationVaporPressureIce(double t);
    virtual void readLakeModel(const std::string& sectionText);
    virtual int getSnowMethod();
    virtual void selectWaterInput(bool interceptionRunsFirst);
    virtual void bindThroughfallInput();

    // The parallel bodies of the step.
    void computeSnowRows();
    void copyFromMasterCellsRows();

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

  private:
    struct Statistic {
        std::vector<zonerecord> zones;
        zonerecord* zoneArray = nullptr;
        std::unique_ptr<zonalstatistic> file;
    };
    struct OwnGrid {
        int position = 0;
        long firstRow = 0, lastRow = 0;
    };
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
        kOutputCount
    };

    void construct(const std::string& section);
    void readSection(const std::string& section);
    void refuseUnsupported(const std::string& section);
    void createStatistics();
    void bindInputs();
    void registerGrids();
    Matrix registerOwnGrid(int position, const SnowOutput& out, const std::string& internalName,
                           bool fromFile, bool wholeRows, double inside, double outside);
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
    template <bool EnergyBalance>
    void computeCell(const RowData& r, int col, const snow::StepSettings& step, long day,
                     long month, long year);
    template <bool EnergyBalance>
    void computeRow(int row, const snow::StepSettings& step, long day, long month, long year);
    // The land-use albedo of a cell (before: its albedo, kept without a class).
    double groundAlbedo(const RowData& r, int col, double before, long day, long month,
                        long year) const;
    // The temperature index (methods 1 and 10) without tracers, lakes or a night call:
    // computeIndexCells does the cells first..last of a row in one loop.
    bool plainIndexStep() const;
    template <bool Redistribution>
    void computeIndexCells(const RowData& r, int first, int last, const snow::StepSettings& step,
                           long day, long month, long year);
    // The land-use albedo of the step's day of every class whose lookup is the same for
    // all its cells, so that snow-free cells need no lookup.
    struct GroundAlbedo {
        double albedo = 0;
        bool cached = false;
    };
    void cacheGroundAlbedo(long day, long month, long year);
    void addStatistics();
    void writeOutputs();
    bool energyBalance() const;

    bool active_ = false;
    SnowOutput outputs_[kOutputCount];
    Statistic statistics_[kOutputCount];
    std::vector<OwnGrid> ownGrids_;
    int positions_[kOutputCount] = {};
    int snowFractionPosition_ = 0, rainFractionPosition_ = 0, outflowPosition_ = 0,
        meltOnlyPosition_ = 0, snowAgePosition_ = 0, snowDaysPosition_ = 0;
    bool wholeGrid_ = false;
    long gridFirstRow_ = 0, gridLastRow_ = 0;
    snow::StepSettings step_;
    std::vector<GroundAlbedo> groundAlbedo_;  // by land-use class, for the step's day
    ModelDate stepDate_;                      // day, month and year of the step
};
