// Code checks: table codes in the code grids are replaced by table positions; unknown
// codes stop the run; multilayer types give one land-use grid per vegetation layer.
#include <gtest/gtest.h>

#include <vector>

#include "setup/irrigationtable.h"
#include "setupfixture.h"
#include "tables/landuseentry.h"
#include "tables/landusetable.h"
#include "tables/multilayerlanduse.h"
#include "tables/multilayerlanduseentry.h"
#include "tables/soiltable.h"
#include "tables/soiltypeentry.h"

namespace {

using setuptest::ReaderTest;
using setuptest::Rows;

// Nodata value in most of the grids below and, cast to int, the mark for an empty layer in a
// multilayer type. A grid set up with another nodata value has to spell that value out, as
// EmptyLayersHoldNodata does with -1.
constexpr double kNo = -9999;
// The log messages are compared with their frame included, so the length of 71 dashes is part of
// what is tested.
const std::string kRule(71, '-');

// Zones: the last cell of the first row lies outside.
const Rows kZones = {{1, 1, kNo}, {1, 2, 2}};

// Fills the reader's tables directly instead of parsing them from a control text, so a test can
// run one check by itself. The tables are used from index 1, and that index is the position which
// replaces a code in the grids.
class CodeCheckTest : public ReaderTest {
  protected:
    // Has to come before landuseCodes, multilayerTypes and addGrid, because the table helpers
    // write through `reader`. Tests that loop over cases call it again for every case, so recoded
    // tables and grids are not carried over.
    defaultini& setUpReader() { return readerWithZones(kZones); }

    // The order of the codes decides the result: codes[i] gets position i + 1, so with {10, 20,
    // 30} a cell holding 20 becomes 2.
    void landuseCodes(const std::vector<int>& codes) {
        reader->landuseTable = createLanduseTable(static_cast<int>(codes.size()));
        for (size_t i = 0; i < codes.size(); ++i) reader->landuseTable[i + 1].setCode(codes[i]);
    }
    // Multilayer types: code and layer codes (as read).
    void multilayerTypes(const std::vector<std::pair<int, std::vector<int>>>& types) {
        reader->multilayerTable = createMultilayerTable(static_cast<int>(types.size()));
        for (size_t i = 0; i < types.size(); ++i) {
            multilayerlanduseentry& m = reader->multilayerTable[i + 1];
            m.setCode(types[i].first);
            m.layerCount = static_cast<int>(types[i].second.size());
            // Element 0 holds the number of layers, so that layer k is found at index k: the
            // layers {7, 5} are stored as {2, 7, 5}.
            m.layerCodes.assign(1, m.layerCount);
            m.layerCodes.insert(m.layerCodes.end(), types[i].second.begin(), types[i].second.end());
            // Kept as a second copy because the check overwrites layerCodes with positions, while
            // layerCodesAsRead must still show the user's codes afterwards.
            m.layerCodesAsRead = m.layerCodes;
        }
    }
    // Copies the 2 x 3 cells of a grid, which is indexed from 1, into rows indexed from 0, so that
    // a result can be compared with a literal in one step. The size is fixed, so test grids need
    // this shape.
    Rows rowsOf(const std::string& internalName) {
        Matrix m = grid(internalName);
        Rows out(2, std::vector<double>(3));
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) out[r - 1][c - 1] = m[r][c];
        return out;
    }
};

