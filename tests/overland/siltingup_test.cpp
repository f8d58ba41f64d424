// Silting-up module: the section (method line, per-subbasin minimum rain pauses,
// expression block, storage grids), the step by hand, the per-cell water balance, the
// user expressions against the fixed formulas, failures and thread counts.
#include "overland/siltingup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "support/gridtablefixture.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"
#include "tables/soiltypeentry.h"

namespace {

using testsupport::GridTableFixture;
using testsupport::kNodata;
using testsupport::TestGrid;

// The method-3 restatement of the fixed formulas with the default parameters.
const char* const kRestatedBlock =
    "SiltingUpExpressions\n{\n"
    "  Z = 0.013 * (100*L)^(-1.03) * K^0.7 * (O>0) * (O + (O<=0))^(-0.19);\n"
    "  W = (P>0.05) * (P<76.2) * (11.89 + 8.73*LOG10(P + (P<=0.05))) + (P>=76.2)*28.33;\n"
    "  I0 = 65;\n"
    "  IINF = 12.2 * K^0.52 * (100*L)^(-0.64);\n"
    "  V = ((I0 - IINF) * EXP(-Z*Q) + IINF) * R / 60;\n"
    "}\n";

// The parts of a module section that differ between tests; section() joins them with fixed lines.
// The defaults give a section that sets up without error and selects method 1, so a test changes
// just the part it is about.
struct SectionOptions {
    std::string methodLine;  // empty: no method line
    // File name and write code on one line. The code is required: a name alone ends the set-up
    // with code 17.
    std::string sdisp = "sdisp.stat 0";
    // Two lists, first the subbasin codes and then the pauses in days. The default gives subbasin
    // 1 a minimum pause of 2 days.
    std::string pauses = "1\n2";
    int readFlag = 0;
    std::string tail;  // method 2 parameters or method 3 block
};

// The module reads these lines by position, so their order is part of the format. The optional
// method line comes directly before the first statistics line, and the method's parameters or
// expression block come last, behind the read flag. A line added or left out shifts the meaning of
// what follows.
std::string section(const SectionOptions& o) {
    std::string s = "[SiltingUpModel]\n1 flow control\n60 minutes\n";
    if (!o.methodLine.empty()) s += o.methodLine + "\n";
    // Each grid file name is followed by its write code on a line of its own. The storage tests
    // write and read back disp.asc, pause.asc, ekin.asc and tsbb.asc under exactly these names.
    s += o.sdisp +
         "\nqdsu.stat 0\ndisp.asc\n0\npause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\n"
         "qdsu.asc\n0\n" +
         o.pauses + "\n" + std::to_string(o.readFlag) + " read storage grids\n" + o.tail;
    return s;
}

// Fixture that builds small grids and parameter tables, then one or more modules on them. The
// usual order is model(), further input() calls, built(), cell values, runTimeStep(). Grids that
// the module looks for during set-up, such as the routing weights, must be registered before it is
// built; cell values may still change before each step. Tests with several cases call TearDown()
// themselves between the cases.
class SiltingUpTest : public GridTableFixture {
  protected:
    // First table index used for the test's inputs. model() clears from here upwards and leaves
    // the lower entries, which belong to the base fixture, untouched.
    static constexpr int kFirstInput = 6;

    // nrows x ncols cells, land-use class 1 (tillage days 100 and 250), soil type 1
    // (30 % sand, 50 % silt, 20 % clay), vegetation cover 0, 40 mm of rain per step.
    void model(int nrows, int ncols, int layers = 1) {
        // Records of an earlier case would still be found by name, so every index up to and
        // including the last usable one is cleared before the inputs are registered again.
        for (int i = kFirstInput; i <= GridTable::kLastUsable; ++i) table[i] = gridrecord{};
        resize(nrows, ncols, 100);
        rows = nrows;
        cols = ncols;
        next = kFirstInput;
        // The tables count from 1: entry 0 carries the number of real entries in its code, here 2.
        // Class 2 keeps its default values and so has no tillage day, which several tests use for
        // a cell that is never tilled.
        classes.assign(3, landuseentry{});
        classes[0].code = 2;
        classes[1].readSoilTillage(nullptr, "SoilTillage = 100 250;");
        setup.landuseTable = classes.data();
        setup.multilayerTable = nullptr;
        // A single layer works without the multilayer table, so the pointer stays null. With more
        // layers, land-use code 1 refers to types[1], whose layer count decides how many landuse
        // and vegetation_coverage_degree grids the module asks for.
        if (layers > 1) {
            types.assign(2, multilayerlanduseentry{});
            types[1].layerCount = layers;
            setup.multilayerTable = types.data();
        }
        soils.assign(3, soiltypeentry{});
        soils[0].code = 2;
        soils[1].sand = 0.3;
        soils[1].silt = 0.5;
        soils[1].clay = 0.2;
        soils[2].sand = 0.7;
        soils[2].silt = 0.2;
        soils[2].clay = 0.1;
        // Soil 2 has a stone fraction on top of sand, silt and clay, which already add up to 1.
        // The grain diameter test uses it to check the extra stone factor.
        soils[2].stones[0] = 0.05;
        setup.soilTable = soils.data();
        input("precipitation", 40);
        for (int k = 1; k <= layers; ++k) {
            input("landuse" + std::to_string(k), 1);
            input("vegetation_coverage_degree" + std::to_string(k), 0);
        }
        input("soil_types", 1);
        input("SurfStorSiltingUp", 0);
    }
    // Registers a grid filled with one value at the next free index and remembers it under its
    // internal name for grid(). Using a name again makes grid() return the newer grid.
    TestGrid* input(const std::string& name, double value) {
        return named[name] = add(next++, name, name + ".asc", rows, cols, value);
    }
    TestGrid& grid(const std::string& name) { return *named.at(name); }
    // Looks up a grid that the module registered itself, by its internal name. find() gives 0 for
    // an unknown name; the test then records a failure and gets a null matrix, so callers must
    // pass names that exist after set-up.
    Matrix own(const std::string& internalName) {
        const int i = find(internalName);
        EXPECT_GT(i, 0) << internalName;
        return i > 0 ? table[i].data : nullptr;
    }
    // Writes the control file first because the constructor reads it. The fixture owns the module,
    // so the returned pointer is valid only until TearDown(). The caller judges the status, which
    // lets failure tests expect a code other than 0.
    siltingupclass* build(const std::string& control, int& status) {
        writeControl(control);
        modules.push_back(std::make_unique<siltingupclass>(setup, "SiltingUpModel", status));
        return modules.back().get();
    }
    // For tests that need a working module: a status other than 0 is reported together with the
    // log. The water input is selected only after a successful set-up, and this has to happen
    // before the first time step.
    siltingupclass* built(const std::string& control) {
        int status = -1;
        siltingupclass* m = build(control, status);
        EXPECT_EQ(status, 0) << log();
        if (status == 0) m->selectWaterInput(false);
        return m;
    }
    // The module on section(o) with one evaporating tracer "cl_" without decay, of the given
    // grid write code; the module keeps the fixture's tracer table.
    siltingupclass* builtWithTracer(const SectionOptions& o = {}, int gridcode = 0) {
        // The tracer table counts from 1 like the others. It is a member and not a local variable
        // because the module goes on using it after this method returns.
        tracers = tracerEntries(1);
        tracers[1].name = "cl_";
        tracers[1].evaporating = 1;
        tracers[1].half_time = -9999;
        tracers[1].gridcode = gridcode;
        siltingupclass* m = built(section(o));
        int status = -1;
        // Tracers can only be initialised on a module that is already set up, so this follows
        // built(). The tracer's input grid, concflux_tracer_1_input, must have been registered by
        // the test before.
        m->initTracers(status, 1, tracers.data(), nullptr, 0);
        EXPECT_EQ(status, 0) << log();
        return m;
    }
    // Each module releases its own resources through deleteModule() before the object is
    // destroyed. Tests also call this method between cases; the later call by the test framework
    // then meets an empty list and does nothing.
    void TearDown() override {
        for (auto& m : modules) m->deleteModule();
        modules.clear();
    }

