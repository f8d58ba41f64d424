// Control-file preprocessing of defaultini: "$set" symbols, comments and "//" joining,
// written into the expanded copy that every reader of the run uses.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "setup/defltuzr.h"

namespace {

// Expands a control file into a copy private to the process, in two passes over the same open
// file. The first pass collects the "$set" definitions into two parallel vectors used from
// position 1, and the second writes the remaining lines with their symbols replaced. Both passes
// take raw lines from readControlLine and send text through substituteSymbols, so a definition's
// value follows the same replacement rules as an ordinary line. Output goes to a temporary file
// that gets its final name only after both files have closed without error. Failures are logged to
// diag and thrown as error codes, and local guard objects then close and remove what is still
// open.
constexpr int kMaxSymbols = 2000;
// Applies to a symbol's name and to its value after expansion: 299 characters pass, 300 are fatal.
constexpr size_t kMaxSymbolText = 299;
const char* const kRule = "-----------------------------------------------------------";

// Closes a file on every path unless it was closed (and checked) before.
struct FileCloser {
    // Null means there is nothing left to close.
    std::FILE* file = nullptr;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
    // Needs an open file. Clearing the pointer keeps the destructor from closing the same stream
    // twice, and the returned result lets the caller notice data that could not be flushed.
    int close() {
        const int result = std::fclose(file);
        file = nullptr;
        return result;
    }
};

// Removes the temporary copy unless it has been renamed onto its target.
struct TempRemover {
    // Empty as long as there is nothing to remove: it is set once the temporary file exists and
    // cleared after the rename.
    std::string name;
    ~TempRemover() {
        if (!name.empty()) std::remove(name.c_str());
    }
};

// The text counts as a number only if strtod consumes it to the end: "0.5" does, "0.5mm" stops at
// the "m" and does not. Empty text also counts, because the end pointer then stands on the
// terminating NUL.
bool readsAsNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    return *end == '\0';
}

// Matches anywhere in the text, so a word such as "info" is caught too. The result only decides
// whether equal symbol values are reported.
bool looksLikeInfOrNan(const std::string& text) {
    for (const char* pattern : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (text.find(pattern) != std::string::npos) return true;
    return false;
}

}  // namespace

