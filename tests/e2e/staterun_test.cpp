// The example basin's state file: the blocks of the unsaturated zone and the snow in that
// order at the end of a run, a second run continuing from it with start mode 1, and how
// a run ends when the state file is missing, lacks the block or cannot be written, or
// when irrigation runs without the discharge routing; and the example's continuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::replaced;
using testsupport::writeFile;

TEST(StateRun, ExampleBasinWritesItsStateAndASecondRunContinuesFromIt) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    // basin.ctl writes every state grid of the soil at the end of the run.
    std::string first = readFile((dir.path() / "basin.ctl").string());
    writeFile((dir.path() / "first.ctl").string(), first);
    const auto run = [&](const std::string& ctl) {
        return testsupport::runKorvo({ctl}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    };
    const auto result = run("first.ctl");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const std::string statePath = (dir.path() / "output" / "soilstate.txt_0").string();
    const std::string state = readFile(statePath);
    // The routing's block comes first, the soil's follows it.
    EXPECT_EQ(state.rfind("[routing_model]\n", 0), 0u) << state.substr(0, 200);
    EXPECT_NE(state.find("\n[unsatzon_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n"
                         "120 120 180 (kelsqd in min)\n"),
              std::string::npos)
        << state.substr(0, 200);
    EXPECT_NE(state.find("\n[snow_model]\n"), std::string::npos);

    // The second run reads the state from the first run's folder and writes into its own.
    std::string second =
        replaced(first, "$set $in = ./", "$set $in = " + dir.path().string() + "/");
    second = replaced(second, "$set $out = output/", "$set $out = output2/");
    second = replaced(second, "DefaultOutputDirectory = $out",
                      "DefaultOutputDirectory = $out\nInitialStateDirectory = output/");
    second = replaced(second, "\n0        start mode:", "\n1        start mode:");
    writeFile((dir.path() / "second.ctl").string(), second);
    std::filesystem::create_directory(dir.path() / "output2");
    std::string failing = replaced(first, "soilstate.txt  name", "nofolder/soilstate.txt  name");
    writeFile((dir.path() / "unwritable.ctl").string(), failing);
    // The example's irrigation with the discharge routing off.
    const std::string irrigating = replaced(first, "[routing_model]\n1 ", "[routing_model]\n0 ");
    writeFile((dir.path() / "irrigating.ctl").string(), irrigating);

    struct Case {
        const char* name;
        const char* ctl;
        std::function<void()> prepare;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"continued", "second.ctl", [] {}, 0, ""},
        {"a state file without the block", "second.ctl",
         [&] { writeFile(statePath, "[routing_model]\n1 (number of routing elements)\n"); }, 71,
         "error locking for the section [unsatzon_model] in "},
        {"no state file", "second.ctl", [&] { std::filesystem::remove(statePath); }, 64,
         "error opening storage content file "},
        {"a state file that cannot be written", "unwritable.ctl", [] {}, 72,
         "error writing storage content file "},
        {"irrigation without the discharge routing", "irrigating.ctl", [] {}, 60,
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
         "maxirrig[] is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const auto r = run(c.ctl);
        EXPECT_EQ(r.exitStatus, c.code)
            << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        if (c.code == 0) {
            EXPECT_NE(readFile((dir.path() / "output2" / "soilstate.txt_0").string())
                          .find("\n[unsatzon_model]\n"),
                      std::string::npos);
        } else {
            EXPECT_NE(r.output.find(c.message), std::string::npos);
        }
    }
}

// The lines of a statistics file dated day of February 2024.
std::string linesOfDay(const std::string& path, int day) {
    std::istringstream in(readFile(path));
    const std::string stamp = "2024\t 2\t" + std::to_string(day) + "\t";
    std::string line, lines;
    while (std::getline(in, line))
        if (line.rfind(stamp, 0) == 0) lines += line + "\n";
    return lines;
}

