// interzeptionsmodellklasse: interception module set-up and time step.
#include "surface/interzep.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/layernames.h"
#include "core/parallel.h"
#include "core/tracerentry.h"
#include "surface/interceptionkernel.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"

// Computes how vegetation intercepts water: in each time step a cell's input passes through the
// layers from 1 to n, each layer's throughfall feeding the next, while evaporation empties the
// storages and lowers the potential transpiration. Index 0 of the result grids holds the cell's
// total, or for throughfall what leaves the last layer. Construction reads the control section,
// closes the file, then creates and registers grids and statistics, which a step needs. A step
// computes the cells in parallel by rows, then sums the statistics, then stores lines and grids.
// Deletion writes the buffers before releasing what set-up made.
interzeptionsmodellklasse::interzeptionsmodellklasse(const ModelSetup& setup,
                                                     const std::string& sectionName, int& status)
    : teilmodellklasse(setup, sectionName, status, 1, true) {
    guardConstruction(status, [&] { construct("[" + sectionName + "]"); });
}

void interzeptionsmodellklasse::construct(const std::string& section) {
    // A module that is switched off or has no grid table stays inactive: active_ remains false,
    // and the later calls skip the module's own work.
    if (gridTable == nullptr || flowControl == 0) return;
    *diag << "file "
          << "interzep"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // The layer count comes from entry 1 of the multilayer table alone; without that table there
    // is one layer.
    vegetationLayers = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
    readSection(section);
    std::FILE* file = controlFile;
    // The member is cleared before fclose, because the stream may not be used or closed again even
    // when fclose reports an error.
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    // Set before setUp, so that deleteModule also releases the grids of a set-up that stops
    // half-way.
    active_ = true;
    setUp();
}

// Takes the settings one after another from the open control file, so the order of the calls has
// to match the order of the entries. The names go to layer0_, which setUp copies as the template
// for every layer.
void interzeptionsmodellklasse::readSection(const std::string& section) {
    std::string rest;
    Names& n = layer0_;
    readValue(controlFile, interceptionMethod, " method for " + section, rest);
    if (interceptionMethod != 1 && interceptionMethod != 2 && interceptionMethod != 11 &&
        interceptionMethod != 12) {
        *diag << "FATAL: error in control file, method for " << section << " is "
              << interceptionMethod << ", allowed are the interception methods 1, 2, 11 and 12"
              << "[end-entry]";
        // Stopping here keeps other method numbers out of the time step, where evaporate() would
        // silently return no evaporation for them.
        throwCode(errorcode::kControlFileValue);
    }
    readValue(controlFile, n.throughfall, "name outflow grid for " + section, rest);
    readValue(controlFile, throughfallWriteCode_, "write code outflow grid for " + section, rest);
    readTwoValues(controlFile, n.throughfallStatistics, throughfallStatisticsCode_,
                  "name outflow statistics file for " + section, rest);
    readValue(controlFile, n.evaporation,
              "name potential interception evaporation grid for " + section, rest);
    readValue(controlFile, evaporationWriteCode_,
              "write code potential interception evaporation grid for " + section, rest);
    readTwoValues(controlFile, n.evaporationStatistics, evaporationStatisticsCode_,
                  "name potential interception statistics file for " + section, rest);
    readValue(controlFile, n.storage, "name interception storage grid for " + section, rest);
    readValue(controlFile, storageWriteCode_, "write code interception storage grid for " + section,
              rest);
    readTwoValues(controlFile, n.storageStatistics, storageStatisticsCode_,
                  "name interception storage statistics file for " + section, rest);
    readValue(controlFile, maxWaterLayerThickness,
              "parameter interception storage maximum water layer thickness for " + section, rest);
    readValue(controlFile, readGridFlag, "readgrid parameter for " + section, rest);
}

