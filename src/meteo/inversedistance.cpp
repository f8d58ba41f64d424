// Inverse-distance weighting; the weights 1 and 2 avoid the power function.
#include "meteo/inversedistance.h"

#include <cmath>
#include <type_traits>

int idwWeightCode(double weight) { return static_cast<int>(std::floor(1000.0 * weight)); }

namespace {

template <bool kScaled>
double generalPath(const double* xs, const double* ys, const double* vs, int count, double x,
                   double y, double xScale, const IdwSettings& s) {
    double sumWeights = 0, sumValues = 0;
    const double lowest = -s.nodataN;
    for (int k = 0; k < count; ++k) {
        if (vs[k] < lowest) continue;
        const double dx = kScaled ? (xs[k] - x) * xScale : xs[k] - x;
        const double dy = ys[k] - y;
        double d2 = dx * dx + dy * dy;
        double w;
        if (s.weightCode == 1000) {
            if (d2 == 0.0) d2 = 1.0;
            const double d = std::sqrt(d2);
            w = d <= s.maxDistance ? 1.0 / d : 0.0;
        } else {
            if (d2 <= 0.0) d2 = 1.0;
            const double d = std::sqrt(d2);
            w = d <= s.maxDistance ? std::pow(d, -s.weight) : 0.0;
        }
        if (w > 0) {
            sumWeights += w;
            sumValues += w * vs[k];
        }
    }
    return sumWeights == 0.0 ? s.missing : sumValues / sumWeights;
}

// Weight code 2000 for the cells of a row. The cells go in blocks of kBlock, whose sums
// stay in registers while the stations are added in order; the cells of a block are
// the vector lanes. Four valid stations at a time share one division: with the squared
// distances a, b, c, d, r = 1 / (ab cd) gives 1/a = b (cd r) and so on. The cells after
// the last full block, and single points, take the same steps one cell at a time, so
// every cell gets the same value whichever path computes it. Floating-point traps are
// never enabled in the model, which lets the compiler turn the selections into masks.
constexpr int kBlock = 8;

// Variants of the same arithmetic: kScaled multiplies the x distances by the anisotropy
// ratio; kLimited compares with the maximum distance (off when no pair can exceed it);
// kRowY takes the y distance of each station once for a row whose cells share one y.
// The variants skip only operations that cannot change a value.
struct StationGroup {
    double x[4], y[4], v[4], dy2[4];
    int n = 0;
};

template <int kLanes, bool kScaled, bool kLimited, bool kRowY>
__attribute__((optimize("no-trapping-math"))) inline void addGroup(const StationGroup& g,
                                                                   const double* qx,
                                                                   const double* qy, double xScale,
                                                                   double dmax, double* sumWeights,
                                                                   double* sumValues) {
    const double x0 = g.x[0], x1 = g.x[1], x2 = g.x[2], x3 = g.x[3];
    const double y0 = g.y[0], y1 = g.y[1], y2 = g.y[2], y3 = g.y[3];
    const double e0 = g.dy2[0], e1 = g.dy2[1], e2 = g.dy2[2], e3 = g.dy2[3];
    const double v0 = g.v[0], v1 = g.v[1], v2 = g.v[2], v3 = g.v[3];
#pragma omp simd
    for (int j = 0; j < kLanes; ++j) {
        const double ax = kScaled ? (x0 - qx[j]) * xScale : x0 - qx[j];
        const double bx = kScaled ? (x1 - qx[j]) * xScale : x1 - qx[j];
        const double cx = kScaled ? (x2 - qx[j]) * xScale : x2 - qx[j];
        const double dx = kScaled ? (x3 - qx[j]) * xScale : x3 - qx[j];
        double a, b, c, d;
        if (kRowY) {
            a = ax * ax + e0;
            b = bx * bx + e1;
            c = cx * cx + e2;
            d = dx * dx + e3;
        } else {
            const double ay = y0 - qy[j], by = y1 - qy[j], cy = y2 - qy[j], dy = y3 - qy[j];
            a = ax * ax + ay * ay;
            b = bx * bx + by * by;
            c = cx * cx + cy * cy;
            d = dx * dx + dy * dy;
        }
        a = a == 0.0 ? 1.0 : a;
        b = b == 0.0 ? 1.0 : b;
        c = c == 0.0 ? 1.0 : c;
        d = d == 0.0 ? 1.0 : d;
        const double ab = a * b, cd = c * d;
        const double r = 1.0 / (ab * cd);
        const double rab = cd * r, rcd = ab * r;
        double wa = b * rab, wb = a * rab, wc = d * rcd, wd = c * rcd;
        if (kLimited) {
            wa = a <= dmax ? wa : 0.0;
            wb = b <= dmax ? wb : 0.0;
            wc = c <= dmax ? wc : 0.0;
            wd = d <= dmax ? wd : 0.0;
        }
        double sw = sumWeights[j], sv = sumValues[j];
        sw += wa;
        sv += wa * v0;
        sw += wb;
        sv += wb * v1;
        sw += wc;
        sv += wc * v2;
        sw += wd;
        sv += wd * v3;
        sumWeights[j] = sw;
        sumValues[j] = sv;
    }
}

template <int kLanes, bool kScaled, bool kLimited, bool kRowY>
__attribute__((optimize("no-trapping-math"))) inline void addSingle(double x, double y, double dy2,
                                                                    double v, const double* qx,
                                                                    const double* qy, double xScale,
                                                                    double dmax, double* sumWeights,
                                                                    double* sumValues) {
#pragma omp simd
    for (int j = 0; j < kLanes; ++j) {
        const double dx = kScaled ? (x - qx[j]) * xScale : x - qx[j];
        double d2;
        if (kRowY) {
            d2 = dx * dx + dy2;
        } else {
            const double dy = y - qy[j];
            d2 = dx * dx + dy * dy;
        }
        d2 = d2 == 0.0 ? 1.0 : d2;
        double w = 1.0 / d2;
        if (kLimited) w = d2 <= dmax ? w : 0.0;
        sumWeights[j] += w;
        sumValues[j] += w * v;
    }
}

template <int kLanes, bool kScaled, bool kLimited, bool kRowY>
__attribute__((optimize("no-trapping-math"))) inline void cellsOfBlock(
    const double* xs, const double* ys, const double* vs, int count, const double* qx,
    const double* qy, double xScale, double dmax, double lowest, double missing, double* out) {
    double sumWeights[kLanes] = {}, sumValues[kLanes] = {};
    StationGroup g;
    for (int k = 0; k < count; ++k) {
        if (vs[k] < lowest) continue;
        g.x[g.n] = xs[k];
        g.y[g.n] = ys[k];
        g.v[g.n] = vs[k];
        const double dy = ys[k] - qy[0];
        g.dy2[g.n] = dy * dy;
        if (++g.n == 4) {
            addGroup<kLanes, kScaled, kLimited, kRowY>(g, qx, qy, xScale, dmax, sumWeights,
                                                       sumValues);
            g.n = 0;
        }
    }
    for (int i = 0; i < g.n; ++i)
        addSingle<kLanes, kScaled, kLimited, kRowY>(g.x[i], g.y[i], g.dy2[i], g.v[i], qx, qy,
                                                    xScale, dmax, sumWeights, sumValues);
    for (int j = 0; j < kLanes; ++j)
        out[j] = sumWeights[j] == 0.0 ? missing : sumValues[j] / sumWeights[j];
}

template <bool kScaled, bool kLimited, bool kRowY>
__attribute__((optimize("no-trapping-math"))) inline void cellsOfRow(
    const double* xs, const double* ys, const double* vs, int count, const double* px,
    const double* py, int first, int last, double xScale, double dmax, double lowest,
    double missing, double* out) {
    int c0 = first;
    for (; c0 + kBlock - 1 <= last; c0 += kBlock)
        cellsOfBlock<kBlock, kScaled, kLimited, kRowY>(xs, ys, vs, count, px + c0, py + c0, xScale,
                                                       dmax, lowest, missing, out + c0);
    for (int c = c0; c <= last; ++c)
        cellsOfBlock<1, kScaled, kLimited, kRowY>(xs, ys, vs, count, px + c, py + c, xScale, dmax,
                                                  lowest, missing, out + c);
}

__attribute__((target_clones("avx2", "default"), optimize("no-trapping-math"))) void rowBlocks(
    const double* xs, const double* ys, const double* vs, int count, const double* px,
    const double* py, int first, int last, double xScale, double dmax, double lowest,
    double missing, double* out) {
    if (first > last) return;
    // The largest possible squared distance between a valid station and a cell of the row,
    // with a margin for rounding: below dmax, no weight can be cleared.
    bool rowY = true;
    double xLow = px[first], xHigh = px[first], yLow = py[first], yHigh = py[first];
    for (int c = first; c <= last; ++c) {
        rowY = rowY && py[c] == py[first];
        if (px[c] < xLow) xLow = px[c];
        if (px[c] > xHigh) xHigh = px[c];
        if (py[c] < yLow) yLow = py[c];
        if (py[c] > yHigh) yHigh = py[c];
    }
    for (int k = 0; k < count; ++k) {
        if (vs[k] < lowest) continue;
        if (xs[k] < xLow) xLow = xs[k];
        if (xs[k] > xHigh) xHigh = xs[k];
        if (ys[k] < yLow) yLow = ys[k];
        if (ys[k] > yHigh) yHigh = ys[k];
    }
    const double spanX = (xHigh - xLow) * std::fabs(xScale), spanY = yHigh - yLow;
    const double reach = (spanX * spanX + spanY * spanY) * (1 + 1e-9) + 1;
    const bool limited = !(reach < dmax) || !std::isfinite(reach);
    const bool scaled = xScale != 1.0;
    auto run = [&](auto scaledTag, auto limitedTag, auto rowTag) {
        cellsOfRow<decltype(scaledTag)::value, decltype(limitedTag)::value,
                   decltype(rowTag)::value>(xs, ys, vs, count, px, py, first, last, xScale, dmax,
                                            lowest, missing, out);
    };
    using T = std::true_type;
    using F = std::false_type;
    if (scaled) {
        if (limited)
            rowY ? run(T{}, T{}, T{}) : run(T{}, T{}, F{});
        else
            rowY ? run(T{}, F{}, T{}) : run(T{}, F{}, F{});
    } else {
        if (limited)
            rowY ? run(F{}, T{}, T{}) : run(F{}, T{}, F{});
        else
            rowY ? run(F{}, F{}, T{}) : run(F{}, F{}, F{});
    }
}

}  // namespace

void inverseDistanceRow(const double* xs, const double* ys, const double* vs, int count,
                        const double* px, const double* py, int first, int last, double xScale,
                        const IdwSettings& settings, double* out) {
    if (first > last) return;
    if (settings.weightCode != 2000) {
        for (int c = first; c <= last; ++c)
            out[c] = inverseDistance(xs, ys, vs, count, px[c], py[c], xScale, settings);
        return;
    }
    rowBlocks(xs, ys, vs, count, px, py, first, last, xScale, settings.maxDistance,
              -settings.nodataN, settings.missing, out);
}

double inverseDistance(const double* xs, const double* ys, const double* vs, int count, double x,
                       double y, double xScale, const IdwSettings& settings) {
    const bool scaled = xScale != 1.0;
    if (settings.weightCode == 2000) {
        double value = settings.missing;
        rowBlocks(xs, ys, vs, count, &x, &y, 0, 0, xScale, settings.maxDistance, -settings.nodataN,
                  settings.missing, &value);
        return value;
    }
    return scaled ? generalPath<true>(xs, ys, vs, count, x, y, xScale, settings)
                  : generalPath<false>(xs, ys, vs, count, x, y, xScale, settings);
}
