// Land-use entry: day of year, accessors and the by-day and by-date lookups of the
// time-variable parameters against hand-computed interpolations.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/parallel.h"
#include "support/testsupport.h"
#include "tables/landuseentry.h"

using testsupport::codeOf;

namespace {

// Fixture for the tests that pass a diagstream. Each test gets a fresh one writing to its own
// console buffer, so a test can search that buffer for the text of its own error and meet no
// output from another test.
class LookupTest : public ::testing::Test {
  protected:
    LookupTest() : diag(console, dir.file("diag.xml"), 4) {}
    // Members are initialised in the order of declaration, so dir and console must stay above
    // diag, whose constructor takes both. Destruction runs in reverse, so diag goes before the
    // stream and the directory.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
};

// ---- day of year ---------------------------------------------------------------

TEST(DayOfYear, MatchesTheGregorianCalendarOverCenturies) {
    using namespace std::chrono;
    // The span holds two full 400-year cycles: 1600, 2000 and 2400 are leap years by the 400 rule,
    // while 1700, 1800, 1900 and 2100 to 2300 are not.
    for (int y = 1600; y <= 2400; ++y) {
        const sys_days newYear{year{y} / January / 1};
        for (unsigned m = 1; m <= 12; ++m) {
            const year_month_day_last last{year{y} / month{m} / std::chrono::last};
            for (unsigned d : {1u, 15u, static_cast<unsigned>(last.day())}) {
                const sys_days date{year{y} / month{m} / day{d}};
                // The difference of two sys_days counts from 0 on 1 January, hence the + 1.
                const int expected = static_cast<int>((date - newYear).count()) + 1;
                ASSERT_EQ(landuseentry::dayOfYear(static_cast<int>(d), static_cast<int>(m), y),
                          expected)
                    << y << "-" << m << "-" << d;
            }
        }
    }
}

TEST(DayOfYear, LeapYearsAndLimits) {
    struct Case {
        int day, month, year, expected;
    };
    // The day is not checked against its month: 32 December 2001 is 334 + 32 = 366. Month 13
    // counts the 334 days before December, giving 335 for its first day, and month 0 counts none,
    // so day 5 stays 5.
    const std::vector<Case> cases = {
        {1, 3, 2000, 61},    {1, 3, 1900, 60},    {1, 3, 2004, 61},    {1, 3, 2024, 61},
        {31, 12, 2001, 365}, {31, 12, 2004, 366}, {32, 12, 2001, 366}, {1, 13, 2001, 335},
        {0, 1, 2001, 0},     {5, 0, 2001, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(landuseentry::dayOfYear(c.day, c.month, c.year), c.expected)
            << c.day << "." << c.month << "." << c.year;
    // 40 December 2001 would be 334 + 40 = 374. Together with the cases above, this pins 0 and 366
    // as accepted results and 374 and -1 as errors with code 150.
    EXPECT_EQ(codeOf([] { landuseentry::dayOfYear(40, 12, 2001); }), 150);
    EXPECT_EQ(codeOf([] { landuseentry::dayOfYear(-1, 1, 2001); }), 150);
}

TEST(LanduseEntry, NewEntryDefaultsAndBoundedAccessors) {
    landuseentry e;
    EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 1000);
    EXPECT_EQ(e.getJDVegetationResetForBalance(), 1);
    EXPECT_EQ(e.getJDVegetationWriteForBalance(), 0);
    EXPECT_EQ(e.getParameterMask(), 255);
    EXPECT_EQ(e.getParameterMaskText(), "11111111");
    EXPECT_EQ(e.getIntercepCap(), -1);
    // Slots 1 to 12 are the months of a common year. Slot 0 holds 31 as December does, so month -
    // 1 can be read for January too.
    const int months[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 0; m < 13; ++m) EXPECT_EQ(e.monthLengths[m], months[m]);
    landuseentry coded(7);
    EXPECT_EQ(coded.getCode(), 7);

    e.method = 2;
    // With two fix points the arrays have three elements, 0 to 2. Index 3 is therefore the first
    // one out of range; there the Julian day and the threshold read as -1, but the altitude
    // dependence as 0.
    e.fixpointCount = 2;
    e.JulDays = {-166, 100, 200};
    e.AltDep = {0.5, 0.25, 0.5};
    e.ForcingThreshold = {1, 2, 3};
    EXPECT_EQ(e.getJulDay(-1), -1);
    EXPECT_EQ(e.getJulDay(3), -1);
    EXPECT_EQ(e.getJulDay(2), 200);
    EXPECT_EQ(e.getAltDep(3), 0);
    EXPECT_EQ(e.getAltDep(1), 0.25);
    EXPECT_EQ(e.getForcingThreshold(1), -1);  // not DynamicPhenology_3
    e.method = 5;
    EXPECT_EQ(e.getForcingThreshold(1), 2);
    EXPECT_EQ(e.getForcingThreshold(3), -1);
    // 0xA0 has the bits 0x80 and 0x20 set and 0x40 clear. The test is for non-zero and not for 1,
    // because the result need not be a plain flag.
    e.parameterMask = 0xA0;
    EXPECT_NE(e.testParameterMask(0x80), 0);
    EXPECT_EQ(e.testParameterMask(0x40), 0);
}

// ---- fix-point lookups of every parameter ----------------------------------------

using ByDay = double (landuseentry::*)(diagstream*, int, int, int, int, double) const;
using ByDate = double (landuseentry::*)(diagstream*, int, int, int, int, int, int, double) const;

// Ties the array of one parameter to its two lookups through member pointers, so the same checks
// can run on every row of kParameters.
struct Parameter {
    const char* name;
    std::vector<double> landuseentry::*array;
    ByDay byDay;
    ByDate byDate;
};

// GoogleTest finds PrintTo by argument-dependent lookup and prints the name in place of the raw
// bytes of the struct. It must stay in the namespace of Parameter for that.
void PrintTo(const Parameter& c, std::ostream* os) { *os << c.name; }

// A row added here is filled in by twoPointEntry and tested by both the by-day and the by-date
// tests, with no further change.
const Parameter kParameters[] = {
    {"rsc", &landuseentry::rsc, &landuseentry::getRscForDayOfYear, &landuseentry::getRsc},
    {"rs_interception", &landuseentry::rs_interception,
     &landuseentry::getRsInterceptionForDayOfYear, &landuseentry::getRsInterception},
    {"rs_evaporation", &landuseentry::rs_evaporation, &landuseentry::getRsEvaporationForDayOfYear,
     &landuseentry::getRsEvaporation},
    {"Z0", &landuseentry::Z0, &landuseentry::getZ0ForDayOfYear, &landuseentry::getZ0},
    {"LAI", &landuseentry::LAI, &landuseentry::getLAIForDayOfYear, &landuseentry::getLAI},
    {"VCF", &landuseentry::VCF, &landuseentry::getVCFForDayOfYear, &landuseentry::getVCF},
    {"RootDepth", &landuseentry::RootDepth, &landuseentry::getRootDepthForDayOfYear,
     &landuseentry::getRootDepth},
    {"Albedo", &landuseentry::Albedo, &landuseentry::getAlbedoForDayOfYear,
     &landuseentry::getAlbedo},
    {"SR_StemDiameter", &landuseentry::SR_StemDiameter,
     &landuseentry::getSR_StemDiameterForDayOfYear, &landuseentry::getSR_StemDiameter},
    {"SR_ResidCovrg", &landuseentry::SR_ResidCovrg, &landuseentry::getSR_ResidCovrgForDayOfYear,
     &landuseentry::getSR_ResidCovrg},
};

// VariableDayCount entry with fix points 100 and 200; every parameter has the value a
// at day 100 and b at day 200 (element 0 repeats b, at day 200 - 366 = -166).
landuseentry twoPointEntry(double a, double b, double altDep) {
    // The code 4 is expected in the message that RootDepthErrorNamesTheCell looks for.
    landuseentry e(4);
    e.method = 2;
    e.fixpointCount = 2;
    e.JulDays = {-166, 100, 200};
    e.AltDep = {altDep, altDep, altDep};
    for (const Parameter& p : kParameters) e.*(p.array) = {b, a, b};
    return e;
}

// A fix point moves by (altitude - 400) * altDep days. With altDep 0.025, an altitude of 1400
// shifts it by +25 days and an altitude of 0 by -10; at 400 the shift is nil.
struct FixpointCase {
    const char* what;
    int day;
    double altitude;
    double altDep;
    double weightOfA;  // expected = w a + (1 - w) b
};

void PrintTo(const FixpointCase& c, std::ostream* os) { *os << c.what; }

// The weight of a is the distance to the b end divided by the length of the interval. Day 50 lies
// 216 days after -166 in an interval of 266 days up to day 100, so a weighs 216/266. Day 250
// counts as 250 - 366 = -116, which is 50 days after -166, so a weighs 50/266.
const FixpointCase kFixpointCases[] = {
    {"before the first fix point", 50, 400, 0, 216.0 / 266.0},
    {"on the first fix point", 100, 400, 0, 1},
    {"between", 150, 400, 0, 0.5},
    {"on the last fix point", 200, 400, 0, 0},
    {"after the last, across the year end", 250, 400, 0, 50.0 / 266.0},
    {"last day of the year", 366, 400, 0, 166.0 / 266.0},
    {"altitude 1400: fix points at 125 and 225", 150, 1400, 0.025, 75.0 / 100.0},
    {"altitude 1400, on the shifted first fix point", 125, 1400, 0.025, 1},
    {"altitude 1400, before: element 0 stays at -166", 50, 1400, 0.025, 216.0 / 291.0},
    // Day 250 lies after the shifted last fix point 225; the wrap interpolates from the
    // unshifted 200 - 366 = -166 (not 225 - 366) to 125, at 250 - 366 = -116.
    {"altitude 1400, after the last: the wrap starts unshifted", 250, 1400, 0.025, 50.0 / 291.0},
    {"altitude 0: fix points at 90 and 190", 95, 0, 0.025, 95.0 / 100.0},
};

class FixpointLookup : public LookupTest,
                       public ::testing::WithParamInterface<std::tuple<Parameter, FixpointCase>> {};

TEST_P(FixpointLookup, InterpolatesBetweenShiftedFixPoints) {
    const auto& [p, c] = GetParam();
    // The two values differ so that exchanged weights show up. Day 50 without a shift gives 30 *
    // 216/266 + 70 * 50/266 = 37.52, but 62.48 the wrong way round.
    const double a = 30, b = 70;
    const landuseentry e = twoPointEntry(a, b, c.altDep);
    const double expected = c.weightOfA * a + (1 - c.weightOfA) * b;
    // The parentheses around e.*(p.byDay) are required, as a call binds tighter than .* does. The
    // three ones are layer, row and column.
    EXPECT_NEAR((e.*(p.byDay))(&diag, c.day, 1, 1, 1, c.altitude), expected, 1e-9)
        << p.name << ": " << c.what;
}

INSTANTIATE_TEST_SUITE_P(AllParameters, FixpointLookup,
                         ::testing::Combine(::testing::ValuesIn(kParameters),
                                            ::testing::ValuesIn(kFixpointCases)),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, while the case texts contain blanks, commas and
                             // colons; so both parts go through caseName. The joined names must
                             // also be unique.
                             return testsupport::caseName(std::get<0>(info.param).name) + "_" +
                                    testsupport::caseName(std::get<1>(info.param).what);
                         });

TEST_F(LookupTest, ByDateFormsConvertTheDateFirst) {
    const landuseentry e = twoPointEntry(30, 70, 0);
    for (const Parameter& p : kParameters) {
        // 29 May 2004 is day 150 (leap year), 30 May 2001 too.
        EXPECT_NEAR((e.*(p.byDate))(&diag, 29, 5, 2004, 1, 1, 1, 400), 50, 1e-9) << p.name;
        // The values change by 0.4 per day between days 100 and 200, so a date conversion that is
        // off by one day in either kind of year misses 50 by far more than the tolerance.
        EXPECT_NEAR((e.*(p.byDate))(&diag, 30, 5, 2001, 1, 1, 1, 400), 50, 1e-9) << p.name;
        EXPECT_EQ(codeOf([&] { (e.*(p.byDate))(&diag, 40, 12, 2001, 1, 1, 1, 400); }), 150)
            << p.name;
    }
}

TEST_F(LookupTest, ShiftedDayOutsideTheYearIsFatal) {
    // 100 + (1000 - 400) * 0.45 = 370 for fix point 1.
    landuseentry e = twoPointEntry(1, 2, 0);
    // Only fix point 1 gets a dependence. Point 2 stays at day 200, so the error can come from
    // point 1 alone.
    e.AltDep = {0, 0.45, 0};
    EXPECT_EQ(codeOf([&] { e.getLAIForDayOfYear(&diag, 150, 1, 1, 1, 1000); }), 152);
    EXPECT_NE(console.str().find("altitude correction resulted in a Julian day of 370 for fix "
                                 "point 1 (JD should be between 1 and 366)"),
              std::string::npos)
        << console.str();
    // A shift to day 0 or -1 is accepted.
    e.AltDep = {0, 0.25, 0};
    // 100 + (0 - 400) * 0.25 = 0. At -4 m the shift is -101 days and at -8 m it is -102, which
    // gives days -1 and -2. A code of 0 stands for a call that raised no error.
    EXPECT_EQ(codeOf([&] { e.getLAIForDayOfYear(&diag, 150, 1, 1, 1, 0); }), 0);     // day 0
    EXPECT_EQ(codeOf([&] { e.getLAIForDayOfYear(&diag, 150, 1, 1, 1, -4); }), 0);    // day -1
    EXPECT_EQ(codeOf([&] { e.getLAIForDayOfYear(&diag, 150, 1, 1, 1, -8); }), 152);  // day -2
}

TEST_F(LookupTest, RootDepthErrorNamesTheCell) {
    landuseentry e = twoPointEntry(1, 2, 0);
    e.AltDep = {0, 0.45, 0};
    // The distinct arguments 2, 7 and 9 show the order layer, row, column; with equal numbers, a
    // mix-up in the message would go unnoticed.
    EXPECT_EQ(codeOf([&] { e.getRootDepthForDayOfYear(&diag, 150, 2, 7, 9, 1000); }), 152);
    EXPECT_NE(console.str().find("Coordinates: i=7, j=9\nLayer=2\nAltitude=1000m\nJulday=150\n"
                                 "Landuse Code=4"),
              std::string::npos)
        << console.str();
}

TEST_F(LookupTest, ParallelCellLoopMatchesSerialAndCarriesTheError) {
    const landuseentry e = twoPointEntry(30, 70, 0.025);
    landuseentry shifted = twoPointEntry(30, 70, 0.025);
    const int cells = 4000;
    std::vector<double> serial(cells), parallel(cells);
    // Altitudes run from 200 to about 3843 m, which shifts the fix points by -5 to +86 days. Day
    // 200 thus moves to 286 at most, and no cell of the first loop raises an error.
    auto altitudeOf = [](int i) { return 200.0 + (i % 500) * 7.3; };
    for (int i = 0; i < cells; ++i)
        serial[i] = e.getAlbedoForDayOfYear(&diag, 1 + i % 366, 1, 1, 1, altitudeOf(i));
    // An exception must not leave the body of an OpenMP loop, or the program terminates. run()
    // keeps it inside the iteration, and rethrow() hands it on after the loop, on the calling
    // thread.
    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int i = 0; i < cells; ++i)
        errors.run([&] {
            // Threads share the const entry, and each iteration writes its own element, so the
            // loop needs no lock. The results can be compared exactly, because both loops make the
            // same calls with the same arguments.
            parallel[i] = e.getAlbedoForDayOfYear(&diag, 1 + i % 366, 1, 1, 1, altitudeOf(i));
        });
    errors.rethrow();
    EXPECT_EQ(serial, parallel);

