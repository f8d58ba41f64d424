// verdunstungsmodellklasse: the real part of the step: snow evaporation, the real
// evapotranspiration totals and the soil-bucket variant.
#include <omp.h>

#include <algorithm>

#include "core/diagstream.h"
#include "core/parallel.h"
#include "surface/etpetr.h"

// Meets the potential evaporation demand from snow, soil water or ponds and turns the results into
// cell totals, zone statistics and grid output. computeSnowEvaporation comes before the real part
// and lowers the demand by what the snow supplies. startTimeStep then clears the sums, and
// endTimeStep gathers snow, interception, soil and layer values in layer 0 of realTranspiration
// and stores the lines. computeBucketEvapotranspiration clears, draws from soilStorage and stores
// in one call, and needs linkSoilStorage before it.
void verdunstungsmodellklasse::storeStepDate(long hour, long day, long month, long year) {
    currentDate = ModelDate{hour, day, month, year};
}

// Without a glacier grid the share is 0. The clamp keeps the weights g and 1 - g of the callers
// within 0..1, even for a negative fraction.
double verdunstungsmodellklasse::glacierShare(int row, int col) const {
    return glacierFractionGrid ? std::clamp(glacierFractionGrid[row][col], 0.0, 1.0) : 0.0;
}

// Works in place: afterwards the potential grids hold the demand that the snow of the open share
// left over, so a second call in the same step would start from the reduced demand. Without a
// solid snow grid only the date is stored.
void verdunstungsmodellklasse::computeSnowEvaporation(long hour, long day, long month, long year) {
    storeStepDate(hour, day, month, year);
    if (!active_ || solidSnowStorage == nullptr) return;
    logProgress("snow_evaporation", hour, day, month, year);
    // The lookup runs once, and its result is kept even when the grids are absent. Both pointers
    // are set or cleared together, which lets the cell loop test glacierSnowEvaporation alone
    // before it uses glacierSolidSnow.
    if (glacierGridsPending) {
        if (findGrid("SnowEvaporation_onGlacier", false) > 0 &&
            findGrid("TotalSnowStorage_onGlacier", false) > 0) {
            glacierSnowEvaporation = (*gridTable)[getGridIndex("SnowEvaporation_onGlacier")].data;
            glacierSolidSnow = (*gridTable)[getGridIndex("SolidSnowStorage_onGlacier")].data;
        } else {
            glacierSnowEvaporation = glacierSolidSnow = nullptr;
        }
        glacierGridsPending = 0;
    }
    if (snowEvaporationStatistics.file) snowEvaporationStatistics.file->resetSums();

    const int layers = vegetationLayers;
    const bool energyBalance =
        snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        errors.run([&] {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col) {
                if (!ownCell(row, col) || (hruMode && masterHruGrid[row][col] == nodata)) continue;
                auto vegetated = [&](int k) { return landuseGrids[k][row][col] > nodata; };
                double& soil = potentialEvaporation[row][col];
                if (energyBalance) {
                    // The snow module's energy balance has the evaporation of the cover.
                    if (solidSnowStorage[row][col] > 0) {
                        // Zero demand keeps the evaporation from being taken a second time from
                        // plants and soil under the snow. snowEvaporation is left untouched in
                        // this mode.
                        for (int k = 1; k <= layers; ++k)
                            if (vegetated(k)) potentialTranspiration[k][row][col] = 0;
                        soil = 0;
                    }
                    continue;
                }
                double& evaporation = snowEvaporation[row][col];
                evaporation = 0;
                if (glacierSnowEvaporation) glacierSnowEvaporation[row][col] = 0;
                const double g = glacierShare(row, col);
                // The glacier share meets the demand as it stands before the open share
                // lowers it.
                if (g > 0 && glacierSnowEvaporation) {
                    // The glacier share reads the demand without lowering it: with layer demands
                    // 1.5 and 1.0, a soil demand of 0.5 and Sg = 2.7, it takes 1.5, 1.0 and 0.2,
                    // and the open share still starts from 1.5, 1.0 and 0.5.
                    double& Sg = glacierSolidSnow[row][col];
                    double& eg = glacierSnowEvaporation[row][col];
                    for (int k = 1; k <= layers; ++k) {
                        if (!vegetated(k)) continue;
                        const double x = std::min(potentialTranspiration[k][row][col], Sg);
                        eg += x;
                        Sg -= x;
                    }
                    const double x = std::min(soil, Sg);
                    eg += x;
                    Sg -= x;
                }
                double& S = solidSnowStorage[row][col];
                // Layers are served in ascending order, the soil last. With S = 2 and the demands
                // 1.5, 1.0 and 0.5, the first layer takes 1.5, the second 0.5 and the soil
                // nothing, which leaves demands of 0, 0.5 and 0.5. A cell wholly under glacier
                // skips this and keeps its demand.
                if (g < 1 && S > 0) {
                    for (int k = 1; k <= layers; ++k) {
                        if (!vegetated(k)) continue;
                        double& pot = potentialTranspiration[k][row][col];
                        const double x = std::min(pot, S);
                        evaporation += x;
                        S -= x;
                        pot -= x;
                    }
                    const double x = std::min(soil, S);
                    evaporation += x;
                    S -= x;
                    soil -= x;
                }
            }
        });
    }
    errors.rethrow();
    // Copying waits for the end of the parallel loop, because the source cell may lie in a row
    // that another thread handles. The statistics below then see the copied values.
    if (hruMode) {
        for (int row = firstRow; row <= lastRow; ++row) {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col) {
                if (!ownCell(row, col) || masterHruGrid[row][col] != nodata) continue;
                const hruentry& unit = responseUnitOf(row, col);
                auto copy = [&](Matrix m) {
                    if (m) m[row][col] = m[unit.row][unit.col];
                };
                for (int k = 0; k <= layers; ++k) {
                    copy(potentialTranspiration[k]);
                    copy(potentialInterceptionEvap[k]);
                }
                for (Matrix m : {potentialEvaporation, snowEvaporation, glacierSnowEvaporation,
                                 solidSnowStorage, glacierSolidSnow})
                    copy(m);
            }
        }
    }
    if (snowEvaporationStatistics.file) {
        zonalstatistic::CellMask own;
        own.regions = mpiRegionsGrid;
        own.process = processNumber;
        snowEvaporationStatistics.file->addGridValues(snowEvaporation, zoneGrid, zoneIndex,
                                                      validColumns, firstRow, lastRow, nodata, own);
        snowEvaporationStatistics.file->storeLine(year, month, day, hour);
    }
    writeGridOutputs(snowEvaporationPosition_, 1, false);
}

