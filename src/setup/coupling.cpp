// External coupling of defaultini: the "[ExternalCoupling]" settings, taking over the
// external model's grids at an interval start, and the coupling grids and statistics
// files written at an interval end; plus the interval rules of the time loop.
#include "setup/coupling.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/replacingfile.h"
#include "core/signals.h"
#include "setup/defltuzr.h"

namespace {

// Exchanges grids and zonal statistics with an external model through files, paced by semaphore
// files. GetCouplingParameters reads the settings, and findExternalEntities then ties the
// configured names to grids and statistics in memory. In the time loop, startInterval waits for
// the external model and takes over its grids, while endInterval either accumulates the step or
// writes the outputs and informs the other side. The accumulators, the couplingSums of the views
// and couplingStepCount carry values from step to step. Errors in the settings or the exchanged
// files end in throwCode.
const char* const kErrorRule = "FATAL: -----------------error------------\n";
const char* const kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// rfind with start position 0 can match only at the beginning, so the rest of the text is not
// searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isSumTotal(const std::string& code) { return startsWith(code, "SumTotal"); }
// These codes need storage that survives from step to step; with other codes the current values
// are written as they are.
bool accumulates(const std::string& code) {
    return code == "Sum" || code == "Mean" || isSumTotal(code);
}
bool wantsDayFile(const std::string& code) { return startsWith(code, "SumTotal_D"); }
// The letters after the underscore choose the period files: SumTotal_MY gives month and year files
// but no day file, SumTotal_DMY gives all three, and plain SumTotal gives none.
bool wantsMonthFile(const std::string& code) {
    return startsWith(code, "SumTotal_M") || startsWith(code, "SumTotal_DM");
}
bool wantsYearFile(const std::string& code) {
    return code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY";
}

// The directory part of a file name including its last separator, and the rest.
void splitDirectory(const std::string& fileName, std::string& directory, std::string& base) {
    // Both kinds of slash are accepted. "out/gw.grd" is split into "out/" and "gw.grd"; because
    // the separator stays with the directory, a prefix can be put between the parts, and an empty
    // directory works the same way.
    const size_t separator = fileName.find_last_of("/\\");
    if (separator == std::string::npos) {
        directory.clear();
        base = fileName;
        return;
    }
    directory = fileName.substr(0, separator + 1);
    base = fileName.substr(separator + 1);
}

std::string formatted(const char* format, const std::string& a, long b, long c, long d, long e,
                      long f) {
    // snprintf cuts the result to fit the buffer, so a very long path comes back shortened instead
    // of running past the end.
    char buffer[1400];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b, c, d, e, f);
    return buffer;
}

// Number of value columns of a view that hold zone values.
long zoneColumns(const statisticview& view) { return view.valueCount - view.totalColumns; }

}  // namespace

