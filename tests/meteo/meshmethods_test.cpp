// Interpolation methods 5 to 8 (bilinear and spline, with gradients and residuals) on
// station meshes: linear fields are reproduced inside the mesh, a tilted mesh sets the
// anisotropy, and cells without a mesh value fall back to inverse distance.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "interpolatorfixture.h"
#include "meteo/meteoint.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

struct StationSet {
    std::vector<double> x, y, z;
};

// Station file with one data row of the given values.
std::string stationFile(const StationSet& s, const std::vector<double>& values) {
    std::ostringstream out;
    out.precision(17);
    out << "stations\nYY MM DD HH";
    for (double z : s.z) out << " " << z;
    out << "\nYY MM DD HH";
    for (double x : s.x) out << " " << x;
    out << "\nYY MM DD HH";
    for (double y : s.y) out << " " << y;
    out << "\nYY MM DD HH";
    for (size_t i = 0; i < s.x.size(); ++i) out << " s" << i + 1;
    out << "\n2000 1 1 0";
    for (double v : values) out << " " << v;
    out << "\n";
    return out.str();
}

class MeshMethodsTest : public meteotest::InterpolatorModelTest {
  protected:
    // rows x cols cells of size cell from (0, 0); elevation 100 * column.
    void geometry(int nrows, int ncols, double cell) {
        size = cell;
        describeModel(nrows, ncols, cell);
        addGrid(1, "zones", "zones", [](int, int) { return 1.0; });
        addGrid(2, "[elevation_model]", "[elevation_model]", [](int, int c) { return 100.0 * c; });
        addGrid(3, "RelCellArea", "RelCellArea", [](int, int) { return 1.0; });
        addGrid(4, "CoordX", "CoordX", [&](int, int c) { return x(c); });
        addGrid(5, "CoordY", "CoordY", [&](int r, int) { return y(r); });
    }
    double x(int c) const { return (c - 0.5) * size; }
    double y(int r) const { return (rows - r + 0.5) * size; }

    meteointerpol& build(int method, int& status, double nodataN = 9999) {
        std::ostringstream s;
        s << "[temperature]\n" << method << " method\n" << dir.file("first.txt") << "\n";
        if (method == 6 || method == 8) s << dir.file("second.txt") << "\n";
        s << "regression.txt\nresult.asc\n0\n1 scaling\nstat.txt 0\n"
          << nodataN
          << " nodata\n2 weight\n"
             "0 fraction\n1e6 dmax\n0 slope\n1 ratio\n-60\n-60\n1e6\n1e6\n0 SzenUse\n[end]\n";
        writeFile(setup.controlFilePath, s.str());
        status = -1;
        try {
            object = std::make_unique<meteointerpol>(status, setup, "temperature", 10);
        } catch (const KorvoError&) {
        }
        return *object;
    }

    double size = 0;
};

double field(double x, double y) { return 10 + 0.01 * x - 0.005 * y; }

// A regular 3 x 3 mesh at x 250, 1000, 1750 and y 375, 1125, 1875 over 8 x 8 cells of
// 250 m: cell centres coincide with the points of the spline grid.
StationSet regularMesh() {
    StationSet s;
    for (double yy : {375.0, 1125.0, 1875.0})
        for (double xx : {250.0, 1000.0, 1750.0}) {
            s.x.push_back(xx);
            s.y.push_back(yy);
            s.z.push_back(0);
        }
    return s;
}