    int rows = 0, cols = 0, next = kFirstInput;
    // The set-up structure holds raw pointers into these vectors, so they must not be resized
    // while a module is in use. They are declared before the modules and are therefore destroyed
    // after them.
    std::vector<landuseentry> classes;
    std::vector<multilayerlanduseentry> types;
    std::vector<soiltypeentry> soils;
    std::map<std::string, TestGrid*> named;
    std::vector<tracerentry> tracers;
    std::vector<std::unique_ptr<siltingupclass>> modules;
};

// ---------------------------------------------------------------- set-up

TEST_F(SiltingUpTest, MethodLine) {
    struct Case {
        const char* name;
        std::string methodLine, sdisp;
        int method;
        const char* statisticsFile;  // written with code 1001
    };
    // The statistics code 1001 makes the module create the file named on that line, so the file
    // that exists shows which line was taken as the statistics line. Without a method line the
    // method is 1.
    const std::vector<Case> cases = {
        {"a lone 3 selects method 3", "3", "sdisp.stat 1001", 3, "sdisp.stat"},
        {"a name and a code is the statistics line", "", "first.stat 1001", 1, "first.stat"},
        {"0 is read as the method", "0", "sdisp.stat 1001", 0, "sdisp.stat"},
        {"5 is read as the method", "5", "sdisp.stat 1001", 5, "sdisp.stat"},
        // A name that begins with digits is no method line.
        {"digits in front of a name", "", "2020_sdisp.txt 1001", 1, "2020_sdisp.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model(2, 2);
        SectionOptions o;
        o.methodLine = c.methodLine;
        o.sdisp = c.sdisp;
        if (c.method == 3) o.tail = kRestatedBlock;
        siltingupclass* m = built(section(o));
        EXPECT_EQ(m->method, c.method);
        EXPECT_TRUE(std::filesystem::exists(dir.file(c.statisticsFile))) << c.statisticsFile;
        // The pause stands many lines below the method line. Reading 2 here shows that the reader
        // did not lose or gain a line when it decided whether a method line was present.
        EXPECT_DOUBLE_EQ(m->minRainPause[1], 2);
        TearDown();
    }
}

// Zones 1..8 (codes 1..8), or without code 3.
TEST_F(SiltingUpTest, MinimumRainPausePerSubbasin) {
    struct Case {
        const char* name;
        std::vector<int> zoneCodes;
        std::string table;
        std::vector<double> expected;  // per zone position
        int code;
        const char* message;
    };
    // A zone takes the value of the nearest listed code at or below its own. With codes 1 4 8 and
    // values 3 4 5, zones 1 to 3 get 3, zones 4 to 7 get 4 and zone 8 gets 5. If the list does not
    // begin with the smallest zone, one more value than codes is read: codes 3 8 with values 2 6 7
    // give zones 1 and 2 the first value. Codes must exist and ascend.
    const std::vector<Case> cases = {
        {"first and last", {1, 2, 3, 4, 5, 6, 7, 8}, "1 8\n3 5", {3, 3, 3, 3, 3, 3, 3, 5}, 0, ""},
        {"three codes", {1, 2, 3, 4, 5, 6, 7, 8}, "1 4 8\n3 4 5", {3, 3, 3, 4, 4, 4, 4, 5}, 0, ""},
        // The smallest zone takes a value of its own when the list does not begin with it.
        {"list without the smallest",
         {1, 2, 3, 4, 5, 6, 7, 8},
         "3 8\n2 6 7",
         {2, 2, 6, 6, 6, 6, 6, 7},
         0,
         ""},
        {"values across lines",
         {1, 2, 3, 4, 5, 6, 7, 8},
         "1\n8\n3\n5",
         {3, 3, 3, 3, 3, 3, 3, 5},
         0,
         ""},
        {"code 0", {1, 2, 3, 4, 5, 6, 7, 8}, "0 8\n3 5", {}, 10, "there is no code 0"},
        {"negative code", {1, 2, 3, 4, 5, 6, 7, 8}, "-1 8\n3 5", {}, 10, "there is no code -1"},
        {"above the largest", {1, 2, 3, 4, 5, 6, 7, 8}, "1 9\n3 5", {}, 10, "there is no code 9"},
        {"no zone", {1, 2, 4, 5, 6, 7, 8}, "1 3 8\n3 4 5", {}, 10, "there is no code 3"},
        {"out of order",
         {1, 2, 3, 4, 5, 6, 7, 8},
         "1 5 4 8\n3 4 5 6",
         {},
         10,
         "there is no code 4"},
        {"unreadable code",
         {1, 2, 3, 4, 5, 6, 7, 8},
         "1 x 8\n3 5",
         {},
         10,
         "error reading code[1]"},
        {"missing value",
         {1, 2, 3, 4, 5, 6, 7, 8},
         "1 8\n3 x",
         {},
         10,
         "error reading RainPause[8] for SiltingUpModel (minimum rainpause)\npossible error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model(2, 4);
        const int count = static_cast<int>(c.zoneCodes.size());
        // Zones are stored from position 1, hence the extra entry. The index leads from a zone
        // code to its position, and 0 means that the code has no zone, as for code 3 in the case
        // that leaves it out.
        std::vector<zonerecord> zoneTable(static_cast<size_t>(count) + 1);
        std::vector<int> index(10, 0);
        for (int k = 1; k <= count; ++k) {
            zoneTable[k].zonenwert = c.zoneCodes[k - 1];
            zoneTable[k].rel = 1.0 / count;
            index[c.zoneCodes[k - 1]] = k;
        }
        setup.zoneTable = zoneTable.data();
        setup.zoneIndex = index.data();
        setup.zoneCount = count;
        // The largest code stays 8 even in the case with seven zones, since leaving out code 3
        // does not lower it. The index has ten entries so that code 9 can be looked up too.
        setup.maxZoneCode = 8;
        SectionOptions o;
        o.pauses = c.table;
        int status = -1;
        siltingupclass* m = build(section(o), status);
        EXPECT_EQ(status, c.code) << log();
        if (c.code == 0) {
            // A fatal check, because the loop below reads one pause per zone. The vector has an
            // unused entry 0 and is indexed by zone position, not by zone code.
            ASSERT_EQ(m->minRainPause.size(), c.expected.size() + 1);
            EXPECT_EQ(m->minRainPause[0], 0);
            for (int k = 1; k <= count; ++k)
                EXPECT_DOUBLE_EQ(m->minRainPause[k], c.expected[k - 1]);
        } else {
            // The general line about the subbasin parameters has to appear in the log beside the
            // specific message, so a user sees which parameters were being read when the set-up
            // stopped.
            EXPECT_NE(log().find(c.message), std::string::npos) << log();
            EXPECT_NE(log().find("parameters of subbasin 1 will be assigned!"), std::string::npos);
        }
        TearDown();
        // Empties the captured output; otherwise a message of an earlier case could satisfy the
        // search of a later one.
        console.str("");
    }
}

// The block reader is called directly on a file, without building a module. It returns the text
// before each semicolon with blanks, tabs and line ends removed, and reports failures by throwing.
TEST_F(SiltingUpTest, ExpressionBlock) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expressions;
        int code;
    };
    // An expression counts only once its semicolon is read, so V=2 directly before the bracket is
    // dropped, while an empty one between two semicolons is kept. The codes tell the failures
    // apart: 400 for no opening bracket after the keyword, 401 for no closing bracket, 402 for no
    // keyword. The keyword must start its line, and an empty line ends the search for it.
    const std::vector<Case> cases = {
        {"whole block on the keyword line",
         "SiltingUpExpressions { Z=1; Y=2; X=3; W=0; V=5; }\n",
         {"Z=1", "Y=2", "X=3", "W=0", "V=5"},
         0},
        {"split over lines", "SiltingUpExpressions\n{\nZ = A + 2;\nV=1;}\n", {"Z=A+2", "V=1"}, 0},
        {"text after the last semicolon", "SiltingUpExpressions {Z=1; V=2}\n", {"Z=1"}, 0},
        {"an empty expression", "SiltingUpExpressions {a; ; b;}\n", {"a", "", "b"}, 0},
        {"lines before the keyword",
         "some note\nSiltingUpExpressions\n\t\n{Z=1;\r\nV = 2 ;\n}\n",
         {"Z=1", "V=2"},
         0},
        // A block without any ";" yields nothing; the search goes on.
        {"a block without expressions first",
         "SiltingUpExpressions {nothing}\nSiltingUpExpressions {V=3;}\n",
         {"V=3"},
         0},
        {"no closing bracket", "SiltingUpExpressions {Z=1;\nV=2;\n", {}, 401},
        {"text before the bracket", "SiltingUpExpressions\nZ=1;\n{V=2;}\n", {}, 400},
        {"file ends before the bracket", "SiltingUpExpressions\n", {}, 400},
        {"an empty line before the keyword", "\nSiltingUpExpressions {V=2;}\n", {}, 402},
        {"a keyword behind a blank", " SiltingUpExpressions {V=2;}\n", {}, 402},
        {"no line end", "SiltingUp", {}, 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("block.txt");
        testsupport::writeFile(path, c.text);
        std::FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        // Stays 0 unless the reader throws, so the cases that succeed and those that fail share
        // one comparison.
        int code = 0;
        std::vector<std::string> got;
        try {
            got = siltingupclass::readExpressionBlock(file, diag, "run.ctl");
        } catch (const KorvoError& e) {
            code = e.code();
        }
        // The test opened the file and closes it on both paths, since the exception has already
        // been caught here.
        std::fclose(file);
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(got, c.expressions);
        }
    }
    EXPECT_NE(log().find("FATAL: error looking for closing bracket \"}\" after "
                         "\"SiltingUpExpressions\" in control file \"run.ctl\""),
              std::string::npos);
    EXPECT_NE(log().find("FATAL: no SiltingUpExpressios found (at least X, Y and Z must be "
                         "initialized) in control file \"run.ctl\""),
              std::string::npos);
}

TEST_F(SiltingUpTest, StorageGridsStartAtZeroOrFromTheirFiles) {
    // The zone grid decides which cells belong to the area. The nodata cell is set before the
    // module is built because the storage grids get their starting values during set-up: 0 inside
    // the area and nodata outside.
    model(2, 3);
    (*zoneGrid)[2][3] = kNodata;
    siltingupclass* m = built(section({}));
    const char* names[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                           "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
    for (const char* n : names) {
        Matrix g = own(n);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g[1][1], 0) << n;
        EXPECT_EQ(g[2][3], kNodata) << n;
    }
    // Written by the first module, read back by a second one with the read flag.
    for (const char* n : names) own(n)[1][2] = 7;
    // The file names must be those that section() lists, since the second module finds its
    // starting values through them. The runoff grid is not written because it is no storage that
    // continues from one run to the next.
    m->writeGrid(dir.file("pause.asc"), own("RainPause"), true, false);
    m->writeGrid(dir.file("ekin.asc"), own("KineticEnergy"), true, false);
    m->writeGrid(dir.file("tsbb.asc"), own("TimeSinceLastSoilTillage"), true, false);
    m->writeGrid(dir.file("disp.asc"), own("SiltingUpDisposition"), true, false);
    TearDown();
    // model() is not called again, so the second module works on the same inputs and directory,
    // and the files just written are still there.
    SectionOptions o;
    o.readFlag = 1;
    built(section(o));
    // The four storages come back with 7. The runoff, names[4], starts at 0 even with the read
    // flag set.
    for (const char* n : names) EXPECT_EQ(own(n)[1][2], std::string(n) == names[4] ? 0 : 7) << n;
}

TEST_F(SiltingUpTest, SetUpFailures) {
    struct Case {
        const char* name;
        std::string control;
        std::string missingGrid;  // removed from the table
        std::string extraGrid;    // added to the table
        int layers;
        int code;
    };
    // A statistics line with a name but no write code.
    SectionOptions badSdisp;
    badSdisp.sdisp = "only_a_name";
    // The flag is set to 0 explicitly because the replacement below searches for the text with
    // that digit. In its place comes a blank line and the head of another section, so the reader
    // runs into the end of its own section instead of finding the flag.
    SectionOptions noFlag;
    noFlag.readFlag = 0;
    const std::string withoutFlag =
        testsupport::replaced(section(noFlag), "0 read storage grids\n", "\n[next_section]\n");
    // The status tells the kinds of failure apart: 2 for glacier grids in the table, 33 for a
    // required input grid that is absent, 17 for the statistics line and 10 for a parameter that
    // cannot be read.
    const std::vector<Case> cases = {
        {"glacier codes", section({}), "", "GlacierCodes", 1, 2},
        {"glacierized cells", section({}), "", "GlacierizedCells", 1, 2},
        {"no soil types", section({}), "soil_types", "", 1, 33},
        {"no surface storage", section({}), "SurfStorSiltingUp", "", 1, 33},
        // Three land-use layers need landuse1..3 and vegetation_coverage_degree1..3.
        {"third land-use layer missing", section({}), "landuse3", "", 3, 33},
        {"statistics line without a code", section(badSdisp), "", "", 1, 17},
        {"read flag missing", withoutFlag, "", "", 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model(2, 2, c.layers);
        // Clearing the record makes the grid impossible to find by name, which is the same to the
        // module as a grid that was never registered.
        if (!c.missingGrid.empty()) table[find(c.missingGrid)] = gridrecord{};
        if (!c.extraGrid.empty()) input(c.extraGrid, 0);
        int status = -1;
        build(c.control, status);
        EXPECT_EQ(status, c.code) << log();
        // The captured output is kept from case to case here, because the check after the loop
        // looks for the message of the last case.
        TearDown();
    }
    EXPECT_NE(log().find("error reading readgrid-Parameter for SiltingUpModel\npossible reason"),
              std::string::npos);
}

TEST_F(SiltingUpTest, FullGridTable) {
    model(2, 2);
    // Fills every index that is still free, so the module finds no room for the first grid of its
    // own. The loop counter and next run in step, as input() advances next by one per call.
    for (int i = next; i <= GridTable::kLastUsable; ++i) input("filler" + std::to_string(i), 0);
    int status = -1;
    build(section({}), status);
    EXPECT_EQ(status, 12);
    EXPECT_NE(log().find("FATAL: no free grid left, allowed number of grids is (contact the "
                         "author)1000!"),
              std::string::npos)
        << log();
}

TEST_F(SiltingUpTest, InactiveModuleReadsNothing) {
    model(2, 2);
    int status = -1;
    // Flow control 0 ends the reading early: the rest of the section is not valid, yet the status
    // is 0. build() does not select the water input, so the test does it before the step.
    siltingupclass* m =
        build("[SiltingUpModel]\n0 flow control\n60 minutes\nnothing more\n", status);
    EXPECT_EQ(status, 0) << log();
    m->selectWaterInput(false);
    m->runTimeStep(1, 30, 4, 2023);
    // An inactive module registers no grid, and its time step leaves the rain unchanged.
    EXPECT_EQ(find("DirectRunoffSiltingUp"), 0);
    EXPECT_EQ(grid("precipitation")[1][1], 40);
}

// ---------------------------------------------------------------- step

// What the step does to one cell, worked out from the formulas with the default
// parameters (methods 1 and 2).
struct Expected {
    double rainPause, energy, tillage, disposition, runoff, input;
};

// Dg of soil type 1: the geometric mean of the class means, 10^(0.5 sum f log10(a b)) with
// the class limits in micrometres (clay 0.04-2, silt 2-63, sand 63-2000).
double grainDiameter(double sand, double silt, double clay) {
    // Half the logarithm of the product of two limits is the logarithm of their geometric mean,
    // for silt sqrt(2 * 63) = 11.2. Weighted with the fractions 0.3, 0.5 and 0.2 the exponent for
    // soil 1 is about 1.180, which gives a diameter of about 15.15 micrometres.
    return std::pow(10.0, 0.5 * (clay * std::log10(0.04 * 2) + silt * std::log10(2 * 63.0) +
                                 sand * std::log10(63 * 2000.0)));
}

TEST_F(SiltingUpTest, GrainDiameterIsTheMeanOfTheClassMeans) {
    model(1, 2);
    siltingupclass* m = built(section({}));
    grid("soil_types")[1][2] = 2;
    // Dry cells keep the check to the coefficient alone. The grids are changed after set-up, which
    // works because the step reads the soil and the rain anew.
    grid("precipitation")[1][1] = grid("precipitation")[1][2] = 0;
    m->runTimeStep(1, 30, 4, 2023);
    // With no rain the capacity is I_0 = 65 mm/h: nothing visible but C_v, which holds Dg^0.7.
    const double tsbb = 20;
    // The sand fraction enters in percent, so 0.3 becomes 30 before the power is taken.
    auto cv = [&](double sand, double dg) {
        return 0.013 * std::pow(100 * sand, -1.03) * std::pow(dg, 0.7) * std::pow(tsbb, -0.19);
    };
    // The sand constant of the model is 1.46e-5 above log10(126000).
    EXPECT_NEAR(own("SiltingUpDisposition")[1][1] / cv(0.3, grainDiameter(0.3, 0.5, 0.2)), 1, 2e-5);
    // Stones multiply the diameter by the mean of their own class, 2000 to 6300 micrometres,
    // raised to their fraction: 10^(0.5 * 0.05 * 7.1004), or about 1.50.
    const double stones = std::pow(10.0, 0.5 * 0.05 * std::log10(2000 * 6300.0));
    // The tolerance covers the rounded sand constant. With 70 % sand its effect on the coefficient
    // is 0.5 * 0.7 * 1.46e-5 * 2.3026 * 0.7, about 8e-6, well below 2e-5.
    EXPECT_NEAR(own("SiltingUpDisposition")[1][2] / cv(0.7, grainDiameter(0.7, 0.2, 0.1) * stones),
                1, 2e-5);
}

TEST_F(SiltingUpTest, KineticEnergyAndTillageTime) {
    // KE per mm: 0 up to 0.05 mm/h, 11.89 + 8.73 log10 I below 76.2 mm/h, then 28.33; the
    // energy of the step is I KE (1 - cover) dt/60, here on a fresh rain event (pause 0).
    struct Case {
        const char* name;
        double rain;  // mm in the hour
        int day, month;
        double tillage;
        double ke;
    };
    // Both limits of the rain rate are tested at the exact value: 0.05 still counts as dry, and
    // 76.2 already takes the constant 28.33, where the logarithm would give 28.32. On the tillage
    // day itself the time is 0.3 and not 0, because a time of 0 raised to -0.19 would be infinite.
    // Day 300 counts from the second tillage day, 300 - 250 = 50.
    const std::vector<Case> cases = {
        {"0.05 mm/h is no rain", 0.05, 30, 4, 20, 0},
        {"1 mm/h", 1, 30, 4, 20, 11.89},
        {"76.2 mm/h", 76.2, 30, 4, 20, 28.33},
        {"100 mm/h", 100, 30, 4, 20, 28.33},
        {"10 mm/h", 10, 30, 4, 20, 11.89 + 8.73},
        {"day 50: since day 250 of the year before", 5, 19, 2, 166, 11.89 + 8.73 * std::log10(5)},
        {"day 300", 5, 27, 10, 50, 11.89 + 8.73 * std::log10(5)},
        {"a tillage day", 5, 10, 4, 0.3, 11.89 + 8.73 * std::log10(5)},
        {"the day after", 5, 11, 4, 1, 11.89 + 8.73 * std::log10(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model(1, 1);
        grid("precipitation")[1][1] = c.rain;
        siltingupclass* m = built(section({}));
        // A pause of 5 days is longer than the minimum of 2, so a wet step starts a new event. It
        // also lets the test see both outcomes: rain resets the pause to 0, a dry hour adds 60 /
        // 1440 of a day.
        own("RainPause")[1][1] = 5;
        m->runTimeStep(1, c.day, c.month, 2023);
        EXPECT_DOUBLE_EQ(own("TimeSinceLastSoilTillage")[1][1], c.tillage);
        // For one hour without cover the energy is simply rain times energy per millimetre. The 1
        // in the tolerance keeps it above zero for the dry case.
        EXPECT_NEAR(own("KineticEnergy")[1][1], c.rain * c.ke, 1e-12 * (1 + c.rain * c.ke));
        // The published energy law of the universal soil loss equation, within the
        // rounding of the constants.
        if (c.rain > 0.05 && c.rain < 76.2) {
            EXPECT_NEAR(c.ke, 11.9 + 8.73 * std::log10(c.rain), 0.011);
        }
        EXPECT_DOUBLE_EQ(own("RainPause")[1][1], c.rain > 0.05 ? 0 : 5 + 60.0 / 1440);
        TearDown();
    }
}

// Three hourly steps of 40 mm on 30 April 2023 (20 days after tillage), worked out step by
// step from the fixed formulas; the minimum rain pause decides whether energy adds up.
TEST_F(SiltingUpTest, ThreeStormHoursByHand) {
    // The three factors are log10(0.08), log10(126) and the sand constant as the model holds it,
    // so the comparison below can be much tighter than in the grain diameter test.
    const double dg = std::pow(10.0, 0.5 * (-1.0969100130080562 * 0.2 + 2.1003620619491743 * 0.5 +
                                            5.100385157531412 * 0.3));
    // With a diameter of about 15.15 the final rate is about 5.69 mm/h, the coefficient about
    // 0.00148 and the energy 25.88 per millimetre of rain.
    const double iInf = 12.2 * std::pow(dg, 0.52) * std::pow(30.0, -0.64);
    const double cv = 0.013 * std::pow(30.0, -1.03) * std::pow(dg, 0.7) * std::pow(20.0, -0.19);
    const double ke = 11.89 + 8.73 * std::log10(40.0);
    enum Weights { kNone, kGrid, kStackOnly };
    struct Case {
        const char* name;
        std::string pauses;
        Weights routingWeights;
        double storage;
    };
    const std::vector<Case> cases = {
        {"energy adds up", "1\n2", kNone, 3},
        {"minimum pause 0: each step alone", "1\n0", kNone, 3},
        {"the surface routing's storage is kept", "1\n2", kGrid, 3},
        // The surface routing registers its weights as a stack without a plain grid.
        {"kept with the weights as the surface routing registers them", "1\n2", kStackOnly, 3},
    };
    // Serves only as a stack pointer that is not null; its planes are null. Together with the
    // cleared data pointer below it imitates weights that are registered as a stack.
    double** noPlanes[2] = {nullptr, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model(1, 1);
        if (c.routingWeights != kNone) input("SurfaceRoutingWeights", 1);
        if (c.routingWeights == kStackOnly) {
            gridrecord& weights = table[find("SurfaceRoutingWeights")];
            weights.data = nullptr;
            weights.stack = noPlanes;
        }
        SectionOptions o;
        o.pauses = c.pauses;
        siltingupclass* m = built(section(o));
        double es = 0;
        for (int hour = 1; hour <= 3; ++hour) {
            // Rain and storage are set again every hour because the step overwrites both: the rain
            // with the water that goes on to the soil, the storage with the total on the surface.
            grid("precipitation")[1][1] = 40;
            grid("SurfStorSiltingUp")[1][1] = c.storage;
            m->runTimeStep(hour, 30, 4, 2023);
            // The stored water takes part only if the routing weights are registered. Without them
            // the 3 mm in the grid are ignored and replaced.
            const double s = c.routingWeights != kNone ? c.storage : 0;
            // With a minimum pause of 0 every step begins a new event, so the energy of the hours
            // before is dropped. Otherwise it adds up and the capacity falls from hour to hour.
            es = (c.pauses == "1\n0" ? 0 : es) + 40 * ke;
            // In the first hour the energy is about 1035, so the capacity is 59.3 * 0.215 + 5.69,
            // about 18.4 mm. Of 40 mm about 21.6 mm run off, with the 3 mm of storage about 24.6
            // mm. A rate per hour equals millimetres here because the step lasts 60 minutes.
            const double f = (65 - iInf) * std::exp(-cv * es) + iInf;
            const double total = 40 + s;
            const double q = total - std::min(total, f);
            EXPECT_NEAR(own("KineticEnergy")[1][1], es, 1e-9) << hour;
            EXPECT_NEAR(own("SiltingUpDisposition")[1][1], cv, 1e-15) << hour;
            EXPECT_NEAR(own("DirectRunoffSiltingUp")[1][1], q, 1e-9) << hour;
            EXPECT_NEAR(grid("precipitation")[1][1], total - q, 1e-9) << hour;
            EXPECT_NEAR(grid("SurfStorSiltingUp")[1][1], total, 1e-12) << hour;
        }
        // Makes sure the storm exceeded the capacity; otherwise the balance above would hold
        // without testing the infiltration formula.
        EXPECT_GT(own("DirectRunoffSiltingUp")[1][1], 0);
        TearDown();
    }
}

TEST_F(SiltingUpTest, WithoutTillageAllWaterStays) {
    model(1, 2);
    classes[2] = landuseentry{};
    grid("landuse1")[1][2] = 2;
    // With the weights registered the 4 mm of storage count as well, so the untilled cell hands on
    // 40 + 4 = 44 mm.
    input("SurfaceRoutingWeights", 1);
    siltingupclass* m = built(section({}));
    grid("SurfStorSiltingUp")[1][2] = 4;
    m->runTimeStep(1, 30, 4, 2023);
    EXPECT_EQ(own("TimeSinceLastSoilTillage")[1][2], 0);
    EXPECT_EQ(own("KineticEnergy")[1][2], 0);
    EXPECT_EQ(own("DirectRunoffSiltingUp")[1][2], 0);
    EXPECT_EQ(grid("precipitation")[1][2], 44);
}

// The top layer of three: layer 3 is nodata, so the cover comes from layer 2.
TEST_F(SiltingUpTest, CoverOfTheTopLayer) {
    model(1, 2, 3);
    types[1].layerCount = 3;
    grid("landuse3")[1][1] = kNodata;
    // Layer 2 has full cover and the nodata layer above it has none, so energy in this cell would
    // mean that the cover was taken from the wrong layer. The second cell has a valid layer 3 with
    // full cover over bare lower layers.
    grid("vegetation_coverage_degree2")[1][1] = 1;  // full cover: no energy
    grid("vegetation_coverage_degree3")[1][1] = 0;
    grid("vegetation_coverage_degree3")[1][2] = 1;
    siltingupclass* m = built(section({}));
    m->runTimeStep(1, 30, 4, 2023);
    EXPECT_EQ(own("KineticEnergy")[1][1], 0);
    EXPECT_EQ(own("KineticEnergy")[1][2], 0);
    // Only the cover of layer 2 changes. The energy that now appears shows that this layer
    // decides, and that the zero before did not have another cause.
    grid("vegetation_coverage_degree2")[1][1] = 0;
    m->runTimeStep(2, 30, 4, 2023);
    EXPECT_GT(own("KineticEnergy")[1][1], 0);
}

// A residue cover that the cell's altitude shifts holds for one day: full cover (no energy)
// up to the shifted fix point of day 96, less after it, so the later day's step has energy.
TEST_F(SiltingUpTest, ResidueCoverOfAnotherDayIsLookedUpAgain) {
    model(1, 1);
    landuseentry& use = classes[1];
    // The lists count from 1, so the entry at index 0 is a filler. The shift of 4 days moves the
    // fix points from days 100 and 200 to 96 and 196.
    use.fixpointCount = 2;
    use.JulDays = {0, 100, 200};
    use.AltDep = {0, 0.01, 0.01};  // at 0 m: 4 days earlier
    use.SR_ResidCovrg = {1, 1, 0};
    siltingupclass* m = built(section({}));
    m->runTimeStep(1, 1, 3, 2023);
    EXPECT_EQ(own("KineticEnergy")[1][1], 0);
    // The second step of the same day uses the cover already found for that day and must give the
    // same result.
    m->runTimeStep(2, 1, 3, 2023);
    EXPECT_EQ(own("KineticEnergy")[1][1], 0);
    // 30 May is day 150, between the shifted fix points, so a cover kept from 1 March (day 60)
    // would wrongly leave the energy at 0.
    m->runTimeStep(1, 30, 5, 2023);
    EXPECT_GT(own("KineticEnergy")[1][1], 0);
}

// Over random inputs and many steps: w_after + q = w_before + S_before in every cell.
TEST_F(SiltingUpTest, WaterBalanceOfEveryCell) {
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        model(6, 7);
        // The untilled cell takes a separate path in the step, and the balance has to hold there
        // too. The routing weights make the storage part of the water.
        grid("landuse1")[2][2] = 2;
        input("SurfaceRoutingWeights", 1);
        SectionOptions o;
        o.methodLine = std::to_string(method);
        // The eight parameters of method 2, in the order the module reads them: starting rate,
        // three for the final rate and four for the coefficient. They repeat the default values.
        if (method == 2) o.tail = "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
        if (method == 3) o.tail = kRestatedBlock;
        siltingupclass* m = built(section(o));
        // A fixed seed gives the same numbers in every run. The unsigned product wraps around by
        // definition, and the upper 24 bits divided by 2^24 give values from 0 up to but not
        // including 1.
        unsigned seed = 7;
        auto uniform = [&]() {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) / 16777216.0;
        };
        for (int step = 1; step <= 24; ++step) {
            // Cells count from 1, so the largest index is rows * cols + cols, for 6 by 7 cells 49,
            // and the vector needs one entry more.
            std::vector<double> before(static_cast<size_t>(rows * cols + cols + 1));
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    grid("precipitation")[r][c] = uniform() < 0.3 ? 0 : 60 * uniform();
                    grid("SurfStorSiltingUp")[r][c] = 5 * uniform();
                    // Kept before the step because the step overwrites the rain grid with the
                    // water that stays.
                    before[r * cols + c] =
                        grid("precipitation")[r][c] + grid("SurfStorSiltingUp")[r][c];
                }
            m->runTimeStep(step % 24, 30, 4, 2023);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    const double after =
                        grid("precipitation")[r][c] + own("DirectRunoffSiltingUp")[r][c];
                    EXPECT_NEAR(after, before[r * cols + c], 1e-12 * (1 + before[r * cols + c]));
                    EXPECT_GE(own("DirectRunoffSiltingUp")[r][c], 0);
                }
        }
        TearDown();
    }
}

