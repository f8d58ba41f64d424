// unsatzonmodellklasse: the tracers of the soil (storage stacks, runoff concentrations,
// statistics and control-point profiles), the groundwater and river links made with
// them, the transport per internal step and the tracer rows of the step's outputs.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "soil/unsatzon.h"
#include "tables/soiltypeentry.h"

namespace {

// Keeps the tracer content of each soil layer in a stack per tracer, sets it up at the start,
// moves it with the water in each column and turns it into concentrations for outputs and zone
// sums. The stacks are the shared state: they hold concentrations for evaporating tracers and
// amounts (concentration times layer water) for the others, so readers go through
// tracerConcentration. initSoilTracer must run for a tracer before its stack or grids are used;
// initGroundwaterLinks then attaches the aquifer grids, without which transport still runs. After
// transport, addTracerStatistics gathers the cells into zone sums, and computeTracerRunoff forms
// the step's concentrations from the zone records.
constexpr unsigned long kProfileBufferBytes = 2097152;

// The format must take the integer first and the string second. The result holds at most 159
// characters; snprintf cuts off longer text.
std::string formatted(const char* format, int k, const std::string& text) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, k, text.c_str());
    return buffer;
}

// The tracer label of the statistics and of the profile header.
std::string tracerHeader(int k, const tracerentry& entry) {
    return formatted("tracer concentration for tracer %d (%s) ", k, entry.name);
}

// Carries the cell and tracer through the untyped pointer of the check's callback, which itself
// supplies just the layer and the amounts.
struct FpeContext {
    unsatzonmodellklasse* module;
    int row, col, tracer;
};

// The context must point to an FpeContext that is still alive. The named critical section lets one
// thread at a time report, so columns computed in parallel cannot interleave their reports.
void reportTracerFpe(void* context, int layer, const double amounts[5]) {
    auto* c = static_cast<FpeContext*>(context);
#pragma omp critical(korvo_tracer_fpe)
    c->module->reportFpe(c->row, c->col, layer, c->tracer, amounts[0], amounts[1], amounts[2],
                         amounts[3], amounts[4]);
}

}  // namespace

