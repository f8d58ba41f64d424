// unsatzonmodellklasse: the temperature pre-SpinUp: degree days and mean air temperature per
// cell over the whole time range, then the start profile of the soil temperatures from the
// temperature at the top of permafrost.
#include <cmath>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "soil/ttop.h"
#include "soil/unsatzon.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

namespace {
constexpr double kDefaultHeatFlux = 0.06;  // W/m2 at the lower boundary without a grid
// The position in this list is the index into preSpinUp_.grids and positions: 0 freezing sum, 1
// thawing sum, 2 running sum of the current day, 3 sum over the whole run. The other methods
// address the grids by these numbers, so a changed order here mislabels the output.
constexpr const char* kPreSpinUpNames[4] = {"FreezingDegreeDays", "thawingDegreeDays",
                                            "DailyTemperature", "AnnualTemperature"};
}  // namespace

// Called once per model step. The first call creates the four grids, later calls add the step's
// air temperature to them, and finishPreSpinUp evaluates the sums.
void unsatzonmodellklasse::preSpinUpStep(long hour, long, long, long) {
    if (!grids.temperature || settings.heatSwitch <= 0) {
        *diag << "FATAL: heat transfer model not active in unsatzon_model. This is required for "
                 "pre-SpinUp!"
              << "[end-entry]";
        throwCode(errorcode::kPreSpinUpHeat);
    }
    // A null first grid means that no grids exist yet; finishPreSpinUp sets it back to null.
    if (!preSpinUp_.grids[0]) {
        for (int i = 0; i < 4; ++i) {
            const int p = claimFreeGrid(*gridTable, *diag,
                                        "FATAL: no more free grids in memory, (max. ", ")!");
            Matrix m = newGrid(0, nodata);
            registerGrid(p, kPreSpinUpNames[i], m, nullptr, 1, kPreSpinUpNames[i], 0, firstRow,
                         lastRow);
            preSpinUp_.grids[i] = m;
            preSpinUp_.positions[i] = p;
        }
    }
    ++preSpinUp_.steps;
    // Counted before the rows run, because the rows divide by this number when the day closes and
    // the current step belongs to the day.
    ++preSpinUp_.daySteps;
    const bool closes = soilcolumn::closesDay(hour, minToIntEnd / 60, timeInterval);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) accumulateDegreeDaysRows(r, closes);
    // Reset after the parallel loop, since the rows of the closing step still need the count.
    if (closes) preSpinUp_.daySteps = 0;
}

// Adds one step to the sums of a row and, on the last step of a day, books the daily mean as
// degree days. Four steps of -6, -2, 2 and -2 degrees sum to -8, a mean of -2, and raise the
// freezing sum by 2: both sums grow as positive numbers.
void unsatzonmodellklasse::accumulateDegreeDaysRows(int r, bool closesDay) {
    double* freezing = preSpinUp_.grids[0][r];
    double* thawing = preSpinUp_.grids[1][r];
    double* daily = preSpinUp_.grids[2][r];
    double* annual = preSpinUp_.grids[3][r];
    const double* air = grids.temperature[r];
    const double daySteps = preSpinUp_.daySteps;
    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (!ownCell(r, c)) continue;
        daily[c] += air[c];
        annual[c] += air[c];
        if (!closesDay) continue;
        const double mean = daily[c] / daySteps;
        if (mean >= 0)
            thawing[c] += mean;
        else
            freezing[c] -= mean;
        daily[c] = 0;
    }
}

