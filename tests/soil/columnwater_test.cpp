// Water operations of one soil column: heads and conductivities against the closed
// forms of van Genuchten and Mualem, a hydrostatic column at rest, the limiter, the
// saturation corrections and the content update with their water balances.
#include "soil/columnwater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "soil/soilheat.h"
#include "soilfixture.h"
#include "support/testsupport.h"
#include "tables/soiltable.h"

namespace {

using soilcolumn::WaterCell;
using soilcolumn::WaterSettings;
using soiltest::Column;
using soiltest::Texture;

struct TablePointCase {
    Texture texture;
    double psi;  // one of the tables' own suctions
};

void PrintTo(const TablePointCase& c, std::ostream* os) {
    *os << c.texture.name << " at " << c.psi << " m";
}

class TablePoints : public ::testing::TestWithParam<TablePointCase> {};

// Equal contents in all layers: heads are layer middle - psi, and the unit gradient
// drains the top face at ksat Se^0.5 [1 - (1 - Se^(1/m))^m]^2.
TEST_P(TablePoints, HeadsAndUniformFaceFollowTheClosedForms) {
    const TablePointCase& tc = GetParam();
    const double ksat = 2e-5;
    const soiltypeentry soil = soiltest::uniformSoil(3, 0.2, tc.texture, ksat);
    Column col(soil, 500);
    const double theta = soiltest::vgTheta(tc.texture, tc.psi);
    for (int j = 1; j <= 3; ++j) col.setTheta(j, theta);
    col.c.head[3] = col.middle(3) - tc.psi;
    WaterCell cell;
    cell.g = 3;
    cell.gwDistance = -10;
    soilcolumn::computeHydraulicHeads(col.c, cell, 0);
    for (int j = 1; j <= 2; ++j) EXPECT_NEAR(col.c.head[j], col.middle(j) - tc.psi, 1e-9) << j;

    WaterSettings s;
    soilcolumn::computeConductivitiesAndFluxes(col.c, cell, s, 0, 1.0, nullptr);
    const double k = ksat * soiltest::mualem(tc.texture, soiltest::vgSe(tc.texture, tc.psi));
    for (int j = 1; j <= 2; ++j) EXPECT_NEAR(col.c.q[j], -k, 1e-9 * ksat) << "face " << j;
}

INSTANTIATE_TEST_SUITE_P(
    SandAndLoam, TablePoints,
    ::testing::Values(TablePointCase{soiltest::kSand, 0.1}, TablePointCase{soiltest::kSand, 0.6},
                      TablePointCase{soiltest::kSand, 3.45}, TablePointCase{soiltest::kLoam, 0.05},
                      TablePointCase{soiltest::kLoam, 1.2}, TablePointCase{soiltest::kLoam, 20}));

struct RestCase {
    std::string name;
    std::vector<double> dz;
    std::vector<Texture> textures;
    double table;  // elevation of the groundwater table (surface at 0)
    int clay;      // clay layer, 0 none
};

void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

class HydrostaticColumn : public ::testing::TestWithParam<RestCase> {};

// Water contents in equilibrium with the table: nothing moves, nothing changes.
TEST_P(HydrostaticColumn, StaysAtRest) {
    const RestCase& tc = GetParam();
    const soiltypeentry soil = soiltest::makeSoil(tc.dz, tc.textures, {1e-5});
    Column col(soil);
    const int n = col.c.n;
    WaterCell cell;
    cell.gwDistance = tc.table;
    cell.g = n;
    for (int j = 1; j <= n; ++j)
        if (col.c.z[j] <= tc.table && tc.table <= col.c.z[j - 1]) {
            cell.g = j;
            break;
        }
    for (int j = 1; j <= n; ++j) {
        const double psi = std::max(0.0, col.middle(j) - tc.table);
        col.setTheta(j, soil.getThetaFromSuction(j, psi));
        col.c.head[j] = j >= cell.g ? tc.table : col.middle(j) - psi;
    }
    col.c.clay = tc.clay;
    const std::vector<double> before(col.c.theta, col.c.theta + n + 1);
    WaterSettings s;
    s.clayKsat = 1e-8;
    const soilcolumn::RichardsResult r =
        soilcolumn::solveRichards(col.c, cell, s, 0, 3600, nullptr);
    EXPECT_EQ(r.passes, 1);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(col.c.q[j], 0, 1e-15) << "face " << j;
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(col.c.theta[j], before[j], 1e-13) << "layer " << j;
}

INSTANTIATE_TEST_SUITE_P(
    Columns, HydrostaticColumn,
    ::testing::Values(
        RestCase{"one_layer", {0.5}, {soiltest::kLoam}, -0.3, 0},
        RestCase{"two_layers", {0.3, 0.3}, {soiltest::kLoam}, -0.45, 0},
        RestCase{
            "five_layers_table_inside", {0.2, 0.2, 0.2, 0.2, 0.2}, {soiltest::kLoam}, -0.65, 0},
        RestCase{
            "five_layers_table_on_boundary", {0.2, 0.2, 0.2, 0.2, 0.2}, {soiltest::kLoam}, -0.6, 0},
        RestCase{"ten_layers", std::vector<double>(10, 0.15), {soiltest::kSand}, -1.2, 0},
        RestCase{
            "layered_sand_over_loam",
            {0.2, 0.2, 0.2, 0.2, 0.2},
            {soiltest::kSand, soiltest::kSand, soiltest::kLoam, soiltest::kLoam, soiltest::kLoam},
            -0.7,
            0},
        RestCase{"clay_layer", {0.2, 0.2, 0.2, 0.2, 0.2}, {soiltest::kLoam}, -0.9, 2},
        RestCase{"clay_soil", {0.25, 0.25, 0.25, 0.25}, {soiltest::kClay}, -0.8, 0}),
    [](const auto& info) { return info.param.name; });

// The update books every flux: sum (theta_new - theta_s) dz = dt (q_b - q_0 - sum(L + X - I))
// over the visited layers; layers below keep their contents.
// The column lookups start their interval search at a remembered interval: from every
// start, on the table points, between them and outside the table, they must give the
// plain table lookups' values exactly (a wrongly accepted neighbour interval would not).
TEST(ColumnLookups, EveryStartIntervalGivesThePlainLookup) {
    soilhydraulics::RetentionTables t;
    const double n = 1.56;
    t.build(0.43, 0.078, 3.6, n, 1 - 1 / n, 0.5);
    std::vector<double> thetas = {0.0, 0.078, 0.43, 0.5};
    for (int k = 1; k <= soilhydraulics::kTablePoints; ++k) {
        thetas.push_back(t.T[k]);
        if (k < soilhydraulics::kTablePoints) thetas.push_back((t.T[k] + t.T[k + 1]) / 2);
    }
    for (int start = -1; start <= soilhydraulics::kTablePoints + 1; ++start)
        for (double theta : thetas) {
            int hint = start;
            EXPECT_EQ(soilcolumn::suctionNear(t, theta, hint), t.suctionFromTheta(theta))
                << "theta " << theta << " start " << start;
            hint = start;
            EXPECT_EQ(soilcolumn::conductivityNear(t, theta, 1.0, hint),
                      t.conductivityFromTheta(theta))
                << "theta " << theta << " start " << start;
        }
}

TEST(UpdateTheta, BalancesTheVisitedLayersAndLeavesTheRest) {
    const soiltypeentry soil = soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-5);
    Column col(soil);
    for (int j = 1; j <= 8; ++j) col.setTheta(j, 0.3);
    const double q[] = {-2e-6, -1.5e-6, -1e-6, 3e-7, 0, 0, 0, 0, 0};
    for (int j = 0; j <= 8; ++j) col.c.q[j] = q[j];
    col.c.lateral[1] = 2e-7;
    col.c.riverIn[3] = 4e-7;
    col.c.riverOut[2] = 1e-7;
    WaterCell cell;
    cell.g = 2;  // visited: the exchange at layer 3 extends the search, + 2 layers
    const double dt = 900;
    int averaging = 0;
    soilcolumn::updateTheta(col.c, cell, 1, dt, averaging);
    double stored = 0, booked = 0;
    for (int j = 1; j <= 5; ++j) {
        stored += (col.c.theta[j] - 0.3) * col.c.dz[j];
        booked += col.c.lateral[j] + col.c.riverOut[j] - col.c.riverIn[j];
    }
    EXPECT_NEAR(stored, dt * (col.c.q[5] - col.c.q[0] - booked), 1e-12 * std::fabs(stored));
    for (int j = 6; j <= 8; ++j) EXPECT_EQ(col.c.theta[j], 0.3);
    EXPECT_NEAR(col.c.theta[1], 0.3 + (q[1] - q[0] - 2e-7) * dt / 0.1, 1e-15);
}

