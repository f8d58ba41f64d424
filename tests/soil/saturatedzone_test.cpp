// The saturated part of a column on a three-layer column of 0.1 m layers
// (z = 0, -0.1, -0.2, -0.3; theta_s 0.4, field capacity 0.25); expected values by hand.
#include "soil/saturatedzone.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using soilcolumn::SubStepCounts;

// Checks the groundwater bookkeeping of a soil column against hand-worked numbers: aligning heat
// and water sub-steps, the recharge that follows from a moved water table, moving the table to an
// imposed level, and the drainable pore space. The table-driven tests loop over named cases and
// print the name or inputs on failure. They share one three-layer column, whose arrays are handed
// to the functions as raw pointers, so the arrays must outlive each call.
constexpr double kTol = 1e-12;

// Layers count from 1, and slot 0 is not a layer. In z it holds the surface, so layer j lies
// between z[j - 1] and z[j]: a table at -0.15 is in layer 2.
struct Layers {
    std::array<double, 4> dz{0.1, 0.1, 0.1, 0.1};
    std::array<double, 4> sat{0.4, 0.4, 0.4, 0.4};
    // Saturation less field capacity, 0.4 - 0.25 = 0.15, is the share of a layer's volume that
    // drains when the table falls.
    std::array<double, 4> fc{0.25, 0.25, 0.25, 0.25};
    std::array<double, 4> z{0, -0.1, -0.2, -0.3};
};

TEST(SubStepCounts, HeatAndWaterCountsAlign) {
    struct Case {
        int heat, water;
        // Initialised as water, heat, heat per water, the reverse of the order of the two inputs:
        // heat 6 and water 2 expect {2, 8, 4}, that is 2 water steps with 4 heat steps in each.
        SubStepCounts expected;
    };
    const std::vector<Case> cases = {
        {1, 1, {1, 1, 1}},     // no heat: one of each
        {3, 1, {1, 4, 4}},     // k > 2m: k rounded up past the next multiple of m
        {6, 2, {2, 8, 4}},     // 6 is a multiple of 2 and still becomes 8
        {2, 1, {2, 2, 1}},     // m < k <= 2m: m takes k
        {1, 12, {12, 12, 1}},  // k <= m: k takes m
    };
    for (const Case& c : cases) {
        const SubStepCounts s = soilcolumn::alignSubSteps(c.heat, c.water);
        EXPECT_EQ(s.water, c.expected.water) << c.heat << " " << c.water;
        EXPECT_EQ(s.heat, c.expected.heat) << c.heat << " " << c.water;
        EXPECT_EQ(s.heatPerWater, c.expected.heatPerWater) << c.heat << " " << c.water;
    }
    // A fastest layer of 100 s under a shortest step of 300 s: 3600 / 300.
    EXPECT_EQ(soilcolumn::dynamicSubStepCount(3600, 300, 100), 12);
    EXPECT_EQ(soilcolumn::dynamicSubStepCount(3600, 300, 1000), 4);  // ceil(3.6)
    // 3600 / 7200 is below one, and the count still comes to a whole step.
    EXPECT_EQ(soilcolumn::dynamicSubStepCount(3600, 300, 7200), 1);
}

TEST(GroundwaterRecharge, StorageChangeOfTheTableMove) {
    struct Case {
        const char* name;
        int oldLayer, newLayer;
        double oldLevel, newLevel;
        // Where theta and thetaOld differ, the choice of array shows in the result. The case
        // rising within layer 2 holds 0.39 now and 0.3 before; only the old 0.3 gives an
        // unsaturated content of 0.2 and so the deficit 0.4 - 0.2 = 0.2 used in its expected
        // value.
        std::array<double, 4> theta, thetaOld, rates;
        double baseflow;
        bool groundwaterModel;
        double expected;  // mm
    };
    // Unsaturated part of layer 2 with the table at -0.15 and theta 0.3:
    // (0.1 * 0.3 - 0.05 * 0.4) / 0.05 = 0.2.
    const std::vector<Case> cases = {
        {"unchanged table: outflow terms only",
         2,
         2,
         -0.15,
         -0.15,
         {0, .3, .3, .4},
         {0, .3, .3, .4},
         {2e-7, 0, 0, 0},
         1e-6,
         false,
         (1e-6 + 2e-7) * 1000},
        {"river terms with the groundwater model",
         2,
         2,
         -0.15,
         -0.15,
         {0, .3, .3, .4},
         {0, .3, .3, .4},
         {0, 0, 0, 0},
         1e-6,
         true,
         (1e-6 + 3e-7 - 1e-7) * 1000},
        {"falling in layer 2",
         2,
         2,
         -0.12,
         -0.15,
         {0, .3, .3, .4},
         {0, .3, .3, .4},
         {0, 0, 0, 0},
         0,
         false,
         -0.03 * 0.2 * 1000},
        {"rising in layer 2 uses the old contents",
         2,
         2,
         -0.15,
         -0.12,
         {0, .3, .39, .4},
         {0, .3, .3, .4},
         {0, 0, 0, 0},
         0,
         false,
         0.03 * 0.2 * 1000},
        // (-0.05 + 0.1) * (0.4 - (0.35 - 1000 * 1e-6 / 0.1)) + (0.4 - 0.35) * 0.1
        {"rose into layer 1",
         2,
         1,
         -0.15,
         -0.05,
         {0, .35, .4, .4},
         {0, .3, .35, .4},
         {0, 1e-6, 0, 0},
         0,
         false,
         (0.05 * 0.06 + 0.005) * 1000},
        // (-0.2 + 0.12) * (0.4 - 0.3) - 0.1 * (0.4 - 0.38)
        {"fell into layer 3",
         2,
         3,
         -0.12,
         -0.25,
         {0, .3, .3, .38},
         {0, .3, .4, .4},
         {0, 0, 0, 0},
         0,
         false,
         (-0.008 - 0.002) * 1000},
    };
    const Layers l;
    const std::array<double, 4> q{0, 0, 0, 0};
    for (const Case& c : cases) {
        soilcolumn::RechargeInput in;
        in.oldLayer = c.oldLayer;
        in.newLayer = c.newLayer;
        in.oldLevel = c.oldLevel;
        in.newLevel = c.newLevel;
        in.subStep = 1000;
        in.factor = 1000;
        in.z = l.z.data();
        in.theta = c.theta.data();
        in.thetaSat = l.sat.data();
        in.thetaOld = c.thetaOld.data();
        in.rates = c.rates.data();
        in.dz = l.dz.data();
        in.qDown = q.data();
        // The river terms are nonzero in every case, but only the groundwater model case expects
        // them, as outflow less inflow. The other cases thus also check that they stay out of the
        // sum.
        in.riverIn = 1e-7;
        in.riverOut = 3e-7;
        in.baseflow = c.baseflow;
        in.groundwaterModel = c.groundwaterModel;
        EXPECT_NEAR(soilcolumn::groundwaterRecharge(in), c.expected, 1e-9) << c.name;
    }
}

TEST(GroundwaterRecharge, ExternalTableTakesTheFluxIntoTheGroundwaterLayer) {
    const Layers l;
    // Negative fluxes point downward, and the recharge expected from them is positive.
    const std::array<double, 4> q{0, -1e-7, -2e-7, 0}, zero{};
    soilcolumn::RechargeInput in;
    in.externalTable = true;
    in.factor = 3600;
    in.qDown = q.data();
    in.z = l.z.data();
    in.theta = in.thetaOld = in.rates = zero.data();
    in.baseflow = 1;  // ignored
    // The flux into layer 3 is the one through its top, q[2]. For layer 1 below it is q[0], which
    // is zero, whereas q[1] would not be.
    in.newLayer = 3;
    EXPECT_NEAR(soilcolumn::groundwaterRecharge(in), 3600 * 2e-7, kTol);
    in.newLayer = 1;
    EXPECT_EQ(soilcolumn::groundwaterRecharge(in), 0);
}

