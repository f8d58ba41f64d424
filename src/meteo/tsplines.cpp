// TSplines: column and row passes of the bicubic station-mesh splines.
#include "meteo/tsplines.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/constants.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

// Interpolates station values onto model cells in two spline passes. The constructor lays a fine
// lattice over the mesh and finds which of its points the cells use and where to evaluate them;
// this happens once, so cell coordinates and zones must stay unchanged afterwards. For a set of
// values, prepare comes first and yields the column second derivatives, then evaluate takes both,
// fills the window and copies it to the cells. The passes share work vectors and the klo_/khi_
// bracket, so one object cannot run two evaluations at the same time.
TSplines::TSplines(Matrix meshX, Matrix meshY, Matrix cellX, Matrix cellY, int d, double lowerLeftX,
                   double lowerLeftY, double averageH, double averageV, double missing, double xll,
                   double yll, double cellSize, int n, int nrows, int ncols, double nodataZone,
                   double slope, int refinement, int extension, Matrix zoneGrid)
    : meshX_(meshX),
      meshY_(meshY),
      cellX_(cellX),
      cellY_(cellY),
      zoneGrid_(zoneGrid),
      d_(d),
      n_(n),
      nrows_(nrows),
      ncols_(ncols),
      lowerLeftX_(lowerLeftX),
      lowerLeftY_(lowerLeftY),
      averageH_(averageH),
      averageV_(averageV),
      missing_(missing),
      xll_(xll),
      yll_(yll),
      step_(cellSize / (refinement > 0 ? refinement : 1)),
      nodata_(nodataZone),
      slope_(slope),
      extension_(extension) {
    double xmin = lowerLeftX_, xmax = lowerLeftX_, ymin = lowerLeftY_, ymax = lowerLeftY_;
    for (int r = 1; r <= d_; ++r) {
        xmin = std::min(xmin, meshX_[r][1]);
        xmax = std::max(xmax, meshX_[r][n_]);
    }
    for (int k = 1; k <= n_; ++k) {
        ymin = std::min(ymin, meshY_[d_][k]);
        ymax = std::max(ymax, meshY_[1][k]);
    }
    xmin_ = xmin;
    ymin_ = ymin;
    // The quotient is rounded to the nearest whole step and one is added for the starting edge: an
    // extent of 100 with step 10 gives int(10.49999) + 1 = 11 rows.
    rows_ = static_cast<int>((ymax - ymin) / step_ + 0.49999) + 1;
    cols_ = static_cast<int>((xmax - xmin) / step_ + 0.49999) + 1;

    // The order matters: the extents need the origin and lattice size set above, the window is
    // sized from the extents, and markNeededPoints writes into the sized window. Without a valid
    // cell the window is empty.
    computeExtents();
    const int windowRows = uLast_ >= uFirst_ ? uLast_ - uFirst_ + 1 : 0;
    windowCols_ = kLast_ >= kFirst_ ? kLast_ - kFirst_ + 1 : 0;
    window_.assign(static_cast<size_t>(windowRows) * static_cast<size_t>(windowCols_), 0.0);
    needed_.assign(window_.size(), 0);
    markNeededPoints();

    stride_ = static_cast<size_t>(n_) + 3;
    const size_t cells = (static_cast<size_t>(rows_) + 3) * stride_;
    a_.assign(cells, 0.0);
    yr_.assign(cells, 0.0);
    xr_.assign(cells, 0.0);
    // These vectors serve columns and rows alike, hence the larger of d and n; the spare entries
    // allow 1-based indexes and the end marker after the last point.
    const size_t work = static_cast<size_t>(std::max(d_, n_)) + 3;
    colX_.assign(work, 0.0);
    colV_.assign(work, 0.0);
    colY2_.assign(work, 0.0);
    rowY2_.assign(work, 0.0);
    work_.assign(work, 0.0);

    rotatedLowerLeftX_ = lowerLeftX_;
    rotatedLowerLeftY_ = lowerLeftY_;
    rotatePoint(rotatedLowerLeftX_, rotatedLowerLeftY_, slope_);
}

void TSplines::rotatePoint(double& x, double& y, double angle) {
    const double dx = x - xll_, dy = y - yll_;
    const double r = std::sqrt(dx * dx + dy * dy);
    double theta;
    // A point on the pivot has r = 0 and comes back unchanged whatever theta is. With angle =
    // pi/2, a point one unit east of the pivot gets theta = 0 and ends one unit south of it.
    if (dx == 0)
        theta = dy > 0 ? constants::kHalfPi : -constants::kHalfPi;
    else
        theta = std::atan2(dy, dx);
    const double rotated = theta - angle;
    x = std::cos(rotated) * r + xll_;
    y = std::sin(rotated) * r + yll_;
}

