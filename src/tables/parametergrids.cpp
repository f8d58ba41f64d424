// The per-layer vegetation parameter grids of the control-file reader: made (or taken
// from the grid table) and filled for the start date at set-up, refreshed once a day
// from the land-use table, with the vegetation-period marks and the day's temperature.
#include "tables/parametergrids.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/parallel.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduse.h"
#include "tables/rootzonewater.h"

namespace {

using PG = ParameterGridState;

// A class with one of these methods makes set-up create the temperature and phenology grids and
// switches on the daily phenology work.
bool isPhenologyMethod(int method) { return method >= 3 && method <= 6; }
// Method 5 is a phenology method but is not included here, so its cells get no start values for
// the forcing, chilling and start-day grids at set-up. Each method listed here also satisfies
// isPhenologyMethod, so those grids exist wherever this returns true.
bool usesStartDay(int method) { return method == 3 || method == 4 || method == 6; }

// The land-use class of a layer value: a table position 1..count; nodata and any other
// value give no class.
landuseentry* classAt(landuseentry* table, double value, double nodata) {
    // Compared in double first: a value beyond the int range has no int position.
    if (table == nullptr || !(value >= 1 && value < table[0].code + 1.0)) return nullptr;
    // The cast drops the fraction: in a table of 4 classes the value 4.9 gives position 4, while
    // 5.0 was refused above.
    const int p = static_cast<int>(value);
    // A nodata value that happens to lie within 1..count would otherwise select a class.
    if (static_cast<double>(p) == std::trunc(nodata)) return nullptr;
    return &table[p];
}

}  // namespace

