// Stack files: round trips of the three forms, the ASCII layout, the geometry check,
// the level count from the header and the read errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "fileobjectfixture.h"
#include "support/testsupport.h"

namespace {

using testsupport::codeOf;
using testsupport::readFile;
using testsupport::writeFile;

// Builds stacks with predictable values, reads files back and turns read errors into codes.
// Matrices from filledStack and read are noted in owned and freed by the destructor, so the tests
// must not free them.
class StackFileTest : public filetest::FileObjectFixture {
  protected:
    StackFileTest() { setGeometry(3, 2, 100.0, 200.0, 10.0, -9999.0); }
    ~StackFileTest() override {
        // The row count is kept with each matrix, so freeing does not depend on what object.nrows
        // has become since. The base fixture, and with it object, still exists at this point.
        for (auto [s, rows] : owned) object.freeMatrix3d(s, 1, rows);
    }
    // Value of level l in row r, column c: distinct and exact as float and in "%g".
    static double valueAt(int r, int c, int l) { return r * 100 + c * 10 + l + 0.5; }
    // numlevels is the highest level, not the number of levels: with 3, each cell holds the four
    // values 0 to 3.
    Matrix3d filledStack(int numlevels) {
        Matrix3d s = object.matrix3d(1, object.nrows, 1, object.ncols, numlevels, object.nrows);
        for (int r = 1; r <= object.nrows; ++r)
            for (int c = 1; c <= object.ncols; ++c)
                for (int l = 0; l <= numlevels; ++l) s[r][c][l] = valueAt(r, c, l);
        owned.push_back({s, object.nrows});
        return s;
    }
    int read(const std::string& path, Matrix3d* s) {
        *s = nullptr;
        const int levels = object.readStack(path, s, false);
        owned.push_back({*s, object.nrows});
        return levels;
    }
    // Gives 0 when the read succeeds and otherwise the code of the error. The stack is freed on
    // both paths because only the result matters here.
    int readCode(const std::string& path) {
        return codeOf([&] {
            Matrix3d s = nullptr;
            try {
                object.readStack(path, &s, false);
            } catch (...) {
                // A read can fail after the stack was allocated, for example at an unreadable
                // value, so whatever was handed back is freed before the error goes on to codeOf.
                if (s) object.freeMatrix3d(s, 1, object.nrows);
                throw;
            }
            object.freeMatrix3d(s, 1, object.nrows);
        });
    }
    template <class T>
    std::string binary(const std::vector<double>& values) {
        std::string bytes;
        for (double v : values) {
            // Header and body use the same type, so a file has 4 or 8 bytes per value throughout.
            // For float, the values are narrowed here.
            const T t = static_cast<T>(v);
            bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
        }
        return bytes;
    }

    std::vector<std::pair<Matrix3d, int>> owned;
};

TEST_F(StackFileTest, RoundTripOfEveryForm) {
    // yll 5512345 lost digits in a six-digit header; 0.1 did not compare as a float.
    setGeometry(3, 2, 0.1, 5512345.0, 0.1, -9999.0);
    struct Case {
        const char* name;
        bool ascii, doublePrecision;
    };
    // Only the two flags choose the form when writing. Reading gets just the path and has to find
    // out the form by itself.
    for (const Case& c :
         {Case{"s.asc", true, false}, Case{"s.dbl", false, true}, Case{"s.flt", false, false}}) {
        object.writeStack(dir.file(c.name), filledStack(3), 3, c.ascii, c.doublePrecision);
        Matrix3d back = nullptr;
        ASSERT_EQ(read(dir.file(c.name), &back), 3) << c.name;
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col)
                for (int l = 0; l <= 3; ++l)
                    EXPECT_EQ(back[r][col][l], valueAt(r, col, l)) << c.name;
        // The level count is the twelfth header value, index 11, and like the return value it is
        // the highest level.
        EXPECT_EQ(object.gridHeader[11], 3.0);
    }
}

