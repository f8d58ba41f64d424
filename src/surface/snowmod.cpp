// schneemodellklasse: snow module set-up, the snow time step and its statistics.
#include "surface/snowmod.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "core/tracerentry.h"
#include "core/vecmath.h"
#include "surface/lakesection.h"
#include "surface/snowholding.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"

namespace {

// These method numbers bring in the slide pass. They make bindInputs ask for slide fractions and
// the slope angle, add three statistics and their grids, and let runTimeStep call slidePass on
// process 0. On that process construct also widens the module's own grids to every row. A number
// added here takes part in all of these at once.
bool isSlideMethod(int m) { return (m >= 6 && m <= 9) || m == 12 || m == 14; }
// This set overlaps with the slide methods but does not follow from them: 7, 9 and 14 are in both,
// 10, 11 and 13 redistribute snow without slides, and 6, 8 and 12 slide without a deposition
// index. A method outside it does not bind depositionIndex, and a null index counts as 0 in the
// split of the input.
bool hasDepositionIndex(int m) {
    return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14;
}

}  // namespace

// The work is done in construct, run through guardConstruction together with status. The section
// name is put in brackets first, so "abc" becomes "[abc]", the form used in the labels and
// messages of readSection.
schneemodellklasse::schneemodellklasse(const ModelSetup& setup, const std::string& sectionName,
                                       int& status)
    : teilmodellklasse(setup, sectionName, status, 1, true) {
    guardConstruction(status, [&] { construct("[" + sectionName + "]"); });
}

// The answer decides which instantiation of runCall, computeCell and computeRow is used, which
// meteorological grids are bound, and whether the two temperature grids and their statistics
// exist. The energy balance code reads humidity, cloudiness, radiation and the pack temperatures
// without null tests, so this list and bindInputs must agree.
bool schneemodellklasse::energyBalance() const {
    const int m = params.method;
    return m == 5 || m == 6 || m == 7 || m == 11;
}

// The order matters: the method read by readSection decides how many rows the own grids cover,
// which statistics are created, and which grids bindInputs and registerGrids ask for. Nothing that
// depends on params.method may move ahead of readSection.
void schneemodellklasse::construct(const std::string& section) {
    // Without a grid table, or with the module switched off, active_ is not set. The public
    // methods test it and then do nothing or return null, so an inactive object can be called like
    // an active one.
    if (gridTable == nullptr || flowControl == 0) return;
    *diag << "file "
          << "snowmod"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    elevationGrid = (*gridTable)[2].data;
    rankZones(subbasinGrid, subbasinTable, subbasinIndex, subbasinCount, maxSubbasinCode);
    bindProcessGrids();
    vegetationLayers = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
    // Vegetation layers are counted from 1, so the vector has one entry more than there are layers
    // and entry 0 stays null. With 3 layers it holds 4 entries, of which 1 to 3 are filled by
    // bindInputs.
    landuseGrids.assign(static_cast<size_t>(vegetationLayers) + 1, nullptr);
    gridFirstRow_ = firstRow;
    gridLastRow_ = lastRow;

    readSection(section);
    // Slides move snow across row borders, so the process that runs slidePass needs own grids over
    // rows 1 to nrows. The other processes, and the methods without slides, keep the range
    // firstRow to lastRow set above.
    if (isSlideMethod(params.method) && processNumber == 0) {
        wholeGrid_ = true;
        gridFirstRow_ = 1;
        gridLastRow_ = nrows;
    }
    // The member is cleared before the close, so that no later clean-up finds a pointer to a
    // stream that fclose has already released. This holds on the failing path too, because fclose
    // ends the stream's life even when it reports an error.
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: cannot close " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    active_ = true;
    createStatistics();
    bindInputs();
    registerGrids();
    // The check runs once, after all parameters are read. With T0 = 1.5 and T0R = 0.5 the run goes
    // on with both at 1.5; equal thresholds are accepted without a message.
    if (params.T0 > params.T0R) {
        *diag
            << "ERROR: \n-----------------------------------------------------------------------\n"
            << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
            << "   because these thresholds are contradicting each other, T0R was set to T0!    "
               "                \n"
            << "-----------------------------------------------------------------------"
            << "[end-entry]";
        params.T0R = params.T0;
    }
    // The flag turns 1 in setQg. Until then deleteModule does not write the storage content, so a
    // run that ends during set-up leaves no state behind.
    initialised = 0;
    if (hruMode) {
        if (hruGrid == nullptr)
            hruGrid = (*gridTable)[getGridIndex("HydrologicResponseUnits")].data;
        if (masterHruGrid == nullptr)
            masterHruGrid = (*gridTable)[getGridIndex("MasterHydrologicResponseUnits")].data;
    }
}

// A method outside 1 to 14 has no step: the run stops here rather than running
// without snow.
void schneemodellklasse::refuseUnsupported(const std::string& section) {
    // It is called straight after the method number is read and before the parameters, because the
    // number decides how much of the section follows. A later check would report a wrong method as
    // some unreadable parameter.
    const int m = params.method;
    if (m < 1 || m > 14) {
        *diag << "FATAL: error in control file, method for " << section << " is " << m
              << ", allowed are the snow methods 1 to 14"
              << "[end-entry]";
        throwCode(errorcode::kControlFileValue);
    }
}

// The section is read strictly in sequence: the labels serve the messages, while the position in
// the file decides which value goes where. Swapping two lines here, or two rows of a table,
// therefore assigns values to the wrong parameter without any notice.
void schneemodellklasse::readSection(const std::string& section) {
    SnowParameters& p = params;
    std::string rest;
    readValue(controlFile, p.method, "method for " + section, rest);
    refuseUnsupported(section);
    const struct {
        double* target;
        const char* label;
    } numbers[] = {{&p.transzone, "transzone for "},
                   {&p.T0R, "T0R for "},
                   {&p.T0, "T0 for "},
                   {&p.CWH, "CWH for "},
                   {&p.CRFR, "CRFR for "},
                   {&p.C0, "C0 for "},
                   {&p.C1, "C1 for "},
                   {&p.C2, "C2 for "},
                   {&p.z0, "z0 for "},
                   {&p.RMFMIN, "RMFMIN for "},
                   {&p.RMFMAX, "RMFMAX for "},
                   {&p.ALBsnow_min, "ALBsnow_min for "},
                   {&p.ALBsnow_max, "ALBsnow_max for "}};
    for (const auto& n : numbers) readValue(controlFile, *n.target, n.label + section, rest);

    auto grid = [&](Output o, const char* label) {
        readValue(controlFile, outputs_[o].gridName, label + section, rest);
    };
    auto code = [&](Output o, const char* label) {
        readValue(controlFile, outputs_[o].writeCode, label + section, rest);
    };
    auto statistics = [&](Output o, const char* label) {
        readTwoValues(controlFile, outputs_[o].statisticsName, outputs_[o].statisticsCode,
                      label + section, rest);
    };
    // Most outputs come as grid name, write code, statistics, but there are exceptions. The albedo
    // has statistics alone, since its grid is bound by bindInputs instead of created here; the
    // solid and liquid storages have no statistics; and the total storage lists its statistics
    // before its grid name.
    grid(kRain, "Name of the rain-grid for ");
    code(kRain, "Writegrid of rain-grid for ");
    statistics(kRain, "Name of the rain statistics for ");
    grid(kSnow, "Name of the snow grid for ");
    code(kSnow, "Writegrid of the snow grid for ");
    statistics(kSnow, "Name of the snow statistics for ");
    grid(kSnowDays, "Name of the snowdays grid for ");
    code(kSnowDays, "Writegrid of the snowdays grid for ");
    statistics(kSnowDays, "Name of the snowdays statistics for ");
    grid(kSnowAge, "Name of the snow age grid for ");
    code(kSnowAge, "Writegrid of the snow age grid for ");
    statistics(kSnowAge, "Name of the snow age statistics for ");
    statistics(kAlbedo, "name of the albedo statistics for ");
    grid(kOutflow, "Name of the snow outflow grid for ");
    code(kOutflow, "Writegrid of the snow outflow grid for ");
    statistics(kOutflow, "Name of the snow outflow statistics for ");
    grid(kMeltOnly, "Name of the snow melt only outflow grid for ");
    code(kMeltOnly, "Writegrid of the snow melt only outflow grid for ");
    statistics(kMeltOnly, "Name of the snow melt only outflow statistics for ");
    grid(kSolid, "Name of the snow storage grids for ");
    code(kSolid, "Writegrid of the snow storage grids for ");
    grid(kLiquid, "Name of the liquid storage grids for ");
    code(kLiquid, "Writegrid of the liquid storage grids for ");
    statistics(kTotal, "Name of the total snow storage statistics for ");
    grid(kTotal, "name of the total snow storage grid for ");
    code(kTotal, "Writegrid of the total snow storage grid for ");
    readValue(controlFile, readGridFlag, "readgrid forr storage grids for " + section, rest);
    // The shorter section of methods 1 to 4 ends here. The outputs and bounds below keep their
    // initial values for these methods, and the code that uses them is guarded by energyBalance or
    // isSlideMethod.
    if (p.method <= 4) return;

    std::string line;
    // The first line of the additional block is read as raw text, so that a section that ends too
    // early gives a message about this block. A line of fewer than two characters counts as
    // absent.
    readRestOfLine(controlFile, line);
    if (line.size() + 1 < 3) {
        *diag << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from "
              << controlFilePath << "[end-entry]";
        throwCode(errorcode::kSnowEnergyBalanceBlock);
    }
    {
        // The grid name is the first word of the line: leading blanks are skipped and the name
        // ends at the next blank, tab or carriage return, or at the end of the line. From "
        // tsnow.grd  # note" it takes "tsnow.grd". A line of blanks gives an empty name.
        const size_t at = line.find_first_not_of(" \t\r");
        const size_t end = line.find_first_of(" \t\r", at);
        outputs_[kPackTemperature].gridName =
            at == std::string::npos ? ""
                                    : line.substr(at, end == std::string::npos ? end : end - at);
    }
    code(kPackTemperature, "Writegrid of the snow pack temperature grid for ");
    statistics(kPackTemperature, "Name of the snow pack temperature statistics for ");
    grid(kSurfaceTemperature, "Name of the snow surface temperature grid for ");
    code(kSurfaceTemperature, "Writegrid of the snow surface temperature grid for ");
    statistics(kSurfaceTemperature, "Name of the snow surface temperature statistics for ");
    grid(kInputMass, "Name of the input mass grid for ");
    code(kInputMass, "Writegrid of the input mass grid for ");
    statistics(kInputMass, "Name of the input mass statistics for ");
    grid(kMobileMass, "Name of the mobile mass grid for ");
    code(kMobileMass, "Writegrid of the mobile mass grid for ");
    statistics(kMobileMass, "Name of the mobile mass statistics for ");
    grid(kDeposition, "Name of the deposition grid for ");
    code(kDeposition, "Writegrid of the deposition grid for ");
    statistics(kDeposition, "Name of the deposition statistics for ");
    // Each value is checked right after it is read.
    const struct {
        double* target;
        const char* label;
        // The predicate returns true for a value that must be refused. The lambdas capture
        // nothing, so they convert to plain function pointers and the table needs no further
        // storage.
        bool (*bad)(double);
        const char* message;
        int code;
    } bounded[] = {
        {&p.maxDepositionSlope, "maximum slope for deposition for ",
         [](double v) { return v < 0 || v > 90; },
         "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ",
         errorcode::kDepositionSlope},
        {&p.maxDepositionFactor, "maximum deposition factor for ", [](double v) { return v <= 0; },
         "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
         errorcode::kDepositionFactor},
        {&p.minSlideSlope, "minimum slope for slides for ",
         [](double v) { return v <= 0 || v > 90; },
         "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ",
         errorcode::kSlideSlope},
        {&p.slideMassFrac, "slide mass fraction for ", [](double v) { return v <= 0 || v > 1; },
         "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ",
         errorcode::kSnowParameterBounds},
        {&p.LWINcorr, "incoming long wave radiation correction factor for ",
         [](double v) { return v <= 0 || v > 3; },
         "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
         "bounds of (0...3.0]. Here: ",
         errorcode::kSnowParameterBounds},
        {&p.LWOUTcorr, "outgoing long wave radiation correction factor for ",
         [](double v) { return v <= 0 || v > 3; },
         "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
         "bounds of (0...3.0]. Here: ",
         errorcode::kSnowParameterBounds},
    };
    // The run stops at the first value out of range, with the error code of its row. For the slide
    // mass fraction, 0 is refused and 1 is accepted; for the deposition slope both 0 and 90 pass.
    for (const auto& b : bounded) {
        readValue(controlFile, *b.target, b.label + section, rest);
        if (b.bad(*b.target)) {
            *diag << b.message << *b.target << "[end-entry]";
            throwCode(b.code);
        }
    }
}

