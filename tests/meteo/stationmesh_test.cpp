// Station neighbourhoods: mesh orientation, box search, look-up corners, bilinear
// kernel and the arrangement of stations into spline mesh columns.
#include "meteo/stationmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"

namespace {

// Stations 1..nx*ny of a lattice: spacing a along the direction phi (degrees), b
// across it; entry 0 unused.
struct Stations {
    std::vector<double> x{0}, y{0};
    int count() const { return static_cast<int>(x.size()) - 1; }
    void add(double px, double py) {
        x.push_back(px);
        y.push_back(py);
    }
};

Stations lattice(int nx, int ny, double a, double b, double phiDegrees) {
    const double phi = phiDegrees * M_PI / 180;
    Stations s;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            s.add(5000 + i * a * std::cos(phi) - j * b * std::sin(phi),
                  5000 + i * a * std::sin(phi) + j * b * std::cos(phi));
    return s;
}

TEST(MeshOrientation, SlopeAndRatioFromTheNearestNeighbourLines) {
    struct Case {
        const char* what;
        double phi;  // direction of the short mesh lines
        double slope, ratio;
    } cases[] = {
        {"parallel to the grid", 0, 0, 1},
        {"tilted by 20 degrees", 20, 20, 0.995},
        // Lines at 170 degrees fall into class 17 (165..175); their mean 170 is above 45
        // and becomes 80.
        {"lines at 170 and 80 degrees", 170, 80, 0.995},
        // Lines at 80 degrees: class 8, mean 80, reduced by 90.
        {"lines at 80 degrees", 80, -10, 0.995},
        {"short lines across the grid", 90, 0, 1},
    };
    for (const Case& c : cases) {
        const Stations s = lattice(4, 3, 1000, 1500, c.phi);
        const MeshOrientation o = meshOrientation(s.x.data(), s.y.data(), s.count());
        EXPECT_NEAR(o.slopeDegrees, c.slope, 1e-9) << c.what;
        EXPECT_EQ(o.ratio, c.ratio) << c.what;
    }
}

TEST(MeshOrientation, StationsWithoutNeighbourAreSkipped) {
    Stations one;
    one.add(100, 200);
    const MeshOrientation single = meshOrientation(one.x.data(), one.y.data(), 1);
    EXPECT_EQ(single.slopeDegrees, 0);
    EXPECT_EQ(single.ratio, 1);
    // Of a pair only the first station finds its neighbour (the other would be mutual);
    // the line at 30 degrees still decides.
    Stations pair;
    pair.add(0, 0);
    pair.add(1000 * std::cos(M_PI / 6), 1000 * std::sin(M_PI / 6));
    const MeshOrientation two = meshOrientation(pair.x.data(), pair.y.data(), 2);
    EXPECT_NEAR(two.slopeDegrees, 30, 1e-9);
    EXPECT_EQ(two.ratio, 0.995);
}

TEST(StationBox, StrictBoundsLowestNumberAndFlags) {
    Stations s;
    s.add(10, 0);  // on the left edge of the box: outside
    s.add(15, 5);  // inside
    s.add(14, 4);  // inside, higher number
    const double* x = s.x.data();
    const double* y = s.y.data();
    EXPECT_EQ(findStationInBox(x, y, 3, 0, 0, 10, 20, -10, 10), 2);
    EXPECT_EQ(findStationInBox(x, y, 3, 0, 0, 10, 15, -10, 5), 3);
    EXPECT_EQ(findStationInBox(x, y, 3, 0, 0, 20, 30, -10, 10), 0);
    const int flags[] = {1, 0, 0, 0};
    EXPECT_FALSE(hasNonZeroFlag(flags, 3));  // entry 0 is not looked at
    const int set[] = {0, 0, 0, 7};
    EXPECT_TRUE(hasNonZeroFlag(set, 3));
    EXPECT_FALSE(hasNonZeroFlag(set, 0));
}

// A 3 x 3 mesh at 0, 1000, 2000 in x and y over a grid of 100 m cells from -450 to 2550.
struct BilinearFixture : ::testing::Test {
    static constexpr int kRows = 30, kCols = 30;
    Stations s;
    std::vector<double> values{0};
    std::vector<double> cellXStore, cellYStore, zoneStore;
    std::vector<double*> cellX, cellY, zone;
    std::vector<ColumnRange> columns;
    LookupGrid grid;
    MeshSpacing spacing{1000, 1000, 0.25};

