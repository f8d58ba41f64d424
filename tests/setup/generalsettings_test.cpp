// General settings: output settings and output list, coordinates, meteorological
// inputs, model time with Gregorian month lengths, sub-steps, and bad control files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "setupfixture.h"

namespace {

using setuptest::ReaderTest;

struct Sections {
    // The empty line at the end closes the optional key lines that may follow the four values.
    std::string outputInterval = "[output_interval]\n1\n0\n0\n0\n\n";
    std::string outputList = "[output_list]\n2\n10\n20\n";
    // Only the first word of a line is the value; the words after it are remarks.
    std::string coordinates = "[coordinates]\n47.5 lat\n8.5 lon\n15 meridian\n1 shift\n";
    std::string meteo = "[meteo_data_count]\n2\n[meteo_names]\nprecipitation x\ntemperature y\n";
    std::string text() const { return outputInterval + outputList + coordinates + meteo; }
};

class GeneralSettingsTest : public ReaderTest {
  protected:
    // Builds a new reader for the given text and returns the code of reading it, 0 on success.
    // Tests then look at the result through the fixture's reader.
    int readOutput(const Sections& s) {
        defaultini& r = readerFor(s.text());
        return codeOf([&] { r.readOutputSettings(path("run.ctl")); });
    }
};

// Values outside the range are corrected without an error: 5 becomes 1 for the warnings switch,
// and the negative third value and minutes become 0. The words behind the numbers must not disturb
// reading.
TEST_F(GeneralSettingsTest, OutputIntervalValuesAreLimited) {
    Sections s;
    s.outputInterval = "[output_interval]\n1 interval\n5 warnings\n-3 third\n-10 minutes\n\n";
    ASSERT_EQ(readOutput(s), 0);
    EXPECT_EQ(reader->general.outputInterval, 1);
    EXPECT_EQ(reader->general.interpolationWarnings, 1);
    EXPECT_EQ(reader->general.thirdOutputValue, 0);
    EXPECT_EQ(reader->general.minToIntEnd, 0);

    // Values within their limits pass unchanged, including an interval and minutes well above 1.
    s.outputInterval = "[output_interval]\n24\n1\n1\n30\n\n";
    ASSERT_EQ(readOutput(s), 0);
    EXPECT_EQ(reader->general.outputInterval, 24);
    EXPECT_EQ(reader->general.interpolationWarnings, 1);
    EXPECT_EQ(reader->general.thirdOutputValue, 1);
    EXPECT_EQ(reader->general.minToIntEnd, 30);
}

// Key lines may be indented by blanks or tabs, a line without a key such as "note" is skipped, and
// a directory ends at the first blank, so "/out/ x" gives "/out/".
TEST_F(GeneralSettingsTest, KeyLinesUpToFirstEmptyLine) {
    Sections s;
    s.outputInterval =
        "[output_interval]\n1\n0\n0\n0\n  WriteAsciiGrids = 1\nnote\n\tDefaultOutputDirectory = "
        "/out/ x\nInitialStateDirectory = /in/\nWriteDoubleGrids = 0\nWriteAsciiGrids = 0\n"
        "WriteAsciiGrids = 1\n\nWriteDoubleGrids = 1\n";
    ASSERT_EQ(readOutput(s), 0);
    EXPECT_EQ(reader->writeAsciiGrids, 1);
    EXPECT_EQ(reader->writeDoubleGrids, 0);  // behind the empty line: not read
    EXPECT_EQ(reader->outputDirectory, "/out/");
    EXPECT_EQ(reader->inputDirectory, "/in/");

    // An empty line right after the fourth value ends the key lines.
    s.outputInterval = "[output_interval]\n1\n0\n0\n0\n\nWriteAsciiGrids = 1\n";
    ASSERT_EQ(readOutput(s), 0);
    // With no key line read, the switches stay 0 and the directories empty.
    EXPECT_EQ(reader->writeAsciiGrids, 0);
    EXPECT_EQ(reader->outputDirectory, "");
}

// Codes and names are stored from index 1, so the count is also the last valid index.
TEST_F(GeneralSettingsTest, OutputListCoordinatesAndMeteoNames) {
    Sections s;
    s.outputList = "[output_list]\n3\n10 first\n20\n35\n";
    ASSERT_EQ(readOutput(s), 0);
    // This reference belongs to the reader of the first call. After the second readOutput below,
    // the checks go through reader again.
    defaultini& r = *reader;
    ASSERT_EQ(r.outputCount, 3);
    EXPECT_EQ(r.outputCodes[1], 10);
    EXPECT_EQ(r.outputCodes[2], 20);
    EXPECT_EQ(r.outputCodes[3], 35);
    EXPECT_EQ(r.general.latitude, 47.5);
    EXPECT_EQ(r.general.longitude, 8.5);
    EXPECT_EQ(r.general.referenceMeridian, 15);
    EXPECT_EQ(r.general.timeShift, 1);
    ASSERT_EQ(r.general.meteoCount, 2);
    EXPECT_EQ(r.general.meteoNames[1], "precipitation");
    EXPECT_EQ(r.general.meteoNames[2], "temperature");

    // An empty list is valid, but then no array exists: outputCodes is null and must not be
    // indexed.
    s.outputList = "[output_list]\n0\n";
    ASSERT_EQ(readOutput(s), 0);
    EXPECT_EQ(reader->outputCount, 0);
    EXPECT_EQ(reader->outputCodes, nullptr);
}

// A control file with one faulty section, the code reading must end with, and a part of the
// message that tells which value was at fault.
struct BadFileCase {
    const char* label;
    Sections sections;
    int code;
    const char* message;
};

TEST_F(GeneralSettingsTest, BadControlFilesEndWithCodeAndMessage) {
    // The default sections with one of them replaced.
    auto with = [](std::string Sections::*section, std::string text) {
        Sections s;
        // The pointer to member selects which section to replace. Each call starts from fresh
        // defaults, so a case contains exactly one fault.
        s.*section = std::move(text);
        return s;
    };
    // Codes must rise strictly, so the repeated 20 is refused with 97 just like a falling list.
    // Missing or unreadable values give 17. The range cases lie one step outside a 32-bit int:
    // 2147483648 above and -2147483649 below. Replaced sections can be short because reading ends
    // at the first fault.
    std::vector<BadFileCase> cases = {
        {"output list not ascending", with(&Sections::outputList, "[output_list]\n3\n10\n20\n20\n"),
         97, "order of subbasin codes in output_list"},
        {"output list descending", with(&Sections::outputList, "[output_list]\n2\n20\n10\n"), 97,
         "arranged in ascendend order"},
        {"missing mandatory section", with(&Sections::coordinates, ""), 17,
         "error in control file, [coordinates]; (EOF)not found!"},
        {"unreadable value", with(&Sections::coordinates, "[coordinates]\nnorth lat\n8.5\n15\n1\n"),
         17, "error in control file, geographic latitude; "},
        {"unreadable output interval",
         with(&Sections::outputInterval, "[output_interval]\nhourly\n"), 17,
         "output control; defaultsnot found!"},
        {"unreadable output code", with(&Sections::outputList, "[output_list]\n2\n10\nx\n"), 17,
         "codes in output-list"},
        // Numbers beyond the range of their type, and values that are no numbers, are unreadable.
        {"count above the int range",
         with(&Sections::outputList, "[output_list]\n2147483648\n10\n"), 17,
         "number of subbasins in output list"},
        {"interval below the int range",
         with(&Sections::outputInterval, "[output_interval]\n-2147483649\n"), 17, "output control"},
        {"count beyond the long range",
         with(&Sections::meteo, "[meteo_data_count]\n99999999999999999999\n[meteo_names]\n"), 17,
         "number of meteorological variables"},
    };
    // The C function strtod accepts the words for infinity and not-a-number, and turns 1e999 into
    // infinity, so a latitude parsed that way needs a further check to be refused.
    for (const char* value : {"nan", "inf", "-Infinity", "1e999"})
        cases.push_back({value,
                         with(&Sections::coordinates,
                              std::string("[coordinates]\n") + value + "\n8.5\n15\n1\n"),
                         17, "error in control file, geographic latitude; "});
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Several cases share the same code and similar text, so messages of earlier cases must
        // not remain.
        console.str("");
        EXPECT_EQ(readOutput(c.sections), c.code);
        EXPECT_TRUE(logged(c.message)) << console.str();
    }
    // A single code is always in order.
    EXPECT_EQ(readOutput(with(&Sections::outputList, "[output_list]\n1\n99\n")), 0);
}

