// Elevation regression: profile value, least-squares fit with inversion and trend plane.
#include "meteo/elevationregression.h"

#include <cmath>

double regressionValue(const RegressionParameters& p, double x, double y, double z, double nodataN,
                       double zoneNodata) {
    if (p.a[1] < -nodataN) return -nodataN - 1;
    const bool plane = p.c0 >= -nodataN && x != zoneNodata && y != zoneNodata;
    int s = 2;
    if (z > p.upperInversion)
        s = 3;
    else if (z < p.lowerInversion)
        s = 1;
    const double line = p.a[s] + p.b[s] * z;
    if (!plane) return line;
    return p.c0 + p.cx * x + p.cy * y - p.a[1] + line;
}

double determinant3(const double* p, const double* q, const double* r) {
    return p[1] * q[2] * r[3] + q[1] * r[2] * p[3] + r[1] * p[2] * q[3] - p[3] * q[2] * r[1] -
           q[3] * r[2] * p[1] - p[2] * r[3] * q[1];
}

namespace {

// The sums of a group of stations; the altitude variance and the covariance are kept
// about the running means, so that stations at one altitude give exactly none.
struct Group {
    int n = 0;
    double sz = 0, sv = 0;
    double meanZ = 0, meanV = 0;
    double dzz = 0, dvz = 0;  // sums of (z - mean z)^2 and (z - mean z)(v - mean v)
    double lo = 0, hi = 0;

    void add(double z, double v) {
        if (n == 0) {
            lo = hi = z;
        } else if (z < lo) {
            lo = z;
        } else if (z > hi) {
            hi = z;
        }
        ++n;
        sz += z;
        sv += v;
        const double dz = z - meanZ;
        meanZ += dz / n;
        meanV += (v - meanV) / n;
        dzz += dz * (z - meanZ);
        dvz += dz * (v - meanV);
    }
    // The members become one point at their mean altitude and value.
    void collapse() {
        const double mz = sz / n, mv = sv / n;
        n = 1;
        sz = meanZ = mz;
        sv = meanV = mv;
        dzz = dvz = 0;
    }
    void addGroup(const Group& g) {
        if (g.n == 0) return;
        const double total = n + g.n;
        const double dz = g.meanZ - meanZ, dv = g.meanV - meanV;
        dzz += g.dzz + dz * dz * n * g.n / total;
        dvz += g.dvz + dz * dv * n * g.n / total;
        meanZ += dz * g.n / total;
        meanV += dv * g.n / total;
        n += g.n;
        sz += g.sz;
        sv += g.sv;
    }
};

// Least-squares line of a group of more than one point; a group whose points share one
// altitude (their variance no more than rounding of the altitudes' squares) gets the
// horizontal line through their mean.
void fitLine(const Group& g, double missing, double& a, double& b) {
    if (g.n <= 1) {
        a = b = missing;
        return;
    }
    const double d = g.dzz;
    const double spread = d + g.n * g.meanZ * g.meanZ;  // sum of the squared altitudes
    if (std::isfinite(d) && d > 1e-12 * spread) {
        b = g.dvz / d;
        a = (g.sv - g.sz * b) / g.n;
    } else {
        b = 0;
        a = g.sv / g.n;
    }
}

}  // namespace

