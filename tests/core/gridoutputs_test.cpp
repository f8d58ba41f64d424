// Outputs by write code: names and times of every digit, accumulated values, the
// calendar of day, month and year ends, vegetation-period sums and stack outputs.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

// The tests expect this value at cells that lie inside a row's column range but outside the zones,
// and it is also the input value that a vegetation-period sum skips.
constexpr double kNodata = -9999;
// The matrices are indexed from 1, so loops run 1..kRows and 1..kCols; only the plain C arrays and
// the recorded vectors count from 0.
constexpr int kRows = 3, kCols = 4;

// Records what it is asked to write instead of writing files.
class RecordingObject : public modelobject {
  public:
    RecordingObject(diagstream* diag)
        : modelobject(diag, "", 1, 0, "", "", PartitionArrays{}, 0, nullptr) {}

    // One intercepted write. The prefix letter tells which writer was called, so an expected text
    // checks the choice of writer as well as the file name.
    struct Write {
        std::string text;            // "G name" (writeGrid), "M name" (masked), "S name" (stack)
        std::vector<double> values;  // rows 1..kRows, columns 1..kCols, row by row
    };

    void writeGrid(const std::string& fileName, Matrix grid, bool, bool) override {
        record("G " + fileName, grid);
    }
    // Masked writes are kept apart from plain ones by the prefix only. The matrix is stored as
    // passed, without applying a mask, so a test sees the accumulator's own content at cells
    // outside the area.
    void writeGridMasked(const std::string& fileName, Matrix grid, bool, bool) override {
        record("M " + fileName, grid);
    }
    // Stack writes keep the name but no values, so at() must not be used on them.
    void writeStack(const std::string& fileName, Matrix3d, int, bool, bool) override {
        writes.push_back({"S " + fileName, {}});
    }
    // Returns the names in the order of writing; comparing this vector therefore checks the order
    // of the files too.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const Write& w : writes) result.push_back(w.text);
        return result;
    }

    std::vector<Write> writes;

  private:
    // Copies the cells at the moment of the write. A pointer would not do: the run mean's
    // accumulator is set back to 0 after its write, and the tests change their data matrices
    // between calls.
    void record(const std::string& text, Matrix grid) {
        Write w{text, {}};
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) w.values.push_back(grid[r][c]);
        writes.push_back(w);
    }
};

// Writes real files through the grid writers.
class FileObject : public modelobject {
  public:
    FileObject(diagstream* diag)
        : modelobject(diag, "", 1, 0, "", "", PartitionArrays{}, 0, nullptr) {}
};

// Runs from year to hour so that the test tables read naturally. It is converted for the model in
// setEnd and setDate, which need different argument orders.
struct Date {
    long year, month, day, hour;
};

// Zone grid (x: nodata):   row 1: 1 1 x x   row 2: 1 x 2 2   row 3: x x x x
// Valid column ranges:     row 1: 1..2      row 2: 1..4      row 3: none
// Taking part: (1,1) (1,2) (2,1) (2,3) (2,4); (2,2) lies in the range outside the zones;
// (1,3), (1,4) and row 3 lie outside the range.
template <class Object>
class OutputsFixture : public ::testing::Test {
  protected:
    // Sets up a 3 by 4 model area that a single process covers fully (firstRow 1 to lastRow 3),
    // with the zone, region and helper grids registered as the accumulating code's surroundings.
    OutputsFixture() : diag(console, dir.file("diag.xml"), 4), object(&diag) {
        object.gridTable = &table;
        object.ncols = kCols;
        object.nrows = kRows;
        object.firstRow = 1;
        object.lastRow = kRows;
        object.nodata = kNodata;
        object.name = "tester";
        // Entry 0 stays unused because rows count from 1. Row 3 gets first column 1 and last
        // column 0, so a loop from first to last runs zero times.
        ranges[1] = {1, 2};
        ranges[2] = {1, 4};
        ranges[3] = {1, 0};
        object.validColumns = ranges;
        Matrix zones = grid();
        const double zoneValues[kRows][kCols] = {
            {1, 1, kNodata, kNodata}, {1, kNodata, 2, 2}, {kNodata, kNodata, kNodata, kNodata}};
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) zones[r][c] = zoneValues[r - 1][c - 1];
        // The fixture takes table positions 1 to 3. Tests register their own grids from position 4
        // upwards and must leave these three in place.
        object.registerGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, kRows);
        // The matrix is kept in a member so that a test can move a cell to another region after
        // registration; with all cells 0, no cell differs from the rest by default.
        regions = grid();
        object.registerGrid(2, "regions.asc", regions, nullptr, 1, "MPIRegions", 0, 1, kRows);
        object.registerGrid(3, "helper.asc", grid(), nullptr, 1, "MPIHelper", 0, 1, kRows);
    }
    // Frees what the table records hold first, then the matrices made by grid(). The latter belong
    // to the fixture, so freeGrid on a position leaves the data matrix to be released here.
    ~OutputsFixture() override {
        for (int i = 1; i <= table.highestUsed(); ++i) object.freeGrid(i);
        for (Matrix m : owned) object.freeMatrix(m, 1, kRows, 1, kCols);
    }

    // Makes a matrix filled with one value and remembers it in owned, so callers must not free it
    // themselves. It stays usable until the fixture is destroyed, even after the position it was
    // registered at has been freed.
    Matrix grid(double value = 0) {
        owned.push_back(object.matrix(1, kRows, 1, kCols, kRows));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) owned.back()[r][c] = value;
        return owned.back();
    }
    void setEnd(const Date& d) { object.setEndDate(d.year, d.month, d.day, d.hour); }
    // ModelDate is filled from hour to year, the reverse of Date and of setEndDate; swapping the
    // fields would still compile, since all are numbers.
    void setDate(const Date& d) { object.currentDate = ModelDate{d.hour, d.day, d.month, d.year}; }

    // Declaration order matters here: diag is built from console and a path in dir, and object
    // from &diag, so these must come first. Destruction runs in reverse, so object goes before
    // what it points to.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    Object object;
    ColumnRange ranges[kRows + 1];
    Matrix regions = nullptr;
    std::vector<Matrix> owned;
};