// Binds the input grids by their internal names, creates and registers three grids per layer,
// creates the statistics and finally looks for a glacier grid. The per-layer vectors have n + 1
// entries, so that a layer number can be used directly as the index.
void interzeptionsmodellklasse::setUp() {
    const int n = vegetationLayers;
    const size_t layers = static_cast<size_t>(n) + 1;
    names_.assign(layers, layer0_);
    // Layer 0 keeps the names as they were read; the layers 1..n get names formed with their
    // number.
    for (int k = 1; k <= n; ++k) {
        Names& m = names_[k];
        for (std::string* s : {&m.throughfall, &m.evaporation, &m.storage, &m.throughfallStatistics,
                               &m.evaporationStatistics, &m.storageStatistics})
            *s = layerFileName(*s, k);
    }
    auto data = [&](const std::string& internal) {
        return (*gridTable)[getGridIndex(internal)].data;
    };
    for (auto* v : {&landuseGrids, &leafAreaIndex, &vegetationCoverage, &potTranspiration,
                    &potInterceptionEvap, &storageGrids, &evaporationGrids, &throughfallGrids})
        v->assign(layers, nullptr);
    // Land use, leaf area index and coverage exist only for the layers 1..n, so index 0 of these
    // three vectors stays null and must not be read.
    for (int k = 1; k <= n; ++k) {
        const std::string s = std::to_string(k);
        landuseGrids[k] = data("landuse" + s);
        leafAreaIndex[k] = data("leaf_area_index" + s);
        vegetationCoverage[k] = data("vegetation_coverage_degree" + s);
    }
    for (int k = 0; k <= n; ++k) {
        const std::string s = std::to_string(k);
        potTranspiration[k] = data("pot_transpiration" + s);
        potInterceptionEvap[k] = data("potential_InterceptionEvap" + s);
    }
    // Methods 1 and 2 take the outflow of the snow cover where that grid exists and fall back on
    // precipitation; methods 11 and 12 take precipitation even when there is a snow cover grid.
    if (interceptionMethod == 1 || interceptionMethod == 2) {
        const int outflow = findGrid("snowcover_outflow", false);
        waterInput = outflow > 0 ? (*gridTable)[outflow].data : data("precipitation");
    } else {
        waterInput = data("precipitation");
    }

    const int p = gridTable->firstFree();
    if (p > GridTable::kLastUsable) {
        *diag << "FATAL: no free grid left" << 1000 << "[end-entry]";
        throwCode(errorcode::kNoFreeGrid);
    }
    storageGridIndex.assign(layers, 0);
    evaporationGridIndex.assign(layers, 0);
    throughfallGridIndex.assign(layers, 0);
    storageRows_.assign(2 * layers, 0);
    // Makes a grid for the rows firstRow..lastRow with nodata outside the valid cells and 0 inside
    // them, so that a storage which is not read from a file starts empty.
    auto created = [&]() {
        Matrix m = matrix(firstRow, lastRow, 1, ncols, nrows);
        for (int row = firstRow; row <= lastRow; ++row) {
            std::fill(m[row], m[row] + ncols + 1, nodata);
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col)
                if (zoneGrid[row][col] != nodata) m[row][col] = 0;
        }
        return m;
    };
    for (int k = 0; k <= n; ++k) {
        const std::string s = std::to_string(k);
        const Names& m = names_[k];
        Matrix storage = nullptr;
        // The row bounds are kept per layer because a storage read from a file spans 1..nrows,
        // while a new one spans firstRow..lastRow. deleteModule hands the same bounds to
        // freeMatrix.
        storageRows_[2 * k] = firstRow;
        storageRows_[2 * k + 1] = lastRow;
        if (readGridFlag == 1) {
            readGrid(m.storage, &storage, 1, true, true, 0, true, 0, 0, false);
            storageRows_[2 * k] = 1;
            storageRows_[2 * k + 1] = nrows;
        } else {
            storage = created();
        }
        storageGrids[k] = storage;
        // Each layer takes three neighbouring table positions: storage at p + 3k, then
        // evaporation, then throughfall. With p = 40, layer 2 uses 46, 47 and 48.
        registerGrid(p + 3 * k, m.storage, storage, nullptr, 1, "interception_storage" + s,
                     storageWriteCode_, storageRows_[2 * k], storageRows_[2 * k + 1]);
        // The position is noted only after registration, so a grid whose registration failed keeps
        // position 0 and deleteModule frees its memory without releasing a table entry.
        storageGridIndex[k] = p + 3 * k;
        evaporationGrids[k] = created();
        registerGrid(p + 3 * k + 1, m.evaporation, evaporationGrids[k], nullptr, 1,
                     "interception_evaporation" + s, evaporationWriteCode_, firstRow, lastRow);
        evaporationGridIndex[k] = p + 3 * k + 1;
        throughfallGrids[k] = created();
        registerGrid(p + 3 * k + 2, m.throughfall, throughfallGrids[k], nullptr, 1,
                     "throughfall" + s, throughfallWriteCode_, firstRow, lastRow);
        throughfallGridIndex[k] = p + 3 * k + 2;
    }
    evaporationStatistics_.resize(layers);
    storageStatistics_.resize(layers);
    throughfallStatistics_.resize(layers);
    char header[96];
    for (int k = 0; k <= n; ++k) {
        const Names& m = names_[k];
        std::snprintf(header, sizeof header, "%s%d_", "interception_evaporation_in_mm_layer_", k);
        createModuleStatistic(evaporationStatistics_[k], m.evaporationStatistics,
                              evaporationStatisticsCode_, 5, header, name);
        std::snprintf(header, sizeof header, "%s%d_", "interception_storage_in_mm_layer_", k);
        createModuleStatistic(storageStatistics_[k], m.storageStatistics, storageStatisticsCode_, 5,
                              header, name);
        std::snprintf(header, sizeof header, "%s%d_", "throughfall_in_mm_layer_", k);
        createModuleStatistic(throughfallStatistics_[k], m.throughfallStatistics,
                              throughfallStatisticsCode_, 5, header, name);
    }
    // "GlacierizedCells" is preferred over "ice_firn". With neither grid the pointer is null, and
    // computeCell and addStatistics treat each cell as free of ice.
    const int glacier = findGrid("GlacierizedCells", false);
    const int iceFirn = glacier > 0 ? glacier : findGrid("ice_firn", false);
    glacierFractionGrid = iceFirn > 0 ? (*gridTable)[iceFirn].data : nullptr;
    bindProcessGrids();
}

