// Bicubic station-mesh splines: linear fields, agreement with a natural cubic spline
// computed here independently, missing stations and cells without a spline value.
#include "meteo/tsplines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double kNd = -9999;

// A 1-based matrix over its own storage.
struct Grid {
    std::vector<double> store;
    std::vector<double*> rows;
    Grid(int nrows, int ncols, double fill = 0)
        : store(static_cast<size_t>(nrows + 1) * (ncols + 1), fill), rows(nrows + 1, nullptr) {
        for (int r = 1; r <= nrows; ++r) rows[r] = &store[static_cast<size_t>(r) * (ncols + 1)];
    }
    Matrix m() { return rows.data(); }
    double* operator[](int r) { return rows[r]; }
};

// Natural cubic spline through (x, y) (0-based, increasing x) by the moment equations
// solved with full Gaussian elimination, evaluated at t.
double naturalSpline(const std::vector<double>& x, const std::vector<double>& y, double t) {
    const size_t m = x.size();
    std::vector<std::vector<double>> a(m, std::vector<double>(m + 1, 0));
    a[0][0] = 1;
    a[m - 1][m - 1] = 1;
    for (size_t i = 1; i + 1 < m; ++i) {
        const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        a[i][i - 1] = h0;
        a[i][i] = 2 * (h0 + h1);
        a[i][i + 1] = h1;
        a[i][m] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    }
    for (size_t c = 0; c < m; ++c)
        for (size_t r = c + 1; r < m; ++r) {
            const double f = a[r][c] / a[c][c];
            for (size_t k = c; k <= m; ++k) a[r][k] -= f * a[c][k];
        }
    std::vector<double> moment(m);
    for (size_t r = m; r-- > 0;) {
        double s = a[r][m];
        for (size_t k = r + 1; k < m; ++k) s -= a[r][k] * moment[k];
        moment[r] = s / a[r][r];
    }
    size_t i = 0;
    while (i + 2 < m && t >= x[i + 1]) ++i;
    const double h = x[i + 1] - x[i], l = x[i + 1] - t, r = t - x[i];
    return moment[i] * l * l * l / (6 * h) + moment[i + 1] * r * r * r / (6 * h) +
           (y[i] / h - moment[i] * h / 6) * l + (y[i + 1] / h - moment[i + 1] * h / 6) * r;
}

// A mesh of d rows (top first) and n columns over a grid of 100 m cells whose lower-left
// corner is (0, 0); mesh row d lies at y = meshY0 and mesh column 1 at x = shear * y. A
// cell's coordinates lie (cellDx, cellDy) from its lower-left corner: the centre unless a
// test moves them (the model itself uses the corner).
struct MeshCase : ::testing::Test {
    static constexpr double kCell = 100;
    int d = 5, n = 4, nrows = 41, ncols = 31;
    double dx = 1000, dy = 1000, shear = 0, meshY0 = 50, cellDx = 50, cellDy = 50;
    std::function<double(double, double)> field;

    void build() {
        meshX = std::make_unique<Grid>(d, n);
        meshY = std::make_unique<Grid>(d, n);
        values = std::make_unique<Grid>(d, n);
        second = std::make_unique<Grid>(d, n);
        for (int r = 1; r <= d; ++r)
            for (int k = 1; k <= n; ++k) {
                const double y = meshY0 + (d - r) * dy;
                (*meshY)[r][k] = y;
                (*meshX)[r][k] = (k - 1) * dx + shear * (y - meshY0);
                (*values)[r][k] = field((*meshX)[r][k], y);
            }
        cellX = std::make_unique<Grid>(nrows, ncols);
        cellY = std::make_unique<Grid>(nrows, ncols);
        zone = std::make_unique<Grid>(nrows, ncols, 1);
        out = std::make_unique<Grid>(nrows, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                (*cellX)[r][c] = (c - 1) * kCell + cellDx;
                (*cellY)[r][c] = (nrows - r) * kCell + cellDy;
            }
        splines = std::make_unique<TSplines>(meshX->m(), meshY->m(), cellX->m(), cellY->m(), d,
                                             (*meshX)[d][1], (*meshY)[d][1], dx, dy, -9999, 0, 0,
                                             kCell, n, nrows, ncols, kNd, 0, 1, 0, zone->m());
    }
    void run() {
        splines->prepare(values->m(), second->m());
        splines->evaluate(values->m(), second->m(), out->m());
    }

    std::unique_ptr<Grid> meshX, meshY, values, second, cellX, cellY, zone, out;
    std::unique_ptr<TSplines> splines;
};