class GridOutputsTest : public OutputsFixture<RecordingObject> {
  protected:
    // Writes of one call at the date.
    std::vector<std::string> call(int position, const Date& d, bool intermediate = false) {
        // The date is set before the call because the outputs due are chosen from the current
        // date, and the old records are dropped so that the result holds the writes of this one
        // call.
        setDate(d);
        object.writes.clear();
        object.writeGridOutputs(position, 1, intermediate);
        return object.texts();
    }
    // Gives the record of the last call(). The reference points into object.writes, which the next
    // call() clears, so finish reading it before calling again.
    const RecordingObject::Write& onlyWrite() {
        EXPECT_EQ(object.writes.size(), 1u);
        return object.writes.front();
    }
    // Turns 1-based row and column into the row-by-row index: (2,4) becomes 1 * 4 + 3 = 7.
    static double at(const RecordingObject::Write& w, int r, int c) {
        return w.values[static_cast<size_t>((r - 1) * kCols + (c - 1))];
    }
};

// One step of a case: the date, the writes expected in order, and whether the call is flagged as
// intermediate. Entries that leave the flag out make a normal call.
struct Call {
    Date date;
    std::vector<std::string> expected;
    bool intermediate = false;
};

// One registration followed by one or more calls on the same record, so later calls can depend on
// earlier ones, as the counted stamps for a repeated date do.
struct NamingCase {
    const char* label;
    int code;
    std::string outname;
    double hourShift;
    Date end;
    // Writes expected from registerGrid itself, before any output call; among these cases code 8
    // is the one that has any.
    std::vector<std::string> atRegistration;
    std::vector<Call> calls;
};

// With an hour shift of 0 this hour 0 is the end of the run but no day end, so cases using it tell
// the two conditions apart.
const Date kEnd{2005, 3, 2, 0};
const std::string kOut = "out/precip.grd";

// Each decimal digit of the code asks for its own output: units for the grid, tens for sums (1 to
// 4) and means (5 to 8) over run, year, month or day, hundreds for extremes. Code 352 thus gives a
// stamped grid, both extremes and the run mean. A day end is expected once hour plus shift reaches
// 24: with a shift of 1.5, hour 22 gives 23.5 and writes nothing, hour 23 gives 24.5 and writes.
std::vector<NamingCase> namingCases() {
    return {
        {"code 0 writes nothing", 0, kOut, 0, kEnd, {}, {{{2005, 3, 2, 0}, {}}}},
        {"units 1 every call",
         1,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 12}, {"G out/precip.grd"}}, {{2005, 3, 2, 0}, {"G out/precip.grd"}}}},
        {"units 2 stamps, counts repeated dates, outname at the end",
         2,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 12}, {"G out/precip_20050301.012"}},
          {{2005, 3, 1, 12}, {"G out/precip_20050301.012_001"}},
          {{2005, 3, 1, 12}, {"G out/precip_20050301.012_002"}},
          {{2005, 3, 1, 13}, {"G out/precip_20050301.013"}},
          {{2005, 3, 2, 0}, {"G out/precip_20050302.000", "G out/precip.grd"}}}},
        {"units 2 without extension, directory with a dot",
         2,
         "run.1/precip",
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 12}, {"G run.1/precip_20050301.012"}}}},
        {"units 2 takes the stem before the first dot",
         2,
         "precip.a.b",
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 7}, {"G precip_20050301.007"}}}},
        {"units 3 at the run end only",
         3,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 12}, {}}, {{2005, 3, 2, 0}, {"G out/precip.grd"}}}},
        {"units 4 at day ends by the hour shift",
         4,
         kOut,
         1.5,
         kEnd,
         {},
         {{{2005, 3, 1, 22}, {}}, {{2005, 3, 1, 23}, {"G out/precip.grd"}}}},
        {"units 5 at day ends; the run ends off a day end",
         5,
         kOut,
         0,
         {2005, 3, 2, 1},
         {},
         {{{2005, 3, 1, 23}, {}},
          {{2005, 3, 1, 24}, {"G out/precip_20050301.024"}},
          {{2005, 3, 2, 1}, {}}}},
        {"units 5, the run ends on a day end",
         5,
         kOut,
         0,
         {2005, 3, 2, 24},
         {},
         {{{2005, 3, 2, 24}, {"G out/precip_20050302.024", "G out/precip.grd"}}}},
        {"units 6 and tens 2 from January to mid March",
         26,
         kOut,
         24,
         {2005, 3, 15, 0},
         {},
         {{{2005, 1, 30, 0}, {}},
          {{2005, 1, 31, 0}, {"G out/precip_20050131.000"}},
          {{2005, 2, 28, 0}, {"G out/precip_20050228.000"}},
          {{2005, 3, 15, 0}, {}}}},
        {"units 7 at the year end",
         7,
         kOut,
         0,
         {2006, 1, 1, 1},
         {},
         {{{2005, 12, 30, 24}, {}}, {{2005, 12, 31, 24}, {"G out/precip_20051231.024"}}}},
        {"units 8 writes .filled at registration and outname at the end",
         8,
         kOut,
         0,
         kEnd,
         {"G out/precip.grd.filled"},
         {{{2005, 3, 1, 12}, {"G out/precip.grd.filled"}},
          {{2005, 3, 2, 0}, {"G out/precip.grd.filled", "G out/precip.grd"}}}},
        {"tens 1 run sum",
         10,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 12}, {}}, {{2005, 3, 2, 0}, {"M out/precip.sum"}}}},
        {"tens 5 run mean", 50, kOut, 0, kEnd, {}, {{{2005, 3, 2, 0}, {"M out/precip.mit"}}}},
        {"tens 2 year sum",
         20,
         kOut,
         0,
         {2006, 1, 1, 1},
         {},
         {{{2005, 12, 31, 23}, {}}, {{2005, 12, 31, 24}, {"M out/precip_0500.sum"}}}},
        {"tens 6 year mean of 2000",
         60,
         kOut,
         0,
         {2001, 1, 1, 1},
         {},
         {{{2000, 12, 31, 24}, {"M out/precip_0000.mit"}}}},
        {"tens 3 month sum",
         30,
         kOut,
         0,
         {2006, 1, 1, 1},
         {},
         {{{1999, 3, 31, 24}, {"M out/precip_9903.sum"}}}},
        {"tens 7 month mean",
         70,
         kOut,
         0,
         {2006, 1, 1, 1},
         {},
         {{{2005, 4, 30, 24}, {"M out/precip_0504.mit"}}}},
        {"tens 4 day sum",
         40,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 23}, {}}, {{2005, 3, 1, 24}, {"M out/precip_0503.01s"}}}},
        {"tens 8 day mean", 80, kOut, 2, kEnd, {}, {{{2005, 3, 1, 22}, {"M out/precip_0503.01m"}}}},
        {"tens 9 accumulates and never writes",
         90,
         kOut,
         0,
         {2005, 12, 31, 24},
         {},
         {{{2005, 12, 31, 24}, {}}}},
        {"hundreds 1 minimum",
         100,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 1, 1}, {}}, {{2005, 3, 2, 0}, {"M out/precip.min"}}}},
        {"hundreds 2 maximum", 200, kOut, 0, kEnd, {}, {{{2005, 3, 2, 0}, {"M out/precip.max"}}}},
        {"hundreds 3 both",
         300,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 2, 0}, {"M out/precip.min", "M out/precip.max"}}}},
        {"an intermediate last call writes neither minimum nor maximum",
         300,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 2, 0}, {}, true}}},
        {"an intermediate call still writes the grid, no sum",
         311,
         kOut,
         0,
         kEnd,
         {},
         {{{2005, 3, 2, 0}, {"G out/precip.grd"}, true},
          {{2005, 3, 2, 0},
           {"G out/precip.grd", "M out/precip.min", "M out/precip.max", "M out/precip.sum"}}}},
        {"all digits at one run end, in order",
         352,
         "out/etr.grd",
         0,
         kEnd,
         {},
         {{{2005, 3, 2, 0},
           {"G out/etr_20050302.000", "G out/etr.grd", "M out/etr.min", "M out/etr.max",
            "M out/etr.mit"}}}},
    };
}

