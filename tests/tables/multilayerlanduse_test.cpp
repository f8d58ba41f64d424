// Multilayer land-use table: blocks on one or several lines, layer lists, defaults and
// the refused tables (codes 110, 111, 112).
#include "tables/multilayerlanduse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "support/testsupport.h"
#include "tables/multilayerlanduseentry.h"

using testsupport::codeOf;

namespace {

// The same arrangement as for the land-use table: read() writes the text to a temporary file,
// reads it into a new table and returns 0 or the error code. Entry 0 carries the number of types
// and the types follow from index 1.
class MultilayerTest : public ::testing::Test {
  protected:
    MultilayerTest() : diag(console, dir.file("diag.xml"), 4) {}

    int read(const std::string& body, int count) {
        const std::string path = dir.file("ml.txt");
        testsupport::writeFile(path, body);
        // The count may be 0 or negative, as in NoTypes; entry 0 must exist even then.
        table.reset(createMultilayerTable(count));
        std::FILE* file = std::fopen(path.c_str(), "r");
        const int code = codeOf([&] { readMultilayerEntries(&diag, file, table.get(), count); });
        std::fclose(file);
        return code;
    }
    // The console shows an entry without its level prefix.
    bool logged(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    // dir and console come before diag because its constructor uses both.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<multilayerlanduseentry[]> table;
};

TEST_F(MultilayerTest, BlocksOnOneAndSeveralLines) {
    // The second block spreads its layer list over two lines and gives LAI_scale twice. The last
    // line stays unread because the two requested types are complete before it.
    const std::string body =
        "11 forest { Landuse_Layers = 3, 4, 5; k_extinct = 0.5; LAI_scale = 8; }\n"
        "12 orchard { Landuse_Layers = 6,\n"
        "      x, 7, 8;\n"
        "   LAI_scale = 12; LAI_scale = 99;\n"
        "}\n"
        "this line is not read\n";
    ASSERT_EQ(read(body, 2), 0) << console.str();
    EXPECT_EQ(table[0].getCode(), 2);
    const multilayerlanduseentry& a = table[1];
    EXPECT_EQ(a.getCode(), 11);
    EXPECT_EQ(a.codeAsRead, 11);
    EXPECT_EQ(a.getName(), "forest");
    EXPECT_EQ(a.getLayerCount(), 3);
    // Index 0 holds the number of layers, 3, and the codes follow. This differs from the lists of
    // a land-use class, where index 0 repeats the last value.
    EXPECT_EQ(a.layerCodes, (std::vector<int>{3, 3, 4, 5}));
    EXPECT_EQ(a.layerCodesAsRead, a.layerCodes);
    EXPECT_EQ(a.getKExtinct(), 0.5);
    EXPECT_EQ(a.getLAIScale(), 8);
    const multilayerlanduseentry& b = table[2];
    EXPECT_EQ(b.getCode(), 12);
    EXPECT_EQ(b.getName(), "orchard");
    EXPECT_EQ(b.layerCodes, (std::vector<int>{3, 6, 7, 8}));  // "x" is dropped
    // k_extinct is absent from this block, so 0.3 is its default.
    EXPECT_EQ(b.getKExtinct(), 0.3);
    EXPECT_EQ(b.getLAIScale(), 12);  // the first occurrence counts
    EXPECT_EQ(vegetationLayerCount(table.get()), 3);
}

TEST_F(MultilayerTest, LayerLists) {
    struct Case {
        std::string list;
        std::vector<int> codes;
    };
    // The comma alone separates codes: "1 2 3" is a single item, and reading its number stops
    // after the 1. Blanks around a code and a leading sign are accepted, and an item that is no
    // number is left out of the count.
    const std::vector<Case> cases = {
        {"1, x, 3", {2, 1, 3}},
        {"1 2 3", {1, 1}},
        {" 7 ", {1, 7}},
        {"-2,+4", {2, -2, 4}},
    };
    for (const Case& c : cases) {
        std::vector<int> codes;
        // Starts from a value that cannot be a count, so the check below proves that the call sets
        // it.
        int count = -1;
        multilayerlanduseentry::readLayerCodes("1 t { Landuse_Layers = " + c.list + "; }",
                                               "Landuse_Layers", codes, count);
        EXPECT_EQ(codes, c.codes) << c.list;
        EXPECT_EQ(count, c.codes[0]) << c.list;
    }
}

TEST_F(MultilayerTest, NoTypes) {
    // With no types to read the text is ignored, and entry 0 keeps the count as given, even -3.
    for (int count : {0, -3}) {
        ASSERT_EQ(read("1 a { Landuse_Layers = 1; }\n", count), 0);
        EXPECT_EQ(table[0].getCode(), count);
    }
    // An empty table counts as one vegetation layer, and so does a null pointer, so a caller
    // without a multilayer table needs no special case.
    EXPECT_EQ(vegetationLayerCount(table.get()), 1);
    EXPECT_EQ(vegetationLayerCount(nullptr), 1);
}

TEST_F(MultilayerTest, RefusedTables) {
    struct Case {
        const char* what;
        std::string body;
        int count, code;
        std::string message;
    };
    // Code 111 stands for unequal layer counts, 112 for a type whose first line lacks
    // Landuse_Layers and 110 for a value that cannot be read. The key has to be on the first line
    // of the block; finding it on the second is not enough. A type missing at the end of the file
    // gives 112 too, as there is no line that could hold the key.
    const std::vector<Case> cases = {
        {"unequal layer counts",
         "1 a { Landuse_Layers = 1, 2; }\n2 b { Landuse_Layers = 1, 2, 3; }\n", 2, 111,
         "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
         "(here: multilayer-landuse type 2: 3 layers, but multilayer-landuse type 1: 2 layers)"},
        {"first line without the layer key", "1 a {\n Landuse_Layers = 1; }\n", 1, 112,
         "multiple landuse table: parameter Landuse_Layers not found 1 a {"},
        {"type missing at the end of the file", "1 a { Landuse_Layers = 1; }\n", 2, 112,
         "multiple landuse table: parameter Landuse_Layers not found"},
        {"no layer code", "5 a { Landuse_Layers = x; }\n", 1, 110,
         "multilayer_landuse_table code 5: some parameters could not be read\n5 a {"},
        {"k_extinct without ;", "5 a { Landuse_Layers = 1; k_extinct = 2 }\n", 1, 110,
         "multilayer_landuse_table code 5: some parameters could not be read"},
    };
    for (const Case& c : cases) {
        console.str("");
        EXPECT_EQ(read(c.body, c.count), c.code) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what << "\n" << console.str();
    }
}

TEST_F(MultilayerTest, ValuesWithoutANumberGiveZero) {
    // A key that is present but has no number before its semicolon gives 0, not the default of 0.3
    // for k_extinct. A missing semicolon, in contrast, is refused with 110 above.
    ASSERT_EQ(read("1 a { Landuse_Layers = 1; k_extinct = ; LAI_scale = abc; }\n", 1), 0);
    EXPECT_EQ(table[1].getKExtinct(), 0);
    EXPECT_EQ(table[1].getLAIScale(), 0);
}

}  // namespace
