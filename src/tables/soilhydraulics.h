// Soil hydraulic lookup tables of one soil layer: the 30-point retention and
// conductivity tables (van Genuchten retention, Mualem conductivity) with their
// bisection lookups, and the 1000-step saturation, slope and shift tables of frozen soil.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "tables/fallingintervals.h"

namespace soilhydraulics {

inline constexpr int kTablePoints = 30;    // suction points 1..30
inline constexpr int kFineSteps = 1000;    // steps of the fine tables (1001 values)
inline constexpr double kFineLimit = -10;  // lower end of the fine tables' argument

// Suctions of the 30-point tables in metres of water (index 0 unused).
inline constexpr std::array<double, kTablePoints + 1> kSuctions = {
    0,   0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
    0.4, 0.6, 0.8,    1.2,   1.6,   2.6,   3.45,  6.9,  20,   35,   50,   75,   100, 125,  150};

// Relative saturation of van Genuchten at suction psi >= 0.
inline double relativeSaturation(double alpha, double n, double m, double psi) {
    return std::pow(1.0 + std::pow(alpha * psi, n), -m);
}

// Mualem relative conductivity at relative saturation se.
inline double mualemConductivity(double se, double m, double tau) {
    const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    return std::pow(se, tau) * inner * inner;
}

// The tables of one layer: S suctions, T and W water contents (falling with suction),
// K relative conductivities. T and W are separate tables with the same content.
struct RetentionTables {
    std::array<double, kTablePoints + 1> S{};
    std::array<double, kTablePoints + 1> T{};
    std::array<double, kTablePoints + 1> W{};
    std::array<double, kTablePoints + 1> K{};
    // The intervals of T (and so of W) without a search, once built.
    FallingIntervals intervals;

    // Fills the tables from the layer's van Genuchten and Mualem parameters.
    void build(double thetaSat, double thetaRes, double alpha, double n, double m, double tau);

    // k with values[k] > x >= values[k + 1], for values falling over 1..30 and
    // values[30] <= x < values[1].
    static int bracketFalling(const std::array<double, kTablePoints + 1>& values, double x) {
        int lo = 1, hi = kTablePoints;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (values[mid] > x)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    }

    // The interval of T (or W) holding x: bracketFalling's k.
    int intervalOf(const std::array<double, kTablePoints + 1>& values, double x) const {
        return intervals.ready() ? intervals.interval(x) : bracketFalling(values, x);
    }

    double suctionFromTheta(double theta) const {
        if (theta <= T[kTablePoints]) return S[kTablePoints];
        if (theta >= T[1]) return 0;
        const int k = intervalOf(T, theta);
        const double w = (theta - T[k + 1]) / (T[k] - T[k + 1]);
        return S[k] * w + S[k + 1] * (1 - w);
    }

    double conductivityFromTheta(double theta) const {
        if (theta < W[kTablePoints]) return K[kTablePoints];
        if (theta >= W[1]) return 1;
        const int k = intervalOf(W, theta);
        const double w = (theta - W[k + 1]) / (W[k] - W[k + 1]);
        return K[k] * w + K[k + 1] * (1 - w);
    }

    double thetaFromSuction(double psi) const {
        if (psi >= S[kTablePoints]) return T[kTablePoints];
        if (psi <= 0) return T[1];
        // k with S[k] < psi <= S[k + 1]; S rises over 1..30.
        int lo = 1, hi = kTablePoints;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (S[mid] < psi)
                lo = mid;
            else
                hi = mid;
        }
        const int k = lo;
        if (S[k + 1] - S[k] < 0.001) return T[k];
        const double w = (psi - S[k]) / (S[k + 1] - S[k]);
        return T[k] * (1 - w) + T[k + 1] * w;
    }
};

// Fills the saturation table a, the slope table b and the shift table c (each
// kFineSteps + 1 values) of one layer; x is the conversion factor of the caller.
void buildFineTables(double alpha, double n, double m, double x, double* a, double* b, double* c);

// A real position pos in the fine tables (0 <= pos <= kFineSteps): the interval ending at j
// and the share f of its end; of() interpolates a table there.
struct FinePosition {
    int j;
    double f;
    double of(const double* table) const { return table[j - 1] * (1 - f) + table[j] * f; }
};
inline FinePosition finePosition(double pos) {
    const int d = static_cast<int>(pos);
    int j = d + 1;
    if (j < 1) j = 1;
    if (j > kFineSteps) j = kFineSteps;
    return {j, pos - d};
}

// |c| at real position pos, with |c[0]| before the table and |c[N]| at or after its end.
inline double shiftAt(const double* c, double pos) {
    if (!(pos >= 0)) return std::fabs(c[0]);
    if (pos >= kFineSteps) return std::fabs(c[kFineSteps]);
    const int d = static_cast<int>(pos);
    int j = d + 1;
    if (j > kFineSteps) j = kFineSteps;
    const double f = pos - d;
    return std::fabs(c[j - 1]) * (1 - f) + std::fabs(c[j]) * f;
}

}  // namespace soilhydraulics