TEST_F(GridOutputsTest, WriteCodeNamingTable) {
    for (const NamingCase& c : namingCases()) {
        SCOPED_TRACE(c.label);
        // The shift has to be set for each case, because object lives through the whole loop and
        // would otherwise keep the value of the case before.
        object.hourShift = c.hourShift;
        setEnd(c.end);
        setDate(c.calls.front().date);
        // Cleared before registering, so that the comparison after it sees what registerGrid wrote
        // and nothing from the previous case.
        object.writes.clear();
        object.registerGrid(4, c.outname, grid(1.0), nullptr, 1, "precip", c.code, 1, kRows);
        EXPECT_EQ(object.texts(), c.atRegistration);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            EXPECT_EQ(call(4, c.calls[i].date, c.calls[i].intermediate), c.calls[i].expected);
        }
        object.freeGrid(4);
        // Assigning a fresh record after freeGrid puts position 4 back to its defaults, so step
        // counts, flags and other fields of one case cannot reach the next.
        table[4] = gridrecord{};
    }
}

struct CalendarCase {
    Date date;
    bool monthEnd;
    bool yearEnd;
};

// Daily steps: hour 0 and a shift of 24 hours make every step a day end.
TEST_F(GridOutputsTest, MonthAndYearEndsFollowTheGregorianCalendar) {
    // Covers the century rule: 1900 is divisible by 100 but not by 400, so its February ends on
    // the 28th, while 2000 has a 29th. Dates that do not exist, 29 February 1900 and 31 November
    // 2024, must not count as month ends.
    const std::vector<CalendarCase> cases = {
        {{2024, 2, 28, 0}, false, false},  {{2024, 2, 29, 0}, true, false},
        {{1900, 2, 28, 0}, true, false},   {{1900, 2, 29, 0}, false, false},
        {{2000, 2, 28, 0}, false, false},  {{2000, 2, 29, 0}, true, false},
        {{2023, 2, 28, 0}, true, false},   {{2024, 4, 30, 0}, true, false},
        {{2024, 1, 30, 0}, false, false},  {{2024, 12, 31, 0}, true, true},
        {{2024, 12, 30, 0}, false, false}, {{2024, 11, 31, 0}, false, false},
    };
    object.hourShift = 24;
    // The run end lies far beyond every case, so no file that is due at the end of the run mixes
    // with the month and year files.
    setEnd({3000, 1, 1, 0});
    for (const CalendarCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" +
                     std::to_string(c.date.day));
        setDate(c.date);
        // Code 36 joins the stamped grid at month ends (units 6) with the month sum (tens 3); code
        // 27 does the same for the year with units 7 and tens 2. One call thus checks both digits
        // against the same calendar.
        object.registerGrid(4, "m.grd", grid(1.0), nullptr, 1, "monthly", 36, 1, kRows);
        object.registerGrid(5, "y.grd", grid(1.0), nullptr, 1, "yearly", 27, 1, kRows);
        char stamp[32], month[32], year[32];
        std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld.000", c.date.year, c.date.month,
                      c.date.day);
        // Sum names carry a two-digit year: 28 February 1900 gives "_0002.sum" beside the grid
        // stamp "_19000228.000". The year name has 00 in place of the month, so 2024 gives
        // "_2400.sum".
        std::snprintf(month, sizeof month, "_%02ld%02ld.sum", c.date.year % 100, c.date.month);
        std::snprintf(year, sizeof year, "_%02ld00.sum", c.date.year % 100);
        std::vector<std::string> monthly, yearly;
        if (c.monthEnd) monthly = {std::string("G m") + stamp, std::string("M m") + month};
        if (c.yearEnd) yearly = {std::string("G y") + stamp, std::string("M y") + year};
        EXPECT_EQ(call(4, c.date), monthly);
        EXPECT_EQ(call(5, c.date), yearly);
        // Both positions are registered anew for each date, so every case starts with empty
        // accumulators.
        for (int p : {4, 5}) {
            object.freeGrid(p);
            table[p] = gridrecord{};
        }
    }
}

// Daily means over the leap February of 2024: the value of day d is d, so the mean of
// the month is (1 + ... + 29) / 29 = 15; the accumulator restarts on 1 March.
TEST_F(GridOutputsTest, MonthlyMeanOverLeapFebruaryRestartsAfterTheMonth) {
    object.hourShift = 24;
    setEnd({2024, 3, 1, 0});
    // Registered once and then overwritten in place: the record refers to this same matrix, so
    // each call sees the values of its day.
    Matrix data = grid();
    object.registerGrid(4, "out/t.grd", data, nullptr, 1, "t", 70, 1, kRows);
    for (long day = 1; day <= 29; ++day) {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) data[r][c] = static_cast<double>(day);
        const auto written = call(4, {2024, 2, day, 0});
        if (day < 29) {
            EXPECT_TRUE(written.empty()) << day;
        }
    }
    // Holds the write of 29 February, the last call made in the loop. All checks on it come before
    // the 1 March call, which would invalidate the reference.
    const RecordingObject::Write& mean = onlyWrite();
    EXPECT_EQ(mean.text, "M out/t_2402.mit");
    EXPECT_DOUBLE_EQ(at(mean, 1, 1), 15.0);
    EXPECT_DOUBLE_EQ(at(mean, 2, 4), 15.0);
    EXPECT_EQ(at(mean, 2, 2), kNodata);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) data[r][c] = 7;
    // 1 March is also the end of the run, yet nothing is written: a month mean is due at month
    // ends, not at the run end.
    EXPECT_TRUE(call(4, {2024, 3, 1, 0}).empty());
    // One step with the value 7 is what a restarted accumulator holds. Without the restart there
    // would be 30 steps and a sum of 435 + 7 = 442.
    EXPECT_EQ(table[4].stepCount, 1);
    EXPECT_EQ(table[4].sumGrid[1][1], 7);
    EXPECT_EQ(table[4].sumGrid[2][3], 7);
}

