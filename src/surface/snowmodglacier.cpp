// schneemodellklasse: the glacier and permafrost set-up ("[ice_firn]", "[permafrost]"),
// their grids and statistics, the glacier list operations, the glacier runoff through
// the linear storages, the yearly glacier update and their tear-down.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "surface/snowholding.h"
#include "surface/snowmod.h"

namespace {

// Methods 1 and 2 take a glacier extent that stays fixed: the "ice_firn" grid holds a kind per
// cell (1 ice, 2 firn) instead of a glacier fraction, so readers of glacierFraction have to treat
// the two groups of methods differently.
bool staticMethod(int m) { return m == 1 || m == 2; }
// These methods need a radiation grid. readGlacierSection binds glacierRadiation only for them;
// for methods 1 and 11 it stays null and the melt formulas use the degree-day factors alone.
bool radiationMethod(int m) { return m == 2 || m == 12 || m == 13; }

}  // namespace

// Reads "[ice_firn]" front to back from the open control file, so the order of the read calls is
// the order of the entries and must not be changed. It has to run before registerGlacierGrids,
// which relies on the method, the grid names, readGlacierGrids and the row range set here.
// Settings that cannot be used end in throwCode after a message on diag.
void schneemodellklasse::readGlacierSection() {
    const std::string sec = "[ice_firn]";
    GlacierParameters& gp = glacier;
    findSection(sec, true);
    std::string rest;
    // A grid that was not found has position 0 or less and yields null, which the later code takes
    // to mean that the grid is absent.
    auto data = [&](int position) { return position > 0 ? (*gridTable)[position].data : nullptr; };
    readValue(controlFile, gp.method, "Glacier-Method for " + sec, rest);
    const int m = gp.method;
    if (!(m == 1 || m == 2 || m == 11 || m == 12 || m == 13)) {
        *diag
            << "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp "
               "11 for dynamic model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with "
               "correction by radiation) or 13 (dynamic glaciers with T-Index for ice and firn "
               "and the melt method used for snow as in the snow model)"
            << "[end-entry]";
        throwCode(errorcode::kGlacierSettings);
    }
    // Debris is optional: without this grid meltIceAndFirn uses a cell factor of 1.
    debrisGrid = data(findGrid("debris_on_glaciers", false));
    if (staticMethod(m)) {
        glacierFraction = data(getGridIndex("ice_firn"));
    } else {
        // Dynamic glaciers are evaluated as whole units that can reach beyond the rows of one
        // process. Process 0, which alone keeps the glacier list, therefore holds its own grids
        // over rows 1 to nrows instead of its share of the rows.
        wholeGrid_ = true;
        if (processNumber == 0) {
            gridFirstRow_ = 1;
            gridLastRow_ = nrows;
        }
        glacierFraction = data(getGridIndex("GlacierizedCells"));
        const int codePosition = getGridIndex("GlacierCodes");
        glacierCodeGrid = data(codePosition);
        if (processNumber == 0) {
            // Both flags are collected over the valid cells of the whole grid. A glacierized cell
            // without a code stops the run at once, because the list could not assign it to a
            // glacier. A positive code counts only inside a subbasin: a code 7 in a cell whose
            // subbasin is nodata does not prevent the stop further down.
            bool anyGlacier = false, anyCode = false;
            for (long row = gridFirstRow_; row <= gridLastRow_; ++row) {
                const ColumnRange range = validColumns[row];
                for (int col = range.first; col <= range.last; ++col) {
                    const double f = glacierFraction[row][col];
                    const double c = glacierCodeGrid[row][col];
                    if (f > 0 && c == nodata) {
                        *diag << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in "
                                 "the GlacierizedCells-grid having no valid value in \n"
                              << "GlacierCodes"
                              << " (must be an integer ID for each separate glacier) at row " << row
                              << " and col " << col << "[end-entry]";
                        throwCode(errorcode::kGlacierSettings);
                    }
                    anyGlacier = anyGlacier || f > 0;
                    anyCode = anyCode || (subbasinGrid[row][col] != nodata && c > 0);
                }
            }
            if (!anyGlacier) {
                *diag << "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized "
                         "cells in GlacierizedCells-grid (all nodata or equal to 0)!"
                      << "[end-entry]";
                throwCode(errorcode::kGlacierSettings);
            }
            if (!anyCode) {
                *diag << "FATAL: \n----------- Fatal Error: ----------\nThe "
                      << "GlacierCodes"
                      << " grid (" << (*gridTable)[codePosition].fileName
                      << ")contains nodata values only. \n"
                      << "Dynamic glacier modelling will not be possible without \n"
                      << "distinct glacier codes for each glacier"
                      << "[end-entry]";
                throwCode(errorcode::kGlacierSettings);
            }
        }
    }
    // Subbasins are ranked 1 to subbasinCount, so the arrays get one element more and index 0
    // stays unused. With 12 subbasins each vector has 13 elements.
    const size_t subbasins = static_cast<size_t>(subbasinCount) + 1;
    for (std::vector<double>* v :
         {&Qice_slr, &Qfirn_slr, &Qsnow_slr, &iceMeltMean, &firnMeltMean, &snowOnIceMeltMean})
        v->assign(subbasins, 0);

    // The loop below reads one value per row of this table, from top to bottom. A new parameter
    // has to go in at the place it has in the control file section; moving a row would put the
    // values that follow into the wrong parameters.
    const struct {
        double* target;
        const char* label;
    } numbers[] = {{&gp.DDFice, "DDFice  for "},
                   {&gp.DDFfirn, "DDFfirn for "},
                   {&gp.DDFsnow, "DDFsnow for "},
                   {&gp.MF, "MF  for "},
                   {&gp.Aice_min, "Aice_min for "},
                   {&gp.Aice_max, "Aice_max for "},
                   {&gp.Asnow_min, "Asnow_min for "},
                   {&gp.Asnow_max, "Asnow_max for "},
                   {&gp.kice_els, "kice_els for "},
                   {&gp.kfirn_els, "kfirn_els "},
                   {&gp.ksnow_els, "ksnow_els for "},
                   {&gp.Qice_start, "initial Qice_els for "},
                   {&gp.Qfirn_start, "initial Qfirn_els "},
                   {&gp.Qsnow_start, "initial Qsnow_els for "}};
    for (const auto& n : numbers) readValue(controlFile, *n.target, n.label + sec, rest);
    // Every subbasin starts from the value given (index 0 stays 0).
    for (int i = 1; i <= subbasinCount; ++i) {
        Qice_slr[i] = gp.Qice_start;
        Qfirn_slr[i] = gp.Qfirn_start;
        Qsnow_slr[i] = gp.Qsnow_start;
    }
    auto grid = [&](GlacierOutput o, const char* label) {
        readValue(controlFile, glacierOutputs_[o].gridName, label + sec, rest);
    };
    auto code = [&](GlacierOutput o, const char* label) {
        readValue(controlFile, glacierOutputs_[o].writeCode, label + sec, rest);
    };
    // One entry supplies both the file name and the code of a statistic. createGlacierStatistic
    // later builds the file from this pair, so these reads come before the calls to it further
    // down.
    auto statistics = [&](GlacierOutput o, const char* label) {
        readTwoValues(controlFile, glacierOutputs_[o].statisticsName,
                      glacierOutputs_[o].statisticsCode, label + sec, rest);
    };
    grid(kFirnMelt, "name of the firn grid for ");
    code(kFirnMelt, "write code for firn grid for ");
    statistics(kFirnMelt, "name of the qfirn-statistic-file for ");
    grid(kIceMelt, "name of the ice grid for ");
    code(kIceMelt, "write code for ice grid for ");
    statistics(kIceMelt, "name of the qice-statistic-file for ");
    statistics(kGlacierMeltTotal, "name of the qglac-statistic-file for ");
    // The static section has no entry of its own for the snow-on-glacier statistics, so the name
    // is formed from the total melt file by inserting "_qsgl_" before the last dot: "qglac.stat"
    // becomes "qglac_qsgl_.stat". Without a dot there is no place for the insertion and the run
    // stops. The write code is shared with the total melt.
    if (staticMethod(m)) {
        const std::string& total = glacierOutputs_[kGlacierMeltTotal].statisticsName;
        const size_t dot = total.rfind('.');
        if (dot == std::string::npos) {
            *diag << "FATAL: the name of the qglac-statistic-file for " << sec << " (" << total
                  << ") has no \".\", so the name of the snow-on-glacier statistics cannot be "
                     "made from it"
                  << "[end-entry]";
            throwCode(errorcode::kUnexpectedException);
        }
        glacierOutputs_[kSnowMeltOnGlaciers].statisticsName =
            total.substr(0, dot) + "_qsgl_" + total.substr(dot);
        glacierOutputs_[kSnowMeltOnGlaciers].statisticsCode =
            glacierOutputs_[kGlacierMeltTotal].statisticsCode;
    } else {
        statistics(kSnowMeltOnGlaciers, "name of the qSnowOnGlac-statistic-file for ");
        readValue(controlFile, gp.readGlacierGrids, "read grid parameter for glacier model " + sec,
                  rest);
        std::string line;
        readRestOfLine(controlFile, line);
        // The three values stand on one line, an integer followed by two floating-point numbers,
        // and a partial match is refused. firn_levels is only provisional here: when the firn
        // stack is read from a file, buildFirnStack replaces it with the number of levels found
        // there.
        if (std::sscanf(line.c_str(), "%d%lf%lf", &gp.firn_levels, &gp.firn_base,
                        &gp.deltafirnper100m) != 3) {
            *diag << "FATAL: \n------------- Fatal Error: -------------\n"
                  << "Could not read the three parameters firn_levels (int),\n"
                  << "firn_base (double), and deltafirnper100m (double)  \n"
                  << "for dynamic glacier modelling "
                  << "[end-entry]";
            throwCode(errorcode::kGlacierSettings);
        }
        readRestOfLine(controlFile, line);
        // Day first, then month. annualUpdateDue compares the date of each step with this pair.
        if (std::sscanf(line.c_str(), "%d%d", &gp.GMBEvalDay, &gp.GMBEvalMonth) != 2) {
            *diag << "FATAL: \n------------- Fatal Error: -------------\n"
                  << "Could not read the two parameters GMBEvalDay (int 1...31)\n"
                  << "and GMBEvalMonth (int 1..12) for dynamic glacier modelling "
                  << "[end-entry]";
            throwCode(errorcode::kGlacierSettings);
        }
        // A date that never occurs would never start the yearly update (29.2 may).
        const int monthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The month is tested before the day, so that monthDays is indexed with 1 to 12 only. For
        // 31 April the last test finds 31 > 30 and refuses the date.
        if (gp.GMBEvalMonth < 1 || gp.GMBEvalMonth > 12 || gp.GMBEvalDay < 1 ||
            gp.GMBEvalDay > monthDays[gp.GMBEvalMonth]) {
            *diag << "FATAL: line 26 of " << sec << ": GMBEvalDay " << gp.GMBEvalDay
                  << " and GMBEvalMonth " << gp.GMBEvalMonth
                  << " are no date of the year, so the glacier mass balance would never be "
                     "evaluated"
                  << "[end-entry]";
            throwCode(errorcode::kGlacierSettings);
        }
        readRestOfLine(controlFile, line);
        // The first four values of the line go on to the glacier list through GlacierSettings in
        // registerGlacierGrids; this module does no calculation with them itself.
        if (std::sscanf(line.c_str(), "%lf%lf%d%d", &gp.VAscaling, &gp.VAexponent, &gp.numElevBands,
                        &gp.extraWeightFactorBand0) != 4) {
            *diag << "FATAL: \n------------- Fatal Error: -------------\n"
                  << "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                     "extraWeightFactorBand0\n"
                  << "for Volume-Area-Relation in dynamic glacier modelling "
                  << "[end-entry]";
            throwCode(errorcode::kGlacierSettings);
        }
        if (gp.numElevBands < 1) {
            *diag << "FATAL: line 27 of " << sec << ": numElevBands is " << gp.numElevBands
                  << ", a glacier needs at least one elevation band"
                  << "[end-entry]";
            throwCode(errorcode::kGlacierSettings);
        }
        // From here on the entries exist only for the dynamic methods. The names and codes are
        // merely stored now; the grids are created in registerGlacierGrids and the statistics at
        // the end of this method.
        grid(kFirnStack, "name of the firn stack for ");
        code(kFirnStack, "write code for the firn stack in ");
        statistics(kFirnWaterEquivalent, "name of the firn-statistic-file for ");
        grid(kMassBalance, "name of the glacier mass balance grid for ");
        code(kMassBalance, "write code for glacier mass balance grid in ");
        grid(kOldMassBalance, "name of the glacier mass balance grid (old reference) for ");
        code(kOldMassBalance, "write code for glacier mass balance grid (old reference) in ");
        statistics(kMassBalanceSubbasin,
                   "name of the glacier mass balance statistics file (1) for ");
        statistics(kMassBalanceGlacierPart,
                   "name of the glacier mass balance statistics file (2) for ");
        // meltIceAndFirn multiplies the ice melt by this factor, also in cells without a debris
        // value, where the cell factor is 1. Firn melt is not scaled by it.
        readValue(
            controlFile, gp.globalDebrisFactor,
            "global debris scaling factor (requirede when using a debris_on_glaciers grid) " + sec,
            rest);
        statistics(kStorageWithoutGlaciers, "name of the sow statistics for snow on glacier for ");
        const struct {
            GlacierOutput output;
            const char* name;
            const char* writeCode;
        } grids[] = {
            {kSolidOnGlacier,
             "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) "
             "for ",
             "write code for snow storage grid (solid fraction of WE, glacierized fraction of "
             "cell) in "},
            {kLiquidOnGlacier,
             "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) "
             "for ",
             "write code for snow storage grid (liquid fraction of WE, glacierized fraction of "
             "cell) in "},
            {kTotalOnGlacier,
             "name of the snow storage grid (total on glacierized fraction of cell) for ",
             "write code for snow storage grid (total on glacierized fraction of cell) in "},
            {kMeltOnGlacier,
             "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) "
             "for ",
             "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) "
             "in "},
            {kSurfaceTemperatureOnGlacier,
             "name of the snow surface temperature grid (incl. rain, total on glacierized "
             "fraction of cell) for ",
             "write code for snow surface temperature  (incl. rain, total on glacierized fraction "
             "of cell) in "},
            {kSnowTemperatureOnGlacier,
             "name of the snow temperature grid (incl. rain, total on glacierized fraction of "
             "cell) for ",
             "write code for snow temperature grid (incl. rain, total on glacierized fraction of "
             "cell) in "},
            {kEvaporationOnGlacier,
             "name of the snow evaporation grid (incl. rain, total on glacierized fraction of "
             "cell) for ",
             "write code for snow evaporation grid (incl. rain, total on glacierized fraction of "
             "cell) in "},
        };
        // All seven pairs of name and code are read whatever the snow method is, because the
        // section contains them in any case. registerGlacierGrids creates the two temperature
        // grids only with the energy balance, and the entries for them are then read without being
        // used.
        for (const auto& g : grids) {
            grid(g.output, g.name);
            code(g.output, g.writeCode);
        }
    }
    // The member is cleared before fclose, since the stream is gone even when fclose reports an
    // error. Clean-up after the throw then finds null and cannot close the same stream twice.
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: cannot close " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }

    // The first four statistics count per subbasin. The snow storage without glaciers is the one
    // kept per zone, hence its false.
    createGlacierStatistic(kFirnMelt, "glacier_melt_from_firn_areas__", 5, true);
    createGlacierStatistic(kIceMelt, "glacier_melt_from_ice_areas__", 5, true);
    createGlacierStatistic(kSnowMeltOnGlaciers, "snow_melt_from_ice_areas__", 5, true);
    createGlacierStatistic(kGlacierMeltTotal, "glacier_melt_total(firn+ice)__", 5, true);
    createGlacierStatistic(kStorageWithoutGlaciers, "snow_storage_in_mm_WITHOUT_GLACIERS_", 3,
                           false);

    // The seasonal range is turned into half its width and its middle: Asnow_min 0.2 and Asnow_max
    // 0.6 give an amplitude of 0.2 and a mean of 0.4. The ice values below follow the same
    // pattern.
    gp.asnowAmplitude = (gp.Asnow_max - gp.Asnow_min) * 0.5;
    gp.asnowMean = gp.asnowAmplitude + gp.Asnow_min;
    gp.aiceAmplitude = (gp.Aice_max - gp.Aice_min) * 0.5;
    gp.aiceMean = gp.aiceAmplitude + gp.Aice_min;
    if (radiationMethod(m)) {
        // A "global_radiation" grid takes precedence; "Ieff_max" is looked up only when the first
        // one is not there.
        const int radiation = findGrid("global_radiation", false);
        glacierRadiation = data(radiation > 0 ? radiation : getGridIndex("Ieff_max"));
    }
    // Only process 0 counts the glacierized and open cells of each subbasin, over the whole grid.
    // On other processes both vectors stay empty, so code that indexes them, such as
    // routeGlacierRunoff, belongs on process 0.
    if (processNumber == 0) {
        subbasinGlacierShares.assign(subbasins, glaciershare{});
        glacierRunoffWritten.assign(subbasins, 0);
        for (int row = 1; row <= nrows; ++row) {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col) {
                const double sub = subbasinGrid[row][col];
                if (!(sub > nodata)) continue;
                // zoneCodeOf turns the grid value into a subbasin code, and subbasinIndex turns
                // the code into the rank that the per-subbasin arrays use.
                glaciershare& share = subbasinGlacierShares[subbasinIndex[zoneCodeOf(sub)]];
                const double f = glacierFraction[row][col];
                // Values above 1 come from kind 2 of "ice_firn" and count as one full glacier
                // cell; without this branch such a cell would add 2 glacier cells and -1 open
                // cells. Negative values count as open. A fraction of 0.25 adds 0.25 to the
                // glacier cells and 0.75 to the open ones.
                if (f > 1) {
                    share.glacierCells += 1;
                    share.hasGlacier = 1;
                } else if (f < 0) {
                    share.openCells += 1;
                } else {
                    share.glacierCells += f;
                    share.openCells += 1 - f;
                    if (f > 0) share.hasGlacier = 1;
                }
            }
        }
    }
    // Firn water equivalent and mass balance exist only for the dynamic methods. For the others
    // the file pointers stay null, and addGlacierStatistics skips them when it merges.
    if (gp.dynamic()) {
        createGlacierStatistic(kFirnWaterEquivalent, "WE_in_firn_[mm_per_subbasin]", 4, true);
        createGlacierStatistic(kMassBalanceSubbasin, "glacier_mass_balance_[mm_per_subbasin]", 5,
                               true);
        createGlacierStatistic(kMassBalanceGlacierPart,
                               "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5, true);
    }
}

