// The overland flow of the example basin: its statistics, stacks and state file, for 1 and
// for 7 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::replaced;

// The example for three hourly steps.
std::string overlandControl(const std::string& original) {
    return replaced(original, "24       end hour\n29       end day",
                    "3        end hour\n27       end day");
}

// The value rows of a statistics file: per line the columns after the date.
std::vector<std::vector<double>> statisticRows(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    std::vector<std::vector<double>> rows;
    for (int header = 0; header < 3 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> values;
        double v = 0;
        for (int k = 0; k < 4; ++k) fields >> v;
        while (fields >> v) values.push_back(v);
        rows.push_back(values);
    }
    return rows;
}

size_t blocks(const std::string& text) {
    size_t n = 0;
    for (size_t p = text.find("[SurfaceRoutingModel]"); p != std::string::npos;
         p = text.find("[SurfaceRoutingModel]", p + 1))
        ++n;
    return n;
}

TEST(OverlandRun, ExampleRoutesTheRunoffAndKeepsItsStateFile) {
    const std::vector<std::string> outputs = {"qdsr.stat",    "qisr.stat",      "qbsr.stat",
                                              "qgsr.stat",    "surfstor.stat",  "srvelocity.stk",
                                              "srfluxes.stk", "surfstate.txt_0"};
    std::vector<std::vector<std::string>> runs;
    testsupport::TempDir last;
    for (int threads : {1, 7}) {
        testsupport::TempDir dir;
        testsupport::copyExampleBasin(dir.path());
        const std::string control = dir.file("basin.ctl");
        testsupport::writeFile(control, overlandControl(readFile(control)));
        const auto result = testsupport::runKorvo({"basin.ctl"}, dir.path().string(), "",
                                                  {"OMP_NUM_THREADS=" + std::to_string(threads)});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        std::vector<std::string> texts;
        for (const std::string& name : outputs) {
            const std::filesystem::path path = dir.path() / "output" / name;
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            texts.push_back(readFile(path.string()));
        }
        runs.push_back(texts);
        if (threads == 7)
            std::filesystem::copy(dir.path(), last.path(),
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
    }
    for (size_t k = 0; k < outputs.size(); ++k) EXPECT_EQ(runs[0][k], runs[1][k]) << outputs[k];

    // Total runoff = direct runoff + interflow + baseflow in every subbasin and step (to the
    // printed digits).
    const auto qd = statisticRows(last.file("output/qdsr.stat"));
    const auto qi = statisticRows(last.file("output/qisr.stat"));
    const auto qb = statisticRows(last.file("output/qbsr.stat"));
    const auto qg = statisticRows(last.file("output/qgsr.stat"));
    ASSERT_EQ(qg.size(), 3u);
    for (size_t step = 0; step < qg.size(); ++step) {
        ASSERT_EQ(qg[step].size(), 4u);  // three subbasins and the total
        for (size_t s = 0; s < qg[step].size(); ++s)
            EXPECT_NEAR(qg[step][s], qd[step][s] + qi[step][s] + qb[step][s], 2e-5)
                << "step " << step << " column " << s;
    }
    // The soil and the routing write their own state file: the block gets a file of its
    // own, and a second run started from it leaves one block there.
    EXPECT_EQ(blocks(readFile(last.file("output/surfstate.txt_0"))), 1u);
    // The block is written to the output folder and read from the input folder.
    std::filesystem::copy_file(last.file("output/surfstate.txt_0"), last.file("surfstate.txt_0"));
    std::filesystem::copy_file(last.file("output/tr1Surfa.asc"), last.file("tr1Surfa.asc"));
    const std::string control = last.file("basin.ctl");
    std::string text = readFile(control);
    text = replaced(text, "0        read control parameter for storage grids: 0 a cold start",
                    "1        read control parameter for storage grids");
    testsupport::writeFile(control, text);
    const auto second =
        testsupport::runKorvo({"basin.ctl"}, last.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(second.output.find("error opening storage content file"), std::string::npos);
    EXPECT_EQ(blocks(readFile(last.file("output/surfstate.txt_0"))), 1u);
}

// Under the state file's own name the block joins the file the soil wrote in this run, and
// a run started from that file reads it.
TEST(OverlandRun, BlockJoinsTheSharedStateFileUnderItsName) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    const std::string control = dir.file("basin.ctl");
    std::string text = overlandControl(readFile(control));
    text = replaced(text, "surfstate.txt  name of the storage content file",
                    "soilstate.txt  name of the storage content file");
    testsupport::writeFile(control, text);
    const auto first =
        testsupport::runKorvo({"basin.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    const std::string state = readFile(dir.file("output/soilstate.txt_0"));
    EXPECT_EQ(blocks(state), 1u);
    EXPECT_NE(state.find("[unsatzon_model]"), std::string::npos);
    EXPECT_LT(state.find("[unsatzon_model]"), state.find("[SurfaceRoutingModel]"));
    std::filesystem::copy_file(dir.file("output/soilstate.txt_0"), dir.file("soilstate.txt_0"));
    std::filesystem::copy_file(dir.file("output/tr1Surfa.asc"), dir.file("tr1Surfa.asc"));
    testsupport::writeFile(
        control, replaced(text, "0        read control parameter for storage grids: 0 a cold start",
                          "1        read control parameter for storage grids"));
    const auto second =
        testsupport::runKorvo({"basin.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_EQ(second.output.find("error locking for the section"), std::string::npos);
    EXPECT_EQ(second.output.find("error opening storage content file"), std::string::npos);
}

}  // namespace