// Unlike the glacier lookup, this one is repeated at each call until the grid turns up; until then
// endTimeStep takes its other way to the total.
void verdunstungsmodellklasse::linkInterception() {
    if (interceptionLinked) return;
    const int at = findGrid("interception_evaporation0", false);
    if (at > 0) {
        interceptionEvaporation = (*gridTable)[at].data;
        interceptionLinked = 1;
    }
}

void verdunstungsmodellklasse::clearRealSums() {
    for (int k = 0; k <= vegetationLayers; ++k)
        if (etrStatistics[k].file) etrStatistics[k].file->resetSums();
    if (realEvaporationStatistics.file) realEvaporationStatistics.file->resetSums();
}

void verdunstungsmodellklasse::startTimeStep(long hour, long day, long month, long year) {
    storeStepDate(hour, day, month, year);
    if (!active_) return;
    if (!omp_in_parallel()) logProgress("real evapotranspir.", hour, day, month, year);
    linkInterception();
    clearRealSums();
}

void verdunstungsmodellklasse::storeRealLines(long hour, long day, long month, long year) {
    for (int k = 0; k <= vegetationLayers; ++k) {
        if (etrStatistics[k].file) etrStatistics[k].file->storeLine(year, month, day, hour);
        writeGridOutputs(etrPositions_[k], 1, false);
    }
    if (realEvaporationStatistics.file)
        realEvaporationStatistics.file->storeLine(year, month, day, hour);
    writeGridOutputs(realEvaporationPosition_, 1, false);
}

