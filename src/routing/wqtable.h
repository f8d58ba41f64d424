// wqtab: the water-level/discharge table of one routing channel (main channel plus
// flood plains), its routing state arrays, and the kernels that compute the table.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

// The ten values of a channel line, after their lower bounds; s is the root of the slope.
struct ChannelValues {
    double kc = 0, kf = 0;  // storage constants of main channel and flood plains [h]
    double bc = 0, bf = 0;  // widths [m]
    double h = 0;           // depth of the main channel [m]
    double Mc = 0, Mf = 0;  // Manning-Strickler coefficients [m^(1/3)/s]
    double s = 0;           // square root of the slope
    double length = 0;      // [m]
    double area = 0;        // catchment area of the channel [km2]
};

// The module's table settings, the same for every channel.
struct TableSettings {
    double qmin = 0, qmax = 0;  // specific discharge [l/(s km2)]
    double intervals = 0;       // I, read as a floating-point number
    int nsubint = 1;            // routing sub-intervals per model step
    double dt = 0;              // model time step [min]
};

struct wqtab {
    // Per row, rows 1 .. I + 1 used (index 0 holds nothing).
    std::vector<double> q, q_mm, Q, v, vm, vf, t;
    double n = 0;  // number of sub-channels
    std::vector<double> Rm, Rf, dm, df;
    int m = 0;  // stored position count
    std::vector<int> delta;
    std::vector<double> u;
    // [tracer 0 .. ntr][sub-channel], row length n + 2; the rest of the routing state per
    // sub-channel is kept by the element (routingclass::Qaus, qvzuq, lastPosition).
    std::vector<double> tallies;
};

namespace wq {

constexpr double kTolerance = 0.005;  // m/s
constexpr int kMaxIterations = 50;

// Number of per-row entries of a table with intervals I: (integer part of I) + 2.
int rowEntries(double intervals);
// Last used row: (integer part of I) + 1.
inline int lastRow(double intervals) { return static_cast<int>(intervals) + 1; }

// Velocity in one rectangular part of width b carrying Q, by fixed-point iteration on
// the velocity from the start value in v; leaves the velocity in v, the depth in d and
// the hydraulic radius in R, and returns the velocity.
double velocityFromDischarge(double Q, double b, double& v, double& d, double& R, double M,
                             double s, double tolerance, int maxIterations);

// Fills the per-row fields (already sized by rowEntries), n, delta and m of table for a
// channel; sigma receives the logarithmic row step.
void computeTable(wqtab& table, const ChannelValues& channel, const TableSettings& settings,
                  double& sigma);

// Row of the table for a specific discharge y [l/(s km2)] (a depth per step times
// 16666.668 / dt), with the last row top.
inline int rowIndex(double y, double sigma, double qmin, int top) {
    int row = 1;
    if (sigma > 0) {
        const double r = std::ceil(std::log(std::max(y, 1e-7) / qmin) / sigma);
        // A value outside the int range counts as the smallest int.
        row = (r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))
                  ? static_cast<int>(r)
                  : INT_MIN;
        row = std::max(row, 1);
    }
    return std::min(row, top);
}

// The specific discharges y with lo <= max(y, 1e-7) <= hi that rowIndex certainly puts in
// row r: the row's bounds of the logarithmic step drawn in by a margin far wider than the
// rounding of the logarithm, and held below the discharges whose row would leave the int
// range. Empty (lo > hi) where no such range can be drawn.
struct RowRange {
    double lo = 1, hi = 0;
};
RowRange rowRange(double sigma, double qmin, int top, int r);
// rowRange of rows 0 .. top into ranges, one exponential per row border.
void rowRanges(double sigma, double qmin, int top, std::vector<RowRange>& ranges);

// A range in floats, inside the range it was made from.
struct FloatRange {
    float lo = 1, hi = 0;
};
FloatRange inwardFloats(const RowRange& range);

// For rows 1 .. top with their ranges: the range of the run of neighbouring rows that share
// row r's value, from the lower end of the run's first row to the upper end of its last;
// row r's own range where either end has none.
template <class T>
void runRanges(const std::vector<RowRange>& ranges, const std::vector<T>& values, int top,
               std::vector<RowRange>& runs) {
    runs.assign(ranges.begin(), ranges.end());
    for (int first = 1; first <= top;) {
        int last = first;
        while (last < top && values[last + 1] == values[first]) ++last;
        const RowRange& a = ranges[first];
        const RowRange& b = ranges[last];
        if (a.lo <= a.hi && b.lo <= b.hi)
            for (int r = first; r <= last; ++r) runs[r] = RowRange{a.lo, b.hi};
        first = last + 1;
    }
}
template <class T>
std::vector<RowRange> runRanges(const std::vector<RowRange>& ranges, const std::vector<T>& values,
                                int top) {
    std::vector<RowRange> runs;
    runRanges(ranges, values, top, runs);
    return runs;
}

// Row of the table for a depth per step x [mm].
inline int tableIndex(double x, double sigma, double qmin, double intervals, double dt) {
    return rowIndex(16666.668 / dt * x, sigma, qmin, lastRow(intervals));
}

// Storage constant back from its recession factor K: -1 / ln K, 0 for K = 1, -9999 for K <= 0.
double storageConstantOf(double factor);

}  // namespace wq
