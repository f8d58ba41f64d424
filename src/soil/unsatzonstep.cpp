// unsatzonmodellklasse: the step start (date, progress line, flow-time shift, clearing of
// the statistics), the sub-step (the parallel column loop, response units, flow-time zones
// and statistics).
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/parallel.h"
#include "soil/unsatzon.h"

// Prepares a time step and has to run before its sub-steps, because runTimeStep adds to the
// records and sums that are shifted and cleared here.
void unsatzonmodellklasse::startTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    // The grid is optional. As long as it is not found, the search is repeated at each step; once
    // found, the pointer is kept.
    if (!mpiRegionsGrid) {
        const int regions = findGrid("MPIRegions", false);
        if (regions > 0) mpiRegionsGrid = (*gridTable)[regions].data;
    }
    currentDate = ModelDate{hour, day, month, year};
    logProgress(name, hour, day, month, year, optionTag);
    if (settings.heatSwitch > 0 && firstTemperature) setFirstTemperatures();
    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& tracer : *table)
            for (size_t s = 1; s < tracer.size(); ++s) {
                std::vector<zonerecord>& zones = tracer[s];
                const size_t last = zones.size() - 1;
                // Moves the flow-time zones one place forward, so that what was due in zone 2 is
                // now due in zone 1. Values of sx of 5, 3 and 2 become 3, 2 and 0. The loop must
                // run upwards, or a record would be overwritten before it is copied. The fields
                // zonenwert and rel stay where they are.
                for (size_t k = 2; k <= last; ++k) {
                    zones[k - 1].n = zones[k].n;
                    zones[k - 1].sx = zones[k].sx;
                    zones[k - 1].RelCellSum = zones[k].RelCellSum;
                }
                // The last zone has no successor and starts empty. With a single zone the loop
                // above does nothing and this line alone clears it.
                if (last >= 1) zones[last].n = zones[last].sx = zones[last].RelCellSum = 0;
            }
    // The baseflow records (water and tracers) are the runoff's input: cleared also when
    // their statistics files are off.
    for (zonerecord& z : statistics[kQb].zones) z.n = z.sx = z.RelCellSum = 0;
    // A tracer without baseflow records is passed over by the loop condition.
    for (int k = 1; k <= tracerCount; ++k)
        for (int s = 0; s <= zoneCount && moduleTracers[k].zones; ++s) {
            zonerecord& z = moduleTracers[k].zones[s];
            z.n = z.sx = z.RelCellSum = 0;
        }
    for (StatisticId id : {kGwstand, kGwn, kMacro, kSubsteps, kInfilt, kSb1, kSb2, kGlacierWater,
                           kRoot, kInfex, kQd, kQi, kQb, kGwin, kGwex, kQg, kQdrain, kPond})
        if (statistics[id].file) statistics[id].file->resetSums();
    for (int k = 1; k <= tracerCount; ++k) moduleTracers[k].statistics->resetSums();
    if (statistics[kThaw].file) statistics[kThaw].file->resetSums();
}

// Looks up once what the sub-steps need, so that cell loops work with pointers instead of searches
// by name. The pointers stay in use while stepBound_ is set, so the grids behind them must not
// move to other memory during that time.
void unsatzonmodellklasse::bindStepGrids() {
    // A grid that is not there gives a null pointer instead of an error; the users of step_ have
    // to test for it.
    auto optional = [&](const char* n) {
        const int p = findGrid(n, false);
        return p > 0 ? (*gridTable)[p].data : nullptr;
    };
    step_.directflow = optional("directflow");
    step_.interflow = optional("interflow");
    step_.infiltrationExcess = optional("infiltration_excess");
    step_.totalInfiltration = optional("total_infiltration");
    step_.macropore = optional("macropore_infiltration");
    step_.recharge = optional("groundwater_recharge");
    step_.percolation = optional("Percolation");
    step_.capillaryRise = optional("Capillar_Uprise");
    step_.drainageFlow = optional("drainage_flow");
    step_.riverInfiltration = optional("river_infiltration");
    step_.riverExfiltration = optional("river_exfiltration");
    step_.rootZoneWater = optional("SB_2_grid");
    step_.rootDepth = optional("ROOTgrid");
    step_.substeps = optional("number_of_substeps");
    step_.relCellArea = optional("RelCellArea");
    step_.qDownPlain = optional("q_down");
    bindHeatGrids();
    if (hruMode != 0) {
        step_.masterHru = optional("MasterHydrologicResponseUnits");
        step_.hru = optional("HydrologicResponseUnits");
        // The plain grids of the cell state and outputs that a unit's cells copy.
        static const char* const kNames[] = {"ponding_storage",
                                             "drainage_level",
                                             "irrigation_amounts",
                                             "PermafrostThawDepth",
                                             "Max_Pumping",
                                             "ThawDepthTMod",
                                             "frozenSoilInGroundwater",
                                             "ETR2ETP",
                                             "real_evaporation",
                                             "groundwater_distance",
                                             "groundwater_level",
                                             "baseflow",
                                             "drainage_flow",
                                             "river_exfiltration",
                                             "river_infiltration",
                                             "directflow",
                                             "interflow",
                                             "macropore_infiltration",
                                             "groundwater_recharge",
                                             "Percolation",
                                             "Capillar_Uprise",
                                             "infiltration_excess",
                                             "total_infiltration",
                                             "Theta_in_GWLEVEL",
                                             "SB_1_grid",
                                             "SB_2_grid",
                                             "ROOTgrid",
                                             "number_of_substeps"};
        std::vector<Matrix>& plain = hruCopyGrids_;
        // Cleared first, so that binding again does not enter a grid twice. Null grids are left
        // out below, which lets copyMasterHruStates use the entries without a test.
        plain.clear();
        for (const char* n : kNames) {
            const int p = findGrid(n, false);
            if (p > 0 && (*gridTable)[p].data) plain.push_back((*gridTable)[p].data);
        }
        if (grids.waterInput) plain.push_back(grids.waterInput);
        if (grids.siltingUp) plain.push_back(grids.siltingUp);
        for (Matrix m : inputs.realTranspiration)
            if (m) plain.push_back(m);
    }
    // One scratch per possible thread, found by the thread number, so that threads never share
    // work arrays. The unique_ptr entries keep each scratch in place while the vector grows.
    scratch_.clear();
    for (int t = 0; t < omp_get_max_threads(); ++t)
        scratch_.push_back(std::make_unique<SolverScratch>(layerCount, landuseLayers));
    for (auto& s : scratch_) {
        s->prepareTracers(tracerCount);
        s->recession.assign(2 * (static_cast<size_t>(ncols) + 1), 0.0);
        s->sink.assign(static_cast<size_t>(ncols) + 1, 0.0);
        // Room for a full row, so that addRowStatistics does not allocate memory while it collects
        // cells.
        s->tracerCells.reserve(static_cast<size_t>(ncols) + 1);
        s->transpirationRows.assign(static_cast<size_t>(landuseLayers) + 1, nullptr);
        // The scratch never moves, so its heat arrays stay bound for every cell.
        prepareCellHeat(s->cellHeat, *s, nullptr);
    }
    buildDroughtThetas();
    // The weights depend on the soil type and not on the cell, so they are worked out once per
    // type. Entry 0 stays empty, as types count from 1; without a soil table they all stay empty.
    profileWeights_.assign(static_cast<size_t>(soilTypeCount) + 1, {});
    if (soilTable)
        for (int t = 1; t <= soilTypeCount; ++t) {
            const soiltypeentry& soil = soilType(t);
            profileWeights_[static_cast<size_t>(t)] = soilcolumn::depthWeights(
                soil, layerCount, soil.thickness.data(), 1, 0, 9999, nodata);
        }
    // One string per row lets parallel rows note their messages without a lock; runTimeStep joins
    // them in row order.
    convergenceLines_.assign(static_cast<size_t>(nrows) + 2, std::string());
    controlEtr_.assign(static_cast<size_t>(layerCount) + 1, 0.0);
    controlInterflow_.assign(static_cast<size_t>(layerCount) + 1, 0.0);
    // One flat array with room for row 0 and column 0, so that the indices counting from 1 can be
    // used directly.
    if (groundwaterActive)
        releaseNotTaken_.assign((static_cast<size_t>(nrows) + 1) * (ncols + 1), 0.0);
    stepBound_ = true;
}

