// Derived set-up grids: every cell-size branch, derived file names, coordinates with
// uniform and variable cell sizes, slope and aspect on planes and a cone, grid maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "setupfixture.h"

namespace {

using setuptest::constantRows;
using setuptest::ReaderTest;
using setuptest::Rows;

// This value marks both cells outside the zone grid and missing elevations. Expected grids repeat
// it, so comparing them also checks that such cells stay nodata.
constexpr double kNodata = -9999;
const double kPi = std::acos(-1.0);

// The extension starts at the last dot of the last path component. In "/data/run.v2/subbasins" the
// only dot belongs to a directory, so nothing is cut; "sub.basins.asc" loses just ".asc"; the
// leading dots of "./zones" and "../zones.bin" are left alone.
TEST(DerivedFileName, BaseIsCutInTheLastPathComponentOnly) {
    struct Case {
        const char* source;
        const char* expected;
    };
    for (const Case& c :
         {Case{"subbasins.asc", "subbasins.$cx"}, Case{"subbasins", "subbasins.$cx"},
          Case{"/data/run.v2/subbasins", "/data/run.v2/subbasins.$cx"},
          Case{"/data/run.v2/sub.basins.asc", "/data/run.v2/sub.basins.$cx"},
          Case{"./zones", "./zones.$cx"}, Case{"../zones.bin", "../zones.$cx"}}) {
        EXPECT_EQ(defaultini::derivedFileName(c.source, ".$cx"), c.expected) << c.source;
    }
}

// Tests build a reader from zone rows, add the grids a user would have supplied, run one or more
// steps of the reader and compare the grids found in the table by internal name.
class DerivedGridsTest : public ReaderTest {
  protected:
    // Zones 2 x 2 with one cell outside the model area; cell size 100.
    const Rows zones = {{1, 1}, {1, kNodata}};

