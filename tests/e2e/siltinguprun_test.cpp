// The example basin with its silting-up: the tilled arable cells gather rain energy, the user
// expressions of the example equal the fixed formulas, and a small capacity turns rain into
// direct runoff.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::replaced;
using testsupport::TempDir;
using testsupport::writeFile;

std::vector<double> asciiValues(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string key;
    double value = 0;
    for (int i = 0; i < 6; ++i) in >> key >> value;
    std::vector<double> values;
    while (in >> value) values.push_back(value);
    return values;
}

// The example's control file with method and block replacing the silting-up's method line
// and its expression block when given.
std::string variant(const std::string& basin, const std::string& method,
                    const std::string& block = "") {
    std::string text = replaced(basin, "3        method: the capacity from the expressions below",
                                method + " method");
    if (!block.empty()) {
        const size_t from = text.find("SiltingUpExpressions");
        const size_t to = text.find("}\n", from);
        text.replace(from, to + 2 - from, block);
    }
    return text;
}

TEST(SiltingUpRun, ArableCellsSealAndTheExpressionsEqualTheFormulas) {
    TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    const std::string basin = readFile(dir.file("basin.ctl"));
    const char* outputs[] = {"sdisp.asc", "rainpause.asc", "ekin.asc", "tsbb.asc",
                             "qdsu.asc",  "sdisp.stat",    "qdsu.stat"};
    std::vector<std::vector<std::string>> written;
    for (const char* method : {"1", "3"}) {
        SCOPED_TRACE(method);
        const std::string name = std::string("silting") + method + ".ctl";
        writeFile(dir.file(name), variant(basin, method));
        const auto r =
            testsupport::runKorvo({name}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        std::vector<std::string> files;
        for (const char* f : outputs)
            files.push_back(readFile(dir.file(std::string("output/") + f)));
        written.push_back(files);
    }
    for (size_t i = 0; i < written[0].size(); ++i)
        EXPECT_EQ(written[0][i], written[1][i]) << outputs[i];

    // On 29 February the arable class was tilled 15 days ago (day 45); only its cells
    // gather rain energy, the others have no tillage dates.
    const auto landuse = asciiValues(dir.file("landuse.asc"));
    const auto tillage = asciiValues(dir.file("output/tsbb.asc"));
    const auto energy = asciiValues(dir.file("output/ekin.asc"));
    ASSERT_EQ(tillage.size(), landuse.size());
    int arable = 0;
    for (size_t i = 0; i < landuse.size(); ++i) {
        if (landuse[i] == -9999) continue;
        const bool tilled = landuse[i] == 4;
        arable += tilled;
        EXPECT_EQ(tillage[i], tilled ? 15 : 0) << i;
        EXPECT_EQ(energy[i] > 0, tilled) << i;
    }
    EXPECT_GT(arable, 50);
}

TEST(SiltingUpRun, SmallCapacityMakesDirectRunoffOnArableCellsOnly) {
    TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    const std::string basin = readFile(dir.file("basin.ctl"));
    const std::string text =
        variant(basin, "3", "SiltingUpExpressions { Z = 0; W = 0; V = 0.05 * R / 60; }\n");
    writeFile(dir.file("capacity.ctl"), text);
    const auto r =
        testsupport::runKorvo({"capacity.ctl"}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const auto landuse = asciiValues(dir.file("landuse.asc"));
    // The sum over the run (write code 13).
    const auto runoff = asciiValues(dir.file("output/qdsu.sum"));
    ASSERT_EQ(runoff.size(), landuse.size());
    double arableRunoff = 0;
    for (size_t i = 0; i < landuse.size(); ++i) {
        if (landuse[i] == -9999) continue;
        if (landuse[i] != 4) {
            EXPECT_EQ(runoff[i], 0) << i;
        }
        arableRunoff += landuse[i] == 4 ? runoff[i] : 0;
    }
    EXPECT_GT(arableRunoff, 0);
    // The subbasin means of the statistics show it too.
    EXPECT_NE(readFile(dir.file("output/qdsu.stat")).find("Direct_Discharge_Silting_Up"),
              std::string::npos);
}

}  // namespace
