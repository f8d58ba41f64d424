// What the soil hands the discharge routing does not depend on which statistics files are
// written: the example basin run in process with statistics switched off gives, step by
// step, the same total runoff and baseflow per subbasin (tracer rows included) as with them
// on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "soil/unsatzon.h"
#include "support/inprocessrun.h"
#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::replaced;

struct SwitchCase {
    const char* name;
    bool groundwater;  // the groundwater model on
    // Texts of basin.ctl that switch statistics on, and what switches them off.
    std::vector<std::pair<std::string, std::string>> statistics;
};

// The example's soil statistics files that are on.
const std::vector<std::pair<std::string, std::string>> kSoilStatistics = {
    {"gwn.stat 5001", "gwn.stat 0"},  {"sb2.stat 5001", "sb2.stat 0"},
    {"qd.stat 5001", "qd.stat 0"},    {"qi.stat 5001", "qi.stat 0"},
    {"qb.stat 5001", "qb.stat 0"},    {"qg.stat 5001", "qg.stat 0"},
    {"gwex.stat 5001", "gwex.stat 0"}};

const std::vector<SwitchCase> kCases = {
    {"SoilStatisticsOff", true, kSoilStatistics},
    {"SoilStatisticsOffWithoutGroundwaterModel", false, kSoilStatistics},
    // The tracer's statistics code, which every module's tracer files share.
    {"TracerStatisticsOff", true, {{"statcode = 5001", "statcode = 0"}}},
};

struct Handed {
    std::vector<double> values;  // per step: Qg rows 0..tracers, then the baseflow row 0
    double largestBaseflow = 0;
};

Handed runExample(const SwitchCase& sc, bool switchedOff) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string control = readFile(dir.file("basin.ctl"));
    if (!sc.groundwater)
        control = replaced(control, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
    if (switchedOff)
        for (const auto& [from, to] : sc.statistics) control = replaced(control, from, to);
    testsupport::writeFile(dir.file("basin.ctl"), control);
    Handed handed;
    const unsatzonmodellklasse* soil = nullptr;
    const auto result = testsupport::runInProcess(
        dir.path(), "basin.ctl", [&](const ModellApplication& app, const ModelDate&, int k) {
            if (k == testsupport::kBeforeRun) soil = app.runModules().unsaturatedZone.get();
            if (k != testsupport::kAfterStep || !soil) return;
            for (int t = 0; t <= soil->tracerCount; ++t)
                for (int s = 1; s <= soil->zoneCount; ++s)
                    handed.values.push_back(soil->Qg.rows[t][s]);
            for (int s = 1; s <= soil->zoneCount; ++s) {
                handed.values.push_back(soil->QBb.rows[0][s]);
                handed.largestBaseflow = std::max(handed.largestBaseflow, soil->QBb.rows[0][s]);
            }
        });
    EXPECT_EQ(result.code, 0) << result.console;
    return handed;
}

class RunoffInputs : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(RunoffInputs, DoNotDependOnTheStatisticsFiles) {
    const Handed on = runExample(GetParam(), false);
    const Handed off = runExample(GetParam(), true);
    ASSERT_FALSE(on.values.empty());
    EXPECT_GT(on.largestBaseflow, 0);
    ASSERT_EQ(on.values.size(), off.values.size());
    size_t differing = 0, first = on.values.size();
    for (size_t i = 0; i < on.values.size(); ++i)
        if (on.values[i] != off.values[i]) {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_EQ(differing, 0u) << "first at " << first << ": " << on.values[first] << " against "
                             << off.values[first];
}

INSTANTIATE_TEST_SUITE_P(Switches, RunoffInputs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
