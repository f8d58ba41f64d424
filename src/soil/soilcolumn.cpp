// ColumnScratch: one block of per-layer arrays per thread.
#include "soil/soilcolumn.h"

#include <algorithm>

#include "tables/soiltypeentry.h"

namespace soilcolumn {

namespace {
// Must equal the number of pointers in the constructor's list, otherwise riverConc and its slots
// no longer fit the block.
constexpr int kOwnedArrays = 13;
// Ten slots allow the concentrations to be indexed 1..9 directly.
constexpr int kTracerSlots = 10;
}  // namespace

// Each array has layers + 1 entries, so index n is valid. For 20 layers the block holds 13 * 21 +
// 10 = 283 doubles, and there are 126 hints.
ColumnScratch::ColumnScratch(int layers)
    : n_(layers),
      block_(static_cast<size_t>(kOwnedArrays) * (layers + 1) + kTracerSlots, 0.0),
      hints_(static_cast<size_t>(6) * (layers + 1), 0) {
    ColumnView& c = arrays_;
    c.n = n_;
    double* next = block_.data();
    const size_t stride = static_cast<size_t>(n_) + 1;
    for (double** a :
         {&c.z, &c.theta, &c.thetaStart, &c.thetaMean, &c.psiStart, &c.head, &c.q, &c.lateral,
          &c.riverIn, &c.riverOut, &c.predicted, &c.ksatUsed, &c.bisectionEnd}) {
        *a = next;
        next += stride;
    }
    c.riverConc = next;
    c.suctionHint = hints_.data();
    c.conductivityHint = c.suctionHint + stride;
    c.lowerConductivityHint = c.conductivityHint + stride;
    c.meanConductivityHint = c.lowerConductivityHint + stride;
    c.faceUpperHint = c.meanConductivityHint + stride;
    c.faceLowerHint = c.faceUpperHint + stride;
}

// Returns a copy of the pointers, so all views of one scratch write to the same arrays. It stays
// usable only while both the scratch and soil exist, and the optional caches are left null for the
// caller to set.
ColumnView ColumnScratch::view(const soiltypeentry& soil) const {
    ColumnView c = arrays_;
    c.soil = &soil;
    c.dz = soil.thickness.data();
    c.thetaSat = soil.theta_sat.data();
    c.thetaRes = soil.theta_res.data();
    return c;
}

double relativeConductivity(const soiltypeentry& soil, int t, double theta, double cap) {
    return soil.getConductivityFromTheta(t, theta, cap);
}

double fieldCapacityOf(const ColumnView& c, int j) {
    return c.fieldCapacity ? c.fieldCapacity[j]
                           : c.soil->getThetaFromSuction(j, kFieldCapacitySuction);
}

}  // namespace soilcolumn
