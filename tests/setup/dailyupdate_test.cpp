// The daily parameter update over a season: the dynamic phenology of each method on
// single cells against sums computed by hand from the rules, the vegetation period and
// its marks, the day's mean temperature, hourly steps and thread-count independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "parametergridfixture.h"

namespace {

using paramtest::kNodata;
using paramtest::Rows;

struct Date {
    int day, month;
};
// Day and month of day of year d in 2001 (a common year).
Date dateOf(int d) {
    const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 1;
    while (d > lengths[month]) d -= lengths[month++];
    return {d, month};
}

const char* kCommonKeys =
    "RootDist = 1; TReduWet = 0.9; HReduDry = 3; Albedo = 0.1 0.1 0.1 0.1;\n"
    "  rsc = 50 50 50 50; Z0 = 0.1 0.1 0.1 0.1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n";

// Four cells, one class each: DynamicPhenology_1, _2, _3 and _4.
std::string phenologyTable() {
    const std::string common = kCommonKeys;
    return "1 dp1 method = DynamicPhenology_1 {\n  " + common +
           "  JulDays = 40 -1 30 300; LAI = 1 2 5 3; VCF = 0.1 0.2 0.3 0.4;\n"
           "  F* = 50; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330;\n"
           "  maxStartJDforDP1 = 200; }\n"
           "2 dp2 method = DynamicPhenology_2 {\n  " +
           common +
           "  JulDays = 40 -1 30 300; LAI = 1 2 5 3; VCF = 0.1 0.2 0.3 0.4;\n"
           "  F* = 50; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330;\n"
           "  maxStartJDforDP1 = 200; DP2_t0_dorm = 300; DP2_t1_dorm = 40; DP2_T_Bf = 4;\n"
           "  DP2_T_Bc = 3; DP2_Par_a = 300; DP2_Par_b = -0.01; }\n"
           "3 dp3 method = DynamicPhenology_3 {\n"
           "  RootDist = 1; TReduWet = 0.9; HReduDry = 3; Albedo = 0.1 0.1 0.1;\n"
           "  rsc = 50 50 50; Z0 = 0.1 0.1 0.1; RootDepth = 1 1 1; AltDep = 0 0 0;\n"
           "  JulDays = 1 150 366; ForcingThreshold = -1 400 -1; LAI = 1 2 3;\n"
           "  VCF = 0.2 0.6 0.8; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 330;\n"
           "  maxStartJDforDP1 = 200; }\n"
           "4 dp4 method = DynamicPhenology_4 {\n  " +
           common +
           "  JulDays = 60 40 300 366; LAI = 1 2 5 3; VCF = 0.1 0.2 0.3 0.4;\n"
           "  F* = 50; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330;\n"
           "  maxStartJDforDP1 = 200; DP4_t0_dorm = 250; DP4_t1_dorm = 30; DP4_T0 = 5;\n"
           "  DP4_T1 = 2; DP4_Par_a = 100; DP4_Par_b = -20; DP4_T_xylstop = 7;\n"
           "  DP4_t_xs1 = 200; DP4_SPSLF = 3; }\n";
}

class DailyUpdate : public paramtest::ParameterGridTest {
  protected:
    // One row of four cells, classes 1..4, daily steps stamped hour 24.
    void setUpPhenology() {
        setGrids({{1, 1, 1, 1}}, {{400, 400, 400, 400}});
        addGrid("albedo", constant(0.5));
        setLayers({{{1, 2, 3, 4}}});
        temperature = addGrid("temperature", {{23.4, 2, 15, 3}});
        addGrid("Pheno_start1", constant(-1));  // the state of an earlier run: no start yet
        setTable(phenologyTable(), 4);
        setStart(1, 1, 2001);
        reader->minToIntEnd = 0;
        reader->generateMultiLayerParameterGrids(1);
    }
    void day(int d) {
        const Date date = dateOf(d);
        reader->updateActualParameters(24, date.day, date.month, 2001, 1440);
    }
    double* sampleDays(int col) { return grid("MultipleStartTimes1").stack[1][col]; }

