// irrigationclass: irrigation module set-up, its wiring to the discharge routing and the
// unsaturated zone, and its time step.
#include "soil/irrigate.h"

#include <algorithm>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"

// Decides each cell's irrigation in steps that share the amounts grid and the zone records. After
// the step's sums are zeroed, cellDemand writes each zone cell's wish into amounts and sums it per
// subbasin. serveSurfaceWater then compares the surface-water sums with the reservoir and river
// tables and scales amounts down where they fall short, and addToPrecipitation adds the result to
// the rain and mixes the tracers. The setters hand over the routing's tables and have to run
// before the first step that should be limited by them. An inactive module, or one in HRU mode,
// skips the time step.
irrigationclass::irrigationclass(const ModelSetup& setup, const std::string& sectionName,
                                 int& status)
    : teilmodellklasse(setup, sectionName, status, 1, true) {
    // Copied before construct runs. The table is indexed by irrigation code, and entry 0 is never
    // looked up because ruleOf rejects codes below 1.
    rules = setup.irrigationLimits;
    guardConstruction(status, [&] { construct("[" + sectionName + "]"); });
}

irrigationclass::~irrigationclass() = default;

// Leaves active_ false when there is no grid table or the flow control is 0, which turns the other
// entry points into no-ops. In HRU mode the module counts as active but binds no grids and creates
// no statistics, so methods that touch them also have to test hruMode.
void irrigationclass::construct(const std::string& section) {
    if (gridTable == nullptr || flowControl == 0) return;
    active_ = true;
    if (hruMode != 0) {
        std::FILE* file = controlFile;
        // The member is cleared before the close, so that it never holds a handle that is already
        // closed; the same order is kept below, where a failing close throws.
        controlFile = nullptr;
        if (file) std::fclose(file);
        return;
    }
    bindProcessGrids();
    *diag << "file "
          << "irrigate"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    std::string rest;
    const std::string label = "Name des GWSTANDstatfiles fuer " + section;
    // The control file is read in sequence: the groundwater statistic's name and code come first,
    // then those for surface water. Swapping the two calls would swap the outputs.
    readTwoValues(controlFile, groundwater_.fileName, groundwater_.code, label, rest);
    readTwoValues(controlFile, surface_.fileName, surface_.code, label, rest);
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }

    auto data = [&](const std::string& internal) {
        return (*gridTable)[getGridIndex(internal)].data;
    };
    precipitation = data("precipitation");
    irrigationCodes = data("irrigation_codes");
    maxPumping = data("Max_Pumping");
    // The position is kept besides the data pointer because writeGridOutputs addresses the grid by
    // its place in the table.
    amountsPosition = getGridIndex("irrigation_amounts");
    amounts = (*gridTable)[amountsPosition].data;
    rootZoneTheta = data("SB_1_grid");
    soilMoistureLow = data("SBLOW_grid");
    soilMoistureHigh = data("SBHIGH_grid");
    etrToEtp = data("ETR2ETP");
    char rootName[32];
    std::snprintf(rootName, sizeof rootName, "%s%d", "root_depth", 1);
    rootDepth = data(rootName);

    createStatistic(groundwater_, "irrigation water amount from groundwater [mm]");
    createStatistic(surface_, "irrigation water amount from  surface water [mm]");
    setInitialized(0);
}

// Fills the records 0..zoneCount from the zone table and opens the output file on them. The file
// object is given the address of s.zoneArray, so s must stay where it is and s.zones must not be
// reallocated while the file exists.
void irrigationclass::createStatistic(Statistic& s, const std::string& header) {
    s.zones.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
    for (int z = 0; z <= zoneCount; ++z) {
        s.zones[z].zonenwert = zoneTable[z].zonenwert;
        s.zones[z].rel = zoneTable[z].rel;
    }
    s.zoneArray = s.zones.data();
    int status = 0;
    s.file = std::make_unique<zonalstatistic>(status, diag, relCellArea, nrows, ncols, &s.zoneArray,
                                              zoneCount, s.code, 4, s.fileName, outputDirectory,
                                              outputCount, outputCodes);
    if (status != 0) throwCode(status);
    s.file->writeHeader(header, name, couplingReferences, couplingReferenceCount);
}

void irrigationclass::setQg(double** table) {
    if (active_) Qg = table;
}

