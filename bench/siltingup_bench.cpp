// The silting-up step on 2000 x 2000 cells, hourly, by the fixed formulas (method 1) and by
// the user expressions restating them (method 3), on one thread and on all threads:
// cell-steps per second of the best of a few steps.
//     korvo_bench_siltingup [steps]
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmodel.h"
#include "core/diagstream.h"
#include "overland/siltingup.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

namespace {

using benchmodel::Grid;
using benchmodel::kSize;

// Method 3 gets the same fixed lines as method 1, with the expression block added behind them.
// Order inside the block counts: Z and IINF have to be assigned before V uses them.
std::string section(int method) {
    std::string s = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
                    "\nsdisp.stat 0\nqdsu.stat 0\ndisp.asc\n0\npause.asc\n0\nekin.asc\n0\n"
                    "tsbb.asc\n0\nqdsu.asc\n0\n1\n2\n0\n";
    // The comparisons act as factors of 0 or 1 and also keep powers and logarithms defined. With O
    // = 0 the base O + (O<=0) becomes 1 and the factor (O>0) makes Z 0; with P = 0 the logarithm
    // is LOG10(1) = 0 and W is 0. From P = 76.2 on, W stays at 28.33, where the logarithmic branch
    // arrives anyway: 11.89 + 8.73 * 1.882 = 28.32.
    if (method == 3)
        s += "SiltingUpExpressions\n{\n"
             "Z = 0.013 * (100*L)^(-1.03) * K^0.7 * (O>0) * (O + (O<=0))^(-0.19);\n"
             "W = (P>0.05) * (P<76.2) * (11.89 + 8.73*LOG10(P + (P<=0.05))) + (P>=76.2)*28.33;\n"
             "IINF = 12.2 * K^0.52 * (100*L)^(-0.64);\n"
             "V = ((65 - IINF) * EXP(-Z*Q) + IINF) * R / 60;\n}\n";
    return s;
}

// Fractional part of a scaled sine, with k choosing the field. The same arguments give the same
// value, so both methods run on equal grids. Subtracting the floor keeps negative numbers in [0,
// 1) too: -2.25 gives 0.75.
double mix(int r, int c, int k) {
    const double x = std::sin(r * 12.9898 + c * 78.233 + k * 37.719) * 43758.5453;
    return x - std::floor(x);
}

struct Fixture {
    explicit Fixture(int method)
        : folder(
              std::filesystem::temp_directory_path() /
              ("korvo_bench_silting_" + std::to_string(getpid()) + "_" + std::to_string(method))),
          console(&nullBuffer),
          table(std::make_unique<GridTable>()) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        // Two land-use classes, one tilled in spring and autumn; three soils.
        classes.assign(3, landuseentry{});
        // Entry 0 carries the number of classes in its code; the classes themselves start at index
        // 1. The soils below are laid out the same way.
        classes[0].code = 2;
        classes[1].readSoilTillage(nullptr, "SoilTillage = 100 250;");
        soils.assign(4, soiltypeentry{});
        soils[0].code = 3;
        const double sand[4] = {0, 0.3, 0.6, 0.15};
        for (int t = 1; t <= 3; ++t) {
            soils[t].sand = sand[t];
            soils[t].clay = 0.2;
            soils[t].silt = 0.8 - sand[t];
        }
        // Rows and columns count from 1. A std::map leaves its elements in place when others are
        // added, so grids filled earlier do not move.
        auto field = [&](const std::string& name, auto&& value) {
            Grid& g = inputs[name];
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c) g.rows[r][c] = value(r, c);
        };
        field("zonegrid", [](int, int) { return 1.0; });
        field("[elevation_model]", [](int r, int c) { return 500 + 500 * mix(r, c, 1); });
        field("MPIRegions", [](int, int) { return 0.0; });
        field("landuse1", [](int r, int c) { return mix(r, c, 2) < 0.7 ? 1.0 : 2.0; });
        field("vegetation_coverage_degree1", [](int r, int c) { return 0.5 * mix(r, c, 3); });
        // mix stays below 1, so the cast gives 0 to 2 and the codes are 1 to 3, the soils filled
        // above.
        field("soil_types", [](int r, int c) { return 1.0 + static_cast<int>(3 * mix(r, c, 4)); });
        field("SurfStorSiltingUp", [](int, int) { return 0.0; });
        field("precipitation", [](int, int) { return 0.0; });
        int position = 1;
        for (const char* name :
             {"zonegrid", "[elevation_model]", "MPIRegions", "landuse1",
              "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp", "precipitation"})
            benchmodel::placeGrid(*table, position++, name, inputs[name]);
        benchmodel::describeOneZoneModel(setup, diag.get(), table.get(),
                                         (folder / "run.ctl").string(), columns, zones, zoneIndex);
        setup.nodata = -9999;
        setup.landuseTable = classes.data();
        setup.soilTable = soils.data();
        setup.outputInterval = 0;
        setup.outputDirectory = folder.string() + "/";
        setup.inputDirectory = folder.string() + "/";
        // The temporary stream closes at the end of this statement, so the section is complete on
        // disk before the module is constructed.
        std::ofstream(setup.controlFilePath) << section(method);
        int status = -1;
        module = std::make_unique<siltingupclass>(setup, "SiltingUpModel", status);
        if (status != 0) throw std::runtime_error("silting-up set-up failed");
        module->selectWaterInput(false);
    }
    ~Fixture() {
        // Has to come before the members go, while the grids and tables that setup refers to still
        // exist.
        module->deleteModule();
        std::filesystem::remove_all(folder);
    }
    // Seconds of one hourly step with the rain of step k.
    double step(int k) {
        Grid& rain = inputs["precipitation"];
        // The rain is renewed before the clock starts. One field leaves about 30% of the cells
        // dry, a second one sets amounts below 40 in the others.
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c)
                rain.rows[r][c] = mix(r, c, 10 + k) < 0.3 ? 0 : 40 * mix(r, c, 20 + k);
        const auto t0 = std::chrono::steady_clock::now();
        // 30 April 2023 is day 120, between the tillage days 100 and 250 of class 1.
        module->runTimeStep(k, 30, 4, 2023);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    std::filesystem::path folder;
    benchmodel::NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    std::unique_ptr<GridTable> table;
    std::vector<landuseentry> classes;
    std::vector<soiltypeentry> soils;
    std::map<std::string, Grid> inputs;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
    std::unique_ptr<siltingupclass> module;
};

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Read before the loop below changes the thread count, which would otherwise be returned here.
    const int all = omp_get_max_threads();
    const double cells = static_cast<double>(kSize) * kSize;
    std::printf("silting-up step, %d x %d cells, best of %d hourly steps\n", kSize, kSize, steps);
    for (int method : {1, 3}) {
        // One fixture serves both thread counts and is released before the next method builds its
        // own. Nothing is reset between the two runs.
        Fixture f(method);
        for (int threads : {1, all}) {
            omp_set_num_threads(threads);
            double best = 1e300;
            for (int k = 1; k <= steps; ++k) best = std::min(best, f.step(k));
            std::printf("method %d, %2d threads: %.3e cell-steps/s (%.3f s per step)\n", method,
                        threads, cells / best, best);
        }
    }
    return 0;
}