    Matrix temperature = nullptr;
};

TEST_F(DailyUpdate, DynamicPhenology1StartsWhenTheForcingExceedsFStar) {
    setUpPhenology();
    // The forcing rate is the sigmoid 28.4 / (1 + exp(-0.185 (T - Tb - 18.4))); 23.4 degrees
    // over a base Tb of 5 sit at its midpoint, where exp(0) = 1 halves the maximum:
    // 28.4 / 2 = 14.2 a day from day 60, so 42.6 after three days and 56.8 after four.
    for (int d = 1; d <= 59; ++d) day(d);
    EXPECT_EQ(at("SumOfForcingUnits1", 1, 1), 0);
    EXPECT_EQ(at("Pheno_start1", 1, 1), -1);
    EXPECT_NEAR(at("leaf_area_index1", 1, 1), 1, 1e-12);  // held at the value before TStart
    for (int d = 60; d <= 62; ++d) day(d);
    EXPECT_NEAR(at("SumOfForcingUnits1", 1, 1), 42.6, 1e-9);
    EXPECT_EQ(at("Pheno_start1", 1, 1), -1);
    day(63);  // 56.8 > 50
    EXPECT_EQ(at("Pheno_start1", 1, 1), 63);
    EXPECT_NEAR(at("leaf_area_index1", 1, 1), 1, 1e-12);
    day(64);  // between TStart (63, value 2) and TStart + 30 (93, value 5)
    EXPECT_NEAR(at("leaf_area_index1", 1, 1), 2 + 3.0 / 30, 1e-12);
    EXPECT_NEAR(at("SumOfForcingUnits1", 1, 1), 56.8, 1e-9);  // no more forcing
    for (int d = 65; d <= 329; ++d) day(d);
    EXPECT_EQ(at("Pheno_start1", 1, 1), 63);
    day(330);  // JDReset_TStart
    EXPECT_EQ(at("Pheno_start1", 1, 1), -1);
    EXPECT_EQ(at("SumOfForcingUnits1", 1, 1), 0);
}

TEST_F(DailyUpdate, DynamicPhenology2ChillsThenSetsFStar) {
    setUpPhenology();
    // 2 degrees lies on the rising side of the triangle from -3.4 to the peak at 3.
    const double chill = (2 + 3.4) / (3 + 3.4);
    for (int d = 1; d <= 38; ++d) day(d);
    EXPECT_NEAR(at("SumOfChillingUnits1", 1, 2), 38 * chill, 1e-9);
    day(39);  // DP2_t1_dorm - 1: F* from the chilling sum
    EXPECT_NEAR(at("SumOfChillingUnits1", 1, 2), 39 * chill, 1e-9);
    EXPECT_NEAR(at("FStar_ForcingThreshold1", 1, 2), 300 * std::exp(-0.01 * 39 * chill), 1e-9);
    for (int d = 40; d <= 298; ++d) day(d);  // no chilling from DP2_t1_dorm on
    EXPECT_NEAR(at("SumOfChillingUnits1", 1, 2), 39 * chill, 1e-9);
    EXPECT_EQ(at("SumOfForcingUnits1", 1, 2), 0);  // 2 degrees is below the base of 4
    day(299);                                      // DP2_t0_dorm - 1: the chilling sum restarts
    EXPECT_EQ(at("SumOfChillingUnits1", 1, 2), 0);
    day(300);
    EXPECT_NEAR(at("SumOfChillingUnits1", 1, 2), chill, 1e-9);
}

TEST_F(DailyUpdate, DynamicPhenology3ReachesItsFixPointByForcing) {
    setUpPhenology();
    // Sample days at the start: fix point 2 waits for its forcing threshold.
    EXPECT_EQ(std::vector<double>(sampleDays(3), sampleDays(3) + 4),
              (std::vector<double>{0, 1, -1, 366}));
    day(1);  // January 1 resets the sum
    EXPECT_EQ(at("SumOfForcingUnits1", 1, 3), 0);
    for (int d = 2; d <= 20; ++d) day(d);
    // 10 degree-days a day from day 2: 190; interpolated by forcing between 0 and 400.
    EXPECT_NEAR(at("SumOfForcingUnits1", 1, 3), 190, 1e-9);
    EXPECT_NEAR(at("vegetation_coverage_degree1", 1, 3), 0.2 * 210 / 400 + 0.6 * 190 / 400, 1e-12);
    EXPECT_NEAR(at("leaf_area_index1", 1, 3), 1 * 210.0 / 400 + 2 * 190.0 / 400, 1e-12);
    for (int d = 21; d <= 40; ++d) day(d);
    EXPECT_EQ(sampleDays(3)[2], -1);
    day(41);  // 400 reached
    EXPECT_EQ(sampleDays(3)[2], 41);
    EXPECT_EQ(sampleDays(3)[0], 400);
    day(42);  // by day from 41 (0.6) to 366 (0.8)
    EXPECT_NEAR(at("vegetation_coverage_degree1", 1, 3), 0.6 + 0.2 * 1 / 325, 1e-12);
}

TEST_F(DailyUpdate, DynamicPhenology4ChillDaysStartAndLeafFall) {
    setUpPhenology();
    // 3 degrees: a chill day (at most 5) and 1 forcing unit a day (above 2).
    int start = 0;
    for (int d = 30; start == 0; ++d) {
        // F on day d is d - 29; F* was set the day before from C = d - 1 chill days.
        if (d - 29 > 100 - 20 * std::log(d - 1.0)) start = d;
    }
    ASSERT_EQ(start, 51);
    for (int d = 1; d <= 29; ++d) day(d);
    EXPECT_EQ(at("SumOfChillingUnits1", 1, 4), 29);
    EXPECT_NEAR(at("FStar_ForcingThreshold1", 1, 4), 100 - 20 * std::log(29.0), 1e-9);
    for (int d = 30; d <= start - 1; ++d) day(d);
    EXPECT_EQ(at("Pheno_start1", 1, 4), -1);
    day(start);
    EXPECT_EQ(at("Pheno_start1", 1, 4), start);
    EXPECT_EQ(at("SumOfChillingUnits1", 1, 4), start - 1);  // none once the season runs
    EXPECT_EQ(sampleDays(4)[1], start);
    EXPECT_EQ(sampleDays(4)[2], start + 40);
    // Leaf fall: from day 200 the seven-day mean (3) is below 7; the fifth such day.
    for (int d = start + 1; d <= 203; ++d) day(d);
    EXPECT_EQ(at("StartDayOfLeaveFall", 1, 4), 0);
    EXPECT_EQ(grid("TemperatureMOVAVG7").stack[1][4][0], 4);
    day(204);
    EXPECT_EQ(at("StartDayOfLeaveFall", 1, 4), 204);
    EXPECT_EQ(sampleDays(4)[3], 204);
    EXPECT_EQ(sampleDays(4)[4], 366 + 204 - 300);
    day(205);  // once per season
    EXPECT_EQ(at("StartDayOfLeaveFall", 1, 4), 204);
}

TEST_F(DailyUpdate, SampleDayAdvanceStaysInsideTheStack) {
    // All four sample days lie before the season start (day 51): the walk ends at the
    // last fix point, which takes the start day; nothing is written beyond it.
    setGrids({{1}}, {{400}});
    addGrid("albedo", constant(0.5));
    setLayers({{{4}}});
    addGrid("temperature", {{3}});
    addGrid("Pheno_start1", constant(-1));
    std::string text = phenologyTable();
    text.replace(text.find("JulDays = 60 40 300 366"), 23, "JulDays = 10 20 30 40");
    setTable(text, 4);
    setStart(1, 1, 2001);
    reader->minToIntEnd = 0;
    reader->generateMultiLayerParameterGrids(1);
    double* m = grid("MultipleStartTimes1").stack[1][1];
    m[5] = 12345;  // the element after the last fix point
    for (int d = 1; d <= 51; ++d) day(d);
    EXPECT_EQ(at("Pheno_start1", 1, 1), 51);
    EXPECT_EQ(std::vector<double>(m + 1, m + 6), (std::vector<double>{10, 20, 30, 51, 12345}));
}

TEST_F(DailyUpdate, SevenDayMeanAndTheDaysTemperature) {
    setUpPhenology();
    for (int d = 1; d <= 3; ++d) {
        temperature[1][1] = 10.0 * d;  // 10, 20, 30
        day(d);
        double sum = 0;
        for (int i = 1; i <= d; ++i) sum += 10.0 * i;
        EXPECT_NEAR(at("TemperatureMOVAVG7", 1, 1), sum / d, 1e-12) << d;
        EXPECT_EQ(at("TemperatureAVG", 1, 1), 0);  // reset after the daily update
    }
    for (int d = 4; d <= 9; ++d) {
        temperature[1][1] = 10.0 * d;
        day(d);
    }
    // Days 3..9: 30 + ... + 90, divided by 7.
    EXPECT_NEAR(at("TemperatureMOVAVG7", 1, 1), (30 + 90) * 7 / 2.0 / 7, 1e-12);
}

TEST_F(DailyUpdate, HourlyStepsUpdateOnceADay) {
    setUpPhenology();
    reader->minToIntEnd = 60;  // the step stamped hour 23 ends the day
    const double hourly[4] = {23.4, 2, 15, 3};
    for (int hour = 0; hour <= 22; ++hour) {
        reader->updateActualParameters(hour, 1, 1, 2001, 60);
        EXPECT_NEAR(at("TemperatureAVG", 1, 1), hourly[0] * (hour + 1) / 24, 1e-9);
    }
    EXPECT_FALSE(logged("actual parameters"));
    reader->updateActualParameters(23, 1, 1, 2001, 60);
    EXPECT_TRUE(logged("   actual parameters 1.1.2001 23. h"));
    EXPECT_NEAR(at("TemperatureMOVAVG7", 1, 1), 23.4, 1e-9);
    EXPECT_EQ(at("TemperatureAVG", 1, 1), 0);
    // Class 4 has no vegetation period (start 0): its duration grows by one a step.
    EXPECT_EQ(at("VegetationDuration1", 1, 4), 24);
    for (int hour = 0; hour <= 23; ++hour) reader->updateActualParameters(hour, 2, 1, 2001, 60);
    EXPECT_EQ(at("VegetationDuration1", 1, 4), 48);
    EXPECT_FALSE(logged("WARNING"));
}

TEST_F(DailyUpdate, WarnsWhenTheDayNeverEnds) {
    setUpPhenology();
    reader->minToIntEnd = 0;  // stamps 0..23 with a shift of 0 never reach 24
    for (int hour = 0; hour <= 22; ++hour) reader->updateActualParameters(hour, 1, 1, 2001, 60);
    EXPECT_FALSE(logged("daily parameter update has not run"));
    for (int hour = 23; hour <= 47; ++hour)
        reader->updateActualParameters(hour % 24, 2, 1, 2001, 60);
    const std::string text = console.str();
    const size_t first =
        text.find("daily parameter update has not run in the first 24 model hours");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("daily parameter update has not run", first + 1), std::string::npos);
}

