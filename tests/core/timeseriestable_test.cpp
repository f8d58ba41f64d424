// Time-series table: header counting, windows across refills, the date search,
// the status codes and the error paths.
#include "core/timeseriestable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// Bytes of one window row of three values: 8 * 3 + 16.
constexpr std::uint64_t kRowBytes3 = 40;

// Hourly rows from 1990-01-01 00 on; row k holds k, 2k and -k.
std::string hourlyRows(int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        // Every month has 28 days, which keeps all dates valid: row 671 is hour 23 of 28 January
        // and row 672 starts 1 February.
        const int day = 1 + (k / 24) % 28;
        const int month = 1 + k / (24 * 28);
        // The second value gets its fraction as text. Row 3 reads 1990 1 1 3 3 6.5 -3.
        text += "1990 " + std::to_string(month) + " " + std::to_string(day) + " " +
                std::to_string(k % 24) + " " + std::to_string(k) + " " + std::to_string(2 * k) +
                ".5 " + std::to_string(-k) + "\n";
    }
    return text;
}

class TimeSeriesTableTest : public ::testing::Test {
  protected:
    // Each call overwrites the same file. A table that still has windows to read must be finished
    // before the next call.
    std::string write(const std::string& text) {
        const std::string path = dir.file("series.txt");
        writeFile(path, text);
        return path;
    }
    // Row k of hourlyRows must be the current row.
    static void expectRow(const TimeSeriesTable& t, int k) {
        int y = 0, m = 0, d = 0, h = 0;
        t.rowDate(y, m, d, h);
        EXPECT_EQ(y, 1990);
        // These formulas mirror hourlyRows, so the two must be changed together.
        EXPECT_EQ(m, 1 + k / (24 * 28));
        EXPECT_EQ(d, 1 + (k / 24) % 28);
        EXPECT_EQ(h, k % 24);
        EXPECT_DOUBLE_EQ(t.value(0), k);
        EXPECT_DOUBLE_EQ(t.value(1), 2 * k + 0.5);
        EXPECT_DOUBLE_EQ(t.value(2), -k);
    }
    TempDir dir;
};

TEST_F(TimeSeriesTableTest, HeaderLinesAreLinesNotStartingWithADigit) {
    struct Case {
        const char* text;
        // Expected return value of load, the number of lines skipped before the first data row.
        int headers;
        int firstYear;
        double firstValue;
    };
    // In the second text a letter, a minus, a blank and a tab each open a header line. In the
    // third the signed year makes its row a header too, so the first data row is that of 1992 with
    // value 6.
    const Case cases[] = {
        {"1990 1 1 0 5\n1990 1 1 1 6\n", 0, 1990, 5},
        {"title\n-minus\n blank first\n\tTab\n1991 1 1 0 5\n1991 1 1 1 6\n", 4, 1991, 5},
        // A year written with a sign does not start a data row.
        {"YY MM DD HH Q\n+1990 1 1 0 5\n1992 1 1 1 6\n", 2, 1992, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TimeSeriesTable t;
        EXPECT_EQ(t.load(write(c.text), 0, 100000), c.headers);
        EXPECT_EQ(t.status, TimeSeriesTable::kLastWindow);
        // The four date fields do not count as columns.
        EXPECT_EQ(t.columnCount, 1);
        t.setRow(0);
        int y = 0, m = 0, d = 0, h = 0;
        t.rowDate(y, m, d, h);
        EXPECT_EQ(y, c.firstYear);
        EXPECT_DOUBLE_EQ(t.value(0), c.firstValue);
    }
}

TEST_F(TimeSeriesTableTest, StatusCodes) {
    TimeSeriesTable unloaded;
    EXPECT_EQ(unloaded.status, TimeSeriesTable::kNotLoaded);

    struct Case {
        const char* name;
        bool exists;
        std::string text;
        // Size of the window buffer in bytes. 5 * 40 = 200 bytes hold five of the ten rows, which
        // leaves the status at kMoreRows.
        std::uint64_t bytes;
        int status;
        long rowCount;
    };
    const Case cases[] = {
        {"missing file", false, "", 100000, TimeSeriesTable::kCannotOpen, 0},
        {"empty file", true, "", 100000, TimeSeriesTable::kFormatError, 0},
        {"header only", true, "header\nsecond header", 100000, TimeSeriesTable::kFormatError, 0},
        {"date fields unreadable", true, "1990 1 x 1 5\n", 100000, TimeSeriesTable::kFormatError,
         0},
        {"more rows than the window", true, hourlyRows(10), 5 * kRowBytes3,
         TimeSeriesTable::kMoreRows, 5},
        {"all rows in one window", true, hourlyRows(10), 100000, TimeSeriesTable::kLastWindow, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.exists ? write(c.text) : dir.file("missing.txt");
        TimeSeriesTable t(path, 7, c.bytes);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.rowCount, c.rowCount);
        // The second argument is kept unchanged, even when the file cannot be opened.
        EXPECT_EQ(t.reserved, 7);
    }

    // Stepping past the last row gives 4, which is final; the last row stays readable.
    TimeSeriesTable t(write(hourlyRows(3)), 0, 100000);
    // Moves in front of the first row, so that the first next() gives row 0 instead of skipping
    // it.
    t.moveRow(-1);
    for (int k = 0; k < 3; ++k) t.next();
    expectRow(t, 2);
    t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kPastLastRow);
    for (int k = 0; k < 3; ++k) t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kPastLastRow);
    EXPECT_EQ(t.current, 2);
    expectRow(t, 2);
}