// Passes 1..3 average the last two iterates, from pass 4 on the running mean.
TEST(UpdateTheta, MeanSwitchesToRunningMeanAtPassFour) {
    const soiltypeentry soil = soiltest::uniformSoil(1, 0.1, soiltest::kLoam, 1e-5);
    Column col(soil);
    col.setTheta(1, 0.2);
    col.c.q[0] = -1e-6;  // new content 0.2 + 1e-6 * 1000 / 0.1 = 0.21
    WaterCell cell;
    int averaging = 0;
    col.c.theta[1] = 0.25;
    col.c.thetaMean[1] = 0.23;
    EXPECT_NEAR(soilcolumn::updateTheta(col.c, cell, 3, 1000, averaging), 0.04, 1e-12);
    EXPECT_NEAR(col.c.thetaMean[1], (0.25 + 0.21) / 2, 1e-12);
    col.c.thetaMean[1] = 0.23;
    soilcolumn::updateTheta(col.c, cell, 4, 1000, averaging);
    EXPECT_EQ(averaging, 1);
    EXPECT_NEAR(col.c.thetaMean[1], (0.23 + 0.21) / 2, 1e-12);
    col.c.thetaMean[1] = 0.23;
    soilcolumn::updateTheta(col.c, cell, 5, 1000, averaging);
    EXPECT_NEAR(col.c.thetaMean[1], (2 * 0.23 + 0.21) / 3, 1e-12);
}

// One layer: no face, the content moves by the surface input alone.
TEST(Richards, OneLayerTakesTheSurfaceInput) {
    const soiltypeentry soil = soiltest::uniformSoil(1, 0.5, soiltest::kLoam, 1e-5);
    Column col(soil);
    col.setTheta(1, 0.2);
    WaterCell cell;
    cell.gwDistance = -5;
    WaterSettings s;
    soilcolumn::solveRichards(col.c, cell, s, 1e-6, 3600, nullptr);
    EXPECT_NEAR(col.c.theta[1], 0.2 + 1e-6 * 3600 / 0.5, 1e-14);
}

// Above a shallow permafrost table the input is capped at the reduced conductivity.
TEST(Fluxes, PermafrostAboveTheFirstLayerLimitsTheInput) {
    const soiltypeentry soil = soiltest::uniformSoil(3, 0.3, soiltest::kLoam, 1e-5);
    Column col(soil);
    for (int j = 1; j <= 3; ++j) col.setTheta(j, 0.3);
    WaterCell cell;
    cell.g = 3;
    cell.gwDistance = -5;
    WaterSettings s;
    s.permafrost = true;
    s.reducedKsat = 1e-9;
    for (double thaw : {0.1, 0.5}) {
        cell.thawDepth = thaw;
        soilcolumn::computeConductivitiesAndFluxes(col.c, cell, s, 4e-6, 60, nullptr);
        EXPECT_EQ(col.c.q[0], thaw < 0.3 ? -1e-9 : -4e-6) << thaw;
        EXPECT_EQ(col.c.ksatUsed[1], thaw < 0.3 ? 1e-9 : 1e-5);
        EXPECT_EQ(col.c.ksatUsed[2], 1e-9);
    }
}