    // Cells above about 7000 m push fix point 2 (day 200) beyond day 366.
    ParallelErrors failing;
#pragma omp parallel for schedule(runtime)
    // Point 2 passes day 366 when (altitude - 400) * 0.025 exceeds 166, that is above 7040 m or
    // from about i = 3521. Several threads can fail at once, but one error with code 152 must come
    // out.
    for (int i = 0; i < cells; ++i)
        failing.run([&] { shifted.getLAIForDayOfYear(&diag, 100, 1, 1, 1, i * 2.0); });
    EXPECT_EQ(codeOf([&] { failing.rethrow(); }), 152);
}

// ---- start day of dynamic phenology -----------------------------------------------

// Layer 1 of a per-layer grid of one cell (row 1, column 1).
struct OneCellGrid {
    // The grid is indexed from 1, so slot 0 of each level is unused. rows and layers point into
    // this same object: a copy would still refer to the cells of the original, and the object must
    // outlive the lookups of an entry that uses it.
    double cells[2] = {};
    double* rows[2] = {nullptr, cells};
    Matrix layers[2] = {nullptr, rows};
    explicit OneCellGrid(double v) { cells[1] = v; }
    double& value() { return cells[1]; }
};

TEST_F(LookupTest, StartDayHoldsTheValueUntilTheSeasonStarts) {
    landuseentry e(3);
    e.method = 3;  // DynamicPhenology_1
    e.fixpointCount = 4;
    // Element 2 is the start day, and its -1 is a placeholder for the value from the grid. Element
    // 3 is an offset of 30 days after the start, while 100 and 300 are fixed days; element 0 is
    // the last point one year earlier.
    e.JulDays = {300 - 366, 100, -1, 30, 300};
    e.tStartIndex = 2;
    e.AltDep = {0, 0, 0, 0, 0};
    const double v[5] = {4, 1, 2, 3, 4};
    e.LAI.assign(v, v + 5);
    OneCellGrid start(-1);
    e.setTStartGrid(start.layers);

    struct Case {
        double startDay;
        int day;
        double expected;
    };
    // With start day 120, point 3 falls on 120 + 30 = 150. Day 135 is halfway between the values 2
    // and 3, and day 200 is 50 of the 150 days on the way from 3 to 4. From day 100 up to and
    // including the start day, the value stays at 1.
    const std::vector<Case> cases = {
        {-1, 50, 4 * 50.0 / 166 + 1 * 116.0 / 166},  // from -66 (value 4) to 100 (value 1)
        {-1, 150, 1},                                // start not yet known
        {-1, 299, 1},
        {120, 110, 1},
        {120, 120, 1},
        {120, 135, 2.5},  // between 120 and 150
        {120, 200, 3 * 100.0 / 150 + 4 * 50.0 / 150},
    };
    for (const Case& c : cases) {
        // Writing to the cell after setTStartGrid works because the entry reads the grid at each
        // lookup.
        start.value() = c.startDay;
        EXPECT_NEAR(e.getLAIForDayOfYear(&diag, c.day, 1, 1, 1, 400), c.expected, 1e-9)
            << "start " << c.startDay << " day " << c.day;
    }
    // Without a start-day grid the start day is unknown (-1).
    e.setTStartGrid(nullptr);
    // The last case left 120 in the cell, so a lookup that still read the grid would give 3.33
    // here and not the held value 1.
    EXPECT_NEAR(e.getLAIForDayOfYear(&diag, 200, 1, 1, 1, 400), 1, 1e-9);
}