// Gives one statistic a table of zone records of its own and opens its file. With subbasins the
// records are copied from subbasinTable, otherwise from zoneTable with indices 0 to zoneCount, so
// that the sums of different statistics do not mix.
void schneemodellklasse::createGlacierStatistic(GlacierOutput o, const char* header, int precision,
                                                bool subbasins) {
    Statistic& s = glacierStatistics_[o];
    const SnowOutput& out = glacierOutputs_[o];
    if (subbasins)
        s.zones = subbasinTable;
    else
        s.zones.assign(zoneTable, zoneTable + zoneCount + 1);
    // The copied records bring along the counts and sums of their source, which must not enter
    // this statistic.
    for (zonerecord& z : s.zones) z.n = z.sx = 0;
    // The statistics object receives the address of zoneArray, which points into the vector's
    // storage. s.zones must therefore not be resized or replaced while the file exists.
    s.zoneArray = s.zones.data();
    std::string path = out.statisticsName;
    int status = 0;
    s.file = std::make_unique<zonalstatistic>(status, diag, relCellArea, nrows, ncols, &s.zoneArray,
                                              subbasins ? subbasinCount : zoneCount,
                                              out.statisticsCode, precision, path, outputDirectory,
                                              outputCount, outputCodes);
    // The constructor reports failure through status, and the header is written only after
    // success.
    if (status != 0) throwCode(status);
    s.file->writeHeader(header, name, couplingReferences, couplingReferenceCount);
}