// Counts far beyond the entries that follow stop at the first missing entry, without first
// claiming memory for every entry the count names.
TEST_F(GeneralSettingsTest, ListCountsBeyondTheEntriesEndAtTheFirstMissingEntry) {
    struct Case {
        const char* what;
        Sections sections;
        const char* message;
    };
    // Both cases start with the default sections; only the one with the huge count is overwritten
    // below.
    std::vector<Case> cases(2);
    cases[0].what = "output list";
    // At four bytes each, that many codes would take about 2 GB, while the list ends after two
    // entries.
    cases[0].sections.outputList = "[output_list]\n500000000\n10\n20\n";
    cases[0].message = "codes in output-list";
    cases[1].what = "meteorological names";
    cases[1].sections.meteo =
        "[meteo_data_count]\n2000000000\n[meteo_names]\nprecipitation\ntemperature\n";
    // Two names are present, so the third, counted from 1, is the first one missing.
    cases[1].message = "name of meteorological variable 3 of 2000000000 in [meteo_names]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reading is passed as a function to run under expectCodeInChild, and its return value
        // is what gets compared with 17.
        testsupport::expectCodeInChild(
            [&] {
                const int code = readOutput(c.sections);
                // Only a code is returned to the check, so the message has to be tested inside the
                // function. Any value other than 17 would do to report a missing message.
                return logged(c.message) ? code : 254;
            },
            17);
    }
}

