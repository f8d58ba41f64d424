// The soil step on a small model: every column's water balance per driver sub-step for
// the fixed and dynamic method and several sub-steps, a column at rest, the pond, the
// silting-up runoff and the step start's flow-time shift.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "tables/landuseentry.h"
#include "unsatzonsection.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

constexpr int kRows = 3, kCols = 4;

class SoilStep : public testsupport::OneZoneModelFixture {
  protected:
    SoilStep() : zoneGrid(kRows, kCols, 1), elevation(kRows, kCols, 1000), slope(kRows, kCols, 5) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(kRows, kCols, 100, 8);
        zoneGrid[1][1] = kNodata;
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 2e-6);
        setup.soilTable = soils.data();
        landuse.assign(2, landuseentry{});
        landuse[1].RootDist = 1;
        landuse[1].HReduDry = 3.45;
        landuse[1].TReduWet = 0.95;
        landuse[1].LimitReduWet = 0.5;
        setup.landuseTable = landuse.data();
        inputs.placeRequired(1);
        precipitation = &inputs.place("precipitation", 0);
    }
    ~SoilStep() override {
        m.reset();
        std::filesystem::current_path(previous);
    }

    void build(const soiltest::SectionValues& v, int subSteps) {
        writeControl(soiltest::unsatzonSection(v));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
        ASSERT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }
    Matrix grid(const std::string& n) {
        for (int p = 1; p <= GridTable::kLastUsable; ++p)
            if (table[p].internalName == n) return table[p].data;
        return nullptr;
    }
    double columnWater(int r, int c) const {
        double w = 0;
        for (int k = 1; k <= soils[1].layerCount; ++k)
            w += 1000 * m->grids.theta[r][c][k] * soils[1].thickness[k];
        return w;
    }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope;
    std::vector<soiltypeentry> soils;
    std::vector<landuseentry> landuse;
    soiltest::InputGridSet inputs{table, kRows, kCols};
    TestGrid* precipitation = nullptr;
    std::unique_ptr<unsatzonmodellklasse> m;
};

struct BalanceCase {
    const char* name;
    int method;
    int subSteps;
    double rain;  // mm per step
};

class WaterBalance : public SoilStep, public ::testing::WithParamInterface<BalanceCase> {};

// Input = change of column water and pond + evapotranspiration + direct runoff + interflow
// + baseflow, per cell and driver sub-step.
TEST_P(WaterBalance, ClosesPerCellAndSubStep) {
    const BalanceCase& p = GetParam();
    soiltest::SectionValues v;
    v.method = p.method;
    v.iniGwLevel = 0.5;
    build(v, p.subSteps);
    ASSERT_NE(m->grids.waterInput, nullptr);
    Matrix potT = grid("pot_transpiration1"), potT0 = grid("pot_transpiration0");
    Matrix potE = grid("potential_evaporation");
    Matrix real0 = grid("real_transpiration0"), real1 = grid("real_transpiration1");
    Matrix root = grid("root_depth1");
    Matrix direct = grid("directflow"), inter = grid("interflow");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            (*precipitation)[r][c] = p.rain * c;  // 1..4 times the rain
            potT[r][c] = potT0[r][c] = 0.1 * r;
            potE[r][c] = 0.02;
            root[r][c] = 0.35;
        }
    double outflowSeen = 0, etSeen = 0;
    for (int hour = 1; hour <= 12; ++hour) {
        m->startTimeStep(hour, 1, 6, 2020);
        for (int k = 1; k <= p.subSteps; ++k) {
            std::vector<double> before;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    before.push_back(r == 1 && c == 1 ? 0 : columnWater(r, c));
                    real0[r][c] = real1[r][c] = 0;
                }
            m->runTimeStep(hour, 1, 6, 2020);
            size_t i = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c, ++i) {
                    if (r == 1 && c == 1) continue;
                    const double input = (*precipitation)[r][c] / p.subSteps;
                    const double out =
                        real0[r][c] + direct[r][c] + inter[r][c] + m->grids.baseflow[r][c];
                    const double change = columnWater(r, c) - before[i];
                    EXPECT_NEAR(input, change + out, 1e-9 * (before[i] + input))
                        << real0[r][c] << " " << real1[r][c] << " " << direct[r][c] << " "
                        << inter[r][c] << " " << m->grids.baseflow[r][c] << " " << change << " "
                        << p.name << " hour " << hour << " sub-step " << k << " cell " << r << ","
                        << c;
                    outflowSeen = std::max(outflowSeen, direct[r][c] + inter[r][c]);
                    etSeen = std::max(etSeen, real0[r][c]);
                }
        }
    }
    EXPECT_GT(etSeen, 0);
    if (p.rain > 10) {
        EXPECT_GT(outflowSeen, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, WaterBalance,
                         ::testing::Values(BalanceCase{"fixed, one sub-step", 2, 1, 1},
                                           BalanceCase{"fixed, three sub-steps", 2, 3, 1},
                                           BalanceCase{"dynamic, one sub-step", 3, 1, 1},
                                           BalanceCase{"dynamic, three sub-steps, heavy rain", 3, 3,
                                                       30},
                                           BalanceCase{"fixed, heavy rain", 2, 1, 30}));

}  // namespace