void verdunstungsmodellklasse::endTimeStep(long hour, long day, long month, long year) {
    storeStepDate(hour, day, month, year);
    if (!active_) return;
    const int layers = vegetationLayers;
    const bool linked = interceptionLinked != 0;
    RowZoneSums& cellSums = realSums_;
    cellSums.clearTargets();
    std::vector<int>& layerTargets = realTargets_;
    layerTargets.assign(static_cast<size_t>(layers) + 1, -1);
    for (int k = 1; k <= layers; ++k)
        layerTargets[static_cast<size_t>(k)] = cellSums.target(etrStatistics[k].file.get());
    const int totalTarget = cellSums.target(etrStatistics[0].file.get());
    const int evaporationTarget = cellSums.target(realEvaporationStatistics.file.get());
    // The statistics: the open share carries the grids, the glacier share its own snow
    // evaporation.
    cellSums.forRows(firstRow, lastRow, [&](int row, RowZoneSums::Row& sums) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!ownCell(row, col)) continue;
            double& total = realTranspiration[0][row][col];
            // With the interception grid linked, the total is rebuilt from its parts and its
            // earlier contents do not matter. Otherwise the snow evaporation is added to what
            // layer 0 already holds, so a second call in one step would add it twice.
            if (linked) {
                double sum = interceptionEvaporation[row][col] + snowEvaporation[row][col] +
                             realEvaporation[row][col];
                for (int k = 1; k <= layers; ++k) sum += realTranspiration[k][row][col];
                total = sum;
            } else {
                total += snowEvaporation[row][col];
            }
            const int zone = zoneIndex[static_cast<int>(zoneGrid[row][col])];
            const double g = glacierShare(row, col), a = 1 - g;
            for (int k = 1; k <= layers; ++k) {
                const int target = layerTargets[static_cast<size_t>(k)];
                if (target < 0) continue;
                // Each share enters with its own weight: a layer value of 2 with g = 0.25 goes in
                // as 2 at weight 0.75 and 0 at weight 0.25, a mean of 1.5 over the whole cell. A
                // layer without land use counts as 0.
                const double v =
                    landuseGrids[k][row][col] > nodata ? realTranspiration[k][row][col] : 0;
                sums.addValue(target, row, col, zone, v, a);
                sums.addValue(target, row, col, zone, 0, g);
            }
            // Where the glacier grid is absent, the open share's snow evaporation stands in. Both
            // shares are mixed before the call, hence the weight 1: total 2, glacier evaporation 4
            // and g = 0.25 give 0.75 * 2 + 0.25 * 4 = 2.5.
            const double y = g * (glacierSnowEvaporation ? glacierSnowEvaporation[row][col]
                                                         : snowEvaporation[row][col]);
            sums.addValue(totalTarget, row, col, zone, a * total + y, 1);
            sums.addValue(evaporationTarget, row, col, zone, realEvaporation[row][col], a);
            sums.addValue(evaporationTarget, row, col, zone, 0, g);
        }
    });
    storeRealLines(hour, day, month, year);
}

void verdunstungsmodellklasse::linkSoilStorage() {
    if (!active_) return;
    soilStorage = (*gridTable)[getGridIndex("soil_storage")].data;
    availableSoilMoisture = (*gridTable)[getGridIndex("available_soil_moisture")].data;
}

