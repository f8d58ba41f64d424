// SP_class: description, balance of a routing step, rules, lake operations and the
// buffered output file.
#include "routing/spclass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"

namespace {

constexpr int kConcentrations = 9;
constexpr int kRowValues = 30;  // values of a row after the date, before the tracers

const char* const kHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout["
    "m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR["
    "m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr["
    "m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

}  // namespace

SP_class::SP_class() {
    std::copy(RuleTable::kMonthLengths, RuleTable::kMonthLengths + 12, monthLengths);
}

void SP_class::fail(const std::string& text, int code) const { failEntry(diag, text, code); }

void SP_class::makePath(const std::string& directory, std::string& name) const {
    prefixDirectory(directory, name);
}

// Must run before readDescription(), which needs ntracers, outputDirectory and the size of state.
// The tracer table, zone index and column ranges are kept as pointers, so their owner must keep
// them alive. state[0] is the volume, 1 .. ntracers are the concentrations.
void SP_class::setParameters(diagstream* diagnostics, tracerentry* tracers, int count,
                             int subbasinCode, double cellSize, double nodataValue,
                             int* zoneToPosition, const ColumnRange* columns, int columnCount,
                             int rowCount, int lake, const std::string& outDirectory) {
    diag = diagnostics;
    tracerTable = tracers;
    ntracers = count;
    subbasin = subbasinCode;
    cellsize = cellSize;
    nodata = nodataValue;
    zoneIndex = zoneToPosition;
    validColumns = columns;
    ncols = columnCount;
    nrows = rowCount;
    lakeFlag = lake;
    outputDirectory = outDirectory;
    const size_t n = static_cast<size_t>(ntracers) + 1;
    state.assign(n, 0.0);
    previousState.assign(n, 0.0);
    lakeSums.assign(n, 0.0);
    grids.tracerStacks.assign(n, nullptr);
}

// The keys are searched from where the one before ended, so they must come in the order file, V0,
// C0, dTmin. The last may be absent.
void SP_class::readDescription(int reservoirNumber, routingdesc::DescriptionText& stream) {
    number = reservoirNumber;
    const std::string& text = stream.text();
    const size_t limit = routingdesc::nextKeyword(text, stream.position());
    const std::string who = "FATAL: for reservoir " + std::to_string(number);
    // A key beyond limit belongs to a later entry, so the position is put back as if nothing had
    // been found.
    auto find = [&](const char* key) {
        const size_t start = stream.position();
        if (stream.skipPast(key) && stream.position() <= limit) return true;
        stream.setPosition(start);
        return false;
    };

    if (!find("file") || !stream.readWordAfterEquals(outputFileName, limit) ||
        outputFileName.empty())
        fail(who + ": no \"file =\" found!", errorcode::kRoutingReservoir);
    makePath(outputDirectory, outputFileName);

    double V0 = 0;
    if (!find("V0") || !stream.readValueAfterEquals(V0, limit) || V0 != V0)
        fail(who + ": no \"V0 =\" found!", errorcode::kRoutingReservoir);

    // "C0 =": nine concentrations; at least one per tracer must be given.
    double C0[kConcentrations] = {0};
    // Counts the numbers read; -1 marks a missing key, which fails even without tracers. With 12
    // tracers nine numbers are enough, and tracers 10 to 12 start at 0.
    int given = 0;
    if (find("C0") && text.find('=', stream.position()) < limit) {
        size_t p = text.find('=', stream.position()) + 1;
        while (given < kConcentrations && p < limit) {
            char* end = nullptr;
            const double v = std::strtod(text.c_str() + p, &end);
            if (end == text.c_str() + p) break;
            C0[given++] = v;
            p = static_cast<size_t>(end - text.c_str());
        }
        stream.setPosition(p);
    } else {
        given = -1;
    }
    if (given < 0 || given < std::min(ntracers, kConcentrations))
        fail(who + ": no \"C0 =\" found!", errorcode::kRoutingReservoir);

    dTmin = 60;
    if (find("dTmin")) {
        double value = 0;
        // The form !(value > 0) catches NaN too; evaluateRule() divides by dTmin.
        if (!stream.readValueAfterEquals(value, limit) || !(value > 0))
            fail(who + ": \"dTmin =\" needs a number of seconds above 0",
                 errorcode::kRoutingReservoir);
        dTmin = value;
    }

    state[0] = V0;
    for (int t = 1; t <= ntracers; ++t) state[t] = t <= kConcentrations ? C0[t - 1] : 0.0;
    // A filled row takes 4 date values, 30 further values and the tracers, ntracers + 34 doubles,
    // which fits this length. The buffer gets as many rows as kBytes holds at 8 bytes a double,
    // but at least one.
    const long rowDoubles = ntracers + 35;
    output.allocate(std::max<long>(1, OutputRowBuffer::kBytes / (rowDoubles * 8)), rowDoubles,
                    kRowValues + ntracers);
}

// Opening with "w" empties the file, so this must run before the first flushBuffer(), whose rows
// would be lost otherwise.
void SP_class::openOutputFile() {
    std::FILE* file = std::fopen(outputFileName.c_str(), "w");
    if (!file)
        fail("FATAL: error opening " + outputFileName + " for reservoir " + std::to_string(number),
             errorcode::kRoutingFileOpen);
    std::string header = kHeader;
    for (int t = 1; t <= ntracers; ++t) header += "\t" + tracerTable[t].name;
    const std::string text =
        header + "\nreservoir_" + std::to_string(number) + "\n" + header + "\n";
    // The result is kept so that the file is closed even after a failed write; fclose can still
    // report a failure of buffered output.
    const bool written = std::fputs(text.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written)
        fail("FATAL: error opening " + outputFileName + " for reservoir " + std::to_string(number),
             errorcode::kRoutingFileOpen);
}

// The order of terms must match the columns of kHeader. Term k fills row[7 + 3 * k] to row[9 + 3 *
// k], so the ninth ends at 33 and tracer 1 lands at 34.
void SP_class::bufferOutputRow(int year, int month, int day, int hour) {
    if (output.full()) flushBuffer(1);
    double* row = output.next();
    row[0] = year;
    row[1] = month;
    row[2] = day;
    row[3] = hour;
    row[4] = levelFromVolume(state[0]);
    row[5] = lakeArea;
    row[6] = state[0];
    const Term* terms[9] = {&inflowTerm,
                            &outflowTerm,
                            &irrigationTerm,
                            &groundwaterTerm,
                            &evapotranspirationTerm,
                            &precipitationTerm,
                            &balanceTerm,
                            &abstractionTerm,
                            &errorTerm};
    for (int k = 0; k < 9; ++k) {
        row[7 + 3 * k] = terms[k]->m3;
        row[8 + 3 * k] = terms[k]->mm;
        row[9 + 3 * k] = terms[k]->m3s;
    }
    for (int t = 1; t <= ntracers; ++t) row[33 + t] = state[t];
}

void SP_class::flushBuffer(int flag) {
    if (flag <= 0 || output.rows < 1) return;
    if (!output.append(outputFileName, diag))
        fail("FATAL: error opening reservoir file " + outputFileName, errorcode::kOutputFile);
}

void SP_class::findSection(std::FILE* control, const std::string& section) {
    RuleTable::findSection(control, section, diag);
}

// number names the section, so readDescription() must have run.
void SP_class::readRules(std::FILE* control) {
    rules.read(control, "[abstraction_rule_reservoir_" + std::to_string(number) + "]", diag);
}

// Weights by volume: 2 in 300 m3 mixed with 6 in 100 m3 gives 1200 / 400 = 3. Absolute values keep
// the weights from turning negative, and two empty volumes give 0.
double SP_class::mixConcentrations(double c, double cIn, double V, double VIn) const {
    const double sum = std::fabs(V) + std::fabs(VIn);
    return sum == 0 ? 0 : (c * std::fabs(V) + cIn * std::fabs(VIn)) / sum;
}

// Walks through the step in pieces of dTmin seconds on a copy of the volume and returns the mean
// outflow in m3/s. state is not written here; routeStep() books the result. A second result is the
// mean rate left in stepValues[0] of the abstractions that follow a rule from the reservoir.
double SP_class::evaluateRule(const TranslationStore* store, AL_class* const* abstractions,
                              int count, int year, int month, int day, int hour, double inflow,
                              double step) {
    storeDate(stepDate, year, month, day, hour);
    const RuleColumn col = rules.column(month, day);
    const bool isActive = rules.active(col.c, year, month, day, hour);
    // step is in minutes: 60 minutes with dTmin = 60 make 60 pieces. A dTmin longer than the step
    // makes none, and the outflow is then 0.
    const int S = static_cast<int>(std::floor(step * 60 / dTmin));
    mode8Volumes.assign(static_cast<size_t>(std::max(count, 0)) + 1, 0.0);
    const int N = rules.N;
    const double lastKey = rules.key[N];
    const double cap = rules.TargetCap[col.c];
    // A lake above its rule table passes at least its inflow once it stands half a metre
    // above the level of the table's last volume.
    const double overrideLevel = lakeFlag ? levelFromVolume(lastKey) + 0.5 : 0;
    double running = state[0];
    double mean = 0;
    for (int s = 0; s < S; ++s) {
        const double x = running + inflow * dTmin;
        double q = 0;
        // Above the last key the weekdays and hours of the rule are not asked: a reservoir passes
        // its inflow, a lake follows the slope of the last interval.
        if (!rules.indexedByFlow && x > lastKey) {
            if (!lakeFlag) {
                q = inflow;
            } else {
                // Row N has slope 0, so the slope of row N - 1 is taken: a last value of 10, a
                // slope of 0.04 and d = 50 give 12. With one row the index meets the spare
                // position 0, whose slope is 0.
                const double d = x - lastKey;
                const double later =
                    rules.value(col.c, N) + rules.slopes[rules.index(col.c, N - 1)] * d;
                q = later;
                if (!col.single)
                    q = col.w * later +
                        (1 - col.w) * (rules.value(col.c - 1, N) +
                                       rules.slopes[rules.index(col.c - 1, N - 1)] * d);
                if (levelFromVolume(x) > overrideLevel && q < inflow) q = inflow;
            }
        } else {
            q = isActive ? rules.lookup(x, col) : 0;
        }
        // The cap of the later column applies unblended, and it also limits an inflow passed on
        // above. Both -1 and 0 mean no cap.
        if (cap > 0) q = std::min(q, cap);
        // Beyond the last column day the columns extrapolate and may turn negative: a
        // reservoir releases nothing then, it never gains water from its rule.
        q = std::max(q, 0.0);
        running = x - q * dTmin;
        // The outflow is cut to what is there: x = 120 and q = 3 over 60 s would leave -60, so q
        // becomes 2 and the volume 0.
        if (running < 0) {
            q = x / dTmin;
            running = 0;
        }
        mean += std::max(q, 0.0) / S;
        for (int k = 1; k <= count; ++k) {
            AL_class& al = *abstractions[k];
            if (al.mode != AL_class::kInternWithRuleFromReservoir) continue;
            // The abstractions draw after the outflow and in index order, so an earlier one can
            // leave less for a later one. A demand of 50 with 30 left gives running = -20 and a
            // volume of 50 - 20 = 30.
            double volume = al.evaluateRule(store, year, month, day, hour, running) * dTmin;
            running -= volume;
            if (running < 0) {
                volume += running;
                running = 0;
            }
            mode8Volumes[k] = std::max(mode8Volumes[k], 0.0) + volume;
        }
    }
    // Turns the volumes into a mean rate over the step; routeStep() multiplies by 60 * step to get
    // them back.
    for (int k = 1; k <= count; ++k) {
        AL_class& al = *abstractions[k];
        if (al.mode == AL_class::kInternWithRuleFromReservoir)
            al.stepValues[0] = mode8Volumes[k] / (step * 60);
    }
    return S > 0 ? mean : 0.0;
}

// Depth needs a wet lake area: 500 m3 on 100000 m2 are 5 mm. Without a lake, or with a dry one, it
// stays 0.
void SP_class::setTerms(double seconds) {
    Term* terms[9] = {&abstractionTerm, &irrigationTerm,  &precipitationTerm,      &inflowTerm,
                      &outflowTerm,     &groundwaterTerm, &evapotranspirationTerm, &balanceTerm,
                      &errorTerm};
    for (Term* t : terms) {
        t->mm = lakeArea > 0 ? t->m3 / lakeArea * 1000 : 0;
        t->m3s = t->m3 / seconds;
    }
}

// The order matters. A lake first takes its content from its cells; then irrigation and
// abstraction come off, tracers decay and mix with the inflow, the rule gives Q, and the final
// volume is spread over the cells again. With year at 0 or below, decay, mixing, inflow and
// outflow are left out of the state, though Q is still worked out.
void SP_class::routeStep(const TranslationStore* store, double* const* stepFlow,
                         const double* inflowRate, AL_class* const* abstractions, int count,
                         double step, double irrigation, double abstraction, int year, int month,
                         int day, int hour) {
    const double seconds = 60 * step;
    lakeArea = 0;
    for (Term* t :
         {&abstractionTerm, &irrigationTerm, &precipitationTerm, &inflowTerm, &outflowTerm,
          &groundwaterTerm, &evapotranspirationTerm, &balanceTerm, &errorTerm})
        *t = Term{};
    irrigationTerm.m3 = irrigation;
    abstractionTerm.m3 = abstraction;
    const double inflow = *inflowRate;
    inflowTerm.m3 = inflow * seconds;

    if (lakeFlag) {
        // One pass over the lake cells for the soil's terms and the lake water
        // (sumLakeCellStorage's sums, in the same cell order).
        const double a = cellsize * cellsize;
        std::fill(lakeSums.begin(), lakeSums.end(), 0.0);
        const bool exchange = grids.qDownExt && grids.baseflow;
        for (const LakeCell& cell : cells) {
            const int r = cell.row, c = cell.column;
            const double p = grids.ponding[r][c];
            if (!(p > 0)) continue;
            evapotranspirationTerm.m3 += grids.realTranspiration0[r][c] * a / 1000;
            if (exchange) {
                const double qd = grids.qDownExt[r][c];
                // Baseflow is booked just where qDownExt is practically zero, so a cell
                // contributes one of the two and not both.
                if (std::fabs(qd) > 1e-10)
                    groundwaterTerm.m3 += qd * a * seconds;
                else
                    groundwaterTerm.m3 -= grids.baseflow[r][c] * a * seconds;
            }
            precipitationTerm.m3 += a * grids.precOnLakes[r][c] / 1000;
            // Ponding in mm becomes m3: 250 mm on a cell of 10000 m2 are 2500 m3. Tracers are
            // summed with that weight and divided by the total after the loop.
            const double w = p / 1000 * a;
            lakeSums[0] += w;
            for (int t = 1; t <= ntracers; ++t) lakeSums[t] += grids.tracerStacks[t][r][c][0] * w;
        }
        for (int t = 1; t <= ntracers; ++t)
            lakeSums[t] = lakeSums[0] > 0 ? lakeSums[t] / lakeSums[0] : 0.0;
        lakeArea = static_cast<double>(spreadLevel(lakeSums[0])) * a;
        // Kept before state is replaced, because the error term compares the final volume with the
        // one the step before left.
        previousState = state;
        state = lakeSums;
    }

    double& V = state[0];
    V = std::max(0.0, V - irrigation - abstraction);
    storeDate(stepDate, year, month, day, hour);

    // Held back until the rule has run: evaluateRule() adds the inflow piece by piece itself, so
    // having it in V earlier would count it twice.
    double added = 0;
    if (year > 0) {
        for (int t = 1; t <= ntracers; ++t) {
            const tracerentry& tracer = tracerTable[t];
            if (tracer.radioactive != 1) continue;
            // half_time is in days, like step / 60 / 24. A step of 1440 minutes with a half_time
            // of 1 gives exp(-1 / 1.4427), about 0.5; a half_time of 0 removes the tracer at once.
            const double decay =
                tracer.half_time > 0
                    ? std::exp(-(step / 60 / 24) / (tracer.half_time * 1.442695041111))
                    : 0.0;
            state[t] *= decay;
        }
        const int own = zoneIndex[subbasin];
        for (int t = 1; t <= ntracers; ++t)
            state[t] = mixConcentrations(state[t], stepFlow[t][own], V, inflow * seconds);
        added = inflow * seconds;
    }

    Q = evaluateRule(store, abstractions, count, year, month, day, hour, inflow, step);
    if (year > 0)
        for (int k = 1; k <= count; ++k) {
            const AL_class& al = *abstractions[k];
            if (al.mode != AL_class::kInternWithRuleFromReservoir) continue;
            const double w = step * al.stepValues[0] * 60;
            abstractionTerm.m3 += w;
            V -= w;
        }
    V += added;
    // Limits Q to the content: 1800 m3 in a step of 60 minutes allow 0.5 m3/s, and V then ends at
    // 0.
    if (V < step * Q * 60) Q = V / 60 / step;
    if (year > 0) {
        V -= Q * seconds;
        setLakeLevel(V);
    }
    outflowTerm.m3 = seconds * Q;
    if (lakeFlag) {
        balanceTerm.m3 = inflowTerm.m3 + groundwaterTerm.m3 + precipitationTerm.m3 -
                         evapotranspirationTerm.m3 - irrigationTerm.m3 - abstractionTerm.m3 -
                         outflowTerm.m3;
        // The part of the volume change that the terms do not explain. For a reservoir that is no
        // lake, this and the balance stay 0.
        errorTerm.m3 = V - previousState[0] - balanceTerm.m3;
    }
    setTerms(seconds);
    // Puts Q itself in place of Q * seconds / seconds, which may differ in the last digit.
    outflowTerm.m3s = Q;
}

// Collects the cells of the lake row by row, checks them and builds the level-volume table. The
// grids and the zone index must be set before, and the table must exist before a lake's level or
// volume is asked for. The column and row limits start reversed so that the first cell sets them.
void SP_class::initLake() {
    if (!lakeFlag) return;
    firstColumn = ncols + 1;
    firstRow = nrows + 1;
    lastColumn = 0;
    lastRow = 0;
    cells.clear();
    std::vector<double> grounds;
    double reference = 0, bottom = 0, top = 0;
    const int ownPosition = zoneIndex[subbasin];
    for (int r = 1; r <= nrows; ++r) {
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            const double zone = grids.zones[r][c];
            if (zone == nodata || grids.lakeCodes[r][c] != number) continue;
            const double ground = grids.elevation[r][c];
            const double spill = ground + grids.maxPonding[r][c] / 1000;
            if (cells.empty()) {
                reference = spill;
                bottom = ground;
                top = spill;
            }
            // The surface at which a cell is full must agree with that of the first cell within
            // 0.01 m: a ground of 100.2 with 800 mm of ponding gives 101.0.
            if (std::fabs(spill - reference) > 0.01) {
                *diag << "FATAL: \n============== ERROR ====================\n"
                      << "Error in initialization for lake " << number << "."
                      << "All Cells for a lake must have the same Altitude value for DEM + "
                         "MAXPOND\n"
                      << "Value at row " << r << ", col " << c << " is " << spill << "\n"
                      << "but first value of dhm for this lake was " << reference << "\n"
                      << "\n\n=======================================\n"
                      << "[end-entry]";
                throwCode(errorcode::kLakeSpillLevel);
            }
            if (zoneIndex[static_cast<long>(std::lround(zone))] != ownPosition) {
                *diag << "FATAL:  error in routing description or LAKE grid:\n"
                      << " Lake " << number << " must be located completely within subbasin "
                      << subbasin << "."
                      << "[end-entry]";
                throwCode(errorcode::kLakeSubbasin);
            }
            firstColumn = std::min(firstColumn, c);
            lastColumn = std::max(lastColumn, c);
            firstRow = std::min(firstRow, r);
            lastRow = std::max(lastRow, r);
            bottom = std::min(bottom, ground);
            top = std::max(top, spill);
            cells.push_back({r, c, ground});
            grounds.push_back(ground);
        }
    }
    if (lastColumn == 0) lastColumn = firstColumn;
    if (lastRow == 0) lastRow = firstRow;
    if (cells.empty())
        fail("FATAL: reservoir " + std::to_string(number) +
                 " has no cell in the grid lake_codes, but the lake model is active: every "
                 "reservoir must be a lake then",
             errorcode::kUnexpectedException);

