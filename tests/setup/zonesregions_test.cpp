// Zone ranking, instance partition grids, region ranking and the region weights that
// blend across region borders.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>

#include "setupfixture.h"

namespace {

using setuptest::constantRows;
using setuptest::ReaderTest;
using setuptest::Rows;

constexpr double kNodata = -9999;

class ZonesRegionsTest : public ReaderTest {
  protected:
    // A reader on zones with a control file holding the transition distance.
    defaultini& readerWithTransition(const Rows& zones, const std::string& transition,
                                     double cellsize = 100) {
        // The transition text is written after the reader is built and before the test calls
        // MakeRegionWeightGrids(), which is where a missing section shows as an error. With the
        // default cell size of 100 a distance of 400 spans four cells.
        defaultini& r = readerWithZones(zones, cellsize);
        testsupport::writeFile(path("run.ctl"), transition);
        return r;
    }
};

TEST_F(ZonesRegionsTest, ZonesAreRankedByCode) {
    // Five valid cells: code 3 once, code 5 three times, code 9 once. Ranks start at 1 and follow
    // the ascending codes, not the order in which the cells are met. zoneIndex leads from a code
    // to its rank and holds 0 for codes that do not occur.
    defaultini& r = readerWithZones({{5, 3, kNodata}, {9, 5, 5}, {kNodata, kNodata, kNodata}});
    ASSERT_EQ(r.zoneCount, 3);
    EXPECT_EQ(r.maxZoneCode, 9);
    EXPECT_EQ(r.zoneTable[1].zonenwert, 3);
    EXPECT_EQ(r.zoneTable[2].zonenwert, 5);
    EXPECT_EQ(r.zoneTable[3].zonenwert, 9);
    for (int code = 0; code <= 9; ++code) {
        const int expected = code == 3 ? 1 : code == 5 ? 2 : code == 9 ? 3 : 0;
        EXPECT_EQ(r.zoneIndex[code], expected) << code;
    }
    // Expected cells per rank; element 0 is a filler because ranks start at 1. The shares in rel
    // are 1/5, 3/5 and 1/5.
    const double cells[4] = {0, 1, 3, 1};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(r.zoneTable[k].sx, cells[k]);
        EXPECT_EQ(r.zoneTable[k].n, cells[k]);
        EXPECT_EQ(r.zoneTable[k].RelCellSum, cells[k]);
        EXPECT_DOUBLE_EQ(r.zoneTable[k].rel, cells[k] / 5);
    }
    // Five cells of 100 m x 100 m are 0.05 km².
    EXPECT_DOUBLE_EQ(r.zoneTable[0].rel, 0.05);
    // Entry 0 is no zone. It carries the area of the valid cells in rel, while its own cell count
    // stays 0.
    EXPECT_EQ(r.zoneTable[0].n, 0);
    EXPECT_EQ(r.validColumns[1].first, 1);
    EXPECT_EQ(r.validColumns[1].last, 2);
    EXPECT_EQ(r.validColumns[2].first, 1);
    EXPECT_EQ(r.validColumns[2].last, 3);
    // A row without valid cells has first greater than last, so a loop from first to last does not
    // run at all.
    EXPECT_GT(r.validColumns[3].first, r.validColumns[3].last);
}

TEST_F(ZonesRegionsTest, ZoneCodesAreRounded) {
    // The cells round to 1, 2, 2 and 0, which makes three zones with ranks 1 to 3 for the codes 0,
    // 1 and 2. Code 0 is an ordinary zone.
    defaultini& r = readerWithZones({{1, 1.6, 2.4, 0.4}});
    ASSERT_EQ(r.zoneCount, 3);
    EXPECT_EQ(r.zoneIndex[0], 1);
    EXPECT_EQ(r.zoneIndex[1], 2);
    EXPECT_EQ(r.zoneIndex[2], 3);
    EXPECT_EQ(r.zoneTable[1].sx, 1);
    EXPECT_EQ(r.zoneTable[2].sx, 1);
    EXPECT_EQ(r.zoneTable[3].sx, 2);
    // The zone keeps an unrounded cell value, here the 1.6 that comes before 2.4 in the row, and
    // not the code 2.
    EXPECT_EQ(r.zoneTable[3].zonenwert, 1.6);
}

