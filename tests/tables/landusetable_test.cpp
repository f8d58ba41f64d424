// Land-use table reader: the block form of every method with its keys and defaults,
// the one-line monthly form, the summary entry and the refused entries (code 29).
#include "tables/landusetable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "support/testsupport.h"
#include "tables/landuseentry.h"

using testsupport::codeOf;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// The keys that are enough for a VariableDayCount block, without the optional ones, so that a
// plain block shows the defaults. JulDays holds four days and the value lists after it hold four
// numbers each; a test that changes the number of days must replace these lists too, or the block
// is refused for a list of the wrong length.
const Items kCommonItems = {
    {"RootDist", "1.0"},
    {"TReduWet", "0.9"},
    {"HReduDry", "3.45"},
    {"JulDays", "110 170 230 290"},
    {"Albedo", "0.15 0.2 0.2 0.16"},
    {"rsc", "80 60 60 81"},
    {"LAI", "1 4 4 1.5"},
    {"Z0", "0.02 0.1 0.1 0.03"},
    {"VCF", "0.5 0.9 0.9 0.6"},
    {"RootDepth", "0.1 0.3 0.3 0.2"},
    {"AltDep", "0.025 0.025 -0.025 -0.02"},
};

// A block of a method: the common items with some replaced, removed or added.
std::string block(int code, const std::string& method, Items extra = {},
                  const std::vector<std::string>& omit = {}) {
    // Works on a copy, since the tests share kCommonItems.
    Items items = kCommonItems;
    // A key that is already present gets its new value in place and an unknown one is appended, so
    // replacing JulDays does not leave two JulDays lines in the block.
    for (auto& [key, value] : extra) {
        bool replaced = false;
        for (auto& item : items)
            if (item.first == key) item.second = value, replaced = true;
        if (!replaced) items.emplace_back(key, value);
    }
    // The name is derived from the code: code 3 gives "3 class3 method = VariableDayCount {",
    // which is why the tests can expect the name "class3".
    std::string text =
        std::to_string(code) + " class" + std::to_string(code) + " method = " + method + " {\n";
    // Omitted keys are dropped after the merge, so omit also removes a key that came in through
    // extra. MissingPhenologyKeyIsNamed needs this: F* arrives with kPhenology1 and is then left
    // out.
    for (const auto& [key, value] : items) {
        bool skip = false;
        for (const auto& o : omit) skip = skip || o == key;
        if (!skip) text += "  " + key + " = " + value + ";\n";
    }
    return text + "}\n";
}

// Shared by the tests of DynamicPhenology_1, _2 and _4. The DynamicPhenology_3 test lists its own
// keys, because its block is accepted without F*.
const Items kPhenology1 = {{"F*", "250"},
                           {"DP1_t1_dorm", "32"},
                           {"DP1_T_Bf", "5"},
                           {"JDReset_TStart", "330"},
                           {"maxStartJDforDP1", "160"}};

// Gives each test a temporary directory, a captured console and a table. A test builds the table
// text with block() or by hand, passes it to read() and then looks at the returned code, at
// table[1] onwards for the classes, at table[0] for the summary, and at the console for messages.
class LanduseTableTest : public ::testing::Test {
  protected:
    LanduseTableTest() : diag(console, dir.file("diag.xml"), 4) {}

    // Reads a table section body (the lines after the count) of count classes.
    int read(const std::string& body, int count, int variant = 2) {
        // The reader takes a FILE*, so the text goes through a real file, which is overwritten on
        // each call. The result is 0 when the table was accepted and the error code, 29 in these
        // tests, when it was refused.
        const std::string path = dir.file("table.txt");
        testsupport::writeFile(path, body);
        // A new table for each read keeps values of an earlier case from passing for values of
        // this one. Indices 0 to count are in use: entry 0 is the summary and the classes start at
        // 1.
        table.reset(createLanduseTable(count));
        std::FILE* file = std::fopen(path.c_str(), "r");
        // codeOf turns the error into a return value, so control comes back here and the file is
        // closed after a refused table as well.
        const int code =
            codeOf([&] { readLanduseEntries(&diag, file, table.get(), count, variant); });
        std::fclose(file);
        return code;
    }
    // The console text piles up over several reads. Tests that loop over cases empty it with
    // console.str("") first, since a message left by an earlier case would otherwise satisfy the
    // check.
    bool logged(const std::string& text) const {
        return testsupport::consoleShows(console.str(), text);
    }