// Statistics are created for the outputs that the chosen method fills. For an output that is left
// out, the file pointer stays empty, and the code that later adds, stores, flushes or frees tests
// that pointer instead of the method.
void schneemodellklasse::createStatistics() {
    const struct {
        Output output;
        const char* header;
        int precision;
    } table[] = {
        {kOutflow, "snow_melt_(effective_outflow_from_snow_cover)___", 4},
        {kMeltOnly, "snow_melt_only(effective_outflow_from_snow_cover)___", 4},
        {kTotal, "snow_storage_in_mm___", 3},
        {kSnowDays, "snow_days____", 3},
        {kSnowAge, "snow_age____", 3},
        {kSnow, "p_snow____", 3},
        {kRain, "p_rain____", 3},
        {kAlbedo, "albedo____", 3},
        {kPackTemperature, "snowtemp____", 3},
        {kSurfaceTemperature, "surftemp____", 3},
        {kInputMass, "input_mass____", 3},
        {kMobileMass, "mobile_mass____", 3},
        {kDeposition, "deposition____", 3},
    };
    for (const auto& t : table) {
        // The two temperatures belong to the energy balance and the three mass outputs to the
        // slide methods, the same conditions under which their grids are registered. A statistic
        // without its grid would have nothing to add.
        if ((t.output == kPackTemperature || t.output == kSurfaceTemperature) && !energyBalance())
            continue;
        if ((t.output == kInputMass || t.output == kMobileMass || t.output == kDeposition) &&
            !isSlideMethod(params.method))
            continue;
        const SnowOutput& out = outputs_[t.output];
        createModuleStatistic(statistics_[t.output], out.statisticsName, out.statisticsCode,
                              t.precision, t.header, name);
    }
}

// Inputs are bound as pointers into the grid table, so the module sees what other modules write
// there during the run. Each condition here has a counterpart in the step: a grid that a method
// does not need stays unbound, and bindRow turns it into a null row pointer.
void schneemodellklasse::bindInputs() {
    const int m = params.method;
    // Positions in use start above 0, so 0 or less stands for a grid that was not found and gives
    // null. An optional input is told apart from a present one by this null alone.
    auto data = [&](int position) { return position > 0 ? (*gridTable)[position].data : nullptr; };
    auto required = [&](const std::string& n) { return data(getGridIndex(n)); };
    auto optional = [&](const std::string& n) { return data(findGrid(n, false)); };
    albedoGrid = required("albedo");
    snowEvaporation = optional("snow_evaporation");
    for (int k = 1; k <= vegetationLayers; ++k)
        landuseGrids[k] = required("landuse" + std::to_string(k));
    // One of the two grids is enough to switch the glacier part on. The flag is kept because the
    // glacier section is read now, while the glacier grids are registered later, after the snow
    // grids.
    if (findGrid("ice_firn", false) > 0 || findGrid("GlacierizedCells", false) > 0) {
        glaciersPresent_ = true;
        readGlacierSection();
    }
    if (m == 4) vaporPressure = required("vapor_pressure");
    // The pure index methods 1, 8, 9 and 10 run without wind. The other methods require the grid,
    // and runCall then passes its value on whenever the row pointer is set.
    if (m != 1 && m != 8 && m != 9 && m != 10) windSpeed = required("wind_speed");
    temperatureGrid = data(getGridIndexOf3("corr_temperature", "temperature", "temperature_14"));
    // A step longer than 720 minutes is computed in a night and a day part, which needs a night
    // temperature. With shorter steps both pointers name the same grid, so the night pointer is
    // still usable.
    nightTemperatureGrid = timeInterval > 720 ? required("temperature_night") : temperatureGrid;
    if (isSlideMethod(m)) {
        for (int k = 1; k <= 4; ++k)
            slideFraction[k] = required("slidefraction" + std::to_string(k));
        slopeAngle = required("slope_angle");
    }
    if (hasDepositionIndex(m)) depositionIndex = required("deposition_index");
    if (energyBalance()) {
        cloudiness = required("cloudiness");
        airHumidity = required("air_humidity");
        globalRadiation = required("AspectCorrectedGlobalRadiation");
        surfaceTemperature = optional("surfacetemperature");
    }
}

// A cell belongs to this process when it has a zone and, if the region grid exists, carries this
// process's number. Without a region grid one process owns all cells that have a zone.
bool schneemodellklasse::ownCell(int row, int col) const {
    if (zoneGrid[row][col] == nodata) return false;
    return !mpiRegionsGrid || mpiRegionsGrid[row][col] == processNumber;
}

// With response units, the model runs on the master cells and copyFromMasterCellsRows fills the
// others. Statistics over all owned cells therefore test ownCell, and sums over computed cells
// test this one.
bool schneemodellklasse::computedCell(int row, int col) const {
    return ownCell(row, col) && (!hruMode || masterHruGrid[row][col] != nodata);
}

// The same test on bound row pointers, for the inner loops. It must give the same answer as the
// version by row and column, since the rows are computed with this one while addStatistics uses
// the other.
bool schneemodellklasse::computedCell(const RowData& r, int col) const {
    if (r.zone[col] == nodata) return false;
    if (r.regions && r.regions[col] != processNumber) return false;
    return !hruMode || r.masterHru[col] != nodata;
}

// All matrix rows are looked up once per row, and a missing matrix gives a null pointer. The step
// code tests these pointers where a grid is optional and relies on them where bindInputs or
// registerGrids has made sure of the grid. The pointers are good for this row alone and must be
// bound again after a grid is replaced.
schneemodellklasse::RowData schneemodellklasse::bindRow(int row) const {
    auto in = [row](Matrix m) -> const double* { return m ? m[row] : nullptr; };
    auto out = [row](Matrix m) -> double* { return m ? m[row] : nullptr; };
    RowData r;
    r.row = row;
    r.zone = in(zoneGrid);
    r.regions = in(mpiRegionsGrid);
    r.masterHru = hruMode ? in(masterHruGrid) : nullptr;
    r.temperature = in(temperatureGrid);
    r.nightTemperature = in(nightTemperatureGrid);
    r.elevation = in(elevationGrid);
    r.landuse = landuseGrids.size() > 1 ? in(landuseGrids[1]) : nullptr;
    r.deposition = in(depositionIndex);
    r.wind = in(windSpeed);
    r.vapor = in(vaporPressure);
    r.humidity = in(airHumidity);
    r.cloudiness = in(cloudiness);
    r.radiation = in(globalRadiation);
    r.surfaceTemperature = in(surfaceTemperature);
    r.radiationCorrection = in(radiationCorrection);
    // The lake codes are hidden while the lake model is off. snowShareAt tests this pointer before
    // it reads the ponding, so the switch is applied in this one place.
    r.lakeCodes = lakeFlowControl != 0 ? in(lakeCodes) : nullptr;
    r.ponding = in(pondingStorage);
    r.input = out(waterInput);
    r.albedo = out(albedoGrid);
    r.S = out(solidStorage);
    r.L = out(liquidStorage);
    r.total = out(totalStorage);
    r.days = out(snowDays);
    r.age = out(snowAge);
    r.snowIn = out(snowFraction);
    r.rainIn = out(rainFraction);
    r.outflow = out(outflow);
    r.meltOnly = out(meltOnly);
    r.TS = out(packTemperature);
    r.Ts = out(surfaceTemperatureState);
    r.evaporation = out(snowEvaporation);
    return r;
}

