// Set-up and tear-down of the discharge-routing module: settings and their errors, the
// shared arrays, the statistics header, the observed window and the table files.
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tracerentry.h"
#include "routingfixture.h"

namespace {

using routingtest::kTen;
using testsupport::consoleShows;
using testsupport::readFile;
using testsupport::writeFile;

// Swaps only the first occurrence. A pattern that is not in the text is reported as a failure that
// names it, and the text comes back unchanged, so a case whose pattern no longer matches the
// section cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The smallest description used here: one receiving subbasin, 12, with one channel from subbasin
// 7, closed by the "end" line. Tests that are about other settings share it, so the descriptions
// themselves give no error.
const std::string kOneBlock = "TG 12 (area = 2, factor = 1)\nOL 7 " + kTen + "\nend\n";

// Tests that only need the status go through statusOf. Those that inspect the module call build
// themselves and have to call deleteModule before they end or build again.
class RoutingModule : public routingtest::RoutingFixture {
  protected:
    // Builds from the section; tears down; returns the status.
    int statusOf(const std::string& routingSection, int unit = 0) {
        // The section has to be on disk before build runs, because the module reads its settings
        // from the control file.
        writeRouting(routingSection, unit);
        // -1 is none of the codes expected in these tests, so a build that leaves the status unset
        // shows up as a mismatch.
        int status = -1;
        auto module = build(status);
        // Runs after a failed build as well, so tear-down has to cope with a module that stopped
        // at any of the tested errors. The object itself lives until the end of the function.
        module->deleteModule();
        return status;
    }
};

// One table row per setting error. Code 17 covers the settings of the section, 203 the contents of
// the observed table and 38 an end of file where a routing description is expected.
TEST_F(RoutingModule, SettingErrorsEndWithTheirCode) {
    struct Case {
        const char* what;
        std::string section;
        int code;
        std::string logged;
    };
    // The valid section that two of the cases damage through replaced; the others pass their bad
    // values to section directly.
    const std::string base = section(kOneBlock);
    const std::string notFound =
        "FATAL: values for min/max specific discharge and/or discharge and time interval "
        "splitting   \nnot found in control file";
    const std::string outOfRange = "splitting out of range in control file";
    // The four table settings are smallest and largest discharge, number of intervals and number
    // of sub-intervals. The cases fix the limits: 0 < min <= max, with at least one interval and
    // one sub-interval. "5 5 20 4" is therefore accepted, while 0.5 intervals or 0 sub-intervals
    // end with 17.
    const std::vector<Case> cases = {
        {"three table settings", section(kOneBlock, "1 2000 20"), 17, notFound},
        {"qmin 0", section(kOneBlock, "0 2000 20 4"), 17, outOfRange + " (0 < min"},
        {"qmin above qmax", section(kOneBlock, "5 2 20 4"), 17, "5 2 20 4 table settings"},
        {"less than one interval", section(kOneBlock, "1 2000 0.5 4"), 17, outOfRange},
        {"no sub-interval", section(kOneBlock, "1 2000 20 0"), 17, outOfRange},
        {"qmin equal to qmax", section(kOneBlock, "5 5 20 4"), 0, ""},
        {"Qstat line without its code", replaced(base, "Qstat.stat 2001", "Qstat.stat x"), 17,
         "name of the Qstatfiles for [routing_model]"},
        {"column pair without its code", section(kOneBlock, "1 2000 20 4", "1\nx 1\n"), 17,
         "FATAL: error reading a subbasin index for column indexing in routing model"},
        {"column pair without its column", section(kOneBlock, "1 2000 20 4", "1\n3 x\n"), 17,
         "FATAL: error reading a column number for column indexing in routing model"},
        {"column code 0 is no subbasin", section(kOneBlock, "1 2000 20 4", "1\n0 1\n"), 17,
         "0 is no subbasin (according to zones)"},
        {"negative column code", section(kOneBlock, "1 2000 20 4", "1\n-4 1\n"), 17,
         "-4 is no subbasin"},
        {"column code above the largest", section(kOneBlock, "1 2000 20 4", "1\n40000 1\n"), 17,
         "40000 is no subbasin"},
        {"R-square offset missing", replaced(base, "0 offset", "offset"), 17,
         "Zeitoffset fuer Beginn der R-square-Berechnung fuer [routing_model]"},
        {"malformed observed table", section(kOneBlock, "1 2000 20 4", "0\n", "bad.dat"), 203,
         "FATAL: error analysing or reading bad.dat at row "},
        {"no routing descriptions behind the settings", section(""), 38,
         "FATAL: error reading a routing description from control file! (eof reached)."},
    };
    // Only the malformed-table case names this file. It has a header line and no data row.
    writeFile(dir.file("bad.dat"), "only a header line\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, a message logged by an earlier case could satisfy the check of a
        // later one.
        console.str("");
        EXPECT_EQ(statusOf(c.section), c.code) << log();
        // An empty text marks the case that succeeds; there only the code is compared.
        if (!c.logged.empty()) {
            EXPECT_TRUE(consoleShows(log(), c.logged)) << log();
        }
        // Position 3 is the first free one before a build. Each case must return there, whether it
        // failed or not, or the next one would start with a grid table already partly filled.
        EXPECT_EQ(table.firstFree(), 3) << "grid positions left registered";
    }
}

TEST_F(RoutingModule, AFullGridTableStopsAfterTheCountPass) {
    // Takes every position from 3 up to and including kLastUsable, so the grid that a build
    // registers for itself finds no room.
    for (int p = 3; p <= GridTable::kLastUsable; ++p) {
        table[p].internalName = "taken" + std::to_string(p);
        table.noteUsed(p);
    }
    EXPECT_EQ(statusOf(section(kOneBlock)), 12);
    EXPECT_TRUE(consoleShows(log(), "FATAL: no more free grids in memory, (max. 1000)!"));
    // The two log checks place the stop: the count of one routing area has been printed, but the
    // pass that reads the descriptions has not begun.
    EXPECT_TRUE(consoleShows(log(), "number inbetween areas (routings)    : 1"));
    EXPECT_FALSE(consoleShows(log(), "reading routing description"));
}

TEST_F(RoutingModule, FlowControlZeroReadsNothingMore) {
    // The last line would be an error if it were parsed. Status 0 shows that reading ends once the
    // leading 0 is seen.
    writeRouting("[routing_model]\n0 off\n60\nnothing that could be read\n");
    int status = -1;
    auto module = build(status);
    ASSERT_EQ(status, 0) << log();
    EXPECT_EQ(table.firstFree(), 3);
    // Callers of these four accessors get null when routing is switched off and must test for it
    // before indexing.
    EXPECT_EQ(module->getAbfrel(), nullptr);
    EXPECT_EQ(module->getRoutingTarget(), nullptr);
    EXPECT_EQ(module->getMaxirrig(), nullptr);
    EXPECT_EQ(module->getMaxirrigFromReservoirs(), nullptr);
    EXPECT_FALSE(consoleShows(log(), "file abfluss"));
    module->deleteModule();
    EXPECT_TRUE(consoleShows(log(), "deleting module routing_model"));
    // Tear-down still logs its own start, but there are no elements to list.
    EXPECT_FALSE(consoleShows(log(), "free memory TG"));
}

// Subbasin 3 collects 1 and 2, and subbasin 5 collects 3 and 4. Areas are added up in the order of
// the descriptions. With 3 first, 5 gets 3 + 1 + 1 = 5 cells. With 5 first, 3 still counts as its
// own single cell, so 5 gets 1 + 1 + 1 = 3. Upstream elements therefore have to be described first
// to be counted in full.
TEST_F(RoutingModule, DrainedAreasFollowTheDescriptionOrder) {
    const std::string tg3 = "TG 3 (area = 3, factor = 1)\nOL 1 " + kTen + "\nOL 2 " + kTen + "\n";
    const std::string tg5 = "TG 5 (area = 5, factor = 0.5)\nOL 3 " + kTen + "\nOL 4 " + kTen + "\n";
    struct Case {
        const char* what;
        std::string descriptions;
        double drainedAt5;  // share of the total area drained at subbasin 5
    };
    // Every subbasin is one cell of 1 km2 out of 12.
    const Case cases[] = {{"upstream element first", tg3 + tg5 + "end\n", 5.0 / 12},
                          {"upstream element last", tg5 + tg3 + "end\n", 3.0 / 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRouting(section(c.descriptions));
        int status = -1;
        auto module = build(status);
        ASSERT_EQ(status, 0) << log();
        // Row 0 holds the drained share of the total area, with the total in km2 at index 0. Row 1
        // holds the factor of the description, and 1 for a subbasin without one, such as 1. The
        // factor 0.5 of subbasin 5 does not reduce its drained share.
        double** abfrel = module->getAbfrel();
        ASSERT_NE(abfrel, nullptr);
        EXPECT_NEAR(abfrel[0][0], 12, 1e-9);
        EXPECT_NEAR(abfrel[0][position(3)], 3.0 / 12, 1e-12);
        EXPECT_NEAR(abfrel[0][position(5)], c.drainedAt5, 1e-12);
        EXPECT_EQ(abfrel[1][position(5)], 0.5);
        EXPECT_EQ(abfrel[1][position(3)], 1.0);
        EXPECT_NEAR(abfrel[0][position(1)], 1.0 / 12, 1e-12);
        EXPECT_EQ(abfrel[1][position(1)], 1.0);
        // Row 1 gives the position, not the code, of the subbasin that receives the water; 0 means
        // that none follows.
        int** targets = module->getRoutingTarget();
        EXPECT_EQ(targets[1][position(3)], position(5));
        EXPECT_EQ(targets[1][position(5)], 0);
        // Irrigation tables: a row per tracer (none here) of nsub + 1 zeros.
        ASSERT_NE(module->getMaxirrig(), nullptr);
        // With 12 subbasins a row has 13 entries, so index 12 is the last one. Row 0 exists even
        // without tracers.
        EXPECT_EQ(module->getMaxirrig()[0][12], 0);
        module->deleteModule();
    }
}

TEST_F(RoutingModule, StatisticsHeaderNamesTheDischargeUnit) {
    struct Case {
        int unit;
        const char* header;
    };
    // Unit 7 stands for any value without a text of its own: the build still succeeds and the
    // header says that the measure is unknown.
    const Case cases[] = {{0, "routed discharge [mm per subbasin] _submodel:routing_model"},
                          {1, "routed discharge [ m3 per sec ] _submodel:routing_model"},
                          {7, "routed discharge (unknown measure)_submodel:routing_model"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        ASSERT_EQ(statusOf(section(kOneBlock), c.unit), 0) << log();
        // The file is read after statusOf has torn the module down.
        const std::string text = readFile(dir.file("Qstat.stat"));
        // The line breaks on both sides make the header match as a whole line, not as part of a
        // longer one.
        EXPECT_NE(text.find(std::string("\n") + c.header + "\n"), std::string::npos) << text;
    }
}

TEST_F(RoutingModule, TearDownReleasesEveryElementWithItsEntry) {
    // SUMTRIB joins subbasins 3 and 4 into a single channel element. In the tear-down log it is
    // therefore OL 2 of TG 12 with two subbasins, and the OL numbers start again at 1 for TG 11.
    writeRouting(section("TG 12 (area = 5, factor = 1)\nOL 7 " + kTen + "\nSUMTRIB 3&4 " + kTen +
                         "\nTG 11 (area = 1, factor = 1)\nOL 10 " + kTen + "\nend\n"));
    int status = -1;
    auto module = build(status);
    ASSERT_EQ(status, 0) << log();
    // The build has registered one grid, at position 3, so 4 is the next free one until tear-down
    // gives it back.
    EXPECT_EQ(table.firstFree(), 4);
    EXPECT_EQ(table[3].internalName, "PrecOnLakes");
    module->deleteModule();
    EXPECT_TRUE(
        consoleShows(log(), " free memory TG 12, OL 1 (Subb. 7), OL 2 (Subb. 3, 4) Rest..."));
    EXPECT_TRUE(consoleShows(log(), " free memory TG 11, OL 1 (Subb. 10) Rest..."));
    EXPECT_EQ(table.firstFree(), 3);
    // deleteModule empties the module but does not destroy the object, so its members can still be
    // read here.
    EXPECT_TRUE(module->elements.empty());
}

TEST_F(RoutingModule, TableFilesAreNamedByTheSubbasinPosition) {
    // Positions differ from codes: subbasins 20, 30, 40, 50.
    useSubbasins({20, 30, 40, 50}, 1000);
    writeRouting(section("TG 50 (area = 4, factor = 1)\nOL 20 " + kTen + "\nSUMTRIB 30&40 " + kTen +
                         "\nend\n"));
    // A directory of the same name makes opening the file fail whatever the user's rights are. The
    // message says FATAL, yet the status stays 0: a table file that cannot be written does not
    // stop the build.
    std::filesystem::create_directory(dir.file("wq_table.002"));  // cannot be written
    int status = -1;
    auto module = build(status);
    ASSERT_EQ(status, 0) << log();
    const std::string ol = readFile(dir.file("wq_table.001"));
    // rfind with start position 0 can only match at the very beginning, so this tests a prefix.
    // The file number is not the code: the channel from 20 writes 001, the one from 30 and 40
    // writes 002.
    EXPECT_EQ(ol.rfind("waterlevel-discharge-table for the channel of subbasin 20 to the outlet of "
                       "subbasin 50\ninput parameters from the control file:\n",
                       0),
              0u)
        << ol;
    EXPECT_TRUE(consoleShows(
        log(), "FATAL: error opening file wq_table.002 (check user rights or disk space)"));
    module->deleteModule();

    // The blocking directory goes before the next build. That build writes wq_table.001 again, and
    // the prefix check below would fail if the new table were appended to the old one.
    std::filesystem::remove(dir.file("wq_table.002"));
    writeRouting(section("TG 50 (area = 4, factor = 1)\nSUMTRIB 20&30&40 " + kTen + "\nend\n"));
    module = build(status);
    ASSERT_EQ(status, 0) << log();
    const std::string sum = readFile(dir.file("wq_table.001"));
    EXPECT_EQ(sum.rfind("waterlevel-discharge-table for the channel of subbasins 20, 30 and 40 to "
                        "the outlet of subbasin 50\n",
                        0),
              0u)
        << sum;
    module->deleteModule();
}

TEST_F(RoutingModule, TracerStatisticsCarryTheirDecayPerStepAndSubInterval) {
    // Tracers count from 1, so entry 0 stays at its defaults. The fixture only points to this
    // local array, and the build writes routingDecayFactor back into it.
    tracerentry entries[2];
    entries[1].name = "nitrate";
    entries[1].radioactive = 1;
    entries[1].half_time = 10;
    entries[1].statext = "stat";
    entries[1].statcode = 2001;
    tracers = 1;
    tracerTable = entries;
    writeRouting(section(kOneBlock));
    int status = -1;
    auto module = build(status);
    ASSERT_EQ(status, 0) << log();
    // Steps of 60 minutes in 4 sub-intervals; 1.442695041111 stands for 1 / ln 2.
    EXPECT_NEAR(module->moduleTracers[1].decayFactor,
                std::exp(-(60.0 / 60 / 24) / (10 * 1.442695041111)), 1e-15);
    // A sub-interval of 15 minutes is 1/96 day, which gives about 0.99928 for a half-life of 10
    // days. Its fourth power is the factor of the whole step, about 0.99712.
    EXPECT_NEAR(entries[1].routingDecayFactor,
                std::exp(-(60.0 / 4 / 60 / 24) / (10 * 1.442695041111)), 1e-15);
    // Three letters of the tracer, five of the module, three of the extension.
    const std::string text = readFile(dir.file("nitrouti.sta"));
    EXPECT_NE(text.find("\ntracer concentration for tracer 1 (nitrate) _submodel:routing_model\n"),
              std::string::npos)
        << text;
    module->deleteModule();
    EXPECT_TRUE(module->moduleTracers.empty());
}

TEST_F(RoutingModule, LakeSettingsGiveTheLakeFlagAndTheReadGridsValue) {
    struct Case {
        const char* what;
        bool lakeGrid;
        std::string lakeSection;
        int hruMode;
        int lakeFlag, readGrids;  // start mode 3 is handed in
    };
    const std::string lakeOn = "[lake_model]\n1 on\nother\nother\nother\n2 readgrids\n";
    // The read-grids value is handed through as 3 only when no lake grid exists. With a grid it
    // comes from the lake section, here 2, and it is 0 when the lake model or the response units
    // switch lakes off.
    const Case cases[] = {
        {"no lake grid keeps the start mode", false, lakeOn, 0, 0, 3},
        {"lake model on", true, lakeOn, 0, 1, 2},
        {"lake model off", true, "[lake_model]\n0 off\n", 0, 0, 0},
        {"response units switch lakes off", true, lakeOn, 1, 0, 0},
    };
    // Declared outside the loop because the grid table keeps the pointer to its data across the
    // cases.
    testsupport::TestGrid lakes(1, 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        // Clears what the previous case left at position 3, so that a lake grid is present only if
        // this case registers one.
        table[3] = gridrecord{};
        if (c.lakeGrid) {
            table[3].internalName = "lake_codes";
            table[3].data = lakes.get();
            table.noteUsed(3);
        }
        setup.hruMode = c.hruMode;
        writeControl("[output_interval]\n1\n1\n0\n0\n" + section(kOneBlock) + c.lakeSection);
        int status = -1;
        auto module = build(status, 3);
        ASSERT_EQ(status, 0) << log();
        EXPECT_EQ(module->lakeFlag, c.lakeFlag);
        EXPECT_EQ(module->readGridValue, c.readGrids);
        // Comparing the two truth values checks both directions: the message must appear without a
        // lake grid and must be absent with one.
        EXPECT_EQ(consoleShows(log(),
                               "INFO: no LAKE-grid was found in routing_model\nLake "
                               "modelling is switched off for routing_model.\n"),
                  !c.lakeGrid);
        module->deleteModule();
    }
}

class ObservedWindow : public routingtest::RoutingFixture {
  protected:
    // Returns a built module that the caller has to tear down. An empty observed text writes no
    // file, which is how a missing table is set up. The default columns "0" ask for no comparison
    // columns.
    std::unique_ptr<abflussmodellklasse> buildWith(const std::string& observed,
                                                   const std::string& columns = "0\n") {
        if (!observed.empty()) writeFile(dir.file("observed.dat"), observed);
        writeRouting(section(kOneBlock, "1 2000 20 4", columns));
        int status = -1;
        auto module = build(status);
        // A fatal ASSERT is not possible in a function that returns a value, so a wrong status is
        // only recorded and the module is returned all the same.
        EXPECT_EQ(status, 0) << log();
        return module;
    }
};

TEST_F(ObservedWindow, StartsAtTheStartDateAndRepeatsTheLastRow) {
    auto module = buildWith(
        "observed discharge\nYY MM DD HH q1 q2\n2024 2 27 23 1 2\n"
        "2024 2 27 24 3 4\n2024 2 28 1 5 6\n2024 2 28 2 7 8\n"
        "2024 2 28 3 9 10\n",
        "2\n3 1\n7 5\n");
    // Two pairs were given, subbasin 3 with column 1 and subbasin 7 with column 5, but the table
    // has only two data columns.
    ASSERT_EQ(module->observedColumns, 2);
    // Rows 10 .. 13 are the file rows from the start date on, the rest repeats the last.
    const double first[] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 7, 9, 9, 9, 9, 9, 9, 9, 9};
    // The row for hour 23 lies before the start and is skipped. Hour 24 with value 3 lands in row
    // 10, and rows 0 .. 9 are filled with the same value. The last file row, 9, lands in row 13
    // and is repeated to row 20. Data columns count from 1, so column 0 stays 0.
    for (int r = 0; r < 21; ++r) {
        EXPECT_EQ(module->observedWindow[r][1], first[r]) << "row " << r;
        EXPECT_EQ(module->observedWindow[r][2], first[r] + 1) << "row " << r;
        EXPECT_EQ(module->observedWindow[r][0], 0);
    }
    // Rows 14 .. 20 were filled while the reader stood at its end.
    EXPECT_EQ(module->observedEndCounter, 7);
    // A column beyond the table's columns compares nothing.
    EXPECT_EQ(module->columnMap[position(3)], 1);
    // 0 marks a subbasin without comparison; the unusable column raises no error.
    EXPECT_EQ(module->columnMap[position(7)], 0);
    module->deleteModule();
}

TEST_F(ObservedWindow, TwoDigitYearsAreTwentiethCentury) {
    // The start year has to match the expanded 95, or the search for the start row would run past
    // all three rows.
    setup.startDate.year = 1995;
    auto module = buildWith("95 2 27 23 1\n95 2 27 24 2\n95 2 28 1 3\n");
    EXPECT_EQ(module->observedWindow[10][1], 2);
    EXPECT_EQ(module->observedWindow[11][1], 3);
    // The reader's date holds the full year, not the 95 of the file.
    EXPECT_EQ(module->observedDate.year, 1995);
    module->deleteModule();
}

TEST_F(ObservedWindow, ATableThatNeverReachesTheStartCountsTwelveEnds) {
    auto module = buildWith("2024 2 26 1 1\n2024 2 26 2 2\n");
    // Both rows lie before the start. The build still succeeds, the last row's value 2 stands in
    // for the start row, and the counter ends one above the eleven window rows 10 .. 20.
    EXPECT_EQ(module->observedEndCounter, 12);
    EXPECT_EQ(module->observedWindow[10][1], 2);
    module->deleteModule();
}

TEST_F(ObservedWindow, AMissingTableRoutesWithoutComparison) {
    auto module = buildWith("");
    EXPECT_TRUE(consoleShows(log(),
                             "INFO: error opening observed.dat\nRouting will be done without "
                             "comparison to observed discharge data!"));
    // No window is allocated in this case, so code that reads it must first check that it is not
    // empty.
    EXPECT_EQ(module->observedEndCounter, 10);
    EXPECT_TRUE(module->observedWindow.empty());
    module->deleteModule();
}

}  // namespace