TEST_F(GeneralSettingsTest, SecondSectionOfTheSameNameIsIgnoredWithOneWarning) {
    Sections s;
    // The second [coordinates] carries different numbers, so taking its latitude of 10 instead of
    // 47.5 would be noticed.
    s.meteo += "[coordinates]\n10\n20\n30\n0\n";
    defaultini& r = readerFor(s.text());
    ASSERT_EQ(codeOf([&] { r.readOutputSettings(path("run.ctl")); }), 0);
    // The same reader reads the file again on purpose: the warning must not be repeated on the
    // second pass.
    ASSERT_EQ(codeOf([&] { r.readOutputSettings(path("run.ctl")); }), 0);
    EXPECT_EQ(r.general.latitude, 47.5);
    // [coordinates] stands on line 11 (after six lines of output settings and four of the
    // output list) and, after the five lines of the meteorological sections, on line 21.
    const std::string warning = "section [coordinates] appears twice in " + path("run.ctl") +
                                ": line 11 is read, line 21 is ignored";
    const std::string text = console.str();
    // This has to hold before the next check, because with no warning at all find and rfind would
    // both return npos and compare equal.
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning));  // once, though read twice
    // Sections that occur once must not be reported.
    EXPECT_EQ(text.find("[output_list] appears twice"), std::string::npos);
}