TEST_F(DailyUpdate, MissingTemperatureIsFatal) {
    setGrids({{1}}, {{400}});
    addGrid("albedo", constant(0.5));
    setLayers({{{1}}});
    setTable(phenologyTable(), 4);
    setStart(1, 1, 2001);
    reader->generateMultiLayerParameterGrids(1);
    EXPECT_EQ(codeOf([&] { reader->updateActualParameters(24, 1, 1, 2001, 1440); }), 33);
    EXPECT_TRUE(logged("could not find grid with label \"temperature\""));
}

// ---- vegetation period ---------------------------------------------------------------

const char* kPeriod =
    "1 crop method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 100 150 200 250; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4;\n"
    "  LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4; VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4;\n"
    "  AltDep = 0 0 0 0; StartVegetationPeriodForBalance = 2;\n"
    "  StopVegetationPeriodForBalance = 3; JDVegetationResetForBalance = 90;\n"
    "  JDVegetationWriteForBalance = 300; }\n";

TEST_F(DailyUpdate, VegetationPeriodStartStopDurationAndMarks) {
    setGrids({{1, 1}}, {{400, 400}});
    addGrid("albedo", constant(0.5));
    setLayers({{{1, kNodata}}});
    setTable(kPeriod, 1);
    setStart(26, 3, 2001);  // day 85
    reader->minToIntEnd = 0;
    reader->generateMultiLayerParameterGrids(1);
    const int records = positionOf("VegetationDuration1");
    auto marks = [&](int gridrecord::*flag) {
        int count = 0;
        for (int p = 1; p <= records; ++p) count += (*table)[p].*flag;
        return count;
    };
    for (int d = 85; d <= 89; ++d) day(d);
    EXPECT_EQ(marks(&gridrecord::vegPeriodReset), 0);
    day(90);
    EXPECT_EQ(marks(&gridrecord::vegPeriodReset), records);  // every record up to the last
    EXPECT_EQ(at("VegetationStart1", 1, 1), -1);
    for (int d = 91; d <= 149; ++d) day(d);
    EXPECT_EQ(at("VegetationStart1", 1, 1), -1);
    EXPECT_EQ(at("VegetationDuration1", 1, 1), 0);
    day(150);  // fix point 2 opens the period
    EXPECT_EQ(at("VegetationStart1", 1, 1), 150);
    EXPECT_EQ(at("VegetationStop1", 1, 1), -1);
    EXPECT_EQ(at("VegetationDuration1", 1, 1), 1);
    for (int d = 151; d <= 200; ++d) day(d);  // fix point 3 closes it on day 200
    EXPECT_EQ(at("VegetationStop1", 1, 1), 200);
    EXPECT_EQ(at("VegetationDuration1", 1, 1), 50);
    EXPECT_EQ(marks(&gridrecord::vegPeriodWrite), 0);
    for (int d = 201; d <= 300; ++d) day(d);
    EXPECT_EQ(at("VegetationStart1", 1, 1), 150);
    EXPECT_EQ(at("VegetationDuration1", 1, 1), 50);
    EXPECT_EQ(marks(&gridrecord::vegPeriodWrite), records);
    // The cell without a class holds nodata.
    EXPECT_EQ(at("VegetationStart1", 1, 2), kNodata);
    EXPECT_EQ(at("leaf_area_index1", 1, 2), kNodata);
    EXPECT_EQ(at("albedo", 1, 2), kNodata);
}

