// Lakes: the water-level/volume table of a reservoir's lake cells, its file, the flat
// water level spread over the cells, the volume taken from standing water, and the
// set-up errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/diagstream.h"
#include "core/tracerentry.h"
#include "routing/laketable.h"
#include "routing/spclass.h"
#include "support/modelfixture.h"
#include "support/testsupport.h"

namespace {

using testsupport::TestGrid;

TEST(LakeTableEntries, ZonesOfOneTwoAndFiveCentimetres) {
    struct Case {
        double depth;
        int entries;
    };
    // The first 4 m of depth step by 1 cm (400 intervals), the next 10 m by 2 cm (500) and the
    // rest by 5 cm, so a depth of 20 m adds 6 / 0.05 = 120. The extra 1 is the entry that closes
    // the last interval. A depth of 0.005 m, less than one step, still gets a whole interval.
    const std::vector<Case> cases = {
        {2.5, 250 + 1}, {20, 400 + 500 + 120 + 1}, {0.005, 1 + 1}, {4, 400 + 1}, {7, 400 + 150 + 1},
    };
    for (const Case& c : cases) EXPECT_EQ(LakeTable::entryCount(c.depth), c.entries) << c.depth;
}

// Entry 0 is the highest level and both lists fall from there. Volume 200 lies halfway between 100
// and 300 and gives 11.5; 500 lies 200 above the top and, at 1 m per 200 m3, gives 13; -100
// follows the lower pair's 1 m per 100 m3 down to 9.
TEST(LakeTableLookup, InterpolatesAndExtrapolatesBothWays) {
    LakeTable t;
    t.levels = {12, 11, 10};
    t.volumes = {300, 100, 0};
    EXPECT_DOUBLE_EQ(t.levelFromVolume(200), 11.5);
    EXPECT_DOUBLE_EQ(t.levelFromVolume(50), 10.5);
    EXPECT_DOUBLE_EQ(t.levelFromVolume(500), 13);  // above entry 0: from entries 0 and 1
    EXPECT_DOUBLE_EQ(t.levelFromVolume(-100), 9);  // below the bottom: the last two
    EXPECT_DOUBLE_EQ(t.volumeFromLevel(11.25), 150);
    // Equal volumes take the lower entry's level instead of dividing by zero: a lake
    // whose cells may pond nothing has its top entry at the bottom.
    t.levels = {100.2, 100};
    t.volumes = {0, 0};
    EXPECT_DOUBLE_EQ(t.levelFromVolume(5), 100);
}

// A 3 x 4 model of cells of 10 m in subbasin 5 (position 1); subbasin 6 (position 2) on
// the last column.
class LakeFixture : public ::testing::Test {
  public:
    // Moves into the temporary directory, where the tests look for the table file.
    LakeFixture()
        : saved(std::filesystem::current_path()),
          diag(console, dir.file("diag.xml"), 4),
          lake(3, 4, -9999),
          maxPond(3, 4),
          ponding(3, 4),
          zones(3, 4, 5),
          elevation(3, 4, 200),
          transpiration(3, 4),
          prec(3, 4) {
        std::filesystem::current_path(dir.path());
        // Only column 4 belongs to subbasin 6, so a lake that reaches it leaves its own subbasin.
        for (int r = 1; r <= 3; ++r) zones[r][4] = 6;
        zoneIndex.assign(10, 0);
        zoneIndex[5] = 1;
        zoneIndex[6] = 2;
        columns.assign(4, ColumnRange{1, 4});
        tracers.resize(2);
        tracers[1].name = "chl";
    }
    // The body runs before the members are destroyed, so the process has left dir by the time
    // dir's own destructor runs.
    ~LakeFixture() override { std::filesystem::current_path(saved); }

