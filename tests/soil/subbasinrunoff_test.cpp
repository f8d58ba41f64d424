// The subbasin runoff of the unsaturated zone: flow-time zone 1 through the linear
// storages of direct runoff and interflow, baseflow and the total runoff, on a model of
// two subbasins whose zone records the tests fill the way the soil step does.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "unsatzonsection.h"

namespace {

using testsupport::TestGrid;

constexpr int kRows = 3, kCols = 4;
constexpr int kCellsPerSubbasin = 6;  // columns 1-2: subbasin 1, columns 3-4: subbasin 2

class SubbasinRunoff : public testsupport::OneZoneModelFixture {
  protected:
    SubbasinRunoff()
        : zoneGrid(kRows, kCols, 1), elevation(kRows, kCols, 1000), slope(kRows, kCols, 0) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(kRows, kCols, 100, 8);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 3; c <= kCols; ++c) zoneGrid[r][c] = 2;
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soiltest::uniformSoil(4, 0.25, soiltest::kLoam, 1e-5);
        setup.soilTable = soils.data();
        inputs.placeRequired(1);
    }
    ~SubbasinRunoff() override {
        m.reset();
        std::filesystem::current_path(previous);
    }

    // kelsqd and kelsqi in hours for subbasins 1 and 2; the module interval is 60 min.
    void build(const std::string& kelsqd, const std::string& kelsqi, int subSteps,
               bool noRetentionFirst = false) {
        soiltest::SectionValues v;
        v.table = "1 2\n" + kelsqd + "\n" + kelsqi + "\n1 1\n1 1\n1 1\n1 1\n";
        writeControl(soiltest::unsatzonSection(v));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
        ASSERT_EQ(status, 0) << log();
        if (noRetentionFirst) m->setNoRetention(true);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }

    // The soil step's start: every zone one place towards zone 1, the last one empty.
    void shiftZones() {
        for (auto* table : {&m->zoneFZT_QD, &m->zoneFZT_QI})
            for (int s = 1; s <= 2; ++s) {
                std::vector<zonerecord>& z = (*table)[0][s];
                const size_t last = z.size() - 1;
                for (size_t k = 2; k <= last; ++k) {
                    z[k - 1].n = z[k].n;
                    z[k - 1].sx = z[k].sx;
                    z[k - 1].RelCellSum = z[k].RelCellSum;
                }
                z[last].n = z[last].sx = z[last].RelCellSum = 0;
            }
    }
    // One driver sub-step's release of a cell (mm per sub-step) into its zone, weighted
    // by n as the soil step adds it.
    void release(int r, int c, int zone, double direct, double inter) {
        const int s = zoneGrid[r][c] == 1 ? 1 : 2;
        const double n = m->subSteps;
        for (auto [table, q] : {std::pair{&m->zoneFZT_QD, direct}, {&m->zoneFZT_QI, inter}}) {
            zonerecord& z = (*table)[0][s][zone];
            z.sx += q * n;
            z.n += 1;
            z.RelCellSum += 1;
        }
    }
    // Zone 1 of subbasin s holding a release of q mm over the whole subbasin.
    void zoneOneHolds(int s, double direct, double inter) {
        for (auto [table, q] : {std::pair{&m->zoneFZT_QD, direct}, {&m->zoneFZT_QI, inter}}) {
            zonerecord& z = (*table)[0][s][1];
            z.n = z.RelCellSum = kCellsPerSubbasin;
            z.sx = q * kCellsPerSubbasin;
        }
    }
    void baseflowOf(int s, double q) {
        zonerecord& z = m->statistics[unsatzonmodellklasse::kQb].zones[s];
        z.n = z.RelCellSum = kCellsPerSubbasin;
        z.sx = q * kCellsPerSubbasin;
    }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope;
    std::vector<soiltypeentry> soils;
    soiltest::InputGridSet inputs{table, kRows, kCols};
    std::unique_ptr<unsatzonmodellklasse> m;
};

// A pulse I in step 1 leaves a linear storage of recession factor e = exp(-dt / k) as
// I (1 - e) e^(j - 1) in step j; without retention (or a constant below the floor of
// 0.001 h, which becomes 0.06 min) it passes on in the step itself.
struct PulseCase {
    const char* name;
    const char* kelsqd;
    const char* kelsqi;
    bool noRetention;
    double ed, ei;  // subbasin 1
};

