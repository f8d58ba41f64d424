// Module tracers: grids, names and statistics built by initTracers, their release, the
// per-module decay factor, a full grid table, storage grids read from files, and the
// concentration formulas.
#include "core/moduletracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/teilmod.h"
#include "core/tracerentry.h"
#include "modulefixture.h"
#include "support/testsupport.h"

namespace {

using moduletest::kNodata;

// Sets up process modules on a 2 x 3 grid and follows their tracers from initTracers to
// clearTracers. Each tracer takes two positions of the shared grid table, storage and then flux,
// plus a statistic and a decay factor formed from the module's own interval. Modules are built
// from a control section first, then initialised with the fixture's tracer table, and clearTracers
// gives the positions back. The tracer table is shared between modules, while the records in
// moduleTracers belong to one module. The remaining tests check the decay and concentration
// formulas by hand-computed values.
tracerentry tracer(const std::string& name, bool decaying, double halfTime, int gridcode) {
    tracerentry t;
    t.name = name;
    t.radioactive = decaying ? 1 : 0;
    t.half_time = decaying ? halfTime : -9999;
    t.path = "out/";
    t.statext = "sta";
    t.gridext = "grd";
    t.statcode = 2001;
    t.gridcode = gridcode;
    return t;
}

class TracerTest : public moduletest::ModuleFixture {
  protected:
    TracerTest() {
        std::filesystem::create_directories(dir.path() / "out");
        (*zoneGrid)[2][3] = kNodata;
        // Tracers are numbered from 1, so entry 0 is a placeholder. The first decays with a half
        // time of 2 days, the second does not decay.
        tracers = {tracerentry{}, tracer("no3", true, 2, 1), tracer("cl_", false, 0, 0)};
        references.assign(11, statisticview{});
    }

    std::unique_ptr<teilmodellklasse> active(const std::string& section, double interval) {
        // The section holds the active flag and the interval in minutes, 1440 for a daily step.
        // The control file is overwritten by each call, after the earlier module has been built.
        writeControl("[" + section + "]\n1\n" + std::to_string(interval) + "\n");
        int status = -1;
        auto m = module(section, status);
        EXPECT_EQ(status, 0);
        return m;
    }

    int init(teilmodellklasse& m, int count) {
        int status = -1;
        // The module keeps the pointer to the tracer table, so the vector must not be resized
        // while a module uses it. The 10 is the last index of the 11 references.
        m.initTracers(status, count, tracers.data(), references.data(), 10);
        return status;
    }

    std::vector<tracerentry> tracers;
    std::vector<statisticview> references;
};

TEST_F(TracerTest, FileNamesKeepThreeFiveAndThreeCharacters) {
    // The name is built from 3 characters of the tracer, 5 of the module and 3 of the extension; a
    // shorter part such as "snow" is taken whole.
    EXPECT_EQ(tracerFileName("out/", "no3", "unsatzon_model", "sta"), "out/no3unsat.sta");
    EXPECT_EQ(tracerFileName("", "no3x", "snow", "grdx"), "no3snow.grd");
}

TEST_F(TracerTest, InitTracersRegistersGridsAndStatistics) {
    auto m = active("unsatzon_model", 1440);
    ASSERT_EQ(init(*m, 2), 0) << log();
    ASSERT_EQ(m->tracerCount, 2);
    // Two tracers need three records because index 0 stays unused.
    ASSERT_EQ(m->moduleTracers.size(), 3u);
    EXPECT_EQ(m->tracerTable, tracers.data());

    const moduletracer& t = m->moduleTracers[1];
    EXPECT_EQ(t.gridFileName, "out/no3unsat.grd");
    EXPECT_EQ(t.statisticsFileName, dir.file("out/no3unsat.sta"));
    // Position 1 holds the zone grid: the storage grid takes 2, the flux grid 3.
    EXPECT_EQ(t.storagePosition, 2);
    EXPECT_EQ(t.fluxPosition, 3);
    EXPECT_EQ(table[2].internalName, "concstor_tracer_1_unsatzon_model");
    EXPECT_EQ(table[3].internalName, "concflux_tracer_1_unsatzon_model");
    EXPECT_EQ(table[2].fileName, "out/no3unsat.grd");
    EXPECT_EQ(table[3].fileName, "out/no3unsat.grd");
    // The table refers to the same storage as the module's record, not to a copy.
    EXPECT_EQ(table[2].data, t.storageGrid);
    EXPECT_EQ(table[2].writeUnits, 1);
    EXPECT_EQ(table[3].writeUnits, 0);
    EXPECT_EQ(m->moduleTracers[2].storagePosition, 4);
    EXPECT_EQ(table[5].internalName, "concflux_tracer_2_unsatzon_model");
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            // The cell without a zone gets nodata in the storage grid, but 0 in the flux grid.
            EXPECT_EQ(t.storageGrid[r][c], (r == 2 && c == 3) ? kNodata : 0.0) << r << c;
            EXPECT_EQ(t.fluxGrid[r][c], 0.0);
        }