void defaultini::GetCouplingParameters() {
    // Mode 0 means no coupling. It is set first so that a control file without the section leaves
    // coupling switched off.
    couplingMode = 0;
    if (!controlFile && !openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kCouplingFileOpen);
    }
    // The section is optional, and its absence is no error.
    if (!findSection("[ExternalCoupling]", false)) return;
    std::string rest;
    readValue(controlFile, couplingMode, "Coupling mode ", rest);
    // With mode 0 the remaining entries are not read, so they need not be present.
    if (couplingMode == 0) return;
    // This is tested after the mode, so runs with several processes are refused only when coupling
    // is switched on.
    if (processCount > 1) {
        *diag << kErrorRule
              << "external coupling does not work when running in MPI mode with more than 1 "
                 "instance (i.e. you should use the non-MPI-version)"
              << "[end-entry]";
        throwCode(errorcode::kCouplingWithProcesses);
    }

    readValue(controlFile, semaphoreFile, "name of the semaphore file ", rest);
    readValue(controlFile, waitInterval, "wait interval for scanning for external grids ", rest);
    // The letter is the very first character of its line.
    const int letter = std::fgetc(controlFile);
    if (letter == EOF)
        controlFileError("Coupling mode for external grids (I, H, D, M or Y) ", name);
    // If the character read was the line end itself, its line is already used up, and skipping
    // again would swallow the next setting.
    if (letter != '\n') readRestOfLine(controlFile, rest);
    // The date functions further down know just these letters, so anything else is refused here.
    // An empty line is caught as well, since its line end is not one of them.
    if (letter != 'I' && letter != 'H' && letter != 'D' && letter != 'M' && letter != 'Y') {
        *diag << kErrorRule
              << "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid " << name
              << kPossibleReason << "[end-entry]";
        throwCode(errorcode::kCouplingSettings);
    }
    couplingIntervalLetter = static_cast<char>(letter);
    int timeStep = 0;
    readValue(controlFile, timeStep, "the external model's timestep in minutes ", rest);
    externalTimeStep = timeStep;

    // The grid and statistics entries are a stream of words: an entry may run over
    // several lines; only the rest of the line holding the last word is skipped.
    int count = 0;
    readValue(controlFile, count, "number external grids (to read)", rest);
    externalReadGrids.clear();
    // Each entry is four words: file name, internal name, fill code and rename code. A missing
    // word or a code that parseWord cannot convert stops the reading.
    for (int i = 0; i < count; ++i) {
        ExternalReadGrid g;
        std::string fill, rename;
        if (!readWord(controlFile, g.fileName) || !readWord(controlFile, g.internalName) ||
            !readWord(controlFile, fill) || parseWord(fill, g.fillCode) == 0 ||
            !readWord(controlFile, rename) || parseWord(rename, g.renameCode) == 0) {
            *diag << kErrorRule
                  << "error reading external (read) grid name/entity/fill code/rename code " << name
                  << kPossibleReason << "[end-entry]";
            throwCode(errorcode::kCouplingSettings);
        }
        externalReadGrids.push_back(std::move(g));
    }
    // Reading words leaves the position inside the last word's line, so the remainder is skipped.
    // With a count of 0 no word was read, and skipping would lose the line of the next setting.
    if (count > 0) readRestOfLine(controlFile, rest);

    readValue(controlFile, count, "number external grids (to write)", rest);
    externalWriteGrids.clear();
    for (int i = 0; i < count; ++i) {
        ExternalWriteGrid g;
        if (!readWord(controlFile, g.fileName) || !readWord(controlFile, g.internalName) ||
            !readWord(controlFile, g.code)) {
            *diag << kErrorRule << "error reading external (write) grid name/entity/Writecode"
                  << name << kPossibleReason << "[end-entry]";
            throwCode(errorcode::kCouplingSettings);
        }
        externalWriteGrids.push_back(std::move(g));
    }
    if (count > 0) readRestOfLine(controlFile, rest);

    readValue(controlFile, count, "number external Stats (to write)", rest);
    externalStatistics.clear();
    for (int i = 0; i < count; ++i) {
        ExternalStatistic s;
        if (!readWord(controlFile, s.fileName) || !readWord(controlFile, s.entityName) ||
            !readWord(controlFile, s.code)) {
            *diag << kErrorRule << "error reading external (write) Statfile name/entity/writecode"
                  << name << kPossibleReason << "[end-entry]";
            throwCode(errorcode::kCouplingSettings);
        }
        externalStatistics.push_back(std::move(s));
    }
    if (count > 0) readRestOfLine(controlFile, rest);

    readValue(controlFile, informFile, "semaphore file name for informing the external model ",
              rest);
    readValue(controlFile, informContent, "semaphore Content for informing the external model ",
              rest);

    // Only grids with an accumulating code get an accumulator; later code tests whether it exists
    // before using it.
    for (ExternalWriteGrid& g : externalWriteGrids)
        if (accumulates(g.code)) g.accumulator = MatrixHolder(*this, 1, nrows, ncols, nrows);
    couplingStepCount = 0;
}

