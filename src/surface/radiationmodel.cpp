// The clear-sky sum over many cells: term by term, or from the step's fitted series.
#include "surface/radiationmodel.h"

#include <cmath>
#include <numbers>

namespace radiation {

namespace {

constexpr int kNodes = 33;
// Coefficients below this share of the first are rounding noise of the sums at the nodes.
constexpr double kNoise = 1e-16;
constexpr double kTolerance = 1e-14;

// cos(a) for a in [0, pi] from its series in basic operations only, so that the fit has the
// same bits on every machine.
long double cosine(long double a) {
    const long double pi = std::numbers::pi_v<long double>;
    const bool upper = a > pi / 2;
    if (upper) a = pi - a;
    const long double a2 = a * a;
    long double term = 1, sum = 1;
    for (int k = 1; k <= 14; ++k) {
        term *= -a2 / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return upper ? -sum : sum;
}

}  // namespace

void fitClearSky(StepSun& sun, double low, double high) {
    sun.fit.degree = -1;
    if (sun.count < 3 || !std::isfinite(low) || !std::isfinite(high) || !(low <= high)) return;
    ClearSkyFit fit;
    fit.low = low;
    fit.high = high;
    fit.centre = 0.5 * (low + high);
    fit.halfWidth = high > low ? 0.5 * (high - low) : 1;
    // Interpolation at the Chebyshev nodes x_m = cos(pi (m + 1/2) / N) with
    // c_j = 2/N sum f(x_m) T_j(x_m), in long double so that its own rounding stays below
    // that of the sums; a single pressure keeps its sum as c0.
    long double x[kNodes];
    double nodes[kNodes], values[kNodes];
    for (int m = 0; m < kNodes; ++m) {
        x[m] = cosine(std::numbers::pi_v<long double> * (m + 0.5L) / kNodes);
        nodes[m] = high > low ? static_cast<double>(fit.centre + fit.halfWidth * x[m]) : low;
        values[m] = clearSkySum(sun, nodes[m]);
    }
    long double sums[kNodes] = {0};
    for (int m = 0; m < kNodes; ++m) {
        long double previous = 1, t = x[m];  // T_0, T_1
        sums[0] += values[m];
        for (int j = 1; j < kNodes; ++j) {
            sums[j] += values[m] * t;
            const long double next = 2 * x[m] * t - previous;
            previous = t;
            t = next;
        }
    }
    double c[kNodes];
    for (int j = 0; j < kNodes; ++j) c[j] = static_cast<double>(2.0L / kNodes * sums[j]);
    c[0] /= 2;
    int degree = 0;
    for (int j = 1; j < kNodes; ++j)
        if (std::fabs(c[j]) > kNoise * std::fabs(c[0])) degree = j;
    if (degree > kMaxFitDegree) return;
    fit.degree = degree;
    for (int j = 0; j <= degree; ++j) fit.c[j] = c[j];
    // Checked against the sum at evenly spaced pressures and at the nodes.
    auto close = [&](double p) {
        const double sum = clearSkySum(sun, p);
        return sum > 0 && std::fabs(clearSkySeries(fit, p) - sum) <= kTolerance * sum;
    };
    for (int i = 0; i <= 128; ++i)
        if (!close(low + (high - low) * i / 128)) return;
    for (int m = 0; m < kNodes && high > low; ++m)
        if (!close(nodes[m])) return;
    sun.fit = fit;
}

}  // namespace radiation
