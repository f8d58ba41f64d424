// The construction of the unsaturated zone on small models: its settings and subbasin
// table, its grids, statistics and detail files, the start state of every start mode
// against closed-form van Genuchten water contents, and the end of a run.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/tracerentry.h"
#include "soil/startstate.h"
#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "tables/multilayerlanduseentry.h"
#include "unsatzonsection.h"

namespace {

using soiltest::kLoam;
using soiltest::vgTheta;
using testsupport::kNodata;
using testsupport::TestGrid;

// Grid indices in these tests run from 1 to these counts. The two counts differ, so a mix-up of
// row and column reaches another cell or leaves the grid.
constexpr int kRows = 5, kCols = 7;
// The retention tables interpolate between 30 points per layer.
constexpr double kTableError = 0.004;

// Holds a model of 5 x 7 cells at an elevation of 1000 m in which cell (1, 1) has no zone. A test
// first changes the soil, the grids or the section values and then calls build(), because the
// module takes them up in its constructor; what initTracers() looks for can still be placed after
// build().
class SoilSetup : public testsupport::OneZoneModelFixture {
  protected:
    SoilSetup()
        : zoneGrid(kRows, kCols, 1), elevation(kRows, kCols, 1000), slope(kRows, kCols, 30) {
        // The old directory is kept before the switch so that the destructor can go back to it.
        // The tests work with bare file names such as theta.stk, which then resolve inside the
        // test's own directory.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(kRows, kCols, 100, 8);
        // This cell stands for everything outside the basin. Tests that fill zoneGrid in full
        // overwrite it and must set it again if they need such a cell.
        zoneGrid[1][1] = kNodata;
        // The same array is entered under both zone names, at positions 1 and 3. A test that
        // writes to zoneGrid before build() therefore changes the zones for both uses at once.
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        useSoil(soiltest::uniformSoil(10, 0.1, kLoam, 1e-5));
    }
    ~SoilSetup() override {
        // The module is destroyed while the working directory is still the one it was built in;
        // after that the directory is put back for the tests that follow.
        m.reset();
        std::filesystem::current_path(previous);
    }

    // Builds a table of two entries with the soil under test at index 1, where layers() and
    // middle() look it up. The assign() may move the array, so the pointer in the setup has to be
    // taken again after it. Call this before build().
    void useSoil(const soiltypeentry& soil) {
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soil;
        setup.soilTable = soils.data();
    }
    int layers() const { return soils[1].layerCount; }
    // Elevation of the middle of layer k, counted from 1 at the surface: with 0.1 m layers, k = 1
    // gives 1000 - 0.05 = 999.95. It uses the thickness of layer 1 for the whole column, so it
    // holds for uniform soils.
    double middle(int k) const { return 1000 - (k - 0.5) * soils[1].thickness[1]; }

    // Writes the control file and builds the module; returns its status.
    int build(const std::string& control) {
        // The required grids are placed once per test, however often the module is built. The
        // land-use layer count is read at this first call, so a test that wants several layers
        // must fill multilayer before it.
        if (!required) {
            inputs.placeRequired(multilayer.empty() ? 1 : multilayer[1].layerCount);
            required = true;
        }
        writeControl(control);
        // Starts at a value other than 0, so that a constructor that leaves the status untouched
        // is not taken for a success.
        int status = -1;
        // The new module is constructed before the assignment destroys the old one. Both would
        // then be registered in the same grid table, which is why tests that build twice call
        // m.reset() in between. A failed build also leaves an object in m.
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
        return status;
    }
    int build(const soiltest::SectionValues& v) { return build(soiltest::unsatzonSection(v)); }

    std::string gridText(const std::function<double(int, int)>& value) const {
        return soiltest::gridText(kRows, kCols, value);
    }
    void writeGridFile(const std::string& name, const std::function<double(int, int)>& value) {
        testsupport::writeFile(dir.file(name), gridText(value));
    }
    void writeStackFile(const std::string& name, int levels,
                        const std::function<double(int, int, int)>& value) {
        testsupport::writeFile(dir.file(name), soiltest::stackText(kRows, kCols, levels, value));
    }
    // The files of start modes 1 and 3: theta 0.3 in every layer.
    void writeStateFiles(int levels) {
        writeStackFile("theta.stk", levels, [](int, int, int) { return 0.3; });
        // These numbers must not show up in the model: the elevations are computed from the
        // terrain (1000 m) and the layer thicknesses, and a test that finds 7 + l in geodeticHeads
        // has read them from the file.
        writeStackFile("hgeo.stk", levels, [](int, int, int l) { return 7.0 + l; });
        // The value function gets the layer index as l, so layer 4 holds 990 - 4 = 986.
        writeStackFile("hh.stk", levels, [](int, int, int l) { return 990.0 - l; });
        // Distances are negative below the surface. With 0.1 m layers, 0.7 m is the boundary
        // between layers 7 and 8, which agrees with the level 8 written next.
        writeGridFile("gwdist.asc", [](int, int) { return -0.7; });
        writeGridFile("gwlevel.asc", [](int, int) { return 8; });
        writeGridFile("gwtheta.asc", [](int, int) { return 0.41; });
        writeGridFile("baseflow.asc", [](int, int) { return 0.002; });
        writeGridFile("pond.asc", [](int, int) { return 3; });
    }

    double theta(int r, int c, int k) const { return m->grids.theta[r][c][k]; }
    std::string logFile() const { return testsupport::readFile(dir.file("modell_0.log")); }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope;
    std::vector<soiltypeentry> soils;
    std::vector<multilayerlanduseentry> multilayer;
    soiltest::InputGridSet inputs{table, kRows, kCols};
    bool required = false;
    // Declared last, so that it would be destroyed before the grids, the soil table and the
    // land-use table that it was built on, even without the reset in the destructor.
    std::unique_ptr<unsatzonmodellklasse> m;
};

// Cold starts and mode 2 on ten layers of 0.1 m: the layers above the groundwater layer
// k0 hold the water content of the closed form at their height above the middle of layer
// k0 + 1 (or above the table itself when the column has no layer below), the heads of
// those layers are that middle, and the layers below are saturated.
struct StartCase {
    std::string name;
    int startMode;
    // The divisor in the cold start's choice of k0. For 3 it is (10 - 1) / 3 = 3, and 3 + 1.4999
    // is cut to 4; for 0.5 the result would pass the column and is held at 10. A negative value
    // saturates the whole column, so k0 is 0.
    double iniGwLevel;
    double distance;    // mode 2: the grid's value
    int k0;             // expected groundwater index
    // Follows from k0: with k0 = 5 it is the middle of layer 6, 5.5 x 0.1 = 0.55 m. With k0 = 10
    // there is no layer 11, and the bottom of the column, 1.0 m, or a deeper table takes its
    // place.
    double reference;   // depth (m) that the equilibrium refers to
    // The layer that holds the table, k0 + 1, or 0 when the table lies at or below the bottom of
    // the column.
    int level;          // expected "groundwater_level"
    // For a cold start the table sits at the upper boundary of the groundwater layer: level 6
    // gives -5 x 0.1 = -0.5 m. In mode 2 the distance read from the file is kept as it is.
    double gwDistance;  // expected "groundwater_distance"
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartState : public SoilSetup, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartState, FollowsTheClosedFormEquilibrium) {
    const StartCase& tc = GetParam();
    soiltest::SectionValues v;
    v.startMode = tc.startMode;
    v.iniGwLevel = tc.iniGwLevel;
    // The distance file exists just for the mode 2 cases, so a cold start that tried to read it
    // would have nothing to open.
    if (tc.startMode == 2) writeGridFile("gwdist.asc", [&](int, int) { return tc.distance; });
    ASSERT_EQ(build(v), 0) << log();
    const int n = layers();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            // The one cell without a zone. All other cells have the same soil, slope and
            // elevation, so the same expected values apply to each of them.
            if (r == 1 && c == 1) {
                EXPECT_EQ(theta(r, c, 4), kNodata);
                EXPECT_EQ(m->grids.groundwaterDistance[r][c], kNodata);
                // The stacks are not cleared before the start state: the surface level of a
                // cell outside the basin and the unused column 0 must still read 0.
                for (Matrix3d s : {m->grids.theta, m->grids.hydraulicHeads, m->grids.geodeticHeads,
                                   m->grids.qDown})
                    for (int k = 0; k <= n; ++k) {
                        EXPECT_EQ(s[r][0][k], 0) << k;
                        EXPECT_EQ(s[r][c][k], k == 0 ? 0 : kNodata) << k;
                    }
                continue;
            }
            const double* h = m->grids.hydraulicHeads[r][c];
            // Index 0 is the surface, not a layer. It carries the saturated water content whatever
            // the state of layer 1.
            EXPECT_EQ(theta(r, c, 0), kLoam.thetaSat);
            for (int k = 1; k <= n; ++k) {
                const double depth = (k - 0.5) * 0.1;
                if (k <= tc.k0) {
                    // In equilibrium the suction equals the height above the reference. For a
                    // reference of 0.55 m, layer 1 has its middle at 0.05 m and so a suction of
                    // 0.5 m. The tolerance covers the interpolation in the retention table.
                    EXPECT_NEAR(theta(r, c, k), vgTheta(kLoam, tc.reference - depth), kTableError)
                        << k;
                    // One head for all layers above the table means no vertical gradient and so no
                    // flow at the start: 1000 - 0.55 = 999.45 m in each of them.
                    EXPECT_NEAR(h[k], 1000 - tc.reference, 0.01) << k;
                } else {
                    // Saturated layers get the table's end value itself, so the comparison is
                    // exact here.
                    EXPECT_EQ(theta(r, c, k), kLoam.thetaSat) << k;
                    EXPECT_NEAR(h[k], middle(k), 1e-9) << k;
                }
                // The geodetic heads are the lower boundaries of the layers, with the surface at
                // index 0, while the hydraulic heads of saturated layers refer to the middles.
                // Layer 3 has 999.7 as its geodetic head and 999.75 as its hydraulic head.
                EXPECT_NEAR(m->grids.geodeticHeads[r][c][k], 1000 - k * 0.1, 1e-9);
            }
            EXPECT_EQ(m->grids.groundwaterLevel[r][c], tc.level);
            EXPECT_NEAR(m->grids.groundwaterDistance[r][c], tc.gwDistance, 1e-9);
            // The layer above the table; level 1 has the surface value, none the first layer.
            const double above = tc.level > 1    ? theta(r, c, tc.level - 1)
                                 : tc.level == 1 ? kLoam.thetaSat
                                                 : theta(r, c, 1);
            EXPECT_EQ(m->grids.thetaInGroundwaterLayer[r][c], above);
            EXPECT_EQ(m->grids.baseflow[r][c], 0);
        }
}