TEST_F(StackFileTest, AsciiLayoutOneValuePerLine) {
    setGeometry(2, 2, 1234567.5, 0, 2, -9999);
    Matrix3d s = filledStack(3);
    object.writeStack(dir.file("l.asc"), s, 3, true, false);
    const std::string text = readFile(dir.file("l.asc"));
    EXPECT_EQ(text.substr(0, text.find("numlevels")),
              "stack_ncols\t2\nnrows\t2\nxll\t1234567.5\nyll\t0\ncs\t2\nnodata\t-9999\ncnt\t0\n"
              "min\t0\nmax\t0\nsum\t0\naverage\t0\n");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Twelve header lines, then 2 rows, 2 columns and 4 levels with one value per line, 28 in all.
    // Levels vary fastest, so the next column starts 4 lines later.
    ASSERT_EQ(lines.size(), 12u + 2u * 2u * 4u);
    EXPECT_EQ(lines[11], "numlevels\t3");
    EXPECT_EQ(lines[12], "110.5");  // row 1, column 1, level 0
    EXPECT_EQ(lines[16], "120.5");  // row 1, column 2, level 0
    EXPECT_EQ(lines.back(), "223.5");
}

TEST_F(StackFileTest, GeometryIsComparedExactly) {
    struct Case {
        const char* what;
        double xll, nodata, cellsize;
        int code;
    };
    // The expected code is 0 for a match and 24 for any difference, however small and in whichever
    // direction.
    const std::vector<Case> cases = {
        {"same", 100, -9999, 10, 0},
        {"x differs by a fraction", 100.25, -9999, 10, 24},
        {"lower file nodata", 100, -99999, 10, 24},
        {"cell size", 100, -9999, 10.5, 24},
    };
    for (const Case& c : cases) {
        std::ostringstream text;
        text << "stack_ncols 3\nnrows 2\nxll " << c.xll << "\nyll 200\ncs " << c.cellsize
             << "\nnodata " << c.nodata
             << "\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 0\n1\n1\n1\n1\n1\n1\n";
        writeFile(dir.file("g.asc"), text.str());
        EXPECT_EQ(readCode(dir.file("g.asc")), c.code) << c.what;
    }
    EXPECT_TRUE(logged("g.asc has not the specified grid measures (in tester)\n"));
    // Coordinates not representable as float are refused in the float form.
    setGeometry(3, 2, 100.1, 200.0, 10.0, -9999.0);
    // The last header value, 2, means three levels, so the body needs 3 * 2 * 3 = 18 values.
    std::vector<double> floatFile = {3, 2, 100.1, 200, 10, -9999, 0, 0, 0, 0, 0, 2};
    floatFile.resize(12 + 3 * 2 * 3, 1.0);
    writeFile(dir.file("g.flt"), binary<float>(floatFile));
    EXPECT_EQ(readCode(dir.file("g.flt")), 0);  // 100.1 narrowed on both sides
    // Index 2 is the x origin. 100.2 and 100.1 remain different after narrowing to float, so this
    // file is refused.
    floatFile[2] = 100.2;
    writeFile(dir.file("g.flt"), binary<float>(floatFile));
    EXPECT_EQ(readCode(dir.file("g.flt")), 24);
}

TEST_F(StackFileTest, LevelCountMustFitTheFile) {
    struct Case {
        const char* what;
        std::string content;
        int code;
    };
    auto doubles = [&](double levels, std::size_t values) {
        std::vector<double> v = {3, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, levels};
        v.resize(12 + values, 1.0);
        return binary<double>(v);
    };
    const std::string asciiHead =
        "stack_ncols 3\nnrows 2\nxll 100\nyll 200\ncs 10\nnodata -9999\n"
        "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels ";
    // The grid has 6 cells, so highest level 1 needs 12 values and level 2 would need 18. The huge
    // counts must be refused by comparison with the file, before memory is requested for them.
    const std::vector<Case> cases = {
        {"binary, levels fit", doubles(1, 12), 0},
        {"binary, negative count", doubles(-1, 12), 22},
        {"binary, count beyond the file", doubles(1e12, 12), 22},
        {"binary, one level too many", doubles(2, 12), 22},
        {"ascii, huge count", asciiHead + "4e9\n1\n2\n", 22},
        {"ascii, negative count", asciiHead + "-3\n1\n", 22},
        {"ascii, levels fit", asciiHead + "0\n1\n2\n3\n4\n5\n6\n", 0},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("n.stk"), c.content);
        console.str("");
        EXPECT_EQ(readCode(dir.file("n.stk")), c.code) << c.what;
        if (c.code) {
            EXPECT_TRUE(logged("n.stk")) << c.what;
        }
    }
}

