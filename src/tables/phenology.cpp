// Dynamic phenology: once a day every cell advances its forcing and chilling sums, its
// season start (TStart), its sample days and its leaf fall by the rules of its class's
// method (DynamicPhenology_1 to _4, tables/phenologyrules.h).
#include "core/modelobject.h"
#include "core/parallel.h"
#include "tables/landuseentry.h"
#include "tables/parametergrids.h"
#include "tables/phenologyrules.h"

namespace {
using PG = ParameterGridState;
}  // namespace

// Runs in two stages: a serial pass over the class table resets forcing flags, then a parallel
// pass over the rows takes every vegetation layer of each valid cell, picks the class from that
// layer's land-use grid and hands the cell's state and the day's inputs to phenology::advanceCell.
// Sums carry over from day to day, so a second call for the same day would advance them again.
void advanceDynamicPhenology(modelobject& model, ParameterGridState& state,
                             const std::vector<Matrix>& landuseLayers, int d, int layers) {
    PG& st = state;
    if (model.landuseTable == nullptr || st.layers < 1) return;
    // Entry 0 carries the number of classes in its code field; the classes themselves are entries
    // 1..classCount.
    const int classCount = model.landuseTable[0].code;
    for (int i = 1; i <= classCount; ++i) {
        landuseentry& c = model.landuseTable[i];
        // Done before the parallel loop because the flag belongs to the class, which many cells
        // share; inside the loop the table is only read through a const pointer.
        if ((c.method == 4 && d == c.DP2_t0_dorm) || (c.method == 6 && d == c.DP4_t0_dorm))
            c.setForcingFlag(false);
    }
    // The state's grids exist only for layers 1..st.layers: with 3 made and 5 asked for, 3 are
    // advanced.
    if (layers > st.layers) layers = st.layers;

    const double nd = model.nodata;
    const Matrix zones = (*model.gridTable)[1].data;
    const Matrix temperature = st.temperatureAvg, t7 = st.movingAvg7, leafFall = st.leafFall,
                 theta = st.meanThetaInRootZone;
    const Matrix3d counter = st.movingAvg7Stack;
    const bool stacks = st.sampleDaysUsed;
    // Unset bounds (first below 1, last 0 or less) fall back to the whole grid, rows 1..nrows.
    const int rowFirst = model.firstRow < 1 ? 1 : model.firstRow,
              rowLast = model.lastRow > 0 ? model.lastRow : model.nrows;
    const landuseentry* table = model.landuseTable;

    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    // An exception must not leave an OpenMP loop body, so each row runs inside errors.run and
    // rethrow follows the loop.
    for (int r = rowFirst; r <= rowLast; ++r)
        errors.run([&] {
            for (int col = model.validColumns[r].first;
                 col >= 1 && col <= model.validColumns[r].last; ++col) {
                // The negated test also skips NaN, which a plain "<= nd" would let through.
                if (!(zones[r][col] > nd)) continue;
                const double T = temperature[r][col];
                for (int k = 1; k <= layers; ++k) {
                    const int p = static_cast<int>(landuseLayers[k][r][col]);
                    if (p == static_cast<int>(nd) || p < 1 || p > classCount) continue;
                    const landuseentry& c = table[p];
                    // Methods 3 to 6 are the four dynamic ones; classes with another method keep
                    // their grids untouched.
                    if (c.method < 3 || c.method > 6) continue;
                    // Null when there are no sample-day stacks or this layer has none.
                    double* M = stacks && st.sampleDays[k] ? st.sampleDays[k][r][col] : nullptr;
                    phenology::CellState cell{st.grid[PG::kForcingSum].data[k][r][col],
                                              st.grid[PG::kPhenoStart].data[k][r][col],
                                              st.grid[PG::kChillingSum].data[k][r][col],
                                              st.grid[PG::kForcingThreshold].data[k][r][col],
                                              M,
                                              leafFall ? &leafFall[r][col] : nullptr,
                                              c.method == 6 && counter ? counter[r][col] : nullptr};
                    const phenology::CellDay day{
                        d, T, c.method == 6 && t7 ? t7[r][col] : 0.0,
                        theta != nullptr ? phenology::moistureShare(theta[r][col], c.HReduDry)
                                         : 0.0,
                        nd};
                    phenology::advanceCell(c, day, cell);
                }
            }
        });
    errors.rethrow();
}