TEST_F(TimeSeriesTableTest, WindowOf2500RowsRefillsAtThe2501stNext) {
    // 100000 / (8 * 3 + 16) = 2500 rows per window.
    TimeSeriesTable t(write("Q observed\n" + hourlyRows(2600)), 0, 100000);
    // The header line takes no room in the window: 2500 of the 2600 data rows are loaded and 100
    // remain.
    ASSERT_EQ(t.status, TimeSeriesTable::kMoreRows);
    EXPECT_EQ(t.rowCount, 2500);
    EXPECT_EQ(t.columnCount, 3);
    t.moveRow(-1);
    for (int k = 0; k < 2500; ++k) {
        t.next();
        // Samples rows 0, 499, 998, 1497, 1996 and 2495, enough to see a shift within the window
        // without checking each row.
        if (k % 499 == 0) expectRow(t, k);
    }
    EXPECT_EQ(t.current, 2499);
    expectRow(t, 2499);
    t.next();
    // The refill replaces the rows, so current restarts at 0 while the file goes on with row 2500.
    EXPECT_EQ(t.current, 0);
    EXPECT_EQ(t.rowCount, 100);
    EXPECT_EQ(t.status, TimeSeriesTable::kLastWindow);
    expectRow(t, 2500);
    // 99 steps lead from row 2500 to row 2599, the last one.
    for (int k = 2501; k < 2600; ++k) t.next();
    expectRow(t, 2599);
    t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kPastLastRow);
    expectRow(t, 2599);
}

TEST_F(TimeSeriesTableTest, WindowEndingWithTheFileIsTheLastOne) {
    // Two full windows of four rows: the second must not be followed by an empty
    // refill that would serve its first row again as the next one.
    TimeSeriesTable t(write(hourlyRows(8)), 0, 4 * kRowBytes3);
    EXPECT_EQ(t.status, TimeSeriesTable::kMoreRows);
    t.moveRow(-1);
    // Eight steps serve each row once. The fifth brings in the second window and must give row 4.
    for (int k = 0; k < 8; ++k) {
        t.next();
        expectRow(t, k);
    }
    // Known as soon as the second window is full, before any step beyond row 7.
    EXPECT_EQ(t.status, TimeSeriesTable::kLastWindow);
    t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kPastLastRow);
    expectRow(t, 7);
}

