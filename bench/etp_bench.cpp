// The potential evapotranspiration step by Penman-Monteith with two vegetation layers on
// 2000 x 2000 cells, for a daily step and for an hourly step at noon, on one thread and
// on all threads. With "--dump=<folder>" it instead runs each case once and writes the
// inputs, the step's solar values and the outputs for the numpy reference
// (bench/etp_reference.py; bench/run_etp_bench.sh runs both).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "benchmodel.h"
#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "surface/etpetr.h"
#include "tables/multilayerlanduseentry.h"

namespace {

using benchmodel::Grid;
using benchmodel::kSize;
using benchmodel::NullBuffer;
using benchmodel::writeGrid;
// The same value goes into setup.nodata below, so the second-layer cells filled with it are nodata
// to the module.
constexpr double kNodata = -9999;

// One step length: daily (with the night temperature) or hourly.
struct Fixture {
    // More than 720 minutes selects the daily case: a night temperature grid, larger radiation
    // values and a step at hour 24. Anything shorter gets the hourly inputs and hour 12.
    explicit Fixture(int minutes)
        : folder(std::filesystem::temp_directory_path() /
                 ("korvo_bench_etp_" + std::to_string(getpid()) + "_" + std::to_string(minutes))),
          console(&nullBuffer),
          table(std::make_unique<GridTable>()) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        // The lookup creates a zero-filled grid on first use, and only rows and columns from 1 are
        // then set. Nodes of a std::map never move, so the row pointers handed to the table later
        // stay valid while further grids are added.
        auto field = [&](const std::string& name, auto&& value) {
            Grid& g = grids[name];
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c) g.rows[r][c] = value(r, c);
        };
        field("zonegrid", [](int, int) { return 1.0; });
        field("[elevation_model]",
              [](int r, int c) { return 600 + 500 * std::sin(r * 0.004) * std::cos(c * 0.003); });
        field("MPIRegions", [](int, int) { return 0.0; });
        field("temperature", [](int r, int c) { return 14 + 6 * std::sin(r * 0.01 + c * 0.007); });
        // The night grid starts as a copy of the day grid, so "temperature" must be filled first;
        // otherwise the lookup in the lambda would create it full of zeros.
        if (minutes > 720)
            field("temperature_night",
                  [&](int r, int c) { return grids["temperature"].rows[r][c]; });
        field("wind_speed", [](int r, int c) { return 2.5 + 1.5 * std::cos(r * 0.02 - c * 0.01); });
        field("air_humidity", [](int r, int c) { return 0.65 + 0.2 * std::sin(r * 0.003 * c); });
        // The factor below runs from 0.15 to 0.95, so the radiation lies between 975 and 6175 for
        // the daily step and between 93 and 589 for the hourly one.
        const double peak = minutes > 720 ? 6500 : 620;
        field("global_radiation",
              [&](int r, int c) { return peak * (0.55 + 0.4 * std::sin(r * 0.013 + c * 0.017)); });
        // The remainder 0, 1 or 2 gives an albedo of 0.15, 0.20 or 0.25 along the diagonals.
        field("albedo", [](int r, int c) { return 0.15 + 0.1 * ((r + c) % 3) / 2.0; });
        field("SurfaceEvaporationResistance", [](int r, int) { return 200.0 + r % 150; });
        field("landuse", [](int, int) { return 1.0; });
        for (int k = 1; k <= 2; ++k) {
            const std::string n = std::to_string(k);
            // About one cell in 23 has no second layer, for example row 1, column 9, where 31 +
            // 153 = 184 = 8 * 23. The leaf area index repeats this test, so both grids lack the
            // same cells; the two must be changed together.
            field("landuse" + n, [k](int r, int c) {
                return k == 2 && (r * 31 + c * 17) % 23 == 0 ? kNodata : 1.0;
            });
            field("leaf_area_index" + n, [k](int r, int c) {
                if (k == 2 && (r * 31 + c * 17) % 23 == 0) return kNodata;
                return (k == 1 ? 3.5 : 1.5) + std::sin(r * 0.05 + c * 0.02);
            });
            field("root_depth" + n, [](int, int) { return 0.6; });
            field("vegetation_coverage_degree" + n,
                  [k](int r, int c) { return k == 1 ? 0.6 + 0.3 * std::sin(r * 0.002 + c) : 0.9; });
            field("SurfaceCanopyResistance" + n,
                  [k](int r, int c) { return (k == 1 ? 70.0 : 110.0) + (r + 2 * c) % 40; });
            field("SurfaceIntercepResistance" + n, [](int r, int) { return 20.0 + r % 20; });
            // The first layer varies from 0.05 to 2.45, so neighbouring cells can differ widely in
            // roughness, while the second is constant.
            field("RoughnessLength" + n, [k](int r, int c) {
                return k == 1 ? 0.05 + 2.4 * std::fabs(std::sin(r * 0.01 * c * 0.001)) : 0.1;
            });
        }
        int position = 1;
        // These three take positions 1 to 3. The loop after it skips them by name and places the
        // rest from 4 on in the map's key order, up to 25 for the daily case and 24 for the hourly
        // one, which has no night temperature.
        for (const char* name : {"zonegrid", "[elevation_model]", "MPIRegions"})
            place(position++, name, grids[name]);
        for (auto& [name, grid] : grids)
            if (name != "zonegrid" && name != "[elevation_model]" && name != "MPIRegions")
                place(position++, name, grid);

