// LakeTable: construction, lookups and the table file.
#include "routing/laketable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/replacingfile.h"

namespace {

// Counts of whole steps: a depth that is a multiple of the step up to rounding counts
// that many steps.
constexpr double kStepTolerance = 1e-9;

// n1 to n3 count the steps per zone; h1 and h2 are the depths that the first two zones cover.
struct Zones {
    int n1 = 0, n2 = 0, n3 = 0;
    double h1 = 0, h2 = 0;
};

// Depth 20 gives 400 steps for the first 4 m, 500 for the next 10 m and 6 / 0.05 = 120 for the
// rest, hence entryCount 1021 with the bottom.
Zones zonesFor(double depth) {
    Zones z;
    double rest = 0;
    if (depth >= 4) {
        z.n1 = 400;
        z.h1 = 4;
        rest = depth - 4;
    } else {
        z.n1 = static_cast<int>(std::floor(depth / 0.01 + kStepTolerance));
        z.h1 = depth;
    }
    // A depth below one step still gets the top entry, so that with the bottom there are two rows
    // to interpolate between.
    z.n1 = std::max(z.n1, 1);
    if (rest >= 10) {
        z.n2 = 500;
        z.h2 = 10;
    } else {
        z.n2 = static_cast<int>(std::floor(rest / 0.02 + kStepTolerance));
        z.h2 = rest;
    }
    // Rounded up, unlike the zones above, so that a partial last step keeps an entry of its own;
    // the tolerance is subtracted so that a whole multiple does not gain one.
    z.n3 = static_cast<int>(std::ceil((rest - z.h2) / 0.05 - kStepTolerance));
    z.n3 = std::max(z.n3, 0);
    return z;
}

}  // namespace

int LakeTable::entryCount(double depth) {
    const Zones z = zonesFor(depth);
    return z.n1 + z.n2 + z.n3 + 1;
}

void LakeTable::build(double top, double bottom, std::vector<double> grounds, double cellArea) {
    const Zones z = zonesFor(top - bottom);
    levels.clear();
    for (int i = 0; i < z.n1; ++i) levels.push_back(top - 0.01 * i);
    for (int i = 0; i < z.n2; ++i) levels.push_back(top - z.h1 - 0.02 * i);
    for (int i = 0; i < z.n3; ++i) levels.push_back(top - z.h1 - z.h2 - 0.05 * i);

    // Volume below a level: the cells whose ground lies below it, each holding
    // level - ground; sorted grounds with running sums give it per entry in log time.
    std::sort(grounds.begin(), grounds.end());
    // below[k] is the sum of the k lowest grounds. Grounds 1, 2 and 4 at level 3 give k = 2 and 2
    // * 3 - 3 = 3 m of water over one cell area.
    std::vector<double> below(grounds.size() + 1, 0.0);
    for (size_t k = 0; k < grounds.size(); ++k) below[k + 1] = below[k] + grounds[k];
    volumes.clear();
    for (double level : levels) {
        const size_t k = static_cast<size_t>(
            std::lower_bound(grounds.begin(), grounds.end(), level) - grounds.begin());
        volumes.push_back(cellArea * (static_cast<double>(k) * level - below[k]));
    }
    levels.push_back(bottom);
    volumes.push_back(0.0);
}

double LakeTable::interpolate(double x, const std::vector<double>& from,
                              const std::vector<double>& to) {
    const int count = static_cast<int>(from.size());
    if (count < 2) return count == 1 ? to[0] : 0.0;
    int i = 0;
    // Picks the pair of rows around x. Values above the first or below the last row keep the end
    // pair, which extrapolates.
    if (!(x >= from[1] || count <= 2)) {
        // First i in 1 .. count - 2 with from[i + 1] <= x; the columns descend.
        int lo = 1, hi = count - 2;
        i = count - 2;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            if (from[static_cast<size_t>(mid) + 1] <= x) {
                i = mid;
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
    }
    const double upper = from[static_cast<size_t>(i)], lower = from[static_cast<size_t>(i) + 1];
    // Levels with no ground below them all have volume 0, so equal neighbours do occur and would
    // divide by zero.
    if (upper == lower) return to[static_cast<size_t>(i) + 1];
    // With from 10 and 8, to 100 and 60, x = 9.5 gives (0.5 * 60 + 1.5 * 100) / 2 = 90.
    return ((upper - x) * to[static_cast<size_t>(i) + 1] +
            (x - lower) * to[static_cast<size_t>(i)]) /
           (upper - lower);
}

bool LakeTable::write(const std::string& fileName, int lakeNumber) const {
    ReplacingFile out;
    if (!out.open(fileName, "w")) return false;
    std::FILE* file = out.get();
    std::fprintf(file, "waterlevel-volume-table lake %d\n", lakeNumber);
    std::fputs("Level[m a.s.l.]\tVolume[m^3]\n", file);
    for (size_t k = 0; k < levels.size(); ++k)
        std::fprintf(file, "%g\t%g\n", levels[k], volumes[k]);
    return out.close() && out.commit();
}
