// Tracer transport through one soil column: a mass tracer in a closed column keeps its
// mass, a uniform evaporating tracer stays uniform wherever the water carries it, decay,
// and the layer rules (dry layers, pass-through of overdrawn layers, the column bottom).
#include "soil/tracertransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

using soilcolumn::TracerKind;
using soilcolumn::TracerOutflow;
using soilcolumn::TracerScaling;
using soilcolumn::TracerWater;

constexpr double kDt = 600;  // s

// A column of n layers of dz; the caller sets the start contents and fluxes, finish()
// derives the new contents from the water balance of each layer.
struct TracerColumn {
    explicit TracerColumn(int layers, double thickness = 0.2)
        : n(layers),
          q(n + 1, 0),
          thetaNew(n + 1, 0),
          thetaStart(n + 1, 0.3),
          thetaSat(n + 1, 0.45),
          z(n + 1, 0),
          dz(n + 1, thickness),
          R(n + 1, 0),
          I(n + 1, 0),
          X(n + 1, 0),
          L(n + 1, 0),
          B(n + 1, 0),
          available(n + 1, 0),
          factor(n + 1, 0),
          Ls(n + 1, 0),
          Bs(n + 1, 0),
          Xs(n + 1, 0),
          qs(n + 1, 0) {
        thetaStart[0] = 0;
        for (int j = 1; j <= n; ++j) z[j] = z[j - 1] - dz[j];
    }
    // theta' = theta_s + dt / dz (q_j - q_{j-1} - L - B - X + I + R).
    void finish() {
        for (int j = 1; j <= n; ++j)
            thetaNew[j] =
                thetaStart[j] + kDt / dz[j] * (q[j] - q[j - 1] - L[j] - B[j] - X[j] + I[j] + R[j]);
        w.n = n;
        w.dt = kDt;
        w.q = q.data();
        w.thetaNew = thetaNew.data();
        w.thetaStart = thetaStart.data();
        w.thetaSat = thetaSat.data();
        w.z = z.data();
        w.dz = dz.data();
        w.exchange = R.data();
        w.riverIn = I.data();
        w.riverOut = X.data();
        w.lateral = L.data();
        w.baseflow = B.data();
        w.interflow = std::accumulate(L.begin() + 1, L.end(), 0.0);
        w.exfiltration = std::accumulate(X.begin() + 1, X.end(), 0.0);
        w.cellBaseflow = std::accumulate(B.begin() + 1, B.end(), 0.0);
        s = TracerScaling{0,         available.data(), factor.data(), Ls.data(),
                          Bs.data(), Xs.data(),        qs.data()};
        soilcolumn::scaleOutflows(w, s);
    }
    TracerOutflow move(const TracerKind& kind, std::vector<double>& state, double riverConc = 0,
                       double* groundwater = nullptr) {
        std::vector<double> work(n + 1);
        TracerOutflow out;
        double none = 0;
        soilcolumn::transportTracer(w, s, kind, riverConc, state.data(), work.data(),
                                    groundwater ? groundwater : &none, out);
        return out;
    }
    int n;
    std::vector<double> q, thetaNew, thetaStart, thetaSat, z, dz, R, I, X, L, B;
    std::vector<double> available, factor, Ls, Bs, Xs, qs;
    TracerWater w;
    TracerScaling s;
};

double mass(const std::vector<double>& m) { return std::accumulate(m.begin(), m.end(), 0.0); }

const TracerKind kMass{false, 1e9, 1};
const TracerKind kEvaporating{true, 0, 1};

struct ClosedCase {
    const char* name;
    int g;                   // groundwater layer
    std::vector<double> q;   // q_1..q_{n-1}; q_0 = q_n = 0
    std::vector<double> ts;  // start contents 1..n
};

class ClosedColumn : public ::testing::TestWithParam<ClosedCase> {};

