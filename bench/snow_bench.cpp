// The snow step on 2000 x 2000 cells, hourly, by the energy balance (method 5) and by the
// temperature index (method 1), on inputs mixing cold and warm cells with and without
// snow, on one thread and on all threads. With "--dump=<folder>" it instead runs each
// method once and writes the inputs and the outputs for the numpy reference
// (bench/snow_reference.py; bench/run_snow_bench.sh runs both).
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
#include "surface/snowmod.h"
#include "tables/landuseentry.h"

namespace {

using benchmodel::Grid;
using benchmodel::kSize;
using benchmodel::writeGrid;
// One value marks missing land use, unset snow temperatures and the nodata of the model set-up;
// these have to agree.
constexpr double kNodata = -9999;

// The method number goes into the fourth line. Methods above 4 get a further block of outputs and
// parameters, so method 1 ends with the common part.
std::string section(int method) {
    std::string s =
        "[snow_model]\n1\n60\n" + std::to_string(method) +
        "\n1.0 transzone\n1.0 T0R\n0.0 T0\n0.1 CWH\n0.5 CRFR\n3.0 C0\n2 C1\n0.5 C2\n0.01 z0\n"
        "1 RMFMIN\n3 RMFMAX\n0.45 ALBmin\n0.9 ALBmax\n"
        "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\ndays.asc\n0\ndays.stat 0\n"
        "age.asc\n0\nage.stat 0\nalbedo.stat 0\noutflow.asc\n0\noutflow.stat 0\nmelt.asc\n0\n"
        "melt.stat 0\nsolid.asc\n0\nliquid.asc\n0\ntotal.stat 0\ntotal.asc\n0\n0\n";
    if (method > 4)
        s += "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\n"
             "in.asc\n0\nin.stat 0\nmob.asc\n0\nmob.stat 0\ndep.asc\n0\ndep.stat 0\n"
             "55\n1\n30\n0.01\n1\n1\n";
    return s;
}

// The land-use classes of the snow-free cells: fix points at the same days, class 1
// without and class 2 with an altitude shift of its fix points.
std::vector<landuseentry> landuseClasses() {
    std::vector<landuseentry> classes(3);
    classes[0].code = 2;
    // Index 0 stays empty because classes count from 1. Each list has five values, one for each
    // entry of JulDays.
    const std::vector<double> albedo[] = {
        {}, {0.25, 0.3, 0.18, 0.2, 0.25}, {0.22, 0.35, 0.15, 0.17, 0.22}};
    const std::vector<double> shift[] = {{}, {0, 0, 0, 0, 0}, {0, 0.01, 0.02, -0.01, 0}};
    for (int c = 1; c <= 2; ++c) {
        landuseentry& e = classes[c];
        e.code = c;
        e.fixpointCount = 4;
        // Four fix points take five entries: entry 0 repeats the last one a leap year earlier, 300
        // - 366 = -66, with the same albedo as entry 4. A day before the first fix point thus
        // still lies between two entries, as day 46 does between -66 and 60.
        e.JulDays = {300 - 366, 60, 120, 240, 300};
        e.Albedo = albedo[c];
        e.AltDep = shift[c];
    }
    return classes;
}

// Deterministic, spatially mixed values in [0, 1).
double mix(int r, int c, int k) {
    const double x = std::sin(r * 12.9898 + c * 78.233 + k * 37.719) * 43758.5453;
    return x - std::floor(x);
}

struct Fixture {
    explicit Fixture(int method)
        : folder(std::filesystem::temp_directory_path() /
                 ("korvo_bench_snow_" + std::to_string(getpid()) + "_" + std::to_string(method))),
          console(&nullBuffer),
          table(std::make_unique<GridTable>()),
          classes(landuseClasses()) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        auto field = [&](const std::string& name, auto&& value) {
            Grid& g = inputs[name];
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c) g.rows[r][c] = value(r, c);
        };
        field("zonegrid", [](int, int) { return 1.0; });
        field("[elevation_model]", [](int r, int c) { return 500 + 2000 * mix(r, c, 1); });
        field("MPIRegions", [](int, int) { return 0.0; });
        field("zonegrid_soilmodel", [](int, int) { return 1.0; });
        // About 20% of the cells have no land use, 40% are class 1 and 40% class 2.
        field("landuse1", [](int r, int c) {
            const double x = mix(r, c, 17);
            return x < 0.2 ? kNodata : x < 0.6 ? 1 : 2;
        });
        // Runs from -12 to just under 8, so that cold and warm cells lie side by side.
        field("temperature", [](int r, int c) { return -12 + 20 * mix(r, c, 2); });
        field("precipitation",
              [](int r, int c) { return mix(r, c, 3) < 0.5 ? 0.0 : 3 * mix(r, c, 4); });
        field("wind_speed", [](int r, int c) { return 6 * mix(r, c, 5); });
        field("air_humidity", [](int r, int c) { return 0.3 + 0.7 * mix(r, c, 6); });
        field("cloudiness", [](int r, int c) { return mix(r, c, 7); });
        field("AspectCorrectedGlobalRadiation", [](int r, int c) { return 500 * mix(r, c, 8); });
        field("albedo", [](int, int) { return 0.2; });
        int position = 1;
        for (const char* name :
             {"zonegrid", "[elevation_model]", "MPIRegions", "zonegrid_soilmodel", "landuse1",
              "temperature", "precipitation", "wind_speed", "air_humidity", "cloudiness",
              "AspectCorrectedGlobalRadiation", "albedo"}) {
            (*table)[position].internalName = name;
            (*table)[position].fileName = name;
            (*table)[position].data = inputs[name].rows.data();
            (*table)[position].firstRow = 1;
            (*table)[position].lastRow = kSize;
            table->noteUsed(position++);
        }
        benchmodel::describeOneZoneModel(setup, diag.get(), table.get(),
                                         (folder / "run.ctl").string(), columns, zones, zoneIndex);
        setup.nodata = kNodata;
        setup.landuseTable = classes.data();
        setup.outputInterval = 0;
        setup.outputDirectory = folder.string() + "/";
        setup.inputDirectory = folder.string() + "/";
        std::ofstream(setup.controlFilePath) << section(method);
        // Starts at a failure value, so the constructor has to set 0 for the set-up to count as
        // done.
        int status = -1;
        module = std::make_unique<schneemodellklasse>(setup, "snow_model", status);
        if (status != 0) throw std::runtime_error("snow module set-up failed");
        module->selectWaterInput(false);
        // The state: a third of the cells without snow, the rest thin to thick packs with
        // some liquid water, temperatures unset on some.
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                const bool snow = mix(r, c, 9) > 0.33;
                state["S"].rows[r][c] = snow ? 1 + 300 * mix(r, c, 10) : 0;
                state["L"].rows[r][c] = snow && mix(r, c, 11) > 0.5 ? 2 * mix(r, c, 12) : 0;
                // One draw decides for both temperatures, so a cell has either both or neither.
                // About 80% of the snow cells have them; cells without snow never do.
                const bool set = snow && mix(r, c, 13) > 0.2;
                state["TS"].rows[r][c] = set ? 265 + 8 * mix(r, c, 14) : kNodata;
                state["Ts"].rows[r][c] = set ? 263 + 10 * mix(r, c, 15) : kNodata;
                state["age"].rows[r][c] = snow ? 10 * mix(r, c, 16) : 0;
            }
        // Copies the starting rain and albedo before any step has run, since the step changes both
        // grids in place and restore() needs the first values.
        state["P"].cells = inputs["precipitation"].cells;
        state["albedo"].cells = inputs["albedo"].cells;
    }
    ~Fixture() {
        module->deleteModule();
        std::filesystem::remove_all(folder);
    }
    // Puts the state and the inputs that the step changes back.
    void restore() {
        schneemodellklasse& m = *module;
        auto copy = [&](const char* name, Matrix target) {
            // A matrix the module does not have is passed over, so one list serves both methods.
            if (!target) return;
            // Column 0 is unused, hence the + 1 on both sides; kSize doubles are copied per row.
            for (int r = 1; r <= kSize; ++r)
                std::memcpy(target[r] + 1, state[name].rows[r] + 1, kSize * sizeof(double));
        };
        copy("S", m.solidStorage);
        copy("L", m.liquidStorage);
        copy("TS", m.packTemperature);
        copy("Ts", m.surfaceTemperatureState);
        copy("age", m.snowAge);
        copy("P", inputs["precipitation"].rows.data());
        copy("albedo", inputs["albedo"].rows.data());
    }
    // The date is fixed at 15 February 2024, day 46, so that after restore() each repetition
    // computes the same step.
    void step() { module->runTimeStep(12, 15, 2, 2024); }

    std::filesystem::path folder;
    benchmodel::NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    std::unique_ptr<GridTable> table;
    std::map<std::string, Grid> inputs, state;
    std::vector<landuseentry> classes;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
    // Declared last and so destroyed first, before the tables and grids that setup points to.
    std::unique_ptr<schneemodellklasse> module;
};

