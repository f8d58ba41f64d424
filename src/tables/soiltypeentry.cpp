// soiltypeentry: per-layer storage and the building of its hydraulic tables.
#include "tables/soiltypeentry.h"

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
    fineTables.assign(size * 3 * (static_cast<std::size_t>(suctionTableSize) + 1), 0.0);
}

void soiltypeentry::buildRetentionTables(int layer) {
    retention[layer].build(theta_sat[layer], theta_res[layer], alpha[layer], Par_n[layer],
                           Par_m[layer], Par_tau[layer]);
}

void soiltypeentry::buildSuctionTables(int layer, double x) {
    double* a = fineTables.data() + static_cast<std::size_t>(layer) * 3 * (suctionTableSize + 1);
    soilhydraulics::buildFineTables(alpha[layer], Par_n[layer], Par_m[layer], x, a,
                                    a + (suctionTableSize + 1), a + 2 * (suctionTableSize + 1));
}