// GetCouplingParameters must have filled the three lists, and the internal grids must already be
// registered, since a name that is not found ends the run.
void defaultini::findExternalEntities(statisticview* references, int tableSize) {
    for (ExternalReadGrid& g : externalReadGrids) {
        const int position = findGrid(g.internalName, false);
        if (position == 0) {
            *diag << kErrorRule << "error looking for internal grid to read from " << g.fileName
                  << ", with internal name \"" << g.internalName
                  << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                  << "[end-entry]";
            throwCode(errorcode::kExternalReadGridName);
        }
        // The matrix is remembered here, so the exchange at each interval needs no further search
        // by name.
        g.data = (*gridTable)[position].data;
    }
    for (ExternalWriteGrid& g : externalWriteGrids) {
        const int position = findGrid(g.internalName, false);
        if (position == 0) {
            *diag << kErrorRule << "error looking for internal grid to write to " << g.fileName
                  << " with internal name \"" << g.internalName
                  << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                  << "[end-entry]";
            throwCode(errorcode::kExternalWriteGridName);
        }
        g.data = (*gridTable)[position].data;
    }
    for (ExternalStatistic& s : externalStatistics) {
        // The pointer is cleared first so that a search without a match can be recognised
        // afterwards.
        s.view = nullptr;
        // The table ends at tableSize or at the first element without lastValues, whichever comes
        // first. A null table simply yields no match.
        for (int i = 0; references && i < tableSize && references[i].lastValues != nullptr; ++i) {
            std::string text = references[i].description;
            // Names in the control file are read as single words and cannot contain blanks, so a
            // description such as "ground water" is compared as "ground_water".
            for (char& c : text)
                if (c == ' ') c = '_';
            // Part of the description is enough for a match, and the first match in table order
            // wins. An entity name must therefore be specific enough to single out its statistic.
            if (text.find(s.entityName) != std::string::npos) {
                s.view = &references[i];
                break;
            }
        }
        if (s.view == nullptr) {
            *diag << kErrorRule << "error looking for zonal statistic with internal name \""
                  << s.entityName
                  << "\"\npossible reason: name of the statistic entity is wrong (case "
                     "sensitive!)"
                  << "[end-entry]";
            throwCode(errorcode::kExternalStatisticName);
        }
    }
}

bool defaultini::hasExternalGWTable() {
    for (const ExternalReadGrid& g : externalReadGrids)
        if (g.internalName == "GWTableExtern") return true;
    return false;
}

int defaultini::readExternalGrids(long year, long month, long day, long hour) {
    for (ExternalReadGrid& g : externalReadGrids) {
        try {
            readGrid(g.fileName, &g.data, g.fillCode, false, true, 0, true, 1, 0, true);
        } catch (const KorvoError&) {
            // A grid that fails its checks (geometry, format) ends the run.
            throw;
        } catch (...) {
            *diag << "FATAL: error reading external grid " << g.fileName << "[end-entry]";
            throwCode(errorcode::kExternalGridRead);
        }
        armCtrlCHandler();
        // The file that was read: the reader puts the input directory before a relative name.
        const std::string path = addDirectory(inputDirectory, g.fileName);
        // Rename code 1 keeps the file under a dated name: "gw.grd" read for hour 12 on 7 March
        // 2005 becomes "gw.grd_2005_03_07_12_" followed by the processor time, which helps to tell
        // files of the same hour apart.
        if (g.renameCode == 1) {
            const std::string moved = formatted("%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld", path, year, month,
                                                day, hour, static_cast<long>(std::clock()));
            if (std::rename(path.c_str(), moved.c_str()) != 0) {
                *diag << "FATAL: error renaming external grid " << path << " nach " << moved
                      << "[end-entry]";
                throwCode(errorcode::kExternalFileMove);
            }
        } else if (g.renameCode == 0) {
            // Rename code 0 deletes the file after reading; with any code other than 0 or 1 it
            // stays where it is.
            if (std::remove(path.c_str()) != 0) {
                *diag << "FATAL: error deleting external grid " << path << "[end-entry]";
                throwCode(errorcode::kExternalFileMove);
            }
        }
    }
    // The semaphore file goes last, after the grids are read and their files moved or deleted.
    // Were it removed earlier, its absence would no longer mean that the grids have been taken
    // over.
    if (std::remove(semaphoreFile.c_str()) != 0) {
        *diag << "FATAL: error deleting semaphore file " << semaphoreFile << "[end-entry]";
        throwCode(errorcode::kExternalGridRead);
    }
    // Failures leave through exceptions, so 0 is the only value returned.
    return 0;
}

namespace {

// accumulator += grid on the cells of the model area; nodata elsewhere.
void addOnZoneCells(Matrix accumulator, Matrix grid, Matrix zones, int nrows, int ncols,
                    double nodata) {
#pragma omp parallel for schedule(runtime)
    // Each thread writes whole rows of its own, so the rows can be processed in any order.
    for (int r = 1; r <= nrows; ++r) {
        double* acc = accumulator[r];
        const double* value = grid[r];
        const double* zone = zones[r];
        for (int c = 1; c <= ncols; ++c) acc[c] = zone[c] != nodata ? acc[c] + value[c] : nodata;
    }
}

// accumulator = fill on the cells of the model area; nodata elsewhere.
void setOnZoneCells(Matrix accumulator, double fill, Matrix zones, int nrows, int ncols,
                    double nodata) {
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        double* acc = accumulator[r];
        const double* zone = zones[r];
        for (int c = 1; c <= ncols; ++c) acc[c] = zone[c] != nodata ? fill : nodata;
    }
}

}  // namespace

// Called for a step that does not end the coupling interval; the step that does end it is added by
// writeSumTotals.
void defaultini::sumExternalOutputs() {
    const Matrix zones = (*gridTable)[1].data;
    for (ExternalWriteGrid& g : externalWriteGrids)
        if ((g.code == "Sum" || g.code == "Mean") && g.accumulator && g.data && zones)
            addOnZoneCells(g.accumulator.get(), g.data, zones, nrows, ncols, nodata);
    for (ExternalStatistic& s : externalStatistics) {
        if (!s.view || !accumulates(s.code)) continue;
        // The total columns come after the zone columns and are left out of the sums.
        const long columns = zoneColumns(*s.view);
        for (long c = 1; c <= columns; ++c) s.view->couplingSums[c] += s.view->lastValues[c];
    }
    // The counter is the divisor for the means, so it must grow by exactly one per step.
    ++couplingStepCount;
}