void fitRegression(const double* z, const double* v, const double* x, const double* y, int n,
                   const RegressionFitSettings& s, double nodataN, RegressionParameters& p) {
    const double missing = -nodataN - 1;
    const double L = s.lowerInversion, U = s.upperInversion;
    Group g1, g2;
    for (int k = 1; k <= n; ++k) {
        if (!(v[k] > -nodataN)) continue;
        (z[k] <= L ? g1 : g2).add(z[k], v[k]);
    }
    double zB = -1e8, zA = 1e9;
    for (int k = 1; k <= n; ++k) {
        if (z[k] < L && z[k] > zB) zB = z[k];
        if (z[k] > L && z[k] < zA) zA = z[k];
    }
    for (int k = 1; k <= n; ++k) {
        if (!(v[k] > -nodataN)) continue;
        if (z[k] == zB && (s.overlap > 0 || g2.n == 1)) g2.add(z[k], v[k]);
        if (z[k] == zA && (s.overlap > 0 || g1.n == 1)) g1.add(z[k], v[k]);
    }
    if (g1.n > 1 && g1.hi - g1.lo < s.clusterRange) {
        g1.collapse();
        g1.lo = g1.sz;
    }
    if (g2.n > 1 && g2.hi - g2.lo < s.clusterRange) {
        g2.collapse();
        g2.hi = g2.sz;
    }
    if (g1.n == 1 && g2.n == 1) {
        if (g2.hi - g1.lo < s.clusterRange) {
            g2 = Group{};
        } else {
            const Group both = [&] {
                Group u = g1;
                u.addGroup(g2);
                return u;
            }();
            g1 = g2 = both;
        }
    }
    if (g1.n == 0 && g2.n == 0) {
        p.setMissing(missing);
        return;
    }
    double a1, b1, a2, b2;
    fitLine(g1, missing, a1, b1);
    fitLine(g2, missing, a2, b2);
    if (g1.n == 0 && g2.n == 1) {
        a1 = a2 = g2.sv;
        b1 = b2 = 0;
    } else if (g1.n == 0) {
        a1 = a2;
        b1 = b2;
    } else if (g1.n == 1 && g2.n == 0) {
        a1 = a2 = g1.sv;
        b1 = b2 = 0;
    } else if (g1.n == 1) {
        // The lower line runs through the single point and the upper line's value at L.
        const double z1 = g1.sz, v1 = g1.sv;
        if (L - z1 != 0.0) {
            b1 = (L * b2 + a2 - v1) / (L - z1);
            a1 = L * (b2 - b1) + a2;
        } else {
            b1 = b2;
            a1 = v1 - b1 * z1;
        }
    } else if (g2.n == 0) {
        a2 = a1;
        b2 = b1;
    } else if (g2.n == 1) {
        const double z2 = g2.sz, v2 = g2.sv;
        if (L - z2 != 0.0) {
            b2 = (L * b1 + a1 - v2) / (L - z2);
            a2 = (b1 - b2) * L + a1;
        } else {
            b2 = b1;
            a2 = v2 - b2 * z2;
        }
    }

    double zc = L;
    if (!(a2 <= -nodataN) && b1 != b2) zc = (a2 - a1) / (b1 - b2);
    double a3, b3, zl, zu;
    if ((zc < L - s.tolerance || zc > U + s.tolerance) && L > 0) {
        zl = L;
        zu = U;
        a3 = a2;
        b3 = b2;
        if (U - L != 0.0) {
            b2 = ((b3 * U + a3) - a1 - L * b1) / (U - L);
            a2 = L * (b1 - b2) + a1;
        } else {
            b2 = b1;
            a2 = a1;
        }
    } else {
        if (zc < L - s.tolerance || zc > U + s.tolerance) {
            zl = L;
            zu = U;
        } else {
            zl = 0;
            zu = zc;
        }
        a3 = a2;
        b3 = b2;
        a2 = a1;
        b2 = b1;
        b1 = 0;
    }
    if (s.upperLapseRate > -9998) {
        a3 = b3 * zu + a3 - s.upperLapseRate * zu;
        b3 = s.upperLapseRate;
    }
    p.a[1] = a1;
    p.b[1] = b1;
    p.a[2] = a2;
    p.b[2] = b2;
    p.a[3] = a3;
    p.b[3] = b3;
    p.lowerInversion = zl;
    p.upperInversion = zu;

    // Trend plane of the residuals, solved on coordinates relative to their means so
    // that large map coordinates keep the system well conditioned.
    int m = 0;
    double sx = 0, sy = 0, sr = 0;
    auto residual = [&](int k) {
        int seg = 2;
        if (z[k] < zl)
            seg = 1;
        else if (z[k] > zu)
            seg = 3;
        return a1 + v[k] - (p.a[seg] + p.b[seg] * z[k]);
    };
    for (int k = 1; k <= n; ++k) {
        if (!(v[k] > -nodataN)) continue;
        ++m;
        sx += x[k];
        sy += y[k];
        sr += residual(k);
    }
    p.c0 = p.cx = p.cy = missing;
    if (m <= 3) return;
    const double mx = sx / m, my = sy / m;
    double sxx = 0, syy = 0, sxy = 0, sxr = 0, syr = 0;
    for (int k = 1; k <= n; ++k) {
        if (!(v[k] > -nodataN)) continue;
        const double dx = x[k] - mx, dy = y[k] - my, r = residual(k);
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
        sxr += dx * r;
        syr += dy * r;
    }
    const double pc[4] = {0, static_cast<double>(m), 0, 0};
    const double qc[4] = {0, 0, sxx, sxy};
    const double sc[4] = {0, 0, sxy, syy};
    const double tc[4] = {0, sr, sxr, syr};
    const double det = determinant3(pc, qc, sc);
    // Stations on one line leave the plane undetermined: no plane then.
    if (!(std::fabs(det) > 1e-12 * m * sxx * syy) || !std::isfinite(det)) return;
    p.cx = determinant3(pc, tc, sc) / det;
    p.cy = determinant3(pc, qc, tc) / det;
    p.c0 = (sr - p.cx * sx - p.cy * sy) / m;
}
