// The header of an ASCII grid text file: six pairs of a word and a number, taken in
// the order ncols, nrows, xll, yll, cellsize, nodata. The words are not checked, but
// "xllcenter" and "yllcenter" (any letter case) give cell centres, turned into the
// lower-left corner here, and a header of five lines (its sixth word is already a
// value, as tools write for a band without nodata) takes the caller's nodata value.
#pragma once

#include <cstddef>

namespace asciigrid {

// True when the first bytes begin an ASCII grid: "ncol" in any letter case.
bool startsHeader(const unsigned char* bytes, std::size_t count);

struct Header {
    double values[6] = {0, 0, 0, 0, 0, 0};  // ncols, nrows, xll, yll (corners), cellsize, nodata
    bool nodataMissing = false;
    const char* body = nullptr;  // the text after the header
    int failedValue = 0;         // 1..6: the first value that could not be read
};

// Reads the header at the start of [begin, end); a header without nodata line gets
// defaultNodata.
Header parseHeader(const char* begin, const char* end, double defaultNodata);

}  // namespace asciigrid