// The user's expressions restating the fixed formulas give method 1's grids.
TEST_F(SiltingUpTest, RestatedExpressionsGiveTheFixedFormulas) {
    std::map<int, std::vector<std::vector<double>>> results;
    for (int method : {1, 3}) {
        model(4, 5);
        // Beside the standard cell the grid has one with the stony soil and one without tillage.
        // In the untilled cell the time since tillage is 0, where the block adds 1 to the base and
        // multiplies by 0, so no infinite value arises.
        grid("soil_types")[2][3] = 2;
        grid("landuse1")[3][1] = 2;
        SectionOptions o;
        o.methodLine = std::to_string(method);
        if (method == 3) o.tail = kRestatedBlock;
        siltingupclass* m = built(section(o));
        for (int step = 1; step <= 12; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    grid("precipitation")[r][c] = step % 4 == 0 ? 0 : 8.0 * ((r + c + step) % 7);
            m->runTimeStep(step, 30, 4, 2023);
            // All five grids are compared after every step and not only at the end, so a
            // difference is found in the step where it begins. Every fourth step is dry, which
            // makes the rain pause grow as well.
            std::vector<double> cells;
            for (const char* n : {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                  "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"})
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) cells.push_back(own(n)[r][c]);
            results[method].push_back(cells);
        }
        TearDown();
    }
    double largestRunoff = 0;
    for (size_t s = 0; s < results[1].size(); ++s)
        for (size_t i = 0; i < results[1][s].size(); ++i) {
            const double a = results[1][s][i], b = results[3][s][i];
            EXPECT_NEAR(b, a, 1e-12 * std::abs(a) + 1e-300) << "step " << s << " value " << i;
            largestRunoff = std::max(largestRunoff, a);
        }
    EXPECT_GT(largestRunoff, 0);
}

