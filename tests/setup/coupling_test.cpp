// External coupling: the "[ExternalCoupling]" settings, name resolution, taking over the
// external grids with each rename code, the interval sums, means and totals, the
// statistics files, the interval rules, and a coupled run against a played external model.
#include "setup/coupling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The fixture writes a small control file, builds a fresh settings reader on it and registers
// hand-made matrices and statistic views. Each test then drives the reader in one fixed order:
// read the section, resolve its names, and only then take over grids or sum and write outputs.
// Files in a temporary folder stand for the exchange with the partner program, so results are
// checked through their presence, names and contents. The last test runs both sides at once, in
// two threads that meet only through semaphore files until they are joined.
constexpr int kCols = 3;
constexpr int kRows = 2;
constexpr double kNodata = -9999;

// An ASCII grid of the test geometry (3 x 2 cells of size 1 at 0/0) with one value.
std::string asciiGrid(double value) {
    // Default stream formatting keeps six significant digits, enough for the short values used
    // here; the same function later gives the expected text when a renamed file is compared with
    // what was written.
    std::ostringstream text;
    text << "ncols\t3\nnrows\t2\nxllcorner\t0\nyllcorner\t0\ncellsize\t1\nnodata_value\t-9999\n";
    for (int r = 0; r < kRows; ++r) text << value << "\t" << value << "\t" << value << "\n";
    return text.str();
}

// The values of an ASCII grid file, row by row.
std::vector<double> gridValues(const std::string& path) {
    // The result is a flat, zero-based list: with three columns, index 2 is cell 1/3, the one
    // outside the model area, and index 4 is cell 2/2.
    std::istringstream in(readFile(path));
    std::string word;
    double number = 0;
    // Each of the six header lines is a keyword and a number, so this leaves the stream at the
    // first cell value.
    for (int i = 0; i < 6; ++i) in >> word >> number;
    std::vector<double> values;
    while (in >> number) values.push_back(number);
    return values;
}

