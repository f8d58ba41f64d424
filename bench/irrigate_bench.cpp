// The irrigation step on the generated 2000 x 2000 soil basin (three subbasins; codes of
// the four methods, half from groundwater and half from surface water, with a shortage of
// river water) in cell-steps per second, and the unsaturated zone's state block of that
// basin with 48 flow-time zones per subbasin: write and read in milliseconds.
//     korvo_bench_irrigate [steps]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchmodel.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"
#include "soilbasin.h"

namespace {

using benchmodel::Grid;
using benchmodel::kSize;
using soilbench::seconds;
// Times two parts of one synthetic basin in turn: saving and restoring the state block of the
// unsaturated zone, then the irrigation step. The grids placed here take their positions from one
// running counter in the basin, so those of the first part keep their places while the second part
// adds its own. Both parts run a call several times and report its fastest run.
constexpr double kCells = static_cast<double>(kSize) * kSize;

}  // namespace

// The optional argument sets the number of irrigation steps; the state block is timed over five
// rounds regardless. A failed irrigation set-up ends the program with code 1 before any step is
// timed.
int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 5;
    soilbench::SoilBasin basin;
    std::vector<zonerecord> ranked(4, zonerecord{});
    int index[4] = {0, 1, 2, 3};
    // Entry 0 holds a total and the entries after it hold shares of one third. With 2000 cells a
    // side the total is 4,000,000 x 625 / 1e6 = 2500.
    ranked[0].rel = kCells * 25 * 25 / 1e6;
    for (int s = 1; s <= 3; ++s) {
        ranked[s].zonenwert = s;
        ranked[s].rel = 1.0 / 3;
    }
    // The setup receives raw pointers into these two locals, so neither may be resized or go out
    // of scope while a module still uses them.
    basin.setup.zoneTable = ranked.data();
    basin.setup.zoneIndex = index;
    basin.setup.zoneCount = 3;
    basin.setup.maxZoneCode = 3;

    // The unsaturated zone and its block.
    Grid times(0);
    // The sum of row and column modulo 48 gives whole hours from 0 to 47, in seconds: cell (1, 1)
    // gets 2 x 3600 = 7200.
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) times.rows[r][c] = ((r + c) % 48) * 3600.0;
    benchmodel::placeGrid(basin.table, basin.nextPosition++, "flow_times", times);
    basin.placeConstants({"landuse1", "root_depth1", "vegetation_coverage_degree1",
                          "leaf_area_index1", "SurfaceCanopyResistance1",
                          "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
                          "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                          "SurfaceEvaporationResistance", "albedo", "potential_evaporation",
                          "real_evaporation", "slope_angle"});
    {
        auto soil = basin.build(soilbench::sectionText(2, 0));
        int status = 0;
        soil->initTracers(status, 0, nullptr, nullptr, 0);
        double best = 1e30, bestRead = 1e30;
        // Write and read alternate and keep separate minima, so a slow round of one does not spoil
        // the figure of the other.
        for (int i = 0; i < 5; ++i) {
            best = std::min(best, seconds([&] { soil->writeStorageContent(false); }));
            bestRead = std::min(bestRead, seconds([&] { soil->readStorageContent(); }));
        }
        std::printf(
            "state block (3 subbasins, 48 zones each, %zu bytes): write %.3f ms, read "
            "%.3f ms\n",
            soil->storageBlock().size(), 1e3 * best, 1e3 * bestRead);
    }

    // The irrigation: codes 1..4 by column, origin by row.
    Grid precipitation(1), codes(0), pumping(20), amounts(0), sb1(0.2), low(0.25), high(0.35),
        ratio(0.5), root(0.5);
    // Codes run from 1 to 8. Row 3, column 5 gets 1 + 1 + 4 = 6, which is the second method with
    // origin 2 in the limits list filled below.
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) codes.rows[r][c] = 1 + c % 4 + 4 * (r % 2);
    struct Named {
        const char* name;
        Grid& grid;
    };
    for (const Named& g : {Named{"precipitation", precipitation}, Named{"irrigation_codes", codes},
                           Named{"Max_Pumping", pumping}, Named{"irrigation_amounts", amounts},
                           Named{"SB_1_grid", sb1}, Named{"SBLOW_grid", low},
                           Named{"SBHIGH_grid", high}, Named{"ETR2ETP", ratio}})
        benchmodel::placeGrid(basin.table, basin.nextPosition++, g.name, g.grid);
    // A default entry takes position 0, so the eight entries appended next land on positions 1 to
    // 8, the same range as the codes in the grid.
    basin.setup.irrigationLimits.assign(1, IrrigationLimits{});
    for (int origin : {1, 2}) {
        basin.setup.irrigationLimits.push_back(IrrigationLimits{1, 0, 0, origin, 0, {{6, 1, 30}}});
        basin.setup.irrigationLimits.push_back(IrrigationLimits{2, 0, 0, origin, 0, {{6, 1, 20}}});
        basin.setup.irrigationLimits.push_back(IrrigationLimits{3, 0, 0, origin, 0, {}});
        basin.setup.irrigationLimits.push_back(IrrigationLimits{4, 20, 3.45, origin, 0.6, {}});
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // control file before the irrigation object is constructed.
    std::ofstream(basin.folder / "run.ctl") << "[irrigation]\n1\n60\ngw.txt 0\nsw.txt 0\n";
    int status = 0;
    irrigationclass irrigation(basin.setup, "irrigation", status);
    if (status != 0) {
        std::fprintf(stderr, "irrigation set-up failed with code %d\n", status);
        return 1;
    }
    double river[4] = {0, 0, 2, 1}, reservoirs[4] = {0, 100, 0, 0};
    int list[5] = {1, 2, 3, 0, 0}, target[5] = {0, 3, 3, 0, 0}, element[5] = {0, 0, 0, 1, 0};
    // These wrappers are arrays of row pointers. Values written to river later are therefore
    // visible through maxirrig and through both rows of abfrel.
    double* maxirrig[1] = {river};
    double* fromReservoirs[1] = {reservoirs};
    int* targets[3] = {list, target, element};
    double* abfrel[2] = {river, river};
    irrigation.setMaxIrrigation(maxirrig, fromReservoirs);
    irrigation.setRoutingTarget(targets);
    irrigation.setAbfrel(abfrel);
    irrigation.setInitialized(1);
    double best = 1e30;
    for (int h = 1; h <= steps; ++h) {
        // The supplies are refilled outside the timed call, so each step starts from the same
        // water, whatever the previous step left in the arrays.
        river[1] = 0, river[2] = 2, river[3] = 1;
        reservoirs[1] = 100, reservoirs[2] = reservoirs[3] = 0;
        best = std::min(best, seconds([&] { irrigation.runTimeStep(h, 1, 6, 2020); }));
    }
    std::printf("irrigation step (one thread, best of %d): %.3g cell-steps/s (%.3f s)\n", steps,
                kCells / best, best);
    irrigation.deleteModule();
    return 0;
}
