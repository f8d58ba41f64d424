// OutputRowBuffer: buffered rows appended to their file.
#include "routing/outputbuffer.h"

#include <cstdio>

#include "core/diagstream.h"
#include "core/signals.h"

void OutputRowBuffer::allocate(long rowCapacity, long rowStride, long rowValues) {
    capacity = rowCapacity;
    stride = rowStride;
    values = rowValues;
    rows = 0;
    store = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(capacity) *
                                                     static_cast<size_t>(stride));
}

// Does not check the capacity: the caller tests full() and appends before taking a row. With
// stride 8 the third call returns offset 16.
double* OutputRowBuffer::next() { return store.get() + static_cast<size_t>(rows++) * stride; }

bool OutputRowBuffer::append(const std::string& fileName, diagstream* diag) {
    // Lives until the return, so it covers opening, writing and closing.
    SigintIgnoredForWriting quiet;
    *diag << "flushing to disk: " << fileName << " (" << kBytes << " buffersize)"
          << "[end-entry]";
    std::FILE* file = std::fopen(fileName.c_str(), "a+");
    if (!file) return false;
    // Writes only the rows taken; a stride above 4 + values leaves spare doubles that are skipped.
    for (long r = 0; r < rows; ++r) {
        const double* row = store.get() + static_cast<size_t>(r) * stride;
        std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (long v = 0; v < values; ++v) std::fprintf(file, "\t%lg", row[4 + v]);
        std::fputc('\n', file);
    }
    std::fclose(file);
    rows = 0;
    return true;
}

void prefixDirectory(const std::string& directory, std::string& name) {
    // No separator is added, so directory has to end with one: "out/" and "a.txt" give
    // "out/a.txt".
    if (directory.empty() || name.empty() || name[0] == '/' || name[0] == '~') return;
    name = directory + name;
}