class CouplingTest : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration, so dir and console must stay
    // declared before diag, which uses both.
    CouplingTest() : diag(console, dir.file("diag.xml"), 4) {}

    // A reader on a control file holding section, with the test geometry, the zone grid
    // (cell 1/3 outside the model area) and the grids "ext_in" and "model_out".
    defaultini& readerFor(const std::string& section) {
        // The section under test sits between two others, so the reader has to find its start and
        // stop at its end. The returned reference is good only until the next call, which replaces
        // the reader and all three matrices.
        writeFile(dir.file("run.ctl"), "[other]\n1 value\n" + section + "\n[end]\n");
        // Starting from -1 makes the check for 0 below prove that the constructor set the status.
        int status = -1;
        // A test may call this function several times. The matrices were made with the old reader,
        // so they are let go before it is destroyed by the assignment below.
        zones.reset();
        input.reset();
        output.reset();
        reader = std::make_unique<defaultini>(status, &diag, dir.file("run.ctl"), references, 200,
                                              2, &table);
        EXPECT_EQ(status, 0);
        defaultini& r = *reader;
        // No grid file is read here to supply the geometry, so it is set by hand, and before the
        // matrices and registrations that depend on it.
        r.ncols = kCols;
        r.nrows = kRows;
        r.firstRow = 1;
        r.lastRow = kRows;
        r.cellsize = 1;
        r.nodata = kNodata;
        r.zoneCount = 2;
        r.writeAsciiGrids = 1;
        zones = MatrixHolder(r, 1, kRows, kCols, kRows);
        input = MatrixHolder(r, 1, kRows, kCols, kRows);
        output = MatrixHolder(r, 1, kRows, kCols, kRows);
        // The array counts from 0 and the matrices from 1, hence the shift by one in the loop
        // below.
        const double codes[kRows][kCols] = {{1, 1, kNodata}, {2, 2, 2}};
        for (int row = 1; row <= kRows; ++row)
            for (int c = 1; c <= kCols; ++c) zones[row][c] = codes[row - 1][c - 1];
        r.registerGrid(1, dir.file("zones.asc"), zones.get(), nullptr, 1, "zonegrid", 0, 1, kRows);
        // The table receives the pointers of the fixture's own matrices. A test can therefore
        // change output directly and see in input what the reader took over.
        r.registerGrid(3, "", input.get(), nullptr, 1, "ext_in", 0, 1, kRows);
        r.registerGrid(4, "", output.get(), nullptr, 1, "model_out", 0, 1, kRows);
        return r;
    }

    // "[ExternalCoupling]" with the given interval letter, read grids, write grids and
    // statistics (each entry one line).
    std::string section(const std::string& letterLine, const std::vector<std::string>& reads,
                        const std::vector<std::string>& writes,
                        const std::vector<std::string>& stats) {
        // The order of the entries is the order in which the reader expects them. The words after
        // the values, such as "ticks" and "minutes", are filler that it has to skip.
        std::string s = "[ExternalCoupling]\n1 coupling on\n" + dir.file("sync.sem") +
                        " semaphore\n250 ticks\n" + letterLine + "\n60 minutes\n";
        // Each list is preceded by its length, taken from the vector, so count and entries agree;
        // the tests of broken sections write their text by hand instead.
        s += std::to_string(reads.size()) + " read grids\n";
        for (const std::string& g : reads) s += g + "\n";
        s += std::to_string(writes.size()) + " write grids\n";
        for (const std::string& g : writes) s += g + "\n";
        s += std::to_string(stats.size()) + " statistics\n";
        for (const std::string& g : stats) s += g + "\n";
        s += dir.file("inform.sem") + " inform file\nready content\n";
        return s;
    }

    // A statistics view of two zones and the total, registered in the reference table.
    void registerView(int index, const std::string& description) {
        // The view borrows rows of the fixture's arrays, so index must be 0, 1 or 2. Elements
        // count from 1: two zones, then the total as the third value, with element 0 unused.
        statisticview& v = references[index];
        v.valueCount = 3;
        v.lastValues = viewValues[index];
        v.couplingSums = viewSums[index];
        v.zoneCodes = viewCodes[index];
        v.description = description;
        viewCodes[index][1] = 101;
        viewCodes[index][2] = 102;
    }

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    // One element more than the 200 passed to the reader, so that index 200 still lies inside the
    // array.
    statisticview references[201];
    double viewValues[3][4] = {};
    double viewSums[3][4] = {};
    long viewCodes[3][4] = {};
    std::unique_ptr<defaultini> reader;
    MatrixHolder zones, input, output;  // released before the reader
};

// Only the parsing is tested here. GWTableExtern is not in the grid table, which does no harm
// because names are looked up later, in findExternalEntities.
TEST_F(CouplingTest, SettingsAreReadFromTheSection) {
    defaultini& r = readerFor(section("D rest of the line",
                                      {dir.file("a.asc") + " ext_in 1 1",
                                       // An entry may run over several lines.
                                       dir.file("gw.asc") + "\nGWTableExtern\n0 2 rest"},
                                      {dir.file("out.asc") + " model_out Mean"},
                                      {dir.file("s.txt") + " precip SumTotal_D"}));
    r.GetCouplingParameters();
    EXPECT_TRUE(r.isCouplingActive());
    EXPECT_EQ(r.getSemaphoreFile(), dir.file("sync.sem"));
    EXPECT_EQ(r.getWaitInterval(), 250);
    EXPECT_EQ(r.getCouplingInterval(), 'D');
    EXPECT_EQ(r.getExternalTimeStep(), 60);
    ASSERT_EQ(r.externalReadGrids.size(), 2u);
    EXPECT_EQ(r.externalReadGrids[1].fileName, dir.file("gw.asc"));
    EXPECT_EQ(r.externalReadGrids[1].internalName, "GWTableExtern");
    EXPECT_EQ(r.externalReadGrids[1].fillCode, 0);
    EXPECT_EQ(r.externalReadGrids[1].renameCode, 2);
    EXPECT_TRUE(r.hasExternalGWTable());
    ASSERT_EQ(r.externalWriteGrids.size(), 1u);
    EXPECT_EQ(r.externalWriteGrids[0].code, "Mean");
    // The buffer for a mean exists as soon as the section is read, before the entry is tied to a
    // grid.
    EXPECT_TRUE(r.externalWriteGrids[0].accumulator);
    ASSERT_EQ(r.externalStatistics.size(), 1u);
    EXPECT_EQ(r.externalStatistics[0].entityName, "precip");
    EXPECT_EQ(r.getInformFile(), dir.file("inform.sem"));
    EXPECT_EQ(r.getInformContent(), "ready");
}

