// Macropore bypass and saturation-front infiltration of one soil column.
#include "soil/infiltration.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltypeentry.h"

namespace soilcolumn {

// Works bottom-up: water that bypasses the matrix goes to the deepest macropore layer first, and
// what that layer cannot take moves to the one above. p, capacity and macro are rates, while x
// turns a rate into the depth in mm that is stored and returned. p is lowered by total / x, so x
// must not be zero. Layer arrays start at index 1.
double macroporeInfiltration(double& p, const soiltypeentry& soil, int n, const double* dz,
                             double* capacity, const double* thetaSat, double x, double* theta,
                             double* macro) {
    for (int l = 1; l <= n; ++l) capacity[l] = macro[l] = 0;
    // At or below the threshold nothing bypasses; p and theta stay as they were, but capacity and
    // macro have already been zeroed.
    if (p <= soil.PMacroThresh) return 0;
    int m = 0;
    if (soil.MacroDepth - dz[1] / 2 > 0) {
        double depth = 0;
        for (int l = 1; l <= n; ++l) {
            depth += dz[l];
            capacity[l] = soil.MacroCapacity * soil.macroporeDecay(l, depth - dz[l] / 2);
            m = l;
            // A layer counts when its midpoint lies above MacroDepth. With 0.2 m layers and
            // MacroDepth 0.45, m ends at 2, since the third midpoint is at 0.5. Testing l == n
            // first keeps dz[l + 1] inside the column.
            if (l == n || soil.MacroDepth - dz[l + 1] / 2 <= depth) break;
        }
    }
    double rest = std::min(p - soil.PMacroThresh, soil.MacroCapacity);
    double total = 0;
    if (m > 0 && rest > 0) {
        for (int l = m; l >= 1 && rest > 0; --l) {
            const double room = (thetaSat[l] - theta[l]) * dz[l] * 1000;
            if (room <= 0) continue;
            const double want = rest * x;
            // Storage is the tightest limit here, so the layer fills exactly to saturation and the
            // remainder moves up.
            if (room < want && room < capacity[l] * x) {
                theta[l] = thetaSat[l];
                macro[l] = room / x;
                rest -= room / x;
                total += room;
            } else if (rest <= capacity[l]) {
                theta[l] += want / (1000 * dz[l]);
                macro[l] = rest;
                total += want;
                // The layer has both room and capacity for everything left, so the layers above
                // get none.
                break;
            } else {
                // Capacity is the limit: with rest 10, x 0.5, capacity 4 and room 5 mm, the layer
                // takes 2 mm and 6 stays in rest.
                theta[l] += capacity[l] * x / (1000 * dz[l]);
                macro[l] = capacity[l];
                rest -= capacity[l];
                total += capacity[l] * x;
            }
        }
    }
    p -= total / x;
    return total;
}

namespace {

// What overlapsOf found of a depth range.
enum class Range { kInvalid, kEmpty, kLayers };

// The layers' overlaps (m) with the depth range upper..lower below the surface, from the
// top, each handed to take(l, overlap); a range below the column ends at its bottom.
template <class Take>
Range overlapsOf(int n, const double* dz, double upper, double lower, Take take) {
    if (lower <= 0 || upper < -1e-4) return Range::kInvalid;
    double columnDepth = 0;
    bool rising = false;  // a layer of negative thickness: the depths below may rise again
    for (int l = 1; l <= n; ++l) {
        columnDepth += dz[l];
        rising = rising || dz[l] < 0;
    }
    // Exactly 9999 selects the column bottom, even in a deeper column.
    if (lower > columnDepth || lower == 9999) lower = columnDepth - 1e-8;
    if (std::fabs(lower - upper) <= 1e-8) return Range::kEmpty;
    double top = 0;
    for (int l = 1; l <= n; ++l) {
        // No layer from the lower depth down overlaps the range.
        if (top >= lower && !rising) break;
        const double bottom = top + dz[l];
        // With layers of 0.1 and 0.2 m and a range of 0.05 to 0.25, the overlaps are 0.05 and
        // 0.15. A layer outside the range gives zero or less and is skipped.
        const double overlap = std::min(bottom, lower) - std::max(top, upper);
        if (overlap > 0) take(l, overlap);
        top = bottom;
    }
    return Range::kLayers;
}

}  // namespace

// Thickness-weighted mean of theta in mode 1, otherwise of theta / theta_sat. An empty range gives
// 1 in either mode; an invalid one, or one that meets no layer, gives nodata.
double meanThetaBetweenDepths(const soiltypeentry& soil, int n, const double* dz,
                              const double* theta, int mode, double upper, double lower,
                              double nodata) {
    double sum = 0, weight = 0;
    switch (overlapsOf(n, dz, upper, lower, [&](int l, double overlap) {
        sum += overlap * (mode == 1 ? theta[l] : theta[l] / soil.theta_sat[l]);
        weight += overlap;
    })) {
        case Range::kInvalid:
            return nodata;
        case Range::kEmpty:
            return 1;
        default:
            return weight > 0 ? sum / weight : nodata;
    }
}

DepthWeights depthWeights(const soiltypeentry& soil, int n, const double* dz, int mode,
                          double upper, double lower, double nodata) {
    DepthWeights w;
    depthWeightsInto(w, soil, n, dz, mode, upper, lower, nodata);
    return w;
}

// Does the theta-independent part of meanThetaBetweenDepths, so the weights can be reused as theta
// changes. Every field set here is overwritten, so w can be refilled.
void depthWeightsInto(DepthWeights& w, const soiltypeentry& soil, int n, const double* dz, int mode,
                      double upper, double lower, double nodata) {
    w.layers.clear();
    w.overlaps.clear();
    w.weight = 0;
    w.fixed = true;
    w.mode = mode;
    // Points into soil's own storage, so soil must outlive w.
    w.thetaSat = soil.theta_sat.data();
    w.value = nodata;
    switch (overlapsOf(n, dz, upper, lower, [&](int l, double overlap) {
        w.layers.push_back(l);
        w.overlaps.push_back(overlap);
        w.weight += overlap;
    })) {
        case Range::kInvalid:
            break;
        case Range::kEmpty:
            w.value = 1;
            break;
        default:
            // fixed stays true where value is already the answer whatever theta is; with a
            // positive weight the mean still has to be computed.
            w.fixed = !(w.weight > 0);
    }
}

// Splits p into infiltration, left in p, and out.excess. mark carries ponding from one call to the
// next: 0.5 or more on entry means the surface is already ponded.
SaturationExcess infiltrationSaturationExcess(const soiltypeentry& soil, int n, bool clayOn, int c,
                                              double gwDistance, double x, const double* dz,
                                              const double* z, const double* theta, double& p,
                                              double& mark, double nodata) {
    SaturationExcess out;
    double depth = -gwDistance;
    if (clayOn && c > 0) {
        depth = z[0] - z[c - 1];
        if (depth <= dz[1]) depth = dz[1] + 0.01;
    }
    depth = std::min(depth, 1.0);
    out.depth = depth;
    const double s = meanThetaBetweenDepths(soil, n, dz, theta, 2, 0, depth, nodata);
    // The storage is counted with the second layer's pore volume; a one-layer soil
    // has only its first.
    const double free = std::max(0.0, (1 - s) * soil.theta_sat[std::min(2, n)]);
    const double limit = 1000 * free;
    const double k = x * soil.getKsat()[1];
    // This exit also protects the divisions below: past it, p / k - 1 is positive.
    if (p <= k || k <= 0 || free <= 0) {
        if (p > limit) {
            out.excess = p - limit;
            p = limit;
            mark = 1;
        } else {
            mark = 0;
        }
        return out;
    }
    double w, v;
    if (mark >= 0.5) {
        w = 1;
        v = 0;
    } else {
        // Fraction of the step that passes before ponding, as in Green-Ampt infiltration. With
        // free 0.2, suction 100, p 40 and k 10 it is (20 / 40) / 3, about 0.17. Above 1, the step
        // ends before ponding and p is left whole.
        v = (free * soil.suction / p) / (p / k - 1);
        if (v > 1) {
            mark = 0;
            return out;
        }
        w = 1 - v;
    }
    const double kw = k * w, a = free * soil.suction, bv = p * v;
    // Continuing that example, kw is 8.33 and bv 6.67, so i is about 25.4 and the excess 14.6.
    double i = kw / 2 + std::sqrt(kw * kw / 4 + (2 * a + bv) * kw + bv * bv);
    i = i > p ? p : std::max(i, 0.0);
    // Infiltration may exceed neither the supply nor the free storage, so this cap follows the one
    // on p.
    i = std::min(i, limit);
    out.excess = p - i;
    p = i;
    mark = 1;
    return out;
}

}  // namespace soilcolumn
