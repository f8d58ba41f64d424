// The land-use tables and the parameter grids through the reader's initialisation
// steps: tables read at step 3, grids made at step 14, then one daily update.
#include <gtest/gtest.h>

#include <string>

#include "setupfixture.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"

namespace {

using setuptest::asciiGrid;
using setuptest::Rows;

// Drives the reader through step 14 and checks the leaf area index grids derived from the land-use
// tables. Each test writes small grids, puts its tables in place of the empty land-use section and
// runs the steps. The first test works with plain land-use classes, compares values interpolated
// between fix points and then makes one daily update. The second goes through multilayer classes,
// whose layers name classes of the land-use table, and expects one grid per layer.
class LanduseInitialisation : public setuptest::ReaderTest {};

// Row 1 holds class 10 at 400 and 1400 m, the cell below it class 20 at 400 m, and the last cell
// is nodata.
TEST_F(LanduseInitialisation, StepsThreeAndFourteen) {
    testsupport::writeFile(path("zones.asc"), asciiGrid({{1, 1}, {1, -9999}}));
    testsupport::writeFile(path("dem.asc"), asciiGrid({{400, 1400}, {400, -9999}}));
    testsupport::writeFile(path("landuse.asc"), asciiGrid({{10, 10}, {20, -9999}}));
    testsupport::writeFile(path("albedo.asc"), asciiGrid({{0.5, 0.5}, {0.5, -9999}}));
    setuptest::ControlParts parts;
    parts.zoneGrid = path("zones.asc");
    parts.elevation = path("dem.asc");
    parts.modelTime = "0\n2\n1\n2000\n23\n31\n12\n2000\n";
    parts.standardGrids = "2\n" + path("landuse.asc") + " landuse fillcode = 0\n" +
                          path("albedo.asc") + " albedo fillcode = 0\n";
    std::string text = parts.text();
    const std::string from = "[landuse_table]\n0\n";
    // Stops the test here if the empty section has another form, since replace throws on a
    // position of npos.
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(),
                 "[landuse_table]\n2 classes\n"
                 "10 grass method = VariableDayCount { RootDist = 1; TReduWet = 0.9;\n"
                 "  HReduDry = 3; JulDays = 100 200; Albedo = 0.1 0.3; rsc = 50 100;\n"
                 "  LAI = 1 3; Z0 = 0.1 0.3; VCF = 0.2 0.6; RootDepth = 0.5 1.5;\n"
                 "  AltDep = 0.025 0.025; }\n"
                 "20 meadow 0.2 11 12 13 14 15 16 17 18 19 20 21 22 100 150 200 250 1 2 3 4 "
                 "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.25 0.5 0.75 1.0 1.5 4.5\n");
    readerFor(text);
    ASSERT_EQ(runSteps(14), 0) << console.str();
    defaultini& r = *reader;
    ASSERT_NE(r.landuseTable, nullptr);
    // Entry 0 holds the number of classes in its code.
    EXPECT_EQ(r.landuseTable[0].getCode(), 2);
    EXPECT_EQ(r.multilayerTable, nullptr);
    EXPECT_TRUE(logged("generateMultiLayerParameterGrids..."));

    // Start 2 January 2000: the first day takes the parameters of the day before, day 1,
    // which lies between -166 (value 3) and 100 (value 1); at 1400 m the fix points move to
    // 125 and 225.
    const double lai400 = 3 * 99.0 / 266 + 1 * 167.0 / 266;
    // The shift is 0.025 * (1400 - 400) = 25 days, so the next fix point is day 125. From day 1
    // that leaves 124 days, with 167 gone since -166, a span of 291: (3 * 124 + 167) / 291 is
    // about 1.852, against 1.744 at 400 m.
    const double lai1400 = 3 * 124.0 / 291 + 1 * 167.0 / 291;
    // Without a multilayer table the grids still carry a layer number, and the plain classes fill
    // layer 1. The pointer stays in use after the update below, which changes the values in place.
    Matrix lai = grid("leaf_area_index1");
    ASSERT_NE(lai, nullptr);
    EXPECT_NEAR(lai[1][1], lai400, 1e-12);
    EXPECT_NEAR(lai[1][2], lai1400, 1e-12);
    // The one-line class: from -116 (value 4, the last fix point 250 a year back) to 100.
    EXPECT_NEAR(lai[2][1], 4 * 99.0 / 216 + 1 * 117.0 / 216, 1e-12);
    EXPECT_EQ(lai[2][2], -9999);