TEST_F(MeshMethodsTest, LinearFieldsInsideARegularMesh) {
    struct Case {
        int method;
        bool gradient;  // a second file of gradients 0.01 per m of elevation
    } cases[] = {{5, false}, {6, true}, {7, false}, {8, true}};
    for (const Case& c : cases) {
        geometry(8, 8, 250);
        const StationSet s = regularMesh();
        std::vector<double> values, gradients(9, 0.01);
        for (size_t k = 0; k < s.x.size(); ++k) values.push_back(field(s.x[k], s.y[k]));
        writeFile(dir.file("first.txt"), stationFile(s, values));
        writeFile(dir.file("second.txt"), stationFile(s, gradients));
        int status = -1;
        meteointerpol& m = build(c.method, status);
        ASSERT_EQ(status, 0) << c.method << "\n" << console.str();
        EXPECT_EQ(m.anisotropyRatio, 1) << c.method;
        m.interpolate(0, 1, 1, 2000);
        int inside = 0;
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) {
                const double v = m.resultGrid[r][col];
                EXPECT_GT(v, -9999) << c.method << " " << r << " " << col;
                // Inside the mesh; on its top row both kernels fall back to inverse distance.
                if (!(x(col) > 250 && x(col) < 1750 && y(r) >= 375 && y(r) < 1875)) continue;
                const double expected = field(x(col), y(r)) + (c.gradient ? 0.01 * 100 * col : 0);
                EXPECT_NEAR(v, expected, 1e-9) << c.method << " " << r << " " << col;
                ++inside;
            }
        EXPECT_EQ(inside, 36) << c.method;
        // The value at a point of methods 5 and 6 is the bilinear value of its cell.
        if (c.method == 5) {
            EXPECT_NEAR(m.interpolateAtPoint(nullptr, 875, 875, 0), field(875, 875), 1e-9);
        }
        m.deleteModule();
        object.reset();
        for (Matrix g : grids) owner.freeMatrix(g, 1, rows, 1, cols);
        grids.clear();
    }
}

TEST_F(MeshMethodsTest, TiltedMeshTurnsTheAnisotropyAlongItsLines) {
    geometry(12, 12, 200);
    const double phi = 20 * M_PI / 180, a = 600, b = 700;
    StationSet s;
    std::vector<double> values;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            s.x.push_back(300 + i * a * std::cos(phi) - j * b * std::sin(phi) + 400);
            s.y.push_back(300 + i * a * std::sin(phi) + j * b * std::cos(phi));
            s.z.push_back(0);
            values.push_back(field(s.x.back(), s.y.back()));
        }
    writeFile(dir.file("first.txt"), stationFile(s, values));
    int status = -1;
    meteointerpol& m = build(5, status);
    ASSERT_EQ(status, 0) << console.str();
    EXPECT_NEAR(m.anisotropySlope, phi, 1e-9);
    EXPECT_EQ(m.anisotropyRatio, 0.995);
    EXPECT_GT(m.rotatedXIndex, 0);
    m.interpolate(0, 1, 1, 2000);
    int inside = 0;
    for (int r = 1; r <= rows; ++r)
        for (int col = 1; col <= cols; ++col) {
            // Position in the mesh frame; well inside the mesh the value is exact.
            const double dx = x(col) - s.x[0], dy = y(r) - s.y[0];
            const double u = dx * std::cos(phi) + dy * std::sin(phi);
            const double w = -dx * std::sin(phi) + dy * std::cos(phi);
            if (u < 10 || u > 2 * a - 10 || w < 10 || w > 2 * b - 10) continue;
            EXPECT_NEAR(m.resultGrid[r][col], field(x(col), y(r)), 1e-7) << r << " " << col;
            ++inside;
        }
    EXPECT_GT(inside, 20);
}

TEST_F(MeshMethodsTest, MissingStationFallsBackToInverseDistance) {
    geometry(8, 8, 250);
    const StationSet s = regularMesh();
    struct Case {
        int method;
        double nodataN;  // the missing station holds -N-1
    };
    for (const Case& c : {Case{5, 9999}, Case{7, 9999}, Case{7, 500}, Case{5, 500}}) {
        SCOPED_TRACE(std::to_string(c.method) + " N " + std::to_string(c.nodataN));
        std::vector<double> values;
        for (size_t k = 0; k < s.x.size(); ++k) values.push_back(field(s.x[k], s.y[k]));
        values[4] = -c.nodataN - 1;  // the middle station
        writeFile(dir.file("first.txt"), stationFile(s, values));
        int status = -1;
        meteointerpol& m = build(c.method, status, c.nodataN);
        ASSERT_EQ(status, 0) << console.str();
        m.interpolate(0, 1, 1, 2000);
        // Cell (4, 4) at (875, 1125) lies between the middle station and its neighbours.
        const double idw = m.interpolateIdw(0, nullptr, x(4), y(4));
        EXPECT_NEAR(m.resultGrid[4][4], idw, 1e-12);
        EXPECT_NE(m.resultGrid[4][4], field(x(4), y(4)));
        // No cell takes the missing value as data: all lie within the stations' range.
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) {
                EXPECT_GE(m.resultGrid[r][col], field(250, 1875) - 1e-9) << r << " " << col;
                EXPECT_LE(m.resultGrid[r][col], field(1750, 375) + 1e-9) << r << " " << col;
            }
        m.deleteModule();
        object.reset();
    }
}