// Sand over loam with ksat falling over the top three layers, every layer at the
// table point 0.3 m of its texture. Interflow leaves the top layer (over a less
// conductive one, and not bisected by the limiter here) at kr ksat dz density
// tan(beta), kr the closed-form Mualem value; none leaves the loam layer over equal
// ksat. The soil type's shared-table flags (sand-sand, loam-loam) leave every flux as
// the column without them computes it.
TEST(Fluxes, InterflowAndSharedTablesOfALayeredSoil) {
    const std::vector<Texture> textures = {soiltest::kSand, soiltest::kSand, soiltest::kLoam,
                                           soiltest::kLoam};
    const std::vector<double> ksat = {4e-5, 2e-5, 1e-5, 1e-5};
    const soiltypeentry soil = soiltest::makeSoil({0.1, 0.1, 0.1, 0.1}, textures, ksat);
    const soilcolumn::SoilTypeCache cache = soilcolumn::buildSoilTypeCache(soil, 0.5562);
    EXPECT_EQ(std::vector<int>(cache.sameTablesBelow.begin() + 1, cache.sameTablesBelow.end() - 1),
              (std::vector<int>{1, 0, 1}));

    WaterCell cell;
    cell.g = 4;
    cell.gwDistance = -10;
    cell.drainageDensity = 2;
    cell.tanBeta = 0.5;
    WaterSettings s;
    const double dt = 3600;
    auto fluxes = [&](bool shared) {
        auto col = std::make_unique<Column>(soil);
        for (int j = 1; j <= 4; ++j) col->setTheta(j, soiltest::vgTheta(textures[j - 1], 0.3));
        if (shared) col->c.sameTablesBelow = cache.sameTablesBelow.data();
        soilcolumn::computeHydraulicHeads(col->c, cell, 0);
        soilcolumn::computeConductivitiesAndFluxes(col->c, cell, s, 0, dt, nullptr);
        return col;
    };
    const auto plain = fluxes(false);
    const double kr = soiltest::mualem(soiltest::kSand, soiltest::vgSe(soiltest::kSand, 0.3));
    const double expected = kr * ksat[0] * 0.1 * 2 * 0.5;
    EXPECT_NEAR(plain->c.lateral[1], expected, 1e-9 * expected);
    EXPECT_EQ(plain->c.lateral[3], 0);
    const auto shared = fluxes(true);
    for (int j = 0; j <= 3; ++j) {
        EXPECT_EQ(shared->c.q[j], plain->c.q[j]) << j;
        EXPECT_EQ(shared->c.lateral[j], plain->c.lateral[j]) << j;
    }
}

// A flux that overfills the upper layer from below is first scaled to its free pores.
TEST(Limiter, ScalesAnOverfillingFluxToTheFreePores) {
    const soiltypeentry soil = soiltest::uniformSoil(3, 0.2, soiltest::kLoam, 1e-5);
    Column col(soil);
    col.setTheta(1, 0.42);  // 0.01 below saturation
    col.setTheta(2, 0.42);
    col.c.head[1] = col.c.head[2] = 0;  // no head gradient: no overshoot test
    const double dt = 100;
    const double q = soilcolumn::limitInterlayerFlux(col.c, 1, 0, 1e-4, 0, dt);
    EXPECT_NEAR(q, 0.01 * 0.2 / dt, 1e-15);
}

// A flux larger than the gradient allows is bisected until the predicted heads meet.
TEST(Limiter, BisectsAnOvershootingFlux) {
    const soiltypeentry soil = soiltest::uniformSoil(3, 0.1, soiltest::kSand, 1e-4);
    Column col(soil);
    const double wet = soiltest::vgTheta(soiltest::kSand, 0.1);
    const double dry = soiltest::vgTheta(soiltest::kSand, 0.6);
    col.setTheta(1, wet);
    col.setTheta(2, dry);
    col.c.head[1] = col.middle(1) - 0.1;
    col.c.head[2] = col.middle(2) - 0.6;
    const double dt = 3600;
    const double q = soilcolumn::limitInterlayerFlux(col.c, 1, 0, -1e-4, 0, dt);
    const double upper = (q - 0) * dt / 0.1 + wet;
    const double lower = (0 - q) * dt / 0.1 + dry;
    const double hUp = col.middle(1) - soil.getSuctionFromTheta(1, upper);
    const double hDown = col.middle(2) - soil.getSuctionFromTheta(1, lower);
    EXPECT_LT(q, 0);
    EXPECT_GT(q, -1e-4);
    EXPECT_LE(std::fabs(hDown - hUp), 0.001 + 1e-9);
}

struct HalvingCase {
    std::string name;
    double qUpper, qj, qLower;  // fluxes through the faces above, of and below the pair
    double lateral;             // L_j of the upper layer
    double headStep;            // head of the lower layer minus that of the upper one, m
};

void PrintTo(const HalvingCase& c, std::ostream* os) { *os << c.name; }

class OvershootingEverywhere : public ::testing::TestWithParam<HalvingCase> {};

// The flux from outside floods one layer of the pair, so the predicted heads cross by
// far more than the tolerance for every flux between q_j and 0: each of the 51 halvings
// overshoots, and the outcome is q_j 2^-51 (L_j likewise), exactly.
TEST_P(OvershootingEverywhere, EndsAtTheLastHalving) {
    const HalvingCase& tc = GetParam();
    const soiltypeentry soil = soiltest::uniformSoil(3, 0.1, soiltest::kSand, 1e-4);
    Column col(soil);
    const double dry = soiltest::vgTheta(soiltest::kSand, 1.0);
    for (int j = 1; j <= 3; ++j) col.setTheta(j, dry);
    col.c.head[1] = col.middle(1) - 1.0;
    col.c.head[2] = col.c.head[1] + tc.headStep;
    col.c.lateral[1] = tc.lateral;
    const double q = soilcolumn::limitInterlayerFlux(col.c, 1, tc.qUpper, tc.qj, tc.qLower, 3600);
    EXPECT_EQ(q, tc.qj * std::ldexp(1.0, -51));
    EXPECT_EQ(col.c.lateral[1], tc.lateral * std::ldexp(1.0, -51));
}

INSTANTIATE_TEST_SUITE_P(Limiter, OvershootingEverywhere,
                         ::testing::Values(
                             // Infiltration wets the upper layer; the upward flux from the dry
                             // lower one overshoots.
                             HalvingCase{"UpwardUnderAWettedLayer", -5e-6, 1e-6, 0, 0, 0.01},
                             HalvingCase{"UpwardUnderAWettedLayerWithInterflow", -5e-6, 1e-6, 0,
                                         1e-7, 0.01},
                             // Water from below wets the lower layer; the downward flux overshoots.
                             HalvingCase{"DownwardOverAWettedLayer", 0, -1e-6, 1e-5, 0, -0.01}),
                         [](const auto& info) { return info.param.name; });

