// A generated kSize x kSize basin for the soil benchmarks, in a temporary folder: three
// zones by column, a gentle slope, and the example basin's two soils (four layers each)
// alternating by row. A benchmark places its further grids from nextPosition on.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "benchmodel.h"
#include "core/diagstream.h"
#include "soil/unsatzon.h"
#include "tables/soiltable.h"
#include "tables/soiltypeentry.h"

namespace soilbench {

using benchmodel::kSize;

struct SoilBasin {
    SoilBasin()
        : folder(std::filesystem::temp_directory_path() /
                 ("korvo_bench_soil_" + std::to_string(getpid()))),
          console(&nullBuffer),
          zones(0),
          elevation(0),
          soilTypes(1),
          constant(0) {
        std::filesystem::create_directories(folder);
        diag = std::make_unique<diagstream>(console, (folder / "diag.xml").string(), 0);
        benchmodel::describeOneZoneModel(setup, diag.get(), &table, (folder / "run.ctl").string(),
                                         columns, zoneTable, zoneIndex);
        setup.inputDirectory = setup.outputDirectory = folder.string() + "/";
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                zones.rows[r][c] = 1 + (c - 1) * 3 / kSize;
                elevation.rows[r][c] = 500 + 0.1 * r + 0.05 * c;
                soilTypes.rows[r][c] = 1 + r % 2;
            }
        soils.resize(3);
        soils[0].code = 2;
        readOneLineEntry(soils[1], diag.get(),
                         "1 silt_loam 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 4 0.3 500 0.2", 2);
        readOneLineEntry(soils[2], diag.get(),
                         "2 loamy_sand 20 40 9e-5 250 1 0.38 0.04 9.0 2.5 4 0.3 500 0.2", 2);
        setup.soilTable = soils.data();
        benchmodel::placeGrid(table, nextPosition++, "zonegrid", zones);
        benchmodel::placeGrid(table, nextPosition++, "[elevation_model]", elevation);
        benchmodel::placeGrid(table, nextPosition++, "zonegrid_soilmodel", zones);
        benchmodel::placeGrid(table, nextPosition++, "soil_types", soilTypes);
    }
    ~SoilBasin() { std::filesystem::remove_all(folder); }
    SoilBasin(const SoilBasin&) = delete;
    SoilBasin& operator=(const SoilBasin&) = delete;

    // The inputs of the soil step: no land use, 2 mm of rain per hour, no potential
    // evapotranspiration.
    void placeStepInputs() {
        benchmodel::placeGrid(table, nextPosition++, "landuse1", noLanduse);
        benchmodel::placeGrid(table, nextPosition++, "precipitation", rain);
        placeConstants({"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                        "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                        "RoughnessLength1", "pot_transpiration0", "pot_transpiration1",
                        "real_transpiration0", "real_transpiration1",
                        "SurfaceEvaporationResistance", "albedo", "potential_evaporation",
                        "real_evaporation", "slope_angle"});
    }

    // The module's own ranking of the three zones (not that of the one-zone description).
    void rankThreeZones() {
        ranked.assign(4, zonerecord{});
        for (int s = 1; s <= 3; ++s) ranked[s].zonenwert = s;
        setup.zoneTable = ranked.data();
        setup.zoneIndex = rankedIndex;
        setup.zoneCount = 3;
        setup.maxZoneCode = 3;
    }

    // Places each name as a grid of zeros.
    void placeConstants(std::initializer_list<const char*> names) {
        for (const char* name : names) benchmodel::placeGrid(table, nextPosition++, name, constant);
    }

    // Builds the module from the given "[unsatzon_model]" text; a failure ends the program.
    std::unique_ptr<unsatzonmodellklasse> build(const std::string& text) {
        std::ofstream(folder / "run.ctl") << text;
        int status = 0;
        auto m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
        if (status != 0) {
            std::fprintf(stderr, "construction failed with code %d\n", status);
            std::exit(1);
        }
        return m;
    }

    std::filesystem::path folder;
    benchmodel::NullBuffer nullBuffer;
    std::ostream console;
    std::unique_ptr<diagstream> diag;
    GridTable table;
    ModelSetup setup;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zoneTable;
    int zoneIndex[2] = {0, 1};
    std::vector<zonerecord> ranked;
    int rankedIndex[4] = {0, 1, 2, 3};
    benchmodel::Grid zones, elevation, soilTypes, constant, noLanduse{-9999}, rain{2};
    std::vector<soiltypeentry> soils;
    int nextPosition = 1;
};

// The "[unsatzon_model]" section of the soil benchmarks: the given water method and start
// mode, no statistics, every grid and stack output named but not written, no control point.
inline std::string sectionText(int method, int startMode) {
    std::string t =
        "[unsatzon_model]\n1\n60\n" + std::to_string(method) + "\n0\n0\n0\n0\n1e-8\n2\n";
    for (int i = 0; i < 16; ++i) t += "none.txt 0\n";
    const char* files[24] = {"sb1",         "sb2",          "root",       "theta.stk",   "hh.stk",
                             "hgeo.stk",    "qdown",        "gwdist.dbl", "gwtheta.dbl", "gwn",
                             "gwlevel.dbl", "qdrain",       "sat",        "infex",       "qd",
                             "qi",          "baseflow.dbl", "gwin",       "gwex",        "pond",
                             "uprise",      "percol",       "macro",      "irrig"};
    for (const char* f : files) t += std::string(f) + "\n0\n";
    t += "0 0\nq\nt\nh\no\ne\ni\n1 2 3\n1 1 1\n1 1 1\n1 1 1\n100 100 100\n0.01 0.01 0.01\n0 0 0\n";
    return t + std::to_string(startMode) + "\nstate.txt\n";
}

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace soilbench