TEST_F(SiltingUpTest, ExpressionsWithoutCapacityLetEverythingRunOff) {
    model(1, 1);
    SectionOptions o;
    o.methodLine = "3";
    // The block never sets V, so the infiltration capacity is 0 and all 40 mm run off. Z still
    // reaches the disposition grid, as the last check shows.
    o.tail = "SiltingUpExpressions {Z = 0.01; W = 20;}\n";
    siltingupclass* m = built(section(o));
    m->runTimeStep(1, 30, 4, 2023);
    EXPECT_EQ(own("DirectRunoffSiltingUp")[1][1], 40);
    EXPECT_EQ(grid("precipitation")[1][1], 0);
    EXPECT_EQ(own("SiltingUpDisposition")[1][1], 0.01);
}

TEST_F(SiltingUpTest, RejectedExpressionEndsTheStep) {
    model(8, 3);
    SectionOptions o;
    o.methodLine = "3";
    o.tail = "SiltingUpExpressions {Z = 0.01; W = 20; V = UNKNOWN * 2;}\n";
    siltingupclass* m = built(section(o));
    // The expressions are evaluated by several threads. The error must still arrive at the caller
    // as an ordinary exception, since one that leaves a parallel region uncaught would end the
    // program.
    omp_set_num_threads(7);
    int code = 0;
    try {
        m->runTimeStep(1, 30, 4, 2023);
    } catch (const KorvoError& e) {
        code = e.code();
    }
    // The thread count stays in force for the tests that follow, so it is set back before any
    // check.
    omp_set_num_threads(2);
    EXPECT_EQ(code, 403);
    EXPECT_NE(log().find("FATAL: \n-----------------error------------\nin instance "
                         "SiltingUpModel\nexpression V=UNKNOWN*2 could not be parsed correctly. "
                         "Parser message: Error: Unknown variable UNKNOWN"),
              std::string::npos)
        << log();
}