// Steps row by row until the date is found, as the routing positions its tables.
bool seek(TimeSeriesTable& t, int year, int month, int day, int hour) {
    // The search starts at the first row of the loaded window, so it expects a freshly loaded
    // table.
    t.moveRow(-1);
    for (;;) {
        t.next();
        // Must come before the date comparison: past the end the last row stays readable, and
        // next() would serve it for ever.
        if (t.status >= TimeSeriesTable::kPastLastRow) return false;
        int y = 0, m = 0, d = 0, h = 0;
        t.rowDate(y, m, d, h);
        if (y == year && m == month && d == day && h == hour) return true;
    }
}

TEST_F(TimeSeriesTableTest, DateSearchAcrossRefills) {
    const std::string path = write("header\n" + hourlyRows(200));
    struct Case {
        int month, day, hour;
        bool found;
        int row;  // index in hourlyRows
    };
    const Case cases[] = {
        {1, 1, 0, true, 0},    {1, 2, 5, true, 29},  // 24 + 5
        {1, 9, 7, true, 199},                        // last row: 8 * 24 + 7
        {1, 9, 8, false, 199},                       // one hour after the last row
        {2, 1, 0, false, 199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Row 29 lies in the fifth window, which holds rows 28 to 34. Rows 196 to 199 make up a
        // short last window, since 28 * 7 = 196.
        TimeSeriesTable t(path, 0, 7 * kRowBytes3);  // seven rows per window
        EXPECT_EQ(seek(t, 1990, c.month, c.day, c.hour), c.found);
        // A failed search leaves the table on the last row, so these cases expect row 199.
        expectRow(t, c.row);
        if (c.found) {
            t.next();
            // One step after a hit gives the following row, or row 199 again when the hit was the
            // last.
            expectRow(t, c.row + 1 < 200 ? c.row + 1 : 199);
        }
    }
}

TEST_F(TimeSeriesTableTest, ReadErrorIsFinalAndKeepsOnlyTheRowsRead) {
    // Row 4 is damaged; windows of three rows: the second window holds row 3 only.
    std::string text = hourlyRows(8);
    // The search text is 11 characters long and so is its replacement. Only the hour of row 4
    // becomes unreadable, and the other rows keep their places.
    const size_t start = text.find("1990 1 1 4 ");
    text.replace(start, 11, "1990 1 1 x ");
    TimeSeriesTable t(write(text), 0, 3 * kRowBytes3);
    // The first window ends with row 2, so the damage has not been met yet.
    ASSERT_EQ(t.status, TimeSeriesTable::kMoreRows);
    t.moveRow(-1);
    // The fourth step refills the window. Row 3 is read, row 4 fails, and the step still lands on
    // row 3.
    for (int k = 0; k < 4; ++k) t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kFormatError);
    EXPECT_EQ(t.rowCount, 1);
    expectRow(t, 3);
    for (int k = 0; k < 3; ++k) t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kFormatError);
    expectRow(t, 3);
    // No row of the earlier window is reachable.
    t.setRow(2);
    // Only one row is left, so setRow(2) is out of range and changes nothing.
    EXPECT_EQ(t.current, 0);
    // The position just behind the last row is allowed but holds no values, hence kMissing.
    t.setRow(1);
    EXPECT_EQ(t.value(0), TimeSeriesTable::kMissing);
}

// The third row has two values where the first row set three columns, so it is refused as a whole
// and is not counted.
TEST_F(TimeSeriesTableTest, ReadErrorInTheFirstWindowLeavesTheRowsBeforeIt) {
    TimeSeriesTable t(write(hourlyRows(2) + "1990 1 1 2 7 8\n"), 0, 100000);
    EXPECT_EQ(t.status, TimeSeriesTable::kFormatError);
    EXPECT_EQ(t.rowCount, 2);
    t.setRow(1);
    expectRow(t, 1);
}

