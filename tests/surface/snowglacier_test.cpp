// Glaciers and permafrost in the snow module: the set-up and its failures, ice and firn
// melt by hand for every glacier method, the glacier runoff through the linear storages
// into the runoff table, the permafrost thaw depth, the yearly update once a year and
// results that do not depend on the number of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errorcodes.h"
#include "snowmodfixture.h"
#include "surface/snowmod.h"

namespace {

using namespace snowtest;
using testsupport::kNodata;

constexpr double kSteps = 24;  // hourly steps

class GlacierTest : public SnowTest {
  protected:
    // A row of cells: glacier fraction and code per cell, subbasin 1 everywhere.
    void glaciers(const std::vector<double>& fractions, const std::vector<double>& codes) {
        model(1, static_cast<int>(fractions.size()));
        input("GlacierizedCells", 0);
        input("GlacierCodes", -9999);
        for (int c = 1; c <= cols; ++c) {
            grid("GlacierizedCells")[1][c] = fractions[c - 1];
            grid("GlacierCodes")[1][c] = codes[c - 1];
        }
    }
    schneemodellklasse* dynamic(const IceFirn& g, Settings s = Settings{}) {
        extraSections = iceFirnSection(g);
        return built(s);
    }
    int count(const std::string& text) const {
        int n = 0;
        for (size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1))
            ++n;
        return n;
    }
};