bool defaultini::readControlLine(std::FILE* file, std::string& line, long lineNumber,
                                 const std::string& fileName, bool* hadLineEnd) {
    line.clear();
    if (hadLineEnd) *hadLineEnd = false;
    int c = std::fgetc(file);
    // Only an end of file before the first character ends the reading. An empty line returns true
    // with empty text, so callers must not take empty text for the end.
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        // A NUL byte would end the line early when it is written, joining the next line to it.
        if (c == '\0') {
            *diag << "FATAL: line " << lineNumber << " of " << fileName << " holds a NUL byte"
                  << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        line.push_back(static_cast<char>(c));
        // Tested after each character, so an overlong line is stopped one character past the limit
        // and never collected whole.
        if (line.size() > kMaxLineLength) {
            *diag << "FATAL: line " << lineNumber << " of " << fileName << " is longer than "
                  << static_cast<long>(kMaxLineLength) << " characters"
                  << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        c = std::fgetc(file);
    }
    // False for a last line that ends with the file; the caller uses this to avoid adding a line
    // end the source did not have.
    if (hadLineEnd) *hadLineEnd = (c == '\n');
    return true;
}

// The pointers must come from malloc or its relatives. They arrive by value, so the caller's own
// variables keep the old addresses and must not be used afterwards.
void defaultini::freeBuffers(void* b1, void* b2, void* b3, void* b4, void* b5, void* b6) {
    for (void* b : {b1, b2, b3, b4, b5, b6})
        if (b) std::free(b);
}

// Works in place, in a fixed order: comment cut, early return for "$set" lines, symbol
// replacement, then removal of "//". The joining comes last because "//" also marks where a symbol
// name ends. Only positions 1..count of names and values are searched.
std::string& defaultini::substituteSymbols(std::string& line, long lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count) {
    // A "#" cuts the line together with the character in front of it.
    const size_t hash = substringPosition(line, "#");
    if (hash > 0) {
        // The cut removes everything up to the end of the text, so the line end has to be
        // remembered first and put back.
        const bool hadLineEnd = !line.empty() && line.back() == '\n';
        line.erase(hash - 1);
        if (hadLineEnd) line.push_back('\n');
    }
    // Definitions keep their symbols unreplaced; otherwise the name being defined would be looked
    // up as if it were used.
    if (line.find("$set") != std::string::npos) return line;

    // The scan goes on at each replaced symbol, so a value holding symbols is expanded in
    // turn. Each replaced text is kept with its symbol until the scan has passed it: a
    // symbol met again inside its own expansion would be replaced forever.
    struct Expansion {
        // Position just past the replaced text, in coordinates of the current line; it moves
        // whenever a replacement inside it changes the length.
        size_t end;
        int symbol;
    };
    std::vector<Expansion> open;
    for (size_t dollar = line.find('$'); dollar != std::string::npos;
         dollar = line.find('$', dollar)) {
        while (!open.empty() && open.back().end <= dollar) open.pop_back();
        // The carriage return is among the stops, so a line ending in CR LF does not make it part
        // of the name.
        size_t end = line.find_first_of(" \t\r\n", dollar);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(dollar, end - dollar);
        // With $dir = /out and $run = a1, "$dir//$run;" first gives the word "$dir", then "$run".
        // The line becomes "/out//a1;" and, after the joining below, "/outa1;".
        for (const char* stop : {"//", ";"}) {
            const size_t cut = word.find(stop);
            if (cut != std::string::npos) word.erase(cut);
        }
        int found = 0;
        // The whole word must match, including its "$". The search stops at the first hit, so the
        // earliest definition of a repeated name wins.
        for (int i = 1; i <= count; ++i) {
            if (names[i] == word) {
                found = i;
                break;
            }
        }
        if (found == 0) {
            *diag << "FATAL: \n"
                  << kRule << "\npossible error in control file!\n"
                  << "undefined symbol at line " << lineNumber << ":\n"
                  << line << "\n\n"
                  << kRule << "\n"
                  << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        // The list holds only expansions that still enclose this "$", so the same symbol may
        // appear twice side by side on a line.
        for (const Expansion& e : open) {
            if (e.symbol != found) continue;
            *diag << "FATAL: \n"
                  << kRule << "\npossible error in control file!\n"
                  << "symbol " << names[found] << " expands into itself at line " << lineNumber
                  << ":\n"
                  << line << "\n\n"
                  << kRule << "\n"
                  << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        // The name stands at the "$" found: the first "$" not yet passed.
        const long grown =
            static_cast<long>(values[found].size()) - static_cast<long>(names[found].size());
        line.replace(dollar, names[found].size(), values[found]);
        // The enclosing texts change length too. Replacing "$run" by "a1" gives a growth of -2, so
        // an enclosing end of 9 becomes 7; the signed type is needed for this.
        for (Expansion& e : open) e.end = static_cast<size_t>(static_cast<long>(e.end) + grown);
        open.push_back({dollar + values[found].size(), found});
        // The extra 2 leaves room for the leading blank and the line end that the second pass adds
        // around the line.
        if (line.size() > kMaxLineLength + 2) {
            *diag << "FATAL: line " << lineNumber << " of the control file is longer than "
                  << static_cast<long>(kMaxLineLength) << " characters after replacing its symbols"
                  << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
    }

    // An odd run of slashes leaves one: "///" becomes "/", while "////" disappears.
    for (size_t join = line.find("//"); join != std::string::npos; join = line.find("//"))
        line.erase(join, 2);
    return line;
}

void defaultini::compileSymbols(const std::string& source, std::string& target) {
    *diag << "compiling symbols in control file " << source << "[end-entry]";
    // For source "run.ctl" and process 2 the name is "run.ctl_2.$$$", so processes sharing a
    // directory do not replace each other's copy.
    target = source + "_" + std::to_string(processNumber) + ".$$$";
    SigintIgnoredForReading noInterrupt;

    FileCloser in;
    in.file = std::fopen(source.c_str(), "r");
    if (!in.file) {
        *diag << "FATAL: error opening " << source << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }

    // Symbol table, used from position 1.
    std::vector<std::string> names(1), values(1);
    // Equals names.size() - 1, since position 0 is a filler that lets 0 mean "not found" in the
    // search.
    int count = 0;
    std::string line;

    // Pass 1: collect the definitions.
    long lineNumber = 0;
    // The counter advances only after a successful read, so the number passed in is that of the
    // line being read.
    while (readControlLine(in.file, line, lineNumber + 1, source)) {
        ++lineNumber;
        if (!line.empty() && line[0] == '#') continue;
        if (line.find("$set") == std::string::npos) continue;
        std::istringstream words(line);
        std::string setWord, symbol, equals, value;
        // The four parts must be separated by blanks, and the value ends at the next blank. The
        // symbol is stored with its "$", as the search compares it with words that start there.
        words >> setWord >> symbol >> equals >> value;
        if (count >= kMaxSymbols) {
            *diag << "FATAL: more than " << kMaxSymbols << " symbols in " << source << " at line "
                  << lineNumber << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        // Only the definitions collected so far are known here, so a symbol must be defined above
        // the one that uses it. After $dir = /out, the value "$dir//.log" is stored as "/out.log".
        substituteSymbols(value, lineNumber, names, values, count);
        if (symbol.size() > kMaxSymbolText || value.size() > kMaxSymbolText) {
            *diag << "FATAL: symbol name or value longer than " << static_cast<long>(kMaxSymbolText)
                  << " characters in " << source << " at line " << lineNumber << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        // Numbers are left out because unrelated symbols may well share a value such as 0 or 1. A
        // match is reported but does not stop the run.
        if (count > 0 && !looksLikeInfOrNan(value) && !readsAsNumber(value)) {
            for (int i = 1; i <= count; ++i) {
                if (values[i] != value) continue;
                *diag << "INFO: \n------------------------ WARNING --------------------------"
                      << "\npossible error in control file!\n"
                      << "content of symbol " << names[i] << " is the same as symbol " << symbol
                      << ", \n (which is: " << values[i] << ").\n"
                      << "this may lead to collusions!"
                      << "\n-----------------------------------------------------------\n"
                      << "[end-entry]";
            }
        }
        names.push_back(symbol);
        values.push_back(value);
        ++count;
    }

    if (std::fseek(in.file, 0, SEEK_SET) != 0) {
        *diag << "FATAL: error rewinding " << source << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }

    // The copy is written under a fresh unique name beside the target and renamed onto it,
    // so that whatever stands under the target name is replaced and never written through.
    TempRemover temp;
    std::string tempName = target + ".XXXXXX";
    const int fd = mkstemp(tempName.data());
    // Declared after temp and therefore destroyed before it: on an exception the stream is closed
    // first and the file removed second.
    FileCloser out;
    if (fd >= 0) {
        temp.name = tempName;
        // The process mask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = umask(0);
        umask(mask);
        // mkstemp creates the file for its owner alone. This gives it the rights an ordinary new
        // file would have: a mask of 022 leads to 0644.
        fchmod(fd, 0666 & ~mask);
        out.file = fdopen(fd, "w");
        // Without a stream nothing else owns the descriptor, so it must be closed by hand.
        if (!out.file) close(fd);
    }
    if (!out.file) {
        *diag << "FATAL: error opening " << target << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }

    // Pass 2: write the expanded lines.
    lineNumber = 0;
    bool hadLineEnd = false;
    while (readControlLine(in.file, line, lineNumber + 1, source, &hadLineEnd)) {
        ++lineNumber;
        // The blank puts column one at index 1, so a "#" there also has a character in front of
        // it. Writing starts behind the blank.
        line.insert(0, 1, ' ');
        if (hadLineEnd) line.push_back('\n');
        substituteSymbols(line, lineNumber, names, values, count);
        // Drops the definition lines. A symbol in column one of an ordinary line has been replaced
        // by now and does not match.
        if (line.size() > 1 && line[1] == '$') continue;
        if (line.size() > 1 && std::fputs(line.c_str() + 1, out.file) == EOF) {
            *diag << "FATAL: error writing " << target << "[end-entry]";
            throwCode(errorcode::kFileOpen);
        }
    }

    if (in.close() != 0) {
        *diag << "FATAL: error closing " << source << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    // Buffered text may reach the disk only at this point, so a full disk can show up here. The
    // result must be known before the copy takes the target name.
    if (out.close() != 0) {
        *diag << "FATAL: error closing " << target << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    if (std::rename(tempName.c_str(), target.c_str()) != 0) {
        *diag << "FATAL: error opening " << target << " (the expanded copy " << tempName
              << " cannot be renamed)"
              << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    // The temporary name no longer exists after the rename, so the guard must have nothing to
    // remove.
    temp.name.clear();
}
