// Water-level/discharge tables: cross-section solver, rows, flood plains, sub-channels.
#include "routing/wqtable.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace wq {

int rowEntries(double intervals) { return static_cast<int>(intervals) + 2; }

double velocityFromDischarge(double Q, double b, double& v, double& d, double& R, double M,
                             double s, double tolerance, int maxIterations) {
    int iterations = 0;
    double previous;
    do {
        previous = v;
        // A start velocity of 0 or less gives no flow area, so the result is 0 as well; callers
        // need a positive start value to get a flow.
        const double flowArea = previous > 0 ? Q / previous : 0;
        d = flowArea / b;
        if (2 * d + b > 0) {
            R = flowArea / (2 * d + b);
            // The exponent has always been written 0.66667 here, not 2/3.
            v = R > 0 ? std::pow(R, 0.66667) * M * s : 0;
        } else {
            R = 0;
            v = 0;
        }
        ++iterations;
    } while (iterations < maxIterations && std::fabs(previous - v) > tolerance);
    return v;
}

void computeTable(wqtab& table, const ChannelValues& c, const TableSettings& settings,
                  double& sigma) {
    const double I = settings.intervals;
    const int top = lastRow(I);
    const double dt = settings.dt;
    // Rows are evenly spaced in the logarithm of q: with qmin 1, qmax 100 and I = 2, sigma is
    // 2.303 and rows 1 to 3 hold 1, 10 and 100.
    sigma = std::log(settings.qmax / settings.qmin) / I;

    double vm = 1.0;  // carried from row to row as the solver's start value
    for (int r = top; r >= 1; --r) {
        const double q = settings.qmax * std::exp(-(I + 1 - r) * sigma);
        const double Q = q / 1000 * c.area;
        table.q[r] = q;
        // 1 l/(s km2) is 0.0036 mm per hour, and dt / 60 is the step in hours.
        table.q_mm[r] = 0.0036 * q * dt / 60;
        table.Q[r] = Q;

        double Qm = Q, Qf = 0, df = 0, Rf = 0, vf = 0, dm = 0, Rm = 0;
        velocityFromDischarge(Qm, c.bc, vm, dm, Rm, c.Mc, c.s, kTolerance, kMaxIterations);
        // Above bankfull depth, discharge moves between main channel and flood plains until both
        // water levels agree within 0.01 m. Each pass aims at the mean of the two levels: with h =
        // 2, dm = 3 and df = 0 the target is 2.5, so the main channel gives up discharge.
        if (dm > c.h) {
            // A start value of 0 would make every exchange G zero and leave the flood plains dry.
            vf = vm;
            for (int k = 1; k <= kMaxIterations; ++k) {
                const double p = dm;
                const double target = (df + dm + c.h) * 0.5;
                dm = target;
                df = target - c.h;
                if (p > target) {
                    // The smaller of the two parts' estimates limits the exchange; what one part
                    // loses the other gains, so Qm + Qf stays Q.
                    const double G = std::min(c.bc * (p - target) * vm, (p - target) * c.bf * vf);
                    Qm -= G;
                    Qf += G;
                } else {
                    const double G = std::min(c.bc * (target - p) * vm, (target - p) * c.bf * vf);
                    Qm += G;
                    Qf -= G;
                }
                velocityFromDischarge(Qm, c.bc, vm, dm, Rm, c.Mc, c.s, kTolerance, kMaxIterations);
                velocityFromDischarge(Qf, c.bf, vf, df, Rf, c.Mf, c.s, kTolerance, kMaxIterations);
                if (std::fabs(dm - df - c.h) <= 0.01) break;
            }
        }
        const double total = Qm + Qf;
        // Mean velocity weighted by discharge; the travel time in hours follows from it.
        const double v = Qm / total * vm + Qf / total * vf;
        table.v[r] = v;
        table.vm[r] = vm;
        table.vf[r] = vf;
        table.u[r] = Qf / total;
        table.t[r] = c.length / v / 3600;
        table.Rm[r] = Rm;
        table.Rf[r] = Rf;
        table.dm[r] = dm;
        table.df[r] = df;
    }

    // Sub-channels: the spread of one sub-channel's travel time over the table is at
    // most one model step.
    const double t1 = table.t[1], tTop = table.t[top], step = dt / 60;
    double n = 1;
    if (std::isfinite(t1) && std::isfinite(tTop) && !(t1 <= tTop + step)) {
        // The quotient is only a first guess that rounding can put off by one, so the loops settle
        // on the smallest n of at least 2 that passes the test itself. Travel times of 10 h and 2
        // h with a 1 h step give n = 8: 1.25 <= 0.25 + 1.
        n = std::max(2.0, std::ceil((t1 - tTop) / step));
        while (n > 2 && t1 / (n - 1) <= tTop / (n - 1) + step) --n;
        while (!(t1 / n <= tTop / n + step)) ++n;
    }
    table.n = n;

    int largest = 0;
    for (int r = 1; r <= top; ++r) {
        // Travel time through one sub-channel in whole sub-intervals, cut off: 3 h, n = 2, dt = 60
        // and nsubint = 4 give 6.
        table.delta[r] = static_cast<int>(table.t[r] / n / dt * 60 * settings.nsubint);
        largest = std::max(largest, table.delta[r]);
    }
    table.m = static_cast<int>((settings.nsubint + largest) * n);
}

