#include "soil/gwflowkernels.h"

#include <algorithm>

namespace gwflow {

double effectiveThickness(double m, bool frozenGrid, double frozen, bool thawGrid, double thaw,
                          double nodata) {
    if (frozenGrid) return frozen > nodata ? std::max(0.0, m - frozen) : m;
    if (thawGrid) return thaw > nodata ? std::min(m, thaw) : m;
    return m;
}

double sideTransmissivity(double h, double U, double G, double m, double k, bool strictTop) {
    const bool notFull = strictTop ? h < U + 0.01 : h <= U + 0.01;
    return notFull ? (h - U + G) * k : m * k;
}

double faceConductance(FaceSide c, FaceSide n, bool neighbourUsable) {
    if (c.T <= 0) c.T = n.T > 0 && n.h > c.h && c.k > 0 && c.e == 0 ? n.T : 0;
    if (n.T <= 0 && neighbourUsable) n.T = c.T > 0 && c.h > n.h && n.k > 0 && n.e == 0 ? c.T : 0;
    const double sum = c.T + n.T;
    return sum > 0 ? 2 * c.T * n.T / sum : 0;
}

double leakage(double hu, double hl, double Ul, double K) {
    double w;
    if (hl <= hu && hl < Ul)
        w = Ul - hu > 0 ? 0 : std::max(-1.0, Ul - hu);
    else
        w = std::clamp(hl - hu, -1.0, 1.0);
    return w * K;
}

}  // namespace gwflow