    // Rows count from 0 and Matrix from 1, hence the shift by one in each index. Nodata cells are
    // compared like all others. The ASSERT leaves only this helper when the grid is missing, so
    // the calling test goes on.
    void expectGrid(const char* internalName, const Rows& expected, double tolerance = 1e-12) {
        Matrix g = grid(internalName);
        ASSERT_NE(g, nullptr) << internalName;
        for (size_t r = 0; r < expected.size(); ++r)
            for (size_t c = 0; c < expected[r].size(); ++c)
                EXPECT_NEAR(g[r + 1][c + 1], expected[r][c], tolerance)
                    << internalName << " at " << r + 1 << "," << c + 1;
    }
    bool exists(const char* name) const { return std::filesystem::exists(path(name)); }
};

// One combination of supplied grids. A null pointer means the grid is not added. The pointers
// refer to local Rows of the test, which must outlive the list of cases.
struct CellSizeCase {
    const char* label;
    const Rows* x;    // given CellSizeX or null
    const Rows* y;    // given CellSizeY or null
    const Rows* rel;  // given RelCellArea or null
    // Result expected from codeOf: 0 for success. Otherwise the three expected grids stay empty
    // and only the message is checked.
    int code;
    Rows expectX, expectY, expectRel;
    // Part of the console text; it is looked for only when the code is not 0.
    const char* message;
};

// Two of the three grids determine the third, with the uniform cell size 100 as reference. One
// side length alone is not enough and ends with code 66, while no grid at all means uniform cells.
TEST_F(DerivedGridsTest, CellSizeBranches) {
    const Rows x = {{100, 50}, {200, kNodata}};
    const Rows y = {{100, 100}, {50, kNodata}};
    const Rows relXY = {{1, 0.5}, {1, kNodata}};  // x * y / 100^2
    // With x given, y is rel * 100^2 / x: 10000 / 50 = 200 in cell (1,2) and 0.5 * 10000 / 200 =
    // 25 in cell (2,1). With y given, x is 0.5 * 10000 / 50 = 100 in cell (2,1).
    const Rows rel = {{1, 1}, {0.5, kNodata}};
    // The product of the side lengths gives 0.5 in cell (1,2). A difference of 2e-5 is beyond the
    // limit of 1e-5, and it is tried on both sides so that a check without the absolute value
    // would fail.
    const Rows relHigh = {{1, 0.5 + 2e-5}, {1, kNodata}};
    const Rows relLow = {{1, 0.5 - 2e-5}, {1, kNodata}};
    // Just inside the limit. The difference is taken as such, not relative to the cell: 0.9e-5 is
    // 1.8e-5 of 0.5 and still passes. The given grid must also come out unchanged, not replaced by
    // the product.
    const Rows relClose = {{1, 0.5 + 0.9e-5}, {1, kNodata}};
    // A zero length is an error even where no division by it is needed, as here with y given. The
    // message counts rows and columns from 1, so index [0][1] is reported as row 1, column 2.
    const Rows xZero = {{100, 0}, {200, kNodata}};
    const Rows yZero = {{100, 100}, {0, kNodata}};
    // Without any size grid each valid cell gets the length 100 in both directions and the
    // relative area 1; the cell outside the model area stays nodata.
    const Rows uniform = {{100, 100}, {100, kNodata}};
    const Rows ones = {{1, 1}, {1, kNodata}};
    const std::vector<CellSizeCase> cases = {
        {"nothing given", nullptr, nullptr, nullptr, 0, uniform, uniform, ones, ""},
        {"both sizes given", &x, &y, nullptr, 0, x, y, relXY, ""},
        {"all three given and consistent", &x, &y, &relXY, 0, x, y, relXY, ""},
        {"all three within 1e-5", &x, &y, &relClose, 0, x, y, relClose, ""},
        {"relative area too high",
         &x,
         &y,
         &relHigh,
         66,
         {},
         {},
         {},
         "and differs from \nthe relative grid cell size"},
        {"relative area too low", &x, &y, &relLow, 66, {}, {}, {}, "by more than 0.001%%"},
        {"x and relative area given",
         &x,
         nullptr,
         &rel,
         0,
         x,
         {{100, 200}, {25, kNodata}},
         rel,
         ""},
        {"y and relative area given",
         nullptr,
         &y,
         &rel,
         0,
         {{100, 100}, {100, kNodata}},
         y,
         rel,
         ""},
        {"x alone", &x, nullptr, nullptr, 66, {}, {}, {}, "the grid RelCellArea is missing"},
        {"y alone", nullptr, &y, nullptr, 66, {}, {}, {}, "the grid RelCellArea is missing"},
        {"zero x size",
         &xZero,
         &y,
         nullptr,
         66,
         {},
         {},
         {},
         "cell size in x direction is zero at row 1, column 2,\nread from file "},
        {"zero y size",
         nullptr,
         &yZero,
         &rel,
         66,
         {},
         {},
         {},
         "cell size in y direction is zero at row 2, column 1,\nread from file "},
    };
    for (const CellSizeCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The console text is emptied for each case; otherwise a message from an earlier case
        // could satisfy the check of a later one.
        console.str("");
        // Grids of the previous case must not be found by name, since a leftover CellSizeX would
        // count as given.
        freshTable();
        defaultini& r = readerWithZones(zones);
        if (c.x) addGrid("CellSizeX", *c.x);
        if (c.y) addGrid("CellSizeY", *c.y);
        // The relative area is handed over through the reader's own pointer as well as the table,
        // whereas the two side lengths are only placed in the table.
        if (c.rel) r.relCellArea = (*table)[addGrid("RelCellArea", *c.rel)].data;
        // An unexpected code ends the whole test here, so the remaining cases are not run.
        ASSERT_EQ(codeOf([&] { r.makeCellSizeGrids(); }), c.code) << console.str();
        if (c.code != 0) {
            EXPECT_TRUE(logged(c.message)) << console.str();
        } else {
            expectGrid("CellSizeX", c.expectX);
            expectGrid("CellSizeY", c.expectY);
            expectGrid("RelCellArea", c.expectRel);
            // Compares pointers, not values: after the call the reader must refer to the very
            // matrix held in the table, whether it was given or made.
            EXPECT_EQ(r.relCellArea, grid("RelCellArea"));
            // Only grids made here are written, under the zone grid's base name.
            EXPECT_EQ(exists("zones.$csx"), c.x == nullptr);
            EXPECT_EQ(exists("zones.$csy"), c.y == nullptr);
            EXPECT_EQ(exists("zones.$rca"), c.rel == nullptr);
        }
        // Files of this case are removed so that the existence checks of the next one see only
        // what that case wrote.
        freshTable();
        for (const char* f : {"zones.$csx", "zones.$csy", "zones.$rca"})
            std::filesystem::remove(path(f));
    }
}

// The cell outside the model area still takes up its width: x in cell (2,3) is 1000 + 2 * 100 =
// 1200 although cell (2,2) is nodata.
TEST_F(DerivedGridsTest, CoordinatesWithUniformCellSize) {
    defaultini& r = readerWithZones({{1, 1, 1}, {1, kNodata, 1}});
    // The cell size grids come first because the coordinates are summed from them.
    ASSERT_EQ(codeOf([&] {
                  r.makeCellSizeGrids();
                  r.makeCoordinateGrids();
              }),
              0);
    // Lower-left corners: xll = 1000, yll = 2000, cell size 100.
    expectGrid("CoordX", {{1000, 1100, 1200}, {1000, kNodata, 1200}});
    // Row 1 is the northern one, so its lower edge lies one cell height above yll: 2000 + 100 =
    // 2100.
    expectGrid("CoordY", {{2100, 2100, 2100}, {2000, kNodata, 2000}});
    EXPECT_TRUE(exists("zones.$cx"));
    EXPECT_TRUE(exists("zones.$cy"));
}

// Only the relative area is left to derive here; both side lengths are given and differ from cell
// to cell, so each row has its own x values and each column its own y values.
TEST_F(DerivedGridsTest, CoordinatesWithVariableCellSizes) {
    defaultini& r = readerWithZones(constantRows(2, 3, 1));
    addGrid("CellSizeX", {{100, 50, 80}, {60, 100, 100}});
    addGrid("CellSizeY", {{100, 100, 100}, {40, 50, 100}});
    ASSERT_EQ(codeOf([&] {
                  r.makeCellSizeGrids();
                  r.makeCoordinateGrids();
              }),
              0)
        << console.str();
    // Columns add the widths of the cells to their left; rows add the heights of the
    // cells below; column 1 keeps the uniform y.
    expectGrid("CoordX", {{1000, 1100, 1150}, {1000, 1060, 1160}});
    // In column 2 the cell below is 50 high, giving 2000 + 50 = 2050 in row 1. In column 1 the
    // cell below is 40 high, yet row 1 has 2100.
    expectGrid("CoordY", {{2100, 2050, 2100}, {2000, 2000, 2000}});
}

struct PlaneCase {
    const char* label;
    double riseEast, riseNorth;  // elevation gain per unit distance towards east and north
};

// Each plane is described by its rise towards east and north, from which the expected slope and
// aspect follow in closed form. The directions cover several quadrants, and the flat plane covers
// the case without a direction.
TEST_F(DerivedGridsTest, SlopeAndAspectOfPlanes) {
    const int n = 6;
    const double cs = 10;
    for (const PlaneCase& p :
         {PlaneCase{"rising to the west", -0.1, 0}, PlaneCase{"rising to the north", 0, 0.2},
          PlaneCase{"rising to the north-east", 0.1, 0.1},
          PlaneCase{"rising to the north-west", -0.3, 0.3},
          PlaneCase{"rising to the east and south", 0.1, -0.2}, PlaneCase{"flat", 0, 0}}) {
        SCOPED_TRACE(p.label);
        freshTable();
        Rows dem(n, std::vector<double>(n));
        // Row 0 is the northern edge, hence n - r for the distance northwards. With a rise of 0.2
        // the first row has 500 + 0.2 * 60 = 512 and the last 502.
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                dem[r][c] = 500 + p.riseEast * c * cs + p.riseNorth * (n - r) * cs;
        defaultini& reader_ = readerWithZones(constantRows(n, n, 1), cs, kNodata, &dem);
        ASSERT_EQ(codeOf([&] { reader_.make_Slope_and_Aspect(); }), 0);
        const double gradient = std::hypot(p.riseEast, p.riseNorth);
        const double slope = std::atan(gradient) * 180 / kPi;
        // Downhill direction, clockwise from north.
        double aspect = 0;
        // A flat plane has no downhill direction and is expected to have aspect 0. Without this
        // condition atan2 of two negative zeros would give -180 degrees, and so 180.
        if (gradient > 0) {
            // East goes first and north second, which makes the angle run clockwise from north;
            // the minus signs turn uphill into downhill. A rise of 0.1 to both east and north
            // gives -135, which becomes 225.
            aspect = std::atan2(-p.riseEast, -p.riseNorth) * 180 / kPi;
            if (aspect < 0) aspect += 360;
        }
        // A plane has one slope and aspect; border cells take the mean of their neighbours.
        expectGrid("slope_angle", Rows(n, std::vector<double>(n, slope)), 1e-9);
        expectGrid("slope_aspect", Rows(n, std::vector<double>(n, aspect)), 1e-9);
        // Empties the table before the next plane, so slope and aspect are computed anew and not
        // taken as given.
        freshTable();
    }
    // Slope and aspect files take their base name from the elevation grid, unlike the cell size
    // and coordinate files, which follow the zone grid.
    EXPECT_TRUE(exists("dem.$sl"));
    EXPECT_TRUE(exists("dem.$ex"));
}

// The surface falls away from the apex on all sides, so the aspect of a cell is simply its
// direction as seen from the apex, and the slope is atan(0.5) wherever the differences are exact.
TEST_F(DerivedGridsTest, SlopeAndAspectOfACone) {
    const int n = 9, centre = 4;  // 0-based centre cell of the apex
    const double cs = 10, k = 0.5;
    Rows dem(n, std::vector<double>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) dem[r][c] = 1000 - k * cs * std::hypot(r - centre, c - centre);
    readerWithZones(constantRows(n, n, 1), cs, kNodata, &dem);
    ASSERT_EQ(codeOf([&] { reader->make_Slope_and_Aspect(); }), 0);
    Matrix slope = grid("slope_angle"), aspect = grid("slope_aspect");
    const int o = centre + 1;  // 1-based apex
    const double coneSlope = std::atan(k) * 180 / kPi;
    struct Probe {
        // Offsets from the apex: positive dr is south, positive dc is east. The largest offset of
        // 3 stays off the border, whose cells are filled from neighbours.
        int dr, dc;
        double aspect;
    };
    // On the axes the central differences are exact; diagonals are symmetric.
    for (const Probe& p :
         {Probe{-2, 0, 0}, Probe{0, 2, 90}, Probe{2, 0, 180}, Probe{0, -3, 270}, Probe{-2, 2, 45},
          Probe{2, 2, 135}, Probe{2, -2, 225}, Probe{-3, -3, 315}}) {
        SCOPED_TRACE(std::to_string(p.dr) + "," + std::to_string(p.dc));
        EXPECT_NEAR(aspect[o + p.dr][o + p.dc], p.aspect, 1e-9);
        // Two cells east of the apex the neighbours are 995 and 985 high, so 10 / 20 = 0.5
        // exactly. Off the axes the curved contours make the differences inexact, so only the
        // aspect is checked there.
        if (p.dr == 0 || p.dc == 0) {
            EXPECT_NEAR(slope[o + p.dr][o + p.dc], coneSlope, 1e-9);
        }
    }
    // Opposite neighbours of the apex have equal heights, so both differences cancel to exactly 0
    // and the cell counts as flat.
    EXPECT_EQ(slope[o][o], 0);
    EXPECT_EQ(aspect[o][o], 0);
}

TEST_F(DerivedGridsTest, HolesNextToMissingElevationAreFilledFromNeighbours) {
    const int n = 7;
    Rows dem(n, std::vector<double>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) dem[r][c] = 100 + 2.0 * c;  // rising east by 0.2 per unit
    // Index [3][3] is cell (4,4) in the 1-based grids. Its four direct neighbours each lack one
    // elevation needed for their central difference.
    dem[3][3] = kNodata;
    readerWithZones(constantRows(n, n, 1), 10, kNodata, &dem);
    ASSERT_EQ(codeOf([&] { reader->make_Slope_and_Aspect(); }), 0);
    Matrix slope = grid("slope_angle"), aspect = grid("slope_aspect");
    const double planeSlope = std::atan(0.2) * 180 / kPi;
    // Positions count from 1 and are the cells above, below, left and right of the hole. On a
    // plane the mean of the neighbours equals the true value, so filling must give the plane's
    // slope and aspect 270, downhill to the west.
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{3, 4}, {5, 4}, {4, 3}, {4, 5}}) {
        EXPECT_NEAR(slope[r][c], planeSlope, 1e-9) << r << "," << c;
        EXPECT_NEAR(aspect[r][c], 270, 1e-9) << r << "," << c;
    }
    // The cell's own elevation is not needed for its slope.
    EXPECT_NEAR(slope[4][4], planeSlope, 1e-9);
}

