// The unsaturated-zone module on a small model: its header, the flow-time zones of
// the subbasins, the lake set-up, the river-link check and their failures.
#include "soil/unsatzon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "soilfixture.h"
#include "support/modelfixture.h"
#include "unsatzonsection.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

// All grids here are indexed from 1. With 2 rows and 4 columns, each of the two subbasins owns 4
// cells, and the expected counts, shares and weights below rest on that.
constexpr int kRows = 2, kCols = 4, kLayers = 3;

// Per-cell layers 0..n over contiguous memory, as the module's stacks are.
class TestStack {
  public:
    // One block of doubles is reached through two pointer tables. Each dimension gets one extra
    // slot so that indices can start at 1: for 2 rows, 4 columns and 3 layers that is 3 * 5 * 4 =
    // 60 values, and cell (2,3) starts at (2 * 5 + 3) * 4 = 52 with its layer 3 at 55.
    TestStack(int nrows, int ncols, int levels)
        : values_(static_cast<size_t>(nrows + 1) * (ncols + 1) * (levels + 1), 0.0),
          cells_(static_cast<size_t>(nrows + 1) * (ncols + 1)),
          rows_(static_cast<size_t>(nrows) + 2, nullptr) {
        // Row 0 and the row after the last stay null, so just rows 1..nrows may be dereferenced;
        // column 0 does have storage.
        for (int r = 1; r <= nrows; ++r) {
            rows_[r] = &cells_[static_cast<size_t>(r) * (ncols + 1)];
            for (int c = 0; c <= ncols; ++c)
                rows_[r][c] = &values_[(static_cast<size_t>(r) * (ncols + 1) + c) * (levels + 1)];
        }
    }
    // The view points into this object's own vectors, so it is valid only while the stack lives.
    Matrix3d get() { return rows_.data(); }

  private:
    std::vector<double> values_;
    std::vector<double*> cells_;
    std::vector<double**> rows_;
};