// Methods 6 and 8 combine a residual and a gradient: where either is missing there is
// no estimate (the lower limit -60 then replaces the missing marker), and method 8
// outside its splines takes the same combination of inverse-distance values.
TEST_F(MeshMethodsTest, GradientMethodsNeedBothParts) {
    for (int method : {6, 8}) {
        SCOPED_TRACE(method);
        geometry(8, 8, 250);
        const StationSet s = regularMesh();
        std::vector<double> values, gradients(9, 0.01), noGradients(9, -10000);
        for (size_t k = 0; k < s.x.size(); ++k) values.push_back(field(s.x[k], s.y[k]));
        writeFile(dir.file("first.txt"), stationFile(s, values));
        writeFile(dir.file("second.txt"), stationFile(s, noGradients));
        int status = -1;
        meteointerpol& missing = build(method, status);
        ASSERT_EQ(status, 0) << console.str();
        missing.interpolate(0, 1, 1, 2000);
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col)
                EXPECT_EQ(missing.resultGrid[r][col], -60) << r << " " << col;
        missing.deleteModule();
        object.reset();

        writeFile(dir.file("second.txt"), stationFile(s, gradients));
        meteointerpol& m = build(method, status);
        ASSERT_EQ(status, 0) << console.str();
        m.interpolate(0, 1, 1, 2000);
        if (method == 8) {
            // Row 1 lies above the top mesh row and column 8 beyond the last mesh column.
            for (auto [r, col] : {std::pair{1, 3}, std::pair{4, 8}, std::pair{1, 8}}) {
                const double expected = m.interpolateIdw(0, nullptr, x(col), y(r)) +
                                        m.interpolateIdw(1, nullptr, x(col), y(r)) * 100.0 * col;
                EXPECT_NEAR(m.resultGrid[r][col], expected, 1e-9) << r << " " << col;
            }
        }
        m.deleteModule();
        object.reset();
        for (Matrix g : grids) owner.freeMatrix(g, 1, rows, 1, cols);
        grids.clear();
    }
}

// A data row whose station file 1 holds no valid value leaves the grid as it was.
TEST_F(MeshMethodsTest, RowWithoutValidStationKeepsTheGrid) {
    for (int method : {5, 6, 7, 8}) {
        SCOPED_TRACE(method);
        geometry(8, 8, 250);
        const StationSet s = regularMesh();
        std::vector<double> values, gradients(9, 0.01);
        for (size_t k = 0; k < s.x.size(); ++k) values.push_back(field(s.x[k], s.y[k]));
        std::string first = stationFile(s, values);
        first += "2000 1 1 1";
        for (size_t k = 0; k < s.x.size(); ++k) first += " -10000";
        first += "\n";
        writeFile(dir.file("first.txt"), first);
        std::string second = stationFile(s, gradients);
        second += "2000 1 1 1";
        for (size_t k = 0; k < s.x.size(); ++k) second += " 0.01";
        writeFile(dir.file("second.txt"), second + "\n");
        int status = -1;
        meteointerpol& m = build(method, status);
        ASSERT_EQ(status, 0) << console.str();
        m.interpolate(0, 1, 1, 2000);
        std::vector<double> before;
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) before.push_back(m.resultGrid[r][col]);
        m.readNextData();
        m.interpolate(1, 1, 1, 2000);
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col)
                EXPECT_EQ(m.resultGrid[r][col],
                          before[static_cast<size_t>((r - 1) * cols + col - 1)])
                    << r << " " << col;
        m.deleteModule();
        object.reset();
        for (Matrix g : grids) owner.freeMatrix(g, 1, rows, 1, cols);
        grids.clear();
    }
}

}  // namespace