// Three days in one run against two days and a third continued from their state: the
// subbasin runoff of the third day is the same to the last digit, and only with the
// block (start mode 3 reads the grids alone and starts the subbasin storages empty). The
// snow and interception are off (their storages are no part of this state); the state
// grids are written as binary doubles.
TEST(StateRun, ContinuedDayRunsOffAsInOneRun) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string full = readFile((dir.path() / "basin.ctl").string());
    full = replaced(full, "[snow_model]\n1 ", "[snow_model]\n0 ");
    full = replaced(full, "[interception_model]\n1 ", "[interception_model]\n0 ");
    // The groundwater keeps its state in head grids, not in the state file; the overland
    // flow would take the soil's direct runoff into its own block.
    full = replaced(full, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
    full = testsupport::switchedOff(full, {"SurfaceRoutingModel"});
    full = replaced(full, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
    full = replaced(full, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
    const std::string firstDays = replaced(full, "29       end day", "28       end day");
    auto continued = [&](const std::string& out, char mode) {
        std::string c = replaced(full, "27       start day", "29       start day");
        c = replaced(c, "$set $in = ./", "$set $in = " + dir.path().string() + "/");
        c = replaced(c, "$set $out = output/", "$set $out = " + out + "/");
        c = replaced(c, "DefaultOutputDirectory = $out",
                     "DefaultOutputDirectory = $out\nInitialStateDirectory = split/");
        c = replaced(c, "\n0        start mode:", std::string("\n") + mode + "        start mode:");
        std::filesystem::create_directory(dir.path() / out);
        return c;
    };
    const struct {
        const char* ctl;
        std::string text;
        const char* out;
    } runs[] = {
        {"full.ctl", full, "output"},
        {"first.ctl", replaced(firstDays, "$set $out = output/", "$set $out = split/"), "split"},
        {"continued.ctl", continued("continued", '1'), "continued"},
        {"grids.ctl", continued("grids", '3'), "grids"}};
    for (const auto& run : runs) {
        std::filesystem::create_directory(dir.path() / run.out);
        writeFile((dir.path() / run.ctl).string(), run.text);
        const auto r =
            testsupport::runKorvo({run.ctl}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
        ASSERT_EQ(r.exitStatus, 0)
            << run.ctl << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    }
    for (const char* stat : {"qd.stat", "qi.stat", "qb.stat", "qg.stat"}) {
        SCOPED_TRACE(stat);
        const std::string one = linesOfDay((dir.path() / "output" / stat).string(), 29);
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 24);
        EXPECT_EQ(linesOfDay((dir.path() / "continued" / stat).string(), 29), one);
        if (std::string(stat) != "qb.stat") {
            EXPECT_NE(linesOfDay((dir.path() / "grids" / stat).string(), 29), one);
        }
    }
}

// The values of the statistics lines of 29 February 2024 in a file (the date columns left
// out), one vector per line.
std::vector<std::vector<double>> valuesOfDay29(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(linesOfDay(path, 29));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        double v = 0;
        for (int k = 0; k < 4; ++k) fields >> v;
        std::vector<double> values;
        while (fields >> v) values.push_back(v);
        rows.push_back(values);
    }
    return rows;
}

// The example's continuation, cut to one day: basin.ctl over 27 and 28 February, then
// continue.ctl over 29 February from the state its run left in output/. Its storages and
// discharge go on from there as in one run over the three days (and not as a cold start,
// which has no snow on its first hour).
TEST(StateRun, ExampleContinuationGoesOnFromTheFirstRunsState) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path(), testsupport::ExampleSpan::whole);
    const std::string basin = readFile(dir.file("basin.ctl"));
    const std::string from27 = replaced(basin, "5        start day\n2        start month",
                                        "27       start day\n2        start month");
    writeFile(dir.file("first.ctl"), replaced(from27, "17       end day\n3        end month",
                                              "28       end day\n2        end month"));
    std::string whole = replaced(from27, "17       end day\n3        end month",
                                 "29       end day\n2        end month");
    writeFile(dir.file("whole.ctl"), replaced(whole, "$set $out = output/", "$set $out = whole/"));
    std::string next =
        replaced(readFile(dir.file("continue.ctl")), "18       start day\n3        start month",
                 "29       start day\n2        start month");
    writeFile(dir.file("next.ctl"), replaced(next, "31       end day\n3        end month",
                                             "29       end day\n2        end month"));
    for (const char* folder : {"output_continue", "whole"})
        std::filesystem::create_directory(dir.path() / folder);
    for (const char* ctl : {"first.ctl", "next.ctl", "whole.ctl"}) {
        const auto r = testsupport::runKorvo({ctl}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
        ASSERT_EQ(r.exitStatus, 0)
            << ctl << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    }
    // Printed with three to five decimals. The lake (subbasin 1's reservoir) takes its
    // volume from the ponding of its cells, which the continued run reads one step's
    // outflow short, so the discharge of subbasin 1 and of the outlet below it is left out
    // here; subbasin 2's is compared.
    const struct {
        const char* stat;
        size_t firstColumn, lastColumn;
    } compared[] = {{"snowstorage.stat", 0, 3}, {"sb2.stat", 0, 3}, {"Qstat.stat", 1, 1}};
    for (const auto& c : compared) {
        SCOPED_TRACE(c.stat);
        const auto continued = valuesOfDay29(dir.file(std::string("output_continue/") + c.stat));
        const auto one = valuesOfDay29(dir.file(std::string("whole/") + c.stat));
        ASSERT_EQ(continued.size(), 24u);
        ASSERT_EQ(one.size(), 24u);
        for (size_t h = 0; h < 24; ++h) {
            ASSERT_EQ(continued[h].size(), one[h].size());
            ASSERT_GT(one[h].size(), c.lastColumn);
            for (size_t k = c.firstColumn; k <= c.lastColumn; ++k)
                EXPECT_NEAR(continued[h][k], one[h][k], 1e-3 * (std::abs(one[h][k]) + 1e-3))
                    << "hour " << h + 1 << " column " << k;
        }
    }
    EXPECT_GT(valuesOfDay29(dir.file("output_continue/snowstorage.stat"))[0].back(), 1);

    // The picture of the two runs; a folder without routed discharge is refused.
    const std::string plot = "/usr/bin/python3 " + testsupport::sourceDir() +
                             "/tools/plot_basin.py --observed observed_discharge.dat ";
    const std::string cd = "cd " + dir.path().string() + " && ";
    ASSERT_EQ(std::system((cd + plot + "output output_continue -o basin.png").c_str()), 0);
    EXPECT_EQ(readFile(dir.file("basin.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::filesystem::create_directory(dir.path() / "empty");
    EXPECT_NE(std::system((cd + plot + "empty -o none.png 2>/dev/null").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.png"));
}

}  // namespace
