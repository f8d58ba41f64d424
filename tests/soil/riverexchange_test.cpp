// River exchange of a soil column and the river records it draws on: exfiltration and
// infiltration against hand computations, the cases without exchange, and a river
// shared by many cells on several threads.
#include "soil/riverexchange.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/riverflowtable.h"
#include "soil/columnwater.h"
#include "soilfixture.h"

namespace {

using soilcolumn::RiverCell;
using soilcolumn::WaterCell;
using soilcolumn::WaterSettings;
using soiltest::Column;

constexpr double kCell = 100;  // m

// Exchange on with infiltration, cells of kCell.
WaterSettings exchangeSettings() {
    WaterSettings s;
    s.groundwaterModel = true;
    s.interaction = 2;
    s.cellsize = kCell;
    return s;
}

// A river 4 m wide with its bed 0.5 m deep, linked to the subbasin of code link.
RiverCell riverOf(riverflow_table& table, const int* zoneIndex, double link) {
    RiverCell river;
    river.depth = 0.5;
    river.width = 4;
    river.link = link;
    river.kolmation = 1e-6;
    river.table = &table;
    river.zoneIndex = zoneIndex;
    return river;
}

struct RiverFixture : ::testing::Test {
    RiverFixture()
        : soil(soiltest::uniformSoil(5, 0.2, soiltest::kLoam, 1e-5)),
          col(soil),
          table(2),
          s(exchangeSettings()),
          river(riverOf(table, zoneIndex, 7)) {
        for (int j = 1; j <= 5; ++j) col.setTheta(j, 0.3);
        table[2].flowm3s = 3;
        table[2].speed = 1.5;  // water depth 3 / 1.5 / 4 = 0.5 m
    }
    double sumIn() const {
        double v = 0;
        for (int j = 1; j <= 5; ++j) v += col.c.riverIn[j];
        return v;
    }
    double sumOut() const {
        double v = 0;
        for (int j = 1; j <= 5; ++j) v += col.c.riverOut[j];
        return v;
    }
    soiltypeentry soil;
    Column col;
    riverflow_table table;
    int zoneIndex[8] = {0, 1, 0, 0, 0, 0, 0, 2};
    WaterSettings s;
    RiverCell river;
    WaterCell cell;
};

// Groundwater 0.2 m above the bed drains k_c (G - B) W / cellsize into the river.
TEST_F(RiverFixture, GroundwaterAboveTheBedExfiltrates) {
    cell.g = 2;
    cell.gwDistance = -0.3;
    col.c.thetaStart[2] = col.c.thetaMean[2] = 0.42;  // plenty of water above field capacity
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    const double q = 1e-6 * 0.2 * 4 / kCell;
    EXPECT_NEAR(col.c.cellRiverOut, q, 1e-20);
    EXPECT_NEAR(sumOut(), q, 1e-20);
    EXPECT_EQ(col.c.cellRiverIn, 0);
    EXPECT_GT(col.c.riverOut[2], 0);  // the table's layer drains first
}

// The bed at the table: infiltration of k_c W cs ((z0 - D) + w - G), capped by the river.
TEST_F(RiverFixture, BedAtTheTableInfiltrates) {
    cell.g = 3;
    cell.gwDistance = -0.5;
    col.c.head[3] = -0.5;  // hydrostatic in the bed layer
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    const double q = 1e-6 * 4 * kCell * ((0 - 0.5) + 0.5 - (-0.5));  // m3/s
    EXPECT_NEAR(col.c.cellRiverIn, q / (kCell * kCell), 1e-20);
    EXPECT_NEAR(sumIn(), col.c.cellRiverIn, 1e-20);
    EXPECT_NEAR(col.c.riverReservation, q, 1e-18);
    EXPECT_NEAR(table[2].riverInfiltration, q, 1e-18);
    EXPECT_EQ(col.c.cellRiverOut, 0);
}

// Exchanges in turn on one column: one that exfiltrates, then one the lake forbids, which
// must take back every value of the first (and the search for exchanging layers ends at its
// start again), then the first once more, with the same values.
TEST_F(RiverFixture, LaterExchangesOnOneColumnStartFromZero) {
    cell.g = 2;
    cell.gwDistance = -0.3;
    col.c.thetaStart[2] = col.c.thetaMean[2] = 0.42;
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    const std::vector<double> first(col.c.riverOut + 1, col.c.riverOut + 6);
    ASSERT_GT(sumOut(), 0);
    EXPECT_GT(soilcolumn::visitedDepth(col.c, 1), 1);
    river.blocked = true;
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    EXPECT_EQ(sumOut(), 0);
    EXPECT_EQ(sumIn(), 0);
    EXPECT_EQ(soilcolumn::visitedDepth(col.c, 1), 1);
    river.blocked = false;
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    EXPECT_EQ(std::vector<double>(col.c.riverOut + 1, col.c.riverOut + 6), first);
    EXPECT_GT(soilcolumn::visitedDepth(col.c, 1), 1);
}

struct NoExchangeCase {
    std::string name;
    int interaction;
    double speed, flow, taken, depth;
    bool blocked;
    double expectedIn;  // m/s
};

void PrintTo(const NoExchangeCase& c, std::ostream* os) { *os << c.name; }

class RiverCases : public RiverFixture, public ::testing::WithParamInterface<NoExchangeCase> {};

TEST_P(RiverCases, TakeWhatTheRulesAllow) {
    const NoExchangeCase& tc = GetParam();
    s.interaction = tc.interaction;
    table[2].speed = tc.speed;
    table[2].flowm3s = tc.flow;
    table[2].riverInfiltration = tc.taken;
    river.depth = tc.depth;
    river.blocked = tc.blocked;
    cell.g = 5;
    cell.gwDistance = -0.95;
    col.c.head[3] = -0.95;  // the bed layer's head, hydrostatic above the table
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    EXPECT_NEAR(col.c.cellRiverIn, tc.expectedIn, 1e-9 * tc.expectedIn + 1e-25);
    EXPECT_NEAR(sumIn(), col.c.cellRiverIn, 1e-22);
}

// Bed 0.5 m, table at -0.95 m: head difference (-0.5 + w) + 0.95 m.
INSTANTIATE_TEST_SUITE_P(
    Rules, RiverCases,
    ::testing::Values(NoExchangeCase{"full_river", 2, 1.5, 3, 0, 0.5, false,
                                     1e-6 * 4 * 0.95 / kCell},
                      NoExchangeCase{"speed_zero_means_no_water_depth", 2, 0, 3, 0, 0.5, false,
                                     1e-6 * 4 * 0.45 / kCell},
                      NoExchangeCase{"river_already_given_away", 2, 1.5, 3, 3, 0.5, false, 0},
                      NoExchangeCase{"river_nearly_given_away", 2, 1.5, 3, 3 - 1e-4, 0.5, false,
                                     1e-4 / (kCell * kCell)},
                      NoExchangeCase{"exfiltration_only", 1, 1.5, 3, 0, 0.5, false, 0},
                      NoExchangeCase{"lake_cell", 2, 1.5, 3, 0, 0.5, true, 0},
                      NoExchangeCase{"no_bed", 2, 1.5, 3, 0, 0, false, 0}),
    [](const auto& info) { return info.param.name; });

// A bed below the whole column lies in the last layer.
TEST_F(RiverFixture, BedBelowTheColumnIsInTheLastLayer) {
    river.depth = 3;
    cell.g = 5;
    cell.gwDistance = -0.9;  // above the bed: exfiltration from layer 5 only
    col.c.thetaStart[5] = col.c.thetaMean[5] = 0.42;
    soilcolumn::riverExchange(col.c, cell, s, river, 3600);
    EXPECT_NEAR(col.c.cellRiverOut, 1e-6 * 2.1 * 4 / kCell, 1e-20);
    EXPECT_NEAR(col.c.riverOut[5], col.c.cellRiverOut, 1e-22);
}

// Many cells of one river, each iterating three times before its final take is
// committed: the river never gives more than it carries, for any thread count, and a
// serial run takes in cell order.
TEST(SharedRiver, NeverGivesMoreThanItsFlow) {
    const soiltypeentry soil = soiltest::uniformSoil(5, 0.2, soiltest::kLoam, 1e-5);
    const int cells = 400;
    const double flow = 0.01;  // m3/s; each cell wants 1e-6 * 4 * 100 * 1.45 = 5.8e-4
    for (int threads : {1, 4}) {
        riverflow_table table(1);
        table[1].flowm3s = flow;
        table[1].speed = 0;
        int zoneIndex[2] = {0, 1};
        std::vector<double> takes(cells, 0);
#pragma omp parallel for num_threads(threads) schedule(dynamic)
        for (int i = 0; i < cells; ++i) {
            Column col(soil);
            for (int j = 1; j <= 5; ++j) col.setTheta(j, 0.3);
            const WaterSettings s = exchangeSettings();
            RiverCell river = riverOf(table, zoneIndex, 1);
            WaterCell cell;
            cell.g = 5;
            cell.gwDistance = -0.95;
            col.c.head[3] = -0.95;
            for (int pass = 0; pass < 3; ++pass)
                soilcolumn::riverExchange(col.c, cell, s, river, 3600);
            takes[i] = col.c.cellRiverIn * kCell * kCell;
            table.commit(1, col.c.riverReservation, takes[i]);
        }
        double total = 0;
        for (double t : takes) total += t;
        EXPECT_LE(table[1].riverInfiltration, flow * (1 + 1e-12)) << threads;
        EXPECT_NEAR(table[1].riverInfiltration, total, 1e-15) << threads;
        EXPECT_NEAR(total, flow, 1e-12) << threads;  // the river runs dry
        if (threads == 1) {
            const double want = 1e-6 * 4 * kCell * 0.45;
            double left = flow;
            for (int i = 0; i < cells; ++i) {
                const double expected = std::max(0.0, std::min(want, left));
                EXPECT_NEAR(takes[i], expected, 1e-15) << i;
                left -= expected;
            }
        }
    }
}

}  // namespace