// Two subbasins, codes 3 (columns 1-2) and 7 (columns 3-4), one soil type of three
// layers, the module constructed on "[unsatzon_model]" with a 60-minute step.
class UnsatzonFixture : public testsupport::OneZoneModelFixture {
  protected:
    // Builds the state in which the module can be constructed: working directory, grid table,
    // subbasin and soil tables, then the control file. The setup keeps raw pointers into members
    // of this fixture, so those vectors must not be resized afterwards.
    UnsatzonFixture()
        : zoneGrid(kRows, kCols),
          elevation(kRows, kCols, 500),
          slope(kRows, kCols, 10),
          lakes(kRows, kCols, kNodata),
          pond(kRows, kCols, 0),
          maxPond(kRows, kCols, 200),
          gwDistance(kRows, kCols, -2),
          gwLevel(kRows, kCols, 3),
          drainLevel(kRows, kCols, 2),
          drainDepth(kRows, kCols, 0.5),
          flowTimes(kRows, kCols, 0),
          links(kRows, kCols, kNodata),
          theta(kRows, kCols, kLayers) {
        // Kept so that the destructor can go back to it.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());  // the module's log goes there
        describeModel(kRows, kCols, 100, 8);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                zoneGrid[r][c] = c <= 2 ? 3 : 7;
                for (int j = 1; j <= kLayers; ++j) theta.get()[r][c][j] = 0.2;
            }
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "slope_angle", slope.get(), "slope.asc");
        place(4, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        // These grids take the next free positions, so the fixed positions 1 to 4 are filled
        // first.
        inputs.placeRequired(1);
        // Entry 0 stays blank because subbasins are counted from 1; zoneCount leaves it out.
        // codeMap leads from a code to the entry: code 3 to 1, code 7 to 2, and the other codes to
        // 0, meaning no subbasin.
        twoZones.assign(3, zonerecord{});
        twoZones[1].zonenwert = 3;
        twoZones[2].zonenwert = 7;
        setup.zoneTable = twoZones.data();
        setup.zoneIndex = codeMap;
        setup.zoneCount = 2;
        setup.maxZoneCode = 7;
        soils.resize(2);
        soils[0].code = 1;
        soils[1] = soiltest::uniformSoil(kLayers, 0.3, soiltest::kLoam, 1e-5);
        setup.soilTable = soils.data();
        soilTypes = std::make_unique<TestGrid>(kRows, kCols, 1);
        // One column per subbasin code: the codes line, then six value lines. The default table of
        // SectionValues has a single column and would not fit the two subbasins.
        section.table = "3 7\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n";
        writeControl(soiltest::unsatzonSection(section));
    }
    // This body runs before the members of the base class are destroyed, so the process has left
    // the test directory by the time its owner goes away.
    ~UnsatzonFixture() override { std::filesystem::current_path(previous); }

    // Constructs the module and then replaces what it bound by the fixture's own grids, so a test
    // can set inputs before the call and read results from the same grids afterwards. When a lake
    // section is set, construction sees neither section nor lake grid; both are put in place after
    // it, for a later initLakes call.
    std::unique_ptr<unsatzonmodellklasse> module() {
        // Starts at -1 so that a constructor which never sets the status fails the check below.
        int status = -1;
        if (!lakeSection.empty()) {
            writeControl(soiltest::unsatzonSection(section));
            // A test may call module() repeatedly, and the lake grid placed by the previous call
            // would otherwise still be in the table during construction.
            for (int p = 1; p <= GridTable::kLastUsable; ++p)
                if (table[p].internalName == "lake_codes") table[p] = gridrecord{};
        }
        auto m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
        // EXPECT rather than ASSERT, because ASSERT macros need a function returning void.
        EXPECT_EQ(status, 0) << log();
        // The lake set-up under test runs on the grids below, not in the construction.
        if (!lakeSection.empty()) {
            writeControl(soiltest::unsatzonSection(section) + lakeSection);
            placeLakeGrid();
        }
        m->layerCount = kLayers;
        m->soilTypeCount = 1;
        // Pointers into the fixture, not copies: whatever the module writes shows up directly in
        // the fixture's members.
        auto& g = m->grids;
        g.soilTypes = soilTypes->get();
        g.groundwaterDistance = gwDistance.get();
        g.groundwaterLevel = gwLevel.get();
        g.drainageLevel = drainLevel.get();
        g.drainageDepth = drainDepth.get();
        g.pondingStorage = pond.get();
        g.maxPondingStorage = maxPond.get();
        g.theta = theta.get();
        g.riverLinks = links.get();
        g.flowTimes = flowTimes.get();
        // The name that the flow-time error messages are expected to quote.
        g.flowTimesFile = "flowtimes.asc";
        // The section written by default has pond 0, but the lake set-up demands a pond; the case
        // lake_without_pond sets this back to 0 to get its failure.
        m->pondParameter = 1;
        return m;
    }

    // Just stores the text. The control file changes when module() or the failure test writes it.
    void addLakeSection(int flowControl, int method) {
        lakeSection = "[lake_model]\n" + std::to_string(flowControl) + " flow control\n" +
                      std::to_string(method) + " method\n";
    }
    void placeLakeGrid() { place(table.firstFree(), "lake_codes", lakes.get(), "lakes.asc"); }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope, lakes, pond, maxPond, gwDistance, gwLevel, drainLevel,
        drainDepth, flowTimes, links;
    TestStack theta;
    std::unique_ptr<TestGrid> soilTypes;
    std::vector<zonerecord> twoZones;
    // Indexed by subbasin code, so it needs maxZoneCode + 1 = 8 entries.
    int codeMap[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    std::vector<soiltypeentry> soils;
    soiltest::SectionValues section;
    // Owns the grids that the table entries point to, so it has to live as long as the fixture.
    // Its deque keeps their addresses stable while more are added.
    soiltest::InputGridSet inputs{table, kRows, kCols};
    // Empty means no lakes; any text makes module() set up the lake grid and section after
    // construction.
    std::string lakeSection;
};

TEST_F(UnsatzonFixture, ConstructorReadsTheModuleHeader) {
    auto m = module();
    EXPECT_EQ(m->flowControl, 1);
    EXPECT_EQ(m->timeInterval, 60);
    EXPECT_EQ(m->controlFile, nullptr);
}

// With a 60-minute step one hour is zone 1, one second more zone 2, and no time at all
// zone 1 as well (its runoff reaches the outlet in the step).
TEST_F(UnsatzonFixture, FlowTimesFallIntoStepZones) {
    // Seconds, divided by the 3600 s step and rounded up, with 1 as the least: 3601 gives 2, 10000
    // / 3600 = 2.8 gives 3, and 0 gives 1.
    const double times[kRows][kCols] = {{3600, 3601, 0, 7200}, {0, 3600, 10000, 1}};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) flowTimes[r][c] = times[r - 1][c - 1];
    auto m = module();
    m->tracerCount = 1;
    // Overwrites the seconds in the grid with zone numbers, which is why the same grid is compared
    // next.
    m->initFlowTravelTimes();
    const double zones[kRows][kCols] = {{1, 2, 1, 2}, {1, 1, 3, 1}};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) EXPECT_EQ(flowTimes[r][c], zones[r - 1][c - 1]) << r << c;
    // Subbasin 3 has the zones 1, 2, 1, 1, so two zones; subbasin 7 has 1, 2, 3, 1, so three.
    EXPECT_EQ(m->zoneCounts[1], 2);
    EXPECT_EQ(m->zoneCounts[2], 3);
    // Subbasin 7: zones 1, 2, 3 hold 2, 1, 1 of its 4 cells.
    const double shares[] = {0, 0.5, 0.25, 0.25};
    // Index 0 comes in addition to the tracers, so one tracer means k = 0 and 1.
    for (int k = 0; k <= 1; ++k)
        for (int z = 1; z <= 3; ++z) {
            EXPECT_DOUBLE_EQ(m->zoneFZT_QD[k][2][z].rel, shares[z]);
            EXPECT_DOUBLE_EQ(m->zoneFZT_QI[k][2][z].rel, shares[z]);
            EXPECT_EQ(m->zoneFZT_QD[k][2][z].zonenwert, z);
        }
    // Zone z holds the weight of the cells z steps or more away; direct runoff counts 0.
    const double weights[] = {0, 4, 2, 1};
    // The cells of subbasin 7 lie in zones 1, 1, 2 and 3: four are in zone 1 or beyond, two in
    // zone 2 or beyond, one in zone 3.
    for (int z = 1; z <= 3; ++z) {
        EXPECT_EQ(m->zoneFZT_QD[0][2][z].RelCellSum, weights[z]);
        EXPECT_EQ(m->zoneFZT_QI[0][2][z].n, weights[z]);
        EXPECT_EQ(m->zoneFZT_QD[0][2][z].n, 0);
    }
    EXPECT_EQ(m->zoneFZT_QD[0][1][1].RelCellSum, 4);
}

TEST_F(UnsatzonFixture, WithoutFlowTimesEverySubbasinHasOneZone) {
    auto m = module();
    // Cleared after module(), which binds the grid.
    m->grids.flowTimes = nullptr;
    m->tracerCount = 2;
    m->initFlowTravelTimes();
    for (int s = 1; s <= 2; ++s) {
        EXPECT_EQ(m->zoneCounts[s], 1);
        for (int k = 0; k <= 2; ++k) {
            EXPECT_EQ(m->zoneFZT_QD[k][s][1].rel, 1);
            EXPECT_EQ(m->zoneFZT_QI[k][s][1].rel, 1);
        }
    }
    EXPECT_NE(testsupport::readFile(dir.file("modell_0.log"))
                  .find("flow time distribution will not be calculated since no flow time grid "
                        "was provided\n"),
              std::string::npos);
}

