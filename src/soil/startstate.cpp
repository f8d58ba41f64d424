// soilstart: start state of one soil column.
#include "soil/startstate.h"

#include <algorithm>
#include <cmath>

namespace soilstart {

// Turns a groundwater position into a layer index, and that index into water contents, heads and
// column diagnostics. An index k0 means that layers 1..k0 lie above the layer holding the table,
// which is how equilibriumTheta reads it. The theta it fills must exist before hydraulicHeads,
// scanTable or rootZoneTheta can use it. Elevations in G fall with the index, while depths are
// positive.
int indexFromDepth(const double* G, int n, double depth) {
    if (depth <= G[0] - G[1]) return 0;
    for (int j = 1; j <= n - 1; ++j)
        if (depth <= G[0] - G[j + 1]) return j;
    return n;
}

int coldStartIndex(int n, double iniGwLevel) {
    const double k = std::trunc(std::floor((n - 1) / iniGwLevel) + 1.4999);
    if (!(k > 0)) return 0;  // also for a quotient that is not a number
    // The bound is tested on the double, so an infinite quotient from a zero iniGwLevel never
    // reaches the cast.
    return k >= n ? n : static_cast<int>(k);
}

void equilibriumTheta(const soiltypeentry& soil, int n, const double* G, int k0,
                      double tableElevation, double* theta, LookupMemo& memo) {
    const double* dz = soil.thickness.data();
    theta[0] = soil.theta_sat[1];
    const double reference = k0 < n ? G[k0 + 1] + dz[k0 + 1] / 2 : tableElevation;
    // The suction passed is the height of the layer's middle above the reference.
    for (int k = 1; k <= k0; ++k)
        theta[k] = memo.thetaFromSuction(soil, k, (G[k] + dz[k] / 2) - reference);
    for (int k = k0 + 1; k <= n; ++k) theta[k] = soil.theta_sat[k];
}

void hydraulicHeads(const soiltypeentry& soil, int n, const double* G, const double* theta,
                    double* h, LookupMemo& memo) {
    h[0] = G[0];
    for (int k = 1; k <= n; ++k)
        h[k] = (G[k - 1] + G[k]) / 2 - memo.suctionFromTheta(soil, k, theta[k]);
}

TableScan scanTable(const soiltypeentry& soil, int n, const double* G, const double* theta) {
    TableScan t;
    t.thetaInGroundwaterLayer = theta[1];
    t.distance = G[n] - G[0];
    int state = 0;
    for (int j = n - 1; j >= 1 && state != 2; --j) {
        const bool saturated = theta[j] > 0.9995 * soil.theta_sat[j];
        if (saturated) {
            t.distance = G[j - 1] - G[0];
            t.level = j;
            t.thetaInGroundwaterLayer = theta[j - 1];
            state = 1;
        } else if (state == 1) {
            // The first unsaturated layer above a saturated run ends the scan, so distance keeps
            // the top of that run.
            state = 2;
        } else if (soil.theta_sat[j] != theta[n]) {
            state = 2;
        }
    }
    return t;
}

double rootZoneTheta(int n, const double* dz, const double* theta, double rootDepth) {
    if (rootDepth <= 0) return theta[1];
    double column = 0;
    for (int k = 1; k <= n; ++k) column += dz[k];
    const double z = std::min(rootDepth, column - 1e-8);
    double sum = 0, top = 0;
    for (int k = 1; k <= n; ++k) {
        const double bottom = top + dz[k];
        if (bottom <= z) {
            sum += theta[k] * dz[k];
        } else {
            // With layers of 0.3 and a rootDepth of 0.5, layer 1 counts whole and layer 2 with
            // 0.2.
            if (z - top > 1e-8) sum += theta[k] * (z - top);
            break;
        }
        top = bottom;
    }
    return sum / rootDepth;
}

}  // namespace soilstart
