// The glacier list: building the records (one subbasin per glacier), the shrink and
// grow cells (passes A to D), the volume from the mass balance, a glacier that grows and
// then shrinks over two yearly updates, and the redistribution of the mass balance.
#include "surface/glacierlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "support/gridtablefixture.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

class GlacierListTest : public testsupport::GridTableFixture {
  protected:
    void SetUp() override { grid(3, 3); }
    void TearDown() override {
        if (stack) holder.freeMatrix3d(stack, 1, rows);
    }
    // rows x cols cells of 100 m in subbasin 1, elevation 1000 + 10 * row, no glacier.
    void grid(int nrows, int ncols) {
        if (stack) holder.freeMatrix3d(stack, 1, rows);
        rows = nrows;
        cols = ncols;
        resize(nrows, ncols, 100);
        subbasin = std::make_unique<TestGrid>(nrows, ncols, 1);
        height = std::make_unique<TestGrid>(nrows, ncols, 0);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) (*height)[r][c] = 1000 + 10 * r;
        fraction = std::make_unique<TestGrid>(nrows, ncols, 0);
        code = std::make_unique<TestGrid>(nrows, ncols, -9999);
        oldFraction = std::make_unique<TestGrid>(nrows, ncols, 0);
        oldCode = std::make_unique<TestGrid>(nrows, ncols, -9999);
        massBalance = std::make_unique<TestGrid>(nrows, ncols, 0);
        oldMassBalance = std::make_unique<TestGrid>(nrows, ncols, 0);
        firn = std::make_unique<TestGrid>(nrows, ncols, kNodata);
        stack = holder.matrix3d(1, nrows, 1, ncols, kLevels, nrows);
    }
    void glacierCell(int r, int c, double f, int glacier, double firnTotal = 0) {
        (*fraction)[r][c] = f;
        (*code)[r][c] = glacier;
        (*firn)[r][c] = firnTotal;
    }
    GlacierList list(int bands = 1) {
        GlacierGrids g;
        g.nrows = rows;
        g.ncols = cols;
        g.validColumns = columns.data();
        g.nodata = kNodata;
        g.cellSize = 100;
        g.subbasin = subbasin->get();
        g.elevation = height->get();
        g.fraction = fraction->get();
        g.code = code->get();
        g.oldFraction = oldFraction->get();
        g.oldCode = oldCode->get();
        g.massBalance = massBalance->get();
        g.oldMassBalance = oldMassBalance->get();
        g.firnTotal = firn->get();
        g.firnStack = stack;
        g.firnLevels = kLevels;
        GlacierSettings s;
        s.numElevBands = bands;
        return GlacierList(g, s, &diag);
    }
    // What the yearly step does before the update: the reference grids.
    void snapshot() {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                (*oldFraction)[r][c] = (*fraction)[r][c];
                if ((*fraction)[r][c] > 0) (*oldCode)[r][c] = (*code)[r][c];
            }
    }
    double coveredCells() const {
        double sum = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if ((*code)[r][c] == 1) sum += (*fraction)[r][c];
        return sum;
    }

    static constexpr int kLevels = 2;
    int rows = 0, cols = 0;
    std::unique_ptr<TestGrid> subbasin, height, fraction, code, oldFraction, oldCode;
    std::unique_ptr<TestGrid> massBalance, oldMassBalance, firn;
    memory_handling holder;
    Matrix3d stack = nullptr;
};