// Prepares tracer k in the order statistics, input grid, control-point profile, storage stack,
// runoff grids. A run that does not read its grids derives the stack from theta, soil types and
// groundwater levels, so these must be filled beforehand.
void unsatzonmodellklasse::initSoilTracer(int k) {
    tracerentry& entry = tracerTable[k];
    moduletracer& tracer = moduleTracers[k];
    SoilTracer& soil = soilTracers[k];
    const int n = layerCount;
    setUpTracerStatistics(k, timeInterval / subSteps, couplingReferences, couplingReferenceCount);
    const std::string header = tracerHeader(k, entry);

    auto input = [&](const char* source) { return formatted("concflux_tracer_%1d_%s", k, source); };
    tracer.inputConcentration =
        (*gridTable)[getGridIndexOf4(input("interception_model"), input("snow_model"),
                                     input("irrigation"), input("input"))]
            .data;

    if (controlPointHere()) {
        DetailFile& d = soil.profile;
        const unsigned long values = static_cast<unsigned long>(n) + 1;
        // Sizes the line buffer to about 2 MB but never below one line. With 30 layers there are
        // 31 values, so 31 * 8 + 32 = 280 bytes per line and 7489 lines. The extra value lets
        // layers be indexed from 1.
        d.allocate(std::max(1ul, kProfileBufferBytes / (values * 8 + 32)), values);
        d.path = addDirectory(outputDirectory,
                              tracerFileName(entry.path, entry.name, "point", entry.statext));
        // Mode "wt" empties an existing file. It is closed again once the header is written, and
        // later rows reach it through its path when the buffer is flushed.
        std::FILE* file = std::fopen(d.path.c_str(), "wt");
        if (file == nullptr) {
            *diag << "FATAL: error opening tracer concentration file " << d.path << "[end-entry]";
            throwCode(errorcode::kOutputFile);
        }
        std::string text = "YY\tMM\tDD\tHH\t" + header;
        zonalstatistic::appendFormat(text, "[%d][%d]", settings.controlRow, settings.controlCol);
        for (int j = 1; j <= n; ++j) zonalstatistic::appendFormat(text, "[%d]\t", j);
        text += "\n";
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }

    // The position p is for the storage stack; the direct runoff and interflow grids are
    // registered at p + 1 and p + 2, so the three stay adjacent.
    const int p = claimFreeGrid(*gridTable, *diag,
                                "FATAL: no free grid left. please contact the author to set the "
                                "number of grids to a larger value ");
    const std::string internalName = formatted("concstor_tracer_%d_%s", k, name);
    const std::string fileName = tracerFileName(entry.path, entry.name, name, entry.gridext);
    if (readGridFlag == 1) {
        Matrix3d stack = nullptr;
        const int levels = readStack(fileName, &stack, true);
        if (levels != n) {
            // The stack is still owned here alone, so it is freed before the exception leaves the
            // method.
            freeMatrix3d(stack, 1, nrows);
            *diag << "FATAL: wrong number of levels in stack " << fileName << " (there are "
                  << levels << " levels, it must be " << n << "[end-entry]";
            throwCode(errorcode::kStackLevels);
        }
        soil.stack = stack;
        soil.layer = newGrid(0, 0);
    } else {
        soil.stack = newStack();
        soil.layer = newGrid(0, 0);
        const Matrix3d stack = soil.stack;
        const bool evaporating = entry.evaporating != 0;
        const double above = entry.soilini, below = entry.gwini;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                double* m = stack[r][c];
                if (!ownCell(r, c)) {
                    // Cells outside the model's own area get nodata in each layer, and the soil
                    // type lookup below is skipped for them.
                    for (int j = 1; j <= n; ++j) m[j] = nodata;
                    continue;
                }
                const soiltypeentry& type = soilType(static_cast<int>(grids.soilTypes[r][c]));
                // The clamp keeps the level a valid layer index. With 30 layers, a level of 0
                // becomes 1 and the whole column starts with gwini; a level of 35 becomes 30, so
                // the lowest layer still does.
                const int g = std::clamp(static_cast<int>(grids.groundwaterLevel[r][c]), 1, n);
                for (int j = 1; j <= n; ++j) {
                    const double value = j < g ? above : below;
                    // A concentration of 5 with theta 0.3 and thickness 0.1 is stored as 5 * 0.3 *
                    // 1000 * 0.1 = 150. tracerConcentration divides by the same product, so both
                    // must change together.
                    m[j] = evaporating ? value
                                       : value * grids.theta[r][c][j] * 1000 * type.thickness[j];
                }
            }
    }
    registerGrid(p, fileName, soil.layer, soil.stack, n, internalName, entry.gridcode, firstRow,
                 lastRow);
    soil.position = p;
    tracer.storagePosition = p;
    tracer.storageGrid = soil.layer;
    tracer.gridFileName = fileName;

    // This grid is optional, unlike the input above: without it the pointer stays null, which
    // users of siltingConcentration must expect.
    const int silting = findGrid(formatted("concflux_tracer_%d_%s", k, "SiltingUpModel"), false);
    tracer.siltingConcentration = silting > 0 ? (*gridTable)[silting].data : nullptr;

    char runoffName[40];
    std::snprintf(runoffName, sizeof runoffName, "_CONC_QD_%i_", k);
    soil.directRunoff = newGrid(0, nodata);
    registerGrid(p + 1, runoffName, soil.directRunoff, nullptr, 1, runoffName, 0, firstRow,
                 lastRow);
    std::snprintf(runoffName, sizeof runoffName, "_CONC_QI_%i_", k);
    soil.interflow = newGrid(0, nodata);
    registerGrid(p + 2, runoffName, soil.interflow, nullptr, 1, runoffName, 0, firstRow, lastRow);
}

