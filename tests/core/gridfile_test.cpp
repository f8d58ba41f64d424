// Grid files: round trips of every form, form recognition, the geometry check, hole
// filling with the ring search, masked writing and the replace-when-complete writes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/signals.h"
#include "fileobjectfixture.h"
#include "support/testsupport.h"

namespace {

using testsupport::codeOf;
using testsupport::readFile;
using testsupport::writeFile;

// Adds a zone grid table, a default geometry of 4 columns and 3 rows, and ownership of the
// matrices. Tests write a file, call read() and compare cells, or compare the bytes writeGrid
// produced.
class GridFileTest : public filetest::FileObjectFixture {
  protected:
    GridFileTest() {
        object.gridTable = &table;
        setGeometry(4, 3, 100.0, 200.0, 10.0, -9999.0);
        // The working folder belongs to the whole process, so the earlier one is kept and put back
        // for the tests that follow.
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());  // the fill log goes to the working folder
    }
    // Leaves the temporary folder before the base class destroys it, and frees the matrices while
    // the object that made them still exists.
    ~GridFileTest() override {
        std::filesystem::current_path(previousDirectory);
        for (auto& [m, rows, cols] : owned) object.freeMatrix(m, 1, rows, 1, cols);
    }

    // Builds a 1-based matrix from rows listed top first. There must be at least one row, and no
    // row may be shorter than the first, which sets the width.
    Matrix grid(const std::vector<std::vector<double>>& rows) {
        const int n = static_cast<int>(rows.size());
        const int c = static_cast<int>(rows[0].size());
        Matrix m = object.matrix(1, n, 1, c, n);
        for (int r = 1; r <= n; ++r)
            for (int k = 1; k <= c; ++k)
                m[r][k] = rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)];
        owned.push_back({m, n, c});
        return m;
    }
    // Reads into a new matrix that the fixture will free. Its size is taken from the object's
    // geometry, so setGeometry has to come before this call. Errors are passed on for codeOf to
    // turn into a number.
    Matrix read(const std::string& name, int fillCode = 0, double defaultValue = 0,
                bool neighbourFill = false) {
        Matrix m = nullptr;
        try {
            object.readGrid(name, &m, fillCode, true, false, defaultValue, neighbourFill, 0, 0,
                            false);
        } catch (...) {
            // A matrix made before the failure stays with the caller.
            if (m) owned.push_back({m, object.nrows, object.ncols});
            throw;
        }
        owned.push_back({m, object.nrows, object.ncols});
        return m;
    }
    // Zone grid at table position 1; cells with nodata lie outside the model area.
    void setZones(const std::vector<std::vector<double>>& rows) {
        // The table only points at the matrix, which the fixture owns. A second call replaces the
        // pointer, and the earlier matrix is still freed at the end.
        table[1].data = grid(rows);
        table[1].internalName = "[zone_grid]";
        table[1].fileName = "zones.asc";
        table.noteUsed(1);
    }
    // Coordinates and cell size come in as text, so a case decides the exact digits, such as
    // "10.0001" or "-0.5", without any rounding on the way.
    std::string asciiHeader(int ncols, int nrows, const std::string& xll, const std::string& yll,
                            const std::string& cellsize, const std::string& nodata) {
        return "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) +
               "\nxllcorner " + xll + "\nyllcorner " + yll + "\ncellsize " + cellsize +
               "\nNODATA_value " + nodata + "\n";
    }
    // Returns the header and the grid as one list, with the 12 header values first. Floats are
    // widened to double, and a remainder shorter than one value is dropped.
    std::vector<double> binaryValues(const std::string& path, bool doubles) {
        const std::string bytes = readFile(path);
        std::vector<double> values;
        if (doubles) {
            for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                double v;
                // Copying the bytes avoids reading a double through a pointer that may not be
                // aligned for it.
                std::memcpy(&v, bytes.data() + i, 8);
                values.push_back(v);
            }
        } else {
            for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                float v;
                std::memcpy(&v, bytes.data() + i, 4);
                values.push_back(v);
            }
        }
        return values;
    }

    std::filesystem::path previousDirectory;
    struct Owned {
        Matrix m;
        int rows, cols;
    };
    std::vector<Owned> owned;
};

TEST_F(GridFileTest, AsciiTextIsWrittenExactly) {
    setGeometry(3, 2, 3456789.5, 5512345.0, 0.1, -9999.0);
    // The matrix is made with row 1 only although the grid has two rows, so writing meets a row
    // without memory.
    Matrix withMissing = object.matrix(1, 1, 1, 3, 2);  // row 2 has no storage
    withMissing[1][1] = 1.5;
    withMissing[1][2] = -0.25;
    withMissing[1][3] = 1234567.0;
    object.writeGrid(dir.file("a.asc"), withMissing, true, false);
    // The header keeps every digit; values are "%g", a missing row "-9999".
    EXPECT_EQ(readFile(dir.file("a.asc")),
              "ncols\t3\nnrows\t2\nxllcorner\t3456789.5\nyllcorner\t5512345\ncellsize\t0.1\n"
              "nodata_value\t-9999\n1.5\t-0.25\t1.23457e+06\n-9999\t-9999\t-9999\n");
    // This matrix is not in the owned list, so it is freed here, with the bounds it was made with.
    object.freeMatrix(withMissing, 1, 1, 1, 3);
}

