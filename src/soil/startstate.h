// soilstart: the start state of one soil column: the groundwater layer, water contents in
// equilibrium with the groundwater table, hydraulic heads, the table found in the column,
// and the mean water content of the root zone.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "tables/soiltypeentry.h"

namespace soilstart {

// The latest table lookups of a run of cells (one row), per layer: neighbouring cells of one
// soil mostly look up a suction or water content of the very same bits, whose result is
// then taken again. The lookups only read the soil's tables, so nothing changes.
class LookupMemo {
  public:
    explicit LookupMemo(int n) : entries_(static_cast<size_t>(n + 1) * 2 * kWays) {}
    double thetaFromSuction(const soiltypeentry& soil, int k, double psi) {
        return find(soil, k, 0, psi, [&] { return soil.getThetaFromSuction(k, psi); });
    }
    double suctionFromTheta(const soiltypeentry& soil, int k, double theta) {
        return find(soil, k, 1, theta, [&] { return soil.getSuctionFromTheta(k, theta); });
    }

  private:
    static constexpr int kWays = 4;
    struct Entry {
        const soiltypeentry* soil = nullptr;
        std::uint64_t bits = 0;
        double value = 0;
    };
    // The newest entry first; a miss drops the oldest.
    template <typename Lookup>
    double find(const soiltypeentry& soil, int k, int kind, double x, Lookup lookup) {
        Entry* e = &entries_[(static_cast<size_t>(k) * 2 + kind) * kWays];
        const auto bits = std::bit_cast<std::uint64_t>(x);
        for (int w = 0; w < kWays; ++w)
            if (e[w].soil == &soil && e[w].bits == bits) return e[w].value;
        for (int w = kWays - 1; w > 0; --w) e[w] = e[w - 1];
        e[0] = Entry{&soil, bits, lookup()};
        return e[0].value;
    }
    std::vector<Entry> entries_;
};

// Groundwater index of a column whose table lies depth (m) below the surface; G holds the
// elevations of the surface (0) and of the lower layer boundaries (1..n).
int indexFromDepth(const double* G, int n, double depth);
// Groundwater index of a cold start, the same for every cell, kept within 0..n.
int coldStartIndex(int n, double iniGwLevel);
// theta[0..n]: level 0 the saturated content of layer 1, layers 1..k0 in equilibrium with
// the middle of layer k0 + 1, the layers below saturated. For k0 = n the column has no
// layer below; the equilibrium then refers to tableElevation.
void equilibriumTheta(const soiltypeentry& soil, int n, const double* G, int k0,
                      double tableElevation, double* theta, LookupMemo& memo);
// h[0..n]: the surface, then each layer's middle less its suction.
void hydraulicHeads(const soiltypeentry& soil, int n, const double* G, const double* theta,
                    double* h, LookupMemo& memo);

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
