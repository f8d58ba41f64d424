// siltingupclass: the step. Per cell the rain of the step, the rain pause, the rain energy
// since the last long pause and the time since the last tillage give the infiltration
// capacity; the water beyond it becomes direct runoff.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/hruentry.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "core/tracerentry.h"
#include "overland/exprparser.h"
#include "overland/siltingup.h"
#include "overland/variablelist.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

namespace {

// Exponents of ten of the grain-size class limits, clay, silt, sand and stones 1 to 4.
constexpr double kGrainConstants[7] = {-1.0969100130080562, 2.1003620619491743, 5.100385157531412,
                                       7.100370545117563,   8.100370545117563,  9.100370545117563,
                                       10.100370545117563};

// Days since the last tillage on day of year doy, 0 without tillage dates; 0.3 on a
// tillage day.
double tillageDays(const landuseentry& entry, int doy) {
    int count = 0;
    const int* days = nullptr;
    entry.getSoilTillage(count, days);
    if (days[0] < -9997 || count < 1) return 0;
    double t = 0;
    if (doy >= days[count]) {
        t = doy - days[count];
    } else {
        for (int j = 1; j <= count; ++j)
            if (doy < days[j]) {
                t = doy - days[j - 1];
                break;
            }
    }
    return t <= 0 ? 0.3 : t;
}

// Kinetic energy per mm of rain at intensity I (mm/h).
double kineticEnergyPerMm(double I) {
    if (I >= 76.2) return 28.33;
    if (I > 0.05) return 11.89 + 8.73 * std::log10(I);
    return 0;
}

// The variables known per cell before the expressions run: A..J the soil's parameters, K
// grain diameter, L sand, M clay, N silt, O days since tillage, P rain intensity, Q rain
// energy since the last long pause, R the step.
constexpr const char* kInputNames[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                       "J", "K", "L", "M", "N", "O", "P", "Q", "R"};

}  // namespace

// The first failure of a row (expression or table), logged after the loop in row order.
struct siltingupclass::CellScratch {
    int code = 0;
    std::string text;
};

// A thread's room for the compiled expressions over one row: the variables and the stack
// per cell, and the row's cells with their inputs.
struct siltingupclass::ProgramScratch {
    size_t stride = 0;
    std::vector<double> values, stack;
    std::vector<int> columns;
    std::vector<CellInputs> cells;
    ProgramScratch(const exprprogram& program, int ncols)
        : stride(static_cast<size_t>(ncols) + 1),
          values(stride * static_cast<size_t>(program.slotCount())),
          stack(stride * static_cast<size_t>(program.stackDepth())),
          columns(stride),
          cells(stride) {}
};

static_assert(std::size(kInputNames) == 18);

void siltingupclass::prepareSoilConstants() {
    const int count = soilTable ? soilTable[0].code : 0;
    soilConstants_.assign(static_cast<size_t>(std::max(count, 0)) + 1, SoilConstants{});
    for (int t = 1; t <= count; ++t) {
        const soiltypeentry& s = soilTable[t];
        SoilConstants& k = soilConstants_[t];
        const double fractions[7] = {s.clay,      s.silt,      s.sand,     s.stones[0],
                                     s.stones[1], s.stones[2], s.stones[3]};
        double sum = 0;
        for (int i = 0; i < 7; ++i) sum += kGrainConstants[i] * fractions[i];
        k.grainDiameter = std::pow(10.0, 0.5 * sum);
        k.finalCapacity = B * std::pow(k.grainDiameter, C) * std::pow(100 * s.sand, D);
        k.disposition = E * std::pow(100 * s.sand, F) * std::pow(k.grainDiameter, G);
        k.sand = s.sand;
        k.silt = s.silt;
        k.clay = s.clay;
        for (int i = 0; i < 10; ++i) k.parameters[i] = s.SU_PAR[i + 1];
    }
    capacitySplit_ = expressions.size();
    for (size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i].find("V=") != std::string::npos) {
            capacitySplit_ = i;
            break;
        }
}

bool siltingupclass::ownCell(int row, int col) const {
    if (zoneGrid[row][col] == nodata) return false;
    return !mpiRegionsGrid || mpiRegionsGrid[row][col] == processNumber;
}