// Adds up the counters of the scratches, so it belongs outside the parallel loops. Before the
// first binding there are no scratches and the result is 0.
long unsatzonmodellklasse::richardsPasses() const {
    long passes = 0;
    for (const auto& w : scratch_) passes += w->richardsPasses;
    return passes;
}

// Runs one sub-step in stages that build on each other: solve the columns, then the ordered river
// cells, then copy results within the response units, and finally sum the statistics and store the
// control rows. The last two read finished grids and therefore cannot move up.
void unsatzonmodellklasse::runTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    currentDate = ModelDate{hour, day, month, year};
    if (!stepBound_) bindStepGrids();
    listPrefetchGrids();
    for (auto& s : scratch_) s->outputRow = -1;
    if (settings.heatSwitch > 0) prepareNFactors();
    // The control values belong to a single sub-step, so they are cleared before any column is
    // solved.
    std::fill(controlEtr_.begin(), controlEtr_.end(), 0.0);
    std::fill(controlInterflow_.begin(), controlInterflow_.end(), 0.0);
    controlInfiltration_ = 0;
    // Decided before the parallel loop. If it holds, the serial loop below solves the cells that
    // riverOrdered picks, with the scratch of the first thread.
    riverOrdering_ =
        groundwaterActive && settings.interaction > 1 && riverTable && grids.riverLinks;
    {
        ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) errors.run([&] { solveSoilColumns(r); });
        // Raised before the next stage, so that river cells, copies and statistics never work on
        // rows left unsolved by an error.
        errors.rethrow();
    }
    // River cells take from the rivers in cell order, as one thread would.
    if (riverOrdering_)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (riverOrdered(r, c)) solveColumn(r, c, *scratch_[0]);
    // Convergence lines in row order, process 0 only.
    std::string lines;
    // Emptied in every process, also where nothing is written, so that old lines do not turn up
    // again in the next sub-step.
    for (int r = firstRow; r <= lastRow; ++r) {
        lines += convergenceLines_[r];
        convergenceLines_[r].clear();
    }
    if (!lines.empty() && processNumber == 0) {
        char path[32];
        std::snprintf(path, sizeof path, "modell_%d.log", 0);
        std::FILE* f = std::fopen(path, "a");
        if (!f) {
            *diag << "FATAL: error opening log-file " << path << "[end-entry]";
            // Stricter than appendToLog, which gives a warning and goes on: here a log that cannot
            // be opened ends the sub-step.
            throwCode(errorcode::kLogFileOpen);
        }
        std::fputs(lines.c_str(), f);
        std::fclose(f);
    }
    // Must come after the solving, which produces the values to copy, and before addStatistics,
    // which also counts the cells filled here.
    if (hruMode != 0 && step_.masterHru && step_.hru) {
        ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) errors.run([&] { copyMasterHruStates(r); });
        errors.rethrow();
    }
    addStatistics();
    appendControlRows();
}

