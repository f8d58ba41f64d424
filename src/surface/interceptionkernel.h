// Per-cell physics of the interception storage of one vegetation layer: capacity,
// filling with overflow, and evaporation within the layer's limits.
#pragma once

#include <algorithm>

namespace interception {

// Storage capacity (mm) of a layer with leaf area index lai; a class without its own
// capacity per unit of leaf area (negative) takes maxThickness.
inline double capacity(double intercepCap, double lai, double maxThickness) {
    return intercepCap < 0 ? lai * maxThickness : intercepCap * lai;
}

// The covered share of input enters the storage, the rest and the overflow above the
// capacity fall through; returns the throughfall.
inline double fill(double input, double coverage, double cap, double& storage) {
    double throughfall = (1 - coverage) * input;
    storage += coverage * input;
    if (storage > cap) {
        throughfall += storage - cap;
        storage = cap;
    }
    return throughfall;
}

// Evaporation from the storage: methods 1 and 11 within the potential transpiration,
// which they use up; methods 2 and 12 within the potential interception evaporation,
// lowering the potential transpiration by at most its value. lowering receives what
// the potential transpiration loses. Other methods do not evaporate.
inline double evaporate(int method, double& storage, double potTranspiration,
                        double potInterception, double& lowering) {
    double e = 0;
    lowering = 0;
    if (method == 1 || method == 11) {
        e = std::min(storage, potTranspiration);
        lowering = e;
    } else if (method == 2 || method == 12) {
        e = std::min(storage, potInterception);
        lowering = std::min(potTranspiration, e);
    }
    storage -= e;
    return e;
}

}  // namespace interception