// Returns 0, which readSection does not accept as a method, for a module that is switched off.
int interzeptionsmodellklasse::getMethod() { return flowControl > 0 ? interceptionMethod : 0; }

void interzeptionsmodellklasse::initTracers(int& status, int count, tracerentry* table,
                                            statisticview* references, int referenceCount) {
    status = 0;
    if (!active_) return;
    initTracersWithInputs(status, count, table, references, referenceCount, "snow_model",
                          "irrigation", "input");
}

void interzeptionsmodellklasse::clearTracers() {
    if (active_) teilmodellklasse::clearTracers();
}

// Writes out the buffered lines while the module stays usable; files and tracer statistics that do
// not exist are passed over.
void interzeptionsmodellklasse::flushStatistics() {
    if (!active_) return;
    for (int k = 0; k <= vegetationLayers; ++k)
        for (Statistic* s :
             {&evaporationStatistics_[k], &storageStatistics_[k], &throughfallStatistics_[k]})
            if (s->file) s->file->writeBuffer();
    for (int n = 1; n <= tracerCount; ++n)
        if (moduleTracers[n].statistics) moduleTracers[n].statistics->writeBuffer();
}

void interzeptionsmodellklasse::deleteModule() {
    if (active_) {
        // A construction that failed part-way leaves some of these unset.
        for (size_t k = 0; k < throughfallStatistics_.size(); ++k)
            for (Statistic* s :
                 {&throughfallStatistics_[k], &evaporationStatistics_[k], &storageStatistics_[k]}) {
                if (s->file) {
                    // The buffer has to be written before its memory is freed, or the lines still
                    // held in it would be lost.
                    s->file->writeBuffer();
                    s->file->freeMemory();
                }
                s->file.reset();
            }
        // This vector is sized before the first grid is created, so when it is empty there is no
        // grid to free.
        for (size_t k = 0; k < storageGridIndex.size(); ++k) {
            const struct {
                Matrix grid;
                int position;
                long first, last;
            } grids[] = {{storageGrids[k], storageGridIndex[k], storageRows_[2 * k],
                          storageRows_[2 * k + 1]},
                         {evaporationGrids[k], evaporationGridIndex[k], firstRow, lastRow},
                         {throughfallGrids[k], throughfallGridIndex[k], firstRow, lastRow}};
            for (const auto& g : grids) {
                if (!g.grid) continue;
                freeMatrix(g.grid, g.first, g.last, 1, ncols);
                if (g.position > 0) freeGrid(g.position);
            }
        }
        storageGridIndex.clear();
        for (auto* v : {&storageGrids, &evaporationGrids, &throughfallGrids}) v->clear();
        evaporationStatistics_.clear();
        storageStatistics_.clear();
        throughfallStatistics_.clear();
        // Marks the release as done, so that a second call goes straight to the base class.
        active_ = false;
    }
    modelobject::deleteModule();
}