// Solves the tridiagonal spline system in a forward and a backward sweep. For x = 0, 1, 2 and y =
// 0, 1, 0 with natural ends, the middle point gets s = 0.5, p = 2 and u = -3, and the result is y2
// = 0, -3, 0. Abscissae may rise or fall, but neighbours must differ because their differences are
// divisors.
void TSplines::computeSecondDerivatives(const double* x, const double* y, int first, int last,
                                        double* y2, double startSlope, double endSlope) {
    double* u = work_.data();
    if (startSlope > 9.9e29) {
        y2[first] = 0;
        u[first] = 0;
    } else {
        y2[first] = -0.5;
        u[first] = (3 / (x[first + 1] - x[first])) *
                   ((y[first + 1] - y[first]) / (x[first + 1] - x[first]) - startSlope);
    }
    // Until the backward sweep, y2 holds elimination factors rather than second derivatives, and u
    // the reduced right-hand side.
    for (int i = first + 1; i <= last - 1; ++i) {
        const double s = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = s * y2[i - 1] + 2;
        y2[i] = (s - 1) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6 * u[i] / (x[i + 1] - x[i - 1]) - s * u[i - 1]) / p;
    }
    double qn = 0, un = 0;
    if (endSlope <= 9.9e29 && last > first) {
        qn = 0.5;
        un = (3 / (x[last] - x[last - 1])) *
             (endSlope - (y[last] - y[last - 1]) / (x[last] - x[last - 1]));
    }
    // A run of one point passes both loops by and gets 0. Its start must be natural, since the
    // other branch reads x[first + 1].
    y2[last] = last > first ? (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1) : 0;
    for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

void TSplines::evaluateSpline(const double* xa, const double* ya, int& klo, int& khi,
                              const double* y2a, double x, double b, double f, int m,
                              double& value) {
    while (klo > 0 && xa[klo] > x) --klo;
    while (klo < m && xa[klo + 1] <= x) ++klo;
    // klo has walked from the previous call's bracket to the last point not above x, which is
    // short when successive x are close; 0 means that x lies before the first point.
    khi = klo + 1;
    while (khi <= m && x > xa[khi]) ++khi;
    // The derivatives are tested too, because missing points carry nodata there. Doing this before
    // the comparison below keeps equal coordinates of unusable points from raising an error.
    if (klo < 1 || khi > m + 1 || klo > m || khi < 2 || ya[klo] < b + 0.01 || ya[khi] < b + 0.01 ||
        y2a[klo] < b + 0.01 || y2a[khi] < b + 0.01) {
        value = f;
        return;
    }
    if (xa[khi] == xa[klo]) {
        std::cout << "The two input coordinates " << xa[klo] << " (index " << klo << ") \n"
                  << "and " << xa[khi] << " (index " << khi
                  << ") for the 1-D-Splineevaluation are the same!" << std::endl;
        throwCode(errorcode::kSplineCoordinates);
    }
    // With the points 0, 1, 0 and y2 = 0, -3, 0 from above, x = 0.5 gives A = B = 0.5, a linear
    // part of 0.5 and a cubic part of (0.125 - 0.5) * -3 / 6 = 0.1875, together 0.6875.
    const double h = xa[khi] - xa[klo];
    const double A = (xa[khi] - x) / h, B = (x - xa[klo]) / h;
    value = A * ya[klo] + B * ya[khi] +
            ((A * A * A - A) * y2a[klo] + (B * B * B - B) * y2a[khi]) * h * h / 6;
}

// Cuts a mesh column into runs of present values and fits a natural spline to a run on its own, so
// a gap interrupts the curve instead of being bridged. For the values 5, missing, 7, 8 the second
// row gets nodata_, the first gets 0, and the last two form one run.
void TSplines::prepare(Matrix values, Matrix secondDerivatives) {
    std::vector<double> y(static_cast<size_t>(d_) + 2), v(static_cast<size_t>(d_) + 2),
        y2(static_cast<size_t>(d_) + 2);
    for (int j = 1; j <= n_; ++j) {
        for (int r = 1; r <= d_; ++r) {
            y[r] = meshY_[r][j];
            v[r] = values[r][j];
        }
        int r = 1;
        while (r <= d_) {
            if (v[r] < missing_ + 0.01) {
                secondDerivatives[r][j] = nodata_;
                ++r;
                continue;
            }
            const int start = r;
            while (r <= d_ && v[r] >= missing_ + 0.01) ++r;
            const int last = r - 1;
            // A lone value in the last row keeps the second derivative it had.
            if (start == d_) continue;
            // The rows go from top to bottom here, while evaluate reverses them; second
            // derivatives do not depend on the direction, so they can be used there as they are.
            computeSecondDerivatives(y.data(), v.data(), start, last, y2.data(), 1e30, 1e30);
            for (int i = start; i <= last; ++i) secondDerivatives[i][j] = y2[i];
        }
    }
}

