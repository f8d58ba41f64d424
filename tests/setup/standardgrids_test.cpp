// Zone grid, elevation model, standard grids in both line styles with their keys and
// defaults, variable grids, the zone-grid geometry and periodic re-reads.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "setupfixture.h"

namespace {

using setuptest::asciiGrid;
using setuptest::constantRows;
using setuptest::ControlParts;
using setuptest::ReaderTest;
using setuptest::Rows;
using testsupport::writeFile;

// Supplies a matching zone grid and elevation model, and looks grids up by name. These two occupy
// table positions 1 and 2, so the first standard grid of a test is at position 3.
class StandardGridsTest : public ReaderTest {
  protected:
    // Writes the zone grid (2 x 3, one nodata cell) and the elevation model.
    ControlParts withGrids() {
        // The nodata cell at row 2, column 3 is the same in both files. Tests use it to see
        // whether a filled grid respects the zone grid.
        writeFile(path("zones.asc"), asciiGrid({{1, 1, 2}, {1, 2, -9999}}));
        writeFile(path("dem.asc"), asciiGrid({{500, 510, 520}, {490, 505, -9999}}));
        ControlParts parts;
        parts.zoneGrid = path("zones.asc");
        parts.elevation = path("dem.asc");
        return parts;
    }
    gridrecord& entry(const std::string& internalName) {
        const int position = reader->findGrid(internalName, true);
        EXPECT_GT(position, 0) << internalName;
        return (*table)[position];
    }
};

// In the old style a bare number after the identifier is the fill code; in the new style it is a
// key. Both lines name the same file, so the records may differ in nothing but the identifier, and
// keys left out must get the same defaults.
TEST_F(StandardGridsTest, OldAndNewStyleLinesDefineTheSameGrid) {
    ControlParts parts = withGrids();
    writeFile(path("soil.asc"), asciiGrid({{3, 3, 4}, {3, 4, -9999}}));
    const std::string soil = path("soil.asc");
    parts.standardGrids =
        "2\n" + soil + " soil_types 1\n" + soil + " soil_copy fillcode = 1 readcode = 1\n";
    readerFor(parts.text());
    ASSERT_EQ(runSteps(1), 0) << console.str();
    EXPECT_EQ(reader->readerGridCount, 2);
    for (const char* name : {"soil_types", "soil_copy"}) {
        SCOPED_TRACE(name);
        gridrecord& g = entry(name);
        EXPECT_EQ(g.fileName, soil);
        EXPECT_EQ(g.fillcode, 1);
        EXPECT_EQ(g.readcode, 1);
        EXPECT_EQ(g.defaultValue, 0);
        EXPECT_EQ(g.outname, soil);
        EXPECT_TRUE(g.statfile.empty());
        EXPECT_EQ(g.periodCount, -1);
        EXPECT_TRUE(g.persistent);
    }
    EXPECT_EQ((*table)[3].internalName, "soil_types");
    EXPECT_EQ((*table)[4].internalName, "soil_copy");
    EXPECT_EQ((*table)[1].internalName, "[zone_grid]");
    EXPECT_EQ((*table)[2].internalName, "[elevation_model]");
}

TEST_F(StandardGridsTest, KeysInAnyOrder) {
    ControlParts parts = withGrids();
    // Every key is out of its usual place and fillcode comes last, so the result cannot depend on
    // order. A periodicity of 2 M 3 splits into count 2, unit M and step 3; persistent = 0 4
    // splits into the flag and a number of steps.
    parts.standardGrids =
        "1\n" + path("lai.asc") +
        " lai statcode = 2001 ; outname = laiout.asc ; writecode = 11 ; periodicity = 2 M 3 ; "
        "defaultValue = 2.5 ; statfile = lai.stat ; readcode = 0 ; persistent = 0 4 ; fillcode = "
        "2\n";
    readerFor(parts.text());
    ASSERT_EQ(runSteps(1), 0) << console.str();
    gridrecord& g = entry("lai");
    EXPECT_EQ(g.fillcode, 2);
    EXPECT_EQ(g.readcode, 0);
    EXPECT_EQ(g.defaultValue, 2.5);
    // The write code is kept in the reader, not in the grid record, under the grid's table
    // position.
    EXPECT_EQ(reader->writeCodes[3], 11);
    EXPECT_EQ(g.outname, "laiout.asc");
    EXPECT_EQ(g.statfile, "lai.stat");
    EXPECT_EQ(g.statcode, 2001);
    EXPECT_EQ(g.periodCount, 2);
    EXPECT_EQ(g.periodicityText, "M");
    EXPECT_EQ(g.periodStep, 3);
    EXPECT_FALSE(g.persistent);
    EXPECT_EQ(g.persistentCount, 4);
    EXPECT_EQ(g.lastDateValue, 9999);
}

TEST_F(StandardGridsTest, PersistentIsReadOnlyWithPeriodicity) {
    ControlParts parts = withGrids();
    // An old-style fill code may be followed by keys. Without periodicity the persistent key has
    // no effect: the flag stays true and the count 0.
    parts.standardGrids = "1\n" + path("a.asc") + " a 0 persistent = 0 4\n";
    readerFor(parts.text());
    ASSERT_EQ(runSteps(1), 0) << console.str();
    EXPECT_TRUE(entry("a").persistent);
    EXPECT_EQ(entry("a").persistentCount, 0);
}

TEST_F(StandardGridsTest, BadGridLinesStopWithTheirNumber) {
    struct Case {
        std::string grids;
        const char* message;
    };
    // The cases in turn: a line with keys but no fillcode, a line without identifier, fewer lines
    // than the count promises, and a count that is no number. The messages carry the number of the
    // faulty line, here 2.
    const std::vector<Case> cases = {
        {"2\na.asc a 0\nb.asc b readcode = 1\n",
         "error reading the fillcode for standard grid 2 (found neither in old nor in new style"},
        {"2\na.asc a 0\nb.asc\n", "error reading a grid name or identifier 2 in"},
        {"2\na.asc a 0\n", "error reading a grid name or identifier 2 in"},
        {"many\n", "couner/number of grids "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grids);
        console.str("");
        defaultini& r =
            readerFor("[zone_grid]\nz.asc\n[elevation_model]\ne.asc\n[standard_grids]\n" + c.grids);
        // The step is called directly here, not through runSteps, so the control file has to be
        // opened first.
        ASSERT_TRUE(r.openControlFile());
        EXPECT_EQ(codeOf([&] { r.readStandardGrids(); }), 17);
        EXPECT_TRUE(logged(c.message)) << console.str();
    }
    defaultini& r = readerFor("[zone_grid]\nz.asc\n[standard_grids]\n0\n");
    ASSERT_TRUE(r.openControlFile());
    EXPECT_EQ(codeOf([&] { r.readStandardGrids(); }), 17);
    EXPECT_TRUE(logged("[elevation_model]; (EOF)not found!"));
}

TEST_F(StandardGridsTest, ReadcodeZeroFillsDefaultWithoutFile) {
    ControlParts parts = withGrids();
    // absent.asc is never written. With readcode 0 the reader must not try to open it, or the run
    // would fail.
    parts.standardGrids =
        "1\n" + path("absent.asc") + " filled readcode = 0 defaultValue = 5 fillcode = 0\n";
    readerFor(parts.text());
    ASSERT_EQ(runSteps(8), 0) << console.str();
    Matrix g = grid("filled");
    ASSERT_NE(g, nullptr);
    // The default goes into the cells that are valid in the zone grid; its nodata cell stays
    // nodata.
    const Rows expected = {{5, 5, 5}, {5, 5, -9999}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(g[r][c], expected[r - 1][c - 1]) << r << "," << c;
    // A grid that is not read carries its identifier in place of the file name.
    EXPECT_EQ((*table)[3].fileName, "filled");
}

TEST_F(StandardGridsTest, ZoneGridAndGeometry) {
    ControlParts parts = withGrids();
    // Replaces the files of withGrids by ones with a different origin and cell size, so that the
    // geometry checked below must come from the header.
    writeFile(path("zones.asc"), asciiGrid({{1, 1, 2}, {1, 2, -9999}}, 1000.5, 2000, 50));
    writeFile(path("dem.asc"), asciiGrid({{500, 510, 520}, {490, 505, -9999}}, 1000.5, 2000, 50));
    readerFor(parts.text());
    ASSERT_EQ(runSteps(8), 0) << console.str();
    defaultini& r = *reader;
    EXPECT_EQ(r.ncols, 3);
    EXPECT_EQ(r.nrows, 2);
    EXPECT_EQ(r.xll, 1000.5);
    EXPECT_EQ(r.yll, 2000);
    EXPECT_EQ(r.cellsize, 50);
    EXPECT_EQ(r.nodata, -9999);
    EXPECT_EQ(r.firstRow, 1);
    EXPECT_EQ(r.lastRow, 2);
    ASSERT_NE(grid("[zone_grid]"), nullptr);
    // Cells are addressed from 1, row first, and row 1 is the first data line of the file: 505 is
    // the second value of the second line.
    EXPECT_EQ(grid("[elevation_model]")[2][2], 505);
    // The partition grids follow the standard grids.
    EXPECT_GT(r.findGrid("MPIRegions", false), 2);
    EXPECT_EQ(grid("MPIRegions")[1][1], 0);
    EXPECT_EQ(grid("MPIRegions")[2][3], -9999);
}

TEST_F(StandardGridsTest, RiverLinksAreReadWithTheZoneGridAndCountRiverCells) {
    ControlParts parts = withGrids();
    // Five cells are valid in the zone grid. The two with a link above 0 (3 and 1) count as river
    // cells, the other three as regular ones. The count is made by step 6, so the links must be
    // loaded before the other standard grids.
    writeFile(path("links.asc"), asciiGrid({{0, 3, 0}, {1, 0, -9999}}));
    parts.standardGrids = "1\n" + path("links.asc") + " river_links 0\n";
    readerFor(parts.text());
    ASSERT_EQ(runSteps(6), 0) << console.str();
    ASSERT_NE(grid("river_links"), nullptr);
    EXPECT_TRUE(logged("MPI regular cells: 3\nMPI river cells: 2")) << console.str();
    // Step 8 does not read it again.
    Matrix links = grid("river_links");
    ASSERT_EQ(runSteps(8), 0) << console.str();
    // Compares the matrix handles, not the contents: a second read into a new matrix would fail
    // here.
    EXPECT_EQ(grid("river_links"), links);
    EXPECT_EQ(links[1][2], 3);
}

// The first six numbers are columns, rows, the two corner coordinates, cell size and nodata value.
// The file does not say whether they are floats or doubles. The reader has to recognise that from
// the header, and a nodata mark of -1 makes it give up with code 22.
TEST_F(StandardGridsTest, GeometryFromBinaryHeaders) {
    const double header[12] = {4, 3, 10, 20, 25, -9999, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* label;
        bool asFloat;
        double nodataMark;
        int code;
    };
    for (const Case& c : {Case{"double", false, -9999, 0}, Case{"float", true, -9999, 0},
                          Case{"other nodata", false, -1, 22}}) {
        SCOPED_TRACE(c.label);
        {
            // The inner block closes the stream, so the header is on disk before the reader opens
            // the file.
            std::ofstream out(path("zones.bin"), std::ios::binary);
            for (int i = 0; i < 12; ++i) {
                const double v = i == 5 ? c.nodataMark : header[i];
                if (c.asFloat) {
                    const float f = static_cast<float>(v);
                    out.write(reinterpret_cast<const char*>(&f), sizeof f);
                } else {
                    out.write(reinterpret_cast<const char*>(&v), sizeof v);
                }
            }
        }
        // An empty control text is enough, because the geometry reader takes the file name
        // straight from table position 1, set on the next line.
        readerFor("");
        (*table)[1].fileName = path("zones.bin");
        int ncols = 0, nrows = 0;
        double xll = 0, yll = 0, cs = 0, nd = 0;
        console.str("");
        EXPECT_EQ(codeOf([&] { reader->readGridGeometry(ncols, nrows, xll, yll, cs, nd); }),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(ncols, 4);
            EXPECT_EQ(nrows, 3);
            EXPECT_EQ(xll, 10);
            EXPECT_EQ(yll, 20);
            EXPECT_EQ(cs, 25);
            EXPECT_EQ(nd, -9999);
        } else {
            EXPECT_TRUE(logged("could not recognise file format (ascii, double or double) for"));
        }
        // The next case needs a table without the entries of this one.
        freshTable();
    }
}

TEST_F(StandardGridsTest, GeometryFromTextHeadersOfOtherTools) {
    struct Case {
        const char* what;
        const char* header;
        double xll, yll, nodata;
    };
    // A centre coordinate is moved to the corner by half a cell: 22.5 - 25 / 2 = 10 and 32.5 -
    // 12.5 = 20. The last case mixes centre and corner, so each axis is converted on its own. It
    // also lacks the nodata line, so the line after cellsize is already data and -9999 is assumed.
    const Case cases[] = {
        {"upper-case keys",
         "NCOLS 4\nNROWS 3\nXLLCORNER 10\nYLLCORNER 20\nCELLSIZE 25\n"
         "NODATA_VALUE -99\n",
         10, 20, -99},
        {"centres",
         "ncols 4\nnrows 3\nxllcenter 22.5\nyllcenter 32.5\ncellsize 25\n"
         "nodata_value -99\n",
         10, 20, -99},
        {"no nodata line", "NCOLS 4\nNROWS 3\nXLLCenter 22.5\nyllcorner 20\ncellsize 25\n", 10, 20,
         -9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("zones.asc"), std::string(c.header) + "1 1 1 1\n1 1 1 1\n1 1 1 1\n");
        readerFor("");
        (*table)[1].fileName = path("zones.asc");
        int ncols = 0, nrows = 0;
        double xll = 0, yll = 0, cs = 0, nd = 0;
        EXPECT_EQ(codeOf([&] { reader->readGridGeometry(ncols, nrows, xll, yll, cs, nd); }), 0);
        EXPECT_EQ(ncols, 4);
        EXPECT_EQ(nrows, 3);
        EXPECT_EQ(xll, c.xll);
        EXPECT_EQ(yll, c.yll);
        EXPECT_EQ(cs, 25);
        EXPECT_EQ(nd, c.nodata);
        freshTable();
    }
}

TEST_F(StandardGridsTest, ZoneGridHeaderValuesMustBeUsableNumbers) {
    struct Case {
        const char* label;
        const char* xll;
        const char* cellsize;
        const char* nodata;
    };
    // Numbers that are no numbers, a cell size that divides by zero, a nodata value that
    // the codes compared with it (ints) cannot hold.
    const std::vector<Case> cases = {{"xllcorner nan", "nan", "25", "-9999"},
                                     {"cellsize inf", "10", "inf", "-9999"},
                                     {"cellsize 0", "10", "0", "-9999"},
                                     {"nodata 2^31", "10", "25", "2147483648"},
                                     {"nodata -1e999", "10", "25", "-1e999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::writeFile(path("zones.asc"), std::string("ncols 4\nnrows 3\nxllcorner ") +
                                                      c.xll + "\nyllcorner 20\ncellsize " +
                                                      c.cellsize + "\nnodata_value " + c.nodata +
                                                      "\n1 1 1 1\n1 1 1 1\n1 1 1 1\n");
        readerFor("");
        (*table)[1].fileName = path("zones.asc");
        int ncols = 0, nrows = 0;
        double xll = 0, yll = 0, cs = 0, nd = 0;
        console.str("");
        EXPECT_EQ(codeOf([&] { reader->readGridGeometry(ncols, nrows, xll, yll, cs, nd); }), 22);
        // The text compared stops before the xllcorner value, which differs between the cases.
        EXPECT_TRUE(logged("error reading " + path("zones.asc") + " (ncols 4, nrows 3, xllcorner "))
            << console.str();
        freshTable();
    }
}

TEST_F(StandardGridsTest, ZoneGridHeaderUsesTheInputDirectory) {
    writeFile(path("zones.asc"), asciiGrid({{1, 1}}));
    writeFile(path("dem.asc"), asciiGrid({{1, 1}}));
    ControlParts parts;
    parts.zoneGrid = "zones.asc";
    parts.elevation = "dem.asc";
    std::string text = parts.text();
    // The 26 characters replaced are the section header and its four number lines, so the count
    // must change with the text. If ControlParts writes that section differently, find() returns
    // npos and replace() throws.
    text.replace(
        text.find("[output_interval]\n1\n0\n0\n0\n"), 26,
        "[output_interval]\n1\n0\n0\n0\nInitialStateDirectory = " + dir.path().string() + "/\n");
    readerFor(text);
    ASSERT_EQ(runSteps(8), 0) << console.str();
    EXPECT_EQ(reader->ncols, 2);
    EXPECT_EQ(grid("[zone_grid]")[1][2], 1);
}

TEST_F(StandardGridsTest, MissingZoneGridFileIs21) {
    ControlParts parts;
    parts.zoneGrid = path("nowhere.asc");
    readerFor(parts.text());
    // A zone grid file that cannot be opened gives 21; a header that cannot be used gives 22.
    EXPECT_EQ(runSteps(8), 21);
    EXPECT_TRUE(logged("error opening " + path("nowhere.asc")));
}

TEST_F(StandardGridsTest, VariableGrids) {
    ControlParts parts = withGrids();
    writeFile(path("store.asc"), asciiGrid({{7, 7, 7}, {7, -9999, -9999}}));
    // Each variable grid takes three lines: file, identifier, fill code and default; then the
    // write flag; then the read flag. Words after the values are ignored. none.asc does not exist,
    // which is fine because its read flag is 0.
    parts.variableGrids = "2\n" + path("store.asc") + " soil_storage 2 3.5 text\n0\n1\n" +
                          path("none.asc") + " fresh 0 4.25\n0 write\n0 read\n";
    readerFor(parts.text());
    ASSERT_EQ(runSteps(8), 0) << console.str();
    defaultini& r = *reader;
    EXPECT_EQ(r.variableGridCount, 2);
    EXPECT_EQ(r.variableReadFlags[1], 1);
    EXPECT_EQ(r.variableReadFlags[2], 0);
    // Read with fill code 2 and a default value of 0, not the grid's 3.5.
    Matrix store = grid("soil_storage");
    EXPECT_EQ(r.soilStorageGrid, store);
    // The file has nodata at this cell but the zone grid does not, so the cell is filled. The
    // first cell keeps the 7 from the file.
    EXPECT_EQ(store[2][2], 0);
    EXPECT_EQ(store[1][1], 7);
    Matrix fresh = grid("fresh");
    EXPECT_EQ(fresh[1][3], 4.25);
    // A grid that is not read gets its own default, 4.25, in the valid cells and nodata elsewhere.
    EXPECT_EQ(fresh[2][3], -9999);
    // Variable grids follow the partition grids without a gap.
    EXPECT_EQ(r.firstVariableGrid, r.findGrid("MPIHalo", false) + 1);
    EXPECT_EQ(r.readerGridCount, 3 + 2);
}

TEST_F(StandardGridsTest, VariableGridErrors) {
    struct Case {
        std::string variable;
        bool sectionPresent;
        const char* message;
    };
    for (const Case& c :
         {Case{"", false, "[variable_grids]; (EOF)not found!"},
          Case{"1\nfile.asc ident x 0\n0\n0\n", true, "file for vargrid 1 or the identifier"},
          Case{"1\nfile.asc ident 0 0\nw\n", true, "Writegrid for a variable grid"}}) {
        SCOPED_TRACE(c.variable);
        ControlParts parts = withGrids();
        parts.variableGrids = c.variable;
        std::string text = parts.text();
        // Removes the section header with its line break, 17 characters, so that the section
        // cannot be found.
        if (!c.sectionPresent) text.replace(text.find("[variable_grids]\n"), 17, "");
        console.str("");
        readerFor(text);
        EXPECT_EQ(runSteps(8), 17);
        EXPECT_TRUE(logged(c.message)) << console.str();
    }
}

struct PeriodicCase {
    const char* label;
    const char* keys;
    std::vector<std::array<long, 4>> dates;  // hour, day, month, year
    std::vector<double> expected;            // grid value after each step
};

// The value of a periodic file names its date.
double dateValue(const std::array<long, 4>& d) {
    // The digits read as year, month, day and hour: hour 22 on 31 January 1999 gives 99013122, and
    // 15 January 2001 gives 1011500. The value 1 of the start-up file cannot be mistaken for a
    // date.
    return static_cast<double>((d[3] % 100) * 1000000 + d[2] * 10000 + d[1] * 100 + d[0]);
}

TEST_F(StandardGridsTest, PeriodicRereadsAcrossDayMonthAndYearEnds) {
    // A periodicity of 1 M 2 re-reads at the second step of each month, so the first step still
    // shows the start-up value 1. With 2 Y 1 the odd years 1999 and 2001 are read, and 1998 and
    // 2000 are not. With persistent = 0 2 the grid read on 1 February lasts two steps and returns
    // to 1 on 3 February.
    const std::vector<PeriodicCase> cases = {
        {"monthly, persistent",
         "periodicity = 1 M 1",
         {{0, 30, 1, 1999}, {0, 31, 1, 1999}, {0, 1, 2, 1999}, {0, 2, 2, 1999}, {0, 1, 3, 1999}},
         {99013000, 99013000, 99020100, 99020100, 99030100}},
        {"monthly, back to start-up values after 2 steps",
         "periodicity = 1 M 1 persistent = 0 2",
         {{0, 30, 1, 1999},
          {0, 31, 1, 1999},
          {0, 1, 2, 1999},
          {0, 2, 2, 1999},
          {0, 3, 2, 1999},
          {0, 4, 2, 1999}},
         {99013000, 99013000, 99020100, 99020100, 1, 1}},
        {"daily in hourly steps",
         "periodicity = 1 D 1",
         {{22, 31, 1, 1999}, {23, 31, 1, 1999}, {0, 1, 2, 1999}, {1, 1, 2, 1999}},
         {99013122, 99013122, 99020100, 99020100}},
        {"daily steps re-read only at the first step",
         "periodicity = 1 D 1",
         {{0, 30, 1, 1999}, {0, 31, 1, 1999}, {0, 1, 2, 1999}},
         {99013000, 99013000, 99013000}},
        {"every second year",
         "periodicity = 2 Y 1",
         {{0, 15, 12, 1998},
          {0, 15, 1, 1999},
          {0, 15, 2, 1999},
          {0, 15, 1, 2000},
          {0, 15, 2, 2000},
          {0, 15, 1, 2001}},
         {1, 99011500, 99011500, 99011500, 99011500, 1011500}},
        {"second step of each month",
         "periodicity = 1 M 2",
         {{0, 1, 1, 1999}, {0, 2, 1, 1999}, {0, 3, 1, 1999}, {0, 1, 2, 1999}, {0, 2, 2, 1999}},
         {1, 99010200, 99010200, 99010200, 99020200}},
    };
    for (const PeriodicCase& c : cases) {
        SCOPED_TRACE(c.label);
        ControlParts parts = withGrids();
        writeFile(path("lai.asc"), asciiGrid({{1, 1, 1}, {1, 1, 1}}));
        // A file is written for every date, including those that must not be read. A re-read at
        // the wrong step then shows up as that date's value and not as a missing file.
        for (const auto& d : c.dates) {
            char name[64];
            // The name puts the year first, while the array starts with the hour:
            // lai.asc_1999013122 for hour 22 on 31 January 1999.
            std::snprintf(name, sizeof name, "lai.asc_%04ld%02ld%02ld%02ld", d[3], d[2], d[1],
                          d[0]);
            const double v = dateValue(d);
            writeFile(path(name), asciiGrid({{v, v, v}, {v, v, v}}));
        }
        parts.standardGrids = "1\n" + path("lai.asc") + " lai fillcode = 0 " + c.keys + "\n";
        console.str("");
        readerFor(parts.text());
        ASSERT_EQ(runSteps(8), 0) << console.str();
        // The handle is taken once, before the steps. A re-read therefore has to replace the
        // values inside this matrix; code that holds a handle would not see a new one.
        Matrix lai = grid("lai");
        for (size_t i = 0; i < c.dates.size(); ++i) {
            const auto& d = c.dates[i];
            // The steps must run in order on the same reader, since the outcome depends on the
            // dates before: the first step of a month or the number of steps since the last read.
            ASSERT_EQ(codeOf([&] { reader->readPeriodicGrids(d[0], d[1], d[2], d[3]); }), 0)
                << console.str();
            EXPECT_EQ(lai[1][2], c.expected[i]) << "step " << i + 1;
        }
        freshTable();
    }
}

}  // namespace