TEST_F(GlacierListTest, BuildOrdersByFirstCellAndKeepsEachGlacierInOneSubbasin) {
    glacierCell(1, 3, 1, 8, 5);
    glacierCell(2, 1, 0.5, 3);
    glacierCell(3, 1, 1, 8, 0);  // firn-free: extends the range
    glacierCell(3, 3, 1, 8, 5);  // firn: does not
    GlacierList g = list();
    g.buildGlacierList();
    ASSERT_EQ(g.glaciers.size(), 2u);
    EXPECT_EQ(g.glaciers[0].code, 8);
    EXPECT_EQ(g.glaciers[1].code, 3);
    EXPECT_EQ(g.glacierIndex.at(3), 1);
    EXPECT_EQ(g.glaciers[0].cellCount, 3);
    EXPECT_NEAR(g.glaciers[0].area, 0.03, 1e-12);
    EXPECT_NEAR(g.glaciers[1].area, 0.005, 1e-12);
    EXPECT_EQ(g.glaciers[0].minElevation, 1010);
    EXPECT_EQ(g.glaciers[0].maxElevation, 1030);

    (*subbasin)[3][3] = 2;
    GlacierList split = list();
    try {
        split.buildGlacierList();
        FAIL() << "no error";
    } catch (const KorvoError& e) {
        EXPECT_EQ(e.code(), errorcode::kGlacierSubbasins);
    }
    EXPECT_NE(log().find("glacier 8 is located in more than one subbasin:\nFirst cell was found in "
                         "subbasin 1,\nwhereas the cell in row 3 and col 3 belongs to subbasin 2"),
              std::string::npos)
        << log();
}

TEST_F(GlacierListTest, ShrinkCellsAreTheFirnFreeBorderOrTheRelaxedBorder) {
    grid(3, 4);
    // A full 2x3 block with firn on (1,1) and a partly covered cell at (2,2).
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) glacierCell(r, c, 1, 1);
    (*firn)[1][1] = 10;
    (*fraction)[2][2] = 0.6;
    // A second glacier with firn everywhere: only the relaxed pass finds its cells.
    glacierCell(3, 4, 1, 2, 50);
    GlacierList g = list();
    g.buildGlacierList();
    g.initialiseRecords();
    // Glacier 1: (1,3), (2,1), (2,3) border another code (the grid's edge does not
    // count), (2,2) is partly covered; (1,1) has firn, (1,2) borders only code 1.
    EXPECT_EQ(g.glaciers[0].bandCellCount, 4);
    EXPECT_EQ(g.glaciers[1].bandCellCount, 1);
    // Without its firn (1,1) borders only full cells of its own code; (1,2) partly
    // covered now counts.
    (*firn)[1][1] = 0;
    (*fraction)[1][2] = 0.5;
    g.collectShrinkCells(1);
    EXPECT_EQ(g.glaciers[0].bandCellCount, 5);
}