// The river geometry grids are fetched just when interaction is switched on, and before
// checkRiverLinks, which follows them. The river flux grids and the aquifer grids are set up in
// either case.
void unsatzonmodellklasse::initGroundwaterLinks() {
    auto required = [&](const std::string& gridName) {
        return (*gridTable)[getGridIndex(gridName)].data;
    };
    if (settings.interaction != 0) {
        grids.riverDepth = required("river_depth");
        grids.riverWidth = required("river_width");
        grids.riverLinks = required("river_links");
        grids.kolmation = required("kolmation");
        checkRiverLinks();
    }
    createStatistic(kGwin, settings.statistics[12], 7, "re-infiltration from rivers [mm per Zone]");
    createStatistic(kGwex, settings.statistics[13], 7,
                    "base flow (exfiltration into rivers, only with gw-module active) [mm per "
                    "Zone]");
    const auto& g = settings.grids;
    registerOwn(g[17].file, g[17].code, newGrid(0, nodata), nullptr, 1, "river_infiltration");
    registerOwn(g[18].file, g[18].code, newGrid(0, nodata), nullptr, 1, "river_exfiltration");
    // Fetches the aquifer's own grid, not a copy, so a write through this pointer changes the
    // groundwater side's data directly.
    for (int k = 1; k <= tracerCount; ++k)
        soilTracers[k].groundwater =
            required(formatted("concstor_tracer_%d_layer_1_%s", k, "groundwater_flow"));
    aquiferThickness = required("aquifer_thickness_1");
    aquiferStorage = required("gw_storage_coeff_1");
    allocateRiverRecords();
}

// Returns the stored value unchanged for an evaporating tracer; otherwise divides the amount by
// the layer's water. The caller chooses below which theta a layer counts as dry and what is
// returned then, such as 0 for sums or a huge number for outputs.
double unsatzonmodellklasse::tracerConcentration(int k, int r, int c, int j, double emptyTheta,
                                                 double empty) const {
    const double value = soilTracers[k].stack[r][c][j];
    if (tracerTable[k].evaporating) return value;
    const double theta = grids.theta[r][c][j];
    // Written as a negated comparison so that a NaN theta also yields the dry value instead of
    // spreading through the division.
    if (!(theta > emptyTheta)) return empty;
    const soiltypeentry& type = soilType(static_cast<int>(grids.soilTypes[r][c]));
    return value / (theta * 1000 * type.thickness[j]);
}

// Takes the concentration of the layer holding the groundwater level, writes it to the tracer's
// layer grid and, on a fresh start, also to the aquifer, so both sides begin with equal
// concentrations.
void unsatzonmodellklasse::setGroundwaterLayerConcentrations() {
    const int n = layerCount;
    // A continued run keeps the aquifer's tracer that the groundwater model read back: it
    // has mixed in the aquifer since the soil column last set it.
    const bool startAquifer = readGridFlag != 1;
    for (int k = 1; k <= tracerCount; ++k) {
        const SoilTracer& soil = soilTracers[k];
        const double cap = tracerTable[k].max_conc;
        const bool evaporating = tracerTable[k].evaporating != 0;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!ownCell(r, c)) continue;
                const int g = std::clamp(static_cast<int>(grids.groundwaterLevel[r][c]), 1, n);
                double v = tracerConcentration(k, r, c, g, 0, 0);
                // A max_conc of zero or less means no cap, and evaporating tracers are not capped
                // here.
                if (!evaporating && cap > 0) v = std::min(v, cap);
                soil.layer[r][c] = v;
                if (soil.groundwater && startAquifer) soil.groundwater[r][c] = v;
            }
    }
}