// One entry point covers both starts of a state grid: created with a start value, or read from the
// file of an earlier run. A created grid covers the rows gridFirstRow_ to gridLastRow_, while one
// that is read is registered over rows 1 to nrows.
Matrix schneemodellklasse::registerOwnGrid(int position, const SnowOutput& out,
                                           const std::string& internalName, bool fromFile,
                                           bool wholeRows, double inside) {
    if (!fromFile)
        return createOwnGrid(position, out, internalName, zoneGrid, inside, gridFirstRow_,
                             gridLastRow_);
    Matrix data = nullptr;
    // A nonzero inside value marks a temperature grid, and the arguments of readGrid differ for
    // the two kinds. A caller that passed 0 for a temperature would have it read like a storage.
    const bool temperature = inside != 0;
    readGrid(out.gridName, &data, 1, true, !temperature, temperature ? inside : 0, !temperature,
             wholeRows && wholeGrid_, 0, false);
    registerGrid(position, out.gridName, data, nullptr, 1, internalName, out.writeCode, 1, nrows);
    keepOwnGrid(position, 1, nrows);
    return data;
}

// Grids take table positions in the order of these calls, starting at the first free one. The
// order thus fixes where each grid lies in the table, and the storages come first because the
// later parts of the module work on them.
void schneemodellklasse::registerGrids() {
    int position = gridTable->firstFree();
    if (position > GridTable::kLastUsable) {
        *diag << "FATAL: no free grid left. Please contact the author to set the number of "
                 "available grids to a larger number "
              << 1000 << "[end-entry]";
        throwCode(errorcode::kNoFreeGrid);
    }
    const bool fromFile = readGridFlag == 1;
    // The lambda records the position before it moves on, and writeOutputs later finds the grid by
    // that record. An output that is never registered has no valid entry, which is why
    // writeOutputs repeats the conditions used here.
    auto next = [&](Output o, const std::string& internalName, bool file, bool whole,
                    double inside) {
        positions_[o] = position;
        return registerOwnGrid(position++, outputs_[o], internalName, file, whole, inside);
    };
    solidStorage = next(kSolid, "snowstorage_solid", fromFile, true, 0);
    liquidStorage = next(kLiquid, "snowstorage_liquid", fromFile, true, 0);
    totalStorage = next(kTotal, "snow_storage_total", fromFile, true, 0);
    snowDays = next(kSnowDays, "days_snow", fromFile, false, 0);
    snowAge = next(kSnowAge, "snow_age", fromFile, false, 0);
    if (energyBalance()) {
        // Read with the default 273.16; created, they start unset everywhere.
        packTemperature = next(kPackTemperature, "snowtemp", fromFile, false,
                               fromFile ? snow::kMeltingPoint : nodata);
        surfaceTemperatureState = next(kSurfaceTemperature, "surftemp", fromFile, false,
                                       fromFile ? snow::kMeltingPoint : nodata);
    }
    if (isSlideMethod(params.method)) registerSlideGrids(position);
    // These four hold results of a single step, so they are created anew even when the storages
    // are read from files.
    snowFraction = next(kSnow, "snow_fraction", false, false, 0);
    rainFraction = next(kRain, "rain_fraction", false, false, 0);
    outflow = next(kOutflow, "snowcover_outflow", false, false, 0);
    meltOnly = next(kMeltOnly, "melt_from_snowcover", false, false, 0);
    if (glaciersPresent_) registerGlacierGrids(position);
    // Permafrost needs both grids; with one of them missing this part stays off and the cells skip
    // it through the null freeDays pointer.
    if (findGrid("ThawCoeffPermaFrost", false) > 0 && findGrid("PermafrostThawDepth", false) > 0)
        setupPermafrost(position);
    // Without the evapotranspiration module the energy balance keeps its evaporation in
    // a grid of its own.
    if (energyBalance() && snowEvaporation == nullptr) {
        // This output has a name and nothing else set, and its position is not recorded in
        // positions_, so writeOutputs passes it by. The free position is asked for again, because
        // the glacier and permafrost grids may have taken some since the start of the method.
        SnowOutput own;
        own.gridName = "snow_evaporation";
        const int at = gridTable->firstFree();
        if (at > GridTable::kLastUsable) throwCode(errorcode::kNoFreeGrid);
        snowEvaporation = registerOwnGrid(at, own, "snow_evaporation", false, false, 0);
    }
}

void schneemodellklasse::setRadiationCorrection(Matrix grid) {
    if (active_) radiationCorrection = grid;
}

Matrix schneemodellklasse::getSolidSnowStorage() { return active_ ? solidStorage : nullptr; }

// Besides storing the table, this marks the set-up as complete, which is what lets deleteModule
// save the storages at the end.
void schneemodellklasse::setQg(double** table) {
    if (!active_) return;
    Qg = table;
    initialised = 1;
}

// The caller gets a pointer into the module's own vector, so it stays valid no longer than that
// vector. Null means an inactive module, no glaciers or an empty list; the flags behind the
// pointer are reset at the start of each step.
const unsigned char* schneemodellklasse::getGlacierRunoffSubbasins() {
    return active_ && glacierFraction && !glacierRunoffWritten.empty() ? glacierRunoffWritten.data()
                                                                       : nullptr;
}

int schneemodellklasse::getSnowMethod() { return flowControl > 0 ? params.method : 0; }

// The factor moves between RMFMIN and RMFMAX with the day of the year. runTimeStep takes it once
// per step and puts it into step_, so the cells do not compute it again.
double schneemodellklasse::computeSeasonalMeltFactor(long day, long month) {
    return snow::seasonalFactor(params.RMFMIN, params.RMFMAX,
                                snow::dayOfYear(day, month, daysPerMonth));
}

double schneemodellklasse::computeSaturationVaporPressureIce(double t) {
    return snow::saturationVaporPressureIceRadiation(t);
}

// The input grid is bound on the first call. A later call can still change the order flag, but it
// keeps the grid, so both must be right the first time.
void schneemodellklasse::selectWaterInput(bool interceptionRunsFirst) {
    if (!active_) return;
    interceptionFirst = interceptionRunsFirst;
    if (waterInput) return;
    if (interceptionFirst)
        bindThroughfallInput();
    else
        waterInput = (*gridTable)[getGridIndex("precipitation")].data;
}

void schneemodellklasse::bindThroughfallInput() {
    waterInput =
        (*gridTable)[getGridIndexOf3("throughfall0", "precipitation", "ungueltiger_Name")].data;
}

// The section is read into a local set of grids and three of them are kept. Until this has run
// with a nonzero flow control, snowShareAt treats all cells as land.
void schneemodellklasse::readLakeModel(const std::string& sectionText) {
    if (!active_) return;
    LakeGrids lakes;
    readLakeSection(*this, sectionText, lakes, [] {});
    lakeFlowControl = lakes.flowControl;
    lakeCodes = lakes.lakeCodes;
    pondingStorage = lakes.pondingStorage;
}

void schneemodellklasse::initTracers(int& status, int count, tracerentry* table,
                                     statisticview* references, int referenceCount) {
    status = 0;
    if (!active_) return;
    initTracersWithInputs(status, count, table, references, referenceCount, "irrigation", "input",
                          nullptr);
}

void schneemodellklasse::clearTracers() {
    if (active_) teilmodellklasse::clearTracers();
}

// Buffered lines are written out while the statistics stay open, so the run can go on afterwards.
// deleteModule does the same for the snow statistics and then frees them.
void schneemodellklasse::flushStatistics() {
    if (!active_) return;
    for (Statistic& s : statistics_)
        if (s.file) s.file->writeBuffer();
    for (Statistic& s : glacierStatistics_)
        if (s.file) s.file->writeBuffer();
}

// The order counts: the storage content is written while the grids and the file name still exist,
// then statistics and grids are released, and the pointers into them are set to null last.
// Clearing active_ makes a second call skip all this and go straight to the base class.
void schneemodellklasse::deleteModule() {
    if (active_) {
        if (initialised) writeStorageContent(true);
        for (Output o :
             {kOutflow, kMeltOnly, kTotal, kSnowDays, kSnowAge, kSnow, kRain, kAlbedo,
              kPackTemperature, kSurfaceTemperature, kInputMass, kMobileMass, kDeposition}) {
            Statistic& s = statistics_[o];
            if (s.file) {
                s.file->writeBuffer();
                s.file->freeMemory();
            }
            s.file.reset();
            s.zones.clear();
        }
        releaseOwnGrids();
        releaseGlacierData();
        slideOrder_.clear();
        slideNeighbours_.clear();
        slideRounds_.clear();
        slideRoundStarts_.clear();
        maxDeposition = elevOrderRow = elevOrderCol = nullptr;
        inputMass = mobileMass = depositionGrid = nullptr;
        storageFileName.reset();
        landuseGrids.clear();
        solidStorage = liquidStorage = totalStorage = snowDays = snowAge = nullptr;
        packTemperature = surfaceTemperatureState = nullptr;
        snowFraction = rainFraction = outflow = meltOnly = nullptr;
        active_ = false;
    }
    modelobject::deleteModule();
}

// ---------------------------------------------------------------------------------------
// The time step.

double schneemodellklasse::computeSnowCell(int row, int col, double& snowShare, double& S,
                                           double& L, double t, double w, double& total, double& TS,
                                           double& Ts, double& evaporation, bool noSplit) {
    return pointModel(row, col, snowShare, S, L, t, w, total, TS, Ts, evaporation, noSplit);
}