TEST_F(GlacierTest, SetUpFailures) {
    struct Case {
        const char* name;
        IceFirn glacier;
        int code;
        const char* message;
        std::function<void()> grids = nullptr;
        std::string permafrost = "";
    };
    auto with = [](auto change) {
        IceFirn g;
        change(g);
        return g;
    };
    const std::vector<Case> cases = {
        {"glacier method 3", with([](IceFirn& g) { g.method = 3; }), 80,
         "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
        {"method 1 without ice_firn", with([](IceFirn& g) { g.method = 1; }), 33,
         "ice_firn not found"},
        {"a glacier cell without code", IceFirn{}, 80,
         "having no valid value in \nGlacierCodes (must be an integer ID for each separate "
         "glacier) at row 1 and col 2",
         [this] { grid("GlacierizedCells")[1][2] = 0.3; }},
        {"no glacier cell", IceFirn{}, 80,
         "There are no glacierized cells in GlacierizedCells-grid",
         [this] { grid("GlacierizedCells")[1][1] = 0; }},
        {"no glacier code", IceFirn{}, 80, "grid (GlacierCodes.asc)contains nodata values only",
         [this] { grid("GlacierCodes")[1][1] = 0; }},
        {"firn line", with([](IceFirn& g) { g.firnLine = "2 1000"; }), 80,
         "Could not read the three parameters firn_levels"},
        {"date line", with([](IceFirn& g) { g.dateLine = "30"; }), 80,
         "Could not read the two parameters GMBEvalDay"},
        {"30 February", with([](IceFirn& g) { g.dateLine = "30 2"; }), 80, "line 26 of [ice_firn]"},
        {"month 13", with([](IceFirn& g) { g.dateLine = "1 13"; }), 80, "line 26 of [ice_firn]"},
        {"area line", with([](IceFirn& g) { g.areaLine = "28.5 1.36 2"; }), 80,
         "Could not read the four parameters VAscaling"},
        {"no elevation band", with([](IceFirn& g) { g.areaLine = "28.5 1.36 0 0"; }), 80,
         "line 27 of [ice_firn]: numElevBands is 0"},
        {"unreadable melt factor", with([](IceFirn& g) { g.qglac = "qglac.stat"; }), 17,
         "qglac-statistic-file"},
        {"qglac name without a dot", with([](IceFirn& g) {
             g.method = 1;
             g.qglac = "qglac 0";
         }),
         103, "has no \".\"", [this] { input("ice_firn", 1); }},
        {"no radiation for method 12", with([](IceFirn& g) { g.method = 12; }), 33,
         "Ieff_max not found"},
        {"glacier in two subbasins", IceFirn{}, 84,
         "glacier 5 is located in more than one subbasin",
         [this] {
             grid("GlacierizedCells")[1][2] = 1;
             grid("GlacierCodes")[1][2] = 5;
             grid("zonegrid_soilmodel")[1][2] = 2;
         }},
        {"permafrost method 2", IceFirn{}, 80,
         "method for permafrost melt must be 1 (alpha*sqrt(time))",
         [this] {
             input("ThawCoeffPermaFrost", 0.1);
             input("PermafrostThawDepth", 0);
             input("root_depth1", 1);
         },
         permafrostSection(2)},
        {"permafrost without its section", IceFirn{}, 17, "[permafrost]",
         [this] {
             input("ThawCoeffPermaFrost", 0.1);
             input("PermafrostThawDepth", 0);
             input("root_depth1", 1);
         }},
        {"permafrost without a root depth", IceFirn{}, 33, "root_depth1 not found",
         [this] {
             input("ThawCoeffPermaFrost", 0.1);
             input("PermafrostThawDepth", 0);
         },
         permafrostSection()},
    };
    for (const Case& c : cases) {
        glaciers({1, 0}, {5, -9999});
        if (c.grids) c.grids();
        console.str("");
        extraSections = iceFirnSection(c.glacier) + c.permafrost;
        int status = -1;
        build(Settings{}, status);
        EXPECT_EQ(status, c.code) << c.name << "\n" << log();
        EXPECT_NE(log().find(c.message), std::string::npos) << c.name << "\n" << log();
        clearModules();
    }
    // 29 February may be the evaluation day.
    glaciers({1, 0}, {5, -9999});
    IceFirn leap;
    leap.dateLine = "29 2";
    EXPECT_NE(dynamic(leap), nullptr);
}

TEST_F(GlacierTest, SetUpValues) {
    // Subbasins 1, 1, 2, 3 with fractions 1.5, -0.2, 0, 0.5 of "ice_firn".
    model(1, 4);
    const double fractions[] = {1.5, -0.2, 0, 0.5}, subbasins[] = {1, 1, 2, 3};
    input("ice_firn", 0);
    for (int c = 1; c <= 4; ++c) {
        grid("ice_firn")[1][c] = fractions[c - 1];
        grid("zonegrid_soilmodel")[1][c] = subbasins[c - 1];
    }
    IceFirn g;
    g.method = 1;
    g.Qice = 5;
    g.qglac = "qglac.stat 1001";
    schneemodellklasse* m = dynamic(g);
    ASSERT_EQ(m->subbasinCount, 3);
    EXPECT_EQ(m->Qice_slr, (std::vector<double>{0, 5, 5, 5}));
    const struct {
        unsigned char has;
        double glacierCells, openCells;
    } shares[] = {{0, 0, 0}, {1, 1, 1}, {0, 0, 1}, {1, 0.5, 0.5}};
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(m->subbasinGlacierShares[j].hasGlacier, shares[j].has) << j;
        EXPECT_EQ(m->subbasinGlacierShares[j].glacierCells, shares[j].glacierCells) << j;
        EXPECT_EQ(m->subbasinGlacierShares[j].openCells, shares[j].openCells) << j;
    }
    // Static glaciers keep their snow outside the grid table.
    EXPECT_EQ(find("SolidSnowStorage_onGlacier"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("qglac_qsgl_.stat")));
    clearModules();
    g.qglac = "a.b.c 1001";
    dynamic(g);
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.b_qsgl_.c")));
    clearModules();

    // Cold firn: 300 m above the base with 2 per metre and 3 levels: 600 each, 1800 in
    // level 0; a cell below the base holds 0; a cell off the glacier nodata.
    glaciers({1, 1, 0}, {5, 5, -9999});
    elevation->get()[1][1] = 1300;
    elevation->get()[1][2] = 900;
    IceFirn dyn;
    dyn.firnLine = "3 1000 2";
    dyn.Qice = 0.7;
    m = dynamic(dyn);
    const int stack = find("firn_WE_stack");
    ASSERT_GT(stack, 0);
    Matrix3d levels = table[stack].stack;
    for (int l = 1; l <= 3; ++l) {
        EXPECT_EQ(levels[1][1][l], 600);
        EXPECT_EQ(levels[1][2][l], 0);
        EXPECT_EQ(levels[1][3][l], kNodata);
    }
    EXPECT_EQ(levels[1][1][0], 1800);
    EXPECT_EQ(table[stack].data[1][1], 1800);
    // The list: one glacier of two cells, its volume from 0.02 km2.
    ASSERT_EQ(m->glacierList.glaciers.size(), 1u);
    EXPECT_NEAR(m->glacierList.glaciers[0].volume, 28.5 * std::pow(0.02, 1.36), 1e-12);
    // Tear-down leaves no entry of the module in the grid table.
    std::vector<std::string> before;
    clearModules();
    for (int i = 1; i <= GridTable::kLastUsable; ++i)
        if (!table[i].isFree()) before.push_back(table[i].internalName);
    for (const char* gone : {"GlacierCodesOld", "GlacierizedCellsOld", "firn_WE_stack",
                             "melt_from_ice", "snowstorage_solid", "SnowEvaporation_onGlacier"})
        EXPECT_EQ(std::find(before.begin(), before.end(), gone), before.end()) << gone;
    EXPECT_EQ(before.size(), static_cast<size_t>(next - 1));
}