        // This call has to come before the assignments below, because it sets outputInterval to 1
        // and they replace that with 24.
        benchmodel::describeOneZoneModel(setup, diag.get(), table.get(),
                                         (folder / "run.ctl").string(), columns, zones, zoneIndex);
        // Entry 0 keeps its defaults; entry 1 describes the two layers for which the numbered
        // grids were filled. setup keeps a pointer into this vector, so it must not be resized
        // afterwards.
        types.assign(2, multilayerlanduseentry{});
        types[1].layerCount = 2;
        types[1].k_extinct = 0.45;
        types[1].LAI_scale = 12;
        setup.nodata = kNodata;
        setup.outputInterval = 24;
        setup.multilayerTable = types.data();
        setup.outputDirectory = folder.string() + "/";
        // Statistics of every kind on, so that their cost is part of the step.
        std::ofstream(setup.controlFilePath)
            << "[evapotranspiration]\n1\n"
            << minutes
            << "\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\n"
               "etp.asc\n0\netp.stat 2001\netr.asc\n0\netr.stat 2001\nevap.asc\n0\nevap.stat "
               "2001\nevar.asc\n0\nevar.stat 2001\nevs.asc\n0\nevs.stat 2001\neip.asc\n0\neip.stat "
               "2001\nrad.stat 2001\n0.23 1.15 -0.60 0.22\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n"
               "4000\n4 5 6 7 7 7 7 7 6 5 4 3\n0.6 0.1\ncloud.stat 2001\n";
        // Starting at -1 means that a constructor which never reports success counts as a failure.
        int status = -1;
        module = std::make_unique<verdunstungsmodellklasse>(setup, "evapotranspiration", status);
        if (status != 0) throw std::runtime_error("evapotranspiration set-up failed");
        hour = minutes > 720 ? 24 : 12;
    }
    // The body runs while all members still exist, so the module is shut down before its grids,
    // table and set-up go.
    ~Fixture() {
        module->deleteModule();
        std::filesystem::remove_all(folder);
    }
    void place(int position, const std::string& name, Grid& grid) {
        benchmodel::placeGrid(*table, position, name, grid);
    }
    // The daily step changes the temperatures in place; each run starts from the same.
    void restoreTemperatures() {
        // The first call saves the untouched values, so it must precede the first step; later
        // calls copy them back. The hourly fixture has no night grid and skips that name. Copying
        // into the existing buffer keeps the row pointers valid.
        for (const char* name : {"temperature", "temperature_night"}) {
            auto it = grids.find(name);
            if (it == grids.end()) continue;
            auto& saved = savedTemperatures[name];
            if (saved.empty())
                saved = it->second.cells;
            else
                std::memcpy(it->second.cells.data(), saved.data(), saved.size() * sizeof(double));
        }
    }
    // The arguments after the hour are day, month and year: 15 June 2021.
    void step() { module->computePotentialEvapotranspiration(hour, 15, 6, 2021); }

    std::filesystem::path folder;
    // Declared before console, which takes its address when it is initialised.
    NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    std::unique_ptr<GridTable> table;
    std::map<std::string, Grid> grids;
    std::map<std::string, std::vector<double>> savedTemperatures;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    std::vector<multilayerlanduseentry> types;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
    // Declared after the grids, table and set-up, so it is destroyed before them.
    std::unique_ptr<verdunstungsmodellklasse> module;
    long hour = 12;
};

