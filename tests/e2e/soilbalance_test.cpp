// The example basin's soil water balance, cell by cell and step by step, from the binary
// double grids and stacks a run writes every step: the fixed and the dynamic method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/binarygrid.h"
#include "support/testsupport.h"

namespace {

using testsupport::asciiGrid;
using testsupport::BinaryGrid;
using testsupport::readBinary;
using testsupport::readFile;
using testsupport::replaced;

struct MethodCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;  // of the example's control file
    bool splitsSteps;  // some column takes several water sub-steps ("substeps" grids)
};

class SoilBalance : public ::testing::TestWithParam<MethodCase> {};

// Per cell and step (one driver sub-step): throughfall = change of column water and pond
// + the soil's transpiration and evaporation + direct runoff + interflow + baseflow, within
// 1e-9 of column water + input. Fully glacierized cells have no soil step.
TEST_P(SoilBalance, ClosesPerCellAndStep) {
    const MethodCase& mc = GetParam();
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string control = readFile(dir.file("basin.ctl"));
    control = replaced(control, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                       "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
    // Every step stamped: the soil's input, its evapotranspiration, water and outflows.
    for (const std::string grid :
         {"throughfall.asc  water reaching the ground (throughfall_Layer_1.asc the layer)\n",
          "etr.asc  real transpiration grids (etr.asc the cell total)\n",
          "evar.asc real soil evaporation grid\n", "theta.stk    water content per layer (stack)\n",
          "qd.asc    direct runoff\n", "qi.asc    interflow\n", "baseflow.asc    baseflow\n",
          "pond.asc    ponding water\n"}) {
        const size_t at = control.find(grid);
        ASSERT_NE(at, std::string::npos) << grid;
        const size_t code = at + grid.size();
        control.replace(code, control.find(' ', code) - code, "2");
    }
    for (const auto& [from, to] : mc.changes) control = replaced(control, from, to);
    // The soil alone, one driver sub-step per hour: the amount grids hold the last sub-step,
    // and with the groundwater on "baseflow" holds its release rate.
    control = replaced(control, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
    control = replaced(control, "2        driver sub-steps", "1        driver sub-steps");
    // The lake's reservoir levels the pond of its cells every routing step; the balance here
    // is the soil's alone.
    control = replaced(control, "[lake_model]\n1", "[lake_model]\n0");
    testsupport::writeFile(dir.file("basin.ctl"), control);
    const auto run =
        testsupport::runKorvo({"basin.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    const auto zones = asciiGrid(dir.file("zones.asc"));
    const auto glacier = asciiGrid(dir.file("glacier_fraction.asc"));
    // The one-line soils of basin.ctl: layers of 0.05, 0.25, 0.3 and 0.3 m.
    const double thickness[5] = {0, 0.05, 0.25, 0.3, 0.3};
    auto file = [&](const std::string& stem, int day, int hour) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "_202402%02d.%03d", day, hour);
        return dir.file("output/" + stem + stamp);
    };
    BinaryGrid theta, pond;
    double outflowSeen = 0, etSeen = 0, subStepsSeen = 1;
    int stepsChecked = 0;
    for (int day = 27; day <= 29; ++day)
        for (int hour = 1; hour <= 24; ++hour) {
            const BinaryGrid thetaBefore = theta, pondBefore = pond;
            theta = readBinary(file("thet", day, hour), true);
            pond = readBinary(file("pond", day, hour), false);
            ASSERT_FALSE(theta.data.empty()) << file("thet", day, hour);
            ASSERT_FALSE(pond.data.empty());
            ASSERT_EQ(theta.values, 5);
            if (thetaBefore.data.empty()) continue;  // the start state is not written
            const BinaryGrid input = readBinary(file("throughfall", day, hour), false);
            const BinaryGrid transpiration = readBinary(file("etr_Layer_1", day, hour), false);
            const BinaryGrid evaporation = readBinary(file("evar", day, hour), false);
            const BinaryGrid direct = readBinary(file("qd", day, hour), false);
            const BinaryGrid inter = readBinary(file("qi", day, hour), false);
            const BinaryGrid base = readBinary(file("baseflow", day, hour), false);
            const BinaryGrid substeps =
                mc.splitsSteps ? readBinary(file("substeps", day, hour), false) : pond;
            for (const BinaryGrid* g :
                 {&input, &transpiration, &evaporation, &direct, &inter, &base})
                ASSERT_EQ(g->data.size(), pond.data.size()) << day << " " << hour;
            for (int r = 1; r <= theta.nrows; ++r)
                for (int c = 1; c <= theta.ncols; ++c) {
                    if (!(zones[r - 1][c - 1] > 0) || glacier[r - 1][c - 1] >= 1) continue;
                    auto water = [&](const BinaryGrid& t, const BinaryGrid& p) {
                        double w = std::max(p.at(r, c), 0.0);  // nodata: no pond
                        for (int k = 1; k <= 4; ++k) w += 1000 * t.at(r, c, k) * thickness[k];
                        return w;
                    };
                    const double before = water(thetaBefore, pondBefore);
                    const double change = water(theta, pond) - before;
                    const double et = transpiration.at(r, c) + evaporation.at(r, c);
                    const double out = et + direct.at(r, c) + inter.at(r, c) + base.at(r, c);
                    ASSERT_NEAR(input.at(r, c), change + out, 1e-9 * (before + input.at(r, c)))
                        << "day " << day << " hour " << hour << " cell " << r << "," << c;
                    outflowSeen = std::max(outflowSeen, direct.at(r, c) + inter.at(r, c));
                    if (mc.splitsSteps) subStepsSeen = std::max(subStepsSeen, substeps.at(r, c));
                    etSeen = std::max(etSeen, et);
                }
            ++stepsChecked;
        }
    EXPECT_EQ(stepsChecked, 71);
    EXPECT_GT(outflowSeen, 0);
    EXPECT_GT(etSeen, 0);
    if (mc.splitsSteps) {
        EXPECT_GT(subStepsSeen, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SoilBalance,
    ::testing::Values(
        MethodCase{"fixed", {}, false},
        MethodCase{"dynamic",
                   {{"2        method: finite differences with a fixed time step",
                     "3        method: finite differences with a dynamic time step"},
                    {"soilstate.txt  name of the state file (its process number is appended)\n",
                     "soilstate.txt  name of the state file (its process number is appended)\n"
                     "60       minimum dynamic time step [s]\n"
                     "substeps.stat 0   sub-step statistics (none)\n"
                     "substeps.asc  sub-step grid\n"
                     "2        its write code\n"}},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