Matrix schneemodellklasse::createOwnGrid(int position, const SnowOutput& out,
                                         const std::string& internalName, Matrix mask,
                                         double inside, long first, long last) {
    // A cell's value depends on the mask alone: "inside" where the mask holds data, nodata
    // elsewhere. The allocation, the registration and keepOwnGrid all get the same row range, and
    // this has to stay so, because rows outside first to last do not exist.
    Matrix data =
        maskedGrid(first, last, inside, [&](int row, int col) { return mask[row][col] != nodata; });
    registerGrid(position, out.gridName, data, nullptr, 1, internalName, out.writeCode, first,
                 last);
    keepOwnGrid(position, first, last);
    return data;
}

Matrix schneemodellklasse::readOwnGrid(int position, const SnowOutput& out,
                                       const std::string& internalName, int fillCode,
                                       bool wholeRows) {
    Matrix data = nullptr;
    // The whole grid is requested only if the caller wants it and the module works with whole
    // grids. The result is registered for rows 1 to nrows, not for the range of gridFirstRow_ and
    // gridLastRow_ that fresh grids have.
    readGrid(out.gridName, &data, fillCode, true, true, 0, true, wholeRows && wholeGrid_, 0, false);
    registerGrid(position, out.gridName, data, nullptr, 1, internalName, out.writeCode, 1, nrows);
    keepOwnGrid(position, 1, nrows);
    return data;
}