TEST_F(LookupTest, StartDayOutsideTheYearIsFatal) {
    landuseentry e(3);
    e.method = 6;
    e.fixpointCount = 3;
    e.JulDays = {0, 100, -1, 300};
    e.tStartIndex = 2;
    e.AltDep = {0, 0, 0, 0};
    e.LAI = {1, 1, 1, 1};
    // 367 is the first whole day past the limit of 366. All altitude dependences are 0, so the
    // error stems from the start day and not from a shift.
    OneCellGrid start(367);
    e.setTStartGrid(start.layers);
    EXPECT_EQ(codeOf([&] { e.getLAIForDayOfYear(&diag, 150, 1, 1, 1, 400); }), 152);
    EXPECT_NE(console.str().find("method 1 or 2 at TStart) resulted in a Julian day of 367 for "
                                 "fix point 2"),
              std::string::npos);
}

// ---- per-cell sample days -----------------------------------------------------------

// Layer 1 of a stack of one cell (row 1, column 1): stack[row][col][level].
struct SampleDayCell {
    // Room for six levels, the unused ones being 0; the initialiser list must not be longer. As in
    // OneCellGrid, the pointers refer to this same object, so it must not be copied and must
    // outlive the lookups.
    double values[6] = {};
    double* cols[2] = {nullptr, values};
    double** rows[2] = {nullptr, cols};
    Matrix3d layers[2] = {nullptr, rows};
    explicit SampleDayCell(std::initializer_list<double> s) {
        std::copy(s.begin(), s.end(), values);
    }
};

