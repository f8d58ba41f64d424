// unsatzonmodellklasse: recharge of a water sub-step, the drainable water below the
// groundwater table and the groundwater table of an external coupling.
#include <algorithm>

#include "soil/saturatedzone.h"
#include "soil/unsatzon.h"
#include "tables/soiltypeentry.h"

// Gathers the column's arrays and the module's state into one input for
// soilcolumn::groundwaterRecharge, which does the computing. Layers and old level come as pointers
// but only one value is read from each. The cell's baseflow is read from the grid, so it must
// already be the value meant for this sub-step.
double unsatzonmodellklasse::groundwaterRecharge(
    int row, int column, const int* oldLayer, const int* newLayer, const double* oldLevel,
    double newLevel, double subStep, double factor, const double* heights, const double* theta,
    const double* thetaSat, const double* thetaOld, const double* rates, const double* thickness,
    const double* qDown, double riverIn, double riverOut) {
    soilcolumn::RechargeInput in;
    in.oldLayer = *oldLayer;
    in.newLayer = *newLayer;
    in.oldLevel = *oldLevel;
    in.newLevel = newLevel;
    in.subStep = subStep;
    in.factor = factor;
    in.z = heights;
    in.theta = theta;
    in.thetaSat = thetaSat;
    in.thetaOld = thetaOld;
    in.rates = rates;
    in.dz = thickness;
    in.qDown = qDown;
    in.riverIn = riverIn;
    in.riverOut = riverOut;
    in.baseflow = grids.baseflow[row][column];
    // applyExternalGroundwaterTable sets this flag, so recharge follows the external table from
    // its first call on.
    in.externalTable = externalTableBound_;
    in.groundwaterModel = groundwaterActive != 0;
    return soilcolumn::groundwaterRecharge(in);
}

// Fills the Max_Pumping grid from each cell's table layer and the properties of its soil type.
// Without an irrigation table it leaves the grid alone.
void unsatzonmodellklasse::computeFreePoreVolume() {
    if (!active_ || irrigationLimits_.empty()) return;
    Matrix pumping = (*gridTable)[getGridIndex("Max_Pumping")].data;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == nodata || !ownCell(r, c)) {
                pumping[r][c] = nodata;
                continue;
            }
            const int type = static_cast<int>(grids.soilTypes[r][c]);
            const soiltypeentry& soil = soilType(type);
            pumping[r][c] = soilcolumn::freePoreVolume(
                soil.layerCount, static_cast<int>(grids.groundwaterLevel[r][c]),
                soil.thickness.data(), soil.theta_sat.data(),
                soilTypeCaches[type].fieldCapacity.data());
        }
}

// Forces the water table given by the external grid onto each column and records the water balance
// of that step.
void unsatzonmodellklasse::applyExternalGroundwaterTable() {
    if (!active_) return;
    externalTableBound_ = true;
    Matrix external = (*gridTable)[getGridIndex("GWTableExtern")].data;
    Matrix balance = (*gridTable)[getGridIndex("Balance")].data;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // The negated comparison also catches NaN, which a test for equality with nodata would
            // let through.
            if (!(zoneGrid[r][c] > nodata)) {
                balance[r][c] = grids.baseflow[r][c] = grids.groundwaterDistance[r][c] = nodata;
                continue;
            }
            // No table is given for this cell: its water, baseflow and own table stay as they are,
            // and only the balance is set, to 0.
            if (!(external[r][c] > nodata)) {
                balance[r][c] = 0;
                continue;
            }
            const int type = static_cast<int>(grids.soilTypes[r][c]);
            const soiltypeentry& soil = soilType(type);
            const double* z = grids.geodeticHeads[r][c];
            soilcolumn::TableColumn column{soil.layerCount,
                                           soil.thickness.data(),
                                           soil.theta_sat.data(),
                                           soilTypeCaches[type].fieldCapacity.data(),
                                           z,
                                           grids.theta[r][c]};
            // The stored level is clamped to a real layer: with 20 layers, 0 becomes 1 and 25
            // becomes 20. The distance is relative to z[0], so it is added to get a height: z[0] =
            // 250 and a distance of -3 give 247. If the table comes back as 246.5, the new
            // distance is -3.5.
            const auto imposed = soilcolumn::imposeGroundwaterTable(
                column,
                std::clamp(static_cast<int>(grids.groundwaterLevel[r][c]), 1, soil.layerCount),
                grids.groundwaterDistance[r][c] + z[0], external[r][c]);
            // The grid receives the table the column actually took, which replaces the requested
            // one.
            external[r][c] = imposed.table;
            balance[r][c] = imposed.balance;
            grids.groundwaterLevel[r][c] = imposed.layer;
            grids.baseflow[r][c] = 0;
            grids.groundwaterDistance[r][c] = imposed.table - z[0];
        }
}

// Gives the cell's irrigation amount only if its code lies inside the irrigation table and that
// entry's origin is 1. Missing grids, code 0 and codes past the table give 0, and a negative
// amount counts as 0.
double unsatzonmodellklasse::pumpedIrrigation(int r, int c) const {
    if (!grids.irrigationCodes || !grids.irrigationAmounts) return 0;
    const int code = static_cast<int>(grids.irrigationCodes[r][c]);
    if (code < 1 || code >= static_cast<int>(irrigationLimits_.size())) return 0;
    if (irrigationLimits_[code].origin != 1) return 0;
    return std::max(0.0, grids.irrigationAmounts[r][c]);
}
