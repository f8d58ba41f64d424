// "[SpinUp]" settings and the hydrologic response units: cells grouped by the classes
// of a few listed grids (or by the codes of a given grid), numbered by first
// appearance, each with its first cell as master cell.
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"

namespace {

// Groups model cells into numbered units and fills a unit grid, a master cell grid and the list of
// units. The control file section either lists grids, whose class numbers are strung together into
// a text key per cell, or gives a count of 0, and then the codes of an existing grid serve as
// keys. In both cases a map from key to number hands out the next index of the unit list when a
// key is new, so the map and the list must grow together. A missing section or a switch of 0
// leaves early without creating grids. Process 0 alone writes the two grids at the end.
struct HruGridSpec {
    std::string name;
    double width = 0;
    bool squareRoot = false;
    Matrix data = nullptr;
};

}  // namespace

void defaultini::createHRUs(int& spinUpSwitch, int& doTemperaturePreSpinUp, int& repeatCnt,
                            std::vector<hruentry>& hrus) {
    *diag << "DEBUG: Creating HRUs"
          << "[end-entry]";
    hrus.clear();
    // Entry 0 is a placeholder, which makes the unit number equal to the index in the list and
    // hrus.size() the next free number, starting at 1.
    hrus.push_back(hruentry{});
    // Reset before anything can return early, so the caller sees zeros when the section is
    // missing.
    spinUpSwitch = doTemperaturePreSpinUp = repeatCnt = 0;

    if (!openControlFile()) {
        *diag << "FATAL: Error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    auto closeFile = [&] {
        if (controlFile == nullptr) return;
        const int result = std::fclose(controlFile);
        // Cleared before the result is checked, so the member never points to a closed stream,
        // even when the error below is thrown.
        controlFile = nullptr;
        if (result != 0) {
            *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
            throwCode(errorcode::kControlFileClose);
        }
    };
    if (!findSection("[SpinUp]", false)) {
        closeFile();
        return;
    }
    std::string rest, word;
    readValue(controlFile, spinUpSwitch, "SpinUp-switch not found", rest);
    if (spinUpSwitch == 0) {
        closeFile();
        return;
    }
    // The whole word has to be a number here, whereas for repeatCnt a number at its beginning is
    // enough.
    if (!readWord(controlFile, word) || parseWord(word, doTemperaturePreSpinUp) != word.size())
        controlFileError("doTemperaturePreSpinUp not found", name);
    if (!readWord(controlFile, word) || parseWord(word, repeatCnt) == 0)
        controlFileError("repeatCnt not found", name);
    readRestOfLine(controlFile, rest);
    int numGrids = 0;
    readValue(controlFile, numGrids, "numGrids not found", rest);
    // Zero is valid and selects the branch that takes the units from a given grid.
    if (numGrids < 0) controlFileError("numGrids not found", name);

    const double nd = nodata;
    const Matrix zones = (*gridTable)[1].data;
    // May be null; then no cell is excluded by its region.
    const Matrix regions = mpiRegionsGrid;
    std::unordered_map<std::string, int> numbers;
    Matrix units = nullptr, masters = nullptr;
    std::string unitsFile, mastersFile;
    char text[64];

    if (numGrids > 0) {
        std::vector<HruGridSpec> grids(static_cast<size_t>(numGrids));
        for (HruGridSpec& g : grids) {
            std::string width, transform;
            if (!readWord(controlFile, g.name) || !readWord(controlFile, width) ||
                parseWord(width, g.width) == 0 || !readWord(controlFile, transform))
                controlFileError(" error reading HRU defintions ", name);
            readRestOfLine(controlFile, rest);
            // A class width of 0 or below gives no classes (inf or NaN keys).
            if (!(g.width > 0)) {
                *diag << "FATAL: error in control file, [SpinUp]: the class width of grid "
                      << g.name << " must be greater than 0 (given: " << width << ")"
                      << "[end-entry]";
                throwCode(errorcode::kControlFileValue);
            }
            // Any word containing "sqrt" switches the square root on; other words leave the values
            // as they are, but a word has to be present.
            g.squareRoot = transform.find("sqrt") != std::string::npos;
            const int position = getGridIndexOf3(g.name, "[" + g.name + "]", g.name);
            g.data = (*gridTable)[position].data;
        }
        const int position = claimFreeGrid(
            *gridTable, *diag,
            "FATAL: when trying to create HRU grid: no free grid found in memory (max position ",
            ")");
        unitsFile = "All_HydrologicResponseUnits";
        mastersFile = "Master_HydrologicResponseUnits";
        units = registerOwnGrid(position, unitsFile, "HydrologicResponseUnits", 1, nrows);
        masters =
            registerOwnGrid(position + 1, mastersFile, "MasterHydrologicResponseUnits", 1, nrows);
        // Cells skipped below keep nodata in both grids, and in the master grid so does each cell
        // that is not the first of its unit.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) units[r][c] = masters[r][c] = nd;

        std::string key;
        // Rows and columns run upwards, so a unit's master cell is its leftmost cell in the
        // topmost row where it occurs. A row whose first valid column is below 1 is passed over.
        for (int r = 1; r <= nrows; ++r)
            for (int c = validColumns[r].first; c >= 1 && c <= validColumns[r].last; ++c) {
                if (grids[0].data[r][c] == nd || zones[r][c] == nd ||
                    (regions != nullptr && regions[r][c] != processNumber))
                    continue;
                key.clear();
                for (const HruGridSpec& g : grids) {
                    double v = g.data[r][c];
                    // A gap in a later grid ends the key early instead of dropping the cell. With
                    // two grids, "0002'" and "0002'0005'" are different keys and so different
                    // units.
                    if (v == nd) break;
                    // Makes classes wider for larger values: with width 2, a value of 100 has the
                    // root 10 and falls into class 5, and 144 into class 6.
                    if (g.squareRoot) v = std::sqrt(std::fabs(v));
                    // With width 50, a value of 149 gives 2.98 and class 2, which spans 100 up to
                    // but not including 150. Negative values round downwards, so -10 falls into
                    // class -1.
                    const double cls = std::floor(v / g.width);
                    if (cls > 9999) {
                        *diag << "FATAL: Creating HRUs resulted in a re-classify result of " << cls
                              << " for grid " << g.name << " at row=" << r << " and col=" << c
                              << ". Only 10'000 Classes are allowed for each grid. Choose a larger "
                                 "class width or use lg2 spacing to reduce the amount of HRUs."
                              << "[end-entry]";
                        throwCode(errorcode::kResponseUnitClasses);
                    }
                    // Class 2 is written as "0002'". The apostrophe separates the parts, so class
                    // numbers of neighbouring grids cannot run together.
                    std::snprintf(text, sizeof text, "%04.0f'", cls);
                    key += text;
                }
                // Inserts only when the key is new; otherwise the number already stored comes
                // back. The new unit must be appended to hrus right away, or the next key would
                // get the same number.
                const auto [it, added] = numbers.try_emplace(key, static_cast<int>(hrus.size()));
                if (added) {
                    hrus.push_back(hruentry{it->second, key, r, c});
                    masters[r][c] = it->second;
                }
                units[r][c] = it->second;
            }
        closeFile();
    } else {
        closeFile();
        const int given = findGrid("HydrologicResponseUnits", false);
        if (given == 0) {
            *diag << "FATAL: standard grid with identifier "
                  << "HydrologicResponseUnits"
                  << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)"
                  << "[end-entry]";
            throwCode(errorcode::kResponseUnitGrid);
        }
        const int position = claimFreeGrid(*gridTable, *diag,
                                           "FATAL: when trying to create HRUMaster grid: no free "
                                           "grid found in memory (max position ",
                                           ")");
        // This is the grid's own data and not a copy, so the renumbering below changes the grid in
        // the table.
        units = (*gridTable)[given].data;
        mastersFile = "MasterHydrologicResponseUnits";
        masters = registerOwnGrid(position, mastersFile, "MasterHydrologicResponseUnits", 1, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) masters[r][c] = nd;
        // Limits that are not set, 0 or below, fall back to the whole grid.
        const int rowFirst = firstRow < 1 ? 1 : firstRow, rowLast = lastRow > 0 ? lastRow : nrows;
        std::string key;
        for (int r = rowFirst; r <= rowLast; ++r)
            for (int c = validColumns[r].first; c >= 1 && c <= validColumns[r].last; ++c) {
                // The format rounds to a whole number, so 3.0 and 3.2 share the key "3". The code
                // has to be read before the cell is overwritten below. Codes 7, 7, 3 met in this
                // order become units 1, 1, 2.
                std::snprintf(text, sizeof text, "%0.f", units[r][c]);
                key = text;
                const auto [it, added] = numbers.try_emplace(key, static_cast<int>(hrus.size()));
                if (added) {
                    hrus.push_back(hruentry{it->second, key, r, c});
                    masters[r][c] = it->second;
                }
                units[r][c] = it->second;
            }
        // The given grid now holds unit numbers instead of the codes it was read with:
        // it is written under a name of its own, never over the file it was read from.
        const std::string& input = (*gridTable)[given].fileName;
        unitsFile = "All_HydrologicResponseUnits";
        // The input name may already be a full path or be relative to the input directory, so the
        // output path is compared with both forms.
        if (addDirectory(outputDirectory, unitsFile) == input ||
            addDirectory(outputDirectory, unitsFile) == addDirectory(inputDirectory, input))
            unitsFile += "_renumbered";
        if (processNumber == 0)
            *diag << "INFO: the re-numbered hydrologic response units are written to "
                  << addDirectory(outputDirectory, unitsFile) << "; the grid read from " << input
                  << " is left unchanged"
                  << "[end-entry]";
    }
    hruGrid = units;
    masterHruGrid = masters;
    // The file names are the same in all processes, so a single one does the writing.
    if (processNumber == 0) {
        writeGrid(unitsFile, units, writeAsciiGrids != 0, writeDoubleGrids != 0);
        writeGrid(mastersFile, masters, writeAsciiGrids != 0, writeDoubleGrids != 0);
    }
}
