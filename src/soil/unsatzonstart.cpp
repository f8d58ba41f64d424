// unsatzonmodellklasse: the soil-state grids of the start of a run: read from the files of
// an earlier run (start modes 1 and 3), or computed from the soil table and a groundwater
// table (mode 2 reads the groundwater distance, any other mode is a cold start); the lower
// temperature boundary, the irrigation start values and the start-of-run soil water.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "core/zonalstatistic.h"
#include "soil/startstate.h"
#include "soil/unsatzon.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

namespace {

// Each process appends to a log of its own, so process 2 writes modell_2.log. The convergence
// lines of runTimeStep go to the file that has this name for process 0.
std::string logFileName(int process) { return "modell_" + std::to_string(process) + ".log"; }

}  // namespace

// Builds the state grids on one of two paths. Modes 1 and 3 read them from files and return early;
// the other modes create stacks without values and let computeStartState fill them. Both paths
// look up soil types and elevations, so grids.soilTypes, zoneGrid and entry 2 of gridTable must be
// in place before the call.
void unsatzonmodellklasse::registerStateGrids() {
    const auto& g = settings.grids;
    const bool fromFiles = readGridFlag == 1 || readGridFlag == 3;
    const bool heatOn = settings.heatSwitch > 0;
    const bool pond = settings.pond == 1;
    const int n = layerCount;
    // registerOwn takes a plain grid and a layer stack together. A stack is therefore passed with
    // a plain grid made just for the call, and a plain grid with a null stack and one layer.
    auto stack = [&](const NamedCode& entry, Matrix3d data, const std::string& internalName) {
        registerOwn(entry.file, entry.code, newGrid(0, 0), data, n, internalName);
        return data;
    };
    auto grid = [&](const NamedCode& entry, Matrix data, const std::string& internalName) {
        registerOwn(entry.file, entry.code, data, nullptr, 1, internalName);
        return data;
    };
    const NamedCode lowerBoundaryEntry{"T_Lower_Boundary_Condition", 0};

    if (fromFiles) {
        grids.theta = stack(g[3], readOwnStack(g[3].file), "theta");
        grids.geodeticHeads = stack(g[5], readOwnStack(g[5].file), "geodetic_heads");
        // The geodetic heads just read are overwritten from elevation and soil table: level 0 is
        // the surface and level k lies one layer thickness below level k - 1. A surface at 500 m
        // with layers of 0.1 m and 0.2 m gives 500, 499.9 and 499.7.
        const Matrix elevation = (*gridTable)[2].data;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                double* G = grids.geodeticHeads[r][c];
                // Tested before the soil lookup, so that a cell outside the zones never needs a
                // valid soil type. Its level 0 keeps what the file held.
                if (zoneGrid[r][c] == nodata) {
                    for (int k = 1; k <= n; ++k) G[k] = nodata;
                    continue;
                }
                const soiltypeentry& soil = soilType(static_cast<int>(grids.soilTypes[r][c]));
                G[0] = elevation[r][c];
                for (int k = 1; k <= n; ++k) G[k] = G[k - 1] - soil.thickness[k];
            }
        // Unlike the geodetic heads, these stay as read; they are not derived again from theta.
        grids.hydraulicHeads = stack(g[4], readOwnStack(g[4].file), "hydraulic_heads");
        if (heatOn) {
            // A boundary grid that is already set is used as it stands; one created here has to be
            // filled at once, as nothing later on this path does it.
            if (grids.lowerBoundary == nullptr) {
                grids.lowerBoundary =
                    grid(lowerBoundaryEntry, newGrid(0, nodata), "T_Lower_Boundary_Condition");
                setLowerBoundary();
            }
            grids.soilTemperature =
                stack(settings.temperatureStack, readOwnStack(settings.temperatureStack.file),
                      "Soil_Temperature_Stack");
        }
        grids.groundwaterDistance = grid(g[7], readOwnGrid(g[7].file), "groundwater_distance");
        grids.groundwaterLevel = grid(g[10], readOwnGrid(g[10].file), "groundwater_level");
        grids.thetaInGroundwaterLayer = grid(g[8], readOwnGrid(g[8].file), "Theta_in_GWLEVEL");
        grids.baseflow = grid(g[16], readOwnGrid(g[16].file), "baseflow");
        if (pond) grids.pondingStorage = grid(g[19], readOwnGrid(g[19].file), "ponding_storage");
        // computeStartState is skipped here, since it would replace the state just read.
        return;
    }

    // Mode 2 takes the groundwater distance and the ponding from files; theta, heads and
    // groundwater level are computed as in a cold start.
    const bool mode2 = readGridFlag == 2;
    grids.groundwaterDistance =
        grid(g[7], mode2 ? readOwnGrid(g[7].file) : newGrid(0, 0, true), "groundwater_distance");
    if (pond)
        grids.pondingStorage =
            grid(g[19], mode2 ? readOwnGrid(g[19].file) : newGrid(0, nodata), "ponding_storage");
    // These three stacks hold no usable values until computeStartState has run, so nothing may
    // read them before that call.
    grids.geodeticHeads = stack(g[5], newUnsetStack(), "geodetic_heads");
    grids.theta = stack(g[3], newUnsetStack(), "theta");
    grids.hydraulicHeads = stack(g[4], newUnsetStack(), "hydraulic_heads");
    if (heatOn && grids.lowerBoundary == nullptr)
        grids.lowerBoundary =
            grid(lowerBoundaryEntry, newGrid(0, nodata), "T_Lower_Boundary_Condition");
    if (heatOn) {
        grids.soilTemperature = newStack();
        registerOwn(settings.temperatureStack.file, settings.temperatureStack.code,
                    newGrid(0, nodata), grids.soilTemperature, n, "Soil_Temperature_Stack");
        // The new temperature stack is not filled here: the flag makes startTimeStep call
        // setFirstTemperatures.
        firstTemperature = true;
    }
    grids.baseflow = grid(g[16], newGrid(0, nodata), "baseflow");
    grids.groundwaterLevel = grid(g[10], newGrid(0, 0, true), "groundwater_level");
    grids.thetaInGroundwaterLayer = grid(g[8], newGrid(0, 0, true), "Theta_in_GWLEVEL");
    // Must follow the registration of the groundwater distance, the groundwater level and the
    // theta of the groundwater layer, because it writes into these grids as well as into the
    // stacks.
    computeStartState(mode2);
    // The ownership test keeps a boundary grid that came from elsewhere from being overwritten.
    if (heatOn && ownsGrid(grids.lowerBoundary)) setLowerBoundary();
}