// No water enters or leaves: the tracer mass of the column stays what it was.
TEST_P(ClosedColumn, KeepsItsMass) {
    const ClosedCase& p = GetParam();
    const int n = static_cast<int>(p.ts.size());
    TracerColumn col(n);
    col.w.g = p.g;
    for (int j = 1; j <= n; ++j) col.thetaStart[j] = p.ts[j - 1];
    for (size_t j = 0; j < p.q.size(); ++j) col.q[j + 1] = p.q[j];
    col.finish();
    std::vector<double> m(n + 1, 0);
    for (int j = 1; j <= n; ++j) m[j] = 1000 * col.thetaStart[j] * col.dz[j] * (1 + 0.37 * j);
    const double before = mass(m);
    col.move(kMass, m);
    EXPECT_NEAR(mass(m), before, 1e-12 * before);
    for (int j = 1; j <= n; ++j) EXPECT_GE(m[j], 0) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Tracer, ClosedColumn,
    ::testing::Values(
        ClosedCase{"Downward", 6, {-2e-6, -1e-6, -3e-6, -1e-6, -5e-7}, {.3, .32, .25, .3, .4, .44}},
        ClosedCase{"UpAndDown", 6, {1e-6, -2e-6, 4e-6, -1e-6, 2e-6}, {.3, .32, .25, .3, .4, .44}},
        // Layer 2 holds less than its downward flow takes in one step: scaled with
        // pass-through from layer 1.
        ClosedCase{"Overdrawn", 6, {-3e-5, -4e-5, -1e-6, 0, 0}, {.35, .05, .2, .3, .4, .44}},
        // Table in layer 2: layers 1..3 move tracer, 2..6 are mixed, and what leaves layer
        // 3 downward reaches layer 4.
        ClosedCase{"TableHigh", 2, {-1e-6, -2e-6, -3e-6, -1e-6, 0}, {.3, .44, .44, .44, .44, .44}}),
    [](const auto& info) { return info.param.name; });

struct UniformCase {
    const char* name;
    std::vector<double> q;  // q_0..q_{n-1}
    std::vector<double> L, B, X, I, R;
    bool groundwater;
    std::vector<double> ts;
};

class UniformEvaporating : public ::testing::TestWithParam<UniformCase> {};

// Surface water, river water, aquifer and every layer at c: after any fluxes every layer,
// the interflow and the baseflow still carry c.
TEST_P(UniformEvaporating, StaysUniform) {
    const UniformCase& p = GetParam();
    constexpr double c = 3.7;
    const int n = static_cast<int>(p.ts.size());
    TracerColumn col(n);
    col.w.g = n;
    for (int j = 1; j <= n; ++j) {
        col.thetaStart[j] = p.ts[j - 1];
        auto at = [&](const std::vector<double>& v) { return v.empty() ? 0.0 : v[j - 1]; };
        col.L[j] = at(p.L);
        col.B[j] = at(p.B);
        col.X[j] = at(p.X);
        col.I[j] = at(p.I);
        col.R[j] = at(p.R);
    }
    for (size_t j = 0; j < p.q.size(); ++j) col.q[j] = p.q[j];
    col.w.surfaceRunoff = 1e-6;
    col.w.groundwaterModel = p.groundwater;
    col.w.aquiferThickness = 5;
    col.finish();
    std::vector<double> C(n + 1, c);
    double aquifer = c;
    const TracerOutflow out = col.move(kEvaporating, C, c, &aquifer);
    for (int j = 0; j <= n; ++j) EXPECT_NEAR(C[j], c, 1e-12 * c) << j;
    if (col.w.interflow > 0) {
        EXPECT_NEAR(out.interflow, c, 1e-12 * c);
    }
    if (col.w.cellBaseflow > 0 && !p.groundwater) {
        EXPECT_NEAR(out.baseflow, c, 1e-12 * c);
    }
    if (p.groundwater) {
        EXPECT_NEAR(aquifer, c, 1e-12 * c);
    }
}

INSTANTIATE_TEST_SUITE_P(Tracer, UniformEvaporating,
                         ::testing::Values(UniformCase{"Infiltration",
                                                       {-5e-6, -3e-6, -2e-6, -1e-6, 0},
                                                       {},
                                                       {},
                                                       {},
                                                       {},
                                                       {},
                                                       false,
                                                       {.3, .3, .3, .3, .3}},
                                           UniformCase{"ExfiltrationAtSurface",
                                                       {2e-6, 3e-6, 1e-6, 1e-6, 5e-7},
                                                       {},
                                                       {},
                                                       {},
                                                       {},
                                                       {},
                                                       false,
                                                       {.3, .3, .3, .3, .3}},
                                           UniformCase{"InterflowAndBaseflow",
                                                       {-5e-6, -3e-6, -2e-6, -1e-6, 0},
                                                       {1e-6, 2e-6, 0, 0, 0},
                                                       {0, 0, 0, 1e-6, 2e-6},
                                                       {},
                                                       {},
                                                       {},
                                                       false,
                                                       {.3, .3, .3, .3, .3}},
                                           // Layer 2 cannot supply its outflows: the scaled flows
                                           // take its water, the rest passes through from layer 1.
                                           UniformCase{"Overdrawn",
                                                       {-4e-5, -6e-5, -1e-6, 0, 0},
                                                       {0, 2e-5, 0, 0, 0},
                                                       {},
                                                       {},
                                                       {},
                                                       {},
                                                       false,
                                                       {.4, .05, .3, .3, .3}},
                                           UniformCase{"RiverAndAquifer",
                                                       {-1e-6, -1e-6, -1e-6, -1e-6, 0},
                                                       {},
                                                       {0, 0, 0, 1e-6, 1e-6},
                                                       {0, 0, 1e-6, 2e-6, 0},
                                                       {0, 0, 0, 1e-6, 3e-6},
                                                       {0, 0, 0, 0, 2e-6},
                                                       true,
                                                       {.3, .3, .3, .44, .44}}),
                         [](const auto& info) { return info.param.name; });