TEST_F(LookupTest, DynamicPhenology4InterpolatesBetweenSampleDays) {
    landuseentry e(9);
    e.method = 6;
    e.fixpointCount = 3;
    e.JulDays = {0, 100, 160, 300};
    e.AltDep = {0, 0, 0, 0};
    e.LAI = {1, 2, 6, 10};
    SampleDayCell cell({0, 100, 160, 300});
    e.setSampleDayGrids(cell.layers, 3);
    EXPECT_NEAR(e.getLAIForDayOfYear(&diag, 130, 1, 1, 1, 400), 2 * 0.5 + 6 * 0.5, 1e-9);
    EXPECT_NEAR(e.getLAIForDayOfYear(&diag, 50, 1, 1, 1, 400), 1 * 0.5 + 2 * 0.5, 1e-9);
    // Beyond the last sample day: the interval 160..300, extrapolated.
    EXPECT_NEAR(e.getLAIForDayOfYear(&diag, 320, 1, 1, 1, 400), 6 + 4 * 160.0 / 140, 1e-9);
}

TEST_F(LookupTest, DynamicPhenology3InterpolatesByForcing) {
    landuseentry e(9);
    e.method = 5;
    e.fixpointCount = 3;
    e.JulDays = {0, 1, 200, 366};
    e.AltDep = {0, 0, 0, 0};
    // The interval from point 1 to point 2 ends at the threshold 400 and begins at the forcing sum
    // 100 in level 0 of the sample stack. A sum of 250 is halfway, (250 - 100) / (400 - 100) =
    // 0.5. Weighting by days would give about 0.59 instead of the expected 0.5.
    e.ForcingThreshold = {0, -1, 400, -1};
    e.VCF = {0.8, 0.2, 0.8, 0.8};
    SampleDayCell cell({100, 1, -1, -1});
    e.setSampleDayGrids(cell.layers, 3);
    OneCellGrid forcing(250);
    e.setForcingSumGrid(forcing.layers);
    EXPECT_NEAR(e.getVCFForDayOfYear(&diag, 130, 1, 1, 1, 400), 0.2 * 0.5 + 0.8 * 0.5, 1e-12);
    forcing.value() = 100;  // at the lower end of the interval (S[0])
    EXPECT_NEAR(e.getVCFForDayOfYear(&diag, 130, 1, 1, 1, 400), 0.2, 1e-12);
}