// Compares the addresses of the data, not names or contents: a second grid with equal values does
// not count as owned.
bool unsatzonmodellklasse::ownsGrid(Matrix m) const {
    for (const OwnedGrid& o : ownedGrids)
        if (o.data == m) return true;
    return false;
}

// Fills the state cell by cell in a fixed chain: geodetic heads, then theta in equilibrium with a
// water table, then hydraulic heads from that theta, then a scan of the finished column for the
// groundwater level. Each link reads the result of the one before, so the order cannot change.
void unsatzonmodellklasse::computeStartState(bool distanceRead) {
    const int n = layerCount;
    // Depends on the layer count and the setting alone, so one index serves every cell that starts
    // cold.
    const int coldIndex = soilstart::coldStartIndex(n, settings.iniGwLevel);
    const Matrix elevation = (*gridTable)[2].data;
    Grids& s = grids;
    long withoutDistance = 0;
    // An exception must not leave the body of an OpenMP loop. Each row therefore runs inside
    // errors.run, and rethrow raises a caught error after the loop.
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime) reduction(+ : withoutDistance)
    for (int r = firstRow; r <= lastRow; ++r) {
        errors.run([&] {
            // The stacks come unset: column 0 and level 0 outside the own cells hold 0.
            for (double* cell : {s.geodeticHeads[r][0], s.theta[r][0], s.hydraulicHeads[r][0]})
                std::fill_n(cell, n + 1, 0.0);
            // Made anew for each row inside the loop, so no two threads share a memo.
            soilstart::LookupMemo memo(n);
            for (int c = 1; c <= ncols; ++c) {
                double* G = s.geodeticHeads[r][c];
                double* theta = s.theta[r][c];
                double* h = s.hydraulicHeads[r][c];
                // A foreign cell gets 0 at level 0 but nodata in its layers, and its groundwater
                // distance becomes nodata even if a file supplied one.
                if (!ownCell(r, c)) {
                    G[0] = theta[0] = h[0] = 0;
                    for (int k = 1; k <= n; ++k) G[k] = theta[k] = h[k] = nodata;
                    s.groundwaterDistance[r][c] = nodata;
                    s.groundwaterLevel[r][c] = nodata;
                    s.thetaInGroundwaterLayer[r][c] = nodata;
                    continue;
                }
                const soiltypeentry& soil = soilType(static_cast<int>(s.soilTypes[r][c]));
                G[0] = elevation[r][c];
                for (int k = 1; k <= n; ++k) G[k] = G[k - 1] - soil.thickness[k];
                const double distance = s.groundwaterDistance[r][c];
                // A cell without a distance starts like a cold start.
                const bool fromDistance = distanceRead && distance != nodata;
                // Counts just the gaps in a distance grid that was read; in a plain cold start the
                // count stays 0.
                if (distanceRead && !fromDistance) ++withoutDistance;
                // Distances are negative downwards, hence the minus sign for the depth. With the
                // surface at 500 m and a distance of -2.5, the depth is 2.5 and the table lies at
                // 497.5 m. A cold start puts the table at the lowest level, G[n].
                const int k0 =
                    fromDistance ? soilstart::indexFromDepth(G, n, -distance) : coldIndex;
                const double table = fromDistance ? G[0] + distance : G[n];
                soilstart::equilibriumTheta(soil, n, G, k0, table, theta, memo);
                soilstart::hydraulicHeads(soil, n, G, theta, h, memo);
                const soilstart::TableScan scan = soilstart::scanTable(soil, n, G, theta);
                // A distance that was read is kept. The level and the theta of the groundwater
                // layer come from the scan in both cases.
                if (!fromDistance) s.groundwaterDistance[r][c] = scan.distance;
                s.groundwaterLevel[r][c] = scan.level;
                s.thetaInGroundwaterLayer[r][c] = scan.thetaInGroundwaterLayer;
            }
        });
    }
    // Comes before the count is stored and reported, so a failed row ends the start without a
    // warning based on a partial count.
    errors.rethrow();
    coldStartedCells = withoutDistance;
    if (withoutDistance > 0)
        *diag << "WARNING: in " << name << " " << withoutDistance
              << " cells have no groundwater distance in " << settings.grids[7].file
              << "; they start as in a cold start"
              << "[end-entry]";
}