TEST_F(MeshCase, LinearFieldOnAShearedMeshIsReproducedExactly) {
    shear = 0.2;
    ncols = 45;
    field = [](double x, double y) { return 5 + 0.003 * x - 0.002 * y; };
    build();
    run();
    int exact = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = (*out)[r][c];
            if (v == kNd) continue;
            // Internal column c is evaluated at the centre of its span, the cell's x.
            EXPECT_NEAR(v, field((*cellX)[r][c], (*cellY)[r][c]), 1e-9) << r << " " << c;
            ++exact;
        }
    // Every cell whose x lies between the first and last mesh column of its row, below
    // the top mesh row.
    int expected = 0;
    for (int r = 2; r <= nrows; ++r) {
        const double y = (*cellY)[r][1];
        for (int c = 1; c <= ncols; ++c) {
            const double x = (*cellX)[r][c];
            if (x >= shear * (y - 50) && x < shear * (y - 50) + (n - 1) * dx) ++expected;
        }
    }
    EXPECT_EQ(exact, expected);
    EXPECT_GT(exact, 1000);
}

// Splines of a linear field are the field itself: every cell inside the mesh gets the
// field at its own coordinates, wherever they lie in the cell, and a cell whose point is
// a station gets the station's value.
TEST_F(MeshCase, LinearFieldAtTheCellsOwnCoordinates) {
    struct Placement {
        const char* what;
        double dx, dy;
    };
    for (const Placement& p : {Placement{"corners", 0, 0}, Placement{"centres", 50, 50},
                               Placement{"offset 25, 75", 25, 75}}) {
        SCOPED_TRACE(p.what);
        meshY0 = 0;
        cellDx = p.dx;
        cellDy = p.dy;
        field = [](double x, double y) { return 5 + 0.003 * x - 0.002 * y; };
        build();
        run();
        int inside = 0, valued = 0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const double x = (*cellX)[r][c], y = (*cellY)[r][c], v = (*out)[r][c];
                // The mesh spans x 0..3000 and y 0..4000, its last column and top row
                // excluded.
                if (x >= 0 && x < (n - 1) * dx && y >= 0 && y < (d - 1) * dy) ++inside;
                if (v == kNd) continue;
                ++valued;
                EXPECT_NEAR(v, field(x, y), 1e-9) << r << " " << c;
            }
        EXPECT_EQ(valued, inside);
        EXPECT_GT(valued, 1000);
        if (p.dx == 0) {
            // Station of mesh row 3, column 2 at (1000, 2000): the cell of row 21, column 11.
            EXPECT_NEAR((*out)[21][11], (*values)[3][2], 1e-9);
        }
    }
}

TEST_F(MeshCase, RegularMeshAgreesWithTensorNaturalSplines) {
    field = [](double x, double y) {
        return std::sin(x / 700) * std::cos(y / 900) + 1e-4 * x * y / 100;
    };
    build();
    run();
    std::vector<double> ys, xs;
    for (int r = d; r >= 1; --r) ys.push_back((*meshY)[r][1]);
    for (int k = 1; k <= n; ++k) xs.push_back((*meshX)[1][k]);
    int compared = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double x = (*cellX)[r][c], y = (*cellY)[r][c];
            const double v = (*out)[r][c];
            // No value on and above the top mesh row, none at and beyond the last column.
            if (r == 1 || x > xs.back()) {
                EXPECT_EQ(v, kNd) << r << " " << c;
                continue;
            }
            std::vector<double> columnValues;
            for (int k = 1; k <= n; ++k) {
                std::vector<double> column;
                for (int rr = d; rr >= 1; --rr) column.push_back((*values)[rr][k]);
                columnValues.push_back(naturalSpline(ys, column, y));
            }
            EXPECT_NEAR(v, naturalSpline(xs, columnValues, x), 1e-10) << r << " " << c;
            ++compared;
        }
    EXPECT_EQ(compared, 40 * 30);
}

TEST_F(MeshCase, MissingStationSplitsItsColumn) {
    field = [](double x, double y) { return 2 + 0.001 * x + 0.004 * y; };
    build();
    (*values)[3][2] = -9999;  // mesh column 2 (x = 1000), middle row (y = 2050)
    run();
    int gaps = 0;
    for (int r = 2; r <= nrows; ++r)
        for (int c = 1; c <= 30; ++c) {
            const double x = (*cellX)[r][c], y = (*cellY)[r][c];
            const double v = (*out)[r][c];
            // Between the neighbours of the missing station (y 1050 .. 3050) column 2 has
            // no value, and so has every point whose row bracket uses column 2.
            if (y >= 1050 && y < 3050 && x < 2000) {
                EXPECT_EQ(v, -9999) << r << " " << c;
                ++gaps;
            } else {
                EXPECT_NEAR(v, field(x, y), 1e-9) << r << " " << c;
            }
        }
    EXPECT_EQ(gaps, 20 * 20);
}

TEST_F(MeshCase, CellsOutsideTheZonesOrTheMeshGetNodata) {
    field = [](double, double) { return 7; };
    nrows = 50;  // rows above the mesh
    build();
    (*zone)[30][10] = kNd;
    run();
    EXPECT_EQ((*out)[30][10], kNd);
    EXPECT_EQ((*out)[5][10], kNd);  // y = 4550: above the mesh
    EXPECT_NEAR((*out)[31][10], 7, 1e-12);
}

}  // namespace