    table.build(top, bottom, grounds, cellsize * cellsize);
    char name[64];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", number);
    if (!table.write(name, number))
        fail(std::string("FATAL: error opening ") + name +
                 " for writing the waterlevel-volume-relation to disk.",
             errorcode::kLakeTableFile);
}

double SP_class::levelFromVolume(double volume) const {
    return lakeFlag ? table.levelFromVolume(volume) : 0.0;
}

double SP_class::volumeFromLevel(double level) const {
    return lakeFlag ? table.volumeFromLevel(level) : 0.0;
}

// sums needs ntracers + 1 places. It is left untouched for a reservoir that is no lake, and a dry
// lake gives zeros.
void SP_class::sumLakeCellStorage(double* sums) const {
    if (!lakeFlag) return;
    std::fill(sums, sums + ntracers + 1, 0.0);
    const double a = cellsize * cellsize;
    for (const LakeCell& cell : cells) {
        const double p = grids.ponding[cell.row][cell.column];
        if (!(p > 0)) continue;
        const double w = p / 1000 * a;
        sums[0] += w;
        for (int t = 1; t <= ntracers; ++t)
            sums[t] += grids.tracerStacks[t][cell.row][cell.column][0] * w;
    }
    for (int t = 1; t <= ntracers; ++t) sums[t] = sums[0] > 0 ? sums[t] / sums[0] : 0.0;
}

