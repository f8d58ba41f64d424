// Rule sections: reading, column choice by day of year, activity by weekday and hour,
// and the table lookup (normal and indexed by flow).
#include "routing/ruletable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/diagstream.h"
#include "support/testsupport.h"

namespace {

// Fixture that writes a control text to a temporary directory, reads one rule section from it and
// catches the messages in console. One handle is kept at a time: read() leaves it open in file and
// the destructor closes the last one, so a test that reads again must close the earlier handle
// itself.
class RuleSection : public ::testing::Test {
  protected:
    RuleSection() : diag(console, dir.file("diag.xml"), 4) {}
    ~RuleSection() override {
        if (file) std::fclose(file);
    }
    // The handle goes into the member before the table is read, so it can still be closed when the
    // read stops with an error.
    RuleTable read(const std::string& control, const std::string& section) {
        testsupport::writeFile(dir.file("control.ctl"), control);
        file = std::fopen(dir.file("control.ctl").c_str(), "r");
        RuleTable table;
        table.read(file, section, &diag);
        return table;
    }
    int codeReading(const std::string& control, const std::string& section) {
        return testsupport::codeOf([&] { read(control, section); });
    }

    // dir and console must stay declared before diag: members are built in declaration order, and
    // the constructor hands both to diag.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::FILE* file = nullptr;
};

// The header "3 100 200" announces three rows and two columns with days 100 and 200; each row is a
// key followed by one value per column. The line without a key must be passed over, and the
// TargetCap behind the empty line belongs to [next], so it must not replace 25 and -1.
const std::string kTwoColumns =
    "[other]\n1 2 3\n"
    "[abstraction_rule_reservoir_2]\n"
    "3 100 200\n"
    "0 0 0\n"
    "100 10 20\n"
    "200 30 60\n"
    "TargetCap = 25 -1\n"
    "a line without key\n"
    "WeekDays = 12345 67\n"
    "start_hour = 8 0\n"
    "stop_hour = 17 24\n"
    "\n"
    "[next]\n"
    "TargetCap = 1 1\n";

TEST_F(RuleSection, ReadsTableKeysAndSlopesUpToTheEmptyLine) {
    const RuleTable t = read(kTwoColumns, "[abstraction_rule_reservoir_2]");
    ASSERT_EQ(t.N, 3);
    ASSERT_EQ(t.m, 2);
    EXPECT_EQ(t.day[1], 100);
    EXPECT_EQ(t.day[2], 200);
    EXPECT_DOUBLE_EQ(t.key[3], 200);
    EXPECT_DOUBLE_EQ(t.value(2, 3), 60);
    EXPECT_DOUBLE_EQ(t.TargetCap[1], 25);
    EXPECT_DOUBLE_EQ(t.TargetCap[2], -1);
    EXPECT_EQ(t.WeekDays[1], 12345);
    EXPECT_EQ(t.stop_hour[2], 24);
    EXPECT_FALSE(t.indexedByFlow);
    // Slope of column 2 between rows 2 and 3: (60 - 20) / (200 - 100); the last row 0.
    EXPECT_DOUBLE_EQ(t.slopes[t.index(2, 2)], 0.4);
    EXPECT_DOUBLE_EQ(t.slopes[t.index(2, 3)], 0.0);
}

// The text ends without a line break, so the last key must still be taken when the file ends in
// the middle of its line.
TEST_F(RuleSection, NAloneGivesOneColumnAndTheFileEndEndsTheSection) {
    const RuleTable t =
        read("[abstraction_rule_abstraction_1]\n2\n0 0\n10 5\nTableIndex = Flow\nTargetCap = 3",
             "[abstraction_rule_abstraction_1]");
    EXPECT_EQ(t.m, 1);
    EXPECT_EQ(t.day[1], 1);
    EXPECT_TRUE(t.indexedByFlow);
    EXPECT_DOUBLE_EQ(t.TargetCap[1], 3);
    // Keys absent from the section leave -1 in their columns.
    EXPECT_EQ(t.WeekDays[1], -1);
    EXPECT_EQ(t.start_hour[1], -1);
}

TEST_F(RuleSection, MalformedSectionsStopWithCode34NamingTheLine) {
    struct Case {
        const char* what;
        std::string control;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"missing section", "[abstraction_rule_reservoir_1]\n1\n0 0\n",
         "section [abstraction_rule_reservoir_3] not found in control file"},
        {"table cut by the end of the file", "[abstraction_rule_reservoir_3]\n3 1 100\n0 0 0\n",
         "line 3 after the section line"},
        {"table row short of numbers", "[abstraction_rule_reservoir_3]\n2 1 100\n0 0 0\n5 1\n\n",
         "table row 2 needs 3 numbers"},
        {"days not increasing", "[abstraction_rule_reservoir_3]\n1 100 100\n0 0 0\n\n",
         "the column days must increase strictly"},
        {"key line short of values",
         "[abstraction_rule_reservoir_3]\n1 1 100\n0 0 0\nTargetCap = 5\n\n",
         "TargetCap needs 2 values"},
        {"no header", "[abstraction_rule_reservoir_3]\nrows\n", "the header needs"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that a message from the case before cannot satisfy the search.
        console.str("");
        EXPECT_EQ(codeReading(c.control, "[abstraction_rule_reservoir_3]"), 34) << c.what;
        EXPECT_NE(console.str().find(c.shown), std::string::npos) << c.what << console.str();
        // The message for a missing section already has the name in its expected text; the others
        // must give it besides their own wording.
        if (std::string(c.what) != "missing section") {
            EXPECT_NE(console.str().find("[abstraction_rule_reservoir_3]"), std::string::npos);
        }
        // The failed read left its handle open. The null keeps the destructor from closing it a
        // second time.
        std::fclose(file);
        file = nullptr;
    }
}

TEST(RuleColumnChoice, DayOfYearPicksAndWeighsTheColumns) {
    RuleTable t;
    t.m = 3;
    // Columns count from 1; entry 0 is filler.
    t.day = {0, 100, 200, 300};
    // w is the share of column c, and column c - 1 gets 1 - w. On 31 December w is 1.65, so column
    // 2 enters with -0.65.
    struct Case {
        int month, day, c;
        double w;
        bool single;
    };
    // Day of year without leap days: 10 April = 90 + 10 = 100; 19 July = 181 + 19 = 200;
    // 31 December = 365.
    const std::vector<Case> cases = {
        {1, 5, 1, 1.0, true},                     // before the first day: the first column alone
        {4, 10, 1, 1.0, true},                    // on the first day
        {5, 30, 2, (150.0 - 100) / 100, false},   // 30 May = 120 + 30 = 150
        {7, 19, 2, 1.0, false},                   // on the second day
        {12, 31, 3, (365.0 - 200) / 100, false},  // past the last: extrapolated
        {3, 1, 1, 1.0, true},                     // 59 + 1 = 60, February has 28 days
    };
    for (const Case& c : cases) {
        const RuleColumn col = t.column(c.month, c.day);
        EXPECT_EQ(col.c, c.c) << c.month << "/" << c.day;
        EXPECT_DOUBLE_EQ(col.w, c.w) << c.month << "/" << c.day;
        EXPECT_EQ(col.single, c.single) << c.month << "/" << c.day;
    }
    // With one column there is no neighbour to extrapolate from, even on day 365, far behind its
    // day 100.
    t.m = 1;
    EXPECT_TRUE(t.column(12, 31).single);
}

TEST(RuleActivity, WeekdayIsTakenAtTheHourBefore) {
    struct Case {
        // Weekdays run from 1 for Monday to 7 for Sunday. Hour 24 of 3 March and hour 0 of 4 March
        // are the same midnight and both still count as Sunday; hour 1 is the first of Monday.
        int year, month, day, hour, weekday;
    };
    // 1 January 2024 was a Monday, 3 March 2024 a Sunday, 29 February 2024 a Thursday.
    const std::vector<Case> cases = {
        {2024, 3, 3, 24, 7}, {2024, 3, 4, 0, 7},  {2024, 3, 4, 1, 1},
        {2024, 1, 1, 12, 1}, {2024, 2, 29, 5, 4}, {2023, 12, 31, 23, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuleTable::weekdayBefore(c.year, c.month, c.day, c.hour), c.weekday)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour;
}

TEST(RuleActivity, WeekdaysAndHourWindow) {
    RuleTable t;
    t.m = 3;
    // Each digit is a weekday, so 12345 admits Monday to Friday; -1 sets no limit.
    t.WeekDays = {0, -1, 12345, 67};
    t.start_hour = {0, -1, 8, -1};
    t.stop_hour = {0, -1, 17, -1};
    struct Case {
        int c, year, month, day, hour;
        bool active;
    };
    // 9 March 2024 is a Saturday, which 67 admits, so the last case is inactive through its
    // missing hours alone.
    const std::vector<Case> cases = {
        {1, 2024, 3, 9, 3, true},    // no weekdays: always
        {1, 0, 0, 0, 0, false},      // start-up pass: never
        {2, 2024, 3, 4, 10, true},   // Monday 10 h
        {2, 2024, 3, 4, 8, true},    // the window includes its ends
        {2, 2024, 3, 4, 18, false},  // after the window
        {2, 2024, 3, 9, 10, false},  // Saturday
        {3, 2024, 3, 9, 10, false},  // weekdays without hours: never active
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.active(c.c, c.year, c.month, c.day, c.hour), c.active)
            << "column " << c.c << " " << c.day << " " << c.hour;
}

class RuleLookup : public RuleSection {};

TEST_F(RuleLookup, InterpolatesAlongTheKeyOrAlongTheValues) {
    const RuleTable normal =
        read("[abstraction_rule_reservoir_1]\n3 100 200\n0 0 0\n100 10 20\n200 30 60\n\n",
             "[abstraction_rule_reservoir_1]");
    // One column alone, against an even blend of columns 2 and 1.
    const RuleColumn first{1, 1, true};
    const RuleColumn half{2, 0.5, false};
    EXPECT_DOUBLE_EQ(normal.lookup(0, first), 0);  // at the first key: nothing
    EXPECT_DOUBLE_EQ(normal.lookup(-5, first), 0);
    EXPECT_DOUBLE_EQ(normal.lookup(50, first), 5);
    // Between keys 100 and 200: 10 + (30 - 10) / 100 * 50 = 20.
    EXPECT_DOUBLE_EQ(normal.lookup(150, first), 20);
    // Half of column 2 (20 + 0.4 * 50 = 40) and half of column 1 (10 + 0.2 * 50 = 20).
    EXPECT_DOUBLE_EQ(normal.lookup(150, half), 30);
    // The next read() overwrites file, so this handle has to be closed first.
    std::fclose(file);
    file = nullptr;

    // Indexed by flow: the key is the outflow, the column the volume.
    const RuleTable flow =
        read("[abstraction_rule_reservoir_1]\n3\n0 0\n10 100\n30 200\nTableIndex = byFlow\n",
             "[abstraction_rule_reservoir_1]");
    // Checked first because the values below depend on it: read as a key, 50 would lie above the
    // last key, 30.
    ASSERT_TRUE(flow.indexedByFlow);
    // The volume is searched in the column and the key is interpolated: 50 lies halfway between 0
    // and 100, giving 5 between keys 0 and 10. Likewise 150 gives 10 + 0.5 * 20 = 20.
    EXPECT_DOUBLE_EQ(flow.lookup(50, first), 5);
    EXPECT_DOUBLE_EQ(flow.lookup(150, first), 20);
    EXPECT_DOUBLE_EQ(flow.lookup(0, first), 0);
}

}  // namespace