TEST_F(GlacierTest, IceAndFirnMeltByHand) {
    // 5 degrees on 21 March (day of the year 80: the seasonal factors are their means)
    // with hourly steps and no precipitation; the glacier cell is cell 1.
    const double dT = 5;
    const double Aice = 0.02, Asnow = 0.0125, I = 100;
    const double tIce = 7 * dT / kSteps, tFirn = 5 * dT / kSteps, tSnow = 3 * dT / kSteps;
    const double rIce = (2 / kSteps + Aice * I) * dT, rFirn = (2 / kSteps + Asnow * I) * dT;
    struct Case {
        const char* name;
        int method;
        double cellValue;      // glacier fraction, or "ice_firn" code for methods 1 and 2
        double elevation;      // firn: (elevation - 1000) * 2 per level, 2 levels
        double snowOnGlacier;  // solid snow on the glacier part before the step
        double ice, firn;
    };
    const std::vector<Case> cases = {
        {"11 firn left", 11, 1, 1100, 0, 0, tFirn},
        {"11 firn used up", 11, 1, 1000.2, 0, tFirn - 0.8, 0.8},
        {"11 no firn", 11, 1, 900, 0, tIce, 0},
        {"11 snow left on the glacier", 11, 1, 900, 50, 0, 0},
        {"11 snow melted out this step", 11, 1, 900, 0.3, tIce - 0.3, 0},
        {"11 part of the cell", 11, 0.5, 900, 0, tIce, 0},
        {"12 no firn", 12, 1, 900, 0, rIce, 0},
        {"12 firn left", 12, 1, 1100, 0, 0, rFirn},
        {"13 no firn", 13, 1, 900, 0, rIce, 0},
        {"13 firn left", 13, 1, 1100, 0, 0, rFirn},
        {"1 ice", 1, 1, 900, 0, tIce, 0},
        {"1 firn", 1, 2, 900, 0, 0, tFirn},
        {"1 snow melted out", 1, 1, 900, 0.3, tIce - 0.3, 0},
        {"2 ice", 2, 1, 900, 0, rIce, 0},
        {"2 firn", 2, 2, 900, 0, 0, rFirn},
    };
    for (const Case& c : cases) {
        IceFirn g;
        g.method = c.method;
        if (c.method < 10) {
            model(1, 2);
            (*input("ice_firn", 0))[1][1] = c.cellValue;
        } else {
            glaciers({c.cellValue, 0}, {5, -9999});
        }
        input("global_radiation", I);
        elevation->get()[1][1] = c.elevation;
        grid("temperature")[1][1] = 5;
        schneemodellklasse* m = dynamic(g);
        m->solidOnGlacier[1][1] = m->totalOnGlacier[1][1] = c.snowOnGlacier;
        m->runTimeStep(12, 21, 3, 2001);
        EXPECT_NEAR(m->iceMelt[1][1], c.ice, 1e-12) << c.name;
        EXPECT_NEAR(m->firnMelt[1][1], c.firn, 1e-12) << c.name;
        // The snow on the glacier part: what it had less what melted and left.
        const double melt = std::min(c.snowOnGlacier, tSnow);
        EXPECT_NEAR(m->solidOnGlacier[1][1] + m->liquidOnGlacier[1][1] + m->meltOnGlacier[1][1],
                    c.snowOnGlacier, 1e-12)
            << c.name;
        if (c.method == 11 || c.method == 1) {
            EXPECT_NEAR(m->solidOnGlacier[1][1], c.snowOnGlacier - melt, 1e-12) << c.name;
        }
        if (c.method > 10) {
            // The firn levels give what melted from them, youngest first.
            const double total = 2 * std::max(0.0, (c.elevation - 1000) * 2);
            EXPECT_NEAR(m->firnTotal[1][1], std::max(0.0, total - c.firn), 1e-12) << c.name;
        }
        clearModules();
    }
}