// Buffers one line per detail file for the control cell. Just the process whose rows contain that
// cell gets past the test below.
void unsatzonmodellklasse::appendControlRows() {
    const int r = settings.controlRow, c = settings.controlCol;
    if (!controlPointHere() || r < firstRow || r > lastRow || c < 1 || c > ncols) return;
    const ModelDate& d = currentDate;
    const int L = layerCount, V = landuseLayers;
    auto append = [&](DetailId id, auto fill) {
        DetailFile& f = detailFiles[id];
        // A file that is not kept, or whose buffer is full, takes no line; the fill function is
        // then not called at all.
        if (!f.kept() || f.count >= f.capacity) return;
        fill(f.makeLine(d).values);
    };
    auto layers = [&](Matrix3d stack) {
        // The stack is captured by value because it is a parameter of the outer lambda and is gone
        // once that returns. The other captured names belong to the method and outlive the call.
        return [&, stack](double* v) {
            for (int k = 1; k <= L; ++k) v[k] = stack ? stack[r][c][k] : nodata;
        };
    };
    append(kQbottom, layers(grids.qDown));
    append(kThetaDetail, layers(grids.theta));
    append(kHhyd, layers(grids.hydraulicHeads));
    const bool temperatures = settings.heatSwitch > 0 && heat.method > 0;
    if (temperatures) append(kTemperatureDetail, layers(grids.soilTemperature));
    // With response units just the layer files above receive a line; the remaining ones are left
    // out.
    if (hruMode == 0) {
        auto at = [&](Matrix m) { return m ? m[r][c] : nodata; };
        append(kOtherData, [&](double* v) {
            const Matrix plain[] = {step_.directflow,
                                    step_.interflow,
                                    grids.baseflow,
                                    nullptr,
                                    step_.riverInfiltration,
                                    step_.riverExfiltration,
                                    step_.recharge,
                                    step_.capillaryRise,
                                    step_.percolation,
                                    step_.macropore,
                                    step_.drainageFlow,
                                    grids.pondingStorage,
                                    step_.infiltrationExcess,
                                    grids.groundwaterDistance,
                                    grids.groundwaterLevel,
                                    step_.rootDepth,
                                    inputs.albedo,
                                    inputs.evaporationResistance};
            // Values count from 1, so grid i lands in column i + 1. This order is the column order
            // of the file.
            for (int i = 0; i < 18; ++i) v[i + 1] = at(plain[i]);
            // Column 4 has a null grid in the list, which gave nodata; the infiltration gathered
            // for the control cell takes its place.
            v[4] = controlInfiltration_;
            for (int l = 1; l <= V; ++l) {
                // Each land use layer adds six columns behind the first 18: layer 1 fills 19 to
                // 24, layer 2 fills 25 to 30.
                const Matrix vegetation[] = {
                    inputs.leafAreaIndex[l],    inputs.vegetationCover[l],
                    inputs.canopyResistance[l], inputs.interceptionResistance[l],
                    inputs.rootDepth[l],        inputs.roughness[l]};
                for (int i = 0; i < 6; ++i) v[18 + 6 * (l - 1) + i + 1] = at(vegetation[i]);
            }
        });
        // The evaporation line starts at index 0, unlike the interflow line below; the range in
        // the flush table has to agree with that.
        append(kEtrDetail, [&](double* v) {
            for (int k = 0; k <= L; ++k) v[k] = controlEtr_[k];
        });
        append(kInterflowDetail, [&](double* v) {
            for (int k = 1; k <= L; ++k) v[k] = controlInterflow_[k];
        });
    }
    // First and last index for flushDetailFile. The upper bound for kOtherData follows from the
    // columns above: three land use layers give 6 * 3 + 18 = 36.
    const struct {
        DetailId id;
        int first, last;
    } order[] = {{kQbottom, 1, 0},           {kThetaDetail, 1, 0},        {kHhyd, 1, 0},
                 {kTemperatureDetail, 1, 0}, {kOtherData, 1, 6 * V + 18}, {kEtrDetail, 0, L},
                 {kInterflowDetail, 1, 0}};
    for (const auto& o : order) {
        DetailFile& f = detailFiles[o.id];
        // Goes to disk when the buffer is full, after the lines of this sub-step have been added.
        if (f.kept() && f.count >= f.capacity)
            flushDetailFile(nullptr, f.path, &f.count, f.lines.get(), o.first, o.last);
    }
    appendTracerControlRows();
}

// Gives the cells with nodata in masterHru the results of the cell that stands for their unit.
// Marked cells are never written here, so rows can run in parallel as long as the unit's row and
// column name a marked cell.
void unsatzonmodellklasse::copyMasterHruStates(int r) {
    const std::vector<Matrix>& plain = hruCopyGrids_;
    const Matrix3d stacks[] = {grids.soilTemperature, grids.theta, grids.geodeticHeads,
                               grids.hydraulicHeads, grids.qDown};
    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (!ownCell(r, c) || step_.masterHru[r][c] != nodata) continue;
        const hruentry& unit = responseUnitOf(r, c);
        const int mr = unit.row, mc = unit.col;
        for (Matrix m : plain) m[r][c] = m[mr][mc];
        // A stack can be null, such as the soil temperature without heat transport. The copy
        // includes level 0, which for the geodetic heads is the surface elevation.
        for (Matrix3d s : stacks)
            if (s)
                for (int k = 0; k <= layerCount; ++k) s[r][c][k] = s[mr][mc][k];
    }
}

