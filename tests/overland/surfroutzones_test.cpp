// Flow-time zones, the linear storages and the "[SurfaceRoutingModel]" state block.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surfroutfixture.h"

namespace {

using overlandtest::SectionValues;
using overlandtest::SurfaceRoutingFixture;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Four river cells of one subbasin in flow-time zones 1, 1, 2 and 3: whatever they get
// reaches the river in the same sub-step, so the zones alone delay it.
class FlowTimeZones : public SurfaceRoutingFixture {
  protected:
    void SetUp() override {
        basin(
            2, 2, 100, [](int, int) { return 10; }, [](int, int) { return true; });
        flowTimes = addGrid("flow_times", 1);
        (*flowTimes)[2][1] = 2;
        (*flowTimes)[2][2] = 3;
    }
    // Steps of 60 minutes with n driver sub-steps; pulse[k] mm in the first sub-step of
    // step k, at concentration conc; returns Qg[0][1] per step.
    std::vector<double> run(surfaceroutingclass& m, const std::vector<double>& pulse, int n,
                            int tracers = 0, double conc = 0) {
        std::vector<double> qg;
        for (size_t k = 0; k < pulse.size(); ++k) {
            m.startTimeStep(1, 1, 1, 2001);
            for (int s = 1; s <= n; ++s) {
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 2; ++c) {
                        (*directflow)[r][c] = s == 1 ? pulse[k] : 0;
                        for (int t = 1; t <= tracers; ++t) (*concentration[t])[r][c] = conc;
                    }
                m.runTimeStep(1, 1, 1, 2001);
            }
            m.computeSubbasinRunoff();
            qg.push_back(m.getQg()[0][1]);
        }
        return qg;
    }
    void addTracerGrids(int tracers) {
        concentration.assign(tracers + 1, nullptr);
        for (int t = 1; t <= tracers; ++t) {
            concentration[t] = addGrid("_CONC_QD_" + std::to_string(t) + "_", 0);
            addGrid("_CONC_QI_" + std::to_string(t) + "_", 0);
        }
    }
    testsupport::TestGrid* flowTimes = nullptr;
    std::vector<testsupport::TestGrid*> concentration;
};

TEST_F(FlowTimeZones, SharesAndAccumulatedWeightsOfTheZones) {
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        auto m = ready(SectionValues{}, n);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->maxzeit[1], 3);
        const std::vector<zonerecord>& z = m->zoneFZT_QD[0][1];
        EXPECT_DOUBLE_EQ(z[1].rel, 0.5);
        EXPECT_DOUBLE_EQ(z[2].rel, 0.25);
        EXPECT_DOUBLE_EQ(z[3].rel, 0.25);
        // Every cell adds its weight once per driver sub-step: the set-up weights count n times.
        EXPECT_DOUBLE_EQ(z[1].RelCellSum, 4.0 * n);
        EXPECT_DOUBLE_EQ(z[2].RelCellSum, 2.0 * n);
        EXPECT_DOUBLE_EQ(z[3].RelCellSum, 1.0 * n);
        EXPECT_DOUBLE_EQ(m->zoneFZT_QI[0][1][3].RelCellSum, 1.0 * n);
    }
}

// A pulse through the time-area histogram of the zones and the linear storage, convolved
// here step by step (Clark's unit hydrograph), from the first step on.
TEST_F(FlowTimeZones, PulseLeavesAsTimeAreaThroughTheLinearStorage) {
    kelsqd[1] = 120;
    const double pulse = 12;
    const std::vector<double> rel = {0.5, 0.25, 0.25};
    const double e = std::exp(-60.0 / 120);
    std::vector<double> expected;
    double q = 0;
    for (int k = 0; k < 8; ++k) {
        const double inflow = k < 3 ? pulse * rel[k] : 0;
        q = inflow * (1 - e) + e * q;
        expected.push_back(q);
    }
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        auto m = ready(SectionValues{}, n);
        ASSERT_TRUE(m);
        std::vector<double> pulses(8, 0.0);
        pulses[0] = pulse;
        const std::vector<double> qg = run(*m, pulses, n);
        for (size_t k = 0; k < qg.size(); ++k) EXPECT_NEAR(qg[k], expected[k], 1e-12) << k;
    }
}

TEST_F(FlowTimeZones, UniformConcentrationLeavesUnchangedWithSeveralSubSteps) {
    addTracerGrids(1);
    auto m = ready(SectionValues{}, 2, 1);
    ASSERT_TRUE(m);
    run(*m, {10, 4, 0, 6}, 2, 1, 3.5);
    for (int s = 0; s < 1; ++s) EXPECT_NEAR(m->getQg()[1][1], 3.5, 1e-12);
    EXPECT_NEAR(m->QDd.rows[1][1], 3.5, 1e-12);
}

