// The irrigation module on a row of six cells in three subbasins (columns 1-2, 3-4, 5-6):
// the rules of the codes over several steps, the groundwater cap, the surface water served
// by reservoirs and rivers with its scaling and river takes, the precipitation it adds to,
// and the failures of its set-up and wiring.
#include "soil/irrigate.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "support/modelfixture.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

constexpr int kCols = 6;
constexpr int kSubbasins = 3;

// Per subbasin index 0..3: a table row as the routing hands it.
struct RoutingArrays {
    std::array<double, kSubbasins + 1> river{}, reservoirs{}, shares{1, 1, 1, 1};
    std::array<double, kSubbasins + 1> riverTracer{}, reservoirTracer{};
    std::array<int, kSubbasins + 2> list{1, 2, 3, 0, 0}, target{}, element{};
    std::array<double*, 2> maxirrig{river.data(), riverTracer.data()};
    std::array<double*, 2> fromReservoirs{reservoirs.data(), reservoirTracer.data()};
    std::array<int*, 3> targets{list.data(), target.data(), element.data()};
    std::array<double*, 2> abfrel{shares.data(), shares.data()};
};

class Irrigation : public testsupport::OneZoneModelFixture {
  protected:
    Irrigation()
        : zoneGrid(1, kCols),
          precipitation(1, kCols, 2),
          codes(1, kCols, 1),
          maxPumping(1, kCols, 1000),
          amounts(1, kCols, 0),
          sb1(1, kCols, 0.3),
          low(1, kCols, 0.25),
          high(1, kCols, 0.35),
          ratio(1, kCols, 1),
          rootDepth(1, kCols, 0.5),
          rivers(kSubbasins) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        // Cells of 1 km2: 6 km2 in all, a third in each subbasin.
        describeModel(1, kCols, 1000, 8);
        zones.assign(kSubbasins + 1, zonerecord{});
        zones[0].rel = 6;
        for (int s = 1; s <= kSubbasins; ++s) {
            zones[s].zonenwert = codeOf[s];
            zones[s].rel = 1.0 / 3;
        }
        setup.zoneTable = zones.data();
        setup.zoneIndex = index.data();
        setup.zoneCount = kSubbasins;
        setup.maxZoneCode = 7;
        for (int c = 1; c <= kCols; ++c) zoneGrid[1][c] = codeOf[(c + 1) / 2];
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "precipitation", precipitation.get(), "precip.asc");
        place(3, "irrigation_codes", codes.get(), "codes.asc");
        place(4, "Max_Pumping", maxPumping.get(), "pump.asc");
        place(5, "irrigation_amounts", amounts.get(), "irrig.asc");
        place(6, "SB_1_grid", sb1.get(), "sb1.asc");
        place(7, "SBLOW_grid", low.get(), "low.asc");
        place(8, "SBHIGH_grid", high.get(), "high.asc");
        place(9, "ETR2ETP", ratio.get(), "ratio.asc");
        place(10, "root_depth1", rootDepth.get(), "root.asc");
    }
    ~Irrigation() override {
        if (m) m->deleteModule();
        m.reset();
        std::filesystem::current_path(previous);
    }

    // The module with the rules 1.. given, a step of dt minutes, wired to the routing arrays.
    void build(const std::vector<IrrigationLimits>& rules, int dt,
               const std::string& lines = "gw.txt 0\nsw.txt 0\n") {
        setup.irrigationLimits.assign(1, IrrigationLimits{});
        setup.irrigationLimits.insert(setup.irrigationLimits.end(), rules.begin(), rules.end());
        writeControl("[irrigation]\n1 flow control\n" + std::to_string(dt) + " interval\n" + lines);
        int status = -1;
        m = std::make_unique<irrigationclass>(setup, "irrigation", status);
        ASSERT_EQ(status, 0) << log();
        m->setRiverRecords(&rivers);
        m->setMaxIrrigation(routing.maxirrig.data(), routing.fromReservoirs.data());
        m->setRoutingTarget(routing.targets.data());
        m->setAbfrel(routing.abfrel.data());
        m->linkTracerStorage();
        m->setInitialized(1);
    }
    void step(long hour, long day, long month) { m->runTimeStep(hour, day, month, 2024); }
    double demand(int s) const {
        const zonerecord& z = m->surfaceRecords()[s];
        return z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0;
    }

    // Codes 0, 5 and 7: a subbasin of code 0 is a subbasin like any other.
    std::array<int, kSubbasins + 1> codeOf{0, 0, 5, 7};
    std::array<int, 8> index{1, 0, 0, 0, 0, 2, 0, 3};
    std::filesystem::path previous;
    TestGrid zoneGrid, precipitation, codes, maxPumping, amounts, sb1, low, high, ratio, rootDepth;
    RoutingArrays routing;
    riverflow_table rivers;
    std::unique_ptr<irrigationclass> m;
};