// Registers all targets serially, then lets forRows go through the rows. The target numbers are
// kept in members, because addRowStatistics computes with them.
void unsatzonmodellklasse::addStatistics() {
    RowZoneSums& cellSums = statisticSums_;
    // The targets are registered anew at every call, so the old ones must go first or the numbers
    // would not match.
    cellSums.clearTargets();
    // The statistic files, weighted by the relative cell area as the files are; the baseflow
    // is summed also when its file is off: the runoff takes it from there.
    for (int id = 0; id < kStatisticCount; ++id) {
        const zonalstatistic* file = statistics[id].file.get();
        const bool runoffInput = id == kQb && !statistics[id].zones.empty();
        // The value -1 marks a statistic that is not summed; the rows leave it out.
        statisticTargets_[static_cast<size_t>(id)] =
            runoffInput || (file && file->layout > 0)
                ? cellSums.target(statistics[id].zones.data(), zoneCount, relCellArea, nrows, ncols)
                : -1;
    }
    // The flow-time zones of direct runoff and of interflow, of the water and of each
    // tracer, subbasin after subbasin; then the tracers' baseflow records.
    flowTimeFirst_ = -1;
    for (int k = 0; k <= tracerCount; ++k)
        for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
            for (std::vector<zonerecord>& zones : (*table)[static_cast<size_t>(k)]) {
                // Slot 0 of each table is registered too, although subbasins count from 1, and
                // nothing else is registered in between. The target of subbasin z is therefore
                // simply flowTimeFirst_ + z, which addRowStatistics relies on.
                const int target =
                    cellSums.target(zones.data(), static_cast<int>(zones.size()) - 1);
                if (flowTimeFirst_ < 0) flowTimeFirst_ = target;
            }
    for (int k = 1; k <= tracerCount; ++k) cellSums.target(moduleTracers[k].zones, zoneCount);

    const double n = subSteps;
    const bool dynamic = settings.method > 2;
    cellSums.forRows(firstRow, lastRow,
                     [&](int r, RowZoneSums::Row& sums) { addRowStatistics(r, n, dynamic, sums); });
}

// Adds one row to the partial sums. The statistics in use are first gathered in a list, then the
// cells run through it. The part of a cell without glacier adds the values, the glacier part adds
// its weight with the value 0.
void unsatzonmodellklasse::addRowStatistics(int r, double n, bool dynamic, RowZoneSums::Row& sums) {
    // The statistic targets all weigh by the relative cell area: its weight is taken once
    // per cell, and each add is what Row::addValue adds with it.
    double cellW = 1;
    auto add = [&](StatisticId id, int z, double v, double weight) {
        const int target = statisticTargets_[static_cast<size_t>(id)];
        if (target >= 0) sums.add(target, z, weight, cellW * weight, v * cellW * weight);
    };
    const int subbasins = static_cast<int>(zoneFZT_QD[0].size());
    const double* weightRow = relCellArea && r >= 1 && r <= nrows ? relCellArea[r] : nullptr;
    // The statistics of a cell without glacier that sum something, in their order, each
    // with the row of its grid: what the cells of the row add is found once per row.
    struct Term {
        // The kind tells how a cell's value arises: the grid value as it is, the grid value times
        // n, the water moved by a change of the glacier share, or the baseflow with its special
        // cases.
        enum Kind { kGrid, kPerStep, kResized, kBaseflow } kind;
        int target;
        const double* row;
        bool own;  // weighs 1, not the cell's share without glacier
        // The partial sums of the zone of the last cell that added (they stay in place
        // for the row): the next cell of that zone adds to them without finding them.
        int zone = -1;
        RowZoneSums::Partial* partial = nullptr;
    };
    // Large enough because each statistic is entered below at most once.
    Term terms[kStatisticCount];
    int termCount = 0;
    auto term = [&](StatisticId id, Term::Kind kind, Matrix m, bool own = false) {
        const int target = statisticTargets_[static_cast<size_t>(id)];
        // A statistic whose grid is missing is still entered, with a null row: its cells add the
        // value 0 but keep their weight.
        if (target >= 0) terms[termCount++] = Term{kind, target, m ? m[r] : nullptr, own};
    };
    term(kSb1, Term::kGrid, grids.rootZoneTheta);
    term(kSb2, Term::kGrid, step_.rootZoneWater);
    if (grids.glacierOld) term(kGlacierWater, Term::kResized, nullptr);
    term(kRoot, Term::kGrid, step_.rootDepth);
    term(kInfex, Term::kPerStep, step_.infiltrationExcess);
    term(kGwn, Term::kPerStep, step_.recharge);
    term(kMacro, Term::kPerStep, step_.macropore);
    if (dynamic) term(kSubsteps, Term::kGrid, step_.substeps);
    term(kInfilt, Term::kPerStep, step_.totalInfiltration);
    term(kGwstand, Term::kGrid, grids.groundwaterDistance);
    term(kQb, Term::kBaseflow, nullptr);
    term(kGwin, Term::kPerStep, step_.riverInfiltration);
    term(kGwex, Term::kPerStep, step_.riverExfiltration);
    if (settings.pond == 1) term(kPond, Term::kGrid, grids.pondingStorage);
    if (settings.drainage == 1) term(kQdrain, Term::kPerStep, step_.drainageFlow);
    if (thawDepthGrid_) term(kThaw, Term::kGrid, thawDepthGrid_, true);
    // The row's values of the grids every cell reads (nullptr: no grid).
    auto rowOf = [r](Matrix m) -> const double* { return m ? m[r] : nullptr; };
    auto at = [](const double* row, int c, double fallback) { return row ? row[c] : fallback; };
    const double* glacierRow = rowOf(grids.glacier);
    const double* glacierOldRow = rowOf(grids.glacierOld);
    const double* zoneRow = zoneGrid[r];
    const double* areaRow = rowOf(step_.relCellArea);
    // Without retention or without a flow-time grid the pointer is null, and every cell falls into
    // flow-time zone 1.
    const double* flowRow = noRetention ? nullptr : rowOf(grids.flowTimes);
    const double* directRow = rowOf(step_.directflow);
    const double* interflowRow = rowOf(step_.interflow);
    const double* rootWaterRow = rowOf(step_.rootZoneWater);
    // With the groundwater model active, the exfiltration into the rivers takes the place of the
    // baseflow grid.
    const double* baseflowRow = rowOf(groundwaterActive ? step_.riverExfiltration : grids.baseflow);
    // The cells the tracer statistics take after the row's water statistics.
    std::vector<TracerStatisticCell>& tracerCells =
        scratch_[static_cast<size_t>(omp_get_thread_num())]->tracerCells;
    // The list belongs to the thread's scratch and still holds the cells of the row this thread
    // handled before.
    tracerCells.clear();
    // pumpedIrrigation is 0 without the irrigation grids.
    const bool pumping = grids.irrigationCodes && grids.irrigationAmounts;
    // The flow-time partial sums of direct runoff and interflow of the last cell's zone and
    // flow time, as the terms keep theirs.
    bool flowKept = false;
    int flowZone = 0, flowTime = 0;
    RowZoneSums::Partial *directSums = nullptr, *interflowSums = nullptr;
    // The cells of the row; kOpen: a row without glacier grid, whose cells all weigh 1 - 0
    // (the compiler then leaves out the multiplications by 1, which change no bits).
    auto addCells = [&](auto open) {
        // Known at compile time from the type of the argument. For a row without glacier grid it
        // also ensures that glacierRow, which is null then, is never read.
        constexpr bool kOpen = decltype(open)::value;
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownCell(r, c)) continue;
            // Has to be set before anything is added for the cell: the add lambda captures cellW
            // by reference and uses its current value.
            cellW = rowWeight(weightRow, ncols, constants::kNodata, c);
            const double gf = kOpen ? 0.0 : std::clamp(glacierRow[c], 0.0, 1.0);
            const int z = zoneIndex[static_cast<int>(zoneRow[c])];
            const double a = at(areaRow, c, 1.0);
            const int f = flowRow ? static_cast<int>(flowRow[c]) : 1;
            // Root zone water that changes sides when the glacier share changes. A share falling
            // from 0.4 to 0.3 over 50 units of water gives 5; a growing glacier gives a negative
            // amount. It stays 0 if either share is negative.
            double resized = 0;
            if (!kOpen && glacierOldRow && glacierOldRow[c] != glacierRow[c] &&
                glacierOldRow[c] >= 0 && glacierRow[c] >= 0)
                resized = (glacierOldRow[c] - glacierRow[c]) * at(rootWaterRow, c, 0.0);
            // The interflow targets follow those of direct runoff as one block. If the first
            // target is 18 and the tables have 5 slots, subbasin 2 has its direct runoff in target
            // 20 and its interflow in target 25.
            const int qd = flowTimeFirst_ + z, qi = qd + subbasins;
            if (gf < 1) {
                const double wo = 1 - gf;
                // Neighbouring cells often share zone and flow time, so the slots are looked up
                // again only when one of the two changes.
                if (!(flowKept && z == flowZone && f == flowTime)) {
                    directSums = qd >= 0 ? &sums.slot(qd, f) : nullptr;
                    interflowSums = qi >= 0 ? &sums.slot(qi, f) : nullptr;
                    flowKept = true;
                    flowZone = z;
                    flowTime = f;
                }
                // Passes the share without glacier, the same share times the relative area, and
                // the flow weighted by both and multiplied by n.
                if (directSums) directSums->add(wo, a * wo, a * at(directRow, c, 0.0) * wo * n);
                if (interflowSums)
                    interflowSums->add(wo, a * wo, a * at(interflowRow, c, 0.0) * wo * n);
                for (int t = 0; t < termCount; ++t) {
                    Term& e = terms[t];
                    double v;
                    switch (e.kind) {
                        case Term::kGrid:
                            v = e.row ? e.row[c] : 0.0;
                            break;
                        case Term::kPerStep:
                            v = n * (e.row ? e.row[c] : 0.0);
                            break;
                        case Term::kResized:
                            v = resized;
                            break;
                        default:  // kBaseflow (less no pumped irrigation: the same bits)
                            // Three cases: the river exfiltration with the groundwater model, the
                            // baseflow less the pumped irrigation where both irrigation grids
                            // exist, and otherwise the baseflow alone.
                            v = groundwaterActive ? n * at(baseflowRow, c, 0.0)
                                : pumping         ? n * baseflowRow[c] - pumpedIrrigation(r, c)
                                                  : n * baseflowRow[c];
                            break;
                    }
                    const double weight = e.own ? 1 : wo;
                    // The zone of a new term is -1, so its first cell in the row always fetches
                    // the partial sum.
                    if (e.zone != z) {
                        e.partial = &sums.slot(e.target, z);
                        e.zone = z;
                    }
                    e.partial->add(weight, cellW * weight, v * cellW * weight);
                }
                // Tracer statistics follow after the row's water sums, so zone, flow time and
                // weights are stored instead of being derived again.
                if (tracerCount > 0) tracerCells.push_back({c, z, f, a, wo});
            }
            // The glacier part adds weight without flow, so that zone means refer to the whole
            // cell. With a share of 0.25, a value of 8 and cell weight 1, the open part adds 6 at
            // weight 0.75 and this part 0 at weight 0.25, which makes a mean of 6.
            if (gf > 0) {
                sums.add(qd, f, gf, a * gf, 0);
                sums.add(qi, f, gf, a * gf, 0);
                // The thaw depth is missing here on purpose of its weighting: it already counts
                // with weight 1 in the open branch, and a fully glacierized cell does not count
                // for it.
                for (StatisticId id : {kSb1, kSb2, kRoot, kInfex, kGwn, kMacro, kInfilt, kGwstand,
                                       kQb, kGwin, kGwex})
                    add(id, z, 0, gf);
                if (dynamic) add(kSubsteps, z, 0, gf);
                if (settings.pond == 1) add(kPond, z, 0, gf);
                if (settings.drainage == 1) add(kQdrain, z, 0, gf);
                // The one statistic with a value in the glacier part: the shares wo and gf add up
                // to 1, so the moved water enters in full.
                if (grids.glacierOld) add(kGlacierWater, z, resized, gf);
            }
        }
    };
    // Both variants run the same code; the tag type merely selects whether glacier shares are
    // read.
    if (glacierRow)
        addCells(std::false_type{});
    else
        addCells(std::true_type{});
    // Runs after the cell loop because it takes the finished list of the row; the list is empty
    // without tracers or if every cell is fully glacierized.
    if (!tracerCells.empty()) addTracerStatistics(r, tracerCells, sums);
}