// A cell is computed here if it has a zone and, where a region grid exists, if that grid assigns
// it to this process. computeCell relies on this; addStatistics repeats the same test with row
// pointers.
bool interzeptionsmodellklasse::ownCell(int row, int col) const {
    if (zoneGrid[row][col] == nodata) return false;
    return !mpiRegionsGrid || mpiRegionsGrid[row][col] == processNumber;
}

// Fills the storages of one cell, evaporates from them and passes the water on. It changes grid
// values only at [row][col], which is what allows runTimeStep to compute the rows in parallel.
void interzeptionsmodellklasse::computeCell(int row, int col) {
    const int n = vegetationLayers;
    if (!ownCell(row, col)) {
        // Only the fluxes become nodata; the storage of a cell that is not computed here keeps its
        // value.
        for (int k = 0; k <= n; ++k)
            evaporationGrids[k][row][col] = throughfallGrids[k][row][col] = nodata;
        return;
    }
    // The clamp turns a negative nodata value into 0, so a cell without glacier data counts as
    // free of ice.
    const double e = glacierFractionGrid ? std::clamp(glacierFractionGrid[row][col], 0.0, 1.0) : 0;
    // A partly glacierized cell is computed as if it had no ice; its ice share enters only later,
    // as a weight in addStatistics.
    if (e < 1) {
        const int method = interceptionMethod;
        auto capacityOf = [&](int k) {
            const double code = landuseGrids[k][row][col];
            // Without a land use table the -1 makes capacity() use maxWaterLayerThickness: 0.35 mm
            // and a leaf area index of 4 give 1.4 mm.
            const double cap =
                landuseTable ? landuseTable[static_cast<int>(code)].getIntercepCap() : -1;
            return interception::capacity(cap, leafAreaIndex[k][row][col], maxWaterLayerThickness);
        };
        if (n > 1) {
            // Evaporation and storage of layer 0 are added up in the loop and must start from 0.
            // Its throughfall is overwritten after each layer and ends as that of the last one.
            evaporationGrids[0][row][col] = throughfallGrids[0][row][col] =
                storageGrids[0][row][col] = 0;
            double input = waterInput[row][col];
            for (int k = 1; k <= n; ++k) {
                double& storage = storageGrids[k][row][col];
                if (landuseGrids[k][row][col] > nodata) {
                    // With an input of 10 mm, a coverage of 0.8, a capacity of 2 mm and an empty
                    // storage, 8 mm enter, 6 mm overflow and 2 + 6 = 8 mm fall through. If method
                    // 1 then finds a potential transpiration of 3 mm, it evaporates 2 mm and
                    // leaves 1 mm of it.
                    const double throughfall = interception::fill(
                        input, vegetationCoverage[k][row][col], capacityOf(k), storage);
                    double lowering = 0;
                    const double evaporation =
                        interception::evaporate(method, storage, potTranspiration[k][row][col],
                                                potInterceptionEvap[k][row][col], lowering);
                    potTranspiration[k][row][col] -= lowering;
                    // The minimum stops the cell's total at zero when the layers together use more
                    // than it holds: a total of 1.5 and a lowering of 2 leave 0.
                    potTranspiration[0][row][col] -=
                        std::min(potTranspiration[0][row][col], lowering);
                    evaporationGrids[k][row][col] = evaporation;
                    throughfallGrids[k][row][col] = throughfall;
                    evaporationGrids[0][row][col] += evaporation;
                    storageGrids[0][row][col] += storage;
                    input = throughfall;
                } else {
                    // A layer without vegetation passes its input on unchanged.
                    storage = 0;
                    evaporationGrids[k][row][col] = 0;
                    throughfallGrids[k][row][col] = input;
                }
                throughfallGrids[0][row][col] = input;
            }
        } else {
            double& storage = storageGrids[1][row][col];
            const double input = waterInput[row][col];
            // A cell without land use has no interception.
            if (landuseGrids[1][row][col] == nodata) {
                storage = 0;
                evaporationGrids[1][row][col] = 0;
                throughfallGrids[1][row][col] = input;
                // The throughfall carries the input's concentration.
                for (int tr = 1; tr <= tracerCount; ++tr)
                    moduleTracers[tr].fluxGrid[row][col] =
                        moduleTracers[tr].inputConcentration[row][col];
            } else {
                const double c = vegetationCoverage[1][row][col];
                const double cap = capacityOf(1);
                // The steps of interception::fill are written out here because carryTracer needs
                // the storage before and after filling and the overflow as separate values.
                double throughfall = (1 - c) * input;
                const double before = storage;
                storage += c * input;
                const double overflow = storage > cap ? storage - cap : 0;
                // The tracers have to be carried before the storage is cut to its capacity: at
                // this point throughfall is only the uncovered share and storage still contains
                // the overflow, as carryTracer expects.
                for (int tr = 1; tr <= tracerCount; ++tr)
                    carryTracer(tr, row, col, input, c, before, storage, overflow, throughfall);
                if (overflow > 0) {
                    throughfall += overflow;
                    storage = cap;
                }
                throughfallGrids[1][row][col] = throughfall;
                double lowering = 0;
                evaporationGrids[1][row][col] =
                    interception::evaporate(method, storage, potTranspiration[1][row][col],
                                            potInterceptionEvap[1][row][col], lowering);
                potTranspiration[1][row][col] -= lowering;
            }
            // With one layer the total equals that layer, so index 0 is a plain copy. It comes
            // after the evaporation, so that the lowered storage and potential transpiration are
            // copied.
            evaporationGrids[0][row][col] = evaporationGrids[1][row][col];
            storageGrids[0][row][col] = storage;
            throughfallGrids[0][row][col] = throughfallGrids[1][row][col];
            potTranspiration[0][row][col] = potTranspiration[1][row][col];
        }
    }
    // From a glacier share of 0.99999 the cell counts as fully covered. A share of 1 skipped the
    // block above, so this also clears values of an earlier step. The throughfall of the single
    // layers is left as it is; addStatistics does not use it where the share is 1.
    if (e >= 0.99999) {
        for (int k = 0; k <= n; ++k) evaporationGrids[k][row][col] = storageGrids[k][row][col] = 0;
        throughfallGrids[0][row][col] = 0;
    }
}