// Numbers drawn from a fixed seed, the same on every platform.
struct Draws {
    explicit Draws(unsigned seed) : rng(seed) {}
    double uniform() { return static_cast<double>(rng() >> 11) * 0x1p-53; }
    // +-10^x, the sign and x in [from, from + decades) uniform.
    double signedPower(double from, double decades) {
        const double sign = uniform() < 0.5 ? -1 : 1;
        return sign * std::pow(10, from + decades * uniform());
    }
    std::mt19937_64 rng;
};

// The limiter as its steps read, plainly: every halving evaluated, suctions from the
// soil type's own lookup. Returns q_j and sets L_j.
double plainLimiter(const soiltypeentry& soil, const soilcolumn::ColumnView& c, int j,
                    double qUpper, double qj, double qLower, double dt, double& lj) {
    const double tj = c.z[j - 1] - c.z[j], tk = c.z[j] - c.z[j + 1];
    const double lk = c.lateral[j + 1];
    auto upper = [&](double q) { return (q - lj - qUpper) * dt / tj + c.thetaStart[j]; };
    auto lower = [&](double q) { return (qLower - lk - q) * dt / tk + c.thetaStart[j + 1]; };
    if (upper(qj) > c.thetaSat[j] && qj > 0) {
        const double r = std::fabs((c.thetaSat[j] - c.thetaStart[j]) * tj / dt) / qj;
        qj = r < 1 ? r * qj : 0.0;
    }
    auto headUp = [&](double q) {
        return (c.z[j - 1] + c.z[j]) / 2 - soil.getSuctionFromTheta(j, upper(q));
    };
    auto headDown = [&](double q) {
        return (c.z[j] + c.z[j + 1]) / 2 - soil.getSuctionFromTheta(j, lower(q));
    };
    const double hj = c.head[j], hk = c.head[j + 1];
    auto overshoots = [&](double up, double down) {
        return (hj > hk && down > up + 0.001) || (hj < hk && down < up - 0.001);
    };
    if (!overshoots(headUp(qj), headDown(qj))) return qj;
    const double q0 = qj, l0 = lj;
    double q = qj, step = 0.5, direction = -1;
    bool overshooting = true;
    for (int i = 0; i < 51; ++i) {
        q += direction * step * q0;
        lj += direction * step * l0;
        const double up = headUp(q), down = headDown(q);
        if (overshoots(up, down)) {
            if (!overshooting) {
                direction = -direction;
                overshooting = true;
            }
        } else {
            if (std::fabs(down - up) <= 0.001) return q;
            if (overshooting) {
                direction = -direction;
                overshooting = false;
            }
        }
        step /= 2;
    }
    return q;
}

// Over 20000 pairs of layers drawn from a fixed seed (thicknesses, suctions 0.01 to 100 m,
// head steps of either sign, fluxes of either sign from 1e-9 to 1e-4 m/s, q_j 0 in one
// draw of ten, lateral outflow of both layers 0 or not, so that L_j lies above, below and
// against q_j), the limiter gives the plain bisection's q_j and L_j bit for bit, both
// where the bisection meets the tolerance and where it overshoots at every halving.
TEST(Limiter, EqualsThePlainBisectionBitForBit) {
    Draws draws(7);
    const double dt = 3600;
    int lastHalvingsWithL = 0, met = 0;
    for (int i = 0; i < 20000; ++i) {
        const Texture texture = draws.uniform() < 0.5 ? soiltest::kSand : soiltest::kLoam;
        const double dz1 = 0.02 + 0.3 * draws.uniform(), dz2 = 0.02 + 0.3 * draws.uniform();
        const soiltypeentry soil = soiltest::makeSoil({dz1, dz2, 0.1}, {texture}, {1e-5});
        Column col(soil);
        const double psiUp = std::pow(10, -2 + 4 * draws.uniform());
        const double psiDown = std::pow(10, -2 + 4 * draws.uniform());
        col.setTheta(1, soiltest::vgTheta(texture, psiUp));
        col.setTheta(2, soiltest::vgTheta(texture, psiDown));
        col.c.head[1] = col.middle(1) - psiUp;
        col.c.head[2] = col.c.head[1] + draws.signedPower(-3, 3);
        const double qj = draws.uniform() < 0.1 ? 0 : draws.signedPower(-9, 5);
        const double qUpper = draws.signedPower(-9, 5), qLower = draws.signedPower(-9, 5);
        const double l = draws.uniform() < 0.2 ? 0 : std::fabs(draws.signedPower(-9, 5));
        col.c.lateral[1] = l;
        col.c.lateral[2] = draws.uniform() < 0.5 ? 0 : std::fabs(draws.signedPower(-9, 5));
        double expectedL = l;
        const double expected = plainLimiter(soil, col.c, 1, qUpper, qj, qLower, dt, expectedL);
        const double q = soilcolumn::limitInterlayerFlux(col.c, 1, qUpper, qj, qLower, dt);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(q), std::bit_cast<std::uint64_t>(expected))
            << "draw " << i << ": q " << q << " instead of " << expected;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(col.c.lateral[1]),
                  std::bit_cast<std::uint64_t>(expectedL))
            << "draw " << i;
        if (l != 0 && expectedL == l * 0x1p-51) ++lastHalvingsWithL;
        if (expected != qj && std::fabs(expected) > std::fabs(qj) * 0x1p-40) ++met;
    }
    // The draws reach both outcomes of a bisection.
    EXPECT_GT(lastHalvingsWithL, 0);
    EXPECT_GT(met, 0);
}