// Works in a fixed order: scan the classes for what they need, take or make the grids, give the
// classes access to them, then fill each layer for the day before the start. With no land-use
// layers or no table it returns before st.layers is set, and the daily code tests that value
// before it touches layer grids.
void makeParameterGrids(ParameterGridOwner& owner, int layers) {
    modelobject& model = owner.reader;
    PG& st = owner.state;
    *model.diag << "1"
                << "[end-entry]";
    if (owner.landuseLayers.empty() || layers < 1 || model.landuseTable == nullptr) return;
    const int classCount = model.landuseTable[0].code;

    // The per-layer containers are sized once here and are indexed by the layer number itself,
    // from 1 to layers.
    st.layers = layers;
    for (LayerGridSet& set : st.grid) set.resize(layers);
    st.sampleDays.assign(layers + 1, nullptr);
    st.sampleDayPositions.assign(layers + 1, 0);

    // The largest fixpoint count of any class sets the depth of the sample-day stacks, so one
    // stack layout serves all classes.
    st.maxFixpointCount = 0;
    st.dynamicPhenologyUsed = st.sampleDaysUsed = false;
    for (int i = 1; i <= classCount; ++i) {
        const landuseentry& c = model.landuseTable[i];
        if (c.fixpointCount > st.maxFixpointCount) st.maxFixpointCount = c.fixpointCount;
        if (isPhenologyMethod(c.method)) st.dynamicPhenologyUsed = true;
        if (c.method == 5 || c.method == 6) st.sampleDaysUsed = true;
    }
    const int startDay = static_cast<int>(model.startDate.day),
              startMonth = static_cast<int>(model.startDate.month),
              startYear = static_cast<int>(model.startDate.year);
    // The daily update at a day's end gives the parameters of the day after, so the first
    // day takes those of the day before the start, as it would inside a longer run: a run
    // continued from a state file then repeats the uninterrupted one.
    const std::chrono::year_month_day start{std::chrono::year{startYear} / startMonth / startDay};
    // Calendar arithmetic carries over month and year ends: a start on 1 March 2001 gives 28
    // February 2001. An invalid start date cannot be converted and is used unchanged.
    const std::chrono::year_month_day before =
        start.ok()
            ? std::chrono::year_month_day{std::chrono::sys_days{start} - std::chrono::days{1}}
            : start;
    const int dayBefore =
                  start.ok() ? static_cast<int>(static_cast<unsigned>(before.day())) : startDay,
              monthBefore =
                  start.ok() ? static_cast<int>(static_cast<unsigned>(before.month())) : startMonth,
              yearBefore = start.ok() ? static_cast<int>(before.year()) : startYear;
    // This uses the start date itself, unlike the parameter values further down, which belong to
    // the day before.
    for (int i = 1; i <= classCount; ++i)
        if (usesStartDay(model.landuseTable[i].method))
            model.landuseTable[i].applyMaxStartJD(startDay, startMonth, startYear);

    // Position 0 means not found. The albedo grid is needed because layer 1 writes the class
    // albedo into it, and it is the one output grid here that is not created on demand.
    const int albedoPosition = model.findGrid("albedo", false);
    if (albedoPosition == 0) {
        *model.diag
            << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be "
               "read in as standard or variable grid (there, it can be created automatically)"
            << "[end-entry]";
        throwCode(errorcode::kAlbedoGridMissing);
    }
    st.albedo = (*model.gridTable)[albedoPosition].data;

    // The free position is looked up once; each grid made below takes the current value of next
    // and moves it on by one.
    int next = claimFreeGrid(*model.gridTable, *model.diag,
                             "FATAL: no free grid found in memory (at position ", ")\n");
    const long first = owner.firstRow, last = owner.lastRow;
    const double nd = model.nodata;
    const Matrix zones = (*model.gridTable)[1].data;
    const Matrix elevation = (*model.gridTable)[2].data;
    const Matrix regions = model.mpiRegionsGrid;
    // A cell counts when its zone value is above nodata and, if there is a region grid, when it
    // belongs to this process.
    auto isValid = [&](int r, int c) {
        return zones[r][c] > nd && (regions == nullptr || regions[r][c] == model.processNumber);
    };

    // Takes a grid that exists (with data) or makes it at the next position.
    auto takeOrMake = [&](const std::string& name, int& position) -> Matrix {
        // A grid found here keeps its contents, for example values already loaded for a continued
        // run. That is why several start values below are set only where the cell does not yet
        // hold a usable one.
        const int existing = model.findGrid(name, false);
        if (existing > 0) {
            position = existing;
            return (*model.gridTable)[existing].data;
        }
        position = next++;
        model.registerGrid(position, name, nullptr, nullptr, 0, name, 0, first, last);
        const Matrix data = model.matrix(first, last, 1, model.ncols, model.nrows);
        (*model.gridTable)[position].data = data;
        // Counts only grids made here; those taken from the grid table are not added.
        ++owner.ownGridCount;
        return data;
    };
    // A stack of levels + 1 values per cell over rows from..to, owned by the reader.
    auto makeStack = [&](long from, long to, int levels) {
        const Matrix3d stack = model.matrix3d(from, to, 1, model.ncols, levels, model.nrows);
        // Remembered with its row range, because releaseParameterGridState must free the stack
        // with the same bounds.
        st.ownedStacks.push_back({stack, from, to});
        return stack;
    };

    st.evaporationResistance =
        takeOrMake("SurfaceEvaporationResistance", st.evaporationResistancePosition);
    if (st.dynamicPhenologyUsed) {
        // Has to come before the moving average grid, whose record copies its units from the one
        // at this position.
        st.temperatureAvg = takeOrMake("TemperatureAVG", st.temperatureAvgPosition);
        int leafFallPosition = 0;
        st.leafFall = takeOrMake("StartDayOfLeaveFall", leafFallPosition);
        const int existing = model.findGrid("TemperatureMOVAVG7", false);
        if (existing > 0) {
            st.movingAvg7Position = existing;
            st.movingAvg7 = (*model.gridTable)[existing].data;
            st.movingAvg7Stack = (*model.gridTable)[existing].stack;
        } else {
            st.movingAvg7Position = next++;
            // Levels 0 to 7 are allocated. Level 1 holds the newest daily mean and level 7 the
            // oldest; level 0 takes no part in the average.
            st.movingAvg7Stack = makeStack(first, last, 7);
            st.movingAvg7 = model.matrix(first, last, 1, model.ncols, model.nrows);
            model.registerGrid(st.movingAvg7Position, "TemperatureMOVAVG7", st.movingAvg7,
                               st.movingAvg7Stack, 8, "TemperatureMOVAVG7",
                               (*model.gridTable)[st.temperatureAvgPosition].writeUnits, first,
                               last);
            ++owner.ownGridCount;
            for (long r = first; r <= last; ++r)
                for (int c = 1; c <= model.ncols; ++c) {
                    // Zero instead of nodata lets days that have not happened yet add nothing to
                    // the seven-day sum.
                    const double v = zones[r][c] == nd ? nd : 0.0;
                    st.movingAvg7[r][c] = v;
                    for (int l = 0; l <= 7; ++l) st.movingAvg7Stack[r][c][l] = v;
                }
        }
    }

    // The sample days are judged by the start day itself, whereas the parameters of the layers use
    // the day before.
    const int s = landuseentry::dayOfYear(startDay, startMonth, startYear);
    const int maxFix = st.maxFixpointCount;
    for (int k = 1; k <= layers; ++k) {
        // The loop relies on the order of the grid numbers: those after kVegetationDuration, up to
        // kForcingThreshold, are made only when a class uses dynamic phenology. Names get the
        // layer number appended, so layer 2 has its own set.
        const int lastGrid =
            st.dynamicPhenologyUsed ? PG::kForcingThreshold : PG::kVegetationDuration;
        for (int g = 0; g <= lastGrid; ++g) {
            const std::string name = std::string(PG::kLayerNames[g]) + std::to_string(k);
            st.grid[g].data[k] = takeOrMake(name, st.grid[g].position[k]);
        }
        // A layer without a land-use grid is not an error at this point; its cells find no class
        // and are filled with nodata.
        const Matrix landuse =
            owner.landuseLayers.size() > static_cast<size_t>(k) ? owner.landuseLayers[k] : nullptr;
        if (st.sampleDaysUsed) {
            const std::string name = "MultipleStartTimes" + std::to_string(k);
            // A stack that is already present is used as it is. The sample days are computed only
            // for one that is made here.
            const int existing = model.findGrid(name, true);
            if (existing > 0 && (*model.gridTable)[existing].stack != nullptr) {
                st.sampleDayPositions[k] = existing;
                st.sampleDays[k] = (*model.gridTable)[existing].stack;
            } else {
                const int position = next++;
                st.sampleDayPositions[k] = position;
                // Spans all rows of the model and not just first..last, and the registration below
                // states the same range. There is one level per fixpoint, plus level 0 for the
                // current forcing threshold.
                const Matrix3d stack = makeStack(1, model.nrows, maxFix + 1);
                st.sampleDays[k] = stack;
                model.registerGrid(position, name, nullptr, stack, maxFix + 1, name, 3, 1,
                                   model.nrows);
                (*model.gridTable)[position].data =
                    model.matrix(first, last, 1, model.ncols, model.nrows);
                ++owner.ownGridCount;
                // The end file is named only when the stack of layer 1 is made here. With the name
                // left empty, releaseParameterGridState writes nothing.
                if (k == 1) {
                    st.firstSampleDayPosition = position;
                    st.sampleDayEndFile = name + "_End";
                    st.sampleDayLevels = maxFix + 1;
                }
                for (long r = first; r <= last; ++r)
                    for (int c = 1; c <= model.ncols; ++c) {
                        double* m = stack[r][c];
                        const landuseentry* cls =
                            landuse && zones[r][c] != nd && isValid(r, c)
                                ? classAt(model.landuseTable, landuse[r][c], nd)
                                : nullptr;
                        if (cls == nullptr) {
                            for (int t = 1; t <= maxFix; ++t) m[t] = nd;
                            continue;
                        }
                        m[0] = 0;
                        const double z = elevation[r][c];
                        for (int t = 1; t <= maxFix; ++t) {
                            // Levels beyond the class's own fixpoints are nodata. For method 5, a
                            // sample day after the start with a threshold of at least 0 is marked
                            // -1. Any other level gets its day shifted by altitude relative to
                            // 400: day 100 with AltDep 0.25 at elevation 500 gives 25 + 100 = 125.
                            // The cast cuts only the shift, towards zero.
                            if (t > cls->fixpointCount) {
                                m[t] = nd;
                            } else if (cls->method == 5 && cls->ForcingThreshold[t] >= 0 &&
                                       s < cls->JulDays[t]) {
                                m[t] = -1;
                            } else {
                                m[t] =
                                    static_cast<int>((z - 400) * cls->AltDep[t]) + cls->JulDays[t];
                            }
                            // Later fixpoints overwrite earlier ones, so level 0 ends with the
                            // last positive threshold whose day has been reached. Days 60, 100 and
                            // 150 with thresholds 5, 8 and 9 and a start on day 120 leave 8.
                            if (cls->method == 5 && t <= cls->fixpointCount &&
                                cls->JulDays[t] <= s && cls->ForcingThreshold[t] > 0)
                                m[0] = cls->ForcingThreshold[t];
                        }
                    }
            }
        }
        // The classes are given the start of the per-layer arrays once. The entries for layers 2
        // and up are filled by later passes of this loop, so the arrays must not be resized after
        // this point, as that could move them.
        if (k == 1) {
            for (int i = 1; i <= classCount; ++i) {
                landuseentry& c = model.landuseTable[i];
                if (!isPhenologyMethod(c.method)) continue;
                c.setTStartGrid(st.grid[PG::kPhenoStart].data.data());
                c.setForcingSumGrid(st.grid[PG::kForcingSum].data.data());
                c.setSampleDayGrids(st.sampleDaysUsed ? st.sampleDays.data() : nullptr, maxFix);
            }
        }

        // Initial parameters of layer k, those of the day before the start.
        Matrix root = st.grid[PG::kRootDepth].data[k], vcf = st.grid[PG::kCoverage].data[k],
               lai = st.grid[PG::kLeafArea].data[k], rsc = st.grid[PG::kCanopyResistance].data[k],
               rsi = st.grid[PG::kInterceptionResistance].data[k],
               z0 = st.grid[PG::kRoughness].data[k], vStart = st.grid[PG::kVegetationStart].data[k],
               vStop = st.grid[PG::kVegetationStop].data[k],
               vDur = st.grid[PG::kVegetationDuration].data[k];
        // Without dynamic phenology these four grids were not made. They are touched only under
        // st.dynamicPhenologyUsed or for a class that implies it.
        Matrix forcing = st.grid[PG::kForcingSum].data[k], pheno = st.grid[PG::kPhenoStart].data[k],
               chilling = st.grid[PG::kChillingSum].data[k],
               fstar = st.grid[PG::kForcingThreshold].data[k];
        const int d = landuseentry::dayOfYear(dayBefore, monthBefore, yearBefore);
        for (long r = first; r <= last; ++r)
            for (int c = 1; c <= model.ncols; ++c) {
                const bool valid = isValid(static_cast<int>(r), c);
                landuseentry* cls =
                    valid && landuse ? classAt(model.landuseTable, landuse[r][c], nd) : nullptr;
                // Cells without a class get nodata in each grid of the layer, so no value from a
                // reused grid survives there.
                if (cls == nullptr) {
                    for (Matrix m : {root, lai, vcf, rsc, rsi, z0, vStart, vStop, vDur})
                        m[r][c] = nd;
                    if (st.dynamicPhenologyUsed)
                        for (Matrix m : {forcing, pheno, chilling, fstar}) m[r][c] = nd;
                    if (k == 1) {
                        st.evaporationResistance[r][c] = nd;
                        // The albedo grid came from the grid table, so cells outside the valid
                        // area keep what they hold.
                        if (valid) st.albedo[r][c] = nd;
                    }
                    continue;
                }
                const double z = elevation[r][c];
                // Negative values mean that no state exists yet and are replaced by start values;
                // zero or more is kept. An existing chilling sum also clears the forcing flag,
                // which belongs to the class and not to the single cell.
                if (usesStartDay(cls->method)) {
                    if (forcing[r][c] < 0) forcing[r][c] = 0;
                    if (pheno[r][c] < 0) pheno[r][c] = cls->getTStart();
                    if (chilling[r][c] < 0)
                        chilling[r][c] = 0;
                    else
                        cls->setForcingFlag(false);
                    if (fstar[r][c] < 0) fstar[r][c] = cls->getFStar();
                }
                const int row = static_cast<int>(r);
                // Each mask bit stands for one parameter, as the tests here show: 0x40 root depth,
                // 0x10 leaf area, 0x20 coverage, 0x04 canopy resistance and so on. Where the bit
                // is not set, the grid keeps its present value and only the limits below act on
                // it.
                if (cls->testParameterMask(0x40))
                    root[r][c] = cls->getRootDepthForDayOfYear(model.diag, d, k, row, c, z);
                if (cls->testParameterMask(0x10))
                    lai[r][c] = cls->getLAIForDayOfYear(model.diag, d, k, row, c, z);
                if (cls->testParameterMask(0x20))
                    vcf[r][c] = cls->getVCFForDayOfYear(model.diag, d, k, row, c, z);
                if (cls->testParameterMask(0x04))
                    rsc[r][c] =
                        cls->getRsc(model.diag, dayBefore, monthBefore, yearBefore, k, row, c, z);
                if (cls->testParameterMask(0x08))
                    rsi[r][c] = cls->getRsInterception(model.diag, dayBefore, monthBefore,
                                                       yearBefore, k, row, c, z);
                if (cls->testParameterMask(0x80))
                    z0[r][c] = cls->getZ0ForDayOfYear(model.diag, d, k, row, c, z);
                // A positive start day already in the grid is kept, so a vegetation period that is
                // under way is not dated anew.
                if (vStart[r][c] <= 0)
                    vStart[r][c] = cls->getVegetationStartForDayOfYear(model.diag, d, k, row, c, z);
                vDur[r][c] = 0;
                // The value -1 marks a period that has not ended. The daily refresh looks for a
                // stop day as long as the mark is negative.
                vStop[r][c] = -1;
                // Albedo and surface evaporation resistance exist once per cell, not per layer, so
                // the class of layer 1 decides them.
                if (k == 1) {
                    if (cls->testParameterMask(0x02))
                        st.evaporationResistance[r][c] = cls->getRsEvaporation(
                            model.diag, dayBefore, monthBefore, yearBefore, 1, row, c, z);
                    if (cls->testParameterMask(0x01))
                        st.albedo[r][c] = cls->getAlbedo(model.diag, dayBefore, monthBefore,
                                                         yearBefore, 1, row, c, z);
                }
                // The limits come last so that they also cover values kept from an existing grid.
                // A coverage of 1.2 becomes 1, and root depth and roughness never fall below 0.01.
                if (root[r][c] < 0.01) root[r][c] = 0.01;
                if (vcf[r][c] < 0) vcf[r][c] = 0;
                if (vcf[r][c] > 1) vcf[r][c] = 1;
                if (lai[r][c] < 0) lai[r][c] = 0;
                if (rsc[r][c] < 0) rsc[r][c] = 0;
                if (rsi[r][c] < 0) rsi[r][c] = 0;
                if (k == 1 && st.evaporationResistance[r][c] < 0)
                    st.evaporationResistance[r][c] = 0;
                if (z0[r][c] < 0.01) z0[r][c] = 0.01;
            }
    }
}

