// Per-cell rules of the groundwater flow solver: effective thickness, face conductances,
// leakage between layers, the relaxation factor and the oscillation test. Pure functions.
#pragma once

#include <algorithm>

namespace gwflow {

// Thickness of a layer that carries flow: layer 1 loses its frozen part F (G = max(0, m - F))
// or is limited to the thaw depth D, a positive depth (G = min(m, D)); a missing value
// (at or below nodata) leaves m.
inline double effectiveThickness(double m, bool frozenGrid, double frozen, bool thawGrid,
                                 double thaw, double nodata) {
    if (frozenGrid) return frozen > nodata ? std::max(0.0, m - frozen) : m;
    if (thawGrid) return thaw > nodata ? std::min(m, thaw) : m;
    return m;
}

// Transmissivity of a cell side (m2/s): the saturated part h - U + G of a layer that is not
// full, else the whole thickness m, times k. strictTop selects h < U + 0.01 instead of <=.
inline double sideTransmissivity(double h, double U, double G, double m, double k, bool strictTop) {
    const bool notFull = strictTop ? h < U + 0.01 : h <= U + 0.01;
    return notFull ? (h - U + G) * k : m * k;
}

// One face between a cell c and its east or south neighbour n.
struct FaceSide {
    double T = 0;  // transmissivity of this side
    double h = 0;  // head
    double k = 0;  // conductivity along the face
    double e = 0;  // glacier fraction
};

// Face conductance: each dry side takes the wetter upstream side's transmissivity, then the
// harmonic mean. neighbourUsable: the neighbour exists, is valid and may exchange water.
inline double faceConductance(FaceSide c, FaceSide n, bool neighbourUsable) {
    if (c.T <= 0) c.T = n.T > 0 && n.h > c.h && c.k > 0 && c.e == 0 ? n.T : 0;
    if (n.T <= 0 && neighbourUsable) n.T = c.T > 0 && c.h > n.h && n.k > 0 && n.e == 0 ? c.T : 0;
    const double sum = c.T + n.T;
    return sum > 0 ? 2 * c.T * n.T / sum : 0;
}

// Exchange flux from layer j+1 into layer j (m/s): hu, hl heads of the upper and lower
// layer, Ul the top of the lower layer, K the leakage coefficient (1/s).
double leakage(double hu, double hl, double Ul, double K);

// Relaxation factor from the change h1 - h0 and the previous iterate p, within [1, 2]
// (inline: the sweep asks it for every cell).
inline double adaptiveFactor(double h0, double h1, double p) {
    if (p == h0) return 1;
    double w = 1 + (h1 - h0) / (h0 - p);
    if (w <= 0) w = 1;
    if (w > 2) w = 2;
    return w;
}

// True when the change b of this sub-step reverses the change a of the previous one, both
// beyond m.
inline bool oscillates(double a, double b, double m) {
    return (a > m && b < -m) || (a < -m && b > m);
}

}  // namespace gwflow