    // The order of these members matters: the constructor passes console and a path in dir to
    // diag, so both must be declared, and thereby constructed, before it. They are also destroyed
    // after it.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<landuseentry[]> table;
};

// Reads the smallest block and checks the given values first, then the default of the keys that
// are absent.
TEST_F(LanduseTableTest, VariableDayCountBlockWithDefaults) {
    ASSERT_EQ(read(block(3, "VariableDayCount"), 1), 0) << console.str();
    const landuseentry& e = table[1];
    EXPECT_EQ(e.getCode(), 3);
    EXPECT_EQ(e.getName(), "class3");
    EXPECT_EQ(e.getMethod(), 2);
    ASSERT_EQ(e.getFixpointCount(), 4);
    // Index 0 repeats the last fix point one year earlier: 290 - 366 = -76. The fix points of the
    // text follow at 1 to 4, so the vector has one entry more than getFixpointCount() reports.
    EXPECT_EQ(e.JulDays, (std::vector<int>{290 - 366, 110, 170, 230, 290}));
    // The value lists follow the same layout, with the last value, here 0.16, copied to index 0 to
    // go with the shifted day.
    EXPECT_EQ(e.Albedo, (std::vector<double>{0.16, 0.15, 0.2, 0.2, 0.16}));
    EXPECT_EQ(e.rsc, (std::vector<double>{81, 80, 60, 60, 81}));
    EXPECT_EQ(e.LAI[0], 1.5);
    EXPECT_EQ(e.Z0[0], 0.03);
    EXPECT_EQ(e.VCF[0], 0.6);
    EXPECT_EQ(e.RootDepth[0], 0.2);
    EXPECT_EQ(e.AltDep[0], -0.02);
    EXPECT_EQ(e.getRootDist(), 1.0);
    EXPECT_EQ(e.getTReduWet(), 0.9);
    EXPECT_EQ(e.getHReduDry(), 3.45);
    // Defaults of absent keys.
    EXPECT_EQ(e.getParameterMask(), 255);
    // The text form shows the mask as eight binary digits, so 255 appears as eight ones.
    EXPECT_EQ(e.getParameterMaskText(), "11111111");
    EXPECT_EQ(e.getLimitReduWet(), 0);
    EXPECT_EQ(e.getStartVegetationPeriodForBalance(), 0);
    EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 0);
    EXPECT_EQ(e.getJDVegetationResetForBalance(), -1);
    EXPECT_EQ(e.getJDVegetationWriteForBalance(), -1);
    EXPECT_EQ(e.getIntercepCap(), -1);
    EXPECT_EQ(e.getStressFactorDynPhen(), 0);
    // A default is spread over the whole list, index 0 included: four fix points give five
    // entries.
    EXPECT_EQ(e.rs_interception, std::vector<double>(5, 20));
    EXPECT_EQ(e.rs_evaporation, std::vector<double>(5, 200));
    EXPECT_EQ(e.nFactor, std::vector<double>(5, -1));
    EXPECT_EQ(e.SR_StemDiameter, std::vector<double>(5, 0.01));
    EXPECT_EQ(e.SR_ResidCovrg, std::vector<double>(5, 0.01));
    int tillageCount = -1;
    const int* tillage = nullptr;
    // The count and the array come back through the two arguments. With no tillage days the count
    // is 0, yet the pointer can still be read at index 0, where -9999 stands.
    e.getSoilTillage(tillageCount, tillage);
    EXPECT_EQ(tillageCount, 0);
    EXPECT_EQ(tillage[0], -9999);
    EXPECT_EQ(e.getSR_cultivation(), 3);
    EXPECT_EQ(e.getSR_CropDistX(), 0.3);
    EXPECT_EQ(e.getSR_CropDistY(), 0.3);
    EXPECT_EQ(e.getSR_K_ST(), 10);
    EXPECT_EQ(e.getSR_C_WR(), 1.5);
    double a, b, c;
    e.getSR_rough_coeff1(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), (std::vector<double>{0.0198, 0.712, 0.142}));
    e.getSR_rough_coeff2(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), (std::vector<double>{0.0198, 0.712, 0.142}));
    EXPECT_EQ(e.getNfFreezing(), -1);
    EXPECT_EQ(e.getNfThawing(), -1);
    EXPECT_EQ(e.getTStart(), -1);
    EXPECT_FALSE(e.getForcingFlag());
    // Keys of other methods are not read.
    EXPECT_EQ(e.getFStar(), 0);
    EXPECT_EQ(e.getDP4_T0(), 0);
}

