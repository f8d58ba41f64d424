// Station files: header, start-date search, buffered rows, end of data, bad rows.
#include "meteo/stationfile.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "meteo/linereader.h"
#include "support/testsupport.h"

namespace {

// A data field is a whole finite number: a sign, the digits, a point, an exponent; a
// leading "+" is dropped once. The value of "-0" keeps its sign, and 2^53 + 1 rounds to
// the even neighbour.
TEST(DataFields, ParseDoubleTakesWholeFiniteNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {{"12", true, 12},
                          {"-3.25", true, -3.25},
                          {"-0", true, -0.0},
                          {"+-5", true, -5},
                          {"0.1", true, 0.1},
                          {"007.50", true, 7.5},
                          {"1e5", true, 1e5},
                          {"-2.5E-3", true, -2.5e-3},
                          {"9007199254740993", true, 9007199254740992.0},
                          {"1.5x", false, 0},
                          {"-", false, 0},
                          {"+", false, 0},
                          {"++1", false, 0},
                          {".", false, 0},
                          {"nan", false, 0},
                          {"inf", false, 0},
                          {"1e400", false, 0}};
    for (const Case& c : cases) {
        double value = 0;
        EXPECT_EQ(datafields::parseDouble(c.text, value), c.ok) << c.text;
        // A rejected text has no expected value, so the variable is left unchecked.
        if (!c.ok) continue;
        EXPECT_EQ(value, c.value) << c.text;
        // -0.0 == 0.0 holds, so the comparison above would also accept a lost sign; signbit tells
        // the two apart.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    }
}

using testsupport::codeOf;
using testsupport::TempDir;
using testsupport::writeFile;

// Turns a date into one number that rises with time, used as the end key of takeRow. The weights
// leave room for a 31-day month and for hour 24: 31 January hour 23 gives 7750 + 7750 + 23 = 15523
// without the year part, 1 February hour 0 gives 15500 + 250 = 15750.
long keyOf(long year, long month, long day, long hour) {
    return year * 93000 + month * 7750 + day * 250 + hour;
}

class StationFileTest : public ::testing::Test {
  protected:
    StationFileTest() : diag(console, dir.file("diag.xml"), 4) {}

    // Writes the text to st.txt and takes the file through the steps in their needed order: name
    // and additional columns first, then the header, then the search for the start row. On return
    // that row is current. Without a start date, 1 January 2000 hour 0 is searched. Errors of
    // either reading step pass through to the caller.
    StationFile open(const std::string& text, int additional = 0, double nodataN = 9999,
                     const ModelDate* start = nullptr) {
        writeFile(dir.file("st.txt"), text);
        StationFile f;
        f.fileName = dir.file("st.txt");
        f.additionalColumns = additional;
        f.readDescription(diag, "temperature", nodataN);
        static const ModelDate defaultStart = {0, 1, 1, 2000};  // hour, day, month, year
        f.findStartDate(diag, "temperature", start ? *start : defaultStart, nodataN);
        return f;
    }

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
};

const char* kThree =
    "title line\n"
    "YY MM DD HH 100 200 300\n"
    "YY MM DD HH 10 20 30\n"
    "YY MM DD HH 1 2 3\n"
    "YY MM DD HH a b c\n"
    "2000 1 1 0 1.5 2.5 3.5\n"
    "2000 1 1 1 -9999 4 4\n"
    "2000 1 1 2 10000 -10000 7\n";

TEST_F(StationFileTest, HeaderGivesStationsAndStartRowIsCurrent) {
    StationFile f = open(kThree);
    ASSERT_EQ(f.count, 3);
    EXPECT_EQ(f.altitude[1], 100);
    EXPECT_EQ(f.altitude[3], 300);
    EXPECT_EQ(f.x[2], 20);
    EXPECT_EQ(f.y[3], 3);
    EXPECT_EQ(f.values[1], 1.5);
    EXPECT_EQ(f.values[3], 3.5);
    EXPECT_FALSE(f.allEqual);
    EXPECT_EQ(f.rowDate.year, 2000);
    // The read position is past the buffered rows, so the first takeRow has to fetch rows from the
    // file.
    EXPECT_EQ(f.readIndex, f.capacity + 1);
}

TEST_F(StationFileTest, RowsValidityAllEqualAndEndOfFile) {
    StationFile f = open(kThree);
    const long endKey = keyOf(2100, 1, 1, 0);
    ASSERT_TRUE(f.takeRow(diag, endKey, 9999));
    // -9999 lies within -N..N with N = 9999, so it is valid; the rest are equal.
    EXPECT_EQ(f.values[1], -9999);
    // The valid -9999 differs from the two fours, so it counts against equality; a missing value
    // would be left out of the comparison.
    EXPECT_FALSE(f.allEqual);
    ASSERT_TRUE(f.takeRow(diag, endKey, 9999));
    EXPECT_EQ(f.values[1], -10000);  // 10000 is outside: -N-1
    EXPECT_EQ(f.values[2], -10000);
    EXPECT_EQ(f.values[3], 7);
    EXPECT_TRUE(f.allEqual);  // one valid value
    EXPECT_EQ(f.rowDate.hour, 2);
    // The file ends without an end row: the data end after its last row.
    EXPECT_FALSE(f.takeRow(diag, endKey, 9999));
}

TEST_F(StationFileTest, NodataBelowMinusNineThousandNineHundredNinetyNine) {
    // With N = 9998 the value -9999 is outside the range and stored as -N-1 = -9999.
    StationFile f = open(kThree, 0, 9998);
    ASSERT_TRUE(f.takeRow(diag, keyOf(2100, 1, 1, 0), 9998));
    EXPECT_EQ(f.values[1], -9999);
    // The stored marker equals the raw -9999 here, so the value alone can't show that it was
    // rejected. The flag does: it is true only because station 1 is left out.
    EXPECT_TRUE(f.allEqual);  // the valid values 4 and 4
}

TEST_F(StationFileTest, AdditionalColumnsWordsOnLineTwoAndTwoDigitYears) {
    const std::string text =
        "t\n"
        "a b c d e f 5 6 name 7\n"
        "a b c d e f 1 2\n"
        "a b c d e f 3 4\n"
        "names\n"
        "84 12 31 23 x y 1 2\n"
        "85 1 1 0 x y 3 4 trailing words\n"
        "85 3 1 0 x y 5 6\n"
        "0 0 0 0 x y\n"
        "86 1 1 0 x y 9 9\n";
    const ModelDate start = {0, 1, 1, 1985};
    // The two additional columns follow the four date columns on each line, so altitudes,
    // coordinates and values begin at the seventh field. Year 84 is read as 1984 and passed over,
    // 85 as 1985.
    StationFile f = open(text, 2, 9999, &start);
    ASSERT_EQ(f.count, 2);  // the count stops at the word
    EXPECT_EQ(f.x[2], 2);
    EXPECT_EQ(f.y[1], 3);
    EXPECT_EQ(f.values[2], 4);
    ASSERT_TRUE(f.takeRow(diag, keyOf(2100, 1, 1, 0), 9999));
    EXPECT_EQ(f.rowDate.year, 1985);
    EXPECT_EQ(f.rowDate.month, 3);
    EXPECT_EQ(f.values[1], 5);
    // Zeros in the date end the data even without values behind them, and the row of 1986 below is
    // never delivered.
    EXPECT_FALSE(f.takeRow(diag, keyOf(2100, 1, 1, 0), 9999));  // the end row
}

// A year of 0 alone does not end the data: with month 3 the row is dated 1900. The start lies in
// 1899 so that this row comes later, as the rising order of dates demands.
TEST_F(StationFileTest, YearZeroWithAMonthIs1900) {
    const ModelDate start = {23, 31, 12, 1899};
    StationFile f = open(
        "t\nY M D H 5\nY M D H 1\nY M D H 3\nnames\n"
        "1899 12 31 23 1\n0 3 1 0 5\n",
        0, 9999, &start);
    ASSERT_TRUE(f.takeRow(diag, keyOf(2100, 1, 1, 0), 9999));
    EXPECT_EQ(f.rowDate.year, 1900);
    EXPECT_EQ(f.rowDate.month, 3);
    EXPECT_EQ(f.values[1], 5);
}

TEST_F(StationFileTest, MalformedHeadersAndRows) {
    // Lines 3 and 4 still hold coordinates: none of them may be stored.
    const std::string noStations = "t\nYY MM DD HH\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nn\n";
    const std::string oneStation = "t\nY M D H 500\nY M D H 10\nY M D H 20\nn\n";
    struct Case {
        const char* label;
        std::string text;
        int code;             // of reading the header, the start row and every further row
        const char* message;  // expected in the log when code is not 0
        int stations;         // when code is 0
    };
    const std::vector<Case> cases = {
        {"line 2 names no station", noStations + "2000 1 1 0\n2000 1 1 1\n", 0, "", 0},
        {"a word as the first altitude",
         "t\nY M D H x 1 2\nY M D H 1 2 3 4\nY M D H 5 6 7 8\nn\n2000 1 1 0 7\n", 0, "", 0},
        {"nan altitude", "t\nY M D H 5 nan\nY M D H 1 2\nY M D H 3 4\nn\n2000 1 1 0 1 2\n", 49,
         "line 2 holds 'nan', no finite number", 0},
        {"infinite x", "t\nY M D H 5\nY M D H inf\nY M D H 3\nn\n2000 1 1 0 1\n", 49,
         "line 3 holds 'inf', no finite number", 0},
        {"y beyond the double range", "t\nY M D H 5\nY M D H 1\nY M D H -1e999\nn\n2000 1 1 0 1\n",
         49, "line 4 holds '-1e999', no finite number", 0},
        {"nan value in the start row", oneStation + "2000 1 1 9 nan\n", 49,
         "line 6, column 5: 'nan' is no number", 0},
        {"infinite value in a later row", oneStation + "2000 1 1 9 1\n2000 1 1 10 -inf\n", 49,
         "line 7, column 5: '-inf' is no number", 0},
        {"rows going back in time",
         oneStation + "2000 1 1 9 1\n2000 1 1 11 2\n2000 1 1 10 3\n2000 1 1 12 4\n", 52,
         "line 8: the date 2000-1-1 hour 10 is not later than the date of the row before", 0},
        {"a row repeating the start row's date", oneStation + "2000 1 1 9 1\n00 1 1 9 2\n", 52,
         "line 7: the date 1900-1-1 hour 9", 0},
        {"a row repeating a later date",
         oneStation + "2000 1 1 9 1\n2000 1 1 10 2\n2000 1 1 10 3\n", 52, "line 8: the date", 0},
        {"hour 24, then the next day", oneStation + "2000 1 1 9 1\n2000 1 1 24 2\n2000 1 2 1 3\n",
         0, "", 1},
    };
    // Hour 9 lets the cases place rows before and after a two-digit hour, such as 11 followed by
    // 10.
    const ModelDate start = {9, 1, 1, 2000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        console.str("");
        int stations = -1;
        const int code = codeOf([&] {
            // The cases without stations have their first row at hour 0 and use the default start;
            // the others start at hour 9.
            StationFile f =
                open(c.text, 0, 9999, c.code == 0 && c.stations == 0 ? nullptr : &start);
            stations = f.count;
            // Reads to the end of the data: a fault in a later row is raised here, one in the
            // header or the start row already in open.
            while (f.takeRow(diag, keyOf(2100, 1, 1, 0), 9999)) {
            }
        });
        EXPECT_EQ(code, c.code) << console.str();
        if (c.code == 0)
            EXPECT_EQ(stations, c.stations);
        else
            EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

// The end key is compared with the row taken last. At hour 0 the end is not reached, so hour 1 is
// delivered; then the keys are equal and takeRow returns false, leaving rowDate as it was. The
// file still holds a row for hour 2, so it is not the end of the file that stops the reading.
TEST_F(StationFileTest, EndDateStopsWithoutReading) {
    StationFile f = open(kThree);
    ASSERT_TRUE(f.takeRow(diag, keyOf(2000, 1, 1, 1), 9999));
    EXPECT_EQ(f.rowDate.hour, 1);
    EXPECT_FALSE(f.takeRow(diag, keyOf(2000, 1, 1, 1), 9999));
    EXPECT_EQ(f.rowDate.hour, 1);
}

TEST_F(StationFileTest, StartDateMissingAndUnopenableFile) {
    const ModelDate before = {0, 1, 1, 1999};
    // No row has this date, so the search runs to the end of the file and raises 51; a file that
    // can't be opened raises 49 when the header is read.
    EXPECT_EQ(codeOf([&] { open(kThree, 0, 9999, &before); }), 51);
    EXPECT_NE(console.str().find("dosnt contain date 1.1.1999, hour 0(feof)!"), std::string::npos);
    StationFile g;
    g.fileName = dir.file("missing.txt");
    EXPECT_EQ(codeOf([&] { g.readDescription(diag, "t", 9999); }), 49);
}

// Text appended to kThree, with the line and the column the error must name. Both count from 1,
// and a column is a field between blanks, not a character position.
struct BadRow {
    const char* row;
    long line;
    int column;
};

// GoogleTest finds this function by its name and the argument type, so it must stay in the
// namespace of BadRow. Without it the parameter would be printed as raw bytes.
void PrintTo(const BadRow& c, std::ostream* os) {
    *os << "line " << c.line << ", column " << c.column;
}

class StationFileBadRowTest : public StationFileTest,
                              public ::testing::WithParamInterface<BadRow> {};

TEST_P(StationFileBadRowTest, MalformedRowNamesFileLineAndColumn) {
    const BadRow& bad = GetParam();
    const std::string text = std::string(kThree) + bad.row;
    StationFile f = open(text);
    const long endKey = keyOf(2100, 1, 1, 0);
    // The good rows of kThree come first, so rows are taken until the bad one raises the error. If
    // none did, the loop would end at the end of the file and the code would not be 49.
    EXPECT_EQ(codeOf([&] {
                  while (f.takeRow(diag, endKey, 9999)) {
                  }
              }),
              49);
    std::ostringstream expected;
    expected << "st.txt, line " << bad.line << ", column " << bad.column;
    EXPECT_NE(console.str().find(expected.str()), std::string::npos) << console.str();
}

INSTANTIATE_TEST_SUITE_P(Rows, StationFileBadRowTest,
                         ::testing::Values(BadRow{"2000 1 1 3 1 2\n", 9, 7},
                                           BadRow{"2000 1 x 3 1 2 3\n", 9, 3},
                                           BadRow{"2000 1 1 3 1 2,5 3\n", 9, 6},
                                           BadRow{"\n2000 1 1 3 1 2 3\n2000 1 1 4 1 b 3\n", 11, 6}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, so each pair of line and column may occur
                             // once.
                             return "Line" + std::to_string(info.param.line) + "_Column" +
                                    std::to_string(info.param.column);
                         });

TEST_F(StationFileTest, StartSearchAndRowsAcrossBufferRefills) {
    // 2 MiB / (10 * 8 + 32) bytes: 18724 rows of 9 stations per buffer.
    ASSERT_EQ(StationFile::bufferCapacity(9), 18724);
    // A row takes (stations + 1) * 8 + 32 bytes, rounded down to whole rows: 2097152 / 120 gives
    // 17476 for 10 stations, 2097152 / 8040 gives 260 for 1000.
    EXPECT_EQ(StationFile::bufferCapacity(10), 17476);
    EXPECT_EQ(StationFile::bufferCapacity(1000), 260);
    std::string text = "t\nY M D H";
    for (int k = 1; k <= 9; ++k) {
        text += ' ';
        text += std::to_string(k);
    }
    text += "\nY M D H 1 2 3 4 5 6 7 8 9\nY M D H 1 2 3 4 5 6 7 8 9\nnames\n";
    // Hourly rows from 1 January 1990, the value of station k is row index + k.
    const int rows = 50000;
    long year = 1990, month = 1, day = 1, hour = 0;
    // February has 28 days in every year, so 29 February 1992 is absent from the rows. The dates
    // still rise, which is what the reader demands.
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<std::array<long, 4>> dates;
    for (int i = 0; i < rows; ++i) {
        dates.push_back({year, month, day, hour});
        // The blank after the hour and the one before the first value stand together, so the rows
        // also cover fields parted by more than one blank.
        for (long field : {year, month, day, hour}) {
            text += std::to_string(field);
            text += ' ';
        }
        for (int k = 1; k <= 9; ++k) {
            text += ' ';
            text += std::to_string(i + k);
        }
        text += "\n";
        if (++hour == 24) {
            hour = 0;
            if (++day > days[month]) {
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
        }
    }
    const int startIndex = 30000;  // beyond the first buffer's worth of rows
    // dates holds year, month, day, hour, while ModelDate begins with the hour, hence the reversed
    // indices.
    const ModelDate start = {dates[startIndex][3], dates[startIndex][2], dates[startIndex][1],
                             dates[startIndex][0]};
    // The limit 1e9 keeps all values valid: they reach 49999 + 9 = 50008, and with 9999 the rows
    // from here on would be stored as missing.
    StationFile f = open(text, 0, 1e9, &start);
    EXPECT_EQ(f.values[1], startIndex + 1);
    const long endKey = keyOf(2100, 1, 1, 0);
    int taken = 0;
    // 19999 rows follow the start row, more than the 18724 one buffer holds, so the loop crosses a
    // refill. The row index inside each value exposes a row lost or repeated there.
    for (int i = startIndex + 1; i < rows; ++i) {
        ASSERT_TRUE(f.takeRow(diag, endKey, 1e9));
        ASSERT_EQ(f.values[9], i + 9);
        ASSERT_EQ(f.rowDate.hour, dates[i][3]);
        ++taken;
    }
    EXPECT_FALSE(f.takeRow(diag, endKey, 1e9));
    EXPECT_EQ(taken, rows - startIndex - 1);
    // Rewinding starts again at the start row.
    f.rewind();
    // After open the first takeRow gave the row behind the start row; after rewind it gives the
    // start row itself, then the next one.
    ASSERT_TRUE(f.takeRow(diag, endKey, 1e9));
    EXPECT_EQ(f.values[1], startIndex + 1);
    ASSERT_TRUE(f.takeRow(diag, endKey, 1e9));
    EXPECT_EQ(f.values[1], startIndex + 2);
}

}  // namespace
