// Per-cell formulas of the overland flow.
#include "overland/overlandkernels.h"

#include <algorithm>
#include <cmath>

namespace overland {

namespace {
// Rounded to six decimals, so it is not the exact inverse of kDegreesPerRadian; more digits would
// shift every share computed from it.
constexpr double kRadiansPerDegree = 0.017453;
constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr double kGravity = 9.8159;
}  // namespace

SectorShares sectorShares(double aspect, bool sides) {
    SectorShares s;
    const int d = sectorOf(aspect);
    s.direction = d;
    // Without sides the main share is g / g.
    if (!sides) {
        s.main = 1;
        return s;
    }
    // The aspect's offset from the centre of its sector. The north sector spans 360, so its
    // western half is wrapped: aspect 350 gives d = 1, c = 350 and delta = -10, while aspect 100
    // gives d = 3 and c = delta = 10.
    const double c = d == 1 ? aspect : aspect - 45.0 * (d - 1);
    const double delta = c > 22.5 ? c - 360 : c;
    double g = std::cos(delta * kRadiansPerDegree);
    const double theta = (c >= 0 ? 45 - delta : 45 + delta) * kRadiansPerDegree;
    double ccw, cw;
    if (delta * kRadiansPerDegree > 0) {
        ccw = std::fabs(std::cos(theta) * g);
        cw = std::fabs(std::sin(theta) * g);
    } else {
        ccw = std::fabs(std::sin(theta) * g);
        cw = std::fabs(std::cos(theta) * g);
    }
    // Tiny weights are dropped before the sum is taken, so the remaining shares still add up to 1.
    if (g < 1e-4) g = 0;
    if (ccw < 1e-4) ccw = 0;
    if (cw < 1e-4) cw = 0;
    const double sum = g + ccw + cw;
    // A NaN aspect makes the sum NaN, fails this test and leaves all three shares at 0.
    if (sum > 0) {
        s.main = g / sum;
        s.counterClockwise = ccw / sum;
        s.clockwise = cw / sum;
    }
    return s;
}

double aspectFromGradients(double gEw, double gNs) {
    // The sign term picks the half circle that atan cannot tell: gEw = 1, gNs = 1 (higher to the
    // north-east) gives 180 - 45 + 90 = 225, and both signs reversed give 45. A flat window falls
    // through to 0.
    if (gEw != 0) return 180 - std::atan(gNs / gEw) * kDegreesPerRadian + 90 * gEw / std::fabs(gEw);
    return gNs > 0 ? 180 : 0;
}

double planCurvature(const double z[3][3], double L) {
    const double zc = z[1][1], zn = z[0][1], zs = z[2][1], ze = z[1][2], zw = z[1][0];
    const double G = (ze - zw) / (2 * L);
    const double H = (zn - zs) / (2 * L);
    const double D = ((zw + ze) / 2 - zc) / (L * L);
    const double E = ((zn + zs) / 2 - zc) / (L * L);
    const double F = (z[2][0] - z[0][0] + z[0][2] - z[2][2]) / (4 * L * L);
    // A window without gradient has no contour direction, and the quotient below would be 0 / 0.
    if (G == 0 && H == 0) return 0;
    // Positive where the contours converge: with L = 1, ze = zw = zn = 1, zc = 0 and zs = -1, G =
    // 0, H = 1 and D = 1 give 2.
    return 2 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
}

double flowStricklerCoefficient(const Roughness& land, const DragLimits& limits, double v, double y,
                                double cover, double r) {
    if (land.cultivation == 1) {
        const double re = v * 4000000 * y;
        const double* c = re < 20000 ? land.coeff1 : land.coeff2;
        return std::pow(re, c[2]) / (c[0] * std::pow(100 * cover, c[1]));
    }
    const double D = land.stemDiameter, X = land.cropDistX, Y = land.cropDistY;
    double fv = 0;
    // For thinner stems or shallower water fv stays 0, and the closing formula then reduces to k =
    // kSoil.
    if (D >= 0.001 && y >= limits.minCropDepth) {
        const double red = v * D * 1000000;
        double cd;
        if (red < 800)
            cd = 3.07 * std::pow(red, -0.168);
        else if (red < 8000)
            cd = 1;
        else if (red < 10000)
            cd = 1.2;
        else
            cd = land.cWR;
        double anl = 50 * D;
        if (anl > limits.anlMaxError && limits.anlMaxSteps > 0) {
            const double sPrime = std::min(r, v * v / (25 * cd));
            double previous = 0;
            // Fixed-point iteration from 50 * D; when the steps run out the last value is used as
            // it is.
            for (int count = 0; count < limits.anlMaxSteps; ++count) {
                anl = cd * 128.9 * D * std::pow(anl * kGravity * sPrime / (0.5 * v * v) + 1, -2.14);
                if (std::fabs(anl - previous) <= limits.anlMaxError) break;
                previous = anl;
            }
        }
        const double o = std::pow(anl, 0.59);
        const double p = std::pow(cd * D, 0.41);
        const double t = std::pow(anl / X, -0.48);
        const double u = std::pow(p * 0.24 * o / Y, 1.1);
        // At least five stem diameters, which keeps the divisor of beta positive and beta at or
        // below 5 / 4.
        const double yPrime = std::max(Y, 5 * D);
        const double beta = yPrime / (yPrime - D);
        double fr = v / std::sqrt(kGravity * y);
        const double beta3 = beta * beta * beta;
        if (beta3 * fr > 0.666) fr = 2 / (3 * beta3);
        double B;
        if (limits.anlMaxSteps <= 0) {
            B = 0.4;
        } else {
            double C = 0.6, next = C;
            for (int count = 0;;) {
                // next holds the latest iterate on exit, so at least one step is always taken and
                // B uses it rather than C.
                next = (C - beta) * 2 * std::max(fr, 0.05) / (C * C - 1);
                ++count;
                if (std::fabs(C - next) <= 1e-4 || count >= limits.anlMaxSteps) break;
                C = next;
            }
            B = 1 - next;
        }
        fv = y * 4 * D / (yPrime * X) *
             (cd * 1.31 * (1.15 * t + 0.5 * u) +
              (fr >= 0.05 ? 2 / (fr * fr) : 799.9999999999999) * B);
    }
    const double y3 = std::pow(y, 0.3333);
    const double k2 = 78.5272 / (y3 * (78.5272 / (y3 * land.kSoil * land.kSoil) + fv));
    // A k2 that is zero, negative or NaN yields a small positive coefficient instead of a failed
    // root.
    return k2 > 0 ? std::sqrt(k2) : 0.001;
}

SubStepPlan planSubSteps(double T, double travelTime, double shortest, double longest) {
    SubStepPlan p;
    // Rounds the travel time down to a whole fraction of T: T = 3600 and travelTime = 1000 give
    // 3600 / 4 = 900. The limits applied next may break that fraction, and raising dt to shortest
    // may exceed the travel time.
    p.dt = T / (std::trunc(T / travelTime) + 1);
    if (p.dt < shortest)
        p.dt = shortest;
    else if (p.dt > longest)
        p.dt = longest;
    p.count = static_cast<int>(std::trunc(T / p.dt)) + 1;
    return p;
}

int nextMark(int b, int count, double T, double longest) {
    // T = 3600, longest = 900 and count = 12 put the marks 3 sub-steps apart. A count from
    // planSubSteps exceeds T / longest as long as dt is at most longest, so the mark then moves on
    // by at least 1.
    return static_cast<int>(std::trunc(b + count / (T / longest)));
}

double linearStorage(double inflow, double previous, double k, double dt) {
    // The weights e and 1 - e add up to 1, so a constant inflow is approached without overshoot;
    // dt = k keeps about 37 % of the previous outflow.
    const double e = std::exp(-dt / k);
    return inflow * (1 - e) + e * previous;
}

}  // namespace overland