// In mode 2 the layer is found from the distance: 0.25 m lies between 0.2 and 0.3 m, so in layer
// 3, and two layers stay unsaturated. At 0.05 m the table is in layer 1 and no layer is left above
// it. At 1.5 m all ten are unsaturated, and layer 1 has a suction of 1.45 m. The case names become
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, StartState,
    ::testing::Values(
        // (10 - 1) / 2 = 4.5 -> 4 + 1.4999 -> 5; the table scan stops at layer 6.
        StartCase{"cold_half", 0, 2, 0, 5, 0.55, 6, -0.5},
        StartCase{"cold_third", 0, 3, 0, 4, 0.45, 5, -0.4},
        StartCase{"cold_negative_saturates", 0, -2, 0, 0, 0, 1, 0},
        // k0 = n: the equilibrium refers to the bottom of the column.
        StartCase{"cold_one_refers_to_column_bottom", 0, 1, 0, 10, 1.0, 0, -1.0},
        StartCase{"cold_below_one", 5, 0.5, 0, 10, 1.0, 0, -1.0},
        StartCase{"mode2_above_first_boundary", 2, 2, -0.05, 0, 0, 1, -0.05},
        StartCase{"mode2_in_layer_three", 2, 2, -0.25, 2, 0.25, 3, -0.25},
        // Below the column the equilibrium refers to the table.
        StartCase{"mode2_below_column", 2, 2, -1.5, 10, 1.5, 0, -1.5}),
    [](const auto& info) { return info.param.name; });

// With a single layer, (1 - 1) divided by any positive ini_gw_level is 0, so k0 is 1, the last
// layer. The reference is then the column bottom at 0.5 m, and the layer's middle at 0.25 m has a
// suction of 0.25 m.
TEST_F(SoilSetup, OneLayerColdStartRefersToTheColumnBottom) {
    useSoil(soiltest::uniformSoil(1, 0.5, kLoam, 1e-5));
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    EXPECT_NEAR(theta(2, 2, 1), vgTheta(kLoam, 0.25), kTableError);
}

TEST_F(SoilSetup, NodataDistanceInModeTwoStartsCold) {
    soiltest::SectionValues v;
    v.startMode = 2;
    // The fallback works cell by cell: the neighbour keeps its -0.25 m and level 3. Cell (1, 1)
    // also has a distance in the file but no zone, and the count of cold-started cells stays at 1.
    writeGridFile("gwdist.asc", [](int r, int c) { return r == 3 && c == 3 ? kNodata : -0.25; });
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(m->grids.groundwaterLevel[3][3], 6);  // the cold start of ini_gw_level 2
    EXPECT_NEAR(m->grids.groundwaterDistance[3][3], -0.5, 1e-12);
    EXPECT_EQ(m->grids.groundwaterLevel[3][4], 3);
    EXPECT_EQ(m->coldStartedCells, 1);
    EXPECT_TRUE(testsupport::consoleShows(log(), "1 cells have no groundwater distance"));
}

// Modes 1 and 3 read the files an earlier run wrote; the elevations follow the model.
TEST_F(SoilSetup, StoredStateIsReadAndElevationsFollowTheModel) {
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        writeStateFiles(10);
        soiltest::SectionValues v;
        v.startMode = mode;
        v.pond = 1;
        // The control point makes the module log the water content of this one cell, which is
        // checked at the end of the round.
        v.control = "2 3";
        // Ponding needs this capacity grid; without it the build ends with code 33, as the case
        // pond_without_capacity shows.
        inputs.place("max_ponding_storage", 0.1);
        // A log line left over from the round before could otherwise satisfy the check of this
        // round.
        std::filesystem::remove(dir.file("modell_0.log"));
        ASSERT_EQ(build(v), 0) << log();
        EXPECT_EQ(theta(2, 3, 7), 0.3);
        EXPECT_EQ(m->grids.hydraulicHeads[2][3][4], 986);
        // The file holds 7 + l here. Values of 1000 at the surface and 999 under layer 10 show
        // that the terrain and the thicknesses were used instead.
        EXPECT_NEAR(m->grids.geodeticHeads[2][3][0], 1000, 0);
        EXPECT_NEAR(m->grids.geodeticHeads[2][3][10], 999, 1e-9);
        EXPECT_EQ(m->grids.geodeticHeads[1][1][3], kNodata);  // no zone code
        EXPECT_EQ(m->grids.groundwaterDistance[4][4], -0.7);
        EXPECT_EQ(m->grids.groundwaterLevel[4][4], 8);
        EXPECT_EQ(m->grids.thetaInGroundwaterLayer[4][4], 0.41);
        EXPECT_EQ(m->grids.baseflow[4][4], 0.002);
        EXPECT_EQ(m->grids.pondingStorage[4][4], 3);
        // 1000 x 0.3 x 10 x 0.1 m.
        EXPECT_TRUE(testsupport::consoleShows(
            logFile(),
            "soil water content (for control point r=2 c=3) at model-start: 300.000000 mm\n"));
        m.reset();
    }
}