namespace {

// Row r's range from e^((r-1) sigma) and e^(r sigma), as rowRange draws it.
RowRange rangeFromBounds(double sigma, double qmin, int top, int r, double lowerExp,
                         double upperExp) {
    constexpr double kMargin = 1e-6;  // relative; the logarithm is good to a few 1e-16
    const double infinity = std::numeric_limits<double>::infinity();
    if (r < 1 || r > top) return {};
    // Without a positive step rowIndex puts every discharge in row 1, so that row takes the whole
    // line and the others stay empty.
    if (!(sigma > 0)) return r == 1 ? RowRange{-infinity, infinity} : RowRange{};
    if (!std::isfinite(sigma) || !(qmin > 0) || !std::isfinite(qmin)) return {};
    RowRange range;
    // rowIndex rounds up, so row r reaches from qmin e^((r-1) sigma) to qmin e^(r sigma). Row 1 is
    // open below because smaller results are raised to 1.
    range.lo = r == 1 ? -infinity : qmin * lowerExp * (1 + kMargin);
    if (r < top) {
        range.hi = qmin * upperExp * (1 - kMargin);
    } else {
        // Up to a row number of 2^30, far inside the int range.
        range.hi = qmin * std::exp(std::min(0x1p30 * sigma, 600.0)) * (1 - kMargin);
        if (!std::isfinite(range.hi)) return {};
    }
    if (!std::isfinite(range.lo) && r > 1) return {};
    return range;
}

}  // namespace

RowRange rowRange(double sigma, double qmin, int top, int r) {
    return rangeFromBounds(sigma, qmin, top, r, std::exp((r - 1) * sigma), std::exp(r * sigma));
}

void rowRanges(double sigma, double qmin, int top, std::vector<RowRange>& ranges) {
    ranges.assign(static_cast<size_t>(std::max(top, 0)) + 1, RowRange{});
    // Each row border's exponential once: the upper one of row r is the lower one of r + 1.
    double lower = 1;
    for (int r = 1; r <= top; ++r) {
        // The last row's upper bound does not come from this value, so 0 stands in for it.
        const double upper = r < top ? std::exp(r * sigma) : 0;
        ranges[r] = rangeFromBounds(sigma, qmin, top, r, lower, upper);
        lower = upper;
    }
}

namespace {

// std::nextafter(x, up ? inf : -inf) without the library call.
float nextFloat(float x, bool up) {
    const float infinity = std::numeric_limits<float>::infinity();
    if (std::isnan(x) || x == (up ? infinity : -infinity)) return x;
    if (x == 0)
        return up ? std::numeric_limits<float>::denorm_min()
                  : -std::numeric_limits<float>::denorm_min();
    auto bits = std::bit_cast<std::uint32_t>(x);
    // Neighbouring floats of one sign have neighbouring bit patterns that grow with magnitude, so
    // adding 1 moves away from zero. Zero is handled before, since its pattern has no such
    // neighbour on both sides.
    bits = (x > 0) == up ? bits + 1 : bits - 1;
    return std::bit_cast<float>(bits);
}

}  // namespace

FloatRange inwardFloats(const RowRange& range) {
    FloatRange out{static_cast<float>(range.lo), static_cast<float>(range.hi)};
    // The cast may round outward past the bound; one float step inward brings it back. The empty
    // range 1 to 0 converts exactly and stays empty.
    if (static_cast<double>(out.lo) < range.lo) out.lo = nextFloat(out.lo, true);
    if (static_cast<double>(out.hi) > range.hi) out.hi = nextFloat(out.hi, false);
    return out;
}

double storageConstantOf(double factor) {
    if (factor <= 0) return -9999;
    // ln 1 is 0 and would be divided by; a factor of 0.5 gives about 1.44.
    if (factor == 1) return 0;
    return -1 / std::log(factor);
}

}  // namespace wq