bool TSplines::internalPoint(int row, int col, int& u, int& k) const {
    const double limit = nodata_ + 0.01;
    if (zoneGrid_ && !(zoneGrid_[row][col] > limit)) return false;
    const double x = cellX_[row][col], y = cellY_[row][col];
    if (!(x > limit) || !(y > limit)) return false;
    // Rounded down, not toward zero: a cell west of the first column or below the first
    // row lies outside the lattice instead of sharing its edge points.
    const double fromBottom = std::floor((y - ymin_) / step_ + 0.4999);
    // y goes to the nearest lattice row, x to the column on its left. With origin 0, step 10 and
    // 11 rows, x = y = 34 gives fromBottom = 3 and u = 8, fromLeft = 3 and k = 4.
    const double fromLeft = std::floor((x - xmin_) / step_);
    // The range is checked before the casts because converting a huge or NaN double to int is
    // undefined; the negated form rejects NaN as well. Indexes just outside the lattice, such as u
    // = 0, still pass, so callers check them.
    if (!(fromBottom > -2 && fromBottom < rows_ + 1) || !(fromLeft > -2 && fromLeft < cols_ + 1))
        return false;
    u = rows_ - static_cast<int>(fromBottom);
    k = static_cast<int>(fromLeft) + 1;
    return true;
}

void TSplines::computeExtents() {
    int uMin = rows_ + 1, uMax = 0, kMin = cols_ + 1, kMax = 0;
    for (int row = 1; row <= nrows_; ++row)
        for (int col = 1; col <= ncols_; ++col) {
            int u = 0, k = 0;
            if (!internalPoint(row, col, u, k)) continue;
            if (u < 1 || u > rows_ || k < 1 || k > cols_) continue;
            uMin = std::min(uMin, u);
            uMax = std::max(uMax, u);
            kMin = std::min(kMin, k);
            kMax = std::max(kMax, k);
        }
    if (uMax == 0) {
        // With last below first, insideWindow is false for any point and the loops over the window
        // do not run.
        uFirst_ = 1;
        uLast_ = 0;
        kFirst_ = 1;
        kLast_ = 0;
        return;
    }
    uFirst_ = std::max(1, uMin - 1);
    uLast_ = std::min(rows_, uMax + 1);
    kFirst_ = std::max(1, kMin - 1);
    kLast_ = std::min(cols_, kMax + 1);
}

void TSplines::markNeededPoints() {
    std::vector<double> sumX(window_.size(), 0.0), sumY(static_cast<size_t>(rows_) + 1, 0.0);
    std::vector<int> countX(window_.size(), 0), countY(static_cast<size_t>(rows_) + 1, 0);
    for (int row = 1; row <= nrows_; ++row)
        for (int col = 1; col <= ncols_; ++col) {
            int u = 0, k = 0;
            if (!internalPoint(row, col, u, k) || !insideWindow(u, k)) continue;
            const size_t w = windowIndex(u, k);
            needed_[w] = 1;
            sumX[w] += cellX_[row][col];
            ++countX[w];
            // y is averaged over the whole row, not per window point, because the column pass
            // evaluates a row at one y for all mesh columns.
            sumY[static_cast<size_t>(u)] += cellY_[row][col];
            ++countY[static_cast<size_t>(u)];
        }
    pointX_.assign(window_.size(), 0.0);
    for (int u = uFirst_; u <= uLast_; ++u)
        for (int k = kFirst_; k <= kLast_; ++k) {
            const size_t w = windowIndex(u, k);
            // Cells at x = 31 and 33 that share the point at 30 give 32. The mean stays within the
            // point's own step, so positions still rise with k.
            pointX_[w] = countX[w] > 0 ? sumX[w] / countX[w] : xmin_ + (k - 1) * step_;
        }
    rowY_.assign(static_cast<size_t>(rows_) + 1, 0.0);
    for (int u = 1; u <= rows_; ++u) {
        const size_t i = static_cast<size_t>(u);
        // The mean stays within the row's band, so rowY_ falls as u grows, and the walk of h down
        // the mesh in evaluate depends on that.
        rowY_[i] = countY[i] > 0 ? sumY[i] / countY[i] : ymin_ + (rows_ - u) * step_;
    }
}