// ---- monthly one-line form ---------------------------------------------------------

landuseentry monthlyEntry() {
    landuseentry e(1);
    e.method = 1;
    e.fixpointCount = 4;
    e.JulDays = {-246, 60, 120, 180, 120};
    // Elements 1 to 12 are the months. Elements 0 and 13 repeat December and January, so the
    // neighbour month exists at both ends of the year.
    e.rsc.assign(14, 0);
    for (int m = 1; m <= 12; ++m) e.rsc[m] = 10.0 * m;
    e.rsc[0] = e.rsc[12];
    e.rsc[13] = e.rsc[1];
    e.rs_interception = e.rsc;
    e.rs_evaporation = e.rsc;
    return e;
}

TEST_F(LookupTest, MonthlyFormByDate) {
    const landuseentry e = monthlyEntry();
    struct Case {
        int day, month, year;
        double expected;
    };
    // A monthly value holds on the 15th, and between two of them the interval has the length of
    // the earlier month. 1 March 2001 is 14 of 28 days after 15 February, giving 25. In 2004 it is
    // 15 of 29 days.
    const std::vector<Case> cases = {
        {15, 3, 2001, 30},
        {1, 3, 2001, 20 * 14.0 / 28 + 30 * 14.0 / 28},
        {14, 3, 2001, 20 * 1.0 / 28 + 30 * 27.0 / 28},
        {1, 3, 2004, 20 * 14.0 / 29 + 30 * 15.0 / 29},  // February of a leap year
        {20, 12, 2001, 120 * 26.0 / 31 + 10 * 5.0 / 31},
        {1, 1, 2001, 120 * 14.0 / 31 + 10 * 17.0 / 31},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(e.getRsc(&diag, c.day, c.month, c.year, 1, 1, 1, 400), c.expected, 1e-9)
            << c.day << "." << c.month << "." << c.year;
        EXPECT_NEAR(e.getRsInterception(&diag, c.day, c.month, c.year, 1, 1, 1, 400), c.expected,
                    1e-9);
        EXPECT_NEAR(e.getRsEvaporation(&diag, c.day, c.month, c.year, 1, 1, 1, 400), c.expected,
                    1e-9);
    }
    // The monthly form rejects the months 0 and 13, which dayOfYear accepts, and does so with a
    // code of its own.
    EXPECT_EQ(codeOf([&] { e.getRsc(&diag, 1, 13, 2001, 1, 1, 1, 400); }), 154);
    EXPECT_EQ(codeOf([&] { e.getRsc(&diag, 1, 0, 2001, 1, 1, 1, 400); }), 154);
}