// A decaying tracer keeps the share given of every layer, the surface included.
TEST(TracerTransport, DecayScalesEveryLayer) {
    TracerColumn col(3);
    col.w.g = 3;
    col.finish();
    const double halfLife = 2.5, days = 0.25;  // one quarter day of a 2.5-day half-life
    const TracerKind decaying{false, 1e9, std::exp(-days / (1.442695041111 * halfLife))};
    std::vector<double> m = {2, 1, 3, 4};
    col.move(decaying, m);
    const double share = std::pow(2.0, -days / halfLife);
    const std::vector<double> expected = {2 * share, share, 3 * share, 4 * share};
    for (int j = 0; j <= 3; ++j) EXPECT_NEAR(m[j], expected[j], 1e-9 * expected[j]) << j;
}

// Layer rules of the mass tracer against hand computations.
TEST(TracerTransport, DryLayerGivesNothingOfItsOwn) {
    TracerColumn col(3);
    col.w.g = 3;
    col.thetaStart[1] = 0.0008;  // at most 0.001: no fraction of its tracer leaves
    col.q[1] = -1e-8;
    col.finish();
    std::vector<double> m = {0, 5, 2, 3};
    col.move(kMass, m);
    EXPECT_DOUBLE_EQ(m[1], 5);
    EXPECT_DOUBLE_EQ(m[2], 2);
}

// Layer 2 (0.01 * 0.2 m of water) is asked for 6e-5 m/s over 600 s: f = 1/18; the rest of
// the flow passes at layer 1's new concentration.
TEST(TracerTransport, OverdrawnLayerPassesTheLayerAbove) {
    TracerColumn col(3);
    col.w.g = 3;
    col.thetaStart = {0, 0.4, 0.01, 0.3};
    col.q = {0, -1e-5, -6e-5, 0};
    col.finish();
    ASSERT_NEAR(col.factor[2], 0.01 * 0.2 / kDt / 6e-5, 1e-15);
    std::vector<double> m = {0, 80, 1, 30};
    col.move(kMass, m);
    // Layer 1: gives q_1 dt / (theta_s dz) of its 80.
    const double d1 = 80 * kDt * 1e-5 / (0.2 * 0.4);
    const double m1 = 80 - d1;
    const double theta1 = 0.4 - kDt * 1e-5 / 0.2;
    // Layer 2: its own scaled share, all of its start water, plus the unsupplied flow at
    // layer 1's concentration m1 / (1000 theta1 dz) per mm.
    const double f = col.factor[2];
    const double own = 1 * kDt * (f * 6e-5) / (0.2 * 0.01);
    const double passed = m1 / (1000 * theta1 * 0.2) * (1 - f) * 6e-5 * 1000 * kDt;
    EXPECT_NEAR(own, 1, 1e-12);
    EXPECT_NEAR(m[1], m1, 1e-12 * m1);
    EXPECT_NEAR(m[2], 1 + d1 - own - passed, 1e-9);
    EXPECT_NEAR(m[3], 30 + own + passed, 1e-9);
}

struct BottomCase {
    const char* name;
    double qBottom;     // q_n
    double expectedM3;  // of M = {0, 0, 10, 20} with q_2 = -1e-6 into layer 3
};

class ColumnBottom : public ::testing::TestWithParam<BottomCase> {};

// Upward flow through the bottom brings nothing; downward flow carries what entered the
// last layer from above; without flow the tracer stays.
TEST_P(ColumnBottom, CarriesWhatCameFromAbove) {
    TracerColumn col(3);
    col.w.g = 3;
    col.q[2] = -1e-6;
    col.q[3] = GetParam().qBottom;
    col.finish();
    std::vector<double> m = {0, 0, 10, 20};
    col.move(kMass, m);
    EXPECT_NEAR(m[3], GetParam().expectedM3, 1e-12);
}

// Layer 2 gives 1e-6 * 600 / (0.2 * 0.3) = 0.01 of its 10.
INSTANTIATE_TEST_SUITE_P(Tracer, ColumnBottom,
                         ::testing::Values(BottomCase{"Downward", -1e-6, 20},
                                           BottomCase{"Upward", 1e-6, 20.1},
                                           BottomCase{"None", 0, 20.1}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