void defaultini::writeSumTotals(long day, long month, long year, bool dayEnded, bool monthEnded,
                                bool yearEnded) {
    // The step that ends the interval is counted here, as sumExternalOutputs was not called for
    // it. An interval of 24 steps has 23 counted there and one here. The count is thus at least 1
    // when it serves as divisor.
    ++couplingStepCount;
    const Matrix zones = (*gridTable)[1].data;
    for (ExternalWriteGrid& g : externalWriteGrids) {
        if (!g.data) continue;
        const bool sum = g.code == "Sum";
        const bool mean = g.code == "Mean";
        if ((sum || isSumTotal(g.code)) && g.accumulator && zones) {
            // The values of the last step have to be added before writing, or the sum would be one
            // step short.
            addOnZoneCells(g.accumulator.get(), g.data, zones, nrows, ncols, nodata);
            writeGrid(g.fileName, g.accumulator.get(), writeAsciiGrids != 0, writeDoubleGrids != 0);
            if (isSumTotal(g.code)) {
                std::string directory, base;
                splitDirectory(g.fileName, directory, base);
                char buffer[1400];
                // Period files are extra copies beside the regular output. "out/gw.grd" on 7 March
                // 2005 also gives "out/SumTotal_EndOf_Day_2005_03_07_gw.grd"; the month and year
                // names drop the parts of the date they do not need.
                if (dayEnded && wantsDayFile(g.code)) {
                    std::snprintf(buffer, sizeof buffer,
                                  "%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s", directory.c_str(),
                                  static_cast<int>(year), static_cast<int>(month),
                                  static_cast<int>(day), base.c_str());
                    writeGrid(buffer, g.accumulator.get(), writeAsciiGrids != 0,
                              writeDoubleGrids != 0);
                }
                if (monthEnded && wantsMonthFile(g.code)) {
                    std::snprintf(buffer, sizeof buffer, "%sSumTotal_EndOf_Month_%.04d_%.02d_%s",
                                  directory.c_str(), static_cast<int>(year),
                                  static_cast<int>(month), base.c_str());
                    writeGrid(buffer, g.accumulator.get(), writeAsciiGrids != 0,
                              writeDoubleGrids != 0);
                }
                if (yearEnded && wantsYearFile(g.code)) {
                    std::snprintf(buffer, sizeof buffer, "%sSumTotal_EndOf_Year_%.04d_%s",
                                  directory.c_str(), static_cast<int>(year), base.c_str());
                    writeGrid(buffer, g.accumulator.get(), writeAsciiGrids != 0,
                              writeDoubleGrids != 0);
                }
            }
        } else if (mean && g.accumulator && zones) {
            const Matrix acc = g.accumulator.get();
            const Matrix grid = g.data;
            // The mean is formed within the accumulator, which can be overwritten because it is
            // reset right after writing. With 10 summed over three steps and 2 in the last one,
            // the cell becomes (10 + 2) / 4 = 3.
            const double steps = couplingStepCount;
#pragma omp parallel for schedule(runtime)
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    acc[r][c] = zones[r][c] != nodata ? (acc[r][c] + grid[r][c]) / steps : nodata;
            writeGrid(g.fileName, acc, writeAsciiGrids != 0, writeDoubleGrids != 0);
        } else {
            // Codes that do not accumulate write the grid as it stands at the end of the interval.
            writeGrid(g.fileName, g.data, writeAsciiGrids != 0, writeDoubleGrids != 0);
        }
        // Sum and Mean start again from zero for the next interval, whereas SumTotal grids keep
        // their contents.
        if ((sum || mean) && g.accumulator && zones)
            setOnZoneCells(g.accumulator.get(), 0.0, zones, nrows, ncols, nodata);
    }

    for (ExternalStatistic& s : externalStatistics) {
        if (!s.view) continue;
        statisticview& v = *s.view;
        std::string text;
        if (v.description.size() <= 100)
            text = v.description + "; " + std::to_string(zoneCount) + " zones\n";
        else
            text =
                v.description.substr(0, 100) + "...; " + std::to_string(zoneCount) + " Gebiete\n";
        const long columns = zoneColumns(v);
        const bool sum = s.code == "Sum";
        const bool mean = s.code == "Mean";
        const bool total = isSumTotal(s.code);
        for (long c = 1; c <= columns; ++c) {
            // Without an accumulating code this value of the last step is what gets written.
            double value = v.lastValues[c];
            if (sum || mean || total) {
                v.couplingSums[c] += v.lastValues[c];
                value = mean ? v.couplingSums[c] / couplingStepCount : v.couplingSums[c];
                // Sums and means begin anew with each interval; a SumTotal is left to go on
                // growing. The reset has to follow the line that uses the sum.
                if (!total) v.couplingSums[c] = 0;
            }
            // The buffer has room for the longest output: up to 20 characters for the code, 13 for
            // the %g value, and the tab, line end and terminator.
            char line[64];
            std::snprintf(line, sizeof line, "%ld\t%g\n", v.zoneCodes[c], value);
            text += line;
        }
        // Written beside the target and renamed when complete: the external model never
        // sees a half-written file, and a file that cannot be written stops the run before
        // the inform file would tell it that the outputs are ready.
        SigintIgnoredForWriting quiet;
        ReplacingFile out;
        bool written = out.open(s.fileName, "w");
        if (written) written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
        // close is called before the earlier result is looked at, so it runs after a failed write
        // too. The renaming step follows only if everything before it succeeded.
        written = out.close() && written;
        written = written && out.commit();
        if (!written) {
            *diag << "ERROR: cannot write the statistics file " << s.fileName
                  << " for the external model"
                  << "[end-entry]";
            throwCode(errorcode::kExternalFileMove);
        }
    }
    // Reset at the very end, because the means of the grids and of the statistics above both
    // divide by this count.
    couplingStepCount = 0;
}