TEST_F(LanduseTableTest, OptionalKeysWhenGiven) {
    // Each value differs from the default checked in the test above, so a key that was skipped
    // would show up. DP4_T0 is the exception: it belongs to another method and must leave its
    // member at 0.
    const Items extra = {{"useInternalParameters", "10100000"},
                         {"LimitReduWet", "0.4"},
                         {"StartVegetationPeriodForBalance", "2"},
                         {"StopVegetationPeriodForBalance", "4"},
                         {"JDVegetationResetForBalance", "90"},
                         {"JDVegetationWriteForBalance", "300"},
                         {"IntercepCap", "0.35"},
                         {"rs_interception", "21 22 23 24"},
                         {"rs_evaporation", "201 202 203 204"},
                         {"SoilTillage", "100, 250"},
                         {"SR_cultivation", "nonconserving"},
                         {"SR_CropDistX", "0.5"},
                         {"SR_CropDistY", "0.6"},
                         {"SR_K_ST", "12"},
                         {"SR_C_WR", "1.7"},
                         {"SR_rough_coeff1", "1 2 3"},
                         {"SR_rough_coeff2", "4 5 6"},
                         {"SR_StemDiameter", "0.1 0.2 0.3 0.4"},
                         {"SR_ResidCovrg", "0.5 0.6 0.7 0.8"},
                         {"n-factor", "0.5 0.6 0.7 0.9"},
                         {"nf_freezing", "0.3"},
                         {"nf_thawing", "0.8"},
                         {"DP4_T0", "7"}};
    ASSERT_EQ(read(block(1, "VariableDayCount", extra), 1), 0) << console.str();
    const landuseentry& e = table[1];
    // The digits are read as a binary number with the leftmost as 128: "10100000" is 128 + 32 =
    // 160.
    EXPECT_EQ(e.getParameterMask(), 160);
    EXPECT_EQ(e.getParameterMaskText(), "10100000");
    EXPECT_EQ(e.getLimitReduWet(), 0.4);
    EXPECT_EQ(e.getStartVegetationPeriodForBalance(), 2);
    EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 4);
    EXPECT_EQ(e.getJDVegetationResetForBalance(), 90);
    EXPECT_EQ(e.getJDVegetationWriteForBalance(), 300);
    EXPECT_EQ(e.getIntercepCap(), 0.35);
    EXPECT_EQ(e.rs_interception, (std::vector<double>{24, 21, 22, 23, 24}));
    EXPECT_EQ(e.rs_evaporation, (std::vector<double>{204, 201, 202, 203, 204}));
    int count = 0;
    const int* days = nullptr;
    e.getSoilTillage(count, days);
    // Stops the test on a wrong count, because the next check reads three array elements, index 0
    // and the two days.
    ASSERT_EQ(count, 2);
    // Tillage days have the same shifted entry as the fix points: 250 - 366 = -116 stands before
    // 100 and 250.
    EXPECT_EQ(std::vector<int>(days, days + 3), (std::vector<int>{250 - 366, 100, 250}));
    EXPECT_EQ(e.getSR_cultivation(), 2);
    EXPECT_EQ(e.getSR_CropDistX(), 0.5);
    EXPECT_EQ(e.getSR_CropDistY(), 0.6);
    EXPECT_EQ(e.getSR_K_ST(), 12);
    EXPECT_EQ(e.getSR_C_WR(), 1.7);
    // Even the roughness coefficients, which do not belong to days, are stored with the last value
    // repeated at index 0, so the three numbers are found at 1 to 3.
    EXPECT_EQ(e.SR_rough_coeff1, (std::vector<double>{3, 1, 2, 3}));
    EXPECT_EQ(e.SR_rough_coeff2, (std::vector<double>{6, 4, 5, 6}));
    EXPECT_EQ(e.SR_StemDiameter[0], 0.4);
    EXPECT_EQ(e.SR_ResidCovrg[2], 0.6);
    EXPECT_EQ(e.nFactor, (std::vector<double>{0.9, 0.5, 0.6, 0.7, 0.9}));
    EXPECT_EQ(e.getNfFreezing(), 0.3);
    EXPECT_EQ(e.getNfThawing(), 0.8);
    EXPECT_EQ(e.getDP4_T0(), 0);  // a key of another method
}