TEST_F(FlowTimeZones, NoFlowTimeGridPutsEveryCellIntoZoneOne) {
    table[find("flow_times")].internalName = "unused";
    kelsqd[1] = 60;
    auto m = ready(SectionValues{});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->maxzeit[1], 1);
    EXPECT_DOUBLE_EQ(m->zoneFZT_QD[0][1][1].rel, 1);
    // 10 mm into the empty storage of kelsqd = dt = 60 min: 10 (1 − e⁻¹) = 6.321 mm.
    const std::vector<double> qg = run(*m, {10}, 1);
    EXPECT_NEAR(qg[0], 6.321, 5e-4);
}

// The state block: written, read and written again it is the same file; a run started
// from it continues the one that wrote it exactly.
TEST_F(FlowTimeZones, StateBlockContinuesASplitRunExactly) {
    kelsqd[1] = 90;
    kelsqi[1] = 150;
    const std::vector<double> pulses = {7, 3, 0, 11, 0.3, 0, 2, 0};
    std::vector<double> whole;
    {
        auto m = ready(SectionValues{});
        whole = run(*m, pulses, 1);
    }
    const std::string path = dir.file("surfstate.txt_0");
    {
        auto m = ready(SectionValues{});
        run(*m, std::vector<double>(pulses.begin(), pulses.begin() + 4), 1);
        m->finishModel(false);
    }
    const std::string first = readText(path);
    EXPECT_EQ(occurrences(first, "[SurfaceRoutingModel]"), 1u);
    SectionValues restart;
    restart.readStorage = 1;
    {
        auto m = ready(restart);
        const std::vector<double> rest =
            run(*m, std::vector<double>(pulses.begin() + 4, pulses.end()), 1);
        for (size_t k = 0; k < rest.size(); ++k) EXPECT_EQ(rest[k], whole[k + 4]) << k;
    }
    {
        auto m = ready(restart);
        m->finishModel(false);
    }
    EXPECT_EQ(readText(path), first);
}

// With a tracer (its grid written at the end of the run) and a silting-up module: the
// continued run reads the tracer grid the first one wrote and goes on as one run.
TEST_F(FlowTimeZones, TracerRunContinuesFromItsStoredGrid) {
    addTracerGrids(1);
    addGrid("MPIRegions", 0);  // the grid writer's region grids
    addGrid("MPIHelper", 0);
    addGrid("concstor_tracer_1_SiltingUpModel", 0);
    kelsqd[1] = 90;
    const std::vector<double> pulses = {7, 3, 0, 11, 0.3, 0};
    auto concentrationOfRun = [&](const std::vector<double>& p, auto& m) {
        std::vector<double> q;
        for (double x : p) {
            run(*m, {x}, 1, 1, 2 + x);
            q.push_back(m->getQg()[1][1]);
        }
        return q;
    };
    std::vector<double> whole;
    {
        auto m = ready(SectionValues{}, 1, 1, 3);
        whole = concentrationOfRun(pulses, m);
    }
    {
        auto m = ready(SectionValues{}, 1, 1, 3);
        concentrationOfRun(std::vector<double>(pulses.begin(), pulses.begin() + 3), m);
        m->finishModel(false);
    }
    SectionValues restart;
    restart.readStorage = 1;
    auto m = ready(restart, 1, 1, 3);
    ASSERT_TRUE(m);
    const std::vector<double> rest =
        concentrationOfRun(std::vector<double>(pulses.begin() + 3, pulses.end()), m);
    for (size_t k = 0; k < rest.size(); ++k) EXPECT_EQ(rest[k], whole[k + 3]) << k;
    EXPECT_GT(rest[0], 0);
}

// The silting-up module's tracer grid holds what the surface keeps only once the last
// driver sub-step has set it, so this module writes that grid's file, once per step: the
// river cells hand all their water and tracer on, and the file holds 0, not the 7 the grid
// held before the step.
TEST_F(FlowTimeZones, WritesTheSiltingUpTracerGridAfterTheLastSubStep) {
    addTracerGrids(1);
    addGrid("MPIRegions", 0);  // the grid writer's region grids
    addGrid("MPIHelper", 0);
    testsupport::TestGrid* silting = addGrid("concstor_tracer_1_SiltingUpModel", 7);
    gridrecord& record = table[nextPosition - 1];
    record.writeUnits = 1;  // every call
    record.outname = dir.file("silting.asc");
    auto m = ready(SectionValues{}, 2, 1, 0);
    ASSERT_TRUE(m);
    const double calls = record.stepCount;
    run(*m, {4}, 2, 1, 5);
    EXPECT_EQ(record.stepCount, calls + 1);
    EXPECT_EQ((*silting)[2][2], 0);
    const std::string file = readText(dir.file("silting.asc"));
    std::istringstream text(file);
    std::string header;
    for (int line = 0; line < 6; ++line) std::getline(text, header);
    std::vector<double> values;
    for (double v; text >> v;) values.push_back(v);
    EXPECT_EQ(values, std::vector<double>(4, 0.0));
}