    // Cell (r, c) of lake 1 with its ground and spill level.
    void lakeCell(int r, int c, double ground, double spill) {
        lake[r][c] = 1;
        elevation[r][c] = ground;
        // The spill level is kept only as a ponding depth in mm above the ground: 2500 for ground
        // 100 and spill level 102.5.
        maxPond[r][c] = (spill - ground) * 1000;
    }
    void setUpReservoir(int ntracers = 0) { setUpReservoir(sp, ntracers); }
    // Hands sp pointers to the fixture's own grids, so a test can change cells before initLake and
    // read the ponding back afterwards. The fixture has to outlive sp.
    void setUpReservoir(SP_class& sp, int ntracers) {
        sp.setParameters(&diag, tracers.data(), ntracers, 5, 10.0, -9999, zoneIndex.data(),
                         columns.data(), 4, 3, 1, "");
        sp.grids.lakeCodes = lake.get();
        sp.grids.maxPonding = maxPond.get();
        sp.grids.ponding = ponding.get();
        sp.grids.zones = zones.get();
        sp.grids.elevation = elevation.get();
        sp.grids.realTranspiration0 = transpiration.get();
        sp.grids.precOnLakes = prec.get();
        if (ntracers > 0) {
            // One block holds two values per cell, and the pointer tables lead from 1-based rows
            // and columns into it: cell (2, 3) starts at (1 * 4 + 2) * 2 = 12. The block gets its
            // size before the pointers are taken, since a later reallocation would leave them
            // dangling.
            stackCells.assign(3 * 4 * 2, 0.0);
            for (int r = 0; r < 3; ++r) {
                stackColumns[r].resize(5);
                for (int c = 1; c <= 4; ++c) stackColumns[r][c] = &stackCells[(r * 4 + c - 1) * 2];
                stackRows[r + 1] = stackColumns[r].data();
            }
            sp.grids.tracerStacks[1] = stackRows;
        }
        sp.number = 1;
    }
    std::string table() const { return testsupport::readFile(dir.file("W_V_Table_01.dat")); }

    // The declaration order is the order of initialisation: saved is read before the path changes,
    // and dir and console exist before diag is built from them.
    std::filesystem::path saved;
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    TestGrid lake, maxPond, ponding, zones, elevation, transpiration, prec;
    std::vector<int> zoneIndex;
    std::vector<ColumnRange> columns;
    std::vector<tracerentry> tracers;
    std::vector<double> stackCells;
    std::vector<double*> stackColumns[3];
    double** stackRows[4] = {nullptr, nullptr, nullptr, nullptr};
    SP_class sp;
};

// Four cells of 100 m2 make the volume a straight line over the level: 2.49 m of water are 996 m3,
// the second entry of the file.
TEST_F(LakeFixture, BoxLakeHoldsCellAreaTimesDepthAtEveryLevel) {
    for (int c = 1; c <= 2; ++c)
        for (int r = 1; r <= 2; ++r) lakeCell(r, c, 100, 102.5);
    setUpReservoir();
    sp.initLake();
    ASSERT_EQ(sp.table.count(), 251);
    for (int k = 0; k < sp.table.count(); ++k)
        EXPECT_NEAR(sp.table.volumes[k], 4 * 100.0 * (sp.table.levels[k] - 100), 1e-9) << k;
    EXPECT_EQ(sp.firstColumn, 1);
    EXPECT_EQ(sp.lastColumn, 2);
    EXPECT_EQ(sp.lastRow, 2);
    const std::string text = table();
    EXPECT_EQ(
        text.rfind("waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n102.5\t1000\n"
                   "102.49\t996\n",
                   0),
        0u)
        << text.substr(0, 120);
    EXPECT_NE(text.find("\n100\t0\n"), std::string::npos);
}

TEST_F(LakeFixture, ConeLakeAndALakeBelowSeaLevel) {
    struct Case {
        const char* what;
        double base;  // ground of the deepest cell
    };
    for (const Case& k : {Case{"above sea level", 300}, Case{"below sea level", -12}}) {
        // Grounds base, base + 1, ..., base + 5 on six cells, all spilling at base + 6.5.
        std::vector<double> grounds;
        int step = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 2; ++c) {
                lakeCell(r, c, k.base + step, k.base + 6.5);
                grounds.push_back(k.base + step++);
            }
        setUpReservoir();
        // Both cases use the same sp, so the second call has to replace the first table instead of
        // adding to it.
        sp.initLake();
        ASSERT_EQ(sp.table.count(), 400 + 125 + 1) << k.what;  // 6.5 m: 4 m, then 2.5 m
        EXPECT_DOUBLE_EQ(sp.table.levels.front(), k.base + 6.5) << k.what;
        EXPECT_DOUBLE_EQ(sp.table.levels.back(), k.base) << k.what;
        for (int e = 0; e < sp.table.count(); ++e) {
            const double W = sp.table.levels[e];
            double expected = 0;
            // A cell counts only while the level is above its ground: 2.5 m above the base gives
            // (2.5 + 1.5 + 0.5) * 100 = 450 m3.
            for (double z : grounds) expected += std::max(0.0, W - z) * 100;
            // The added 1 keeps a tolerance above zero at the bottom, where the expected volume is
            // 0.
            EXPECT_NEAR(sp.table.volumes[e], expected, 1e-9 * (1 + expected)) << k.what << " " << e;
        }
    }
}