// Moves all tracers through one column. The work array needs tracerCount * (layerCount + 1)
// values, and out is indexed from 1 to tracerCount. A null riverConc counts as zero concentration
// in the river water.
void unsatzonmodellklasse::tracerTransportColumn(int row, int col,
                                                 const soilcolumn::TracerWater& column,
                                                 soilcolumn::TracerScaling& scaling, double* work,
                                                 const double* riverConc, double decayShare,
                                                 soilcolumn::TracerOutflow* out) {
    // Depends on the water fluxes alone, so it runs once and its scaling serves each tracer of the
    // column.
    soilcolumn::scaleOutflows(column, scaling);
    const size_t stride = static_cast<size_t>(layerCount) + 1;
    for (int k = 1; k <= tracerCount; ++k) {
        const tracerentry& entry = tracerTable[k];
        SoilTracer& soil = soilTracers[k];
        soilcolumn::TracerKind kind{entry.evaporating != 0, entry.max_conc, 1};
        if (entry.radioactive) {
            const double f = moduleTracers[k].decayFactor;
            // The power splits decay over parts of a step: a factor of 0.81 with share 0.5 gives
            // 0.9, and two such halves multiply back to 0.81. A share of 1 skips the costly pow
            // call.
            kind.decay = decayShare == 1 ? f : std::pow(f, decayShare);
        }
        // Stands in for the aquifer cell when no groundwater grid is linked. It is reset for each
        // tracer, so nothing carries over from one to the next.
        double none = 0;
        double* groundwater = soil.groundwater ? &soil.groundwater[row][col] : &none;
        FpeContext context{this, row, col, k};
        soilcolumn::TracerFpeCheck fpe;
        if (fpeFlag == 1) fpe = {reportTracerFpe, &context};
        soilcolumn::transportTracer(column, scaling, kind, riverConc ? riverConc[k] : 0,
                                    soil.stack[row][col], work + (k - 1) * stride, groundwater,
                                    out[k], fpe);
        soil.interflow[row][col] = out[k].interflow;
    }
}

// Adds one row's cells to the caller's sums rather than to the zone records, and the method itself
// changes no member. Missing water grids count as zero flow.
void unsatzonmodellklasse::addTracerStatistics(int r, const std::vector<TracerStatisticCell>& cells,
                                               RowZoneSums::Row& sums) const {
    // The row's values of the water's runoff and baseflow grids.
    auto rowOf = [r](Matrix m) -> const double* { return m ? m[r] : nullptr; };
    auto at = [](const double* row, int c) { return row ? row[c] : 0.0; };
    const double* directRow = rowOf(step_.directflow);
    const double* interflowRow = rowOf(step_.interflow);
    const double* levelRow = grids.groundwaterLevel[r];
    const bool groundwater = groundwaterActive != 0;
    const double* baseflowRow = groundwater ? rowOf(step_.riverExfiltration) : grids.baseflow[r];
    // The targets of addStatistics: per tracer the flow-time zones of direct runoff and of
    // interflow of every subbasin, after those of the water; then the baseflow records.
    const int subbasins = static_cast<int>(zoneFZT_QD[0].size());
    // Each block holds direct runoff and then interflow for all subbasins, with the water's block
    // first. With 2 tracers and 4 subbasins, the tracer blocks start at offsets 8 and 16, and the
    // baseflow records at 24 and 25.
    const int baseflowFirst = flowTimeFirst_ + 2 * (tracerCount + 1) * subbasins;
    for (int k = 1; k <= tracerCount; ++k) {
        const bool evaporating = tracerTable[k].evaporating != 0;
        const double* directConc = soilTracers[k].directRunoff[r];
        const double* interflowConc = soilTracers[k].interflow[r];
        const int direct = flowTimeFirst_ + 2 * k * subbasins, baseflow = baseflowFirst + k - 1;
        for (const TracerStatisticCell& cell : cells) {
            const int c = cell.col, z = cell.zone;
            const double a = cell.area, w = cell.share;
            // A mass tracer's runoff grids hold mass, an evaporating one's concentrations;
            // both records then average to the concentration of the water.
            auto addRunoff = [&](int target, double q, double value) {
                // The third sum over the second gives the concentration. For a flow of 2 at
                // concentration 5, an evaporating tracer adds 5 * 2 = 10 and a mass tracer adds
                // its mass 10 directly; either way 10 / 2 = 5.
                sums.add(target, cell.flowZone, q * w, a * q * w,
                         w * a * value * (evaporating ? q : 1));
            };
            addRunoff(direct + z, at(directRow, c), directConc[c]);
            addRunoff(direct + z + subbasins, at(interflowRow, c), interflowConc[c]);
            const double b = at(baseflowRow, c);
            // With groundwater active, only cells that exfiltrate to a river enter the baseflow
            // record. The test follows the runoff sums, so a skipped cell still counts there.
            if (groundwater && !(b > 0)) continue;
            const int g = std::clamp(static_cast<int>(levelRow[c]), 1, layerCount);
            const double conc = tracerConcentration(k, r, c, g, 0, 0);
            // An evaporating tracer is weighted by baseflow, the others by area alone. Two equal
            // cells with concentrations 2 and 6 and baseflows 3 and 1 give 12 / 4 = 3 in the first
            // case and 4 in the second.
            if (evaporating)
                sums.add(baseflow, z, b * w, a * b * w, a * conc * b * w);
            else
                sums.add(baseflow, z, w, a * w, a * conc * w);
        }
    }
}