TEST_F(FlowTimeZones, StateFileOfItsOwnHoldsOneBlockAndTheSharedOneIsAppended) {
    const std::string path = dir.file("surfstate.txt_0");
    double firstOutflow = 0;
    {
        auto m = ready(SectionValues{});
        run(*m, {5, 0}, 1);
        firstOutflow = m->QDd.rows[0][1];
        m->finishModel(true);  // another module wrote a state file, but not this one
    }
    SectionValues restart;
    restart.readStorage = 1;
    {
        auto m = ready(restart);
        EXPECT_EQ(m->QDd.rows[0][1], firstOutflow);
        run(*m, {1}, 1);
        m->finishModel(true);
    }
    EXPECT_EQ(occurrences(readText(path), "[SurfaceRoutingModel]"), 1u);
    // The state file this run wrote already gets the block appended.
    testsupport::writeFile(path, "[routing_model]\n1 (something)\n");
    {
        auto m = ready(SectionValues{});
        m->setAppendTarget(path);
        m->finishModel(true);
    }
    const std::string shared = readText(path);
    EXPECT_EQ(shared.rfind("[routing_model]\n1 (something)\n", 0), 0u);
    EXPECT_EQ(occurrences(shared, "[SurfaceRoutingModel]"), 1u);
}

TEST_F(FlowTimeZones, UnwritableStateFileIsOnlyWarnedAbout) {
    SectionValues v;
    v.storageFile = "missing-folder/surfstate.txt";
    auto m = ready(v);
    ASSERT_TRUE(m);
    run(*m, {5}, 1);
    m->finishModel(false);
    EXPECT_NE(log().find("cannot be opened for writing; the block [SurfaceRoutingModel] is not "
                         "written"),
              std::string::npos)
        << log();
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing-folder")));
}

TEST_F(FlowTimeZones, MissingStateFileOrBlockStartsCold) {
    SectionValues restart;
    restart.readStorage = 1;
    for (bool fileExists : {false, true}) {
        SCOPED_TRACE(fileExists);
        console.str("");
        const std::string path = dir.file("surfstate.txt_0");
        std::filesystem::remove(path);
        if (fileExists) testsupport::writeFile(path, "[routing_model]\n1\n");
        auto m = ready(restart);
        ASSERT_TRUE(m);
        EXPECT_NE(log().find(fileExists ? "error locking for the section [SurfaceRoutingModel]"
                                        : "error opening storage content file"),
                  std::string::npos)
            << log();
        EXPECT_EQ(m->QDd.rows[0][1], 0);
        EXPECT_DOUBLE_EQ(m->zoneFZT_QD[0][1][1].RelCellSum, 4);
    }
}

// Four subbasins (one per column) in one zone each.
class StateMismatch : public SurfaceRoutingFixture {};

TEST_F(StateMismatch, BlockThatDoesNotFitTheRunEndsWithCode71) {
    auto block = [](int subbasins, int zonesOfFirst, const std::string& firstZoneLine) {
        std::string t = "[SurfaceRoutingModel]\n" + std::to_string(subbasins) +
                        " (number of subasins)\n0 (number of tracers)\n0 (0=runoff)\n";
        for (int s = 1; s <= subbasins; ++s) {
            const int zones = s == 1 ? zonesOfFirst : 1;
            t += std::to_string(s) + " " + std::to_string(zones) + " (zone and maxzeit)\n";
            for (int z = 1; z <= zones; ++z) {
                t += (s == 1 && z == 1 ? firstZoneLine : "1 0 1 1 1") + " (QD)\n";
                t += "1 0 1 1 1 (QI)\n";
            }
            t += "0 (QDd)\n0 (QIi)\n";
        }
        return t + "\n";
    };
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"3 against 4 subbasins", block(3, 1, "1 0 1 1 1"),
         "number of subbasins:\nvalue in actual control is:   4\nbut value in storage file is: 3"},
        {"zone count", block(4, 2, "1 0 1 1 1"),
         "maxzeit of actual subbasin:\nvalue in actual control is:   1\nbut value in storage file "
         "is: 2"},
        {"fields", block(4, 1, "1 0 1 1"),
         "number of fields for zonal statistics QD:\nvalue in actual control is:   5\nbut value "
         "in storage file is: 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table = GridTable{};
        basin(
            2, 4, 100, [](int, int c) { return 10.0 + c; }, [](int, int) { return true; });
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 4; ++col) (*zoneGrid)[r][col] = col;
        console.str("");
        testsupport::writeFile(dir.file("surfstate.txt_0"), c.file);
        SectionValues v;
        v.readStorage = 1;
        int status = 0;
        auto m = build(v, status);
        ASSERT_EQ(status, 0) << log();
        m->initTracers(status, 0, nullptr, nullptr, 0);
        EXPECT_EQ(status, 71);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
}

}  // namespace