// Three steps with hand-chosen values; code 351: the grid every call, the run mean,
// minimum and maximum at the run end.
TEST_F(GridOutputsTest, RunMeanMinimumAndMaximum) {
    struct CellSteps {
        int row, col;
        double values[3];
        double mean, min, max;
    };
    // The signs are chosen to expose bad starting values: a maximum begun at 0 would stay 0 for
    // -3, -6, -9, and a minimum begun at 0 would stay 0 for 10, 20, 60. Cell (1,2) checks
    // fractions: (0.5 + 0.5 + 2) / 3 = 1.
    const std::vector<CellSteps> cells = {
        {1, 1, {2, -1, 5}, 2, -1, 5},     {1, 2, {0.5, 0.5, 2}, 1, 0.5, 2},
        {2, 1, {10, 20, 60}, 30, 10, 60}, {2, 3, {-3, -6, -9}, -6, -9, -3},
        {2, 4, {7, 7, 7}, 7, 7, 7},
    };
    Matrix data = grid();
    setEnd({2005, 3, 1, 3});
    object.registerGrid(4, "out/q.grd", data, nullptr, 1, "q", 351, 1, kRows);
    for (int step = 0; step < 3; ++step) {
        // Filling everything with 99 first makes a cell that wrongly takes part stand out in the
        // results; the loop below then overwrites the five cells that do take part.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) data[r][c] = 99;  // cells outside the zones
        for (const CellSteps& cell : cells) data[cell.row][cell.col] = cell.values[step];
        call(4, {2005, 3, 1, step + 1});
    }
    // Stops the test on a mismatch, because the lines below index the writes by position. The
    // third call yields four: the grid, then minimum, maximum and mean.
    ASSERT_EQ(object.texts(), (std::vector<std::string>{"G out/q.grd", "M out/q.min", "M out/q.max",
                                                        "M out/q.mit"}));
    const auto& min = object.writes[1];
    const auto& max = object.writes[2];
    const auto& mean = object.writes[3];
    for (const CellSteps& cell : cells) {
        SCOPED_TRACE(std::to_string(cell.row) + "," + std::to_string(cell.col));
        EXPECT_DOUBLE_EQ(at(mean, cell.row, cell.col), cell.mean);
        EXPECT_EQ(at(min, cell.row, cell.col), cell.min);
        EXPECT_EQ(at(max, cell.row, cell.col), cell.max);
    }
    for (const auto* w : {&min, &max, &mean}) {
        EXPECT_EQ(at(*w, 2, 2), kNodata);  // in the range, outside the zones
        EXPECT_EQ(at(*w, 1, 3), 0);        // outside the range: never touched
        EXPECT_EQ(at(*w, 3, 1), 0);
    }
    // After the mean is written the sum restarts.
    EXPECT_EQ(table[4].stepCount, 0);
    EXPECT_EQ(table[4].sumGrid[1][1], 0);
}

TEST_F(GridOutputsTest, TensNineAccumulatesWithoutWriting) {
    Matrix data = grid(2.5);
    setEnd({2005, 3, 1, 4});
    object.registerGrid(4, "out/q.grd", data, nullptr, 1, "q", 90, 1, kRows);
    // Hour 4 is the end of the run, and even there tens 9 writes nothing. The accumulator is
    // therefore read from the table: 4 steps of 2.5 give 10.
    for (long hour = 1; hour <= 4; ++hour) EXPECT_TRUE(call(4, {2005, 3, 1, hour}).empty());
    EXPECT_EQ(table[4].stepCount, 4);
    EXPECT_EQ(table[4].sumGrid[2][3], 10);
    EXPECT_EQ(table[4].sumGrid[2][2], kNodata);
}