// Creates or reads the glacier grids one after the other. The position counter moves on by one for
// each registered grid, and glacierPositions_ keeps the place of those that have an output entry.
// The firn stack, mass balances and fractions must exist before the glacier list is set up at the
// end, as the list is given their pointers.
void schneemodellklasse::registerGlacierGrids(int& position) {
    const GlacierParameters& gp = glacier;
    const long first = gridFirstRow_, last = gridLastRow_;
    auto fresh = [&](GlacierOutput o, const char* internalName) {
        glacierPositions_[o] = position;
        return createOwnGrid(position++, glacierOutputs_[o], internalName, subbasinGrid, 0, first,
                             last);
    };
    // Saved states are read only when readGlacierGrids is 1. Any other value starts the grid at 0
    // inside the subbasins and nodata outside, exactly as fresh does.
    auto stored = [&](GlacierOutput o, const char* internalName, int fillCode, bool whole) {
        if (gp.readGlacierGrids != 1) return fresh(o, internalName);
        glacierPositions_[o] = position;
        return readOwnGrid(position++, glacierOutputs_[o], internalName, fillCode, whole);
    };
    firnMelt = fresh(kFirnMelt, "melt_from_firn");
    iceMelt = fresh(kIceMelt, "melt_from_ice");
    if (!gp.dynamic()) {
        // Methods 1 and 2 keep the snow of their glacier cells in storages of their own.
        for (Matrix* target :
             {&solidOnGlacier, &liquidOnGlacier, &totalOnGlacier, &meltOnGlacier}) {
            // The holder owns the memory and the member only borrows the pointer, so
            // staticGlacierStorages_ has to live as long as the four members are in use.
            // releaseGlacierData clears both.
            staticGlacierStorages_.emplace_back(*this, first, last, ncols, nrows);
            Matrix m = staticGlacierStorages_.back().get();
            for (long row = first; row <= last; ++row)
                for (int col = 0; col <= ncols; ++col)
                    m[row][col] = col >= 1 && subbasinGrid[row][col] != nodata ? 0 : nodata;
            *target = m;
        }
        // The static methods end here. Their firn stack, mass balances and on-glacier evaporation
        // stay null, and the code of the step checks for this before it uses them.
        return;
    }
    glacierPositions_[kFirnStack] = position;
    buildFirnStack(position++);
    massBalance = stored(kMassBalance, "GlacierMassBalance", 1, true);
    oldMassBalance = stored(kOldMassBalance, "OldGlacierMassBalance", 1, true);
    solidOnGlacier = stored(kSolidOnGlacier, "SolidSnowStorage_onGlacier", 1, true);
    liquidOnGlacier = stored(kLiquidOnGlacier, "LiquidSnowStorage_onGlacier", 1, true);
    totalOnGlacier = stored(kTotalOnGlacier, "TotalSnowStorage_onGlacier", 1, true);
    // Only the energy balance carries temperatures of the snow on the glacier; otherwise both
    // grids stay null and bindGlacierRow passes null rows on.
    if (energyBalance()) {
        surftempOnGlacier = stored(kSurfaceTemperatureOnGlacier, "surftemp_onGlacier", 0, false);
        snowtempOnGlacier = stored(kSnowTemperatureOnGlacier, "snowtemp_onGlacier", 0, false);
    }
    // Makes an independent copy, including column 0, so that later changes of the current grid
    // leave the old state untouched. At the start, old and current are identical. The write code
    // is 0.
    auto copyOf = [&](Matrix source, const char* internalName) {
        SnowOutput out;
        out.gridName = internalName;
        Matrix data = matrix(first, last, 1, ncols, nrows);
        for (long row = first; row <= last; ++row)
            std::copy(source[row], source[row] + ncols + 1, data[row]);
        registerGrid(position, out.gridName, data, nullptr, 1, internalName, 0, first, last);
        keepOwnGrid(position++, first, last);
        return data;
    };
    oldGlacierFraction = copyOf(glacierFraction, "GlacierizedCellsOld");
    oldGlacierCodes = copyOf(glacierCodeGrid, "GlacierCodesOld");
    // On-glacier melt and evaporation are values of a step and not states, so they start fresh
    // even when the other grids are read from files.
    meltOnGlacier = fresh(kMeltOnGlacier, "SnowMelt_onGlacier");
    evaporationOnGlacier = fresh(kEvaporationOnGlacier, "SnowEvaporation_onGlacier");

    // Each reference takes the other's value where only one of them holds one.
    for (long row = first; row <= last; ++row)
        for (int col = 1; col <= ncols; ++col) {
            // If massBalance holds -120 and the old reference is nodata, the reference becomes
            // -120, and the other way round. If both are nodata, both stay so. Without this a
            // difference between the two grids could involve nodata.
            double& now = massBalance[row][col];
            double& before = oldMassBalance[row][col];
            if (now != nodata && before == nodata)
                before = now;
            else if (now == nodata && before != nodata)
                now = before;
        }

    // Other processes keep an empty list. The structure below takes over pointers and not copies,
    // so the list sees later changes of the grids and must be dropped before they are released.
    if (processNumber != 0) return;
    GlacierGrids grids;
    grids.nrows = nrows;
    grids.ncols = ncols;
    grids.validColumns = validColumns;
    grids.nodata = nodata;
    grids.cellSize = cellsize;
    grids.subbasin = subbasinGrid;
    grids.elevation = elevationGrid;
    grids.fraction = glacierFraction;
    grids.code = glacierCodeGrid;
    grids.oldFraction = oldGlacierFraction;
    grids.oldCode = oldGlacierCodes;
    grids.massBalance = massBalance;
    grids.oldMassBalance = oldMassBalance;
    grids.firnTotal = firnTotal;
    grids.firnStack = firnStack;
    grids.firnLevels = gp.firn_levels;
    GlacierSettings settings;
    settings.VAscaling = gp.VAscaling;
    settings.VAexponent = gp.VAexponent;
    settings.numElevBands = gp.numElevBands;
    settings.extraWeightFactorBand0 = gp.extraWeightFactorBand0;
    settings.iceDensity = gp.iceDensity;
    glacierList = GlacierList(grids, settings, diag);
    // The records that initialiseRecords fills belong to the glaciers found by buildGlacierList,
    // so the order of the two calls matters.
    buildGlacierList();
    glacierList.initialiseRecords();
}

// Level 0 of the stack holds the sum of the levels 1 to firn_levels, and firnTotal repeats that
// sum as a plain grid. Code that changes a level has to update both, as meltIceAndFirn and
// annualGlacierUpdate do.
void schneemodellklasse::buildFirnStack(int position) {
    GlacierParameters& gp = glacier;
    const SnowOutput& out = glacierOutputs_[kFirnStack];
    long first = gridFirstRow_, last = gridLastRow_;
    if (gp.readGlacierGrids == 1) {
        // The number of levels found in the file takes the place of the one from the control file,
        // since the loops over the levels must not run past the array that was read.
        gp.firn_levels = readStack(out.gridName, &firnStack, wholeGrid_);
        first = 1;
        last = nrows;
        firnTotal = matrix(first, last, 1, ncols, nrows);
        // Rows that were not read have a null pointer in the stack and get nodata. For the others
        // firnTotal takes level 0 as it is stored, without adding up the levels again.
        for (long row = first; row <= last; ++row)
            for (int col = 1; col <= ncols; ++col)
                firnTotal[row][col] = firnStack[row] ? firnStack[row][col][0] : nodata;
    } else {
        firnStack = matrix3d(first, last, 1, ncols, gp.firn_levels, nrows);
        firnTotal = matrix(first, last, 1, ncols, nrows);
        for (long row = first; row <= last; ++row)
            for (int col = 1; col <= ncols; ++col) {
                double* levels = firnStack[row][col];
                // Only glacierized cells inside a subbasin start with firn, and their layers are
                // all equal. At 3200 m with firn_base 2700 and a factor of 0.4, each layer gets
                // 500 * 0.4 = 200, so five levels add up to 1000. Cells below firn_base get 0
                // rather than a negative layer.
                if (subbasinGrid[row][col] != nodata && glacierFraction[row][col] > 0) {
                    // The elevation difference in metres times the factor, as read.
                    const double layer = std::max(
                        0.0, (elevationGrid[row][col] - gp.firn_base) * gp.deltafirnper100m);
                    double sum = 0;
                    for (int l = 1; l <= gp.firn_levels; ++l) {
                        levels[l] = layer;
                        sum += layer;
                    }
                    levels[0] = sum;
                    firnTotal[row][col] = sum;
                } else {
                    // The fill covers levels 0 to firn_levels, that is firn_levels + 1 values, so
                    // the sum in level 0 becomes nodata too.
                    std::fill(levels, levels + gp.firn_levels + 1, nodata);
                    firnTotal[row][col] = nodata;
                }
            }
    }
    registerGrid(position, out.gridName, firnTotal, firnStack, gp.firn_levels, "firn_WE_stack",
                 out.writeCode, first, last);
    keepOwnGrid(position, first, last);
    // releaseGlacierData frees the stack itself and needs the rows it was allocated with. They
    // differ between the two branches above, so they are remembered here.
    firnStackRows_ = {first, last};
}