TEST_F(GlacierListTest, GrowPasses) {
    struct Cell {
        double fraction, code, firn, subbasin;
    };
    struct Case {
        const char* name;
        std::vector<Cell> before;  // one row of cells; cell 1 feeds (fraction 1, code 5)
        std::vector<Cell> after;
        int growCode = 5;
    };
    const double nd = kNodata;
    const std::vector<Case> cases = {
        {"A: a free cell next to a firn-free feeder",
         {{1, 5, 0, 1}, {0, -9999, nd, 1}, {0, -9999, nd, 1}},
         {{1, 5, 0, 1}, {0, 5, 0, 1}, {0, -9999, nd, 1}}},
        {"A: not across a subbasin border",
         {{1, 5, 0, 1}, {0, -9999, nd, 2}, {0, -9999, nd, 2}},
         {{1, 5, 0, 1}, {0, -9999, nd, 2}, {0, -9999, nd, 2}}},
        {"B: the feeder has firn, the candidate takes it over",
         {{1, 5, 40, 1}, {0, -9999, nd, 1}, {0, -9999, nd, 1}},
         {{1, 5, 40, 1}, {0, 5, 40, 1}, {0, -9999, nd, 1}}},
        {"B: a cell of another glacier at fraction 0 is taken over",
         {{1, 5, 40, 1}, {0, 7, 3, 1}, {1, 7, 0, 1}},
         {{1, 5, 40, 1}, {0, 5, 40, 1}, {1, 7, 0, 1}}},
        {"C: a free cell below fraction 0",
         {{1, 5, 0, 1}, {-0.2, -9999, nd, 1}, {0, -9999, nd, 1}},
         {{1, 5, 0, 1}, {0, 5, 0, 1}, {0, -9999, nd, 1}}},
        {"D: another glacier's cell below 0 next to a feeder with firn",
         {{1, 5, 40, 1}, {-0.2, 7, nd, 1}, {1, 7, 0, 1}},
         {{1, 5, 40, 1}, {0, 5, 40, 1}, {1, 7, 0, 1}}},
        {"a partly covered cell does not feed",
         {{0.5, 5, 0, 1}, {0, -9999, nd, 1}, {0, -9999, nd, 1}},
         {{0.5, 5, 0, 1}, {0, -9999, nd, 1}, {0, -9999, nd, 1}}},
        {"an unknown code changes nothing",
         {{1, 5, 0, 1}, {0, -9999, nd, 1}, {0, -9999, nd, 1}},
         {{1, 5, 0, 1}, {0, -9999, nd, 1}, {0, -9999, nd, 1}},
         6},
    };
    for (const Case& c : cases) {
        grid(1, 3);
        for (int k = 0; k < 3; ++k) {
            (*fraction)[1][k + 1] = c.before[k].fraction;
            (*code)[1][k + 1] = c.before[k].code;
            (*firn)[1][k + 1] = c.before[k].firn;
            (*subbasin)[1][k + 1] = c.before[k].subbasin;
        }
        GlacierList g = list();
        g.buildGlacierList();
        g.initialiseRecords();
        g.collectGrowCells(c.growCode);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ((*fraction)[1][k + 1], c.after[k].fraction) << c.name << " cell " << k;
            EXPECT_EQ((*code)[1][k + 1], c.after[k].code) << c.name << " cell " << k;
            EXPECT_EQ((*firn)[1][k + 1], c.after[k].firn) << c.name << " cell " << k;
        }
        // A candidate's stack: its total in level 0 and the total shared by the levels.
        if (c.after[1].code == 5 && c.before[1].code != 5) {
            const double total = c.after[1].firn;
            EXPECT_EQ(stack[1][2][0], total) << c.name;
            EXPECT_EQ(stack[1][2][1], total / kLevels) << c.name;
            EXPECT_EQ(stack[1][2][2], total / kLevels) << c.name;
            EXPECT_EQ(g.glaciers[g.glacierIndex.at(5)].bandCellCount, 1) << c.name;
        }
    }
}

TEST_F(GlacierListTest, VolumeFollowsTheMassBalance) {
    // 850 mm over one full 100 m cell: 850 / 0.85 / 1000 m * 10^4 m2 = 0.01 * 10^6 m3.
    glacierCell(2, 2, 1, 1);
    GlacierList g = list();
    g.buildGlacierList();
    g.initialiseRecords();
    const double before = g.glaciers[0].oldVolume;
    EXPECT_NEAR(before, 28.5 * std::pow(0.01, 1.36), 1e-12);
    g.evaluateGlacierBalance();  // no change: no pass
    EXPECT_EQ(g.lastMaxPasses, 0);
    EXPECT_NEAR(g.glaciers[0].oldVolume, before, 1e-15);
    (*massBalance)[2][2] = 850;
    snapshot();
    g.evaluateGlacierBalance();
    EXPECT_NEAR(g.glaciers[0].oldVolume, before + 0.01, 1e-12);
}

TEST_F(GlacierListTest, GrowthWithoutRoomEndsAfter31Passes) {
    // One full cell whose neighbours lie in other subbasins: it cannot grow.
    glacierCell(2, 2, 1, 1);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            if (r != 2 || c != 2) (*subbasin)[r][c] = 2;
    GlacierList g = list();
    g.buildGlacierList();
    g.initialiseRecords();
    (*massBalance)[2][2] = 850;
    snapshot();
    g.evaluateGlacierBalance();
    EXPECT_EQ(g.lastMaxPasses, 31);
    EXPECT_NE(log().find("There were too many iterations when trying to remove or add glacier "
                         "areas for glacier0"),
              std::string::npos)
        << log();
    EXPECT_EQ((*fraction)[2][2], 1);
    EXPECT_EQ((*code)[2][1], -9999);
}

