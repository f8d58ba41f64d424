// soiltypeentry: per-layer storage and the building of its hydraulic tables.
#include "tables/soiltypeentry.h"

#include <bit>
#include <cstdint>

// Holds the per-layer storage of a soil type and the values precomputed from its parameters. The
// arrays are sized first, then filled by the reader, and only then can the two build methods run,
// since they read the parameters in place. Element 0 is a real slot, so a count of 3 gives arrays
// of 4.
void soiltypeentry::allocateLayers(int count) {
    layerCount = count;
    const std::size_t size = static_cast<std::size_t>(count) + 1;
    for (std::vector<double>* v :
         {&ksat, &thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha})
        v->assign(size, 0.0);
    Par_tau.assign(size, 0.5);
    k_recession.assign(size, 1.0);
    DryHeatCapacity.assign(size, -1.0);
    DryDensity.assign(size, -1.0);
    DryThermalConduct.assign(size, -1.0);
    retention.assign(size, soilhydraulics::RetentionTables{});
    macroporeDecays.assign(size, Decay{});
    fineTables.assign(size * 3 * (static_cast<std::size_t>(suctionTableSize) + 1), 0.0);
}

void soiltypeentry::buildRetentionTables(int layer) {
    retention[layer].build(theta_sat[layer], theta_res[layer], alpha[layer], Par_n[layer],
                           Par_m[layer], Par_tau[layer]);
    if (layer < 1) return;
    // The depth of the layer's middle as the macropore infiltration sums it.
    double depth = 0;
    for (int l = 1; l <= layer; ++l) depth += thickness[l];
    // Half the layer's own thickness is taken back: thicknesses 0.1, 0.2 and 0.3 sum to 0.6 for
    // layer 3, so its middle lies at 0.45.
    const double exponent = depth - thickness[layer] / 2;
    macroporeDecays[layer] = {CapacityRedu, exponent, std::pow(CapacityRedu, exponent)};
}

double soiltypeentry::macroporeDecay(int layer, double exponent) const {
    if (static_cast<std::size_t>(layer) < macroporeDecays.size()) {
        const Decay& d = macroporeDecays[layer];
        // Bits are compared so that a hit returns exactly what pow gave for the same arguments; a
        // CapacityRedu changed after the build misses and is computed.
        if (std::bit_cast<std::uint64_t>(d.base) == std::bit_cast<std::uint64_t>(CapacityRedu) &&
            std::bit_cast<std::uint64_t>(d.exponent) == std::bit_cast<std::uint64_t>(exponent))
            return d.value;
    }
    return std::pow(CapacityRedu, exponent);
}

void soiltypeentry::buildSuctionTables(int layer, double x) {
    double* a = fineTables.data() + static_cast<std::size_t>(layer) * 3 * (suctionTableSize + 1);
    soilhydraulics::buildFineTables(alpha[layer], Par_n[layer], Par_m[layer], x, a,
                                    a + (suctionTableSize + 1), a + 2 * (suctionTableSize + 1));
}