TEST_F(SubbasinRunoff, APulseLeavesTheLinearStoragesGeometrically) {
    const PulseCase cases[] = {
        {"hours", "2 1", "10 1", false, std::exp(-60.0 / 120), std::exp(-60.0 / 600)},
        {"belowTheFloor", "0.0005 1", "0.0009 1", false, 0, 0},
        {"noRetention", "2 1", "10 1", true, 0, 0},
    };
    const double I = 12, J = 3, b1 = 0.4, b2 = -0.25;
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.kelsqd, c.kelsqi, 1);
        if (c.noRetention) m->setNoRetention(true);
        for (int j = 1; j <= 5; ++j) {
            zoneOneHolds(1, j == 1 ? I : 0, j == 1 ? J : 0);
            zoneOneHolds(2, 0, 0);
            baseflowOf(1, b1);
            baseflowOf(2, b2);
            m->computeSubbasinRunoff();
            const double qd = I * (1 - c.ed) * std::pow(c.ed, j - 1);
            const double qi = J * (1 - c.ei) * std::pow(c.ei, j - 1);
            EXPECT_EQ(m->getQD()[0][1], j == 1 ? I : 0) << j;
            EXPECT_EQ(m->getQI()[0][1], j == 1 ? J : 0) << j;
            EXPECT_NEAR(m->QDd.rows[0][1], qd, 1e-13 * I) << j;
            EXPECT_NEAR(m->QIi.rows[0][1], qi, 1e-13 * J) << j;
            // Water pushed into the saturated part is no baseflow.
            EXPECT_DOUBLE_EQ(m->getQBb()[0][1], b1);
            EXPECT_EQ(m->getQBb()[0][2], 0);
            EXPECT_NEAR(m->getQg()[0][1], qd + qi + b1, 1e-13) << j;
            EXPECT_EQ(m->getQg()[0][2], 0);
            // The statistics show the storage outflows with the subbasin's weight 0.5.
            const zonerecord& qdRecord = m->statistics[unsatzonmodellklasse::kQd].zones[1];
            EXPECT_EQ(qdRecord.n, 0.5);
            EXPECT_EQ(qdRecord.RelCellSum, 0.5);
            EXPECT_DOUBLE_EQ(qdRecord.sx, 0.5 * m->QDd.rows[0][1]);
            EXPECT_DOUBLE_EQ(m->statistics[unsatzonmodellklasse::kQg].zones[1].sx,
                             0.5 * m->getQg()[0][1]);
            EXPECT_EQ(m->statistics[unsatzonmodellklasse::kQb].zones[2].sx, 0);
        }
        m.reset();
    }
}

// Per subbasin, every millimetre released into the flow-time zones leaves the storages
// or is still held in them (q e / (1 - e)), from the first step on: the zones' set-up
// weights count every cell n times for n driver sub-steps, and without retention the
// zones start without them.
struct BalanceCase {
    const char* name;
    int subSteps;
    bool noRetention;
    bool switchBeforeSetUp;
};

TEST_F(SubbasinRunoff, ZonesAndStoragesKeepTheWaterOfEverySubbasin) {
    auto& times = inputs.place("flow_times", 0);
    // Zones 1, 2 and 3 of 60 min: 0 and 3600 s reach the outlet in the step itself.
    const double seconds[kRows + 1][kCols + 1] = {
        {}, {0, 0, 3600, 3601, 10800}, {0, 5000, 7200, 0, 9000}, {0, 7300, 100, 4000, 7201}};
    const BalanceCase cases[] = {
        {"oneSubStep", 1, false, false},
        {"twoSubSteps", 2, false, false},
        {"threeSubStepsNoRetention", 3, true, true},
        {"twoSubStepsNoRetentionSetLater", 2, true, false},
    };
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col) times[r][col] = seconds[r][col];
        build("3 1.5", "7 20", c.subSteps, c.switchBeforeSetUp);
        if (c.noRetention && !c.switchBeforeSetUp) m->setNoRetention(true);
        const double kd[3] = {0, 180, 90}, ki[3] = {0, 420, 1200};  // minutes
        double input[3][2] = {}, output[3][2] = {};
        for (int step = 1; step <= 40; ++step) {
            shiftZones();
            for (int sub = 1; sub <= c.subSteps; ++sub)
                for (int r = 1; r <= kRows; ++r)
                    for (int col = 1; col <= kCols; ++col) {
                        // Rain in the first 6 steps, different in every cell and sub-step.
                        const double d = step <= 6 ? 0.1 * (r + col) + 0.05 * sub : 0;
                        const double i = step <= 6 ? 0.02 * r * col : 0;
                        const int zone = c.noRetention ? 1 : static_cast<int>(times[r][col]);
                        release(r, col, zone, d, i);
                        const int s = zoneGrid[r][col] == 1 ? 1 : 2;
                        input[s][0] += d / kCellsPerSubbasin;
                        input[s][1] += i / kCellsPerSubbasin;
                    }
            m->computeSubbasinRunoff();
            for (int s = 1; s <= 2; ++s) {
                output[s][0] += m->QDd.rows[0][s];
                output[s][1] += m->QIi.rows[0][s];
                if (step == 1) {
                    // The zone that reaches the outlet covers the whole subbasin n times.
                    EXPECT_EQ(m->zoneFZT_QD[0][s][1].RelCellSum, kCellsPerSubbasin * c.subSteps);
                }
            }
        }
        for (int s = 1; s <= 2; ++s) {
            const double ed = c.noRetention ? 0 : std::exp(-60 / kd[s]);
            const double ei = c.noRetention ? 0 : std::exp(-60 / ki[s]);
            const double heldD = m->QDd.rows[0][s] * ed / (1 - ed);
            const double heldI = m->QIi.rows[0][s] * ei / (1 - ei);
            EXPECT_GT(input[s][0], 1);
            EXPECT_NEAR(output[s][0] + heldD, input[s][0], 1e-12 * input[s][0]) << s;
            EXPECT_NEAR(output[s][1] + heldI, input[s][1], 1e-12 * input[s][1]) << s;
        }
        m.reset();
    }
}