// Makes each step length's fixture on first request and keeps it until the program ends, so
// repetitions and thread counts share it. The daily one holds 25 grids of about 32 MB, some 800 MB
// in all.
Fixture& fixture(int minutes) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& f = made[minutes];
    if (!f) f = std::make_unique<Fixture>(minutes);
    return *f;
}

void BM_PotentialEvapotranspiration(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    // An argument of 0 stands for all processors; the counter below reports the resolved number.
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
    Fixture& f = fixture(minutes);
    omp_set_num_threads(threads);
    // One untimed step first, as the reference takes the best of three: the first step of a
    // fixture also touches its grids' pages.
    f.restoreTemperatures();
    f.step();
    for (auto _ : state) {
        // Copying back up to two grids of 32 MB is kept out of the measured time.
        state.PauseTiming();
        f.restoreTemperatures();
        state.ResumeTiming();
        f.step();
        benchmark::DoNotOptimize(f.module->potentialTranspiration[0][kSize / 2][kSize / 2]);
    }
    state.counters["threads"] = threads;
    // The library multiplies the 4 million cells by the iterations and divides by the elapsed
    // time, so a step of 0.1 s shows as 40 million per second.
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PotentialEvapotranspiration)
    ->ArgNames({"minutes", "threads"})
    // The one-thread cases first: after a case on all threads, that team's idle threads
    // still disturb a one-thread case in the same process.
    ->Args({1440, 1})
    ->Args({60, 1})
    ->Args({1440, 0})
    ->Args({60, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    // Three runs of each case, as the reference takes its best of three; it compares with
    // the best of these (each the mean over its steps).
    ->Repetitions(3)
    ->UseRealTime();

// Inputs before one step, the solar values of the step and the outputs after it.
void dump(const std::filesystem::path& folder) {
    for (int minutes : {1440, 60}) {
        Fixture& f = fixture(minutes);
        const std::filesystem::path dir = folder / std::to_string(minutes);
        std::filesystem::create_directories(dir);
        // The inputs have to be written between this call and the step, since the daily step
        // overwrites the temperatures.
        f.restoreTemperatures();
        for (auto& [name, grid] : f.grids)
            writeGrid(dir / ("in_" + name + ".f64"), grid.rows.data());
        f.step();
        verdunstungsmodellklasse& m = *f.module;
        std::ofstream values(dir / "step.txt");
        // Seventeen significant digits let a double be read back from text without loss.
        values.precision(17);
        values << "minutes " << minutes << "\ndayFraction " << m.dayFraction << "\nnightFraction "
               << m.nightFraction << "\nnightFlag " << m.nightFlag << "\nstepAmplitude "
               << m.stepAmplitude << "\nseasonalShift " << m.seasonalShift << "\ntransmissivity "
               << m.sun.transmissivity << "\nsubIntervalHours " << m.sun.subIntervalHours
               << "\nthreshold " << m.params.sunshineThreshold << "\ncosZenith";
        // The values are stored from index 1 to count.
        for (int k = 1; k <= m.sun.count; ++k) values << " " << m.sun.cosZenith[k];
        values << "\n";
        // Index 0 is written along with those of the two layers.
        for (int k = 0; k <= 2; ++k) {
            writeGrid(dir / ("out_etp" + std::to_string(k) + ".f64"), m.potentialTranspiration[k]);
            writeGrid(dir / ("out_eip" + std::to_string(k) + ".f64"),
                      m.potentialInterceptionEvap[k]);
        }
        writeGrid(dir / "out_evap.f64", m.potentialEvaporation);
        writeGrid(dir / "out_rc.f64", m.correctedRadiation);
        writeGrid(dir / "out_cloud.f64", m.cloudinessGrid);
        // Read from the fixture's own grid, because the step changes the temperatures there and
        // not in a separate output.
        writeGrid(dir / "out_temperature.f64", f.grids["temperature"].rows.data());
    }
}

}  // namespace

int main(int argc, char** argv) { return benchmodel::runOrDump(argc, argv, dump); }
