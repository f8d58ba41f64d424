// tracer_ini_class: reading of "[substance_transport]" into the tracer table.
#include "setup/tracerini.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace {

// Turns the tracer count and the lines after it into a 1-based table that the caller reaches
// through a pointer. The constructor finds the section, reads the count and hands one line at a
// time to parseTracerLine, which takes the name from the first token and finds the other values by
// searching for their keywords. Lines must be parsed in ascending order, because a new name is
// compared with the entries already filled. Errors are written to diag and thrown as codes, which
// the constructor catches and returns through status.
constexpr size_t kMaxTokenLength = 299;

// Words of the line syntax; after the max_conc number one of them is not a unit.
constexpr std::string_view kKeywords[] = {
    "non_radioactive", "radioactive", "half_time", "non_evaporating", "evaporating",
    "min_conc",        "max_conc",    "soilini",   "gwini",           "statcode",
    "gridcode",        "path",        "statext",   "gridext"};

// The cast is needed because std::isspace is undefined for negative values, which a plain char can
// hold for non-ASCII text.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The whitespace-delimited token starting at or after from; empty at the line end.
std::string nextToken(const std::string& line, size_t from, size_t* end = nullptr) {
    while (from < line.size() && isBlank(line[from])) ++from;
    size_t to = from;
    while (to < line.size() && !isBlank(line[to])) ++to;
    // One past the token, or the line size when only blanks were left, so the caller can go on
    // reading from here.
    if (end) *end = to;
    // substr throws if from lies beyond the line; from equal to the size is allowed and gives an
    // empty token.
    return line.substr(from, to - from);
}

// A number as scanf's "%lf" reads it from position from; false when there is none.
bool parseDouble(const std::string& line, size_t from, double& value, size_t* end) {
    if (from > line.size()) return false;
    const char* begin = line.c_str() + from;
    char* stop = nullptr;
    // strtod skips leading blanks and stops at the first character that can't belong to the
    // number: "= 12.5d" read after the equals sign gives 12.5 and leaves end on the "d".
    const double v = std::strtod(begin, &stop);
    // Nothing was converted, so value and end keep what the caller had in them.
    if (stop == begin) return false;
    value = v;
    if (end) *end = from + static_cast<size_t>(stop - begin);
    return true;
}

// An integer as scanf's "%d" reads it from position from; false when there is none.
bool parseInt(const std::string& line, size_t from, int& value) {
    if (from > line.size()) return false;
    char* stop = nullptr;
    return readIntPrefix(line.c_str() + from, &stop, value);
}

}  // namespace

tracer_ini_class::tracer_ini_class(int& status, const ModelSetup& setup, int& countOut,
                                   tracerentry*& tableOut)
    : modelobject(setup.diag, setup.controlFilePath, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.partition, setup.hruMode,
                  setup.hruList) {
    name = "tracer_ini";
    status = 0;
    // Counted in a local variable so that countOut stays untouched if a later step throws.
    int count = 0;
    try {
        takeSetup(setup);
        if (!openControlFile()) {
            *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
            throwCode(errorcode::kFileOpen);
        }
        findSection("[substance_transport]", true);

        // The count reads like scanf's "%i": a leading 0 makes it octal, 0x hexadecimal.
        std::string word;
        const bool haveWord = readWord(controlFile, word);
        char* stop = nullptr;
        if (!haveWord || !readIntPrefix(word.c_str(), &stop, count, 0))
            reportUnreadable(controlFile, " number of tracers in ");
        // Consumes what follows the count on its line, so that the first fgetc below starts on the
        // line of tracer 1.
        readRestOfLine(controlFile, lineBuffer);

        if (count > kMaxTracers) {
            *diag << "FATAL: not more than 9 tracer species are allowed at one time (they need a "
                     "very lot of memory!)"
                  << "[end-entry]";
            throwCode(errorcode::kTooManyTracers);
        }
        // One extra element lets tracer i sit at entries[i]. The size is fixed before the loop, so
        // references into the table stay valid while it is filled. A zero or negative count leaves
        // no table and skips the loop.
        if (count > 0) entries.assign(static_cast<size_t>(count) + 1, tracerentry{});
        for (int i = 1; i <= count; ++i) {
            *diag << "reading parameters for tracer " << i << " ..."
                  << "[end-entry]";
            std::string line;
            // The first character is read apart from the rest to tell a missing line from an empty
            // one: end of file is reported here, while an empty line goes to the parser and is
            // rejected there.
            int c = std::fgetc(controlFile);
            if (c == EOF) {
                *diag << "FATAL: error reading parameters for tracer " << i
                      << ": the control file ends before its line (the number of tracers (" << count
                      << ") may be wrong)"
                      << "[end-entry]";
                throwCode(errorcode::kTracerParameters);
            }
            for (; c != EOF && c != '\n'; c = std::fgetc(controlFile))
                line.push_back(static_cast<char>(c));
            // Drops the carriage return left by files with CRLF line ends.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            parseTracerLine(line, i, count, entries[i]);
            *diag << "done."
                  << "[end-entry]";
        }

        std::FILE* file = controlFile;
        // Cleared before fclose, because the stream may not be used again even when closing fails.
        controlFile = nullptr;
        if (std::fclose(file) != 0) {
            *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
            throwCode(errorcode::kControlFileClose);
        }
    } catch (...) {
        // Catching everything here lets the constructor finish normally, so the caller gets an
        // object and a status instead of an exception.
        status = caughtCode();
    }
    if (status != 0) return;
    countOut = count;
    // Points into entries, so it holds only as long as that vector is neither resized nor cleared.
    tableOut = count > 0 ? entries.data() : nullptr;
}