void TSplines::evaluate(Matrix values, Matrix secondDerivatives, Matrix grid) {
    // Column pass: every mesh column onto every internal row.
    for (int j = 1; j <= n_; ++j) {
        for (int i = 1; i <= d_; ++i) {
            // Mesh row 1 is the top, so the rows are reversed to give evaluateSpline rising
            // abscissae. A missing position is filled in at the mean spacing to keep its place in
            // the order.
            const int r = d_ - i + 1;
            const double my = meshY_[r][j];
            colX_[i] = my > missing_ ? my : (i - 1) * averageV_ + rotatedLowerLeftY_;
            colV_[i] = values[r][j];
            colY2_[i] = secondDerivatives[r][j];
        }
        colX_[d_ + 1] = colV_[d_ + 1] = colY2_[d_ + 1] = nodata_;
        klo_ = khi_ = 1;
        int h = 2;
        for (int u = 1; u <= rows_; ++u) {
            const double y = rowY_[static_cast<size_t>(u)];
            yr(u, j) = y;
            if (h < d_ && meshY_[h][j] > y) ++h;
            // w is 0 on mesh row h - 1 and 1 on row h: between y = 100 and 80, y = 85 gives 0.75,
            // so the lower station's x counts three quarters.
            const double w = (y - meshY_[h - 1][j]) / (meshY_[h][j] - meshY_[h - 1][j]);
            xr(u, j) = (1 - w) * meshX_[h - 1][j] + w * meshX_[h][j];
            evaluateSpline(colX_.data(), colV_.data(), klo_, khi_, colY2_.data(), y, missing_,
                           nodata_, d_, a(u, j));
        }
    }
    // Row pass: across the columns at the needed points of the window.
    std::vector<double> rowX(static_cast<size_t>(n_) + 2), rowA(static_cast<size_t>(n_) + 2);
    for (int u = uFirst_; u <= uLast_; ++u) {
        for (int j = 1; j <= n_; ++j) {
            rowX[j] = xr(u, j);
            rowA[j] = a(u, j);
        }
        int j = 1;
        while (j <= n_) {
            // A column value that could not be formed holds ND: never spline data.
            if (rowA[j] < missing_ + 0.01 || rowA[j] == nodata_) {
                rowY2_[j] = nodata_;
                ++j;
                continue;
            }
            const int start = j;
            while (j <= n_ && rowA[j] >= missing_ + 0.01 && rowA[j] != nodata_) ++j;
            computeSecondDerivatives(rowX.data(), rowA.data(), start, j - 1, rowY2_.data(), 1e30,
                                     1e30);
        }
        rowA[n_ + 1] = nodata_;
        rowX[n_ + 1] = nodata_;
        rowY2_[n_ + 1] = nodata_;
        klo_ = khi_ = 1;
        for (int k = kFirst_; k <= kLast_; ++k) {
            const size_t w = windowIndex(u, k);
            if (!needed_[w]) continue;
            // The markers swap roles against the column pass: nodata_ is now the bound for usable
            // values and missing_ is stored on failure. Readers of the grid must therefore expect
            // both.
            evaluateSpline(rowX.data(), rowA.data(), klo_, khi_, rowY2_.data(), pointX_[w], nodata_,
                           missing_, n_, window_[w]);
        }
    }
    transferToGrid(grid);
}

void TSplines::transferToGrid(Matrix grid) {
    const double limit = nodata_ + 0.01;
#pragma omp parallel for schedule(runtime)
    // Threads can share the rows because the mapping and the window are just read here and a cell
    // is written by one iteration. Cells without a point get nodata_, so no earlier grid value
    // survives.
    for (int row = 1; row <= nrows_; ++row)
        for (int col = 1; col <= ncols_; ++col) {
            const bool valid = zoneGrid_ ? zoneGrid_[row][col] > limit
                                         : cellX_[row][col] > limit && cellY_[row][col] > limit;
            int u = 0, k = 0;
            if (valid && internalPoint(row, col, u, k) && insideWindow(u, k))
                grid[row][col] = window_[windowIndex(u, k)];
            else
                grid[row][col] = nodata_;
        }
}
