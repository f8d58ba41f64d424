// schneemodellklasse: snow slides: the maximum deposition, the visiting order from the
// highest cell down and the slide pass of every step.
#include <algorithm>
#include <map>
#include <vector>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "surface/elevationcell.h"
#include "surface/snowmod.h"

namespace {

// Scales a storage to factor of its total; the liquid keeps its share.
void scaleStorage(double& S, double& L, double& total, double factor) {
    // Callers make sure total is above 0, as it is the divisor. With total 10, L 2 and factor
    // 0.99, total becomes 9.9, L 1.98 and S 7.92; S is taken as the remainder so that both parts
    // still add up to the total.
    const double scaled = total * factor;
    L = L * scaled / total;
    S = scaled - L;
    total = scaled;
}

// Adds a to a storage; the liquid keeps its share, an empty storage takes it as solid.
void addToStorage(double& S, double& L, double& total, double a) {
    // With total 10, L 2 and a 5, total becomes 15, L 3 and S 12: the liquid grows with the total
    // although a arrives as snow. The test also keeps the division away from a total of 0.
    if (total > 0) {
        const double raised = total + a;
        L = L * raised / total;
        S = raised - L;
        total = raised;
    } else {
        L = 0;
        total = S = a;
    }
}

}  // namespace

// Process 0 sets up the capacity, the visiting order and the rounds; the three mass grids are
// registered on every process. The caller's position moves on by one for each grid registered
// here.
void schneemodellklasse::registerSlideGrids(int& position) {
    if (processNumber == 0) {
        auto ownRows = [&](const std::string& internalName) {
            Matrix data = matrix(1, nrows, 1, ncols, nrows);
            for (int row = 1; row <= nrows; ++row)
                std::fill(data[row], data[row] + ncols + 1, nodata);
            registerGrid(position, "", data, nullptr, 1, internalName, 0, 1, nrows);
            // The registration and the keeping of the grid must use the same position, so it
            // advances only here.
            keepOwnGrid(position++, 1, nrows);
            return data;
        };
        // A max_deposition grid that is already registered is used as it stands. No position is
        // used up for it then, so the grids that follow move up by one.
        const int found = findGrid("max_deposition", false);
        if (found > 0) {
            maxDeposition = (*gridTable)[found].data;
        } else {
            maxDeposition = ownRows("max_deposition");
            // With the default factor 1 and steepest slope 55, a slope of 30 gives 1 - 30/55 =
            // 0.45, and a slope of 60 would give a negative value and is set to 0.
            const double factor = params.maxDepositionFactor, steepest = params.maxDepositionSlope;
            for (int row = 1; row <= nrows; ++row) {
                const ColumnRange range = validColumns[row];
                for (int col = range.first; col <= range.last; ++col) {
                    if (zoneGrid[row][col] == nodata) continue;
                    // Never below 0 (a negative capacity would empty storages), and 0 when no
                    // slope takes deposition.
                    maxDeposition[row][col] =
                        steepest > 0 ? std::max(0.0, factor * (1 - slopeAngle[row][col] / steepest))
                                     : 0;
                }
            }
        }
        elevOrderRow = ownRows("elev_order_row");
        elevOrderCol = ownRows("elev_order_col");
        std::vector<elevationcell> cells;
        for (int row = 1; row <= nrows; ++row)
            for (int col = 1; col <= ncols; ++col)
                if (zoneGrid[row][col] != nodata)
                    cells.push_back(elevationcell{row, col, elevationGrid[row][col]});
        // The sort is ascending and read from the back. Being stable, it leaves cells that compare
        // equal in row order, so they are visited in a repeatable order, the last of them first.
        std::stable_sort(cells.begin(), cells.end());
        slideOrder_.clear();
        slideNeighbours_.clear();
        slideOrder_.reserve(cells.size());
        slideNeighbours_.reserve(cells.size());
        // This loop skips the same nodata cells as the one that filled cells, so k reaches exactly
        // 0 at the end. The n-th valid cell in row order thus holds the row and column of the n-th
        // cell to visit.
        size_t k = cells.size();
        for (int row = 1; row <= nrows; ++row)
            for (int col = 1; col <= ncols; ++col) {
                if (zoneGrid[row][col] == nodata) continue;
                const elevationcell& visit = cells[--k];
                elevOrderRow[row][col] = visit.row;
                elevOrderCol[row][col] = visit.col;
            }
        // Visiting order within each zone: the zones in the order of their highest cells.
        std::map<double, std::vector<const elevationcell*>> byZone;
        // The map sorts its zones by number, so the order in which they first appear from the top
        // down is kept separately.
        std::vector<double> zoneOrder;
        for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
            std::vector<const elevationcell*>& group = byZone[zoneGrid[it->row][it->col]];
            if (group.empty()) zoneOrder.push_back(zoneGrid[it->row][it->col]);
            // The groups point into cells, which must not grow or be sorted again from here on.
            group.push_back(&*it);
        }
        for (double z : zoneOrder) {
            for (const elevationcell* cell : byZone[z]) {
                const int row = cell->row, col = cell->col;
                // The bounds are tested before the grid is read, so cells at the edge may ask for
                // neighbours outside it.
                auto same = [&](int r, int c) {
                    return r >= 1 && r <= nrows && c >= 1 && c <= ncols &&
                           zoneGrid[r][c] != nodata && zoneGrid[r][c] == z;
                };
                // Bit i stands for entry i of the direction arrays in groupSlideRounds and
                // slidePass: up, left, right, down. All three places must keep this order.
                std::uint8_t flags = 0;
                if (same(row - 1, col)) flags |= 1;
                if (same(row, col - 1)) flags |= 2;
                if (same(row, col + 1)) flags |= 4;
                if (same(row + 1, col)) flags |= 8;
                // Row and column are packed into one number counted from 0. With 100 columns, row
                // 3 and column 5 give 204, which slidePass unpacks as 204 / 100 + 1 = 3 and 204 %
                // 100 + 1 = 5.
                slideOrder_.push_back((row - 1) * ncols + (col - 1));
                slideNeighbours_.push_back(flags);
            }
        }
        // Needs the complete order and the neighbour flags of all zones.
        groupSlideRounds();
    }
    auto slideGrid = [&](Output o, const char* internalName) {
        positions_[o] = position;
        return registerOwnGrid(position++, outputs_[o], internalName, false, true, 0);
    };
    inputMass = slideGrid(kInputMass, "input_mass");
    mobileMass = slideGrid(kMobileMass, "mobile_mass");
    depositionGrid = slideGrid(kDeposition, "deposition");
}