namespace {

// The layer count of the multilayer table is capped by the number of layers set up, since no grids
// exist beyond it. While nothing is set up the count is returned uncapped, so callers also test
// st.layers.
int parameterLayerCount(const modelobject& model, const PG& st) {
    int layers = vegetationLayerCount(model.multilayerTable);
    if (st.layers > 0 && layers > st.layers) layers = st.layers;
    return layers;
}

// Hour 23 with 60 minutes to the interval end gives 23 + 1 = 24 and ends the day. With 30 minutes
// the quotient is cut to 0, and only hour 24 would match.
bool stepEndsTheDay(const modelobject& model, long hour) {
    return hour + std::trunc(model.minToIntEnd / 60) == 24;
}

}  // namespace

// The order within a step matters: first this step's temperature is added to the daily mean, then
// the refresh uses that mean if the day ends, and last the vegetation counters advance with the
// marks the refresh may just have set.
void stepParameterGrids(ParameterGridOwner& owner, long hour, long day, long month, long year,
                        int stepMinutes, bool allParameters) {
    modelobject& model = owner.reader;
    PG& st = owner.state;
    const double nd = model.nodata;
    const Matrix zones = (*model.gridTable)[1].data;
    const Matrix regions = model.mpiRegionsGrid;
    const bool dynamic = st.dynamicPhenologyUsed && st.temperatureAvg != nullptr;
    // Row limits that are not set, below 1 or not above 0, stand for the full range 1..nrows.
    const int rowFirst = model.firstRow < 1 ? 1 : model.firstRow,
              rowLast = model.lastRow > 0 ? model.lastRow : model.nrows;

    if (dynamic) {
        // The temperature grid is looked up at the first step that needs it and its pointer is
        // kept, so later steps skip the search. The root-zone grid looked up with it is optional
        // and stays null when absent.
        if (st.temperature == nullptr) {
            const int position = model.findGrid("temperature", false);
            if (position == 0) {
                *model.diag << "FATAL: could not find grid with label \""
                            << "temperature"
                            << "\". \nThis grid must be present (either by interpolating "
                            << "or by reading or as standard grid) for using dynamic phenology"
                            << "[end-entry]";
                throwCode(errorcode::kGridNotFound);
            }
            st.temperature = (*model.gridTable)[position].data;
            const int theta = model.findGrid("MeanThetaInRootZone", false);
            st.meanThetaInRootZone = theta > 0 ? (*model.gridTable)[theta].data : nullptr;
        }
        const Matrix temperature = st.temperature, avg = st.temperatureAvg;
        // Each step counts by its share of the day, so the weights of a full day add up to 1.
        // Hourly steps weigh 60 / 1440 each, and 24 of them at 12 degrees sum to 12.
        const double weight = stepMinutes / 1440.0;
#pragma omp parallel for schedule(runtime)
        // A row without valid columns has a first column below 1, and the test c >= 1 then skips
        // it.
        for (int r = rowFirst; r <= rowLast; ++r)
            for (int c = model.validColumns[r].first; c >= 1 && c <= model.validColumns[r].last;
                 ++c)
                if (zones[r][c] > nd &&
                    (regions == nullptr || regions[r][c] == model.processNumber))
                    avg[r][c] += weight * temperature[r][c];
    }

    const int layers = parameterLayerCount(model, st);

    if (stepEndsTheDay(model, hour)) {
        st.dailyUpdateSeen = true;
        refreshParameterGrids(owner, hour, day, month, year, layers, allParameters);
    } else if (!st.dailyUpdateSeen && !st.dailyUpdateWarningGiven) {
        // Only steps before the first daily update are counted. With hourly steps the 24th one
        // reaches 1440 minutes and gives the warning, once per run of this state.
        st.minutesWithoutDailyUpdate += stepMinutes;
        if (st.minutesWithoutDailyUpdate >= 1440) {
            *model.diag << "WARNING: the daily parameter update has not run in the first 24 model "
                           "hours: hour + trunc(min_to_int_end / 60) never equalled 24 (hour "
                        << hour << ", min_to_int_end " << model.minToIntEnd
                        << "); the vegetation parameters keep their start values until it does"
                        << "[end-entry]";
            st.dailyUpdateWarningGiven = true;
        }
    }

    if (!owner.landuseLayers.empty() && st.layers > 0 && layers > 0) {
        const LayerGridSet& starts = st.grid[PG::kVegetationStart];
        const LayerGridSet& stops = st.grid[PG::kVegetationStop];
        const LayerGridSet& durations = st.grid[PG::kVegetationDuration];
#pragma omp parallel for schedule(runtime)
        for (int r = rowFirst; r <= rowLast; ++r)
            for (int c = model.validColumns[r].first; c >= 1 && c <= model.validColumns[r].last;
                 ++c) {
                if (regions != nullptr && regions[r][c] != model.processNumber) continue;
                if (zones[r][c] > nd) {
                    // A start mark of at least 0 with a stop mark of at most 0 means the period is
                    // running. The counter grows by one per model step, not per day.
                    for (int k = 1; k <= layers; ++k)
                        if (starts.data[k][r][c] >= 0 && stops.data[k][r][c] <= 0)
                            durations.data[k][r][c] += 1;
                } else {
                    for (int k = 1; k <= layers; ++k) durations.data[k][r][c] = nd;
                }
            }
    }
}

