// unsatzonmodellklasse: the constructor's reading of "[unsatzon_model]" with its
// subbasin table, and of "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/subbasintable.h"
#include "soil/unsatzon.h"

namespace {

// In the order of the section's entries; the index is also that of settings.statistics, so text,
// file name and code stay together.
const char* const kStatisticPrompts[16] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",    "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",  "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",     "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",     "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",  "name of the INFILTstatfiles in "};

// The first text of a pair belongs to the file name, the second to the write code. The index is
// that of settings.grids.
const char* const kGridPrompts[24][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// Same order as settings.detailFiles.
const char* const kDetailPrompts[6] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in "};

const char kTableHint[] =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0."
    "01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 "
    "the \nparameters of subbasin 1 will be assigned!";

// Hours to minutes, with a floor of 0.06 minutes.
double recessionMinutes(double hours) { return hours >= 0.001 ? hours * 60 : 0.06; }

}  // namespace

// Reads the section front to back from the current position of controlFile, which must already
// stand inside it. The values are told apart by their order, and the prompts name them in
// messages, so moving a read shifts the values that follow into the wrong settings. The checks on
// the control cell and the method come before the subbasin table is read.
void unsatzonmodellklasse::readSettings(const std::string& section) {
    Settings& s = settings;
    std::string rest;
    std::FILE* f = controlFile;
    readValue(f, s.method, " methode of " + section, rest);
    readValue(f, s.interaction, " surface water interaction parameter of " + section, rest);
    readValue(f, s.pond, " pond parameter of " + section, rest);
    readValue(f, s.drainage, " drainage parameter of " + section, rest);
    readValue(f, s.clay, " clay parameter " + section, rest);
    readValue(f, s.clayKsat, " k_sat. for clay  " + section, rest);
    readValue(f, s.iniGwLevel, " ini_gw_level  " + section, rest);
    // A divisor of 0 places no groundwater table at all.
    if (s.iniGwLevel == 0) controlFileError(" ini_gw_level  " + section, name);
    for (int i = 0; i < 16; ++i)
        readTwoValues(f, s.statistics[i].file, s.statistics[i].code, kStatisticPrompts[i] + section,
                      rest);
    // Here file name and code are read separately, whereas a statistics entry takes both with one
    // call.
    for (int i = 0; i < 24; ++i) {
        readValue(f, s.grids[i].file, kGridPrompts[i][0] + section, rest);
        readValue(f, s.grids[i].code, kGridPrompts[i][1] + section, rest);
    }
    readTwoValues(f, s.controlRow, s.controlCol,
                  "control_row/column for control point in " + section, rest);
    for (int i = 0; i < 6; ++i) {
        readValue(f, s.detailFiles[i], kDetailPrompts[i] + section, rest);
        s.detailFiles[i] = addDirectory(outputDirectory, s.detailFiles[i]);
    }

    // Rows and columns count from 1. The pair 0 0 passes both checks and stands for no output
    // cell.
    const int r = s.controlRow, c = s.controlCol;
    if (r < 0 || r > nrows) {
        *diag << "FATAL: in modul " << section << ":\n"
              << "row index (" << r << ") for output-cell must be between " << 1 << " and " << nrows
              << " (Input as row col) or 0 0 "
              << "[end-entry]";
        throwCode(errorcode::kControlRow);
    }
    // A row with column 0 would address a cell outside the grid.
    if (c < 0 || c > ncols || (r > 0 && c == 0)) {
        *diag << "FATAL: in modul " << section << ":\n"
              << "column index (" << c << ") for output-cell must be between " << 1 << " and "
              << ncols << " (Input as row col) "
              << "[end-entry]";
        throwCode(errorcode::kControlColumn);
    }
    // The method also decides how much of the section is read: the entries on the dynamic time
    // step follow for method 3 alone.
    if (s.method != 2 && s.method != 3) {
        *diag << "FATAL: in modul " << section << ":\n"
              << "invalid method (" << s.method << ")\n"
              << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
                 "Finite Differences with dynamically calculated timestep\n"
              << "[end-entry]";
        throwCode(errorcode::kSoilMethod);
    }

    // Has to stay between these reads: the table is taken from the same open file, after the
    // detail files and before the storage grid flag.
    readSubbasinParameters(section);

    readValue(f, readGridFlag, "read control parameter for storage grids for " + section, rest);
    readValue(f, s.storageFile, "name of the storage content file " + section, rest);
    // The process number keeps the files of parallel processes apart: "storage" becomes
    // "storage_3" in process 3.
    s.storageFile += "_" + std::to_string(processNumber);
    if (s.method == 3) {
        const std::string minStepPrompt = "minimum dynamic time step in secounds " + section;
        readValue(f, s.minStep, minStepPrompt, rest);
        // A smallest time step of zero or less is refused, as it would set no lower limit to the
        // sub-steps.
        if (s.minStep <= 0) controlFileError(minStepPrompt, name);
        readTwoValues(f, s.substepsStatistics.file, s.substepsStatistics.code,
                      "name of the SUBSTEPSstatfiles in " + section, rest);
        readValue(f, s.substepsGrid.file, "name of SUBSTEPS-Grids for " + section, rest);
        readValue(f, s.substepsGrid.code, "Writegrid SUBSTEPS-Grid in   " + section, rest);
    }
}

// Reads the table of parameters per subbasin, converts units while reading and moves the columns
// into the members that hold them by subbasin.
void unsatzonmodellklasse::readSubbasinParameters(const std::string& section) {
    SubbasinTableMessages m;
    m.section = section;
    m.controlFileName = controlFilePath;
    m.hint = kTableHint;
    // The position of a name is the line number passed to the conversion below and the index into
    // t.values, so the three must be changed together.
    m.lineNames = {"kelsqd",   "kelsqi",        "channel network density",
                   "kelsqlat", "QB-Red.Faktor", "SnowRunoff_fraction"};
    m.lineHintEnds = {"", "", "", "", "\n", ""};
    const SubbasinZones zones{zoneTable, zoneIndex, zoneCount, maxZoneCode};
    SubbasinTable t = readSubbasinTable(controlFile, *diag, zones, m, [](int line, double v) {
        switch (line) {
            case 0:
            case 1:
                return recessionMinutes(v);
            case 3:
                // A storage constant of 0 or below stands for no lateral baseflow decay.
                return v > 0 ? 1 / v : 0.0;
            default:
                return v;
        }
    });
    // The vectors are moved, not copied; t must not be read for them afterwards.
    subbasinCodes = std::move(t.codes);
    kelsqd = std::move(t.values[0]);
    kelsqi = std::move(t.values[1]);
    drainageDensity = std::move(t.values[2]);
    kelsqlat = std::move(t.values[3]);
    Q0 = std::move(t.values[4]);
    snowRunoffFraction = std::move(t.values[5]);
}

// Closes the control file if one is open and reports a failing close as a fatal error. With no
// open file it does nothing, so it can be called repeatedly.
void unsatzonmodellklasse::closeControlFileChecked() {
    std::FILE* file = controlFile;
    // Cleared before fclose, because the handle is invalid afterwards even when closing fails; a
    // later call then cannot close it a second time.
    controlFile = nullptr;
    if (file && std::fclose(file) != 0) {
        *diag << "FATAL: control file \"" << controlFilePath << "\" cannot be closed"
              << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}

// Starts over with a freshly opened file, so the search for the next section does not depend on
// where the previous reader stopped.
void unsatzonmodellklasse::reopenControlFile() {
    closeControlFileChecked();
    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
}

// The section is optional. If it is missing, the heat settings keep the values they had; if its
// switch is zero or negative, reading stops there and the rest of the section stays unread. The
// file is left open, and readTuning closes it when it reopens it.
void unsatzonmodellklasse::readHeatTransfer() {
    reopenControlFile();
    if (!findSection("[heat_transfer]", false)) return;
    std::string rest;
    std::FILE* f = controlFile;
    readValue(f, settings.heatSwitch, "", rest);
    if (settings.heatSwitch <= 0) return;
    HeatSettings& h = heat;
    readValue(f, h.method, " method of heat transfer modelling ", rest);
    // These two entries are read to move past them; their values are not used.
    int unused = 0;
    readValue(f, unused, "", rest);
    readValue(f, unused, "", rest);
    // Pairs a target with its prompt in the order of the entries in the section. A new parameter
    // has to be inserted at the place where its value stands in the file.
    const struct {
        double* target;
        const char* prompt;
    } values[] = {{&h.lowBoundBase, " dTModLowBoundBase "},
                  {&h.lapseRate, " dTModLapseRate "},
                  {&h.cDrySoil, " dTModCDrySoil "},
                  {&h.rhoDrySoil, " dTModRhoDrySoil "},
                  {&h.lamDrySoil, " dTModLamDrySoil "},
                  {&h.kMin, " dTModKmin "},
                  {&h.lamWater, " dTModLamWat "},
                  {&h.lamIce, " dTModLamIce "},
                  {&h.cWater, " dTModCWater "},
                  {&h.cIce20, " dTModCIce20 "},
                  {&h.cIce0, " dTModCIce0 "},
                  {&h.latHeat, " dTModLatHeat "},
                  {&h.rhoWater, " dTModRhoWater "},
                  {&h.factor, " dTModFactor "},
                  {&h.seForStat, " dTModSEForStat "},
                  {&h.shortestStep, " dTModShortestStep "},
                  {&h.longestStep, " dTModLongestStep "},
                  {&h.nFactorFreezing, " dTModNFactorFreezing "},
                  {&h.nFactorThawing, " dTModNFactorThawing "}};
    for (const auto& v : values) readValue(f, *v.target, v.prompt, rest);
    Settings& s = settings;
    // The output names follow directly after the numeric parameters and are read in the section's
    // order as well.
    readValue(f, s.temperatureFile, "Name of the temperature-file in ", rest);
    s.temperatureFile = addDirectory(outputDirectory, s.temperatureFile);
    readTwoValues(f, s.thawStatistics.file, s.thawStatistics.code,
                  "name of the temperstatfiles in ", rest);
    readValue(f, s.temperatureStack.file, "name of the temper-stacks in ", rest);
    readValue(f, s.temperatureStack.code, "Writecode temper in ", rest);
    readValue(f, s.thawGrid.file, "name of the thawdepth-grid (heat-tr.mod.) in ", rest);
    readValue(f, s.thawGrid.code, "Writecode thawdepth (heat-tr.mod.) in ", rest);
}

// Overrides the solver's limits with lines such as "max_error = 0.0001". The section is optional,
// and its lines may come in any order because they are recognised by name, unlike in the other
// sections.
void unsatzonmodellklasse::readTuning() {
    reopenControlFile();
    if (findSection("[unsatzon_tuning]", false)) {
        char buffer[1200];
        while (std::fgets(buffer, sizeof buffer, controlFile)) {
            // Leading blanks are skipped first, so a line of blanks counts as empty and ends the
            // section. A line without a line end in the buffer ends it too.
            const char* line = buffer + std::strspn(buffer, " \t");
            const char* end = std::strchr(line, '\n');
            if (end == nullptr || end == line) break;
            const std::string text(line, end);
            double* target = nullptr;
            if (text.find("max_error") != std::string::npos)
                target = &water.maxError;
            else if (text.find("max_iterations") != std::string::npos)
                target = &water.maxIterations;
            // Lines that name neither limit are passed over.
            if (target == nullptr) continue;
            const size_t equals = text.find('=');
            char* parsedEnd = nullptr;
            // The number starts behind the equals sign; strtod skips blanks before it.
            const char* number = equals == std::string::npos ? nullptr : text.c_str() + equals + 1;
            const double value = number ? std::strtod(number, &parsedEnd) : 0;
            // Either there is no equals sign or strtod consumed nothing, as with "max_iterations =
            // x". The value is then not usable and the default stays, with a warning instead of a
            // stop.
            if (number == nullptr || parsedEnd == number) {
                *diag << "WARNING: no value after \"=\" in the line \"" << text << "\" of "
                      << "[unsatzon_tuning] in " << controlFilePath << "; the default " << *target
                      << " is kept"
                      << "[end-entry]";
                continue;
            }
            *target = value;
        }
    }
    // Runs whether or not the section was found, so the control file is closed when this method
    // ends normally.
    closeControlFileChecked();
}

// Switches on the simple thaw depth approach, which needs three grids and gives way to the heat
// transfer model. The heat switch must therefore have been read before. Without these conditions
// it returns before touching the file or a setting.
void unsatzonmodellklasse::readPermafrost() {
    const int thaw = findGrid("PermafrostThawDepth", false);
    if (settings.heatSwitch > 0 || thaw == 0 || findGrid("SnowFreeDaysGrid", false) == 0 ||
        findGrid("ThawCoeffPermaFrost", false) == 0)
        return;
    // Takes over the pointer from the grid table, so the solver works on the registered grid
    // itself and not on a copy.
    grids.thawDepth = (*gridTable)[thaw].data;
    water.permafrost = true;
    // Opens the file directly, without closing first, and so expects that readTuning has left it
    // closed.
    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    findSection("[permafrost]", true);
    std::string rest, word;
    int whole = 0;
    double real = 0;
    std::FILE* f = controlFile;
    // The first four reads go to local variables and serve to advance through the section; the
    // conductivity behind them is the value that is kept.
    readValue(f, whole, "[permafrost]", rest);
    readValue(f, real, "[permafrost]", rest);
    readValue(f, real, "[permafrost]", rest);
    readTwoValues(f, word, whole, "[permafrost]", rest);
    readValue(f, water.reducedKsat, "reduced k_sat (in m/s)", rest);
    closeControlFileChecked();
}
