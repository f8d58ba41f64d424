// The per-cell formulas of the overland flow against hand calculations and closed forms.
#include "overland/overlandkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRad = 0.017453;  // the degree factor the split is written with

TEST(SectorShares, SplitTheOutflowByTheAspect) {
    // Shares before normalising: g = cos δ and the side shares of θ, written out per case.
    struct Case {
        double aspect;
        int direction;
        double g, counterClockwise, clockwise;
    };
    auto c = [](double deg) { return std::cos(deg * kRad); };
    auto s = [](double deg) { return std::sin(deg * kRad); };
    const std::vector<Case> cases = {
        {0, 1, 1, s(45), c(45)},                                    // δ 0, θ 45°
        {10, 1, c(10), c(35) * c(10), s(35) * c(10)},               // δ 10, θ 35°
        {40, 2, c(5), s(40) * c(5), c(40) * c(5)},                  // c −5: θ 40°, δ < 0
        {50, 2, c(5), c(40) * c(5), s(40) * c(5)},                  // δ 5, θ 40°
        {350, 1, c(10), s(55) * c(10), c(55) * c(10)},              // δ −10, θ 55°
        {180, 5, 1, s(45), c(45)},                                  // due south
        {292.5, 8, c(22.5), s(22.5) * c(22.5), c(22.5) * c(22.5)},  // c −22.5: θ 22.5°
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.aspect);
        const overland::SectorShares split = overland::sectorShares(k.aspect, true);
        const double sum = k.g + k.counterClockwise + k.clockwise;
        EXPECT_EQ(split.direction, k.direction);
        EXPECT_NEAR(split.main, k.g / sum, 1e-12);
        EXPECT_NEAR(split.counterClockwise, k.counterClockwise / sum, 1e-12);
        EXPECT_NEAR(split.clockwise, k.clockwise / sum, 1e-12);
        // Without sides everything goes to the sector direction.
        const overland::SectorShares single = overland::sectorShares(k.aspect, false);
        EXPECT_EQ(single.direction, k.direction);
        EXPECT_DOUBLE_EQ(single.main, 1);
        EXPECT_EQ(single.counterClockwise + single.clockwise, 0);
    }
    // Due north: 1 / (1 + 2 × 0.70711) and 0.293 for each side.
    EXPECT_NEAR(overland::sectorShares(0, true).main, 0.41421, 1e-4);
    EXPECT_NEAR(overland::sectorShares(0, true).clockwise, 0.29289, 1e-4);
    // Aspect 350°: north-west (counter-clockwise) gets the larger side share.
    const overland::SectorShares nw = overland::sectorShares(350, true);
    EXPECT_GT(nw.counterClockwise, nw.clockwise);
}