// The variant with the soil water: every parameter is refreshed whatever the class's
// mask, and at the day's update the root zone follows its deepest root depth.
TEST_F(DailyUpdate, RootZoneWaterFollowsTheRootDepth) {
    setGrids({{1, 1}}, {{400, 400}});
    addGrid("albedo", constant(0.5));
    setLayers({{{1, kNodata}}});
    setTable(kPeriod, 1);
    // The day before the start is day 160: root depth 2 + 10 / 50 = 2.2 between fix points 2
    // and 3.
    setStart(10, 6, 2001);
    Matrix water = addGrid("rz_water", {{100, 100}}), capacity = addGrid("rz_cap", {{200, 200}});
    Matrix lowerWater = addGrid("lz_water", {{400, 400}});
    Matrix lowerCapacity = addGrid("lz_cap", {{800, 800}});
    reader->minToIntEnd = 0;
    reader->generateMultiLayerParameterGrids(1);
    ASSERT_NEAR(at("root_depth1", 1, 1), 2.2, 1e-12);
    reader->landuseTable[1].setParameterMask(0);  // no parameter from the table
    auto update = [&](long hour, long dayOfMonth) {
        reader->updateActualParametersAndRootZoneWater(hour, dayOfMonth, 6, 2001, 1440, water,
                                                       capacity, lowerWater, lowerCapacity);
    };
    update(12, 10);  // not the end of a day: nothing changes
    EXPECT_NEAR(at("root_depth1", 1, 1), 2.2, 1e-12);
    EXPECT_EQ(water[1][1], 100);
    update(24, 10);  // day 161: 2.22 m, the mask notwithstanding
    EXPECT_NEAR(at("root_depth1", 1, 1), 2.22, 1e-12);
    const double grow = 2.22 / 2.2 - 1;
    EXPECT_NEAR(water[1][1], 100 * (1 + grow), 1e-9);
    EXPECT_NEAR(capacity[1][1], 200 * (1 + grow), 1e-9);
    EXPECT_NEAR(lowerWater[1][1], 400 - 100 * grow, 1e-9);
    EXPECT_NEAR(lowerCapacity[1][1], 800 - 200 * grow, 1e-9);
    EXPECT_NEAR(at("leaf_area_index1", 1, 1), 2 + 11.0 / 50, 1e-12);
    // The cell without a class keeps its water.
    EXPECT_EQ(water[1][2], 100);
    EXPECT_EQ(lowerWater[1][2], 400);
    // The plain update honours the mask.
    reader->updateActualParameters(24, 11, 6, 2001, 1440);
    EXPECT_NEAR(at("root_depth1", 1, 1), 2.22, 1e-12);
}