    static double field(double x, double y) { return 3 + 0.002 * x - 0.001 * y; }

    void SetUp() override {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                s.add(i * 1000.0, j * 1000.0);
                values.push_back(field(i * 1000.0, j * 1000.0));
            }
        auto make = [](std::vector<double>& store, std::vector<double*>& rows) {
            store.assign((kRows + 1) * (kCols + 1), 1);
            rows.assign(kRows + 1, nullptr);
            for (int r = 1; r <= kRows; ++r) rows[r] = &store[r * (kCols + 1)];
        };
        make(cellXStore, cellX);
        make(cellYStore, cellY);
        make(zoneStore, zone);
        columns.assign(kRows + 1, ColumnRange{1, kCols});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                cellX[r][c] = -450 + (c - 1) * 100.0;
                cellY[r][c] = -450 + (kRows - r) * 100.0;
            }
        LookupCells cells;
        cells.zoneGrid = zone.data();
        cells.validColumns = columns.data();
        cells.firstRow = 1;
        cells.lastRow = kRows;
        cells.ncols = kCols;
        findLookupStations(grid, s.x.data(), s.y.data(), s.count(), cellX.data(), cellY.data(),
                           spacing, cells, nullptr);
    }
};

TEST_F(BilinearFixture, ReproducesALinearFieldInsideTheMesh) {
    int inside = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            const double x = cellX[r][c], y = cellY[r][c];
            double v = 0;
            const bool ok =
                bilinearValue(grid.at(r, c), values.data(), s.x.data(), s.y.data(), 9999, x, y, v);
            if (x > 0 && x < 2000 && y > 0 && y < 2000) {
                ASSERT_TRUE(ok) << x << " " << y;
                EXPECT_NEAR(v, field(x, y), 1e-12) << x << " " << y;
                ++inside;
            } else if (x < -100 || y < -100 || x > 2100 || y > 2100) {
                // Beyond the outer mesh row a corner is missing: inverse distance then.
                EXPECT_FALSE(ok) << x << " " << y;
            }
        }
    EXPECT_EQ(inside, 20 * 20);
}

TEST_F(BilinearFixture, CornersByQuadrantOfTheNearestStation) {
    // Station 5 stands at (1000, 1000). Cell (1050, 950): nearest station 5 up-left.
    const int row = kRows - 14, col = 16;  // x = 1050, y = 950
    ASSERT_EQ(cellX[row][col], 1050);
    ASSERT_EQ(cellY[row][col], 950);
    const int* c = grid.at(row, col);
    EXPECT_EQ(c[0], 6);  // upper right
    EXPECT_EQ(c[1], 5);  // upper left
    EXPECT_EQ(c[2], 2);  // lower left
    EXPECT_EQ(c[3], 3);  // lower right
}

TEST(Bilinear, NearestStationDueNorthIsTheUpperLeftCorner) {
    Stations s;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) s.add(i * 1000.0, j * 1000.0);
    // One cell at (0, 900), just below station 3 at (0, 1000).
    double xrow[2] = {0, 0}, yrow[2] = {0, 900}, zrow[2] = {0, 1};
    double* cx[2] = {nullptr, xrow};
    double* cy[2] = {nullptr, yrow};
    double* zone[2] = {nullptr, zrow};
    ColumnRange range[2] = {{}, {1, 1}};
    LookupCells cells;
    cells.zoneGrid = zone;
    cells.validColumns = range;
    cells.lastRow = 1;
    cells.ncols = 1;
    LookupGrid grid;
    findLookupStations(grid, s.x.data(), s.y.data(), 4, cx, cy, MeshSpacing{1000, 1000, 0.25},
                       cells, nullptr);
    const int* c = grid.at(1, 1);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(c[2], 1);
    EXPECT_EQ(c[3], 2);
    EXPECT_EQ(c[0], 4);
}