TEST_F(SiltingUpTest, EvaporatingTracerLeavesWithTheRunoffConcentration) {
    model(2, 2);
    input("concflux_tracer_1_input", 3);
    siltingupclass* m = builtWithTracer();
    grid("precipitation")[1][1] = 100;
    m->runTimeStep(1, 30, 4, 2023);
    // Without runoff the concentration of the runoff would not be tested, so the test stops here
    // in that case.
    ASSERT_GT(own("DirectRunoffSiltingUp")[1][1], 0);
    // The store was empty before the step, so mixing changes nothing and both runoff and store
    // take the concentration of the rain.
    EXPECT_DOUBLE_EQ(own("concflux_tracer_1_SiltingUpModel")[1][1], 3);
    EXPECT_DOUBLE_EQ(own("concstor_tracer_1_SiltingUpModel")[1][1], 3);
    m->clearTracers();
}

// The water the store hands on to the soil leaves it at the mixed concentration too, also
// in a step without runoff: 4 mm at 8 left by the surface routing and 2 mm of rain at 3
// give (4 * 8 + 2 * 3) / 6.
TEST_F(SiltingUpTest, EvaporatingTracerReachesTheSoilAtTheStoresConcentration) {
    model(2, 2);
    input("concflux_tracer_1_input", 3);
    input("SurfaceRoutingWeights", 1);
    siltingupclass* m = builtWithTracer();
    // The store's concentration grid exists only after the tracers are initialised, so it can be
    // filled no earlier.
    own("concstor_tracer_1_SiltingUpModel")[1][1] = 8;
    grid("SurfStorSiltingUp")[1][1] = 4;
    grid("precipitation")[1][1] = 2;
    m->runTimeStep(1, 30, 4, 2023);
    // 6 mm are far below the capacity early in an event, so all of the water goes on to the soil.
    ASSERT_EQ(own("DirectRunoffSiltingUp")[1][1], 0);
    EXPECT_DOUBLE_EQ(grid("precipitation")[1][1], 6);
    EXPECT_DOUBLE_EQ(own("concflux_tracer_1_SiltingUpModel")[1][1], 38.0 / 6);
    m->clearTracers();
}

