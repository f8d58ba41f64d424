// Numbers of grid and stack text files: parsing that accepts what scanf's "%lf"
// accepts, formatting identical to printf's "%g", the shortest round-trip form, and
// a whole file read into memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace gridtext {

// White space as scanf skips it (C locale).
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

// Parses one number at p (no leading white space) as "%lf" would: optional sign
// (a leading "+" included), decimal or hexadecimal form, "inf", "infinity", "nan".
// Returns the end of the number, or nullptr when no number starts at p.
const char* parseNumber(const char* p, const char* end, double& value);

// Skips white space, then parses one number; nullptr when none can be read.
inline const char* readNumber(const char* p, const char* end, double& value) {
    return parseNumber(skipSpace(p, end), end, value);
}

// Skips white space, then one word (a run of non-space characters, as "%s");
// nullptr when the text ends first.
const char* readWord(const char* p, const char* end);

// Longest text of formatG/formatShortest.
constexpr std::size_t kMaxNumberChars = 32;

// Writes value as printf("%g") does into out, which has room for kMaxNumberChars
// characters, and returns the end of the text.
char* formatG(char* out, double value);
// Writes the shortest text that reads back to the same double.
char* formatShortest(char* out, double value);

// A whole file in memory, with a terminating zero byte after the data.
struct FileText {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    const char* begin() const { return data.get(); }
    const char* end() const { return data.get() + size; }
};
// Reads the rest of file from its current position; false on a read error.
bool readAll(std::FILE* file, FileText& text);

}  // namespace gridtext
