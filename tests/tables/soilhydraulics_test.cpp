// Retention, conductivity and frozen-soil tables of soil layers against the closed forms
// of van Genuchten (1980) and Mualem, and the edges of their lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/testsupport.h"
#include "tables/soiltypeentry.h"

namespace {

struct Texture {
    const char* name;
    double thetaRes, thetaSat, alpha, n;  // alpha in 1/m
};

void PrintTo(const Texture& c, std::ostream* os) { *os << c.name; }

// Carsel and Parrish (1988) mean parameters of some USDA textures.
const std::vector<Texture> kTextures = {
    {"sand", 0.045, 0.43, 14.5, 2.68},     {"loamy sand", 0.057, 0.41, 12.4, 2.28},
    {"loam", 0.078, 0.43, 3.6, 1.56},      {"silt loam", 0.067, 0.45, 2.0, 1.41},
    {"clay loam", 0.095, 0.41, 1.9, 1.31}, {"clay", 0.068, 0.38, 0.8, 1.09},
};

const double kSuction[31] = {0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                             0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                             3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

// Closed forms evaluated here, independent of the table code.
double vgSe(double alpha, double n, double psi) {
    const double m = 1 - 1 / n;
    return 1 / std::pow(1 + std::pow(alpha * psi, n), m);
}
double mualemK(double se, double n, double tau) {
    const double m = 1 - 1 / n;
    const double bracket = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return std::pow(se, tau) * bracket * bracket;
}

soiltypeentry oneLayerSoil(double thetaRes, double thetaSat, double alpha, double n,
                           double tau = 0.5, int layers = 1) {
    soiltypeentry e;
    e.allocateLayers(layers);
    for (int l = 0; l <= layers; ++l) {
        e.theta_res[l] = thetaRes;
        e.theta_sat[l] = thetaSat;
        e.alpha[l] = alpha;
        e.Par_n[l] = n;
        e.Par_m[l] = 1 - 1 / n;
        e.Par_tau[l] = tau;
        e.ksat[l] = 1e-5;
        e.buildRetentionTables(l);
    }
    return e;
}

class TextureTables : public ::testing::TestWithParam<Texture> {};

TEST_P(TextureTables, TablePointsFollowVanGenuchtenAndMualem) {
    const Texture& t = GetParam();
    const soiltypeentry e = oneLayerSoil(t.thetaRes, t.thetaSat, t.alpha, t.n);
    const auto& tab = e.retentionTables(1);
    for (int i = 1; i < 30; ++i) {
        const double se = vgSe(t.alpha, t.n, kSuction[i]);
        const double theta = t.thetaRes + (t.thetaSat - t.thetaRes) * se;
        EXPECT_DOUBLE_EQ(tab.S[i], kSuction[i]) << i;
        EXPECT_NEAR(tab.T[i], theta, 1e-12) << t.name << " point " << i;
        EXPECT_NEAR(tab.W[i], theta, 1e-12) << t.name << " point " << i;
        EXPECT_NEAR(tab.K[i], mualemK(se, t.n, 0.5), 1e-12 + 1e-9 * mualemK(se, t.n, 0.5))
            << t.name << " point " << i;
    }
    EXPECT_EQ(tab.T[0], t.thetaSat);
    EXPECT_EQ(tab.T[1], t.thetaSat);
    EXPECT_EQ(tab.T[30], t.thetaRes);
    EXPECT_EQ(tab.K[30], 0.0);
}

TEST_P(TextureTables, LookupsInterpolateBetweenTablePoints) {
    const Texture& t = GetParam();
    const soiltypeentry e = oneLayerSoil(t.thetaRes, t.thetaSat, t.alpha, t.n);
    const auto& tab = e.retentionTables(1);
    EXPECT_EQ(e.getSuctionFromTheta(1, t.thetaSat), 0.0);
    EXPECT_EQ(e.getSuctionFromTheta(1, t.thetaSat + 0.05), 0.0);
    EXPECT_EQ(e.getSuctionFromTheta(1, t.thetaRes), 150.0);
    EXPECT_EQ(e.getSuctionFromTheta(1, t.thetaRes - 0.01), 150.0);
    EXPECT_EQ(e.getThetaFromSuction(1, 150), t.thetaRes);
    EXPECT_EQ(e.getThetaFromSuction(1, 1000), t.thetaRes);
    EXPECT_EQ(e.getThetaFromSuction(1, 0), t.thetaSat);
    EXPECT_EQ(e.getThetaFromSuction(1, -1), t.thetaSat);
    EXPECT_EQ(e.getThetaFromSuction(1, 3.45), tab.T[22]);
    // The brackets below 0.001 m are narrower than 0.001: no interpolation.
    EXPECT_EQ(e.getThetaFromSuction(1, 0.0003), t.thetaSat);
    EXPECT_EQ(e.getThetaFromSuction(1, 0.0008), tab.T[2]);
    EXPECT_EQ(e.getConductivityFromTheta(1, t.thetaSat + 0.01, 1.0), 1.0);
    EXPECT_EQ(e.getConductivityFromTheta(1, t.thetaRes - 0.001, 1.0), 0.0);
    // The smaller of the two contents counts.
    EXPECT_EQ(e.getConductivityFromTheta(1, t.thetaSat, t.thetaRes - 0.001), 0.0);

    for (int k = 3; k < 30; ++k) {
        // Halfway between two suction points: the mean of their contents.
        const double psi = (kSuction[k] + kSuction[k + 1]) / 2;
        EXPECT_NEAR(e.getThetaFromSuction(1, psi), (tab.T[k] + tab.T[k + 1]) / 2, 1e-12) << k;
        // Table points found by bisection return their own values.
        EXPECT_NEAR(e.getThetaFromSuction(1, kSuction[k + 1]), tab.T[k + 1], 1e-15) << k;
    }
    for (int k = 1; k < 30; ++k) {
        if (!(tab.T[k] > tab.T[k + 1])) continue;
        const double theta = (tab.T[k] + tab.T[k + 1]) / 2;
        EXPECT_NEAR(e.getSuctionFromTheta(1, theta), (kSuction[k] + kSuction[k + 1]) / 2,
                    1e-9 * (1 + kSuction[k + 1]))
            << k;
        EXPECT_NEAR(e.getConductivityFromTheta(1, theta, 1.0), (tab.K[k] + tab.K[k + 1]) / 2, 1e-12)
            << k;
        // Just above a lower table point: close to that point's suction.
        EXPECT_NEAR(e.getSuctionFromTheta(1, tab.T[k + 1]), kSuction[k + 1],
                    1e-9 * (1 + kSuction[k + 1]))
            << k;
    }
}

INSTANTIATE_TEST_SUITE_P(CarselParrish, TextureTables, ::testing::ValuesIn(kTextures),
                         [](const auto& info) { return testsupport::caseName(info.param.name); });

// One table point worked by hand: theta_r 0.1, theta_s 0.4, alpha 1 1/m, n 2 (m = 0.5,
// tau 0.5) at the table's suction 1.2 m:
//   Se    = (1 + (1 * 1.2)^2)^-0.5 = 2.44^-0.5                      = 0.640184
//   theta = 0.1 + (0.4 - 0.1) * 0.640184                              = 0.292055
//   K/Ks  = Se^0.5 * (1 - (1 - Se^2)^0.5)^2, Se^2 = 1 / 2.44 = 0.409836
//         = 0.800115 * (1 - 0.590164^0.5)^2 = 0.800115 * (1 - 0.768221)^2
//         = 0.800115 * 0.053721                                       = 0.042983
TEST(SoilTables, WorkedPoint) {
    const soiltypeentry e = oneLayerSoil(0.1, 0.4, 1.0, 2.0);
    const auto& tab = e.retentionTables(1);
    EXPECT_DOUBLE_EQ(tab.S[19], 1.2);
    EXPECT_NEAR((tab.T[19] - 0.1) / 0.3, 0.640184, 1e-6);
    EXPECT_NEAR(tab.T[19], 0.292055, 1e-6);
    EXPECT_NEAR(tab.K[19], 0.042983, 1e-6);
    EXPECT_EQ(e.getThetaFromSuction(1, 1.2), tab.T[19]);
}

// Fine tables with the conversion factor x: A is Se(|x e|), B the magnitude of dA/de.
class FineTables : public ::testing::Test {
  protected:
    FineTables() : e(oneLayerSoil(0.05, 0.45, 2.0, 1.5, 0.5, 2)) {
        e.buildSuctionTables(1, kX);
        e.buildSuctionTables(2, kX);
    }
    static constexpr double kX = 12.5;
    soiltypeentry e;
};

TEST_F(FineTables, SaturationAndSlopeTables) {
    const double* a = e.saturationTable(1);
    const double* b = e.slopeTable(1);
    const double h = -10.0 / 1000;
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(b[0], 0.0);
    for (int i = 1; i <= 1000; i += 37) {
        const double ei = i * h;
        EXPECT_NEAR(a[i], vgSe(2.0, 1.5, std::fabs(kX * ei)), 1e-12) << i;
        if (i > 1 && i < 1000) {
            const double d = 1e-6;
            const double numeric = std::fabs((vgSe(2.0, 1.5, std::fabs(kX * (ei - d))) -
                                              vgSe(2.0, 1.5, std::fabs(kX * (ei + d)))) /
                                             (2 * d));
            EXPECT_NEAR(b[i], numeric, 1e-5 * (1 + numeric)) << i;
        }
    }
}

TEST_F(FineTables, ShiftTableIsContinuousAndEndsAtZero) {
    const double* c = e.shiftTable(1);
    EXPECT_EQ(c[1000], 0.0);
    for (int i = 0; i <= 1000; ++i) EXPECT_LE(c[i], 0.0) << i;
    // Where the slope table falls to the target slope f = i / N x max(B) far below its
    // maximum at e*, the shift is p - 1.15 e*: recover p and check B there.
    const double* b = e.slopeTable(1);
    const double h = -10.0 / 1000;
    int iMax = 0;
    for (int i = 1; i <= 1000; ++i)
        if (b[i] > b[iMax]) iMax = i;
    const double eStar = iMax * h;
    for (int i : {5, 20, 100, 300}) {
        const double f = i / 1000.0 * b[iMax];
        const double p = c[i] + 1.15 * eStar;
        ASSERT_LT(p, 1.3 * eStar) << i;
        const double pos = p / h;
        const int k = static_cast<int>(pos);
        const double slopeAtP = b[k] + (b[k + 1] - b[k]) * (pos - k);
        EXPECT_NEAR(slopeAtP, f, 1e-9 * b[iMax]) << i;
        EXPECT_GE(b[k], f);
        EXPECT_LT(b[k + 1], f);
    }
    EXPECT_EQ(e.interpolateInverseSuctionTable(1, 1.0), 0.0);
    EXPECT_EQ(e.interpolateInverseSuctionTable(1, 2.0), 0.0);
    EXPECT_EQ(e.interpolateInverseSuctionTable(1, -0.5), std::fabs(c[0]));
    EXPECT_NEAR(e.interpolateInverseSuctionTable(1, 0.2505), std::fabs(0.5 * c[250] + 0.5 * c[251]),
                1e-12);
}

TEST_F(FineTables, RelativeSaturationAndSlopeOfFrozenSoil) {
    // At saturation the shift is 0: the result is the table at the temperature itself.
    const double theta[3] = {0, 0.45, 0.45};
    const double t[3] = {0, -0.25, -0.5};
    double s[3] = {-1, -1, -1};
    e.computeRelSaturation(s, t, theta);
    EXPECT_NEAR(s[1], vgSe(2.0, 1.5, kX * 0.25), 1e-12);
    EXPECT_NEAR(s[2], vgSe(2.0, 1.5, kX * 0.5), 1e-12);
    e.computeRelSaturationSlope(s, t, theta);
    EXPECT_EQ(s[1], e.slopeTable(1)[25]);
    EXPECT_EQ(s[2], e.slopeTable(2)[50]);

    const double warm[3] = {0, 0.1, 3};
    const double cold[3] = {0, -10, -12};
    e.computeRelSaturation(s, warm, theta);
    EXPECT_EQ(s[1], 1.0);
    EXPECT_EQ(s[2], 1.0);
    e.computeRelSaturationSlope(s, warm, theta);
    EXPECT_EQ(s[1], 0.0);
    e.computeRelSaturation(s, cold, theta);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], 0.0);
    e.computeRelSaturationSlope(s, cold, theta);
    EXPECT_EQ(s[2], 0.0);
    EXPECT_EQ(s[1], e.slopeTable(1)[999]);  // exactly at the limit: looked up

    // Drier soil: a positive shift moves the temperature towards 0.
    const double dry[3] = {0, 0.2, 0.2};
    e.computeRelSaturation(s, t, dry);
    EXPECT_GE(s[1], vgSe(2.0, 1.5, kX * 0.25));
}

TEST(SoilTables, LayerHeatCapacity) {
    soiltypeentry e = oneLayerSoil(0.05, 0.4, 2, 1.5, 0.5, 3);
    for (int l = 1; l <= 3; ++l) {
        e.DryDensity[l] = 1500;
        e.DryHeatCapacity[l] = 800;
    }
    const double t[4] = {0, -10, -30, 5};
    const double g[4] = {0, 0.25, 0, 1};
    const double add[4] = {0, 7, 0, 0};
    const double w[4] = {0, 0.3, 0.2, 0.1};
    double c[4] = {0};
    const double cw = 4187, ci0 = 2100, ci20 = 1900, b = 1000;
    e.computeLayerHeatCapacity(t, c, g, add, w, b, cw, ci0, ci20);
    EXPECT_NEAR(c[1], 0.3 * 1000 * (0.25 * cw + 0.75 * 2000) + 1500 * 800 + 7, 1e-6);
    EXPECT_NEAR(c[2], 0.2 * 1000 * ci20 + 1500 * 800, 1e-6);
    EXPECT_NEAR(c[3], 0.1 * 1000 * cw + 1500 * 800, 1e-6);
}

TEST(SoilTables, ConductivitiesOfPartlyFrozenSoil) {
    soiltypeentry e = oneLayerSoil(0.05, 0.4, 2, 1.5, 0.5, 2);
    e.lnKMin = std::log(1e-10);
    const double theta[3] = {0, 0.3, 0.3};
    const double ref[3] = {0, 0.3, 0.6};
    const double g[3] = {0, 1.0, 0.0};
    double k[3] = {0};
    e.computeRelConductivities(k, nullptr, theta, ref);
    EXPECT_EQ(k[1], 1e-5);
    e.computeRelConductivities(k, g, theta, ref);
    // All liquid: the relative conductivity times ksat.
    EXPECT_NEAR(k[1], e.getConductivityFromTheta(1, 0.3, 1) * 1e-5, 1e-18);
    // All frozen at half the reference: geometric blend of f and KMin with weight 0.5.
    const double f = e.getConductivityFromTheta(2, 0.3, 1) * 1e-5;
    EXPECT_NEAR(k[2], std::sqrt(f * 1e-10), 1e-6 * std::sqrt(f * 1e-10));
}

}  // namespace
