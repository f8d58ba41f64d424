// The example basin's tracer: one evaporating tracer at 10 in the rain, the soil, the
// groundwater, the reservoir and the spring, with groundwater draining into the rivers.
// With every module of the example on (the snow and interception stores start empty, and
// the water on the land surface keeps the concentration it has) every water carries 10:
// in three days run at once and in two days continued by the third from their state with
// continue.ctl, with one and two driver sub-steps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::replaced;
using testsupport::writeFile;

constexpr double kConcentration = 10;

// The data lines of a statistics or profile file: date, then the values.
std::vector<std::vector<double>> dataLines(const std::string& path) {
    std::vector<std::vector<double>> lines;
    std::istringstream text(readFile(path));
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("2024", 0) != 0) continue;
        std::istringstream fields(line);
        lines.emplace_back();
        for (double x; fields >> x;) lines.back().push_back(x);
    }
    return lines;
}

// The values of a binary double grid or stack (12 header doubles: columns, rows, ...,
// levels; then per cell its value, or levels 0..n of a stack) that are not nodata; a
// stack's level 0 (the water at the surface) is left out.
std::vector<double> binaryValues(const std::string& path, bool stack) {
    std::ifstream in(path, std::ios::binary);
    double header[12];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const size_t cells = static_cast<size_t>(header[0] * header[1]);
    const size_t levels = stack ? static_cast<size_t>(header[11]) + 1 : 1;
    std::vector<double> all(cells * levels);
    in.read(reinterpret_cast<char*>(all.data()),
            static_cast<std::streamsize>(all.size() * sizeof(double)));
    EXPECT_TRUE(in) << path;
    std::vector<double> values;
    for (size_t i = 0; i < all.size(); ++i)
        if ((!stack || i % levels != 0) && all[i] != -9999) values.push_back(all[i]);
    return values;
}

class ExampleTracer : public ::testing::TestWithParam<int> {};

TEST_P(ExampleTracer, StaysAtItsConcentrationThroughAContinuedRun) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    // Binary double grids, the case's driver sub-steps.
    auto variant = [&](std::string ctl) {
        ctl = replaced(ctl, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
        ctl = replaced(ctl, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
        return replaced(ctl, "[soil_surface_groundwater_substeps]\n2",
                        "[soil_surface_groundwater_substeps]\n" + std::to_string(GetParam()));
    };
    const std::string basin = variant(readFile(dir.file("basin.ctl")));
    // continue.ctl from the state the first run leaves in output/, over the third day.
    std::string continued = variant(readFile(dir.file("continue.ctl")));
    for (const auto& [from, to] :
         {std::pair{"18       start day\n3        start month",
                    "29       start day\n2        start month"},
          {"31       end day\n3        end month", "29       end day\n2        end month"}})
        continued = replaced(continued, from, to);
    const struct {
        const char* ctl;
        std::string text;
        const char* out;
    } runs[] = {{"full.ctl", replaced(basin, "$set $out = output/", "$set $out = full/"), "full"},
                {"first.ctl", replaced(basin, "29       end day", "28       end day"), "output"},
                {"continued.ctl", continued, "output_continue"}};
    for (const auto& run : runs) {
        std::filesystem::create_directories(dir.path() / run.out);
        writeFile(dir.file(run.ctl), run.text);
        const auto r =
            testsupport::runKorvo({run.ctl}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
        ASSERT_EQ(r.exitStatus, 0)
            << run.ctl << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    }

    for (const char* out : {"full", "output_continue"}) {
        SCOPED_TRACE(out);
        const size_t steps = std::string(out) == "full" ? 72 : 24;
        const std::filesystem::path folder = dir.path() / out;
        // The subbasins' total runoff, the routed discharge, both aquifer layers and the
        // control point's profile (one row per driver sub-step).
        for (const char* file :
             {"tr1unsat.sta", "tr1routi.sta", "tr1grou1.stat", "tr1grou2.stat", "tr1point.sta"}) {
            const auto lines = dataLines((folder / file).string());
            const size_t rows = std::string(file) == "tr1point.sta" ? steps * GetParam() : steps;
            EXPECT_EQ(lines.size(), rows) << file;
            for (const auto& line : lines)
                for (size_t k = 4; k < line.size(); ++k)
                    EXPECT_DOUBLE_EQ(line[k], kConcentration) << file << " hour " << line[3];
        }
        // Every soil layer and both aquifer layers in every cell.
        for (const auto& [file, stack] :
             {std::pair{"tr1unsat.asc", true}, {"tr11grou.asc", false}, {"tr12grou.asc", false}}) {
            const std::vector<double> values = binaryValues((folder / file).string(), stack);
            EXPECT_GT(values.size(), 800u) << file;
            for (double v : values) EXPECT_NEAR(v, kConcentration, 1e-9 * kConcentration) << file;
        }
        // Groundwater above the river beds drains into the rivers.
        double exfiltration = 0;
        for (const auto& line : dataLines((folder / "gwex.stat").string()))
            exfiltration += line.back();
        EXPECT_GT(exfiltration, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, ExampleTracer, ::testing::Values(1, 2));

}  // namespace