TEST_F(GlacierTest, GlacierRunoffThroughTheLinearStorages) {
    // Subbasin 1: a glacier cell and an open cell (Y = 0.5); subbasin 2 without glacier.
    glaciers({1, 0, 0}, {5, -9999, -9999});
    grid("zonegrid_soilmodel")[1][3] = 2;
    elevation->get()[1][1] = 900;  // no firn
    IceFirn g;
    g.Qice = 4;
    g.Qfirn = 2;
    g.Qsnow = 1;
    schneemodellklasse* m = dynamic(g);
    double row0[3] = {7, 7, 7};
    double* Qg[1] = {row0};
    m->setQg(Qg);
    for (int step = 1; step <= 3; ++step) m->runTimeStep(step, 1, 2, 2001);
    // Cold: the storages only recede.
    const double Qi = 4 * std::exp(-3.0 / 10), Qf = 2 * std::exp(-3.0 / 20),
                 Qs = std::exp(-3.0 / 5);
    EXPECT_NEAR(m->Qice_slr[1], Qi, 1e-14);
    EXPECT_NEAR(m->Qfirn_slr[1], Qf, 1e-14);
    EXPECT_NEAR(m->Qsnow_slr[1], Qs, 1e-14);
    // Row 0 is replaced by the runoff per cell of the subbasin: Q * Y * 2 cells / 2.
    EXPECT_NEAR(Qg[0][1], (Qi + Qf + Qs) * 0.5, 1e-14);
    EXPECT_EQ(Qg[0][2], 7);
    EXPECT_EQ(Qg[0][0], 7);
    EXPECT_EQ(m->Qice_slr[2], 4);  // subbasin 2 has no glacier: its storages stay
    // The step reports the subbasins whose row 0 it wrote, for the soil to add to.
    ASSERT_NE(m->getGlacierRunoffSubbasins(), nullptr);
    EXPECT_EQ(m->getGlacierRunoffSubbasins()[1], 1);
    EXPECT_EQ(m->getGlacierRunoffSubbasins()[2], 0);
    // Warm for long: the ice storage reaches the mean melt over the glacierized share,
    // here the melt of the glacier cell.
    grid("temperature")[1][1] = 5;
    for (int step = 1; step <= 600; ++step) m->runTimeStep(12, 2, 2, 2001);
    EXPECT_NEAR(m->Qice_slr[1], 7 * 5 / kSteps, 1e-12);
    EXPECT_NEAR(Qg[0][1], (m->Qice_slr[1] + m->Qfirn_slr[1] + m->Qsnow_slr[1]) * 0.5, 1e-14);
    // Without a runoff table the storages still run.
    m->setQg(nullptr);
    m->Qice_slr[1] = 1;
    grid("temperature")[1][1] = -5;
    m->runTimeStep(13, 2, 2, 2001);
    EXPECT_NEAR(m->Qice_slr[1], std::exp(-1.0 / 10), 1e-14);
    EXPECT_EQ(m->getGlacierRunoffSubbasins()[1], 0);  // nothing written in this step
}

TEST_F(GlacierTest, PermafrostThawDepth) {
    // Daily steps on one cell without glacier.
    model(1, 1);
    input("ThawCoeffPermaFrost", 0.1);
    input("PermafrostThawDepth", 0);
    input("root_depth1", 0.15);
    input("SnowCoverDaysGrid", 0);
    input("temperature_night", -5);
    Settings s;
    s.interval = 1440;
    extraSections = permafrostSection(1, 3, 10);
    schneemodellklasse* m = built(s);
    // Given as input, the cover days are used; the free days are the module's own.
    const int freeDays = find("SnowFreeDaysGrid");
    ASSERT_GT(freeDays, 0);
    EXPECT_EQ(table[freeDays].data, m->snowFreeDays);
    EXPECT_EQ(m->snowCoverDays, grid("SnowCoverDaysGrid").get());
    grid("temperature")[1][1] = -5;
    auto day = [&](int d) { m->runTimeStep(24, d, 6, 2001); };
    day(1);
    EXPECT_NEAR(grid("PermafrostThawDepth")[1][1], 0.1, 1e-15);
    EXPECT_NEAR(grid("root_depth1")[1][1], 0.1, 1e-15);  // lowered
    for (int d = 2; d <= 4; ++d) day(d);
    EXPECT_NEAR(grid("PermafrostThawDepth")[1][1], 0.2, 1e-15);  // 0.1 * sqrt(4)
    EXPECT_NEAR(grid("root_depth1")[1][1], 0.1, 1e-15);          // never raised
    // Exactly Max_SWE_SnowFree of snow is snow-free.
    own("snowstorage_solid")[1][1] = 10;
    day(5);
    EXPECT_NEAR(grid("PermafrostThawDepth")[1][1], 0.1 * std::sqrt(5.0), 1e-15);
    // More snow: cover days count, and after 3 of them the ground refreezes.
    own("snowstorage_solid")[1][1] = 10.5;
    for (int d = 6; d <= 7; ++d) day(d);
    EXPECT_NEAR(grid("SnowCoverDaysGrid")[1][1], 2, 1e-15);
    EXPECT_NEAR(grid("PermafrostThawDepth")[1][1], 0.1 * std::sqrt(5.0), 1e-15);
    day(8);
    EXPECT_EQ(grid("PermafrostThawDepth")[1][1], 0);
    EXPECT_EQ(m->snowFreeDays[1][1], 0);
    EXPECT_EQ(grid("root_depth1")[1][1], 0);
    clearModules();

    // A coefficient without a thaw-depth grid: no permafrost part, no section read.
    model(1, 1);
    input("ThawCoeffPermaFrost", 0.1);
    input("temperature_night", -5);
    extraSections.clear();
    m = built(s);
    EXPECT_EQ(m->snowFreeDays, nullptr);
    EXPECT_EQ(find("SnowFreeDaysGrid"), 0);
}

