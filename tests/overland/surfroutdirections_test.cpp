// Flow directions, weights and velocities of single cells, and the directions of the
// example basin's terrain against the D8 pointer and an independent aspect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surfroutfixture.h"

namespace {

using overlandtest::SectionValues;
using overlandtest::SurfaceRoutingFixture;

class CellFlow : public SurfaceRoutingFixture {
  protected:
    // Weights 0..8 and the main direction of cell (row, col) after one velocity pass.
    struct Result {
        std::vector<double> weights;
        int main = 0, cellClass = 0;
    };
    Result weigh(surfaceroutingclass& m, int row, int col) {
        double slope = 0, aspect = 0;
        Result r;
        m.computeSlopeAspect(row, col, slope, aspect, r.cellClass, 0);
        m.computeFlowWeights(row, col, r.cellClass, 0, slope, aspect);
        r.weights.assign(m.grids.weights[row][col], m.grids.weights[row][col] + 9);
        r.main = static_cast<int>(m.grids.velocity[row][col][0]);
        return r;
    }
};

TEST_F(CellFlow, WeightsOfTypicalCells) {
    const double a = 1 / (1 + 2 * std::sqrt(0.5));  // north of a cell facing due north
    struct Case {
        const char* name;
        std::function<double(int, int)> z;
        const char* method;
        double curvature;  // given "Plancurvature"; nan: computed
        int row, col;
        std::vector<double> weights;  // directions 1..8
        int main, cellClass;
    };
    auto north = [](int r, int) { return 1.0 * r; };
    auto flat = [](int, int) { return 5.0; };
    auto pit = [](int r, int c) { return r == 3 && c == 3 ? 1.0 : 5.0; };
    // A corner 0.3 m above its east and south-east neighbours and above no other.
    auto corner = [](int r, int c) {
        if (r == 1 && c == 1) return 10.0;
        if ((r == 1 && c == 2) || (r == 2 && c == 2)) return 9.7;
        return 11.0;
    };
    const double nan = std::nan("");
    const double e = 0.3, se = 0.3 / 1.4142135;
    const std::vector<Case> cases = {
        {"facing north, curvature 0",
         north,
         "1",
         nan,
         3,
         3,
         {a, (1 - a) / 2, 0, 0, 0, 0, 0, (1 - a) / 2},
         1,
         2},
        {"facing north, curvature above 0", north, "1", 1, 3, 3, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 2},
        {"facing north, one direction", north, "5", nan, 3, 3, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 2},
        {"flat", flat, "1", nan, 3, 3, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 2},
        {"every neighbour higher", pit, "3", nan, 3, 3, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 3},
        {"border cell, steepest only", corner, "2", nan, 1, 1, {0, 0, 1, 0, 0, 0, 0, 0}, 3, 3},
        {"border cell, by the drops",
         corner,
         "1",
         nan,
         1,
         1,
         {0, 0, e / (e + se), se / (e + se), 0, 0, 0, 0},
         3,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table = GridTable{};
        basin(5, 5, 25, c.z, [](int, int) { return false; });
        if (!std::isnan(c.curvature)) addGrid("Plancurvature", c.curvature);
        SectionValues v;
        v.method = c.method;
        auto m = ready(v);
        ASSERT_TRUE(m);
        const Result r = weigh(*m, c.row, c.col);
        for (int k = 1; k <= 8; ++k) EXPECT_NEAR(r.weights[k], c.weights[k - 1], 1e-4) << k;
        EXPECT_EQ(r.main, c.main);
        EXPECT_EQ(r.cellClass, c.cellClass);
        // The first internal sub-step leaves the count of unchanged weights at 0.
        EXPECT_EQ(r.weights[0], 0);
    }
}

TEST_F(CellFlow, VelocitiesAndFluxes) {
    // L = 25 m, h = 0.1 m, slope 0.04 to the north everywhere.
    auto slope = [](int r, int) { return 0.04 * 25 * r; };
    auto prepare = [&](const char* method, double cf) {
        table = GridTable{};
        basin(5, 5, 25, slope, [](int, int) { return false; });
        SectionValues v;
        v.method = method;
        v.shortest = 10;
        v.concentrationFactor = cf;
        auto m = ready(v);
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) m->grids.depth[r][c] = 0.1;
        weigh(*m, 3, 3);
        return m;
    };
    {
        // Method 5: min(25 / (20 · 10), 10 · 0.1^0.66667 · 0.2) = 0.125 m/s, 0.3125 m³/s.
        auto m = prepare("5", 1);
        m->computeVelocities(3, 3, 0, 0, 2);
        EXPECT_NEAR(m->grids.velocity[3][3][1], 0.125, 1e-12);
        EXPECT_NEAR(m->grids.fluxes[3][3][1], 0.3125, 1e-12);
        EXPECT_NEAR(m->grids.fluxes[3][3][0], 0.3125, 1e-12);
    }
    // Method 2 on soil roughness k = 10: the iteration (stopped at a change of 1e-4 m/s)
    // settles where v = r k y^⅔ with the
    // flux limit q = L² h / T_max carried at depth y = q CF / (v W), so
    // v = (r k)^0.6 (q CF / W)^0.4 and the flux is q; a shear stress above the critical 0.9
    // concentrates the flow by CF.
    const double q = 25.0 * 25 * 0.1 / 600, r = 0.2, k = 10;
    for (double cf : {1.0, 2.0}) {
        SCOPED_TRACE(cf);
        auto m = prepare("2", cf);
        m->computeVelocities(3, 3, 0, 0, 2);
        const double v = std::pow(r * k, 0.6) * std::pow(q * cf / 25, 0.4);
        EXPECT_NEAR(m->grids.velocity[3][3][1], v, 5e-3 * v);
        EXPECT_NEAR(m->grids.fluxes[3][3][1], q, 5e-3 * q);
        // Weights that stay within 0.01 keep the velocities until the recompute mark.
        for (int rr = 1; rr <= 5; ++rr)
            for (int cc = 1; cc <= 5; ++cc) m->grids.depth[rr][cc] = 0.05;
        double s = 0, asp = 0;
        int cls = 0;
        m->computeSlopeAspect(3, 3, s, asp, cls, 1);
        m->computeFlowWeights(3, 3, cls, 1, s, asp);
        EXPECT_EQ(m->grids.weights[3][3][0], 8);
        m->computeVelocities(3, 3, 1, 24, cls);
        EXPECT_NEAR(m->grids.velocity[3][3][1], v, 5e-3 * v);
        m->computeVelocities(3, 3, 24, 24, cls);
        EXPECT_LT(m->grids.velocity[3][3][1], 0.9 * v);
    }
}

// A sampled quadratic surface: the analytic plan curvature at inner cells; cells next to
// the border or to a hole take the mean of their valid neighbours, row by row.
TEST_F(CellFlow, PlanCurvatureOfASampledQuadraticSurface) {
    const double a = 0.002, b = -0.003, c = 0.001, d = 0.3, e = 0.2, L = 10;
    const int nrows = 7, ncols = 8, holeRow = 4, holeCol = 6;
    auto z = [&](int r, int col) {
        if (r == holeRow && col == holeCol) return -9999.0;
        const double x = col * L, y = (nrows - r) * L;
        return a * x * x + b * y * y + c * x * y + d * x + e * y;
    };
    basin(nrows, ncols, L, z, [](int, int) { return false; });
    auto m = ready(SectionValues{});
    ASSERT_TRUE(m);
    std::vector<std::vector<double>> k(nrows + 1, std::vector<double>(ncols + 1, -9999));
    for (int r = 2; r < nrows; ++r)
        for (int col = 2; col < ncols; ++col) {
            if (std::abs(r - holeRow) <= 1 && std::abs(col - holeCol) <= 1) continue;
            const double x = col * L, y = (nrows - r) * L;
            const double zx = 2 * a * x + c * y + d, zy = 2 * b * y + c * x + e;
            k[r][col] = (2 * a * zy * zy - 2 * c * zx * zy + 2 * b * zx * zx) / (zx * zx + zy * zy);
            EXPECT_NEAR(m->grids.curvature[r][col], k[r][col], 1e-12) << r << " " << col;
        }
    for (int r = 1; r <= nrows; ++r)
        for (int col = 1; col <= ncols; ++col) {
            if (k[r][col] != -9999 || z(r, col) == -9999) continue;
            double sum = 0;
            int n = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = col + dc;
                    if ((dr || dc) && rr >= 1 && rr <= nrows && cc >= 1 && cc <= ncols &&
                        k[rr][cc] != -9999) {
                        sum += k[rr][cc];
                        ++n;
                    }
                }
            if (n > 0) k[r][col] = sum / n;
            EXPECT_NEAR(m->grids.curvature[r][col], k[r][col], 1e-12) << r << " " << col;
        }
    EXPECT_EQ(m->grids.curvature[holeRow][holeCol], -9999);
}

