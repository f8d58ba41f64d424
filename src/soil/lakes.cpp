// unsatzonmodellklasse::initLakes: the lake cells of "[lake_model]" start saturated;
// method 2 also lowers the elevation model by the ponding capacity.
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "soil/unsatzon.h"
#include "tables/soiltypeentry.h"

// Reads the lake settings and prepares the lake cells once, at set-up. A missing lake grid, a zero
// flow control or HRU mode leaves the lakes switched off, while unusable settings throw. Otherwise
// one pass over the valid columns picks the lake cells by code, start mode and ponded water,
// adjusts grids for method 2 and lets saturateLakeCell fill the soil. The ponding storage has to
// hold its start values before the call.
void unsatzonmodellklasse::initLakes(const std::string& section) {
    const int lakeGrid = findGrid("lake_codes", false);
    if (lakeGrid == 0) {
        *diag << "INFO: no LAKE-grid was found in " << name << "\n"
              << "Lake modelling is switched off for " << name << "."
              << "[end-entry]";
        return;
    }
    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    findSection(section, true);
    readValue(controlFile, lakeFlowControl, "flow control parameter for " + section, lineBuffer);
    // Overrides the value just read, so that HRU mode leaves through the same exit as a lake model
    // switched off.
    if (hruMode) lakeFlowControl = 0;
    if (lakeFlowControl == 0) {
        closeControlFile();
        return;
    }
    if (pondParameter == 0) {
        *diag << "ERROR:\n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n"
              << "Error in initialization method for " << section << ".\n"
              << "pond_use must be set in " << name << "\n"
              << "for using the " << section << "\n\n=======================================\n"
              << "[end-entry]";
        closeControlFile();
        throwCode(errorcode::kLakeSettings);
    }
    // The method follows the flow control in the section, so the two reads must keep this order.
    readValue(controlFile, lakeMethod, "initialization method for " + section, lineBuffer);
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath
              << "after reading initialization method for " << section << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    grids.lakeCodes = (*gridTable)[lakeGrid].data;

    if (lakeMethod != 1 && lakeMethod != 2) {
        *diag << "FATAL: \n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << section << ".\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              << "In either case, theta_soil will be set to saturation,\n"
              << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
              << "will be set to 0."
              << "\n\n=======================================\n"
              << "[end-entry]";
        throwCode(errorcode::kLakeSettings);
    }

    const int slopePosition = findGrid("slope_angle", false);
    const Matrix slope = slopePosition > 0 ? (*gridTable)[slopePosition].data : nullptr;
    const Matrix elevation = (*gridTable)[2].data;
    // Ponded water a lake cell needs when start grids are read: 0.5 counts for method 2 but not
    // for method 1.
    const double threshold = lakeMethod == 1 ? 1.0 : 0.3;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Only negative codes mean no lake; code 0 is treated as a lake cell.
            if (!ownCell(r, c) || grids.lakeCodes[r][c] < 0) continue;
            const double pond = grids.pondingStorage ? grids.pondingStorage[r][c] : 0;
            // With flag 0 the ponded water does not matter. With a positive flag and no ponding
            // grid, pond is 0 and no cell qualifies.
            if (readGridFlag == 0 || (readGridFlag > 0 && pond > threshold)) {
                if (lakeMethod == 2) {
                    if (grids.drainageDepth && grids.drainageLevel) grids.drainageLevel[r][c] = -1;
                    if (slope) slope[r][c] = 0;
                    if (grids.irrigationAmounts) grids.irrigationAmounts[r][c] = 0;
                }
                // A run continued from the full state of an earlier one (start mode 1)
                // keeps the soil of its lake cells as that run left it.
                if (readGridFlag != 1) saturateLakeCell(r, c);
            }
            // Stands outside the test above, so the bed is lowered whatever the ponded water or
            // start mode. Division by 1000 turns mm into m: 2000 mm lower the cell by 2 m.
            if (lakeMethod == 2 && elevation && grids.maxPondingStorage)
                elevation[r][c] -= grids.maxPondingStorage[r][c] / 1000;
        }
    }
}

// Puts the groundwater table at the surface and fills the layers above the last one. Each grid is
// optional and skipped when absent; theta also needs the soil types for its saturation values.
void unsatzonmodellklasse::saturateLakeCell(int r, int c) {
    if (grids.groundwaterDistance) grids.groundwaterDistance[r][c] = 0;
    if (grids.groundwaterLevel) grids.groundwaterLevel[r][c] = 1;
    if (!grids.theta || !grids.soilTypes || layerCount <= 1) return;
    const soiltypeentry& soil = soilType(static_cast<int>(grids.soilTypes[r][c]));
    // Layer layerCount is left out and keeps its content.
    for (int j = 1; j <= layerCount - 1; ++j) grids.theta[r][c][j] = soil.theta_sat[j];
}