// ---- thread count ------------------------------------------------------------------

TEST(DailyUpdateThreads, SameGridsWithOneAndFourThreads) {
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        struct Run : paramtest::ParameterGridTest {
            void TestBody() override {}
        } t;
        const int rows = 30, cols = 20;
        Rows zones(rows, std::vector<double>(cols, 1)), dem = zones, landuse = zones, temp = zones;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                dem[r][c] = 300 + 37 * r + 11 * c;
                landuse[r][c] = 1 + (r * cols + c) % 4;
                temp[r][c] = 4 + (r + c) % 17;
            }
        zones[3][4] = kNodata;
        t.setGrids(zones, dem);
        t.addGrid("albedo", t.constant(0.5));
        t.setLayers({landuse});
        t.addGrid("temperature", temp);
        t.addGrid("Pheno_start1", t.constant(-1));
        t.setTable(phenologyTable(), 4);
        t.setStart(1, 1, 2001);
        t.reader->minToIntEnd = 0;
        t.reader->generateMultiLayerParameterGrids(1);
        for (int d = 1; d <= 120; ++d) {
            const Date date = dateOf(d);
            t.reader->updateActualParameters(24, date.day, date.month, 2001, 1440);
        }
        std::vector<double> values;
        for (const char* name :
             {"leaf_area_index1", "vegetation_coverage_degree1", "SumOfForcingUnits1",
              "Pheno_start1", "SumOfChillingUnits1", "TemperatureMOVAVG7", "VegetationDuration1"})
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) values.push_back(t.at(name, r, c));
        return values;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    EXPECT_EQ(one, four);
}

}  // namespace