// The pointer leads into the vector's own memory and holds until deleteModule clears the records.
// In HRU mode the records are empty and the result is null.
zonerecord* irrigationclass::getSurfaceIrrigation() {
    return active_ && !surface_.zones.empty() ? surface_.zones.data() : nullptr;
}

void irrigationclass::setRiverRecords(riverflow_table* table) {
    if (active_) riverRecords = table;
}

namespace {

[[noreturn]] void needsRouting(diagstream& diag, const char* text) {
    diag << text << "[end-entry]";
    throwCode(errorcode::kIrrigationRouting);
}

}  // namespace

// Both tables are working memory shared with the caller, not just input: serveSurfaceWater reads
// row 0 as available water in mm and overwrites it with its results. Rows 1 and up of the first
// table are read as tracer concentrations per subbasin. A null table ends in an exception, so a
// successful call guarantees both pointers.
void irrigationclass::setMaxIrrigation(double** available, double** fromReservoirs) {
    if (!active_) return;
    if (available == nullptr)
        needsRouting(*diag,
                     "FATAL: if irrigation is modelled, also routing has to be modelled!"
                     "\n(Adress of array maxirrig[] is NULL\n");
    if (fromReservoirs == nullptr)
        needsRouting(*diag,
                     "FATAL: if irrigation is modelled, also routing has to be modelled!"
                     "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    maxirrig = available;
    maxirrigFromReservoirs = fromReservoirs;
}

// serveSurfaceWater uses row 1 only: entry s is the index of the subbasin that s drains into, and
// a value outside 1..zoneCount ends the path.
void irrigationclass::setRoutingTarget(int** targets) {
    if (!active_) return;
    if (targets == nullptr)
        needsRouting(*diag,
                     "FATAL: if irrigation is modelled, also routing has to be modelled! "
                     "\n(Adress of array routing-target is NULL)\n");
    routingTarget = targets;
}

void irrigationclass::setAbfrel(double** shares) {
    if (!active_) return;
    if (shares == nullptr)
        needsRouting(*diag,
                     "FATAL: if irrigation is modelled, also routing has to be modelled!"
                     " \n(Adress of array abfrel is NULL)\n");
    abfrel = shares;
}

// Looks up one concentration grid per tracer by its name, so these grids must already be in the
// table. Entry 0 stays null to let tracer numbers index directly. It has to run before a step in
// which groundwater irrigation meets tracers, because addToPrecipitation reads these pointers
// unchecked.
void irrigationclass::linkTracerStorage() {
    if (!active_ || hruMode != 0) return;
    storageConcentration.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
    char text[64];
    for (int n = 1; n <= tracerCount; ++n) {
        std::snprintf(text, sizeof text, "concstor_tracer_%d_%s", n, "unsatzon_model");
        storageConcentration[n] = (*gridTable)[getGridIndex(text)].data;
    }
}

void irrigationclass::initTracers(int& status, int count, tracerentry* table,
                                  statisticview* references, int referenceCount) {
    status = 0;
    if (!active_ || hruMode != 0) return;
    initTracersWithInputs(status, count, table, references, referenceCount, "input", "input",
                          nullptr);
}

void irrigationclass::clearTracers() {
    if (!active_ || hruMode != 0) return;
    teilmodellklasse::clearTracers();
    storageConcentration.clear();
}

void irrigationclass::flushStatistics() {
    if (!active_ || hruMode != 0) return;
    for (Statistic* s : {&groundwater_, &surface_})
        if (s->file) s->file->writeBuffer();
    for (int n = 1; n <= tracerCount && n < static_cast<int>(moduleTracers.size()); ++n)
        if (moduleTracers[n].statistics) moduleTracers[n].statistics->writeBuffer();
}

// Writes out what is buffered before the files go, and destroys each file before its records,
// since the file was built on the address of zoneArray. With active_ false afterwards, a second
// call skips this block.
void irrigationclass::deleteModule() {
    if (active_ && hruMode == 0) {
        for (Statistic* s : {&groundwater_, &surface_}) {
            if (s->file) {
                s->file->writeBuffer();
                s->file->freeMemory();
            }
            s->file.reset();
            s->zones.clear();
            s->zoneArray = nullptr;
        }
    }
    active_ = false;
    modelobject::deleteModule();
}

double irrigationclass::cellWeight(int row, int col) const {
    return relCellArea && relCellArea[row][col] > nodata ? relCellArea[row][col] : 1.0;
}

// As zonalstatistic::addValue with weight 1, also when the statistic writes no file: the
// surface-water records are the demand the routing takes.
void irrigationclass::add(RowZoneSums::Row& sums, const Statistic& s, int row, int col, int zone,
                          double value) const {
    const double w = cellWeight(row, col);
    // Value and weight are summed separately, so that sx / RelCellSum gives an area-weighted mean:
    // 4 mm at weight 0.5 and 1 mm at weight 1 make 3 / 1.5 = 2 mm.
    sums.add(s.target, zone, 1, w, value * w);
}

const IrrigationLimits* irrigationclass::ruleOf(int row, int col) const {
    // The cast cuts off decimals, so 2.9 selects rule 2.
    const int c = static_cast<int>(irrigationCodes[row][col]);
    if (c < 1 || c >= static_cast<int>(rules.size())) return nullptr;
    return &rules[c];
}

// Works out the wish from the rule's method. For methods 3 and 4 the amount left in the grid by
// the previous step is the event's memory: nonzero means an event is running, so amounts must not
// be cleared between steps.
void irrigationclass::cellDemand(RowZoneSums::Row& sums, int r, int c, int z, double dt, long day,
                                 long month) {
    double& a = amounts[r][c];
    const IrrigationLimits* rule = ruleOf(r, c);
    if (rule == nullptr || rule->method < 1) {
        a = 0;
        // Zeros are added too, because the cell's area has to count in the subbasin mean;
        // serveSurfaceWater multiplies that mean by the whole subbasin area.
        add(sums, groundwater_, r, c, z, 0);
        add(sums, surface_, r, c, z, 0);
        return;
    }
    const double sb1 = rootZoneTheta[r][c], high = soilMoistureHigh[r][c];
    // An event fills the root zone up to the wet limit over a day; it starts only where
    // roots reach into the soil and never takes water out.
    auto start = [&] {
        // A running event keeps the rate found at its start, although the root zone gets wetter
        // meanwhile.
        if (a != 0) return;
        const double depth = rootDepth[r][c];
        // With dt = 60 min, a deficit of 0.30 - 0.20 and 0.5 m of roots this gives 60 / 1440 * 0.1
        // * 0.5 * 1000 = 2.08 mm per step, or 50 mm in 24 steps.
        a = depth > 0 ? std::max(0.0, dt / 1440 * (high - sb1) * depth * 1000) : 0;
    };
    auto stopOrGoOn = [&] {
        // A step of a day or more has already brought the whole amount, so the event ends; shorter
        // steps go on until the wet limit is reached.
        if (dt >= 1440 || sb1 >= high) a = 0;
    };
    switch (rule->method) {
        case 4:
            if (rule->minRatio > etrToEtp[r][c])
                start();
            else
                stopOrGoOn();
            break;
        case 3:
            if (sb1 < soilMoistureLow[r][c])
                start();
            else
                stopOrGoOn();
            break;
        case 1:
        case 2:
            a = 0;
            // The first entry for the date wins. Each step of that day gets its share, so 24 mm at
            // 60-minute steps becomes 1 mm per step.
            for (const IrrigationDate& d : rule->dates)
                if (d.month == month && d.day == day) {
                    a = dt / 1440 * d.amount;
                    break;
                }
            break;
        default:
            break;
    }
    if (rule->origin == 1) {
        // Groundwater is limited here cell by cell, while surface water can only be limited once
        // the demand of the whole subbasin is known.
        a = std::min(a, maxPumping[r][c]);
        add(sums, groundwater_, r, c, z, a);
        add(sums, surface_, r, c, z, 0);
    } else if (rule->origin == 2) {
        add(sums, groundwater_, r, c, z, 0);
        add(sums, surface_, r, c, z, a);
    }
}

void irrigationclass::lowerRiver(int subbasin, double m3s, double dt) {
    if (!riverRecords || subbasin > riverRecords->size()) return;
    riverflowrecord& rec = (*riverRecords)[subbasin];
    if (rec.element == 0) return;
    rec.flowm3s -= m3s;
    // Turns m3/s into mm per step for an area in km2 and dt in minutes: 2 m3/s on 100 km2 over 60
    // min is 2 / 100 * 60 * 0.06 = 0.072 mm.
    rec.flow_mm[0] = rec.area > 0 ? rec.flowm3s / rec.area * dt * 0.06 : 0;
    if (rec.flowm3s < 0 || rec.flow_mm[0] < 0) rec.flowm3s = rec.flow_mm[0] = 0;
}

// Reservoirs serve first and the river covers what stays open. On return, row 0 of the reservoir
// table holds the mm served from reservoirs, and row 0 of maxirrig the share (0..1) of the open
// demand that the river covers, 1 where nothing is open.
void irrigationclass::serveSurfaceWater(double dt) {
    const int N = zoneCount;
    double* res = maxirrigFromReservoirs[0];
    double* riv = maxirrig[0];
    const int* target = routingTarget[1];
    std::vector<double> demand(static_cast<size_t>(N) + 1, 0), served(demand);
    for (int s = 1; s <= N; ++s) {
        const zonerecord& z = surface_.zones[s];
        demand[s] = z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0;
        served[s] = res[s] > 0 ? std::min(demand[s], res[s]) : 0;
    }
    // The open demand of a receiving subbasin is taken from its river once per step, at
    // the first subbasin that drains into it.
    std::vector<char> taken(static_cast<size_t>(N) + 1, 0);
    const double totalArea = zoneTable[0].rel;
    for (int s = 1; s <= N; ++s) {
        const int v = target[s];
        if (v <= 0 || v > N || taken[v]) continue;
        taken[v] = 1;
        // Limited by the river's water and never negative. riv[v] itself is not reduced by t,
        // because the share computed further down needs the available amount.
        const double t = std::max(0.0, std::min(demand[v] - served[v], riv[v]));
        // The inverse of the conversion in lowerRiver: 0.072 mm on 100 km2 in 60 min is 2 m3/s.
        const double m3s = t * zoneTable[v].rel * totalArea / (0.06 * dt);
        lowerRiver(v, m3s, dt);
        // Down the river: every subbasin below v loses the water taken (steps bounded by
        // N so that a cycle in the targets cannot hang the run).
        for (int x = target[v], steps = 0; x > 0 && x <= N && steps < N; x = target[x], ++steps) {
            // The same volume is a smaller depth on a larger area: 2 mm from a zone with rel 0.1
            // lower one with rel 0.4 by 0.5 mm. Subbasins handled later in the loop see the
            // reduced value.
            riv[x] = std::max(0.0, riv[x] - t * zoneTable[v].rel / zoneTable[x].rel);
            lowerRiver(x, m3s, dt);
        }
    }
    bool shortage = false;
    for (int s = 1; s <= N; ++s) {
        const double open = demand[s] - served[s];
        // The tolerance also keeps the division below away from a zero open demand.
        if (surface_.zones[s].sx <= 0 || open <= 1e-8)
            riv[s] = 1;
        else
            riv[s] = std::min(1.0, riv[s] / open);
        if (riv[s] < 1 || demand[s] > res[s]) shortage = true;
    }
    if (shortage) {
        // Each surface-water cell gets the share of its subbasin's demand that the
        // reservoirs and the river serve.
        std::vector<double> scale(static_cast<size_t>(N) + 1, 1);
        for (int s = 1; s <= N; ++s)
            if (demand[s] > 0)
                scale[s] = (served[s] + riv[s] * (demand[s] - served[s])) / demand[s];
        for (int s = 1; s <= N; ++s)
            surface_.zones[s].n = surface_.zones[s].sx = surface_.zones[s].RelCellSum = 0;
        statisticSums_.forRows(firstRow, lastRow, [&](int r, RowZoneSums::Row& sums) {
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                const int z = zoneOf(r, c);
                if (z < 0) continue;
                const IrrigationLimits* rule = ruleOf(r, c);
                if (rule && rule->origin == 2) {
                    amounts[r][c] *= scale[z];
                    add(sums, surface_, r, c, z, amounts[r][c]);
                } else {
                    add(sums, surface_, r, c, z, 0);
                }
            }
        });
    }
    // Comes last because the shortage test above still compares the demand with the reservoirs'
    // available water.
    for (int s = 1; s <= N; ++s) res[s] = served[s];
}