// Binds the permafrost grids and reads "[permafrost]". Both day counters are available afterwards
// in any case, while position advances only for those that had to be created.
void schneemodellklasse::setupPermafrost(int& position) {
    auto data = [&](int at) { return at > 0 ? (*gridTable)[at].data : nullptr; };
    auto counter = [&](const char* internalName) {
        const int found = findGrid(internalName, false);
        // An existing counter grid is used with the values it already holds, so the day counts
        // continue. Otherwise a new one starts at 0 in the zone cells, over the rows of this
        // process only.
        if (found > 0) return data(found);
        SnowOutput out;
        return createOwnGrid(position++, out, internalName, zoneGrid, 0, firstRow, lastRow);
    };
    snowFreeDays = counter("SnowFreeDaysGrid");
    snowCoverDays = counter("SnowCoverDaysGrid");
    thawCoefficient = data(getGridIndex("ThawCoeffPermaFrost"));
    thawDepth = data(getGridIndex("PermafrostThawDepth"));
    // The name is put together from "root_depth" and the number 1, which gives "root_depth1".
    // permafrostCell limits this grid to the thawed depth.
    rootDepth = data(getGridIndex("root_depth" + std::to_string(1)));
    permafrostOn_ = true;

    const std::string sec = "[permafrost]";
    findSection(sec, true);
    std::string rest;
    PermafrostParameters& pp = permafrost;
    readValue(controlFile, pp.permafrostMethod, "Permafrost-Method for " + sec, rest);
    if (pp.permafrostMethod != 1) {
        *diag << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))"
              << "[end-entry]";
        throwCode(errorcode::kGlacierSettings);
    }
    // The refreeze age is compared with a count of days in permafrostCell, not with a count of
    // steps. Max_SWE_SnowFree is the snow water equivalent up to which a cell still counts as free
    // of snow.
    readValue(controlFile, pp.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for " + sec, rest);
    readValue(controlFile, pp.Max_SWE_SnowFree, "Max_SWE_SnowFree for " + sec, rest);
    readTwoValues(controlFile, glacierOutputs_[kThawDepth].statisticsName,
                  glacierOutputs_[kThawDepth].statisticsCode,
                  "name of thaw depth statistics file " + sec, rest);
    readValue(controlFile, pp.reducedKsat, "reduced k_sat (in m/s)" + sec, rest);
    createGlacierStatistic(kThawDepth, "thaw_depth_in_m_", 4, false);
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: cannot close " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}

// Takes the set-up apart and may be called again afterwards, since each pointer is tested or
// merely set to null and the containers are just emptied.
void schneemodellklasse::releaseGlacierData() {
    for (Statistic& s : glacierStatistics_) {
        if (s.file) {
            // Buffered values are written out before the memory goes. The object is then destroyed
            // before s.zones is cleared, because it refers to those records.
            s.file->writeBuffer();
            s.file->freeMemory();
        }
        s.file.reset();
        s.zones.clear();
    }
    if (firnStack) freeMatrix3d(firnStack, firnStackRows_.first, firnStackRows_.second);
    firnStack = nullptr;
    staticGlacierStorages_.clear();
    // The list holds pointers to the grids, so it is replaced by an empty one as part of the
    // tear-down.
    glacierList = GlacierList();
    subbasinGlacierShares.clear();
    for (std::vector<double>* v :
         {&Qice_slr, &Qfirn_slr, &Qsnow_slr, &iceMeltMean, &firnMeltMean, &snowOnIceMeltMean})
        v->clear();
    // These assignments only forget the pointers and free nothing. From here on the module looks
    // as if it had no glaciers and no permafrost, which the tests for null rely on.
    glacierFraction = glacierCodeGrid = debrisGrid = glacierRadiation = nullptr;
    firnTotal = iceMelt = firnMelt = massBalance = oldMassBalance = nullptr;
    solidOnGlacier = liquidOnGlacier = totalOnGlacier = nullptr;
    snowtempOnGlacier = surftempOnGlacier = oldGlacierFraction = oldGlacierCodes = nullptr;
    meltOnGlacier = evaporationOnGlacier = nullptr;
    snowFreeDays = snowCoverDays = thawCoefficient = thawDepth = rootDepth = nullptr;
    glaciersPresent_ = permafrostOn_ = false;
}

// ---------------------------------------------------------------------------------------
// The glacier list.

void schneemodellklasse::buildGlacierList() {
    // This wrapper and the five below do nothing without a glacier grid or with a static method,
    // so callers need not check the method first. On processes other than 0 they reach an empty
    // list.
    if (!glacierFraction || !glacier.dynamic()) return;
    glacierList.buildGlacierList();
}

void schneemodellklasse::sumGlacierAreas(int code, bool extendRange) {
    if (!glacierFraction || !glacier.dynamic()) return;
    glacierList.sumGlacierAreas(code, extendRange);
}

void schneemodellklasse::collectShrinkCells(int code) {
    if (glacierFraction && glacier.dynamic()) glacierList.collectShrinkCells(code);
}

void schneemodellklasse::collectGrowCells(int code) {
    if (glacierFraction && glacier.dynamic()) glacierList.collectGrowCells(code);
}

void schneemodellklasse::evaluateGlacierBalance() {
    if (glacierFraction && glacier.dynamic()) glacierList.evaluateGlacierBalance();
}

void schneemodellklasse::sumGlacierMassBalance(int code) {
    if (glacierFraction && glacier.dynamic()) glacierList.sumGlacierMassBalance(code);
}

// The factor moves between the yearly minimum and maximum with the day of the year. Firn uses the
// snow factor as well; only ice melt uses the one computed below.
double schneemodellklasse::computeSeasonalSnowRadiationFactor(long day, long month) {
    return snow::seasonalFactor(glacier.Asnow_min, glacier.Asnow_max,
                                snow::dayOfYear(day, month, daysPerMonth));
}

double schneemodellklasse::computeSeasonalIceRadiationFactor(long day, long month) {
    return snow::seasonalFactor(glacier.Aice_min, glacier.Aice_max,
                                snow::dayOfYear(day, month, daysPerMonth));
}

// ---------------------------------------------------------------------------------------
// The glacier parts of the step.

schneemodellklasse::GlacierRowData schneemodellklasse::bindGlacierRow(int row) const {
    // Both helpers turn an absent grid into a null row, so the cell code can test a row pointer in
    // place of the grid. They differ only in whether the row may be written.
    auto in = [row](Matrix m) -> const double* { return m ? m[row] : nullptr; };
    auto out = [row](Matrix m) -> double* { return m ? m[row] : nullptr; };
    GlacierRowData g;
    g.fraction = in(glacierFraction);
    g.code = in(glacierCodeGrid);
    g.debris = in(debrisGrid);
    g.radiation = in(glacierRadiation);
    g.ice = out(iceMelt);
    g.firn = out(firnMelt);
    g.oldFraction = out(oldGlacierFraction);
    g.Sg = out(solidOnGlacier);
    g.Lg = out(liquidOnGlacier);
    g.totalG = out(totalOnGlacier);
    g.meltG = out(meltOnGlacier);
    g.TSg = out(snowtempOnGlacier);
    g.Tsg = out(surftempOnGlacier);
    g.evaporationG = out(evaporationOnGlacier);
    g.firnTotal = out(firnTotal);
    g.firnLevels = firnStack ? firnStack[row] : nullptr;
    // The permafrost rows are bound only while permafrost is switched on; otherwise all five stay
    // null even if a pointer were set.
    g.thawCoefficient = permafrostOn_ ? in(thawCoefficient) : nullptr;
    g.thaw = permafrostOn_ ? out(thawDepth) : nullptr;
    g.root = permafrostOn_ ? out(rootDepth) : nullptr;
    g.freeDays = permafrostOn_ ? out(snowFreeDays) : nullptr;
    g.coverDays = permafrostOn_ ? out(snowCoverDays) : nullptr;
    return g;
}

// Keeps two snow packs for one cell: S and L beside the glacier, Sg and Lg on it. Both are water
// depths on their own part of the cell, so each receives the full input, and addGlacierStatistics
// applies the area shares afterwards. With an input of 10 and a snow share of 0.3, both packs gain
// 3 solid and 7 liquid.
void schneemodellklasse::computeGlacierCell(const RowData& r, const GlacierRowData& gr, int col,
                                            double& S, double& L, const snow::StepSettings& step) {
    const SnowParameters& p = params;
    const GlacierParameters& gp = glacier;
    const double P = r.input[col];
    const double t = r.temperature[col];
    const double n = step.stepsPerDay;
    const double s = snow::snowShare(t, p.T0R, p.transzone);
    r.snowIn[col] = s * P;
    r.rainIn[col] = (1 - s) * P;
    double Sg = gr.Sg[col], Lg = gr.Lg[col];
    S += s * P;
    L += (1 - s) * P;
    Sg += s * P;
    Lg += (1 - s) * P;
    const double I = gr.radiation ? gr.radiation[col] : 0;
    // Potential melt of one step, 0 at or below T0 and where no snow lay after the previous step.
    // Methods 1 and 11 spread the daily degree-day melt over the steps: DDFsnow 4, 6 degrees above
    // T0 and 24 steps per day give 4 * 6 / 24 = 1. The other methods add the radiation term to the
    // melt factor.
    auto potential = [&](double storedTotal) {
        if (!(t > p.T0 && storedTotal > 0)) return 0.0;
        if (gp.method == 1 || gp.method == 11) return gp.DDFsnow * (t - p.T0) / n;
        return (gp.MF / n + snowRadiationFactor * I) * (t - p.T0);
    };
    // Off the glacier, then on it; each with the total of the previous step.
    const double m = std::min(S, potential(r.total[col]));
    const double out = snow::meltAndDrain(S, L, m, p.CWH);
    // Both grids are written only when water leaves the pack, and otherwise keep what they held.
    // meltOnly gets the whole outflow, rain included, but only in steps with melt.
    if (out > 0) {
        r.outflow[col] = out;
        if (m > 0) r.meltOnly[col] = out;
    }
    const double mg = std::min(Sg, potential(gr.totalG[col]));
    gr.meltG[col] = snow::meltAndDrain(Sg, Lg, mg, p.CWH);
    // The new storages are stored before the call below, because meltIceAndFirn reads the solid
    // storage from the row to see whether the ice is bare.
    gr.Sg[col] = Sg;
    gr.Lg[col] = Lg;
    meltIceAndFirn(r, gr, col, mg, step);
}

// Ice and firn melt only once the solid snow on the glacier is used up. The snow melt mg of the
// same step is deducted from the potential, as that part of the melt has already been spent: a
// potential of 6 with mg 2 leaves 4.
void schneemodellklasse::meltIceAndFirn(const RowData& r, const GlacierRowData& gr, int col,
                                        double mg, const snow::StepSettings& step) {
    const GlacierParameters& gp = glacier;
    const double t = r.temperature[col];
    // With remaining snow or at temperatures up to T0 the method leaves before it touches the melt
    // rows, so they keep their values.
    if (!(t > params.T0 && gr.Sg[col] <= 0)) return;
    // The margin of 1 above nodata keeps a missing debris value from being taken as a factor. Such
    // cells, and runs without the grid, use 1, which leaves the ice melt unreduced.
    const double d = gr.debris && gr.debris[col] > nodata + 1 ? gr.debris[col] : 1;
    const double dT = t - params.T0;
    const double n = step.stepsPerDay;
    const double I = gr.radiation ? gr.radiation[col] : 0;
    const double iceIndex =
        gp.method == 1 || gp.method == 11
            ? d * gp.globalDebrisFactor * gp.DDFice * dT / n
            : d * gp.globalDebrisFactor * (gp.MF / n + iceRadiationFactor * I) * dT;
    // Firn has a degree-day factor of its own, but shares the radiation factor with snow and has
    // no debris term.
    const double firnIndex = gp.method == 1 || gp.method == 11
                                 ? gp.DDFfirn * dT / n
                                 : (gp.MF / n + snowRadiationFactor * I) * dT;
    bool firnCell;
    // With dynamic glaciers a cell counts as firn as long as any firn is left in its stack, and as
    // ice after that. The change needs no flag, because firnTotal is updated below.
    if (gp.dynamic()) {
        firnCell = gr.firnTotal[col] > 0;
    } else {
        // "ice_firn": 1 ice, 2 firn.
        const int kind = static_cast<int>(gr.fraction[col]);
        // Cells with a different kind have neither ice nor firn, and their melt rows are left
        // alone.
        if (kind != 1 && kind != 2) return;
        firnCell = kind == 2;
    }
    double ice = 0, firn = 0;
    if (firnCell)
        firn = std::max(0.0, firnIndex - mg);
    else
        ice = std::max(0.0, iceIndex - mg);
    if (gp.dynamic()) {
        // Firn melts from the youngest layer down; what is left melts ice.
        double* levels = gr.firnLevels[col];
        // Layers of 3, 5 and 10 with a firn melt of 6 become 0, 2 and 10, and sum is 12. With a
        // firn melt of 20 all three are emptied and rest is 2. For an ice cell rest starts at 0,
        // so the loop merely forms the sum again.
        double rest = firn, sum = 0;
        for (int l = 1; l <= gp.firn_levels; ++l) {
            // A nodata layer counts as empty. It is set to 0 when melt passes through it;
            // otherwise it stays nodata and is left out of the sum.
            const double level = levels[l] == nodata ? 0 : levels[l];
            if (rest > level) {
                rest -= level;
                levels[l] = 0;
            } else if (rest > 0) {
                levels[l] = level - rest;
                rest = 0;
            }
            if (levels[l] != nodata) sum += levels[l];
        }
        // Whatever the stack could not supply is moved from firn to ice, which keeps the total
        // melt unchanged: 20 with 18 available ends as 18 firn and 2 ice. The ice share obtained
        // this way is not reduced by debris.
        firn -= rest;
        ice += rest;
        levels[0] = sum;
        gr.firnTotal[col] = sum;
    }
    gr.ice[col] = ice;
    gr.firn[col] = firn;
}

// Follows the thaw depth by the root of the snow-free time. Both counters are in days and grow by
// a fraction of a day per step, for example 1/24 with hourly steps.
void schneemodellklasse::permafrostCell(const GlacierRowData& gr, int col, double swe,
                                        double stepsPerDayValue) {
    // A cell without a thaw coefficient has no permafrost to thaw.
    if (gr.thawCoefficient[col] == nodata) return;
    const PermafrostParameters& pp = permafrost;
    double& cover = gr.coverDays[col];
    double& free = gr.freeDays[col];
    double& thaw = gr.thaw[col];
    if (swe > pp.Max_SWE_SnowFree) {
        cover += 1 / stepsPerDayValue;
        // Snow has to lie for the set number of days before the soil refreezes. Until then the
        // snow-free days and the thaw depth stay as they are, so a short snowfall interrupts the
        // thaw without starting it over.
        if (cover >= pp.Min_Snow_Age_Refreeze) {
            free = 0;
            thaw = 0;
        }
    } else {
        // One snow-free step sets the cover back to 0, so only uninterrupted snow cover counts
        // towards refreezing.
        cover = 0;
        free += 1 / stepsPerDayValue;
        // With a coefficient of 0.05 and 100 snow-free days the depth is 0.05 * 10 = 0.5. It is
        // computed from the whole count and not added to step by step, so no rounding error builds
        // up in it.
        thaw = gr.thawCoefficient[col] * std::sqrt(free);
    }
    // Roots reach no deeper than the thawed soil. This line can only lower the root depth.
    if (gr.root[col] > thaw) gr.root[col] = thaw;
}

// Sums the glacier values of the step for the statistics and for routeGlacierRunoff. It also
// advances the mass balance grid, so it must run exactly once per step, after the melt of all
// cells is known and before the runoff is routed.
void schneemodellklasse::addGlacierStatistics() {
    const bool dynamic = glacier.dynamic();
    const bool slides = inputMass && mobileMass && depositionGrid;
    // The size is set before the parallel loop, in which each thread works only on the elements of
    // its own rows. Clearing the inner vectors keeps their memory for the next step.
    glacierRowSums_.resize(static_cast<size_t>(lastRow) + 1);
    // Per row: the sums of each zone and subbasin the row touches, in the order met.
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        GlacierRowSums& sums = glacierRowSums_[row];
        sums.zones.clear();
        sums.subbasins.clear();
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!computedCell(row, col)) continue;
            // The clamp brings both meanings of the grid to a share: kind 2 of the static methods
            // becomes 1 and a negative nodata becomes 0.
            const double g = std::clamp(glacierFraction[row][col], 0.0, 1.0);
            double w = 1;
            if (relCellArea && relCellArea[row][col] > nodata) w = relCellArea[row][col];
            const int zone = zoneIndex[static_cast<int>(zoneGrid[row][col])];
            // An entry is reused only if the previous counted cell lies in the same zone. A row
            // with zones 4, 4, 9, 4 gives three entries, two of them for zone 4, and the merge
            // below adds them up.
            if (sums.zones.empty() || sums.zones.back().zone != zone)
                sums.zones.push_back(GlacierZoneSums{zone, {}});
            StatisticSums& storage = sums.zones.back().storage;
            // The open part enters with its storage and the glacierized part with 0, so the cell
            // keeps a full weight of 1. A storage of 100 with a glacier share of 0.4 adds 60 to
            // the sum.
            storage.add(solidStorage[row][col] + liquidStorage[row][col], 1 - g, w);
            storage.add(0, g, w);
            const double sub = subbasinGrid[row][col];
            if (sub == nodata) continue;
            const int j = subbasinIndex[zoneCodeOf(sub)];
            if (sums.subbasins.empty() || sums.subbasins.back().subbasin != j)
                sums.subbasins.push_back(GlacierSubbasinSums{j, {}, {}});
            GlacierSubbasinSums& s = sums.subbasins.back();
            // Cells without a glacier are counted here as well, since the melt sums are later
            // divided by the area of the entire subbasin.
            s.runoff.cells += 1;
            s.runoff.area += w;
            if (!(g > 0)) {
                // A cell without a glacier adds zeros, which turns these means into subbasin
                // means. The sixth sum is left out, because it describes the glacier part alone.
                for (int k = 0; k < (dynamic ? 5 : 3); ++k) s.stat[k].add(0, 1, w);
                continue;
            }
            // Snow melting above firn is reported as firn melt, and snow melting above ice as snow
            // melt. With the static methods firnTotal is null, so f is 0 and the snow melt stays
            // separate.
            const double f = firnTotal && firnTotal[row][col] > 0 ? 1 : 0;
            const double snowG = meltOnGlacier[row][col];
            const double firnValue = firnMelt[row][col] + f * snowG;
            const double snowValue = (1 - f) * snowG;
            const double values[3] = {firnValue, iceMelt[row][col], snowValue};
            for (int k = 0; k < 3; ++k) {
                s.stat[k].add(values[k], g, w);
                s.stat[k].add(0, 1 - g, w);
            }
            s.runoff.firn += firnValue * w * g;
            s.runoff.ice += iceMelt[row][col] * w * g;
            s.runoff.snow += snowValue * w * g;
            if (!dynamic) continue;
            // The balance carries on from step to step as a gain of snow and rain and a loss of
            // the three melt terms. Snow 5, rain 2, snow melt outflow 1 and ice melt 4 change it
            // by 2. The reference changes the grid itself.
            double& mb = massBalance[row][col];
            mb += snowFraction[row][col] + rainFraction[row][col] - snowG - firnMelt[row][col] -
                  iceMelt[row][col];
            if (slides) mb += depositionGrid[row][col] + mobileMass[row][col] - inputMass[row][col];
            if (evaporationOnGlacier) mb -= evaporationOnGlacier[row][col];
            s.stat[3].add(firnTotal[row][col], g, w);
            s.stat[3].add(0, 1 - g, w);
            s.stat[4].add(mb, g, w);
            s.stat[4].add(0, 1 - g, w);
            // No matching zero for the open part follows, so this mean refers to the glacier area
            // and not to the subbasin.
            s.stat[5].add(mb, g, w);
        }
    }
    // The rows in order, so that the sums do not depend on the number of threads.
    runoffSums_.assign(static_cast<size_t>(subbasinCount) + 1, RunoffSums{});
    // Yields null for a statistic that was not created or whose layout is not above 0, so the
    // merge does no work for it.
    auto target = [&](GlacierOutput o) -> zonalstatistic* {
        zonalstatistic* file = glacierStatistics_[o].file.get();
        return file && file->layout > 0 ? file : nullptr;
    };
    zonalstatistic* storage = target(kStorageWithoutGlaciers);
    zonalstatistic* subbasinFiles[6] = {target(kFirnMelt),
                                        target(kIceMelt),
                                        target(kSnowMeltOnGlaciers),
                                        target(kFirnWaterEquivalent),
                                        target(kMassBalanceSubbasin),
                                        target(kMassBalanceGlacierPart)};
    auto merge = [](zonerecord& z, const StatisticSums& add) {
        z.n += add.n;
        z.RelCellSum += add.rel;
        z.sx += add.sx;
    };
    for (int row = firstRow; row <= lastRow; ++row) {
        const GlacierRowSums& sums = glacierRowSums_[row];
        if (storage)
            for (const GlacierZoneSums& z : sums.zones) merge(storage->zones[z.zone], z.storage);
        for (const GlacierSubbasinSums& s : sums.subbasins) {
            for (int k = 0; k < 6; ++k)
                if (subbasinFiles[k]) merge(subbasinFiles[k]->zones[s.subbasin], s.stat[k]);
            RunoffSums& r = runoffSums_[s.subbasin];
            r.cells += s.runoff.cells;
            r.area += s.runoff.area;
            r.ice += s.runoff.ice;
            r.firn += s.runoff.firn;
            r.snow += s.runoff.snow;
        }
    }
}

