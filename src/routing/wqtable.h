// wqtab: the water-level/discharge table of one routing channel (main channel plus
// flood plains), its routing state arrays, and the kernels that compute the table.
#pragma once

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
    // Routing state per sub-channel 0 .. n + 1.
    std::vector<int> lastPosition;
    std::vector<double> tallies;  // [tracer 0 .. ntr][sub-channel], row length n + 2
    std::vector<double> qvzuq;
    std::vector<double> Qaus;  // [sub-channel][sub-interval 0 .. nsubint + 1]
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

// Row of the table for a depth per step x [mm].
int tableIndex(double x, double sigma, double qmin, double intervals, double dt);

// Storage constant back from its recession factor K: -1 / ln K, 0 for K = 1, -9999 for K <= 0.
double storageConstantOf(double factor);

}  // namespace wq