TEST(Aspect, CentralDifferencesGiveTheDownslopeAzimuth) {
    struct Case {
        double gEw, gNs, aspect;
    };
    // g = (east − west) / 2L, (north − south) / 2L; the water flows to the low side.
    const std::vector<Case> cases = {
        {0, 1, 180},  // higher in the north: flows south
        {0, -1, 0},   // higher in the south: flows north
        {0, 0, 0},    // flat
        {1, 0, 270},  // higher in the east: flows west
        {-1, 0, 90},  // higher in the west: flows east
        {1, 1, 225},  // higher in the north-east: flows south-west
        {-1, -1, 45},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(overland::aspectFromGradients(c.gEw, c.gNs), c.aspect, 1e-9)
            << c.gEw << " " << c.gNs;
}

TEST(PlanCurvature, QuadraticSurfaceGivesTheAnalyticValue) {
    // z = a x² + b y² + c x y + d x + e y (x east, y north): the window differences are exact.
    const double a = 0.003, b = -0.002, c = 0.0015, d = 0.2, e = -0.1, L = 10;
    for (double x0 : {-30.0, 0.0, 40.0})
        for (double y0 : {-20.0, 10.0}) {
            double z[3][3];
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) {
                    const double x = x0 + (col - 1) * L, y = y0 + (1 - row) * L;
                    z[row][col] = a * x * x + b * y * y + c * x * y + d * x + e * y;
                }
            const double zx = 2 * a * x0 + c * y0 + d, zy = 2 * b * y0 + c * x0 + e;
            const double expected =
                (2 * a * zy * zy - 2 * c * zx * zy + 2 * b * zx * zx) / (zx * zx + zy * zy);
            EXPECT_NEAR(overland::planCurvature(z, L), expected, 1e-12);
        }
    const double flat[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(overland::planCurvature(flat, L), 0);
}

TEST(Roughness, StricklerCoefficientOfEachCultivationType) {
    overland::DragLimits limits{0.0001, 20, 0.01};
    overland::Roughness land;
    land.kSoil = 12;
    land.coeff1[0] = 0.5, land.coeff1[1] = 0.7, land.coeff1[2] = 0.1;
    land.coeff2[0] = 0.25, land.coeff2[1] = 0.6, land.coeff2[2] = 0.2;
    const double cover = 0.3;
    struct Case {
        const char* name;
        int type;
        double v, y, expected;
    };
    // Type 1: Re = v · 4e6 · y; k = Re^c3 / (c1 (100 c)^c2), the second set from Re 20000.
    const double reLow = 0.1 * 4000000 * 0.01;  // 4000
    const std::vector<Case> cases = {
        {"conserving, Re below 20000", 1, 0.1, 0.01,
         std::pow(reLow, 0.1) / (0.5 * std::pow(30.0, 0.7))},
        {"conserving, Re exactly 20000", 1, 0.5, 0.01,
         std::pow(20000.0, 0.2) / (0.25 * std::pow(30.0, 0.6))},
        {"other land use", 3, 0.3, 0.05, 12},
        {"type outside 1..3", 7, 0.3, 0.05, 12},
        // Stems thinner than 1 mm do not count: k² = 78.5272 / (y^⅓ · 78.5272 / (y^⅓ k²)).
        {"nonconserving, stems of 0.5 mm", 2, 0.3, 0.05, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        land.cultivation = c.type;
        land.stemDiameter = 0.0005;
        EXPECT_NEAR(overland::stricklerCoefficient(land, limits, c.v, c.y, cover, 0.2), c.expected,
                    1e-9 * c.expected);
    }
    // Stems of 5 mm but a depth below the crop-roughness depth: the soil alone.
    land.cultivation = 2;
    land.stemDiameter = 0.005;
    land.cropDistX = land.cropDistY = 0.2;
    land.cWR = 1;
    EXPECT_NEAR(overland::stricklerCoefficient(land, limits, 0.3, 0.005, cover, 0.2), 12, 1e-9);
    // Above that depth the stems slow the flow.
    EXPECT_LT(overland::stricklerCoefficient(land, limits, 0.3, 0.05, cover, 0.2), 12);
}

TEST(CappedVelocity, MethodFiveExample) {
    // L = 25 m, T_min = 10 s, h = 0.1 m, slope 0.04: min(25 / 200, 10 · 0.1^0.66667 · 0.2).
    EXPECT_NEAR(overland::cappedVelocity(25, 10, 0.1, 0.2), 0.125, 1e-15);
    EXPECT_NEAR(overland::cappedVelocity(25, 1, 0.1, 0.2), 10 * std::pow(0.1, 0.66667) * 0.2,
                1e-15);
}

TEST(SubStepPlan, CourantStepCountAndRecomputeMarks) {
    struct Case {
        const char* name;
        double travel;
        double dt;
        int count;
    };
    const std::vector<Case> cases = {
        {"25 s travel time", 25, 3600.0 / 145, 146},
        {"clamped to the shortest", 1, 10, 361},
        {"nothing moves: the longest", 1e36, 600, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const overland::SubStepPlan p = overland::planSubSteps(3600, c.travel, 10, 600);
        EXPECT_DOUBLE_EQ(p.dt, c.dt);
        EXPECT_EQ(p.count, c.count);
    }
    // Marks 0, 24, 48: trunc(b + 146 / 6).
    int b = 0;
    std::vector<int> marks{b};
    for (int k = 0; k < 2; ++k) marks.push_back(b = overland::nextMark(b, 146, 3600, 600));
    EXPECT_EQ(marks, (std::vector<int>{0, 24, 48}));
}

TEST(LinearStorage, OneRecessionConstantEmptiesByExp) {
    // kelsqd 60 min, dt 60 min: 10 mm into an empty storage gives 10 (1 − e⁻¹) = 6.321 mm.
    EXPECT_NEAR(overland::linearStorage(10, 0, 60, 60), 6.3212055882855767, 1e-12);
    // Without inflow the outflow falls by e⁻¹ per step.
    EXPECT_NEAR(overland::linearStorage(0, 5, 60, 60), 5 * std::exp(-1.0), 1e-15);
}

}  // namespace
