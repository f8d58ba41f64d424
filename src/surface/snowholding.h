// The liquid water holding of a snow pack: melt m turns solid into liquid, and what the
// pack cannot hold (more than CWH times its solid part) leaves as outflow.
#pragma once

namespace snow {

// Returns the outflow, 0 when the pack holds all its liquid.
inline double meltAndDrain(double& S, double& L, double m, double CWH) {
    L += m;
    S -= m;
    if (!(L > CWH * S)) return 0;
    const double out = L - CWH * S;
    L = CWH * S;
    return out;
}

}  // namespace snow