// The position order of the soil-state grids depends on the start mode.
TEST_F(SoilSetup, StateGridsRegisterInTheOrderOfTheStartMode) {
    inputs.place("max_ponding_storage", 0.1);
    inputs.place("temperature", 0);
    const std::string heat = "[heat_transfer]\n1 on\n1 method\n0\n0\n";
    // The defaults are what the section gives here, so the lower boundary stays 12 - 0.007 z.
    const std::string heatValues =
        "12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n"
        "1000\n1.22\n0.5\n60\n1800\n1\n1\n";
    const std::string heatFiles = "temperature.txt\ntemper.txt 0\ntemper.stk\n0\nthaw.asc\n0\n";
    // Lists the internal names of the module's grids in the order in which they were registered.
    // It keeps the first ten, so at least ten grids must be registered, or the iterator range
    // would run past the end.
    auto namesOf = [&] {
        std::vector<std::string> names;
        for (int p : m->registeredPositions) names.push_back(table[p].internalName);
        return std::vector<std::string>(names.begin(), names.begin() + 10);
    };
    soiltest::SectionValues v;
    v.pond = 1;
    v.after = heat + heatValues + heatFiles;
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(namesOf(),
              (std::vector<std::string>{"groundwater_distance", "ponding_storage", "geodetic_heads",
                                        "theta", "hydraulic_heads", "T_Lower_Boundary_Condition",
                                        "Soil_Temperature_Stack", "baseflow", "groundwater_level",
                                        "Theta_in_GWLEVEL"}));
    // True after a cold start, when no stored temperatures exist; the second build below reads the
    // temperature stack and expects false.
    EXPECT_TRUE(m->firstTemperature);
    // The lower boundary, read back from its file: 12 - 0.007 x 1000 = 5.
    Matrix boundary = nullptr;
    m->readGrid(dir.file("T_Lower_Boundary_Condition"), &boundary, 0, true, false, 0, false, 1, 0,
                false);
    EXPECT_NEAR(boundary[3][3], 5, 1e-12);
    EXPECT_EQ(boundary[1][1], kNodata);
    // The test owns the matrix that readGrid() filled in. It is given back with the index ranges
    // of the grid, 1 to 5 and 1 to 7, and before m.reset(), because the release is a method of the
    // module.
    m->freeMatrix(boundary, 1, kRows, 1, kCols);
    m.reset();

    writeStateFiles(10);
    writeStackFile("temper.stk", 10, [](int, int, int) { return 4.0; });
    v.startMode = 3;
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(namesOf(),
              (std::vector<std::string>{"theta", "geodetic_heads", "hydraulic_heads",
                                        "T_Lower_Boundary_Condition", "Soil_Temperature_Stack",
                                        "groundwater_distance", "groundwater_level",
                                        "Theta_in_GWLEVEL", "baseflow", "ponding_storage"}));
    EXPECT_FALSE(m->firstTemperature);
    EXPECT_EQ(m->grids.soilTemperature[3][3][5], 4);
    EXPECT_EQ(m->grids.lowerBoundary[3][3], 5);
}

// One table of subbasin-table cases on the zone codes 1..8 (one code per column, 8 in
// the last row): values of the listed codes, copies of the codes before, conversions.
struct TableCase {
    std::string name;
    // The text that follows the section's settings: the codes, then one block of values per
    // property with a column for each code. The first four blocks are, in order, the four
    // properties expected below.
    std::string table;
    // Expected per subbasin 1..8: kelsqd, kelsqi (minutes), density, kelsqlat reciprocal.
    std::vector<double> kelsqd, kelsqi, density, kelsqlat;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class SubbasinTable : public SoilSetup, public ::testing::WithParamInterface<TableCase> {};

TEST_P(SubbasinTable, ListedAndCopiedValues) {
    const TableCase& tc = GetParam();
    // Columns 1 to 7 give the codes 1 to 7 and the last row gives 8. This also overwrites the cell
    // without a zone, so all 35 cells belong to a subbasin.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) zoneGrid[r][c] = r == kRows ? 8 : c;
    soiltest::SectionValues v;
    v.table = tc.table;
    ASSERT_EQ(build(v), 0) << log();
    for (int s = 1; s <= 8; ++s) {
        // The module's arrays are indexed by the position of the subbasin, from 1. Here the codes
        // are 1 to 8 without gaps, so position and code are the same number.
        EXPECT_DOUBLE_EQ(m->subbasinCodes[s], s);
        EXPECT_DOUBLE_EQ(m->kelsqd[s], tc.kelsqd[s - 1]) << s;
        EXPECT_DOUBLE_EQ(m->kelsqi[s], tc.kelsqi[s - 1]) << s;
        EXPECT_DOUBLE_EQ(m->drainageDensity[s], tc.density[s - 1]) << s;
        EXPECT_DOUBLE_EQ(m->kelsqlat[s], tc.kelsqlat[s - 1]) << s;
    }
    EXPECT_EQ(m->kelsqd[0], 0);
}

// The first two blocks are hours and are kept as minutes: 3 h becomes 180. A value of 0.0005 h is
// raised to a lower limit and ends as 0.06 min instead of 0.03. The fourth block is kept as a
// reciprocal, 250 to 0.004, and 0 or a negative number gives 0. A code that is not listed takes
// the column of the listed code before it, so in the first case the subbasins 2 to 7 equal 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubbasinTable,
    ::testing::Values(TableCase{"first_and_last",
                                "1 8\n1 2\n3 4\n0.5 0.7\n250 -1\n1 1\n0 0\n",
                                {60, 60, 60, 60, 60, 60, 60, 120},
                                {180, 180, 180, 180, 180, 180, 180, 240},
                                {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.7},
                                {0.004, 0.004, 0.004, 0.004, 0.004, 0.004, 0.004, 0}},
                      // Subbasin 1 keeps a column of its own; 2 copies 1, 4..7 copy 3.
                      TableCase{"smallest_not_listed",
                                "3 8\n1 2 3\n1 1 1\n0.1 0.3 0.8\n0 4 2\n1 1 1\n0 0 0\n",
                                {60, 60, 120, 120, 120, 120, 120, 180},
                                {60, 60, 60, 60, 60, 60, 60, 60},
                                {0.1, 0.1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.8},
                                {0, 0, 0.25, 0.25, 0.25, 0.25, 0.25, 0.5}},
                      // Reading stops at the largest code; the 3 after it is no column.
                      TableCase{"stops_at_largest",
                                "1 8 3\n0.0005 2\n1 1\n0 0\n1 1\n1 1\n0 0\n",
                                {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 120},
                                {60, 60, 60, 60, 60, 60, 60, 60},
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                {1, 1, 1, 1, 1, 1, 1, 1}},
                      TableCase{"values_across_lines",
                                "1\n5\n8\n1\n2\n3\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n",
                                {60, 60, 60, 60, 120, 120, 120, 180},
                                {60, 60, 60, 60, 60, 60, 60, 60},
                                {1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1}}),
    [](const auto& info) { return info.param.name; });

// "[unsatzon_tuning]" is scanned line by line until an empty line or the file's end.
struct TuningCase {
    std::string name;
    std::string lines;
    // When no usable line sets them, the defaults stay: 1e-5 for the error and 100 for the
    // iterations.
    double maxError, maxIterations;
    bool warns;
};

void PrintTo(const TuningCase& c, std::ostream* os) { *os << c.name; }

class Tuning : public SoilSetup, public ::testing::WithParamInterface<TuningCase> {};

TEST_P(Tuning, ScansItsLines) {
    const TuningCase& tc = GetParam();
    soiltest::SectionValues v;
    // The text goes behind the module's own section, so where the scan ends depends on the case's
    // own line ends.
    v.after = "[unsatzon_tuning]\n" + tc.lines;
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(m->water.maxError, tc.maxError);
    EXPECT_EQ(m->water.maxIterations, tc.maxIterations);
    EXPECT_EQ(testsupport::consoleShows(log(), "no value after \"=\" in the line"), tc.warns);
}

// A line sets one key: with both on one line, max_iterations keeps 100. A last line without a line
// end is not taken either. The header of another section does not stop the scan, so the 9 below
// "[other]" still counts. A key whose "=" is followed by nothing gives the warning and keeps its
// default.
INSTANTIATE_TEST_SUITE_P(
    Lines, Tuning,
    ::testing::Values(
        TuningCase{"both", "max_error = 0.0001\n  max_iterations=250\n\n", 0.0001, 250, false},
        TuningCase{"one_line_both_keys", "max_error=0.001 max_iterations=7\n\n", 0.001, 100, false},
        TuningCase{"empty_line_stops", "max_error = 0.0001\n\nmax_iterations=250\n\n", 0.0001, 100,
                   false},
        TuningCase{"last_line_without_end", "max_iterations=250", 1e-5, 100, false},
        TuningCase{"following_section_scanned", "x=1\n[other]\nmax_iterations=9\n\n", 1e-5, 9,
                   false},
        TuningCase{"key_without_number", "max_iterations =\nmax_error\n\n", 1e-5, 100, true}),
    [](const auto& info) { return info.param.name; });