// The lower boundary temperature is linear in the elevation: with a lapse rate of -0.006 and a
// base of 10, a cell at 500 m gets 7. The grid must exist already; foreign cells get nodata.
void unsatzonmodellklasse::setLowerBoundary() {
    const Matrix elevation = (*gridTable)[2].data;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            grids.lowerBoundary[r][c] =
                ownCell(r, c) ? heat.lapseRate * elevation[r][c] + heat.lowBoundBase : nodata;
    writeGrid("T_Lower_Boundary_Condition", grids.lowerBoundary, writeAsciiGrids != 0,
              writeDoubleGrids != 0);
}

// Derives the moisture limits from the irrigation table and the root zone values from theta. It
// has to run after theta is filled, and the irrigation grids it reads and writes must exist.
void unsatzonmodellklasse::setIrrigationStartValues() {
    const int n = layerCount;
    // These lists count from 1, so an entry exists only if the size exceeds 1; otherwise the
    // pointer is null and the fallbacks below apply.
    const Matrix landuse = inputs.landuse.size() > 1 ? inputs.landuse[1] : nullptr;
    const Matrix rootDepth = inputs.rootDepth.size() > 1 ? inputs.rootDepth[1] : nullptr;
    const int wettest = std::min(2, n);  // a one-layer soil has no layer 2
    // Row 0 is not a valid code, so this is the highest valid one. An empty table gives -1, and
    // every cell then gets nodata limits.
    const int rows = static_cast<int>(irrigationLimits_.size()) - 1;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!ownCell(r, c)) continue;
            const soiltypeentry& soil = soilType(static_cast<int>(grids.soilTypes[r][c]));
            const double code = grids.irrigationCodes[r][c];
            const int row = static_cast<int>(code);
            if (code == nodata || row < 1 || row > rows) {
                grids.soilMoistureLow[r][c] = nodata;
                grids.soilMoistureHigh[r][c] = nodata;
            } else {
                const IrrigationLimits& limits = irrigationLimits_[row];
                grids.soilMoistureLow[r][c] = soil.getThetaFromSuction(wettest, limits.psiDry);
                double wet = limits.psiWet;
                // Method 4 replaces the table's wet suction by the value of the cell's land use;
                // without a land use grid or table the table value stands.
                if (limits.method == 4 && landuse && landuseTable)
                    wet = landuseTable[static_cast<int>(landuse[r][c])].getHReduDry();
                grids.soilMoistureHigh[r][c] = soil.getThetaFromSuction(wettest, wet);
            }
            const double mean = soilstart::rootZoneTheta(
                n, soil.thickness.data(), grids.theta[r][c], rootDepth ? rootDepth[r][c] : 0);
            grids.rootZoneTheta[r][c] = mean;
            // This grid receives a suction, not a water content: the one that the curve of layer 1
            // gives for the mean theta of the whole root zone.
            grids.meanThetaInRootZone[r][c] = soil.getSuctionFromTheta(1, mean);
        }
    }
}