// A cell of another region does not take part in a call limited to the own region.
TEST_F(GridOutputsTest, OwnRegionOnlyLeavesOtherRegionsOut) {
    // Changed after registration, which works because the table refers to the same matrix. Cells
    // (2,3) and (2,4) share a zone, so the region is the one thing that separates their results.
    regions[2][4] = 1;
    Matrix data = grid(3);
    setEnd({2005, 3, 1, 1});
    object.registerGrid(4, "out/q.grd", data, nullptr, 1, "q", 10, 1, kRows);
    call(4, {2005, 3, 1, 1});
    const RecordingObject::Write& sum = onlyWrite();
    EXPECT_EQ(at(sum, 2, 3), 3);
    EXPECT_EQ(at(sum, 2, 4), kNodata);
}

// Checks both that the level reaches the grid and that this happens before the sum is formed,
// since the sum written by the same call must already contain the copied value.
TEST_F(GridOutputsTest, StackLevelOneIsCopiedUnlessSwitchedOff) {
    Matrix3d stack = object.matrix3d(1, kRows, 1, kCols, 2, 0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            // Levels 0 and 2 hold 100 and 200 so that copying the wrong level shows at once; level
            // 1 encodes its cell, giving 23 at (2,3).
            stack[r][c][0] = 100;
            stack[r][c][1] = 10 * r + c;
            stack[r][c][2] = 200;
        }
    setEnd({2005, 3, 1, 1});
    for (int off : {0, 1}) {
        SCOPED_TRACE(off);
        // A new matrix for each pass, since the first pass overwrites its cells with stack values
        // and the second must find -1 untouched.
        Matrix data = grid(-1);
        object.registerGrid(4, "out/s.grd", data, stack, 2, "s", 10, 1, kRows);
        table[4].stackCopyOff = off;
        call(4, {2005, 3, 1, 1});
        EXPECT_EQ(data[2][3], off ? -1 : 23);
        EXPECT_EQ(data[2][2], -1);  // outside the zones
        EXPECT_EQ(data[1][3], -1);  // outside the range
        // The sum of one step shows which value was accumulated: 12 from the stack at (1,2), or
        // the grid's own -1 when copying is off.
        EXPECT_EQ(at(onlyWrite(), 1, 2), off ? -1 : 12);
        object.freeGrid(4);
        table[4] = gridrecord{};
    }
    // The stack is not in owned, and both passes register the same one, so it is freed here once,
    // after the last freeGrid.
    object.freeMatrix3d(stack, 1, kRows);
}