// The grids made from other modules' grids at construction.
TEST_F(SoilSetup, DerivedGridsAndOptionTag) {
    // The reference shows the module's work on the grid: the capacity is converted in place from
    // metres to millimetres, 0.05 x 1000 = 50.
    auto& pond = inputs.place("max_ponding_storage", 0.05);
    auto& depth = inputs.place("drainage_depth", 0.35);
    // Far above the first layer boundary at 0.1 m; the level for this cell is expected to be 0,
    // which is no layer.
    depth[2][2] = 0.005;
    // The level is held at the last layer, 10, and the cell is counted in the warning checked
    // below.
    depth[2][3] = 2.0;  // below the 1 m column
    inputs.place("drainage_distance", 10);
    inputs.place("clay_depth", 0.5);
    inputs.place("flow_times", 0);
    inputs.place("irrigation_codes", 1);
    // The irrigation code 1 in the grid is an index into this vector, so it needs two entries. The
    // two suctions, 1.0 m and 0.1 m, give the lower and the upper limit of the water content,
    // since a drier soil has the greater suction.
    setup.irrigationLimits.resize(2, IrrigationLimits{3, 1.0, 0.1});
    soiltest::SectionValues v;
    v.pond = v.drainage = v.clay = 1;
    v.interaction = 2;
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(m->optionTag, "+ft,+ir,+srf2,+dr,+cl,+po,");
    // Five pieces of four characters and "+srf2," with six make 26. The length would differ if the
    // string carried characters that do not show in print.
    EXPECT_EQ(m->optionTag.size(), 26u);
    EXPECT_DOUBLE_EQ(pond[3][3], 50);
    EXPECT_EQ(pond[1][1], 0.05);  // no zone: not converted
    // findGrid() returns 0 for a name it does not know, so the position is checked before it is
    // used as an index.
    const int level = m->findGrid("drainage_level", false);
    ASSERT_GT(level, 0);
    EXPECT_EQ(table[level].data[3][3], 4);  // lower boundary of layer 4 at 0.4 m
    EXPECT_EQ(table[level].data[2][2], 0);
    EXPECT_EQ(table[level].data[2][3], 10);
    EXPECT_TRUE(testsupport::consoleShows(log(), "the drainage depth of 1 cells lies below"));
    // Slope 30 degrees in radians.
    EXPECT_NEAR(m->grids.tangensBeta[3][3], 0.5235987755, 1e-9);
    EXPECT_EQ(m->grids.tangensBeta[1][1], kNodata);
    // The irrigation limits are water contents of layer 2 at the two suctions.
    EXPECT_NEAR(m->grids.soilMoistureLow[3][3], vgTheta(kLoam, 1.0), kTableError);
    EXPECT_NEAR(m->grids.soilMoistureHigh[3][3], vgTheta(kLoam, 0.1), kTableError);
    EXPECT_EQ(m->grids.etrToEtp[3][3], 1);
    EXPECT_EQ(m->grids.etrToEtp[1][1], kNodata);
    m.reset();

    soiltest::SectionValues alone;
    alone.interaction = 1;
    // The entry stays in the table but can no longer be found under its name, so the second build
    // meets a model without flow times.
    for (int p = 1; p <= GridTable::kLastUsable; ++p)
        if (table[p].internalName == "flow_times") table[p].internalName = "unused";
    // Without limits the irrigation grid, which is still in the table, adds no "+ir" to the tag.
    // The drainage, clay and ponding grids are also still there, but their settings are back at
    // the defaults, and the tag is left with one piece and no comma.
    setup.irrigationLimits.clear();
    ASSERT_EQ(build(alone), 0) << log();
    EXPECT_EQ(m->optionTag, "+srf1");
    EXPECT_TRUE(testsupport::consoleShows(log(), "There was no flow travel time grid"));
}

// The new grids and stacks hold nodata on the cells outside the zones, at either end of a row,
// and their start values everywhere else.
TEST_F(SoilSetup, NewGridsMarkOnlyTheCellsOutsideTheZones) {
    // Together with (1, 1) this puts a cell without a zone at the start of one row and at the end
    // of another.
    zoneGrid[4][kCols] = kNodata;
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    auto outside = [](int r, int c) { return (r == 1 && c == 1) || (r == 4 && c == kCols); };
    // The grid is compared exactly below, so this expression must round just as the module's
    // conversion does. A longer value of pi would differ in the last digits.
    const double slope = 30 * 3.141592653 / 180;
    const struct {
        const char* name;
        double inside;
    } cases[] = {{"SB_2_grid", 0}, {"Percolation", 0}, {"tangens_beta", slope}};
    for (const auto& g : cases) {
        const int position = m->findGrid(g.name, false);
        ASSERT_GT(position, 0) << g.name;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                EXPECT_EQ(table[position].data[r][c], outside(r, c) ? kNodata : g.inside)
                    << g.name << " " << r << " " << c;
    }
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            EXPECT_EQ(m->grids.groundwaterLevel[r][c] == kNodata, outside(r, c)) << r << " " << c;
            for (int k = 0; k <= layers(); ++k)
                EXPECT_EQ(m->grids.qDown[r][c][k], outside(r, c) && k > 0 ? kNodata : 0)
                    << r << " " << c << " " << k;
        }
}

// A one-layer soil has no layer 2: its irrigation limits are those of layer 1.
TEST_F(SoilSetup, IrrigationLimitsOfAOneLayerSoil) {
    useSoil(soiltest::uniformSoil(1, 0.5, kLoam, 1e-5));
    inputs.place("irrigation_codes", 1);
    setup.irrigationLimits.resize(2, IrrigationLimits{3, 2.0, 0.3});
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    EXPECT_NEAR(m->grids.soilMoistureLow[3][3], vgTheta(kLoam, 2.0), kTableError);
    EXPECT_NEAR(m->grids.soilMoistureHigh[3][3], vgTheta(kLoam, 0.3), kTableError);
}

// Names are words of any length; a storage file gets its process number.
TEST_F(SoilSetup, LongNamesAreKeptWhole) {
    soiltest::SectionValues v;
    // Longer than a usual fixed text buffer, so a name that is cut anywhere fails the comparison
    // below.
    v.storage = std::string(1500, 's');
    v.control = "2 2";
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(std::string(m->getStorageFileName()), std::string(1500, 's') + "_0");
}

TEST_F(SoilSetup, RootZoneMeanDividesByTheRootDepth) {
    // Layers count from 1, so ten layers need eleven entries. For 0.25 m of roots two whole layers
    // and half of the third count: (0.03 + 0.03 + 0.015) / 0.25 = 0.3.
    const std::vector<double> dz(11, 0.1), theta(11, 0.3);
    EXPECT_NEAR(soilstart::rootZoneTheta(10, dz.data(), theta.data(), 0.25), 0.3, 1e-12);
    // 2 m of roots in a 1 m column: the whole column over 2 m.
    EXPECT_NEAR(soilstart::rootZoneTheta(10, dz.data(), theta.data(), 2.0), 0.15, 1e-8);
    // A root depth of 0 would mean a division by zero; a water content of the column is returned
    // instead of a mean.
    EXPECT_EQ(soilstart::rootZoneTheta(10, dz.data(), theta.data(), 0), 0.3);
}

// Glacier records of the subbasins, the glacier-water statistic and "[permafrost]".
TEST_F(SoilSetup, GlacierRecordsAndPermafrost) {
    // Subbasin 1 gets three columns, 15 cells less the one without a zone, so 14. Subbasin 2 gets
    // the other four columns, 20 cells, and no ice.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) zoneGrid[r][c] = c <= 3 ? 1 : 2;
    zoneGrid[1][1] = kNodata;
    auto& ice = inputs.place("ice_firn", 0);
    ice[1][1] = 0.9;  // no subbasin: counted nowhere
    ice[2][2] = 0.25;
    ice[3][2] = 1;
    // These three grids make the "[permafrost]" section necessary; without it the build ends with
    // code 17, as the last Failure case shows.
    inputs.place("PermafrostThawDepth", 0.5);
    inputs.place("SnowFreeDaysGrid", 0);
    inputs.place("ThawCoeffPermaFrost", 0);
    soiltest::SectionValues v;
    v.table = "1 2\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n";
    v.after = "[permafrost]\n1\n0.5\n0.7\nthaw.txt 0\n2.5e-8 reduced k_sat (in m/s)\n";
    ASSERT_EQ(build(v), 0) << log();
    // Records are indexed by subbasin from 1, so two subbasins need three entries.
    ASSERT_EQ(m->glacierRecords.size(), 3u);
    EXPECT_EQ(m->glacierRecords[1].flag, 1);
    // The glacier fractions of the cells are added up: 0.25 + 1 = 1.25. The 0.9 of the cell
    // without a zone would make it 2.15.
    EXPECT_DOUBLE_EQ(m->glacierRecords[1].glacierSum, 1.25);
    // 14 cells of subbasin 1: 12 without glacier, 0.75 of one and 0 of the other.
    EXPECT_DOUBLE_EQ(m->glacierRecords[1].openSum, 12.75);
    EXPECT_EQ(m->glacierRecords[2].flag, 0);
    EXPECT_DOUBLE_EQ(m->glacierRecords[2].openSum, 20);
    // The number at the start of the section's last line is taken; the words after it are not read
    // as part of the value.
    EXPECT_EQ(m->water.reducedKsat, 2.5e-8);
    EXPECT_TRUE(m->water.permafrost);
    // Glacier parts count as saturated: (0.43 x 0.1 x 10 + ...) per cell weight.
    const std::string text = logFile();
    EXPECT_TRUE(testsupport::consoleShows(
        text, "mean soil water content for partly or completely glacierized cells at model-start"));
}

