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

#include "soil/unsatzon.h"
#include "support/binarygrid.h"
#include "support/inprocessrun.h"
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

// The two water methods: the changes of the example's control file.
const MethodCase kMethods[] = {
    {"fixed", {}, false},
    {"dynamic",
     {{"2        method: finite differences with a fixed time step",
       "3        method: finite differences with a dynamic time step"},
      {"soilstate.txt  name of the state file (its process number is appended)\n",
       "soilstate.txt  name of the state file (its process number is appended)\n"
       "60       minimum dynamic time step [s]\n"
       "substeps.stat 0   sub-step statistics (none)\n"
       "substeps.asc  sub-step grid\n"
       "2        its write code\n"}},
     true},
};

class SoilBalance : public ::testing::TestWithParam<MethodCase> {};

// Per cell and step (one driver sub-step): throughfall = change of column water and pond
// + the soil's transpiration and evaporation + direct runoff + interflow + baseflow, within
// 1e-9 of column water + input. Fully glacierized cells have no soil step.
TEST_P(SoilBalance, ClosesPerCellAndStep) {
    const MethodCase& mc = GetParam();
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    // With the two glaciers: their cells' soil columns count the glacierized share as saturated.
    std::string control = testsupport::withGlaciers(readFile(dir.file("basin.ctl")));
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

INSTANTIATE_TEST_SUITE_P(Methods, SoilBalance, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.name); });

// With several driver sub-steps the amount grids hold one driver sub-step each, so the
// balance is booked in process, after every sub-step: per cell, throughfall / n = change of
// column water and pond + the soil's transpiration and evaporation + direct runoff +
// interflow + baseflow; per subbasin and step, what the cells released = change of the
// flow-time zones' contents and of the linear storages (q e / (1 - e)) + Qg, where Qg's
// baseflow is 0 for a subbasin whose cells took water into the saturated part (booked as
// "baseflow pushed in").
class SoilBalanceInProcess : public ::testing::TestWithParam<MethodCase> {};

