// surfaceroutingclass: cell class, steepest descent and aspect of a cell, and the flow
// weights of its eight directions.
#include <cmath>

#include "overland/overlandkernels.h"
#include "overland/surfrout.h"

namespace {

// Turns the surface heights around a cell into the fractions of its water sent to each of eight
// directions. computeSlopeAspect runs first: its slope, aspect and cell class are inputs of
// computeFlowWeights, which writes the weights and scales shared ones through normaliseWeights.
// Weights derived from the aspect are tried first, and plain height drops replace them where they
// yield nothing. Direction k runs clockwise from 1 in the north, and bit k - 1 of a neighbour mask
// belongs to it.
constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kColStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};

}  // namespace

void surfaceroutingclass::computeSlopeAspect(int row, int col, double& slope, double& aspect,
                                             int& cellClass, int /*step*/) {
    slope = aspect = 0;
    cellClass = 0;
    if (riverCell(row, col)) {
        cellClass = kRiverCell;
        return;
    }
    const size_t i = static_cast<size_t>(row) * (ncols + 1) + col;
    const bool inner = innerMask_[i] != 0;
    const unsigned positive = positiveNeighbours_[i];
    auto usable = [positive](int k) { return ((positive >> (k - 1)) & 1u) != 0; };
    cellClass = inner ? kInnerCell : kBorderCell;
    const double L = cellsize;
    const double straight = L, diagonal = 1.414 * L;
    const NeighbourSurface neighbour(*this, row, col);
    const double sc = neighbour.centre();
    double s[9];
    overland::SteepestDrop steepest;
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) {
        // A neighbour that can't be used still enters the comparison, with a drop low enough to
        // lose to a real one.
        double drop = -9999;
        s[k] = 0;
        if (usable(k)) {
            s[k] = neighbour(k, true);
            drop = (sc - s[k]) / (overland::diagonal(k) ? diagonal : straight);
        }
        steepest.add(k, drop);
    }
    slope = steepest.best;
    // Direction 1 gives 0 degrees and direction 3 gives 90.
    aspect = (steepest.direction - 1) * 45.0;
    if (steepest.ties < 2) return;
    if (inner) {
        aspect = overland::aspectFromGradients((s[3] - s[7]) / (2 * L), (s[1] - s[5]) / (2 * L));
        return;
    }
    // Missing sides are mirrored from the opposite elevation.
    auto side = [&](int k, int opposite) {
        if (usable(k)) return s[k];
        // With sc = 10 and an opposite height of 8 the missing side becomes 12, so the gradient
        // (12 - 8) / (2 * L) equals the one-sided (10 - 8) / L.
        if (usable(opposite))
            return 2 * sc - grids.elevation[row + kRowStep[opposite]][col + kColStep[opposite]];
        return sc;
    };
    const double gEw = (side(3, 7) - side(7, 3)) / (2 * L);
    const double gNs = (side(1, 5) - side(5, 1)) / (2 * L);
    // A zero slope makes computeFlowWeights skip the aspect and compare the drops.
    if (gEw == 0 && gNs == 0) {
        slope = aspect = 0;
        return;
    }
    slope = std::atan(std::sqrt(gEw * gEw + gNs * gNs)) * 57.29577951307855;
    aspect = overland::aspectFromGradients(gEw, gNs);
}

// Weights are not negative, so sum is positive here: a zero weight stays 0 and a sum of 1
// leaves every weight as it is, and those quotients are not computed.
void surfaceroutingclass::normaliseWeights(int row, int col, double* w, double sum) {
    if (sum != 1)
        for (int k = 1; k <= 8; ++k)
            if (w[k] != 0) w[k] /= sum;
    if (fpeFlag == 1)
        for (int k = 1; k <= 8; ++k) reportFpe(row, col, 0, k, w[k], sum, 0, 0, 0);
}

void surfaceroutingclass::computeFlowWeights(int row, int col, int& cellClass, int step,
                                             double slope, double aspect) {
    // River cells keep the weights and velocity entries they already had.
    if (cellClass == kRiverCell) return;
    double* w = grids.weights[row][col];
    double previous[9];
#pragma GCC unroll 8
    for (int k = 1; k <= 8; ++k) {
        previous[k] = w[k];
        w[k] = 0;
    }
    const size_t i = static_cast<size_t>(row) * (ncols + 1) + col;
    const unsigned valid = validNeighbours_[i];
    const NeighbourSurface neighbour(*this, row, col);
    const double sc = neighbour.centre();
    const unsigned positive = positiveNeighbours_[i];
    auto neighbourHeight = [&](int k) { return neighbour(k, (positive >> (k - 1)) & 1u); };
    const bool single = settings.method == 2 || settings.method >= 4;
    int main = 0;
    bool done = false;
    if (cellClass == kInnerCell && slope != 0) {
        double sum = 0;
        if (single) {
            // The main direction alone takes it all; the side weights stay 0, so the sum is
            // the main weight.
            main = overland::sectorOf(aspect);
            // An uphill main direction leaves the sum at 0, which leads to the drops below; a
            // level one still takes everything.
            w[main] = sc - neighbourHeight(main) < 0 ? 0 : 1;
            sum = w[main];
        } else {
            const overland::SectorShares shares = overland::sectorShares(aspect, true);
            main = shares.direction;
            w[main] = shares.main;
            // With positive curvature only the main share remains, and normalising raises it to 1.
            if (grids.curvature[row][col] <= 0) {
                w[overland::counterClockwise(main)] = shares.counterClockwise;
                w[overland::clockwise(main)] = shares.clockwise;
            }
#pragma GCC unroll 8
            for (int k = 1; k <= 8; ++k) {
                // Shares pointing uphill are removed before summing, so the others grow: 0.6 and
                // 0.1 become about 0.86 and 0.14.
                if (w[k] > 0 && sc - neighbourHeight(k) < 0) w[k] = 0;
                sum += w[k];
            }
        }
        if (sum != 0) {
            normaliseWeights(row, col, w, sum);
            done = true;
        } else {
            cellClass = kBorderCell;
        }
    }
    // Every weight is still 0 here, also after a failed attempt by aspect.
    if (!done) {
        main = 0;
        double best = 0, sum = 0;
        for (int k = 1; k <= 8; ++k) {
            if (!((valid >> (k - 1)) & 1u)) continue;
            const double drop = sc - neighbourHeight(k);
            // Drops up to 1e-5 count as level, so a pit or flat cell ends with main 0 and no
            // outflow.
            if (drop > 1e-5) w[k] = overland::diagonal(k) ? drop / 1.4142135 : drop;
            // The strict comparison lets the lowest direction number win a tie.
            if (w[k] > best) {
                best = w[k];
                main = k;
            }
            sum += w[k];
        }
        if (single) {
            for (int k = 1; k <= 8; ++k) w[k] = 0;
            if (main > 0) w[main] = 1;
        } else if (sum > 0) {
            normaliseWeights(row, col, w, sum);
        }
    }
    double* v = grids.velocity[row][col];
    v[kMainDirection] = main;
    v[kSurfaceElevation] = grids.elevation[row][col] + grids.surfaceStorage[row][col] / 1000;
    int unchanged = 0;
    if (step > 0) {
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k) unchanged += std::fabs(w[k] - previous[k]) <= 0.01;
    }
    // Slot 0 belongs to no direction and holds the count of steady weights, 0 at step 0;
    // steepestSingleDirection fills the same slots, so both must agree.
    w[0] = unchanged;
}
