// General settings sections of defaultini: output settings and output list, coordinates,
// meteorological inputs, model time, radiation-correction switch and sub-steps.
#include <cstdio>
#include <sstream>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"

namespace {

// Opens fileName as the reader's control-file stream.
void openAsControlFile(defaultini& reader, const std::string& fileName, const char* message) {
    // A stream still open from an earlier step is closed first, because the reader has just one
    // control-file member and would lose the old handle.
    reader.closeControlFile();
    reader.controlFile = std::fopen(fileName.c_str(), "r");
    if (!reader.controlFile) {
        *reader.diag << message << fileName << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
}

// Closes the stream opened by openAsControlFile, which must not be null.
void closeChecked(defaultini& reader, const std::string& fileName) {
    const int result = std::fclose(reader.controlFile);
    // The member is cleared before the result is checked. After fclose the handle is invalid even
    // on failure, and the error path must not leave it behind for a second close.
    reader.controlFile = nullptr;
    if (result != 0) {
        *reader.diag << "FATAL: error closing " << fileName << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}

// The text after the first "=" of line, or empty when there is none.
std::string afterEquals(const std::string& line) {
    // Only the first "=" separates, so a value may contain further ones: "a=b=c" gives "b=c".
    const size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

}  // namespace

// Reads several sections in one go, opening the file at the start and closing it at the end. Each
// findSection call positions the stream and the reads after it rely on that position, so the reads
// must stay in the order of the values in the file.
void defaultini::readOutputSettings(const std::string& fileName) {
    openAsControlFile(*this, fileName, "FATAL: Error opening ");
    std::string rest;

    findSection("[output_interval]", true);
    readValue(controlFile, general.outputInterval, "output control", rest);
    int flag = 0;
    // Optional values: if nothing can be read the setting keeps its earlier value. A number other
    // than 0 or 1 turns into 1 here, but into 0 for thirdOutputValue below.
    if (readUnchecked(flag)) general.interpolationWarnings = (flag == 0 || flag == 1) ? flag : 1;
    flag = 0;
    if (readUnchecked(flag)) general.thirdOutputValue = (flag == 0 || flag == 1) ? flag : 0;
    double minutes = 0;
    // Negative minutes are raised to 0.
    if (readUnchecked(minutes)) general.minToIntEnd = minutes < 0 ? 0 : minutes;

    // Key lines up to the first empty line.
    writeAsciiGrids = 0;
    // Both switches are reset first, so a key that does not appear in the section means off.
    writeDoubleGrids = 0;
    std::string line;
    bool hadLineEnd = false;
    while (readControlLine(controlFile, line, 0, fileName, &hadLineEnd)) {
        const size_t start = line.find_first_not_of(" \t");
        // Leading blanks and tabs are dropped. A line made up only of them becomes empty and so
        // ends the key lines too.
        line.erase(0, start == std::string::npos ? line.size() : start);
        if (line.empty() || !hadLineEnd) break;
        const std::string value = afterEquals(line);
        // Keys are searched anywhere in the line, and the first matching branch takes it. One line
        // therefore sets one setting.
        if (line.find("WriteAsciiGrids") != std::string::npos ||
            line.find("WriteDoubleGrids") != std::string::npos) {
            const bool ascii = line.find("WriteAsciiGrids") != std::string::npos;
            int truth = 0;
            std::istringstream in(value);
            // Any nonzero number counts as on and is stored as 1. Text that is no number leaves
            // the switch as it was.
            if (in >> truth) (ascii ? writeAsciiGrids : writeDoubleGrids) = truth != 0 ? 1 : 0;
        } else if (line.find("InitialStateDirectory") != std::string::npos ||
                   line.find("DefaultOutputDirectory") != std::string::npos) {
            const bool input = line.find("InitialStateDirectory") != std::string::npos;
            std::string directory;
            // Takes one word, up to the next blank. With nothing after the "=" the word stays
            // empty, and the directory is set to empty as well.
            std::istringstream in(value);
            in >> directory;
            (input ? inputDirectory : outputDirectory) = directory;
        }
    }

    findSection("[output_list]", true);
    {
        std::string word;
        if (!readWord(controlFile, word) || parseWord(word, outputCount) == 0)
            reportUnreadable(controlFile, "number of subbasins in output list");
    }
    // Element 0 is a filler, so that the codes sit at 1 to outputCount like the other tables here.
    outputCodeStore.assign(1, 0);
    if (outputCount > 0) {
        // The list grows with the codes read: a count the file does not hold ends at the
        // first missing code.
        for (int i = 1; i <= outputCount; ++i) {
            int code = 0;
            readValue(controlFile, code, "codes in output-list", rest);
            outputCodeStore.push_back(code);
        }
        for (int i = 2; i <= outputCount; ++i) {
            // Each code must be greater than the one before, so duplicates are refused too: 3, 5,
            // 5 fails at the third code.
            if (outputCodeStore[i] > outputCodeStore[i - 1]) continue;
            *diag << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                     "if output should be written for a specified set of subbasins,\n"
                     "(specified by a statcode of 5 for averaging in time or 6 for summing in "
                     "time)\n"
                     "than the codes has to be arranged in ascendend order\n.look in "
                     "[output_list]\n"
                  << "[end-entry]";
            throwCode(errorcode::kOutputListOrder);
        }
        // The pointer is taken only now that the store has stopped growing, since push_back may
        // move its elements. Anything that resizes outputCodeStore later has to renew it.
        outputCodes = outputCodeStore.data();
    } else {
        // A count of zero or less means no list: the count becomes 0 and the pointer null.
        outputCount = outputCount < 0 ? 0 : outputCount;
        outputCodes = nullptr;
    }

    findSection("[coordinates]", true);
    readValue(controlFile, general.latitude, "geographic latitude", rest);
    readValue(controlFile, general.longitude, "geographic longitude", rest);
    readValue(controlFile, general.referenceMeridian, "reference meridian", rest);
    readValue(controlFile, general.timeShift, "time shift of data time to lokal time", rest);

    findSection("[meteo_data_count]", true);
    readValue(controlFile, general.meteoCount, "number of meteorological variables", rest);

    findSection("[meteo_names]", true);
    // Names are counted from 1 as well, with an empty string in front.
    general.meteoNames.assign(1, std::string());
    for (int i = 1; i <= general.meteoCount; ++i) {
        std::string word;
        if (!readWord(controlFile, word))
            controlFileError("name of meteorological variable " + std::to_string(i) + " of " +
                                 std::to_string(general.meteoCount) + " in [meteo_names]",
                             "");
        readRestOfLine(controlFile, rest);
        // Names are cut to 200 characters, after the rest of the line has been read past.
        if (word.size() > 200) word.resize(200);
        general.meteoNames.push_back(word);
    }

    closeChecked(*this, fileName);
}

// Reads start and end of the run from the control file that is already open; unlike
// readOutputSettings it neither opens nor closes it. Values out of range are corrected silently
// instead of being refused.
void defaultini::readModelTime() {
    findSection("[model_time]", true);
    std::string rest;
    // Filled in the order hour, day, month, year, first for the start and then for the end. The
    // message texts below follow the same order.
    long values[8] = {0};
    const char* texts[8] = {"starting hour in ", "starting day in ", "starting month in ",
                            "starting year in ", "end hour in ",     "and day in ",
                            "end month in ",     "end year in "};
    for (int i = 0; i < 8; ++i) readValue(controlFile, values[i], texts[i], rest);
    startDate = ModelDate{values[0], values[1], values[2], values[3]};
    endDate = ModelDate{values[4], values[5], values[6], values[7]};
    for (ModelDate* date : {&startDate, &endDate}) {
        // Short years count from 1900, so 98 becomes 1998, while 1000 and later stay as given.
        if (date->year <= 999) date->year += 1900;
        if (date->month < 1) date->month = 1;
        if (date->month > 12) date->month = 12;
    }
    // Each date is clamped to the month length of its own year.
    for (ModelDate* date : {&endDate, &startDate}) {
        // Month and year have to be final before this call, which is why the days get a loop of
        // their own. A day of 31 in April becomes 30.
        const long length = monthLength(date->month, date->year);
        if (date->day < 1) date->day = 1;
        if (date->day > length) date->day = length;
    }
    setMonthTableForYear(startDate.year);
}

// The setting keeps its earlier value if no number can be read after the section name.
void defaultini::readRadiationCorrection() {
    findSection("[radiation_correction]", true);
    int value = 0;
    if (readUnchecked(value)) general.radiationCorrection = value;
}

// Opens the control file for itself, reads the one count and closes it again. The section is
// optional, and without it the count is 1.
int defaultini::readSubsteps() {
    const std::string fileName = controlFilePath;
    openAsControlFile(*this, fileName, "FATAL: Error opening ");
    int count = 1;
    if (findSection("[soil_surface_groundwater_substeps]", false)) {
        std::string word, rest;
        if (!readWord(controlFile, word) || parseWord(word, count) == 0)
            controlFileError("sub step counter from [soil_surface_groundwater_substeps] not found",
                             "");
        readRestOfLine(controlFile, rest);
    }
    closeChecked(*this, fileName);
    // Stored only after reading and closing have succeeded, so an error in closeChecked leaves the
    // former count in place.
    substepCount = count;
    return count;
}