// Cells of one round touch no common cell, so they can run in parallel with the result of the
// one-by-one order. In a row of four cells visited as 1, 4, 2, 3, cells 1 and 4 get round 0, cell
// 2 round 1 and cell 3 round 2.
void schneemodellklasse::groupSlideRounds() {
    // A cell's pass reads and writes itself and its neighbours in the zone. Its round is one
    // after the latest round of an earlier cell in visiting order that touched any of them.
    const std::size_t cells = slideOrder_.size();
    // The start value -1 gives a cell whose surroundings are untouched the round 0.
    std::vector<std::int32_t> lastRound(static_cast<std::size_t>(nrows) * ncols, -1);
    std::vector<std::int32_t> round(cells);
    const long steps[4] = {-ncols, -1, 1, ncols};  // up, left, right, down
    std::int32_t rounds = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        const long cell = slideOrder_[k];
        std::int32_t r = lastRound[static_cast<std::size_t>(cell)] + 1;
        for (int i = 0; i < 4; ++i)
            if (slideNeighbours_[k] >> i & 1)
                r = std::max(r, lastRound[static_cast<std::size_t>(cell + steps[i])] + 1);
        // r is above every earlier round found on these cells, so overwriting their entries loses
        // nothing.
        lastRound[static_cast<std::size_t>(cell)] = r;
        for (int i = 0; i < 4; ++i)
            if (slideNeighbours_[k] >> i & 1)
                lastRound[static_cast<std::size_t>(cell + steps[i])] = r;
        round[k] = r;
        rounds = std::max(rounds, r + 1);
    }
    // The cells of each round in visiting order.
    slideRoundStarts_.assign(static_cast<std::size_t>(rounds) + 1, 0);
    // The counts are stored one place further on, so that the running sum turns them into starts.
    // Rounds of 2, 1 and 1 cells give 0, 2, 1, 1 and then 0, 2, 3, 4; the last entry is the number
    // of cells.
    for (std::size_t k = 0; k < cells; ++k)
        ++slideRoundStarts_[static_cast<std::size_t>(round[k]) + 1];
    for (std::size_t i = 1; i < slideRoundStarts_.size(); ++i)
        slideRoundStarts_[i] += slideRoundStarts_[i - 1];
    // One write position per round, without the closing entry; filling in rising k keeps the
    // visiting order within a round.
    std::vector<std::size_t> next(slideRoundStarts_.begin(), slideRoundStarts_.end() - 1);
    slideRounds_.assign(cells, 0);
    for (std::size_t k = 0; k < cells; ++k)
        slideRounds_[next[static_cast<std::size_t>(round[k])]++] = static_cast<std::int32_t>(k);
}

// Runs in three stages: the mass grids are cleared, the snow is released and handed on round by
// round, and what each cell holds at the end goes into its storages.
void schneemodellklasse::slidePass() {
    const double share = params.slideMassFrac, minSlope = params.minSlideSlope;
    const bool onGlacier = glacierFraction && totalOnGlacier;
#pragma omp parallel for schedule(runtime)
    for (long row = gridFirstRow_; row <= gridLastRow_; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            const double v = zoneGrid[row][col] != nodata ? 0 : nodata;
            depositionGrid[row][col] = inputMass[row][col] = mobileMass[row][col] = v;
        }
    }
    // The share is limited to 0..1, so that the weights g and 1 - g below are never negative.
    auto glacierShare = [&](int row, int col) {
        return onGlacier ? std::clamp(glacierFraction[row][col], 0.0, 1.0) : 0.0;
    };
    const int offsets[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};  // up, left, right, down
    const int rounds = static_cast<int>(slideRoundStarts_.size()) - 1;
