// The control-file reader's table operations of initialisation step 3: the sections
// are found in the control file, the tables kept by the reader and released at the end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"
#include "support/testsupport.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"

using testsupport::codeOf;

namespace {

// Calls the table readers of the control-file reader directly, without the initialisation steps
// before them. The fixture owns the directory, the captured output, the grid table and the reader,
// and readerFor writes a control text and builds a new reader on it. The tests then read the
// sections and check the entries, the error codes and the messages, including counts far larger
// than the text can satisfy. A failed read must leave no table behind, and deleteModule has to
// cope with that.
class LanduseReadersTest : public ::testing::Test {
  protected:
    LanduseReadersTest() : diag(console, dir.file("diag.xml"), 4), table(new GridTable) {}
    // The tables are released by deleteModule, which must run while the reader exists. A test that
    // has already reset the reader is skipped here.
    ~LanduseReadersTest() override {
        if (reader) reader->deleteModule();
    }

    // A second call destroys the earlier reader, so references from the first call must not be
    // used any more.
    defaultini& readerFor(const std::string& text) {
        testsupport::writeFile(dir.file("run.ctl"), text);
        // Starts at -1, so the check for 0 also shows that the constructor has set it.
        int status = -1;
        reader = std::make_unique<defaultini>(status, &diag, dir.file("run.ctl"), nullptr, 0, 2,
                                              table.get());
        EXPECT_EQ(status, 0);
        // Set by hand, as no initialisation step runs in these tests.
        reader->controlFilePath = dir.file("run.ctl");
        return *reader;
    }

    // The order matters: diag is built from the directory and the console, and the reader from
    // diag and the table. Destruction runs backwards, so the reader goes before the things it
    // points to.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<GridTable> table;
    std::unique_ptr<defaultini> reader;
};

// An entry in the one-line form, where the position alone gives a value its meaning; the last one,
// 4.5, is what getHReduDry returns.
const char* kMeadow =
    "1 meadow 0.2 11 12 13 14 15 16 17 18 19 20 21 22 100 150 200 250 1 2 3 4 0.1 0.2 0.3 0.4 "
    "0.5 0.6 0.7 0.8 0.25 0.5 0.75 1.0 1.5 4.5\n";

// The two sections stand between others, so the reader has to find them by name and stop at their
// ends. Both entry forms are mixed in one land-use table.
TEST_F(LanduseReadersTest, BothSectionsAreRead) {
    defaultini& r = readerFor(std::string("[model_time]\n0\n[multilayer_landuse]\n1 types\n"
                                          "31 stack { Landuse_Layers = 1, 2; }\n"
                                          "[landuse_table]\n2 classes\n") +
                              kMeadow +
                              "2 wood method = VariableDayCount { RootDist = 1; TReduWet = 0.9;\n"
                              "  HReduDry = 3; JulDays = 100 200; Albedo = 0.1 0.2; rsc = 1 2;\n"
                              "  LAI = 1 2; Z0 = 1 2; VCF = 1 2; RootDepth = 1 2; AltDep = 0 0;\n"
                              "  JDVegetationWriteForBalance = 300; }\n"
                              "[soil_table]\n0\n");
    r.readMultilayerLanduseTable(2, 0);
    ASSERT_NE(r.multilayerTable, nullptr);
    EXPECT_EQ(r.multilayerTable[0].getCode(), 1);
    EXPECT_EQ(r.multilayerTable[1].getCode(), 31);
    EXPECT_EQ(r.multilayerTable[1].getLayerCount(), 2);
    EXPECT_EQ(r.readLanduseTable(2), 2);
    ASSERT_NE(r.landuseTable, nullptr);
    EXPECT_EQ(r.landuseTable[0].getCode(), 2);
    EXPECT_EQ(r.landuseTable[1].getName(), "meadow");
    EXPECT_EQ(r.landuseTable[1].getHReduDry(), 4.5);
    EXPECT_EQ(r.landuseTable[2].getName(), "wood");
    // Entry 0 also carries the balance days for the whole table: the 300 given only in the second
    // class arrives here, while the reset day, given nowhere, is 1.
    EXPECT_EQ(r.landuseTable[0].getJDVegetationResetForBalance(), 1);
    EXPECT_EQ(r.landuseTable[0].getJDVegetationWriteForBalance(), 300);
}

// The multilayer section is optional and leaves a null table; the land-use section is required and
// its absence gives 17.
TEST_F(LanduseReadersTest, MissingSections) {
    defaultini& r = readerFor("[model_time]\n0\n");
    r.readMultilayerLanduseTable(2, 0);
    EXPECT_EQ(r.multilayerTable, nullptr);
    EXPECT_EQ(codeOf([&] { r.readLanduseTable(2); }), 17);
}

// A negative count is readable but refused with 29 and its own message. A word in place of the
// number counts as unreadable and gives 17, like a missing section.
TEST_F(LanduseReadersTest, RefusedCounts) {
    defaultini& r = readerFor("[landuse_table]\n-1\n");
    EXPECT_EQ(codeOf([&] { r.readLanduseTable(2); }), 29);
    EXPECT_NE(console.str().find("number of landuse classes must not be negative: -1"),
              std::string::npos);
    defaultini& s = readerFor("[landuse_table]\nmany\n");
    EXPECT_EQ(codeOf([&] { s.readLanduseTable(2); }), 17);
}

// Counts far beyond the entries that follow: each table fails at its first missing entry
// with its code, without first claiming memory for every entry the count names.
TEST_F(LanduseReadersTest, CountsBeyondTheEntriesEndAtTheFirstMissingEntry) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(defaultini&)> read;
        int code;
        const char* message;
    };
    auto landuse = [](defaultini& r) { r.readLanduseTable(2); };
    // Each reader has its own code for a missing entry. In the first case class 1 is read and
    // class 2 fails. The count 2147483647 is the largest int: with entry 0 in front, the table
    // would need one element more than an int can count.
    const std::vector<Case> cases = {
        {"landuse 3000000", std::string("[landuse_table]\n3000000\n") + kMeadow, landuse, 29,
         "landuse table code 2: some values could not be read\n(end of file: 3000000"},
        {"landuse at the int limit", "[landuse_table]\n2147483647\n", landuse, 29,
         "landuse table code 1: some values could not be read"},
        {"soil", "[soil_table]\n20000000\n", [](defaultini& r) { r.readSoilTable(2); }, 30,
         "(end of the control file after 0 of 20000000 soil types)"},
        {"multilayer land use", "[multilayer_landuse]\n20000000\n",
         [](defaultini& r) { r.readMultilayerLanduseTable(2, 0); }, 112, ""},
        {"irrigation", "[irrigation]\n1\n[irrigation_table]\n20000000\n",
         [](defaultini& r) { r.readIrrigationTable(2); }, 29, "irrigation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        defaultini& r = readerFor(c.text);
        testsupport::expectCodeInChild(
            [&] {
                const int code = codeOf([&] { c.read(r); });
                // One number is all that comes back, so a missing message is turned into 254,
                // which no case expects as its code.
                return console.str().find(c.message) != std::string::npos ? code : 254;
            },
            c.code);
    }
}

TEST_F(LanduseReadersTest, FailedEntryLeavesNoTable) {
    // The classes read before the failing one are released with it (the sanitizer build
    // reports a leak otherwise); the reader keeps no partly read table.
    defaultini& r = readerFor(std::string("[landuse_table]\n2\n") + kMeadow + "2 broken\n");
    EXPECT_EQ(codeOf([&] { r.readLanduseTable(2); }), 29);
    EXPECT_EQ(r.landuseTable, nullptr);
    // The tear-down has to work without a table as well, and leaves the pointer null.
    r.deleteModule();
    EXPECT_EQ(r.landuseTable, nullptr);
    // Empties the pointer, so the fixture's destructor does not call deleteModule a second time.
    reader.reset();
}

}  // namespace