// Moves one tracer through the storage of one cell. storageGrid holds a concentration for an
// evaporating tracer and an amount for the others, but fluxGrid ends as the concentration of the
// throughfall for both.
void interzeptionsmodellklasse::carryTracer(int n, int row, int col, double input, double coverage,
                                            double before, double filled, double overflow,
                                            double throughfall) {
    const moduletracer& t = moduleTracers[n];
    const tracerentry& entry = tracerTable[n];
    const double cIn = t.inputConcentration[row][col];
    double& s = t.storageGrid[row][col];
    double& q = t.fluxGrid[row][col];
    // The decay is applied before mixing, so it affects what was already stored and not what
    // arrives in this step.
    s *= t.decayFactor;
    if (entry.evaporating) {
        // Concentrations: the storage mixes with what enters it, the overflow leaves with
        // the storage's concentration.
        q = cIn;
        s = mixedConcentration(s, cIn, before, coverage * input);
        if (overflow > 0) q = mixedConcentration(s, q, overflow, throughfall);
    } else {
        // Amounts until the throughfall's concentration is formed at the end.
        q = cIn * throughfall;
        s += cIn * coverage * input;
        if (overflow > 0) {
            // The overflow takes its share of the stored amount, but no more than max_conc allows.
            // With 12 units in 6 mm, an overflow of 2 mm and a max_conc of 1, the share is 4 but
            // only 2 units move and 10 stay behind. The test of filled avoids a division by zero.
            const double moved =
                filled > 0 ? std::min(overflow * entry.max_conc, s * overflow / filled) : 0;
            s -= moved;
            q += moved;
        }
        // The throughfall passed in excludes the overflow, so both make up the leaving water; when
        // nothing leaves, the concentration is set to 0.
        const double out = throughfall + overflow;
        q = out > 0 ? q / out : 0;
    }
}