TEST_F(GridFileTest, RoundTripOfEveryFormKeepsHeaderAndValues) {
    // yllcorner 5512345 was refused (24) when written with six digits; a cell size of
    // 0.1 was refused in float form when compared with the double.
    setGeometry(4, 3, 3456789.0, 5512345.0, 0.1, -9999.0);
    // No value has more than six significant digits, so "%g" loses nothing. Of all of them only
    // 1e-3 changes when narrowed to float, which is why the float form has its own expected value
    // below.
    const std::vector<std::vector<double>> values = {
        {1.5, -2.25, 0, 1e-3}, {-9999, 12345.5, 7, 8}, {0.125, 3, -4, 273.5}};
    struct Case {
        const char* name;
        bool ascii, doublePrecision;
    };
    for (const Case& c :
         {Case{"g.asc", true, false}, Case{"g.dbl", false, true}, Case{"g.flt", false, false}}) {
        object.writeGrid(dir.file(c.name), grid(values), c.ascii, c.doublePrecision);
        // read() is not told which form the file has; it has to find out by itself.
        Matrix back = read(dir.file(c.name));
        for (int r = 1; r <= 3; ++r)
            for (int k = 1; k <= 4; ++k) {
                const double expected =
                    values[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)];
                EXPECT_EQ(back[r][k], c.doublePrecision || c.ascii
                                          ? expected
                                          : static_cast<double>(static_cast<float>(expected)))
                    << c.name << " " << r << "/" << k;
            }
        // 5512345 is below 2^24 = 16777216, so even a float holds it exactly.
        EXPECT_EQ(object.gridHeader[3], 5512345.0) << c.name;
    }
    // An ASCII round trip of values with more than six digits keeps "%g" precision.
    object.writeGrid(dir.file("p.asc"),
                     grid({{1234567, 0.1234567, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}), true, false);
    Matrix back = read(dir.file("p.asc"));
    // Six digits turn 1234567 into 1.23457e+06, which reads back as 1234570.
    EXPECT_EQ(back[1][1], 1234570.0);
    EXPECT_EQ(back[1][2], 0.123457);
}

TEST_F(GridFileTest, BinaryHeaderCarriesTheStatistics) {
    setGeometry(3, 2, 0, 0, 1, -9999);
    // Valid columns for each row, counted from 1, with entry 0 unused. The object keeps a pointer
    // to this local array, so it has to live through both writes.
    ColumnRange ranges[3] = {{}, {1, 3}, {2, 3}};
    object.validColumns = ranges;
    Matrix weights = grid({{1, 1, 1}, {1, 0.5, 0.5}});
    object.relCellArea = weights;
    // Row 2, column 1 lies outside the valid range and is not counted.
    object.writeGrid(dir.file("s.dbl"), grid({{2, 7, -9999}, {100, 5, 5}}), false, true);
    const std::vector<double> file = binaryValues(dir.file("s.dbl"), true);
    ASSERT_EQ(file.size(), 12u + 6u);
    // Values 2, 7 (weight 1) and 5, 5 (weight 0.5): count 3, sum 14.
    const double count = 3, sum = 14, sumSq = 4 + 49 + 0.5 * 25 + 0.5 * 25;
    // The weights act as counts: the sum of squares is 78, so the variance is (78 - 14 * 14 / 3) /
    // (3 - 1) = 6.33 and the deviation about 2.52.
    const double sd = std::sqrt((sumSq - sum * sum / count) / (count - 1));
    const double expected[12] = {3, 2, 0, 0, 1, -9999, count, 2, 7, sum, sum / count, sd};
    for (int k = 0; k < 12; ++k)
        EXPECT_DOUBLE_EQ(file[static_cast<std::size_t>(k)], expected[k]) << k;
    EXPECT_EQ(file[12], 2.0);
    // Row 2, column 1 is value 12 + 3 = 15 of the file. It is written although the statistics left
    // it out.
    EXPECT_EQ(file[15], 100.0);
    object.writeGrid(dir.file("s.flt"), grid({{2, 7, -9999}, {100, 5, 5}}), false, false);
    const std::vector<double> floats = binaryValues(dir.file("s.flt"), false);
    ASSERT_EQ(floats.size(), 18u);
    // Header value 9 is the sum, the same place as in the double form.
    EXPECT_FLOAT_EQ(floats[9], 14.0f);
    EXPECT_EQ(floats[5], -9999.0);
}