TEST_P(SoilBalanceInProcess, ClosesPerCellAndDriverSubStepAndPerSubbasinAndStep) {
    const MethodCase& mc = GetParam();
    constexpr int kSubSteps = 3;
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string control = readFile(dir.file("basin.ctl"));
    for (const auto& [from, to] : mc.changes) control = replaced(control, from, to);
    control = replaced(control, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
    control = replaced(control, "[lake_model]\n1", "[lake_model]\n0");
    control = replaced(control, "2        driver sub-steps", "3        driver sub-steps");
    // Glacier runoff would join Qg; the example has no glaciers. With the overland flow the
    // soil's direct runoff leaves through the overland flow's own zones and storages instead,
    // so it is off: Qg is the soil's alone.
    control = testsupport::switchedOff(control, {"SurfaceRoutingModel"});
    testsupport::writeFile(dir.file("basin.ctl"), control);

    // The one-line soils of basin.ctl: layers of 0.05, 0.25, 0.3 and 0.3 m.
    const double thickness[5] = {0, 0.05, 0.25, 0.3, 0.3};
    Matrix zones = nullptr, input = nullptr, pond = nullptr, transpiration = nullptr,
           evaporation = nullptr, direct = nullptr, inter = nullptr, base = nullptr,
           substeps = nullptr;
    Matrix3d theta = nullptr;
    int rows = 0, cols = 0;
    std::vector<double> water, etSoFar;  // per cell, at the last look
    auto waterOf = [&](int r, int c) {
        double w = std::max(pond[r][c], 0.0);  // nodata: no pond
        for (int k = 1; k <= 4; ++k) w += 1000 * theta[r][c][k] * thickness[k];
        return w;
    };
    auto cell = [&](int r, int c) { return static_cast<size_t>(r) * (cols + 1) + c; };
    // Per subbasin 1..3: what the cells released in the step, the zones' and storages'
    // water after the last step.
    double released[4] = {}, releasedBase[4] = {}, heldBefore[4] = {};
    double worstCell = 0, worstSubbasin = 0, outflowSeen = 0, subStepsSeen = 1;
    std::string worstCellText, worstSubbasinText;
    int stepsChecked = 0;

    const unsatzonmodellklasse* soil = nullptr;
    auto held = [&](int s) {
        // The zones behind zone 1 (released this step) as mm of the subbasin, whose
        // RelCellSum is the subbasin's area n times, and the linear storages.
        double zonesWater = 0;
        for (const auto* table : {&soil->zoneFZT_QD, &soil->zoneFZT_QI}) {
            const std::vector<zonerecord>& z = (*table)[0][static_cast<size_t>(s)];
            for (size_t k = 2; k < z.size(); ++k) zonesWater += z[k].sx / z[1].RelCellSum;
        }
        const double ed = std::exp(-soil->timeInterval / soil->kelsqd[static_cast<size_t>(s)]);
        const double ei = std::exp(-soil->timeInterval / soil->kelsqi[static_cast<size_t>(s)]);
        return zonesWater + soil->QDd.rows[0][s] * ed / (1 - ed) +
               soil->QIi.rows[0][s] * ei / (1 - ei);
    };

    const auto result = testsupport::runInProcess(
        dir.path(), "basin.ctl", [&](const ModellApplication& app, const ModelDate& d, int k) {
            const GridTable& grids = app.grids();
            auto data = [&](const char* name) {
                const gridrecord* g = testsupport::findGrid(grids, name);
                EXPECT_NE(g, nullptr) << name;
                return g ? g->data : nullptr;
            };
            if (k == testsupport::kBeforeRun) {
                soil = app.runModules().unsaturatedZone.get();
                zones = data("zonegrid_soilmodel");
                input = data("throughfall0");
                pond = data("ponding_storage");
                transpiration = data("real_transpiration1");
                evaporation = data("real_evaporation");
                direct = data("directflow");
                inter = data("interflow");
                base = data("baseflow");
                if (mc.splitsSteps) substeps = data("number_of_substeps");
                const gridrecord* t = testsupport::findGrid(grids, "theta");
                ASSERT_NE(t, nullptr);
                theta = t->stack;
                rows = soil->nrows;
                cols = soil->ncols;
                water.assign(static_cast<size_t>(rows + 1) * (cols + 1), 0);
                etSoFar = water;
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                        if (zones[r][c] > 0) water[cell(r, c)] = waterOf(r, c);
                return;
            }
            if (k == testsupport::kAfterStep) {
                double area[4] = {};
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                        if (zones[r][c] > 0) area[static_cast<int>(zones[r][c])] += 1;
                for (int s = 1; s <= 3; ++s) {
                    const double mean = released[s] / area[s];
                    const double pushedIn = soil->QBb.rows[0][s] - releasedBase[s] / area[s];
                    const double after = held(s);
                    const double qg = soil->Qg.rows[0][s];
                    const double error = std::fabs(mean - (after - heldBefore[s]) - qg + pushedIn);
                    const double scale = heldBefore[s] + mean;
                    if (error / scale > worstSubbasin) {
                        worstSubbasin = error / scale;
                        char text[240];
                        std::snprintf(text, sizeof text,
                                      "subbasin %d, %ld.%ld. hour %ld: released %.17g, held %.17g "
                                      "-> %.17g, Qg %.17g, baseflow pushed in %.17g",
                                      s, d.day, d.month, d.hour, mean, heldBefore[s], after, qg,
                                      pushedIn);
                        worstSubbasinText = text;
                    }
                    heldBefore[s] = after;
                    released[s] = releasedBase[s] = 0;
                }
                ++stepsChecked;
                return;
            }
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    if (!(zones[r][c] > 0)) continue;
                    const double before = water[cell(r, c)], now = waterOf(r, c);
                    const double in = input[r][c] / kSubSteps;
                    // The evapotranspiration grids add up the driver sub-steps of a step.
                    double& etBefore = etSoFar[cell(r, c)];
                    if (k == 1) etBefore = 0;
                    const double et = transpiration[r][c] + evaporation[r][c] - etBefore;
                    etBefore += et;
                    const double out = et + direct[r][c] + inter[r][c] + base[r][c];
                    const double error = std::fabs(in - (now - before) - out) / (before + in);
                    if (error > worstCell) {
                        worstCell = error;
                        char text[160];
                        std::snprintf(text, sizeof text,
                                      "cell %d,%d, %ld.%ld. hour %ld, sub-step %d: in %.17g, "
                                      "change %.17g, out %.17g",
                                      r, c, d.day, d.month, d.hour, k, in, now - before, out);
                        worstCellText = text;
                    }
                    const int s = static_cast<int>(zones[r][c]);
                    released[s] += direct[r][c] + inter[r][c] + base[r][c];
                    releasedBase[s] += base[r][c];
                    water[cell(r, c)] = now;
                    outflowSeen = std::max(outflowSeen, direct[r][c] + inter[r][c]);
                    if (substeps) subStepsSeen = std::max(subStepsSeen, substeps[r][c]);
                }
        });
    ASSERT_EQ(result.code, 0) << result.console;
    EXPECT_EQ(stepsChecked, 72);
    EXPECT_LT(worstCell, 1e-9) << worstCellText;
    EXPECT_LT(worstSubbasin, 1e-9) << worstSubbasinText;
    EXPECT_GT(outflowSeen, 0);
    if (mc.splitsSteps) {
        EXPECT_GT(subStepsSeen, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, SoilBalanceInProcess, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