TEST(Bilinear, DegenerateCornersFallBack) {
    // Corners 1..4 at the unit square; values and positions entries 1..4.
    const double x[] = {0, 1, 0, 0, 1}, y[] = {0, 1, 1, 0, 0};
    const double v[] = {0, 4, 3, 1, 2};
    const int square[4] = {1, 2, 3, 4};
    double out = 0;
    ASSERT_TRUE(bilinearValue(square, v, x, y, 9999, 0.25, 0.5, out));
    // u = 0.25, t = 0.5 from the upper-left corner.
    EXPECT_NEAR(out, 0.75 * 0.5 * 3 + 0.25 * 0.5 * 4 + 0.75 * 0.5 * 1 + 0.25 * 0.5 * 2, 1e-14);
    // Extrapolation is not limited.
    ASSERT_TRUE(bilinearValue(square, v, x, y, 9999, 2, 0.5, out));
    EXPECT_NEAR(out, -1 * 0.5 * 3 + 2 * 0.5 * 4 - 1 * 0.5 * 1 + 2 * 0.5 * 2, 1e-14);

    struct Case {
        const char* what;
        int corners[4];
        double value2;  // value of station 2
        bool ok;
    } cases[] = {
        {"corner missing", {1, 2, 0, 4}, 3, false},
        {"corner value missing", {1, 2, 3, 4}, -10000, false},
        {"two corners at the same x", {2, 2, 3, 4}, 3, false},
        {"all corners one station", {3, 3, 3, 3}, 3, true},
        {"all corners zero", {0, 0, 0, 0}, 3, false},
    };
    for (const Case& c : cases) {
        double values[] = {0, 4, c.value2, 1, 2};
        out = -1;
        EXPECT_EQ(bilinearValue(c.corners, values, x, y, 9999, 0.5, 0.5, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, 1) << c.what;
        }
    }
}

TEST(SplineMesh, ColumnsTopFirstAndRefusedLayouts) {
    std::ostringstream console;
    diagstream diag(console, "", 0);
    const MeshSpacing spacing{1000, 1000, 0.25};
    // Nine stations in three columns of three, one slightly offset, numbered in no order.
    Stations s;
    s.add(1000, 1000);  // 1: middle column, middle row
    s.add(0, 2000);     // 2
    s.add(2000, 0);     // 3
    s.add(30, 1040);    // 4: offset
    s.add(1000, 0);     // 5
    s.add(2000, 2000);  // 6
    s.add(0, 0);        // 7
    s.add(1000, 2000);  // 8
    s.add(2000, 1000);  // 9
    const StationMesh mesh = arrangeStationMesh(s.x.data(), s.y.data(), 9, spacing, diag);
    ASSERT_EQ(mesh.d, 3);
    ASSERT_EQ(mesh.n, 3);
    const int expected[3][3] = {{2, 8, 6}, {4, 1, 9}, {7, 5, 3}};
    for (int r = 1; r <= 3; ++r)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(mesh.station(r, k), expected[r - 1][k - 1]);

    struct Refused {
        const char* what;
        Stations stations;
        const char* message;
    };
    Stations uneven;
    for (int j = 0; j < 4; ++j) uneven.add(0, j * 1000.0);
    for (int j = 0; j < 3; ++j) uneven.add(1000, j * 1000.0);
    Stations oneRow;
    for (int i = 0; i < 3; ++i) oneRow.add(i * 1000.0, 0);
    const Refused refused[] = {
        {"four and three stations", uneven, "equal number of more or less equally spaced"},
        {"a single mesh row", oneRow, "at least two stations in each column"},
        {"no station", Stations{}, "at least two stations in each column"},
    };
    for (const Refused& c : refused) {
        console.str("");
        try {
            arrangeStationMesh(c.stations.x.data(), c.stations.y.data(), c.stations.count(),
                               spacing, diag);
            ADD_FAILURE() << c.what;
        } catch (const KorvoError& e) {
            EXPECT_EQ(e.code(), 70) << c.what;
            EXPECT_NE(console.str().find("Error converting the station coordinates"),
                      std::string::npos)
                << c.what;
            EXPECT_NE(console.str().find(c.message), std::string::npos) << c.what;
        }
    }
}

}  // namespace
