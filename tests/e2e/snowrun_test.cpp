// Snow and interception in whole runs of the example basin: the water of every cell and
// hour is booked (precipitation = change of the snow and interception storages + what
// reaches the ground + the real evapotranspiration, which holds the interception and
// snow evaporation while no soil module runs), with interception after the snow
// (method 1) and before it (method 11); the yearly update of two glaciers added to the
// example runs once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::replaced;
using testsupport::runKorvo;
using testsupport::TempDir;
using testsupport::writeFile;

// A binary double grid: 12 header values, then the cells.
std::vector<double> readDoubleGrid(const std::string& path) {
    std::vector<double> values;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return values;
    double header[12];
    if (std::fread(header, sizeof(double), 12, f) == 12) {
        values.resize(static_cast<size_t>(header[0] * header[1]));
        values.resize(std::fread(values.data(), sizeof(double), values.size(), f));
    }
    std::fclose(f);
    return values;
}

TEST(SnowAndInterceptionRun, WaterOfEveryCellAndHourIsBooked) {
    for (int method : {1, 11}) {
        SCOPED_TRACE("interception method " + std::to_string(method));
        TempDir dir;
        testsupport::copyExampleBasin(dir.path());
        std::string text = readFile(dir.file("basin.ctl"));
        text = replaced(text, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                        "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
        // Every hour's grid of the quantities of the balance (write code 2).
        const std::vector<std::pair<std::string, std::string>> hourly = {
            {"precipitation.asc   result grid\n3", "precipitation.asc   result grid\n2"},
            {"snowsolid.asc    solid snow storage\n3", "snowsolid.asc    solid snow storage\n2"},
            {"snowliquid.asc   liquid water in the snow\n3",
             "snowliquid.asc   liquid water in the snow\n2"},
            {"snowoutflow.asc  outflow of the snow cover\n13",
             "snowoutflow.asc  outflow of the snow cover\n2"},
            {"throughfall.asc  water reaching the ground (throughfall_Layer_1.asc the layer)\n13",
             "throughfall.asc  water reaching the ground\n2"},
            {"istore.asc       interception storage\n3",
             "istore.asc       interception storage\n2"},
            {"etr.asc  real transpiration grids (etr.asc the cell total)\n13",
             "etr.asc  real transpiration grids\n2"},
        };
        for (const auto& [from, to] : hourly) text = replaced(text, from, to);
        text =
            replaced(text, "1        method: after the snow", std::to_string(method) + " method");
        // The soil's evapotranspiration would join the real evapotranspiration: soil off.
        text = replaced(text, "1        on: the soil columns under the water reaching the ground",
                        "0        off");
        text = replaced(text, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
        // Without the soil's runoff the routing cannot run (code 43).
        text = replaced(text, "[routing_model]\n1", "[routing_model]\n0");
        // Nor can the lake, whose water is the soil's ponding storage.
        text = replaced(text, "[lake_model]\n1", "[lake_model]\n0");
        // Irrigation, silting-up and the overland flow need the soil as well.
        text =
            testsupport::switchedOff(text, {"irrigation", "SiltingUpModel", "SurfaceRoutingModel"});
        // Without slides (and the example has no glaciers) every cell keeps its water in its
        // own snow storages.
        text = replaced(text, "7        method: energy balance", "5        method: energy balance");
        writeFile(dir.file("balance.ctl"), text);
        const auto r = runKorvo({"balance.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
        ASSERT_EQ(r.exitStatus, 0) << r.output;

        // The hours of 27 to 29 February 2024, each named by its date.
        auto at = [&](const std::string& stem, int day, int hour) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "_202402%02d.%03d", day, hour);
            return readDoubleGrid(dir.file("output/" + stem + stamp));
        };
        std::vector<double> solid, liquid, storage;
        double snowSeen = 0, groundSeen = 0;
        for (int day = 27; day <= 29; ++day)
            for (int hour = 1; hour <= 24; ++hour) {
                const auto P = at("precipitation", day, hour);
                const auto S = at("snowsolid", day, hour), L = at("snowliquid", day, hour);
                const auto outflow = at("snowoutflow", day, hour);
                const auto I = at("istore", day, hour);
                const auto ground = at("throughfall", day, hour);
                const auto etr = at("etr", day, hour);
                ASSERT_FALSE(P.empty()) << day << " " << hour;
                ASSERT_EQ(S.size(), P.size());
                for (const auto* g : {&L, &outflow, &I, &ground, &etr})
                    ASSERT_EQ(g->size(), P.size()) << day << " " << hour;
                if (solid.empty()) {
                    solid.assign(P.size(), 0);
                    liquid.assign(P.size(), 0);
                    storage.assign(P.size(), 0);
                }
                for (size_t i = 0; i < P.size(); ++i) {
                    if (P[i] == -9999) continue;
                    // What leaves the surface: the throughfall after the snow, or the snow
                    // cover's outflow after the interception.
                    const double out = method == 1 ? ground[i] : outflow[i];
                    const double change = S[i] + L[i] - solid[i] - liquid[i] + I[i] - storage[i];
                    const double error = P[i] - (change + out + etr[i]);
                    EXPECT_NEAR(error, 0, 1e-9 * (1 + S[i] + L[i] + P[i]))
                        << day << "." << hour << " h, cell " << i;
                    solid[i] = S[i];
                    liquid[i] = L[i];
                    storage[i] = I[i];
                    snowSeen = std::max(snowSeen, S[i]);
                    groundSeen = std::max(groundSeen, out);
                }
            }
        // The run had snow and water reaching the ground.
        EXPECT_GT(snowSeen, 1);
        EXPECT_GT(groundSeen, 0);
    }
}

TEST(GlacierRun, YearlyUpdateRunsOnceWithoutTheUnsaturatedZone) {
    TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    writeFile(dir.file("glaciers.ctl"), testsupport::withGlaciers(readFile(dir.file("basin.ctl"))));
    const auto r = runKorvo({"glaciers.ctl", "-diagfile:output/diag.xml"}, dir.path().string(), "",
                            {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const std::string diag = readFile(dir.file("output/diag.xml"));
    size_t updates = 0;
    for (size_t at = diag.find("glaciers changed"); at != std::string::npos;
         at = diag.find("glaciers changed", at + 1))
        ++updates;
    EXPECT_EQ(updates, 1u);
    for (const char* file : {"firn.stack", "firnmelt.stat", "icemelt.stat", "glaciermelt.stat",
                             "massbalance.stat", "thawdepth.stat", "inputmass.stat"})
        EXPECT_TRUE(fs::exists(dir.file(std::string("output/") + file))) << file;
    // After three snow-free days on the high cells the ground has thawed.
    const std::string thaw = readFile(dir.file("output/thawdepth.stat"));
    const size_t last = thaw.rfind("2024\t 2\t29\t24\t");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(std::stod(thaw.substr(last + 15)), 0);
}

}  // namespace