void SP_class::setLakeLevel(double volume) {
    if (lakeFlag) spreadLevel(volume);
}

// Lays one level surface over the cells: W = 101.5 over a ground of 101.2 gives 300 mm, while
// cells at or above W fall dry with concentrations of 0. The tracers come from state, not from an
// argument. Returns the number of wet cells, from which routeStep() gets the lake area.
long SP_class::spreadLevel(double volume) {
    const double W = levelFromVolume(volume);
    long wet = 0;
    for (const LakeCell& cell : cells) {
        const bool covered = W > cell.ground;
        grids.ponding[cell.row][cell.column] = covered ? (W - cell.ground) * 1000 : 0.0;
        for (int t = 1; t <= ntracers; ++t)
            grids.tracerStacks[t][cell.row][cell.column][0] = covered ? state[t] : 0.0;
        wet += covered ? 1 : 0;
    }
    return wet;
}

// The first wet cell stands for the whole lake, which relies on one level across the cells: 300 mm
// over a ground of 101.2 gives 101.5, and the table turns that into a volume. With no wet cell the
// state stays 0.
void SP_class::initVolumeFromCells() {
    if (!lakeFlag) return;
    std::fill(state.begin(), state.end(), 0.0);
    for (const LakeCell& cell : cells) {
        const double p = grids.ponding[cell.row][cell.column];
        if (!(p > 0)) continue;
        state[0] = volumeFromLevel(p / 1000 + cell.ground);
        for (int t = 1; t <= ntracers; ++t)
            state[t] = grids.tracerStacks[t][cell.row][cell.column][0];
        return;
    }
}