// Lake method 1 saturates layers 1..n-1 where the start is cold or the pond holds more
// than 1 mm; method 2 also switches drainage and slope off and always lowers the DEM. A run
// that continues the full state of an earlier one (start mode 1) keeps the soil it read.
TEST_F(UnsatzonFixture, LakeMethodsSaturateTheLakeCells) {
    // Start mode 3 is not a cold start, so method 1 goes by the pond alone there.
    for (const auto& [method, startMode] : {std::pair{1, 3}, {2, 3}, {1, 1}, {2, 1}}) {
        SCOPED_TRACE(std::to_string(method) + " " + std::to_string(startMode));
        addLakeSection(1, method);
        // Code 0 is a lake too; nodata is what marks a cell without one.
        lakes[1][1] = 0;  // lake, pond exactly 1 mm
        lakes[1][2] = 4;  // lake, pond 2 mm
        lakes[2][1] = 4;  // lake, pond 0.5 mm
        pond[1][1] = 1;
        pond[1][2] = 2;
        pond[2][1] = 0.5;
        // The four rounds share the fixture's grids and initLakes changes them in place, so each
        // round starts from restored values.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                elevation[r][c] = 500;
                for (int j = 1; j <= kLayers; ++j) theta.get()[r][c][j] = 0.2;
                gwDistance[r][c] = -2;
            }
        auto m = module();
        m->readGridFlag = startMode;
        m->initLakes("[lake_model]");
        EXPECT_EQ(m->lakeFlowControl, 1);
        EXPECT_EQ(m->lakeMethod, method);
        // Saturated: (1,2) for both methods; (1,1) and (2,1) only with method 2; none when
        // the state is continued.
        const bool saturating = startMode != 1;
        const bool wet[3] = {saturating && method == 2, saturating, saturating && method == 2};
        const int cells[3][2] = {{1, 1}, {1, 2}, {2, 1}};
        for (int i = 0; i < 3; ++i) {
            const int r = cells[i][0], c = cells[i][1];
            EXPECT_EQ(theta.get()[r][c][1], wet[i] ? 0.43 : 0.2) << r << c;
            EXPECT_EQ(theta.get()[r][c][kLayers], 0.2);
            EXPECT_EQ(gwDistance[r][c], wet[i] ? 0 : -2);
            // The drop of 0.2 equals the 200 mm of maxPond in metres and is the same at all three
            // cells, although their ponds differ. It is expected with start mode 1 as well, where
            // the soil stays untouched.
            EXPECT_EQ(elevation[r][c], method == 2 ? 499.8 : 500);
        }
        EXPECT_EQ(elevation[2][2], 500);
        EXPECT_EQ(drainLevel[1][2], method == 2 ? -1 : 2);
        EXPECT_EQ(slope[1][2], method == 2 ? 0 : 10);
        EXPECT_FALSE(m->lakeAllowsFlow(1, 2));
        EXPECT_TRUE(m->lakeAllowsFlow(2, 1));  // pond below 1 mm
        EXPECT_TRUE(m->lakeAllowsFlow(2, 4));  // no lake
        // Drainage and slope are checked at this cell alone, so it is the one put back for the
        // next round.
        drainLevel[1][2] = 2;
        slope[1][2] = 10;
    }
}

TEST_F(UnsatzonFixture, LakeFlowControlTwoStopsExchangeEverywhere) {
    addLakeSection(2, 1);
    auto m = module();
    m->initLakes("[lake_model]");
    // Row 2 has neither lake nor pond, so under flow control 1 these cells would allow the
    // exchange.
    for (int c = 1; c <= kCols; ++c) EXPECT_FALSE(m->lakeAllowsFlow(2, c));
}

TEST_F(UnsatzonFixture, WithoutLakeGridLakesAreOff) {
    auto m = module();
    // The control file has no lake section here either; without the grid that is no failure,
    // whereas a grid without the section ends with code 17.
    m->initLakes("[lake_model]");
    EXPECT_EQ(m->lakeFlowControl, 0);
    EXPECT_NE(log().find("no LAKE-grid was found in unsatzon_model"), std::string::npos);
}

// What a failure case may change before the operation runs.
struct Arena {
    // The cases are built outside the fixture, whose members are protected, so they get references
    // to the grids and callbacks instead.
    TestGrid& flowTimes;
    TestGrid& links;
    std::function<void(int, int)> addLakeSection;
    std::function<void()> placeLakeGrid;
    std::string controlFile;
};

// arrange runs on a module already constructed, act is the call expected to end with the code, and
// expectedText must occur somewhere in the log.
struct FailureCase {
    std::string name;
    int code;
    std::string expectedText;
    std::function<void(Arena&, unsatzonmodellklasse&)> arrange;
    std::function<void(unsatzonmodellklasse&)> act;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the object.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class Failures : public UnsatzonFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndWithTheirCode) {
    const FailureCase& tc = GetParam();
    auto m = module();
    Arena arena{flowTimes, links,
                [this](int f, int method) {
                    // module() has already run without lakes, so the steps it would take for them
                    // are repeated here: store the section, write the file, place the grid.
                    addLakeSection(f, method);
                    writeControl(soiltest::unsatzonSection(section) + lakeSection);
                    placeLakeGrid();
                },
                [this] { placeLakeGrid(); }, setup.controlFilePath};
    tc.arrange(arena, *m);
    EXPECT_EQ(testsupport::codeOf([&] { tc.act(*m); }), tc.code);
    EXPECT_NE(log().find(tc.expectedText), std::string::npos) << log();
}

