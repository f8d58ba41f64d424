// Point output: the section with its file and entity blocks, the header lines, points
// inside and outside the grid and the model area, fluxes summed over the sub-steps,
// stack levels, the key readers and the refused sections.
#include "core/specialoutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "support/modelfixture.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::TestGrid;
using testsupport::writeFile;

// Geometry: 4 columns x 3 rows of 10 m at 100/200; row 1 is the northern row.
constexpr int kCols = 4;
// Rows count from the north while yll is the southern edge, so y = 205 falls into row 3 and y =
// 225 into row 1.
constexpr int kRows = 3;
// Marks cells outside the model area in the region grid and is also the value expected in output
// columns that have no data, where it is printed as -9999.
constexpr double kNodata = -9999;

// A stack [row][column][level] with levels 0..levels.
struct TestStack {
    // Highest level index. A cell holds levels + 1 values, because level 0 is stored too.
    int levels;
    // Row 0 and column 0 are allocated but unused, so the 1-based grid indices need no shift. With
    // 5 levels this makes 4 * 5 * 6 = 120 values.
    std::vector<double> store;
    std::vector<double*> cells;
    std::vector<double**> rows;
    // The row and cell pointers refer to the vectors of this same object. A copy of a TestStack
    // would still point into the memory of the original.
    explicit TestStack(int levelCount)
        : levels(levelCount),
          store((kRows + 1) * (kCols + 1) * (levelCount + 1), 0.0),
          cells((kRows + 1) * (kCols + 1), nullptr),
          rows(kRows + 1, nullptr) {
        for (int r = 1; r <= kRows; ++r) {
            // Row r starts at cell r * 5, and each cell then points to its own run of levels. With
            // 5 levels, row 2, column 3 is cell 13 and its level 0 is store[78].
            rows[r] = cells.data() + r * (kCols + 1);
            for (int c = 1; c <= kCols; ++c)
                rows[r][c] = store.data() + (r * (kCols + 1) + c) * (levels + 1);
        }
    }
    // The pointer stays valid only as long as this TestStack lives; nothing is handed over to the
    // caller.
    Matrix3d get() { return rows.data(); }
};

// A final newline gives no empty last element, so the size checks below count the lines really
// written.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Supplies a small grid table, a ModelSetup that points into the fixture, and build(), which
// writes a control file and constructs the module on it. Tests then feed values with storeValues
// and read the output files back from the temporary directory.
class SpecialOutputTest : public ::testing::Test {
  protected:
    SpecialOutputTest() : diag(console, dir.file("diag.xml"), 4), layers(5) {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                regions[r][c] = 0;
                moisture[r][c] = 100 * r + c;
                // The value spells out its own place: level 3 at row 3, column 1 holds 3000 + 30 +
                // 1 = 3031. A wrong row, column or level therefore shows in the printed number.
                for (int l = 0; l <= 5; ++l) layers.get()[r][c][l] = 1000 * l + 10 * r + c;
            }
        // The second soil_moisture point of kTwoFiles lands in this cell. Its column must show
        // -9999 although the moisture grid holds 304 there.
        regions[3][4] = kNodata;  // outside the model area
        add(3, "MPIRegions", regions.get(), nullptr, 1);
        add(4, "soil_moisture", moisture.get(), nullptr, 1);
        add(6, "groundwater_recharge", recharge.get(), nullptr, 1);  // after a gap
        add(7, "soil_layers", nullptr, layers.get(), 5);