// Weights the concentration of an evaporating tracer by the stored water, so that 1 mm at 10 and 3
// mm at 2 average to 16 / 4 = 4 and not to 6. Amounts of other tracers are weighted by cell area
// alone. The storage of layer 0 serves here because the only call is for a single layer, where
// both are equal.
void interzeptionsmodellklasse::addTracerStatistics(int row, int col, RowZoneSums::Row& sums,
                                                    int firstTarget) {
    const double w = relCellArea ? relCellArea[row][col] : 1;
    const int zone = zoneIndex[static_cast<int>(zoneGrid[row][col])];
    const double storage = storageGrids[0][row][col];
    for (int n = 1; n <= tracerCount; ++n) {
        const double s = moduleTracers[n].storageGrid[row][col];
        const int t = firstTarget + n - 1;
        if (tracerTable[n].evaporating)
            sums.add(t, zone, storage, w * storage, s * w * storage);
        else
            sums.add(t, zone, 1, w, s * w);
    }
}

// Registers each file as a target first, since the sums are then addressed by target number, and
// afterwards adds up the cells row by row. A negative target marks a file that is skipped. Runs
// after all cells are computed, as it reads their final values.
void interzeptionsmodellklasse::addStatistics() {
    const int n = vegetationLayers;
    RowZoneSums& statisticSums = statisticSums_;
    statisticSums.clearTargets();
    // The evaporation, storage and throughfall files of each layer, then the tracers.
    std::vector<std::array<int, 3>> files(static_cast<size_t>(n) + 1);
    for (int k = 0; k <= n; ++k)
        files[static_cast<size_t>(k)] = {
            statisticSums.target(evaporationStatistics_[k].file.get()),
            statisticSums.target(storageStatistics_[k].file.get()),
            statisticSums.target(throughfallStatistics_[k].file.get())};
    int firstTracer = -1;
    for (int t = 1; t <= tracerCount; ++t) {
        const int target = statisticSums.target(moduleTracers[t].zones, zoneCount);
        // Only the first tracer's target is kept; addTracerStatistics finds the others by adding n
        // - 1, so the tracers must be registered one directly after another.
        if (t == 1) firstTracer = target;
    }
    statisticSums.forRows(firstRow, lastRow, [&](int row, RowZoneSums::Row& sums) {
        const ColumnRange range = validColumns[row];
        // The rows of the grids the cells read, as locals: the sums' stores of doubles could
        // alias them.
        const double* zoneRow = zoneGrid[row];
        const double* regionRow = mpiRegionsGrid ? mpiRegionsGrid[row] : nullptr;
        const double* glacierRow = glacierFractionGrid ? glacierFractionGrid[row] : nullptr;
        const double missing = nodata;
        const int process = processNumber;
        auto own = [&](int col) {
            return zoneRow[col] != missing && (!regionRow || regionRow[col] == process);
        };
        auto zoneOf = [&](int col) { return zoneIndex[static_cast<int>(zoneRow[col])]; };
        // The tracers of one layer, once per cell.
        if (n == 1 && tracerCount > 0)
            for (int col = range.first; col <= range.last; ++col)
                if (own(col)) addTracerStatistics(row, col, sums, firstTracer);
        // Layer by layer: each file's sums take the cells' values in the cells' order, the
        // part off the glacier (layer 0 always, the others where some is off it) before the
        // glacier's part of zero, as addValue cell by cell; a run of cells of one zone sums in
        // locals, then goes back to the zone's partial sums (the same additions in the same
        // order).
        for (int k = 0; k <= n; ++k) {
            const std::array<int, 3>& f = files[static_cast<size_t>(k)];
            const double* values[3] = {evaporationGrids[k][row], storageGrids[k][row],
                                       throughfallGrids[k][row]};
            RowZoneSums::Row::Weighting weights[3] = {};
            for (int i = 0; i < 3; ++i)
                if (f[i] >= 0) weights[i] = sums.weighting(f[i], row);
            // -1 means that no run has begun, which makes the first putBack do nothing.
            int zone = -1;
            RowZoneSums::Partial run[3] = {};  // the run's sums of each file
            auto putBack = [&] {
                if (zone < 0) return;
                for (int i = 0; i < 3; ++i)
                    if (f[i] >= 0) sums.slot(f[i], zone) = run[i];
            };
            for (int col = range.first; col <= range.last; ++col) {
                if (!own(col)) continue;
                const int z = zoneOf(col);
                if (z != zone) {
                    // The finished run must be stored before the next zone's sums are loaded. A
                    // zone that appears again further along the row continues from the sums stored
                    // here.
                    putBack();
                    zone = z;
                    for (int i = 0; i < 3; ++i)
                        if (f[i] >= 0) run[i] = sums.slot(f[i], zone);
                }
                const double e = glacierRow ? std::clamp(glacierRow[col], 0.0, 1.0) : 0;
                const bool off = k == 0 || e < 1;
                const bool on = e > 0;
                const double zero = 0;
                for (int i = 0; i < 3; ++i) {
                    if (f[i] < 0) continue;
                    const RowZoneSums::Row::Weighting& g = weights[i];
                    const double w = rowWeight(g.weights, g.cols, g.nodata, col);
                    // The ice share counts as a value of zero and so lowers the mean. With e =
                    // 0.3, w = 2 and a value of 5, the open part adds a weight of 1.4 and a sum of
                    // 7, the ice a weight of 0.6 and a sum of 0, which gives 7 / 2 = 3.5.
                    if (off) {
                        const double weight = 1 - e;
                        run[i].add(weight, w * weight, values[i][col] * w * weight);
                    }
                    if (on) run[i].add(e, w * e, zero * w * e);
                }
            }
            // No zone change follows the last run of a row, so it is stored here; without this its
            // cells would be missing from the sums.
            putBack();
        }
    });
}

