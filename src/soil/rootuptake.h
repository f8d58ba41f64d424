// Root-water uptake of one vegetation layer over the rooted soil layers, with drought
// and wetness stress, and soil evaporation from the top layers.
#pragma once

class soiltypeentry;

namespace soilcolumn {

// Land-use values of the vegetation layer's class.
struct UptakeParameters {
    double rootDist = 0;      // a, shape of the root distribution
    double hReduDry = 0;      // m, suction where drought stress begins
    double tReduWet = 1;      // share of theta_sat where wetness stress begins
    double limitReduWet = 1;  // uptake factor at saturation
};

// Per-layer arrays (1..n) written by the distribution.
struct UptakeArrays {
    double* rootShare;  // rooted share of the root depth
    double* transp;     // transpiration, m/s
    double* evap;       // soil evaporation, m/s
    double* weights;    // uptake weights
    double* totals;     // cell totals: [0] evaporation, [l] transpiration
    double unmet = 0;   // evaporation demand no layer could serve, m/s
};

// The water content of layer l below which drought stress reduces the uptake: theta at
// suction hReduDry, or a third of the way from theta_res to theta_sat where that is not
// above theta_res.
double droughtTheta(const soiltypeentry& soil, int l, double hReduDry, const double* thetaSat,
                    const double* thetaRes);

// rootDepth (m) is raised to the first layer's thickness; v the vegetation coverage;
// pt and pe potential transpiration and evaporation (m/s). dry (1..n), when given, holds
// droughtTheta of every layer for u.hReduDry. Returns the number of rooted layers.
int distributeEvapotranspiration(const soiltypeentry& soil, int n, const UptakeParameters& u,
                                 double pe, double dt, double evapMaxDepth, double& rootDepth,
                                 double v, double pt, const double* dz, const double* thetaSat,
                                 const double* thetaRes, const double* theta, const double* z,
                                 int g, UptakeArrays& out, const double* dry = nullptr);

}  // namespace soilcolumn
