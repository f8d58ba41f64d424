// Shortwave radiation of one cell and time step: the clear-sky radiation of the step's
// daylight from the sun positions of its sub-intervals, the relative sunshine and
// relative radiation (each derived from the other by a polynomial), the corrected
// radiation and the cloudiness. Plain inline functions of their arguments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/vecmath.h"

namespace radiation {

using vecmath::detail::maskOf;
using vecmath::detail::select;

// std::clamp(v, 0.0, 1.0) and std::min(a, b) as selects of masks, with the same results: a
// pass over many cells vectorises them where it keeps their ?: as branches.
inline double clampUnit(double v) {
    return select(maskOf(v < 0), 0.0, select(maskOf(1 < v), 1.0, v));
}
inline double smaller(double a, double b) { return select(maskOf(b < a), b, a); }

constexpr int kMaxSubIntervals = 24;
constexpr int kMaxFitDegree = 24;

// The clear-sky sum of a step as a Chebyshev series in the air pressure over [low, high]:
// sum c_j T_j(x), x = (p - centre) / halfWidth. Fitted only where it stays within 4e-15
// of the sum itself; degree < 0: none.
struct ClearSkyFit {
    int degree = -1;
    double low = 0, high = 0, centre = 0, halfWidth = 1;
    double c[kMaxFitDegree + 1] = {0};
};

// The sun of the step, shared by every cell: daylight sub-intervals 1..count with the
// cosine of the sun's zenith angle at their centres.
struct StepSun {
    int count = 0;
    double subIntervalHours = 0;
    double cosZenith[kMaxSubIntervals + 1] = {0};
    // ln(transmissivity) / 1013 / cos z, so that transmissivity^(p/1013/cos z) is one exp.
    double depthScale[kMaxSubIntervals + 1] = {0};
    double transmissivity = 0;
    ClearSkyFit fit;
};

// Number of daylight sub-intervals: one per daylight hour (rounded up), at most 24.
inline int subIntervalCount(double daylightHours) {
    const int n = static_cast<int>(std::ceil(daylightHours - 0.001));
    return std::clamp(n, 0, kMaxSubIntervals);
}

// Fills depthScale from cosZenith and transmissivity; no fit.
inline void prepareDepthScale(StepSun& sun) {
    const double lnTau = std::log(sun.transmissivity);
    for (int k = 1; k <= sun.count; ++k) sun.depthScale[k] = lnTau / 1013 / sun.cosZenith[k];
    sun.fit.degree = -1;
}

// Sub-interval k's term of the clear-sky sum from exp(depthScale[k] * p).
inline double clearSkyTerm(const StepSun& sun, int k, double expDepth) {
    return expDepth * 1367 * sun.subIntervalHours * sun.cosZenith[k];
}

// The clear-sky sum term by term.
inline double clearSkySum(const StepSun& sun, double p) {
    double sum = 0;
    for (int k = 1; k <= sun.count; ++k)
        sum += clearSkyTerm(sun, k, vecmath::exp(sun.depthScale[k] * p));
    return sum;
}

// The fitted series at p (Clenshaw's recurrence).
inline double clearSkySeries(const ClearSkyFit& fit, double p) {
    const double x = (p - fit.centre) / fit.halfWidth;
    double b1 = 0, b2 = 0;
    for (int j = fit.degree; j >= 1; --j) {
        const double b = fit.c[j] + (2 * x * b1 - b2);
        b2 = b1;
        b1 = b;
    }
    return fit.c[0] + (x * b1 - b2);
}

inline bool withinFit(const ClearSkyFit& fit, double p) { return p >= fit.low && p <= fit.high; }

// Clear-sky radiation of the step in Wh/m2 at air pressure p (hPa).
inline double clearSkyRadiation(const StepSun& sun, double p) {
    if (sun.fit.degree >= 0 && withinFit(sun.fit, p)) return clearSkySeries(sun.fit, p);
    return clearSkySum(sun, p);
}

// Fits the clear-sky sum over the pressures [low, high] of the step's cells when that is
// cheaper than the sum (3 sub-intervals or more) and the series stays within 4e-15 of the
// sum at 129 points of the range, the nodes included; else leaves no fit.
void fitClearSky(StepSun& sun, double low, double high);

// Vectors of four and of eight doubles for clearSkyRadiation's series.
using Quad = double __attribute__((vector_size(32)));
using Octet = double __attribute__((vector_size(64)));

// sum[i] = clearSkyRadiation(sun, p[i]) for i < n, the terms added in the same order.
// Inline, so that a caller's copy for wider vectors runs it wide too; expRow(x, y, n,
// beyond) stands for vecmath::expRowNoted (a caller may pass its own copy of it).
// kWidth: the doubles per vector of the caller's copy (4 for AVX2, 8 else).
template <int kWidth = 8, typename ExpRow>
inline void clearSkyRadiation(const StepSun& sun, const double* p, double* sum, double* scratch,
                              int n, ExpRow expRow) {
    const ClearSkyFit& fit = sun.fit;
    if (fit.degree >= 0) {
        // clearSkySeries on blocks of 16 cells as vectors of kWidth, so that the
        // recurrence of independent cells overlaps (GCC does not vectorise it across
        // cells by itself). 8 wide, a processor without 8-wide vectors takes each as two
        // quads or four pairs; the AVX2 copy takes four quads of its own, since GCC moves
        // the halves of 8-wide vectors through memory there. 2 x and half of it are
        // exact, so that only 2 x is kept.
        static_assert(kWidth == 4 || kWidth == 8);
        // (Named outside the template: GCC drops a vector_size that depends on kWidth.)
        using Vector = std::conditional_t<kWidth == 4, Quad, Octet>;
        static_assert(sizeof(Vector) == 8 * kWidth);
        constexpr int kLanes = kWidth, kVectors = 16 / kWidth;
        int i0 = 0;
        for (; i0 + kLanes * kVectors <= n; i0 += kLanes * kVectors) {
            Vector x2[kVectors], b1[kVectors], b2[kVectors];
            for (int q = 0; q < kVectors; ++q) {
                Vector x;
                std::memcpy(&x, p + i0 + kLanes * q, sizeof(Vector));
                x2[q] = 2 * ((x - fit.centre) / fit.halfWidth);
                b1[q] = b2[q] = Vector{};
            }
            for (int j = fit.degree; j >= 1; --j)
                for (int q = 0; q < kVectors; ++q) {
                    const Vector b = fit.c[j] + (x2[q] * b1[q] - b2[q]);
                    b2[q] = b1[q];
                    b1[q] = b;
                }
            for (int q = 0; q < kVectors; ++q) {
                const Vector y = fit.c[0] + (0.5 * x2[q] * b1[q] - b2[q]);
                std::memcpy(sum + i0 + kLanes * q, &y, sizeof(Vector));
            }
        }
        for (; i0 < n; ++i0) sum[i0] = clearSkySeries(fit, p[i0]);
        for (int i = 0; i < n; ++i)
            if (!withinFit(fit, p[i])) sum[i] = clearSkySum(sun, p[i]);
        return;
    }
    for (int i = 0; i < n; ++i) sum[i] = 0;
    for (int k = 1; k <= sun.count; ++k) {
        const double scale = sun.depthScale[k];
        std::uint64_t beyond = 0;
#pragma omp simd reduction(| : beyond)
        for (int i = 0; i < n; ++i) {
            scratch[i] = scale * p[i];
            beyond |= vecmath::expBeyondFast(scratch[i]);
        }
        expRow(scratch, scratch, n, beyond);
#pragma omp simd
        for (int i = 0; i < n; ++i) sum[i] += clearSkyTerm(sun, k, scratch[i]);
    }
}

inline void clearSkyRadiation(const StepSun& sun, const double* p, double* sum, double* scratch,
                              int n) {
    clearSkyRadiation(sun, p, sum, scratch, n,
                      [](const double* x, double* y, int m, std::uint64_t beyond) {
                          vecmath::expRowNoted(x, y, m, beyond);
                      });
}

// c0 + c1 x + c2 x^2 + c3 x^3.
inline double cubic(const double* c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

// Cloudiness from the relative radiation.
inline double cloudiness(double r) {
    return select(maskOf(r <= 1), smaller(1.0, 0.4473 * r + 0.997 - 1.4059 * r * r), 0.0);
}

struct Settings {
    double radiationCoefficients[4] = {0};  // a0..a3: r from s
    double sunshineCoefficients[4] = {0};   // CS0..CS3: s from r
    double sunshineThreshold = 0;           // r up to which s is 0
    bool radiationGiven = false;            // a radiation input grid exists
    bool sunshineGiven = false;             // a relative sunshine grid exists
};

// Whether a cell's radiation needs the clear-sky sum.
inline bool needsClearSky(const Settings& set, bool lowSun) {
    return !((set.radiationGiven & set.sunshineGiven) | lowSun);
}

struct CellRadiation {
    double corrected = 0;  // RC, Wh/m2 of the step
    double sunshine = 0;   // s
    double relative = 0;   // r
    double uncapped = 0;   // RC before the cap: what a corrected radiation input becomes
};

// One cell in daylight. rg: the radiation input, sunshine: the sunshine input (each read
// only when given); p: air pressure for the clear-sky sum; correction: the terrain factor
// of the direct radiation, or a negative value without one; lowSun: the sun at the middle
// of the daylight lies below about 1 degree; cap: the largest RC of the step. clearSky:
// clearSkyRadiation at the cell's pressure where needsClearSky(set, lowSun), else unused.
// cellRadiationWith: the same with the settings' cases as masks (given: a sunshine input,
// measured: a radiation input, skyNeeded: needsClearSky), so that a pass that knows them
// when it is compiled forms no other case.
inline CellRadiation cellRadiationWith(const Settings& set, std::uint64_t given,
                                       std::uint64_t measured, std::uint64_t skyNeeded,
                                       double clearSky, double rg, double sunshine,
                                       double correction, double cap) {
    // Every case is formed and the others dropped by select, so that a pass over many
    // cells needs no branch.
    const double* a = set.radiationCoefficients;
    clearSky = select(skyNeeded, clearSky, 0.0);
    // Without a sunshine input: from the radiation's share of the clear sky.
    const std::uint64_t sky = maskOf(clearSky > 0);
    const double ratio = clampUnit(rg / clearSky);
    const double sunshineOfRatio = select(maskOf(ratio <= set.sunshineThreshold), 0.0,
                                          clampUnit(cubic(set.sunshineCoefficients, ratio)));
    CellRadiation out;
    out.sunshine = select(given, sunshine, select(sky, sunshineOfRatio, 0.0));
    out.relative = select(given, cubic(a, sunshine), select(sky, ratio, 0.0));
    const double s = out.sunshine;
    const double withCorrection =
        select(measured, ((1 - a[0]) * s * (correction - 1) + 1) * rg,
               (a[0] + s * (a[1] + s * (a[2] + s * a[3])) * correction) * clearSky);
    const double without = select(measured, rg, clearSky * out.relative);
    out.corrected = select(maskOf(correction >= 0), withCorrection, without);
    out.uncapped = out.corrected;
    out.corrected = smaller(out.corrected, cap);
    return out;
}

inline CellRadiation cellRadiationOf(const Settings& set, bool lowSun, double clearSky, double rg,
                                     double sunshine, double correction, double cap) {
    return cellRadiationWith(set, maskOf(set.sunshineGiven), maskOf(set.radiationGiven),
                             maskOf(needsClearSky(set, lowSun)), clearSky, rg, sunshine, correction,
                             cap);
}

// One cell in daylight at air pressure p (hPa); the rest as cellRadiationOf.
inline CellRadiation cellRadiation(const Settings& set, const StepSun& sun, bool lowSun, double rg,
                                   double sunshine, double p, double correction, double cap) {
    const double clearSky = needsClearSky(set, lowSun) ? clearSkyRadiation(sun, p) : 0;
    return cellRadiationOf(set, lowSun, clearSky, rg, sunshine, correction, cap);
}

}  // namespace radiation