void irrigationclass::addToPrecipitation() {
    const int count = static_cast<int>(rules.size()) - 1;
    statisticSums_.forRows(firstRow, lastRow, [&](int r, RowZoneSums::Row& sums) {
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const int z = zoneOf(r, c);
            if (z < 0) continue;
            const int code = static_cast<int>(irrigationCodes[r][c]);
            // Code 0 passes and gets origin 0, so its tracers are still updated; cells with codes
            // outside the table keep their rain and tracer values untouched.
            if (code < 0 || code > count) continue;
            const double p = precipitation[r][c], a = amounts[r][c];
            const int origin = code >= 1 ? rules[code].origin : 0;
            for (int n = 1; n <= tracerCount; ++n) {
                moduletracer& tracer = moduleTracers[n];
                const double input = tracer.inputConcentration[r][c];
                double& flux = tracer.fluxGrid[r][c];
                if (a > 0) {
                    if (origin == 1)
                        flux = mixConcentrations(input, storageConcentration[n][r][c], p, a);
                    else if (origin == 2)
                        flux = mixConcentrations(input, maxirrig[n][z], p, a);
                } else {
                    // Without irrigation the rain's concentration passes through, and a dry cell
                    // gets 0.
                    flux = p > 0 ? input : 0;
                }
                sums.addValue(tracerTargets_[static_cast<size_t>(n)], r, c, z, flux, p + a);
            }
            // Written after the tracer loop, which needs the rain without irrigation for the
            // mixing.
            precipitation[r][c] = p + a;
        }
    });
}

