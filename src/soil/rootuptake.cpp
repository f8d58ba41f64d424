// Root-water uptake and soil evaporation of one soil column.
#include "soil/rootuptake.h"

#include <algorithm>

#include "soil/soilcolumn.h"
#include "tables/soiltypeentry.h"

namespace soilcolumn {

namespace {

double interpolateLinear(double x1, double y1, double x2, double y2, double x) {
    // Equal abscissas would divide by zero. This occurs with tReduWet = 1, where wetness stress
    // has no range and the factor stays 1.
    if (x1 == x2) return y1;
    return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

}  // namespace

double droughtTheta(const soiltypeentry& soil, int l, double hReduDry, const double* thetaSat,
                    const double* thetaRes) {
    const double dry = soil.getThetaFromSuction(l, hReduDry);
    // For theta_res 0.06 and theta_sat 0.42 the fallback is 0.18. It keeps the threshold above
    // theta_res, which the drought factor needs for a positive divisor.
    return dry <= thetaRes[l] ? (2 * thetaRes[l] + thetaSat[l]) / 3 : dry;
}

int distributeEvapotranspiration(const soiltypeentry& soil, int n, const UptakeParameters& u,
                                 double pe, double dt, double evapMaxDepth, double& rootDepth,
                                 double v, double pt, const double* dz, const double* thetaSat,
                                 const double* thetaRes, const double* theta, const double* z,
                                 int g, UptakeArrays& out, const double* dry) {
    // Each array is written once: the rooted layers' values, then zeros below them.
    rootDepth = std::max(rootDepth, dz[1]);
    const double r = rootDepth;
    // The margin of 1e-5 m lets a layer that ends exactly at the root depth count as fully rooted
    // despite rounding.
    const double bottom = z[0] - r - 1e-5;
    int rooted = 0;
    double sum = 0;
    for (int l = 1; l <= n; ++l) {
        double d, m;
        if (z[l] > bottom) {
            d = dz[l];
            m = (z[0] - z[l]) - d / 2;
        } else {
            // The last rooted layer counts only down to the root depth, and the margin is taken
            // off again. With layers of 0.1 m and r = 0.25, layer 3 gets d = 0.05 and its middle m
            // = 0.225.
            d = (z[l - 1] - bottom) - 1e-5;
            m = r - d / 2;
        }
        out.rootShare[l] = d / r;
        // The root density at the layer's middle times its share of the depth. With rootDist 0 and
        // the layers above, the weights are 0.32, 0.16 and 0.02, which the division by their sum
        // turns into 0.64, 0.32 and 0.04.
        out.weights[l] = (1 - m / r) * (1 + u.rootDist * m / r) * (d / r);
        sum += out.weights[l];
        rooted = l;
        if (z[l] <= bottom) break;
    }
    const double zero = unseen(0.0);
    for (int l = rooted + 1; l <= n; ++l) out.rootShare[l] = out.weights[l] = out.transp[l] = zero;
    for (int l = 1; l <= rooted; ++l) out.weights[l] /= sum;

    double lost = 0;
    for (int l = 1; l <= rooted; ++l) {
        const double stress = dry ? dry[l] : droughtTheta(soil, l, u.hReduDry, thetaSat, thetaRes);
        double f = 1;
        // Wetness is tested first. The factor falls from 1 to limitReduWet at saturation, or on
        // the dry side from 1 at the threshold to 0 at theta_res.
        if (theta[l] > u.tReduWet * thetaSat[l])
            f = interpolateLinear(u.tReduWet * thetaSat[l], 1, thetaSat[l], u.limitReduWet,
                                  std::min(thetaSat[l], theta[l]));
        else if (theta[l] < stress)
            f = theta[l] > thetaRes[l] ? (theta[l] - thetaRes[l]) / (stress - thetaRes[l]) : 0.0;
        if (f < 1) {
            // The share this layer cannot take up moves to the next one, which is handled
            // afterwards, so its own stress also reduces what it receives. Nothing is passed on
            // from the groundwater layer downwards.
            const double w = (1 - f) * out.weights[l];
            if (l < g && l < rooted) {
                double& next = out.weights[l + 1];
                if (w <= 2 * next) {
                    next += w;
                } else {
                    // A layer can at most triple its weight. With next = 0.1 and w = 0.3, next
                    // becomes 0.3 and 0.1 is lost, so weights and lost together still add up to 1.
                    lost += w - 2 * next;
                    next *= 3;
                }
            } else {
                lost += w;
            }
            out.weights[l] -= w;
        }
    }

    for (int l = 1; l <= rooted; ++l) {
        out.transp[l] = v * pt * out.weights[l];
        out.totals[l] += out.transp[l];
    }

    // Transpiration that no rooted layer could take up is added to the demand on soil evaporation.
    double e = lost * v * pt + pe;
    double taken = 0;
    int l = 1;
    for (; l <= n; ++l) {
        // The depth is tested before a layer is served, so layer 1 always takes part and the layer
        // that crosses evapMaxDepth counts whole.
        if (l > 1 && taken >= evapMaxDepth) break;
        const double s = (thetaSat[l] - theta[l]) / thetaSat[l];
        // Wetter layers give up more of the remaining demand: at theta 0.3 and theta_sat 0.4, s is
        // 0.25 and the share 0.9375.
        double pl = (1 - s * s) * e;
        if (theta[l] <= (out.transp[l] * v + pl) * dt / dz[l]) pl = (1 - v) * theta[l] * dz[l] / dt;
        const double el = std::min(e, pl);
        out.evap[l] = el;
        out.totals[0] += el;
        e -= el;
        taken += dz[l];
    }
    for (; l <= n; ++l) out.evap[l] = zero;
    out.unmet = e;
    return rooted;
}

}  // namespace soilcolumn
