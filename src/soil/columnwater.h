// Water movement in one soil column: hydraulic heads, conductivities and Darcy fluxes
// with interflow and drainage, the flux limiter, the saturation corrections, the
// water-content update, and the damped iteration that runs them.
#pragma once

#include "core/vecmath.h"
#include "soil/soilcolumn.h"

namespace soilcolumn {

struct RiverCell;

// Flux through the face between two layers, positive upward.
inline double darcyFlux(double k, double hUpper, double hLower, double dzUpper, double dzLower) {
    return k * (hLower - hUpper) / ((dzUpper + dzLower) / 2);
}

// The layer where the search for river-exchanging layers below start ends (<= n).
int visitedDepth(const ColumnView& c, int start);

// Heads of the visited layers; the suctions at the start contents when iterationFlag is 0.
void computeHydraulicHeads(ColumnView& c, const WaterCell& cell, int iterationFlag);

// q_0..q_{n-1}, L and the drainage flow; with the groundwater model the river exchange
// of river (none: no exchange). input: water input at the surface, m/s, downward.
void computeConductivitiesAndFluxes(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                                    double input, double dt, RiverCell* river);

// The limited q_j of face j; may lower L_j.
double limitInterlayerFlux(ColumnView& c, int j, double qUpper, double qj, double qLower,
                           double dt);

// q_j := limitInterlayerFlux for faces 1..faces, from the top (q_{j-1} already limited).
void limitFluxes(ColumnView& c, int faces, double dt);

// Corrects q, L, I, X and the cell's river totals so that no layer leaves its limits.
void correctFluxesForSaturation(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                                int maxPasses, double dt);

// New contents of the visited layers and their iteration mean; the largest change.
double updateTheta(ColumnView& c, const WaterCell& cell, int iteration, double dt, int& averaging);

struct RichardsResult {
    int passes = 0;
    double change = 0;
};

// The iteration of one internal step: heads, fluxes, corrections, update, until the
// change falls to the tolerance or the iteration limit is reached.
RichardsResult solveRichards(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                             double input, double dt, RiverCell* river);

// The widest copy solveRichards may run (by default the processor's widest: AVX-512,
// AVX2 or the plain one); every copy gives the same bits.
void allowIterationLanes(vecmath::Lanes widest);

}  // namespace soilcolumn