// Inside fixture tests the names flowTimes and lakes mean the grid members, which hide these
// functions.
auto flowTimes = [](unsatzonmodellklasse& m) { m.initFlowTravelTimes(); };
auto lakes = [](unsatzonmodellklasse& m) { m.initLakes("[lake_model]"); };
auto riverLinks = [](unsatzonmodellklasse& m) { m.checkRiverLinks(); };

// River links are cut to whole numbers before they are reported: 5.7 appears as "5", which codeMap
// assigns to no subbasin, and 0.5 appears as code 0.
INSTANTIATE_TEST_SUITE_P(
    Codes, Failures,
    ::testing::Values(
        FailureCase{"negative_flow_time", 6, "flowtimes.asc at row 2, column 3",
                    [](Arena& f, unsatzonmodellklasse&) { f.flowTimes[2][3] = -1; }, flowTimes},
        FailureCase{"nodata_flow_time", 6, "flowtimes.asc at row 1, column 1",
                    [](Arena& f, unsatzonmodellklasse&) { f.flowTimes[1][1] = kNodata; },
                    flowTimes},
        FailureCase{"first_zone_empty", 61,
                    "in flow-travel-time grid: the first time zone of subbasin 2 has no "
                    "cells!",
                    [](Arena& f, unsatzonmodellklasse&) {
                        // Subbasin 3 falls into zone 1, while 7200 s puts all of subbasin 7 into
                        // zone 2 and leaves its zone 1 empty. The message names the index 2, not
                        // the code 7.
                        for (int r = 1; r <= kRows; ++r)
                            for (int c = 1; c <= kCols; ++c) f.flowTimes[r][c] = c <= 2 ? 0 : 7200;
                    },
                    flowTimes},
        FailureCase{"control_file_gone", 28, "error opening ",
                    [](Arena& f, unsatzonmodellklasse&) {
                        // Must come before the removal, since it writes the control file anew.
                        f.addLakeSection(1, 1);
                        std::filesystem::remove(f.controlFile);
                    },
                    lakes},
        FailureCase{"lake_section_missing", 17, "[lake_model]",
                    [](Arena& f, unsatzonmodellklasse&) { f.placeLakeGrid(); }, lakes},
        FailureCase{"lake_without_pond", 215, "pond_use must be set in unsatzon_model",
                    [](Arena& f, unsatzonmodellklasse& m) {
                        f.addLakeSection(1, 1);
                        m.pondParameter = 0;
                    },
                    lakes},
        FailureCase{"lake_method_three", 215,
                    "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).",
                    [](Arena& f, unsatzonmodellklasse&) { f.addLakeSection(1, 3); }, lakes},
        FailureCase{"river_link_of_no_subbasin", 199,
                    "There is a river link \"5\" from the river link grid",
                    [](Arena& f, unsatzonmodellklasse&) { f.links[2][2] = 5.7; }, riverLinks},
        FailureCase{"river_link_above_largest_code", 199,
                    "Please check your River link grid if there are cells defined as routing "
                    "link 12 and replace those values by nodata (-9999).\n",
                    [](Arena& f, unsatzonmodellklasse&) {
                        // A valid link, so the failure comes from the 12, which lies above the
                        // largest code 7.
                        f.links[1][1] = 3;
                        f.links[1][4] = 12;
                    },
                    riverLinks},
        FailureCase{"river_link_below_one", 199, "description for a river with code 0\n",
                    [](Arena& f, unsatzonmodellklasse&) { f.links[1][1] = 0.5; }, riverLinks}),
    [](const auto& info) { return info.param.name; });

TEST_F(UnsatzonFixture, RiverLinksOfSubbasinsPassTheCheck) {
    links[1][1] = 3;
    // Cut to 7, a valid code. The 0 below passes as no link, unlike 0.5, and the remaining cells
    // are nodata.
    links[1][3] = 7.9;
    links[2][2] = 0;
    auto m = module();
    EXPECT_EQ(testsupport::codeOf([&] { m->checkRiverLinks(); }), 0);
}

}  // namespace
