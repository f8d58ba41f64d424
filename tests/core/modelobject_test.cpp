// Control-file section search and value reading, the running statistic and string helpers.
#include "core/modelobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <sstream>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/modeldate.h"
#include "support/testsupport.h"

namespace {

using testsupport::codeOf;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs a modelobject on a control file written from a string and reads its messages back from a
// string stream. findSection places controlFile behind a header line, and readValue or
// readTwoValues then take one line per call from there, handing the remainder back in rest; a
// section must therefore be found before its values are read. Failures arrive as error codes
// through codeOf. The date and string helper tests need no control file.
class ModelObjectTest : public ::testing::Test {
  protected:
    ModelObjectTest() : diag(console, dir.file("diag.xml"), 4) {}

    modelobject& objectFor(const std::string& controlText) {
        // The file is written before the object is built on its path. A second call replaces the
        // object, so a reference from an earlier call is no longer valid.
        writeFile(dir.file("run.ctl"), controlText);
        object = std::make_unique<modelobject>(&diag, dir.file("run.ctl"), 1, 0, "", "",
                                               PartitionArrays{}, 0, nullptr);
        // Error messages end with this name, which the tests look for as "testernot found!".
        object->name = "tester";
        return *object;
    }

    // The order of the members matters: diag is built from dir and console, and object, which
    // holds a pointer to diag, is destroyed first.
    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<modelobject> object;
};

TEST_F(ModelObjectTest, FindSectionComparesFirstWordOnly) {
    // In the first line [a] is the second word and must not match; otherwise the next value read
    // would be the text "[a]" instead of 12.
    modelobject& o = objectFor("x [a]\n[a] comment\n12 value\n[last]");
    EXPECT_TRUE(o.findSection("[a]", false));
    int value = 0;
    std::string rest;
    o.readValue(o.controlFile, value, "value", rest);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(rest, " value");
    // A header on the last line without a line end is not found.
    EXPECT_FALSE(o.findSection("[last]", false));
    EXPECT_FALSE(o.findSection("[missing]", false));
}

// An empty header is found before the first line, without reading a line: no line's first
// word is empty.
TEST_F(ModelObjectTest, EmptyHeaderIsFoundAtTheTop) {
    modelobject& o = objectFor("7 first\n[a]\n8 second\n");
    // Moves the position behind [a] first. The value 7 below then shows that the search for an
    // empty header goes back to the top; without that, 8 would be read.
    ASSERT_TRUE(o.findSection("[a]", true));
    EXPECT_TRUE(o.findSection("", false));
    int value = 0;
    std::string rest;
    o.readValue(o.controlFile, value, "value", rest);
    EXPECT_EQ(value, 7);
}

TEST_F(ModelObjectTest, MandatorySectionMissingIs17) {
    modelobject& o = objectFor("[a]\n");
    EXPECT_EQ(codeOf([&] { o.findSection("[b]", true); }), 17);
    EXPECT_NE(console.str().find("error in control file, [b]; (EOF)not found!"), std::string::npos);
}

TEST_F(ModelObjectTest, ReadValueTypesAndErrors) {
    modelobject& o = objectFor("[s]\n2.5e1 a double\n-7 an int\nword text\nabc bad\n");
    ASSERT_TRUE(o.findSection("[s]", true));
    double d = 0;
    int i = 0;
    std::string w, rest;
    o.readValue(o.controlFile, d, "d", rest);
    o.readValue(o.controlFile, i, "i", rest);
    o.readValue(o.controlFile, w, "w", rest);
    EXPECT_EQ(d, 25.0);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(w, "word");
    // "abc" is no integer, so the read ends with code 17, and the description passed in appears in
    // the message.
    EXPECT_EQ(codeOf([&] { o.readValue(o.controlFile, i, "number of things", rest); }), 17);
    EXPECT_NE(console.str().find("--> In ."), std::string::npos);
    EXPECT_NE(console.str().find("error in control file, number of things; testernot found!"),
              std::string::npos);
}

TEST_F(ModelObjectTest, ReadTwoValues) {
    modelobject& o = objectFor("[s]\n3 4.5 rest of line\n1 x\n");
    ASSERT_TRUE(o.findSection("[s]", true));
    int a = 0;
    double b = 0;
    std::string rest;
    EXPECT_EQ(o.readTwoValues(o.controlFile, a, b, "pair", rest), 2);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4.5);
    // The second line has a number and then "x"; one readable value of the two is not enough.
    EXPECT_EQ(codeOf([&] { o.readTwoValues(o.controlFile, a, b, "pair", rest); }), 17);
}

TEST_F(ModelObjectTest, RunningStatistic) {
    modelobject& o = objectFor("");
    o.resetStatistics(0);
    for (double v : {2.0, 7.0, 5.0}) o.addToStatistics(v, 1);
    double n, lo, hi, sum, mean, sd;
    o.getStatistics(&n, &lo, &hi, &sum, &mean, &sd);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 7);
    EXPECT_EQ(sum, 14);
    EXPECT_NEAR(mean, 14.0 / 3.0, 1e-12);
    // Squares sum to 78 and 14 * 14 / 3 is 65.33; the rest divided by n - 1 = 2 gives 6.33, a
    // deviation of about 2.52.
    EXPECT_NEAR(sd, std::sqrt((4 + 49 + 25 - 14.0 * 14.0 / 3.0) / 2.0), 1e-12);
    o.resetStatistics(-9999);
    // A single value is both minimum and maximum, whatever its weight. Its deviation is undefined,
    // so the value given to resetStatistics comes back instead.
    o.addToStatistics(3, 0.5);
    o.getStatistics(&n, &lo, &hi, &sum, &mean, &sd);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(sd, -9999);
    o.resetStatistics(-9999);
    o.addToStatistics(-9999, 1);  // not above threshold + 1
    o.getStatistics(&n, &lo, &hi, &sum, &mean, &sd);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(mean, -9999);
}