namespace coupling {

namespace {

// The part of a date that a letter names; false for a letter naming none.
bool partOf(char letter, const ModelDate& date, long& part) {
    switch (letter) {
        case 'H':
            part = date.hour;
            return true;
        case 'D':
            part = date.day;
            return true;
        case 'M':
            part = date.month;
            return true;
        case 'Y':
            part = date.year;
            return true;
        default:
            return false;
    }
}

// Whether the part of the date a letter names differs between the two dates.
bool partDiffers(char letter, const ModelDate& a, const ModelDate& b) {
    // A letter that names no part gives false, and the two zero values are then never compared.
    long pa = 0, pb = 0;
    return partOf(letter, a, pa) && partOf(letter, b, pb) && pa != pb;
}

}  // namespace

bool intervalStarts(char letter, const ModelDate& couplingStart, const ModelDate& stepDate) {
    return letter == 'I' || partDiffers(letter, stepDate, couplingStart);
}

bool intervalEnds(char letter, bool endFlag, const ModelDate& couplingStart,
                  const ModelDate& nextDate) {
    // The end flag closes an interval that is still open, so that its outputs are written although
    // no later date follows that would end it.
    return letter == 'I' || endFlag || partDiffers(letter, nextDate, couplingStart);
}

PeriodEnds periodEnds(bool endFlag, const ModelDate& couplingStart, const ModelDate& nextDate) {
    // A change from 31 December to 1 January ends all three periods at once, and so does the end
    // flag.
    PeriodEnds ends;
    ends.day = endFlag || nextDate.day != couplingStart.day;
    ends.month = endFlag || nextDate.month != couplingStart.month;
    ends.year = endFlag || nextDate.year != couplingStart.year;
    return ends;
}

bool startInterval(defaultini& reader, char& couplingInterval, ModelDate& couplingStart,
                   const ModelDate& stepDate,
                   const std::function<void(const std::string&, long)>& waitForFile) {
    // The caller's letter is refreshed even if no interval starts and false is returned.
    couplingInterval = reader.getCouplingInterval();
    if (!intervalStarts(couplingInterval, couplingStart, stepDate)) return false;
    // The wait has to come before the reading: readExternalGrids expects the external model's
    // files to be complete and deletes the semaphore file when it is done.
    waitForFile(reader.getSemaphoreFile(), reader.getWaitInterval());
    // This date is the reference for deciding when the interval ends, and endInterval uses it to
    // name the period files.
    couplingStart = stepDate;
    reader.readExternalGrids(stepDate.year, stepDate.month, stepDate.day, stepDate.hour);
    return true;
}

bool endInterval(
    defaultini& reader, char& couplingInterval, bool endFlag, const ModelDate& couplingStart,
    const ModelDate& nextDate,
    const std::function<void(const std::string&, const std::string&)>& writeSemaphore) {
    couplingInterval = reader.getCouplingInterval();
    // Each call takes one of two ways, adding the step or adding it and writing the outputs, so a
    // step enters the sums once.
    if (!intervalEnds(couplingInterval, endFlag, couplingStart, nextDate)) {
        reader.sumExternalOutputs();
        return false;
    }
    const PeriodEnds ended = periodEnds(endFlag, couplingStart, nextDate);
    // The start date of the interval is passed, not the next date, so the files carry the period
    // that has ended: from 31 March to 1 April the day file is named after 31 March.
    reader.writeSumTotals(couplingStart.day, couplingStart.month, couplingStart.year, ended.day,
                          ended.month, ended.year);
    // The external model is informed last. If writing the outputs throws, this line is not reached
    // and no completion is announced.
    writeSemaphore(reader.getInformFile(), reader.getInformContent());
    return true;
}

bool writeSemaphoreFile(const std::string& target, const std::string& text) {
    // A unique file beside the target (same file system for the rename), created
    // exclusively so that a planted link is never followed.
    const size_t slash = target.find_last_of('/');
    std::string temporary =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
        kTemporarySemaphore + ".XXXXXX";
    // mkstemp needs the six X at the end and replaces them in place, so temporary afterwards holds
    // the real name used for renaming and removing.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = true;
    // write may take fewer bytes than offered. If 6 of 10 are accepted, the next round continues
    // at byte 6. A call interrupted by a signal is repeated, and a result of 0 counts as failure
    // so that the loop cannot spin forever. Empty text skips the loop and gives an empty file.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The descriptor is closed whether or not the writing worked. An error from close counts as a
    // failed write, since it can report data that did not reach the file.
    if (close(fd) != 0) ok = false;
    // On the same file system, rename replaces the target in one step, so a reader finds either
    // the old file or the complete new one.
    if (ok && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
    // After a failure the temporary file is removed, and an existing target is left as it was.
    std::remove(temporary.c_str());
    return false;
}

}  // namespace coupling
