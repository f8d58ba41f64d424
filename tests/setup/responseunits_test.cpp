// "[SpinUp]" settings and the hydrologic response units: keys, numbering by first
// appearance, master cells, the grids written, and the refused settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"
#include "support/testsupport.h"

namespace {

using Rows = std::vector<std::vector<double>>;
// Exercises createHRUs, which reads the "[SpinUp]" settings and groups grid cells into numbered
// units. A test calls readerFor() to write the control file and set up a small geometry in memory,
// adds the grids the settings name, and then calls create(). Results come back in the fixture's
// spinUp, preSpinUp, repeat and hrus, as grids in the table and as files in the temporary folder.
// Grid positions follow the order of the addGrid calls, counted in registered.
constexpr double kNodata = -9999;

class ResponseUnits : public ::testing::Test {
  protected:
    ResponseUnits() : diag(console, dir.file("diag.xml"), 4), table(new GridTable) {}
    ~ResponseUnits() override {
        // Tests that loop over several readers end with an empty pointer, having already torn the
        // last one down.
        if (reader) reader->deleteModule();
    }

    // A reader on a control file with the given "[SpinUp]" text, over zones (row 1 first).
    defaultini& readerFor(const std::string& spinUp, const Rows& zones) {
        testsupport::writeFile(dir.file("run.ctl"), "[model_time]\n0\n" + spinUp + "[end]\n");
        int status = -1;
        // This destroys the former table, to which an earlier reader holds a raw pointer. Before
        // calling readerFor() again, a test therefore runs deleteModule(), resets the reader and
        // sets registered to 0; without the last step the zones would not land at position 1.
        table = std::make_unique<GridTable>();
        reader = std::make_unique<defaultini>(status, &diag, dir.file("run.ctl"), nullptr, 0, 2,
                                              table.get());
        defaultini& r = *reader;
        r.controlFilePath = dir.file("run.ctl");
        r.outputDirectory = dir.path().string() + "/";
        r.nrows = static_cast<int>(zones.size());
        r.ncols = static_cast<int>(zones[0].size());
        r.nodata = kNodata;
        r.firstRow = 1;
        r.lastRow = r.nrows;
        r.writeAsciiGrids = 1;
        // Rows count from 1, so element 0 is only a filler. The reader keeps a pointer into this
        // vector, which must not be resized while the reader is in use.
        columns.assign(r.nrows + 1, ColumnRange{1, r.ncols});
        r.validColumns = columns.data();
        addGrid("zones", "zone_grid", zones);
        addGrid("dem", "[elevation_model]", constant(500));
        return r;
    }
    Matrix addGrid(const std::string& file, const std::string& name, const Rows& values) {
        defaultini& r = *reader;
        const Matrix m = r.matrix(1, r.nrows, 1, r.ncols, r.nrows);
        for (int row = 1; row <= r.nrows; ++row)
            for (int c = 1; c <= r.ncols; ++c) m[row][c] = values[row - 1][c - 1];
        const int position = ++registered;
        r.registerGrid(position, file, m, nullptr, 0, name, 0, 1, r.nrows);
        // Zones and elevation, positions 1 and 2, are not counted: the first grid a test adds
        // makes this 1.
        r.readerGridCount = registered - 2;
        return m;
    }
    Rows constant(double v) const {
        return Rows(reader->nrows, std::vector<double>(reader->ncols, v));
    }
    int create() {
        return testsupport::codeOf([&] { reader->createHRUs(spinUp, preSpinUp, repeat, hrus); });
    }
    Rows values(const std::string& name) {
        const int position = reader->findGrid(name, false);
        EXPECT_GT(position, 0) << name;
        Rows out(reader->nrows, std::vector<double>(reader->ncols));
        // EXPECT_GT records the failure but does not stop, so a missing grid returns zeros here
        // instead of reading table entry 0.
        if (position == 0) return out;
        for (int r = 1; r <= reader->nrows; ++r)
            for (int c = 1; c <= reader->ncols; ++c)
                out[r - 1][c - 1] = (*table)[position].data[r][c];
        return out;
    }
    bool logged(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<GridTable> table;
    std::unique_ptr<defaultini> reader;
    std::vector<ColumnRange> columns;
    int registered = 0;
    // Starting at -1 shows that the zeros expected after the first create() were really written.
    int spinUp = -1, preSpinUp = -1, repeat = -1;
    std::vector<hruentry> hrus;
};

TEST_F(ResponseUnits, WithoutTheSectionOrSwitchedOff) {
    // The second section is switched off by its leading 0, and the "7 7" behind it must not reach
    // preSpinUp or repeat.
    for (const std::string& section : {std::string(), std::string("[SpinUp]\n0 off\n7 7\n")}) {
        readerFor(section, {{1, 1}});
        ASSERT_EQ(create(), 0);
        EXPECT_EQ(spinUp, 0);
        EXPECT_EQ(preSpinUp, 0);
        EXPECT_EQ(repeat, 0);
        // Even without units the list holds element 0, with number 0 and an empty key; real units
        // start at index 1, so the size is the number of units plus one.
        ASSERT_EQ(hrus.size(), 1u);
        EXPECT_EQ(hrus[0].number, 0);
        EXPECT_EQ(hrus[0].classKey, "");
        EXPECT_EQ(reader->findGrid("HydrologicResponseUnits", true), 0);
        reader->deleteModule();
        reader.reset();
        registered = 0;
    }
}

TEST_F(ResponseUnits, ClassesOfOneGridNumberedByFirstAppearance) {
    // Settings may continue on the following lines.
    readerFor("[SpinUp]\n1 switch\n0\n3 passes\n1 grid\nheight 100 linear\n",
              {{1, 1, 1, 1}, {1, 1, kNodata, 1}});
    // With class width 100 the quotient is cut, not rounded: 250 gives 2 and 199 gives 1. Units
    // are numbered as their class first appears, row by row, so class 2 becomes unit 1, class 0
    // unit 2 and class 1 unit 3. The cell with height 40 would be class 0 but has no zone and
    // stays nodata.
    addGrid("height.asc", "height", {{250, 0, 150, 199}, {160, kNodata, 40, 251}});
    ASSERT_EQ(create(), 0) << console.str();
    EXPECT_EQ(spinUp, 1);
    EXPECT_EQ(preSpinUp, 0);
    EXPECT_EQ(repeat, 3);
    // Classes 2, 0, 1, 1 / 1, -, (no zone), 2.
    EXPECT_EQ(values("HydrologicResponseUnits"), (Rows{{1, 2, 3, 3}, {3, kNodata, kNodata, 1}}));
    // Only the first cell of each unit carries the number here; it is also the row and col stored
    // in the unit's entry.
    EXPECT_EQ(values("MasterHydrologicResponseUnits"),
              (Rows{{1, 2, 3, kNodata}, {kNodata, kNodata, kNodata, kNodata}}));
    ASSERT_EQ(hrus.size(), 4u);
    const std::vector<std::string> keys = {"", "0002'", "0000'", "0001'"};
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(hrus[n].number, n);
        EXPECT_EQ(hrus[n].classKey, keys[n]);
        EXPECT_EQ(hrus[n].row, 1);
        EXPECT_EQ(hrus[n].col, n);
    }
    const std::string written = testsupport::readFile(dir.file("All_HydrologicResponseUnits"));
    EXPECT_NE(written.find("ncols\t4"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("Master_HydrologicResponseUnits")));
}

TEST_F(ResponseUnits, SquareRootAndTwoGrids) {
    readerFor("[SpinUp]\n1\n1 2\n2\nsoil 1 sqrt\n[elevation_model] 1000 none\n", {{1, 1, 1, 1}});
    // The root is taken of the magnitude: -16 and 16 both give class 4 and share unit 1, while 4
    // gives class 2. Elevation 500 with width 1000 adds class 0 to the key.
    addGrid("soil.asc", "soil", {{-16, 16, 4, 16}});
    (*table)[2].data[1][4] = kNodata;  // the second grid ends the key of the last cell
    ASSERT_EQ(create(), 0) << console.str();
    EXPECT_EQ(preSpinUp, 1);
    EXPECT_EQ(repeat, 2);
    EXPECT_EQ(values("HydrologicResponseUnits"), (Rows{{1, 1, 2, 3}}));
    ASSERT_EQ(hrus.size(), 4u);
    EXPECT_EQ(hrus[1].classKey, "0004'0000'");
    EXPECT_EQ(hrus[2].classKey, "0002'0000'");
    EXPECT_EQ(hrus[3].classKey, "0004'");
}

TEST_F(ResponseUnits, CodesOfAGivenGridKeepTheInputFile) {
    // A grid count of 0 means that the units come from the registered grid
    // "HydrologicResponseUnits" instead of being classified.
    readerFor("[SpinUp]\n1\n0 1\n0\n", {{1, 1, 1}});
    const std::string input = dir.file("units.asc");
    testsupport::writeFile(input, "the user's codes\n");
    reader->inputDirectory = dir.path().string() + "/";
    reader->outputDirectory = reader->inputDirectory;  // output and input in one folder
    // The grid is registered under the path of the input file itself, so writing the new numbers
    // back to that name would destroy the user's codes; they go to the "All_" file instead.
    addGrid(input, "HydrologicResponseUnits", {{7, 7, 3}});
    ASSERT_EQ(create(), 0) << console.str();
    EXPECT_EQ(values("HydrologicResponseUnits"), (Rows{{1, 1, 2}}));
    EXPECT_EQ(values("MasterHydrologicResponseUnits"), (Rows{{1, kNodata, 2}}));
    ASSERT_EQ(hrus.size(), 3u);
    // The key is the plain code here, without the four-digit padding and apostrophe of classified
    // grids.
    EXPECT_EQ(hrus[1].classKey, "7");
    EXPECT_EQ(hrus[2].classKey, "3");
    EXPECT_EQ(hrus[2].col, 3);
    EXPECT_EQ(testsupport::readFile(input), "the user's codes\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("All_HydrologicResponseUnits")));
    EXPECT_TRUE(logged("re-numbered hydrologic response units are written to"));
}

TEST_F(ResponseUnits, RefusedSettings) {
    struct Case {
        const char* what;
        std::string section;
        int code;
        std::string message;
    };
    // Key parts have four digits, so 9999 is the highest class; 250 / 0.01 = 25000 exceeds it. In
    // "repeat count missing" the 0 is still read as preSpinUp, and "many" fails as the number
    // after it.
    const std::vector<Case> cases = {
        {"class width 0", "[SpinUp]\n1\n0 1\n1\nheight 0 none\n", 17,
         "class width of grid height must be greater than 0"},
        {"negative class width", "[SpinUp]\n1\n0 1\n1\nheight -5 none\n", 17,
         "class width of grid height must be greater than 0"},
        {"class above 9999", "[SpinUp]\n1\n0 1\n1\nheight 0.01 none\n", 1031,
         "Creating HRUs resulted in a re-classify result of 25000 for grid height at row=1 and "
         "col=1."},
        {"grid not registered", "[SpinUp]\n1\n0 1\n1\nslope 10 none\n", 33, "slope"},
        {"grid line incomplete", "[SpinUp]\n1\n0 1\n1\nheight\n", 17,
         "error reading HRU defintions"},
        {"repeat count missing", "[SpinUp]\n1\n0 many\n", 17, "repeatCnt not found"},
        {"no given grid", "[SpinUp]\n1\n0 1\n0\n", 1030,
         "standard grid with identifier HydrologicResponseUnits not found"},
    };
    for (const Case& c : cases) {
        console.str("");
        readerFor(c.section, {{1, 1}});
        addGrid("height.asc", "height", {{250, 10}});
        EXPECT_EQ(create(), c.code) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what << "\n" << console.str();
        // The teardown is also needed after a refused create(), since the next pass replaces the
        // table.
        reader->deleteModule();
        reader.reset();
        registered = 0;
    }
}

}  // namespace
