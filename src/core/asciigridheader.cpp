// ASCII grid header: keys in any letter case, centre coordinates, five-line headers.
#include "core/asciigridheader.h"

#include <cctype>

#include "core/gridtext.h"

namespace asciigrid {

namespace {

bool sameWord(const char* begin, const char* end, const char* word) {
    // Only the text's letter is lowered, so word has to be given in lower case.
    for (; begin < end && *word != '\0'; ++begin, ++word)
        if (std::tolower(static_cast<unsigned char>(*begin)) != *word) return false;
    // Both must end together, so neither a longer nor a shorter word passes.
    return begin == end && *word == '\0';
}

// The word of [begin, end) is a number as a whole.
bool isNumberWord(const char* begin, const char* end) {
    double value = 0;
    return gridtext::parseNumber(begin, end, value) == end;
}

}  // namespace

bool startsHeader(const unsigned char* bytes, std::size_t count) {
    const char* key = "ncol";
    if (count < 4) return false;
    for (int i = 0; i < 4; ++i)
        if (std::tolower(bytes[i]) != key[i]) return false;
    return true;
}

Header parseHeader(const char* begin, const char* end, double defaultNodata) {
    Header h;
    bool centre[2] = {false, false};
    const char* p = begin;
    for (int k = 0; k < 6; ++k) {
        const char* wordStart = gridtext::skipSpace(p, end);
        const char* afterWord = gridtext::readWord(p, end);
        if (afterWord == nullptr) {
            h.failedValue = k + 1;
            return h;
        }
        // A number where the sixth word should be means the first grid value was reached. p still
        // stands behind cellsize, so leaving the loop here puts that value at the start of body
        // instead of losing it.
        if (k == 5 && isNumberWord(wordStart, afterWord)) {
            h.values[5] = defaultNodata;
            h.nodataMissing = true;
            break;
        }
        if (k == 2 || k == 3)
            centre[k - 2] = sameWord(wordStart, afterWord, k == 2 ? "xllcenter" : "yllcenter");
        const char* afterNumber = gridtext::readNumber(afterWord, end, h.values[k]);
        if (afterNumber == nullptr) {
            h.failedValue = k + 1;
            return h;
        }
        p = afterNumber;
    }
    // The shift waits until the loop is done because cellsize follows the two coordinates in the
    // file. A centre of 105 with cellsize 10 gives the corner 100.
    for (int i = 0; i < 2; ++i)
        if (centre[i]) h.values[2 + i] -= h.values[4] / 2;
    h.body = p;
    return h;
}

}  // namespace asciigrid