// A column of six layers, sand over loam with equal and differing tables of neighbours,
// drawn from a fixed seed: limiting all faces from the top gives, face by face, the
// plain bisection's q_j and L_j, each face seeing the limited flux above it. So does a
// second limiting of the same fluxes that starts from the ends of the first one's
// bisections, and one that starts from the ends of a run on fluxes up to 2 % larger.
TEST(Limiter, FacesFromTheTopEqualThePlainBisectionBitForBit) {
    Draws draws(11), jitter(13);
    const double dt = 3600;
    const int n = 6;
    for (int i = 0; i < 3000; ++i) {
        const int sandLayers = static_cast<int>(draws.uniform() * 7);
        std::vector<Texture> textures;
        for (int j = 0; j < n; ++j)
            textures.push_back(j < sandLayers ? soiltest::kSand : soiltest::kLoam);
        std::vector<double> dz;
        for (int j = 0; j < n; ++j) dz.push_back(0.02 + 0.3 * draws.uniform());
        const soiltypeentry soil = soiltest::makeSoil(dz, textures, {1e-5});
        const soilcolumn::SoilTypeCache cache = soilcolumn::buildSoilTypeCache(soil, 0.5562);
        Column col(soil), plain(soil);
        col.c.sameTablesBelow = cache.sameTablesBelow.data();
        for (Column* k : {&col, &plain}) k->c.q[0] = 0;
        for (int j = 1; j <= n; ++j) {
            const double psi = std::pow(10, -2 + 4 * draws.uniform());
            const double q = draws.signedPower(-9, 5);
            const double l = draws.uniform() < 0.4 ? 0 : std::fabs(draws.signedPower(-9, 5));
            const double head = col.middle(j) - psi + draws.signedPower(-3, 2);
            for (Column* k : {&col, &plain}) {
                k->setTheta(j, soiltest::vgTheta(textures[j - 1], psi));
                k->c.head[j] = head;
                k->c.q[j] = q;
                k->c.lateral[j] = l;
            }
        }
        col.c.q[0] = plain.c.q[0] = draws.signedPower(-9, 5);
        const std::vector<double> q(col.c.q, col.c.q + n + 1);
        const std::vector<double> l(col.c.lateral, col.c.lateral + n + 1);
        for (int j = 1; j < n; ++j) {
            double lj = plain.c.lateral[j];
            plain.c.q[j] = plainLimiter(soil, plain.c, j, plain.c.q[j - 1], plain.c.q[j],
                                        plain.c.q[j + 1], dt, lj);
            plain.c.lateral[j] = lj;
        }
        // Runs: without ends kept, from the first run's ends, on the larger fluxes, from
        // those ends.
        for (int run = 0; run < 4; ++run) {
            for (int j = 0; j <= n; ++j) {
                col.c.q[j] = run == 2 ? q[j] * (1 + 0.02 * jitter.uniform()) : q[j];
                col.c.lateral[j] = l[j];
            }
            soilcolumn::limitFluxes(col.c, n - 1, dt);
            if (run == 2) continue;
            for (int j = 0; j <= n; ++j) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(col.c.q[j]),
                          std::bit_cast<std::uint64_t>(plain.c.q[j]))
                    << "draw " << i << " run " << run << " face " << j;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(col.c.lateral[j]),
                          std::bit_cast<std::uint64_t>(plain.c.lateral[j]))
                    << "draw " << i << " run " << run << " layer " << j;
            }
        }
    }
}

struct CorrectionCase {
    std::string name;
    double theta1, theta2;     // start contents of the two top layers
    double q0, q1, q2;         // fluxes through the surface and the lower faces
    double l1, l2, in2, out2;  // lateral outflow, river in- and exfiltration
};

void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }

class SaturationCorrections : public ::testing::TestWithParam<CorrectionCase> {};