double schneemodellklasse::pointModel(int row, int col, double& snowShare, double& S, double& L,
                                      double t, double w, double& total, double& TS, double& Ts,
                                      double& evaporation, bool noSplit) {
    return pointModel(bindRow(row), col, snowShare, S, L, t, w, total, TS, Ts, evaporation,
                      noSplit);
}

// This is the model for one call on one cell: find the split into snow and rain, then run the melt
// with weight w. It changes the pack passed by reference and returns the melt, but leaves it to
// the caller to take that melt out of the pack and to compute the outflow.
double schneemodellklasse::pointModel(const RowData& r, int col, double& snowShare, double& S,
                                      double& L, double t, double w, double& total, double& TS,
                                      double& Ts, double& evaporation, bool noSplit) {
    snow::CallInput in;
    in.t = t;
    in.P = r.input[col];
    // With noSplit the call takes the snow and rain already stored for this cell, and snowShare is
    // left as the caller passed it. Without a preceding call that did split, these two grids hold
    // older values.
    if (noSplit) {
        in.snowIn = r.snowIn[col];
        in.rainIn = r.rainIn[col];
    } else {
        snowShare = snowShareAt(r, col, t);
        snow::splitInput(in, snowShare, r.deposition ? r.deposition[col] : 0);
        r.snowIn[col] = in.snowIn;
        r.rainIn[col] = in.rainIn;
    }
    if (energyBalance()) return runCall<true>(r, col, in, w, S, L, total, TS, Ts, evaporation);
    return runCall<false>(r, col, in, w, S, L, total, TS, Ts, evaporation);
}

// On a lake cell with ponded water the share is 0, so the whole input counts as rain and no snow
// cover builds up on the open water. A lake cell that has run dry follows the temperature like any
// other.
double schneemodellklasse::snowShareAt(const RowData& r, int col, double t) const {
    const bool lake = r.lakeCodes && r.lakeCodes[col] > 0 && r.ponding[col] > 0;
    return lake ? 0 : snow::snowShare(t, params.T0R, params.transzone);
}

// The flag is a template parameter so that the index methods carry no test for energy balance
// inputs in their inner loop. For them the temperatures TS and Ts still pass through the pack, and
// the callers in computeCell give scratch variables for them.
template <bool EnergyBalance>
double schneemodellklasse::runCall(const RowData& r, int col, snow::CallInput& in, double w,
                                   double& S, double& L, double& total, double& TS, double& Ts,
                                   double& evaporation) const {
    if (r.wind) in.wind = r.wind[col];
    if (r.vapor) in.vaporPressure = r.vapor[col];
    if constexpr (EnergyBalance) {
        in.humidity = r.humidity[col];
        in.cloudiness = r.cloudiness[col];
        in.radiation = r.radiation[col];
        in.albedo = r.albedo[col];
        // The surface temperature may come in degrees Celsius or in kelvin. A value below 100 is
        // taken as Celsius and raised by the melting point, so 5 becomes 278.16, while 278 is used
        // as it is.
        if (r.surfaceTemperature) {
            const double v = r.surfaceTemperature[col];
            in.surfaceTemperature = v < 100 ? v + snow::kMeltingPoint : v;
        }
    }
    if (r.radiationCorrection) in.radiationCorrection = r.radiationCorrection[col];
    // The pack is a local copy that is written back after the call. The melt is returned and not
    // subtracted here, because a step of two parts adds up both melts before endOfStep settles the
    // cell.
    snow::Pack pack{S, L, total, TS, Ts};
    // Only the energy balance needs the elevation (the wet-bulb pressure).
    const double elevation = EnergyBalance ? r.elevation[col] : 0;
    const double melt = snow::meltCall(params, step_, in, w, pack, evaporation, elevation);
    S = pack.S;
    L = pack.L;
    total = pack.total;
    TS = pack.TS;
    Ts = pack.Ts;
    return melt;
}

// The complete step of one cell: albedo for the energy balance, tracers into the snow, one or two
// model calls, the close of the step, the glacier part, permafrost, the new albedo, and last the
// tracers in the outflow. S and L are worked on as locals and stored near the end. Rows run in
// parallel, so a cell may write to its own row only.
template <bool EnergyBalance>
void schneemodellklasse::computeCell(const RowData& r, const GlacierRowData& gr, int col,
                                     const snow::StepSettings& step, long day, long month,
                                     long year) {
    const int row = r.row;
    const SnowParameters& p = params;
    const double t = r.temperature[col];
    double S = r.S[col], L = r.L[col];
    double total = S + L;
    // The old albedo is kept because the energy balance overwrites the grid below. Should the snow
    // melt away on a cell without a land-use class, groundAlbedo returns this value; otherwise the
    // snow's albedo would stay on bare ground.
    const double albedoBefore = r.albedo[col];
    // Only the energy balance uses the albedo at the start of the step; the others
    // would overwrite it unread.
    if constexpr (EnergyBalance)
        r.albedo[col] = total > 2.5 ? snow::snowAlbedo(p, r.age[col], t)
                                    : groundAlbedo(r, col, albedoBefore, day, month, year);

    double g = 0;
    if (gr.fraction) {
        // The fraction is limited to 0 to 1 for the decision whether the cell is glacier, while
        // the old fraction keeps the value as given. Ice and firn melt are reset first, so that a
        // cell without glacier shows 0 and not the last step's melt.
        g = std::clamp(gr.fraction[col], 0.0, 1.0);
        gr.ice[col] = 0;
        gr.firn[col] = 0;
        if (gr.oldFraction) gr.oldFraction[col] = gr.fraction[col];
    }
    if (gr.meltG) gr.meltG[col] = 0;
    const bool onGlacier = g > 0;

    // Every call splits the input as it came; the input grid is raised once, by the
    // redistributed snow the calls stored.
    const double P = r.input[col];
    double input = P, out = 0;
    snow::CellEnd end;
    // Glacier methods below 13 treat the cell as a whole in computeGlacierCell. From 13 on, the
    // snow outside the glacier goes through the normal calls and the glacier part gets a pack of
    // its own further down.
    if (onGlacier && glacier.method < 13) {
        r.outflow[col] = r.meltOnly[col] = 0;
        computeGlacierCell(r, gr, col, S, L, step);
        out = r.outflow[col];
        // The pack holds its liquid already: no further melt or outflow here.
        end = snow::endOfStep(p, step.stepsPerDay, S, L, 0, t, input, r.age[col]);
    } else {
        // Tracers: decay, then the input mixes into the snow water (evaporating tracers as
        // concentrations, the others as amounts); not on glacier cells.
        for (int tr = 1; tr <= tracerCount && !onGlacier; ++tr) {
            // The decay applies in each step, also a dry one; the mixing needs input. The storages
            // S and L are still those from before the input, which the mixture needs: 10 of snow
            // water and P = 5 are mixed as 10 to 5. An amount simply grows by P times its
            // concentration.
            const moduletracer& tracer = moduleTracers[tr];
            double& stored = tracer.storageGrid[row][col];
            stored *= tracer.decayFactor;
            if (P <= 0) continue;
            const double cIn = tracer.inputConcentration[row][col];
            if (tracerTable[tr].evaporating)
                stored = mixedConcentration(stored, cIn, S + L, P);
            else
                stored += P * cIn;
        }
        const double di = r.deposition ? r.deposition[col] : 0;
        // The index methods have no temperature grids, so r.TS and r.Ts are null there. The
        // references then point to scratch values and the calls can be written once for both
        // cases.
        double scratchTS = nodata, scratchTs = nodata;
        double& TS = EnergyBalance ? r.TS[col] : scratchTS;
        double& Ts = EnergyBalance ? r.Ts[col] : scratchTs;
        double melt = 0, evaporation = 0, storedSnow = 0, storedRain = 0, deposition = 0;
        // Each call's split, for the calls on the glacier part of the cell.
        double splitSnow[2] = {0, 0}, splitRain[2] = {0, 0};
        int calls = 0;
        // One model call with its weight in the step. The input P is not reduced between calls:
        // the weight takes the share, so with weights 0.4 and 0.6 both calls see the full P and
        // together store it once. S, L and the temperatures carry over from the first call to the
        // second.
        auto call = [&](double temperature, double w) {
            snow::CallInput in;
            in.t = temperature;
            in.P = P;
            const double share = snowShareAt(r, col, temperature);
            snow::splitInput(in, share, di);
            splitSnow[calls] = in.snowIn;
            splitRain[calls] = in.rainIn;
            ++calls;
            double e = 0;
            melt += runCall<EnergyBalance>(r, col, in, w, S, L, total, TS, Ts, e);
            evaporation += e;
            storedSnow += w * in.snowIn;
            storedRain += w * in.rainIn;
            // This is the snow added by redistribution. With P = 10, di = 0.2 and weight 1, a snow
            // share of 0.5 gives 1 * 0.2 * 0.5 * 10 = 1, and the input becomes 11. A negative
            // index takes snow away by the same formula.
            deposition += w * di * share * P;
        };
        // The night comes before the day, so that the day's call starts from the pack the night
        // left. Swapping the two would change the results, since each call works on the state of
        // the one before. The glacier part below repeats the same order.
        const bool twoParts = timeInterval > 720;
        if (twoParts) {
            call(r.nightTemperature[col], nightFraction);
            call(t, dayFraction);
        } else {
            call(t, 1);
        }
        // Without redistribution the input stays as it came.
        input = P + deposition;
        if (r.deposition) r.input[col] = input;
        if constexpr (EnergyBalance) r.evaporation[col] = evaporation;

        // The melt of all calls is settled here at once, and the pack takes its final values for
        // the step. The age passed in is still the one from before the step, since r.age is
        // written further down.
        end = snow::endOfStep(p, step.stepsPerDay, S, L, melt, t, input, r.age[col]);
        S = end.S;
        L = end.L;
        out = end.outflow;
        r.outflow[col] = out;
        r.meltOnly[col] = end.meltOnly;
        r.snowIn[col] = storedSnow;
        r.rainIn[col] = storedRain;
        if (onGlacier) {
            // The snow on the glacier part takes the split of the calls above.
            double Sg = gr.Sg[col], Lg = gr.Lg[col], totalG = Sg + Lg;
            double scratchG = nodata, scratchGs = nodata;
            double& TSg = EnergyBalance && gr.TSg ? gr.TSg[col] : scratchG;
            double& Tsg = EnergyBalance && gr.Tsg ? gr.Tsg[col] : scratchGs;
            double meltG = 0, evaporationG = 0;
            // The loop repeats the calls for the glacier's pack with their temperatures and
            // weights and reuses their split, so both parts of the cell receive the same snow and
            // rain. Computing the split again could give a different one if the lake or deposition
            // rules were changed in one place.
            for (int k = 0; k < calls; ++k) {
                snow::CallInput in;
                in.t = twoParts && k == 0 ? r.nightTemperature[col] : t;
                in.P = P;
                in.snowIn = splitSnow[k];
                in.rainIn = splitRain[k];
                const double w = twoParts ? (k == 0 ? nightFraction : dayFraction) : 1;
                double e = 0;
                meltG += runCall<EnergyBalance>(r, col, in, w, Sg, Lg, totalG, TSg, Tsg, e);
                evaporationG += e;
            }
            // The melt cannot exceed the snow that is there: with Sg = 3 and a computed melt of 5,
            // 3 leave the pack. meltIceAndFirn receives the same limited amount, so it knows how
            // much was spent on snow.
            const double mg = std::min(Sg, meltG);
            gr.meltG[col] = snow::meltAndDrain(Sg, Lg, mg, p.CWH);
            if (EnergyBalance && gr.evaporationG) gr.evaporationG[col] = evaporationG;
            gr.Sg[col] = Sg;
            gr.Lg[col] = Lg;
            meltIceAndFirn(r, gr, col, mg, step);
        } else if (gr.Sg) {
            gr.Sg[col] = gr.Lg[col] = 0;
        }
    }
    r.days[col] = end.days;
    r.age[col] = end.age;
    r.S[col] = S;
    r.L[col] = L;
    r.total[col] = end.total;
    if (gr.totalG) gr.totalG[col] = gr.Sg[col] + gr.Lg[col];
    if (gr.freeDays) permafrostCell(gr, col, S + L, step.stepsPerDay);
    // Last: the exp and the land-use lookup are calls that little is live across.
    r.albedo[col] = end.covered ? snow::snowAlbedo(p, end.age, t)
                                : groundAlbedo(r, col, albedoBefore, day, month, year);
    if (onGlacier) return;
    // What leaves with the outflow.
    for (int tr = 1; tr <= tracerCount; ++tr) {
        const moduletracer& tracer = moduleTracers[tr];
        double& stored = tracer.storageGrid[row][col];
        if (tracerTable[tr].evaporating) {
            tracer.fluxGrid[row][col] = stored;
            continue;
        }
        // The outflow takes its share of the amount, limited by the highest concentration. With
        // out = 2, S + L = 8 left and 5 stored, 5 * 2 / 10 = 1 leaves, and the flux grid gets the
        // concentration 0.5. A max_conc of 0.3 limits this to 0.6 leaving. Without outflow nothing
        // leaves, which also avoids dividing by 0.
        const double leaving =
            out > 0 ? std::min(out * tracerTable[tr].max_conc, stored * out / (out + L + S)) : 0;
        stored -= leaving;
        tracer.fluxGrid[row][col] = out > 0 ? leaving / out : 0;
    }
}

