// ParameterGridState: the control-file reader's handles on the per-layer vegetation
// parameter grids, the phenology state grids and the stacks it made for them; and the
// operations that make, advance and release them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/memoryhandling.h"

class modelobject;

// One grid per vegetation layer (index 1..L) with its grid-table position.
struct LayerGridSet {
    std::vector<Matrix> data;
    std::vector<int> position;
    void resize(int layers) {
        data.assign(layers + 1, nullptr);
        position.assign(layers + 1, 0);
    }
};

struct ParameterGridState {
    // The per-layer grids, in the order in which they are taken or made.
    enum Layer {
        kRootDepth,
        kCoverage,
        kLeafArea,
        kCanopyResistance,
        kInterceptionResistance,
        kRoughness,
        kVegetationStart,
        kVegetationStop,
        kVegetationDuration,
        kForcingSum,
        kPhenoStart,
        kChillingSum,
        kForcingThreshold,
        kLayerGridCount
    };
    static constexpr std::array<const char*, kLayerGridCount> kLayerNames = {
        "root_depth",
        "vegetation_coverage_degree",
        "leaf_area_index",
        "SurfaceCanopyResistance",
        "SurfaceIntercepResistance",
        "RoughnessLength",
        "VegetationStart",
        "VegetationStop",
        "VegetationDuration",
        "SumOfForcingUnits",
        "Pheno_start",
        "SumOfChillingUnits",
        "FStar_ForcingThreshold"};

    int layers = 0;  // 0: no parameter grids were made
    std::array<LayerGridSet, kLayerGridCount> grid;
    std::vector<Matrix3d> sampleDays;  // "MultipleStartTimes" stacks, layers 1..L
    std::vector<int> sampleDayPositions;

    Matrix albedo = nullptr;
    Matrix evaporationResistance = nullptr;
    int evaporationResistancePosition = 0;
    Matrix temperatureAvg = nullptr;
    int temperatureAvgPosition = 0;
    Matrix leafFall = nullptr;
    Matrix movingAvg7 = nullptr;
    int movingAvg7Position = 0;
    Matrix3d movingAvg7Stack = nullptr;

    bool dynamicPhenologyUsed = false;
    bool sampleDaysUsed = false;
    int maxFixpointCount = 0;
    int movingAverageDays = 0;
    int firstSampleDayPosition = 0;  // layer 1's "MultipleStartTimes" when made here

    // Looked up at the first daily step that needs them.
    Matrix temperature = nullptr;
    Matrix meanThetaInRootZone = nullptr;

    // Stacks made here, released at the tear-down (rows first..last, levels).
    struct OwnedStack {
        Matrix3d stack;
        long firstRow, lastRow;
    };
    std::vector<OwnedStack> ownedStacks;
    std::string sampleDayEndFile;  // layer 1's stack is written once more under this name
    int sampleDayLevels = 0;

    // The daily update has not fired yet; the minutes of the steps since the first.
    bool dailyUpdateSeen = false;
    bool dailyUpdateWarningGiven = false;
    double minutesWithoutDailyUpdate = 0;
};

// What the parameter-grid operations work on besides the state: the reader's model
// object (geometry, calendar, grid table, land-use tables, log), its land-use layer grids
// (element 0 the "landuse" grid), the rows of the grids made here and the reader's count
// of the grids it owns.
struct ParameterGridOwner {
    modelobject& reader;
    ParameterGridState& state;
    const std::vector<Matrix>& landuseLayers;
    long firstRow, lastRow;
    int& ownGridCount;
};

// Takes or makes the per-layer parameter grids and fills them for the start date.
void makeParameterGrids(ParameterGridOwner& owner, int layers);
// Every model step: sums the day's temperature, counts the vegetation period and, at the
// step that ends the day, refreshes the parameter grids.
// allParameters: every parameter from the table, whatever the classes' masks.
void stepParameterGrids(ParameterGridOwner& owner, long hour, long day, long month, long year,
                        int stepMinutes, bool allParameters = false);
// The daily refresh of the parameter grids from the land-use table.
void refreshParameterGrids(ParameterGridOwner& owner, long hour, long day, long month, long year,
                           int layers, bool allParameters = false);
// The soil-water grids that follow the deepest root depth of a cell (mm; rows of the
// model): the root zone's water and capacity and those of the zone below.
struct RootZoneWaterGrids {
    Matrix rootZoneWater = nullptr, rootZoneCapacity = nullptr;
    Matrix lowerZoneWater = nullptr, lowerZoneCapacity = nullptr;
};
// stepParameterGrids with every parameter; at the daily refresh the water of every
// valid cell whose deepest root depth changed is moved (moveRootZoneWater).
void stepParameterGridsWithRootZoneWater(ParameterGridOwner& owner, long hour, long day, long month,
                                         long year, int stepMinutes,
                                         const RootZoneWaterGrids& water);
// The daily advance of the dynamic phenology on day of year dayOfYear.
void advanceDynamicPhenology(modelobject& reader, ParameterGridState& state,
                             const std::vector<Matrix>& landuseLayers, int dayOfYear, int layers);
// Writes the end file of the sample days, releases the stacks made here and resets state.
void releaseParameterGridState(modelobject& reader, ParameterGridState& state);