// After the corrections no layer leaves its limits, and the cell's river totals still
// equal the sums of the layers' exchange.
TEST_P(SaturationCorrections, KeepLimitsAndRiverTotals) {
    const CorrectionCase& tc = GetParam();
    const soiltypeentry soil = soiltest::uniformSoil(3, 0.1, soiltest::kLoam, 1e-5);
    Column col(soil);
    col.setTheta(1, tc.theta1);
    col.setTheta(2, tc.theta2);
    col.setTheta(3, 0.3);
    col.c.q[0] = tc.q0;
    col.c.q[1] = tc.q1;
    col.c.q[2] = tc.q2;
    col.c.lateral[1] = tc.l1;
    col.c.lateral[2] = tc.l2;
    col.c.riverIn[2] = tc.in2;
    col.c.riverOut[2] = tc.out2;
    col.c.cellRiverIn = tc.in2;
    col.c.cellRiverOut = tc.out2;
    WaterCell cell;
    cell.g = 3;
    WaterSettings s;
    s.groundwaterModel = true;
    s.interaction = 2;
    const double dt = 1000;
    soilcolumn::correctFluxesForSaturation(col.c, cell, s, 10, dt);
    double in = 0, out = 0;
    for (int k = 1; k <= 3; ++k) {
        in += col.c.riverIn[k];
        out += col.c.riverOut[k];
    }
    EXPECT_NEAR(col.c.cellRiverIn, in, 1e-20);
    EXPECT_NEAR(col.c.cellRiverOut, out, 1e-20);
    for (int k = 1; k <= 2; ++k) {
        const double pred = (col.c.q[k] - col.c.q[k - 1] - col.c.lateral[k] - col.c.riverOut[k] +
                             col.c.riverIn[k]) *
                                dt / 0.1 +
                            col.c.thetaStart[k];
        EXPECT_LE(pred, soil.theta_sat[k] + 1e-12) << k;
        EXPECT_GE(pred, soil.theta_res[k] - 1e-12) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaturationCorrections,
    ::testing::Values(
        CorrectionCase{"rain_onto_a_wet_layer", 0.42, 0.3, -5e-5, 1e-6, 0, 0, 0, 0, 0},
        CorrectionCase{"river_overfills_a_layer", 0.3, 0.42, -1e-6, -1e-6, -1e-6, 0, 0, 5e-5, 0},
        CorrectionCase{"rise_from_below_into_a_wet_layer", 0.3, 0.42, 0, 0, 4e-5, 0, 0, 0, 0},
        CorrectionCase{"lateral_flow_from_a_dry_layer", 0.09, 0.3, 0, 0, 0, 5e-6, 0, 0, 0},
        CorrectionCase{"exfiltration_from_a_dry_layer", 0.3, 0.09, 0, 1e-7, 1e-7, 0, 0, 0, 5e-6},
        CorrectionCase{"drainage_below_a_dry_layer", 0.09, 0.3, 0, -5e-6, 0, 0, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

// Drawn columns of eight layers near their limits (fluxes of either sign, L_k of either
// sign, river in- and exfiltration on some layers), from a fixed seed: the corrections
// with up to ten passes give the bits of ten single passes, each of which checks and
// corrects every layer. Among them are columns whose second pass corrects again and
// columns whose second pass finds every layer inside.
TEST(SaturationCorrections, PassesEqualSinglePassesOverAllLayersBitForBit) {
    const int n = 8;
    const double dt = 3600;
    const soiltypeentry soil = soiltest::uniformSoil(n, 0.1, soiltest::kLoam, 1e-5);
    Draws draws(17);
    WaterCell cell;
    cell.g = n;
    WaterSettings s;
    s.groundwaterModel = true;
    s.interaction = 2;
    int correctedAgain = 0, insideAfterOne = 0;
    for (int i = 0; i < 4000; ++i) {
        Column passes(soil), single(soil);
        for (Column* col : {&passes, &single}) col->c.cellRiverIn = col->c.cellRiverOut = 0;
        for (int j = 0; j <= n; ++j) {
            const double q = draws.signedPower(-8, 3.5);
            const double theta = soil.theta_res[std::max(j, 1)] +
                                 (soil.theta_sat[std::max(j, 1)] - soil.theta_res[std::max(j, 1)]) *
                                     (draws.uniform() < 0.3 ? draws.uniform() < 0.5 ? 0.001 : 0.999
                                                            : draws.uniform());
            const double l = draws.uniform() < 0.5 ? 0 : draws.signedPower(-8, 3);
            const double in = draws.uniform() < 0.7 ? 0 : std::fabs(draws.signedPower(-8, 3));
            const double out = draws.uniform() < 0.7 ? 0 : std::fabs(draws.signedPower(-8, 3));
            for (Column* col : {&passes, &single}) {
                col->c.q[j] = q;
                if (j == 0) continue;
                col->setTheta(j, theta);
                col->c.lateral[j] = l;
                col->c.riverIn[j] = in;
                col->c.riverOut[j] = out;
                col->c.cellRiverIn += in;
                col->c.cellRiverOut += out;
            }
        }
        soilcolumn::correctFluxesForSaturation(passes.c, cell, s, 10, dt);
        bool correctedFirst = false;
        for (int pass = 0; pass < 10; ++pass) {
            const std::vector<double> before(single.c.q, single.c.q + n + 1);
            soilcolumn::correctFluxesForSaturation(single.c, cell, s, 1, dt);
            const bool corrected = !std::equal(before.begin(), before.end(), single.c.q);
            if (pass == 0) correctedFirst = corrected;
            if (pass == 1 && corrected) ++correctedAgain;
            if (pass == 1 && correctedFirst && !corrected) ++insideAfterOne;
        }
        auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
        for (int j = 0; j <= n; ++j) {
            ASSERT_EQ(bits(passes.c.q[j]), bits(single.c.q[j])) << "draw " << i << " face " << j;
            if (j == 0) continue;
            ASSERT_EQ(bits(passes.c.lateral[j]), bits(single.c.lateral[j])) << "draw " << i;
            ASSERT_EQ(bits(passes.c.riverIn[j]), bits(single.c.riverIn[j])) << "draw " << i;
            ASSERT_EQ(bits(passes.c.riverOut[j]), bits(single.c.riverOut[j])) << "draw " << i;
            ASSERT_EQ(bits(passes.c.predicted[j]), bits(single.c.predicted[j]))
                << "draw " << i << " layer " << j;
        }
        ASSERT_EQ(bits(passes.c.cellRiverIn), bits(single.c.cellRiverIn)) << "draw " << i;
        ASSERT_EQ(bits(passes.c.cellRiverOut), bits(single.c.cellRiverOut)) << "draw " << i;
    }
    EXPECT_GT(correctedAgain, 0);
    EXPECT_GT(insideAfterOne, 0);
}

}  // namespace

namespace {

// The columns of a small grid, three soil types and input on half the cells, solved in
// parallel over rows: the water contents do not depend on the thread count.
std::vector<double> solveGrid(int threads) {
    const int rows = 12, cols = 9, n = 6;
    const std::vector<soiltypeentry> soils = {
        soiltest::uniformSoil(n, 0.15, soiltest::kSand, 5e-5),
        soiltest::uniformSoil(n, 0.15, soiltest::kLoam, 3e-6),
        soiltest::uniformSoil(n, 0.15, soiltest::kClay, 5e-7)};
    std::vector<double> theta(static_cast<size_t>(rows) * cols * (n + 1));
#pragma omp parallel num_threads(threads)
    {
        soilcolumn::ColumnScratch scratch(n);
#pragma omp for schedule(dynamic)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const soiltypeentry& soil = soils[(r + 2 * c) % 3];
                soilcolumn::ColumnView v = scratch.view(soil);
                v.theta = &theta[(static_cast<size_t>(r) * cols + c) * (n + 1)];
                v.z[0] = 0;
                for (int j = 1; j <= n; ++j) {
                    v.z[j] = v.z[j - 1] - v.dz[j];
                    v.theta[j] = v.thetaStart[j] = v.thetaMean[j] =
                        soil.getThetaFromSuction(j, 0.3 * j + 0.1 * c);
                    v.head[j] = (v.z[j - 1] + v.z[j]) / 2 - (0.3 * j + 0.1 * c);
                    v.q[j] = v.lateral[j] = v.riverIn[j] = v.riverOut[j] = 0;
                }
                WaterCell cell;
                cell.g = n;
                cell.gwDistance = -2;
                WaterSettings s;
                soilcolumn::solveRichards(v, cell, s, (r + c) % 2 ? 4e-6 : 0, 3600, nullptr);
            }
    }
    return theta;
}

TEST(Richards, ResultsDoNotDependOnTheThreadCount) {
    const std::vector<double> one = solveGrid(1);
    EXPECT_EQ(one, solveGrid(4));
}

// The iteration's copies for wider processors against the plain one, on drawn columns of
// soils and settings that take the flux code's branches (interflow over a less conductive
// layer, drainage, a clay layer, permafrost, a table inside the column, frozen layers),
// with and without the flags of shared tables: the same bits.
struct WideCase {
    const char* name;
    soiltypeentry soil;
    int g;
    double gwDistance;
    int clay;
    int drainageLevel;
    double thawDepth;
    bool frozen = false;  // liquid fractions drawn per layer
    bool shared = false;  // the view has the soil's flags of shared tables
};

// The iteration as its operations one after the other, each from the start of its layers'
// arrays: what solveRichards must give.
soilcolumn::RichardsResult iterateInTurn(soilcolumn::ColumnView& c, const WaterCell& cell,
                                         const WaterSettings& s, double input, double dt) {
    double tolerance = s.maxError;
    int i = 0, averaging = 0;
    double change;
    if (c.bisectionEnd) std::fill(c.bisectionEnd, c.bisectionEnd + c.n + 1, 0.0);
    do {
        soilcolumn::computeHydraulicHeads(c, cell, i);
        soilcolumn::computeConductivitiesAndFluxes(c, cell, s, input, dt, nullptr);
        soilcolumn::correctFluxesForSaturation(c, cell, s, 10, dt);
        ++i;
        if (i == 21) tolerance = 5 * s.maxError;
        change = soilcolumn::updateTheta(c, cell, i, dt, averaging);
    } while (change > tolerance && i < s.maxIterations);
    return {i, change};
}

// lanes: the copy of solveRichards to run; none: iterateInTurn. oneScratch: all columns on
// the arrays of one, each starting from the bisection ends and table intervals the column
// before left there (as the columns of one thread do); else each on fresh arrays.
std::vector<std::uint64_t> solveDrawn(const WideCase& w, std::optional<vecmath::Lanes> lanes,
                                      bool oneScratch = false) {
    if (lanes) soilcolumn::allowIterationLanes(*lanes);
    std::mt19937_64 draw(7);
    std::uniform_real_distribution<double> share(0.02, 1.0);
    const double inputs[] = {0, 1e-6, 5e-6, 4e-5};
    std::vector<std::uint64_t> bits;
    const soilcolumn::SoilTypeCache cache = soilcolumn::buildSoilTypeCache(w.soil, 0.5562);
    const std::unique_ptr<Column> shared = oneScratch ? std::make_unique<Column>(w.soil) : nullptr;
    for (int i = 0; i < 300; ++i) {
        const std::unique_ptr<Column> fresh =
            oneScratch ? nullptr : std::make_unique<Column>(w.soil);
        Column& col = oneScratch ? *shared : *fresh;
        soilcolumn::ColumnView& c = col.c;
        for (int j = 0; j <= c.n; ++j) c.q[j] = c.lateral[j] = c.riverIn[j] = c.riverOut[j] = 0;
        if (w.shared) c.sameTablesBelow = cache.sameTablesBelow.data();
        for (int j = 1; j <= c.n; ++j)
            col.setTheta(j, c.thetaRes[j] + share(draw) * (c.thetaSat[j] - c.thetaRes[j]));
        for (int j = 1; j <= c.n; ++j)
            c.head[j] = col.middle(j) - w.soil.getSuctionFromTheta(j, c.theta[j]);
        std::vector<double> liquid(static_cast<size_t>(c.n) + 1, 1.0);
        if (w.frozen) {
            for (int j = 1; j <= c.n; ++j) liquid[j] = 0.3 + 0.7 * share(draw);
            c.liquid = liquid.data();
        }
        c.clay = w.clay;
        WaterCell cell;
        cell.g = w.g;
        cell.gwDistance = w.gwDistance;
        cell.tanBeta = 0.2;
        cell.drainageDensity = 0.01;
        cell.drainageLevel = w.drainageLevel;
        cell.drainageDistance = 20;
        cell.thawDepth = w.thawDepth;
        WaterSettings s;
        s.drainage = w.drainageLevel > 0;
        s.clayKsat = 1e-8;
        s.permafrost = w.thawDepth > s.nodata;
        s.cellsize = 100;
        const soilcolumn::RichardsResult r =
            lanes ? soilcolumn::solveRichards(c, cell, s, inputs[i % 4], 3600, nullptr)
                  : iterateInTurn(c, cell, s, inputs[i % 4], 3600);
        bits.push_back(static_cast<std::uint64_t>(r.passes));
        bits.push_back(std::bit_cast<std::uint64_t>(r.change));
        for (const double* a : {c.theta, c.thetaMean, c.q, c.lateral, c.head})
            for (int j = 0; j <= c.n; ++j) bits.push_back(std::bit_cast<std::uint64_t>(a[j]));
        c.liquid = nullptr;
    }
    soilcolumn::allowIterationLanes(vecmath::Lanes::eight);
    return bits;
}

std::vector<WideCase> wideCases() {
    const soiltypeentry layered = soiltest::makeSoil(
        {0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.5},
        {soiltest::kSand, soiltest::kSand, soiltest::kLoam, soiltest::kLoam, soiltest::kClay},
        {8e-5, 2e-5, 3e-6, 1e-6, 5e-7});
    const soiltypeentry sand = soiltest::uniformSoil(8, 0.15, soiltest::kSand, 5e-5);
    return {
        {"layered_table_inside", layered, 6, -1.2, 0, 0, -9999},
        {"layered_drained", layered, 7, -1.9, 0, 3, -9999},
        {"clay_layer", layered, 7, -1.9, 4, 0, -9999},
        {"sand_permafrost", sand, 8, -1.5, 0, 0, 0.5},
        {"sand_dry", sand, 8, -5, 0, 0, -9999},
        {"layered_frozen", layered, 6, -1.2, 0, 3, -9999, true},
        {"layered_shared", layered, 6, -1.2, 0, 3, -9999, false, true},
        {"sand_shared", sand, 8, -1.5, 0, 0, -9999, false, true},
        {"clay_layer_shared", layered, 7, -1.9, 4, 0, -9999, false, true},
        {"layered_frozen_shared", layered, 6, -1.2, 0, 3, -9999, true, true},
    };
}

TEST(Richards, TheWideCopyGivesThePlainCopysBits) {
    for (const WideCase& w : wideCases()) {
        const std::vector<std::uint64_t> plain = solveDrawn(w, vecmath::Lanes::two);
        for (vecmath::Lanes lanes : {vecmath::Lanes::four, vecmath::Lanes::eight}) {
            if (vecmath::processorLanes() < lanes) continue;
            const std::vector<std::uint64_t> wide = solveDrawn(w, lanes);
            ASSERT_EQ(plain.size(), wide.size());
            const auto differs = std::mismatch(plain.begin(), plain.end(), wide.begin()).first;
            EXPECT_TRUE(differs == plain.end())
                << w.name << ", " << static_cast<int>(lanes) << " lanes: first difference at value "
                << differs - plain.begin();
        }
    }
}

// A bisection that starts from the ends another column left gives the plain outcome: the
// columns of one thread give the bits of columns on fresh arrays.
TEST(Richards, ColumnsOnOneScratchGiveTheBitsOfFreshOnes) {
    for (const WideCase& w : wideCases()) {
        for (vecmath::Lanes lanes :
             {vecmath::Lanes::two, vecmath::Lanes::four, vecmath::Lanes::eight}) {
            if (vecmath::processorLanes() < lanes) continue;
            const std::vector<std::uint64_t> fresh = solveDrawn(w, lanes);
            const std::vector<std::uint64_t> kept = solveDrawn(w, lanes, true);
            ASSERT_EQ(fresh.size(), kept.size());
            const auto differs = std::mismatch(fresh.begin(), fresh.end(), kept.begin()).first;
            EXPECT_TRUE(differs == fresh.end())
                << w.name << ", " << static_cast<int>(lanes) << " lanes: first difference at value "
                << differs - fresh.begin();
        }
    }
}

// The iteration hands the corrections' predicted contents to the update where its last
// pass left them current: on the same columns it must give the bits of its operations run
// one after the other.
TEST(Richards, EqualsItsOperationsInTurn) {
    for (const WideCase& w : wideCases()) {
        const std::vector<std::uint64_t> fused = solveDrawn(w, vecmath::Lanes::two);
        const std::vector<std::uint64_t> inTurn = solveDrawn(w, std::nullopt);
        ASSERT_EQ(fused.size(), inTurn.size());
        const auto differs = std::mismatch(fused.begin(), fused.end(), inTurn.begin()).first;
        EXPECT_TRUE(differs == fused.end())
            << w.name << ": first difference at value " << differs - fused.begin();
    }
}

}  // namespace

namespace {

// A dry homogeneous column of 50 layers of 2 cm (a block-form sandy loam), its table far
// below, stepped like the soil step: each internal step starts from the last contents.
class DryColumn : public ::testing::Test {
  protected:
    static constexpr double kThetaRes = 0.065, kThetaSat = 0.41, kAlpha = 7.5, kN = 1.89;
    static constexpr double kKsat = 1.2e-5, kThickness = 0.02, kDrySuction = 3;
    DryColumn() {
        readBlockEntry(soil, nullptr,
                       "1 sandy_loam { method = MultipleHorizons; layers = 50; ksat = 1.2e-5; "
                       "theta_sat = 0.41; theta_res = 0.065; alpha = 7.5; Par_n = 1.89; "
                       "thickness = 0.02; }",
                       "MultipleHorizons");
        col = std::make_unique<Column>(soil);
        cell.gwDistance = -10;
        cell.g = col->c.n;
        for (int j = 1; j <= col->c.n; ++j)
            col->setTheta(j, soil.getThetaFromSuction(j, kDrySuction));
    }
    // One internal step under the input (m/s); returns the infiltrated water, m.
    double step(double input, double dt) {
        soilcolumn::ColumnView& c = col->c;
        for (int j = 0; j <= c.n; ++j) {
            c.q[j] = c.lateral[j] = c.riverIn[j] = c.riverOut[j] = 0;
            c.thetaStart[j] = c.thetaMean[j] = c.theta[j];
        }
        soilcolumn::solveRichards(c, cell, WaterSettings{}, input, dt, nullptr);
        return -c.q[0] * dt;
    }

    soiltypeentry soil;
    std::unique_ptr<Column> col;
    WaterCell cell;
};

// Cumulative infiltration (m) at the given times from the fine-grid solution of
// tests/soil/infiltration_reference.py, the surface held saturated.
std::vector<double> referenceInfiltration(const std::vector<int>& times) {
    std::string command = "/usr/bin/python3 " + testsupport::sourceDir() +
                          "/tests/soil/infiltration_reference.py 0.065 0.41 7.5 1.89 1.2e-5 1 3";
    for (int t : times) command += " " + std::to_string(t);
    std::FILE* pipe = popen(command.c_str(), "r");
    std::vector<double> values;
    if (!pipe) return values;
    double t, value;
    while (std::fscanf(pipe, "%lf %lf", &t, &value) == 2) values.push_back(value);
    pclose(pipe);
    return values;
}

// Ten times Ks at the surface: the top layer saturates and takes what the column below
// draws. The model's top layer fills at once where the reference's saturated skin is
// thin, so the two may differ by the pore room of one layer.
TEST_F(DryColumn, ExcessInputInfiltratesLikeTheFineGridSolution) {
    const std::vector<int> times = {900, 1800, 2700, 3600};
    const std::vector<double> reference = referenceInfiltration(times);
    ASSERT_EQ(reference.size(), times.size()) << "the reference script did not run";
    const double room = (kThetaSat - soil.getThetaFromSuction(1, kDrySuction)) * kThickness;
    double infiltrated = 0;
    int t = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        for (; t < times[i]; t += 300) infiltrated += step(10 * kKsat, 300);
        EXPECT_NEAR(infiltrated, reference[i], room) << "after " << times[i] << " s";
        EXPECT_NEAR(col->c.theta[1], kThetaSat, 1e-9);
    }
}

// A flux of 0.3 Ks: after half a day the wetted top of the column drains at unit gradient,
// every face passes q and K(theta) = q (closed-form Mualem within the interpolation of the
// conductivity tables).
TEST_F(DryColumn, FluxBelowKsReachesTheContentWhereConductivityEqualsIt) {
    const double q = 0.3 * kKsat;
    for (int i = 0; i < 48; ++i) step(q, 900);
    const Texture texture{"sandy loam", kThetaRes, kThetaSat, kAlpha, kN};
    for (int j = 1; j <= 10; ++j) {
        EXPECT_NEAR(col->c.q[j], -q, 0.01 * q) << "face " << j;
        const double se = (col->c.theta[j] - kThetaRes) / (kThetaSat - kThetaRes);
        EXPECT_NEAR(kKsat * soiltest::mualem(texture, se), q, 0.05 * q) << "layer " << j;
        EXPECT_NEAR(col->c.theta[j], col->c.theta[1], 1e-3) << "layer " << j;
    }
}

}  // namespace
