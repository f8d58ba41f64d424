// Inverse-distance weighting; the weights 1 and 2 avoid the power function.
#include "meteo/inversedistance.h"

#include <cmath>

int idwWeightCode(double weight) { return static_cast<int>(std::floor(1000.0 * weight)); }

namespace {

// Weight code 2000: 1 / d^2 against a squared maximum distance.
template <bool kScaled>
double squaredPath(const double* xs, const double* ys, const double* vs, int count, double x,
                   double y, double xScale, const IdwSettings& s) {
    double sumWeights = 0, sumValues = 0;
    const double dmax = s.maxDistance;
    const double lowest = -s.nodataN;
    for (int k = 0; k < count; ++k) {
        const double dx = kScaled ? (xs[k] - x) * xScale : xs[k] - x;
        const double dy = ys[k] - y;
        double d2 = dx * dx + dy * dy;
        d2 = d2 == 0.0 ? 1.0 : d2;
        const bool use = d2 <= dmax && vs[k] >= lowest;
        const double w = use ? 1.0 / d2 : 0.0;
        sumWeights += w;
        sumValues += use ? w * vs[k] : 0.0;
    }
    return sumWeights == 0.0 ? s.missing : sumValues / sumWeights;
}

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

// The cells of a row in blocks of kBlock: the sums of a block stay in registers while
// the stations are added in order, and the block's cells form the vector lanes.
// Floating-point traps are never enabled in the model, which lets the compiler turn the
// selections into masks.
constexpr int kBlock = 8;

__attribute__((target_clones("avx2", "default"), optimize("no-trapping-math"))) void rowBlocks(
    const double* xs, const double* ys, const double* vs, int count, const double* px,
    const double* py, int first, int last, double xScale, double dmax, double lowest,
    double missing, double* out) {
    int c0 = first;
    for (; c0 + kBlock - 1 <= last; c0 += kBlock) {
        double sumWeights[kBlock] = {}, sumValues[kBlock] = {};
        double qx[kBlock], qy[kBlock];
        for (int j = 0; j < kBlock; ++j) {
            qx[j] = px[c0 + j];
            qy[j] = py[c0 + j];
        }
        for (int k = 0; k < count; ++k) {
            const double sx = xs[k], sy = ys[k], v = vs[k];
            if (v < lowest) continue;
#pragma omp simd
            for (int j = 0; j < kBlock; ++j) {
                const double dx = (sx - qx[j]) * xScale;
                const double dy = sy - qy[j];
                double d2 = dx * dx + dy * dy;
                d2 = d2 == 0.0 ? 1.0 : d2;
                const double inverse = 1.0 / d2;
                const double w = d2 <= dmax ? inverse : 0.0;
                sumWeights[j] += w;
                sumValues[j] += w * v;
            }
        }
        for (int j = 0; j < kBlock; ++j)
            out[c0 + j] = sumWeights[j] == 0.0 ? missing : sumValues[j] / sumWeights[j];
    }
    for (int c = c0; c <= last; ++c) {
        double sumWeights = 0, sumValues = 0;
        for (int k = 0; k < count; ++k) {
            const double v = vs[k];
            if (v < lowest) continue;
            const double dx = (xs[k] - px[c]) * xScale;
            const double dy = ys[k] - py[c];
            double d2 = dx * dx + dy * dy;
            d2 = d2 == 0.0 ? 1.0 : d2;
            const double inverse = 1.0 / d2;
            const double w = d2 <= dmax ? inverse : 0.0;
            sumWeights += w;
            sumValues += w * v;
        }
        out[c] = sumWeights == 0.0 ? missing : sumValues / sumWeights;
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
    if (settings.weightCode == 2000)
        return scaled ? squaredPath<true>(xs, ys, vs, count, x, y, xScale, settings)
                      : squaredPath<false>(xs, ys, vs, count, x, y, xScale, settings);
    return scaled ? generalPath<true>(xs, ys, vs, count, x, y, xScale, settings)
                  : generalPath<false>(xs, ys, vs, count, x, y, xScale, settings);
}