TEST_F(GlacierListTest, GlacierGrowsThenShrinks) {
    grid(6, 6);
    // A full 2x2 glacier in the middle: 0.04 km2.
    for (int r = 3; r <= 4; ++r)
        for (int c = 3; c <= 4; ++c) glacierCell(r, c, 1, 1);
    GlacierList g = list(2);
    g.buildGlacierList();
    g.initialiseRecords();
    const double cellKm2 = 0.01;
    auto volumeOf = [](double area) { return 28.5 * std::pow(area, 1.36); };
    auto areaOf = [](double volume) { return std::pow(volume / 28.5, 1 / 1.36); };
    double volume = volumeOf(0.04);
    ASSERT_NEAR(g.glaciers[0].oldVolume, volume, 1e-12);

    // Year 1: the mass balance of a glacier of 0.06 km2, spread over the four cells.
    const double gain = (volumeOf(0.06) - volume) * 0.85 * 1000 / (4 * cellKm2);
    for (int r = 3; r <= 4; ++r)
        for (int c = 3; c <= 4; ++c) (*massBalance)[r][c] = gain;
    snapshot();
    double kept = 4 * gain;
    g.evaluateGlacierBalance();
    volume += 4 * gain / 0.85 / 1000 * cellKm2;
    EXPECT_NEAR(coveredCells() * cellKm2, areaOf(volume), 1e-6);
    EXPECT_LE(g.lastMaxPasses, 30);
    // The next update starts from the area the cells have, not the recount made before
    // the grow pass changed them.
    EXPECT_NEAR(g.glaciers[0].oldArea, coveredCells() * cellKm2, 1e-9);
    g.sumGlacierMassBalance(-1);
    double after = 0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c)
            if ((*code)[r][c] == 1) after += (*massBalance)[r][c] * (*fraction)[r][c];
    EXPECT_NEAR(after, kept, 1e-9 * kept);

    // Year 2: lose enough to shrink to 0.03 km2.
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c) {
            const bool on = (*fraction)[r][c] > 0;
            (*oldMassBalance)[r][c] = on ? (*massBalance)[r][c] : 0;
            if (!on) (*massBalance)[r][c] = 0;
        }
    const double loss = (volume - volumeOf(0.03)) * 0.85 * 1000 / (6 * cellKm2);
    double lossSum = 0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c)
            if ((*fraction)[r][c] > 0) {
                // Spread so that Σ loss * fraction is what the volume loses.
                (*massBalance)[r][c] -= loss;
                lossSum += loss * (*fraction)[r][c];
            }
    snapshot();
    kept = 0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c)
            if ((*code)[r][c] == 1) kept += (*massBalance)[r][c] * (*fraction)[r][c];
    g.evaluateGlacierBalance();
    volume -= lossSum / 0.85 / 1000 * cellKm2;
    EXPECT_NEAR(coveredCells() * cellKm2, areaOf(volume), 1e-6);
    int left = 0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c) {
            if ((*code)[r][c] == -9999 && (*oldCode)[r][c] == 1) {
                ++left;
                EXPECT_EQ((*fraction)[r][c], 0);
            }
            if ((*fraction)[r][c] > 0) {
                EXPECT_EQ((*code)[r][c], 1);
            }
        }
    EXPECT_GT(left, 0);
    g.sumGlacierMassBalance(-1);
    after = 0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 6; ++c)
            if ((*code)[r][c] == 1) after += (*massBalance)[r][c] * (*fraction)[r][c];
    EXPECT_NEAR(after, kept, 1e-9 * std::fabs(kept));
}

}  // namespace