// The order matters: the old sums are cleared, the cells computed, their values summed, and only
// then are the lines and grids of the step stored. The base class step runs even when this module
// is inactive.
void interzeptionsmodellklasse::runTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::runTimeStep(hour, day, month, year);
    if (!active_) return;
    const int n = vegetationLayers;
    for (int k = 0; k <= n; ++k)
        for (Statistic* s :
             {&evaporationStatistics_[k], &storageStatistics_[k], &throughfallStatistics_[k]})
            s->file->resetSums();
    for (int t = 1; t <= tracerCount; ++t)
        if (moduleTracers[t].statistics) moduleTracers[t].statistics->resetSums();
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        // An exception must not leave an OpenMP loop body, so each row runs inside errors.run and
        // a failure is raised again only after the loop, before statistics are formed from
        // incomplete grids.
        errors.run([&] {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col) computeCell(row, col);
        });
    }
    errors.rethrow();
    addStatistics();
    for (int k = 0; k <= n; ++k) {
        evaporationStatistics_[k].file->storeLine(year, month, day, hour);
        storageStatistics_[k].file->storeLine(year, month, day, hour);
        throughfallStatistics_[k].file->storeLine(year, month, day, hour);
        writeGridOutputs(throughfallGridIndex[k], 1, false);
        writeGridOutputs(evaporationGridIndex[k], 1, false);
        writeGridOutputs(storageGridIndex[k], 1, false);
    }
    for (int t = 1; t <= tracerCount; ++t) {
        if (moduleTracers[t].statistics)
            moduleTracers[t].statistics->storeLine(year, month, day, hour);
        writeGridOutputs(moduleTracers[t].storagePosition, 1, false);
    }
}