// One land-use grid before and after the check. The position of a code in `codes` is the value
// expected in `after`; an empty `lines` means that no replacement at all may be logged.
struct RecodeCase {
    const char* name;
    std::vector<int> codes;
    Rows before, after;
    std::vector<std::string> lines;  // replacement lines expected in the log
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the parameter as raw bytes.
void PrintTo(const RecodeCase& c, std::ostream* os) { *os << c.name; }

class LanduseRecoding : public CodeCheckTest, public ::testing::WithParamInterface<RecodeCase> {};

TEST_P(LanduseRecoding, ReplacesCodesByPositions) {
    const RecodeCase& c = GetParam();
    defaultini& r = setUpReader();
    landuseCodes(c.codes);
    const int position = addGrid("landuse", c.before);
    // codeOf gives the code the run was stopped with, and 0 when the call came back normally.
    // ASSERT is used because the grid comparisons below mean nothing after a stop.
    ASSERT_EQ(codeOf([&] { r.checkLanduseCodes(position); }), 0) << console.str();
    EXPECT_EQ(rowsOf("landuse"), c.after);
    EXPECT_TRUE(logged("1.: checking codes in land use grid"));
    EXPECT_TRUE(logged("2.:replacing codes in land use grid " + path("landuse.asc")));
    for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
    // The loop above only proves that the listed lines are present. Absence is tested for the
    // identity case alone, where codes and positions agree and nothing needs replacing.
    if (c.lines.empty()) {
        EXPECT_FALSE(logged("replaced by"));
    }
    // Without multilayer types there is a single layer, and it is the recoded land-use grid
    // itself.
    ASSERT_EQ(r.landuseLayers.size(), 1u);
    EXPECT_EQ(r.landuseLayers[0], grid("landuse"));
}

// "swapped" guards against replacing one code after the other over the whole grid: turning 2 into
// 1 and then 1 into 2 would leave 2 everywhere, so a cell may be replaced only once. In
// "outsideUnknown" the 77 lies in the one cell without a zone, so it neither stops the run nor
// changes. The names end up in the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanduseRecoding,
    ::testing::Values(
        RecodeCase{"tens",
                   {10, 20, 30},
                   {{10, 20, kNo}, {30, 30, 10}},
                   {{1, 2, kNo}, {3, 3, 1}},
                   {"10 replaced by 1 ...", "20 replaced by 2 ...", "30 replaced by 3 ..."}},
        RecodeCase{"swapped",
                   {2, 1},
                   {{2, 1, kNo}, {1, 2, 2}},
                   {{1, 2, kNo}, {2, 1, 1}},
                   {"2 replaced by 1 ...", "1 replaced by 2 ..."}},
        RecodeCase{"identity", {1, 2, 3}, {{1, 2, kNo}, {3, 3, 1}}, {{1, 2, kNo}, {3, 3, 1}}, {}},
        // The integer part that passes the check also selects the position.
        RecodeCase{"fraction",
                   {5, 7},
                   {{7.6, 5, kNo}, {7, 5.2, 7}},
                   {{2, 1, kNo}, {2, 1, 2}},
                   {"7 replaced by 2 ..."}},
        // Outside the zone grid: not checked, but re-coded when the code is known.
        RecodeCase{"outside",
                   {4, 8},
                   {{4, 8, 8}, {4, 4, 8}},
                   {{1, 2, 2}, {1, 1, 2}},
                   {"4 replaced by 1 ...", "8 replaced by 2 ..."}},
        RecodeCase{"outsideUnknown",
                   {4, 8},
                   {{4, 8, 77}, {4, 4, 8}},
                   {{1, 2, 77}, {1, 1, 2}},
                   {"4 replaced by 1 ..."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The unknown 40 lies in the middle of the second row, inside the zones and behind cells with
// known codes. As those cells must keep 10 and 20 too, the whole grid has to be checked before the
// first value is replaced.
TEST_F(CodeCheckTest, UnknownCodesStopTheRunAndLeaveTheGrid) {
    struct Case {
        std::string grid;
        int expected;
        std::string message;
    };
    // Land use and irrigation stop with the same code 31 and soil types with 32, so only the
    // message tells the first two apart.
    const std::vector<Case> cases = {
        {"landuse", 31,
         "\n" + kRule + "\nland use 40 in grid " + path("landuse.asc") +
             " (landuse)\nis not present in the land use table in the control file \n" + kRule +
             "\n\n"},
        {"soil_types", 32,
         "\n" + kRule + "\nsoil type 40 in grid " + path("soil_types.asc") +
             " (soil_types)\nis not present in the control file \n" + kRule + "\n\n"},
        {"irrigation_codes", 31,
         "\n" + kRule + "\nirrigation type 40 in grid " + path("irrigation_codes.asc") +
             " (irrigation_codes)\nis not present in the irrigation table in the control file \n" +
             kRule + "\n\n"},
    };
    for (const Case& c : cases) {
        // Empties the log, so that a message from the previous case cannot satisfy the
        // expectations of this one.
        console.str("");
        defaultini& r = setUpReader();
        // All three tables know 10 and 20 in every case, which leaves 40 as the only possible
        // reason for a stop whichever check is run.
        landuseCodes({10, 20});
        r.soilTable = createSoilTable(2);
        r.soilTable[1].setCode(10);
        r.soilTable[2].setCode(20);
        r.irrigationTable = createIrrigationTable(2);
        r.irrigationTable[1].code = 10;
        r.irrigationTable[2].code = 20;
        const Rows values = {{10, 20, kNo}, {20, 40, 10}};
        const int position = addGrid(c.grid, values);
        // Exactly one of the conditions holds per case, since the grid name also selects the
        // check.
        const int code = codeOf([&] {
            if (c.grid == "landuse") r.checkLanduseCodes(position);
            if (c.grid == "soil_types") r.check_SOIL_Codes(position);
            if (c.grid == "irrigation_codes") r.check_irrig_Codes(position);
        });
        EXPECT_EQ(code, c.expected) << c.grid;
        EXPECT_TRUE(logged(c.message)) << console.str();
        EXPECT_EQ(rowsOf(c.grid), values) << c.grid;
        EXPECT_FALSE(logged("2.:replacing"));
    }
}

// The cells with 0 and -1 lie inside the zones and have no table entry, yet they must pass and
// keep their values; only the 3 becomes position 1.
TEST_F(CodeCheckTest, IrrigationCodesOfZeroOrBelowAreNotChecked) {
    defaultini& r = setUpReader();
    r.irrigationTable = createIrrigationTable(1);
    r.irrigationTable[1].code = 3;
    const int position = addGrid("irrigation_codes", {{0, 3, kNo}, {-1, 3, 0}});
    ASSERT_EQ(codeOf([&] { r.check_irrig_Codes(position); }), 0);
    EXPECT_EQ(rowsOf("irrigation_codes"), (Rows{{0, 1, kNo}, {-1, 1, 0}}));
    EXPECT_TRUE(logged("1.: checking codes in irrigation grid"));
    EXPECT_TRUE(logged("3 replaced by 1 ..."));
    // Position 0: nothing at all.
    console.str("");
    // Position 0 is what findGrid returns for a grid that does not exist, so the checks can be
    // called without asking first whether the grid was given.
    EXPECT_EQ(codeOf([&] { r.check_irrig_Codes(0); }), 0);
    EXPECT_EQ(codeOf([&] { r.check_SOIL_Codes(0); }), 0);
    EXPECT_EQ(codeOf([&] { r.checkLanduseCodes(0); }), 0);
    EXPECT_EQ(console.str(), "");
}

TEST_F(CodeCheckTest, MultilayerTypesGiveLayerGrids) {
    defaultini& r = setUpReader();
    landuseCodes({5, 6, 7});
    // Type 30: two layers (7 over 5); type 40: one class and an empty second layer.
    multilayerTypes({{30, {7, 5}}, {40, {6, static_cast<int>(kNo)}}});
    // Two lookups follow one another here. The grid gets positions in the multilayer table (30
    // becomes 1, 40 becomes 2), while the layer codes inside the types get positions in the
    // land-use table (5, 6, 7 become 1, 2, 3).
    const int position = addGrid("landuse", {{30, 40, kNo}, {40, 30, 30}});
    const int before = r.readerGridCount;
    // The order matters: makeLanduseLayers reads type positions from the grid and land-use
    // positions from the layer codes, and both exist only after checkLanduseCodes.
    ASSERT_EQ(codeOf([&] {
                  r.checkLanduseCodes(position);
                  r.makeLanduseLayers();
              }),
              0)
        << console.str();
    EXPECT_EQ(rowsOf("landuse"), (Rows{{1, 2, kNo}, {2, 1, 1}}));
    EXPECT_TRUE(logged("30 replaced by 1 ..."));
    EXPECT_TRUE(
        logged("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 7 to 3"));
    EXPECT_TRUE(
        logged("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 6 to 2"));
    // The leading 2 is the layer count and stays as it is; only the 7 and the 5 behind it are
    // turned into positions 3 and 1.
    EXPECT_EQ(r.multilayerTable[1].layerCodes, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(r.multilayerTable[1].layerCodesAsRead, (std::vector<int>{2, 7, 5}));
    // Entry 0 is the grid with the type positions and entry k is layer k, so three entries stand
    // for two layers.
    ASSERT_EQ(r.landuseLayers.size(), 3u);
    EXPECT_EQ(r.landuseLayers[0], grid("landuse"));
    EXPECT_EQ(r.landuseLayers[1], grid("landuse1"));
    EXPECT_EQ(r.landuseLayers[2], grid("landuse2"));
    EXPECT_EQ(r.readerGridCount, before + 2);
    // A cell of type 30 gets 3 in layer 1 and 1 in layer 2; a cell of type 40 gets 2 in layer 1
    // and nodata in layer 2, because its second layer is empty.
    EXPECT_EQ(rowsOf("landuse1"), (Rows{{3, 2, kNo}, {2, 3, 3}}));
    EXPECT_EQ(rowsOf("landuse2"), (Rows{{1, kNo, kNo}, {kNo, 1, 1}}));
    const gridrecord& layer2 = (*table)[r.findGrid("landuse2", false)];
    EXPECT_EQ(layer2.fileName, "landuse2");
    EXPECT_EQ(layer2.writeUnits, 0);
}

TEST_F(CodeCheckTest, EmptyLayersHoldNodata) {
    // With nodata -1 an empty layer written as -9999 must not reach the layer grid.
    defaultini& r = readerWithZones({{1, 1, -1}, {1, 1, 1}}, 100, -1);
    landuseCodes({5, 6});
    multilayerTypes({{30, {5, -9999}}, {40, {6, 5}}});
    const int position = addGrid("landuse", {{30, 40, -1}, {40, 30, 30}});
    ASSERT_EQ(codeOf([&] {
                  r.checkLanduseCodes(position);
                  r.makeLanduseLayers();
              }),
              0)
        << console.str();
    EXPECT_EQ(rowsOf("landuse1"), (Rows{{1, 2, -1}, {2, 1, 1}}));
    // Cells of type 30 have no second layer and take the grid's own -1; cells of type 40 take 1,
    // the position of code 5.
    EXPECT_EQ(rowsOf("landuse2"), (Rows{{-1, 1, -1}, {1, -1, -1}}));
}

TEST_F(CodeCheckTest, FullGridTableStopsTheLayerGrids) {
    defaultini& r = setUpReader();
    landuseCodes({5});
    multilayerTypes({{30, {5}}});
    const int position = addGrid("landuse", {{30, 30, kNo}, {30, 30, 30}});
    ASSERT_EQ(codeOf([&] { r.checkLanduseCodes(position); }), 0);
    // A record with an internal name no longer counts as free. The records are filled only now
    // because addGrid needed one itself, and makeLanduseLayers must then fail on its first new
    // grid.
    for (int i = 1; i <= GridTable::kLastUsable; ++i)
        if ((*table)[i].isFree()) (*table)[i].internalName = "taken";
    EXPECT_EQ(codeOf([&] { r.makeLanduseLayers(); }), 12);
    EXPECT_TRUE(logged("no free grid found in memory (at position 1000)\n"));
}

// Both faults in a type's layer list stop with 312, even if the grid itself is correct. An empty
// layer is accepted after the first one, as the tests above show, but a type must start with a
// real land use.
TEST_F(CodeCheckTest, LayerCodeErrors) {
    struct Case {
        std::vector<int> layers;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{5, 9},
         312,
         "\n" + kRule +
             "\nError: not all layer codes from landuse 30 from MultiLayer_Landuse-Table"
             "\nare present in the landuse-table in the control file: Here, code 9 is "
             "missing.\n" +
             kRule + "\n\n"},
        {{static_cast<int>(kNo), 5},
         312,
         "\n\n" + kRule +
             "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust "
             "be a valid entry (not 9999 or larger):\nHere, line 1 contains -9999 as "
             "first layer code.\n" +
             kRule + "\n\n"},
    };
    for (const Case& c : cases) {
        console.str("");
        defaultini& r = setUpReader();
        landuseCodes({5, 6});
        multilayerTypes({{30, c.layers}});
        const int position = addGrid("landuse", {{30, 30, kNo}, {30, 30, 30}});
        EXPECT_EQ(codeOf([&] { r.checkLanduseCodes(position); }), c.code);
        EXPECT_TRUE(logged(c.message)) << console.str();
    }
    console.str("");
    defaultini& r = setUpReader();
    landuseCodes({5, 6});
    multilayerTypes({{30, {5, 6}}});
    // The 31 in this grid is a land-use code, not the stop code. Once multilayer types exist the
    // grid is checked against their table, and an unknown type gives 311 instead of 31.
    const int position = addGrid("landuse", {{30, 31, kNo}, {30, 30, 30}});
    EXPECT_EQ(codeOf([&] { r.checkLanduseCodes(position); }), 311);
    EXPECT_TRUE(logged("land use 31 in grid " + path("landuse.asc") +
                       " (landuse)\nis not present in the multilayer-landuse-table in the control "
                       "file \n"));
}

TEST_F(CodeCheckTest, InitialisationStepsRunTheChecks) {
    defaultini& r = setUpReader();
    landuseCodes({10, 20});
    r.soilTable = createSoilTable(1);
    r.soilTable[1].setCode(9);
    addGrid("landuse", {{20, 10, kNo}, {10, 10, 20}});
    addGrid("soil_types", {{9, 9, kNo}, {9, 9, 9}});
    bool done = false;
    // Setting the step by hand skips the earlier ones; the tables and grids they would have
    // prepared were filled in above.
    r.initStep = 13;
    ASSERT_EQ(codeOf([&] { r.initNextStep(done); }), 0) << console.str();
    // Without multilayer types the step makes the land-use grid available as landuse1, the name of
    // a first layer, and the old name is gone.
    EXPECT_EQ(r.findGrid("landuse", false), 0);
    ASSERT_GT(r.findGrid("landuse1", false), 0);
    EXPECT_EQ(rowsOf("landuse1"), (Rows{{2, 1, kNo}, {1, 1, 2}}));
    EXPECT_EQ(r.landuseLayerCount, 1);
    // Entries 0 and 1 are the same grid here, so layer 1 is found at index 1 with and without
    // multilayer types.
    ASSERT_EQ(r.landuseLayers.size(), 2u);
    EXPECT_EQ(r.landuseLayers[0], r.landuseLayers[1]);
    // Irrigation off: no check, no table.
    r.initStep = 15;
    ASSERT_EQ(codeOf([&] { r.initNextStep(done); }), 0);
    EXPECT_FALSE(logged("check_irrig_Codes"));
    EXPECT_EQ(r.irrigationTable, nullptr);
    // initStep is not set again: the previous call has moved it on, so this one runs the soil
    // check.
    ASSERT_EQ(codeOf([&] { r.initNextStep(done); }), 0);
    EXPECT_TRUE(logged("check_SOIL_Codes..."));
    EXPECT_TRUE(logged("9 replaced by 1 ..."));
    EXPECT_EQ(rowsOf("soil_types"), (Rows{{1, 1, kNo}, {1, 1, 1}}));
}

TEST_F(CodeCheckTest, ReReadGridsAreRecodedByPosition) {
    defaultini& r = setUpReader();
    landuseCodes({5, 6, 7});
    multilayerTypes({{30, {7, 5}}, {40, {6, static_cast<int>(kNo)}}});
    const int position = addGrid("landuse", {{30, 30, kNo}, {30, 30, 30}});
    ASSERT_EQ(codeOf([&] {
                  r.checkLanduseCodes(position);
                  r.makeLanduseLayers();
              }),
              0);
    // State before the re-read: every cell inside the grid's zones has type 30 and so a second
    // layer. The nodata cells expected further down can therefore only come from rebuilding the
    // layers.
    EXPECT_EQ(rowsOf("landuse2"), (Rows{{1, 1, kNo}, {1, 1, 1}}));
    // A new period's grid holds user codes again.
    Matrix landuse = (*table)[position].data;
    const Rows next = {{40, 30, kNo}, {30, 30, 40}};
    // The Matrix shares its cells with the grid in the table, so these writes change the grid that
    // recodeRereadGrid works on.
    for (int row = 1; row <= 2; ++row)
        for (int col = 1; col <= 3; ++col) landuse[row][col] = next[row - 1][col - 1];
    // The layer codes already are positions from the first check and must not be translated again:
    // type 30 now holds 3 and 1, and neither is a code in the land-use table. Only the grid is
    // recoded, then the layer grids are filled anew.
    ASSERT_EQ(codeOf([&] { r.recodeRereadGrid(position); }), 0);
    EXPECT_EQ(rowsOf("landuse"), (Rows{{2, 1, kNo}, {1, 1, 2}}));
    EXPECT_EQ(rowsOf("landuse1"), (Rows{{2, 3, kNo}, {3, 3, 2}}));
    // The first cell changed from type 30 to 40, so its earlier 1 has to be overwritten with
    // nodata and must not be left standing.
    EXPECT_EQ(rowsOf("landuse2"), (Rows{{kNo, 1, kNo}, {1, 1, kNo}}));
    landuse[2][2] = 99;
    EXPECT_EQ(codeOf([&] { r.recodeRereadGrid(position); }), 311);
}

// The whole initialisation with a soil table, an irrigation table and code grids, and a
// periodic re-read of the soil grid that holds user codes again.
TEST_F(CodeCheckTest, InitialisationAndPeriodicReread) {
    using setuptest::asciiGrid;
    // The soil files with a suffix are the later periods; the suffix is year, month, day and hour,
    // matching the arguments of readPeriodicGrids below. They hold the codes 3 and 4, as a user
    // would supply them.
    testsupport::writeFile(path("zones.asc"), asciiGrid({{1, 1, 2}, {1, 2, -9999}}));
    testsupport::writeFile(path("dem.asc"), asciiGrid({{500, 510, 520}, {490, 505, -9999}}));
    testsupport::writeFile(path("soil.asc"), asciiGrid({{4, 3, 4}, {3, 4, -9999}}));
    testsupport::writeFile(path("soil.asc_2000013100"), asciiGrid({{4, 4, 4}, {4, 4, -9999}}));
    testsupport::writeFile(path("soil.asc_2000020100"), asciiGrid({{3, 3, 3}, {4, 4, -9999}}));
    testsupport::writeFile(path("irr.asc"), asciiGrid({{7, 0, 7}, {0, 7, -9999}}));
    setuptest::ControlParts parts;
    parts.zoneGrid = path("zones.asc");
    parts.elevation = path("dem.asc");
    parts.standardGrids = "2\n" + path("soil.asc") +
                          " soil_types fillcode = 0 periodicity = 1 M 1\n" + path("irr.asc") +
                          " irrigation_codes fillcode = 0\n";
    std::string text = parts.text();
    // Fails when the section is not found in the control text; otherwise the tables would stay
    // empty and the error would only show up much later.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // Code 4 is listed before 3, so positions differ from the numeric order: 4 becomes 1 and 3
    // becomes 2.
    replace("[soil_table]\n0\n",
            "[soil_table]\n2\n4 silt 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 4 0.3 500 0.2\n"
            "3 sand 20 40 9e-5 250 1 0.38 0.04 9.0 2.5 4 0.3 500 0.2\n");
    replace("[irrigation]\n0\n", "[irrigation]\n1\n[irrigation_table]\n1\n7 drip 3 1 20 3.45\n");
    readerFor(text);
    // Sixteen steps reach both the irrigation check and the soil check, which the test above runs
    // as steps 15 and 16.
    ASSERT_EQ(runSteps(16), 0) << console.str();
    defaultini& r = *reader;
    EXPECT_EQ(r.irrigationSwitch, 1);
    ASSERT_NE(r.irrigationTable, nullptr);
    EXPECT_EQ(r.soilTable[1].getCode(), 4);
    EXPECT_EQ(rowsOf("soil_types"), (Rows{{1, 2, 1}, {2, 1, -9999}}));
    EXPECT_EQ(rowsOf("irrigation_codes"), (Rows{{1, 0, 1}, {0, 1, -9999}}));
    EXPECT_TRUE(logged("check_irrig_Codes"));
    EXPECT_TRUE(logged("check_SOIL_Codes..."));
    // The control text names no land-use grid, so the land-use step has nothing to add here.
    EXPECT_TRUE(r.landuseLayers.empty());

    // A re-read grid that was not recoded would show the 4 from the file; the expected 1 proves
    // that the soil table was applied to it again.
    ASSERT_EQ(codeOf([&] { r.readPeriodicGrids(0, 31, 1, 2000); }), 0) << console.str();
    EXPECT_EQ(rowsOf("soil_types"), (Rows{{1, 1, 1}, {1, 1, -9999}}));
    // The second period brings back code 3, which has to become 2 in the first row, while the 4 in
    // the second row becomes 1.
    ASSERT_EQ(codeOf([&] { r.readPeriodicGrids(0, 1, 2, 2000); }), 0) << console.str();
    EXPECT_EQ(rowsOf("soil_types"), (Rows{{2, 2, 2}, {1, 1, -9999}}));
}

}  // namespace