TEST_F(GridFileTest, MaskedWriteChangesTheCallersGrid) {
    setGeometry(3, 3, 0, 0, 1, -9999.5);
    // The range {1, 0} ends before it starts, so row 2 has no valid column and is masked
    // completely.
    ColumnRange ranges[4] = {{}, {2, 3}, {1, 0}, {1, 1}};
    object.validColumns = ranges;
    Matrix plain = grid({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    object.writeGrid(dir.file("plain.asc"), plain, true, false);
    EXPECT_EQ(plain[2][2], 5.0);  // writeGrid leaves the grid alone
    // A fresh copy, because the masked write puts nodata into the matrix it is given.
    Matrix masked = grid({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    object.writeGridMasked(dir.file("masked.asc"), masked, true, false);
    const double n = -9999.5;
    const double expected[4][4] = {{}, {0, n, 2, 3}, {0, n, n, n}, {0, 7, n, n}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(masked[r][c], expected[r][c]) << r << "/" << c;
    const std::string text = readFile(dir.file("masked.asc"));
    EXPECT_NE(text.find("nodata_value\t-9999.5\n-9999.5\t2\t3\n-9999.5\t-9999.5\t-9999.5\n7\t-9999."
                        "5\t-9999.5\n"),
              std::string::npos)
        << text;
    // A missing row becomes the nodata value in the masked ASCII form.
    Matrix partial = object.matrix(1, 1, 1, 3, 3);
    // Row 1 alone has memory; rows 2 and 3 are the missing ones looked for in the text.
    partial[1][1] = partial[1][2] = partial[1][3] = 1;
    object.writeGridMasked(dir.file("partial.asc"), partial, true, false);
    object.freeMatrix(partial, 1, 1, 1, 3);
    EXPECT_NE(readFile(dir.file("partial.asc"))
                  .find("\n-9999.5\t-9999.5\t-9999.5\n-9999.5\t-9999.5\t-9999.5\n"),
              std::string::npos);
}

TEST_F(GridFileTest, ScanfStyleValuesAndAnyWhiteSpace) {
    // Leading "+", hexadecimal form, CRLF line ends, values spread over lines as they come
    // ("nan" and "inf" are refused: see the non-finite cases).
    writeFile(dir.file("v.asc"),
              "ncols\t4\r\nnrows\t3\r\nxllcorner 100.7\r\nyllcorner\t200\r\n"
              "cellsize 10\r\nnodata_value -9999\r\n"
              "+1.5 -2 0x10 -0x1p-2\r\n-8 1e2 +.5\r\n\r\n 3 4 5\t6 7\r\n");
    Matrix g = read(dir.file("v.asc"));
    // 0x10 is 16 and -0x1p-2 is -1 * 2^-2 = -0.25. The corner 100.7 in the file passes against the
    // model's 100, since both have the floor 100.
    EXPECT_EQ(g[1][1], 1.5);
    EXPECT_EQ(g[1][2], -2.0);
    EXPECT_EQ(g[1][3], 16.0);
    EXPECT_EQ(g[1][4], -0.25);
    EXPECT_EQ(g[2][1], -8.0);
    EXPECT_EQ(g[2][3], 0.5);
    // The second data line holds only three numbers, so the fourth cell of row 2 comes from the
    // next line that has any. Line ends do not separate rows.
    EXPECT_EQ(g[2][4], 3.0);
    EXPECT_EQ(g[3][4], 7.0);
    // Numbers that touch ("1.5-3") are two values, as for scanf.
    writeFile(dir.file("t.asc"),
              asciiHeader(4, 3, "100", "200", "10", "-9999") + "1.5-3 2 3\n4 5 6 7\n8 9 10 11\n");
    Matrix t = read(dir.file("t.asc"));
    EXPECT_EQ(t[1][1], 1.5);
    EXPECT_EQ(t[1][2], -3.0);
    EXPECT_EQ(t[1][4], 3.0);
    EXPECT_EQ(t[2][1], 4.0);
}

TEST_F(GridFileTest, LargeGridReadsTheSameWithAnyThreadCount) {
    setGeometry(517, 389, 0, 0, 25, -9999);
    std::mt19937 random(3);
    // Values stay between -1000 and 1000, so none can be mistaken for the nodata value.
    std::uniform_real_distribution<double> value(-1000, 1000);
    std::string text = asciiHeader(517, 389, "0", "0", "25", "-9999");
    std::vector<double> expected;
    char number[64];
    for (int i = 0; i < 517 * 389; ++i) {
        // Rounding to three decimals first makes the double the nearest one to the text "%.3f"
        // prints, so reading must return it exactly and not just closely.
        const double v = std::round(value(random) * 1000) / 1000;
        expected.push_back(v);
        std::snprintf(number, sizeof number, "%.3f", v);
        text += number;
        text += (i % 7 == 0) ? "\n" : "  ";  // lines that are not rows
    }
    writeFile(dir.file("big.asc"), text);
    // One thread gives the plain sequential read, while with five the work has to be split at
    // places that fall inside rows.
    for (int threads : {1, 5}) {
        omp_set_num_threads(threads);
        Matrix g = read(dir.file("big.asc"));
        for (int i = 0; i < 517 * 389; ++i)
            ASSERT_EQ(g[1 + i / 517][1 + i % 517], expected[static_cast<std::size_t>(i)])
                << threads << " " << i;
    }
    // The thread count is a lasting setting, so it is put back before other tests run.
    omp_set_num_threads(omp_get_num_procs());
}

TEST_F(GridFileTest, LargeGridWritesTheSameWithAnyThreadCount) {
    // Rows of 4100 values: the text, about 9 MB, goes out in several batches of rows, each
    // written while the next is formatted. Every thread count writes the same bytes, which read
    // back to the values; a write failing in a later batch keeps the earlier file.
    constexpr int kCols = 4100, kRows = 260;
    setGeometry(kCols, kRows, 0, 0, 25, -9999);
    std::vector<std::vector<double>> values(kRows, std::vector<double>(kCols));
    // Multiples of 1/8 between -125 and 125 need at most six digits, for example -124.875, so "%g"
    // writes them without loss and the file reads back exactly.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) values[r][c] = ((r * 131 + c * 7) % 2001 - 1000) / 8.0;
    Matrix g = grid(values);
    std::string first;
    for (int threads : {1, 3, 7}) {
        omp_set_num_threads(threads);
        object.writeGrid(dir.file("big.asc"), g, true, false);
        const std::string text = readFile(dir.file("big.asc"));
        // The text written with one thread becomes the reference for the other counts.
        if (first.empty()) first = text;
        EXPECT_EQ(text, first) << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
    Matrix back = read(dir.file("big.asc"));
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            ASSERT_EQ(back[r][c], values[r - 1][c - 1]) << r << " " << c;
    int code = 0;
    {
        // The limit is 4194304 bytes, less than half of the text, so the write cannot complete.
        // The block ends the limit before the file is compared.
        testsupport::FileSizeLimit small(4ul << 20);  // in the second batch
        code = codeOf([&] { object.writeGrid(dir.file("big.asc"), back, true, false); });
    }
    // Either code is accepted; what counts is that the failure is reported.
    EXPECT_TRUE(code == 18 || code == 27) << code;
    EXPECT_EQ(readFile(dir.file("big.asc")), first);
}

// Header fields as text, with the code expected from reading; 0 means the file is accepted.
struct GeometryCase {
    const char* what;
    int ncols, nrows;
    const char *xll, *yll, *cellsize, *nodata;
    int code;
};

TEST_F(GridFileTest, GeometryCheckAcceptsAndRefuses) {
    setGeometry(4, 3, 12.2, 200.0, 10.0, -9999.0);
    // Corners are compared by their floors: 12.9 and 12.2 both give 12, while 11.99 gives 11. A
    // file nodata below the model's is accepted and one above it refused.
    const std::vector<GeometryCase> cases = {
        {"same integer part of the floors", 4, 3, "12.9", "200.5", "10", "-9999", 0},
        {"lower file nodata", 4, 3, "12", "200", "10", "-99999", 0},
        {"x floor differs", 4, 3, "11.99", "200", "10", "-9999", 24},
        {"more columns", 5, 3, "12", "200", "10", "-9999", 24},
        {"fewer rows", 4, 2, "12", "200", "10", "-9999", 24},
        {"cell size", 4, 3, "12", "200", "10.0001", "-9999", 24},
        {"higher file nodata", 4, 3, "12", "200", "10", "0", 24},
    };
    // Sixteen values are enough for every size claimed above, 15 for five columns and three rows,
    // so a refusal comes from the geometry. The accepted cases read 12 and ignore the rest.
    const std::string values = "1 2 3 4\n5 6 7 8\n9 10 11 12\n1 2 3 4\n";
    for (const GeometryCase& c : cases) {
        writeFile(dir.file("g.asc"),
                  asciiHeader(c.ncols, c.nrows, c.xll, c.yll, c.cellsize, c.nodata) + values);
        EXPECT_EQ(codeOf([&] { read(dir.file("g.asc")); }), c.code) << c.what;
    }
    // The message goes on with the name of the zone grid's file if one is set, or with a blank.
    // Both forms pass.
    EXPECT_TRUE(logged("g.asc has not the specified grid measures (in tester)!\nzones.asc") ||
                logged("g.asc has not the specified grid measures (in tester)!\n "));
    // -0.5 against 0.0: floors -1 and 0.
    setGeometry(4, 3, 0.0, 200.0, 10.0, -9999.0);
    // Rounding towards zero would make -0.5 and 0.0 equal; the floor keeps them apart.
    writeFile(dir.file("n.asc"), asciiHeader(4, 3, "-0.5", "200", "10", "-9999") + values);
    EXPECT_EQ(codeOf([&] { read(dir.file("n.asc")); }), 24);
    // Each line of the message holds the model's value first and the file's second.
    EXPECT_TRUE(logged("\n4 4\n3 3\n0 -1\n200 200\n10 10\n-9999 -9999[end-entry]") ||
                logged("\n4 4\n3 3\n0 -1\n200 200\n10 10\n-9999 -9999\n"));
}

// Headers as other tools write them: keys in any letter case, centre coordinates
// (half a cell above and right of the corner), no nodata line.
TEST_F(GridFileTest, HeadersOfOtherTools) {
    struct Case {
        const char* what;
        std::string header;
        double xll, yll, nodata;
        bool nodataLineMissing;
    };
    // Half a cell is taken off a centre: 105 - 10 / 2 = 100, and 105.5 gives 100.5. The geometry
    // is still the fixture's, with its corner at 100/200.
    const std::vector<Case> cases = {
        {"upper-case keys",
         "NCOLS 4\nNROWS 3\nXLLCORNER 100\nYLLCORNER 200\nCELLSIZE 10\n"
         "NODATA_VALUE -9999\n",
         100, 200, -9999, false},
        {"centres",
         "ncols 4\nnrows 3\nxllcenter 105\nyllcenter 205\ncellsize 10\n"
         "nodata_value -99999\n",
         100, 200, -99999, false},
        {"centres in capitals",
         "NCOLS 4\nNROWS 3\nXLLCENTER 105.5\nYLLCenter 205\n"
         "CELLSIZE 10\nNODATA_value -9999\n",
         100.5, 200, -9999, false},
        {"no nodata line", "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\n", 100,
         200, -9999, true},
        {"centres without nodata line",
         "ncols 4\nnrows 3\nxllcenter 105\nyllcenter 205\ncellsize 10\n", 100, 200, -9999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("o.asc"), c.header + "-9999 2 3 4\n5 6 7 8\n9 10 11 12\n");
        // Clearing the console keeps a warning of an earlier case from counting for this one.
        console.str("");
        Matrix g = read(dir.file("o.asc"));
        // Header values 2 and 3 hold the floors of the corner.
        EXPECT_EQ(object.gridHeader[2], std::floor(c.xll));
        EXPECT_EQ(object.gridHeader[3], std::floor(c.yll));
        EXPECT_EQ(object.gridHeader[5], c.nodata);
        // With fill code 0 the cell stays as it was read, even where the file names -99999 as its
        // nodata value.
        EXPECT_EQ(g[1][1], -9999);
        EXPECT_EQ(g[1][2], 2);
        EXPECT_EQ(g[3][4], 12);
        EXPECT_EQ(logged("has no nodata_value line, nodata taken as -9999"), c.nodataLineMissing);
    }
    // A centre one cell east of the model's corner is a geometry mismatch.
    writeFile(dir.file("east.asc"),
              "ncols 4\nnrows 3\nxllcenter 115\nyllcenter 205\ncellsize 10\n"
              "nodata_value -9999\n1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    // 115 - 5 is 110, one cell away from the model's 100.
    EXPECT_EQ(codeOf([&] { read(dir.file("east.asc")); }), 24);
    // With no nodata line the file's -9999 cells are holes to fill.
    setZones({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    writeFile(dir.file("holes.asc"),
              "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\n"
              "cellsize 10\n-9999 2 3 4\n5 6 7 8\n9 10 11 12\n");
    // Fill code 2 puts the default value, 7.5, into the hole.
    EXPECT_EQ(read(dir.file("holes.asc"), 2, 7.5)[1][1], 7.5);
}

TEST_F(GridFileTest, FloatFormComparesTheNarrowedCellSize) {
    setGeometry(2, 2, 0.1, 0.3, 0.1, -9999);
    object.writeGrid(dir.file("f.flt"), grid({{1, 2}, {3, 4}}), false, false);
    // The file holds 0.1 as a float, about 0.1000000015. It passes because the model's cell size
    // is narrowed in the same way before the two are compared.
    EXPECT_EQ(codeOf([&] { read(dir.file("f.flt")); }), 0);
    // The double form still compares exactly.
    std::vector<double> header = {2, 2, 0, 0, static_cast<double>(0.1f), -9999, 0, 0, 0, 0, 0, 0,
                                  1, 2, 3, 4};
    writeFile(dir.file("d.dbl"),
              std::string(reinterpret_cast<const char*>(header.data()), header.size() * 8));
    EXPECT_EQ(codeOf([&] { read(dir.file("d.dbl")); }), 24);
}

TEST_F(GridFileTest, ClaimsBeyondTheDataAndValuesThatAreNoNumbersAre22) {
    auto binary = [](std::vector<double> values) {
        return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 8);
    };
    // Twelve header values and two grid values make 14 * 8 = 112 bytes, the size named in the
    // message.
    std::vector<double> bigHeader = {20000, 20000, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 0, 1, 2};
    std::vector<double> withNan = {4, 3, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 0};
    // Value 5, counted from 0, lies in row 5 / 4 + 1 = 2 and column 5 % 4 + 1 = 2.
    for (int i = 0; i < 12; ++i) withNan.push_back(i == 5 ? NAN : i);
    std::vector<double> longer = withNan;
    // Element 12 + 5 = 17 is the NaN. Replacing it leaves the surplus value as the only error: 25
    // * 8 = 200 bytes.
    longer[17] = 5;
    longer.push_back(1);
    struct Case {
        const char* what;
        int ncols, nrows;  // the model geometry the header matches
        std::string content;
        const char* message;
    };
    const std::vector<Case> cases = {
        // 20000 x 20000 values would be 3.2 GB for a body of a few bytes.
        {"ascii claim", 20000, 20000,
         asciiHeader(20000, 20000, "100", "200", "10", "-9999") + "1 2 3\n4 5 6\n",
         "in ASCII-Format in row 1, col 7"},
        {"binary claim", 20000, 20000, binary(bigHeader), "the file has 112 bytes"},
        {"binary longer than its claim", 4, 3, binary(longer), "the file has 200 bytes"},
        {"ascii nan", 4, 3,
         asciiHeader(4, 3, "100", "200", "10", "-9999") + "1 2 3 4\n5 nan 7 8\n9 10 11 12\n",
         "in row 2, col 2: nan is no finite number"},
        {"ascii inf", 4, 3,
         asciiHeader(4, 3, "100", "200", "10", "-9999") + "1 2 3 4\n5 6 7 8\n9 10 11 -inf\n",
         "in row 3, col 4: -inf is no finite number"},
        {"ascii beyond the double range", 4, 3,
         asciiHeader(4, 3, "100", "200", "10", "-9999") + "1e999 2 3 4\n5 6 7 8\n9 10 11 12\n",
         "in row 1, col 1: inf is no finite number"},
        {"binary nan", 4, 3, binary(withNan), "in row 2, col 2: nan is no finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The model takes the size the header claims, so the geometry check passes and the read
        // gets as far as the data.
        setGeometry(c.ncols, c.nrows, 100.0, 200.0, 10.0, -9999.0);
        writeFile(dir.file("e.grd"), c.content);
        testsupport::expectCodeInChild(
            [&] {
                const int code = codeOf([&] { read(dir.file("e.grd")); });
                // The message is looked up inside the lambda, next to the read that wrote it. 254
                // reports a right code with the wrong text.
                return logged(c.message) ? code : 254;
            },
            22);
    }
}

TEST_F(GridFileTest, FormRecognitionAndReadErrors) {
    struct Case {
        const char* what;
        std::string content;
        const char* message;
    };
    // Twelve plausible header values, but the sixth is -9998 and not a nodata value the reader
    // knows, so the file is not taken for a binary grid.
    std::vector<double> notMarked = {4, 3, 100, 200, 10, -9998, 0, 0, 0, 0, 0, 0};
    // The header is complete, but only 5 of the 12 grid values follow.
    std::vector<double> shortRows = {4, 3, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    const std::vector<Case> cases = {
        {"ncol prefix is ASCII whatever follows", "ncolumns are here",
         "error reading ascii value #1 from"},
        {"header number missing", "ncols 4\nnrows 3\nxllcorner 100\nyllcorner\n",
         "error reading ascii value #4 from"},
        {"binary not marked", std::string(reinterpret_cast<const char*>(notMarked.data()), 96),
         "could not recognise file format (neither ascii, nor single, double, or GIF) for"},
        {"truncated ascii", asciiHeader(4, 3, "100", "200", "10", "-9999") + "1 2 3 4\n5 x",
         "in ASCII-Format in row 2, col 2"},
        {"short ascii", asciiHeader(4, 3, "100", "200", "10", "-9999") + "1 2 3 4\n5 6 7 8\n9",
         "in ASCII-Format in row 3, col 2"},
        {"short binary",
         std::string(reinterpret_cast<const char*>(shortRows.data()), shortRows.size() * 8),
         "error reading double grid"},
        {"empty", "", "could not recognise file format"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("e.grd"), c.content);
        console.str("");
        // All these cases share code 22, so only the message tells which check refused the file.
        EXPECT_EQ(codeOf([&] { read(dir.file("e.grd")); }), 22) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what << ": " << console.str();
    }
    Matrix none = nullptr;
    writeFile(dir.file("ok.asc"),
              asciiHeader(4, 3, "100", "200", "10", "-9999") + "1 2 3 4 5 6 7 8 9 10 11 12");
    // The fourth argument is false, so readGrid is to use the caller's matrix. With a null pointer
    // it must report an error even though the file itself is good.
    EXPECT_EQ(codeOf([&] {
                  object.readGrid(dir.file("ok.asc"), &none, 0, false, false, 0, false, 0, 0,
                                  false);
              }),
              22);
    EXPECT_TRUE(logged("no memory allocated (pointer given to function is NULL)"));
}

TEST_F(GridFileTest, MissingFileIsRetriedThenFatal) {
    // The messages count the retries down from 5 to 1. There is none for 0, since the last failure
    // gives the final text and the code 21.
    EXPECT_EQ(codeOf([&] { read(dir.file("absent.asc")); }), 21);
    EXPECT_TRUE(logged("absent.asc. Will try again in 200 ms... (retriesleft = 5)"));
    EXPECT_TRUE(logged("(retriesleft = 1)"));
    EXPECT_FALSE(logged("(retriesleft = 0)"));
    EXPECT_TRUE(logged("still error opening " + dir.file("absent.asc") + " - no retry."));
}

// One hole at row 5, column 5 and the cells around it that hold a value. The two fill settings are
// passed to read() unchanged.
struct FillCase {
    const char* what;
    int fillCode;
    bool neighbourFill;
    double defaultValue;
    std::vector<std::pair<int, int>> valid;  // cells with a value (1-based row, column)
    int code;
    double expectedAt55;  // value of the hole at row 5, column 5
};

TEST_F(GridFileTest, FillModesAndRingSearch) {
    setGeometry(9, 20, 0, 0, 1, -9999);
    setZones(std::vector<std::vector<double>>(20, std::vector<double>(9, 1.0)));
    // Values: 100 * row + column, so the source of a fill is visible.
    const std::vector<FillCase> cases = {
        {"ring 1 takes (5,4) before (4,6)", 1, true, 0, {{4, 6}, {5, 4}}, 0, 504},
        {"row above scanned first", 1, true, 0, {{4, 5}, {5, 4}}, 0, 405},
        {"ring 1 misses (4,6), ring 2 takes it", 1, true, 0, {{4, 6}, {3, 6}}, 0, 406},
        {"ring 3 reaches (3,6)", 1, true, 0, {{3, 6}}, 0, 306},
        {"ring shape widens downwards", 1, true, 0, {{6, 7}}, 0, 607},
        {"ten rings away", 1, true, 0, {{15, 5}}, 0, 1505},
        {"eleven rings away is too big", 1, true, 0, {{16, 5}}, 25, 0},
        {"default without neighbour search", 1, false, 273.16, {{5, 4}}, 0, 273.16},
        {"fill code 2 takes the default", 2, true, -1.5, {{5, 4}}, 0, -1.5},
    };
    for (const FillCase& c : cases) {
        // Every cell starts as nodata. A valid cell gets a value that names its place: row 5,
        // column 4 becomes 504.
        std::vector<std::vector<double>> rows(20, std::vector<double>(9, -9999.0));
        for (auto [r, k] : c.valid)
            rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)] = 100.0 * r + k;
        std::string text = asciiHeader(9, 20, "0", "0", "1", "-9999");
        for (auto& row : rows) {
            for (double v : row) text += std::to_string(v) + " ";
            text += "\n";
        }
        writeFile(dir.file("h.asc"), text);
        // Only the hole at (5,5) lies in the model area besides the valid cells.
        std::vector<std::vector<double>> zones(20, std::vector<double>(9, -9999.0));
        // Zero-based 4/4 is the hole. The other empty cells stay outside the model area and are
        // not filled, so a case replaces at most one value and the log can say "1 nodata values
        // replaced".
        zones[4][4] = 1;
        for (auto [r, k] : c.valid)
            zones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)] = 1;
        setZones(zones);
        Matrix g = nullptr;
        const int code = codeOf(
            [&] { g = read(dir.file("h.asc"), c.fillCode, c.defaultValue, c.neighbourFill); });
        EXPECT_EQ(code, c.code) << c.what;
        // After a failed read g is still null, so the cell is looked at only on success.
        if (code == 0) {
            EXPECT_DOUBLE_EQ(g[5][5], c.expectedAt55) << c.what;
        }
    }
    EXPECT_TRUE(logged("is a too big hole at x/y = 5/5!"));
    // The first case's replacement and the later hole that was too big are both found here, so the
    // log is extended by each read and not started again.
    const std::string log = readFile(dir.file("modell_0.log"));
    EXPECT_NE(
        log.find("y: 5 x: 5  in " + dir.file("h.asc") + " -9999.000000 replaced by 504.000000!\n"),
        std::string::npos);
    EXPECT_NE(log.find("In " + dir.file("h.asc") + " is a too big hole at x/y = 5/5\n!\n"),
              std::string::npos);
    EXPECT_NE(log.find("in " + dir.file("h.asc") + ": 1 nodata values replaced!\n\n"),
              std::string::npos);
}

TEST_F(GridFileTest, FillingAndTheModelArea) {
    setGeometry(3, 2, 0, 0, 1, -9999);
    // Only row 1, column 3 lies outside the model area.
    setZones({{1, 1, -9999}, {1, 1, 1}});
    // Without holes the values outside the model area stay; the file's own nodata
    // value becomes the model's with fill code 1, not with fill code 0.
    writeFile(dir.file("a.asc"),
              asciiHeader(3, 2, "0", "0", "1", "-99999") + "1 2 3\n4 5 -99999\n");
    // The hole lies inside the model area, yet with fill code 0 it keeps the file's own -99999.
    Matrix kept = read(dir.file("a.asc"), 0);
    EXPECT_EQ(kept[2][3], -99999.0);
    writeFile(dir.file("b.asc"), asciiHeader(3, 2, "0", "0", "1", "-99999") + "1 2 3\n4 5 6\n");
    Matrix noHole = read(dir.file("b.asc"), 1, 0, true);
    EXPECT_EQ(noHole[1][3], 3.0);
    // One hole: the whole grid is taken from the work copy, outside the area nodata.
    Matrix oneHole = read(dir.file("a.asc"), 1, 0, true);
    EXPECT_EQ(oneHole[2][3], 3.0);  // ring 1 of (2,3): (1,3) is outside the area but valid
    EXPECT_EQ(oneHole[1][3], -9999.0);
    EXPECT_EQ(oneHole[1][1], 1.0);
}

TEST_F(GridFileTest, FailedWriteKeepsTheEarlierFile) {
    setGeometry(200, 200, 0, 0, 1, -9999);
    std::vector<std::vector<double>> values(200, std::vector<double>(200, 1.25));
    Matrix g = grid(values);
    object.writeGrid(dir.file("keep.asc"), g, true, false);
    const std::string before = readFile(dir.file("keep.asc"));
    // The new content differs from the file on disk, so the comparison below shows which of the
    // two is there.
    values[0][0] = 99;
    int code = 0, binaryCode = 0;
    {
        // Let every file grow to 4 KiB only: the next write fails part way.
        testsupport::FileSizeLimit small(4096);
        // 40000 values of "1.25" and a separator need about 200000 bytes, far more than the 4096
        // allowed.
        code = codeOf([&] { object.writeGrid(dir.file("keep.asc"), grid(values), true, false); });
        // No file of this name exists yet, so after the failure there must be none at all, not
        // even a part of one.
        binaryCode = codeOf([&] { object.writeGrid(dir.file("keep.dbl"), g, false, true); });
    }
    EXPECT_TRUE(code == 18 || code == 27) << code;
    EXPECT_TRUE(binaryCode == 18 || binaryCode == 27) << binaryCode;
    EXPECT_EQ(readFile(dir.file("keep.asc")), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("keep.dbl")));
    // Unfinished temporary files have to be removed on failure, or they would gather in the output
    // folder.
    EXPECT_EQ(testsupport::countFiles(dir.path(), ".tmp"), 0);
    // A folder that does not exist: the file cannot be created.
    EXPECT_EQ(codeOf([&] { object.writeGrid(dir.file("no/such.asc"), g, true, false); }), 26);
    EXPECT_TRUE(logged("for writing in text mode."));
    EXPECT_EQ(codeOf([&] { object.writeGrid(dir.file("no/such.dbl"), g, false, true); }), 26);
    EXPECT_TRUE(logged("for writing in binary mode."));
}

TEST_F(GridFileTest, DirectoriesAndSigint) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    object.inputDirectory = dir.file("in") + "/";
    object.outputDirectory = dir.file("out") + "/";
    // Starting from the default action proves that the handler found below was set during
    // writeGrid.
    std::signal(SIGINT, SIG_DFL);
    object.writeGrid("w.asc", grid({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}), true, false);
    // After writing, the program's Ctrl-C handler is in place.
    struct sigaction now {};
    // With a null second argument sigaction changes nothing and only reports the current handler.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &onCtrlC);
    // The file was written to "out" and is read from "in", so moving it shows that each directory
    // is used for its own direction.
    std::filesystem::rename(dir.file("out/w.asc"), dir.file("in/w.asc"));
    Matrix g = read("w.asc");
    EXPECT_EQ(g[3][4], 12.0);
    sigaction(SIGINT, nullptr, &now);
    // Reading must not leave Ctrl-C ignored, or a long run could no longer be stopped from the
    // keyboard.
    EXPECT_NE(now.sa_handler, SIG_IGN);
    // The handler belongs to the process, so the default action is restored for the tests that
    // follow.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace
