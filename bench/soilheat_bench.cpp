// The soil step with heat transfer on a generated 2000 x 2000 basin (the example basin's two
// soils, four layers each, alternating by row; the air at -5 degC over the first half of the
// rows and +5 over the rest, 2 mm of rain per hour, no vegetation): the implicit method with
// heat sub-steps of 600 s (seven heat passes per hourly step after the alignment), and the
// water-only step of the same basin beside it, for one thread and all threads. Prints
// cell-steps and cell-heat-passes per second, and checksums of the water contents and soil
// temperatures that must not depend on the thread count. Argument: the number of steps
// (default 6).
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchmodel.h"
#include "soil/unsatzon.h"
#include "soilbasin.h"

namespace {

using benchmodel::kSize;
constexpr double kCells = static_cast<double>(kSize) * kSize;
constexpr int kHeatPasses = 7;  // k = 3600 / 600 = 6, aligned to (6 / 1 + 1) * 1

const char* const kHeatSection =
    "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n"
    "1940\n2090\n334000\n1000\n1.22\n0.5\n600\n600\n1\n1\ntemperature.txt\nthaw.txt 0\n"
    "temper.stk\n0\nthaw.asc\n0\n";

struct Basin : soilbench::SoilBasin {
    Basin() : air(5) {
        for (int r = 1; r <= kSize / 2; ++r)
            for (int c = 1; c <= kSize; ++c) air.rows[r][c] = -5;
        placeStepInputs();
        benchmodel::placeGrid(table, nextPosition++, "temperature", air);
    }
    std::unique_ptr<unsatzonmodellklasse> build(bool heat) {
        auto m = SoilBasin::build(soilbench::sectionText(2, 0) + (heat ? kHeatSection : ""));
        int status = 0;
        m->selectWaterInput(false);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        return m;
    }

    benchmodel::Grid air;
};

// Sums of the water contents and of the soil temperatures over every cell and layer.
struct Checksums {
    double theta = 0, temperature = 0;
};
Checksums checksums(const unsatzonmodellklasse& m, bool heat) {
    Checksums s;
    const int layers = m.layerCount;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c)
            for (int k = 1; k <= layers; ++k) {
                s.theta += m.grids.theta[r][c][k];
                if (heat) s.temperature += m.grids.soilTemperature[r][c][k];
            }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 6;
    Basin basin;
    basin.rankThreeZones();
    const int all = omp_get_max_threads();
    std::printf("cells %.0f, %d hourly steps, threads 1 and %d\n", kCells, steps, all);
    const double heatPasses = kCells * steps * kHeatPasses;
    for (int threads : {1, all}) {
        omp_set_num_threads(threads);
        double seconds[2] = {0, 0};
        long waterPasses[2] = {0, 0};
        for (bool heat : {true, false}) {
            auto m = basin.build(heat);
            const long before = m->richardsPasses();
            const double t = soilbench::seconds([&] {
                for (int h = 1; h <= steps; ++h) {
                    m->startTimeStep(h, 1, 6, 2020);
                    m->runTimeStep(h, 1, 6, 2020);
                }
            });
            seconds[heat] = t;
            waterPasses[heat] = m->richardsPasses() - before;
            const double cellSteps = kCells * steps / t;
            const Checksums sum = checksums(*m, heat);
            if (heat)
                std::printf(
                    "heat, implicit  threads %2d: %.3g cell-steps/s, %.3g "
                    "cell-heat-passes/s (%.2f s, %ld water passes) checksums theta=%.17g "
                    "t=%.17g\n",
                    threads, cellSteps, heatPasses / t, t, waterPasses[1], sum.theta,
                    sum.temperature);
            else
                std::printf(
                    "water only      threads %2d: %.3g cell-steps/s (%.2f s, %ld water passes) "
                    "checksum theta=%.17g\n",
                    threads, cellSteps, t, waterPasses[0], sum.theta);
        }
        // The heat share: what the heat run takes beyond the water-only run of the same cells
        // and steps. It stands for heat work alone only where both runs iterate the water
        // equally often.
        const bool sameWater = waterPasses[0] == waterPasses[1];
        std::printf("heat share      threads %2d: %.3g cell-heat-passes/s (%.2f s)%s\n", threads,
                    heatPasses / (seconds[1] - seconds[0]), seconds[1] - seconds[0],
                    sameWater ? ", both runs with the same water passes"
                              : ", NOT comparable: the runs differ in their water passes");
    }
    return 0;
}
