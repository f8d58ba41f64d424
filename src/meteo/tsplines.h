// TSplines: bicubic splines over a mesh of stations (d rows by n columns): natural
// cubic splines down every mesh column onto the rows of a fine internal grid, then
// across the columns at every internal point that model cells need, copied to the cells.
#pragma once

#include <cstdint>
#include <vector>

#include "core/constants.h"
#include "core/memoryhandling.h"

// A model-grid value the splines could not form: the zone grid's nodata value or the
// missing marker -9999 (the two differ when the zone grid uses another nodata value).
inline bool isNoSplineValue(double value, double zoneNodata) {
    return value == zoneNodata || value == constants::kNodata;
}

class TSplines : public memory_handling {
  public:
    // meshX, meshY: rows 1..d, columns 1..n (rotated station positions); cellX, cellY:
    // the kernel coordinates of the model cells, rows 1..nrows; zoneGrid may be null.
    // missing is the marker M of a missing station value, nodataZone the zone grid's
    // nodata value ND; slope in radians. The matrices are not owned.
    TSplines(Matrix meshX, Matrix meshY, Matrix cellX, Matrix cellY, int d, double lowerLeftX,
             double lowerLeftY, double averageH, double averageV, double missing, double xll,
             double yll, double cellSize, int n, int nrows, int ncols, double nodataZone,
             double slope, int refinement, int extension, Matrix zoneGrid);
    ~TSplines() override = default;
    TSplines(const TSplines&) = delete;
    TSplines& operator=(const TSplines&) = delete;

    // Rotates (x, y) by minus angle about (xll, yll).
    virtual void rotatePoint(double& x, double& y, double angle);
    // Second derivatives y2[first..last] of the cubic spline through (x, y); a slope
    // above 9.9e29 makes that end natural.
    virtual void computeSecondDerivatives(const double* x, const double* y, int first, int last,
                                          double* y2, double startSlope, double endSlope);
    // Value at x of the spline through points 1..m (increasing abscissae); f when x has no
    // bracket or a bracketing value lies below b + 0.01. klo/khi carry the last bracket.
    virtual void evaluateSpline(const double* xa, const double* ya, int& klo, int& khi,
                                const double* y2a, double x, double b, double f, int m,
                                double& value);
    // Second derivatives of the column splines of the step's mesh values.
    virtual void prepare(Matrix values, Matrix secondDerivatives);
    // Evaluates the splines and writes every model cell of grid (rows 1..nrows).
    virtual void evaluate(Matrix values, Matrix secondDerivatives, Matrix grid);
    virtual void computeExtents();
    virtual void transferToGrid(Matrix grid);
    virtual void markNeededPoints();

    // The internal grid and its window of needed points, for inspection.
    int internalRows() const { return rows_; }
    int internalColumns() const { return cols_; }
    double originX() const { return xmin_; }
    double originY() const { return ymin_; }

  private:
    // Internal point of a model cell; false when the cell is not valid.
    bool internalPoint(int row, int col, int& u, int& k) const;
    bool insideWindow(int u, int k) const {
        return u >= uFirst_ && u <= uLast_ && k >= kFirst_ && k <= kLast_;
    }
    size_t windowIndex(int u, int k) const {
        return static_cast<size_t>(u - uFirst_) * static_cast<size_t>(windowCols_) +
               static_cast<size_t>(k - kFirst_);
    }
    double& a(int u, int j) {
        return a_[static_cast<size_t>(u) * stride_ + static_cast<size_t>(j)];
    }
    double& yr(int u, int j) {
        return yr_[static_cast<size_t>(u) * stride_ + static_cast<size_t>(j)];
    }
    double& xr(int u, int j) {
        return xr_[static_cast<size_t>(u) * stride_ + static_cast<size_t>(j)];
    }

    Matrix meshX_, meshY_, cellX_, cellY_, zoneGrid_;
    int d_, n_, nrows_, ncols_;
    double lowerLeftX_, lowerLeftY_, averageH_, averageV_, missing_, xll_, yll_;
    double step_, nodata_, slope_;
    int extension_;
    double rotatedLowerLeftX_ = 0, rotatedLowerLeftY_ = 0;
    double xmin_ = 0, ymin_ = 0;
    int rows_ = 0, cols_ = 0;
    int uFirst_ = 1, uLast_ = 0, kFirst_ = 1, kLast_ = 0;
    int windowCols_ = 0;
    std::vector<double> window_;
    std::vector<std::int16_t> needed_;
    // Where the splines are evaluated: at the mean position of the cells that map to an
    // internal point (x per window point, y per internal row), so that a cell gets the
    // value at its own coordinates; the lattice position where no cell maps.
    std::vector<double> pointX_;
    std::vector<double> rowY_;
    // A, Yr, Xr: rows 0..R + 2, columns 0..n + 2 (1-based use).
    size_t stride_ = 0;
    std::vector<double> a_, yr_, xr_;
    std::vector<double> colX_, colV_, colY2_, rowY2_, work_;
    int klo_ = 1, khi_ = 1;
};