    ASSERT_NE(t.zones, nullptr);
    EXPECT_EQ(t.zones[1].zonenwert, 1);
    EXPECT_EQ(t.zones[1].rel, 1);
    EXPECT_EQ(t.zones[1].n, 0);
    ASSERT_TRUE(t.statistics);
    const std::string header = testsupport::readFile(dir.file("out/no3unsat.sta"));
    EXPECT_NE(header.find("tracer concentration for tracer 1 (no3) _submodel:unsatzon_model"),
              std::string::npos)
        << header;

    // Half time 2 days and daily steps: exp(-0.5 / 1.442695041111) = 0.7071068.
    EXPECT_NEAR(t.decayFactor, 0.7071068, 1e-7);
    // The factor is also written into the shared tracer table, where another module can replace
    // it; the module's own record keeps its value.
    EXPECT_NEAR(tracers[1].stepDecayFactor, 0.7071068, 1e-7);
    EXPECT_EQ(m->moduleTracers[2].decayFactor, 1);

    // Releasing empties the table positions and the records, yet tracerCount keeps its 2.
    m->clearTracers();
    for (int p = 2; p <= 5; ++p) EXPECT_TRUE(table[p].isFree()) << p;
    EXPECT_EQ(m->moduleTracers[1].storageGrid, nullptr);
    EXPECT_FALSE(m->moduleTracers[1].statistics);
    EXPECT_EQ(m->tracerCount, 2);
}

TEST_F(TracerTest, NoTracersNoRecordsNoGrids) {
    auto m = active("unsatzon_model", 1440);
    EXPECT_EQ(init(*m, 0), 0);
    EXPECT_EQ(m->tracerCount, 0);
    EXPECT_TRUE(m->moduleTracers.empty());
    EXPECT_EQ(table.highestUsed(), 1);
    m->clearTracers();
}