// Subbasin 1 holds glacier cells ("ice_firn"), subbasin 2 none. The snow module's glacier
// runoff stays in row 0 of Qg only where it wrote it in this step; everywhere else the
// soil's runoff replaces the value, so Qg stays steady without snow.
TEST_F(SubbasinRunoff, GlacierRunoffIsKeptOnlyWhereTheSnowModuleWroteIt) {
    auto& ice = inputs.place("ice_firn", 0);
    ice[2][1] = 0.4;
    struct Case {
        const char* name;
        bool report;
        unsigned char written1, written2;
    };
    const Case cases[] = {
        {"noSnowModule", false, 0, 0},
        {"snowWroteBoth", true, 1, 1},
        {"snowWroteNone", true, 0, 0},
    };
    const double glacierRunoff = 5, direct = 2, inter = 1, base = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build("0.0005 0.0005", "0.0005 0.0005", 1);
        ASSERT_EQ(m->glacierRecords[1].flag, 1);
        ASSERT_EQ(m->glacierRecords[2].flag, 0);
        unsigned char written[3] = {0, c.written1, c.written2};
        m->setGlacierRunoffReport(c.report ? written : nullptr);
        const double soil = direct + inter + base;
        for (int step = 1; step <= 3; ++step) {
            for (int s = 1; s <= 2; ++s) {
                zoneOneHolds(s, direct, inter);
                baseflowOf(s, base);
                if (written[s]) m->getQg()[0][s] = glacierRunoff;
            }
            m->computeSubbasinRunoff();
            EXPECT_NEAR(m->getQg()[0][1], soil + (c.written1 ? glacierRunoff : 0), 1e-12);
            // Not a glacier subbasin: the soil's runoff alone.
            EXPECT_NEAR(m->getQg()[0][2], soil, 1e-12);
        }
        m.reset();
    }
}

TEST_F(SubbasinRunoff, MissingTotalRunoffRowEndsTheStep) {
    build("1 1", "1 1", 1);
    double* noRow = nullptr;
    m->Qg.rows.assign(1, noRow);
    EXPECT_EQ(testsupport::codeOf([&] { m->computeSubbasinRunoff(); }), 57);
    EXPECT_TRUE(testsupport::consoleShows(
        log(),
        "FATAL: Qg[1] not initialized (may be, tracer module not linked? -> programmers "
        "error!)"));
}

TEST_F(SubbasinRunoff, SwitchedOffModuleComputesNothing) {
    soiltest::SectionValues v;
    v.flowControl = 0;
    writeControl(soiltest::unsatzonSection(v));
    int status = -1;
    m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
    ASSERT_EQ(status, 0) << log();
    m->computeSubbasinRunoff();
    for (auto getter : {&unsatzonmodellklasse::getQg, &unsatzonmodellklasse::getQD,
                        &unsatzonmodellklasse::getQI, &unsatzonmodellklasse::getQBb})
        EXPECT_EQ((m.get()->*getter)(), nullptr);
}

}  // namespace