void verdunstungsmodellklasse::computeBucketEvapotranspiration(long hour, long day, long month,
                                                               long year) {
    storeStepDate(hour, day, month, year);
    if (!active_ || soilStorage == nullptr) return;
    if (!omp_in_parallel()) logProgress("real evapotranspir.", hour, day, month, year);
    linkInterception();
    clearRealSums();
    const int layers = vegetationLayers;
    const bool lakes = lakeFlowControl == 1 && lakeCodes && pondingStorage;
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!ownCell(row, col)) {
                for (int k = 0; k <= layers; ++k) realTranspiration[k][row][col] = nodata;
                continue;
            }
            const double g = glacierShare(row, col);
            // A cell wholly under glacier is passed over: its grids keep their values and it adds
            // nothing to the statistics.
            if (glacierFractionGrid && glacierFractionGrid[row][col] >= 1) continue;
            const int zone = zoneIndex[static_cast<int>(zoneGrid[row][col])];
            const double available = availableSoilMoisture[row][col];
            double& storage = soilStorage[row][col];
            // storage is the filled part of the available moisture, so r / available turns an
            // uptake into a change of storage. m is fixed before the first uptake, so the layers
            // and the soil are all reduced by the same wetness, whatever earlier ones drew.
            const double m = available > 0 ? storage : 1;
            // Decided once per cell, so later layers go on drawing from the pond even when an
            // earlier one has taken it below 1.
            const bool lake =
                lakes && lakeCodes[row][col] != nodata && pondingStorage[row][col] > 1;
            // Takes up to demand from the bucket; without available moisture there is
            // nothing to take.
            auto fromBucket = [&](double demand) {
                if (available <= 0) return 0.0;
                // Below a filling of 0.6 the uptake falls in proportion. With available = 5,
                // storage = 0.5 and a demand of 6, r is 6 * 0.5 / 0.6 = 5 and storage would become
                // -0.5; the correction takes back 0.5 * 5, so r ends at 2.5, the water that was
                // there, and storage at 0.
                double r = m < 0.6 ? demand * m / 0.6 : demand;
                storage -= r / available;
                if (storage < 0) {
                    r += storage * available;
                    storage = 0;
                }
                return r;
            };
            double& total = realTranspiration[0][row][col];
            total = 0;
            for (int k = 1; k <= layers; ++k) {
                double& real = realTranspiration[k][row][col];
                zonalstatistic* file = etrStatistics[k].file.get();
                if (landuseGrids[k][row][col] <= nodata) {
                    real = 0;
                    if (file) file->addValue(row, col, zone, 0, 1);
                    continue;
                }
                double& pot = potentialTranspiration[k][row][col];
                double r;
                if (lake) {
                    double& pond = pondingStorage[row][col];
                    r = std::min(pond, pot);
                    pond -= r;
                    pot -= r;
                } else {
                    r = fromBucket(pot);
                }
                // The uptake is added to what the grid holds, and the statistics and the total
                // take the grid value, so anything carried over counts too.
                real += r;
                if (file) {
                    file->addValue(row, col, zone, real, 1 - g);
                    file->addValue(row, col, zone, 0, g);
                }
                total += real;
            }
            // The soil evaporates once per cell.
            if (lake)
                realEvaporation[row][col] = 0;
            else
                realEvaporation[row][col] += fromBucket(potentialEvaporation[row][col]);
            if (realEvaporationStatistics.file) {
                realEvaporationStatistics.file->addValue(row, col, zone, realEvaporation[row][col],
                                                         1 - g);
                realEvaporationStatistics.file->addValue(row, col, zone, 0, g);
            }
            if (interceptionLinked) total += interceptionEvaporation[row][col];
            // The soil drew on the bucket after the layers and so got what they left. In the
            // statistics below the glacier share of this total counts as 0.
            total += snowEvaporation[row][col] + realEvaporation[row][col];
            if (etrStatistics[0].file) {
                etrStatistics[0].file->addValue(row, col, zone, total, 1 - g);
                etrStatistics[0].file->addValue(row, col, zone, 0, g);
            }
        }
    }
    storeRealLines(hour, day, month, year);
}