    // The first daily step (30 May 2000, day 151) refreshes them.
    r.updateActualParameters(24, 30, 5, 2000, 1440);
    // Day 151 lies 51 days after fix point 100 on the way to 200, so the value is 1 + 2 * 0.51 =
    // 2.02.
    EXPECT_NEAR(lai[1][1], 1 + 2 * 51.0 / 100, 1e-12);
    EXPECT_TRUE(logged("actual parameters 30.5.2000 24. h"));
}

// The land-use grid holds the multilayer codes 5 and 6; their layers 10 and 20 are looked up in
// the land-use table.
TEST_F(LanduseInitialisation, MultilayerLanduse) {
    testsupport::writeFile(path("zones.asc"), asciiGrid({{1, 1}}));
    testsupport::writeFile(path("dem.asc"), asciiGrid({{400, 400}}));
    testsupport::writeFile(path("landuse.asc"), asciiGrid({{5, 6}}));
    testsupport::writeFile(path("albedo.asc"), asciiGrid({{0.5, 0.5}}));
    setuptest::ControlParts parts;
    parts.zoneGrid = path("zones.asc");
    parts.elevation = path("dem.asc");
    parts.standardGrids = "2\n" + path("landuse.asc") + " landuse fillcode = 0\n" +
                          path("albedo.asc") + " albedo fillcode = 0\n";
    std::string text = parts.text();
    const std::string from = "[landuse_table]\n0\n";
    ASSERT_NE(text.find(from), std::string::npos);
    // Both fix points get equal values and AltDep is 0, so the results depend on neither date nor
    // elevation. The brace stays open for the LAI that each class adds.
    const std::string block =
        " method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
        "  JulDays = 1 366; Albedo = 0.1 0.1; rsc = 50 50; Z0 = 0.1 0.1; VCF = 0.5 0.5;\n"
        "  RootDepth = 1 1; AltDep = 0 0;";
    text.replace(text.find(from), from.size(),
                 "[multilayer_landuse]\n2\n"
                 "5 forest { Landuse_Layers = 10, 20; k_extinct = 0.5; }\n"
                 "6 meadow { Landuse_Layers = 20, -9999; }\n"
                 "[landuse_table]\n2\n10 trees" +
                     block + " LAI = 6 6; }\n20 grass" + block + " LAI = 2 2; }\n");
    readerFor(text);
    ASSERT_EQ(runSteps(14), 0) << console.str();
    defaultini& r = *reader;
    ASSERT_NE(r.multilayerTable, nullptr);
    EXPECT_EQ(r.multilayerTable[1].getLayerCount(), 2);
    // The class with the most layers sets the number for the whole run; the -9999 in class 6 marks
    // a layer it does not have.
    EXPECT_EQ(r.landuseLayerCount, 2);
    Matrix lai1 = grid("leaf_area_index1"), lai2 = grid("leaf_area_index2");
    ASSERT_NE(lai1, nullptr);
    ASSERT_NE(lai2, nullptr);
    EXPECT_NEAR(lai1[1][1], 6, 1e-12);  // forest: trees above grass
    EXPECT_NEAR(lai2[1][1], 2, 1e-12);
    EXPECT_NEAR(lai1[1][2], 2, 1e-12);  // meadow: grass, no second layer
    EXPECT_EQ(lai2[1][2], -9999);
}

}  // namespace