// Turns the sums into start temperatures, writes the results and releases the grids. Without a
// preceding step there is nothing to evaluate and it returns at once.
void unsatzonmodellklasse::finishPreSpinUp() {
    if (!preSpinUp_.grids[0]) return;
    // 525600 is the number of minutes in 365 days: 730 steps of 1440 minutes make 2 years.
    const double years = preSpinUp_.steps * timeInterval / 525600;
    const int flux = findGrid("HeatFlux_Lower_Boundary_Condition", false);
    preSpinUp_.heatFlux = flux > 0 ? (*gridTable)[flux].data : nullptr;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) initSoilTemperatureRows(r, years);
    const bool ascii = writeAsciiGrids != 0, precise = writeDoubleGrids != 0;
    // Index 2 is left out because it holds a working sum for the current day, not a result.
    for (int i : {0, 1, 3}) writeGrid(kPreSpinUpNames[i], preSpinUp_.grids[i], ascii, precise);
    writeStack("Soil_Temperature_Stack", grids.soilTemperature, layerCount, ascii, precise);
    for (int i = 0; i < 4; ++i) {
        freeGrid(preSpinUp_.positions[i]);
        freeMatrix(preSpinUp_.grids[i], firstRow, lastRow, 1, ncols);
        preSpinUp_.grids[i] = nullptr;
        preSpinUp_.positions[i] = 0;
    }
    firstTemperature = false;
}

// Fills the layers 1 to N of a row's cells. The annual sum becomes a mean in place, so this must
// run once per cell, and before the grid is written.
void unsatzonmodellklasse::initSoilTemperatureRows(int r, double years) {
    const int N = layerCount;
    double* annual = preSpinUp_.grids[3][r];
    const Matrix landuse = inputs.landuse.size() > 1 ? inputs.landuse[1] : nullptr;
    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (!ownCell(r, c)) continue;
        annual[c] /= preSpinUp_.steps;
        const double tm = annual[c];
        const soiltypeentry& soil = soilType(static_cast<int>(grids.soilTypes[r][c]));
        const double* d = soil.thickness.data();
        const double* theta = grids.theta[r][c];
        const double* z = grids.geodeticHeads[r][c];
        double* t = grids.soilTemperature[r][c];
        auto lambda = [&](int k, bool thawed) {
            return soilcolumn::phaseConductivity(theta[k], soil.theta_sat[k],
                                                 soil.DryThermalConduct[k],
                                                 thawed ? heat.lamWater : heat.lamIce);
        };
        const int n = soilcolumn::referenceLayer(N, d);
        // The conductivities come from a layer a third of the way down to the reference layer, at
        // least layer 1: n = 10 gives 3, n = 2 gives 1.
        const int L = n >= 3 ? n / 3 : 1;
        // A negative factor means "not given". The land use entry may supply either one, and each
        // one still negative falls back to the general heat setting.
        double nf = -1, nt = -1;
        if (landuse && landuse[r][c] != nodata) {
            const landuseentry& use = landuseTable[static_cast<int>(landuse[r][c])];
            nf = use.getNfFreezing();
            nt = use.getNfThawing();
        }
        if (nf < 0) nf = heat.nFactorFreezing;
        if (nt < 0) nt = heat.nFactorThawing;
        const double ttop = soilcolumn::temperatureAtPermafrostTop(
            lambda(L, true), lambda(L, false), nt, nf, preSpinUp_.grids[1][r][c],
            preSpinUp_.grids[0][r][c], years);
        const double q = preSpinUp_.heatFlux ? preSpinUp_.heatFlux[r][c] : kDefaultHeatFlux;
        // No permafrost: the mean air temperature goes to layer 1, and the heat flux from below
        // warms the layers downwards. With d = 1, q = 0.06 and a conductivity of 2, a layer is
        // 0.03 degrees warmer than the one above.
        if (ttop >= 0) {
            t[1] = tm;
            for (int k = 2; k <= N; ++k) t[k] = t[k - 1] + d[k] * q / lambda(k, true);
            continue;
        }
        t[n] = ttop;
        // The layer's own temperature is not known yet, so the sign of the one above chooses
        // between thawed and frozen conductivity.
        for (int k = n + 1; k <= N; ++k) t[k] = t[k - 1] + d[k] * q / lambda(k, t[k - 1] > 0);
        // Above the reference layer the profile is linear between tm at z[0] and ttop at z[n]:
        // with tm = -1 at 100 and ttop = -3 at 90, a layer at 95 gets -2. Equal heights leave no
        // span to interpolate over, so ttop is used.
        for (int k = n - 1; k >= 1; --k)
            t[k] = z[0] == z[n] ? ttop : interpolateLinear(z[0], tm, z[n], ttop, z[k]);
    }
}
