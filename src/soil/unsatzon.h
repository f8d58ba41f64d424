// unsatzonmodellklasse: the unsaturated-zone module: one soil column per cell with
// Richards-equation water movement, macropores, root uptake, soil heat, river exchange,
// flow-time zones of the subbasin runoff and the lake set-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/riverflowtable.h"
#include "core/teilmod.h"
#include "core/zonerecord.h"
#include "soil/columnwater.h"
#include "soil/riverexchange.h"
#include "soil/rootuptake.h"
#include "soil/soilcolumn.h"
#include "soil/soilheat.h"
#include "tables/soiltypeentry.h"

class unsatzonmodellklasse : public teilmodellklasse {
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
    };

    // "[heat_transfer]" values the heat operations read.
    struct HeatSettings {
        int method = 0;
        double lamWater = 0.5562;
        double lamIce = 2.33;
        double latHeat = 334000;
        double rhoWater = 1000;
    };

    // Reads the module header of "[sectionName]".
    unsatzonmodellklasse(const ModelSetup& setup, const std::string& sectionName, int& status,
                         int subSteps);

    virtual double darcyFlux(double k, double hUpper, double hLower, double dzUpper,
                             double dzLower);
    virtual double limitInterlayerFlux(soilcolumn::ColumnView& c, int j, double qUpper, double qj,
                                       double qLower, double dt);
    virtual double meanThetaBetweenDepths(int soilType, const double* theta, int mode, double upper,
                                          double lower);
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

    // The Richards iteration of one internal step of one cell: passes and last change.
    soilcolumn::RichardsResult solveRichards(soilcolumn::ColumnView& c,
                                             const soilcolumn::WaterCell& cell,
                                             soilcolumn::RiverCell* river, double input, double dt);
    // The cell's values of the water operations and of the river exchange.
    soilcolumn::WaterCell waterCell(int row, int col) const;
    soilcolumn::RiverCell riverCell(int row, int col);
    // River exchange and macropores run in the cell under the lake flow control.
    bool lakeAllowsFlow(int row, int col) const;
    // A cell of this process.
    bool ownCell(int row, int col) const;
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

    // Flow-time zones: zone counts per subbasin (maxzeit) and the records
    // [tracer][subbasin][zone 0..count] of direct runoff and interflow.
    std::vector<double> zoneCounts;
    std::vector<std::vector<std::vector<zonerecord>>> zoneFZT_QD;
    std::vector<std::vector<std::vector<zonerecord>>> zoneFZT_QI;

    std::unique_ptr<riverflow_table> riverTable;

  private:
    void saturateLakeCell(int row, int col);
};
