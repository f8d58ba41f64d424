/*
 * Leakage is the head difference, capped at 1 m either way, times K; a negative result flows
 * downward.
 */
#include "soil/gwflowkernels.h"

#include <algorithm>

namespace gwflow {

double leakage(double hu, double hl, double Ul, double K) {
    double w;
    // Lower head below its layer's top: hu 10, hl 7, Ul 9.5 gives -0.5, not -1.
    if (hl <= hu && hl < Ul)
        w = Ul - hu > 0 ? 0 : std::max(-1.0, Ul - hu);
    else
        w = std::clamp(hl - hu, -1.0, 1.0);
    return w * K;
}

}  // namespace gwflow
