// One computing step of the radiation correction on a 2000 x 2000 grid of hilly terrain
// with terrain shading: a daytime step of three hours in three sub-intervals.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "benchmodel.h"
#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "meteo/expokorr.h"

namespace {

using benchmodel::Grid;
using benchmodel::kSize;
using benchmodel::NullBuffer;

// Members are initialised in declaration order and destroyed in reverse: nullBuffer must precede
// console, and module comes last so that it goes before the grids and set-up it was built on.
struct Fixture {
    Fixture()
        : folder(std::filesystem::temp_directory_path() /
                 ("korvo_bench_expokorr_" + std::to_string(getpid()))),
          console(&nullBuffer),
          table(std::make_unique<GridTable>()),
          zone(1),
          dem(0),
          mpi(0),
          slope(0),
          aspect(0),
          temperature(12) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                // Elevations lie between 400 and 1200. Slope (0 to 25) and aspect (0 up to but not
                // including 360) come from their own formulas and are not derived from this
                // surface.
                dem.rows[r][c] = 800 + 400 * std::sin(r * 0.01) * std::cos(c * 0.013);
                slope.rows[r][c] = 25 * std::fabs(std::sin(r * 0.02 + c * 0.01));
                aspect.rows[r][c] = std::fmod(r * 0.37 + c * 0.11, 360.0);
            }
        // Each grid needs its own position; the table receives pointers to the rows, so the grids
        // must live as long as the module.
        place(1, "zonegrid", zone);
        place(2, "[elevation_model]", dem);
        place(3, "MPIRegions", mpi);
        place(4, "slope_angle", slope);
        place(5, "slope_aspect", aspect);
        place(6, "temperature", temperature);
        benchmodel::describeOneZoneModel(setup, diag.get(), table.get(),
                                         (folder / "run.ctl").string(), columns, zones, zoneIndex);
        // The temporary stream closes at the end of the statement, which completes the file before
        // the module is constructed.
        std::ofstream(setup.controlFilePath)
            << "[radiation_correction]\n1\n180\n2\ntkorr.asc\n0\n2.0\nexkorr.asc\n0\nshape.asc\n0\n"
               "1\n3\n";
        // Only an explicit 0 from the constructor counts as success.
        int status = -1;
        module = std::make_unique<expokorrklasse>(setup, "radiation_correction", status);
        if (status != 0) throw std::runtime_error("radiation correction set-up failed");
    }
    ~Fixture() {
        module->deleteModule();
        std::filesystem::remove_all(folder);
    }
    void place(int position, const std::string& name, Grid& grid) {
        benchmodel::placeGrid(*table, position, name, grid);
    }

    std::filesystem::path folder;
    NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    std::unique_ptr<GridTable> table;
    Grid zone, dem, mpi, slope, aspect, temperature;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
    std::unique_ptr<expokorrklasse> module;
};

void BM_RadiationCorrectionStep(benchmark::State& state) {
    // The library may call this function several times to find the number of iterations. A static
    // fixture is built once, before the timed loop, and its folder is removed at program exit.
    static Fixture fixture;
    for (auto _ : state) {
        // Hour 14 on 21 June 2020; every iteration repeats the same step.
        fixture.module->runTimeStep(14, 21, 6, 2020);
        // Using one cell in the middle of the result keeps the compiler from treating it as
        // unneeded.
        benchmark::DoNotOptimize(fixture.module->correctionGrid[kSize / 2][kSize / 2]);
    }
    // Cells per step; the library scales this by the iterations and divides by the time.
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RadiationCorrectionStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