// The tracer held at the surface is written to the tracer's grid file, from which a
// module with the read flag starts.
TEST_F(SiltingUpTest, TracerAtTheSurfaceContinuesFromItsGridFile) {
    model(2, 2);
    input("concflux_tracer_1_input", 3);
    input("MPIRegions", 0);  // the grid writer's region grids
    input("MPIHelper", 0);
    auto setUp = [&](int readFlag) {
        SectionOptions o;
        o.readFlag = readFlag;
        return builtWithTracer(o, 3);  // written at the end of the run
    };
    siltingupclass* m = setUp(0);
    grid("precipitation")[1][1] = 100;
    m->runTimeStep(1, 30, 4, 2023);
    ASSERT_EQ(own("concstor_tracer_1_SiltingUpModel")[1][1], 3);
    // The read flag makes the second module open all four storage files, so each must exist. Their
    // content does not matter here, and one grid serves for all.
    for (const char* n : {"pause.asc", "ekin.asc", "tsbb.asc", "disp.asc"})
        m->writeGrid(dir.file(n), own("RainPause"), true, false);
    m->clearTracers();
    TearDown();
    m = setUp(1);
    // A module that started without the file would hold 0 here.
    EXPECT_EQ(own("concstor_tracer_1_SiltingUpModel")[1][1], 3);
    m->clearTracers();
}

// Beside the surface routing the tracer at the surface is final only after the routing's
// sub-steps, which write its grid file; the module's own step leaves the file alone.
TEST_F(SiltingUpTest, TracerAtTheSurfaceIsLeftToTheSurfaceRoutingToWrite) {
    model(2, 2);
    input("concflux_tracer_1_input", 3);
    input("MPIRegions", 0);  // the grid writer's region grids
    input("MPIHelper", 0);
    // The case without routing has to come first, because the weights stay registered once they
    // are added.
    for (bool routing : {false, true}) {
        SCOPED_TRACE(routing);
        if (routing) input("SurfaceRoutingWeights", 1);
        siltingupclass* m = builtWithTracer({}, 1);  // written every step
        const std::string file = table[find("concstor_tracer_1_SiltingUpModel")].outname;
        // Removes a file left from set-up or from the case before, so its existence afterwards
        // depends on this step alone.
        std::filesystem::remove(file);
        m->runTimeStep(1, 30, 4, 2023);
        EXPECT_EQ(std::filesystem::exists(file), !routing) << file;
        m->clearTracers();
        TearDown();
    }
}

TEST_F(SiltingUpTest, ThreadCountDoesNotChangeTheGrids) {
    std::vector<std::vector<double>> results;
    for (int threads : {1, 7}) {
        // 23 rows do not divide evenly among 7 threads, and the soil alternates between cells, so
        // neighbouring cells need different values.
        model(23, 9);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) grid("soil_types")[r][c] = 1 + (r * c) % 2;
        SectionOptions o;
        o.methodLine = "3";
        o.tail = kRestatedBlock;
        siltingupclass* m = built(section(o));
        omp_set_num_threads(threads);
        std::vector<double> cells;
        for (int step = 1; step <= 4; ++step) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    grid("precipitation")[r][c] = 5.0 * ((r + 2 * c + step) % 9);
            m->runTimeStep(step, 30, 4, 2023);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    cells.push_back(own("DirectRunoffSiltingUp")[r][c]);
                    cells.push_back(own("KineticEnergy")[r][c]);
                }
        }
        omp_set_num_threads(2);
        results.push_back(cells);
        TearDown();
    }
    // Compared for exact equality: each cell is computed from its own inputs, so the division
    // among threads may not change even the last digit.
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
