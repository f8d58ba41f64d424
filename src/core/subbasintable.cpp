// readSubbasinTable: codes and value lines read one number at a time, as a
// whitespace-separated stream across line ends.
#include "core/subbasintable.h"

#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace {

// Skips blanks and line ends and takes the longest text that can start a number:
// sign, digits and, for reals, a fraction and an exponent.
std::string nextNumberText(std::FILE* file, bool real) {
    int c = std::fgetc(file);
    while (c != EOF && std::isspace(c)) c = std::fgetc(file);
    std::string text;
    // c holds the one character that has been read but not yet used. take() stores it and fetches
    // the next, so the tests below look at the character that follows the text so far.
    auto take = [&] {
        text.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    };
    if (c == '+' || c == '-') take();
    while (c != EOF && std::isdigit(c)) take();
    if (real) {
        if (c == '.') {
            take();
            while (c != EOF && std::isdigit(c)) take();
        }
        // The exponent needs a digit before it, so "e5" gives an empty text. "1e" is taken whole,
        // but the parser stops after the 1, and readReal then reports failure.
        if ((c == 'e' || c == 'E') && text.find_first_of("0123456789") != std::string::npos) {
            take();
            if (c == '+' || c == '-') take();
            while (c != EOF && std::isdigit(c)) take();
        }
    }
    // Putting the ending character back matters at a line end: skipLine must still find that
    // newline, or it would swallow the next line.
    if (c != EOF) std::ungetc(c, file);
    return text;
}

bool readInt(std::FILE* file, int& value) {
    const std::string text = nextNumberText(file, false);
    // from_chars accepts a minus but no plus, so a leading plus is stepped over.
    const char* begin = text.c_str() + (text.size() > 0 && text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value);
    // An empty text or an int overflow sets ec. For "3.5" this returns 3 and leaves ".5" in the
    // stream, where the next readInt fails.
    return ec == std::errc() && end == text.c_str() + text.size();
}

bool readReal(std::FILE* file, double& value) {
    const std::string text = nextNumberText(file, true);
    const char* begin = text.c_str() + (text.size() > 0 && text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), value);
    return ec == std::errc() && end == text.c_str() + text.size();
}

void skipLine(std::FILE* file) {
    int c = std::fgetc(file);
    while (c != EOF && c != '\n') c = std::fgetc(file);
}

[[noreturn]] void fail(diagstream& diag, const std::string& what, const SubbasinTableMessages& m,
                       const std::string& hintEnd) {
    diag << "FATAL: \n-----------------error------------\n"
         << what << m.hint << hintEnd << "[end-entry]";
    throwCode(errorcode::kSubbasinTable);
}

}  // namespace

SubbasinTable readSubbasinTable(std::FILE* file, diagstream& diag, const SubbasinZones& zones,
                                const SubbasinTableMessages& m,
                                const std::function<double(int, double)>& convert) {
    const int n = zones.count;
    // Position 1 holds the smallest code. Until a code has been read, it stands in the error
    // message as the previous one.
    const int smallest = n > 0 ? static_cast<int>(zones.table[1].zonenwert) : 0;
    std::vector<int> listed(static_cast<size_t>(n) + 1, 0);  // the listed code, or 0
    int previous = smallest;
    bool first = true;
    // The list ends with the largest zone code, not with the line. With no subbasins maxCode is 0
    // and the first code is refused.
    for (;;) {
        int c = 0;
        if (!readInt(file, c))
            fail(diag, "error reading code[" + std::to_string(previous) + "] for " + m.section, m,
                 "");
        // The range tests come first because index has entries just for 0..maxCode.
        const bool known = c > 0 && c <= zones.maxCode && zones.index[c] > 0 &&
                           static_cast<int>(zones.table[zones.index[c]].zonenwert) == c;
        // A code that does not rise would give its values to the wrong subbasins.
        if (!known || (!first && c <= previous))
            fail(diag,
                 "error! there is no code " + std::to_string(c) + " (from " + m.controlFileName +
                     ") for a subbasin in " + m.section,
                 m, "");
        // Position 1 has no subbasin before it to copy from, so it counts as listed even if the
        // first code read is a higher one.
        if (first && n > 0 && listed[1] == 0) listed[1] = smallest;
        listed[zones.index[c]] = c;
        previous = c;
        first = false;
        if (c == zones.maxCode) break;
    }
    skipLine(file);

    SubbasinTable t;
    t.values.assign(m.lineNames.size(), std::vector<double>(static_cast<size_t>(n) + 1, 0.0));
    for (size_t line = 0; line < m.lineNames.size(); ++line) {
        std::vector<double>& v = t.values[line];
        for (int k = 1; k <= n; ++k) {
            if (listed[k] <= 0) {
                // With positions 1 and 3 listed, the line "4 6" stores convert(4), convert(4),
                // convert(6). Slot 0 stays 0.0, unconverted.
                v[k] = v[k - 1];
                continue;
            }
            double value = 0;
            if (!readReal(file, value)) {
                // The per-line texts may be shorter than lineNames; a missing one counts as empty.
                const std::string hintEnd =
                    line < m.lineHintEnds.size() ? m.lineHintEnds[line] : std::string();
                const std::string whatEnd =
                    line < m.lineWhatEnds.size() ? m.lineWhatEnds[line] : std::string();
                fail(diag,
                     "error reading " + m.lineNames[line] + "[" +
                         std::to_string(static_cast<int>(zones.table[k].zonenwert)) + "] for " +
                         m.section + whatEnd,
                     m, hintEnd);
            }
            v[k] = convert(static_cast<int>(line), value);
        }
        // Drops whatever follows the last value used, so the next parameter starts on a new line.
        skipLine(file);
    }
    t.codes.assign(static_cast<size_t>(n) + 1, 0.0);
    for (int k = 1; k <= n; ++k) t.codes[k] = zones.table[k].zonenwert;
    t.listedCodes = std::move(listed);
    return t;
}