TEST_F(ZonesRegionsTest, ZoneCodeLimits) {
    struct Case {
        const char* label;
        Rows zones;
        int code;
        const char* message;
    };
    // Codes 0 to 15999 are exactly 16000 different zones. The extra code 16000 is far below 32767,
    // so that case can fail only through the number of zones.
    std::vector<double> many(16000);
    for (int i = 0; i < 16000; ++i) many[i] = i;
    std::vector<double> tooMany = many;
    tooMany.push_back(16000);
    const std::vector<Case> cases = {
        {"largest code", {{32767, 1}}, 0, ""},
        {"code too large", {{32768, 1}}, 3, "invalid zone code in "},
        {"negative code", {{-2, 1}}, 3, "(codes has to be between 0 and 32767)!"},
        {"16000 zones", {many}, 0, ""},
        {"16001 zones", {tooMany}, 4, ", (max. 16000)!"},
        {"no valid cell", {{kNodata, kNodata}}, 7, " are NODATA!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The log is emptied for each case, otherwise the message of an earlier one could satisfy
        // the check.
        console.str("");
        freshTable();
        EXPECT_EQ(codeOf([&] { readerWithZones(c.zones); }), c.code);
        if (c.code) {
            EXPECT_TRUE(logged(c.message)) << console.str().substr(0, 400);
        }
        if (c.code == 7) {
            EXPECT_TRUE(logged("all cells in the zone grid " + path("zones.asc")));
        }
        freshTable();
    }
}

TEST_F(ZonesRegionsTest, PartitionGridsOfOneInstance) {
    // A single instance owns both rows and every valid cell: three in row 1 and six in row 2, nine
    // in all.
    defaultini& r = readerWithZones({{kNodata, 1, 1, kNodata, 2, kNodata}, {3, 3, 3, 3, 3, 3}});
    EXPECT_EQ(r.firstRow, 1);
    EXPECT_EQ(r.lastRow, 2);
    EXPECT_EQ(r.partitionArrays.cellsPerInstance[0], 9);
    EXPECT_EQ(r.readerGridCount, 3);
    EXPECT_EQ(r.findGrid("MPIRegions", false), 3);
    EXPECT_EQ(r.findGrid("MPIHelper", false), 4);
    EXPECT_EQ(r.findGrid("MPIHalo", false), 5);
    EXPECT_TRUE(logged("MPI regular cells: 9\nMPI river cells: 0"));
    // The regions grid holds the number of the owning instance, 0 here, and nodata outside the
    // zones.
    Matrix regions = grid("MPIRegions"), helper = grid("MPIHelper"), halo = grid("MPIHalo");
    EXPECT_EQ(regions[1][1], kNodata);
    EXPECT_EQ(regions[1][2], 0);
    // Row 1: one leading nodata cell, then runs (0 x2), (nodata x1), (0 x1), (nodata x1).
    const double expected[] = {1, 0, 2, kNodata, 1, 0, 1};
    // Column 0 holds the number of leading nodata cells, and pairs of value and run length follow.
    // In row 1 this reads as 1, then 0 twice, nodata once and 0 once.
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(helper[1][i], expected[i]) << i;
    // Row 2 has no leading nodata cell and one run: instance 0 over six cells.
    EXPECT_EQ(helper[2][0], 0);
    EXPECT_EQ(helper[2][1], 0);
    EXPECT_EQ(helper[2][2], 6);
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(halo[2][c], kNodata);
}

TEST_F(ZonesRegionsTest, OneRegionWithoutRegionGrid) {
    // No regression_regions grid is added, so the call has to create one region over the whole
    // grid. Its weight is 1 everywhere, and the grids of rank 2 must not exist, which findGrid
    // reports as 0. The new file names are formed from that of the zone grid.
    defaultini& r =
        readerWithTransition(constantRows(3, 4, 1), "[region_transition_distance]\n300\n");
    ASSERT_EQ(codeOf([&] { r.MakeRegionWeightGrids(); }), 0) << console.str();
    EXPECT_EQ(r.regressionRegions.regionCount, 1);
    Matrix w1 = grid("regression_weights1");
    ASSERT_NE(w1, nullptr);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(w1[i][j], 1);
    EXPECT_EQ(r.findGrid("regression_regions2", false), 0);
    EXPECT_EQ(r.findGrid("regression_weights2", false), 0);
    EXPECT_EQ((*table)[r.findGrid("regression_regions", false)].fileName, path("zones.$r1"));
    EXPECT_TRUE(std::filesystem::exists(path("zones.$w1")));
}

TEST_F(ZonesRegionsTest, MissingTransitionSectionIs17) {
    // Even a single region, where nothing can be blended, needs the section.
    defaultini& r = readerWithTransition(constantRows(2, 2, 1), "[other]\n1\n");
    EXPECT_EQ(codeOf([&] { r.MakeRegionWeightGrids(); }), 17);
    EXPECT_TRUE(logged("[region_transition_distance]; (EOF)not found!"));
}

// Two regions meeting at a straight border between columns 10 and 11.
Rows twoRegions(int nrows) {
    // The codes 4 and 7 differ from their ranks 1 and 2, so a mix-up of code and rank would show.
    // The index c starts at 0, so c < 10 means grid columns 1 to 10.
    Rows rows(static_cast<size_t>(nrows), std::vector<double>(20));
    for (auto& row : rows)
        for (int c = 0; c < 20; ++c) row[c] = c < 10 ? 4 : 7;
    return rows;
}

TEST_F(ZonesRegionsTest, TwoRegionsBlendOverTheTransitionDistance) {
    struct Case {
        const char* label;
        const char* distance;
        // The distance divided by the cell size of 100: 250 gives 2.5, and 0 is raised to 0.01,
        // which gives 0.0001.
        double h;  // transition distance in cells
    };
    for (const Case& c : {Case{"four cells", "400", 4}, Case{"two and a half cells", "250", 2.5},
                          Case{"zero becomes 0.01", "0", 0.0001}}) {
        SCOPED_TRACE(c.label);
        freshTable();
        defaultini& r =
            readerWithTransition(constantRows(5, 20, 1),
                                 std::string("[region_transition_distance]\n") + c.distance + "\n");
        // The region grid has to be in the table before MakeRegionWeightGrids() runs, otherwise a
        // single region would be made.
        addGrid("regression_regions", twoRegions(5));
        ASSERT_EQ(codeOf([&] { r.MakeRegionWeightGrids(); }), 0) << console.str();
        ASSERT_EQ(r.regressionRegions.regionCount, 2);
        EXPECT_EQ(r.regressionRegions.regionIndex[4], 1);
        EXPECT_EQ(r.regressionRegions.regionIndex[7], 2);
        Matrix w1 = grid("regression_weights1"), w2 = grid("regression_weights2");
        Matrix r2 = grid("regression_regions2");
        ASSERT_TRUE(w1 && w2 && r2);
        EXPECT_EQ(r.findGrid("regression_regions3", false), 0);
        for (int i = 1; i <= 5; ++i)
            for (int j = 1; j <= 20; ++j) {
                // Whole cells to the nearest cell of the other region.
                const int d = j <= 10 ? 11 - j : j - 10;
                // Only whole cells within the distance blend. For h = 2.5 these are d = 1 and 2;
                // for h = 0.0001 there are none, and the weight jumps at the border.
                const bool near = d <= std::floor(c.h);
                // The weight of the cell's own region grows from just above one half at the border
                // to 1. With h = 2.5, d = 2 gives 2 / 5 + 0.5 = 0.9, and d = 3 is already outside.
                const double expected = near ? std::min(1.0, d / (2 * c.h) + 0.5) : 1.0;
                EXPECT_NEAR(w1[i][j], expected, 1e-12) << i << "," << j;
                EXPECT_NEAR(w2[i][j], 1 - expected, 1e-12) << i << "," << j;
                // Holds the code of the other region, not its rank, and 0 where no other region is
                // near. With h = 4 the cell at d = 4 still names its neighbour although that
                // weight is 0.
                EXPECT_EQ(r2[i][j], near ? (j <= 10 ? 7 : 4) : 0) << i << "," << j;
            }
        // Next to the border with h = 4: 1/8 + 0.5.
        if (c.h == 4) {
            EXPECT_DOUBLE_EQ(w1[3][10], 0.625);
        }
        freshTable();
    }
}

TEST_F(ZonesRegionsTest, ThreeRegionsShareTheWeights) {
    // One row: region 1 up to column 8, region 2 in columns 9..11, region 3 from 12.
    std::vector<double> row(20);
    for (int c = 1; c <= 20; ++c) row[c - 1] = c <= 8 ? 1 : c <= 11 ? 2 : 3;
    defaultini& r = readerWithTransition({row}, "[region_transition_distance]\n400\n");
    addGrid("regression_regions", {row});
    ASSERT_EQ(codeOf([&] { r.MakeRegionWeightGrids(); }), 0) << console.str();
    ASSERT_EQ(r.regressionRegions.regionCount, 3);
    Matrix w1 = grid("regression_weights1"), w2 = grid("regression_weights2"),
           w3 = grid("regression_weights3"), r2 = grid("regression_regions2"),
           r3 = grid("regression_regions3");
    ASSERT_TRUE(w1 && w2 && w3 && r2 && r3);
    for (int j = 1; j <= 20; ++j) {
        EXPECT_NEAR(w1[1][j] + w2[1][j] + w3[1][j], 1, 1e-12) << j;
        EXPECT_GE(w1[1][j], 0);
        EXPECT_GE(w2[1][j], 0);
        // Rounding may push the third weight a trace below 0, while the first two may not be
        // negative.
        EXPECT_GE(w3[1][j], -1e-15);
    }
    // Column 10 (region 2): region 1 two cells to the left, region 3 two to the right.
    // Both are nearest at 2 cells; with h = 4: g = 2, p2 = p3 = 6.
    const double h = 4, g = 2, p = 6;
    // With these numbers s = (0.9 - 0.5 * 0.7071) / 8 = 0.0683, a1 = 0.4317 and a2 = 0.0984, so
    // the weights are about 0.687, 0.157 and 0.157. Keep the shortened value of pi/2: the full one
    // would move the expected weights by about 1e-9, far more than the tolerance of 1e-12.
    const double s = (0.9 - 0.5 * std::cos(g / h * 1.5707963)) / (2 * h);
    const double a1 = 1 / g - s, a2 = 1 / p - s;
    // Regions 1 and 3 are equally far away, and the lower code comes first.
    EXPECT_EQ(r2[1][10], 1);
    EXPECT_EQ(r3[1][10], 3);
    EXPECT_NEAR(w1[1][10], a1 / (a1 + 2 * a2), 1e-12);
    EXPECT_NEAR(w2[1][10], a2 / (a1 + 2 * a2), 1e-12);
    // Far from every border one region takes all.
    EXPECT_EQ(w1[1][1], 1);
    EXPECT_EQ(r2[1][1], 0);
    EXPECT_EQ(w2[1][1], 0);
    EXPECT_EQ(w3[1][1], 0);
}

// Unlike zone codes, region codes start at 1: the codes 0 and 1 of the last case are refused
// because of the 0.
TEST_F(ZonesRegionsTest, RegionCodeLimits) {
    struct Case {
        const char* label;
        int regions;
        double firstCode;
        int code;
        const char* message;
    };
    for (const Case& c :
         {Case{"30 regions", 30, 1, 0, ""}, Case{"31 regions", 31, 1, 4, ", (max. 30)!"},
          Case{"region code 0", 2, 0, 3, "invalid region code in "}}) {
        SCOPED_TRACE(c.label);
        console.str("");
        freshTable();
        std::vector<double> row(static_cast<size_t>(c.regions));
        // Consecutive codes, one cell each, so the row has as many regions as columns. The zone
        // grid below gets the same width.
        for (int i = 0; i < c.regions; ++i) row[i] = c.firstCode + i;
        defaultini& r = readerWithTransition({std::vector<double>(row.size(), 1)},
                                             "[region_transition_distance]\n100\n");
        addGrid("regression_regions", {row});
        EXPECT_EQ(codeOf([&] { r.MakeRegionWeightGrids(); }), c.code);
        if (c.code) {
            EXPECT_TRUE(logged(c.message)) << console.str();
        }
        freshTable();
    }
}

TEST_F(ZonesRegionsTest, RegionWeightsDoNotDependOnTheThreadCount) {
    auto weights = [&](int threads) {
        omp_set_num_threads(threads);
        freshTable();
        // Blocks of 10 rows by 14 columns with the codes 1 to 7. The distance of 700 is seven
        // cells, so many cells have more than one other region in reach.
        Rows regions(30, std::vector<double>(40));
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 40; ++j) regions[i][j] = 1 + (i / 10) * 2 + (j / 14);
        defaultini& r =
            readerWithTransition(constantRows(30, 40, 1), "[region_transition_distance]\n700\n");
        addGrid("regression_regions", regions);
        EXPECT_EQ(codeOf([&] { r.MakeRegionWeightGrids(); }), 0);
        // The values are copied out before freshTable() is called, so the two runs can be compared
        // afterwards, and exactly, without a tolerance.
        std::vector<double> all;
        for (const char* name :
             {"regression_weights1", "regression_weights2", "regression_weights3",
              "regression_regions2", "regression_regions3"}) {
            Matrix m = grid(name);
            for (int i = 1; i <= 30; ++i)
                for (int j = 1; j <= 40; ++j) all.push_back(m[i][j]);
        }
        freshTable();
        return all;
    };
    const std::vector<double> one = weights(1);
    EXPECT_EQ(weights(4), one);
}

}  // namespace
