// Per-cell formulas of the overland flow: the sector split of the flow by the aspect, the
// plan curvature of a 3x3 window, the roughness coefficient, the capped velocity, the
// internal sub-step plan and the linear storage; plain functions of cell values.
#pragma once

#include <algorithm>
#include <cmath>

namespace overland {

// Direction numbers 1..8 clockwise from north; their counter-clockwise and clockwise
// neighbour directions.
inline int counterClockwise(int d) { return d == 1 ? 8 : d - 1; }
inline int clockwise(int d) { return d == 8 ? 1 : d + 1; }
inline bool diagonal(int d) { return d % 2 == 0; }

// The split of a cell's outflow between the sector direction of its aspect and its two side
// directions, normalised to a sum of 1 (all 0 when nothing is left).
struct SectorShares {
    int direction = 0;
    double main = 0, counterClockwise = 0, clockwise = 0;
};
// aspect in degrees clockwise from north; sides false: the main direction alone.
SectorShares sectorShares(double aspect, bool sides);
// The sector direction of an aspect (8 also for an aspect that compares false).
inline int sectorOf(double aspect) {
    if (aspect < 22.5 || aspect >= 337.5) return 1;
    if (aspect < 67.5) return 2;
    if (aspect < 112.5) return 3;
    if (aspect < 157.5) return 4;
    if (aspect < 202.5) return 5;
    if (aspect < 247.5) return 6;
    if (aspect < 292.5) return 7;
    return 8;
}

// The steepest of a cell's drops offered in direction order: the first largest, and how
// many drops equal it (a NaN drop counts for none).
struct SteepestDrop {
    double best = -1e300;
    int direction = 0, ties = 0;
    void add(int k, double drop) {
        if (drop > best) {
            best = drop;
            direction = k;
            ties = 1;
        } else if (drop == best) {
            ++ties;
        }
    }
};

// Aspect (degrees clockwise from north) from the central differences of a window,
// gEw = (s_E - s_W) / 2L and gNs = (s_N - s_S) / 2L.
double aspectFromGradients(double gEw, double gNs);

// Plan curvature [1/m] of the window z[row][col] (row 0 north, col 0 west) of cell size L.
double planCurvature(const double z[3][3], double L);

// Land-use values of the roughness of one cell.
struct Roughness {
    int cultivation = 3;  // 1 conserving, 2 nonconserving, 3 other
    double kSoil = 0;     // Strickler coefficient of the soil
    double coeff1[3] = {0, 0, 0}, coeff2[3] = {0, 0, 0};
    double stemDiameter = 0, cropDistX = 0, cropDistY = 0, cWR = 0;
};
// Iteration limits of the vegetation drag.
struct DragLimits {
    double anlMaxError = 0;
    int anlMaxSteps = 0;
    double minCropDepth = 0;
};
// Strickler coefficient k of cultivations 1 and 2, which depends on the flow.
double flowStricklerCoefficient(const Roughness& land, const DragLimits& limits, double v, double y,
                                double cover, double r);
// Strickler coefficient k for velocity v [m/s], depth y [m], residue cover c and the square
// root r of the slope. Inline: the other cultivations' soil value is asked for in every
// iteration of the velocity.
inline double stricklerCoefficient(const Roughness& land, const DragLimits& limits, double v,
                                   double y, double cover, double r) {
    if (land.cultivation != 1 && land.cultivation != 2) return land.kSoil;
    return flowStricklerCoefficient(land, limits, v, y, cover, r);
}

// The depth term h^0.66667 of the velocity of the simple method; cappedVelocityOfPower takes
// it so that a cell's directions share one power.
inline double depthPower(double h) { return std::pow(h, 0.66667); }
inline double cappedVelocityOfPower(double W, double shortestStep, double hPower, double r) {
    return std::min(W / (20 * shortestStep), 10 * hPower * r);
}
// Velocity of the simple method: the Manning form with k = 10, capped so that water crosses
// at most a twentieth of the flow length W per shortest sub-step.
inline double cappedVelocity(double W, double shortestStep, double h, double r) {
    return cappedVelocityOfPower(W, shortestStep, depthPower(h), r);
}

// The internal sub-steps of one driver sub-step of T seconds from the shortest travel time.
struct SubStepPlan {
    double dt = 0;  // length of an internal sub-step [s]
    int count = 0;  // trunc(T / dt) + 1
};
SubStepPlan planSubSteps(double T, double travelTime, double shortest, double longest);
// The recompute mark that follows mark b.
int nextMark(int b, int count, double T, double longest);

// Outflow of a linear storage after one step of dt minutes with recession constant k
// [minutes], inflow I and previous outflow G.
double linearStorage(double inflow, double previous, double k, double dt);

}  // namespace overland
