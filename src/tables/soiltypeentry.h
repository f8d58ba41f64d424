// soiltypeentry: one soil type of "[soil_table]": its layers grouped into horizons,
// van Genuchten and Mualem parameters per layer, macropore, frozen-soil, grain-size and
// thermal parameters, and the hydraulic lookup tables built from them.
// The lookups only read tables built at start-up: safe from parallel cell loops.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "tables/soilhydraulics.h"
#include "tables/tableentry.h"

class soiltypeentry : public tableentry {
  public:
    soiltypeentry() = default;

    // Sizes every per-layer array for layers 0..count and fills it with the defaults of
    // the table (tau 0.5, recession 1, thermal values -1); reserves the fine tables.
    void allocateLayers(int count);

    // 30-point tables of one layer from its parameters (layers 0..layerCount).
    void buildRetentionTables(int layer);
    // Fine saturation, slope and shift tables of one layer; x converts the table
    // argument into suction (handed in by the soil module).
    void buildSuctionTables(int layer, double x);

    double getSuctionFromTheta(int layer, double theta) const {
        return retention[layer].suctionFromTheta(theta);
    }
    // Relative conductivity at the smaller of the two water contents.
    double getConductivityFromTheta(int layer, double thetaA, double thetaB) const {
        return retention[layer].conductivityFromTheta(thetaA < thetaB ? thetaA : thetaB);
    }
    double getThetaFromSuction(int layer, double psi) const {
        return retention[layer].thetaFromSuction(psi);
    }
    double* getKsat() { return ksat.data(); }

    // pow(CapacityRedu, exponent), the decay of the macropore capacity over depth, from the
    // value buildRetentionTables kept for layer's middle where base and exponent are those
    // it used (the same for every cell of the soil), else computed.
    double macroporeDecay(int layer, double exponent) const;
    const double* getKsat() const { return ksat.data(); }

    const double* saturationTable(int layer) const { return fineTable(layer, 0); }
    const double* slopeTable(int layer) const { return fineTable(layer, 1); }
    const double* shiftTable(int layer) const { return fineTable(layer, 2); }
    const soilhydraulics::RetentionTables& retentionTables(int layer) const {
        return retention[layer];
    }

    // |shift| at position N x fraction of the layer's shift table.
    double interpolateInverseSuctionTable(int layer, double fraction) const {
        const double* c = shiftTable(layer);
        const int n = suctionTableSize;
        const double a = n * fraction;
        const double d = std::trunc(a);
        if (d < 0) return std::fabs(c[0]);
        if (d >= n) return std::fabs(c[n]);
        const int i = static_cast<int>(d);
        return std::fabs(c[i + 1] * (a - d) + c[i] * (1 - (a - d)));
    }

    // Relative saturation of liquid water per layer 1..layerCount from the layer
    // temperatures t and water contents theta.
    void computeRelSaturation(double* s, const double* t, const double* theta) const {
        double slope;
        for (int l = 1; l <= layerCount; ++l) relSaturationAndSlope(l, t[l], theta[l], s[l], slope);
    }

    // Slope of that relative saturation per layer; 0 where it is 1 or below the table
    // (a temperature exactly at the table limit is looked up).
    void computeRelSaturationSlope(double* s, const double* t, const double* theta) const {
        double saturation;
        for (int l = 1; l <= layerCount; ++l)
            relSaturationAndSlope(l, t[l], theta[l], saturation, s[l]);
    }

    // Both at once: one shifted temperature and one table position per layer.
    void computeRelSaturationAndSlope(double* s, double* slope, const double* t,
                                      const double* theta) const {
        for (int l = 1; l <= layerCount; ++l)
            relSaturationAndSlope(l, t[l], theta[l], s[l], slope[l]);
    }

    // Volumetric heat capacity per layer: water amount w times b times the mix of
    // liquid (share g) and ice heat capacities, the dry soil's part and the addend a.
    void computeLayerHeatCapacity(const double* t, double* c, const double* g, const double* a,
                                  const double* w, double b, double cw, double ci0,
                                  double ci20) const {
        for (int l = 1; l <= layerCount; ++l)
            c[l] = layerHeatCapacity(l, t[l], g[l], a[l], w[l], b, cw, ci0, ci20);
    }
    // The same for layer l alone.
    double layerHeatCapacity(int l, double t, double g, double a, double w, double b, double cw,
                             double ci0, double ci20) const {
        double ci;
        if (t < -20)
            ci = ci20;
        else if (t < 0)
            ci = ci0 * (t / 20 + 1) + ci20 * (t / -20);
        else
            ci = ci0;
        return w * b * (g * cw + (1 - g) * ci) + DryDensity[l] * DryHeatCapacity[l] + a;
    }

