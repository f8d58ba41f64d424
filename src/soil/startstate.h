// soilstart: the start state of one soil column: the groundwater layer, water contents in
// equilibrium with the groundwater table, hydraulic heads, the table found in the column,
// and the mean water content of the root zone.
#pragma once

#include "tables/soiltypeentry.h"

namespace soilstart {

// Groundwater index of a column whose table lies depth (m) below the surface; G holds the
// elevations of the surface (0) and of the lower layer boundaries (1..n).
int indexFromDepth(const double* G, int n, double depth);
// Groundwater index of a cold start, the same for every cell, kept within 0..n.
int coldStartIndex(int n, double iniGwLevel);
// theta[0..n]: level 0 the saturated content of layer 1, layers 1..k0 in equilibrium with
// the middle of layer k0 + 1, the layers below saturated. For k0 = n the column has no
// layer below; the equilibrium then refers to tableElevation.
void equilibriumTheta(const soiltypeentry& soil, int n, const double* G, int k0,
                      double tableElevation, double* theta);
// h[0..n]: the surface, then each layer's middle less its suction.
void hydraulicHeads(const soiltypeentry& soil, int n, const double* G, const double* theta,
                    double* h);

// The groundwater table found by scanning the column from layer n - 1 upwards.
struct TableScan {
    double distance = 0;  // m, table minus surface
    int level = 0;        // layer holding the table, 0 for none
    double thetaInGroundwaterLayer = 0;
};
TableScan scanTable(const soiltypeentry& soil, int n, const double* G, const double* theta);

// Mean water content down to rootDepth (m), divided by rootDepth; theta[1] when
// rootDepth is not above 0.
double rootZoneTheta(int n, const double* dz, const double* theta, double rootDepth);

}  // namespace soilstart
