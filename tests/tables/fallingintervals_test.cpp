// The search-free interval index of falling 30-point tables: on retention tables of real
// textures it must find, for every content in the table's range, the one interval that
// holds it; tables it cannot serve exactly it must refuse.
#include "tables/fallingintervals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tables/soilhydraulics.h"

namespace {

using Table = std::array<double, soilhydraulics::kTablePoints + 1>;
constexpr int kLast = soilhydraulics::kTablePoints;

struct Texture {
    const char* name;
    double thetaRes, thetaSat, alpha, n;  // alpha in 1/m
};

void PrintTo(const Texture& c, std::ostream* os) { *os << c.name; }

// Contents to look up in T's range [T[30], T[1]): every point and its neighbours, the
// middles of the intervals, and uniform draws.
std::vector<double> contentsOf(const Table& t) {
    const double down = -std::numeric_limits<double>::infinity();
    std::vector<double> x;
    for (int k = 1; k <= kLast; ++k) {
        x.push_back(t[k]);
        x.push_back(std::nextafter(t[k], down));
        x.push_back(std::nextafter(t[k], -down));
        if (k < kLast) x.push_back((t[k] + t[k + 1]) / 2);
    }
    std::mt19937_64 draw(29);
    std::uniform_real_distribution<double> u(t[kLast], t[1]);
    for (int i = 0; i < 20000; ++i) x.push_back(u(draw));
    std::vector<double> inRange;
    for (double v : x)
        if (v >= t[kLast] && v < t[1]) inRange.push_back(v);
    return inRange;
}

// Every found k must satisfy the interval's definition.
void expectIntervalsHold(const soilhydraulics::FallingIntervals& index, const Table& t) {
    for (double x : contentsOf(t)) {
        const int k = index.interval(x);
        ASSERT_GE(k, 1) << "x " << x;
        ASSERT_LT(k, kLast) << "x " << x;
        EXPECT_TRUE(t[k] > x && x >= t[k + 1]) << "x " << x << " k " << k;
    }
}

class TextureIntervals : public ::testing::TestWithParam<Texture> {};

// Carsel and Parrish (1988) textures, and steeper and flatter curves than theirs: the
// points crowd at saturation (clay, n near 1) or at residual content (sand, large n).
INSTANTIATE_TEST_SUITE_P(Textures, TextureIntervals,
                         ::testing::Values(Texture{"sand", 0.045, 0.43, 14.5, 2.68},
                                           Texture{"loamy_sand", 0.057, 0.41, 12.4, 2.28},
                                           Texture{"loam", 0.078, 0.43, 3.6, 1.56},
                                           Texture{"silt_loam", 0.067, 0.45, 2.0, 1.41},
                                           Texture{"clay", 0.068, 0.38, 0.8, 1.09},
                                           Texture{"nearly_flat", 0.1, 0.5, 0.5, 1.05},
                                           Texture{"steep", 0.01, 0.45, 30, 4},
                                           Texture{"no_residual", 0, 0.4, 5, 2}),
                         [](const auto& info) { return info.param.name; });

TEST_P(TextureIntervals, FindsTheIntervalOfEveryContent) {
    const Texture& x = GetParam();
    soilhydraulics::RetentionTables t;
    t.build(x.thetaSat, x.thetaRes, x.alpha, x.n, 1 - 1 / x.n, 0.5);
    ASSERT_TRUE(t.intervals.ready());
    expectIntervalsHold(t.intervals, t.T);
}

// Equal neighbours, as rounding leaves them at saturation and at residual content, and
// one empty interval inside the table: the empty intervals are never found.
TEST(FallingIntervals, SkipsEmptyIntervals) {
    Table t{};
    for (int k = 1; k <= kLast; ++k) t[k] = 0.5 - 0.01 * k;
    t[2] = t[1];
    t[11] = t[10];
    for (int k = 26; k <= kLast; ++k) t[k] = t[25];
    soilhydraulics::FallingIntervals index;
    index.build(t);
    ASSERT_TRUE(index.ready());
    expectIntervalsHold(index, t);
}

// Tables the index cannot serve: a rise, no fall at all, a value that is not finite, more
// than three intervals closer to saturation than the smallest bucket, and a flat stretch
// of more than one empty interval inside the table (two comparisons cannot cross it).
TEST(FallingIntervals, RefusesTablesItCannotServe) {
    Table falling{};
    for (int k = 1; k <= kLast; ++k) falling[k] = 0.5 - 0.01 * k;
    struct Case {
        const char* name;
        Table t;
    };
    std::vector<Case> cases;
    cases.push_back({"rise", falling});
    std::swap(cases.back().t[7], cases.back().t[8]);
    cases.push_back({"constant", falling});
    cases.back().t.fill(0.3);
    cases.push_back({"not_finite", falling});
    cases.back().t[12] = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"crowded_at_saturation", falling});
    for (int k = 2; k <= 5; ++k) cases.back().t[k] = falling[1] - (k - 1) * 1e-15;
    cases.push_back({"flat_inside", falling});
    for (int k = 11; k <= 13; ++k) cases.back().t[k] = falling[10];
    for (const Case& c : cases) {
        soilhydraulics::FallingIntervals index;
        index.build(c.t);
        EXPECT_FALSE(index.ready()) << c.name;
    }
}

}  // namespace
