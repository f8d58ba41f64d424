// Glacier records and bands: the volume-area relation and its lower limits, band
// membership, the weighted count of changeable cells, the spreading of a change over a
// band's cells and the weights of one application pass over all bands.
#include "surface/glacierrecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(GlacierRecord, VolumeAreaRelationAndItsLimits) {
    // 28.5 * 0.01^1.36 = 28.5 * 10^-2.72 = 0.054306...
    glacierrecord r;
    r.area = 0.01;
    EXPECT_NEAR(r.computeVolumeFromArea(), 0.0543, 1e-4);
    r.area = 0;  // raised to the smallest area first
    EXPECT_NEAR(r.computeVolumeFromArea(), 28.5 * std::pow(10.0, -2.72), 1e-12);
    EXPECT_EQ(r.area, 0.01);
    r.volume = 0.05;  // raised to 0.0543: the target area never falls below 0.0099992
    EXPECT_NEAR(r.computeAreaFromVolume(), 0.0099992, 1e-7);
    EXPECT_EQ(r.volume, 0.0543);
    r.volume = 28.5;  // V = 28.5 gives A = 1
    EXPECT_NEAR(r.computeAreaFromVolume(), 1, 1e-12);
    r.oldVolume = 0.01;
    EXPECT_NEAR(r.computeOldAreaFromOldVolume(), 0.0099992, 1e-7);
    EXPECT_EQ(r.oldVolume, 0.0543);
    // One hectare more on 100 m cells is one cell to add.
    r.cellSize = 100;
    r.oldArea = 0.5;
    r.area = 0.51;
    r.computeCellsToChange();
    EXPECT_NEAR(r.getCellsToChange(), 1, 1e-9);
}

TEST(GlacierRecord, BandMembership) {
    struct Case {
        double minElevation, maxElevation;
        double elevation;
        int band;
    };
    const std::vector<Case> cases = {
        {1000, 1300, 1000, 0},
        {1000, 1300, 1099.9, 0},
        {1000, 1300, 1100, 1},
        {1000, 1300, 1250, 2},
        {1000, 1300, 1300, 2},
        {1000, 1300, 1500, 2},
        {1000, 1300, 800, 0},
        // A single cell's range: at or below it band 0, above it the last band.
        {1000, 1000, 1000, 0},
        {1000, 1000, 900, 0},
        {1000, 1000, 1100, 2},
        // The empty range puts every cell into band 0.
        {10000, -10000, 500, 0},
    };
    for (const Case& c : cases) {
        glacierrecord r;
        r.numElevBands = 3;
        r.minElevation = c.minElevation;
        r.maxElevation = c.maxElevation;
        r.createElevationBands();
        ASSERT_EQ(r.bands.size(), 3u);
        double f = 0.5, code = 1;
        r.addCellToBand(&f, &code, c.elevation);
        EXPECT_EQ(r.bandCellCount, 1);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(r.bands[b].cellCount, b == c.band ? 1 : 0) << c.elevation << " band " << b;
    }
}

TEST(GlacierRecord, ChangePerCellWeightsTheLowestBandMost) {
    // Bands 0..2 with 2, 1 and 1 changeable members (and one full cell in band 0).
    struct Case {
        int extraWeight;
        double change, expected;
    };
    // W = extra * n0 * N + n0 * 3 + n1 * 2 + n2 * 1
    const std::vector<Case> cases = {
        {0, 3, 3.0 / 9}, {1, 3, 3.0 / 15}, {2, 3, 3.0 / 21}, {0, -3, -3.0 / 12}};
    for (const Case& c : cases) {
        std::vector<double> f = {0.5, 0.2, 1, 0.7, 0.9};
        std::vector<double> code(5, 4);
        glacierrecord r;
        r.numElevBands = 3;
        r.extraWeightFactorBand0 = c.extraWeight;
        r.minElevation = 0;
        r.maxElevation = 300;
        r.createElevationBands();
        const double elevation[] = {10, 20, 30, 150, 250};
        for (int i = 0; i < 5; ++i) r.addCellToBand(&f[i], &code[i], elevation[i]);
        // Shrinking, the full cell in band 0 counts as well: W = 3 * 3 + 2 + 1.
        EXPECT_NEAR(r.computeChangePerCell(true, c.change), c.expected, 1e-12)
            << c.extraWeight << " " << c.change;
    }
}

TEST(GlacierBand, ChangeCellFractions) {
    struct Case {
        const char* name;
        std::vector<double> fractions, codes;
        double countFor;  // the direction the done flags are set for
        double perCell;
        std::vector<double> fractionsAfter, codesAfter;
        double remainder;
    };
    const std::vector<Case> cases = {
        // 0.6 to spread: 0.7, 1 (0.1 taken), 0.4; the 0.1 left goes to the two others.
        {"growth capped at 1", {0.5, 0.9, 0.2}, {3, 3, 3}, 1, 0.2, {0.75, 1, 0.45}, {3, 3, 3}, 0},
        // -0.6: the first cell leaves (-0.1 applied), the second gives -0.3, then the last -0.2.
        {"shrinking cell leaves", {0.1, 0.5}, {3, 3}, -1, -0.3, {0, 0}, {-9999, 3}, 0},
        // One cell cannot take more than 0.01: the rest comes back.
        {"excess stays in the remainder", {0.99}, {3}, 1, 0.5, {1}, {3}, 0.49},
        {"all members done", {1, 1}, {3, 3}, 1, 0.5, {1, 1}, {3, 3}, 0},
        // The share of a member outside the glacier goes to the others.
        {"a member outside the glacier is kept",
         {0.5, 0},
         {3, -9999},
         1,
         0.1,
         {0.7, 0},
         {3, -9999},
         0},
    };
    for (const Case& c : cases) {
        std::vector<double> f = c.fractions, code = c.codes;
        glacierband band;
        for (size_t i = 0; i < f.size(); ++i) band.addCell(&f[i], &code[i]);
        band.countChangeableCells(c.countFor);
        EXPECT_NEAR(band.changeCellFractions(c.perCell), c.remainder, 1e-12) << c.name;
        for (size_t i = 0; i < f.size(); ++i) {
            EXPECT_NEAR(f[i], c.fractionsAfter[i], 1e-12) << c.name << " " << i;
            EXPECT_EQ(code[i], c.codesAfter[i]) << c.name << " " << i;
        }
    }
}

TEST(GlacierRecord, OnePassAppliesBandKNMinusKTimes) {
    // Three bands of one cell each; band 0 has one extra weight. Summing the passes over
    // bands 0..l for l = 0..2 applies band 0 3 * (1 + 1) times, band 1 twice, band 2 once.
    std::vector<double> f = {0.5, 0.5, 0.5};
    std::vector<double> code(3, 2);
    glacierrecord r;
    r.numElevBands = 3;
    r.extraWeightFactorBand0 = 1;
    r.minElevation = 0;
    r.maxElevation = 300;
    r.createElevationBands();
    for (int i = 0; i < 3; ++i) r.addCellToBand(&f[i], &code[i], 50.0 + 100 * i);
    r.countChangeableCells(1);
    double remainder = 0;
    for (int l = 0; l < 3; ++l) remainder += r.changeBandFractions(l, 0.01);
    EXPECT_NEAR(f[0], 0.56, 1e-12);
    EXPECT_NEAR(f[1], 0.52, 1e-12);
    EXPECT_NEAR(f[2], 0.51, 1e-12);
    EXPECT_NEAR(remainder, 0, 1e-12);
    r.resetBands();
    EXPECT_EQ(r.bandCellCount, 0);
    EXPECT_EQ(r.bands[0].cellCount, 0);
}

}  // namespace