TEST_F(LookupTest, MonthlyFormByDayOfYear) {
    const landuseentry e = monthlyEntry();
    const double january1 = 120 * 14.0 / 31 + 10 * 17.0 / 31;
    EXPECT_NEAR(e.getRscForDayOfYear(&diag, 74, 1, 1, 1, 400), 30, 1e-9);  // 15 March
    // With no year given, the day is counted in a year of 365 days, as day 74 = 31 + 28 + 15
    // shows. Day 366 therefore wraps to 1 January; day 0 is taken as 1 January too, and -1 is an
    // error.
    EXPECT_NEAR(e.getRscForDayOfYear(&diag, 366, 1, 1, 1, 400), january1, 1e-9);
    EXPECT_NEAR(e.getRscForDayOfYear(&diag, 0, 1, 1, 1, 400), january1, 1e-9);
    EXPECT_NEAR(e.getRscForDayOfYear(&diag, 1, 1, 1, 1, 400), january1, 1e-9);
    EXPECT_NEAR(e.getRsEvaporationForDayOfYear(&diag, 365, 1, 1, 1, 400),
                120 * 15.0 / 31 + 10 * 16.0 / 31, 1e-9);  // 31 December
    EXPECT_EQ(codeOf([&] { e.getRscForDayOfYear(&diag, -1, 1, 1, 1, 400); }), 153);
}

