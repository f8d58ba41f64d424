// Snow evaporation and real evapotranspiration totals: the snow cover meets the demand
// top layer first, the glacier share meets the whole demand on its own, the energy
// balance leaves no demand under snow, and the cell total of the step.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/gridtablefixture.h"
#include "surface/etpetr.h"
#include "tables/multilayerlanduseentry.h"

namespace {

using testsupport::GridTableFixture;
using testsupport::kNodata;
using testsupport::TestGrid;

// Each test drives the evapotranspiration module on a grid of a single cell. The fixture's model()
// registers the input grids, writes this control section and constructs the module from it. A test
// then hands over the snow grid and snow method where it needs them, writes demand or flux values
// straight into the module's grids through cell(), runs one step function and reads the same grids
// back. model() has to come first, because demand() and cell() look grids up by name in the table.
const std::string kSection =
    "[evapotranspiration]\n1 flow control\n60 minutes\n1 method\n"
    "1.0 1.0 1.1 1.2 1.3 1.3 1.3 1.2 1.1 1.0 1.0 1.0\n"
    "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22\n1.0 fk\n"
    "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
    "evar.asc\n0\nevar.stat 0\nevs.asc\n0\nevs.stat 0\neip.asc\n0\neip.stat 0\nrad.stat 0\n"
    "0.2 1.0 -0.3 0.1\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n5000\n"
    "4 5 6 7 7 7 7 7 6 5 4 3\n0.6 0.1\n";

class RealEvapotranspirationTest : public GridTableFixture {
  protected:
    // One cell, two vegetation layers, the inputs of Penman-Monteith.
    verdunstungsmodellklasse* model(double glacierShare = -1) {
        resize(1, 1, 100);
        int next = 6;
        auto input = [&](const std::string& name, double value) {
            named[name] = add(next++, name, name + ".asc", 1, 1, value);
        };
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, double>>{{"temperature", 5},
                                                         {"wind_speed", 2},
                                                         {"air_humidity", 0.6},
                                                         {"global_radiation", 300},
                                                         {"SurfaceEvaporationResistance", 250},
                                                         {"albedo", 0.2},
                                                         {"landuse", 1}})
            input(name, value);
        // The landuse input is 1, so entry 1 carries the two layers and entry 0 stays at its
        // defaults. The setup gets a raw pointer into this vector, which is a member so that it
        // outlives model(); resizing it later would leave that pointer dangling.
        types.assign(2, multilayerlanduseentry{});
        types[1].layerCount = 2;
        setup.multilayerTable = types.data();
        for (int k = 1; k <= 2; ++k) {
            const std::string n = std::to_string(k);
            for (const char* base :
                 {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                  "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
                input(base + n, 1);
        }
        // A negative share, the default, leaves the glacier grids out of the table altogether,
        // whereas a share of 0 would still add them.
        if (glacierShare >= 0) {
            input("GlacierizedCells", glacierShare);
            input("SnowEvaporation_onGlacier", 0);
            input("TotalSnowStorage_onGlacier", 100);
            input("SolidSnowStorage_onGlacier", 100);
        }
        writeControl(kSection);
        // Starts at a value other than 0, so a constructor that never sets the status fails the
        // check below.
        int status = -1;
        module = std::make_unique<verdunstungsmodellklasse>(setup, "evapotranspiration", status);
        EXPECT_EQ(status, 0) << log();
        return module.get();
    }
    // Returns a reference into the grid, so the tests use it both to set a value and to check it.
    // Grids are indexed from 1.
    double& cell(const std::string& internalName) {
        const int i = find(internalName);
        EXPECT_GT(i, 0) << internalName;
        return table[i].data[1][1];
    }
    // The demand of the Part's example: 1.5 and 1 mm transpiration, 0.5 mm soil.
    void demand() {
        cell("pot_transpiration1") = 1.5;
        cell("pot_transpiration2") = 1;
        cell("potential_evaporation") = 0.5;
        cell("snow_evaporation") = 0;
    }
    // Runs before the members are destroyed, so the snow grid and the land use entries still exist
    // while the module cleans up. The pointer is null if a test never called model().
    void TearDown() override {
        if (module) module->deleteModule();
    }

    std::vector<multilayerlanduseentry> types;
    std::map<std::string, TestGrid*> named;
    std::unique_ptr<verdunstungsmodellklasse> module;
    TestGrid snow{1, 1, 2};
};

TEST_F(RealEvapotranspirationTest, WithoutSnowModuleNothingChanges) {
    verdunstungsmodellklasse* m = model();
    demand();
    // Neither a snow grid nor a snow method was set, so the demand must come through untouched.
    m->computeSnowEvaporation(12, 1, 2, 2001);
    EXPECT_EQ(cell("pot_transpiration1"), 1.5);
    EXPECT_EQ(cell("potential_evaporation"), 0.5);
    EXPECT_EQ(cell("snow_evaporation"), 0);
}

TEST_F(RealEvapotranspirationTest, SnowMeetsTheDemandTopLayerFirst) {
    verdunstungsmodellklasse* m = model();
    m->setSolidSnowStorage(snow.get());
    m->setSnowMethod(1);
    demand();
    m->computeSnowEvaporation(12, 1, 2, 2001);
    // The 2 mm of snow cover layer 1 in full (1.5 mm), and the remaining 0.5 mm meet half of layer
    // 2's 1 mm. Nothing is left for the soil, whose 0.5 mm demand stays.
    EXPECT_DOUBLE_EQ(cell("snow_evaporation"), 2);
    EXPECT_DOUBLE_EQ(cell("pot_transpiration1"), 0);
    EXPECT_DOUBLE_EQ(cell("pot_transpiration2"), 0.5);
    EXPECT_DOUBLE_EQ(cell("potential_evaporation"), 0.5);
    EXPECT_DOUBLE_EQ(snow[1][1], 0);
}

TEST_F(RealEvapotranspirationTest, GlacierShareMeetsTheWholeDemand) {
    verdunstungsmodellklasse* m = model(0.4);
    // Well above the 3 mm demand, so the storage does not limit evaporation here.
    snow[1][1] = 50;
    m->setSolidSnowStorage(snow.get());
    m->setSnowMethod(1);
    demand();
    m->computeSnowEvaporation(12, 1, 2, 2001);
    // Each share evaporates the full 3 mm per unit of its own area.
    EXPECT_DOUBLE_EQ(cell("snow_evaporation"), 3);
    EXPECT_DOUBLE_EQ(cell("SnowEvaporation_onGlacier"), 3);
    EXPECT_DOUBLE_EQ(snow[1][1], 47);
    EXPECT_DOUBLE_EQ(cell("SolidSnowStorage_onGlacier"), 97);
    EXPECT_DOUBLE_EQ(cell("pot_transpiration1"), 0);
    EXPECT_DOUBLE_EQ(cell("potential_evaporation"), 0);
}

TEST_F(RealEvapotranspirationTest, EnergyBalanceLeavesNoDemandUnderSnow) {
    verdunstungsmodellklasse* m = model();
    m->setSolidSnowStorage(snow.get());
    m->setSnowMethod(5);
    demand();
    // Set beforehand to show that with method 5 the call clears the demand but neither recomputes
    // this value nor draws on the snow storage.
    cell("snow_evaporation") = 0.7;
    m->computeSnowEvaporation(12, 1, 2, 2001);
    EXPECT_EQ(cell("pot_transpiration1"), 0);
    EXPECT_EQ(cell("pot_transpiration2"), 0);
    EXPECT_EQ(cell("potential_evaporation"), 0);
    EXPECT_EQ(cell("snow_evaporation"), 0.7);
    EXPECT_EQ(snow[1][1], 2);
}

TEST_F(RealEvapotranspirationTest, CellTotalOfTheStep) {
    verdunstungsmodellklasse* m = model();
    cell("snow_evaporation") = 0.25;
    cell("real_evaporation") = 0.125;
    cell("real_transpiration1") = 0.5;
    cell("real_transpiration2") = 1;
    // Index 0 holds the cell total. The nonzero start tells adding from overwriting: the first
    // step gives 0.0625 + 0.25 = 0.3125, the second replaces that with 3.875.
    cell("real_transpiration0") = 0.0625;
    // Before the interception grid exists only the snow evaporation is added.
    m->startTimeStep(12, 1, 2, 2001);
    m->runSubStep();
    m->endTimeStep(12, 1, 2, 2001);
    EXPECT_DOUBLE_EQ(cell("real_transpiration0"), 0.0625 + 0.25);
    // With it, the total is interception + snow + soil + the layers.
    add(90, "interception_evaporation0", "ei.asc", 1, 1, 2);
    // This step leaves out runSubStep, and the full total is still expected.
    m->startTimeStep(13, 1, 2, 2001);
    m->endTimeStep(13, 1, 2, 2001);
    EXPECT_DOUBLE_EQ(cell("real_transpiration0"), 2 + 0.25 + 0.125 + 0.5 + 1);
}

}  // namespace