// The lookup has three levels: one albedo for the class on this day, a value kept for this cell
// from an earlier step of the same day, and the full search in the land-use table. The kept values
// are written by the thread that computes the row, so no lock is needed.
double schneemodellklasse::groundAlbedo(const RowData& r, int col, double before, long day,
                                        long month, long year) {
    // A cell without a land-use class keeps the albedo it had.
    const double code = r.landuse[col];
    if (code == nodata || !landuseTable) return before;
    const int c = static_cast<int>(code);
    DayAlbedo* kept = nullptr;
    if (c >= 0 && c < static_cast<int>(groundAlbedo_.size())) {
        const GroundAlbedo& g = groundAlbedo_[c];
        if (g.cached) return g.albedo;
        if (g.perCell && !dayAlbedo_.empty() && stepDay_ >= 0)
            kept = &dayAlbedo_[static_cast<size_t>(r.row) * (static_cast<size_t>(ncols) + 1) +
                               static_cast<size_t>(col)];
    }
    const double altitude = r.elevation[col];
    // A kept value counts only while day, class and altitude are unchanged. The altitude is
    // compared by its bits, so the test is exact and a NaN altitude also matches itself instead of
    // forcing a new search each time.
    if (kept && kept->day == stepDay_ && kept->code == c &&
        std::bit_cast<std::uint64_t>(kept->altitude) == std::bit_cast<std::uint64_t>(altitude))
        return kept->albedo;
    const double albedo =
        landuseTable[c].getAlbedo(diag, static_cast<int>(day), static_cast<int>(month),
                                  static_cast<int>(year), 1, r.row, col, altitude);
    if (kept) *kept = {stepDay_, c, altitude, albedo};
    return albedo;
}

// These conditions name all that the fast loop in indexCells leaves out: tracers, the night and
// day parts, lakes, glaciers and permafrost. A new feature of computeCell that touches methods 1
// or 10 needs a condition here, or the fast loop would silently skip it.
bool schneemodellklasse::plainIndexStep() const {
    const int m = params.method;
    return (m == 1 || m == 10) && tracerCount == 0 && timeInterval <= 720 &&
           !(lakeFlowControl != 0 && lakeCodes) && !glacierFraction && !permafrostOn_;
}

namespace {

// Whether the settings keep every value that the temperature index compares finite for
// inputs below 2^100 in magnitude (see indexCells).
bool boundedIndexSettings(const SnowParameters& p, double stepsPerDay) {
    // The limit leaves ample room. A difference of two such values stays below 2^101, and dividing
    // it by a number of at least 2^-100 stays below 2^201, while a double overflows near 2^1024.
    // This is why transzone must be 0 or not too small, and stepsPerDay positive and not too
    // small.
    auto within = [](double x) { return std::fabs(x) < 0x1p100; };
    return within(p.T0R) && within(p.T0) && within(p.C0) && within(p.CWH) && within(p.transzone) &&
           (p.transzone == 0 || std::fabs(p.transzone) >= 0x1p-100) && within(stepsPerDay) &&
           stepsPerDay >= 0x1p-100;
}

// Whether every value of grid[first..last] is below 2^100 in magnitude (so neither
// infinite nor NaN); from the bits, so that the loop vectorises.
bool boundedCells(const double* grid, int first, int last) {
    // With the sign bit masked off, the bits of a double grow with its magnitude, and infinity and
    // NaN lie above all finite numbers. kBelow is the last pattern under 2^100. A larger pattern
    // makes the subtraction wrap, which sets the top bit, and that bit is collected in over.
    constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
    constexpr std::uint64_t kBelow = std::bit_cast<std::uint64_t>(0x1p100) - 1;
    std::uint64_t over = 0;
#pragma omp simd reduction(| : over)
    for (int col = first; col <= last; ++col)
        over |= (kBelow - (std::bit_cast<std::uint64_t>(grid[col]) & kMagnitude)) >> 63;
    return over == 0;
}

}  // namespace

// Order selects how values are compared: exactly, or by sign when indexRun has shown all inputs to
// be bounded. Redistribution is fixed at compile time so that the loop has no test for a missing
// deposition row. exponent must hold at least last - first + 1 values and is counted from 0, while
// the grids are counted by column.
template <class Order, bool Redistribution>
void schneemodellklasse::indexCells(const SnowParameters& settings, double n, const RowData& r,
                                    int first, int last, double* exponent) {
    // A copy, so that the compiler sees that the cells' stores cannot change it.
    const SnowParameters p = settings;
    // The cells in one loop without calls or branches (the same operations as a call of
    // the point model with weight 1), then the snow albedo of the whole run (the exps in a
    // vectorised pass, then the choice between two values).
#pragma omp simd
    for (int col = first; col <= last; ++col) {
        snow::CallInput in;
        in.t = r.temperature[col];
        in.P = r.input[col];
        const double di = Redistribution ? r.deposition[col] : 0;
        const double share = snow::snowShare<Order>(in.t, p.T0R, p.transzone);
        snow::splitInput(in, share, di);
        // The additions of 0 and factors of 1 repeat the steps of computeCell with a single call
        // of weight 1. They are not idle: 0 + x turns a negative zero into a positive one, so
        // leaving them out could change the bits of a result.
        const double S = r.S[col] + in.snowIn * 1, L = r.L[col] + in.rainIn * 1;
        const double melt = 0 + snow::indexMelt<Order>(p, n, in.t, S, 0, 1);
        const double input = in.P + (0 + 1 * di * share * in.P);
        if (Redistribution) r.input[col] = input;
        const snow::CellEnd end = snow::endOfStep<Order>(p, n, S, L, melt, in.t, input, r.age[col]);
        r.outflow[col] = end.outflow;
        r.meltOnly[col] = end.meltOnly;
        r.snowIn[col] = 0 + 1 * in.snowIn;
        r.rainIn[col] = 0 + 1 * in.rainIn;
        r.days[col] = end.days;
        r.age[col] = end.age;
        r.S[col] = end.S;
        r.L[col] = end.L;
        r.total[col] = end.total;
        exponent[col - first] = snow::snowAlbedoExponent(end.age, in.t);
    }
    const int count = last - first + 1;
    // vecmath::exp's two passes here, so that a wide caller runs them wide too.
#pragma omp simd
    for (int i = 0; i < count; ++i) exponent[i] = vecmath::detail::clampExponent(exponent[i]);
#pragma omp simd
    for (int i = 0; i < count; ++i) exponent[i] = vecmath::detail::expLimited(exponent[i]);
    const double* const total = r.total + first;
    double* const albedo = r.albedo + first;
#pragma omp simd
    // Cells with a total above 5 take the snow albedo. The others keep the old value for now,
    // because groundAlbedoCells needs it for cells without a land-use class.
    for (int i = 0; i < count; ++i)
        albedo[i] = snow::pickMask(Order::greater(total[i], 5), snow::snowAlbedoOf(p, exponent[i]),
                                   albedo[i]);
}

namespace {

// One choice for the whole process, shared by all objects of this class. It limits how many cells
// are computed at a time and not what is computed.
vecmath::LaneChoice indexLanes;

}  // namespace

void schneemodellklasse::allowVectorLanes(vecmath::Lanes widest) { indexLanes.allow(widest); }

#if defined(__GNUC__) && defined(__x86_64__)
// The same passes for processors with AVX2 and with AVX-512, everything they call inlined,
// so that the loops run four or eight cells at a time. Without FMA: every operation rounds
// as in the narrow form, and the results keep their bits. The AVX2 target leaves FMA out;
// AVX-512 brings FMA forms of its own, so that copy does not contract a * b + c.
template <bool Redistribution>
__attribute__((target("avx2"), flatten)) void schneemodellklasse::indexRunFour(
    const RowData& r, int first, int last, const snow::StepSettings& step, long day, long month,
    long year, RowScratch& scratch) {
    indexRun<Redistribution>(r, first, last, step, day, month, year, scratch);
}

template <bool Redistribution>
__attribute__((target("avx512f,avx512dq,avx512vl,prefer-vector-width=512"),
               optimize("fp-contract=off"), flatten)) void
schneemodellklasse::indexRunEight(const RowData& r, int first, int last,
                                  const snow::StepSettings& step, long day, long month, long year,
                                  RowScratch& scratch) {
    indexRun<Redistribution>(r, first, last, step, day, month, year, scratch);
}

// The choice is made once per run of cells. Both wide forms call the same indexRun, so a change to
// the model is made there alone; flatten matters, since a helper that is not inlined would be
// executed in its narrow form.
template <bool Redistribution>
void schneemodellklasse::computeIndexCells(const RowData& r, int first, int last,
                                           const snow::StepSettings& step, long day, long month,
                                           long year, RowScratch& scratch) {
    switch (indexLanes.lanes()) {
        case vecmath::Lanes::eight:
            indexRunEight<Redistribution>(r, first, last, step, day, month, year, scratch);
            break;
        case vecmath::Lanes::four:
            indexRunFour<Redistribution>(r, first, last, step, day, month, year, scratch);
            break;
        default:
            indexRun<Redistribution>(r, first, last, step, day, month, year, scratch);
    }
}
#else
template <bool Redistribution>
void schneemodellklasse::computeIndexCells(const RowData& r, int first, int last,
                                           const snow::StepSettings& step, long day, long month,
                                           long year, RowScratch& scratch) {
    indexRun<Redistribution>(r, first, last, step, day, month, year, scratch);
}
#endif

template <bool Redistribution>
void schneemodellklasse::indexRun(const RowData& r, int first, int last,
                                  const snow::StepSettings& step, long day, long month, long year,
                                  RowScratch& scratch) {
    const SnowParameters& p = params;
    const double n = step.stepsPerDay;
    // Where every input and setting is finite and bounded, so is every value compared, and
    // the comparisons by sign give the same results in a vectorised loop.
    const bool bounded = boundedIndexSettings(p, n) && boundedCells(r.temperature, first, last) &&
                         boundedCells(r.input, first, last) && boundedCells(r.S, first, last) &&
                         boundedCells(r.L, first, last) &&
                         (!Redistribution || boundedCells(r.deposition, first, last));
    if (bounded)
        indexCells<snow::FiniteOrder, Redistribution>(p, n, r, first, last, scratch.values.data());
    else
        indexCells<snow::ExactOrder, Redistribution>(p, n, r, first, last, scratch.values.data());
    // The ground's albedo of the bare cells, gathered first, so that mixed snowy and bare
    // cells cost no mispredicted branches.
    int* const bare = scratch.columns.data();
    int bareCount = 0;
    for (int col = first; col <= last; ++col) {
        // The column is written each time, but the count moves on only for a bare cell, so a snowy
        // one is overwritten by the next. Columns 4, 5 and 6 with totals 12, 3 and 0 leave 5 and 6
        // in the list. The negated comparison also puts a NaN total among the bare cells.
        bare[bareCount] = col;
        bareCount += !(r.total[col] > 5);
    }
    groundAlbedoCells(r, bare, bareCount, day, month, year, scratch);
}

// This is a quick test for the common row without gaps. A false answer is no error: computeRow
// then looks for the runs cell by cell and gets the same results, so the test may be stricter than
// computedCell but never looser. Response units are refused at once because the master grid is not
// examined here.
bool schneemodellklasse::allComputed(const RowData& r, int first, int last) const {
    // From the bits: a zone equal to nodata has its bits unless nodata is a zero, and a
    // region with other bits than the process number's is never taken for it.
    if (hruMode || nodata == 0) return false;
    const std::uint64_t none = std::bit_cast<std::uint64_t>(nodata);
    std::uint64_t missing = 0;
#pragma omp simd reduction(| : missing)
    for (int col = first; col <= last; ++col) {
        // The exclusive or gives 0 exactly where the zone equals nodata in all bits. For d = 0, d
        // - 1 is all ones and so is ~d, which sets the top bit. For other values the top bit of d
        // - 1 can be set only if d has it too, and then ~d clears it.
        const std::uint64_t d = std::bit_cast<std::uint64_t>(r.zone[col]) ^ none;
        missing |= (d - 1) & ~d;  // the top bit where d is 0
    }
    if (missing >> 63) return false;
    if (!r.regions) return true;
    const std::uint64_t own = std::bit_cast<std::uint64_t>(static_cast<double>(processNumber));
    std::uint64_t other = 0;
#pragma omp simd reduction(| : other)
    for (int col = first; col <= last; ++col)
        other |= std::bit_cast<std::uint64_t>(r.regions[col]) ^ own;
    return other == 0;
}

// Rows take the vector path when plainIndexStep allows it and the cell by cell path otherwise.
// Both must give the same results for the cases they share, so the model's formulas are taken from
// the same snow functions in either one.
template <bool EnergyBalance>
void schneemodellklasse::computeRow(int row, const snow::StepSettings& step, long day, long month,
                                    long year, RowScratch& scratch) {
    const ColumnRange range = validColumns[row];
    const RowData r = bindRow(row);
    if (!EnergyBalance && plainIndexStep()) {
        const size_t width = static_cast<size_t>(std::max(0, range.last - range.first + 1));
        // The buffers belong to the thread and grow to the widest row met so far; they do not
        // shrink. All of them are resized together, so testing one size is enough. An empty range
        // gives width 0.
        if (scratch.values.size() < width) {
            scratch.values.resize(width);
            scratch.columns.resize(width);
            scratch.later.resize(width);
            scratch.shifted.resize(width);
        }
        if (range.first <= range.last && allComputed(r, range.first, range.last)) {
            if (r.deposition)
                computeIndexCells<true>(r, range.first, range.last, step, day, month, year,
                                        scratch);
            else
                computeIndexCells<false>(r, range.first, range.last, step, day, month, year,
                                         scratch);
            return;
        }
        // Runs of computed cells.
        for (int col = range.first; col <= range.last;) {
            if (!computedCell(r, col)) {
                ++col;
                continue;
            }
            int last = col;
            while (last < range.last && computedCell(r, last + 1)) ++last;
            if (r.deposition)
                computeIndexCells<true>(r, col, last, step, day, month, year, scratch);
            else
                computeIndexCells<false>(r, col, last, step, day, month, year, scratch);
            col = last + 1;
        }
        return;
    }
    const GlacierRowData gr = bindGlacierRow(row);
    for (int col = range.first; col <= range.last; ++col)
        if (computedCell(r, col)) computeCell<EnergyBalance>(r, gr, col, step, day, month, year);
}

// The lookup for one class on one day, over many cells at once. The fix points' days move with
// altitude, so each cell may fall into another interval. False means that at least one shifted day
// was out of range; values is then not written and the caller must use the single lookups.
bool schneemodellklasse::ShiftedAlbedo::at(const double* altitude, double* values, int cells,
                                           ShiftScratch& s) const {
    // As landuseentry's lookup by day: the interval whose upper fix point is the first on
    // or after the day (or before day 0), the wrap to fix point 1 a year later after the
    // last one, linear between its ends. Fix point by fix point over all cells, so that
    // each pass vectorises.
    int* const found = s.found.data();
    int* const lo = s.lo.data();
    int* const hi = s.hi.data();
    int* const first = s.first.data();
    int* const previous = s.previous.data();
    int outside = 0;
    for (int k = 1; k <= count; ++k) {
        const int dayK = days[k];
        const double shiftK = shift[k];
        if (k == 1) {
#pragma omp simd reduction(| : outside)
            for (int i = 0; i < cells; ++i) {
                // The shift is counted from an altitude of 400 and cut to whole days towards zero.
                // With a fix point on day 110 and a shift of 0.025, a cell at 800 gets 110 + 10 =
                // 120. At 390 the product is -0.25, which leaves day 110.
                const int d = dayK + static_cast<int>((altitude[i] - 400) * shiftK);
                outside |= (d < -1) | (d > 366);
                const int take = (d >= doy) | (d < 0);
                found[i] = take;
                // Until an interval is found, found stays 0 and both ends are day0, the last fix
                // point's day one year back. first keeps the shifted day of fix point 1, which the
                // wrap over the turn of the year needs after the loop.
                lo[i] = day0;
                hi[i] = take ? d : day0;
                first[i] = d;
                previous[i] = d;
            }
            continue;
        }
#pragma omp simd reduction(| : outside)
        for (int i = 0; i < cells; ++i) {
            const int d = dayK + static_cast<int>((altitude[i] - 400) * shiftK);
            outside |= (d < -1) | (d > 366);
            // Only the first match counts, so a cell that already has its interval is left alone.
            // previous holds the shifted day of the fix point before and becomes the lower end,
            // which means it must be updated after lo is chosen.
            const int take = (found[i] == 0) & ((d >= doy) | (d < 0));
            lo[i] = take ? previous[i] : lo[i];
            hi[i] = take ? d : hi[i];
            found[i] = take ? k : found[i];
            previous[i] = d;
        }
    }
    if (outside) return false;
    const double* const v = albedo.data();
#pragma omp simd
    for (int i = 0; i < cells; ++i) {
        // For days after the last fix point, wrap is 1 and the mask selects day0 and first as
        // ends. With the last fix point on day 300, day0 is -66; if the first one is on day 20,
        // day 340 becomes 340 - 366 = -26, and the value lies 40 of 86 days along. The albedos are
        // entries 0 and 1, as for days before the first fix point.
        const int wrap = found[i] == 0, all = -wrap;
        const int f = found[i] + wrap;
        const double x1 = lo[i] + ((day0 - lo[i]) & all), x2 = hi[i] + ((first[i] - hi[i]) & all);
        const double x = doy - 366.0 * wrap;
        const double y1 = v[f - 1], y2 = v[f];
        // landuseentry::interpolateTwoPoints, its x1 == x2 as a select (the days are whole).
        const double between = y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
        // Days are whole numbers, so a distance minus 0.5 is negative only for equal ends. Its
        // sign bit then gives a full mask and the result is y1. The division by 0 above has still
        // been carried out, but its result is discarded.
        const std::uint64_t same =
            0 - (std::bit_cast<std::uint64_t>(std::fabs(x2 - x1) - 0.5) >> 63);
        values[i] = snow::pickMask(same, y1, between);
    }
    return true;
}

void schneemodellklasse::groundAlbedoCells(const RowData& r, const int* bare, int count, long day,
                                           long month, long year, RowScratch& scratch) {
    if (!landuseTable) return;  // every cell keeps its albedo
    // Cells without a class keep their albedo and classes of one value take it, without
    // branches (the classes of neighbouring cells mix); the others come after.
    const int classes = static_cast<int>(groundAlbedo_.size()) - 1;  // and the empty last
    int* const later = scratch.later.data();
    int laterCount = 0;
    for (int b = 0; b < count; ++b) {
        const int col = bare[b];
        const double code = r.landuse[col];
        const bool none = code == nodata;
        // A nodata code is replaced by 0 before the conversion, because turning a double that does
        // not fit into an int is undefined. The cell is still left out through none.
        const int c = static_cast<int>(snow::pickMask(0 - std::uint64_t{none}, 0.0, code));
        const bool known = !none & (c >= 0) & (c < classes);
        // The mask keeps c for a known class and otherwise yields the empty entry. With 10
        // classes, c = 3 gives 10 - 7 = 3 and c = 12 gives 10. The index stays within the vector
        // in both cases.
        const GroundAlbedo& g = groundAlbedo_[classes + ((c - classes) & -int{known})];
        const bool cached = known && g.cached;
        r.albedo[col] = snow::pickMask(0 - std::uint64_t{cached}, g.albedo, r.albedo[col]);
        later[laterCount] = col;
        laterCount += !none && !cached;
    }
    if (laterCount == 0) return;
    // The classes shifted by altitude, one after the other over their cells' altitudes; a
    // class with a shifted day out of range is left to the lookups, which report it.
    ShiftScratch& s = scratch.shifted;
    for (const ShiftedAlbedo& shifted : shiftedAlbedo_) {
        int cells = 0;
        for (int k = 0; k < laterCount; ++k) {
            // The positions refer to the list later and not to columns, so that a finished cell
            // can be marked there with -1. Later classes and the last loop pass over the marked
            // ones.
            s.positions[cells] = k;
            cells += later[k] >= 0 && static_cast<int>(r.landuse[later[k]]) == shifted.code;
        }
        if (cells == 0) continue;
        for (int i = 0; i < cells; ++i) s.altitude[i] = r.elevation[later[s.positions[i]]];
        if (!shifted.at(s.altitude.data(), s.values.data(), cells, s)) continue;
        for (int i = 0; i < cells; ++i) {
            r.albedo[later[s.positions[i]]] = s.values[i];
            later[s.positions[i]] = -1;
        }
    }
    // What is left has no shared value: classes that depend on more than the altitude, shifted
    // days out of range, codes beyond the table and failed lookups. The full lookup reports errors
    // with the row and column of the cell.
    for (int k = 0; k < laterCount; ++k)
        if (const int col = later[k]; col >= 0)
            r.albedo[col] = groundAlbedo(r, col, r.albedo[col], day, month, year);
}

// It prepares the albedo of each class for the day before the rows start. It must run outside the
// parallel region, since the rows read these vectors without locks while this method clears and
// refills them.
void schneemodellklasse::cacheGroundAlbedo(long day, long month, long year) {
    groundAlbedo_.clear();
    shiftedAlbedo_.clear();
    stepDay_ = ModelDate{0, day, month, year}.dayNumber();
    if (!landuseTable) return;
    bool perCell = false;
    // One entry per class and an empty one after them.
    groundAlbedo_.resize(static_cast<size_t>(std::max(landuseTable[0].code + 1, 0)) + 1);
    for (size_t c = 0; c + 1 < groundAlbedo_.size(); ++c) {
        const landuseentry& entry = landuseTable[c];
        const int n = entry.fixpointCount;
        // Fix points are counted from 1 and entry 0 is used as well, so n fix points need n + 1
        // entries. A class with shorter vectors is not prepared for the joint lookup and goes
        // through the single one.
        const size_t points = static_cast<size_t>(std::max(n, 0)) + 1;
        if (entry.lookupDependsOnCell() && entry.shiftedByAltitudeOnly() && n >= 1 &&
            entry.Albedo.size() >= points && entry.AltDep.size() >= points &&
            entry.JulDays.size() >= points) {
            ShiftedAlbedo s;
            s.code = static_cast<int>(c);
            try {
                s.doy = landuseentry::dayOfYear(static_cast<int>(day), static_cast<int>(month),
                                                static_cast<int>(year));
            } catch (const KorvoError&) {
                continue;  // left to the cells, which report it
            }
            s.count = n;
            s.day0 = entry.JulDays[n] - 366;
            s.days.assign(entry.JulDays.begin(), entry.JulDays.begin() + points);
            s.shift.assign(entry.AltDep.begin(), entry.AltDep.begin() + points);
            s.albedo.assign(entry.Albedo.begin(), entry.Albedo.begin() + points);
            groundAlbedo_[c].shifted = static_cast<int>(shiftedAlbedo_.size());
            shiftedAlbedo_.push_back(std::move(s));
        }
        // Classes in the shifted list also get a memory per cell. It serves the cell by cell path
        // and the cells whose shifted days were out of range, both of which end up in
        // groundAlbedo.
        if (entry.lookupDependsOnCell() && entry.shiftedByAltitudeOnly()) {
            groundAlbedo_[c].perCell = perCell = true;
            continue;
        }
        if (entry.lookupDependsOnCell()) continue;
        // A failing lookup is left to the cells, which report it as they always did.
        try {
            // Row, column and altitude are passed as 0, which is allowed because the lookup of
            // this class does not depend on the cell. When it throws, cached stays false and the
            // error appears only if a bare cell of this class exists.
            groundAlbedo_[c].albedo =
                entry.getAlbedo(nullptr, static_cast<int>(day), static_cast<int>(month),
                                static_cast<int>(year), 1, 0, 0, 0);
            groundAlbedo_[c].cached = true;
        } catch (const KorvoError&) {
        }
    }
    // The table is set up anew only when its size changes. With steps shorter than a day the
    // values of the earlier steps therefore remain usable, and the day stored with each one tells
    // when it is outdated.
    const size_t cells = (static_cast<size_t>(nrows) + 1) * (static_cast<size_t>(ncols) + 1);
    if (perCell && dayAlbedo_.size() != cells) dayAlbedo_.assign(cells, DayAlbedo{});
}

// Settings and date are copied to locals that all threads read. An exception must not leave an
// OpenMP region, so errors.run catches it within the loop and rethrow passes it on after the
// threads have joined. Each thread has its own scratch, made before the loop and used for all its
// rows.
void schneemodellklasse::computeSnowRows() {
    const snow::StepSettings step = step_;
    const long day = stepDate_.day, month = stepDate_.month, year = stepDate_.year;
    const bool eb = energyBalance();
    ParallelErrors errors;
#pragma omp parallel
    {
        RowScratch scratch;
#pragma omp for schedule(runtime)
        for (int row = firstRow; row <= lastRow; ++row) {
            errors.run([&] {
                if (eb)
                    computeRow<true>(row, step, day, month, year, scratch);
                else
                    computeRow<false>(row, step, day, month, year, scratch);
            });
        }
    }
    errors.rethrow();
}