TEST_F(LakeFixture, LevelIsFlatAndHigherCellsAreDry) {
    const double grounds[6] = {100, 100.5, 101, 101.5, 102, 102.5};
    int i = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) lakeCell(r, c, grounds[i++], 103);
    setUpReservoir(1);
    sp.initLake();
    sp.state[1] = 7.5;
    ponding[1][1] = 123;  // overwritten: every lake cell gets the new level
    // At level 101.25 the cells at 100, 100.5 and 101 hold 1.25 m, 0.75 m and 0.25 m.
    const double volume = (1.25 + 0.75 + 0.25) * 100;
    sp.setLakeLevel(volume);
    double level = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) {
            const double z = elevation[r][c];
            // Separates the wet grounds (up to 101) from the dry ones (from 101.5) without relying
            // on the exact level reached.
            if (z < 101.2) {
                ASSERT_GT(ponding[r][c], 0);
                if (level == 0) level = z + ponding[r][c] / 1000;
                EXPECT_NEAR(z + ponding[r][c] / 1000, level, 1e-9);
                EXPECT_DOUBLE_EQ(stackRows[r][c][0], 7.5);
            } else {
                EXPECT_EQ(ponding[r][c], 0) << r << "," << c;
                EXPECT_EQ(stackRows[r][c][0], 0);
            }
        }
    EXPECT_NEAR(level, 101.25, 1e-9);

    // The second sum is a concentration and not an amount: three wet cells at 7.5 give 7.5 again.
    double sums[2] = {0, 0};
    sp.sumLakeCellStorage(sums);
    EXPECT_NEAR(sums[0], volume, 1e-9);
    EXPECT_DOUBLE_EQ(sums[1], 7.5);

    // Standing water: the first wet cell gives the level and its concentration.
    sp.state.assign(2, 0.0);
    // With state cleared, both values can come only from the ponding and tracer grids.
    sp.initVolumeFromCells();
    EXPECT_NEAR(sp.state[0], volume, 1e-9);
    EXPECT_DOUBLE_EQ(sp.state[1], 7.5);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 2; ++c) ponding[r][c] = 0;
    // state still holds the volume and 7.5 from the call before, so a dry lake has to reset both.
    sp.initVolumeFromCells();
    EXPECT_EQ(sp.state[0], 0);
    EXPECT_EQ(sp.state[1], 0);
}

