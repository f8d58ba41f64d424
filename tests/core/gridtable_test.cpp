// Registration, lookup and release of grids in the grid table.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/diagstream.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

// Each test gets its own empty table and a 2 by 3 modelobject wired to it. Messages go to the
// console string stream, so the tests can search for their wording.
class GridTableTest : public ::testing::Test {
  protected:
    GridTableTest()
        : diag(console, dir.file("diag.xml"), 4),
          object(&diag, "", 1, 0, "", "", PartitionArrays{}, 0, nullptr) {
        object.gridTable = &table;
        object.ncols = 3;
        object.nrows = 2;
        object.name = "tester";
    }
    // The positions go back first, then the matrices made by grid(). Both steps call into object,
    // which is still alive because members are destroyed only after this body ends.
    ~GridTableTest() override {
        for (int i = 1; i <= table.highestUsed(); ++i) object.freeGrid(i);
        for (Matrix m : owned) object.freeMatrix(m, 1, 2, 1, 3);
    }
    // Every matrix is recorded in owned as it is made, so it is freed even when the registration
    // it was meant for is refused. The bounds, rows 1 to 2 and columns 1 to 3, must match those
    // given to freeMatrix in the destructor.
    Matrix grid() {
        owned.push_back(object.matrix(1, 2, 1, 3, 2));
        return owned.back();
    }

    // Declaration order matters: diag is built from dir and console, and object takes the address
    // of diag, so each must come after what it uses.
    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    modelobject object;
    std::vector<Matrix> owned;
};

TEST_F(GridTableTest, LookupsAreCaseSensitiveAndReturnLowestPosition) {
    object.registerGrid(1, "zones.asc", grid(), nullptr, 1, "[zone_grid]", 0, 1, 2);
    object.registerGrid(2, "a.asc", grid(), nullptr, 1, "temperature", 0, 1, 2);
    object.registerGrid(3, "b.asc", grid(), nullptr, 1, "temperature", 0, 1, 2);
    EXPECT_EQ(object.findGrid("temperature", false), 2);
    EXPECT_EQ(object.getGridIndex("temperature"), 2);
    // The two lookups differ in how they miss: findGrid returns 0, while getGridIndex reports the
    // name and ends with code 33.
    EXPECT_EQ(object.findGrid("Temperature", false), 0);
    EXPECT_EQ(codeOf([&] { object.getGridIndex("Temperature"); }), 33);
    EXPECT_NE(
        console.str().find("Temperature not found in memory,\nThese data are needed within tester"),
        std::string::npos);
    // Several names can be offered, and one that is present is enough: "x" is missing, so
    // "temperature" answers with 2.
    EXPECT_EQ(object.getGridIndexOf3("x", "temperature", "ungueltiger_Name"), 2);
    EXPECT_EQ(object.getGridIndexOf4("x", "y", "z", "[zone_grid]"), 1);
    EXPECT_EQ(codeOf([&] { object.getGridIndexOf3("x", "y", "z"); }), 33);
    EXPECT_NE(console.str().find("Wether x, y or z \nwhere found in memory"), std::string::npos);
}

TEST_F(GridTableTest, FindGridWithoutDataOnlyWithFileOnly) {
    object.registerGrid(1, "announced.asc", nullptr, nullptr, 1, "announced", 0, 1, 2);
    // The position is registered with a null matrix. With false as second argument it counts as
    // not found, with true its index is returned.
    EXPECT_EQ(object.findGrid("announced", false), 0);
    EXPECT_EQ(object.findGrid("announced", true), 1);
}

TEST_F(GridTableTest, FreedPositionIsSkippedByLaterLookups) {
    for (int i = 1; i <= 7; ++i) {
        std::string internalName = "g";
        internalName += std::to_string(i);
        object.registerGrid(i, "g", grid(), nullptr, 1, internalName, 0, 1, 2);
    }
    // Freeing 5 leaves a hole and moves nothing: g7 stays at 7, a search must go on past the empty
    // position, and firstFree gives 5 rather than 8.
    object.freeGrid(5);
    EXPECT_TRUE(table[5].isFree());
    EXPECT_EQ(object.findGrid("g5", false), 0);
    EXPECT_EQ(object.getGridIndex("g7"), 7);
    EXPECT_EQ(table.firstFree(), 5);
}

TEST_F(GridTableTest, WriteCodeDigitsAndAccumulators) {
    // The code is taken apart by decimal digit: 1311 has units 1, tens 1, hundreds 3 and thousands
    // 1. The hundreds digit 3 turns on both writeMin and writeMax.
    object.registerGrid(1, "a.asc", grid(), nullptr, 1, "a", 1311, 1, 2);
    const gridrecord& g = table[1];
    EXPECT_EQ(g.writeUnits, 1);
    EXPECT_EQ(g.writeTens, 1);
    EXPECT_EQ(g.writeMin, 1);
    EXPECT_EQ(g.writeMax, 1);
    EXPECT_EQ(g.writeThousands, 1);
    EXPECT_NE(g.sumGrid, nullptr);
    EXPECT_NE(g.minGrid, nullptr);
    EXPECT_NE(g.maxGrid, nullptr);
    EXPECT_NE(g.vegPeriodGrid, nullptr);
    EXPECT_EQ(g.sumFileName, "a.asc");
    // Code 2 has only a units digit, so neither a sum grid nor a minimum grid is set up.
    object.registerGrid(2, "b.asc", grid(), nullptr, 1, "b", 2, 1, 2);
    EXPECT_EQ(table[2].sumGrid, nullptr);
    EXPECT_EQ(table[2].minGrid, nullptr);
}

TEST_F(GridTableTest, Position1000IsRefused) {
    // 999 is the last position accepted; codeOf gives 0 for a call that ends normally.
    EXPECT_EQ(codeOf([&] { object.registerGrid(999, "g", grid(), nullptr, 1, "last", 0, 1, 2); }),
              0);
    EXPECT_EQ(codeOf([&] { object.registerGrid(1000, "g", grid(), nullptr, 1, "over", 0, 1, 2); }),
              12);
    EXPECT_NE(console.str().find("no free grid in memory,(max. 1000)!"), std::string::npos);
}

// A new grid takes the first free position, also one freed below a used one; with every
// position taken the caller's words frame the table size, and the run ends with 12.
TEST_F(GridTableTest, ClaimingAFreePosition) {
    EXPECT_EQ(claimFreeGrid(table, diag, "unused"), 1);
    // A position counts as taken while its internalName is not empty, so clearing the name of 2
    // opens it again between 1 and 3.
    for (int i = 1; i <= 3; ++i) table[i].internalName = "g" + std::to_string(i);
    table[2].internalName.clear();
    EXPECT_EQ(claimFreeGrid(table, diag, "unused"), 2);
    for (int i = 1; i <= GridTable::kLastUsable; ++i) table[i].internalName = "taken";
    EXPECT_EQ(codeOf([&] { claimFreeGrid(table, diag, "FATAL: none left (at position ", ")!"); }),
              12);
    EXPECT_NE(console.str().find("none left (at position 1000)!\n"), std::string::npos)
        << console.str();
    // Without a closing text, the number follows the caller's words directly, with no space added.
    EXPECT_EQ(codeOf([&] { claimFreeGrid(table, diag, "FATAL: no free grid left"); }), 12);
    EXPECT_NE(console.str().find("no free grid left1000\n"), std::string::npos);
    // These names were set by hand without registering a grid, so they are cleared before the
    // destructor asks highestUsed() what to free.
    for (int i = 1; i <= GridTable::kLastUsable; ++i) table[i].internalName.clear();
}

}  // namespace
