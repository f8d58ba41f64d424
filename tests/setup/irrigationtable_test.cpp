// The irrigation table: switch, entry forms and the schedule clauses with their dates.
#include "setup/irrigationtable.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "setupfixture.h"

namespace {

using setuptest::ReaderTest;

// Checks how the irrigation sections of a control file become table entries, and which code and
// message a faulty entry gives. Each test builds a text, mostly with tableText, and passes it
// through readTable, which makes a new reader, sets the month lengths for a year and reads the
// table. Schedule clauses are compared as lists of month, day and amount, which datesOf collects
// from the entry. The later tests cover the entry forms, the switch and the errors, where the
// message has to name the position of the entry.
struct Dated {
    long month, day;
    double amount;
    // Amounts may come from an interpolation, so they are compared with a tolerance; month and day
    // must match exactly.
    bool operator==(const Dated& o) const {
        return month == o.month && day == o.day && std::abs(amount - o.amount) < 1e-12;
    }
};

// Lets a failed comparison print a date in the form 5/8:20.
std::ostream& operator<<(std::ostream& out, const Dated& d) {
    return out << d.month << "/" << d.day << ":" << d.amount;
}

// The arrays of an entry are filled from index 1 to tabcnt, so index 0 is left out.
std::vector<Dated> datesOf(const irrigationentry& e) {
    std::vector<Dated> out;
    for (int k = 1; k <= e.tabcnt; ++k) out.push_back({e.month[k], e.day[k], e.amount[k]});
    return out;
}

// The count is passed separately from the entries, so a test can announce more entries than the
// text holds.
std::string tableText(const std::string& entries, int count) {
    return "[irrigation]\n1 irrigation on\n[irrigation_table]\n" + std::to_string(count) +
           " entries\n" + entries;
}

class IrrigationTableTest : public ReaderTest {
  protected:
    // The year has to be set before the read, because the reader turns schedules into dates while
    // reading and needs the length of February. Returns 0 on success, otherwise the error code.
    int readTable(const std::string& text, long year = 2023) {
        defaultini& r = readerFor(text);
        r.setMonthTableForYear(year);
        return codeOf([&] { r.readIrrigationTable(2); });
    }
    // Valid only after a successful read; position 0 holds the number of entries in its code, and
    // the entries themselves start at 1.
    const irrigationentry& entry(int i) const { return reader->irrigationTable[i]; }
};

// One clause text with the dates it must yield; the default year 2023 has no 29 February.
struct ScheduleCase {
    const char* name;
    std::string clauses;
    std::vector<Dated> dates;
    long year = 2023;
};

// Used by gtest to show a parameter by its name instead of its raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class Schedules : public IrrigationTableTest, public ::testing::WithParamInterface<ScheduleCase> {};

// The clause follows a fixed start of the entry with code 5 and method 2. Several clauses of one
// entry, separated by semicolons, end up in one list, so tabcnt is their total.
TEST_P(Schedules, GiveTheDatesAndAmounts) {
    const ScheduleCase& c = GetParam();
    ASSERT_EQ(readTable(tableText("5 field 2 1 20 3.45 " + c.clauses + "\n", 1), c.year), 0)
        << console.str();
    EXPECT_EQ(entry(1).code, 5);
    EXPECT_EQ(entry(1).method, 2);
    EXPECT_EQ(entry(1).tabcnt, static_cast<int>(c.dates.size()));
    EXPECT_EQ(datesOf(entry(1)), c.dates);
}

// Amounts are spread over the dates that occur, not over the days: 5/1 to 5/20 every 7 days gives
// 5/1, 5/8 and 5/15, as 5/22 is too late, and the amounts rise by (30 - 10) / 2 to 10, 20 and 30.
// The last date thus gets the full end amount, and a single date gets it at once, as 5/28 with 30.
// The end date itself counts. Days and months out of range are clamped first, so 4/31 becomes 4/30
// and 13/40 becomes 12/31. From 1/31, 40 days lead over the 28 days of February to 3/12.
INSTANTIATE_TEST_SUITE_P(
    Cases, Schedules,
    ::testing::Values(
        ScheduleCase{"interpolated",
                     "starting from 5 1 with 10 mm to 5 20 with 30 mm every 7 day",
                     {{5, 1, 10}, {5, 8, 20}, {5, 15, 30}}},
        ScheduleCase{"endOnLastDate",
                     "starting from 5 25 with 10 mm to 6 1 with 30 mm every 7 day",
                     {{5, 25, 10}, {6, 1, 30}}},
        ScheduleCase{"singleDate",
                     "starting from 5 28 with 10 mm to 6 1 with 30 mm every 7 day",
                     {{5, 28, 30}}},
        ScheduleCase{"yearEnd",
                     "starting from 12 20 with 5 mm to 1 10 with 5 mm every 10 day",
                     {{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}},
        ScheduleCase{"repeated",
                     "starting from 6 1 with 25 mm 3 times every 10 days",
                     {{6, 1, 25}, {6, 11, 25}, {6, 21, 25}}},
        ScheduleCase{"twoClauses",
                     "starting from 5 1 with 10 mm to 5 8 with 20 mm every 7 day; starting from "
                     "7 1 with 4 mm to 7 3 with 8 mm every 1 day",
                     {{5, 1, 10}, {5, 8, 20}, {7, 1, 4}, {7, 2, 6}, {7, 3, 8}}},
        ScheduleCase{"clampedDays",
                     "starting from 4 31 with 10 mm 2 times every 5 days",
                     {{4, 30, 10}, {5, 5, 10}}},
        ScheduleCase{"clampedMonths",
                     "starting from 0 5 with 1 mm 1 times every 1 days; starting from 13 40 with "
                     "2 mm 1 times every 1 days",
                     {{1, 5, 1}, {12, 31, 2}}},
        ScheduleCase{"noLeapDay",
                     "starting from 2 25 with 10 mm 2 times every 7 days",
                     {{2, 25, 10}, {3, 4, 10}},
                     2023},
        ScheduleCase{"leapDay",
                     "starting from 2 25 with 10 mm 3 times every 4 days",
                     {{2, 25, 10}, {2, 29, 10}, {3, 4, 10}},
                     2024},
        ScheduleCase{"leapDayToEnd",
                     "starting from 2 20 with 10 mm to 3 1 with 10 mm every 9 day",
                     {{2, 20, 10}, {2, 29, 10}},
                     2024},
        // Steps longer than a month carry as many months as needed.
        ScheduleCase{"longStep",
                     "starting from 1 31 with 10 mm 2 times every 40 days",
                     {{1, 31, 10}, {3, 12, 10}}},
        // A step that jumps over the end date ends the clause.
        ScheduleCase{"stepBeyondEndMonth",
                     "starting from 5 1 with 10 mm to 6 10 with 20 mm every 100 day",
                     {{5, 1, 20}}},
        ScheduleCase{"stepIntoNextMonth",
                     "starting from 6 25 with 10 mm to 6 30 with 20 mm every 10 day",
                     {{6, 25, 20}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Method 1 lists its dates after a count and may run over several lines, method 4 takes the ratio,
// and method 3 takes the two psi values.
TEST_F(IrrigationTableTest, EntryForms) {
    ASSERT_EQ(readTable(tableText("1 tab 1 0 20 3.45 2 5 1 10\n 6 1 20.5\n"
                                  "7 etr 4 2 0.6 99 99\n"
                                  "9 psi 3 1 15 2.5\n",
                                  3)),
              0)
        << console.str();
    EXPECT_EQ(reader->irrigationSwitch, 1);
    // Entry 0 carries the number of entries, here 3.
    EXPECT_EQ(entry(0).code, 3);
    EXPECT_EQ(entry(1).name, "tab");
    EXPECT_EQ(entry(1).tabcnt, 2);
    EXPECT_EQ(datesOf(entry(1)), (std::vector<Dated>{{5, 1, 10}, {6, 1, 20.5}}));
    EXPECT_EQ(entry(2).code, 7);
    EXPECT_EQ(entry(2).origin, 2);
    EXPECT_EQ(entry(2).minETRtoETP, 0.6);
    // The 99 99 behind the ratio is not taken over: the entry shows 20 and 3.45, and the next
    // entry still starts at its own line.
    EXPECT_EQ(entry(2).psi_dry, 20);
    EXPECT_EQ(entry(2).psi_wet, 3.45);
    EXPECT_EQ(entry(3).code, 9);
    EXPECT_EQ(entry(3).psi_dry, 15);
    EXPECT_EQ(entry(3).psi_wet, 2.5);
    EXPECT_EQ(entry(3).tabcnt, 0);
}

// A switch of 0 and a missing switch section both succeed and leave the table null. With the
// switch on, the table section is required and its absence gives 17.
TEST_F(IrrigationTableTest, SwitchOffReadsNoTable) {
    ASSERT_EQ(readTable("[irrigation]\n0 off\n"), 0);
    EXPECT_EQ(reader->irrigationTable, nullptr);
    readerFor("no sections at all\n");
    EXPECT_EQ(codeOf([&] { reader->readIrrigationTable(1); }), 0);
    EXPECT_EQ(reader->irrigationTable, nullptr);
    EXPECT_EQ(readTable("[irrigation]\n1 on\n"), 17);
}

// All these faults share code 29, so the message has to tell which field failed. The number in it
// is the position in the table, not the code of the entry: the lines start with code 3 but are
// reported as 1.
TEST_F(IrrigationTableTest, EntryErrors) {
    // The value 4294967297 is 2^32 + 1, whose low 32 bits are 1. Cut to an int it would pass as a
    // valid method or count, so it has to be refused as unreadable.
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"x name 1 1 20 3\n",
         "for irrigation code 1: code, name, method, or origin could not "
         "be read correctly\n"},
        {"3 et 4 1 abc\n", "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"3 p 3 1 20 x\n",
         "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
        {"3 t 1 1 20 3 x\n", "for irrigation code 1: tabcnt could not be read correctly\n"},
        // Numbers beyond the int range (4294967297 once read as 1).
        {"3 t 4294967297 1 20 3\n",
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"3 t 1 1 20 3 4294967297\n",
         "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"3 t 1 1 20 3 2 5 1 10 6 x 4\n",
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
    };
    for (const auto& [line, message] : cases) {
        // Clears the captured output, so that a message from the case before cannot satisfy this
        // check.
        console.str("");
        EXPECT_EQ(readTable(tableText(line, 1)), 29) << line;
        EXPECT_TRUE(logged(message)) << line << console.str();
    }
    // The second entry is the one reported.
    console.str("");
    // Two entries are announced and one is given, so the read fails on the second at the end of
    // the text.
    EXPECT_EQ(readTable(tableText("3 psi 3 1 20 3\n", 2)), 29);
    EXPECT_TRUE(logged("for irrigation code 2: code, name"));
}

// Each clause breaks one rule of the grammar or a lower limit of 1 for step and count. They all
// end in the same general message, which names position 1 although the entry has code 4.
TEST_F(IrrigationTableTest, ScheduleRuleErrors) {
    const std::vector<std::string> clauses = {
        "every 7 days",                                                 // no "starting from"
        "starting from 5 1 with 10 mm to 5 20 with 30 mm every 0 day",  // step below 1
        "starting from 5 1 with 10 mm 0 times every 3 days",            // count below 1
        "starting from 5 1 with 10 mm -2 times every 3 days",
        "starting from 5 1 with 10 mm 2 times every -3 days",
        "starting from 5 with 10 mm 2 times every 3 days",  // day missing
        "starting from 5 1 at 10 mm 2 times every 3 days",  // no "with"
        "starting from 5 1 with 10 mm to 5 20 with 30 mm",  // no "every"
        "starting from 5 1 with 10 mm 2 times",
    };
    for (const std::string& c : clauses) {
        console.str("");
        EXPECT_EQ(readTable(tableText("4 s 2 1 20 3.45 " + c + "\n", 1)), 29) << c;
        EXPECT_TRUE(
            logged("irrigation description for irrigation type 1 is wrong there are 4 "
                   "possible ways to define irrigation rules:\ntwo schedule variants:"))
            << c;
    }
    console.str("");
    EXPECT_EQ(
        readTable(tableText("4 s 2 1 20 3.45 starting from 5 1 with 10 mm every 3 days\n", 1)), 29);
    // With neither keyword the reader cannot tell the end-date form from the repeat form, and a
    // message of its own says so.
    EXPECT_TRUE(logged("none of the keywords \"to\" or \"times\" could be found!\n"));
}

}  // namespace