// The true slope would be 45 degrees, a rise of 10 per cell of 10. A value of 33 after the call
// therefore shows that the given grid was neither recomputed nor overwritten.
TEST_F(DerivedGridsTest, GivenSlopeIsKeptAndOnlyAspectComputed) {
    const int n = 5;
    Rows dem(n, std::vector<double>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) dem[r][c] = 10.0 * r;  // falls towards the north
    readerWithZones(constantRows(n, n, 1), 10, kNodata, &dem);
    addGrid("slope_angle", constantRows(n, n, 33));
    ASSERT_EQ(codeOf([&] { reader->make_Slope_and_Aspect(); }), 0);
    expectGrid("slope_angle", constantRows(n, n, 33));
    expectGrid("slope_aspect", constantRows(n, n, 0));
    // A given grid is not written again; only the aspect made here gets a file.
    EXPECT_FALSE(exists("dem.$sl"));
    EXPECT_TRUE(exists("dem.$ex"));
}

// The maximum is 8 in cell (2,1). The ice and firn lookup goes by name: without the grid it leaves
// a null pointer and logs a message but does not stop the run.
TEST_F(DerivedGridsTest, GridMaximumAndIceFirnLookup) {
    const Rows dem = {{5, 7, 99}, {8, 3, 1}};
    defaultini& r = readerWithZones({{1, 1, kNodata}, {1, 1, 1}}, 100, kNodata, &dem);
    EXPECT_EQ(r.getGridMaximum(2), 8);  // 99 lies outside the valid columns
    r.check_ice_firn_grid();
    EXPECT_EQ(r.iceFirnData, nullptr);
    EXPECT_TRUE(logged("ice-grid not found in memory (at position 6)")) << console.str();
    const int position = addGrid("ice_firn", constantRows(2, 3, 1));
    r.check_ice_firn_grid();
    // The reader points at the table's own matrix and holds no copy of it.
    EXPECT_EQ(r.iceFirnData, (*table)[position].data);
}

}  // namespace
