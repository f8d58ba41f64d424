// The step-wise initialisation of the control-file reader on a complete small control
// file: order of the grids, hand-over of the settings and tear-down.
#include <gtest/gtest.h>

#include <filesystem>

#include "setupfixture.h"

namespace {

using setuptest::asciiGrid;
using setuptest::ControlParts;
using setuptest::ReaderTest;
using testsupport::writeFile;

// Takes a reader through its step-wise initialisation on a small control file and checks what it
// leaves behind. The fixture writes a zone and an elevation grid of 3 rows by 4 columns, assembles
// the control text around them and calls initNextStep until it reports done. One test follows the
// complete run into the grid table, the settings from getSettings, a second model object fed with
// them and the tear-down. The other two spoil one input each and check the error code and the step
// at which the reader stops.
constexpr double kNodata = -9999;

class InitialisationTest : public ReaderTest {
  protected:
    // A test that wants other grids must overwrite the files after this call, since it writes them
    // itself. It does not write lai.asc and var.asc; the run below finds their grids filled with
    // the values given here, 3 and 1.5. The end date reads 30 February 2005, which the run cuts to
    // the 28th.
    ControlParts complete() {
        writeFile(path("zones.asc"),
                  asciiGrid({{3, 3, 8, 8}, {3, 3, 8, kNodata}, {3, 8, 8, 8}}, 5000, 6000, 100));
        writeFile(path("dem.asc"),
                  asciiGrid({{400, 410, 420, 430}, {390, 400, 410, kNodata}, {380, 390, 400, 410}},
                            5000, 6000, 100));
        ControlParts parts;
        parts.zoneGrid = "$dir//zones.asc";
        parts.elevation = "$dir//dem.asc  # the elevation model";
        parts.standardGrids =
            "1\n" + path("lai.asc") + " leaf readcode = 0 defaultValue = 3 fillcode = 0\n";
        parts.variableGrids = "1\n" + path("var.asc") + " scratch 0 1.5\n0\n0\n";
        parts.modelTime = "0\n1\n3\n2004\n23\n30\n2\n2005\n";
        return parts;
    }
    std::string controlText(const ControlParts& parts) {
        return "$set $dir = " + dir.path().string() + "/\n# test control file\n" + parts.text();
    }
    // Runs every step; the number of calls until done, or -code on an error.
    int initialise() {
        int calls = 0;
        bool done = false;
        // An error leaves the loop as an exception, which codeOf turns into its code, so the
        // failing call is not counted.
        const int code = codeOf([&] {
            while (!done) {
                reader->initNextStep(done);
                ++calls;
            }
        });
        // Errors are negated so that a code such as 17 cannot be mistaken for 17 successful calls.
        return code ? -code : calls;
    }
};

TEST_F(InitialisationTest, CompleteRunOfAllSteps) {
    readerFor(controlText(complete()));
    ASSERT_EQ(initialise(), 24) << console.str();
    defaultini& r = *reader;

    // The reader's grids follow one another without gaps, in the order of the steps.
    const std::vector<std::string> order = {"[zone_grid]",
                                            "[elevation_model]",
                                            "leaf",
                                            "MPIRegions",
                                            "MPIHelper",
                                            "MPIHalo",
                                            "scratch",
                                            "CellSizeX",
                                            "CellSizeY",
                                            "RelCellArea",
                                            "CoordX",
                                            "CoordY",
                                            "slope_angle",
                                            "slope_aspect",
                                            "regression_regions",
                                            "regression_weights1"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ((*table)[static_cast<int>(i) + 1].internalName, order[i]) << i + 1;
    // The reader's own count is two below the 16 grids in the table; the tear-down check adds the
    // 2 again to reach the last position.
    EXPECT_EQ(r.readerGridCount, static_cast<int>(order.size()) - 2);
    EXPECT_TRUE((*table)[static_cast<int>(order.size()) + 1].isFree());

    std::string expandedName;
    ReaderSettings settings;
    ModelSetup setup;
    r.getSettings(expandedName, settings, setup);
    EXPECT_EQ(expandedName, path("run.ctl") + "_0.$$$");
    EXPECT_EQ(setup.controlFilePath, expandedName);
    EXPECT_EQ(settings.latitude, 47);
    EXPECT_EQ(settings.readerGridCount, r.readerGridCount);
    EXPECT_EQ(setup.ncols, 4);
    EXPECT_EQ(setup.nrows, 3);
    EXPECT_EQ(setup.xll, 5000);
    EXPECT_EQ(setup.yll, 6000);
    EXPECT_EQ(setup.cellsize, 100);
    EXPECT_EQ(setup.firstRow, 1);
    EXPECT_EQ(setup.lastRow, 3);
    // Five cells carry code 3 and six carry code 8. zoneIndex maps these codes to the consecutive
    // entries 1 and 2, while entry 0 stands for all eleven cells: 11 * 0.01 = 0.11.
    EXPECT_EQ(setup.zoneCount, 2);
    EXPECT_EQ(setup.maxZoneCode, 8);
    EXPECT_EQ(setup.zoneIndex[3], 1);
    EXPECT_EQ(setup.zoneIndex[8], 2);
    EXPECT_EQ(setup.zoneTable[1].sx, 5);
    EXPECT_EQ(setup.zoneTable[2].sx, 6);
    EXPECT_DOUBLE_EQ(setup.zoneTable[0].rel, 11 * 0.01);
    // Row 2 ends in a nodata cell, so its last valid column is 3 of 4.
    EXPECT_EQ(setup.validColumns[2].last, 3);
    EXPECT_EQ(setup.startDate, (ModelDate{0, 1, 3, 2004}));
    EXPECT_EQ(setup.endDate, (ModelDate{23, 28, 2, 2005}));
    // The key makes dates comparable as integers: 250 per day leaves room for the hour, 7750 is 31
    // * 250 and 93000 is 12 * 7750. With the corrected day 28 it is 186487523.
    EXPECT_EQ(r.endKey, 2005 * 93000 + 2 * 7750 + 28 * 250 + 23);
    EXPECT_EQ(setup.regions.regionCount, 1);
    EXPECT_EQ(setup.gridTable, table.get());
    EXPECT_EQ(r.getOutputInterval(), 1);
    EXPECT_EQ(r.getMaxElevation(), 430);

    // A model object built from the set-up finds the relative cell area.
    modelobject other(&diag, "", 1, 0, "", "", PartitionArrays{}, 0, nullptr);
    other.takeSetup(setup);
    // This compares pointers: the second object must use the very grid in the shared table, not an
    // equal copy.
    EXPECT_EQ(other.relCellArea, grid("RelCellArea"));

    Matrix leaf = grid("leaf");
    EXPECT_EQ(leaf[1][1], 3);
    // Row 2, column 4 is nodata in the zone grid and stays nodata here instead of taking the
    // default 3.
    EXPECT_EQ(leaf[2][4], kNodata);
    EXPECT_EQ(grid("scratch")[3][4], 1.5);
    for (const char* f : {"zones.$csx", "zones.$csy", "zones.$rca", "zones.$cx", "zones.$cy",
                          "dem.$sl", "dem.$ex", "zones.$w1"})
        EXPECT_TRUE(std::filesystem::exists(path(f))) << f;

    // Taken before the tear-down, so that the bound of the loop does not depend on what
    // deleteModule leaves in the count.
    const int last = r.readerGridCount + 2;
    r.deleteModule();
    for (int position = 1; position <= last; ++position)
        EXPECT_TRUE((*table)[position].isFree()) << position;
    reader.reset();
}

TEST_F(InitialisationTest, AFailingStepKeepsItsNumber) {
    ControlParts parts = complete();
    parts.modelTime = "0\n1\n";
    readerFor(controlText(parts));
    // Only the hour and the day are given, so step 2 fails at the month with code 17.
    EXPECT_EQ(initialise(), -17);
    EXPECT_EQ(reader->initStep, 2);
    EXPECT_TRUE(logged("starting month in ")) << console.str();
}

TEST_F(InitialisationTest, ZoneGridWithoutValidCellStopsWith7) {
    ControlParts parts = complete();
    // Both files shrink to one row of two cells, so the grids still agree in size and the lack of
    // a valid zone cell is what stops the run.
    writeFile(path("zones.asc"), asciiGrid({{kNodata, kNodata}}, 5000, 6000, 100));
    writeFile(path("dem.asc"), asciiGrid({{1, 1}}, 5000, 6000, 100));
    readerFor(controlText(parts));
    EXPECT_EQ(initialise(), -7);
    EXPECT_EQ(reader->initStep, 7);
}

}  // namespace