// An ASCII grid: its rows top to bottom.
struct AsciiGrid {
    int ncols = 0, nrows = 0;
    double cellsize = 0, nodata = -9999;
    std::vector<std::vector<double>> rows;
};

AsciiGrid readAscii(const std::string& path) {
    std::ifstream in(path);
    AsciiGrid g;
    std::string key;
    double value = 0;
    for (int i = 0; i < 6; ++i) {
        in >> key >> value;
        for (char& ch : key) ch = static_cast<char>(std::tolower(ch));
        if (key == "ncols") g.ncols = static_cast<int>(value);
        if (key == "nrows") g.nrows = static_cast<int>(value);
        if (key == "cellsize") g.cellsize = value;
        if (key.rfind("nodata", 0) == 0) g.nodata = value;
    }
    g.rows.assign(g.nrows, std::vector<double>(g.ncols));
    for (auto& row : g.rows)
        for (double& v : row) in >> v;
    return g;
}

void writeAscii(const std::string& path, const AsciiGrid& g) {
    std::ofstream out(path);
    out.precision(17);
    out << "ncols " << g.ncols << "\nnrows " << g.nrows << "\nxllcorner 0\nyllcorner 0\ncellsize "
        << g.cellsize << "\nNODATA_value " << g.nodata << "\n";
    for (const auto& row : g.rows) {
        for (double v : row) out << v << " ";
        out << "\n";
    }
}