// An expected code of 0 means that reading raises no error. Code 17 belongs to a value that is not
// a number, code 10 to a missing or unacceptable entry.
TEST_F(CouplingTest, CouplingOffAndSectionErrors) {
    struct Case {
        const char* name;
        std::string text;
        int code;
        bool active;
    };
    // A complete section with empty lists. The case for mode 2 reuses its text from " coupling"
    // on, so the two sections differ in the mode digit alone.
    const std::string good = section("I", {}, {}, {});
    const std::vector<Case> cases = {
        {"no section", "", 0, false},
        // With mode 0 nothing else is read.
        {"mode 0", "[ExternalCoupling]\n0 off\nnot a number\n", 0, false},
        {"mode 2 reads but stays off",
         "[ExternalCoupling]\n2" + good.substr(good.find(" coupling")), 0, false},
        {"mode 1", good, 0, true},
        {"interval with a leading blank", section(" D", {}, {}, {}), 10, false},
        {"unknown interval letter", section("X", {}, {}, {}), 10, false},
        {"wait interval unreadable", "[ExternalCoupling]\n1\n" + dir.file("sync.sem") + "\nsoon\n",
         17, false},
        {"read grid without rename code",
         "[ExternalCoupling]\n1\nsync\n100\nI\n60\n1\na.asc ext_in 0\n", 10, false},
        {"write grid without code", "[ExternalCoupling]\n1\nsync\n100\nI\n60\n0\n1\nout.asc\n", 10,
         false},
        {"statistic without code", "[ExternalCoupling]\n1\nsync\n100\nI\n60\n0\n0\n1\ns.txt\n", 10,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaultini& r = readerFor(c.text);
        EXPECT_EQ(codeOf([&] { r.GetCouplingParameters(); }), c.code);
        // A section that fails to read ends the run; the switch matters only without error.
        if (c.code == 0) {
            EXPECT_EQ(r.isCouplingActive(), c.active);
        }
    }
    // The console collects the output of all cases above, so this finds the message wherever in
    // the loop it was written.
    EXPECT_NE(console.str().find("error reading Coupling Mode (I, H, D, M or Y) for external gw "
                                 "table grid defaults\npossible reason: parameter missing"),
              std::string::npos);

    defaultini& r = readerFor(good);
    // The same section was read without error in the loop, so the code 1009 comes from the process
    // count alone.
    r.processCount = 2;
    EXPECT_EQ(codeOf([&] { r.GetCouplingParameters(); }), 1009);
}

// A statistic is found by the start of its description: "air_temperature" matches "air
// temperature_submodel:meteo" once the blank counts as an underscore. The suffix need not be
// given.
TEST_F(CouplingTest, NamesAreResolvedOrRefused) {
    registerView(0, "precipitation grid_submodel:defaults");
    registerView(1, "air temperature_submodel:meteo");
    defaultini& r = readerFor(
        section("I", {dir.file("a.asc") + " ext_in 0 2"}, {dir.file("o.asc") + " model_out Sum"},
                // Listed in the order opposite to the table; blanks count as "_".
                {dir.file("t.txt") + " air_temperature Mean",
                 dir.file("p.txt") + " precipitation_grid Sum"}));
    r.GetCouplingParameters();
    r.findExternalEntities(references, 200);
    // The entry holds the address of the registered matrix and no copy, so a grid read later lands
    // directly in the model's data.
    EXPECT_EQ(r.externalReadGrids[0].data, input.get());
    EXPECT_EQ(r.externalWriteGrids[0].data, output.get());
    EXPECT_EQ(r.externalStatistics[0].view, &references[1]);
    EXPECT_EQ(r.externalStatistics[1].view, &references[0]);

    struct Case {
        std::vector<std::string> reads, writes, stats;
        int code;
    };
    // The first name differs from the registered one only in the case of a letter, the second only
    // by extra letters at its end; both must fail. Each of the three lists has its own code, so
    // the message can say which one is wrong.
    const std::vector<Case> cases = {
        {{"a.asc Ext_in 0 2"}, {}, {}, 1003},
        {{}, {"o.asc model_output Sum"}, {}, 1004},
        {{}, {}, {"s.txt humidity Sum"}, 1005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        defaultini& bad = readerFor(section("I", c.reads, c.writes, c.stats));
        // Reading stays outside codeOf, so that an error in the section itself cannot pass for the
        // expected failure to resolve a name.
        bad.GetCouplingParameters();
        EXPECT_EQ(codeOf([&] { bad.findExternalEntities(references, 200); }), c.code);
    }
}

// Three files feed the same grid and differ in the last number of their entry: 1 moves the file to
// a stamped name, 0 deletes it and 2 leaves it in place.
TEST_F(CouplingTest, ExternalGridsAreTakenOverByRenameCode) {
    defaultini& r = readerFor(
        section("I",
                {dir.file("moved.asc") + " ext_in 0 1", dir.file("deleted.asc") + " ext_in 0 0",
                 dir.file("kept.asc") + " ext_in 0 2"},
                {}, {}));
    r.GetCouplingParameters();
    r.findExternalEntities(references, 200);
    writeFile(dir.file("moved.asc"), asciiGrid(1));
    writeFile(dir.file("deleted.asc"), asciiGrid(2));
    writeFile(dir.file("kept.asc"), asciiGrid(3.5));
    // The semaphore has to exist before the call, which removes it at its end as the sign that the
    // grids are consumed.
    writeFile(dir.file("sync.sem"), "go");
    EXPECT_EQ(r.readExternalGrids(2003, 7, 14, 6), 0);
    EXPECT_EQ(input[2][3], 3.5);  // the last grid read wins

    EXPECT_FALSE(fs::exists(dir.file("moved.asc")));
    int movedCount = 0;
    // The new name is the old one with year, month, day and hour, padded with zeros. The digits
    // after it cannot be foreseen, so the folder is searched for the prefix.
    const std::string prefix = "moved.asc_2003_07_14_06_";
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        ++movedCount;
        const std::string ticks = name.substr(prefix.size());
        EXPECT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(readFile(entry.path().string()), asciiGrid(1));
    }
    EXPECT_EQ(movedCount, 1);
    EXPECT_FALSE(fs::exists(dir.file("deleted.asc")));
    EXPECT_TRUE(fs::exists(dir.file("kept.asc")));
    EXPECT_FALSE(fs::exists(dir.file("sync.sem")));

    // Without the semaphore file the interval cannot be closed.
    writeFile(dir.file("moved.asc"), asciiGrid(1));
    // kept.asc is still there from the first round. With these two files restored, the semaphore
    // is the only thing missing, and the failure can be traced to it.
    writeFile(dir.file("deleted.asc"), asciiGrid(2));
    EXPECT_EQ(codeOf([&] { r.readExternalGrids(2003, 7, 14, 7); }), 1001);
}

TEST_F(CouplingTest, ExternalGridWithWrongGeometryEndsTheRun) {
    defaultini& r = readerFor(section("I", {dir.file("wide.asc") + " ext_in 0 0"}, {}, {}));
    r.GetCouplingParameters();
    r.findExternalEntities(references, 200);
    std::string wide = asciiGrid(1);
    // Seven characters are the word, the tab and the digit. Only the header changes and the rows
    // keep three values, so the declared column count is what gets refused.
    wide.replace(wide.find("ncols\t3"), 7, "ncols\t4");
    writeFile(dir.file("wide.asc"), wide);
    writeFile(dir.file("sync.sem"), "go");
    // The entry has rename code 0, so a successful call would have deleted the grid file; that it
    // still exists afterwards shows that the error came first.
    EXPECT_EQ(codeOf([&] { r.readExternalGrids(2003, 7, 14, 6); }), 24);
    // Nothing was taken over: the grid file and the semaphore stay for inspection.
    EXPECT_TRUE(fs::exists(dir.file("wide.asc")));
    EXPECT_TRUE(fs::exists(dir.file("sync.sem")));
    EXPECT_EQ(input[1][1], 0);
}

// All four written grids come from the same matrix and differ only in their code, so one run of
// step values shows the codes side by side. In the two intervals the sums are 10 and 26, the means
// 2.5 and 6.5.
TEST_F(CouplingTest, IntervalSumsMeansAndTotals) {
    registerView(0, "precipitation_submodel:defaults");
    registerView(1, "temperature_submodel:defaults");
    // Longer than the 100 characters that a statistics file shows of a description; the short
    // entry name xxxxx still finds it.
    registerView(2, std::string(120, 'x') + "_submodel:defaults");
    const std::string sum = dir.file("sum.asc"), mean = dir.file("mean.asc"),
                      total = dir.file("total.asc"), now = dir.file("now.asc");
    defaultini& r = readerFor(section(
        "D", {},
        {sum + " model_out Sum", mean + " model_out Mean", total + " model_out SumTotal_DM",
         now + " model_out current"},
        {dir.file("p_sum.txt") + " precipitation Sum", dir.file("t_mean.txt") + " temperature Mean",
         dir.file("x_total.txt") + " xxxxx SumTotal"}));
    r.GetCouplingParameters();
    r.findExternalEntities(references, 200);

    // Two intervals of four steps with step values 1..4, then 5..8.
    for (int interval = 0; interval < 2; ++interval) {
        for (int k = 1; k <= 4; ++k) {
            // The values run on through both intervals, 1 to 4 and then 5 to 8. A sum not cleared
            // in between would give 36 instead of 26.
            const double v = 4 * interval + k;
            for (int row = 1; row <= kRows; ++row)
                for (int c = 1; c <= kCols; ++c) output[row][c] = v;
            for (int i = 0; i < 3; ++i) {
                viewValues[i][1] = v;
                // The factor of ten keeps the zones apart, so swapped columns would show in the
                // files.
                viewValues[i][2] = 10 * v;
                viewValues[i][3] = 99;  // the total column is never written
            }
            // The closing step must not be added separately: writeSumTotals counts it itself
            // before it writes. Calling both would count the fourth value twice.
            if (k < 4)
                r.sumExternalOutputs();
            else if (interval == 0)
                r.writeSumTotals(14, 7, 2003, true, false, false);
            else
                r.writeSumTotals(15, 7, 2003, true, true, false);
        }
        const double first = 4 * interval + 1;
        const double stepSum = 4 * first + 6;                // v1 + v2 + v3 + v4
        const double runningTotal = interval == 0 ? 4 : 12;  // last steps only: 4, 4 + 8
        SCOPED_TRACE(interval);
        const std::vector<double> expectedSum = {stepSum, stepSum, kNodata,
                                                 stepSum, stepSum, stepSum};
        EXPECT_EQ(gridValues(sum), expectedSum);
        EXPECT_EQ(gridValues(mean)[0], stepSum / 4);
        EXPECT_EQ(gridValues(mean)[2], kNodata);
        EXPECT_EQ(gridValues(total)[4], runningTotal);
        // Index 2 is the cell outside the model area. Sum and mean give nodata there, while a
        // current grid passes on the value it holds.
        EXPECT_EQ(gridValues(now)[2], first + 3);  // the current grid as it is
        // No month has ended at the first interval end.
        if (interval == 0) {
            EXPECT_FALSE(fs::exists(dir.file("SumTotal_EndOf_Month_2003_07_total.asc")));
        }
        std::ostringstream p, t;
        p << "precipitation_submodel:defaults; 2 zones\n101\t" << stepSum << "\n102\t"
          << 10 * stepSum << "\n";
        t << "temperature_submodel:defaults; 2 zones\n101\t" << stepSum / 4 << "\n102\t"
          << 10 * stepSum / 4 << "\n";
        // The whole content is compared, which also shows that the file is replaced at each
        // interval end and not extended.
        EXPECT_EQ(readFile(dir.file("p_sum.txt")), p.str());
        EXPECT_EQ(readFile(dir.file("t_mean.txt")), t.str());
        // A running total over every step; a long description is cut to 100 characters.
        const double all = interval == 0 ? 10 : 36;
        // Unlike the total of a grid, which adds only the closing step of each interval, that of a
        // statistic adds all steps: 1 + 2 + 3 + 4 = 10, then 36 after the second interval.
        EXPECT_EQ(readFile(dir.file("x_total.txt")),
                  std::string(100, 'x') + "...; 2 Gebiete\n101\t" + std::to_string(int(all)) +
                      "\n102\t" + std::to_string(int(10 * all)) + "\n");
    }
    // Day files at both day ends, the month file at the second only, never a year file.
    EXPECT_EQ(gridValues(dir.file("SumTotal_EndOf_Day_2003_07_14_total.asc"))[0], 4);
    // The value 12 is 4 + 8: writing a day file does not set the total back to zero.
    EXPECT_EQ(gridValues(dir.file("SumTotal_EndOf_Day_2003_07_15_total.asc"))[0], 12);
    EXPECT_EQ(gridValues(dir.file("SumTotal_EndOf_Month_2003_07_total.asc"))[0], 12);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("EndOf_Year"), std::string::npos);
}

