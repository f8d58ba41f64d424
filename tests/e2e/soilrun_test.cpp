// The example basin's soil columns at the start of a run: the start-of-run soil water in
// "modell_0.log" against water contents computed here from the soil table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/binarygrid.h"
#include "support/testsupport.h"

namespace {

using testsupport::asciiGrid;
using testsupport::readFile;

// Van Genuchten water content at suction psi (m).
double vanGenuchten(double thetaSat, double thetaRes, double alpha, double n, double psi) {
    const double m = 1 - 1 / n;
    return thetaRes + (thetaSat - thetaRes) * std::pow(1 + std::pow(alpha * psi, n), -m);
}

double logValue(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return NAN;
    return std::stod(log.substr(at + text.size()));
}

TEST(SoilRun, StartOfRunSoilWaterFollowsTheSoilTable) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    testsupport::writeFile(dir.file("glaciers.ctl"),
                           testsupport::withGlaciers(testsupport::readFile(dir.file("basin.ctl"))));
    const auto result =
        testsupport::runKorvo({"glaciers.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    // The one-line soils of basin.ctl: four layers of 0.05, 0.25, 0.3 and 0.3 m. A cold
    // start with ini_gw_level 2 puts the table in layer 3 (k0 = trunc(1 + 1.4999) = 2):
    // layers 1 and 2 hang above the middle of layer 3, 0.45 m deep; 3 and 4 are saturated.
    struct Soil {
        double thetaSat, thetaRes, alpha, n;
    };
    const Soil soils[3] = {{}, {0.41, 0.06, 3.0, 1.8}, {0.38, 0.04, 9.0, 2.5}};
    auto column = [&](int type) {
        const Soil& s = soils[type];
        return vanGenuchten(s.thetaSat, s.thetaRes, s.alpha, s.n, 0.45 - 0.025) * 0.05 +
               vanGenuchten(s.thetaSat, s.thetaRes, s.alpha, s.n, 0.45 - 0.175) * 0.25 +
               s.thetaSat * 0.6;
    };
    const auto soil = asciiGrid(dir.file("soil.asc"));
    const auto zones = asciiGrid(dir.file("zones.asc"));
    const auto area = asciiGrid(dir.file("output/zones.$rca"));
    // The glacierized share g of a cell counts as saturated over the column's 0.9 m; the
    // open share 1 - g with its water.
    const auto glacier = asciiGrid(dir.file("glacier_fraction.asc"));
    double water = 0, weight = 0, glacierWater = 0, glacierWeight = 0;
    for (size_t r = 0; r < zones.size(); ++r)
        for (size_t c = 0; c < zones[r].size(); ++c) {
            if (zones[r][c] == -9999 || !(zones[r][c] > 0)) continue;
            const double g = std::clamp(glacier[r][c], 0.0, 1.0);
            const int type = static_cast<int>(soil[r][c]);
            water += (1 - g) * column(type);
            weight += area[r][c] * (1 - g) + g;
            glacierWater += g * soils[type].thetaSat * 0.9;
            glacierWeight += area[r][c] * g + (1 - g);
        }
    const std::string log = readFile(dir.file("modell_0.log"));
    EXPECT_NEAR(logValue(log, "mean soil water content for all cells at model-start: "),
                water / weight + glacierWater / glacierWeight, 2e-3)
        << log;
    EXPECT_NEAR(logValue(log,
                         "mean soil water content for partly or completely glacierized cells "
                         "at model-start: "),
                glacierWater / glacierWeight, 1e-6);
    // The control point 15 20 (row from the top).
    EXPECT_NEAR(logValue(log, "soil water content (for control point r=15 c=20) at model-start: "),
                1000 * column(static_cast<int>(soil[14][19])), 2);
    EXPECT_EQ(readFile(dir.file("output/theta.txt")).substr(0, 32),
              "YY\tMM\tDD\tHH\ttheta[15][20][1]\t[2]");
}

}  // namespace