TEST_F(SoilSetup, GlacierWaterStatisticNamesItsFile) {
    // The three glacier grids together switch on the additional statistic.
    inputs.place("GlacierizedCells", 0);
    inputs.place("GlacierMassBalance", 0);
    inputs.place("GlacierizedCellsOld", 0);
    soiltest::SectionValues v;
    v.sb2Statistics = "sb2.stat.txt 1001";  // a code that writes the file
    ASSERT_EQ(build(v), 0) << log();
    // The name is made from the one in the section by putting "_immo" before the last dot. A name
    // without a dot cannot be split and ends the build with code 103.
    EXPECT_TRUE(std::filesystem::exists(dir.file("sb2.stat_immo.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("sb2.stat.txt")));
    EXPECT_EQ(m->grids.glacier, table[m->findGrid("GlacierizedCells", false)].data);
}

// Heat transfer fills the negative thermal values of the soil table with its own.
TEST_F(SoilSetup, HeatTransferPatchesTheSoilTable) {
    // The module works on the table through the pointer in the setup, so its changes show in soils
    // itself. Negative entries are taken as not given; the vectors have eleven entries for layers
    // counted from 1.
    soils[1].DryDensity.assign(11, -1);
    soils[1].DryHeatCapacity.assign(11, 900);
    soils[1].KMinFrozenSoil = -1;
    inputs.place("temperature", 0);
    std::string heat = "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1400\n0.7\n3e-10\n";
    heat += "0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n";
    heat += "temperature.txt\ntemper.txt 0\ntemper.stk\n0\nthaw.asc\n0\n";
    soiltest::SectionValues v;
    v.after = heat;
    ASSERT_EQ(build(v), 0) << log();
    EXPECT_EQ(soils[1].DryDensity[4], 1400);
    EXPECT_EQ(soils[1].DryHeatCapacity[4], 900);  // not negative: kept
    EXPECT_EQ(soils[1].DryThermalConduct[4], 2.0);
    EXPECT_EQ(soils[1].KMinFrozenSoil, 3e-10);
    EXPECT_EQ(soils[0].layerCount, 10);
}

// Detail files at the control point 5 7 with two land-use layers.
TEST_F(SoilSetup, DetailFilesHeadersBuffersAndFlushes) {
    // Set before the first build(), which passes the layer count on for the required grids. Entry
    // 1 is the land use in question; entry 0 is just a placeholder in the count.
    multilayer.resize(2);
    multilayer[1].layerCount = 2;
    setup.multilayerTable = multilayer.data();
    soiltest::SectionValues v;
    v.control = "5 7";
    ASSERT_EQ(build(v), 0) << log();
    const std::string theta = testsupport::readFile(dir.file("theta.txt"));
    EXPECT_EQ(theta,
              "YY\tMM\tDD\tHH\ttheta[5][7][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
    EXPECT_EQ(testsupport::readFile(dir.file("etr.txt")).substr(0, 69),
              "YY\tMM\tDD\tHH\tetr[5][7](etr[0] is evaporation from first layer)[0]\t[1]\t");
    const std::string other = testsupport::readFile(dir.file("other.txt"));
    EXPECT_EQ(other.substr(0, 32), "YY\tMM\tDD\tHH\totherdata[5][7]QD\tQI");
    EXPECT_NE(other.find("\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2"
                         "\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n"),
              std::string::npos);
    using U = unsatzonmodellklasse;
    // The number of whole lines that fit into 2097152 bytes. A line of 120 bytes gives 17476, and
    // one of 280 bytes, for the wider other-data table, gives 7489.
    EXPECT_EQ(m->detailFiles[U::kThetaDetail].capacity, 17476u);
    EXPECT_EQ(m->detailFiles[U::kOtherData].capacity, 7489u);

    // Two lines in the water-content buffer; the flush appends them once.
    U::DetailFile& d = m->detailFiles[U::kThetaDetail];
    // The date is given as hour, day, month, year, the reverse of the order in the file, so i
    // becomes the fourth column. It is a long because the braces do not allow a narrowing
    // conversion.
    for (long i = 1; i <= 2; ++i) {
        double* values = d.makeLine(ModelDate{i, 2, 1, 2020}).values;
        // The values of this file start at index 1, for layer 1. With i = 1, layer 10 gets 10 x
        // 0.01 + 1 = 1.1, the last number of the first line below.
        for (int k = 1; k <= 10; ++k) values[k] = k * 0.01 + static_cast<double>(i);
    }
    ASSERT_EQ(d.count, 2u);
    // One line each in the interflow and the other-data buffers: flushed after theta.
    for (U::DetailId id : {U::kInterflowDetail, U::kOtherData}) {
        U::DetailFile& f = m->detailFiles[id];
        // Fills the whole line, since each of its values is written out by the flush.
        std::fill_n(f.makeLine(ModelDate{0, 0, 0, 2020}).values, f.valuesPerLine, 0.0);
    }
    // The build made this file, and no line is added to its buffer. If the flush opened files with
    // an empty buffer, it would be back afterwards.
    std::filesystem::remove(dir.file("qbottom.txt"));
    // Remembers how much was printed so far, so that the checks below see the messages of the two
    // flushes alone.
    const size_t before = log().size();
    m->flushStatistics();
    // The second call finds the buffers empty and must add nothing; otherwise the two lines would
    // appear twice in the file.
    m->flushStatistics();
    EXPECT_EQ(testsupport::readFile(dir.file("theta.txt")),
              theta +
                  "2020\t1\t2\t1\t1.01\t1.02\t1.03\t1.04\t1.05\t1.06\t1.07\t1.08\t1.09\t1.1\n"
                  "2020\t1\t2\t2\t2.01\t2.02\t2.03\t2.04\t2.05\t2.06\t2.07\t2.08\t2.09\t2.1\n");
    EXPECT_EQ(d.count, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("qbottom.txt")));  // empty: never opened
    const std::string flushed = log().substr(before);
    EXPECT_TRUE(testsupport::consoleShows(flushed, "write " + dir.file("theta.txt")));
    // Two lines of 112 bytes each, that is, four date numbers and ten values of 8 bytes.
    EXPECT_TRUE(testsupport::consoleShows(flushed, "(224 of 2097152 buffer-bytes)"));
    EXPECT_EQ(flushed.find("write " + dir.file("qbottom.txt")), std::string::npos);
    const size_t thetaAt = flushed.find("write " + dir.file("theta.txt"));
    const size_t otherAt = flushed.find("write " + dir.file("other.txt"));
    const size_t interflowAt = flushed.find("write " + dir.file("interflow.txt"));
    // The files follow the module's own order, not the order in which the buffers were filled:
    // interflow was filled before the other data but is written after them.
    EXPECT_LT(thetaAt, otherAt);
    EXPECT_LT(otherAt, interflowAt);
    // A missing message would give npos, the greatest value, and could pass the two comparisons
    // above. With this check on the last of the three, all of them must have been found.
    EXPECT_NE(interflowAt, std::string::npos);
    // The other-data line carries its 18 + 6 x 2 columns after the date.
    const std::string otherData = testsupport::readFile(dir.file("other.txt"));
    const std::string last = otherData.substr(otherData.rfind("2020\t"));
    // Three tabs separate the four parts of the date, and one stands before each of the 30 values,
    // so no tab ends the line.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\t'), 3 + 30);
}

TEST_F(SoilSetup, NoControlPointNoDetailFiles) {
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    EXPECT_FALSE(std::filesystem::exists(dir.file("theta.txt")));
    EXPECT_FALSE(m->detailFiles[unsatzonmodellklasse::kThetaDetail].kept());
}

// The start-of-run means the log holds, computed here from the soil table.
TEST_F(SoilSetup, StartOfRunSoilWaterIsTheSameForAnyThreadCount) {
    writeStateFiles(10);
    soiltest::SectionValues v;
    v.startMode = 3;
    std::vector<std::string> logs;
    for (int threads : {1, 4}) {
        // The setting outlives the test, so it is set to 2 again after the loop. The module is
        // built with one and with four threads from the same files.
        omp_set_num_threads(threads);
        std::filesystem::remove(dir.file("modell_0.log"));
        ASSERT_EQ(build(v), 0) << log();
        logs.push_back(logFile());
        m.reset();
    }
    omp_set_num_threads(2);
    // The whole logs are compared as text, so sums over the cells must agree to the printed digits
    // however the cells are shared among the threads.
    EXPECT_EQ(logs[0], logs[1]);
    // 0.3 x 1 m of water over every cell, no glacier.
    EXPECT_TRUE(testsupport::consoleShows(
        logs[0], "mean soil water content for all cells at model-start: 0.300000 m^3/m^2\n"));
    EXPECT_TRUE(testsupport::consoleShows(
        logs[0],
        "mean soil water content for partly or completely glacierized cells at model-start: "
        "0.000000 m^3/m^2\n"));
}

TEST_F(SoilSetup, StartOfRunLinesAreLeftOutWhenTheLogCannotBeOpened) {
    // A directory of that name makes the opening fail whatever the user's rights are. The build
    // still ends with status 0; the failure is reported on the console alone.
    std::filesystem::create_directory(dir.file("modell_0.log"));
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    EXPECT_TRUE(testsupport::consoleShows(log(), "error opening log-file modell_0.log"));
}

// Runoff tables: start baseflow without groundwater model, and their release.
TEST_F(SoilSetup, RunoffTablesLiveFromInitTracersToFinishModel) {
    soiltest::SectionValues v;
    v.table = "1\n1\n1\n1\n250\n2\n1\n";  // kelsqlat 250 h, Q0 2
    ASSERT_EQ(build(v), 0) << log();
    // The tables do not exist until initTracers() makes them, even in a run without tracers;
    // before that the getter ends with code 57.
    EXPECT_EQ(testsupport::codeOf([&] { m->getQg(); }), 57);
    int status = -1;
    m->initTracers(status, 0, nullptr, nullptr, 0);
    ASSERT_EQ(status, 0) << log();
    // The cold start puts the table 0.5 m deep in every cell.
    const double b = 2 * std::exp(-0.5 / 250);
    // The first index is the tracer, with 0 for the water itself, and the second is the subbasin.
    // All cells have the same table depth, so the subbasin's mean equals the value of a single
    // cell.
    EXPECT_NEAR(m->getQg()[0][1], b, 1e-15);
    EXPECT_NEAR(m->grids.baseflow[3][3], b, 1e-15);
    EXPECT_EQ(m->getQBb()[0][1], 0);
    m->setInitialized(1);
    m->finishModel(false);
    // After finishModel() the getters must end as they did before initTracers(), and not hand out
    // tables that have been released.
    for (auto getter : {&unsatzonmodellklasse::getQg, &unsatzonmodellklasse::getQD,
                        &unsatzonmodellklasse::getQI, &unsatzonmodellklasse::getQBb})
        EXPECT_EQ(testsupport::codeOf([&] { (m.get()->*getter)(); }), 57);
    EXPECT_TRUE(testsupport::consoleShows(
        log(),
        "FATAL: QBb not initialized (may be, tracer module not linked? -> programmers "
        "error!)"));
    EXPECT_EQ(m->findGrid("theta", false), 0);  // released
}

// Two tracers: an evaporating one kept as concentration, a mass tracer kept as
// concentration * theta * 1000 * dz; above the groundwater layer the soil value, from it
// down the groundwater value.
std::vector<tracerentry> twoTracers() {
    // Tracers are counted from 1, so two of them need three entries and entry 0 is not filled.
    std::vector<tracerentry> t(3);
    t[1].name = "eva";
    t[1].evaporating = 1;
    t[1].soilini = 2;
    t[1].gwini = 5;
    t[2].name = "mas";
    t[2].soilini = 3;
    t[2].gwini = 7;
    t[2].max_conc = 100;
    for (int k = 1; k <= 2; ++k) {
        // The extensions complete the file names made from the tracer's name, such as evapoint.txt
        // and evaunsat.stk for the first one.
        t[k].statext = "txt";
        t[k].gridext = "stk";
    }
    return t;
}

TEST_F(SoilSetup, TracersStartFromSoilAndGroundwaterValues) {
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    inputs.place("concflux_tracer_1_input", 0);
    inputs.place("concflux_tracer_2_input", 0);
    // Changed between build() and initTracers(), because the tracers are set from the level found
    // at that moment. All ten layers of this cell then take the groundwater value, while the other
    // cells start at layer 6.
    m->grids.groundwaterLevel[2][3] = 1;  // saturated up to layer 1
    std::vector<tracerentry> t = twoTracers();
    int status = -1;
    m->initTracers(status, 2, t.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << log();
    // Each tracer registers three grids in a row, its storage and the two runoff concentrations,
    // so the second tracer starts three positions after the first.
    const int p = m->findGrid("concstor_tracer_1_unsatzon_model", false);
    ASSERT_GT(p, 0);
    EXPECT_EQ(m->findGrid("_CONC_QD_1_", false), p + 1);
    EXPECT_EQ(m->findGrid("_CONC_QI_1_", false), p + 2);
    EXPECT_EQ(m->findGrid("concstor_tracer_2_unsatzon_model", false), p + 3);
    const double dz = soils[1].thickness[1];
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (r == 1 && c == 1) {
                EXPECT_EQ(m->soilTracers[1].stack[r][c][1], kNodata);
                continue;
            }
            const int g = static_cast<int>(m->grids.groundwaterLevel[r][c]);
            for (int j = 1; j <= layers(); ++j) {
                const bool below = j >= g;
                EXPECT_EQ(m->soilTracers[1].stack[r][c][j], below ? 5 : 2) << r << c << j;
                // With 0.1 m layers the factor is 100: the mass is the concentration x theta x
                // 100, here with 3 above the table and 7 from the groundwater layer down.
                EXPECT_NEAR(m->soilTracers[2].stack[r][c][j],
                            (below ? 7 : 3) * theta(r, c, j) * 1000 * dz, 1e-12);
            }
            // The layer grid holds a concentration for both kinds of tracer, so the mass tracer is
            // divided back to 7 here.
            EXPECT_EQ(m->soilTracers[1].layer[r][c], 5);
            EXPECT_NEAR(m->soilTracers[2].layer[r][c], 7, 1e-12);
        }
    EXPECT_EQ(m->soilTracers[1].stack[2][3][1], 5);
    // The start runoff carries the groundwater concentration.
    EXPECT_NEAR(m->getQg()[1][1], 5, 1e-12);
    EXPECT_NEAR(m->getQg()[2][1], 7, 1e-12);
    m->finishModel(false);
    EXPECT_EQ(m->findGrid("_CONC_QI_1_", false), 0);
}

// The water input's concentration comes from the first module that delivers one, in the
// order interception, snow, irrigation, input; the case names the sources present.
class TracerInputOrder : public SoilSetup,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TracerInputOrder, TakesTheFirstPresent) {
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    std::vector<TestGrid*> grids;
    // The sources of a case are listed from the least to the most preferred one, so the last grid
    // placed is the one expected to be used. The same last name serves as the name of the test.
    for (const std::string& source : GetParam())
        grids.push_back(&inputs.place("concflux_tracer_1_" + source, 0));
    std::vector<tracerentry> t = twoTracers();
    int status = -1;
    m->initTracers(status, 1, t.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << log();
    EXPECT_EQ(m->moduleTracers[1].inputConcentration, grids.back()->get());
}

INSTANTIATE_TEST_SUITE_P(
    Tracers, TracerInputOrder,
    ::testing::Values(std::vector<std::string>{"input", "irrigation", "snow_model",
                                               "interception_model"},
                      std::vector<std::string>{"input", "irrigation", "snow_model"},
                      std::vector<std::string>{"input", "irrigation"},
                      std::vector<std::string>{"input"}),
    [](const auto& info) { return info.param.back(); });

// With the groundwater model: the river grids (surface water interaction above 0) with
// their link check, the river exchange grids and statistics, the top aquifer layer's
// tracer and its grids, and the river records.
struct GroundwaterLinkCase {
    const char* name;
    int interaction;
    const char* missing;  // a grid left out, or ""
    // Names the subbasin that the river cell belongs to. The model has just subbasin 1, so a link
    // to 4 is refused with code 199.
    double link;          // "river_links" of cell (2, 2)
    int code;
};

class TracerGroundwaterLinks : public SoilSetup,
                               public ::testing::WithParamInterface<GroundwaterLinkCase> {};

TEST_P(TracerGroundwaterLinks, AreMadeAtSetUp) {
    const GroundwaterLinkCase& p = GetParam();
    soiltest::SectionValues v;
    v.interaction = p.interaction;
    ASSERT_EQ(build(v), 0) << log();
    inputs.place("concflux_tracer_1_input", 0);
    TestGrid* gwTracer = nullptr;
    // These grids are looked up by initTracers(), so they can be placed after the build. All cells
    // get 1, apart from the links, which are nodata except in cell (2, 2).
    for (const char* n :
         {"river_depth", "river_width", "river_links", "kolmation", "aquifer_thickness_1",
          "gw_storage_coeff_1", "concstor_tracer_1_layer_1_groundwater_flow"}) {
        if (std::string(n) == p.missing) continue;
        TestGrid& g = inputs.place(n, std::string(n) == "river_links" ? kNodata : 1);
        if (std::string(n) == "river_links") g[2][2] = p.link;
        // rfind() with position 0 tests whether the name starts with this text; it picks out the
        // aquifer's tracer grid for the last check.
        if (std::string(n).rfind("concstor", 0) == 0) gwTracer = &g;
    }
    // Set by hand in place of a groundwater model. With it the aquifer and river parts of
    // initTracers() are run.
    m->groundwaterActive = 1;
    std::vector<tracerentry> t = twoTracers();
    int status = -1;
    m->initTracers(status, 1, t.data(), nullptr, 0);
    ASSERT_EQ(status, p.code) << log();
    if (p.code != 0) return;
    const int in = m->findGrid("river_infiltration", false);
    ASSERT_GT(in, 0);
    EXPECT_EQ(m->findGrid("river_exfiltration", false), in + 1);
    EXPECT_EQ(table[in].fileName, "grid18.asc");
    EXPECT_EQ(table[in + 1].fileName, "grid19.asc");
    EXPECT_NE(m->statistics[unsatzonmodellklasse::kGwin].file, nullptr);
    EXPECT_NE(m->statistics[unsatzonmodellklasse::kGwex].file, nullptr);
    EXPECT_NE(m->getRiverRecords(), nullptr);
    EXPECT_EQ(m->grids.riverLinks != nullptr, p.interaction != 0);
    // The aquifer's tracer starts at the groundwater layer's concentration.
    EXPECT_EQ((*gwTracer)[3][4], 5);
}

// Without surface water interaction a missing river grid does no harm, and the exchange grids,
// statistics and river records are made all the same. The aquifer's tracer grid is needed in
// either case, and its absence gives code 33.
INSTANTIATE_TEST_SUITE_P(
    Tracers, TracerGroundwaterLinks,
    ::testing::Values(GroundwaterLinkCase{"RiverLinked", 1, "", 1, 0},
                      GroundwaterLinkCase{"NoInteractionNeedsNoRiver", 0, "river_width", 1, 0},
                      GroundwaterLinkCase{"RiverGridMissing", 1, "kolmation", 1, 33},
                      GroundwaterLinkCase{"LinkToNoSubbasin", 1, "", 4, 199},
                      GroundwaterLinkCase{"AquiferMissing", 1, "aquifer_thickness_1", 1, 33},
                      GroundwaterLinkCase{"AquiferTracerMissing", 0,
                                          "concstor_tracer_1_layer_1_groundwater_flow", 1, 33}),
    [](const auto& info) { return info.param.name; });

// A run continued from stored state takes the aquifer's tracer as the groundwater model
// read it back: the soil's groundwater layer holds 4, the aquifer 6 (it mixes with its
// neighbours after the soil column has set it), and a restart must not reset it to 4.
TEST_F(SoilSetup, ContinuedRunKeepsTheAquiferTracerTheGroundwaterModelRead) {
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    inputs.place("concflux_tracer_1_input", 0);
    for (const char* n : {"aquifer_thickness_1", "gw_storage_coeff_1"}) inputs.place(n, 1);
    TestGrid& aquifer = inputs.place("concstor_tracer_1_layer_1_groundwater_flow", 0);
    std::vector<tracerentry> t = twoTracers();
    // An ASSERT that fails in here leaves the lambda and not the test, so the checks after the
    // call still run.
    auto start = [&](int mode) {
        m.reset();
        ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
        m->groundwaterActive = 1;
        // Set after the build, so the column itself starts cold in both calls and just the tracers
        // are read from stored state in the second one.
        m->readGridFlag = mode;
        int status = -1;
        m->initTracers(status, 1, t.data(), nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    };
    start(0);
    EXPECT_EQ(aquifer[3][4], 5);  // a cold start: the groundwater layer's gwini
    // Writes the files that the second start reads. The soil's tracer stack is then replaced and
    // the aquifer set to another value, so that 4 and 6 tell which of the two was kept.
    m->writeStorageContent(false);
    writeStackFile("evaunsat.stk", layers(), [](int, int, int) { return 4.0; });
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) aquifer[r][c] = 6;
    start(1);
    EXPECT_EQ(m->soilTracers[1].layer[3][4], 4);
    EXPECT_EQ(aquifer[3][4], 6);
}

struct TracerErrorCase {
    const char* name;
    int code;
    const char* message;
};

class TracerSetupErrors : public SoilSetup,
                          public ::testing::WithParamInterface<TracerErrorCase> {};

TEST_P(TracerSetupErrors, EndWithTheirCode) {
    const TracerErrorCase& p = GetParam();
    const std::string name = p.name;
    soiltest::SectionValues v;
    std::vector<tracerentry> t = twoTracers();
    // The soil's own stacks have the right ten levels, so the build succeeds and the nine levels
    // of the tracer stack are met later, in initTracers().
    if (name == "StoredStackLayers") {
        writeStateFiles(10);
        v.startMode = 1;
        writeStackFile("evaunsat.stk", 9, [](int, int, int) { return 1.0; });
    }
    if (name == "ProfileFile") {
        // The profile file is written for the control point, so one must be set. The path names a
        // directory that does not exist, and opening the file fails.
        v.control = "2 3";
        t[1].path = "missing/";
    }
    ASSERT_EQ(build(v), 0) << log();
    if (name != "InputMissing") inputs.place("concflux_tracer_1_input", 0);
    int status = -1;
    m->initTracers(status, 1, t.data(), nullptr, 0);
    EXPECT_EQ(status, p.code);
    EXPECT_TRUE(testsupport::consoleShows(log(), p.message)) << log();
    if (p.code == 65) {
        EXPECT_TRUE(
            testsupport::consoleShows(log(), "FATAL: error opening tracer concentration file "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracers, TracerSetupErrors,
    ::testing::Values(TracerErrorCase{"InputMissing", 33, "Wether"},
                      TracerErrorCase{
                          "StoredStackLayers", 13,
                          "wrong number of levels in stack evaunsat.stk (there are 9 levels, it "
                          "must be 10"},
                      // The profile goes to the output directory.
                      TracerErrorCase{"ProfileFile", 65, "/missing/evapoint.txt"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SoilSetup, InactiveModuleReadsNothingAndKeepsItsDumpFlags) {
    soiltest::SectionValues v;
    // With flow control 0 the constructor ends with status 0 but registers no grids. The getter
    // then returns a null pointer instead of ending with code 57, and the flush and the end of the
    // run must cope with a module that has nothing.
    v.flowControl = 0;
    ASSERT_EQ(build(v), 0) << log();
    m->setDumpMode(true, false);
    EXPECT_EQ(m->dumpMode, 1);
    EXPECT_EQ(m->closeAfterDumpFlag, 0);
    EXPECT_TRUE(m->registeredPositions.empty());
    EXPECT_EQ(m->getQg(), nullptr);
    m->flushStatistics();
    m->finishModel(false);
}

// Interception first prefers the snow outflow, otherwise the throughfall.
TEST_F(SoilSetup, WaterInputFollowsTheOrderOfInterceptionAndSnow) {
    ASSERT_EQ(build(soiltest::SectionValues{}), 0) << log();
    // With no snow outflow, throughfall or precipitation grid there is nothing to bind, and the
    // call ends with code 33.
    EXPECT_EQ(testsupport::codeOf([&] { m->selectWaterInput(false); }), 33);
    auto& precipitation = inputs.place("precipitation", 0);
    m->selectWaterInput(false);
    EXPECT_EQ(m->grids.waterInput, precipitation.get());
    // A grid once bound is kept by later calls, so the binding is cleared here to make the next
    // call choose again.
    m->grids.waterInput = nullptr;
    auto& snow = inputs.place("snowcover_outflow", 0);
    auto& throughfall = inputs.place("throughfall0", 0);
    m->selectWaterInput(true);
    EXPECT_EQ(m->grids.waterInput, snow.get());
    m->grids.waterInput = nullptr;
    m->selectWaterInput(false);
    EXPECT_EQ(m->grids.waterInput, throughfall.get());
    m->selectWaterInput(true);  // bound already: only the flag
    EXPECT_EQ(m->grids.waterInput, throughfall.get());
    EXPECT_EQ(m->interceptionFirstFlag, 1);
}

// The failures of construction, each with its code and the text that names it.
class Failure;

struct FailureCase {
    std::string name;
    // Prepares the section values and the fixture before the build. The type Failure is declared
    // ahead because this signature needs its name before the class is complete.
    std::function<void(soiltest::SectionValues&, Failure&)> arrange;
    int code;
    std::string text;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The arrange functions are no members of the fixture, so they cannot reach the protected parts of
// SoilSetup; the public methods here give them what they need.
class Failure : public SoilSetup, public ::testing::WithParamInterface<FailureCase> {
  public:
    soiltest::InputGridSet& grids() { return inputs; }
    void state(int levels) { writeStateFiles(levels); }
    // The detail files go to the output directory, which a file then blocks.
    void blockOutput() {
        // The name with a slash asks for a directory, but a plain file takes its place, so no file
        // can be created below it, not even by a user with all rights.
        setup.outputDirectory = dir.file("blocked") + "/";
        testsupport::writeFile(dir.file("blocked"), "a file");
    }
    // Gives the columns 1 and 2 the code a, 3 and 4 the code b, and 5 to 7 the code c. Cell (1, 1)
    // gets a code as well.
    void codes(double a, double b, double c) {
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col)
                zoneGrid[r][col] = col <= 2 ? a : col <= 4 ? b : c;
    }
};

TEST_P(Failure, EndsWithItsCode) {
    const FailureCase& tc = GetParam();
    soiltest::SectionValues v;
    tc.arrange(v, *this);
    EXPECT_EQ(build(v), tc.code);
    EXPECT_TRUE(testsupport::consoleShows(log(), tc.text)) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Failure,
    ::testing::Values(
        FailureCase{"row_negative", [](auto& v, auto&) { v.control = "-1 2"; }, 8,
                    "row index (-1) for output-cell must be between 1 and 5 (Input as row col) "
                    "or 0 0 "},
        FailureCase{"column_zero_with_a_row", [](auto& v, auto&) { v.control = "5 0"; }, 9,
                    "column index (0) for output-cell must be between 1 and 7 (Input as row col) "},
        FailureCase{"column_above", [](auto& v, auto&) { v.control = "2 8"; }, 9,
                    "column index (8)"},
        FailureCase{"method_four_after_all_lines",
                    [](auto& v, auto&) {
                        // The unreadable table would end with code 10. Code 91 shows that the
                        // method is checked before the subbasin table is read.
                        v.method = 4;
                        v.table = "garbage\n";
                    },
                    91, "invalid method (4)\npossible values are:\n 2 for Finite Differences"},
        FailureCase{"line_missing_before_the_method_check",
                    [](auto& v, auto&) {
                        // Here the wrong method comes together with an unreadable control point,
                        // and 17 wins over 91: the settings are read to their end before the
                        // method is judged.
                        v.method = 4;
                        v.control = "x";
                    },
                    17, "control_row/column for control point in unsatzon_model"},
        FailureCase{"ini_gw_level_zero", [](auto& v, auto&) { v.iniGwLevel = 0; }, 17,
                    " ini_gw_level  unsatzon_model"},
        FailureCase{"min_step_zero",
                    [](auto& v, auto&) {
                        // The code for an unreadable line also covers values out of range, such as
                        // 0 for this time step or for ini_gw_level.
                        v.method = 3;
                        v.minStep = "0";
                    },
                    17, "minimum dynamic time step in secounds unsatzon_model"},
        FailureCase{"code_not_a_zone",
                    [](auto& v, auto& f) {
                        f.codes(1, 2, 8);
                        v.table = "1 5 8\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n";
                    },
                    10, "error! there is no code 5 (from "},
        FailureCase{"codes_out_of_order",
                    [](auto& v, auto& f) {
                        // Codes must be listed in rising order. After 3 the search goes on behind
                        // it, so 1 is reported as missing although it is a zone; for the same
                        // reason a repeated 3 is refused in the next case.
                        f.codes(1, 3, 8);
                        v.table = "3 1 8\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n";
                    },
                    10, "error! there is no code 1 (from "},
        FailureCase{"code_repeated",
                    [](auto& v, auto& f) {
                        f.codes(1, 3, 8);
                        v.table = "1 3 3 8\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n";
                    },
                    10, "error! there is no code 3 (from "},
        FailureCase{"first_code_unreadable",
                    [](auto& v, auto& f) {
                        // The number in the message is the zone code, not a position: the smallest
                        // zone is 4, so the first code that cannot be read is reported as code[4].
                        f.codes(4, 6, 8);
                        v.table = "x\n";
                    },
                    10, "error reading code[4] for unsatzon_model\npossible error"},
        FailureCase{"value_unreadable", [](auto& v, auto&) { v.table = "1\n1\n1\n1\n1\nx\n1\n"; },
                    10, "error reading QB-Red.Faktor[1] for unsatzon_model\npossible error"},
        FailureCase{"stack_levels",
                    [](auto& v, auto& f) {
                        f.state(9);
                        v.startMode = 3;
                    },
                    13,
                    "wrong number of levels in stack theta.stk (there are 9 level, it must "
                    "be 10"},
        FailureCase{"pond_without_capacity", [](auto& v, auto&) { v.pond = 1; }, 33,
                    "max_ponding_storage"},
        FailureCase{"detail_file_not_creatable",
                    [](auto& v, auto& f) {
                        // Without a control point no detail files are made, and the blocked
                        // directory would not be noticed here.
                        v.control = "2 2";
                        f.blockOutput();
                    },
                    62,
                    "FATAL: error opening file for hydraulic head (single point) \n-> check disk "
                    "space or user rights"},
        FailureCase{"glacier_statistic_without_dot",
                    [](auto& v, auto& f) {
                        f.grids().place("GlacierizedCells", 0);
                        f.grids().place("GlacierMassBalance", 0);
                        f.grids().place("GlacierizedCellsOld", 0);
                        v.sb2Statistics = "sb2";
                    },
                    103, "statistics file name sb2 of unsatzon_model has no \".\""},
        FailureCase{"lake_without_pond",
                    [](auto& v, auto& f) {
                        // The lake codes together with an active "[lake_model]" section need
                        // ponding, which the default section values leave off.
                        f.grids().place("lake_codes", 1);
                        v.after = "[lake_model]\n1 flow control\n1 method\n";
                    },
                    215, "pond_use must be set in unsatzon_model"},
        FailureCase{"permafrost_section_missing",
                    [](auto&, auto& f) {
                        f.grids().place("PermafrostThawDepth", 0);
                        f.grids().place("SnowFreeDaysGrid", 0);
                        f.grids().place("ThawCoeffPermaFrost", 0);
                    },
                    17, "[permafrost]"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