TEST_F(CouplingTest, StatisticsFileThatCannotBeWrittenStopsTheRun) {
    registerView(0, "precipitation_submodel:defaults");
    defaultini& r =
        readerFor(section("I", {}, {}, {dir.file("missing-folder") + "/p.txt precipitation Sum"}));
    r.GetCouplingParameters();
    r.findExternalEntities(references, 200);
    // None of the three period flags is set, yet the statistics file is due, because it is written
    // at each interval end.
    EXPECT_EQ(codeOf([&] { r.writeSumTotals(14, 7, 2003, false, false, false); }), 1002);
    EXPECT_NE(console.str().find("cannot write the statistics file " + dir.file("missing-folder")),
              std::string::npos);
}

// Dates are given as hour, day, month and year. The rules compare a step with the start of the
// interval, and the letter says which part of the date must have changed.
TEST(CouplingIntervals, StartsAndEnds) {
    const ModelDate before = ModelDate::all(-1);
    const ModelDate start{6, 14, 7, 2003};
    const ModelDate sameDay{7, 14, 7, 2003};
    const ModelDate nextDay{0, 15, 7, 2003};
    const ModelDate nextMonth{0, 1, 8, 2003};
    struct Case {
        char letter;
        ModelDate date;
        bool starts;
    };
    // For example, "M" stays in its interval from 14 to 15 July and starts a new one on 1 August,
    // while "Y" does not. The unknown letter "X" starts none.
    const Case cases[] = {
        {'I', sameDay, true},    {'H', sameDay, true},  {'D', sameDay, false},
        {'D', nextDay, true},    {'M', nextDay, false}, {'M', nextMonth, true},
        {'Y', nextMonth, false}, {'X', nextDay, false}, {'D', start, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.letter << " " << c.date.hour);
        EXPECT_EQ(coupling::intervalStarts(c.letter, start, c.date), c.starts);
        // An interval ends when the next step would start a new one, so both functions must agree
        // for the same pair of dates. The end of the run closes it whatever the letter, even "X".
        EXPECT_EQ(coupling::intervalEnds(c.letter, false, start, c.date), c.starts);
        EXPECT_TRUE(coupling::intervalEnds(c.letter, true, start, c.date));
    }
    // The first step always starts an interval.
    for (char letter : {'I', 'H', 'D', 'M', 'Y'})
        EXPECT_TRUE(coupling::intervalStarts(letter, before, start));

    const coupling::PeriodEnds dayOnly = coupling::periodEnds(false, start, nextDay);
    EXPECT_TRUE(dayOnly.day);
    EXPECT_FALSE(dayOnly.month);
    EXPECT_FALSE(dayOnly.year);
    // The date has moved by only one hour, so all three flags come from the end of the run.
    const coupling::PeriodEnds runEnd = coupling::periodEnds(true, start, sameDay);
    EXPECT_TRUE(runEnd.day && runEnd.month && runEnd.year);
}