#pragma omp parallel
    // Every thread runs through all rounds and takes its part of each one. The barrier at the end
    // of the inner loop must stay: a round reads the mobile snow and deposition that the previous
    // rounds left.
    for (int round = 0; round < rounds; ++round) {
#pragma omp for schedule(static)
        for (size_t j = slideRoundStarts_[static_cast<size_t>(round)];
             j < slideRoundStarts_[static_cast<size_t>(round) + 1]; ++j) {
            const size_t k = static_cast<size_t>(slideRounds_[j]);
            const int row = slideOrder_[k] / ncols + 1, col = slideOrder_[k] % ncols + 1;
            double& total = totalStorage[row][col];
            const double totalG = onGlacier ? totalOnGlacier[row][col] : 0;
            double in = 0;
            if ((total > 0 || totalG > 0) && slopeAngle[row][col] >= minSlope) {
                const double g = glacierShare(row, col);
                // The released mass is weighted by area, while each storage loses its full share.
                // With total 100, share 0.01 and g 0.25, in gets 0.75 and total falls to 99. The
                // mass must be taken before scaleStorage changes total.
                if (g < 1 && total > 0) {
                    in = total * share * (1 - g);
                    scaleStorage(solidStorage[row][col], liquidStorage[row][col], total, 1 - share);
                }
                if (totalG > 0 && g > 0) {
                    in += totalG * share * g;
                    scaleStorage(solidOnGlacier[row][col], liquidOnGlacier[row][col],
                                 totalOnGlacier[row][col], 1 - share);
                }
            }
            inputMass[row][col] = in;
            // The mobile part came from cells of earlier rounds.
            const double h = in + mobileMass[row][col];
            // No snow to pass on (h is +0 then, as the mobile snow is never -0): the cell
            // keeps +0 either way below, and its weights are not needed.
            if (h == 0) {
                mobileMass[row][col] = 0;
                continue;
            }
            double w[4], W = 0;
            for (int i = 0; i < 4; ++i) {
                const double v = slideFraction[i + 1][row][col];
                // A weight below 0 (or nodata) and a neighbour outside the zone count as 0.
                w[i] = (slideNeighbours_[k] >> i & 1) && v > 0 ? v : 0;
                W += w[i];
            }
            // Scaled to a sum of 1, the weights pass on all of h: 0.2 and 0.2 become 0.5 and 0.5.
            if (W > 0)
                for (double& x : w) x /= W;
            // Without a neighbour to slide to, the snow stays here as mobile mass and enters the
            // cell's own storage in the last loop.
            if (W <= 0) {
                mobileMass[row][col] = h;
                continue;
            }
            mobileMass[row][col] = 0;
            for (int i = 0; i < 4; ++i) {
                const double p = w[i] * h;
                // This also skips neighbours outside the zone, whose weight is 0, so the grids are
                // never read beyond their edge.
                if (!(p > 0)) continue;
                const int r = row + offsets[i][0], c = col + offsets[i][1];
                const double capacity = maxDeposition[r][c] > 0 ? maxDeposition[r][c] : 0;
                const double d = depositionGrid[r][c] + p;
                if (d <= capacity) {
                    depositionGrid[r][c] = d;
                } else {
                    // With deposition 0.5, p 0.8 and capacity 1, d is 1.3: the deposition becomes
                    // 1 and 0.3 stays mobile. If the neighbour has had its turn already, that
                    // mobile snow is not passed on again in this pass.
                    mobileMass[r][c] += d - capacity;
                    depositionGrid[r][c] = capacity;
                }
            }
        }
    }
    // Each cell takes its own deposition and mobile snow: any order gives the same storages.
#pragma omp parallel for schedule(runtime)
    for (int row = 1; row <= nrows; ++row)
        for (int col = 1; col <= ncols; ++col) {
            if (zoneGrid[row][col] == nodata) continue;
            // Both storages take the full a, as each is a depth on its own part of the cell: with
            // g 0.25 the cell gains 0.75 a + 0.25 a = a.
            const double a = depositionGrid[row][col] + mobileMass[row][col];
            const double g = glacierShare(row, col);
            if (g < 1)
                addToStorage(solidStorage[row][col], liquidStorage[row][col],
                             totalStorage[row][col], a);
            if (g > 0)
                addToStorage(solidOnGlacier[row][col], liquidOnGlacier[row][col],
                             totalOnGlacier[row][col], a);
        }
}