TEST_F(GlacierTest, YearlyUpdateRunsOnceAYear) {
    for (int interval : {60, 1440}) {
        glaciers({1, 1, 0}, {5, 5, -9999});
        elevation->get()[1][1] = 1100;
        Settings s;
        s.interval = interval;
        if (interval > 720) input("temperature_night", -5);
        schneemodellklasse* m = dynamic(IceFirn{}, s);
        console.str("");
        m->solidOnGlacier[1][1] = m->totalOnGlacier[1][1] = 33;  // last year's snow
        int updates = 0;
        const int days[][2] = {{29, 9}, {30, 9}, {1, 10}};
        for (const auto& d : days) {
            for (int hour = interval == 60 ? 1 : 24; hour <= 24; ++hour) {
                m->runTimeStep(hour, d[0], d[1], 2001);
                const int now = count("glaciers changed");
                if (now > updates) {
                    EXPECT_EQ(d[0], 30) << interval;
                    EXPECT_EQ(hour, 24) << interval;
                    updates = now;
                }
            }
        }
        EXPECT_EQ(updates, 1) << interval;
        // The snow became the youngest firn layer, the old youngest moved down.
        Matrix3d levels = table[find("firn_WE_stack")].stack;
        EXPECT_EQ(levels[1][1][1], 33) << interval;
        EXPECT_EQ(levels[1][1][2], 200) << interval;
        EXPECT_EQ(levels[1][1][0], 233) << interval;
        EXPECT_EQ(m->totalOnGlacier[1][1], 0) << interval;
        clearModules();
    }
}

TEST_F(GlacierTest, ResultsDoNotDependOnTheThreadCount) {
    std::vector<std::vector<double>> results;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        model(7, 6);
        input("global_radiation", 200);
        input("GlacierizedCells", 0);
        input("GlacierCodes", -9999);
        input("ThawCoeffPermaFrost", 0.05);
        input("PermafrostThawDepth", 0);
        input("root_depth1", 0.5);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                elevation->get()[r][c] = 900 + 40 * r + 7 * c;
                if (c <= 3 && r <= 5) {
                    grid("GlacierizedCells")[r][c] = r == 5 ? 0.5 : 1;
                    grid("GlacierCodes")[r][c] = c <= 2 ? 3 : 4;
                }
            }
        IceFirn g;
        g.method = 13;
        g.dateLine = "3 2";
        extraSections = iceFirnSection(g) + permafrostSection();
        Settings s;
        s.method = 1;
        schneemodellklasse* m = built(s);
        std::vector<double> values;
        for (int step = 1; step <= 72; ++step) {
            weather(step);
            const int hour = (step - 1) % 24 + 1, day = (step - 1) / 24 + 1;
            m->runTimeStep(hour, day, 2, 2001);
        }
        for (Matrix grid : {m->solidStorage, m->iceMelt, m->firnMelt, m->massBalance,
                            m->totalOnGlacier, m->firnTotal, m->thawDepth, m->glacierFraction})
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) values.push_back(grid[r][c]);
        for (double q : m->Qice_slr) values.push_back(q);
        results.push_back(values);
        clearModules();
    }
    omp_set_num_threads(2);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(
        0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)));
}

}  // namespace