// The link points to a file that does not exist. Writing through it would create that file, so its
// absence afterwards proves that the link was not followed.
TEST(CouplingSemaphore, WrittenWholeUnderItsTargetName) {
    TempDir d;
    // A link planted under the temporary name is neither followed nor replaced.
    fs::create_symlink(d.file("victim"), d.file(coupling::kTemporarySemaphore));
    EXPECT_TRUE(coupling::writeSemaphoreFile(d.file("inform.sem"), "ready"));
    EXPECT_EQ(readFile(d.file("inform.sem")), "ready");
    EXPECT_FALSE(fs::exists(d.file("victim")));
    // The iterator counts the link itself although its target is missing. Link and inform file
    // make two, so no other temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator{}), 2);
    // A folder that does not exist is reported by the return value and not by an exception.
    EXPECT_FALSE(coupling::writeSemaphoreFile(d.file("missing/inform.sem"), "ready"));
}

// The external model of the coupled run: per interval it writes its grids and the
// synchronisation file, then waits for the model's inform file and reads the outputs.
struct ExternalModel {
    // It runs in its own thread and makes no test assertions there; results are gathered in these
    // members, which the test reads after joining the thread.
    std::string directory;
    int intervals = 0;
    std::vector<double> means;         // the model's mean output grid, first cell
    std::vector<std::string> informs;  // content of each inform file
    std::vector<bool> renamedOk;       // rename codes 1, 0, 2 handled as asked
    bool timedOut = false;

    std::string file(const std::string& name) const { return directory + "/" + name; }

    // Polls every 5 ms, at most 2000 times, so it gives up after roughly ten seconds and a broken
    // exchange ends the test instead of hanging it. The test uses it for the model's side too.
    static bool waitFor(const std::string& path) {
        for (int i = 0; i < 2000; ++i) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void run() {
        for (int k = 0; k < intervals; ++k) {
            const double value = 10 * (k + 1);
            // The grids must be finished before the synchronisation file appears, since that file
            // tells the model it may read them.
            writeFile(file("a.asc"), asciiGrid(value));
            writeFile(file("b.asc"), asciiGrid(value));
            writeFile(file("c.asc"), asciiGrid(value));
            // The synchronisation file appears complete, in one move.
            writeFile(file("sync.tmp"), "go");
            fs::rename(file("sync.tmp"), file("sync.sem"));
            if (!waitFor(file("inform.sem"))) {
                timedOut = true;
                return;
            }
            informs.push_back(readFile(file("inform.sem")));
            // The inform file promises that the outputs are complete, so the mean grid is read
            // only after it was seen.
            means.push_back(gridValues(file("mean.asc"))[0]);
            // Moved files pile up, one per interval, so k + 1 are expected. The folder holds still
            // during the count, because the model waits for the next synchronisation file.
            int moved = 0;
            for (const auto& entry : fs::directory_iterator(directory))
                if (entry.path().filename().string().rfind("a.asc_", 0) == 0) ++moved;
            renamedOk.push_back(moved == k + 1 && !fs::exists(file("a.asc")) &&
                                !fs::exists(file("b.asc")) && fs::exists(file("c.asc")));
            // Without this the next wait would find the old file at once and read the outputs of
            // the previous interval.
            fs::remove(file("inform.sem"));
        }
    }
};

class CoupledRunTest : public CouplingTest, public ::testing::WithParamInterface<char> {};

TEST_P(CoupledRunTest, ModelAndExternalModelRunInLockStep) {
    const char letter = GetParam();
    // Hourly steps: 3 steps for "I" (three intervals), two days of 24 steps for "D".
    std::vector<ModelDate> dates;
    if (letter == 'I')
        for (long h = 0; h < 3; ++h) dates.push_back({h, 14, 7, 2003});
    else
        for (long d = 14; d <= 15; ++d)
            for (long h = 0; h < 24; ++h) dates.push_back({h, d, 7, 2003});
    const int intervals = letter == 'I' ? 3 : 2;

    defaultini& r =
        readerFor(section(std::string(1, letter),
                          {dir.file("a.asc") + " ext_in 0 1", dir.file("b.asc") + " ext_in 0 0",
                           dir.file("c.asc") + " ext_in 0 2"},
                          {dir.file("mean.asc") + " model_out Mean"}, {}));
    r.GetCouplingParameters();
    r.findExternalEntities(references, 200);

    ExternalModel external{dir.path().string(), intervals, {}, {}, {}, false};
    // The thread uses external by reference, so external must outlive it and may be read only
    // after the join.
    std::thread partner([&] { external.run(); });

    // The application's interval rules, with the model's step in between; a wait that
    // times out ends the run.
    struct Lost {};
    // These are the values before the first step. The date of -1 makes that step start an
    // interval, and startInterval then replaces both variables with the reader's letter and the
    // step's date.
    char couplingInterval = 'I';
    ModelDate couplingStart = ModelDate::all(-1);
    bool lost = false;
    try {
        for (size_t i = 0; i < dates.size(); ++i) {
            const ModelDate& stepDate = dates[i];
            // The way of waiting is passed in as a function. Here it ignores the given wait time
            // and polls, and the exception leaves the whole loop when the file does not come.
            coupling::startInterval(r, couplingInterval, couplingStart, stepDate,
                                    [](const std::string& file, long) {
                                        if (!ExternalModel::waitFor(file)) throw Lost{};
                                    });
            EXPECT_EQ(couplingInterval, letter);
            // The model's step: its output is the external value plus the hour.
            for (int row = 1; row <= kRows; ++row)
                for (int c = 1; c <= kCols; ++c)
                    output[row][c] = input[row][c] + static_cast<double>(stepDate.hour);
            // The last step has no successor, so its own date is passed and the flag alone closes
            // the interval. Elsewhere the next date decides: with "D", hour 23 of the 14th closes
            // because hour 0 of the 15th follows.
            const bool endFlag = i + 1 == dates.size();
            const ModelDate& nextDate = endFlag ? stepDate : dates[i + 1];
            coupling::endInterval(r, couplingInterval, endFlag, couplingStart, nextDate,
                                  [](const std::string& target, const std::string& text) {
                                      EXPECT_TRUE(coupling::writeSemaphoreFile(target, text));
                                  });
        }
    } catch (const Lost&) {
        lost = true;
    }
    // The join must come before the assertions below: leaving the test with a running thread
    // object would terminate the program. After a lost wait it still returns, since the partner's
    // own wait is limited too.
    partner.join();

    ASSERT_FALSE(lost);
    ASSERT_FALSE(external.timedOut);
    // The count is checked with an assertion that leaves the test, as the loop below indexes the
    // lists up to it.
    ASSERT_EQ(external.means.size(), static_cast<size_t>(intervals));
    for (int k = 0; k < intervals; ++k) {
        SCOPED_TRACE(k);
        // "I": one step at hour k; "D": the mean of hours 0..23 is 11.5.
        const double hours = letter == 'I' ? k : 11.5;
        // For "I" the means are 10, 21 and 32, for "D" 21.5 and 31.5. A grid taken over one
        // interval late would be off by 10.
        EXPECT_DOUBLE_EQ(external.means[static_cast<size_t>(k)], 10 * (k + 1) + hours);
        EXPECT_EQ(external.informs[static_cast<size_t>(k)], "ready");
        EXPECT_TRUE(external.renamedOk[static_cast<size_t>(k)]);
    }
    EXPECT_FALSE(fs::exists(dir.file(coupling::kTemporarySemaphore)));
}

INSTANTIATE_TEST_SUITE_P(Intervals, CoupledRunTest, ::testing::Values('I', 'D'));

}  // namespace