// Buffers one profile row per tracer for the control cell. Layers with theta up to 1e-5 show 1e9,
// and a control cell outside the own area shows nodata.
void unsatzonmodellklasse::appendTracerControlRows() {
    const int r = settings.controlRow, c = settings.controlCol;
    const ModelDate& d = currentDate;
    for (int k = 1; k <= tracerCount; ++k) {
        DetailFile& f = soilTracers[k].profile;
        if (!f.kept()) continue;
        if (f.count < f.capacity) {
            DetailLine& line = f.makeLine(d);
            for (int j = 1; j <= layerCount; ++j)
                line.values[j] =
                    ownCell(r, c) ? tracerConcentration(k, r, c, j, 1e-5, 1e9) : nodata;
        }
        // Tested after the append, so a buffer that has just become full is written in the same
        // call.
        if (f.count >= f.capacity) flushDetailFile(nullptr, f.path, &f.count, f.lines.get(), 1, 0);
    }
}

// Writes rows still waiting in buffers that never filled. The second bound on k allows a call
// before soilTracers has been sized, when tracerCount may already be set.
void unsatzonmodellklasse::flushTracerProfiles() {
    for (int k = 1; k <= tracerCount && k < static_cast<int>(soilTracers.size()); ++k) {
        DetailFile& f = soilTracers[k].profile;
        if (f.kept()) flushDetailFile(nullptr, f.path, &f.count, f.lines.get(), 1, 0);
    }
}

// Needs the water rows (index 0) and the tracers' interflow and direct runoff rows of this step to
// be filled already; it computes the baseflow and total rows itself.
void unsatzonmodellklasse::computeTracerRunoff() {
    const int S = zoneCount;
    const ModelDate& d = currentDate;
    for (int k = 1; k <= tracerCount; ++k) {
        SoilTracer& soil = soilTracers[k];
#pragma omp parallel for schedule(runtime)
        // Overwrites the layer grid with top-layer concentrations, replacing what
        // setGroundwaterLayerConcentrations put there. This has to precede writeStackOutputs.
        // Cells outside the valid columns keep their old values.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (ownCell(r, c))
                    soil.layer[r][c] = tracerConcentration(k, r, c, 1, 0.0001, 99999);
        writeStackOutputs(soil.position);
        moduletracer& tracer = moduleTracers[k];
        for (int s = 1; s <= S; ++s) {
            zonerecord& z = tracer.zones[s];
            // Reads the zone's mean baseflow concentration from the record before the lines below
            // overwrite that record. An empty zone gives 0.
            QBb.rows[k][s] = z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0;
            const double W = QBb.rows[0][s] + QIi.rows[0][s] + QDd.rows[0][s];
            // Mixes the three components by their water. Baseflow 2 at 10, interflow 1 at 4 and
            // direct runoff 1 at 0 give (20 + 4) / 4 = 6; without any runoff the result is 0.
            Qg.rows[k][s] =
                W > 0 ? (QBb.rows[k][s] * QBb.rows[0][s] + QIi.rows[k][s] * QIi.rows[0][s] +
                         QDd.rows[k][s] * QDd.rows[0][s]) /
                            W
                      : 0;
            // Replaces the accumulated baseflow sums by the total runoff concentration with weight
            // 1, so that storeLine, called after the loop, finds this value as the zone's mean.
            z.n = 1;
            z.sx = Qg.rows[k][s];
            z.RelCellSum = 1;
        }
        if (tracer.statistics) tracer.statistics->storeLine(d.year, d.month, d.day, d.hour);
    }
}