// Splits each cell by its glacier share g: the open part counts with its actual water, the glacier
// part with the saturated column.
unsatzonmodellklasse::SoilWaterSums unsatzonmodellklasse::soilWaterSums() const {
    const int n = layerCount;
    std::vector<SoilWaterSums> rows(static_cast<size_t>(lastRow) + 1);
    const Matrix glacier = grids.glacier;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        SoilWaterSums sums;
        for (int c = 1; c <= ncols; ++c) {
            if (!ownCell(r, c) || !(zoneGrid[r][c] > 0)) continue;
            const soiltypeentry& soil = soilType(static_cast<int>(grids.soilTypes[r][c]));
            const double* theta = grids.theta[r][c];
            // Water columns as theta times thickness: w from the current theta, ws from the
            // saturated one.
            double w = 0, ws = 0;
            for (int k = 1; k <= n; ++k) {
                w += theta[k] * soil.thickness[k];
                ws += soil.theta_sat[k] * soil.thickness[k];
            }
            const double g = glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
            const double a = relCellArea ? relCellArea[r][c] : 1.0;
            // With g = 0.25, w = 0.6, ws = 0.8 and a = 1, the open sum grows by 0.45 and the
            // glacier sum by 0.2, while both weights grow by 0.75 + 0.25 = 1.
            sums.open += (1 - g) * w;
            sums.openWeight += a * (1 - g) + g;
            sums.glacier += g * ws;
            sums.glacierWeight += a * g + (1 - g);
        }
        rows[r] = sums;
    }
    // The row sums are added serially in row order, so rounding does not depend on the number of
    // threads or on how rows were shared out.
    SoilWaterSums total;
    for (int r = firstRow; r <= lastRow; ++r) {
        total.open += rows[r].open;
        total.openWeight += rows[r].openWeight;
        total.glacier += rows[r].glacier;
        total.glacierWeight += rows[r].glacierWeight;
    }
    return total;
}

// The factor 1000 turns a column in metres into millimetres. A control cell that is not an own
// cell yields 0.
double unsatzonmodellklasse::controlCellWater() const {
    const int r = settings.controlRow, c = settings.controlCol;
    double w = 0;
    if (ownCell(r, c)) {
        const soiltypeentry& soil = soilType(static_cast<int>(grids.soilTypes[r][c]));
        for (int k = 1; k <= layerCount; ++k) w += grids.theta[r][c][k] * soil.thickness[k];
    }
    return 1000 * w;
}

void unsatzonmodellklasse::appendSoilWaterMeans(std::string& text, const char* when) const {
    const SoilWaterSums total = soilWaterSums();
    const double open = total.open / total.openWeight;
    const double glacier = total.glacier / total.glacierWeight;
    // Both parts are divided by weights that include the other part's share, so for cells of
    // relative area 1 they add up to the overall mean.
    zonalstatistic::appendFormat(text, "mean soil water content for all cells at %s: %lf m^3/m^2\n",
                                 when, open + glacier);
    zonalstatistic::appendFormat(text,
                                 "mean soil water content for unglacierized or only partly "
                                 "unglacierized cells at %s: %lf m^3/m^2\n",
                                 when, open);
    zonalstatistic::appendFormat(text,
                                 "mean soil water content for partly or completely "
                                 "glacierized cells at %s: %lf m^3/m^2\n",
                                 when, glacier);
}

// The control point line comes from the process that holds the point, the means from process 0;
// any other process has an empty text and leaves its log untouched.
void unsatzonmodellklasse::logStartSoilWater() {
    std::string text;
    if (controlPointHere())
        zonalstatistic::appendFormat(
            text, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
            settings.controlRow, settings.controlCol, controlCellWater());
    if (processNumber == 0) appendSoilWaterMeans(text, "model-start");
    appendToLog(text);
}

void unsatzonmodellklasse::appendToLog(const std::string& text) const {
    if (text.empty()) return;
    const std::string logName = logFileName(processNumber);
    std::FILE* log = std::fopen(logName.c_str(), "a");
    // A log that cannot be opened costs the text and a warning, but does not stop the run.
    if (log == nullptr) {
        *diag << "WARNING: error opening log-file " << logName << "[end-entry]";
        return;
    }
    std::fputs(text.c_str(), log);
    std::fclose(log);
}
