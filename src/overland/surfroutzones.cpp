// surfaceroutingclass: flow-time zones, the two linear storages per subbasin and the total
// runoff, the "[SurfaceRoutingModel]" state block and the end of the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/statefilecheck.h"
#include "core/tracerentry.h"
#include "overland/overlandkernels.h"
#include "overland/surfrout.h"

namespace {

std::string logFileName() { return "modell_0.log"; }

// The shortest text that reads back to the same double.
std::string shortest(double value) {
    // Numbers go into the state file through this function, so a restarted run gets back the exact
    // doubles and not rounded ones. The string is bounded by what formatShortest returns, so the
    // buffer needs no terminating null.
    char buffer[gridtext::kMaxNumberChars];
    return std::string(buffer, gridtext::formatShortest(buffer, value));
}

// Closes the file on every way out of a scope, also when an error leaves it halfway. A null file
// is allowed and does nothing. Do not copy an instance: both copies would close the same file.
struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

}  // namespace

// Works in passes that build on each other: the highest zone of each subbasin is found first, the
// tables are sized from it, then the cell areas are summed per zone, turned into shares and at
// last accumulated from the farthest zone down to zone 1. readStorageContent and
// computeSubbasinRunoff index these tables, so this must have run before them.
void surfaceroutingclass::initFlowTravelTimes() {
    *diag << "looking for longest flow travel time"
          << "[end-entry]";
    const int subbasins = zoneCount;
    const int tracers = tracerCount;
    // Subbasins count from 1 and index 0 stays unused. With a flow-time grid, an entry still 0
    // after the cell loop means that the subbasin has no cell of this process.
    maxzeit.assign(static_cast<size_t>(subbasins) + 1, 0.0);
    const Matrix times = grids.flowTimes;
    cellZone_.clear();
    if (!times) {
        for (int s = 1; s <= subbasins; ++s) maxzeit[s] = 1;
    } else {
        // Zone numbers per cell; 0 (the outlet's own step) counts in zone 1.
        cellZone_.assign(static_cast<size_t>(ncols + 1) * (nrows + 1), 1);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ownCell(r, c)) continue;
                const double t = times[r][c];
                // Checked before the conversion to a zone number, because the lower bound of 1
                // there would otherwise turn a nodata value such as -9999 into an ordinary zone 1.
                if (t < 0) {
                    *diag << "FATAL: flow-time zone " << t << " in " << grids.flowTimesFile
                          << " (flow_times) at row " << r << ", column " << c
                          << " is negative or nodata; flow-time zones must be 0 or more"
                          << "[end-entry]";
                    throwCode(errorcode::kFlowTimes);
                }
                // Flow times are cut to whole numbers and raised to at least 1: 0 and 0.7 give
                // zone 1, 2.9 gives zone 2.
                const int z = std::max(1, static_cast<int>(t));
                cellZone_[static_cast<size_t>(r) * (ncols + 1) + c] = z;
                const int s = subbasinOf(r, c);
                maxzeit[s] = std::max(maxzeit[s], static_cast<double>(z));
            }
    }
    // Both tables are indexed by tracer, subbasin and zone. Tracer 0 is the runoff itself, and
    // zones run from 1 to maxzeit, so each list has one more element than zones. Direct runoff and
    // interflow get the same shape, which lets the loops below treat them alike.
    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
        table->assign(static_cast<size_t>(tracers) + 1, {});
        for (int t = 0; t <= tracers; ++t) {
            (*table)[t].assign(static_cast<size_t>(subbasins) + 1, {});
            for (int s = 1; s <= subbasins; ++s)
                (*table)[t][s].assign(static_cast<size_t>(maxzeit[s]) + 1, zonerecord{});
        }
    }
    // Without a grid each subbasin has the single zone 1, which therefore takes the whole share of
    // 1.
    if (!times) {
        for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
            for (int t = 0; t <= tracers; ++t)
                for (int s = 1; s <= subbasins; ++s) (*table)[t][s][1].rel = 1;
        // Only process 0 writes to the log, so the line appears once per run however many
        // processes there are. A log that cannot be opened costs a warning and not the run.
        if (processNumber == 0) {
            if (std::FILE* log = std::fopen(logFileName().c_str(), "a")) {
                std::fputs(
                    "flow time distribution will not be calculated (no flow time grid "
                    "provided)\n",
                    log);
                std::fclose(log);
            } else {
                *diag << "WARNING: log-file " << logFileName() << " could not be opened"
                      << "[end-entry]";
            }
        }
    } else {
        for (int r = firstRow; r <= lastRow; ++r) {
            *diag << ".";
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ownCell(r, c)) continue;
                // Cells count by their relative area where such a grid exists, else as 1 each.
                // Only the runoff records, index 0, receive these sums.
                const double a = relCellArea ? relCellArea[r][c] : 1.0;
                const int s = subbasinOf(r, c);
                const int z = cellZone(r, c);
                for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                    zonerecord& rec = (*table)[0][s][z];
                    rec.n += a;
                    rec.RelCellSum += a;
                }
            }
        }
        *diag << "[end-entry]";
        std::FILE* log = nullptr;
        if (processNumber == 0) {
            log = std::fopen(logFileName().c_str(), "a");
            if (log)
                std::fputs("Flow time distribution:\n", log);
            else
                *diag << "WARNING:warning: error opening log-file " << logFileName()
                      << "[end-entry]";
        }
        // The two fatal checks in the loop below can leave the function while the log is open;
        // this object then closes it. On the other processes the pointer is null.
        FileCloser closer{log};
        for (int s = 1; s <= subbasins; ++s) {
            const int m = static_cast<int>(maxzeit[s]);
            const int code = static_cast<int>(zoneTable[s].zonenwert);
            if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", code, m);
            double total = 0;
            // The total has to be complete before the next loop, which sets the counts of direct
            // runoff back to 0 as it goes. Areas of 3, 2 and 1 in three zones total 6 and give the
            // runoff shares 0.5, 0.333 and 0.167.
            for (int z = 1; z <= m; ++z) total += zoneFZT_QD[0][s][z].n;
            if (m < 1 || total == 0) {
                *diag << "FATAL: all cells in " << grids.flowTimesFile << ", subbasin " << code
                      << " are NODATA!"
                      << "[end-entry]";
                throwCode(errorcode::kFlowTimes);
            }
            for (int t = 0; t <= tracers; ++t)
                for (int z = 1; z <= m; ++z) {
                    const double rel = zoneFZT_QD[0][s][z].n / total;
                    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                        (*table)[t][s][z].rel = rel;
                        (*table)[t][s][z].zonenwert = z;
                    }
                    if (t != 0) continue;
                    if (log) std::fprintf(log, "\t%5.3f", rel);
                    // Zone 1 is handled first, so its share is already set when this test first
                    // runs. A subbasin whose nearest cells lie in zone 2 stops the run here.
                    if (zoneFZT_QD[0][s][1].rel <= 0) {
                        *diag << "FATAL: in flow-travel-time grid: the first time zone of "
                                 "subbasin "
                              << s << " has no cells!"
                              << "[end-entry]";
                        throwCode(errorcode::kTravelTimeZones);
                    }
                    zoneFZT_QD[0][s][z].n = 0;
                }
            if (log) std::fputs("\n", log);
        }
    }
    // The zone sums add every cell once per driver sub-step, so the weights of the cells
    // still on their way count that many times.
    for (int s = 1; s <= subbasins; ++s) {
        const int m = static_cast<int>(maxzeit[s]);
        for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
            std::vector<zonerecord>& recs = (*table)[0][s];
            // Runs from the far end so that each zone adds a sum that is already complete. Cell
            // sums of 3, 2 and 1 become 6, 3 and 1, and with 4 sub-steps 24, 12 and 4. Zone 1 thus
            // stands for the whole subbasin.
            for (int z = m - 1; z >= 1; --z) {
                recs[z].n += recs[z + 1].n;
                recs[z].RelCellSum += recs[z + 1].RelCellSum;
            }
            for (int z = 1; z <= m; ++z) {
                recs[z].n *= subSteps;
                recs[z].RelCellSum *= subSteps;
            }
        }
    }
}

// Ends a time step: process 0 turns what arrived in zone 1 into inflows, passes them through the
// two storages and adds the baseflow. Only then are the statistics lines stored, the tracers mixed
// with the new flows and the grids written, since each of these uses results of the step before
// it.
void surfaceroutingclass::computeSubbasinRunoff() {
    if (!active()) return;
    const int tracers = tracerCount;
    const double dt = timeInterval;
    if (processNumber == 0) {
        for (int s = 1; s <= zoneCount; ++s) {
            // One storage step for a subbasin, shared by direct runoff and interflow, which differ
            // only in their tables and in the storage constant k. k must be in the same time unit
            // as dt.
            auto store = [&](std::vector<std::vector<std::vector<zonerecord>>>& zones,
                             double** inflow, RunoffTable& out, double k, Statistic& stat) {
                const zonerecord& z0 = zones[0][s][1];
                // The sum in zone 1 is divided by its accumulated cell weight, which holds area
                // times sub-steps, so the inflow is a mean over both.
                inflow[0][s] = z0.sx / z0.RelCellSum;
                for (int t = 1; t <= tracers; ++t) {
                    const zonerecord& zt = zones[t][s][1];
                    inflow[t][s] = zt.RelCellSum > 0 ? zt.sx / zt.RelCellSum : 0;
                }
                const double I = inflow[0][s];
                // The outflow of the previous step is the storage's only memory. It is copied here
                // because the row is overwritten with H further down, and it is also what the
                // state file keeps.
                const double G = out.rows[0][s];
                // The part of the old outflow that remains after the step: with k equal to dt it
                // is about 0.37.
                const double e = std::exp(-dt / k);
                const double H = overland::linearStorage(I, G, k, dt);
                // The tracer value is a mean weighted by flow, with new inflow counting 1 - e and
                // old outflow e. With I = 2 at 10, G = 4 at 20 and e = 0.5 the numerator is 50, so
                // an H of 3 gives 16.7. No outflow gives 0 and avoids the division.
                for (int t = 1; t <= tracers; ++t)
                    out.rows[t][s] =
                        H > 0 ? (I * inflow[t][s] * (1 - e) + G * out.rows[t][s] * e) / H : 0;
                out.rows[0][s] = H;
                // The subbasin's weight rel serves as count and cell sum, and the value is
                // multiplied by it, so sx divided by n is H again.
                zonerecord& rec = stat.zoneArray[s];
                rec.n = rec.RelCellSum = rec.rel;
                rec.sx = H * rec.rel;
            };
            store(zoneFZT_QD, inflowQDTable, QDd, kelsqd[s], statistics[kQdsr]);
            store(zoneFZT_QI, inflowQITable, QIi, kelsqi[s], statistics[kQisr]);
            zonerecord& b = statistics[kQbsr].zoneArray[s];
            b.n = b.RelCellSum = b.rel;
            b.sx = QBb[0][s] * b.rel;
            Qg.rows[0][s] = QDd.rows[0][s] + QIi.rows[0][s] + QBb[0][s];
            zonerecord& g = statistics[kQgsr].zoneArray[s];
            g.n = g.RelCellSum = g.rel;
            g.sx = Qg.rows[0][s] * g.rel;
        }
    }
    const ModelDate& d = stepDate_;
    for (StatisticId id : {kQdsr, kQisr, kQgsr, kQbsr, kStorage})
        if (statistics[id].file) statistics[id].file->storeLine(d.year, d.month, d.day, d.hour);
    for (int t = 1; t <= tracers; ++t) {
        zonerecord* records = moduleTracers[t].zones;
        for (int s = 1; s <= zoneCount; ++s) {
            const double D = QDd.rows[0][s], I = QIi.rows[0][s], B = QBb[0][s];
            const double sum = D + I + B;
            // Mixes the three components by their flow. D = 1 at 4, I = 2 at 8 and B = 1 at 0 give
            // 20 / 4 = 5. A dry subbasin gets 0.
            Qg.rows[t][s] =
                sum > 0 ? (B * QBb[t][s] + I * QIi.rows[t][s] + D * QDd.rows[t][s]) / sum : 0;
            // A tracer may have no statistics records. Where it has, the weights of 1 make the
            // mean the mixed value itself, and they must be filled before storeLine below.
            if (records) {
                records[s].n = 1;
                records[s].sx = Qg.rows[t][s];
                records[s].RelCellSum = 1;
            }
        }
        if (moduleTracers[t].statistics)
            moduleTracers[t].statistics->storeLine(d.year, d.month, d.day, d.hour);
        // The tracer's grid file, which a run started with stored states reads back: the
        // silting-up grid this module made shares its name, else the storage grid itself.
        if (tracerGrids[t].createdPosition > 0)
            writeGridOutputs(tracerGrids[t].createdPosition, 0, false);
        else
            writeGridOutputs(moduleTracers[t].storagePosition, 0, false);
        // The silting-up module's grid holds what the surface keeps of the tracer only once
        // the last sub-step has set it; its file is written here, as the surface storage.
        if (tracerGrids[t].siltingPosition > 0)
            writeGridOutputs(tracerGrids[t].siltingPosition, 1, false);
    }
    writeStackOutputs(velocityPosition_);
    writeStackOutputs(fluxesPosition_);
}

std::string surfaceroutingclass::storagePath(const std::string& directory) const {
    return addDirectory(directory, settings.storageFile);
}

// Writes the block that readStorageContent reads back by position. Any change to the order of
// lines or numbers here has to be made there too: tracer, subbasin, then per zone direct runoff
// before interflow, then the two outflows. The texts in brackets are for human readers, and the
// reader skips them.
void surfaceroutingclass::writeStorageContent(bool append) {
    const std::string path = storagePath(outputDirectory);
    // Appended only to the state file this run has written already; else a file of its own.
    const bool toShared = append && !appendTarget_.empty() && appendTarget_ == path;
    std::FILE* file = std::fopen(path.c_str(), toShared ? "a" : "w");
    if (!file) {
        *diag << "WARNING: storage content file " << path
              << " cannot be opened for writing; the block [SurfaceRoutingModel] is not written"
              << "[end-entry]";
        return;
    }
    std::string text = "[SurfaceRoutingModel]\n";
    auto line = [&](const std::string& s) { text += s; };
    line(std::to_string(zoneCount) + " (number of subasins)\n");
    line(std::to_string(tracerCount) + " (number of tracers)\n");
    const char* const labels[2] = {" (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                                   " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"};
    for (int t = 0; t <= tracerCount; ++t) {
        line(std::to_string(t) + " (0=runoff, 1...9 = tracers)\n");
        for (int s = 1; s <= zoneCount; ++s) {
            const int m = static_cast<int>(maxzeit[s]);
            line(std::to_string(s) + " " + std::to_string(m) + " (zone " + std::to_string(s) +
                 " and maxzeit)\n");
            for (int z = 1; z <= m; ++z) {
                int which = 0;
                for (const auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                    const zonerecord& r = (*table)[t][s][z];
                    line(shortest(r.n) + " " + shortest(r.sx) + " " + shortest(r.zonenwert) + " " +
                         shortest(r.rel) + " " + shortest(r.RelCellSum) + labels[which++]);
                }
            }
            line(shortest(QDd.rows[t][s]) + " (QDd[" + std::to_string(t) + "][" +
                 std::to_string(s) + "])\n");
            line(shortest(QIi.rows[t][s]) + " (QIi[" + std::to_string(t) + "][" +
                 std::to_string(s) + "])\n");
        }
    }
    line("\n");
    // The whole block goes out in one call, so one comparison finds a short write. fclose comes
    // first in the condition below because it must run in either case, and because buffered data
    // may fail to reach the disk only then.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written)
        *diag << "WARNING: storage content file " << path
              << " could not be written completely; the block [SurfaceRoutingModel] is incomplete"
              << "[end-entry]";
}

void surfaceroutingclass::throwStorageMismatch(const std::string& text, double thisRun,
                                               double stored) {
    statefile::throwMismatch(*diag, "", text, thisRun, stored);
}

// Reads one number and drops the rest of its line. An unreadable number counts as 0. The expected
// value is passed by pointer and must not be null.
void surfaceroutingclass::checkStorageValue(std::FILE* file, const double* expected,
                                            const std::string& text) {
    double x = 0;
    if (std::fscanf(file, "%lf", &x) != 1) x = 0;
    statefile::skipLine(file);
    if (statefile::valueDiffers(x, *expected)) throwStorageMismatch(text, *expected, x);
}

// Restores the zones and storage outflows into tables that initFlowTravelTimes has already sized.
// A missing file or section only gives a warning and leaves the tables as they are, while a block
// that does not fit this run's subbasins, tracers or zones is reported as a mismatch.
void surfaceroutingclass::readStorageContent() {
    const std::string path = storagePath(inputDirectory);
    std::FILE* file = std::fopen(path.c_str(), "rt");
    const char* const consequence =
        ". This means that the actual model run will not initialize the flow travel time zones "
        "for direct runoff and interflow, as it was before version 9.08.06.";
    if (!file) {
        *diag << "WARNING: error opening storage content file " << path << consequence
              << "[end-entry]";
        return;
    }
    FileCloser closer{file};
    char buffer[1201];
    bool found = false;
    // Reads on until the first line that contains the section name; the numbers are then expected
    // from the following line.
    while (std::fgets(buffer, sizeof buffer, file))
        if (std::strstr(buffer, "SurfaceRoutingModel")) {
            found = true;
            break;
        }
    if (!found) {
        *diag << "WARNING: error locking for the section ["
              << "SurfaceRoutingModel"
              << "] in " << path << consequence << "[end-entry]";
        return;
    }
    auto readInt = [&](int expected, const std::string& text) {
        int v = 0;
        if (std::fscanf(file, "%d", &v) != 1) v = 0;
        statefile::skipLine(file);
        if (v != expected) throwStorageMismatch(text, expected, v);
    };
    readInt(zoneCount, "number of subbasins");
    readInt(tracerCount, "number of tracers");
    for (int t = 0; t <= tracerCount; ++t) {
        readInt(t, "actual tracers(0=runoff)");
        for (int s = 1; s <= zoneCount; ++s) {
            int zone = 0, count = 0;
            const int got = std::fscanf(file, "%d%d", &zone, &count);
            statefile::skipLine(file);
            if (got < 1 || zone != s) throwStorageMismatch("actual zone", s, zone);
            const int m = static_cast<int>(maxzeit[s]);
            // The zone count must equal this run's, since the records are read straight into lists
            // of that length: a state with 5 zones does not fit a subbasin that now has 6.
            if (got < 2 || count != m) throwStorageMismatch("maxzeit of actual subbasin", m, count);
            for (int z = 1; z <= m; ++z) {
                const char* const texts[2] = {"number of fields for zonal statistics QD",
                                              "number of fields for zonal statistics QI"};
                int which = 0;
                for (auto* table : {&zoneFZT_QD, &zoneFZT_QI}) {
                    zonerecord& r = (*table)[t][s][z];
                    // On a line with too few numbers the opening bracket of the label stops the
                    // scan, so three numbers give 3 and the mismatch shows. The end of the file
                    // gives a negative result, reported as 0.
                    const int fields = std::fscanf(file, "%lf %lf %lf %lf %lf", &r.n, &r.sx,
                                                   &r.zonenwert, &r.rel, &r.RelCellSum);
                    statefile::skipLine(file);
                    if (fields < 5) throwStorageMismatch(texts[which], 5, fields < 0 ? 0 : fields);
                    ++which;
                }
            }
            for (RunoffTable* out : {&QDd, &QIi}) {
                double v = 0;
                // Less strict than the records above: an outflow that cannot be read keeps the
                // value it had.
                if (std::fscanf(file, "%lf", &v) == 1) out->rows[t][s] = v;
                statefile::skipLine(file);
            }
        }
    }
}

void surfaceroutingclass::finishModel(bool append) {
    if (active()) {
        // The state must be written before anything below is cleared, because it is read from
        // these tables. Without built tables there is nothing to index, so the block is left out.
        if (initialised && tablesBuilt_) writeStorageContent(append);
        clearTracers();
        for (Statistic& s : statistics) {
            if (s.file) s.file->freeMemory();
            s.file.reset();
            s.zones.clear();
        }
        maxzeit.clear();
        zoneFZT_QD.clear();
        zoneFZT_QI.clear();
        releaseGrids();
        // Marks the tables as gone, so a further call does not write a state from emptied vectors.
        tablesBuilt_ = false;
    }
    // Runs for an inactive module as well, which has skipped all of the clearing above.
    deleteModule();
}