    // Conductivity of partly frozen soil per layer; without liquid shares g the
    // saturated conductivity.
    void computeRelConductivities(double* k, const double* g, const double* theta,
                                  const double* thetaRef) const {
        for (int l = 1; l <= layerCount; ++l) {
            if (!g) {
                k[l] = ksat[l];
                continue;
            }
            double e = theta[l] / thetaRef[l];
            if (e <= 0) e = 0.001;
            if (e > 1) e = 1;
            const double kr = getConductivityFromTheta(l, theta[l], 1.0);
            double f = kr * ksat[l];
            if (f <= 0) f = 1e-23;
            const double frozen = (1 - g[l]) * e;
            k[l] = std::exp(std::log(f) * (1 - frozen) + frozen * lnKMin);
        }
    }

    int method = 0;  // 1 for the one-line form
    double FCap = 0;
    double mSB = 0;
    double mSBFCapShare = 0;  // (mSB - FCap) x 0.01
    double ksat_topmodel = 0;
    double suction = 0;
    int thetaTableSize = 0;
    int conductivityTableSize = 0;
    int layerCount = 0;
    int horizonCount = 0;
    std::vector<int> layersPerHorizon;  // [0] = layerCount, [h] = layers of horizon h

    // Per layer 0..layerCount (element 0 equals element 1).
    std::vector<double> ksat;
    std::vector<double> thickness;  // m
    std::vector<double> theta_sat;
    std::vector<double> theta_res;
    std::vector<double> Par_n;
    std::vector<double> Par_m;
    std::vector<double> alpha;
    std::vector<double> Par_tau;
    std::vector<double> k_recession;
    std::vector<double> DryHeatCapacity;
    std::vector<double> DryDensity;
    std::vector<double> DryThermalConduct;

    double kReduction = 0;  // recession base of the one-line form
    double maxratio = 0;
    double EvapMaxDepth = 0.1;
    double MaxInterflowDepth = 0;
    double ThicknessScaling = 1;
    double totalDepth = 0;
    double PMacroThresh = 1;   // m/s after reading
    double MacroCapacity = 0;  // m/s after reading
    double MacroDepth = 0;
    double CapacityRedu = 1;
    double sand = 0.3333, silt = 0.3333, clay = 0.3334;
    double stones[4] = {0, 0, 0, 0};
    double SU_PAR[11] = {0};
    double KMinFrozenSoil = -1;
    double lnKMin = -20;
    double suctionTableLimit = soilhydraulics::kFineLimit;
    int suctionTableSize = soilhydraulics::kFineSteps;

  private:
    const double* fineTable(int layer, int which) const {
        return fineTables.data() +
               (static_cast<std::size_t>(layer) * 3 + which) * (suctionTableSize + 1);
    }
    // The relative saturation s and its slope of layer l: s is 0 at or below the table
    // limit, the slope only below it.
    void relSaturationAndSlope(int l, double t, double theta, double& s, double& slope) const {
        relSaturationAndSlopeShifted(
            l, t, [&] { return temperatureShift(l, theta); }, s, slope);
    }

  public:
    // The shift of layer l's temperature by the suction that belongs to its relative water
    // content theta.
    double temperatureShift(int l, double theta) const {
        const double c = (theta - theta_res[l]) / (theta_sat[l] - theta_res[l]) * suctionTableSize;
        return soilhydraulics::shiftAt(shiftTable(l), c);
    }
    // relSaturationAndSlope with the shift given by shift(), called only where it is needed.
    template <class Shift>
    void relSaturationAndSlopeShifted(int l, double t, Shift shift, double& s,
                                      double& slope) const {
        if (t > 0) {
            s = 1;
            slope = 0;
        } else if (t < suctionTableLimit) {
            s = slope = 0;
        } else {
            const double shifted = t + shift();
            if (shifted >= 0) {
                s = t <= suctionTableLimit ? 0.0 : 1.0;
                slope = 0;
            } else {
                const soilhydraulics::FinePosition p =
                    soilhydraulics::finePosition(shifted * suctionTableSize / suctionTableLimit);
                s = t <= suctionTableLimit ? 0.0 : p.of(saturationTable(l));
                slope = p.of(slopeTable(l));
            }
        }
    }

    // The relative saturation alone, as relSaturationAndSlopeShifted gives it.
    template <class Shift>
    double relSaturationShifted(int l, double t, Shift shift) const {
        if (t > 0) return 1;
        if (t <= suctionTableLimit) return 0;
        const double shifted = t + shift();
        if (shifted >= 0) return 1;
        return soilhydraulics::finePosition(shifted * suctionTableSize / suctionTableLimit)
            .of(saturationTable(l));
    }

  private:
    std::vector<soilhydraulics::RetentionTables> retention;  // layers 0..layerCount
    std::vector<double> fineTables;                          // per layer: saturation, slope, shift
    // Per layer: the base, the exponent (depth of the layer's middle) and the value of
    // macroporeDecay as buildRetentionTables found them.
    struct Decay {
        double base = 0, exponent = 0, value = 0;
    };
    std::vector<Decay> macroporeDecays;
};
