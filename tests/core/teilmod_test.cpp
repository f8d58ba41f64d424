// Process-module base: the module header with its checks and codes, the progress line
// of the base step, the floating-point report, zone ranking and the masked copy.
#include "core/teilmod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/korvoerror.h"
#include "modulefixture.h"

using testsupport::codeOf;

namespace {

using moduletest::kNodata;
using moduletest::ModuleFixture;
using moduletest::TestGrid;

// One control-file text together with what the module must hold after construction. A failing case
// can still expect values: the interval 59.999 ends with status 63 but leaves flow control 1 and
// the interval in place, because both are read before the check.
struct HeaderCase {
    std::string label;
    std::string control;  // control-file text; empty: no file at all
    // Shift in minutes that the interval is checked against. With 0 no positive interval is too
    // short.
    double minToIntEnd;
    bool required;
    int status;
    // Stays 0 when the section or the value could not be read.
    int flowControl;
    double timeInterval;
    std::string message;  // expected in the log (the console drops the level prefix);
                          // empty: the only entry is the initialisation note
};

std::vector<HeaderCase> headerCases() {
    // A foreign section with its own two numbers. Reading from the top of the file instead of
    // below the module's heading would give flow control 1 and interval 2, not 60.
    const std::string before = "[other]\n1\n2\n";
    return {
        {"active", before + "[snow_model]\n1 flow\n60 minutes\nnext line\n", 60, true, 0, 1, 60,
         ""},
        {"interval equal to the shift", "[snow_model]\n2\n1440\n", 1440, true, 0, 2, 1440, ""},
        {"0.0005 minutes shorter is within the tolerance", "[snow_model]\n1\n59.9995\n", 60, true,
         0, 1, 59.9995, ""},
        {"0.001 minutes shorter fails", "[snow_model]\n1\n59.999\n", 60, true, 63, 1, 59.999,
         "is shorter than the parameter min_to_int_end with 60 minutes"},
        {"off module still checks the interval", "[snow_model]\n0\n30\n", 60, true, 63, 0, 30,
         "the time step 30 minutes as given in the section for the module snow_model"},
        {"off module", "[snow_model]\n0\n60\n", 0, true, 0, 0, 60, ""},
        {"required section missing", before, 0, true, 17, 0, 0,
         "error in control file, [snow_model]; (EOF)not found!"},
        {"optional section missing", before, 0, false, 0, 0, 0, ""},
        {"flow control unreadable", "[snow_model]\nx\n60\n", 0, true, 17, 0, 0,
         "flow control parameter for [snow_model]"},
        {"interval unreadable", "[snow_model]\n1\nsixty\n", 0, true, 17, 1, 0,
         "time interval for [snow_model]"},
        {"control file missing", "", 0, true, 28, 0, 0, "error opening " + std::string("/")},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase. Without it a failure would show the bytes of the struct instead of the label.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class HeaderTest : public ModuleFixture, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, ReadsFlowControlAndIntervalWithTheirChecks) {
    const HeaderCase& c = GetParam();
    // An empty text writes no file, which is how the case with status 28 reaches the open error.
    if (!c.control.empty()) writeControl(c.control);
    setup.minToIntEnd = c.minToIntEnd;
    // No case expects -1, so a status that is never written fails the comparison below.
    int status = -1;
    auto m = module("snow_model", status, c.required);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(m->getFlowControl(), c.flowControl);
    EXPECT_DOUBLE_EQ(m->timeInterval, c.timeInterval);
    // The exact comparison also proves that nothing else was logged, even when an optional section
    // is missing.
    if (c.message.empty()) {
        EXPECT_EQ(log(), "initializing module snow_model\n");
    } else {
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
    // An interval of 0, left by a missing optional section, has no steps per day and would divide
    // by zero here. For 60 minutes the result is 1440 / 60 = 24.
    if (c.status == 0 && c.timeInterval > 0) {
        EXPECT_DOUBLE_EQ(m->stepsPerDay, 1440.0 / c.timeInterval);
        // The integer getter cuts off the fraction: 59.9995 minutes become 59.
        EXPECT_EQ(m->getTimeInterval(), static_cast<int>(c.timeInterval));
        EXPECT_NE(log().find("initializing module snow_model"), std::string::npos);
    }
    // Only an active module keeps the control file open for its own values.
    EXPECT_EQ(m->controlFile != nullptr, c.status == 0 && c.flowControl != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderTest, ::testing::ValuesIn(headerCases()),
                         [](const auto& info) { return testsupport::caseName(info.param.label); });

using ModuleTest = ModuleFixture;

// The values that follow the interval belong to the module itself. The next read must give 7:
// reading 60 would mean the position is still before the interval, and a position too far on would
// miss the 7.
TEST_F(ModuleTest, ActiveModuleIsPositionedAfterTheInterval) {
    writeControl("[snow_model]\n1\n60\n7 next value\n");
    int status = -1;
    auto m = module("snow_model", status);
    ASSERT_EQ(status, 0);
    int next = 0;
    std::string rest;
    m->readValue(m->controlFile, next, "next", rest);
    EXPECT_EQ(next, 7);
}

// Compares the whole log, so the wording, the line breaks and both numbers of the message are
// fixed here. The table above looks only for fragments.
TEST_F(ModuleTest, IntervalShorterThanTheShiftNamesBothValues) {
    writeControl("[snow_model]\n1\n30\n");
    setup.minToIntEnd = 60;
    int status = -1;
    auto m = module("snow_model", status);
    EXPECT_EQ(status, 63);
    const std::string expected =
        "\n-------- error --------\n\nthe time step 30 minutes as given in the section for the "
        "module snow_model \nis shorter than the parameter min_to_int_end with 60 minutes\nfrom "
        "the [program_output]-section which gives the shift from \nthe hour entry of meteo-data "
        "to the time step end\nthis parameter (the 4-th in the section [program_output])\nshould "
        "be set to 0 if the hour markes the end of the time step\ne.g. like in \"1984 01 01 24\" "
        "for daily time steps -> parameter set to 0\nand it should set to the variable $time, if "
        "the hour marks the time step start\ne.g. like in \"1984 01 01 00\" for daily time steps "
        "-> parameter set to 1440 or $time\n\n-------- error --------\n";
    EXPECT_EQ(log(), "initializing module snow_model\n" + expected);
}

// With no control file an ordinary module ends with status 28. Status 0 here shows that the
// missing zone map is noticed before the file is needed.
TEST_F(ModuleTest, WithoutZoneMapTheModuleStaysInert) {
    setup.zoneIndex = nullptr;  // and no control file at all
    int status = -1;
    auto m = module("snow_model", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m->getFlowControl(), 0);
    EXPECT_EQ(log().find("initializing"), std::string::npos);
}

TEST_F(ModuleTest, TakesSetupValuesAndWritesTheOutputCount) {
    writeControl("[snow_model]\n1\n60\n");
    // The first entry is a slot for the count, not a code. The -5 makes it visible that the module
    // overwrites it with outputCount.
    int codes[3] = {-5, 11, 12};
    setup.outputCount = 2;
    setup.outputCodes = codes;
    setup.timeShift = 2.5;
    TestGrid rel(2, 3, 0.5);
    place(2, "RelCellArea", rel.get(), "rel.asc");
    int status = -1;
    auto m = module("snow_model", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(codes[0], 2);
    // Pointers are compared, not values: the module refers to the grid itself. The grid must
    // therefore outlive the module, which holds here because it is declared first.
    EXPECT_EQ(m->relCellArea, rel.get());
    EXPECT_EQ(m->zoneGrid, zoneGrid->get());
    EXPECT_DOUBLE_EQ(m->timeShift, 2.5);
    // Not set in this test, so it is the value the fixture puts into the setup.
    EXPECT_DOUBLE_EQ(m->latitude, 47);
    // The module works with pi cut to nine decimals. Full precision would fail this comparison,
    // and the next line derives the degrees from the same short value.
    EXPECT_DOUBLE_EQ(m->pi, 3.141592653);
    EXPECT_DOUBLE_EQ(m->degreesPerRadian, 180 / 3.141592653);
    EXPECT_EQ(m->name, "snow_model");
}

// The progress line as printf would write it.
std::string progressLine(int day, int month, int year, int hour) {
    char text[200];
    // The width of 20 right-aligns the name, so the ten letters of snow_model follow ten blanks.
    std::snprintf(text, sizeof text, "%20s %d.%d.%d %d. h (time of meteo data)", "snow_model", day,
                  month, year, hour);
    return text;
}

struct ProgressCase {
    int outputInterval;
    double minToIntEnd;
    int hour;
    bool written;
};

// The shift counts towards the hour before the test for a multiple. With interval 24 and a shift
// of 60 minutes, 23 + 1 = 24 gives a line, while 24 + 1 = 25 does not.
TEST_F(ModuleTest, ProgressLineAtMultiplesOfTheOutputInterval) {
    const std::vector<ProgressCase> cases = {
        {24, 0, 24, true},  {24, 0, 12, false},  {1, 0, 12, true}, {1, 0, 7, true},
        {24, 60, 23, true}, {24, 60, 24, false}, {6, 0, 18, true}, {6, 0, 20, false},
        {0, 0, 24, false},  // an interval below 1 cannot divide: no line, no failure
    };
    for (const ProgressCase& c : cases) {
        // The console collects over the whole loop, so a line of an earlier case would otherwise
        // be found again.
        console.str("");
        writeControl("[snow_model]\n1\n60\n");
        setup.outputInterval = c.outputInterval;
        setup.minToIntEnd = c.minToIntEnd;
        int status = -1;
        auto m = module("snow_model", status);
        ASSERT_EQ(status, 0);
        // The hour comes first, then day, month and year.
        m->runTimeStep(c.hour, 3, 9, 2001);
        EXPECT_EQ(log().find(progressLine(3, 9, 2001, c.hour)) != std::string::npos, c.written)
            << "interval " << c.outputInterval << " hour " << c.hour << "\n"
            << log();
        // The date is stored in every case, also when no line is written.
        EXPECT_EQ(m->currentDate.hour, c.hour);
        EXPECT_EQ(m->currentDate.year, 2001);
    }
}

TEST_F(ModuleTest, InactiveModuleStepDoesNothing) {
    writeControl("[snow_model]\n0\n60\n");
    int status = -1;
    auto m = module("snow_model", status);
    ASSERT_EQ(status, 0);
    // Drops the initialisation note, so that the empty log below speaks for the step alone.
    console.str("");
    m->runTimeStep(24, 3, 9, 2001);
    // The year would be 2001 if the step had stored its date, so the step returns before that.
    EXPECT_EQ(m->currentDate.year, 0);
    EXPECT_EQ(log(), "");
}

// The flag passes through three values: 1 lets the report through and becomes 2, and at 2 the next
// call stays silent and sets it back to 0.
TEST_F(ModuleTest, FpeReportedOnceThenRearmed) {
    writeControl("[snow_model]\n1\n60\n");
    int status = -1;
    auto m = module("snow_model", status);
    // Set by hand, so no real floating-point exception has to be raised.
    m->fpeFlag = 1;
    console.str("");
    m->reportFpe(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
    EXPECT_EQ(m->fpeFlag, 2);
    EXPECT_EQ(log(),
              "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: 3.5 a5: 4.5 \n");
    // The nines differ from every argument of the first call, so their absence in the log proves
    // that this call wrote nothing.
    m->reportFpe(9, 9, 9, 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(m->fpeFlag, 0);
    EXPECT_EQ(log().find("i1: 9"), std::string::npos);
}

// ---- zone ranking ----

struct RankCase {
    std::string label;
    std::vector<std::vector<double>> cells;    // rows of "zonegrid_soilmodel"
    std::vector<std::vector<double>> weights;  // "RelCellArea"; empty: none
    int code;                                  // expected error code, 0 for success
    std::vector<double> zoneValues;            // zonenwert of zones 1..count
    // For each zone, n is the sum of the cell weights and sx the plain number of cells. Three
    // cells of weight 0.5 give n 1.5 and sx 3.
    std::vector<double> n, sx;
    std::vector<int> map;  // codes 0..largest
    double totalArea;      // rel of entry 0, km2
};

constexpr double N = kNodata;

// Zones are numbered by ascending code, and the map leads from code to zone number, with 0 for a
// code that does not occur. Codes 1, 3 and 5 give the map 0, 1, 0, 2, 0, 3. Five cells of 100 by
// 100 make 0.05 km2. Code 0 is a valid zone. An empty map in a successful case is not compared,
// which spares the 32768 entries for code 32767.
std::vector<RankCase> rankCases() {
    return {
        // Rounding is floor(value + 0.5) in both passes: 3.4 and 2.6 are both zone 3.
        {"rounding in both passes",
         {{3.4, 2.6, 5}, {N, 1, 3}},
         {},
         0,
         {1, 3.4, 5},
         {1, 3, 1},
         {1, 3, 1},
         {0, 1, 0, 2, 0, 3},
         5 * 100 * 100 / 1e6},
        // Three cells of weight 0.5 and one of 1: shares 0.6 and 0.4 sum to 1.
        {"relative areas keep a real total",
         {{2, 2, 2}, {7, N, N}},
         {{0.5, 0.5, 0.5}, {1, 1, 1}},
         0,
         {2, 7},
         {1.5, 1},
         {3, 1},
         {0, 0, 1, 0, 0, 0, 0, 2},
         2.5 * 100 * 100 / 1e6},
        // Zone 4 comes back after zone 9, after nodata and in the next row.
        {"a zone continued after others",
         {{4, 4, N}, {4, 9, 4.2}},
         {{0.25, 0.5, 1}, {0.125, 1, 0.5}},
         0,
         {4, 9},
         {1.375, 1},
         {4, 1},
         {0, 0, 0, 0, 1, 0, 0, 0, 0, 2},
         2.375 * 100 * 100 / 1e6},
        // Zone 3 keeps the value of its first cell in the first row that has it.
        {"first value from the first row",
         {{N, 3.4}, {2.6, 7}, {3, 7}},
         {},
         0,
         {3.4, 7},
         {3, 2},
         {3, 2},
         {0, 0, 0, 1, 0, 0, 0, 2},
         5 * 100 * 100 / 1e6},
        {"code out of range in a later row", {{1, 2}, {2, N}, {1, -3}}, {}, 3, {}, {}, {}, {}, 0},
        {"largest code accepted", {{32767, 0, N}}, {}, 0, {0, 32767}, {1, 1}, {1, 1}, {}, 0.02},
        {"code above the range", {{32768, 1, 1}}, {}, 3, {}, {}, {}, {}, 0},
        {"negative code", {{1, -1, 1}}, {}, 3, {}, {}, {}, {}, 0},
        {"all cells nodata", {{N, N}, {N, N}}, {}, 7, {}, {}, {}, {}, 0},
    };
}

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.label; }

class RankTest : public ModuleFixture, public ::testing::WithParamInterface<RankCase> {};

TEST_P(RankTest, RanksZonegridSoilmodel) {
    const RankCase& c = GetParam();
    const int rows = static_cast<int>(c.cells.size());
    const int cols = static_cast<int>(c.cells[0].size());
    // The fixture has a size of its own, so it takes the dimensions of the case before the module
    // is made.
    resize(rows, cols);
    TestGrid grid(rows, cols), weights(rows, cols);
    for (int r = 1; r <= rows; ++r)
        for (int col = 1; col <= cols; ++col) {
            // Grids count rows and columns from 1, the vectors of the case from 0.
            grid[r][col] = c.cells[r - 1][col - 1];
            if (!c.weights.empty()) weights[r][col] = c.weights[r - 1][col - 1];
        }
    place(2, "zonegrid_soilmodel", grid.get(), "soilzones.asc");
    // Without this grid each cell has weight 1, so n and sx agree in those cases.
    if (!c.weights.empty()) place(3, "RelCellArea", weights.get(), "rel.asc");
    writeControl("[unsatzon_model]\n1\n60\n");
    int status = -1;
    auto m = module("unsatzon_model", status);
    ASSERT_EQ(status, 0);

    Matrix out = nullptr;
    std::vector<zonerecord> table;
    std::vector<int> map;
    int count = -1, largest = -1;
    // Turns a thrown error into its code, with 0 when the ranking returns normally.
    const int code = codeOf([&] { m->rankZones(out, table, map, count, largest); });
    EXPECT_EQ(code, c.code) << log();
    // Checked before the failing cases leave, so the note must be written ahead of any range or
    // count error.
    EXPECT_NE(log().find("ranking zones from soilzones.asc for unsatzon_model"), std::string::npos);
    // After an error the outputs are not looked at.
    if (c.code != 0) return;
    // The ranking hands back the placed grid itself, not a copy.
    EXPECT_EQ(out, grid.get());
    ASSERT_EQ(count, static_cast<int>(c.zoneValues.size()));
    // Zones count from 1. Entry 0 is extra and carries the total area in rel.
    ASSERT_EQ(table.size(), c.zoneValues.size() + 1);
    EXPECT_DOUBLE_EQ(table[0].zonenwert, 1);
    EXPECT_DOUBLE_EQ(table[0].n, 0);
    EXPECT_NEAR(table[0].rel, c.totalArea, 1e-12);
    double total = 0, shares = 0;
    for (double n : c.n) total += n;
    for (int z = 1; z <= count; ++z) {
        EXPECT_DOUBLE_EQ(table[z].zonenwert, c.zoneValues[z - 1]) << z;
        EXPECT_DOUBLE_EQ(table[z].n, c.n[z - 1]) << z;
        EXPECT_DOUBLE_EQ(table[z].RelCellSum, c.n[z - 1]) << z;
        EXPECT_DOUBLE_EQ(table[z].sx, c.sx[z - 1]) << z;
        // In entries from 1 on, rel is a share of the total weight, not an area: 1.5 / 2.5 = 0.6
        // and 1 / 2.5 = 0.4.
        EXPECT_DOUBLE_EQ(table[z].rel, c.n[z - 1] / total) << z;
        shares += table[z].rel;
    }
    EXPECT_NEAR(shares, 1.0, 1e-12);
    if (!c.map.empty()) {
        EXPECT_EQ(map, c.map);
        // The largest code is the last index of the map, so six entries mean code 5.
        EXPECT_EQ(largest, static_cast<int>(c.map.size()) - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RankTest, ::testing::ValuesIn(rankCases()),
                         [](const auto& info) { return testsupport::caseName(info.param.label); });

// Two limits share code 4, so only the message tells them apart. From 10001 to 16000 zones the
// scan finishes and the count is refused with its exact number; at 16001 the limit of the zone
// table stops it first.
TEST_F(ModuleTest, ZoneCountLimits) {
    struct Limit {
        int zones;
        int code;
        std::string message;
    };
    const std::vector<Limit> limits = {
        {10000, 0, ""},
        {10001, 4, "too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"},
        {16000, 4, "too much subbasins (16000)"},
        {16001, 4, "too much zones in soilzones.asc, (max. 16000!)"},
    };
    for (const Limit& limit : limits) {
        console.str("");
        resize(1, limit.zones);
        TestGrid grid(1, limit.zones);
        // Each cell is a zone of its own, with the codes falling from zones - 1 to 0. The ranking
        // has to reverse them: with 10000 zones the first cell holds 9999 and must become zone
        // 10000.
        for (int col = 1; col <= limit.zones; ++col) grid[1][col] = limit.zones - col;
        place(2, "zonegrid_soilmodel", grid.get(), "soilzones.asc");
        writeControl("[unsatzon_model]\n1\n60\n");
        int status = -1;
        auto m = module("unsatzon_model", status);
        ASSERT_EQ(status, 0);
        Matrix out = nullptr;
        std::vector<zonerecord> table;
        std::vector<int> map;
        int count = 0, largest = 0;
        const int code = codeOf([&] { m->rankZones(out, table, map, count, largest); });
        EXPECT_EQ(code, limit.code) << limit.zones;
        if (!limit.message.empty()) {
            EXPECT_NE(log().find(limit.message), std::string::npos);
        }
        if (code == 0) {
            EXPECT_EQ(count, limit.zones);
            EXPECT_DOUBLE_EQ(table[1].zonenwert, 0);
            EXPECT_DOUBLE_EQ(table[count].zonenwert, limit.zones - 1);
            EXPECT_EQ(map[limit.zones - 1], count);
        }
    }
}

TEST_F(ModuleTest, RankZonesNeedsTheSoilZoneGrid) {
    writeControl("[unsatzon_model]\n1\n60\n");
    int status = -1;
    auto m = module("unsatzon_model", status);
    Matrix out = nullptr;
    std::vector<zonerecord> table;
    std::vector<int> map;
    int count = 0, largest = 0;
    try {
        m->rankZones(out, table, map, count, largest);
        // Reached only when nothing was thrown. FAIL leaves the test function at once.
        FAIL() << "no error";
    } catch (const KorvoError& e) {
        EXPECT_EQ(e.code(), 33);
    }
    EXPECT_NE(log().find("zonegrid_soilmodel not found in memory"), std::string::npos);
}

// The mask takes a cell only when its value lies above nodata. A 0 is valid, while nodata and the
// value one below it both leave the target as it was.
TEST_F(ModuleTest, CopyWhereValidFollowsTheMask) {
    writeControl("[routing_model]\n1\n60\n");
    int status = -1;
    auto m = module("routing_model", status);
    TestGrid source(2, 3), mask(2, 3), target(2, 3, -1);
    const double maskValues[2][3] = {{1, kNodata, 0}, {kNodata - 1, 5, kNodata}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            // The value names its cell: row 2, column 2 holds 22, so a copy from the wrong place
            // shows up.
            source[r][c] = 10 * r + c;
            mask[r][c] = maskValues[r - 1][c - 1];
        }
    place(2, "source", source.get(), "s.asc");
    place(3, "mask", mask.get(), "m.asc");
    m->copyWhereValid(2, 3, nullptr);  // nothing to do, no failure
    // The 2 and 3 are the numbers under which source and mask were placed above. That the grids
    // are also 2 by 3 is a coincidence.
    m->copyWhereValid(2, 3, target.get());
    const double expected[2][3] = {{11, -1, 13}, {-1, 22, -1}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(target[r][c], expected[r - 1][c - 1]);
}

}  // namespace