// The example terrain as it is and rounded to whole metres has no ties of the steepest
// drop; rounded to ten metres it has many.
TEST_F(CellFlow, ExampleTerrainFollowsD8AndTheCentralDifferenceAspect) {
    const AsciiGrid dem = readAscii(testsupport::sourceDir() + "/examples/basin/dem.asc");
    ASSERT_GT(dem.nrows, 2);
    for (double step : {0.0, 1.0, 10.0}) {
        SCOPED_TRACE(step);
        AsciiGrid z = dem;
        if (step > 0)
            for (auto& row : z.rows)
                for (double& v : row) v = std::round(v / step) * step;
        const std::string in = dir.file("dem_in.asc"), out = dir.file("aspect.asc");
        writeAscii(in, z);
        const std::string command = "gdaldem aspect -q -alg ZevenbergenThorne -of AAIGrid " + in +
                                    " " + out + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const AsciiGrid reference = readAscii(out);
        table = GridTable{};
        basin(
            z.nrows, z.ncols, z.cellsize, [&](int r, int c) { return z.rows[r - 1][c - 1]; },
            [](int, int) { return false; });
        SectionValues v;
        v.method = "1";
        auto m = ready(v);
        ASSERT_TRUE(m);
        const int dr[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
        const int dc[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
        int pointers = 0, ties = 0;
        for (int r = 2; r < z.nrows; ++r)
            for (int c = 2; c < z.ncols; ++c) {
                const double zc = z.rows[r - 1][c - 1];
                double best = -1e300;
                int bestK = 0, count = 0;
                for (int k = 1; k <= 8; ++k) {
                    const double drop = (zc - z.rows[r - 1 + dr[k]][c - 1 + dc[k]]) /
                                        (k % 2 == 0 ? 1.414 * z.cellsize : z.cellsize);
                    if (drop > best) {
                        best = drop, bestK = k, count = 1;
                    } else if (drop == best) {
                        ++count;
                    }
                }
                double slope = 0, aspect = 0;
                int cls = 0;
                m->computeSlopeAspect(r, c, slope, aspect, cls, 0);
                if (count == 1) {
                    if (best <= 0) continue;
                    m->computeFlowWeights(r, c, cls, 0, slope, aspect);
                    EXPECT_EQ(static_cast<int>(m->grids.velocity[r][c][0]), bestK) << r << " " << c;
                    ++pointers;
                    continue;
                }
                const double expected = reference.rows[r - 1][c - 1];
                const bool flat = z.rows[r - 1][c] == z.rows[r - 1][c - 2] &&
                                  z.rows[r - 2][c - 1] == z.rows[r][c - 1];
                if (flat || expected == reference.nodata) continue;
                EXPECT_NEAR(aspect, expected, 0.01) << r << " " << c;
                ++ties;
            }
        EXPECT_GT(pointers, 100);
        if (step == 10) {
            EXPECT_GT(ties, 10);
        }
    }
}

}  // namespace
