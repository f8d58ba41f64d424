// One 600 s driver sub-step of overland flow on a generated 2000 x 2000 basin of 25 m
// cells (a bumpy slope to the south with a river every 200 columns, 5 mm of water on every
// cell), for the flow-path method given (default 5); after a first one, the least time of
// three. Prints the internal sub-steps and the cell-steps per second (cells x internal
// sub-steps) for the threads of OMP_NUM_THREADS, and a checksum of the delivered water that
// must not depend on the thread count.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "benchmodel.h"
#include "core/diagstream.h"
#include "overland/surfrout.h"
#include "tables/landuseentry.h"

namespace {

using benchmodel::Grid;
using benchmodel::kSize;

std::string section(const std::string& method) {
    return "[SurfaceRoutingModel]\n1 on\n10 interval [min]\n" + method +
           " method\nqdsr 0\nqisr 0\nqbsr 0\nqgsr 0\nvel 0 name\n0 code\nflux 0 name\n0 "
           "code\n0.0001 A_NL error\n20 A_NL steps\n0.0001 velocity error\n30 velocity "
           "steps\n10 shortest\n600 longest\n0.01 crop depth\n1 concentration\n0 read\nstor "
           "0\nstate.txt name\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string method = argc > 1 ? argv[1] : "5";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvo-surfrout-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string control = (dir / "run.ctl").string();
    std::ofstream(control) << section(method);

    benchmodel::NullBuffer nothing;
    std::ostream quiet(&nothing);
    diagstream diag(quiet, (dir / "diag.xml").string(), 0);
    GridTable table;
    ModelSetup setup;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2];
    benchmodel::describeOneZoneModel(setup, &diag, &table, control, columns, zones, zoneIndex);
    setup.outputDirectory = setup.inputDirectory = dir.string() + "/";
    std::vector<landuseentry> landuse(2);
    landuse[0].code = landuse[1].code = 1;
    landuse[1].SR_cultivation = 3;
    landuse[1].SR_K_ST = 10;
    setup.landuseTable = landuse.data();

    Grid zone(1), dem, one(1), storage, directflow, interflow, depth, width, links;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c) {
            dem.rows[r][c] = 1000 - 0.5 * r + 3 * std::sin(0.05 * c) * std::cos(0.031 * r) +
                             0.4 * std::sin(0.7 * c + 0.3 * r);
            directflow.rows[r][c] = 5;
            if (c % 200 == 100) depth.rows[r][c] = width.rows[r][c] = 1;
        }
    int p = 1;
    benchmodel::placeGrid(table, p++, "zonegrid_soilmodel", zone);
    benchmodel::placeGrid(table, p++, "dem", dem);
    benchmodel::placeGrid(table, p++, "landuse1", one);
    benchmodel::placeGrid(table, p++, "vegetation_coverage_degree1", one);
    benchmodel::placeGrid(table, p++, "soil_types", one);
    benchmodel::placeGrid(table, p++, "SurfStorSiltingUp", storage);
    benchmodel::placeGrid(table, p++, "directflow", directflow);
    benchmodel::placeGrid(table, p++, "interflow", interflow);
    benchmodel::placeGrid(table, p++, "river_depth", depth);
    benchmodel::placeGrid(table, p++, "river_width", width);
    benchmodel::placeGrid(table, p++, "river_links", links);

    int status = 0;
    surfaceroutingclass routing(setup, "SurfaceRoutingModel", status, 1);
    if (status == 0) routing.initTracers(status, 0, nullptr, nullptr, 0);
    if (status != 0) {
        std::fprintf(stderr, "set-up failed with code %d\n", status);
        return 1;
    }
    // A first driver sub-step touches the memory of the stacks; the next three are timed
    // and the least time counts (the machine may be shared). The checksum and the internal
    // sub-steps are those of the first timed one.
    routing.runTimeStep(1, 1, 6, 2000);
    double seconds = 1e300, delivered = 0;
    int steps = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) directflow.rows[r][c] = 5;
        const auto start = std::chrono::steady_clock::now();
        routing.runTimeStep(1, 1, 6, 2000);
        seconds = std::min(
            seconds,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (repeat > 0) continue;
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) delivered += directflow.rows[r][c];
        steps = routing.lastSubStepCount();
    }
    const double cells = static_cast<double>(kSize) * kSize;
    std::printf(
        "surface routing method %s, %d threads: %d internal sub-steps of %.3f s in %.3f s, "
        "%.3g cell-steps/s, delivered %.17g mm\n",
        method.c_str(), omp_get_max_threads(), steps, routing.subStepLength(), seconds,
        cells * steps / seconds, delivered);
    std::filesystem::remove_all(dir);
    return 0;
}