// A second section is a line whose first word is the header: blanks before it and a line
// end of "\r\n" do not matter; a shorter or longer first word, or the header as a later
// word, is not it.
TEST_F(GeneralSettingsTest, SecondSectionIsALineWhoseFirstWordIsTheHeader) {
    struct Case {
        const char* lines;  // after the meteorological sections, from line 21
        // Also decides which check is made: 0 demands that no warning appears, any other number
        // must stand in the warning.
        int second;         // line of the second [coordinates], 0: none
    };
    const Case cases[] = {
        {"[coordinates\n[coordinates]x\nnote [coordinates]\n", 0},
        {"[coordinates\n[coordinates]x\n \t[coordinates]\r\n10\n20\n30\n0\n", 23},
        {"\n\t\n[coordinates] again\n", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        console.str("");
        Sections s;
        s.meteo += c.lines;
        defaultini& r = readerFor(s.text());
        ASSERT_EQ(codeOf([&] { r.readOutputSettings(path("run.ctl")); }), 0);
        const std::string text = console.str();
        if (c.second == 0) {
            EXPECT_EQ(text.find("appears twice"), std::string::npos) << text;
        } else {
            // The whole sentence is compared, which checks both line numbers, and also that the
            // carriage return of the second case does not get into the text.
            const std::string warning = "section [coordinates] appears twice in " +
                                        path("run.ctl") + ": line 11 is read, line " +
                                        std::to_string(c.second) + " is ignored";
            EXPECT_NE(text.find(warning), std::string::npos) << text;
        }
    }
}

// Start and end as written in the control file, and as they must be after correction.
struct TimeCase {
    const char* label;
    std::string times;     // start hour, day, month, year, end hour, day, month, year
    ModelDate start, end;  // hour, day, month, year
    // Expected daysPerMonth[2] once both dates have been read.
    int februaryOfStartYear;
};

// Months are limited to 1 to 12 and days to 1 up to the length of the month in that date's year.
// The year 2100 is divisible by 100 but not by 400, so the 29th becomes the 28th. Years of one or
// two digits get 1900 added: 5 means 1905. After reading, February has the length of the start
// year, even if the end year differs.
TEST_F(GeneralSettingsTest, ModelTimeClampsWithEachYearsCalendar) {
    const std::vector<TimeCase> cases = {
        {"leap year February kept",
         "0 1 2 2000 23 29 2 2000",
         {0, 1, 2, 2000},
         {23, 29, 2, 2000},
         29},
        {"2100 is no leap year", "0 1 1 2100 23 29 2 2100", {0, 1, 1, 2100}, {23, 28, 2, 2100}, 28},
        {"two-digit years", "0 1 1 99 0 31 12 5", {0, 1, 1, 1999}, {0, 31, 12, 1905}, 28},
        {"April has 30 days", "0 31 4 2001 0 31 4 2001", {0, 30, 4, 2001}, {0, 30, 4, 2001}, 28},
        {"months limited", "0 5 0 2001 0 5 13 2001", {0, 5, 1, 2001}, {0, 5, 12, 2001}, 28},
        {"start February follows the start year",
         "0 29 2 2000 0 1 1 2001",
         {0, 29, 2, 2000},
         {0, 1, 1, 2001},
         29},
        {"start February of a common year",
         "0 29 2 2001 0 1 1 2004",
         {0, 28, 2, 2001},
         {0, 1, 1, 2004},
         28},
        {"day below 1", "0 0 3 2001 0 -4 3 2001", {0, 1, 3, 2001}, {0, 1, 3, 2001}, 28},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The case is constant, so a copy is changed: the control file needs each of the eight
        // values on its own line.
        std::string times = c.times;
        for (char& ch : times)
            if (ch == ' ') ch = '\n';
        defaultini& r = readerFor("[model_time]\n" + times + "\n");
        ASSERT_EQ(codeOf([&] { r.readModelTime(); }), 0);
        EXPECT_EQ(r.startDate, c.start);
        EXPECT_EQ(r.endDate, c.end);
        EXPECT_EQ(r.daysPerMonth[2], c.februaryOfStartYear);
    }
}

TEST_F(GeneralSettingsTest, MonthTableFollowsTheYearOfEachStep) {
    // The first and the last per-step call set February to the year of the step.
    defaultini& r = readerWithZones({{1}});
    // Each February differs in length from the one before it, so a value left over from the
    // previous year would fail. 1900 and 2000 cover both sides of the century rule.
    const std::vector<std::pair<long, int>> years = {
        {1999, 28}, {2000, 29}, {1900, 28}, {2024, 29}};
    for (const auto& [year, february] : years) {
        r.readPeriodicGrids(0, 1, 1, year);
        EXPECT_EQ(r.daysPerMonth[2], february) << year;
        // Clears the value set by readPeriodicGrids, so that writeStandardGrids has to set it
        // itself.
        r.daysPerMonth[2] = 0;
        r.writeStandardGrids(0, 1, 3, year);
        EXPECT_EQ(r.daysPerMonth[2], february) << year;
    }
}

// The x stands in sixth place, the day of the end date; the five values before it are read without
// complaint, and the message must name the sixth.
TEST_F(GeneralSettingsTest, ModelTimeValueMissingNamesIt) {
    defaultini& r = readerFor("[model_time]\n0\n1\n1\n2000\n23\nx\n");
    EXPECT_EQ(codeOf([&] { r.readModelTime(); }), 17);
    EXPECT_TRUE(logged("error in control file, and day in ; defaultsnot found!")) << console.str();
}

// The substeps section is optional and defaults to 1 when absent, but a value that is present and
// unreadable ends with 17. The radiation correction has no default: without its section reading
// ends with 17.
TEST_F(GeneralSettingsTest, SubstepsAndRadiationCorrection) {
    struct Case {
        std::string text;
        int code, substeps;
    };
    for (const Case& c :
         {Case{"[a]\n1\n", 0, 1}, Case{"[soil_surface_groundwater_substeps]\n4 steps\n", 0, 4},
          Case{"[soil_surface_groundwater_substeps]\nmany\n", 17, 0}}) {
        SCOPED_TRACE(c.text);
        defaultini& r = readerFor(c.text);
        // Assigned inside the function only when reading returns normally, so it is compared only
        // for code 0.
        int substeps = 0;
        EXPECT_EQ(codeOf([&] { substeps = r.readSubsteps(); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(substeps, c.substeps);
        }
    }
    defaultini& r = readerFor("[radiation_correction]\n1 on\n");
    // readRadiationCorrection reads from a control file that is already open, so it has to be
    // opened first; readSubsteps above is called without this step.
    ASSERT_TRUE(r.openControlFile());
    r.readRadiationCorrection();
    EXPECT_EQ(r.general.radiationCorrection, 1);
    defaultini& missing = readerFor("[other]\n1\n");
    ASSERT_TRUE(missing.openControlFile());
    EXPECT_EQ(codeOf([&] { missing.readRadiationCorrection(); }), 17);
}

}  // namespace