TEST_F(LanduseTableTest, ListsBrokenAcrossLines) {
    // A value runs up to its semicolon, whatever line that is on. Newlines, tabs and runs of
    // blanks separate numbers, and SoilTillage, given with commas in the test above, is accepted
    // without them here.
    const Items extra = {{"JulDays", "110 170\n    230\t290"},
                         {"SoilTillage", "100\n 200\n 300"},
                         {"LAI", "1 4\n 4 1.5"}};
    ASSERT_EQ(read(block(1, "VariableDayCount", extra), 1), 0) << console.str();
    EXPECT_EQ(table[1].getFixpointCount(), 4);
    EXPECT_EQ(table[1].JulDays, (std::vector<int>{290 - 366, 110, 170, 230, 290}));
    // The tillage count follows from the numbers found, independent of the four fix points.
    EXPECT_EQ(table[1].soilTillageCount, 3);
    EXPECT_EQ(table[1].SoilTillage, (std::vector<int>{300 - 366, 100, 200, 300}));
    EXPECT_EQ(table[1].LAI, (std::vector<double>{1.5, 1, 4, 4, 1.5}));
}

// Covers two keys whose text is converted to a number, with the accepted spellings and one refused
// value for each.
TEST_F(LanduseTableTest, MaskAndCultivationValues) {
    struct Case {
        std::string key, value;
        int expectedCode;
        int expected;  // mask or cultivation
    };
    // Mask digits fill from the left, so a lone "1" sets the highest bit and gives 128, and
    // characters before the first digit are passed over, as in " x01111111". A text with no binary
    // digit is refused. "conserving" is contained in "nonconserving", so a search for the shorter
    // word alone would give 1 for both; the two cases keep them apart.
    const std::vector<Case> cases = {
        {"useInternalParameters", "10100000", 0, 160},
        {"useInternalParameters", "1", 0, 128},
        {"useInternalParameters", " x01111111", 0, 0x7F},
        {"useInternalParameters", "00000001", 0, 1},
        {"useInternalParameters", "yes", 29, 0},
        {"SR_cultivation", "nonconserving", 0, 2},
        {"SR_cultivation", "conserving", 0, 1},
        {"SR_cultivation", "other", 0, 3},
        {"SR_cultivation", "none", 29, 0},
    };
    for (const Case& c : cases) {
        console.str("");
        const int code = read(block(1, "VariableDayCount", {{c.key, c.value}}), 1);
        ASSERT_EQ(code, c.expectedCode) << c.key << " = " << c.value;
        // A refused table has no values worth comparing, so these cases end with the messages. For
        // SR_cultivation a second message names the parameter.
        if (code != 0) {
            EXPECT_TRUE(logged("FATAL: landuse table code 1: some values could not be read\n"));
            if (c.key == "SR_cultivation") {
                EXPECT_TRUE(logged(
                    "FATAL: no valid value for parameter \"SR_cultivation\" for land use 1"));
            }
            continue;
        }
        const int value =
            c.key == "SR_cultivation" ? table[1].getSR_cultivation() : table[1].getParameterMask();
        EXPECT_EQ(value, c.expected) << c.key << " = " << c.value;
    }
}

