// interzeptionsmodellklasse: the interception module: per cell and vegetation layer an
// interception storage filled by the layer's covered part, the throughfall passed down
// to the ground ("throughfall0"), and the evaporation from the storage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/rowzonesums.h"
#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"

class interzeptionsmodellklasse : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "interception_model"); status
    // receives 0 or the error code (103 for anything that is not a code).
    interzeptionsmodellklasse(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~interzeptionsmodellklasse() override = default;

    void deleteModule() override;
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;
    void runTimeStep(long hour, long day, long month, long year) override;
    virtual void flushStatistics();
    virtual int getMethod();

    int interceptionMethod = 0;
    int vegetationLayers = 1;
    double maxWaterLayerThickness = 0;
    Matrix waterInput = nullptr, glacierFractionGrid = nullptr;
    std::vector<Matrix> landuseGrids, leafAreaIndex, vegetationCoverage;   // 1..n
    std::vector<Matrix> potTranspiration, potInterceptionEvap;             // 0..n
    std::vector<Matrix> storageGrids, evaporationGrids, throughfallGrids;  // 0..n
    std::vector<int> storageGridIndex, evaporationGridIndex, throughfallGridIndex;

  private:
    using Statistic = ModuleStatistic;
    struct Names {
        std::string throughfall, evaporation, storage;
        std::string throughfallStatistics, evaporationStatistics, storageStatistics;
    };

    void construct(const std::string& section);
    void readSection(const std::string& section);
    void setUp();
    bool ownCell(int row, int col) const;
    void computeCell(int row, int col);
    void addStatistics();
    // Tracer n of the one-layer cell: storage and throughfall concentrations from the
    // input, the storage before and after filling, the overflow and the throughfall
    // before it.
    void carryTracer(int n, int row, int col, double input, double coverage, double before,
                     double filled, double overflow, double throughfall);
    void addTracerStatistics(int row, int col, RowZoneSums::Row& sums, int firstTarget);

    bool active_ = false;
    Names layer0_;
    int throughfallWriteCode_ = 0, evaporationWriteCode_ = 0, storageWriteCode_ = 0;
    int throughfallStatisticsCode_ = 0, evaporationStatisticsCode_ = 0, storageStatisticsCode_ = 0;
    std::vector<Names> names_;  // 0..n
    std::vector<Statistic> evaporationStatistics_, storageStatistics_, throughfallStatistics_;
    std::vector<long> storageRows_;  // first and last row of every storage grid
    RowZoneSums statisticSums_;
};
