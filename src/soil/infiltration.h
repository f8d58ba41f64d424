// Water entering a soil column before the Richards iteration: the bypass into
// macropores and the saturation-front infiltration rule at the surface.
#pragma once

#include <cstddef>
#include <vector>

class soiltypeentry;

namespace soilcolumn {

// Fills the macropore layers from the deepest one up with the input above the soil's
// threshold. p: input rate (m/s), lowered by what the macropores take; x = 1000 dt
// converts m/s to mm per step; capacity and macro (m/s) and theta per layer 1..n.
// Returns the water put into macropores in mm.
double macroporeInfiltration(double& p, const soiltypeentry& soil, int n, const double* dz,
                             double* capacity, const double* thetaSat, double x, double* theta,
                             double* macro);

// Thickness-weighted mean water content between two depths below the surface (m):
// theta for mode 1, theta / theta_sat otherwise; nodata for a lower depth <= 0 or an
// upper depth above the surface; 1 for depths at most 1e-8 apart.
double meanThetaBetweenDepths(const soiltypeentry& soil, int n, const double* dz,
                              const double* theta, int mode, double upper, double lower,
                              double nodata);

// The layers' overlaps with one depth range of meanThetaBetweenDepths, found once for a
// soil: mean() then gives meanThetaBetweenDepths' bits for any contents at the cost of
// the weighted sum alone.
struct DepthWeights {
    bool fixed = true;  // the mean does not depend on the contents: it is value
    double value = 0;
    int mode = 1;
    const double* thetaSat = nullptr;  // mode 2 only
    std::vector<int> layers;           // the overlapping layers, from the top
    std::vector<double> overlaps;      // their overlaps, m
    double weight = 0;                 // the overlaps' sum in that order
    double mean(const double* theta) const {
        if (fixed) return value;
        double sum = 0;
        for (size_t i = 0; i < layers.size(); ++i) {
            const int l = layers[i];
            sum += overlaps[i] * (mode == 1 ? theta[l] : theta[l] / thetaSat[l]);
        }
        return sum / weight;
    }
};
DepthWeights depthWeights(const soiltypeentry& soil, int n, const double* dz, int mode,
                          double upper, double lower, double nodata);
// depthWeights into w, whose arrays keep their memory (no allocation once they have held n).
void depthWeightsInto(DepthWeights& w, const soiltypeentry& soil, int n, const double* dz, int mode,
                      double upper, double lower, double nodata);

// The result of the saturation-front rule; amounts in mm per step.
struct SaturationExcess {
    double depth = 0;   // depth of the storage considered, m
    double excess = 0;  // runoff
};

// Lets p (mm per step) infiltrate up to the free storage down to the groundwater table
// or the clay layer c (with clayOn), after the saturation front; mark is the cell's
// "infiltration_saturation" value, updated.
SaturationExcess infiltrationSaturationExcess(const soiltypeentry& soil, int n, bool clayOn, int c,
                                              double gwDistance, double x, const double* dz,
                                              const double* z, const double* theta, double& p,
                                              double& mark, double nodata);

}  // namespace soilcolumn