// Wraps stepParameterGrids: it notes the deepest root of each cell, runs the step, and then moves
// water between the root zone and the zone below according to the old and new depth.
void stepParameterGridsWithRootZoneWater(ParameterGridOwner& owner, long hour, long day, long month,
                                         long year, int stepMinutes,
                                         const RootZoneWaterGrids& water) {
    modelobject& model = owner.reader;
    PG& st = owner.state;
    const double nd = model.nodata;
    const int layers = parameterLayerCount(model, st);
    // Root depths change only in the daily refresh, so any other step is passed straight on. The
    // same happens when the layer grids or one of the four water grids are missing.
    const bool rootsMayChange = stepEndsTheDay(model, hour) && !owner.landuseLayers.empty() &&
                                st.layers > 0 && layers > 0 && water.rootZoneWater &&
                                water.rootZoneCapacity && water.lowerZoneWater &&
                                water.lowerZoneCapacity;
    if (!rootsMayChange) {
        stepParameterGrids(owner, hour, day, month, year, stepMinutes, true);
        return;
    }
    const Matrix zones = (*model.gridTable)[1].data;
    const Matrix regions = model.mpiRegionsGrid;
    const ColumnRange* columns = model.validColumns;
    const int rowFirst = model.firstRow < 1 ? 1 : model.firstRow,
              rowLast = model.lastRow > 0 ? model.lastRow : model.nrows;
    const LayerGridSet& roots = st.grid[PG::kRootDepth];
    // The deepest layer decides for the cell: depths of 0.4 and 1.2 give 1.2. Layers with nodata
    // are passed over, and a cell with no rooted layer returns nodata.
    auto deepest = [&](int r, int c) {
        double depth = nd;
        for (int k = 1; k <= layers; ++k)
            if (roots.data[k][r][c] > nd) depth = std::max(depth, roots.data[k][r][c]);
        return depth;
    };
    // One extra column lets the row and column numbers, which start at 1, be used unchanged. With
    // 10 columns, row 2 and column 3 lie at 2 * 11 + 3 = 25.
    const size_t width = static_cast<size_t>(model.ncols) + 1;
    std::vector<double> before(static_cast<size_t>(rowLast + 1) * width, nd);
#pragma omp parallel for schedule(runtime)
    for (int r = rowFirst; r <= rowLast; ++r)
        for (int c = columns[r].first; c >= 1 && c <= columns[r].last; ++c)
            before[static_cast<size_t>(r) * width + static_cast<size_t>(c)] = deepest(r, c);

    // Must stand between the two loops: the first saves the old depths, and the second calls
    // deepest again to get the new ones.
    stepParameterGrids(owner, hour, day, month, year, stepMinutes, true);

#pragma omp parallel for schedule(runtime)
    for (int r = rowFirst; r <= rowLast; ++r)
        for (int c = columns[r].first; c >= 1 && c <= columns[r].last; ++c) {
            if (!(zones[r][c] > nd) || (regions != nullptr && regions[r][c] != model.processNumber))
                continue;
            // The four values are copied into a local record and written back after the move. A
            // cell touches no other cell, so the rows can run in parallel.
            SoilWaterCell cell{water.rootZoneWater[r][c], water.rootZoneCapacity[r][c],
                               water.lowerZoneWater[r][c], water.lowerZoneCapacity[r][c]};
            moveRootZoneWater(before[static_cast<size_t>(r) * width + static_cast<size_t>(c)],
                              deepest(r, c), cell);
            water.rootZoneWater[r][c] = cell.rootZoneWater;
            water.rootZoneCapacity[r][c] = cell.rootZoneCapacity;
            water.lowerZoneWater[r][c] = cell.lowerZoneWater;
            water.lowerZoneCapacity[r][c] = cell.lowerZoneCapacity;
        }
}