TEST_F(TracerTest, DecayAfterOneHalfLifeIsOneHalf) {
    struct Case {
        double interval, halfTime, expected, tolerance;
    };
    // Intervals are in minutes and half times in days. An hourly step with 2 days is 1/48 of a
    // half time, hence 0.5 to the power 1/48.
    const std::vector<Case> cases = {
        {1440, 1, 0.5, 1e-9},
        {60, 1.0 / 24, 0.5, 1e-9},
        {1440, 2, std::sqrt(0.5), 1e-9},
        {60, 2, std::pow(0.5, 1.0 / 48), 1e-9},
        {10080, 7, 0.5, 1e-9},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(tracerDecayFactor(c.interval, c.halfTime), c.expected, c.tolerance)
            << c.interval << " " << c.halfTime;
}

// Two modules of different intervals share one tracer table: each keeps the factor of
// its own interval, so both decay the tracer by one half per day.
TEST_F(TracerTest, EachModuleDecaysWithItsOwnInterval) {
    tracers[1].half_time = 1;
    auto daily = active("snow_model", 1440);
    auto hourly = active("unsatzon_model", 60);
    ASSERT_EQ(init(*daily, 1), 0);
    ASSERT_EQ(init(*hourly, 1), 0);
    // Checked after the hourly module has been initialised too, so a factor taken from the shared
    // table would show here. The hourly factor is about 0.9715, and 24 of them multiply to 0.5.
    EXPECT_NEAR(daily->moduleTracers[1].decayFactor, 0.5, 1e-9);
    EXPECT_NEAR(std::pow(hourly->moduleTracers[1].decayFactor, 24), 0.5, 1e-9);
    daily->clearTracers();
    hourly->clearTracers();
}

TEST_F(TracerTest, FullGridTable) {
    struct Case {
        int used;  // positions 1..used taken
        std::string message;
    };
    // The last usable position is 999. With 998 taken, the storage grid still gets 999 and the
    // flux grid finds nothing; with 999 taken, the storage grid already fails. Both end in status
    // 12, with different messages.
    const std::vector<Case> cases = {
        {998, "no free grid in memory,(max. 1000)!"},
        {999,
         "no free grid left. Please contact the author to set the number of available grids "
         "to a larger value 1000"},
    };
    for (const Case& c : cases) {
        console.str("");
        auto m = active("unsatzon_model", 1440);
        for (int p = 2; p <= c.used; ++p) place(p, "dummy" + std::to_string(p), nullptr, "d");
        EXPECT_EQ(init(*m, 1), 12);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
        if (c.used == 998) {
            EXPECT_EQ(table[999].internalName, "concstor_tracer_1_unsatzon_model");
        }
        m->clearTracers();
        // Frees the dummy positions, as the next case expects just the zone grid at position 1.
        for (int p = 2; p <= 999; ++p) table[p] = gridrecord{};
    }
}

TEST_F(TracerTest, StorageGridReadFromItsFile) {
    testsupport::writeFile(dir.file("out/no3unsat.grd"),
                           "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                           "nodata_value -9999\n1.5 2.5 3.5\n4.5 5.5 -9999\n");
    auto m = active("unsatzon_model", 1440);
    // Must be set between construction and initTracers, which then loads the storage grid instead
    // of starting it at 0.
    m->readGridFlag = 1;
    ASSERT_EQ(init(*m, 1), 0) << log();
    const Matrix g = m->moduleTracers[1].storageGrid;
    const double expected[2][3] = {{1.5, 2.5, 3.5}, {4.5, 5.5, kNodata}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(g[r][c], expected[r - 1][c - 1]);
    EXPECT_EQ(table[2].data, g);
    m->clearTracers();

    std::filesystem::remove(dir.file("out/no3unsat.grd"));
    auto other = active("unsatzon_model", 1440);
    other->readGridFlag = 1;
    // With reading requested, a missing file is an error, status 21, and no zero grid takes its
    // place.
    EXPECT_EQ(init(*other, 1), 21);
    other->clearTracers();
}

TEST(TracerConcentrations, MassMixtureAndEnrichment) {
    struct Mix {
        double cA, cB, vA, vB, expected;
    };
    // Concentrations are weighted by volume: (2 * 1 + 4 * 3) / 4 = 3.5. Two empty volumes give 0
    // instead of a division by zero.
    for (const Mix& c :
         std::vector<Mix>{{2, 4, 1, 3, 3.5}, {2, 4, 0, 0, 0}, {5, 1, 2, 0, 5}, {0, 8, 3, 1, 2}})
        EXPECT_DOUBLE_EQ(mixedConcentration(c.cA, c.cB, c.vA, c.vB), c.expected);
    struct Enrich {
        double c, v, w, expected;
    };
    // The mass stays while the water w leaves: 2 * 8 / (8 - 6) = 8. If the whole volume leaves,
    // the result is 0.
    for (const Enrich& c :
         std::vector<Enrich>{{1, 10, 5, 2}, {1, 10, 10, 0}, {3, 4, 0, 3}, {2, 8, 6, 8}})
        EXPECT_DOUBLE_EQ(enrichedConcentration(c.c, c.v, c.w), c.expected);
    EXPECT_DOUBLE_EQ(tracerMassOf(2.5, 4), 10);
}

}  // namespace