// Turns the melt sums of addGlacierStatistics into runoff through three linear storages per
// subbasin, one each for ice, firn and snow. The storages keep their state in the Q vectors
// between steps, so a second call in the same step would drain them twice.
void schneemodellklasse::routeGlacierRunoff() {
    const GlacierParameters& gp = glacier;
    Statistic& total = glacierStatistics_[kGlacierMeltTotal];
    for (int j = 1; j <= subbasinCount; ++j) {
        const RunoffSums& sums = runoffSums_[j];
        zonerecord& z = total.zones[j];
        // Count and area are set even without a glacier, so that such a subbasin is reported with
        // 0 and not as missing.
        z.n = sums.cells;
        z.RelCellSum = sums.area;
        z.sx = 0;
        const glaciershare& share = subbasinGlacierShares[j];
        if (!share.hasGlacier) continue;
        const double cells = share.glacierCells + share.openCells;
        // The glacierized share of the subbasin. Dividing a subbasin mean by Y relates it to the
        // glacier area, and the multiplication by Y further down takes it back.
        const double Y = cells > 0 ? share.glacierCells / cells : 0;
        iceMeltMean[j] = sums.area > 0 ? sums.ice / sums.area : 0;
        firnMeltMean[j] = sums.area > 0 ? sums.firn / sums.area : 0;
        snowOnIceMeltMean[j] = sums.area > 0 ? sums.snow / sums.area : 0;
        if (Y > 0) {
            auto route = [Y](double& Q, double k, double mean) {
                const double keep = std::exp(-1 / k);
                // Q moves towards mean / Y, and k is counted in time steps. With k 10, keep is
                // about 0.905. For a mean of 2 and Y 0.4 the target is 5; once Q has reached 5 it
                // stays there, and the outflow 5 * 0.4 equals the melt of 2.
                Q = Q * keep + (1 - keep) * mean / Y;
            };
            route(Qice_slr[j], gp.kice_els, iceMeltMean[j]);
            route(Qfirn_slr[j], gp.kfirn_els, firnMeltMean[j]);
            route(Qsnow_slr[j], gp.ksnow_els, snowOnIceMeltMean[j]);
        } else {
            // hasGlacier keeps its value from the set-up, so a subbasin whose glacier has vanished
            // still arrives here. Its storages are emptied, since without a glacier area there is
            // nothing to relate them to.
            Qice_slr[j] = Qfirn_slr[j] = Qsnow_slr[j] = 0;
        }
        const double runoff = (Qice_slr[j] + Qfirn_slr[j] + Qsnow_slr[j]) * Y * sums.cells;
        z.sx = runoff;
        // Without the unsaturated zone there is no runoff table to write into.
        if (Qg && sums.area > 0) {
            // The sum over the cells becomes a depth again by dividing by the area weight. The
            // flag tells users of the table that row 0 was written for this subbasin in this step.
            Qg[0][j] = runoff / sums.area;
            glacierRunoffWritten[j] = 1;
        }
    }
}