// Closes the day in this order: the moving average takes the daily mean, phenology advances, the
// parameters are computed from both, the mean is cleared, and the grid records get their
// vegetation-period marks.
void refreshParameterGrids(ParameterGridOwner& owner, long hour, long day, long month, long year,
                           int layers, bool allParameters) {
    modelobject& model = owner.reader;
    PG& st = owner.state;
    const double nd = model.nodata;
    const Matrix zones = (*model.gridTable)[1].data;
    const Matrix regions = model.mpiRegionsGrid;
    const Matrix elevation = (*model.gridTable)[2].data;
    const bool dynamic = st.dynamicPhenologyUsed && st.temperatureAvg != nullptr;
    const int rowFirst = model.firstRow < 1 ? 1 : model.firstRow,
              rowLast = model.lastRow > 0 ? model.lastRow : model.nrows;
    auto isValid = [&](int r, int c) {
        return zones[r][c] > nd && (regions == nullptr || regions[r][c] == model.processNumber);
    };

    *model.diag << "INFO: " << std::setw(20) << "actual parameters"
                << " " << day << "." << month << "." << year << " " << hour << ". h"
                << "[end-entry]";

    if (dynamic) {
        // Counts the days seen so far up to 7, so the first days are averaged over what is there.
        // After two days with means 10 and 14 the sum 24 is divided by 2, which gives 12.
        if (st.movingAverageDays < 7) ++st.movingAverageDays;
        const double divisor = st.movingAverageDays;
        const Matrix avg = st.temperatureAvg, mean = st.movingAvg7;
        const Matrix3d stack = st.movingAvg7Stack;
#pragma omp parallel for schedule(runtime)
        for (int r = rowFirst; r <= rowLast; ++r)
            for (int c = model.validColumns[r].first; c >= 1 && c <= model.validColumns[r].last;
                 ++c) {
                if (!isValid(r, c)) continue;
                double* v = stack[r][c];
                // Shifting starts at the oldest level so that no value is overwritten before it
                // has been copied.
                for (int l = 7; l >= 2; --l) v[l] = v[l - 1];
                v[1] = avg[r][c];
                double sum = 0;
                for (int l = 1; l <= 7; ++l) sum += v[l];
                mean[r][c] = sum / divisor;
            }
        model.writeGridOutputs(st.movingAvg7Position, 1, false);
    }

    if (!owner.landuseLayers.empty() && st.layers > 0) {
        // The model date is set before any class is evaluated, and the period marks at the end of
        // this method read it again.
        model.currentDate = ModelDate{hour, day, month, year};
        const int dd = static_cast<int>(day), mm = static_cast<int>(month),
                  yy = static_cast<int>(year);
        const int d = landuseentry::dayOfYear(dd, mm, yy);
        // Runs before the cell loop because the classes with a phenology method were given the
        // start-day and forcing grids at set-up and must find the state of this day in them.
        if (dynamic) advanceDynamicPhenology(model, st, owner.landuseLayers, d, layers);

        const auto& g = st.grid;
        // An exception must not leave an OpenMP loop. Errors are therefore caught row by row and
        // thrown again once all threads are done.
        ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
        for (int r = rowFirst; r <= rowLast; ++r)
            errors.run([&] {
                for (int c = model.validColumns[r].first; c >= 1 && c <= model.validColumns[r].last;
                     ++c) {
                    if (!isValid(r, c)) continue;
                    const double z = elevation[r][c];
                    for (int k = 1; k <= layers; ++k) {
                        double& root = g[PG::kRootDepth].data[k][r][c];
                        double& lai = g[PG::kLeafArea].data[k][r][c];
                        double& vcf = g[PG::kCoverage].data[k][r][c];
                        double& rsc = g[PG::kCanopyResistance].data[k][r][c];
                        double& rsi = g[PG::kInterceptionResistance].data[k][r][c];
                        double& z0 = g[PG::kRoughness].data[k][r][c];
                        double& vStart = g[PG::kVegetationStart].data[k][r][c];
                        double& vStop = g[PG::kVegetationStop].data[k][r][c];
                        const Matrix landuse = owner.landuseLayers[k];
                        const landuseentry* cls = classAt(model.landuseTable, landuse[r][c], nd);
                        // Reads cls when not all parameters are asked for, so it may be called
                        // only after the null test that follows.
                        auto wanted = [&](int bit) {
                            return allParameters || cls->testParameterMask(bit) != 0;
                        };
                        if (cls == nullptr) {
                            if (k == 1) st.albedo[r][c] = st.evaporationResistance[r][c] = nd;
                            root = lai = vcf = rsi = rsc = z0 = vStart = vStop = nd;
                            continue;
                        }
                        if (k == 1) {
                            if (wanted(0x01))
                                st.albedo[r][c] =
                                    cls->getAlbedo(model.diag, dd, mm, yy, 1, r, c, z);
                            if (wanted(0x02))
                                st.evaporationResistance[r][c] =
                                    cls->getRsEvaporation(model.diag, dd, mm, yy, 1, r, c, z);
                        }
                        if (wanted(0x40))
                            root = cls->getRootDepthForDayOfYear(model.diag, d, k, r, c, z);
                        if (wanted(0x10)) lai = cls->getLAIForDayOfYear(model.diag, d, k, r, c, z);
                        if (wanted(0x20)) vcf = cls->getVCFForDayOfYear(model.diag, d, k, r, c, z);
                        if (wanted(0x04)) rsc = cls->getRsc(model.diag, dd, mm, yy, k, r, c, z);
                        if (wanted(0x08))
                            rsi = cls->getRsInterception(model.diag, dd, mm, yy, k, r, c, z);
                        if (wanted(0x80)) z0 = cls->getZ0ForDayOfYear(model.diag, d, k, r, c, z);
                        // On the class's reset day the marks and the counter start over. The two
                        // tests below then see the cleared marks and evaluate the start and stop
                        // anew on the same day.
                        if (d == cls->getJDVegetationResetForBalance()) {
                            vStart = vStop = -1;
                            g[PG::kVegetationDuration].data[k][r][c] = 0;
                        }
                        // A positive start day is kept until the next reset, so the period's start
                        // does not drift as the days go on. The stop day is held in the same way
                        // once it is no longer negative.
                        if (vStart <= 0)
                            vStart = cls->getVegetationStartForDayOfYear(model.diag, d, k, r, c, z);
                        if (vStop < 0)
                            vStop = cls->getVegetationStopForDayOfYear(model.diag, d, k, r, c, z);
                        // The getters' results are brought into range before other code reads the
                        // grids, as at set-up.
                        if (root < 0.01) root = 0.01;
                        if (vcf < 0) vcf = 0;
                        if (vcf > 1) vcf = 1;
                        if (lai < 0) lai = 0;
                        if (rsi < 0) rsi = 0;
                        if (z0 <= 0) z0 = 0.01;
                    }
                }
            });
        errors.rethrow();
    }

    // Cleared only after the moving average has taken the day's mean, so that the next day's
    // weighted sum starts at zero.
    if (dynamic) {
        const Matrix avg = st.temperatureAvg;
#pragma omp parallel for schedule(runtime)
        for (int r = rowFirst; r <= rowLast; ++r)
            for (int c = model.validColumns[r].first; c >= 1 && c <= model.validColumns[r].last;
                 ++c)
                if (isValid(r, c)) avg[r][c] = 0;
    }

    // Entry 0 holds the model-wide reset and write days, found by setLanduseSummary. This part
    // also runs without land-use layers, in which case the model date is the one set elsewhere.
    if (model.landuseTable != nullptr) {
        const landuseentry& summary = model.landuseTable[0];
        const int dayNow = landuseentry::dayOfYear(static_cast<int>(model.currentDate.day),
                                                   static_cast<int>(model.currentDate.month),
                                                   static_cast<int>(model.currentDate.year));
        const bool reset = dayNow == summary.getJDVegetationResetForBalance();
        const bool write = dayNow == summary.getJDVegetationWriteForBalance();
        // The records are filled without gaps from position 1, so the first empty name ends the
        // search. The marks are only set here, not cleared.
        for (int position = 1; position <= GridTable::kLastUsable; ++position) {
            gridrecord& record = (*model.gridTable)[position];
            if (record.internalName.empty()) break;
            if (reset) record.vegPeriodReset = 1;
            if (write) record.vegPeriodWrite = 1;
        }
    }
}

// The sample days must be written before their stack is released. The file name is set only for a
// stack made at set-up, so one taken from the grid table is not written here.
void releaseParameterGridState(modelobject& model, ParameterGridState& st) {
    if (!st.sampleDayEndFile.empty() && !st.sampleDays.empty() && st.sampleDays.size() > 1 &&
        st.sampleDays[1] != nullptr) {
        try {
            model.writeStack(st.sampleDayEndFile, st.sampleDays[1], st.sampleDayLevels,
                             model.writeAsciiGrids != 0, model.writeDoubleGrids != 0);
        } catch (const KorvoError&) {
            // Logged by the writer; the tear-down goes on releasing the memory.
        }
    }
    // Frees just the stacks made at set-up; those found in the grid table were not put on this
    // list.
    for (const PG::OwnedStack& s : st.ownedStacks)
        model.freeMatrix3d(s.stack, s.firstRow, s.lastRow);
    // A fresh state drops the pointers to the released stacks, so a second call finds nothing to
    // write or free.
    st = ParameterGridState{};
}