// Builds a fixture on first use and keeps it until the program ends, so repeated calls for one
// method skip the costly set-up. Callers share its state and have to call restore() before a step
// that must start from the beginning.
Fixture& fixture(int method) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& f = made[method];
    if (!f) f = std::make_unique<Fixture>(method);
    return *f;
}

void BM_SnowStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    // A thread argument of 0 stands for all processors.
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
    Fixture& f = fixture(method);
    // Set on every call, because the count chosen by the previous benchmark would otherwise stay
    // in force.
    omp_set_num_threads(threads);
    for (auto _ : state) {
        // Without the restore each iteration would start from the snow the last one left behind;
        // the pause keeps the copying out of the measured time.
        state.PauseTiming();
        f.restore();
        state.ResumeTiming();
        f.step();
        benchmark::DoNotOptimize(f.module->solidStorage[kSize / 2][kSize / 2]);
    }
    state.counters["threads"] = threads;
    // The rate multiplies the cells of one step by the iterations and divides by the time: 4
    // million cells in 50 ms give 8e7 per second.
    state.counters["cell-steps/s"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is needed because the default CPU time covers the main thread and would miss the work
// of the other OpenMP threads.
BENCHMARK(BM_SnowStep)
    ->ArgNames({"method", "threads"})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void dump(const std::filesystem::path& folder) {
    for (int method : {5, 1}) {
        Fixture& f = fixture(method);
        const std::filesystem::path dir = folder / std::to_string(method);
        std::filesystem::create_directories(dir);
        // Puts the starting values back first, so that the input files written next describe
        // exactly what the step begins with.
        f.restore();
        for (auto& [name, grid] : f.inputs)
            if (name != "albedo" && name != "precipitation")
                writeGrid(dir / ("in_" + name + ".f64"), grid.rows.data());
        for (auto& [name, grid] : f.state)
            writeGrid(dir / ("in_" + name + ".f64"), grid.rows.data());
        f.step();
        schneemodellklasse& m = *f.module;
        std::ofstream text(dir / "step.txt");
        // 17 significant digits let a double be read back without loss.
        text.precision(17);
        text << "meltFactor " << m.meltFactor << "\nday " << landuseentry::dayOfYear(15, 2, 2024)
             << "\n";
        for (size_t c = 1; c < f.classes.size(); ++c) {
            // One line per class: its number, then the days, the albedos and the altitude shifts,
            // in that order.
            const landuseentry& e = f.classes[c];
            text << "class " << c;
            for (int d : e.JulDays) text << " " << d;
            for (const std::vector<double>* v : {&e.Albedo, &e.AltDep})
                for (double x : *v) text << " " << x;
            text << "\n";
        }
        writeGrid(dir / "out_S.f64", m.solidStorage);
        writeGrid(dir / "out_L.f64", m.liquidStorage);
        writeGrid(dir / "out_outflow.f64", m.outflow);
        writeGrid(dir / "out_age.f64", m.snowAge);
        // The new albedo is taken from the input grid, because the step overwrites it there.
        writeGrid(dir / "out_albedo.f64", f.inputs["albedo"].rows.data());
        // Temperatures and evaporation are written for the energy balance only.
        if (method == 5) {
            writeGrid(dir / "out_TS.f64", m.packTemperature);
            writeGrid(dir / "out_Ts.f64", m.surfaceTemperatureState);
            writeGrid(dir / "out_evaporation.f64", m.snowEvaporation);
        }
    }
}

}  // namespace

// Fixtures are built through fixture() alone, so a run filtered to one method does not set up the
// other.
int main(int argc, char** argv) { return benchmodel::runOrDump(argc, argv, dump); }
