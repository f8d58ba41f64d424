// irrigationclass: the irrigation module: every step the amount each cell is irrigated
// by the rule of its irrigation code, limited by the pumpable pore volume (groundwater) or
// by what the reservoirs and rivers of the discharge routing give (surface water), added
// to "precipitation"; the surface-water demand per subbasin goes to the routing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/riverflowtable.h"
#include "core/rowzonesums.h"
#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"

class irrigationclass : public teilmodellklasse {
  public:
    // setup carries the zone data of the unsaturated zone and the irrigation table;
    // status: 0 or the error code.
    irrigationclass(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~irrigationclass() override;

    void deleteModule() override;
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;
    void runTimeStep(long hour, long day, long month, long year) override;

    virtual void setQg(double** table);
    // The surface-water records (one per subbasin index): the demand the routing takes.
    virtual zonerecord* getSurfaceIrrigation();
    virtual void setRiverRecords(riverflow_table* table);
    virtual void setMaxIrrigation(double** maxirrig, double** fromReservoirs);
    virtual void setRoutingTarget(int** targets);
    virtual void setAbfrel(double** shares);
    virtual void linkTracerStorage();
    virtual void flushStatistics();

    bool active() const { return active_; }

    // Grids found at construction.
    Matrix precipitation = nullptr, irrigationCodes = nullptr, maxPumping = nullptr,
           amounts = nullptr, rootZoneTheta = nullptr, soilMoistureLow = nullptr,
           soilMoistureHigh = nullptr, etrToEtp = nullptr, rootDepth = nullptr;
    int amountsPosition = 0;
    std::vector<IrrigationLimits> rules;  // 1..count
    // From the discharge routing and the unsaturated zone (not owned).
    double** maxirrig = nullptr;
    double** maxirrigFromReservoirs = nullptr;
    int** routingTarget = nullptr;
    double** abfrel = nullptr;
    riverflow_table* riverRecords = nullptr;
    double** Qg = nullptr;
    std::vector<Matrix> storageConcentration;  // 1..tracers: the soil's groundwater layer

    // The zone-sum records of the two statistics, 0..zone count.
    const std::vector<zonerecord>& groundwaterRecords() const { return groundwater_.zones; }
    const std::vector<zonerecord>& surfaceRecords() const { return surface_.zones; }

  private:
    struct Statistic {
        std::vector<zonerecord> zones;
        zonerecord* zoneArray = nullptr;
        std::unique_ptr<zonalstatistic> file;
        std::string fileName;
        int code = 0;
        int target = -1;  // of the step's zone sums
    };
    void construct(const std::string& section);
    void createStatistic(Statistic& s, const std::string& header);
    // The cell's weight in the zone sums (its relative cell area, 1 without).
    double cellWeight(int row, int col) const;
    void add(RowZoneSums::Row& sums, const Statistic& s, int row, int col, int zone,
             double value) const;
    // The amount of one cell of the first pass (its rule, groundwater cap, statistics).
    void cellDemand(RowZoneSums::Row& sums, int row, int col, int zone, double dt, long day,
                    long month);
    void serveSurfaceWater(double dt);
    void lowerRiver(int subbasin, double take, double dt);
    void addToPrecipitation();
    void writeOutputs(long hour, long day, long month, long year);
    // The zone index of a cell, -1 where the zone grid holds no zone.
    int zoneOf(int row, int col) const;
    // The cell's rule (nullptr for a code outside the table).
    const IrrigationLimits* ruleOf(int row, int col) const;

    bool active_ = false;
    Statistic groundwater_, surface_;
    // The step's zone sums: the two statistics, then the tracers' files (-1 where off).
    RowZoneSums statisticSums_;
    std::vector<int> tracerTargets_;
};