// A step lasts 3600 s, so an inflow of 0.02 m3/s brings 72 m3; on 400 m2 the rain of 5 mm is 2 m3
// and the evaporation of 1 mm is 0.4 m3. Even without outflow, five steps end at 400 + 5 * 73.6 =
// 768 m3, below the 1000 m3 the lake holds at its spill level.
TEST_F(LakeFixture, LakeBalanceClosesWhenTheSoilBooksRainAndEvaporation) {
    for (int c = 1; c <= 2; ++c)
        for (int r = 1; r <= 2; ++r) lakeCell(r, c, 100, 102.5);
    setUpReservoir();
    sp.initLake();
    testsupport::writeFile(dir.file("rule.ctl"),
                           "[abstraction_rule_reservoir_1]\n2\n0 0\n1000 0.05\n\n");
    std::FILE* control = std::fopen(dir.file("rule.ctl").c_str(), "r");
    sp.readRules(control);
    std::fclose(control);
    sp.state[0] = 400;  // 1 m over the four cells of 100 m2
    // The ponding has to match the volume before the first step, because the loop below books rain
    // and evaporation only on cells that are already wet.
    sp.setLakeLevel(sp.state[0]);
    double stepFlowRow[3] = {0, 0, 0};
    double* stepFlow[1] = {stepFlowRow};
    for (int k = 0; k < 5; ++k) {
        // The soil module's step: 5 mm of rain, 1 mm evaporated on every wet lake cell.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                prec[r][c] = lake[r][c] == 1 ? 5 : 0;
                transpiration[r][c] = lake[r][c] == 1 ? 1 : 0;
                // The ponding already contains rain and evaporation when routeStep runs, while
                // state does not; errorTerm near 0 shows that the two agree again after the step.
                if (lake[r][c] == 1 && ponding[r][c] > 0) ponding[r][c] += 5 - 1;
            }
        const double before = sp.state[0];
        const double inflow = 0.02;
        sp.routeStep(nullptr, stepFlow, &inflow, nullptr, 0, 60, 0, 0, 2024, 3, 4, k + 1);
        EXPECT_DOUBLE_EQ(sp.precipitationTerm.m3, 2);
        EXPECT_DOUBLE_EQ(sp.evapotranspirationTerm.m3, 0.4);
        EXPECT_DOUBLE_EQ(sp.lakeArea, 400);
        EXPECT_NEAR(sp.errorTerm.m3, 0, 1e-9) << k;
        EXPECT_NEAR(sp.state[0], before + 2 - 0.4 + 72 - sp.Q * 3600, 1e-9) << k;
        EXPECT_NEAR(sp.precipitationTerm.mm, 5, 1e-12);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) EXPECT_NEAR(ponding[r][c], sp.state[0] / 400 * 1000, 1e-6);
        EXPECT_NEAR(sp.levelFromVolume(sp.state[0]), 100 + sp.state[0] / 400, 1e-9);
    }
}

TEST_F(LakeFixture, SetUpErrorsStopWithTheirCodes) {
    struct Case {
        const char* what;
        void (*arrange)(LakeFixture&);
        int code;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"spill levels differ",
         [](LakeFixture& f) {
             f.lakeCell(1, 1, 100, 102);
             f.lakeCell(1, 2, 100, 102.02);
         },
         213, "Value at row 1, col 2 is 102.02"},
        {"lake reaches into subbasin 6",
         [](LakeFixture& f) {
             f.lakeCell(1, 3, 100, 102);
             f.lakeCell(1, 4, 100, 102);
         },
         224, " Lake 1 must be located completely within subbasin 5."},
        {"table file cannot be written",
         [](LakeFixture& f) {
             f.lakeCell(1, 1, 100, 102);
             // A directory that already bears the table's name makes opening the file for writing
             // fail.
             std::filesystem::create_directory(f.dir.file("W_V_Table_01.dat"));
         },
         225, "W_V_Table_01.dat for writing the waterlevel-volume-relation to disk."},
        {"reservoir without lake cells", [](LakeFixture&) {}, 103, "lake_codes"},
    };
    for (const Case& c : cases) {
        LakeFixture& f = *this;
        // Undoes the previous case: its lake cells, the directory in place of the table, and the
        // console text, which could otherwise satisfy the next search.
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col) lake[r][col] = -9999;
        std::filesystem::remove_all(dir.file("W_V_Table_01.dat"));
        console.str("");
        c.arrange(f);
        // A new reservoir per case keeps the table and bounds of an earlier initLake out of the
        // result.
        SP_class fresh;
        setUpReservoir(fresh, 0);
        EXPECT_EQ(testsupport::codeOf([&] { fresh.initLake(); }), c.code) << c.what;
        EXPECT_NE(console.str().find(c.shown), std::string::npos) << c.what << console.str();
    }
}

}  // namespace