// Vegetation period: a cell counts while VegetationStart >= 0 and VegetationStop <= 0 and
// its value is not nodata. Per cell of row 2 (columns 1, 3, 4) over four steps:
// start -1 0 1 2 and stop 1 0 -1 1: steps 2 and 3 count.
TEST_F(GridOutputsTest, VegetationPeriodSumAndMean) {
    struct Case {
        int code;
        std::string outname, layer, expectedName;
    };
    // Codes 1000 and 5000 expect the same sum file, 2000 a mean. The layer in the file name
    // selects the companion grids: "_Layer_2" uses those ending in 2, a name without it those
    // ending in 1. The year 2024 appears as 0024.
    const std::vector<Case> cases = {
        {1000, "out/etr.grd", "1", "M out/etr_0024_vegper.sum"},
        {5000, "out/etr.grd", "1", "M out/etr_0024_vegper.sum"},
        {2000, "out/etr_Layer_2.grd", "2", "M out/etr_Layer_2_0024_vegper.mit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Matrix start = grid(), stop = grid(), duration = grid(2), data = grid();
        duration[2][4] = 0;  // no days: the mean is nodata
        object.registerGrid(5, "vs", start, nullptr, 1, "VegetationStart" + c.layer, 0, 1, kRows);
        object.registerGrid(6, "ve", stop, nullptr, 1, "VegetationStop" + c.layer, 0, 1, kRows);
        object.registerGrid(7, "vd", duration, nullptr, 1, "VegetationDuration" + c.layer, 0, 1,
                            kRows);
        object.registerGrid(4, c.outname, data, nullptr, 1, "etr", c.code, 1, kRows);
        setEnd({2030, 1, 1, 0});
        // Reset first: 0 at taking-part cells, nodata at the rest of the range.
        table[4].vegPeriodReset = 1;
        const double startValues[4] = {-1, 0, 1, 2}, stopValues[4] = {1, 0, -1, 1};
        // The values 1000 and 2000 fall on the steps outside the period, so one wrongly counted
        // step would swamp the expected sum 3 + 5 = 8.
        const double values[4] = {1000, 3, 5, 2000};
        for (int step = 0; step < 4; ++step) {
            for (int col : {1, 3, 4}) {
                start[2][col] = startValues[step];
                stop[2][col] = stopValues[step];
                data[2][col] = values[step];
            }
            // Must follow the column loop, which has just given column 3 the ordinary value. The
            // third step becomes nodata there, leaving a sum of 3 at (2,3).
            data[2][3] = step == 2 ? kNodata : values[step];  // nodata does not count
            // The write is asked for by a flag on the record, not by a date. Setting it on the
            // last step leaves the first three calls silent, and the call clears it, as the check
            // after the loop shows.
            if (step == 3) table[4].vegPeriodWrite = 1;
            const auto written = call(4, {2024, 6, step + 1, 12});
            if (step < 3) {
                EXPECT_TRUE(written.empty());
            }
            EXPECT_EQ(table[4].vegPeriodReset, 0);
        }
        EXPECT_EQ(table[4].vegPeriodWrite, 0);
        const RecordingObject::Write& w = onlyWrite();
        EXPECT_EQ(w.text, c.expectedName);
        const bool mean = c.code == 2000;
        // The mean divides by the VegetationDuration grid, not by the number of counted steps: 8 /
        // 2 = 4 at (2,1), and 3 / 2 = 1.5 at (2,3) although just one step counted there.
        EXPECT_DOUBLE_EQ(at(w, 2, 1), mean ? 4.0 : 8.0);
        EXPECT_DOUBLE_EQ(at(w, 2, 3), mean ? 1.5 : 3.0);
        // The sum does not use the duration, so it is 8 here as well; the mean has a duration of 0
        // and must give nodata, not a division result.
        EXPECT_EQ(at(w, 2, 4), mean ? kNodata : 8.0);
        EXPECT_EQ(at(w, 2, 2), kNodata);
        EXPECT_FALSE(std::isnan(at(w, 2, 4)) || std::isinf(at(w, 2, 4)));
        // A reset restarts the sum.
        table[4].vegPeriodReset = 1;
        // Start and stop still hold 2 and 1 from the fourth step, so the cell does not count in
        // this call and the 0 set by the reset remains visible.
        call(4, {2024, 6, 5, 12});
        EXPECT_EQ(table[4].vegPeriodGrid[2][1], 0);
        EXPECT_EQ(table[4].vegPeriodGrid[2][2], kNodata);
        // The companion grids go as well, so that the next case, which may use another layer,
        // finds just the ones it registers.
        for (int p : {4, 5, 6, 7}) {
            object.freeGrid(p);
            table[p] = gridrecord{};
        }
    }
}

// The grid name carries no layer, so the lookup falls to layer 1, and the message on the console
// must name the grid that was sought.
TEST_F(GridOutputsTest, MissingVegetationGridIsFatal33) {
    object.registerGrid(4, "out/etr.grd", grid(), nullptr, 1, "etr", 1000, 1, kRows);
    setEnd({2030, 1, 1, 0});
    const int code = codeOf([&] { call(4, {2024, 6, 1, 12}); });
    EXPECT_EQ(code, 33);
    EXPECT_NE(console.str().find("VegetationStart1 not found in memory"), std::string::npos);
}

// Like NamingCase, but without an hour shift or registration writes.
struct StackCase {
    const char* label;
    int code;
    std::string fileName;
    Date end;
    std::vector<Call> calls;
};

// Stack files react to the units digit in these cases: 1 to 5 behave as for grids, while 6 and a
// code with tens alone write nothing. Stamped names keep at most four characters of the stem,
// "soilmoisture" becoming "soil", but the directory stays and the unstamped name is left whole.
TEST_F(GridOutputsTest, StackOutputNames) {
    const std::vector<StackCase> cases = {
        {"units 1 every call",
         1,
         "soilmoisture.stk",
         kEnd,
         {{{2005, 3, 1, 12}, {"S soilmoisture.stk"}}}},
        {"units 2 stamps at most four characters",
         2,
         "soilmoisture.stk",
         kEnd,
         {{{2005, 3, 1, 12}, {"S soil_20050301.012"}},
          {{2005, 3, 1, 12}, {"S soil_20050301.012_001"}},
          {{2005, 3, 2, 0}, {"S soil_20050302.000", "S soilmoisture.stk"}}}},
        {"units 2 with a short stem and a directory",
         2,
         "out/ab.stk",
         kEnd,
         {{{2005, 3, 1, 12}, {"S out/ab_20050301.012"}}}},
        {"units 3 at the run end",
         3,
         "s.stk",
         kEnd,
         {{{2005, 3, 1, 12}, {}}, {{2005, 3, 2, 0}, {"S s.stk"}}}},
        {"units 4 at day ends",
         4,
         "s.stk",
         kEnd,
         {{{2005, 3, 1, 12}, {}}, {{2005, 3, 1, 24}, {"S s.stk"}}}},
        {"units 5 at day ends and the run end",
         5,
         "snowpack.stk",
         {2005, 3, 1, 24},
         {{{2005, 3, 1, 12}, {}}, {{2005, 3, 1, 24}, {"S snow_20050301.024", "S snowpack.stk"}}}},
        {"units 6 writes no stack", 6, "s.stk", kEnd, {{{2005, 3, 2, 0}, {}}}},
        {"tens only writes no stack", 10, "s.stk", kEnd, {{{2005, 3, 2, 0}, {}}}},
    };
    Matrix3d stack = object.matrix3d(1, kRows, 1, kCols, 2, 0);
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.label);
        setEnd(c.end);
        object.registerGrid(4, c.fileName, grid(), stack, 2, "stack", c.code, 1, kRows);
        for (const Call& k : c.calls) {
            setDate(k.date);
            // Done by hand here because call() goes through writeGridOutputs, while stacks have
            // their own method.
            object.writes.clear();
            object.writeStackOutputs(4);
            EXPECT_EQ(object.texts(), k.expected);
        }
        object.freeGrid(4);
        table[4] = gridrecord{};
    }
    object.freeMatrix3d(stack, 1, kRows);
}

// The values of an ASCII grid file after its six header lines, row by row.
std::vector<double> asciiValues(const std::string& path) {
    std::istringstream in(testsupport::readFile(path));
    std::string word;
    // Each header line is a keyword and a number, so six lines make 12 words to skip.
    for (int i = 0; i < 12; ++i) in >> word;
    std::vector<double> values;
    // Reading stops at the first word that is no number or at the end of the file, so callers
    // check the count before they index.
    double v;
    while (in >> v) values.push_back(v);
    return values;
}

class RealFilesTest : public OutputsFixture<FileObject> {
  protected:
    // Code 351 over ten hourly steps; step t has the value t * (row + col) at every cell.
    void runTenSteps() {
        // A new matrix for each run; the fixture keeps it, so a test may free position 4 and run
        // again.
        Matrix data = grid();
        // Hour 10 is both the end of the run and the last step, so the mean, minimum and maximum
        // files appear in the tenth call.
        setEnd({2005, 3, 1, 10});
        object.registerGrid(4, dir.file("q.asc"), data, nullptr, 1, "q", 351, 1, kRows);
        for (long t = 1; t <= 10; ++t) {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) data[r][c] = static_cast<double>(t * (r + c));
            setDate({2005, 3, 1, t});
            object.writeGridOutputs(4, 1, false);
        }
    }
};

// Mean (t = 1..10: 5.5 (r + c)), minimum (r + c) and maximum (10 (r + c)) at the cells
// of the model area, nodata at every other cell of the files.
TEST_F(RealFilesTest, MeanMinimumAndMaximumFiles) {
    // The files are read back as text, so the ASCII form is switched on and the double form off
    // before the first write.
    object.writeAsciiGrids = 1;
    object.writeDoubleGrids = 0;
    runTenSteps();
    // Repeats the zone layout of the fixture. Cells outside the column ranges, such as (1,3), are
    // expected as nodata in the file, although the recorded accumulators hold 0 there: the masked
    // writer makes the difference.
    const bool inArea[kRows][kCols] = {
        {true, true, false, false}, {true, false, true, true}, {false, false, false, false}};
    struct Expected {
        const char* file;
        double factor;
    };
    // For (2,4), r + c is 6, so the files must hold 33, 6 and 60.
    for (const Expected& e :
         {Expected{"q.mit", 5.5}, Expected{"q.min", 1}, Expected{"q.max", 10}}) {
        SCOPED_TRACE(e.file);
        const std::vector<double> values = asciiValues(dir.file(e.file));
        ASSERT_EQ(values.size(), static_cast<size_t>(kRows * kCols));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                EXPECT_DOUBLE_EQ(values[static_cast<size_t>((r - 1) * kCols + c - 1)],
                                 inArea[r - 1][c - 1] ? e.factor * (r + c) : kNodata)
                    << r << "," << c;
    }
    // The grid itself holds the last step.
    const std::vector<double> last = asciiValues(dir.file("q.asc"));
    ASSERT_EQ(last.size(), static_cast<size_t>(kRows * kCols));
    // 10 * (1 + 1) = 20 for the first cell and 10 * (3 + 4) = 70 for the last. The latter lies
    // outside the area but keeps its value, since the grid itself is written unmasked.
    EXPECT_EQ(last[0], 20);
    EXPECT_EQ(last[11], 70);
}

TEST_F(RealFilesTest, FilesDoNotDependOnTheThreadCount) {
    std::vector<std::string> contents[2];
    // Five threads are more than the three rows, so some may get no work when rows are shared out.
    const int threads[2] = {1, 5};
    for (int i = 0; i < 2; ++i) {
        omp_set_num_threads(threads[i]);
        runTenSteps();
        // Read before the next pass, which writes to the same file names. The comparison is on the
        // whole text, so even a last digit changed by another summing order would fail.
        for (const char* f : {"q.mit", "q.min", "q.max"})
            contents[i].push_back(testsupport::readFile(dir.file(f)));
        object.freeGrid(4);
        table[4] = gridrecord{};
    }
    // Sets the thread count to the number of processors, so that the 5 does not carry over to
    // tests run later in the same process.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(contents[0], contents[1]);
}

}  // namespace