// It gives the cells that were not computed the results of their response unit's cell. It has to
// follow computeSnowRows, which fills the sources, and precede addStatistics, which sums over all
// owned cells. A new result grid must be added to the list, or these cells keep old values; null
// entries are skipped.
void schneemodellklasse::copyFromMasterCellsRows() {
    if (!hruMode) return;
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        errors.run([&] {
            const ColumnRange range = validColumns[row];
            for (int col = range.first; col <= range.last; ++col) {
                if (!ownCell(row, col) || masterHruGrid[row][col] != nodata) continue;
                const hruentry& unit = responseUnitOf(row, col);
                auto copy = [&](Matrix m) {
                    if (m) m[row][col] = m[unit.row][unit.col];
                };
                for (Matrix m : {totalStorage,      solidStorage,
                                 liquidStorage,     snowDays,
                                 snowAge,           snowFraction,
                                 rainFraction,      albedoGrid,
                                 outflow,           meltOnly,
                                 packTemperature,   surfaceTemperatureState,
                                 inputMass,         mobileMass,
                                 depositionGrid,    firnMelt,
                                 iceMelt,           massBalance,
                                 oldMassBalance,    solidOnGlacier,
                                 liquidOnGlacier,   totalOnGlacier,
                                 meltOnGlacier,     surftempOnGlacier,
                                 snowtempOnGlacier, evaporationOnGlacier})
                    copy(m);
                // Firn is stored per cell as a stack with levels 0 to firn_levels, so the content
                // is copied and not the pointer. Copying the pointer would make two cells share
                // one stack.
                if (firnStack && glacier.dynamic()) {
                    std::copy(firnStack[unit.row][unit.col],
                              firnStack[unit.row][unit.col] + glacier.firn_levels + 1,
                              firnStack[row][col]);
                    firnTotal[row][col] = firnTotal[unit.row][unit.col];
                }
            }
        });
    }
    errors.rethrow();
}

// Plain grids are added by addGridValues over the owned cells. Values that need a test or a weight
// per cell are collected in one pass over the rows: the temperatures, the tracers and the thaw
// depth. The targets are registered anew in each step, before the pass starts.
void schneemodellklasse::addStatistics() {
    zonalstatistic::CellMask own;
    own.regions = mpiRegionsGrid;
    own.process = processNumber;
    auto add = [&](Output o, Matrix values) {
        if (statistics_[o].file && values)
            statistics_[o].file->addGridValues(values, zoneGrid, zoneIndex, validColumns, firstRow,
                                               lastRow, nodata, own);
    };
    add(kTotal, totalStorage);
    add(kOutflow, outflow);
    add(kMeltOnly, meltOnly);
    add(kSnowDays, snowDays);
    add(kSnowAge, snowAge);
    add(kSnow, snowFraction);
    add(kRain, rainFraction);
    add(kAlbedo, albedoGrid);
    add(kInputMass, inputMass);
    add(kMobileMass, mobileMass);
    add(kDeposition, depositionGrid);
    if (glacierFraction) addGlacierStatistics();
    RowZoneSums& cellSums = statisticSums_;
    cellSums.clearTargets();
    int firstTracer = -1;
    // The tracers' targets are asked for directly after clearing and one after the other, so that
    // tracer n is found at firstTracer + n - 1. Registering another target in between would break
    // this numbering.
    for (int n = 1; n <= tracerCount; ++n) {
        const int target = cellSums.target(moduleTracers[n].zones, zoneCount);
        if (n == 1) firstTracer = target;
    }
    zonalstatistic* thawFile = glacierStatistics_[kThawDepth].file.get();
    const int thawTarget = permafrostOn_ ? cellSums.target(thawFile) : -1;
    const bool temperatures = energyBalance();
    const int packTarget =
        temperatures ? cellSums.target(statistics_[kPackTemperature].file.get()) : -1;
    const int surfaceTarget =
        temperatures ? cellSums.target(statistics_[kSurfaceTemperature].file.get()) : -1;
    cellSums.forRows(firstRow, lastRow, [&](int row, RowZoneSums::Row& sums) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (!ownCell(row, col)) continue;
            const int zone = zoneIndex[static_cast<int>(zoneGrid[row][col])];
            // The temperatures count only where a snow pack has them.
            if (packTarget >= 0 && packTemperature[row][col] > nodata + 1)
                sums.addValue(packTarget, row, col, zone, packTemperature[row][col], 1);
            if (surfaceTarget >= 0 && surfaceTemperatureState[row][col] > nodata + 1)
                sums.addValue(surfaceTarget, row, col, zone, surfaceTemperatureState[row][col], 1);
            if (!computedCell(row, col)) continue;
            // Tracers: evaporating ones weighted by the snow water, the others by the cell
            // area.
            const double w = relCellArea ? relCellArea[row][col] : 1;
            // An evaporating tracer is stored as a concentration and must be weighted by its
            // water: a concentration of 2 in 10 of water and 4 in 30 average to 140 / 40 = 3.5,
            // not 3. The other tracers are amounts and count with the cell area alone.
            for (int n = 1; n <= tracerCount; ++n) {
                const double water = tracerTable[n].evaporating ? totalStorage[row][col] : 1;
                sums.add(firstTracer + n - 1, zone, water, w * water,
                         moduleTracers[n].storageGrid[row][col] * w * water);
            }
            // The thaw depth counts only where the cell has permafrost.
            if (thawTarget >= 0 && thawDepth[row][col] > nodata + 1)
                sums.addValue(thawTarget, row, col, zone, thawDepth[row][col], 1);
        }
    });
}

// The conditions repeat those under which the grids were registered, because the position of a
// grid that was not registered means nothing. A new output needs the same condition here and in
// registerGrids.
void schneemodellklasse::writeOutputs() {
    for (int position : {positions_[kTotal], positions_[kSolid], positions_[kLiquid],
                         positions_[kSnowDays], positions_[kSnowAge], positions_[kSnow],
                         positions_[kRain], positions_[kOutflow], positions_[kMeltOnly]})
        writeGridOutputs(position, 1, false);
    if (isSlideMethod(params.method))
        for (Output o : {kInputMass, kMobileMass, kDeposition})
            writeGridOutputs(positions_[o], 1, false);
    if (energyBalance()) {
        writeGridOutputs(positions_[kPackTemperature], 1, false);
        writeGridOutputs(positions_[kSurfaceTemperature], 1, false);
    }
    if (glacierFraction) {
        writeGridOutputs(glacierPositions_[kFirnMelt], 1, false);
        writeGridOutputs(glacierPositions_[kIceMelt], 1, false);
    }
    if (glacierFraction && glacier.dynamic()) {
        writeStackOutputs(glacierPositions_[kFirnStack]);
        for (GlacierOutput o : {kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier,
                                kTotalOnGlacier, kMeltOnGlacier})
            writeGridOutputs(glacierPositions_[o], 1, false);
        if (energyBalance()) {
            writeGridOutputs(glacierPositions_[kSurfaceTemperatureOnGlacier], 1, false);
            writeGridOutputs(glacierPositions_[kSnowTemperatureOnGlacier], 1, false);
        }
        writeGridOutputs(glacierPositions_[kEvaporationOnGlacier], 1, false);
    }
    for (int n = 1; n <= tracerCount; ++n) {
        writeGridOutputs(moduleTracers[n].storagePosition, 1, false);
        writeGridOutputs(moduleTracers[n].fluxPosition, 1, false);
    }
}

// The order of the step is binding: factors and settings first, then the class albedos, the cells,
// the copies, the slides, the sums and last the stored lines and grids. Each part reads what the
// ones before it wrote.
void schneemodellklasse::runTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::runTimeStep(hour, day, month, year);
    if (!active_) return;
    // The flags are cleared in place and the vector keeps its memory, so a pointer handed out by
    // getGlacierRunoffSubbasins stays usable from step to step.
    std::fill(glacierRunoffWritten.begin(), glacierRunoffWritten.end(), 0);
    meltFactor = computeSeasonalMeltFactor(day, month);
    if (glacierFraction) {
        snowRadiationFactor = computeSeasonalSnowRadiationFactor(day, month);
        iceRadiationFactor = computeSeasonalIceRadiationFactor(day, month);
    }
    dayNightFractions();
    step_.stepMinutes = timeInterval;
    // A given number of steps per day has priority. Without one it follows from the length in
    // minutes: a timeInterval of 60 gives 1440 / 60 = 24.
    step_.stepsPerDay = stepsPerDay > 0 ? stepsPerDay : 1440 / timeInterval;
    step_.meltFactor = meltFactor;
    step_.radiationCorrection = radiationCorrection != nullptr;
    step_.surfaceTemperatureGiven = surfaceTemperature != nullptr;
    step_.nodata = nodata;
    stepDate_.day = day;
    stepDate_.month = month;
    stepDate_.year = year;
    // The sums must be empty before the step's values are added, or the stored line would mix two
    // steps. The same holds for the glacier and tracer statistics below.
    for (Statistic& s : statistics_)
        if (s.file) s.file->resetSums();
    for (Statistic& s : glacierStatistics_)
        if (s.file) s.file->resetSums();
    for (int n = 1; n <= tracerCount; ++n)
        if (moduleTracers[n].statistics) moduleTracers[n].statistics->resetSums();
    cacheGroundAlbedo(day, month, year);
    computeSnowRows();
    copyFromMasterCellsRows();
    // Slides move snow between cells, so they come after all cells have melted and before the
    // statistics, which then see the snow where it ended up. With response units they are left
    // out, since there the cells are copies of a master cell and not independent places.
    if (!hruMode && isSlideMethod(params.method) && processNumber == 0) slidePass();
    addStatistics();
    for (Statistic& s : statistics_)
        if (s.file) s.file->storeLine(year, month, day, hour);
    // The total glacier melt stores its line after the runoff below.
    for (int o = 0; o < kGlacierOutputCount; ++o)
        if (glacierStatistics_[o].file && o != kGlacierMeltTotal)
            glacierStatistics_[o].file->storeLine(year, month, day, hour);
    for (int n = 1; n <= tracerCount; ++n)
        if (moduleTracers[n].statistics)
            moduleTracers[n].statistics->storeLine(year, month, day, hour);
    if (glacierFraction && processNumber == 0) {
        routeGlacierRunoff();
        glacierStatistics_[kGlacierMeltTotal].file->storeLine(year, month, day, hour);
    }
    // The yearly update comes after the statistics and the runoff of this step, so that these
    // still refer to the glacier as it was during the step. writeOutputs follows and writes the
    // updated grids.
    if (glacierFraction && glacier.dynamic() && annualUpdateDue(hour, day, month))
        annualGlacierUpdate();
    writeOutputs();
}
