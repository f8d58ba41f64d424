// Shared pieces of the module benchmarks: a stream that drops what is written, a
// contiguous 1-based square grid, the set-up of a square model of one zone, the raw grid
// dump and the main that either dumps or runs the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "core/gridrecord.h"
#include "core/modelsetup.h"

namespace benchmodel {

constexpr int kSize = 2000;

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// A contiguous 1-based kSize x kSize grid.
struct Grid {
    std::vector<double> cells;
    std::vector<double*> rows;
    explicit Grid(double value = 0)
        : cells(static_cast<size_t>(kSize + 1) * (kSize + 1), value), rows(kSize + 2, nullptr) {
        for (int r = 1; r <= kSize; ++r)
            rows[r] = cells.data() + static_cast<size_t>(r) * (kSize + 1);
    }
};

// Puts grid into the table at position under name (also its file name), rows 1..kSize.
inline void placeGrid(GridTable& table, int position, const std::string& name, Grid& grid) {
    gridrecord& g = table[position];
    g.internalName = name;
    g.fileName = name;
    g.data = grid.rows.data();
    g.firstRow = 1;
    g.lastRow = kSize;
    table.noteUsed(position);
}

// The geometry, zone (code 1, every cell) and site of a kSize x kSize model of 25 m
// cells at 47 degrees north on its reference meridian; columns, zones and zoneIndex
// must outlive setup.
inline void describeOneZoneModel(ModelSetup& setup, diagstream* diag, GridTable* table,
                                 const std::string& controlFile, std::vector<ColumnRange>& columns,
                                 std::vector<zonerecord>& zones, int* zoneIndex) {
    columns.assign(kSize + 1, ColumnRange{1, kSize});
    zones.assign(2, zonerecord{});
    zones[1].zonenwert = 1;
    zoneIndex[0] = 0;
    zoneIndex[1] = 1;
    setup.diag = diag;
    setup.controlFilePath = controlFile;
    setup.gridTable = table;
    setup.nrows = setup.ncols = kSize;
    setup.firstRow = 1;
    setup.lastRow = kSize;
    setup.cellsize = 25;
    setup.zoneIndex = zoneIndex;
    setup.zoneTable = zones.data();
    setup.zoneCount = 1;
    setup.maxZoneCode = 1;
    setup.validColumns = columns.data();
    setup.outputInterval = 1;
    setup.latitude = 47;
    setup.longitude = 15;
    setup.referenceMeridian = 15;
}

// Writes rows 1..kSize, columns 1..kSize of m as raw doubles.
inline void writeGrid(const std::filesystem::path& file, Matrix m) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + file.string());
    for (int r = 1; r <= kSize; ++r) std::fwrite(m[r] + 1, sizeof(double), kSize, f);
    std::fclose(f);
}

// "--dump=FOLDER" calls dump(FOLDER) instead of running the benchmarks.
inline int runOrDump(int argc, char** argv, void (*dump)(const std::filesystem::path&)) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            dump(argv[i] + 7);
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchmodel
