// Zonal statistics files: the layouts of the statistics codes, header and view, cell
// weights, directory handling, buffering across a flush and thread-independent zone sums.
#include "core/zonalstatistic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/memoryhandling.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

using testsupport::readFile;

// Three zones with codes 1, 2, 5 and area shares 0.2, 0.3, 0.5.
std::vector<zonerecord> threeZones() {
    // Index 0 is a filler: zones are numbered from 1 throughout, so three zones need four records,
    // and callers pass size() - 1 as the zone count.
    std::vector<zonerecord> z(4);
    const double codes[] = {0, 1, 2, 5}, shares[] = {0, 0.2, 0.3, 0.5};
    for (int i = 0; i < 4; ++i) {
        z[i].zonenwert = codes[i];
        z[i].rel = shares[i];
        // The nonzero start value makes clearing visible: a test that finds 0 knows the
        // constructor reset the record, and one that still finds 7 knows it was left alone.
        z[i].n = z[i].sx = z[i].RelCellSum = 7;  // cleared by the constructor
    }
    return z;
}

// Cell values per step and zone (zone-table index 1..3); zone 3 has no cell in steps 1-2.
// Step means: zone 1: 2, 6, 2, 4; zone 2: 4, 6, 3, 1; zone 3: -, -, 15, 20.
const std::vector<std::vector<std::vector<double>>> kSteps = {
    {{}, {1, 3}, {4}, {}},
    {{}, {5, 7}, {6}, {}},
    {{}, {2}, {2, 4}, {10, 20}},
    {{}, {4}, {0, 2}, {0, 40}},
};

// A data line formatted independently of the code under test.
std::string line(long day, long hour, const std::vector<double>& values, int precision) {
    // The buffer holds one field at a time, first the date and then each value, so the number of
    // zones in a line is not limited by its size.
    char buffer[128];
    // Month, day and hour are padded with a blank to two places: line(1, 6, {2, 4}, 3) gives 2005,
    // " 3", " 1", " 6", 2.000 and 4.000, separated by tabs.
    std::snprintf(buffer, sizeof buffer, "%2ld\t%2ld\t%2ld\t%2ld", 2005L, 3L, day, hour);
    std::string text = buffer;
    for (double v : values) {
        // A precision of 99 selects six significant digits instead of fixed decimals, so 8/3
        // becomes 2.66667 and 6 stays 6.
        if (precision < 99)
            std::snprintf(buffer, sizeof buffer, "\t%.*f", precision, v);
        else
            std::snprintf(buffer, sizeof buffer, "\t%.6g", v);
        text += buffer;
    }
    return text + "\n";
}

// One run of the layout test: the constructor arguments that vary, and the pieces from which the
// expected file is put together. The lines stand in file order.
struct LayoutCase {
    int statcode;
    int precision;
    std::vector<int> outputList;  // codes, without the leading count
    std::string codesHeader;      // zone columns of header line 1
    std::string sharesHeader;     // zone columns of header line 3
    std::vector<std::string> lines;
};

// Each column brings its own leading tab, so the string can be appended straight after the date
// columns, and an empty string stands for a layout without zone columns.
const std::string kAllCodes = "\t\"1\"\t\"2\"\t\"5\"";
const std::string kAllShares = "\t0.2000000\t0.3000000\t0.5000000";

// Expected values by hand. One step per line: zone means, total = sum of all values /
// number of cells (2.6667, 6, 7.6, 9.2). Two steps per line, means: zone 1 16/4 and 6/2,
// zone 2 10/2 and 8/4, zone 3 0 and 70/4, totals 26/6 and 84/10. Two steps per line,
// sums of the step means: zone 1 8 and 6, zone 2 10 and 4, zone 3 0 and 35, totals
// 26/3 and 16.8.
std::vector<LayoutCase> layoutCases() {
    // In these cases the remainder of the code after division by 1000 is the number of steps per
    // line, and the thousands choose the columns and the aggregation. 2002 writes means of two
    // steps for all zones, while 4002 writes sums of the step means. A zone without a cell in the
    // period appears as 0 and does not change the total, which weights cells and not zones: step 3
    // gives 38 / 5 = 7.6.
    return {
        {1001,
         3,
         {},
         "",
         "",
         {line(1, 6, {8.0 / 3}, 3), line(2, 12, {6}, 3), line(3, 18, {7.6}, 3),
          line(4, 24, {9.2}, 3)}},
        {2001,
         3,
         {},
         kAllCodes,
         kAllShares,
         {line(1, 6, {2, 4, 0, 8.0 / 3}, 3), line(2, 12, {6, 6, 0, 6}, 3),
          line(3, 18, {2, 3, 15, 7.6}, 3), line(4, 24, {4, 1, 20, 9.2}, 3)}},
        {2001,
         99,
         {},
         kAllCodes,
         kAllShares,
         {line(1, 6, {2, 4, 0, 8.0 / 3}, 99), line(2, 12, {6, 6, 0, 6}, 99),
          line(3, 18, {2, 3, 15, 7.6}, 99), line(4, 24, {4, 1, 20, 9.2}, 99)}},
        {3001,
         5,
         {},
         "",
         "",
         {line(1, 6, {8.0 / 3}, 5), line(2, 12, {6}, 5), line(3, 18, {7.6}, 5),
          line(4, 24, {9.2}, 5)}},
        {1002, 3, {}, "", "", {line(2, 12, {26.0 / 6}, 3), line(4, 24, {8.4}, 3)}},
        {2002,
         3,
         {},
         kAllCodes,
         kAllShares,
         {line(2, 12, {4, 5, 0, 26.0 / 6}, 3), line(4, 24, {3, 2, 17.5, 8.4}, 3)}},
        {3002, 3, {}, "", "", {line(2, 12, {26.0 / 3}, 3), line(4, 24, {16.8}, 3)}},
        {4002,
         4,
         {},
         kAllCodes,
         kAllShares,
         {line(2, 12, {8, 10, 0, 26.0 / 3}, 4), line(4, 24, {6, 4, 35, 16.8}, 4)}},
        {5001,
         3,
         {2, 5},
         "\t\"2\"\t\"5\"",
         "\t0.3000000\t0.5000000",
         {line(1, 6, {4, 0, 8.0 / 3}, 3), line(2, 12, {6, 0, 6}, 3), line(3, 18, {3, 15, 7.6}, 3),
          line(4, 24, {1, 20, 9.2}, 3)}},
        {5002,
         3,
         {1},
         "\t\"1\"",
         "\t0.2000000",
         {line(2, 12, {4, 26.0 / 6}, 3), line(4, 24, {3, 8.4}, 3)}},
        {6002,
         3,
         {1, 5},
         "\t\"1\"\t\"5\"",
         "\t0.2000000\t0.5000000",
         {line(2, 12, {8, 0, 26.0 / 3}, 3), line(4, 24, {6, 35, 16.8}, 3)}},
        // Output lists longer than the zone table are cut to the zone count.
        {6001,
         3,
         {1, 2, 5, 9},
         kAllCodes,
         kAllShares,
         {line(1, 6, {2, 4, 0, 8.0 / 3}, 3), line(2, 12, {6, 6, 0, 6}, 3),
          line(3, 18, {2, 3, 15, 7.6}, 3), line(4, 24, {4, 1, 20, 9.2}, 3)}},
        {7002, 3, {}, "", "", {line(2, 12, {26.0 / 3}, 3), line(4, 24, {16.8}, 3)}},
        {12002, 3, {2}, "", "", {line(2, 12, {26.0 / 3}, 3), line(4, 24, {16.8}, 3)}},
        // Zero steps per line: the header, never a data line.
        {2000, 3, {}, kAllCodes, kAllShares, {}},
    };
}

// Fixture that gives each test its own directory and a captured diagnostic stream. make() builds
// an object on the test's zone records and feed() runs one time step through it; the tests then
// look at the file, the records or the console text.
class ZonalStatisticTest : public ::testing::Test {
  protected:
    // diag is built from console and from a path in dir, so both must be declared before it:
    // members are initialised in declaration order, whatever order the initialiser list has.
    ZonalStatisticTest() : diag(console, dir.file("diag.xml"), 4) {}

    // The object works in place on the caller's zone records, which is how tests read n, sx and
    // RelCellSum afterwards. The vector must therefore outlive the object and must not be resized.
    // The defaults stand for no weight grid.
    std::unique_ptr<zonalstatistic> make(int statcode, int precision,
                                         std::vector<zonerecord>& zones,
                                         const std::vector<int>& outputList, std::string& name,
                                         int& status, Matrix weights = nullptr, int rows = 0,
                                         int cols = 0) {
        // The constructor takes a list that starts with its own length: {2, 5} is passed as {2, 2,
        // 5} and an empty list as {0}. Because of the count, codes[0] and codes.data() are valid
        // for an empty list too.
        codes.assign(1, static_cast<int>(outputList.size()));
        codes.insert(codes.end(), outputList.begin(), outputList.end());
        // The constructor gets the address of this pointer, so it is a member and not a local that
        // would vanish on return. A further make() call in the same test overwrites it and codes.
        zonesPointer = zones.data();
        return std::make_unique<zonalstatistic>(status, &diag, weights, rows, cols, &zonesPointer,
                                                static_cast<int>(zones.size()) - 1, statcode,
                                                precision, name, "", codes[0], codes.data());
    }
    // One step: the cell values of each zone, weight 1 each.
    static void feed(zonalstatistic& s, const std::vector<std::vector<double>>& step, long day,
                     long hour) {
        // The order matters: resetSums opens the step, the values are added, and storeLine turns
        // the sums into a result.
        s.resetSums();
        // Entry 0 of a step is the filler for zone index 0 and is skipped. A zone with an empty
        // list gets no addValue call at all, which is how a zone without cells is simulated.
        for (size_t zone = 1; zone < step.size(); ++zone)
            for (double v : step[zone]) s.addValue(0, 0, static_cast<int>(zone), v, 1);
        // Called for every step, also when a line covers several. The line carries the date of its
        // last step: steps 1 and 2 at two steps per line appear as day 2, hour 12.
        s.storeLine(2005, 3, day, hour);
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::vector<int> codes;
    zonerecord* zonesPointer = nullptr;
};

// Compares the complete file text, so a change in spacing, header, column order or number format
// fails here as well as a wrong value.
TEST_F(ZonalStatisticTest, LayoutsOfTheStatisticsCodes) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(std::to_string(c.statcode) + " precision " + std::to_string(c.precision));
        std::vector<zonerecord> zones = threeZones();
        // The precision is part of the name because code 2001 occurs twice in the table; each case
        // gets a file of its own.
        std::string name = dir.file("stat_" + std::to_string(c.statcode) + "_" +
                                    std::to_string(c.precision) + ".txt");
        // Starting from -1 proves that the constructor itself sets the status to 0.
        int status = -1;
        auto s = make(c.statcode, c.precision, zones, c.outputList, name, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(s->initialised, 1);
        // The loop starts at 0 because the filler record is cleared along with the zones.
        for (int i = 0; i <= 3; ++i) EXPECT_EQ(zones[i].sx, 0);
        s->writeHeader("precipitation", "meteo", nullptr, 0);
        // Step i is dated day i + 1, hour 6 * (i + 1), giving (1, 6), (2, 12), (3, 18) and (4, 24)
        // as in the table.
        for (size_t step = 0; step < kSteps.size(); ++step)
            feed(*s, kSteps[step], static_cast<long>(step) + 1, 6 * (static_cast<long>(step) + 1));
        // Stored lines wait in memory, so they have to be written out before the file can be read
        // back.
        s->writeBuffer();
        // Three header lines: the column names, the description joined from the two writeHeader
        // names, and the area shares. The total column is last and has share 1.0000.
        std::string expected = "YY\tMM\tDD\tHH" + c.codesHeader + "\ttot_average\n" +
                               "precipitation_submodel:meteo\n" + "--\t--\t--\t--" +
                               c.sharesHeader + "\t1.0000\n";
        for (const std::string& l : c.lines) expected += l;
        EXPECT_EQ(readFile(name), expected);
        s->freeMemory();
    }
}

// The whole sequence of calls is run to show that each one is harmless for such a code: no file
// appears, no view entry is taken, and the zone record keeps its 7 although values were fed.
TEST_F(ZonalStatisticTest, CodesUpTo1000WriteNothing) {
    std::vector<zonerecord> zones = threeZones();
    std::string name = dir.file("none.txt");
    int status = -1;
    auto s = make(1000, 3, zones, {}, name, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s->initialised, 1);
    EXPECT_EQ(s->layout, -1);
    statisticview table[3];
    // -1 says that no view was registered, although the table has free entries.
    EXPECT_EQ(s->writeHeader("x", "y", table, 2), -1);
    feed(*s, kSteps[0], 1, 1);
    s->writeBuffer();
    s->freeMemory();
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(table[0].lastValues, nullptr);
    EXPECT_EQ(zones[1].sx, 7);  // untouched
}

// Weights from the grid: a cell with weight w adds w to the weight sum and value * w to
// the value sum; a weight of -9999 or a cell outside the grid counts with weight 1.
TEST_F(ZonalStatisticTest, CellWeightsFromTheWeightGrid) {
    memory_handling memory;
    // The bounds are inclusive and start at 1. weights[2][2] stays unset because none of the added
    // cells lies there.
    Matrix weights = memory.matrix(1, 2, 1, 2, 2);
    weights[1][1] = 0.5;
    weights[1][2] = -9999;
    weights[2][1] = 3;
    std::vector<zonerecord> zones(2);
    zones[1].zonenwert = 4;
    zones[1].rel = 1;
    std::string name = dir.file("weights.txt");
    int status = -1;
    // The grid size passed here is what makes row 3 below count as outside.
    auto s = make(2001, 4, zones, {}, name, status, weights, 2, 2);
    s->writeHeader("w", "m", nullptr, 0);
    s->resetSums();
    s->addValue(1, 1, 1, 4, 1);   // 2 of 0.5
    s->addValue(1, 2, 1, 10, 1);  // 10 of 1
    s->addValue(3, 1, 1, 1, 1);   // outside: 1 of 1
    s->addValue(2, 1, 1, 2, 2);   // weight 2 on a cell weight 3: 12 of 6
    // n adds up only the weights given by the caller, 1 + 1 + 1 + 2 = 5. RelCellSum multiplies
    // them by the cell weights, 0.5 + 1 + 1 + 6 = 8.5, and sx is 2 + 10 + 1 + 12 = 25.
    EXPECT_DOUBLE_EQ(zones[1].n, 5);
    EXPECT_DOUBLE_EQ(zones[1].RelCellSum, 8.5);
    EXPECT_DOUBLE_EQ(zones[1].sx, 25);
    s->storeLine(2005, 3, 1, 0);
    s->writeBuffer();
    const std::string text = readFile(name);
    // The mean divides by the weighted sum and not by n: 25 / 8.5 = 2.9412. With a single zone the
    // total equals the zone mean, hence the same value twice.
    EXPECT_NE(text.find(line(1, 0, {25 / 8.5, 25 / 8.5}, 4)), std::string::npos) << text;
    s->freeMemory();
    memory.freeMatrix(weights, 1, 2, 1, 2);
}

TEST_F(ZonalStatisticTest, RelativeNamesGetTheOutputDirectory) {
    struct Case {
        std::string name, directory, expected;
    };
    // A name that starts with / or ~ is kept as it is, and the tilde is not expanded. Otherwise
    // the directory is put directly in front, so it has to bring its own trailing slash.
    const std::vector<Case> cases = {
        {"stat.txt", "out/", "out/stat.txt"},
        {"/abs/stat.txt", "out/", "/abs/stat.txt"},
        {"~/stat.txt", "out/", "~/stat.txt"},
        {"stat.txt", "", "stat.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.directory);
        std::vector<zonerecord> zones = threeZones();
        zonerecord* z = zones.data();
        std::string name = c.name;
        int status = -1;
        // Constructed directly because make() passes an empty directory. The directory out/ need
        // not exist, since no header is written.
        zonalstatistic s(status, &diag, nullptr, 0, 0, &z, 3, 2001, 3, name, c.directory, 0,
                         nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(s.fileName, c.expected);
        // The name argument is changed as well, so the caller ends up with the path really used.
        EXPECT_EQ(name, c.expected);
    }
}

TEST_F(ZonalStatisticTest, OutputCodeWithoutZoneFailsConstruction) {
    std::vector<zonerecord> zones = threeZones();
    std::string name = dir.file("bad.txt");
    int status = -1;
    // Code 2 exists and code 3 does not, so one unknown entry is enough to fail. The failure is
    // reported through status and initialised, not by an exception. Codes behind the zone count
    // are cut off first: in the 6001 layout case the 9 has no zone and does no harm.
    auto s = make(5001, 3, zones, {2, 3}, name, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(s->initialised, 0);
    EXPECT_NE(console.str().find("there is a code in the output list which no zone exists for (3)"),
              std::string::npos);
}

TEST_F(ZonalStatisticTest, HeaderRegistersTheViewOfTheLatestLine) {
    statisticview table[3];
    double taken = 0;
    // A non-null lastValues marks an entry as used, so the search for a free entry must move on to
    // index 1.
    table[0].lastValues = &taken;  // an entry in use is skipped
    std::vector<zonerecord> zonesA = threeZones(), zonesB = threeZones(), zonesC = threeZones();
    std::string a = dir.file("a.txt"), b = dir.file("b.txt"), c = dir.file("c.txt");
    int status = -1;
    auto first = make(2001, 3, zonesA, {}, a, status);
    auto second = make(1001, 3, zonesB, {}, b, status);
    auto third = make(2001, 3, zonesC, {}, c, status);
    // The return value is the index of the entry taken. With entry 0 occupied, the first two
    // objects get 1 and 2 and the third finds the table full.
    EXPECT_EQ(first->writeHeader("runoff", "unsatzon_model", table, 3), 1);
    EXPECT_EQ(second->writeHeader("snow", "snow_model", table, 3), 2);
    EXPECT_EQ(third->writeHeader("full", "x", table, 3), -1);

    const statisticview& v = table[1];
    EXPECT_EQ(v.description, "runoff_submodel:unsatzon_model");
    // Three zones plus the total. The arrays are read from index 1, and the total follows the last
    // zone with code 0 and share 1.
    EXPECT_EQ(v.valueCount, 4);
    EXPECT_EQ(v.lastDate.year, 0);
    const long codesExpected[] = {1, 2, 5, 0};
    const double sharesExpected[] = {0.2, 0.3, 0.5, 1.0};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(v.zoneCodes[i], codesExpected[i - 1]);
        EXPECT_EQ(v.areaShares[i], sharesExpected[i - 1]);
        EXPECT_EQ(v.couplingSums[i], 0);
    }
    EXPECT_EQ(table[2].valueCount, 2);
    // A layout without zone columns puts the total at index 1.
    EXPECT_EQ(table[2].zoneCodes[1], 0);
    EXPECT_EQ(table[2].areaShares[1], 1.0);

    // Later lines show through the view.
    feed(*first, kSteps[2], 3, 18);
    const double lineExpected[] = {2, 3, 15, 7.6};
    // The reference v was taken before this step. The new values are visible right after
    // storeLine, without any write to the file.
    for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(v.lastValues[i], lineExpected[i - 1]);
    feed(*second, kSteps[3], 4, 24);
    EXPECT_DOUBLE_EQ(table[2].lastValues[1], 9.2);
    for (auto* s : {first.get(), second.get(), third.get()}) s->freeMemory();
}

// 1000 zones in layout 2: a line takes 8 * 1001 + 32 = 8040 bytes, 260 lines fit into
// 2097152 bytes; storing the 260th line appends all 260, a flush appends the rest.
TEST_F(ZonalStatisticTest, BufferIsAppendedWhenFullAndOnRequest) {
    const int zoneCount = 1000;
    std::vector<zonerecord> zones(zoneCount + 1);
    for (int i = 1; i <= zoneCount; ++i) {
        zones[i].zonenwert = i;
        zones[i].rel = 0.001;
    }
    std::string name = dir.file("big.txt");
    int status = -1;
    auto s = make(2001, 2, zones, {}, name, status);
    ASSERT_EQ(status, 0);
    // A 261st line would need 261 * 8040 = 2098440 bytes, more than the buffer has.
    EXPECT_EQ(s->lineCapacity, 260u);
    s->writeHeader("big", "m", nullptr, 0);
    // Reads the file anew on each call, so it counts what is on disk and not what is buffered. The
    // three header lines are included.
    auto lineCount = [&] {
        const std::string text = readFile(name);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Every zone gets one cell with value n + zone, so each line can be recognised by its numbers.
    // The date runs hourly: n = 261 is day 1 + 10, hour 21.
    auto step = [&](long n) {
        s->resetSums();
        for (int zone = 1; zone <= zoneCount; ++zone)
            s->addValue(0, 0, zone, static_cast<double>(n + zone), 1);
        s->storeLine(2005, 3, 1 + n / 24, n % 24);
    };
    for (long n = 1; n <= 259; ++n) step(n);
    // 259 lines are still in memory, so the file holds just the header.
    EXPECT_EQ(lineCount(), 3);
    step(260);
    EXPECT_EQ(lineCount(), 263);
    // The counter starts again at 0 after the write; otherwise the next flush would append old
    // lines a second time.
    EXPECT_EQ(s->lineCount, 0u);
    EXPECT_NE(console.str().find("write " + name + "(2090400 of 2097152 buffer-bytes)"),
              std::string::npos);
    step(261);
    s->writeBuffer();
    // 263 + 1: the second write appends to the file and does not replace it.
    EXPECT_EQ(lineCount(), 264);
    // The last line: zone values 261 + zone, total their mean 261 + 500.5.
    const std::string text = readFile(name);
    // The search starts before the final newline and finds the one that ends the line before; the
    // last line begins one character later.
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    // 24 characters are the date (13), a tab with 262.00 (7) and a tab with 263 (4), so the
    // comparison ends before the decimals of the second zone.
    EXPECT_EQ(last.substr(0, 24), line(11, 21, {262, 263}, 2).substr(0, 24));
    EXPECT_NE(last.find("\t1261.00\t761.50\n"), std::string::npos);
    s->freeMemory();
}

// There is no writeBuffer call here: freeMemory has to write what is still buffered, or the last
// lines of a run would be lost.
TEST_F(ZonalStatisticTest, PendingLinesAreWrittenByFreeMemory) {
    std::vector<zonerecord> zones = threeZones();
    std::string name = dir.file("free.txt");
    int status = -1;
    auto s = make(1001, 3, zones, {}, name, status);
    s->writeHeader("p", "m", nullptr, 0);
    feed(*s, kSteps[1], 2, 12);
    s->freeMemory();
    EXPECT_NE(readFile(name).find(line(2, 12, {6}, 3)), std::string::npos);
}

TEST_F(ZonalStatisticTest, UnopenableFileIs15) {
    std::vector<zonerecord> zones = threeZones();
    std::string name = dir.file("missing/dir/stat.txt");
    int status = -1;
    auto s = make(2001, 3, zones, {}, name, status);
    // Construction with this path goes through; the error comes when the header is written,
    // because the parent directory does not exist.
    const int code = codeOf([&] { s->writeHeader("p", "m", nullptr, 0); });
    EXPECT_EQ(code, 15);
    EXPECT_NE(console.str().find("error opening \n" + name), std::string::npos);
}

// Zone sums of a whole grid: the same file for 1 and for several threads, and the same
// zone values as adding every cell on its own.
TEST_F(ZonalStatisticTest, GridZoneSumsDoNotDependOnTheThreadCount) {
    const int rows = 120, cols = 90, zoneCount = 6;
    memory_handling memory;
    Matrix values = memory.matrix(1, rows, 1, cols, rows);
    Matrix zoneGrid = memory.matrix(1, rows, 1, cols, rows);
    Matrix weights = memory.matrix(1, rows, 1, cols, rows);
    // Huge values of alternating sign cancel: their sum shows the order of the additions.
    Matrix cancelling = memory.matrix(1, rows, 1, cols, rows);
    // One entry per row, with entry 0 unused so that the index is the row number.
    std::vector<ColumnRange> ranges(rows + 1);
    std::vector<int> zoneIndex(zoneCount + 1);
    for (int z = 0; z <= zoneCount; ++z) zoneIndex[z] = z;  // codes 1..6 at positions 1..6
    for (int r = 1; r <= rows; ++r) {
        // The ranges are ragged on purpose: the first column varies from 1 to 7 and the last from
        // 86 to 90. Row 1 covers columns 2 to 89, and cells outside its range must not be counted.
        ranges[r] = {1 + r % 7, cols - r % 5};
        for (int c = 1; c <= cols; ++c) {
            // Stripes without a zone cut through blocks of 20 rows by 15 columns. Cell (40, 30)
            // has 123 % 9 = 6, so it is kept and gets zone 1 + (2 + 2) % 6 = 5.
            zoneGrid[r][c] = (r * 3 + c / 10) % 9 < 2 ? -9999 : 1 + (r / 20 + c / 15) % zoneCount;
            values[r][c] = std::sin(r * 0.37) * 1e3 + c * 0.011;
            weights[r][c] = (r + c) % 11 == 0 ? -9999 : 0.5 + 0.01 * ((r * c) % 13);
            // Neighbouring doubles near 1e17 are 16 apart, so small values added to such a number
            // are rounded away. The sign changes every two rows, and a sum formed in another order
            // would give visibly different digits.
            cancelling[r][c] = c == ranges[r].first ? ((r / 2) % 2 ? 1e17 : -1e17) : values[r][c];
        }
    }
    // Writes a file with the given number of threads and returns its text. Zone records and object
    // are new on each call, so nothing carries over between runs.
    auto run = [&](int threads, Matrix grid, const std::string& file) {
        omp_set_num_threads(threads);
        // Applies to loops with a runtime schedule: rows are handed out one at a time, so the
        // split among threads can differ from run to run.
        omp_set_schedule(omp_sched_dynamic, 1);
        std::vector<zonerecord> zones(zoneCount + 1);
        for (int z = 1; z <= zoneCount; ++z) zones[z].zonenwert = z;
        std::string name = dir.file(file);
        int status = -1;
        auto s = make(2001, 3, zones, {}, name, status, weights, rows, cols);
        s->writeHeader("t", "m", nullptr, 0);
        // The same grid is summed three times, which gives an unstable order several chances to
        // show up in the file.
        for (int step = 0; step < 3; ++step) {
            s->resetSums();
            s->addGridValues(grid, zoneGrid, zoneIndex.data(), ranges.data(), 1, rows, -9999);
            s->storeLine(2005, 3, 1, step);
        }
        s->writeBuffer();
        s->freeMemory();
        return readFile(name);
    };
    for (Matrix grid : {values, cancelling}) {
        const std::string one = run(1, grid, "one.txt");
        const std::string several = run(7, grid, "several.txt");
        EXPECT_EQ(one, several);
    }
    // The thread count is a process-wide setting; without this line later tests would run with 7
    // threads.
    omp_set_num_threads(omp_get_num_procs());

    // Reference: every cell added on its own.
    std::vector<zonerecord> zones(zoneCount + 1);
    for (int z = 1; z <= zoneCount; ++z) zones[z].zonenwert = z;
    // Copied before either object exists, so both start from equal records and add to separate
    // ones.
    std::vector<zonerecord> cellwise = zones;
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    int status = -1;
    auto grid = make(2001, 3, zones, {}, a, status, weights, rows, cols);
    // A separate pointer, because another make() call would redirect the zonesPointer whose
    // address the first object was given.
    zonerecord* cellPointer = cellwise.data();
    zonalstatistic single(status, &diag, weights, rows, cols, &cellPointer, zoneCount, 2001, 3, b,
                          "", 0, nullptr);
    grid->addGridValues(values, zoneGrid, zoneIndex.data(), ranges.data(), 1, rows, -9999);
    for (int r = 1; r <= rows; ++r)
        for (int c = ranges[r].first; c <= ranges[r].last; ++c)
            if (zoneGrid[r][c] != -9999)
                single.addValue(r, c, zoneIndex[static_cast<int>(zoneGrid[r][c])], values[r][c], 1);
    for (int z = 1; z <= zoneCount; ++z) {
        SCOPED_TRACE(z);
        // Guards the comparison: a zone without cells would agree trivially.
        EXPECT_GT(cellwise[z].n, 0);
        // Counts are sums of ones and must match exactly. The weighted sums are added in a
        // different order and may differ in the last digits, hence the tolerances; sx also gets an
        // absolute one because its values have both signs and can nearly cancel.
        EXPECT_EQ(zones[z].n, cellwise[z].n);
        EXPECT_NEAR(zones[z].RelCellSum, cellwise[z].RelCellSum, 1e-9 * cellwise[z].RelCellSum);
        EXPECT_NEAR(zones[z].sx, cellwise[z].sx, 1e-9 * std::fabs(cellwise[z].sx) + 1e-9);
    }
    for (Matrix m : {values, zoneGrid, weights, cancelling}) memory.freeMatrix(m, 1, rows, 1, cols);
}

// The masked zone sums: cells of another process are left out, and a cell where the
// zero grid is nodata adds 0 (it still counts), as adding the cells one by one shows.
TEST_F(ZonalStatisticTest, MaskedGridZoneSumsSkipOtherRegionsAndZeroMaskedCells) {
    const int rows = 40, cols = 30, zoneCount = 3;
    memory_handling memory;
    Matrix values = memory.matrix(1, rows, 1, cols, rows);
    Matrix zoneGrid = memory.matrix(1, rows, 1, cols, rows);
    Matrix regions = memory.matrix(1, rows, 1, cols, rows);
    Matrix zero = memory.matrix(1, rows, 1, cols, rows);
    std::vector<ColumnRange> ranges(rows + 1, ColumnRange{1, cols});
    std::vector<int> zoneIndex = {0, 1, 2, 3};
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            // Column 5 belongs to no zone; the other cells take zones 1 to 3 in diagonal stripes.
            zoneGrid[r][c] = c == 5 ? -9999 : 1 + (r + c) % zoneCount;
            values[r][c] = 1 + r * 0.5 + c * 0.25;
            regions[r][c] = (r * c) % 7 == 0 ? 1 : 0;
            // The two masks overlap. Cell (1, 7) belongs to region 1 and is nodata here, so it is
            // left out entirely, while cell (1, 2) is in region 0 and is counted with value 0
            // instead of 2.
            zero[r][c] = (r + 2 * c) % 5 == 0 ? -9999 : 3;
        }
    std::vector<zonerecord> zones(zoneCount + 1);
    for (int z = 1; z <= zoneCount; ++z) zones[z].zonenwert = z;
    std::string name = dir.file("masked.txt");
    int status = -1;
    auto s = make(2001, 3, zones, {}, name, status);
    // The mask is an optional last argument. Cells are kept where regions equals process, here 0.
    zonalstatistic::CellMask mask;
    mask.regions = regions;
    mask.process = 0;
    mask.zeroWhereNodata = zero;
    s->addGridValues(values, zoneGrid, zoneIndex.data(), ranges.data(), 1, rows, -9999, mask);
    std::vector<double> n(zoneCount + 1, 0), sum(zoneCount + 1, 0);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            // The region test comes before the zero mask, so a cell of another region does not
            // even raise the count.
            if (zoneGrid[r][c] == -9999 || regions[r][c] != 0) continue;
            const int z = static_cast<int>(zoneGrid[r][c]);
            n[z] += 1;
            sum[z] += zero[r][c] == -9999 ? 0 : values[r][c];
        }
    for (int z = 1; z <= zoneCount; ++z) {
        EXPECT_EQ(zones[z].n, n[z]) << z;
        // A purely relative tolerance is enough because all values are positive and nothing
        // cancels.
        EXPECT_NEAR(zones[z].sx, sum[z], 1e-9 * sum[z]) << z;
    }
    for (Matrix m : {values, zoneGrid, regions, zero}) memory.freeMatrix(m, 1, rows, 1, cols);
}

// A zone value goes to the zone of its rounded code, as the zones were ranked: 4.6 to
// zone 5, 12.4 to zone 12 and 12.6 to zone 13.
TEST_F(ZonalStatisticTest, GridCellsGoToTheZoneOfTheRoundedZoneValue) {
    memory_handling memory;
    Matrix values = memory.matrix(1, 1, 1, 5, 1);
    Matrix zoneGrid = memory.matrix(1, 1, 1, 5, 1);
    // Entry 0 is unused. In column order the rounded codes are 5, 5, 12, 13 and 4.
    const double zoneValues[6] = {0, 4.6, 5, 12.4, 12.6, 4.4};
    for (int c = 1; c <= 5; ++c) {
        zoneGrid[1][c] = zoneValues[c];
        values[1][c] = 10.0 * c;
    }
    // Row 0 gets the empty range 1 to 0, and row 1 covers all five columns.
    std::vector<ColumnRange> ranges = {{1, 0}, {1, 5}};
    // Indexed by rounded code, so the table must reach the largest one: 14 entries cover codes 0
    // to 13.
    std::vector<int> zoneIndex(14, 0);
    zoneIndex[4] = 1;
    zoneIndex[5] = 2;
    zoneIndex[12] = 3;
    zoneIndex[13] = 4;
    std::vector<zonerecord> zones(5);
    // Gives the zones the codes 4, 5, 12 and 13, matching the positions filled in zoneIndex.
    for (int z = 1; z <= 4; ++z) zones[z].zonenwert = z == 1 ? 4 : z == 2 ? 5 : 10 + z - 1;
    std::string name = dir.file("rounded.txt");
    int status = -1;
    auto s = make(2001, 3, zones, {}, name, status);
    s->resetSums();
    s->addGridValues(values, zoneGrid, zoneIndex.data(), ranges.data(), 1, 1, -9999);
    struct Expected {
        int zone;
        double n, sx;
    };
    // Zone 2 receives the cells with 10 and 20. The cell values all differ, so a cell in the wrong
    // zone changes a sum, and whole numbers this small add exactly.
    for (const Expected& e :
         {Expected{1, 1, 50}, Expected{2, 2, 30}, Expected{3, 1, 30}, Expected{4, 1, 40}}) {
        EXPECT_EQ(zones[static_cast<size_t>(e.zone)].n, e.n) << e.zone;
        EXPECT_EQ(zones[static_cast<size_t>(e.zone)].sx, e.sx) << e.zone;
    }
    s->freeMemory();
    for (Matrix m : {values, zoneGrid}) memory.freeMatrix(m, 1, 1, 1, 5);
}

// The zone of a run of equal values is looked up once; every value gets the zone its own
// lookup gives: the first value (also 0), a value changing within the same rounded code,
// and runs that return to an earlier zone.
TEST(ZoneOfValue, EveryValueGetsTheZoneOfItsRoundedCode) {
    // All entries are different and none is 0, so a stale or never looked up index cannot pass for
    // the right one. Code 0 maps to 7, which checks the very first value.
    const std::vector<int> indexOfCode = {7, 3, 5, 2, 6, 1, 4};
    const std::vector<double> values = {0, 0,   -0.0, 1,   1, 1.4, 0.6, 4.6, 4.6,
                                        5, 2.5, 2.5,  3.4, 6, 6,   1,   0.4, 0};
    // One object serves the whole sequence, because what it remembers from the previous value is
    // what is being tested.
    ZoneOfValue zoneOf(indexOfCode.data());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zoneOf(values[i]), indexOfCode[static_cast<size_t>(zoneCodeOf(values[i]))]);
    }
}

}  // namespace
