// unsatzonmodellklasse::initFlowTravelTimes: the flow-time zones of every subbasin
// from the grid "flow_times" and the zone records of direct runoff and interflow.
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "soil/unsatzon.h"

namespace {

std::string logFileName(int process) { return "modell_" + std::to_string(process) + ".log"; }

}  // namespace

// Works in two passes over the own cells, because the zone records can be sized only once the
// longest flow time of a subbasin is known. The first pass turns times into zone numbers, the
// second adds up cell weights by zone. The shares follow from these sums before the sums are made
// cumulative for the time loop.
void unsatzonmodellklasse::initFlowTravelTimes() {
    *diag << "looking for longest flow travel time"
          << "[end-entry]";
    const int subbasins = zoneCount;
    // Slot 0 stays unused, as subbasins count from 1. The start value 0 remains for a subbasin in
    // which no own cell is found, and the share loop below stops the run on it.
    zoneCounts.assign(subbasins + 1, 0.0);
    const Matrix times = grids.flowTimes;

    // The grid holds the subbasin code; zoneIndex turns it into the 1-based position used in the
    // tables.
    auto subbasinOf = [&](int r, int c) { return zoneIndex[static_cast<int>(zoneGrid[r][c])]; };

    if (!times) {
        for (int s = 1; s <= subbasins; ++s) zoneCounts[s] = 1;
    } else {
        for (int r = firstRow; r <= lastRow; ++r) {
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ownCell(r, c)) continue;
                const double t = times[r][c];
                // A time of 0 belongs to the first zone, which reaches the outlet in the
                // step itself; a negative time has no zone.
                if (t < 0) {
                    *diag << "FATAL: flow time " << t << " s in " << grids.flowTimesFile
                          << " at row " << r << ", column " << c
                          << " is negative or nodata; flow times must be 0 or more"
                          << "[end-entry]";
                    throwCode(errorcode::kFlowTimes);
                }
                // timeInterval is in minutes, t in seconds. With an interval of 60, a time of 5400
                // s gives 5400 / 60 / 60 = 1.5 and so zone 2; exactly 3600 s is still zone 1.
                const double zone = std::fmax(1.0, std::ceil(t / 60 / timeInterval));
                // Replaces the seconds in the grid itself, so the second pass reads zone numbers
                // from it.
                times[r][c] = zone;
                const int s = subbasinOf(r, c);
                zoneCounts[s] = std::fmax(zoneCounts[s], zone);
            }
        }
    }

    const int tracers = tracerCount;
    // Indexed by tracer, subbasin and zone. The cell weights go into table 0; the tables of the
    // tracers get shares and zone numbers.
    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
        table->assign(tracers + 1, {});
        for (int k = 0; k <= tracers; ++k) {
            (*table)[k].assign(subbasins + 1, {});
            // One record more than there are zones, so that a zone number is its own index.
            for (int s = 1; s <= subbasins; ++s)
                (*table)[k][s].assign(static_cast<size_t>(zoneCounts[s]) + 1, zonerecord{});
        }
    }

    if (!times) {
        for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
            for (int k = 0; k <= tracers; ++k)
                for (int s = 1; s <= subbasins; ++s) (*table)[k][s][1].rel = 1;
        if (processNumber == 0) {
            const std::string logName = logFileName(0);
            if (std::FILE* log = std::fopen(logName.c_str(), "a")) {
                std::fputs(
                    "flow time distribution will not be calculated since no flow time grid was "
                    "provided\n",
                    log);
                std::fclose(log);
            } else {
                *diag << "WARNING: log file " << logName << " could not be opened"
                      << "[end-entry]";
            }
        }
        return;
    }

    for (int r = firstRow; r <= lastRow; ++r) {
        *diag << ".";
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ownCell(r, c)) continue;
            // Without relative cell areas a cell counts as 1, and the sums become plain cell
            // counts.
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            const int s = subbasinOf(r, c);
            const int z = static_cast<int>(times[r][c]);
            for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                zonerecord& rec = (*table)[0][s][z];
                rec.n += w;
                rec.RelCellSum += w;
            }
        }
    }
    *diag << "[end-entry]";

    std::FILE* log = nullptr;
    if (processNumber == 0) {
        const std::string logName = logFileName(0);
        log = std::fopen(logName.c_str(), "a");
        if (log)
            std::fputs("flow time distribution:\n", log);
        else
            *diag << "WARNING: error opening log-file " << logName << "[end-entry]";
    }
    // Closes the log on every way out of the function, including an exception thrown from the loop
    // below.
    struct LogCloser {
        std::FILE*& f;
        ~LogCloser() {
            if (f) std::fclose(f);
        }
    } closer{log};

    for (int s = 1; s <= subbasins; ++s) {
        const int zones = static_cast<int>(zoneCounts[s]);
        const int code = static_cast<int>(zoneTable[s].zonenwert);
        if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", code, zones);
        double total = 0;
        for (int z = 1; z <= zones; ++z) total += zoneFZT_QD[0][s][z].n;
        if (zones < 1 || total == 0) {
            *diag << "FATAL: all cells in " << grids.flowTimesFile << ", subbasin " << code
                  << " are NODATA!"
                  << "[end-entry]";
            throwCode(errorcode::kFlowTimes);
        }
        for (int k = 0; k <= tracers; ++k) {
            for (int z = 1; z <= zones; ++z) {
                // Weights of 3 and 1 in zones 1 and 2 make a total of 4 and shares of 0.75 and
                // 0.25.
                const double share = zoneFZT_QD[0][s][z].n / total;
                for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                    (*table)[k][s][z].rel = share;
                    (*table)[k][s][z].zonenwert = z;
                }
                if (k == 0 && log) std::fprintf(log, "\t%5.3f", share);
            }
        }
        // A later zone may be empty and gets share 0, but zone 1 must hold cells.
        if (zoneFZT_QD[0][s][1].rel <= 0) {
            *diag << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << s
                  << " has no cells!"
                  << "[end-entry]";
            throwCode(errorcode::kTravelTimeZones);
        }
        for (int z = 1; z <= zones; ++z) zoneFZT_QD[0][s][z].n = 0;
        if (log) std::fputs("\n", log);
    }

    // The time loop adds every cell once per driver sub-step, so the weights of the cells
    // still on their way count that many times. Without retention every cell releases
    // into zone 1 at once and the zones start without them.
    const double weight = noRetention ? 0.0 : subSteps;
    for (int s = 1; s <= subbasins; ++s) {
        const int zones = static_cast<int>(zoneCounts[s]);
        for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
            std::vector<zonerecord>& recs = (*table)[0][s];
            // Runs from the last zone down so that the record added is already complete.
            // RelCellSum values of 3, 1 and 2 become 6, 3 and 2: a zone then holds its own cells
            // and those farther away.
            for (int z = zones - 1; z >= 1; --z) {
                recs[z].n += recs[z + 1].n;
                recs[z].RelCellSum += recs[z + 1].RelCellSum;
            }
            for (int z = 1; z <= zones; ++z) {
                recs[z].n *= weight;
                recs[z].RelCellSum *= weight;
            }
        }
    }
}