void siltingupclass::runTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::runTimeStep(hour, day, month, year);
    if (!active_) return;
    if (!routingWeightsChecked) {
        // The surface routing registers its weights as a stack without a plain grid.
        routingWeights = findGrid("SurfaceRoutingWeights", true) > 0;
        routingWeightsChecked = true;
    }
    dispositionStatistics_.file->resetSums();
    runoffStatistics_.file->resetSums();
    for (int t = 1; t <= tracerCount; ++t)
        if (moduleTracers[t].statistics) moduleTracers[t].statistics->resetSums();

    std::vector<CellScratch> failures(static_cast<size_t>(lastRow) + 1);
    const size_t cells = (static_cast<size_t>(nrows) + 1) * (static_cast<size_t>(ncols) + 1);
    if (dayResidue_.size() != cells) dayResidue_.assign(cells, DayResidue{});
    const bool compiled = method == 3 && compileProgram();
    ParallelErrors errors;
#pragma omp parallel
    {
        std::unique_ptr<ProgramScratch> scratch;
        if (compiled) scratch = std::make_unique<ProgramScratch>(program_, ncols);
#pragma omp for schedule(runtime)
        for (int row = firstRow; row <= lastRow; ++row) {
            errors.run([&] {
                // Method 3 evaluates the compiled expressions over the row, or else with a
                // parser and variable list of the row's own, which reports what fails.
                if (compiled) {
                    computeProgramRow(row, day, month, year, *scratch, failures[row]);
                } else if (method == 3) {
                    variablelist variables;
                    exprparser parser(&variables);
                    computeSiltingUpRows(row, day, month, year, &parser, &variables, failures[row]);
                } else {
                    computeSiltingUpRows(row, day, month, year, nullptr, nullptr, failures[row]);
                }
            });
        }
    }
    errors.rethrow();
    for (int row = firstRow; row <= lastRow; ++row)
        if (failures[row].code != 0) {
            *diag << failures[row].text << "[end-entry]";
            throwCode(failures[row].code);
        }

    addStatistics();
    dispositionStatistics_.file->storeLine(year, month, day, hour);
    runoffStatistics_.file->storeLine(year, month, day, hour);
    for (int g = 0; g < kGrids; ++g) writeGridOutputs(gridPositions_[g], 1, false);
    for (int t = 1; t <= tracerCount; ++t) {
        if (moduleTracers[t].statistics)
            moduleTracers[t].statistics->storeLine(year, month, day, hour);
        writeGridOutputs(moduleTracers[t].fluxPosition, 1, false);
        // What the surface holds of the tracer, which a run started with the read flag
        // takes back from the tracer's grid file. With the surface routing on, that is the
        // concentration the routing leaves at the end of the step, and the routing writes it.
        if (!routingWeights) writeGridOutputs(moduleTracers[t].storagePosition, 1, false);
    }
}

bool siltingupclass::beginCell(int row, int col, int doy, long day, long month, long year,
                               ResidueMemo& memo, CellInputs& in, CellScratch& failure) {
    double& w = waterInput[row][col];
    double& S = surfaceStorage[row][col];
    // 1. Without the surface routing nothing stays on the surface between steps.
    if (!routingWeights) S = 0;
    // 2. Tracers entering with the water.
    for (int t = 1; t <= tracerCount; ++t) {
        const moduletracer& tr = moduleTracers[t];
        double& M = tr.storageGrid[row][col];
        M *= tr.decayFactor;
        if (w > 0) {
            const double cUp = tr.inputConcentration[row][col];
            M = tracerTable[t].evaporating ? mixConcentrations(M, cUp, S, w) : M + w * cUp;
        }
        // An evaporating tracer leaves the mixed store at its concentration, with the
        // runoff and with the water handed on to the soil alike.
        if (tracerTable[t].evaporating) tr.fluxGrid[row][col] = M;
    }
    // 3. Land use: tillage dates from layer 1, cover from the top layer.
    const double code1 = landuseGrids[1][row][col];
    const landuseentry* entry1 =
        code1 != nodata && landuseTable ? &landuseTable[static_cast<int>(code1)] : nullptr;
    int top = 1;
    for (int k = landuseLayers; k >= 1; --k)
        if (static_cast<int>(landuseGrids[k][row][col]) != static_cast<int>(nodata)) {
            top = k;
            break;
        }
    // 4. Residue and vegetation cover; a land use whose cover does not depend on the cell
    // is looked up once per row.
    double residue = 0;
    if (entry1) {
        const int code = static_cast<int>(code1);
        const bool shareable = std::isfinite(elevationGrid[row][col]);
        ResidueMemo::Entry* found = nullptr;
        if (shareable)
            for (int i = 0; i < memo.count && found == nullptr; ++i)
                if (memo.entries[i].code == code) found = &memo.entries[i];
        if (found != nullptr && !found->dependsOnCell) {
            residue = found->residue;
        } else {
            const double altitude = elevationGrid[row][col];
            const int today = ModelDate{0, day, month, year}.dayNumber();
            DayResidue* kept =
                entry1->shiftedByAltitudeOnly() && !dayResidue_.empty() && today >= 0
                    ? &dayResidue_[static_cast<size_t>(row) * (static_cast<size_t>(ncols) + 1) +
                                   static_cast<size_t>(col)]
                    : nullptr;
            if (kept && kept->code == code && kept->day == today &&
                std::bit_cast<std::uint64_t>(kept->altitude) ==
                    std::bit_cast<std::uint64_t>(altitude)) {
                residue = kept->residue;
            } else {
                residue =
                    entry1->getSR_ResidCovrg(diag, static_cast<int>(day), static_cast<int>(month),
                                             static_cast<int>(year), 1, row, col, altitude);
                if (kept) *kept = {today, code, altitude, residue};
            }
            if (shareable && found == nullptr && memo.count < ResidueMemo::kEntries)
                memo.entries[memo.count++] = {code, entry1->lookupDependsOnCell(), residue};
        }
    }
    in.cover = std::min(1.0, residue + vegetationCoverage[top][row][col]);
    // 5. Soil.
    const int soil = static_cast<int>(soilTypeGrid[row][col]);
    if (soil < 1 || soil >= static_cast<int>(soilConstants_.size())) {
        failure.code = errorcode::kSoilTableCode;
        failure.text = "FATAL: soil type " + std::to_string(soil) + " of the cell in row " +
                       std::to_string(row) + ", column " + std::to_string(col) +
                       " (\"soil_types\") is not in the soil table";
        return false;
    }
    in.soil = &soilConstants_[soil];
    // 6.-7. Days since tillage.
    in.tsbb = entry1 ? tillageDays(*entry1, doy) : 0;
    tillageTime[row][col] = in.tsbb;
    // 8. Rain intensity and pause.
    const double dt = timeInterval;
    in.I = w / (dt / 60);
    double& pause = rainPause[row][col];
    pause = in.I > 0.05 ? 0 : pause + dt / 1440;
    return true;
}

void siltingupclass::addRainEnergy(int row, int col, const CellInputs& in, double KE) {
    // 11. Rain energy since the last long pause.
    double& Es = kineticEnergy[row][col];
    if (!(in.tsbb > 0)) {
        Es = 0;
    } else {
        const double dt = timeInterval;
        const double e = in.I * KE * (1 - in.cover) * dt / 60;
        Es = minRainPause[zoneIndex[static_cast<int>(zoneGrid[row][col])]] > rainPause[row][col]
                 ? Es + e
                 : e;
    }
}

void siltingupclass::endCell(int row, int col, const CellInputs& in, double f) {
    double& w = waterInput[row][col];
    double& S = surfaceStorage[row][col];
    // 13. Water beyond the capacity runs off. A capacity that is not a number (a soil
    // without sand) lets all water in.
    const double total = w + S;
    S = total;
    double q = 0;
    if (in.tsbb > 0) {
        q = total - std::min(total, f);
        w = total - q;
    } else {
        w = total;
    }
    directRunoff[row][col] = q;
    // 14. Tracers leaving with the runoff.
    if (q > 0)
        for (int t = 1; t <= tracerCount; ++t) {
            const moduletracer& tr = moduleTracers[t];
            double& M = tr.storageGrid[row][col];
            double& c = tr.fluxGrid[row][col];
            if (tracerTable[t].evaporating) {
                c = M;
            } else {
                const double share = q + S > 0 ? S * M / (q + S) : 0;
                const double amount = std::min(S * tracerTable[t].max_conc, share);
                M -= amount;
                c = amount / q;
            }
        }
}

void siltingupclass::computeSiltingUpRows(int row, long day, long month, long year,
                                          exprparser* parser, variablelist* variables,
                                          CellScratch& failure) {
    const ColumnRange range = validColumns[row];
    const double dt = timeInterval;
    const int doy = landuseentry::dayOfYear(static_cast<int>(currentDate.day),
                                            static_cast<int>(currentDate.month),
                                            static_cast<int>(currentDate.year));
    ResidueMemo memo;
    for (int col = range.first; col <= range.last; ++col) {
        if (!ownCell(row, col) || (hruMode && masterHruGrid[row][col] == nodata)) {
            if (variables) variables->clear();
            continue;
        }
        CellInputs in;
        if (!beginCell(row, col, doy, day, month, year, memo, in, failure)) return;
        const SoilConstants& sc = *in.soil;
        double KE = 0, f = 0;
        if (method == 3) {
            // 10. The first group of expressions gives C_v (Z) and KE (W).
            variablelist& v = *variables;
            for (int i = 0; i < 10; ++i) v.set(kInputNames[i], sc.parameters[i]);
            v.set("K", sc.grainDiameter);
            v.set("L", sc.sand);
            v.set("M", sc.clay);
            v.set("N", sc.silt);
            v.set("O", in.tsbb);
            v.set("P", in.I);
            v.set("Q", kineticEnergy[row][col]);
            v.set("R", dt);
            if (!evaluate(*parser, 0, capacitySplit_, failure)) return;
            double z = 0, ke = 0;
            v.get("Z", z);
            v.get("W", ke);
            disposition[row][col] = z;
            KE = ke;
        } else {
            // 9. Fixed formulas.
            KE = kineticEnergyPerMm(in.I);
            disposition[row][col] = in.tsbb > 0 ? sc.disposition * std::pow(in.tsbb, H) : 0;
        }
        addRainEnergy(row, col, in, KE);
        // 12. Capacity of the step.
        if (method == 3) {
            variables->set("Q", kineticEnergy[row][col]);
            if (!evaluate(*parser, capacitySplit_, expressions.size(), failure)) return;
            double capacity = 0;
            variables->get("V", capacity);
            f = capacity;
        } else {
            f = ((A - sc.finalCapacity) *
                     std::exp(-disposition[row][col] * kineticEnergy[row][col]) +
                 sc.finalCapacity) *
                dt / 60;
        }
        endCell(row, col, in, f);
        // 15. The next cell starts with an empty list.
        if (variables) variables->clear();
    }
}

void siltingupclass::computeProgramRow(int row, long day, long month, long year,
                                       ProgramScratch& scratch, CellScratch& failure) {
    // The cells of the row one step after the other, the expressions over all of them at
    // once; each cell's values pass through the same operations in the same order.
    const ColumnRange range = validColumns[row];
    const int doy = landuseentry::dayOfYear(static_cast<int>(currentDate.day),
                                            static_cast<int>(currentDate.month),
                                            static_cast<int>(currentDate.year));
    const size_t stride = scratch.stride;
    double* const values = scratch.values.data();
    auto slotRow = [&](int slot) { return values + static_cast<size_t>(slot) * stride; };
    // The inputs' rows, found once for the row's cells.
    double* inputRows[kInputCount];
    for (int i = 0; i < kInputCount; ++i) inputRows[i] = slotRow(programInputs_[i]);
    ResidueMemo memo;
    int n = 0;
    for (int col = range.first; col <= range.last; ++col) {
        if (!ownCell(row, col) || (hruMode && masterHruGrid[row][col] == nodata)) continue;
        CellInputs& in = scratch.cells[static_cast<size_t>(n)];
        if (!beginCell(row, col, doy, day, month, year, memo, in, failure)) return;
        scratch.columns[static_cast<size_t>(n)] = col;
        const SoilConstants& sc = *in.soil;
        const double inputs[kInputCount] = {sc.parameters[0],
                                            sc.parameters[1],
                                            sc.parameters[2],
                                            sc.parameters[3],
                                            sc.parameters[4],
                                            sc.parameters[5],
                                            sc.parameters[6],
                                            sc.parameters[7],
                                            sc.parameters[8],
                                            sc.parameters[9],
                                            sc.grainDiameter,
                                            sc.sand,
                                            sc.clay,
                                            sc.silt,
                                            in.tsbb,
                                            in.I,
                                            kineticEnergy[row][col],
                                            timeInterval};
        for (int i = 0; i < kInputCount; ++i) inputRows[i][n] = inputs[i];
        ++n;
    }
    auto valueOf = [&](int slot, size_t after, int j) {
        return program_.setAfter(slot, after) ? slotRow(slot)[j] : 0.0;
    };
    program_.run(0, capacitySplit_, values, stride, n, scratch.stack.data());
    for (int j = 0; j < n; ++j) {
        const int col = scratch.columns[static_cast<size_t>(j)];
        disposition[row][col] = valueOf(programZ_, capacitySplit_, j);
        addRainEnergy(row, col, scratch.cells[static_cast<size_t>(j)],
                      valueOf(programW_, capacitySplit_, j));
        slotRow(programInputs_[kEnergyInput])[j] = kineticEnergy[row][col];
    }
    program_.run(capacitySplit_, expressions.size(), values, stride, n, scratch.stack.data());
    for (int j = 0; j < n; ++j)
        endCell(row, scratch.columns[static_cast<size_t>(j)], scratch.cells[static_cast<size_t>(j)],
                valueOf(programV_, expressions.size(), j));
}

bool siltingupclass::compileProgram() {
    const std::vector<std::string> inputs(std::begin(kInputNames), std::end(kInputNames));
    if (!program_.compile(expressions, inputs)) return false;
    for (int i = 0; i < kInputCount; ++i) programInputs_[i] = program_.slotOf(kInputNames[i]);
    programZ_ = program_.slotOf("Z");
    programW_ = program_.slotOf("W");
    programV_ = program_.slotOf("V");
    return true;
}

bool siltingupclass::evaluate(exprparser& parser, size_t first, size_t last,
                              CellScratch& failure) const {
    for (size_t i = first; i < last; ++i) {
        const char* answer = parser.evaluate(expressions[i]);
        if (answer != nullptr) {
            failure.code = errorcode::kSiltingUpExpression;
            failure.text = "FATAL: \n-----------------error------------\nin instance " + name +
                           "\nexpression " + expressions[i] +
                           " could not be parsed correctly. Parser message: " + answer;
            return false;
        }
    }
    return true;
}

void siltingupclass::copyFromMaster(int row, int col) {
    const hruentry& unit = responseUnitOf(row, col);
    const int r = unit.row, c = unit.col;
    for (Matrix g : {surfaceStorage, tillageTime, rainPause, kineticEnergy, disposition, waterInput,
                     directRunoff})
        g[row][col] = g[r][c];
}

void siltingupclass::addStatistics() {
    RowZoneSums& cellSums = statisticSums_;
    cellSums.clearTargets();
    const int dispositionTarget = cellSums.target(dispositionStatistics_.file.get());
    const int runoffTarget = cellSums.target(runoffStatistics_.file.get());
    int firstTracer = -1;
    for (int t = 1; t <= tracerCount; ++t) {
        const int target = cellSums.target(moduleTracers[t].zones, zoneCount);
        if (t == 1) firstTracer = target;
    }
    cellSums.forRows(firstRow, lastRow, [&](int row, RowZoneSums::Row& sums) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!ownCell(row, col)) continue;
            // A unit's cells copy their master's cell, which is never copied to.
            if (hruMode && masterHruGrid[row][col] == nodata) copyFromMaster(row, col);
            const int zone = zoneIndex[static_cast<int>(zoneGrid[row][col])];
            sums.addValue(dispositionTarget, row, col, zone, disposition[row][col], 1.0);
            sums.addValue(runoffTarget, row, col, zone, directRunoff[row][col], 1.0);
            const double q = directRunoff[row][col];
            const double a = relCellArea ? relCellArea[row][col] : 1;
            for (int t = 1; t <= tracerCount; ++t)
                sums.add(firstTracer + t - 1, zone, q, a * q,
                         moduleTracers[t].fluxGrid[row][col] * a * q);
        }
    });
}