TEST_F(LanduseTableTest, DynamicPhenology1) {
    Items extra = kPhenology1;
    // Six days instead of four, with -1 as the third, which is what makes getTStartIndex() return
    // 3.
    extra.emplace_back("JulDays", "1 60 -1 30 300 366");
    // The seven value lists must grow to six numbers along with JulDays; block() puts them in
    // place of the four-number lists.
    for (const char* key : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep"})
        extra.emplace_back(key, "1 2 3 4 5 6");
    ASSERT_EQ(read(block(5, "DynamicPhenology_1", extra), 1), 0) << console.str();
    const landuseentry& e = table[1];
    EXPECT_EQ(e.getMethod(), 3);
    EXPECT_EQ(e.getFixpointCount(), 6);
    EXPECT_EQ(e.getTStartIndex(), 3);
    // The shifted last day again: 366 - 366 = 0.
    EXPECT_EQ(e.getJulDay(0), 0);
    EXPECT_EQ(e.getFStar(), 250);
    EXPECT_EQ(e.getDP1_t1_dorm(), 32);
    EXPECT_EQ(e.getDP1_T_Bf(), 5);
    EXPECT_EQ(e.getJDReset_TStart(), 330);
    EXPECT_EQ(e.getMaxStartJDforDP1(), 160);
    // The start day is still -1 after reading, since the table supplies parameters and no season
    // start.
    EXPECT_EQ(e.getTStart(), -1);
}

TEST_F(LanduseTableTest, MissingPhenologyKeyIsNamed) {
    struct Case {
        std::string method;
        Items extra;
        std::string missing;
    };
    // The two offsets are left out on purpose: they are optional, so they cannot be the reason for
    // a refusal in the cases below.
    const Items dp2 = {{"DP2_t0_dorm", "280"}, {"DP2_t1_dorm", "40"}, {"DP2_T_Bf", "4"},
                       {"DP2_T_Bc", "3"},      {"DP2_Par_a", "300"},  {"DP2_Par_b", "-0.01"}};
    Items dp2All = kPhenology1;
    dp2All.insert(dp2All.end(), dp2.begin(), dp2.end());
    // Each case supplies the full set of keys for its method and names the one that is taken out
    // again, so one key is missing per read. DynamicPhenology_2 needs the kPhenology1 keys too, as
    // the JDReset_TStart case shows.
    const std::vector<Case> cases = {
        {"DynamicPhenology_1", kPhenology1, "F*"},
        {"DynamicPhenology_1", kPhenology1, "maxStartJDforDP1"},
        {"DynamicPhenology_2", dp2All, "DP2_Par_b"},
        {"DynamicPhenology_2", dp2All, "JDReset_TStart"},
    };
    for (const Case& c : cases) {
        console.str("");
        EXPECT_EQ(read(block(7, c.method, c.extra, {c.missing}), 1), 29) << c.missing;
        EXPECT_TRUE(logged("FATAL: parameter \"" + c.missing + "\" not found for land use 7"))
            << console.str();
        // The brace after the line break checks that the general message goes on with the text of
        // the block, starting at its opening brace.
        EXPECT_TRUE(logged("FATAL: landuse table code 7: some values could not be read\n{"));
    }
}

TEST_F(LanduseTableTest, DynamicPhenology2OffsetDefaults) {
    Items extra = kPhenology1;
    // DP2_Offset_2 is given and DP2_Offset_1 is not, so one read shows both the default of -3.4
    // with its notice and a given value that stays without one.
    const Items dp2 = {{"DP2_t0_dorm", "280"}, {"DP2_t1_dorm", "40"}, {"DP2_T_Bf", "4"},
                       {"DP2_T_Bc", "3"},      {"DP2_Par_a", "300"},  {"DP2_Par_b", "-0.01"},
                       {"DP2_Offset_2", "11"}};
    extra.insert(extra.end(), dp2.begin(), dp2.end());
    ASSERT_EQ(read(block(8, "DynamicPhenology_2", extra), 1), 0) << console.str();
    const landuseentry& e = table[1];
    EXPECT_EQ(e.getMethod(), 4);
    EXPECT_EQ(e.getDP2_Offset_1(), -3.4);
    EXPECT_EQ(e.getDP2_Offset_2(), 11);
    EXPECT_EQ(e.getDP2_t0_dorm(), 280);
    EXPECT_EQ(e.getDP2_Par_b(), -0.01);
    EXPECT_TRUE(
        logged("INFO: parameter \"DP2_Offset_1\" not found for land use 8; Using default "
               "of -3.4"))
        << console.str();
    // A notice for an offset that was given would mislead the user, so its absence is checked as
    // well.
    EXPECT_FALSE(logged("DP2_Offset_2\" not found"));
}

TEST_F(LanduseTableTest, DynamicPhenology3SampleDaysAndThresholds) {
    // This method accepts a block only if the first day is 1 and the last is 366. The thresholds
    // are a list like the others, with one number per day.
    Items extra = {{"DP1_t1_dorm", "1"},     {"DP1_T_Bf", "5"},
                   {"JDReset_TStart", "1"},  {"maxStartJDforDP1", "200"},
                   {"JulDays", "1 150 366"}, {"ForcingThreshold", "-1 400 -1"}};
    for (const char* key : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep"})
        extra.emplace_back(key, "1 2 3");
    ASSERT_EQ(read(block(9, "DynamicPhenology_3", extra), 1), 0) << console.str();
    EXPECT_EQ(table[1].getMethod(), 5);
    // Index 0 holds a copy of the last threshold, -1, so the 400 given second is found at index 2.
    EXPECT_EQ(table[1].ForcingThreshold, (std::vector<double>{-1, -1, 400, -1}));
    EXPECT_EQ(table[1].getForcingThreshold(2), 400);

    struct Case {
        std::string julDays, message;
    };
    const std::vector<Case> cases = {
        {"5 150 366",
         "FATAL: Error in Landuse Table (Code: 9): for Method DynamicPhenology_3 the first sample "
         "day (JulDay) must be 1 and not 5"},
        {"1 150 365",
         "FATAL: Error in Landuse Table (Code: 9): for Method DynamicPhenology_3 the last sample "
         "day (JulDay) must be 366 and not 365"},
    };
    for (const Case& c : cases) {
        console.str("");
        // Starts from the accepted block and changes the days alone. There are still three of
        // them, so the lists keep their right length and the day rule is what refuses the table.
        Items bad = extra;
        for (auto& item : bad)
            if (item.first == "JulDays") item.second = c.julDays;
        EXPECT_EQ(read(block(9, "DynamicPhenology_3", bad), 1), 29);
        EXPECT_TRUE(logged(c.message)) << console.str();
        // The specific message does not replace the general one: both are logged for the same
        // table.
        EXPECT_TRUE(logged("FATAL: landuse table code 9: some values could not be read"));
    }
}

TEST_F(LanduseTableTest, DynamicPhenology4AndItsLeafFallIndex) {
    Items extra = kPhenology1;
    // JulDays replaces the common list with four other days, so the common value lists still fit.
    // The -1 in second place gives the start index 2.
    const Items dp4 = {{"DP4_t0_dorm", "250"}, {"DP4_t1_dorm", "30"},
                       {"DP4_T0", "5"},        {"DP4_T1", "2"},
                       {"DP4_Par_a", "100"},   {"DP4_Par_b", "-20"},
                       {"DP4_T_xylstop", "7"}, {"DP4_t_xs1", "200"},
                       {"DP4_SPSLF", "3"},     {"JulDays", "100 -1 30 300"}};
    extra.insert(extra.end(), dp4.begin(), dp4.end());
    ASSERT_EQ(read(block(4, "DynamicPhenology_4", extra), 1), 0) << console.str();
    const landuseentry& e = table[1];
    EXPECT_EQ(e.getMethod(), 6);
    EXPECT_EQ(e.getTStartIndex(), 2);
    EXPECT_EQ(e.getDP4_t0_dorm(), 250);
    EXPECT_EQ(e.getDP4_Par_b(), -20);
    EXPECT_EQ(e.getDP4_t_xs1(), 200);
    EXPECT_EQ(e.getDP4_SPSLF(), 3);
    EXPECT_EQ(e.getFStar(), 250);

    // Reads the same block once more with -1 for DP4_SPSLF, which is refused although the key is
    // present and numeric.
    for (auto& item : extra)
        if (item.first == "DP4_SPSLF") item.second = "-1";
    console.str("");
    EXPECT_EQ(read(block(4, "DynamicPhenology_4", extra), 1), 29);
    EXPECT_TRUE(logged("DP4_SPSLF")) << console.str();
    EXPECT_TRUE(logged("FATAL: landuse table code 4: some values could not be read"));
}

TEST_F(LanduseTableTest, RefusedBlocks) {
    struct Case {
        const char* what;
        std::string text;
        int code;  // named in the message
    };
    // The block that breaks off at the end of the file is expected under code 1 although its text
    // says 2. The empty table below is reported under 1 as well, which in both cases is the place
    // of the class in the table. A line without "method" is taken for the one-line form and fails
    // there, because its numbers are missing.
    const std::vector<Case> cases = {
        {"required key missing", block(2, "VariableDayCount", {}, {"RootDist"}), 2},
        {"required list missing", block(2, "VariableDayCount", {}, {"AltDep"}), 2},
        {"list too short", block(2, "VariableDayCount", {{"Z0", "0.1 0.2 0.3"}}), 2},
        {"value without ;", "2 c method = VariableDayCount { RootDist = 1 }\n", 2},
        {"no fix points", block(2, "VariableDayCount", {{"JulDays", " "}}), 2},
        {"end of file inside the block", "2 c method = VariableDayCount {\n RootDist = 1;\n", 1},
        {"brace without method: one-line form", "2 c { RootDist = 1; }\n", 2},
    };
    for (const Case& c : cases) {
        console.str("");
        EXPECT_EQ(read(c.text, 1), 29) << c.what;
        EXPECT_TRUE(logged("FATAL: landuse table code " + std::to_string(c.code) +
                           ": some values could not be read\n"))
            << c.what << "\n"
            << console.str();
    }
    console.str("");
    EXPECT_EQ(read("", 1), 29);  // the class is missing
    EXPECT_TRUE(logged("FATAL: landuse table code 1: some values could not be read"));
}

TEST_F(LanduseTableTest, UnknownMethodKeyword) {
    // Calls the entry directly, without a table or a file. The keyword is passed separately from
    // the line, and the message repeats the whole line.
    landuseentry e(1);
    EXPECT_THROW(e.readBlockEntry(&diag, "1 a method = Other { }", "Other"), KorvoError);
    EXPECT_TRUE(logged("FATAL: landuse table method unknown 1 a method = Other { }"));
}

TEST_F(LanduseTableTest, OneLineEntry) {
    // code, name, albedo, 12 resistances, 4 days, 4 LAI, 4 Z0, 4 VCF, 4 root depths.
    const std::string line =
        "6 meadow 0.2 11 12 13 14 15 16 17 18 19 20 21 22 100 150 200 250 1 2 3 4 0.1 0.2 0.3 0.4 "
        "0.5 0.6 0.7 0.8 0.25 0.5 0.75 1.0";
    struct Case {
        int variant;
        std::string text;
        double rootDist, hReduDry;
    };
    // Variant 1 ends with the root depths and leaves RootDist and HReduDry at 0. Variant 2 expects
    // these two numbers at the end of the line.
    const std::vector<Case> cases = {{1, line + "\n", 0, 0}, {2, line + " 1.5 4.5\n", 1.5, 4.5}};
    for (const Case& c : cases) {
        ASSERT_EQ(read(c.text, 1, c.variant), 0) << console.str();
        const landuseentry& e = table[1];
        EXPECT_EQ(e.getCode(), 6);
        EXPECT_EQ(e.getName(), "meadow");
        EXPECT_EQ(e.getMethod(), 1);
        EXPECT_EQ(e.getFixpointCount(), 4);
        // The line has one albedo, which is repeated for the four fix points and index 0.
        EXPECT_EQ(e.Albedo, std::vector<double>(5, 0.2));
        // Twelve monthly values are framed by their neighbours across the turn of the year: index
        // 0 repeats the twelfth, 22, and index 13 the first, 11. The other lists have an extra
        // entry at the front alone.
        ASSERT_EQ(e.rsc.size(), 14u);
        EXPECT_EQ(e.rsc[0], 22);
        EXPECT_EQ(e.rsc[1], 11);
        EXPECT_EQ(e.rsc[12], 22);
        EXPECT_EQ(e.rsc[13], 11);
        // This form has no key for the interception resistance and takes over the monthly
        // resistances, where a block falls back to 20.
        EXPECT_EQ(e.rs_interception, e.rsc);
        EXPECT_EQ(e.rs_evaporation, std::vector<double>(14, 200));
        EXPECT_EQ(e.JulDays, (std::vector<int>{250 - 366, 100, 150, 200, 250}));
        EXPECT_EQ(e.LAI, (std::vector<double>{4, 1, 2, 3, 4}));
        EXPECT_EQ(e.Z0[0], 0.4);
        EXPECT_EQ(e.VCF[1], 0.5);
        EXPECT_EQ(e.RootDepth[0], 1.0);
        // AltDep is not on the line either, so these are fixed values, again with the last one
        // copied to index 0.
        EXPECT_EQ(e.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
        EXPECT_EQ(e.getTReduWet(), 0.95);
        EXPECT_EQ(e.getLimitReduWet(), 0);
        EXPECT_EQ(e.getRootDist(), c.rootDist);
        EXPECT_EQ(e.getHReduDry(), c.hReduDry);
        // These defaults differ from those of a block, which has 0 for the stop and -1 for the
        // reset and write days. SummaryEntry depends on the difference.
        EXPECT_EQ(e.getStopVegetationPeriodForBalance(), 1000);
        EXPECT_EQ(e.getJDVegetationResetForBalance(), 1);
        EXPECT_EQ(e.getJDVegetationWriteForBalance(), 0);
        EXPECT_EQ(e.getSR_cultivation(), 3);
        EXPECT_EQ(e.getSR_K_ST(), 10);
        EXPECT_EQ(e.nFactor, std::vector<double>(5, -1));
        EXPECT_EQ(e.SR_ResidCovrg, std::vector<double>(5, 0.01));
        EXPECT_EQ(e.getNfThawing(), -1);
    }
    EXPECT_EQ(read("6 meadow\n", 1), 29);
    EXPECT_TRUE(logged("FATAL: landuse table code 6: some values could not be read\n6 meadow"));
    // The line that variant 1 accepted above is two numbers short for variant 2 and is refused,
    // not filled up with zeros.
    EXPECT_EQ(read(line + "\n", 1, 2), 29);  // variant 2 needs RootDist and HReduDry
}

TEST_F(LanduseTableTest, SummaryEntry) {
    // Ends with two more numbers than the plain line needs, since read() uses variant 2 unless
    // told otherwise.
    const std::string oneLine =
        "1 meadow 0.2 11 12 13 14 15 16 17 18 19 20 21 22 100 150 200 250 1 2 3 4 0.1 0.2 0.3 0.4 "
        "0.5 0.6 0.7 0.8 0.25 0.5 0.75 1.0 1 1\n";
    struct Case {
        const char* what;
        std::string body;
        int count, reset, write;
    };
    // Days that were not given, -1, do not count: in the second case the reset day 90 comes from
    // class 2 alone, while the write day is 300 out of 300 and 250. Without any given day the
    // summary falls back to 1 and 365. In the last case the reset day 1 of the one-line class
    // stands against the later 90, and its write day 0 does not displace 365.
    const std::vector<Case> cases = {
        {"no classes", "", 0, 1, 365},
        {"two blocks",
         block(1, "VariableDayCount", {{"JDVegetationWriteForBalance", "300"}}) +
             block(2, "VariableDayCount",
                   {{"JDVegetationWriteForBalance", "250"}, {"JDVegetationResetForBalance", "90"}}),
         2, 90, 300},
        {"no days given", block(1, "VariableDayCount") + block(2, "VariableDayCount"), 2, 1, 365},
        {"one-line class first",
         oneLine + block(2, "VariableDayCount", {{"JDVegetationResetForBalance", "90"}}), 2, 1,
         365},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read(c.body, c.count), 0) << c.what << console.str();
        // The code of entry 0 is the number of classes, not a land-use code.
        EXPECT_EQ(table[0].getCode(), c.count) << c.what;
        EXPECT_EQ(table[0].getJDVegetationResetForBalance(), c.reset) << c.what;
        EXPECT_EQ(table[0].getJDVegetationWriteForBalance(), c.write) << c.what;
        for (int i = 1; i <= c.count; ++i) EXPECT_EQ(table[i].getCode(), i);
    }
}

}  // namespace