        setup.diag = &diag;
        setup.xll = 100;
        setup.yll = 200;
        setup.cellsize = 10;
        setup.nodata = kNodata;
        setup.ncols = kCols;
        setup.nrows = kRows;
        setup.firstRow = 1;
        setup.lastRow = kRows;
        // The setup keeps the address of the table, so a test can still change an entry before it
        // calls build.
        setup.gridTable = &table;
        setup.zoneIndex = zoneIndex;
        setup.outputCodes = outputCodes;
    }

    // The callers pass either a grid or a stack and leave the other one null. The count is the
    // highest level of a stack, and 1 for a plain grid.
    void add(int position, const std::string& name, Matrix data, Matrix3d stack, int count) {
        table[position].internalName = name;
        table[position].fileName = name + ".asc";
        table[position].data = data;
        table[position].stack = stack;
        table[position].layers = count;
        table.noteUsed(position);
    }

    // Builds the module on a control file holding the section text; returns its status.
    int build(const std::string& section, int subSteps) {
        // Another section comes first and an [end] line follows, so the section under test is
        // neither the first nor the last text in the file.
        writeFile(dir.file("run.ctl"), "[other]\n1\n" + section + "\n[end]\n");
        setup.controlFilePath = dir.file("run.ctl");
        // No case expects -1, so a constructor that leaves the status untouched fails the
        // comparison.
        int status = -1;
        // The new module is complete before the assignment destroys the previous one, so both
        // exist for a moment. A test that builds again on the same output files flushes the old
        // module first.
        module = std::make_unique<SpecialOutputClass>(setup, status, dir.path().string() + "/",
                                                      subSteps);
        return status;
    }

    // Members are initialised in the order of declaration. The directory and the console stream
    // must stay above diag, whose constructor uses both.
    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    TestGrid regions{kRows, kCols}, moisture{kRows, kCols}, recharge{kRows, kCols};
    TestStack layers;
    int zoneIndex[4] = {0, 1, 2, 3};
    int outputCodes[4] = {0, 0, 0, 0};
    ModelSetup setup;
    // Declared last and so destroyed first, while the diagnostics, the grid table and the stack
    // that the setup refers to still exist.
    std::unique_ptr<SpecialOutputClass> module;
};

// Mixes the accepted spellings on purpose: commas and blanks between coordinates, the brace on the
// same or the next line, and whole entities on one line. The first file gets four point columns,
// the second gets two with a level each.
const char* const kTwoFiles =
    "[special_output]\n"
    "1 flow control\n"
    "60 time interval\n"
    "numfiles = 2;\n"
    "{\n"
    "  header = Points of the test;\n"
    "  filename = points.txt;\n"
    "  entity {\n"
    "    ID = soil_moisture; Symbol = SM;\n"
    "    Xcoords = 105, 135; Ycoords = 225 205;\n"
    "  }\n"
    "  entity\n"
    "  {\n"
    "    ID = groundwater_recharge; Symbol = GWR; Xcoords = 115; Ycoords = 215;\n"
    "  }\n"
    "  entity { ID = not_registered; Symbol = NR; Xcoords = 125; Ycoords = 225; }\n"
    "}\n"
    "{\n"
    "  header = stack; filename = layers.txt;\n"
    "  entity { ID = soil_layers; Symbol = L; Xcoords = 105 125; Ycoords = 205 205; "
    "Level = 3 5; }\n"
    "}\n";

TEST_F(SpecialOutputTest, HeaderLinesNamePointsByCellAndCoordinates) {
    ASSERT_EQ(build(kTwoFiles, 3), 0);
    ASSERT_EQ(module->files.size(), 2u);
    // x = 105 -> column ceil(0.5) = 1; y = 225 -> row 3 - floor(2.5) = 1, and so on.
    const std::vector<std::string> points = linesOf(readFile(dir.file("points.txt")));
    ASSERT_EQ(points.size(), 3u);
    // The column is written before the row: x = 135 gives ceil(3.5) = 4 and y = 205 gives 3 -
    // floor(0.5) = 3, hence SM/4/3.
    EXPECT_EQ(points[0], "YY\tMM\tDD\tHH\tSM/1/1\tSM/4/3\tGWR/2/2\tNR/3/1");
    EXPECT_EQ(points[1], "Points");  // the first word of the header value
    EXPECT_EQ(points[2], "YY\tMM\tDD\tHH\tSM/105/225\tSM/135/205\tGWR/115/215\tNR/125/225");
    const std::vector<std::string> stack = linesOf(readFile(dir.file("layers.txt")));
    ASSERT_EQ(stack.size(), 3u);
    // A point with a level carries it as a last part, so L/1/3/3 means column 1, row 3, level 3.
    EXPECT_EQ(stack[0], "YY\tMM\tDD\tHH\tL/1/3/3\tL/3/3/5");
    EXPECT_EQ(stack[2], "YY\tMM\tDD\tHH\tL/105/205/3\tL/125/205/5");
    EXPECT_TRUE(module->files[0]->entities[1]->isFlux);
    EXPECT_FALSE(module->files[0]->entities[0]->isFlux);
}

TEST_F(SpecialOutputTest, StepsSampleStatesAndSumFluxesOverSubSteps) {
    struct Case {
        int subSteps;
        // Expected recharge column for step s (0-based): sum or last value.
        double (*recharge)(int step);
    };
    const Case cases[] = {
        // Sub-step k of step s has recharge k (s + 1): the sum is 6 (s + 1).
        {3, [](int s) { return 6.0 * (s + 1); }},
        // One sub-step: every grid is sampled at the end of the step.
        {1, [](int s) { return 1.0 * (s + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subSteps);
        ASSERT_EQ(build(kTwoFiles, c.subSteps), 0);
        for (int s = 0; s < 2; ++s) {
            // With three sub-steps the recharge grid ends at 3 (s + 1) while the sum is 6 (s + 1),
            // so sampling the last value instead of summing would be noticed.
            for (int k = 1; k <= c.subSteps; ++k) {
                for (int r = 1; r <= kRows; ++r)
                    for (int col = 1; col <= kCols; ++col) recharge[r][col] = k * (s + 1);
                // The state changes during the sub-steps; only its end value counts.
                moisture[1][1] = -1;
                module->storeValues(s, 14, 7, 2003, 1, k);
            }
            moisture[1][1] = 11.5 + s;
            // Flag 0 closes the step after the sub-step calls with flag 1. It samples the states
            // and completes the line; the arguments run hour, day, month, year.
            module->storeValues(s, 14, 7, 2003, 0, 0);
        }
        // Lines are held in memory until a flush, so reading the files before this call could miss
        // them.
        module->flushBuffers();
        const std::vector<std::string> points = linesOf(readFile(dir.file("points.txt")));
        // Three header lines and two steps. The second case writes to the same names, so the count
        // also shows that a new module starts its files afresh.
        ASSERT_EQ(points.size(), 5u);
        for (int s = 0; s < 2; ++s) {
            std::ostringstream expected;
            // The point at row 3, column 4 lies outside the model area; "not_registered"
            // is no grid of the table.
            expected << "2003\t7\t14\t" << s << "\t" << 11.5 + s << "\t-9999\t" << c.recharge(s)
                     << "\t-9999";
            EXPECT_EQ(points[3 + s], expected.str());
        }
        const std::vector<std::string> stack = linesOf(readFile(dir.file("layers.txt")));
        ASSERT_EQ(stack.size(), 5u);
        EXPECT_EQ(stack[3], "2003\t7\t14\t0\t3031\t5033");
    }
}

TEST_F(SpecialOutputTest, LevelAboveTheLayerCountGivesNodata) {
    // The first point asks for level 3, which still exists. The second asks for level 5, now above
    // the count, and must give nodata although the stack holds 5033 there.
    table[7].layers = 4;
    ASSERT_EQ(build(kTwoFiles, 1), 0);
    module->storeValues(0, 1, 1, 2000, 0, 0);
    module->deleteModule();  // writes the pending line
    const std::vector<std::string> stack = linesOf(readFile(dir.file("layers.txt")));
    ASSERT_EQ(stack.size(), 4u);
    EXPECT_EQ(stack[3], "2000\t1\t1\t0\t3031\t-9999");
}

TEST_F(SpecialOutputTest, NoFilesWhenOffOrNoneAndDateOnlyLinesWithoutEntities) {
    EXPECT_EQ(build("[special_output]\n0 off\n60\n", 1), 0);
    EXPECT_TRUE(module->files.empty());
    // With no output files configured the call has nothing to write and must simply return.
    module->storeValues(0, 1, 1, 2000, 0, 0);
    EXPECT_EQ(build("[other_section]\n", 1), 0);
    EXPECT_TRUE(module->files.empty());
    EXPECT_EQ(build("[special_output]\n1\n60\nnumfiles = 0;\n", 1), 0);
    EXPECT_TRUE(module->files.empty());

    // A file block without entities is accepted. Its file gets the three header lines, and each
    // step adds the date columns alone.
    ASSERT_EQ(
        build("[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = h;\nfilename = e.txt;\n}\n", 1),
        0);
    EXPECT_EQ(module->files[0]->lineCapacity, 52428);
    module->storeValues(6, 2, 3, 2001, 0, 0);
    module->flushBuffers();
    const std::vector<std::string> lines = linesOf(readFile(dir.file("e.txt")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH");
    EXPECT_EQ(lines[3], "2001\t3\t2\t6");
}

TEST_F(SpecialOutputTest, RefusedSections) {
    // Wraps the given keys in an otherwise valid section, so a refusal can come only from those
    // keys.
    auto entity = [](const std::string& keys) {
        return "[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = h; filename = bad.txt;\n"
               "entity { " +
               keys + " }\n}\n";
    };
    struct Case {
        const char* name;
        std::string section;
        int status;
        const char* message;
    };
    // Both far edges follow from the cell formulas: x = 140.5 gives column ceil(4.05) = 5 of 4,
    // and y = 199 gives row 3 - floor(-0.1) = 4 of 3. Point numbers in the messages start at 0.
    const std::vector<Case> cases = {
        {"x and y counts differ", entity("ID = a; Symbol = s; Xcoords = 105 115; Ycoords = 205;"),
         1006, "count of X coordinates dos not match the number of Y coordinates for entity a"},
        {"levels not one per point",
         entity("ID = a; Symbol = s; Xcoords = 105 115; Ycoords = 205 205; Level = 1;"), 1007,
         "EIther each point has a level or none has."},
        {"negative level", entity("ID = a; Symbol = s; Xcoords = 105; Ycoords = 205; Level = -1;"),
         1007, "level -1, defined for point 0 of entity a, is negative"},
        // x = xll lies on the western edge: column 0.
        {"x on the western edge",
         entity("ID = a; Symbol = s; Xcoords = 105 100; Ycoords = 205 205;"), 1008,
         "x-coordinate 100, defined as point 1 for entity a, is located outside the actual grid."},
        {"x east of the grid", entity("ID = a; Symbol = s; Xcoords = 140.5; Ycoords = 205;"), 1008,
         "x-coordinate 140.5"},
        // y = yll + 3 cellsize would be row 0.
        {"y north of the grid", entity("ID = a; Symbol = s; Xcoords = 105; Ycoords = 230;"), 1008,
         "y-coordinate 230, defined as point 0 for entity a"},
        {"y south of the grid", entity("ID = a; Symbol = s; Xcoords = 105; Ycoords = 199;"), 1008,
         "y-coordinate 199"},
        {"missing key", entity("ID = a; Xcoords = 105; Ycoords = 205;"), 104,
         "a key is missing or unreadable in file block 1"},
        {"unreadable coordinate", entity("ID = a; Symbol = s; Xcoords = 10x5; Ycoords = 205;"), 104,
         "a key is missing or unreadable"},
        {"control file ends inside a block",
         "[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = h; filename = f.txt;\n", 104,
         "the control file ends inside file block 1"},
        {"numfiles missing", "[special_output]\n1\n60\nfiles = 1;\n", 104, "\"numfiles\""},
        {"file cannot be created",
         "[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = h;\nfilename = no/such/f.txt;\n}\n",
         1007, "error opening file for special output of file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, a message left by an earlier case could satisfy the search below.
        console.str("");
        EXPECT_EQ(build(c.section, 1), c.status);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

TEST(SpecialOutputKeys, KeysMatchAsWholeWordsBeforeTheEqualsSign) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    // The first cases hide the letters ID inside longer words, once even in a value that has its
    // own equals sign. A value ends at the first blank or semicolon.
    const Case cases[] = {
        {"Symbol = GRID; ID = soil;", "ID", "soil"},
        {"Symbol = RIDGE=1; ID = soil;", "ID", "soil"},
        {"header = HUMIDITY; ID=soil;", "ID", "soil"},
        {"IDENT = x; ID \t = soil;", "ID", "soil"},
        {"ID = first word only;", "ID", "first"},
        {"\n  filename = out.txt;\n", "filename", "out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SpecialOutputClass::getKeyString(c.text, c.key), c.value);
    }
    EXPECT_THROW(SpecialOutputClass::getKeyString("GRID = x;", "ID"), SpecialOutputClass::KeyError);
    // Text after the number is ignored, so a remark may follow the value.
    EXPECT_EQ(SpecialOutputClass::getKeyInt("numfiles = 3 files;", "numfiles"), 3);
    // 4294967299 once narrowed to the int 3.
    EXPECT_THROW(SpecialOutputClass::getKeyInt("numfiles = 4294967299;", "numfiles"),
                 SpecialOutputClass::KeyError);

    // Lists take the last occurrence of their key.
    std::vector<double> xs;
    // Commas, tabs and blanks all separate values, also in combination. The return value is the
    // number of values stored.
    EXPECT_EQ(
        SpecialOutputClass::getKeyDoubles("Xcoords = 1; Xcoords = 2.5,\t3 ,4;", "Xcoords", xs), 3u);
    EXPECT_EQ(xs, (std::vector<double>{2.5, 3, 4}));
    std::vector<int> levels;
    // A missing list key gives a count of 0 and no KeyError, unlike a missing string key. This
    // lets an entity leave out Level.
    EXPECT_EQ(SpecialOutputClass::getKeyInts("no levels here", "Level", levels), 0u);

    std::string text = "{ a { b } c } d";
    // The cut runs from behind the first opening brace up to and including the first closing
    // brace, even when braces are nested. The rest stays in the text for the next call.
    EXPECT_EQ(SpecialOutputClass::cutBraceBlock(text), " a { b }");
    EXPECT_EQ(text, " c } d");
    // Absolute paths and paths that begin with a tilde stay as they are; only relative names get
    // the output directory in front.
    EXPECT_EQ(SpecialOutputClass::prefixOutputPath("out/", "/abs.txt"), "/abs.txt");
    EXPECT_EQ(SpecialOutputClass::prefixOutputPath("out/", "~/home.txt"), "~/home.txt");
    EXPECT_EQ(SpecialOutputClass::prefixOutputPath("out/", "rel.txt"), "out/rel.txt");
}

// The name decides whether values are summed over the sub-steps or sampled at the end of the step.
TEST(SpecialOutputKeys, FluxNames) {
    EXPECT_TRUE(SpecialOutputEntity::isFluxName("groundwater_recharge"));
    EXPECT_TRUE(SpecialOutputEntity::isFluxName("gw_flow_x_1"));
    EXPECT_TRUE(SpecialOutputEntity::isFluxName("SurfaceRoutingQOut"));
    EXPECT_FALSE(SpecialOutputEntity::isFluxName("soil_moisture"));
    EXPECT_FALSE(SpecialOutputEntity::isFluxName("Baseflow"));  // case-sensitive
}

}  // namespace
