// The soil step on a generated 2000 x 2000 basin (the example basin's two soils, four
// layers each, alternating by row; 2 mm of rain per hour, no vegetation): fixed and
// dynamic method, hourly steps, cell-steps per second for one thread and all threads,
// the passes of the water iteration per cell-step and cell-passes per second, with the
// peak memory of the process. Arguments: the number of steps (default 24), then optionally
// the one method to run (2 or 3, 0: both) and the side of the square corner of the grid
// whose cells are solved (default the whole grid; a small corner for profiling). With one
// thread available each method runs once.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "benchmodel.h"
#include "core/diagstream.h"
#include "soil/unsatzon.h"
#include "soilbasin.h"
#include "tables/soiltable.h"
#include "tables/soiltypeentry.h"

namespace {

using benchmodel::kSize;
using soilbench::seconds;

std::string section(int method) {
    std::string t = soilbench::sectionText(method, 0);
    if (method == 3) t += "60\nsubsteps.txt 0\nsubsteps.asc\n0\n";
    return t;
}

struct Basin : soilbench::SoilBasin {
    Basin() { placeStepInputs(); }
    std::unique_ptr<unsatzonmodellklasse> build(int method) {
        auto m = SoilBasin::build(section(method));
        int status = 0;
        m->selectWaterInput(false);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        return m;
    }
};

long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// FNV-1a of the bits of the water contents and hydraulic heads, levels 0..4: equal
// hashes mean bit-identical states.
std::uint64_t stateHash(const unsatzonmodellklasse& m) {
    std::uint64_t h = 14695981039346656037ull;
    for (Matrix3d stack : {m.grids.theta, m.grids.hydraulicHeads})
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c)
                for (int k = 0; k <= 4; ++k) {
                    std::uint64_t bits;
                    std::memcpy(&bits, &stack[r][c][k], sizeof bits);
                    h = (h ^ bits) * 1099511628211ull;
                }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 24;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    const int side = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kSize) : kSize;
    const double cells = static_cast<double>(side) * side;
    Basin basin;
    // The cells outside the corner are left out of every row's valid columns.
    for (int r = 1; r <= kSize; ++r)
        basin.columns[static_cast<size_t>(r)] =
            r <= side ? ColumnRange{1, side} : ColumnRange{1, 0};
    basin.rankThreeZones();
    const int all = omp_get_max_threads();
    std::printf("cells %.0f, %d hourly steps, threads 1 and %d\n", cells, steps, all);
    for (int method : {2, 3}) {
        if (only != 0 && method != only) continue;
        for (int run = 0; run < (all > 1 ? 2 : 1); ++run) {
            const int threads = run == 0 ? 1 : all;
            omp_set_num_threads(threads);
            auto m = basin.build(method);
            const long passesBefore = m->richardsPasses();
            const double t = seconds([&] {
                for (int h = 1; h <= steps; ++h) {
                    m->startTimeStep(h, 1, 6, 2020);
                    m->runTimeStep(h, 1, 6, 2020);
                    m->computeFreePoreVolume();
                    m->computeSubbasinRunoff();
                }
            });
            const double passes = static_cast<double>(m->richardsPasses() - passesBefore);
            std::printf(
                "method %d threads %2d: %.3g cell-steps/s, %.3f passes per cell-step, %.3g "
                "cell-passes/s (%.2f s), state hash %016llx\n",
                method, threads, cells * steps / t, passes / (cells * steps), passes / t, t,
                static_cast<unsigned long long>(stateHash(*m)));
        }
    }
    std::printf("peak memory %.1f MiB\n", peakKilobytes() / 1024.0);
    return 0;
}
