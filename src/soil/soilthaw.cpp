// Frozen-soil diagnostics of one soil column.
#include "soil/soilthaw.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltypeentry.h"

namespace soilcolumn {

// Locates frost in a soil column by comparing layer temperatures with thresholds taken from the
// soil's saturation tables. The thresholds feed both thawDepth and frozenThicknessBelowTable; the
// latter also takes a thaw depth, counted negative downwards. Nothing is kept between calls.
std::vector<double> thresholdTemperatures(const soiltypeentry& soil, double se) {
    const int n = soil.layerCount;
    const int tx = soil.suctionTableSize;
    std::vector<double> out(static_cast<size_t>(n) + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
        const double* tbl = soil.saturationTable(j);
        int k = 1;
        if (!(tbl[1] <= se || tx <= 1)) {
            k = 2;
            while (!(tbl[k] <= se || k >= tx)) ++k;
        }
        // With 100 entries, a hit at entry 5 gives -0.5; a search without a hit ends at the last
        // entry, -10.
        out[j] = -k * 10.0 / tx;
    }
    if (n >= 1) out[0] = out[1];
    return out;
}

int heatSubStepCount(double trialChange1, double tAir, double t1, double seconds, double shortest,
                     double longest) {
    const double change = std::fabs(trialChange1);
    int k = 1;
    // A change of 3 against a surface difference of 4 stops at k = 3, unless shortest ends the
    // growth sooner or longest demands more.
    while ((change > std::fabs(0.25 * (tAir - t1) * k) && seconds / k > shortest) ||
           seconds / k > longest)
        ++k;
    return k;
}

double thawDepth(int n, const double* t, const double* threshold, const double* z, double tLow) {
    double depth = 0;
    for (int j = 1; j < n; ++j) {
        // A deeper crossing overwrites a shallower one, so the deepest counts.
        if (!(t[j] > threshold[j] && threshold[j] >= t[j + 1])) continue;
        const double y = (z[j - 1] + z[j]) / 2;
        const double yBelow = (z[j] + z[j + 1]) / 2;
        const double g = (t[j + 1] - t[j]) / (yBelow - y);
        depth = (threshold[j] - (t[j] - g * y)) / g - z[0];
    }
    if (n >= 1 && t[n] > threshold[n] && threshold[n] >= tLow) depth = z[n] - z[0];
    return depth;
}

double frozenThicknessBelowTable(int n, const double* t, const double* threshold, const double* z,
                                 const double* dz, double thaw, int level) {
    double sum = 0;
    // A layer whose lower boundary lies below the thaw depth counts with its full thickness.
    for (int j = std::max(level, 1); j <= n; ++j)
        if (z[0] - z[j] > -thaw && t[j] <= threshold[j]) sum += dz[j];
    return sum;
}

void firstTemperatureProfile(int n, const double* z, double tAir, double tLow, double* t) {
    for (int k = 1; k <= n; ++k) {
        const double a = (z[0] - (z[k - 1] + z[k]) / 2) / (z[0] - z[n]);
        t[k] = tLow * a + tAir * (1 - a);
    }
}

}  // namespace soilcolumn