TEST_F(StackFileTest, FormsAndReadErrors) {
    struct Case {
        const char* what;
        std::string content;
        int code;
        const char* message;
    };
    // Differs from an accepted header in the nodata value alone, -9998 where the grid has -9999,
    // and that is enough to leave the form unrecognised.
    std::vector<double> unmarked = {3, 2, 100, 200, 10, -9998, 0, 0, 0, 0, 0, 0};
    std::vector<double> shortBody = {3, 2, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5};
    // In the last case the x stands in fifth place. With three columns and one level that is row
    // 2, column 2, level 0, as the message must say.
    const std::vector<Case> cases = {
        {"stack prefix read as ASCII", std::string("stack") + std::string(100, '\x01'), 22,
         "error reading from"},
        {"not marked", binary<double>(unmarked), 22,
         "could not recognise file format (ascii, double or double) for stack"},
        {"too short for a header", "abc", 22, "error reading from"},
        {"ascii value missing",
         "stack_ncols 3\nnrows 2\nxll 100\nyll 200\ncs 10\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum "
         "0\n"
         "average 0\nnumlevels 0\n1\n2\n3\n4\nx\n6\n",
         22, "at row 2, column 2, level 0"},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("e.stk"), c.content);
        console.str("");
        EXPECT_EQ(readCode(dir.file("e.stk")), c.code) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what << ": " << console.str();
    }
    EXPECT_EQ(readCode(dir.file("absent.stk")), 21);
    EXPECT_TRUE(logged("error opening " + dir.file("absent.stk")));
    // A missing file is reported at once, with no announcement of another attempt.
    EXPECT_FALSE(logged("Will try again"));
}

TEST_F(StackFileTest, FailedCreationLeavesNothing) {
    Matrix3d s = filledStack(1);
    // The directory "no" does not exist, so the file cannot be created.
    EXPECT_EQ(codeOf([&] { object.writeStack(dir.file("no/s.asc"), s, 1, true, false); }), 26);
    EXPECT_TRUE(logged("error opening " + dir.file("no/s.asc")));
    object.writeStack(dir.file("s.dbl"), s, 1, false, true);
    EXPECT_EQ(testsupport::countFiles(dir.path(), ".tmp"), 0);
    // The header takes 12 * 8 = 96 bytes. The body has 3 columns, 2 rows and 2 levels of 8 bytes,
    // another 96.
    EXPECT_EQ(std::filesystem::file_size(dir.file("s.dbl")), 96u + 3u * 2u * 2u * 8u);
}

TEST_F(StackFileTest, FailedWriteKeepsTheEarlierFile) {
    // 100 x 100 cells with three levels give 30000 values, about 120 KB even as float, far beyond
    // the limit set below.
    setGeometry(100, 100, 0, 0, 1, -9999);
    Matrix3d s = filledStack(2);
    object.writeStack(dir.file("keep.asc"), s, 2, true, false);
    const std::string before = readFile(dir.file("keep.asc"));
    // Changes one value so that a write which did replace the file would differ from the text kept
    // in before.
    s[1][1][0] = 42;
    int asciiCode = 0, binaryCode = 0;
    {
        // Every file may grow to 4 KiB only: the next writes fail part way.
        testsupport::FileSizeLimit small(4096);
        asciiCode = codeOf([&] { object.writeStack(dir.file("keep.asc"), s, 2, true, false); });
        binaryCode = codeOf([&] { object.writeStack(dir.file("keep.flt"), s, 2, false, false); });
    }
    // Either code counts as a failed write. What matters is that the earlier file is unchanged and
    // no partial or temporary file remains.
    EXPECT_TRUE(asciiCode == 18 || asciiCode == 27) << asciiCode;
    EXPECT_TRUE(binaryCode == 18 || binaryCode == 27) << binaryCode;
    EXPECT_EQ(readFile(dir.file("keep.asc")), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("keep.flt")));
    EXPECT_EQ(testsupport::countFiles(dir.path(), ".tmp"), 0);
}

}  // namespace
