// Water entering and leaving a soil column before the Richards iteration: macropores,
// root uptake with stress, soil evaporation and the saturation-front rule, against hand
// computations and their water balances.
#include "soil/infiltration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "soil/rootuptake.h"
#include "soilfixture.h"

namespace {

using soiltest::Column;

soiltypeentry macroSoil() {
    soiltypeentry s = soiltest::uniformSoil(3, 0.2, soiltest::kLoam, 1e-5);
    s.PMacroThresh = 1e-6;
    s.MacroCapacity = 1e-5;
    s.MacroDepth = 0.5;
    s.CapacityRedu = 0.5;
    return s;
}

struct MacroCase {
    std::string name;
    double input;       // m/s
    double macroDepth;  // m
    double theta2;      // content of layer 2
    double expectedMm;  // water put into macropores, computed by hand below
};

void PrintTo(const MacroCase& c, std::ostream* os) { *os << c.name; }

class Macropores : public ::testing::TestWithParam<MacroCase> {};

// x = 1000 * 600 s. Layers 1 and 2 (middles 0.1, 0.3 m) have capacities
// 1e-5 * 0.5^0.1 and 1e-5 * 0.5^0.3; the macropores take min(P - 1e-6, 1e-5).
TEST_P(Macropores, StoreWhatTheInputLoses) {
    const MacroCase& tc = GetParam();
    soiltypeentry soil = macroSoil();
    soil.MacroDepth = tc.macroDepth;
    Column col(soil);
    for (int j = 1; j <= 3; ++j) col.c.theta[j] = 0.3;
    col.c.theta[2] = tc.theta2;
    const double x = 1000 * 600.0;
    double p = tc.input;
    std::vector<double> capacity(4), macro(4);
    const double before = col.storage();
    const double mm = soilcolumn::macroporeInfiltration(
        p, soil, 3, col.c.dz, capacity.data(), col.c.thetaSat, x, col.c.theta, macro.data());
    EXPECT_NEAR(mm, tc.expectedMm, 1e-12);
    EXPECT_NEAR((col.storage() - before) * 1000, mm, 1e-12);
    EXPECT_NEAR((tc.input - p) * x, mm, 1e-12);
    EXPECT_NEAR((macro[1] + macro[2] + macro[3]) * x, mm, 1e-12);
}

// Layer 2 at 0.42 has 0.01 * 0.2 * 1000 = 2 mm of room: filled, the other 4 mm go to layer 1.
INSTANTIATE_TEST_SUITE_P(Cases, Macropores,
                         ::testing::Values(MacroCase{"input_at_threshold", 1e-6, 0.5, 0.3, 0},
                                           MacroCase{"macro_depth_above_first_middle", 2e-5, 0.09,
                                                     0.3, 0},
                                           MacroCase{"capacity_bound_input", 2e-5, 0.5, 0.3, 6},
                                           MacroCase{"small_input", 3e-6, 0.5, 0.3, 2e-6 * 6e5},
                                           MacroCase{"full_second_layer", 2e-5, 0.5, 0.42, 6}),
                         [](const auto& info) { return info.param.name; });

// The macropores of a three-layer column of content 0.3 under 2e-5 m/s of input, 6e5 s.
struct MacroporeStep {
    double p = 2e-5;  // the input left
    std::vector<double> capacity = std::vector<double>(4), macro = std::vector<double>(4);
};

MacroporeStep macroporesAtUniformContent(const soiltypeentry& soil) {
    Column col(soil);
    for (int j = 1; j <= 3; ++j) col.c.theta[j] = 0.3;
    MacroporeStep step;
    soilcolumn::macroporeInfiltration(step.p, soil, 3, col.c.dz, step.capacity.data(),
                                      col.c.thetaSat, 6e5, col.c.theta, step.macro.data());
    return step;
}

TEST(Macropores, DeepestLayerTakesItsCapacityFirst) {
    const MacroporeStep step = macroporesAtUniformContent(macroSoil());
    EXPECT_NEAR(step.macro[2], 1e-5 * std::pow(0.5, 0.3), 1e-18);
    EXPECT_NEAR(step.macro[1], 1e-5 - 1e-5 * std::pow(0.5, 0.3), 1e-18);
    EXPECT_EQ(step.macro[3], 0);
    EXPECT_NEAR(step.p, 1e-5, 1e-18);
}

// The capacities' decay over depth: kept per layer when the tables are built, computed
// where the soil's decay or thicknesses changed since. Either way the capacities are
// MacroCapacity * CapacityRedu^(depth of the layer's middle), bit for bit.
struct DecayCase {
    std::string name;
    bool decayBeforeBuild;  // CapacityRedu set before the tables are built
    double thickness2;      // layer 2's thickness after the build
};

void PrintTo(const DecayCase& c, std::ostream* os) { *os << c.name; }

class MacroporeDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P(MacroporeDecay, CapacitiesAreTheDecayAtTheLayerMiddles) {
    const DecayCase& tc = GetParam();
    soiltypeentry soil = soiltest::uniformSoil(3, 0.2, soiltest::kLoam, 1e-5);
    if (tc.decayBeforeBuild) {
        soil.CapacityRedu = 0.37;
        for (int l = 0; l <= 3; ++l) soil.buildRetentionTables(l);
    } else {
        soil.CapacityRedu = 0.61;
    }
    soil.thickness[2] = tc.thickness2;
    soil.PMacroThresh = 1e-6;
    soil.MacroCapacity = 1e-5;
    soil.MacroDepth = 5;
    const std::vector<double> capacity = macroporesAtUniformContent(soil).capacity;
    const double middles[4] = {0, 0.1, 0.2 + tc.thickness2 / 2, 0.2 + tc.thickness2 + 0.1};
    for (int l = 1; l <= 3; ++l) {
        const double expected = 1e-5 * std::pow(soil.CapacityRedu, middles[l]);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(capacity[l]), std::bit_cast<std::uint64_t>(expected))
            << "layer " << l << ": " << capacity[l] << " against " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MacroporeDecay,
                         ::testing::Values(DecayCase{"kept_at_build", true, 0.2},
                                           DecayCase{"decay_changed_after_build", false, 0.2},
                                           DecayCase{"thickness_changed_after_build", true, 0.35}),
                         [](const auto& info) { return info.param.name; });

struct UptakeCase {
    std::string name;
    double rootDepth;
    double theta1, theta2;
    int g;
    double tReduWet;
};

void PrintTo(const UptakeCase& c, std::ostream* os) { *os << c.name; }

class Uptake : public ::testing::TestWithParam<UptakeCase> {};

// Transpiration, evaporation and the unserved evaporation add up to V PT + PE.
TEST_P(Uptake, BooksTheWholeDemand) {
    const UptakeCase& tc = GetParam();
    const soiltypeentry soil = soiltest::uniformSoil(4, 0.2, soiltest::kLoam, 1e-5);
    Column col(soil);
    for (int j = 1; j <= 4; ++j) col.c.theta[j] = 0.3;
    col.c.theta[1] = tc.theta1;
    col.c.theta[2] = tc.theta2;
    // The per-layer arrays start with values of an earlier cell: every layer is written.
    std::vector<double> share(5, 7.0), transp(5, 7.0), evap(5, 7.0), weights(5, 7.0), totals(5);
    soilcolumn::UptakeArrays out{share.data(), transp.data(), evap.data(), weights.data(),
                                 totals.data()};
    soilcolumn::UptakeParameters u{1.5, 20, tc.tReduWet, 0.3};
    double root = tc.rootDepth;
    const double v = 0.8, pt = 3e-8, pe = 1e-8, dt = 3600;
    const int r = soilcolumn::distributeEvapotranspiration(soil, 4, u, pe, dt, 0.25, root, v, pt,
                                                           col.c.dz, col.c.thetaSat, col.c.thetaRes,
                                                           col.c.theta, col.c.z, tc.g, out);
    double sum = out.unmet;
    for (int l = 1; l <= 4; ++l) sum += transp[l] + evap[l];
    EXPECT_NEAR(sum, v * pt + pe, 1e-12 * (v * pt + pe));
    EXPECT_NEAR(totals[0], evap[1] + evap[2] + evap[3] + evap[4], 1e-24);
    EXPECT_GE(r, 1);
    for (int l = r + 1; l <= 4; ++l) {
        EXPECT_EQ(share[l], 0) << l;
        EXPECT_EQ(weights[l], 0) << l;
    }
}

// The drought-stress contents handed in ahead (as the module keeps them per soil type and
// HReduDry) give the bits of the contents looked up layer by layer, with each layer's own.
TEST_P(Uptake, DroughtContentsGivenAheadGiveTheLookedUpBits) {
    const UptakeCase& tc = GetParam();
    soiltypeentry soil = soiltest::uniformSoil(4, 0.2, soiltest::kLoam, 1e-5);
    // Layers of their own residual contents: a content shifted to another layer differs.
    for (int j = 1; j <= 4; ++j) soil.theta_res[j] = soiltest::kLoam.thetaRes + 0.002 * j;
    Column col(soil);
    // At a suction of 1e6 m the table's content is not above theta_res.
    for (const double hReduDry : {20.0, 1e6}) {
        const soilcolumn::UptakeParameters u{1.5, hReduDry, tc.tReduWet, 0.3};
        std::vector<double> dry(5);
        for (int l = 1; l <= 4; ++l)
            dry[l] = soilcolumn::droughtTheta(soil, l, hReduDry, soil.theta_sat.data(),
                                              soil.theta_res.data());
        if (hReduDry > 100) {
            EXPECT_EQ(dry[3], (2 * soil.theta_res[3] + soil.theta_sat[3]) / 3);
        }
        // The case's contents, then every layer under drought stress.
        for (const bool stressed : {false, true}) {
            for (int j = 1; j <= 4; ++j)
                col.c.theta[j] = stressed ? (soil.theta_res[j] + dry[j]) / 2
                                 : j == 1 ? tc.theta1
                                 : j == 2 ? tc.theta2
                                          : 0.3;
            std::vector<double> values[2];
            const double* const ways[] = {nullptr, dry.data()};
            for (const double* given : ways) {
                std::vector<double> share(5), transp(5), evap(5), weights(5), totals(5);
                soilcolumn::UptakeArrays out{share.data(), transp.data(), evap.data(),
                                             weights.data(), totals.data()};
                double root = tc.rootDepth;
                const int r = soilcolumn::distributeEvapotranspiration(
                    soil, 4, u, 1e-8, 3600, 0.25, root, 0.8, 3e-8, col.c.dz, soil.theta_sat.data(),
                    soil.theta_res.data(), col.c.theta, col.c.z, tc.g, out, given);
                std::vector<double>& v = values[given ? 1 : 0];
                v = {static_cast<double>(r), out.unmet, root};
                for (const auto* a : {&share, &transp, &evap, &weights, &totals})
                    v.insert(v.end(), a->begin(), a->end());
            }
            EXPECT_EQ(std::memcmp(values[0].data(), values[1].data(), values[0].size() * 8), 0)
                << "HReduDry " << hReduDry << (stressed ? ", stressed" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Uptake,
                         ::testing::Values(UptakeCase{"no_stress", 0.5, 0.3, 0.3, 4, 1},
                                           UptakeCase{"dry_top_gives_weight_down", 0.5, 0.078, 0.3,
                                                      4, 1},
                                           UptakeCase{"dry_top_above_table", 0.5, 0.078, 0.3, 1, 1},
                                           UptakeCase{"wet_stress", 0.7, 0.42, 0.42, 4, 0.8},
                                           UptakeCase{"dry_everywhere", 0.7, 0.08, 0.08, 4, 1}),
                         [](const auto& info) { return info.param.name; });

struct MeanThetaCase {
    const char* name;
    std::vector<double> dz;  // layers 1..4
    int mode;
    double upper, lower, expected;
};

class MeanTheta : public ::testing::TestWithParam<MeanThetaCase> {};

// Layers of theta 0.1 .. 0.4 (theta_s 0.43): the overlaps of each layer with the depth
// range weigh its content, by hand.
TEST_P(MeanTheta, WeighsTheLayersByTheirOverlapWithTheRange) {
    const MeanThetaCase& tc = GetParam();
    const soiltypeentry soil = soiltest::uniformSoil(4, 0.2, soiltest::kLoam, 1e-5);
    const std::vector<double> dz = {0, tc.dz[0], tc.dz[1], tc.dz[2], tc.dz[3]};
    const double theta[] = {0, 0.1, 0.2, 0.3, 0.4};
    const double mean = soilcolumn::meanThetaBetweenDepths(soil, 4, dz.data(), theta, tc.mode,
                                                           tc.upper, tc.lower, -9999);
    EXPECT_NEAR(mean, tc.expected, 1e-12);
}

// The layers' weights found once for the soil and the range give the mean's bits for any
// contents, also relative to theta_s and where the mean is fixed (nodata or 1).
TEST_P(MeanTheta, WeightsFoundOnceGiveTheSameBits) {
    const MeanThetaCase& tc = GetParam();
    const soiltypeentry soil = soiltest::uniformSoil(4, 0.2, soiltest::kLoam, 1e-5);
    const std::vector<double> dz = {0, tc.dz[0], tc.dz[1], tc.dz[2], tc.dz[3]};
    const soilcolumn::DepthWeights weights =
        soilcolumn::depthWeights(soil, 4, dz.data(), tc.mode, tc.upper, tc.lower, -9999);
    const double contents[][5] = {{0, 0.1, 0.2, 0.3, 0.4},
                                  {0, 0.43, 0.0517, 0.3133, 0.1201},
                                  {0, 1.0 / 3, 2.0 / 7, 0.4299999, 0.0600001}};
    for (const double* theta : contents) {
        const double mean = soilcolumn::meanThetaBetweenDepths(soil, 4, dz.data(), theta, tc.mode,
                                                               tc.upper, tc.lower, -9999);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(weights.mean(theta)),
                  std::bit_cast<std::uint64_t>(mean))
            << weights.mean(theta) << " vs " << mean;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeanTheta,
    ::testing::Values(
        // 0.1 m of 0.1 and 0.15 m of 0.2.
        MeanThetaCase{"top", {0.1, 0.2, 0.3, 0.4}, 1, 0, 0.25, (0.01 + 0.03) / 0.25},
        // 0.15 m of 0.2, 0.3 m of 0.3, 0.1 m of 0.4.
        MeanThetaCase{"inside", {0.1, 0.2, 0.3, 0.4}, 1, 0.15, 0.7, 0.16 / 0.55},
        // The whole column, 1e-8 m short of its bottom (in layer 4).
        MeanThetaCase{
            "to_the_bottom", {0.1, 0.2, 0.3, 0.4}, 1, 0, 9999, (0.3 - 0.4e-8) / (1 - 1e-8)},
        MeanThetaCase{
            "below_the_bottom", {0.1, 0.2, 0.3, 0.4}, 1, 0, 5, (0.3 - 0.4e-8) / (1 - 1e-8)},
        // Relative to theta_s.
        MeanThetaCase{"relative", {0.1, 0.2, 0.3, 0.4}, 2, 0, 0.25, (0.01 + 0.03) / 0.25 / 0.43},
        // Layer 3 of -0.2 m lifts layer 4 back into the range: 0.15 m of it count too.
        MeanThetaCase{"negative_layer", {0.1, 0.2, -0.2, 0.4}, 1, 0, 0.25, 0.1 / 0.4},
        MeanThetaCase{"no_lower_depth", {0.1, 0.2, 0.3, 0.4}, 1, 0, 0, -9999},
        MeanThetaCase{"above_the_surface", {0.1, 0.2, 0.3, 0.4}, 1, -0.01, 0.5, -9999},
        MeanThetaCase{"empty_range", {0.1, 0.2, 0.3, 0.4}, 1, 0.3, 0.3 + 1e-9, 1}),
    [](const auto& info) { return info.param.name; });

// a = 0, roots 0.4 m over layers of 0.2 m: weights (1 - m/R) d/R = 0.375 and 0.125,
// normalised 0.75 and 0.25; a root depth below the first layer is raised to it.
TEST(Uptake, WeightsFollowTheRootDistribution) {
    const soiltypeentry soil = soiltest::uniformSoil(4, 0.2, soiltest::kLoam, 1e-5);
    Column col(soil);
    for (int j = 1; j <= 4; ++j) col.c.theta[j] = 0.3;
    std::vector<double> share(5), transp(5), evap(5), weights(5), totals(5);
    soilcolumn::UptakeArrays out{share.data(), transp.data(), evap.data(), weights.data(),
                                 totals.data()};
    soilcolumn::UptakeParameters u{0, 20, 1, 1};
    double root = 0.4;
    soilcolumn::distributeEvapotranspiration(soil, 4, u, 0, 3600, 0, root, 1, 1e-8, col.c.dz,
                                             col.c.thetaSat, col.c.thetaRes, col.c.theta, col.c.z,
                                             4, out);
    EXPECT_NEAR(transp[1], 0.75e-8, 1e-20);
    EXPECT_NEAR(transp[2], 0.25e-8, 1e-20);
    EXPECT_NEAR(transp[3], 0, 1e-20);
    root = 0.05;
    soilcolumn::distributeEvapotranspiration(soil, 4, u, 0, 3600, 0, root, 1, 1e-8, col.c.dz,
                                             col.c.thetaSat, col.c.thetaRes, col.c.theta, col.c.z,
                                             4, out);
    EXPECT_EQ(root, 0.2);
    EXPECT_NEAR(transp[1], 1e-8, 1e-20);
}

// A layer at its residual content hands its weight to the next rooted layer; soil
// evaporation takes from layer 1 even with no evaporation depth.
TEST(Uptake, ResidualLayerGivesItsWeightAway) {
    const soiltypeentry soil = soiltest::uniformSoil(4, 0.2, soiltest::kLoam, 1e-5);
    Column col(soil);
    for (int j = 1; j <= 4; ++j) col.c.theta[j] = 0.3;
    col.c.theta[1] = soiltest::kLoam.thetaRes;
    std::vector<double> share(5), transp(5), evap(5), weights(5), totals(5);
    soilcolumn::UptakeArrays out{share.data(), transp.data(), evap.data(), weights.data(),
                                 totals.data()};
    soilcolumn::UptakeParameters u{0, 20, 1, 1};
    double root = 0.4;
    soilcolumn::distributeEvapotranspiration(soil, 4, u, 1e-8, 3600, 0, root, 1, 1e-8, col.c.dz,
                                             col.c.thetaSat, col.c.thetaRes, col.c.theta, col.c.z,
                                             4, out);
    EXPECT_EQ(transp[1], 0);
    // 0.75 moved down exceeds 2 x 0.25: layer 2 takes 3 x 0.25, the rest 0.25 is lost.
    EXPECT_NEAR(transp[2], 0.75e-8, 1e-20);
    EXPECT_GT(evap[1], 0);
    EXPECT_EQ(evap[2], 0);
}

// Free storage N = (1 - s) theta_sat,2 over the depth to the table; above K the front
// rule I = Kw/2 + sqrt(Kw^2/4 + (2A + Bv) Kw + Bv^2) limits what enters.
TEST(SaturationExcess, FrontRuleAgainstHandComputation) {
    soiltypeentry soil = soiltest::uniformSoil(4, 0.25, soiltest::kLoam, 1e-6);
    soil.suction = 0.3;
    Column col(soil);
    for (int j = 1; j <= 4; ++j) col.c.theta[j] = 0.43 * 0.5;  // s = 0.5
    const double x = 1000 * 3600.0;                            // K = 3.6 mm per step
    double mark = 0;
    double p = 20;
    auto r = soilcolumn::infiltrationSaturationExcess(soil, 4, false, 0, -0.8, x, col.c.dz, col.c.z,
                                                      col.c.theta, p, mark, -9999);
    const double n = 0.5 * 0.43, k = 3.6, a = n * 0.3;
    const double v = (a / 20) / (20 / k - 1), kw = k * (1 - v), bv = 20 * v;
    const double i = kw / 2 + std::sqrt(kw * kw / 4 + (2 * a + bv) * kw + bv * bv);
    EXPECT_EQ(r.depth, 0.8);
    EXPECT_NEAR(p, i, 1e-12);
    EXPECT_NEAR(r.excess, 20 - i, 1e-12);
    EXPECT_EQ(mark, 1);
    // Below K nothing runs off while the storage holds it.
    p = 3;
    mark = 0;
    r = soilcolumn::infiltrationSaturationExcess(soil, 4, false, 0, -0.8, x, col.c.dz, col.c.z,
                                                 col.c.theta, p, mark, -9999);
    EXPECT_EQ(r.excess, 0);
    EXPECT_EQ(p, 3);
    EXPECT_EQ(mark, 0);
}

}  // namespace
