// Construction of the unsaturated zone on a generated 2000 x 2000 basin with the example
// basin's two soils (four layers each, alternating by row): a cold start, and start mode 3
// reading the state files that the cold start's grids and stacks were written to. For
// reference, in the same run, the core's readStack and readGrid of those same files.
// Prints cells per second for one thread and for all threads.
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
constexpr double kCells = static_cast<double>(kSize) * kSize;

std::string section(int startMode) { return soilbench::sectionText(2, startMode); }

struct Basin : soilbench::SoilBasin {
    Basin() {
        placeConstants({"landuse1", "root_depth1", "vegetation_coverage_degree1",
                        "leaf_area_index1", "SurfaceCanopyResistance1",
                        "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
                        "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                        "SurfaceEvaporationResistance", "albedo", "potential_evaporation",
                        "real_evaporation", "slope_angle"});
    }
    std::unique_ptr<unsatzonmodellklasse> build(int startMode) {
        return SoilBasin::build(section(startMode));
    }
};

}  // namespace

// With a folder as argument, the cold start's files are copied there and nothing is timed:
// two builds can then be compared file by file.
int main(int argc, char** argv) {
    Basin basin;
    basin.rankThreeZones();

    {
        auto m = basin.build(0);
        const auto& g = m->settings.grids;
        m->writeStack(g[3].file, m->grids.theta, m->layerCount, false, true);
        m->writeStack(g[4].file, m->grids.hydraulicHeads, m->layerCount, false, true);
        m->writeStack(g[5].file, m->grids.geodeticHeads, m->layerCount, false, true);
        auto path = [&](int k) { return (basin.folder / g[k].file).string(); };
        m->writeGrid(path(7), m->grids.groundwaterDistance, false, true);
        m->writeGrid(path(8), m->grids.thetaInGroundwaterLayer, false, true);
        m->writeGrid(path(10), m->grids.groundwaterLevel, false, true);
        m->writeGrid(path(16), m->grids.baseflow, false, true);
    }

    if (argc > 1) {
        for (const char* f : {"theta.stk", "hh.stk", "hgeo.stk", "gwdist.dbl", "gwtheta.dbl",
                              "gwlevel.dbl", "baseflow.dbl"})
            std::filesystem::copy_file(basin.folder / f, std::filesystem::path(argv[1]) / f,
                                       std::filesystem::copy_options::overwrite_existing);
        return 0;
    }

    const int all = omp_get_max_threads();
    std::printf("cells %.0f, threads 1 and %d; cells per second (two runs)\n", kCells, all);
    for (int threads : {1, all}) {
        omp_set_num_threads(threads);
        for (int run = 1; run <= 2; ++run) {
            // Only the construction and the reads are timed, not the release after them.
            std::unique_ptr<unsatzonmodellklasse> kept;
            const double cold = seconds([&] { kept = basin.build(0); });
            kept.reset();
            const double stored = seconds([&] { kept = basin.build(3); });
            kept.reset();
            auto reader = basin.build(0);
            std::vector<Matrix3d> stacks;
            std::vector<Matrix> grids;
            const double reads = seconds([&] {
                for (const char* f : {"theta.stk", "hgeo.stk", "hh.stk"}) {
                    stacks.push_back(nullptr);
                    reader->readStack(f, &stacks.back(), true);
                }
                for (const char* f : {"gwdist.dbl", "gwlevel.dbl", "gwtheta.dbl", "baseflow.dbl"}) {
                    grids.push_back(nullptr);
                    reader->readGrid(f, &grids.back(), 0, true, false, 0, false, 1, 0, false);
                }
            });
            const double oneStack = seconds([&] {
                stacks.push_back(nullptr);
                reader->readStack("theta.stk", &stacks.back(), true);
            });
            for (Matrix3d s : stacks) reader->freeMatrix3d(s, 1, kSize);
            for (Matrix g : grids) reader->freeMatrix(g, 1, kSize, 1, kSize);
            std::printf(
                "threads %2d run %d: cold start %.3g cells/s (%.3f s), mode 3 %.3g cells/s "
                "(%.3f s), plain reads of its files %.3f s (mode 3 / reads %.2f), one stack "
                "read %.3f s (cold start / stack read %.2f)\n",
                threads, run, kCells / cold, cold, kCells / stored, stored, reads, stored / reads,
                oneStack, cold / oneStack);
        }
    }
    return 0;
}
