// The per-cell phenology rules without a model: forcing, moisture stress, the current
// sample day, and rules A to D on one cell, against values worked out by hand.
#include "tables/phenologyrules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tables/landuseentry.h"

namespace {

using phenology::CellDay;
using phenology::CellState;

constexpr double kNodata = -9999;

// A class of the given method with fix points 1..n (entry 0 unused).
landuseentry phenologyClass(int method, std::vector<int> julDays = {0},
                            std::vector<double> thresholds = {}) {
    landuseentry c;
    c.method = method;
    c.fixpointCount = static_cast<int>(julDays.size()) - 1;
    thresholds.resize(julDays.size(), -1);
    c.JulDays = std::move(julDays);
    c.ForcingThreshold = std::move(thresholds);
    return c;
}

// One cell's state with its sample days, leaf-fall day and cold-day count.
struct Cell {
    double forcing = 0, start = -1, chilling = 0, threshold = 0;
    std::vector<double> sampleDays;
    double leafFall = 0, coldDays = 0;
    CellState state() {
        return CellState{forcing,
                         start,
                         chilling,
                         threshold,
                         sampleDays.empty() ? nullptr : sampleDays.data(),
                         &leafFall,
                         &coldDays};
    }
};

CellDay dayOf(int d, double temperature, double temperature7 = 0, double share = 0) {
    return CellDay{d, temperature, temperature7, share, kNodata};
}

// ---- forcing, stress, sample index ----------------------------------------------

TEST(PhenologyForcing, LogisticRateAboveTheBase) {
    // 28.4 / (1 + exp(-0.185 (T - base - 18.4))): half of 28.4 at base + 18.4, three
    // quarters where the exponential is 1/3, nothing at or below the base.
    const double quarter = std::log(3.0) / 0.185;
    struct Case {
        double t, base, expected;
    };
    for (const Case& k : std::vector<Case>{{5, 5, 0},
                                           {-2, 5, 0},
                                           {23.4, 5, 14.2},
                                           {18.4, 0, 14.2},
                                           {23.4 + quarter, 5, 21.3},
                                           {23.4 - quarter, 5, 7.1}})
        EXPECT_NEAR(phenology::forcingRate(k.t, k.base), k.expected, 1e-12) << k.t << " " << k.base;
}

TEST(PhenologyForcing, MoistureShareAndStress) {
    EXPECT_DOUBLE_EQ(phenology::moistureShare(90, 30), 0.5);  // 60 of the 120 above 30
    EXPECT_DOUBLE_EQ(phenology::moistureShare(150, 30), 1.0);
    EXPECT_DOUBLE_EQ(phenology::moistureShare(30, 30), 0.0);
    EXPECT_DOUBLE_EQ(phenology::moistureShare(10, 30), 0.0);

    landuseentry c = phenologyClass(3);
    EXPECT_DOUBLE_EQ(phenology::stressed(c, 0.5, 8), 8);  // no stress factor
    c.StressFactorDynPhen = 2;
    EXPECT_DOUBLE_EQ(phenology::stressed(c, 0.5, 8), 16);  // (2 * 0.5 + 1) * 8
    EXPECT_DOUBLE_EQ(phenology::stressed(c, 0, 8), 8);
}

TEST(PhenologySampleDays, CurrentIndexWalksToTheFirstDayNotPassed) {
    struct Case {
        std::vector<double> days;  // levels 0..3
        int d, expected;
    };
    for (const Case& k :
         std::vector<Case>{{{0, 100, 150, 250}, 50, 1},
                           {{0, 100, 150, 250}, 100, 1},
                           {{0, 100, 150, 250}, 120, 2},
                           {{0, 100, 150, 250}, 200, 3},
                           {{0, 100, 150, 250}, 300, 3},  // past the last fix point: the last one
                           {{0, -1, 150, 250}, 200, 1},   // the first day not yet set
                           {{0, 100, -1, 250}, 200, 2},   // an unset day is current
                           {{0, 100, kNodata, kNodata}, 200, 1}})
        EXPECT_EQ(phenology::currentSampleIndex(k.days.data(), 3, k.d, kNodata), k.expected)
            << k.d << " " << k.days[1] << " " << k.days[2];
}

TEST(PhenologySampleDays, ReachingAFixPointMovesTheNextByItsOffset) {
    const landuseentry c = phenologyClass(6, {0, 100, 150, 250});
    std::vector<double> m{0, 100, 150, 250};
    phenology::advanceSampleDays(m.data(), c, 1, 70);
    EXPECT_EQ(m, (std::vector<double>{0, 70, 220, 250}));  // 70 + offset 150
    phenology::advanceSampleDays(m.data(), c, 3, 260);     // the last: nothing beyond it
    EXPECT_EQ(m, (std::vector<double>{0, 70, 220, 260}));
    phenology::advanceSampleDays(m.data(), c, 4, 270);  // no such fix point
    phenology::advanceSampleDays(m.data(), c, 0, 270);
    EXPECT_EQ(m, (std::vector<double>{0, 70, 220, 260}));
}

// ---- rule A: forcing until the threshold, reset day --------------------------------

TEST(PhenologyRuleA, ForcingStartsTheSeasonAboveTheThreshold) {
    landuseentry c = phenologyClass(3);
    c.DP1_t1_dorm = 60;
    c.DP1_T_Bf = 5;
    c.FStar = 110;
    c.JDReset_TStart = 330;
    struct Case {
        int d;
        double forcing, start, expectedForcing, expectedStart;
    };
    // At 23.4 degrees a day adds 14.2 units.
    for (const Case& k : std::vector<Case>{{70, 100, -1, 114.2, 70},
                                           {70, 90, -1, 104.2, -1},
                                           {50, 100, -1, 100, -1},   // still dormant
                                           {90, 100, 40, 100, 40}})  // season already on
    {
        Cell cell;
        cell.forcing = k.forcing;
        cell.start = k.start;
        CellState s = cell.state();
        phenology::forcingRule(c, dayOf(k.d, 23.4), s);
        EXPECT_NEAR(cell.forcing, k.expectedForcing, 1e-12) << k.d << " " << k.forcing;
        EXPECT_EQ(cell.start, k.expectedStart) << k.d << " " << k.forcing;
    }
}

TEST(PhenologyRuleA, MoistureStressRaisesTheForcing) {
    landuseentry c = phenologyClass(3);
    c.DP1_T_Bf = 5;
    c.FStar = 1000;
    c.StressFactorDynPhen = 2;
    Cell cell;
    CellState s = cell.state();
    phenology::forcingRule(c, dayOf(10, 23.4, 0, 0.25), s);
    EXPECT_NEAR(cell.forcing, 21.3, 1e-12);  // 14.2 * (2 * 0.25 + 1)
}

TEST(PhenologyRuleA, SeasonStartMovesTheSampleDaysOfMethodsFiveAndSix) {
    for (int method : {5, 6}) {
        landuseentry c = phenologyClass(method, {0, 100, 150});
        c.DP1_T_Bf = 5;
        c.FStar = 10;
        c.forcingFlag = true;
        Cell cell;
        cell.sampleDays = {0, 100, 150};
        CellState s = cell.state();
        phenology::forcingRule(c, dayOf(70, 23.4), s);
        EXPECT_EQ(cell.start, 70) << method;
        EXPECT_EQ(cell.sampleDays, (std::vector<double>{0, 70, 220})) << method;
    }
}

TEST(PhenologyRuleA, ResetDayClearsTheSeasonAndRestoresTheSampleDays) {
    // Method 5: a day with a threshold lies ahead of the reset day (-1) unless it is
    // already past; a day without one keeps its date.
    landuseentry c = phenologyClass(5, {0, 100, 20, 200}, {0, 50, 30, -1});
    c.JDReset_TStart = 40;
    c.DP1_t1_dorm = 400;
    Cell cell;
    cell.forcing = 55;
    cell.start = 120;
    cell.leafFall = 280;
    cell.sampleDays = {0, 1, 2, 3};
    CellState s = cell.state();
    phenology::forcingRule(c, dayOf(40, 10), s);
    EXPECT_EQ(cell.forcing, 0);
    EXPECT_EQ(cell.start, -1);
    EXPECT_EQ(cell.leafFall, 0);
    EXPECT_EQ(cell.sampleDays, (std::vector<double>{0, -1, 20, 200}));

    c.method = 3;  // other methods restore the dates
    cell.sampleDays = {0, 1, 2, 3};
    CellState again = cell.state();
    phenology::forcingRule(c, dayOf(40, 10), again);
    EXPECT_EQ(cell.sampleDays, (std::vector<double>{0, 100, 20, 200}));
}

// ---- rule B: chilling and its threshold ---------------------------------------------

TEST(PhenologyRuleB, ChillingUnitsRiseToOneAtTheOptimumAndFallToZero) {
    landuseentry c = phenologyClass(4);
    c.DP2_Offset_1 = -2;
    c.DP2_T_Bc = 2;
    c.DP2_Offset_2 = 10;
    c.DP2_t0_dorm = 280;
    c.DP2_t1_dorm = 60;
    c.DP2_T_Bf = 5;
    c.JDReset_TStart = 330;
    struct Case {
        int d;
        double t, chill;
    };
    // Linear from -2 (0) to 2 (1), then down to 10 (0); only from day 280 to day 59.
    for (const Case& k : std::vector<Case>{{300, -3, 0},
                                           {300, -2, 0},
                                           {300, 0, 0.5},
                                           {300, 2, 1},
                                           {300, 6, 0.5},
                                           {300, 10, 0},
                                           {20, 1, 0.75},
                                           {150, 1, 0}}) {
        Cell cell;
        cell.chilling = 1;
        cell.start = 100;
        cell.threshold = 1e9;
        CellState s = cell.state();
        phenology::chillingRule(c, dayOf(k.d, k.t), s);
        EXPECT_DOUBLE_EQ(cell.chilling, 1 + k.chill) << k.d << " " << k.t;
    }
}

TEST(PhenologyRuleB, ThresholdFromTheChillingThenForcingToTheStart) {
    landuseentry c = phenologyClass(4);
    c.DP2_Offset_1 = -2;
    c.DP2_T_Bc = 2;
    c.DP2_Offset_2 = 10;
    c.DP2_t0_dorm = 280;
    c.DP2_t1_dorm = 60;
    c.DP2_T_Bf = 5;
    c.DP2_Par_a = 80;
    c.DP2_Par_b = -std::log(2.0) / 10;  // ten chilling units halve the threshold
    c.JDReset_TStart = 330;

    Cell cell;
    cell.chilling = 10;
    CellState s = cell.state();
    phenology::chillingRule(c, dayOf(59, 20), s);  // warm: no chilling, threshold set
    EXPECT_DOUBLE_EQ(cell.chilling, 10);
    EXPECT_NEAR(cell.threshold, 40, 1e-12);

    cell.forcing = 30;
    phenology::chillingRule(c, dayOf(70, 23.4), s);  // 30 + 14.2 > 40
    EXPECT_NEAR(cell.forcing, 44.2, 1e-12);
    EXPECT_EQ(cell.start, 70);

    phenology::chillingRule(c, dayOf(279, 0), s);  // the day before the dormancy
    EXPECT_EQ(cell.chilling, 0);
    phenology::chillingRule(c, dayOf(330, 20), s);
    EXPECT_EQ(cell.forcing, 0);
    EXPECT_EQ(cell.start, -1);
}

// ---- rule C: sample days by forcing thresholds -----------------------------------------

TEST(PhenologyRuleC, ThresholdOrLatestDayFixesTheSampleDay) {
    landuseentry c = phenologyClass(5, {0, 100, 200}, {0, 50, -1});
    c.DP1_T_Bf = 5;
    struct Case {
        int d;
        double forcing, t;
        std::vector<double> expectedDays;
        double expectedForcing;
    };
    for (const Case& k :
         std::vector<Case>{{90, 45, 10, {50, 90, 200}, 50},  // 45 + 5 reaches 50 on day 90
                           {90, 40, 10, {0, -1, 200}, 45},   // not yet
                           {100, 0, 5, {50, 100, 200}, 0},   // the latest day fixes it anyway
                           {1, 80, 10, {0, -1, 200}, 0}}) {  // new year: all thresholds ahead again
        Cell cell;
        cell.forcing = k.forcing;
        cell.sampleDays = {0, -1, 200};
        CellState s = cell.state();
        phenology::sampleDayRule(c, dayOf(k.d, k.t), s);
        EXPECT_EQ(cell.sampleDays, k.expectedDays) << k.d << " " << k.forcing;
        EXPECT_DOUBLE_EQ(cell.forcing, k.expectedForcing) << k.d << " " << k.forcing;
    }
    Cell without;
    without.forcing = 7;
    CellState s = without.state();
    phenology::sampleDayRule(c, dayOf(90, 30), s);
    EXPECT_EQ(without.forcing, 7);  // without sample days the rule does nothing
}

// ---- rule D: dormancy, season start and leaf fall ---------------------------------------

class PhenologyRuleD : public ::testing::Test {
  protected:
    PhenologyRuleD() : c(phenologyClass(6, {0, 100, 150, 250})) {
        c.DP4_t0_dorm = 300;
        c.DP4_t1_dorm = 60;
        c.DP4_T0 = 5;
        c.DP4_T1 = 0;
        c.DP4_Par_a = 200;
        c.DP4_Par_b = -20;
        c.DP4_T_xylstop = 10;
        c.DP4_t_xs1 = 200;
        c.DP4_SPSLF = 3;
        c.JDReset_TStart = 330;
        cell.sampleDays = {0, 100, 150, 250};
    }
    void advance(int d, double t, double t7 = 20) {
        CellState s = cell.state();
        phenology::dormancyRule(c, dayOf(d, t, t7), s);
    }
    landuseentry c;
    Cell cell;
};

TEST_F(PhenologyRuleD, ColdDaysCountInTheDormancyAndBeforeTheStart) {
    struct Case {
        int d;
        double start, t, added;
    };
    for (const Case& k : std::vector<Case>{{310, 100, 3, 1},
                                           {310, 100, 5, 1},
                                           {310, 100, 6, 0},
                                           {150, 100, 3, 0},  // season on, not dormant
                                           {40, -1, 3, 1}}) {
        cell.chilling = 2;
        cell.start = k.start;
        cell.threshold = 1e9;
        advance(k.d, k.t);
        EXPECT_EQ(cell.chilling, 2 + k.added) << k.d << " " << k.t;
    }
}

TEST_F(PhenologyRuleD, ThresholdFallsWithTheLogarithmOfTheChilling) {
    cell.chilling = std::exp(2.0) - 1;  // one more cold day gives e^2
    advance(59, 3);
    EXPECT_NEAR(cell.threshold, 160, 1e-9);  // 200 - 20 * 2
    cell.chilling = 0;
    advance(59, 20);
    EXPECT_EQ(cell.threshold, 200);  // no chilling: a
}

TEST_F(PhenologyRuleD, SeasonStartMovesTheSampleDays) {
    cell.forcing = 150;
    cell.threshold = 160;
    advance(70, 12);  // 150 + 12 > 160
    EXPECT_EQ(cell.forcing, 162);
    EXPECT_EQ(cell.start, 70);
    EXPECT_EQ(cell.sampleDays, (std::vector<double>{0, 70, 220, 250}));
    EXPECT_EQ(cell.threshold, 160);  // kept once the season is on
}

TEST_F(PhenologyRuleD, LeafFallAfterFiveColdDaysOrOnItsLatestDay) {
    struct Case {
        int d;
        double t7, coldDays;
        std::vector<double> days;
        double expectedColdDays, expectedLeafFall;
        std::vector<double> expectedDays;
    };
    for (const Case& k : std::vector<Case>{
             {220, 8, 4, {0, 70, 220, 250}, 5, 220, {0, 70, 220, 220}},  // fifth cold day
             {220, 8, 3, {0, 70, 220, 250}, 4, 0, {0, 70, 220, 250}},
             {220, 12, 3, {0, 70, 220, 250}, 0, 0, {0, 70, 220, 250}},     // warm: count anew
             {250, 12, 0, {0, 70, 220, 250}, 0, 250, {0, 70, 220, 250}},   // latest day
             {225, 8, 4, {0, 70, 230, 250}, 5, 225, {0, 70, 224, 225}},    // later day pulled in
             {225, 8, 4, {0, 120, 100, 250}, 5, 225, {0, 120, 224, 225}},  // out of order
             {190, 8, 4, {0, 70, 220, 250}, 4, 0, {0, 70, 220, 250}}}) {   // before t_xs1
        cell.start = 70;
        cell.threshold = 1e9;
        cell.leafFall = 0;
        cell.coldDays = k.coldDays;
        cell.sampleDays = k.days;
        advance(k.d, 15, k.t7);
        EXPECT_EQ(cell.coldDays, k.expectedColdDays) << k.d << " " << k.t7;
        EXPECT_EQ(cell.leafFall, k.expectedLeafFall) << k.d << " " << k.t7;
        EXPECT_EQ(cell.sampleDays, k.expectedDays) << k.d << " " << k.t7;
    }
}

TEST_F(PhenologyRuleD, ResetDayRestoresTheSampleDays) {
    cell.forcing = 300;
    cell.start = 70;
    cell.leafFall = 260;
    cell.sampleDays = {0, 70, 220, 260};
    cell.threshold = 1e9;
    advance(330, 20);
    EXPECT_EQ(cell.forcing, 0);
    EXPECT_EQ(cell.start, -1);
    EXPECT_EQ(cell.leafFall, 0);
    EXPECT_EQ(cell.sampleDays, (std::vector<double>{0, 100, 150, 250}));
}

// ---- the rule of each method ------------------------------------------------------------

TEST(PhenologyMethod, EachMethodItsRuleAndRuleAWhileTheFlagIsSet) {
    // Rule A forces from base 5 (14.2 at 23.4), B from a base where the exponential is 3
    // (7.1), C by degrees over base 5 (18.4), D by degrees over 0 (23.4).
    struct Case {
        int method;
        bool flag;
        double expectedForcing;
    };
    for (const Case& k : std::vector<Case>{{3, false, 14.2},
                                           {4, false, 7.1},
                                           {5, false, 18.4},
                                           {6, false, 23.4},
                                           {4, true, 14.2},
                                           {5, true, 14.2},
                                           {6, true, 14.2}}) {
        landuseentry c = phenologyClass(k.method, {0, 300}, {0, 1000});
        c.forcingFlag = k.flag;
        c.DP1_T_Bf = 5;
        c.FStar = c.DP2_t0_dorm = c.DP4_t0_dorm = 1000;
        c.DP2_T_Bf = 5 + std::log(3.0) / 0.185;
        c.DP2_t1_dorm = 10;
        c.DP4_t_xs1 = 1000;
        c.JDReset_TStart = 1000;
        Cell cell;
        cell.threshold = 1000;
        cell.sampleDays = {0, -1};
        CellState s = cell.state();
        phenology::advanceCell(c, dayOf(100, 23.4), s);
        EXPECT_NEAR(cell.forcing, k.expectedForcing, 1e-12) << k.method << " " << k.flag;
    }
}

}  // namespace