void irrigationclass::writeOutputs(long hour, long day, long month, long year) {
    writeGridOutputs(amountsPosition, 0, false);
    for (Statistic* s : {&groundwater_, &surface_})
        if (s->file) s->file->storeLine(year, month, day, hour);
    for (int n = 1; n <= tracerCount; ++n) {
        moduletracer& tracer = moduleTracers[n];
        if (tracer.statistics) tracer.statistics->storeLine(year, month, day, hour);
        if (tracer.fluxPosition > 0) writeGridOutputs(tracer.fluxPosition, 0, false);
    }
}

void irrigationclass::runTimeStep(long hour, long day, long month, long year) {
    if (!active_ || hruMode != 0) return;
    teilmodellklasse::runTimeStep(hour, day, month, year);
    for (int n = 1; n <= tracerCount; ++n)
        if (moduleTracers[n].statistics) moduleTracers[n].statistics->resetSums();
    for (Statistic* s : {&groundwater_, &surface_}) {
        for (zonerecord& z : s->zones) z.n = z.sx = z.RelCellSum = 0;
        if (s->file) s->file->resetSums();
    }
    // The old targets are dropped before new ones are requested, surface and groundwater first and
    // then the tracers; the row passes below depend on these numbers.
    statisticSums_.clearTargets();
    for (Statistic* s : {&groundwater_, &surface_})
        s->target = statisticSums_.target(s->zones.data(), zoneCount);
    tracerTargets_.assign(static_cast<size_t>(tracerCount) + 1, -1);
    for (int n = 1; n <= tracerCount; ++n)
        tracerTargets_[static_cast<size_t>(n)] =
            statisticSums_.target(moduleTracers[n].statistics.get());
    const double dt = timeInterval;
    statisticSums_.forRows(firstRow, lastRow, [&](int r, RowZoneSums::Row& sums) {
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const int z = zoneOf(r, c);
            if (z < 0)
                amounts[r][c] = nodata;
            else
                cellDemand(sums, r, c, z, dt, day, month);
        }
    });
    // Without the routing's tables the surface-water wish is granted in full. The call has to stay
    // between the two passes, since it needs the finished sums and the rain needs the scaled
    // amounts.
    if (maxirrig && maxirrigFromReservoirs && routingTarget) serveSurfaceWater(dt);
    addToPrecipitation();
    writeOutputs(hour, day, month, year);
}

int irrigationclass::zoneOf(int row, int col) const {
    const double value = zoneGrid[row][col];
    // Written as a negated comparison so that NaN is rejected as well.
    if (!(value > nodata)) return -1;
    const long code = zoneCodeOf(value);
    if (code < 0 || code > maxZoneCode) return -1;
    return zoneIndex[code];
}