// True for a step on the evaluation date that reaches past the end of the day. With an interval of
// 60 minutes and no shift, hour 24 gives 25 and passes, while hour 23 gives 24 and does not. The
// extra 0.001 keeps rounding from letting a sum of exactly 24 through.
bool schneemodellklasse::annualUpdateDue(long hour, long day, long month) const {
    return day == glacier.GMBEvalDay && month == glacier.GMBEvalMonth &&
           static_cast<double>(hour) + timeInterval / 60 + hourShift > 24.001;
}

// Closes the glacier year in a fixed order: the remaining snow becomes firn, process 0 evaluates
// the balance, the glacier shares are counted anew, and the current balance becomes the reference.
// Each stage uses the result of the one before.
void schneemodellklasse::annualGlacierUpdate() {
    const GlacierParameters& gp = glacier;
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!ownCell(row, col) || !(glacierFraction[row][col] > 0)) continue;
            // The codes are saved before the evaluation below, so the old grid keeps the state
            // with which the glacier year ended.
            oldGlacierCodes[row][col] = glacierCodeGrid[row][col];
            // Last year's snow on the glacier becomes the youngest firn layer.
            double* levels = firnStack[row][col];
            // Running from the oldest layer to the youngest copies each value before it is
            // overwritten. Layers 4, 6 and 9 with a snow total of 7 become 7, 4 and 6; the 9
            // leaves the stack.
            for (int k = gp.firn_levels - 1; k >= 1; --k) levels[k + 1] = levels[k];
            Matrix snowSource = totalOnGlacier ? totalOnGlacier : totalStorage;
            if (gp.firn_levels >= 1) levels[1] = snowSource[row][col];
            double sum = 0;
            for (int l = 1; l <= gp.firn_levels; ++l)
                if (levels[l] != nodata) sum += levels[l];
            levels[0] = sum;
            firnTotal[row][col] = sum;
            // The snow has just been moved into the firn, so its storages are emptied; otherwise
            // the same water would be counted twice.
            if (totalOnGlacier) {
                solidOnGlacier[row][col] = liquidOnGlacier[row][col] = totalOnGlacier[row][col] = 0;
            } else {
                solidStorage[row][col] = liquidStorage[row][col] = totalStorage[row][col] = 0;
            }
        }
    }
    // Only process 0 has a filled glacier list. The sums are taken after the evaluation, and the
    // code -1 selects every glacier.
    if (processNumber == 0) {
        evaluateGlacierBalance();
        sumGlacierMassBalance(-1);
        *diag << "DEBUG: glaciers changed, updating glaicerlist now..."
              << "[end-entry]";
    }
    // The counts start again from 0 after the evaluation and cover the whole grid, so
    // routeGlacierRunoff works with the current extent from the next call on.
    for (glaciershare& share : subbasinGlacierShares) share.glacierCells = share.openCells = 0;
    for (int row = 1; row <= nrows; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            const double sub = subbasinGrid[row][col];
            // The shares are empty on all processes but the first, and the test keeps them from
            // being indexed there.
            if (!(sub > nodata) || subbasinGlacierShares.empty()) continue;
            const double g = std::clamp(glacierFraction[row][col], 0.0, 1.0);
            glaciershare& share = subbasinGlacierShares[subbasinIndex[zoneCodeOf(sub)]];
            share.glacierCells += g;
            share.openCells += 1 - g;
        }
    }
    // This comes after the evaluation, because the list works on both balance grids. On the
    // glacier the balance keeps running, and its difference from the new reference is the change
    // since this date. Cells without a glacier go to 0 in both grids, so ice that grows there
    // later starts without an old balance.
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!ownCell(row, col)) continue;
            if (glacierFraction[row][col] > 0) {
                oldMassBalance[row][col] = massBalance[row][col];
            } else {
                oldMassBalance[row][col] = massBalance[row][col] = 0;
            }
        }
    }
}