TEST_F(ModelObjectTest, DateKeyAndLinearInterpolation) {
    modelobject& o = objectFor("");
    EXPECT_LT(constants::dateKey(2020, 12, 31, 24), constants::dateKey(2021, 1, 1, 1));
    // A date held as ModelDate has the same key and orders the same way.
    const ModelDate lastHour{24, 31, 12, 2020}, firstHour{1, 1, 1, 2021};
    // ModelDate lists hour, day, month, year, the reverse of the argument order of dateKey.
    EXPECT_EQ(lastHour.key(), constants::dateKey(2020, 12, 31, 24));
    EXPECT_LT(lastHour.key(), firstHour.key());
    EXPECT_EQ(ModelDate::all(-1), (ModelDate{-1, -1, -1, -1}));
    // Both points have the same abscissa, so there is no slope to divide by and the first ordinate
    // is returned.
    EXPECT_EQ(o.interpolateLinear(1, 10, 1, 20, 5), 10);
    EXPECT_EQ(o.interpolateLinear(0, 0, 10, 100, 2.5), 25);
}

// The day number, which keeps values of a day for its later steps: one for all hours of a
// day, another for every other day (neighbouring days, month and year ends, the first and
// last years), and -1 for what is no calendar day.
TEST(ModelDate, DayNumberIsOnePerDay) {
    const ModelDate days[] = {
        {1, 1, 1, 2024}, {1, 2, 1, 2024},   {1, 31, 1, 2024},   {1, 1, 2, 2024},   {1, 29, 2, 2024},
        {1, 1, 3, 2024}, {1, 31, 12, 2023}, {1, 1, 1, 2025},    {1, 31, 12, 2024}, {1, 1, 1, -9999},
        {1, 31, 12, -1}, {1, 1, 1, 0},      {1, 31, 12, 99999}, {1, 30, 12, 99999}};
    for (size_t i = 0; i < std::size(days); ++i) {
        const int n = days[i].dayNumber();
        EXPECT_GE(n, 0) << i;
        // Hour 24 still belongs to its own day and does not roll over to the next.
        for (long hour : {0L, 12L, 24L}) {
            ModelDate later = days[i];
            later.hour = hour;
            EXPECT_EQ(later.dayNumber(), n) << i << " at hour " << hour;
        }
        for (size_t j = 0; j < i; ++j) EXPECT_NE(days[j].dayNumber(), n) << j << " and " << i;
    }
    // Each limit is passed by one: days 0 and 32, months 0 and 13, years -10000 and 100000, where
    // -9999 and 99999 are still valid above.
    const ModelDate outside[] = {{1, 0, 1, 2024},    {1, 32, 1, 2024},     {1, 1, 0, 2024},
                                 {1, 1, 13, 2024},   {1, 1, 1, -10000},    {1, 1, 1, 100000},
                                 ModelDate::all(-1), ModelDate::all(-9999)};
    for (const ModelDate& d : outside)
        EXPECT_EQ(d.dayNumber(), -1) << d.day << "." << d.month << "." << d.year;
}

TEST(StringHelpers, SplitString) {
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> tokens;
    };
    // Each character of the delimiter string separates, and runs of them yield no empty tokens.
    // Quotes stay in the token and protect blanks inside; an escaped quote does not close them,
    // and an unclosed one runs to the end.
    const Case cases[] = {
        {"a, b;;c", ", ;", {"a", "b", "c"}},
        {" ;, ", ", ;", {}},
        {"x \"a b\" y", " ", {"x", "\"a b\"", "y"}},
        {"x \"a\\\"b\" y", " ", {"x", "\"a\\\"b\"", "y"}},
        {"x \"open", " ", {"x", "\"open"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list;
        EXPECT_EQ(splitString(c.text, c.delimiters, list), c.tokens.size()) << c.text;
        EXPECT_EQ(list, c.tokens) << c.text;
    }
}

TEST(StringHelpers, SubstringsAndDirectories) {
    EXPECT_EQ(substringPosition("abc", "a"), 0u);
    // A missing substring also gives 0, the same result as a match at the start.
    EXPECT_EQ(substringPosition("abc", "z"), 0u);
    EXPECT_EQ(substringPosition("abc", "c"), 2u);
    std::string s = "abcdef";
    // Start 1 and argument 2 keep positions 1 to 3, one character more than the argument. A
    // negative start leaves the string as it is.
    cutSubstring(s, 1, 2);
    EXPECT_EQ(s, "bcd");
    s = "abc";
    cutSubstring(s, -1, 2);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(addDirectory("out/", "a.asc"), "out/a.asc");
    // Paths beginning with "/" or "~" are already complete and get no directory in front.
    EXPECT_EQ(addDirectory("out/", "/abs/a.asc"), "/abs/a.asc");
    EXPECT_EQ(addDirectory("out/", "~/a.asc"), "~/a.asc");
    EXPECT_EQ(addDirectory("", "a.asc"), "a.asc");
}

}  // namespace