// ---- vegetation period --------------------------------------------------------------

landuseentry fourPointEntry(int start, int stop) {
    landuseentry e(2);
    e.method = 2;
    e.fixpointCount = 4;
    e.JulDays = {250 - 366, 100, 150, 200, 250};
    e.AltDep = {0, 0, 0, 0, 0};
    // Start and stop are numbers of fix points, not days: 2 means the point at day 150.
    e.StartVegetationPeriodForBalance = start;
    e.StopVegetationPeriodForBalance = stop;
    return e;
}

TEST_F(LookupTest, VegetationStartAndStop) {
    struct Case {
        int start, stop, day;
        double startResult, stopResult;
    };
    // A day is returned when a fix point falls exactly on it, otherwise -1; without a period both
    // results are 0. With 2/4, the points at 150 and 200 count as start and the one at 250 as
    // stop. With 3/2 the period runs across the year end, so point 4 at day 250 still belongs to
    // it.
    const std::vector<Case> cases = {
        {0, 0, 150, 0, 0},    {2, 4, 150, 150, -1}, {2, 4, 160, -1, -1},
        {2, 4, 200, 200, -1}, {2, 4, 250, -1, 250}, {2, 3, 200, -1, 200},
        {2, 3, 150, 150, -1}, {2, 3, 100, -1, -1},  {3, 2, 250, 250, -1},  // stop < start
    };
    for (const Case& c : cases) {
        const landuseentry e = fourPointEntry(c.start, c.stop);
        EXPECT_EQ(e.getVegetationStartForDayOfYear(&diag, c.day, 1, 1, 1, 400), c.startResult)
            << c.start << "/" << c.stop << " day " << c.day;
        EXPECT_EQ(e.getVegetationStopForDayOfYear(&diag, c.day, 1, 1, 1, 400), c.stopResult)
            << c.start << "/" << c.stop << " day " << c.day;
    }
    const landuseentry e = fourPointEntry(2, 3);
    EXPECT_EQ(e.getVegetationStart(&diag, 29, 5, 2004, 1, 1, 1, 400), 150);  // day 150
    EXPECT_EQ(e.getVegetationStop(&diag, 18, 7, 2001, 1, 1, 1, 400), -1);    // day 199
    EXPECT_EQ(e.getVegetationStop(&diag, 19, 7, 2001, 1, 1, 1, 400), 200);
}