IrrigationLimits dated(int origin, std::vector<IrrigationDate> dates) {
    IrrigationLimits r{1, 0, 0, origin, 0, std::move(dates)};
    return r;
}

// One cell's soil state per step and the amount the rule gives there.
struct RuleStep {
    double sb1, ratio;
    long day;
    double amount;
};
struct RuleCase {
    const char* name;
    IrrigationLimits rule;
    int dt;
    double rootDepth;
    std::vector<RuleStep> steps;
};

TEST_F(Irrigation, RulesOfTheCodesOverSeveralSteps) {
    // An event fills the root zone (0.5 m) from SB_1 to SBHIGH = 0.35 in one day: at
    // SB_1 = 0.2 that is 0.15 * 0.5 m = 75 mm per day, 3.125 mm per hour.
    const IrrigationLimits threshold{3, 0, 0, 1, 0, {}};
    const IrrigationLimits ratioRule{4, 20, 3.45, 1, 0.6, {}};
    const std::vector<RuleCase> cases = {
        {"30 mm a day on 15 June in 360-minute steps",
         dated(1, {{6, 14, 0}, {6, 15, 30}}),
         360,
         0.5,
         {{0.3, 1, 14, 0}, {0.3, 1, 15, 7.5}, {0.3, 1, 15, 7.5}, {0.3, 1, 16, 0}}},
        {"threshold, hourly: on below SBLOW until SBHIGH",
         threshold,
         60,
         0.5,
         {{0.3, 1, 15, 0}, {0.2, 1, 15, 3.125}, {0.3, 1, 15, 3.125}, {0.35, 1, 15, 0}}},
        {"threshold, daily: ends once back at SBLOW",
         threshold,
         1440,
         0.5,
         {{0.2, 1, 15, 75}, {0.25, 1, 16, 0}}},
        {"ratio, hourly: goes on after the ratio recovers until SBHIGH",
         ratioRule,
         60,
         0.5,
         {{0.2, 0.5, 15, 3.125}, {0.25, 0.8, 15, 3.125}, {0.35, 0.8, 15, 0}}},
        {"ratio in a cell wetter than SBHIGH: no negative amount",
         ratioRule,
         60,
         0.5,
         {{0.4, 0.5, 15, 0}}},
        {"ratio without roots: no event", ratioRule, 60, kNodata, {{0.2, 0.5, 15, 0}}},
        {"groundwater cap: 30 mm wanted, 12 pumpable",
         dated(1, {{6, 15, 30}}),
         1440,
         0.5,
         {{0.3, 1, 15, 12}}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        m.reset();
        for (int col = 1; col <= kCols; ++col) {
            amounts[1][col] = 0;
            rootDepth[1][col] = c.rootDepth;
            maxPumping[1][col] = std::string(c.name).find("cap") != std::string::npos ? 12 : 1000;
        }
        build({c.rule}, c.dt);
        long hour = 0;
        for (const RuleStep& s : c.steps) {
            for (int col = 1; col <= kCols; ++col) {
                sb1[1][col] = s.sb1;
                ratio[1][col] = s.ratio;
                precipitation[1][col] = 2;
            }
            hour = hour % 24 + c.dt / 60;
            step(hour, s.day, 6);
            EXPECT_DOUBLE_EQ(amounts[1][1], s.amount) << "day " << s.day << " sb1 " << s.sb1;
            EXPECT_DOUBLE_EQ(precipitation[1][1], 2 + s.amount);
            // Groundwater water is booked in the groundwater statistic only.
            const zonerecord& g = m->groundwaterRecords()[1];
            EXPECT_DOUBLE_EQ(g.sx / g.RelCellSum, s.amount);
            EXPECT_EQ(m->surfaceRecords()[1].sx, 0);
        }
    }
}

// Subbasins 1 and 2 drain into 3. Surface water by dated amounts in a daily step: cells
// of subbasin 1 want 5 mm each (its reservoirs hold 100 mm), of subbasin 2 4 mm and 0 mm
// (a cell without code; no reservoir, river water 1 mm), of subbasin 3 6 mm each (no
// reservoir, river water 3 mm).
TEST_F(Irrigation, SurfaceWaterIsSharedByReservoirsAndRivers) {
    const int wants[kCols + 1] = {0, 5, 5, 4, 0, 6, 6};
    std::vector<IrrigationLimits> rules;
    for (int col = 1; col <= kCols; ++col) {
        rules.push_back(dated(2, {{7, 1, static_cast<double>(wants[col])}}));
        codes[1][col] = wants[col] > 0 ? col : 0;
    }
    routing.reservoirs = {0, 100, 0, 0};
    routing.river = {0, 0, 1, 3};
    routing.target = {0, 3, 3, 0, 0};
    rivers[3].element = 1;
    rivers[3].area = 2;
    rivers[3].flowm3s = 1;
    build(rules, 1440);
    step(24, 1, 7);

    // Demands 5, 2 and 6 mm. Reservoirs serve subbasin 1 fully (o = 5). Subbasin 3 is the
    // target of both 1 and 2 and takes t = min(6 - 0, 3) = 3 mm from its river once: over
    // its 2 km2 that is 3 mm * 2e6 m2 / 86400 s = 0.0694 m3/s.
    const double take = 3e-3 * 2e6 / 86400;
    EXPECT_NEAR(rivers[3].flowm3s, 1 - take, 1e-15);
    EXPECT_NEAR(rivers[3].flow_mm[0], (1 - take) / 2 * 1440 * 0.06, 1e-12);
    // River fractions: 1 for the served subbasin, 1 / 2 and 3 / 6 for the others.
    EXPECT_DOUBLE_EQ(routing.river[1], 1);
    EXPECT_DOUBLE_EQ(routing.river[2], 0.5);
    EXPECT_DOUBLE_EQ(routing.river[3], 0.5);
    EXPECT_DOUBLE_EQ(routing.reservoirs[1], 5);
    EXPECT_DOUBLE_EQ(routing.reservoirs[2], 0);
    // The served subbasin (code 0) keeps its amounts; the others get half.
    const double expected[kCols + 1] = {0, 5, 5, 2, 0, 3, 3};
    for (int col = 1; col <= kCols; ++col) {
        EXPECT_DOUBLE_EQ(amounts[1][col], expected[col]) << "column " << col;
        EXPECT_DOUBLE_EQ(precipitation[1][col], 2 + expected[col]) << "column " << col;
    }
    // What the routing takes from its rivers: the served demand.
    EXPECT_DOUBLE_EQ(demand(1), 5);
    EXPECT_DOUBLE_EQ(demand(2), 1);
    EXPECT_DOUBLE_EQ(demand(3), 3);
}

TEST_F(Irrigation, UnservedDemandAndEmptiedRivers) {
    struct Case {
        const char* name;
        double reservoir1, river3, flow3;
        double amount1, amount3, flowAfter;
    };
    // Subbasin 1 wants 5 mm a cell, 3 wants 6 mm; 3 is the target of 1 and 2.
    const std::vector<Case> cases = {
        // Reservoir 1 covers its demand and river 3 has more than 3 needs: no shortage,
        // nothing scaled; the take lowers river 3 by 6 mm over 2 km2.
        {"no shortage", 5, 10, 1, 5, 6, 1 - 6e-3 * 2e6 / 86400},
        // Neither reservoir nor river water anywhere: every amount becomes 0.
        {"no water at all", 0, 0, 1, 0, 0, 1},
        // A river that cannot carry the take is set to 0 in m3/s and mm.
        {"river emptied", 5, 10, 0.05, 5, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.reset();
        const int wants[kCols + 1] = {0, 5, 5, 0, 0, 6, 6};
        std::vector<IrrigationLimits> rules;
        for (int col = 1; col <= kCols; ++col) {
            rules.push_back(dated(2, {{7, 1, static_cast<double>(wants[col])}}));
            codes[1][col] = wants[col] > 0 ? col : 0;
            precipitation[1][col] = 2;
        }
        routing.reservoirs = {0, c.reservoir1, 0, 0};
        routing.river = {0, 0, 0, c.river3};
        routing.target = {0, 3, 3, 0, 0};
        rivers[3] = riverflowrecord{};
        rivers[3].element = 1;
        rivers[3].area = 2;
        rivers[3].flowm3s = c.flow3;
        build(rules, 1440);
        step(24, 1, 7);
        EXPECT_DOUBLE_EQ(amounts[1][1], c.amount1);
        EXPECT_DOUBLE_EQ(amounts[1][5], c.amount3);
        EXPECT_NEAR(rivers[3].flowm3s, c.flowAfter, 1e-15);
        EXPECT_NEAR(rivers[3].flow_mm[0], c.flowAfter / 2 * 1440 * 0.06, 1e-12);
    }
}

TEST_F(Irrigation, WiringWithoutTheRoutingEndsWith60) {
    struct Case {
        const char* name;
        std::function<void(irrigationclass&)> call;
        const char* message;
    };
    double row[4] = {0, 0, 0, 0};
    double* table[1] = {row};
    const std::vector<Case> cases = {
        {"maxirrig", [&](irrigationclass& i) { i.setMaxIrrigation(nullptr, table); },
         "(Adress of array maxirrig[] is NULL"},
        {"reservoirs", [&](irrigationclass& i) { i.setMaxIrrigation(table, nullptr); },
         "(Adress of array maxirrigFromReservoirs[] is NULL"},
        {"routing target", [&](irrigationclass& i) { i.setRoutingTarget(nullptr); },
         "(Adress of array routing-target is NULL)"},
        {"abfrel", [&](irrigationclass& i) { i.setAbfrel(nullptr); },
         "(Adress of array abfrel is NULL)"},
    };
    writeControl("[irrigation]\n1 flow control\n60 interval\ngw.txt 0\nsw.txt 0\n");
    int status = -1;
    irrigationclass module(setup, "irrigation", status);
    ASSERT_EQ(status, 0) << log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        int code = 0;
        try {
            c.call(module);
        } catch (const KorvoError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, errorcode::kIrrigationRouting);
        EXPECT_NE(log().find("if irrigation is modelled, also routing has to be modelled!"),
                  std::string::npos);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
    module.deleteModule();
    // Switched off, the module takes the nulls of an inactive routing.
    writeControl("[irrigation]\n0 flow control\n60 interval\n");
    irrigationclass off(setup, "irrigation", status);
    ASSERT_EQ(status, 0) << log();
    off.setMaxIrrigation(nullptr, nullptr);
    off.setRoutingTarget(nullptr);
    off.setAbfrel(nullptr);
    EXPECT_EQ(off.getSurfaceIrrigation(), nullptr);
}

TEST_F(Irrigation, SetUpFailures) {
    struct Case {
        const char* name;
        std::string lines;
        const char* missingGrid;
        int code;
    };
    const std::vector<Case> cases = {
        {"second statistics line missing", "gw.txt 0\n", nullptr, errorcode::kControlFileValue},
        {"no pore-volume grid", "gw.txt 0\nsw.txt 0\n", "Max_Pumping", errorcode::kGridNotFound},
        {"no root depth", "gw.txt 0\nsw.txt 0\n", "root_depth1", errorcode::kGridNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kept;
        int position = 0;
        if (c.missingGrid) {
            for (position = 1; table[position].internalName != c.missingGrid; ++position) {
            }
            kept = table[position].internalName;
            table[position].internalName = "elsewhere";
        }
        writeControl("[irrigation]\n1 flow control\n60 interval\n" + c.lines);
        int status = -1;
        irrigationclass module(setup, "irrigation", status);
        EXPECT_EQ(status, c.code) << log();
        if (c.missingGrid) table[position].internalName = kept;
    }
}

}  // namespace
