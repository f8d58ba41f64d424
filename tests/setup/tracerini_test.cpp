// Tracer descriptions of "[substance_transport]": every keyword of a line, the names,
// the count and the errors of bad lines with their messages and codes.
#include "setup/tracerini.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "support/testsupport.h"

namespace {

// Everything a tracer line needs after its name, decay and evaporation keywords. It starts with a
// blank so that it can be appended directly, and it holds no half_time, so a radioactive line has
// to bring its own or is rejected.
const std::string kTail =
    " min_conc = 0 max_conc = 500 mg/l soilini = 10 gwini = 20 statcode = 2001 gridcode = 0 "
    "path = tracer/ statext = txt gridext = grd";

// Runs the reader on a control file in a temporary directory. The reader's constructor does the
// reading and hands back status, count and table, so a test calls read() and then checks these
// members and log(). Console text, count and table outlive a single read, so a test that reads
// several times must keep leftovers of one case from satisfying the next.
class TracerReaderTest : public ::testing::Test {
  protected:
    TracerReaderTest() : diag(console, dir.file("diag.xml"), 4) {}
    ~TracerReaderTest() override {
        // deleteModule() is a separate step before the unique_ptr destroys the reader. The pointer
        // is still null in a test that never called read().
        if (reader) reader->deleteModule();
    }

    // Reads the section text (after its header line); returns the status.
    int read(const std::string& section, const std::string& before = "[other]\n1\n") {
        // By default another section stands in front, so the reader has to search for its header
        // and cannot rely on finding it in the first line.
        testsupport::writeFile(dir.file("run.ctl"), before + "[substance_transport]\n" + section);
        ModelSetup setup;
        setup.diag = &diag;
        setup.controlFilePath = dir.file("run.ctl");
        // No test expects -1, so a constructor that left the status unset would fail the
        // comparison with 0 or an error code.
        int status = -1;
        // The reader of the previous call gets its deleteModule() here, because the assignment
        // below destroys it.
        if (reader) reader->deleteModule();
        reader = std::make_unique<tracer_ini_class>(status, setup, count, table);
        return status;
    }
    std::string log() const { return console.str(); }

    testsupport::TempDir dir;
    std::ostringstream console;
    // Declared after dir and console because its constructor uses both, and members are
    // initialised in the order of their declaration.
    diagstream diag;
    std::unique_ptr<tracer_ini_class> reader;
    // A count that no tested section contains. If it is still -7 after a failed read, the reader
    // has not written to it.
    int count = -7;
    // Entries are read from index 1, so table[1] is the first tracer. For a count of 0 or below
    // the pointer is expected to be null.
    tracerentry* table = nullptr;
};

TEST_F(TracerReaderTest, ReadsEveryKeyword) {
    // The second line gives its keywords in a different order from the first, so the values must
    // be found by keyword and not by position.
    ASSERT_EQ(read("2 number of tracers\n"
                   "no3 non_radioactive non_evaporating min_conc = 0 max_conc = 500 mg/l "
                   "soilini = 10 gwini = 20 statcode = 2001 gridcode = 0 path = tracer/ "
                   "statext = txt gridext = grd\n"
                   "Tritium gridext = asc evaporating radioactive half_time = 4500.5 d "
                   "gwini = 0.5 soilini = 1e-3 max_conc = 2.5 min_conc = -1 path = /data/t/ "
                   "statcode = 1001 gridcode = 11 statext = sta\n"),
              0)
        << log();
    ASSERT_EQ(count, 2);
    ASSERT_NE(table, nullptr);
    const tracerentry& a = table[1];
    EXPECT_EQ(a.name, "no3");
    EXPECT_EQ(a.radioactive, 0);
    EXPECT_EQ(a.evaporating, 0);
    // The first line has no half_time, and a non-radioactive tracer then carries -9999.
    EXPECT_EQ(a.half_time, -9999);
    EXPECT_EQ(a.min_conc, 0);
    EXPECT_EQ(a.max_conc, 500);  // as written, whatever the unit
    EXPECT_EQ(a.soilini, 10);
    EXPECT_EQ(a.gwini, 20);
    EXPECT_EQ(a.statcode, 2001);
    EXPECT_EQ(a.gridcode, 0);
    EXPECT_EQ(a.path, "tracer/");
    EXPECT_EQ(a.statext, "txt");
    EXPECT_EQ(a.gridext, "grd");
    const tracerentry& b = table[2];
    // Names are cut to three characters and set in lower case: "Tritium" becomes "tri".
    EXPECT_EQ(b.name, "tri");
    EXPECT_EQ(b.radioactive, 1);
    EXPECT_EQ(b.evaporating, 1);
    EXPECT_EQ(b.half_time, 4500.5);
    EXPECT_EQ(b.min_conc, -1);
    EXPECT_EQ(b.max_conc, 2.5);
    EXPECT_EQ(b.soilini, 1e-3);
    EXPECT_EQ(b.gwini, 0.5);
    EXPECT_EQ(b.statcode, 1001);
    EXPECT_EQ(b.gridcode, 11);
    EXPECT_EQ(b.path, "/data/t/");
    EXPECT_EQ(b.statext, "sta");
    EXPECT_EQ(b.gridext, "asc");
    EXPECT_NE(log().find("reading parameters for tracer 2 ...\ndone.\n"), std::string::npos);
}

TEST_F(TracerReaderTest, NamesAndCounts) {
    struct Case {
        std::string section;
        int count;
        std::vector<std::string> names;
    };
    // Short names are padded with underscores to three characters ("c" gives "c__"), long ones are
    // cut. Counts of 0 and -2 are no errors: the status is 0, the count is handed out as read and
    // there is no table. The cases share one fixture, so the null table after the second case also
    // shows that the earlier pointer is not kept.
    const std::vector<Case> cases = {
        {"1\nc non_radioactive evaporating" + kTail + "\n", 1, {"c__"}},
        {"1\nAbCdE non_radioactive evaporating" + kTail + "\n", 1, {"abc"}},
        {"0\n", 0, {}},
        {"-2\n", -2, {}},
        // "%i": a leading 0 reads the count as octal.
        {"010\n" +
             [] {
                 std::string lines;
                 // Writes the eight lines "aaa" to "hhh" that 010 asks for as an octal number.
                 // Read as decimal it would be 10, which is above the limit of 9 and ends with
                 // code 58. The names differ in their first three characters because equal ones
                 // are rejected.
                 for (char c = 'a'; c < 'i'; ++c)
                     lines += std::string(3, c) + " non_radioactive evaporating" + kTail + "\n";
                 return lines;
             }(),
         8,
         {"aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg", "hhh"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read(c.section), 0) << c.section << log();
        EXPECT_EQ(count, c.count);
        // Without names the count is 0 or negative and the table is null, so it must not be
        // indexed.
        if (c.names.empty()) {
            EXPECT_EQ(table, nullptr);
            continue;
        }
        for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(table[i + 1].name, c.names[i]);
    }
}

// One faulty tracer line with the status it must give and a piece of the log text. The piece is
// searched for in the log, so it need not be the whole output.
struct ErrorCase {
    std::string label;
    std::string line;  // the one tracer line
    int code;
    std::string message;  // without the level prefix, which the console drops
};

// Several lines also lack keywords that belong after the faulty one. The line ending in "gwini"
// has no statcode either, yet the gwini message must appear. A new case should therefore be
// complete up to the keyword it tests.
std::vector<ErrorCase> errorCases() {
    // Declares decay but gives no half time. The cases append a missing, faulty or zero half_time
    // to it; "5 days" fails because the unit has to be the single letter d.
    const std::string decay = "x01 radioactive evaporating";
    return {
        {"no decay keyword", "x01 evaporating" + kTail, 56,
         "error reading parameters for tracer 1:\n need a key word \"radioactive\" or "
         "\"non_radioactive\"\"\n(may be, the number of tracers (1) is wrong?\n"},
        {"no half time", decay + kTail, 56,
         "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
        {"no = after half_time", "x01 radioactive evaporating half_time 5 d", 56,
         "error reading half_time for tracer 1: no \"half_time =\" found!"},
        {"half time without number", decay + " half_time = d" + kTail, 56,
         "error reading half_time for tracer 1\n"},
        {"half time at the line end", "x01 radioactive evaporating" + kTail + " half_time = 3", 56,
         "error reading half_time for tracer 1\n"},
        {"half time in days written out", decay + " half_time = 5 days" + kTail, 56,
         "error reading half_time for tracer 1: no \"d\" for measure found!"},
        {"half time 0", decay + " half_time = 0 d" + kTail, 56,
         "error in half_time for tracer 1: must be greater than 0!"},
        {"no evaporation keyword", "x01 non_radioactive" + kTail, 56,
         "need a key word \"evaporating\" or \"non_evaporating\"\"\n(may be, the number of "
         "tracers (1) is wrong?\n"},
        {"min_conc missing", "x01 non_radioactive evaporating max_conc = 1 soilini = 1 gwini = 1",
         56, "error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\"\n"},
        {"max_conc unit with capital L",
         "x01 non_radioactive evaporating min_conc = 0 "
         "max_conc = 3 mg/L soilini = 1 gwini = 1 statcode = 1 gridcode = 1 path = p statext = "
         "s gridext = g",
         56,
         "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
         "measure are allowed!)\nread here: mg/L"},
        {"max_conc without number",
         "x01 non_radioactive evaporating min_conc = 0 "
         "max_conc = mg/l soilini = 1 gwini = 1",
         56, "error reading max_conc for tracer 1\n"},
        {"soilini unreadable",
         "x01 non_radioactive evaporating min_conc = 0 max_conc = 1 "
         "soilini = x gwini = 1",
         56, "error reading soilini for tracer 1!"},
        {"no = after gwini",
         "x01 non_radioactive evaporating min_conc = 0 max_conc = 1 "
         "soilini = 1 gwini",
         56, "error reading gwini for tracer 1: no \"gwini =\" found!"},
        {"statcode without blank",
         "x01 non_radioactive evaporating min_conc = 0 max_conc = 1 "
         "soilini = 1 gwini = 1 statcode=2001 gridcode = 1 path = p statext = s gridext = g",
         56, "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
        {"gridcode unreadable",
         "x01 non_radioactive evaporating min_conc = 0 max_conc = 1 "
         "soilini = 1 gwini = 1 statcode = 1 gridcode = x path = p statext = s gridext = g",
         56, "error reading gridcode for tracer 1!"},
        {"gridext without value",
         "x01 non_radioactive evaporating min_conc = 0 max_conc = 1 "
         "soilini = 1 gwini = 1 statcode = 1 gridcode = 1 path = p statext = s gridext = ",
         56, "error reading gridext for tracer 1!"},
        // The first "path =" counts; its token may have at most 299 characters.
        {"path too long", "x01 non_radioactive evaporating path = " + std::string(300, 'p') + kTail,
         56, "error reading path for tracer 1!"},
    };
}

// GoogleTest finds this overload by argument-dependent lookup and prints the label where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

// Joins the fixture with the parameter, so each error case gets a new fixture whose count starts
// at -7 and whose table starts as null.
class TracerLineErrors : public TracerReaderTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TracerLineErrors, ReportedWithCode) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(read("1\n" + c.line + "\n"), c.code);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_EQ(count, -7);  // not handed out
    EXPECT_EQ(table, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TracerLineErrors, ::testing::ValuesIn(errorCases()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "half
                             // time 0" becomes "half_time_0". Labels must still differ after this
                             // replacement, because GoogleTest requires unique names.
                             std::string n = info.param.label;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(TracerReaderTest, AcceptedSpellings) {
    struct Case {
        std::string line;
        // The number as written in the line, without conversion between units, and the half time
        // in days, or -9999 where the line is non-radioactive.
        double maxConc, halfTime;
    };
    const std::vector<Case> cases = {
        // Without a unit max_conc counts as kg/kg, also with a keyword after it.
        {"a non_radioactive evaporating min_conc = 0 max_conc = 3 soilini = 1 gwini = 1 "
         "statcode = 1 gridcode = 1 path = p statext = s gridext = g",
         3, -9999},
        {"a non_radioactive evaporating min_conc = 0 soilini = 1 gwini = 1 statcode = 1 "
         "gridcode = 1 path = p statext = s gridext = g max_conc = 4",
         4, -9999},
        {"a non_radioactive evaporating min_conc = 0 max_conc = 5 Kg/Kg soilini = 1 gwini = 1 "
         "statcode = 1 gridcode = 1 path = p statext = s gridext = g",
         5, -9999},
        {"a radioactive non_evaporating half_time = 12.5 d min_conc = 0 max_conc = 6 g/l "
         "soilini = 1 gwini = 1 statcode = 1 gridcode = 1 path = p statext = s gridext = g",
         6, 12.5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read("1\n" + c.line + "\n"), 0) << c.line << "\n" << log();
        EXPECT_EQ(table[1].max_conc, c.maxConc);
        EXPECT_EQ(table[1].half_time, c.halfTime);
    }
}

TEST_F(TracerReaderTest, CountAndFileErrors) {
    // The name takes exactly the first three characters, so line.substr(3) is the rest of the line
    // and can be put behind another name.
    const std::string line = "no3 non_radioactive evaporating" + kTail + "\n";
    struct Case {
        std::string label;
        std::string section;
        int code;
        std::string message;
    };
    // "NO3x" and "No3" both shorten to "no3", and the message names the first clash, #2 with #1.
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; it must be refused as an unreadable
    // count instead.
    const std::vector<Case> cases = {
        {"ten tracers", "10\n", 58,
         "not more than 9 tracer species are allowed at one time (they need a very lot of "
         "memory!)"},
        {"duplicate", "3\n" + line + "NO3x" + line.substr(3) + "No3" + line.substr(3), 59,
         "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 "
         "have the same\nfirst 3 chars (lowercase) in its name (no3 <-> no3)\n\n"
         "--------------------------------------------------\n"},
        {"file ends early", "2\n" + line, 56, "error reading parameters for tracer 2"},
        {"count unreadable", "many\n", 17, " number of tracers in "},
        {"count beyond the int range", "4294967297\n", 17, " number of tracers in "},
    };
    for (const Case& c : cases) {
        // Empties the log so that a message of an earlier case cannot satisfy the search; both
        // count cases, for example, expect the same text.
        console.str("");
        EXPECT_EQ(read(c.section), c.code) << c.label;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.label << "\n" << log();
    }

    console.str("");
    // read() always writes the section header, so the two file errors need readers built by hand.
    // A control file without the section gives 17.
    testsupport::writeFile(dir.file("run.ctl"), "[other]\n1\n");
    ModelSetup setup;
    setup.diag = &diag;
    setup.controlFilePath = dir.file("run.ctl");
    int status = -1;
    tracer_ini_class missing(status, setup, count, table);
    EXPECT_EQ(status, 17);
    EXPECT_NE(log().find("[substance_transport]; (EOF)not found!"), std::string::npos);
    missing.deleteModule();

    // This file was never written. A control file that cannot be opened has its own code, 28,
    // apart from the 17 for a missing section.
    setup.controlFilePath = dir.file("absent.ctl");
    tracer_ini_class absent(status, setup, count, table);
    EXPECT_EQ(status, 28);
    absent.deleteModule();
}

}  // namespace