void tracer_ini_class::parseTracerLine(const std::string& line, int i, int count,
                                       tracerentry& entry) {
    // Name: the first three characters of the first token, padded with "_", lower case.
    std::string first = nextToken(line, 0).substr(0, 3);
    // A short name is filled up and a long one was cut above: "O2" ends as "o2_" and "Chloride" as
    // "chl". Names that differ only from the fourth character on therefore collide below.
    first.resize(3, '_');
    for (char& ch : first)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // Compares with earlier tracers only; later entries are still empty.
    for (int k = 1; k < i; ++k) {
        if (entries[k].name == first) {
            *diag << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #"
                  << i << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) "
                  << "in its name (" << first << " <-> " << entries[k].name
                  << ")\n\n--------------------------------------------------\n"
                  << "[end-entry]";
            throwCode(errorcode::kTracerNamesAlike);
        }
    }
    entry.name = first;

    // Relies on throwCode not returning: the code after a call to fail assumes that the check has
    // passed.
    auto fail = [&]() { throwCode(errorcode::kTracerParameters); };
    const auto npos = std::string::npos;

    // Decay.
    if (line.find("non_radioactive") != npos) {
        // The longer word has to be tested first, since "radioactive" is also found inside
        // "non_radioactive".
        entry.radioactive = 0;
        entry.half_time = constants::kNodata;
    } else if (line.find("radioactive") != npos) {
        entry.radioactive = 1;
        const size_t key = line.find("half_time");
        if (key == npos) {
            *diag << "FATAL: error in tracer_info_table tracer " << i
                  << ": need a \"half_time = xxxx d\" sequence!"
                  << "[end-entry]";
            fail();
        }
        // Takes the first equals sign after the keyword, whatever stands between them.
        const size_t equals = line.find('=', key);
        if (equals == npos) {
            *diag << "FATAL: error reading half_time for tracer " << i
                  << ": no \"half_time =\" found!"
                  << "[end-entry]";
            fail();
        }
        double halfTime = 0;
        size_t end = 0;
        std::string unit;
        // The unit is looked for only after a readable number, so the empty-unit test below covers
        // both a missing number and a missing unit. "half_time = 8 d" gives 8 and "d".
        if (parseDouble(line, equals + 1, halfTime, &end)) unit = nextToken(line, end);
        if (unit.empty()) {
            *diag << "FATAL: error reading "
                  << "half_time"
                  << " for tracer " << i << "[end-entry]";
            fail();
        }
        if (unit != "d") {
            *diag << "FATAL: error reading half_time for tracer " << i
                  << ": no \"d\" for measure found!"
                  << "[end-entry]";
            fail();
        }
        // Written as a negated comparison so that NaN, which strtod accepts, is rejected as well.
        if (!(halfTime > 0)) {
            *diag << "FATAL: error in "
                  << "half_time"
                  << " for tracer " << i << ": must be greater than 0!"
                  << "[end-entry]";
            fail();
        }
        entry.half_time = halfTime;
    } else {
        *diag << "FATAL: error reading parameters for tracer " << i
              << ":\n need a key word \"radioactive\" or \"non_radioactive\"\"\n(may be, the "
                 "number of tracers ("
              << count << ") is wrong?\n"
              << "[end-entry]";
        fail();
    }

    // Evaporation.
    if (line.find("non_evaporating") != npos) {
        // Tested before "evaporating" because that word is contained in this one.
        entry.evaporating = 0;
    } else if (line.find("evaporating") != npos) {
        entry.evaporating = 1;
    } else {
        *diag << "FATAL: error reading parameters for tracer " << i
              << ":\n need a key word \"evaporating\" or \"non_evaporating\"\"\n(may be, the "
                 "number of tracers ("
              << count << ") is wrong?"
              << "[end-entry]";
        fail();
    }

    // "key ... = number"; unreadableEnd closes the message of an unreadable number.
    auto readConcentration = [&](const char* key, const char* unreadableEnd, double& target,
                                 size_t* numberEnd) {
        const size_t at = line.find(key);
        if (at == npos) {
            *diag << "FATAL: error reading parameters for tracer " << i << ":\nneed a key word \""
                  << key << " = xxxx\""
                  << "[end-entry]";
            fail();
        }
        const size_t equals = line.find('=', at);
        if (equals == npos) {
            *diag << "FATAL: error reading " << key << " for tracer " << i << ": no \"" << key
                  << " =\" found!"
                  << "[end-entry]";
            fail();
        }
        if (!parseDouble(line, equals + 1, target, numberEnd)) {
            *diag << "FATAL: error reading " << key << " for tracer " << i << unreadableEnd
                  << "[end-entry]";
            fail();
        }
    };
    size_t end = 0;
    readConcentration("min_conc", "", entry.min_conc, &end);
    // Overwrites end, so the token checked next is the one after the max_conc number.
    readConcentration("max_conc", "", entry.max_conc, &end);
    const std::string unit = nextToken(line, end);
    // The unit is checked but neither stored nor used to scale: "max_conc = 300 mg/l" stores 300.
    // Without a unit the next token is usually a keyword, which the loop below accepts, as in
    // "max_conc = 300 soilini = 0".
    bool unitAllowed =
        unit.empty() || unit == "mg/l" || unit == "g/l" || unit == "kg/kg" || unit == "Kg/Kg";
    for (std::string_view keyword : kKeywords)
        if (unit == keyword) unitAllowed = true;
    if (!unitAllowed) {
        *diag << "FATAL: error reading max_conc for tracer " << i
              << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread "
                 "here: "
              << unit << "[end-entry]";
        fail();
    }
    readConcentration("soilini", "!", entry.soilini, &end);
    readConcentration("gwini", "!", entry.gwini, &end);

    // "key =" with exactly one blank, then the value.
    auto keyPosition = [&](const char* key) {
        // Unlike the concentrations, these keys are searched together with their equals sign, so
        // "path = x" is found while "path=x" is not.
        const std::string pattern = std::string(key) + " =";
        const size_t at = line.find(pattern);
        if (at == npos) {
            *diag << "FATAL: error reading " << key << " for tracer " << i
                  << ":\nneed a key word \"" << key << " = xxxx\""
                  << "[end-entry]";
            fail();
        }
        // The position right behind the equals sign; blanks before the value are skipped by the
        // readers.
        return at + pattern.size();
    };
    auto unreadable = [&](const char* key) {
        *diag << "FATAL: error reading " << key << " for tracer " << i << "!"
              << "[end-entry]";
        fail();
    };
    auto readCode = [&](const char* key, int& target) {
        if (!parseInt(line, keyPosition(key), target)) unreadable(key);
    };
    auto readText = [&](const char* key, std::string& target) {
        const std::string token = nextToken(line, keyPosition(key));
        // A value ends at the first blank, so a path can't contain one. A token of 299 characters
        // is still accepted, one of 300 is not.
        if (token.empty() || token.size() > kMaxTokenLength) unreadable(key);
        target = token;
    };
    readCode("statcode", entry.statcode);
    readCode("gridcode", entry.gridcode);
    readText("path", entry.path);
    readText("statext", entry.statext);
    readText("gridext", entry.gridext);
}

void tracer_ini_class::deleteModule() {
    // From here on the table pointer given out by the constructor is invalid.
    entries.clear();
    entries.shrink_to_fit();
    modelobject::deleteModule();
}