TEST_F(LookupTest, VegetationStartBySampleDays) {
    landuseentry e(9);
    e.method = 6;
    e.fixpointCount = 3;
    e.JulDays = {0, 100, 160, 300};
    e.AltDep = {0, 0, 0, 0};
    e.StartVegetationPeriodForBalance = 1;
    e.StopVegetationPeriodForBalance = 2;
    SampleDayCell cell({0, 100, 160, 300});
    e.setSampleDayGrids(cell.layers, 3);
    // With sample days, a day inside the interval from start to stop is returned itself, even
    // though no sample day falls on 120. The stop is still reported on its exact day: 160 gives
    // 160, but 161 gives -1.
    EXPECT_EQ(e.getVegetationStartForDayOfYear(&diag, 120, 1, 1, 1, 400), 120);  // k = 1
    EXPECT_EQ(e.getVegetationStartForDayOfYear(&diag, 90, 1, 1, 1, 400), -1);    // k = 0
    EXPECT_EQ(e.getVegetationStartForDayOfYear(&diag, 170, 1, 1, 1, 400), -1);   // k = 2 = stop
    EXPECT_EQ(e.getVegetationStopForDayOfYear(&diag, 160, 1, 1, 1, 400), 160);
    EXPECT_EQ(e.getVegetationStopForDayOfYear(&diag, 161, 1, 1, 1, 400), -1);
}

// ---- n-factor --------------------------------------------------------------------------

TEST_F(LookupTest, NFactorUsesTheUnshiftedFixPoints) {
    landuseentry e(5);
    e.method = 2;
    e.fixpointCount = 2;
    e.JulDays = {-66, 100, 300};
    e.AltDep = {1, 1, 1};  // ignored by the n-factor
    e.nFactor = {1.0, 0.5, 1.0};
    EXPECT_NEAR(e.getNFactorForDayOfYear(&diag, 200), 0.75, 1e-12);
    // Day 350 counts as 350 - 366 = -16, which is 50 days into the 166 from -66 to 100, on the way
    // from 1.0 down to 0.5.
    EXPECT_NEAR(e.getNFactorForDayOfYear(&diag, 350), 1.0 - 0.5 * 50 / 166, 1e-12);
    EXPECT_NEAR(e.getNFactor(&diag, 18, 7, 2001), 0.5 + 0.5 * 99 / 200, 1e-12);  // day 199
    e.nFactor = {-1, -1, -1};
    EXPECT_EQ(e.getNFactorForDayOfYear(&diag, 200), -1);
}

// ---- latest start ----------------------------------------------------------------------

TEST(LanduseEntry, LatestStartMovesTheStartDay) {
    landuseentry e(3);
    e.method = 3;
    e.fixpointCount = 4;
    e.JulDays = {-66, 100, -1, 30, 300};
    e.tStartIndex = 2;
    e.maxStartJDforDP1 = 150;
    e.tStart = -1;
    e.applyMaxStartJD(29, 5, 2004);  // day 150: not later
    // The flag is set although the start day has not moved: the limit must be exceeded, and day
    // 150 only equals it.
    EXPECT_TRUE(e.getForcingFlag());
    EXPECT_EQ(e.getTStart(), -1);
    e.applyMaxStartJD(1, 6, 2001);  // day 152
    // The offset of the point after the start, JulDays[3] = 30, is taken off the limit, so that
    // this point falls on day 150 itself.
    EXPECT_EQ(e.getTStart(), 150 - 30);
    landuseentry v(4);
    // Method 2 uses fixed days and has no start to move, so the call leaves the flag unset even on
    // a late date.
    v.method = 2;
    v.applyMaxStartJD(1, 6, 2001);
    EXPECT_FALSE(v.getForcingFlag());
}

}  // namespace
