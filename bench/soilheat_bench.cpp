// The soil step with heat transfer on a generated 2000 x 2000 basin (the example basin's two
// soils, four layers each, alternating by row; the air at -5 degC over the first half of the
// rows and +5 over the rest, 2 mm of rain per hour, no vegetation): the implicit method with
// heat sub-steps of 600 s (seven heat passes per hourly step after the alignment), and the
// water-only step of the same basin beside it, for one thread and all threads. Prints
// cell-steps and cell-heat-passes per second, the water passes of both runs, checksums of the
// water contents and soil temperatures that must not depend on the thread count, and the heat
// share over the steps in which both runs do the same water work. Argument: the number of
// steps (default 6).
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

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

// One run: per step its time, the water passes so far and the water checksum after it.
struct Run {
    std::vector<double> seconds;
    std::vector<long> passes;
    std::vector<double> theta;
    Checksums end;
    double total() const { return std::accumulate(seconds.begin(), seconds.end(), 0.0); }
};
Run run(Basin& basin, bool heat, int steps) {
    auto m = basin.build(heat);
    Run out;
    const long before = m->richardsPasses();
    for (int h = 1; h <= steps; ++h) {
        out.seconds.push_back(soilbench::seconds([&] {
            m->startTimeStep(h, 1, 6, 2020);
            m->runTimeStep(h, 1, 6, 2020);
        }));
        out.passes.push_back(m->richardsPasses() - before);
        out.end = checksums(*m, heat);
        out.theta.push_back(out.end.theta);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 6;
    Basin basin;
    basin.rankThreeZones();
    const int all = omp_get_max_threads();
    std::printf("cells %.0f, %d hourly steps, threads 1 and %d\n", kCells, steps, all);
    for (int threads : {1, all}) {
        omp_set_num_threads(threads);
        const Run heat = run(basin, true, steps), water = run(basin, false, steps);
        const double t = heat.total(), tw = water.total();
        std::printf(
            "heat, implicit  threads %2d: %.3g cell-steps/s, %.3g cell-heat-passes/s (%.2f s, "
            "%ld water passes) checksums theta=%.17g t=%.17g\n",
            threads, kCells * steps / t, kCells * steps * kHeatPasses / t, t, heat.passes.back(),
            heat.end.theta, heat.end.temperature);
        std::printf(
            "water only      threads %2d: %.3g cell-steps/s (%.2f s, %ld water passes) checksum "
            "theta=%.17g\n",
            threads, kCells * steps / tw, tw, water.passes.back(), water.end.theta);
        // The heat share: what the heat run takes beyond the water-only run, over the first
        // steps in which both do the same water work (the same passes and water contents
        // after each step). Once layers freeze, the heat run's water differs.
        int same = 0;
        while (same < steps && heat.passes[same] == water.passes[same] &&
               std::memcmp(&heat.theta[same], &water.theta[same], sizeof(double)) == 0)
            ++same;
        if (same == 0) {
            std::printf("heat share      threads %2d: none, the water differs from step 1\n",
                        threads);
            continue;
        }
        double extra = 0;
        for (int h = 0; h < same; ++h) extra += heat.seconds[h] - water.seconds[h];
        std::printf(
            "heat share      threads %2d: %.3g cell-heat-passes/s (%.2f s) over steps 1 to %d, "
            "with the same water passes and water contents in both runs\n",
            threads, kCells * same * kHeatPasses / extra, extra, same);
    }
    return 0;
}