TEST_F(TimeSeriesTableTest, FileGoneBeforeARefillEndsTheTable) {
    const std::string path = write(hourlyRows(6));
    TimeSeriesTable t(path, 0, 3 * kRowBytes3);
    // The table reopens its file by path for each refill. A handle kept open could go on reading
    // the removed file on POSIX systems, and the refill below would then succeed.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    t.moveRow(-1);
    // Three steps use up the loaded window; the fourth needs the file.
    for (int k = 0; k < 4; ++k) t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kCannotOpen);
    EXPECT_EQ(t.value(0), TimeSeriesTable::kMissing);
    int y = 0, m = 0, d = 0, h = 0;
    t.rowDate(y, m, d, h);
    // Without a current row each date field gets a missing mark as well, not the date of the last
    // row served.
    EXPECT_EQ(y, -9999);
    t.next();
    EXPECT_EQ(t.status, TimeSeriesTable::kCannotOpen);
}

TEST_F(TimeSeriesTableTest, TableTooWideForItsBufferStillAdvances) {
    // Ten bytes are less than the 40 of one row, yet the window always takes at least one row.
    // With none, next() could never advance.
    TimeSeriesTable t(write(hourlyRows(5)), 0, 10);
    EXPECT_EQ(t.rowCount, 1);
    t.moveRow(-1);
    int steps = 0;
    // The bound of 100 turns a table that never ends into a failed count instead of a hanging
    // test.
    while (t.status != TimeSeriesTable::kPastLastRow && steps < 100) {
        t.next();
        if (t.status != TimeSeriesTable::kPastLastRow) expectRow(t, steps);
        ++steps;
    }
    // Five steps serve the rows and the sixth finds the end.
    EXPECT_EQ(steps, 6);
}

TEST_F(TimeSeriesTableTest, FileEnds) {
    struct Case {
        const char* name;
        const char* text;
        long rows;
    };
    // The last text leaves more than ten bytes after its second row, but they are all white space
    // and must not count as a row or as a format error.
    const Case cases[] = {
        // From the end of the previous row, "\n1 1 1 2 9" is ten bytes: read; "\n1 1 1 2" is
        // eight: not read.
        {"short last row without line feed", "1990 1 1 0 5\n1 1 1 2 9", 2},
        {"remnant below ten bytes", "1990 1 1 0 5\n1 1 1 2", 1},
        {"trailing blank lines", "1990 1 1 0 5\n1990 1 1 1 6\n\n\n  \n\n\n\n\n\n\n\n\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeSeriesTable t(write(c.text), 0, 100000);
        EXPECT_EQ(t.status, TimeSeriesTable::kLastWindow);
        EXPECT_EQ(t.rowCount, c.rows);
    }
}

TEST_F(TimeSeriesTableTest, ValueAndRowBounds) {
    // Date fields only: no value column.
    TimeSeriesTable dates(write("1990 1 1 0\n1990 1 1 1\n"), 0, 100000);
    EXPECT_EQ(dates.columnCount, 0);
    dates.setRow(0);
    EXPECT_EQ(dates.value(0), TimeSeriesTable::kMissing);

    TimeSeriesTable t(write(hourlyRows(4)), 0, 100000);
    t.setRow(1);
    EXPECT_EQ(t.value(-1), TimeSeriesTable::kMissing);
    // The columns are 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(t.value(3), TimeSeriesTable::kMissing);
    // Accepted positions run from -1, before the first row, to rowCount, just behind the last.
    // With four rows, 5 and -2 are ignored and current stays 1, while 4 and -1 are taken.
    t.setRow(t.rowCount + 1);
    EXPECT_EQ(t.current, 1);
    t.setRow(-2);
    EXPECT_EQ(t.current, 1);
    t.setRow(t.rowCount);
    EXPECT_EQ(t.current, 4);
    t.setRow(-1);
    EXPECT_EQ(t.current, -1);
    // A loaded table is loaded once.
    EXPECT_EQ(t.load(dir.file("other"), 0, 10), 0);
    // The second load returned 0 without trying the other path. Otherwise the absent file would
    // have changed the status to kCannotOpen and emptied the table.
    EXPECT_EQ(t.status, TimeSeriesTable::kLastWindow);
    EXPECT_EQ(t.rowCount, 4);
}

}  // namespace