TEST(ExternalGroundwaterTable, FallsAndRises) {
    struct Case {
        const char* name;
        int g;
        double h, table;
        std::array<double, 4> theta;
        // Negative when water leaves the column, positive when it is taken up. A rise within layer
        // 2 from -0.15 to -0.12 at theta 0.3 takes 0.03 * (0.4 - 0.3) = 0.003 m, or 3 mm, which
        // lifts theta by 0.003 / 0.1 to 0.33.
        double balance;  // mm
        int layer;
        // A level below the profile is replaced by the bottom, -0.3, but one above the surface is
        // kept at 0.2. There only the uptake is capped: 0.25 * 0.1 m would overfill layer 1, which
        // has room for 0.01 m, or 10 mm.
        double usedTable;
        std::array<double, 4> after;
    };
    const std::vector<Case> cases = {
        // 0.15 * 0.03 m drained from layer 2
        {"fall within the layer",
         2,
         -0.12,
         -0.15,
         {0, .3, .4, .4},
         -4.5,
         2,
         -0.15,
         {0, .3, .355, .4}},
        // 0.15 * (0.05 + 0.1 + 0.05)
        {"fall over two layers",
         1,
         -0.05,
         -0.25,
         {0, .4, .4, .4},
         -30,
         3,
         -0.25,
         {0, .325, .25, .325}},
        {"below the profile: placed at the bottom",
         2,
         -0.1,
         -0.5,
         {0, .3, .4, .4},
         -30,
         3,
         -0.3,
         {0, .3, .25, .25}},
        {"rise within the layer", 2, -0.15, -0.12, {0, .3, .3, .4}, 3, 2, -0.12, {0, .3, .33, .4}},
        // layer 3 whole deficit 0.005, layer 2 saturated 0.01, layer 1 0.05 * 0.2
        {"rise over layers", 3, -0.25, -0.05, {0, .2, .3, .35}, 25, 1, -0.05, {0, .3, .4, .4}},
        {"above the surface: layer 1 at most saturated",
         1,
         -0.05,
         0.2,
         {0, .3, .4, .4},
         10,
         1,
         0.2,
         {0, .4, .4, .4}},
    };
    const Layers l;
    for (const Case& c : cases) {
        // The call changes the contents in place, so each case works on its own copy.
        std::array<double, 4> theta = c.theta;
        const soilcolumn::TableColumn column{3,           l.dz.data(), l.sat.data(),
                                             l.fc.data(), l.z.data(),  theta.data()};
        const auto r = soilcolumn::imposeGroundwaterTable(column, c.g, c.h, c.table);
        EXPECT_NEAR(r.balance, c.balance, 1e-9) << c.name;
        EXPECT_EQ(r.layer, c.layer) << c.name;
        EXPECT_DOUBLE_EQ(r.table, c.usedTable) << c.name;
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(theta[k], c.after[k], kTol) << c.name << " " << k;
    }
}

TEST(FreePoreVolume, SumsFromTheGroundwaterLayerAboveTheBottom) {
    const Layers l;
    // 1000 * 0.1 * 0.15 per layer, the bottom layer not counted
    EXPECT_NEAR(soilcolumn::freePoreVolume(3, 1, l.dz.data(), l.sat.data(), l.fc.data()), 30, 1e-9);
    EXPECT_NEAR(soilcolumn::freePoreVolume(3, 2, l.dz.data(), l.sat.data(), l.fc.data()), 15, 1e-9);
    // With the table in the bottom layer no layer is left to count, so the sum is exactly zero and
    // needs no tolerance.
    EXPECT_EQ(soilcolumn::freePoreVolume(3, 3, l.dz.data(), l.sat.data(), l.fc.data()), 0);
}

}  // namespace
