// Per-cell rules of the groundwater flow solver: effective thickness, face conductances,
// leakage between layers, the relaxation factor and the oscillation test. Pure functions.
#pragma once

namespace gwflow {

// Thickness of a layer that carries flow: layer 1 loses its frozen part F (G = max(0, m - F))
// or is limited to the thaw depth D, a positive depth (G = min(m, D)); a missing value
// (at or below nodata) leaves m.
double effectiveThickness(double m, bool frozenGrid, double frozen, bool thawGrid, double thaw,
                          double nodata);

// Transmissivity of a cell side (m2/s): the saturated part h - U + G of a layer that is not
// full, else the whole thickness m, times k. strictTop selects h < U + 0.01 instead of <=.
double sideTransmissivity(double h, double U, double G, double m, double k, bool strictTop);

// One face between a cell c and its east or south neighbour n.
struct FaceSide {
    double T = 0;  // transmissivity of this side
    double h = 0;  // head
    double k = 0;  // conductivity along the face
    double e = 0;  // glacier fraction
};

// Face conductance: each dry side takes the wetter upstream side's transmissivity, then the
// harmonic mean. neighbourUsable: the neighbour exists, is valid and may exchange water.
double faceConductance(FaceSide c, FaceSide n, bool neighbourUsable);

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
