// Heat in a soil column: the implicit scheme against the conduction solutions of a
// half-space (surface step, daily wave), a dense solve of its system, the energy
// balances of both schemes, the explicit limiter, and the heat carried by water.
#include "soil/soilheat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "soilfixture.h"

namespace {

using soilcolumn::HeatBoundary;
using soilcolumn::HeatWork;
using soilcolumn::kWaterHeatCapacity;

// A column of n equal layers with uniform conductivity and heat capacity.
struct HeatColumn {
    HeatColumn(int n_, double dz_, double lambda_, double c_)
        : n(n_),
          dz(n + 1, dz_),
          lambda(n + 1, lambda_),
          c(n + 1, c_),
          t(n + 1, 0.0),
          tNew(n + 1, 0.0),
          a(n + 1),
          b(n + 1),
          cc(n + 1),
          r(n + 1),
          q(n + 1, 0.0),
          macro(n + 1, 0.0) {}
    HeatWork work() { return HeatWork{a.data(), b.data(), cc.data(), r.data()}; }
    void step(double dt, double nf, HeatBoundary bc) {
        bc.q = q.data();
        bc.macro = macro.data();
        soilcolumn::solveHeatImplicit(n, lambda.data(), c.data(), dz.data(), dt, nf, t.data(), bc,
                                      work(), tNew.data());
        t = tNew;
    }
    double middle(int j) const { return (j - 0.5) * dz[1]; }
    int n;
    std::vector<double> dz, lambda, c, t, tNew, a, b, cc, r, q, macro;
};

constexpr double kLambda = 1.0, kCap = 1e6;  // kappa = 1e-6 m2/s

// A surface step of 10 degrees: T = 10 erfc(z / (2 sqrt(kappa t))).
TEST(ImplicitHeat, SurfaceStepFollowsTheErrorFunction) {
    HeatColumn col(40, 0.05, kLambda, kCap);
    HeatBoundary bc;
    bc.tAir = 10;
    const double dt = 300;
    const int steps = 288;  // one day
    for (int s = 0; s < steps; ++s) col.step(dt, 1.0, bc);
    const double time = dt * steps;
    for (int j = 1; j <= 20; ++j) {
        const double z = col.middle(j);
        EXPECT_NEAR(col.t[j], 10 * std::erfc(z / (2 * std::sqrt(1e-6 * time))), 0.2) << j;
    }
}

// A daily wave at the surface: amplitude A e^(-z/d) and lag z/d, d = sqrt(2 kappa / omega).
TEST(ImplicitHeat, DailyWaveDampsAndLags) {
    HeatColumn col(40, 0.025, kLambda, kCap);
    const double omega = 2 * M_PI / 86400, dt = 120, amplitude = 5;
    const double d = std::sqrt(2 * 1e-6 / omega);
    const int perDay = 720;
    std::vector<double> sinSum(41, 0), cosSum(41, 0);
    HeatBoundary bc;
    for (int s = 1; s <= 6 * perDay; ++s) {
        const double time = s * dt;
        bc.tAir = amplitude * std::sin(omega * time);
        col.step(dt, 1.0, bc);
        if (s > 5 * perDay)
            for (int j = 1; j <= 40; ++j) {
                sinSum[j] += col.t[j] * std::sin(omega * time) * 2 / perDay;
                cosSum[j] += col.t[j] * std::cos(omega * time) * 2 / perDay;
            }
    }
    for (int j : {1, 4, 8, 12}) {
        const double z = col.middle(j);
        const double amp = std::hypot(sinSum[j], cosSum[j]);
        const double lag = -std::atan2(cosSum[j], sinSum[j]);
        EXPECT_NEAR(amp, amplitude * std::exp(-z / d), 0.02 * amplitude) << j;
        EXPECT_NEAR(lag, z / d, 0.02 * 2 * M_PI) << j;
    }
}

// Dense Gaussian elimination of the system written out from the scheme's rows.
std::vector<double> denseSolve(std::vector<std::vector<double>> m, std::vector<double> rhs) {
    const int n = static_cast<int>(rhs.size());
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(m[i][k]) > std::fabs(m[p][k])) p = i;
        std::swap(m[k], m[p]);
        std::swap(rhs[k], rhs[p]);
        for (int i = k + 1; i < n; ++i) {
            const double f = m[i][k] / m[k][k];
            for (int j = k; j < n; ++j) m[i][j] -= f * m[k][j];
            rhs[i] -= f * rhs[k];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = rhs[i];
        for (int j = i + 1; j < n; ++j) s -= m[i][j] * x[j];
        x[i] = s / m[i][i];
    }
    return x;
}

// Layers of different conductivity and capacity, water moving both ways, macropore
// water: the tridiagonal solve equals a dense solve of the upwind system.
TEST(ImplicitHeat, ThomasSolveEqualsDenseSolve) {
    const int n = 6;
    HeatColumn col(n, 0.1, 1, 1);
    const double lam[] = {0, 0.8, 1.2, 2.0, 0.5, 1.6, 1.1};
    const double cap[] = {0, 1.5e6, 2.2e6, 1.8e6, 2.6e6, 2.0e6, 1.2e6};
    const double dzs[] = {0, 0.05, 0.1, 0.1, 0.2, 0.2, 0.3};
    const double q[] = {-3e-6, -2e-6, 1e-6, 2e-6, -1e-6, 0, 1.5e-6};
    const double m[] = {0, 1e-6, 0, 5e-7, 0, 0, 2e-7};
    for (int j = 0; j <= n; ++j) {
        col.lambda[j] = lam[j];
        col.c[j] = cap[j];
        col.dz[j] = dzs[j];
        col.q[j] = q[j];
        col.macro[j] = m[j];
        col.t[j] = 2 + j;
    }
    const std::vector<double> old = col.t;
    HeatBoundary bc;
    bc.tAir = 12;
    bc.tLow = 4;
    bc.advection = true;
    const double dt = 1800, nf = 0.9;
    col.step(dt, nf, bc);

    auto w = [&](double x, int j) {
        return std::fabs(x) * kWaterHeatCapacity * dt / (dzs[j] * cap[j]);
    };
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0));
    std::vector<double> rhs(n);
    for (int j = 1; j <= n; ++j) {
        double diag = 1, source = old[j];
        if (j > 1) {
            const double k = 2 * dt * lam[j - 1] / ((dzs[j - 1] + dzs[j]) * dzs[j] * cap[j]);
            const double in = q[j - 1] < 0 ? w(q[j - 1], j) : 0;  // water from above
            a[j - 1][j - 2] = -k - in;
            diag += k + in;
        } else {
            const double v =
                2 * dt * lam[1] / (dzs[1] * dzs[1] * cap[1]) + (q[0] < 0 ? w(q[0], 1) : 0);
            diag += v;
            source += nf * 12 * v;
        }
        if (j < n) {
            const double k = 2 * dt * lam[j] / ((dzs[j] + dzs[j + 1]) * dzs[j] * cap[j]);
            const double in = q[j] > 0 ? w(q[j], j) : 0;  // water from below
            a[j - 1][j] = -k - in;
            diag += k + in;
        } else {
            const double f =
                2 * dt * lam[n] / (dzs[n] * dzs[n] * cap[n]) + (q[n] > 0 ? w(q[n], n) : 0);
            diag += f;
            source += f * 4;
        }
        diag += w(m[j], j);
        source += w(m[j], j) * (j == n ? 4 : 12);
        a[j - 1][j - 1] = diag;
        rhs[j - 1] = source;
    }
    const std::vector<double> x = denseSolve(a, rhs);
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(col.t[j], x[j - 1], 1e-12) << j;
}

// Conduction only: sum C dz dT = dt (flux in at the surface + flux in at the bottom),
// the boundary fluxes taken at the new temperatures.
TEST(ImplicitHeat, ConductionConservesEnergy) {
    HeatColumn col(5, 0.1, 1.3, 2e6);
    for (int j = 1; j <= 5; ++j) col.t[j] = 1 + j * j;
    const std::vector<double> old = col.t;
    HeatBoundary bc;
    bc.tAir = -4;
    bc.tLow = 9;
    const double dt = 3600, nf = 0.7;
    col.step(dt, nf, bc);
    double stored = 0;
    for (int j = 1; j <= 5; ++j) stored += 2e6 * 0.1 * (col.t[j] - old[j]);
    const double in = 2 * 1.3 / 0.1 * (nf * -4 - col.t[1]) + 2 * 1.3 / 0.1 * (9 - col.t[5]);
    EXPECT_NEAR(stored, dt * in, 1e-12 * std::fabs(stored) + 1e-6);
}

// Explicit step without limiter: sum C dz dT = dt_h (F_n - F_0), dt_h in whole seconds.
TEST(ExplicitHeat, ConservesEnergyAndTruncatesTheStep) {
    const int n = 4;
    std::vector<double> lambda = {0, 1, 2, 1.5, 0.8}, dz = {0, 0.1, 0.2, 0.2, 0.3},
                        c = {0, 2e6, 1.5e6, 2.5e6, 1.8e6}, t = {0, 3, 1, -2, 5};
    std::vector<double> flux(n + 1), change(n + 1);
    soilcolumn::heatFluxes(flux.data(), n, lambda.data(), dz.data(), t.data(), 8, -6, 1.0);
    soilcolumn::temperatureRates(change.data(), n, flux.data(), c.data(), dz.data(), 600.9);
    const std::vector<double> old = t;
    soilcolumn::updateTemperatures(t.data(), n, old.data(), change.data(), flux.data(), false, 8,
                                   -6);
    double stored = 0;
    for (int j = 1; j <= n; ++j) stored += c[j] * dz[j] * (t[j] - old[j]);
    EXPECT_NEAR(stored, 600 * (flux[n] - flux[0]), 1e-9 * std::fabs(stored));
    EXPECT_NEAR(flux[0], -2 * 1 / 0.1 * (-6 - 3), 1e-12);
    EXPECT_NEAR(flux[1], 1 * (1 - 3) / 0.15, 1e-12);
}

// A layer heated from below never ends warmer than its lower neighbour was.
TEST(ExplicitHeat, LimiterStopsOvershoot) {
    const int n = 3;
    std::vector<double> lambda = {0, 2, 2, 2}, dz = {0, 0.02, 0.02, 0.02}, c = {0, 1e6, 1e6, 1e6};
    std::vector<double> t = {0, 0, 0, 10};
    std::vector<double> flux(n + 1), change(n + 1);
    soilcolumn::heatFluxes(flux.data(), n, lambda.data(), dz.data(), t.data(), 10, 0, 1.0);
    soilcolumn::temperatureRates(change.data(), n, flux.data(), c.data(), dz.data(), 3600);
    const std::vector<double> old = t;
    soilcolumn::updateTemperatures(t.data(), n, old.data(), change.data(), flux.data(), true, 10,
                                   0);
    EXPECT_GT(change[2], 10);  // the unlimited step would overshoot
    EXPECT_LE(t[2], old[3]);
    EXPECT_LE(t[3], 10);
}

// Water at 10 degrees entering a column at 5 degrees warms it, layer after layer by
// upwind: T1 = (5 + 0.5 * 10) / 1.5, T2 = (5 + 0.5 * T1) / 1.5, ...
TEST(ImplicitHeat, WarmInflowWarms) {
    HeatColumn col(3, 0.1, 0, 2e6);
    const double dt = 1000;
    const double q = 0.5 * 0.1 * 2e6 / (kWaterHeatCapacity * dt);  // w = 0.5
    for (int j = 0; j <= 3; ++j) col.q[j] = -q;
    for (int j = 1; j <= 3; ++j) col.t[j] = 5;
    HeatBoundary bc;
    bc.tAir = 10;
    bc.tLow = 5;
    bc.advection = true;
    col.step(dt, 1.0, bc);
    const double t1 = (5 + 0.5 * 10) / 1.5, t2 = (5 + 0.5 * t1) / 1.5, t3 = (5 + 0.5 * t2) / 1.5;
    EXPECT_NEAR(col.t[1], t1, 1e-12);
    EXPECT_NEAR(col.t[2], t2, 1e-12);
    EXPECT_NEAR(col.t[3], t3, 1e-12);
}

// A steady downward flux between fixed temperatures: the profile approaches
// T0 + (TL - T0) (e^(Pe z/L) - 1) / (e^Pe - 1) at first order in the layer thickness.
TEST(ImplicitHeat, SteadyAdvectionConvergesAtFirstOrder) {
    const double length = 1, pe = 2, lambda = 1, t0 = 2, tl = 12;
    const double q = pe * lambda / (kWaterHeatCapacity * length);
    std::vector<double> errors;
    for (int n : {20, 40, 80}) {
        HeatColumn col(n, length / n, lambda, 2e6);
        for (int j = 0; j <= n; ++j) col.q[j] = -q;
        HeatBoundary bc;
        bc.tAir = t0;
        bc.tLow = tl;
        bc.advection = true;
        for (int s = 0; s < 200; ++s) col.step(1e6, 1.0, bc);
        double err = 0;
        for (int j = 1; j <= n; ++j) {
            const double z = col.middle(j);
            const double exact =
                t0 + (tl - t0) * (std::exp(pe * z / length) - 1) / (std::exp(pe) - 1);
            err = std::max(err, std::fabs(col.t[j] - exact));
        }
        errors.push_back(err);
    }
    EXPECT_LT(errors[1], 0.6 * errors[0]);
    EXPECT_LT(errors[2], 0.6 * errors[1]);
    EXPECT_LT(errors[2], 0.02 * (tl - t0));
}

// Conductivity: saturated unfrozen soil A B, partly frozen with the ice factor, and the
// three-phase form below saturation; the latent term vanishes at residual content.
TEST(HeatProperties, ConductivityAndLatentHeat) {
    soiltypeentry soil = soiltest::uniformSoil(3, 0.1, soiltest::kLoam, 1e-5);
    for (int j = 0; j <= 3; ++j) soil.DryThermalConduct[j] = 2.5;
    const soilcolumn::SoilTypeCache cache = soilcolumn::buildSoilTypeCache(soil, 0.5562);
    const double f[] = {0, 1, 0.5, 0.5};
    const double theta[] = {0, 0.425, 0.425, 0.2};
    double lambda[4];
    soilcolumn::thermalConductivity(lambda, soil, cache, 3, f, theta, 0.5562, 2.33);
    const double phi = 0.43;
    EXPECT_NEAR(lambda[1], std::pow(2.5, 1 - phi) * std::pow(0.5562, phi), 1e-12);
    EXPECT_NEAR(
        lambda[2],
        std::pow(2.5, 1 - phi) * std::pow(0.5562, 0.5 * 0.425) * std::pow(2.33, 0.5 * 0.425),
        1e-12);
    const double e = 0.2 + 1 - phi;
    EXPECT_NEAR(lambda[3],
                (phi - 0.2) * 0.0262 + e * std::pow(2.5, (1 - phi) / e) *
                                           std::pow(0.5562, 0.1 / e) * std::pow(2.33, 0.1 / e),
                1e-12);
    double slope[] = {0, 0.1, 0.1, 0.1};
    const double th[] = {0, 0.3, 0.078, 0.05};
    soilcolumn::latentHeatPerLayer(3, th, soil.theta_res.data(), slope, 334000, 1000);
    EXPECT_NEAR(slope[1], 334000 * 1000 * (0.3 - 0.078) * 0.1, 1e-3);
    EXPECT_EQ(slope[2], 0);
    EXPECT_EQ(slope[3], 0);
}

// The properties of a freezing pass over lanes are those of the plain lookups of each layer
// bit for bit, in both forms: across the freezing curve's branches (warm, flat end, tables,
// the table limit and below it), the ice capacity's branches at 0 and -20 degrees, and
// lambda's near-saturated and liquid ends; lanes left out keep their values, and a pass
// whose temperatures stay reports no change. The saturation-only lookup gives the plain
// lookup's saturation at every case.
TEST(HeatProperties, FreezingLanesAreThePlainLookups) {
    // Five layers: their ten blocks of lanes hold more exps than one batch of the pass.
    constexpr int S = soilcolumn::kHeatLanesMax, L = 5;
    soiltypeentry soil = soiltest::makeSoil(
        {0.1, 0.2, 0.3, 0.2, 0.4},
        {soiltest::kSand, soiltest::kLoam, soiltest::kClay, soiltest::kLoam, soiltest::kSand},
        {1e-5});
    for (int j = 0; j <= L; ++j) {
        soil.buildSuctionTables(j, 1.22);
        soil.DryDensity[j] = 1500 + 100 * j;
        soil.DryHeatCapacity[j] = 800;
    }
    const soilcolumn::SoilTypeCache cache = soilcolumn::buildSoilTypeCache(soil, 0.5562);
    const double rho = 1000, cw = 4187, ci0 = 2090, ci20 = 1940, latentHeat = 334000;
    const double limit = soil.suctionTableLimit;
    // (temperature, theta as a share between residual and saturation; 1.5: the residual
    // itself, 2: 0.005 below saturation; 3 and 4: 0.3 and 0.97 with the temperature taken
    // below minus theta's shift, where the tables begin and u is near 1; the limit at
    // saturation, without a shift, looks up the tables' last interval)
    const struct {
        double t, share;
    } cases[] = {
        {-2e-5, 3},    {-1e-4, 4},   {-3e-6, 4},    {5, 0.5},       {1e-300, 0.3}, {0.0, 0.5},
        {-0.0, 0.7},   {-0.02, 0.9}, {-0.02, 0.05}, {-0.3, 0.5},    {-0.3, 1.5},   {-1.7, 0.95},
        {-1.7, 2},     {-4, 0.2},    {limit, 0.6},  {limit, 0.999}, {-9.999, 0.8}, {-10.001, 0.5},
        {-19.99, 0.4}, {-20, 0.6},   {-20.5, 0.1},  {-35, 2},       {0.4, 2},      {-0.001, 2},
        {-1e-9, 0.99}, {-6, 0.02},   {-2.5, 1.5},   {-0.001, 0.97}, {limit, 1},
    };
    constexpr int cells = (L + 1) * S;
    std::vector<double> t(cells), theta(cells), solidTerm(cells), saturated(cells), scale(cells),
        offset(cells), dry(cells), shift(cells), latent(cells), lambda(cells), c(cells);
    std::vector<unsigned char> above(cells);
    std::vector<const double*> saturation(cells), slope(cells);
    std::vector<std::uint64_t> fraction(cells);
    double limits[S], steps[S], lw[S], li[S];
    bool active[S];
    soilcolumn::FreezingLanes s;
    s.n = L;
    s.active = active;
    s.rhoWater = rho;
    s.cWater = cw;
    s.cIce0 = ci0;
    s.cIce20 = ci20;
    s.t = t.data();
    s.theta = theta.data();
    s.solidTerm = solidTerm.data();
    s.saturated = saturated.data();
    s.scale = scale.data();
    s.offset = offset.data();
    s.dry = dry.data();
    s.shift = shift.data();
    s.latent = latent.data();
    s.saturation = saturation.data();
    s.slope = slope.data();
    s.limit = limits;
    s.steps = steps;
    s.lw = lw;
    s.li = li;
    std::vector<double> u(cells), work(cells);
    const soilcolumn::FreezingLaneState out{fraction.data(), lambda.data(), c.data(), u.data(),
                                            work.data()};
    auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const int count = static_cast<int>(std::size(cases));
    // Rounds that place every case in another lane and layer; lane 5 is left out of its
    // pass in every second round, and the last round has four lanes, the batch of a row's
    // last columns.
    for (const char* form : {"narrow", "wide"}) {
        soilcolumn::allowWideHeatLanes(form[0] == 'w');
        for (int round = 0; round < 4; ++round) {
            s.lanes = round == 3 ? 4 : S;
            for (int i = 0; i < S; ++i) {
                limits[i] = limit;
                steps[i] = soil.suctionTableSize;
                soilcolumn::logConductivities(cache, 0.5562, 2.33, lw[i], li[i]);
                active[i] = i < s.lanes && (i != 5 || round % 2 == 0);
            }
            std::vector<double> lambdaWant(cells, -1), cWant(cells, -1);
            for (int j = 1; j <= L; ++j)
                for (int i = 0; i < S; ++i) {
                    const int at = j * S + i;
                    const auto& k = cases[(7 * round + 3 * j + 5 * i) % count];
                    const double res = soil.theta_res[j], sat = soil.theta_sat[j];
                    const double share = k.share == 3 ? 0.3 : k.share == 4 ? 0.97 : k.share;
                    const double th = share == 1.5 ? res
                                      : share == 2 ? sat - 0.005
                                                   : res + share * (sat - res);
                    const double tk = k.share >= 3 ? k.t - soil.temperatureShift(j, th) : k.t;
                    t[at] = tk;
                    theta[at] = th;
                    solidTerm[at] = (1 - sat) * cache.logSolid[j];
                    saturated[at] = cache.solidFactor[j] * cache.waterFactor[j];
                    soilcolumn::conductivityWeights(sat, th, cache.solidFactor[j], scale[at],
                                                    offset[at]);
                    dry[at] = soil.DryDensity[j] * soil.DryHeatCapacity[j];
                    shift[at] = soil.temperatureShift(j, th);
                    above[at] = th - res > 0;
                    latent[at] = above[at] ? latentHeat * rho * (th - res) : 0;
                    saturation[at] = soil.saturationTable(j);
                    slope[at] = soil.slopeTable(j);
                    fraction[at] = bits(std::nan(""));
                    lambda[at] = c[at] = -1;
                    if (!active[i]) {
                        saturation[at] = slope[at] = nullptr;  // a lane left out reads none
                        continue;
                    }
                    double u, sl;
                    soil.relSaturationAndSlopeShifted(
                        j, tk, [&] { return shift[at]; }, u, sl);
                    EXPECT_EQ(bits(soil.relSaturationShifted(j, tk, [&] { return shift[at]; })),
                              bits(u))
                        << "t " << tk << ", theta " << th;
                    lambdaWant[at] =
                        soilcolumn::layerConductivity(cache, j, sat, th, u, lw[i], li[i]);
                    cWant[at] = soil.layerHeatCapacity(j, tk, u, above[at] ? latent[at] * sl : 0,
                                                       th, rho, cw, ci0, ci20);
                }
            EXPECT_TRUE(soilcolumn::freezingLanePass(s, out)) << form;
            for (int j = 1; j <= L; ++j)
                for (int i = 0; i < S; ++i) {
                    const int at = j * S + i;
                    EXPECT_EQ(bits(lambda[at]), bits(lambdaWant[at]))
                        << form << ", t " << t[at] << ", theta " << theta[at] << ": " << lambda[at]
                        << " against " << lambdaWant[at];
                    EXPECT_EQ(bits(c[at]), bits(cWant[at]))
                        << form << ", t " << t[at] << ", theta " << theta[at] << ": " << c[at]
                        << " against " << cWant[at];
                }
            EXPECT_FALSE(soilcolumn::freezingLanePass(s, out)) << form << ", the same pass again";
            // A layer with ice thaws.
            int thawing = S;
            while (fraction[thawing] == bits(1.0) || !active[thawing % S]) ++thawing;
            t[thawing] = 5;
            EXPECT_TRUE(soilcolumn::freezingLanePass(s, out)) << form << ", one layer thawed";
            // Below the table limit u stays 0 and lambda with it: C alone changes.
            t[2 * S + 3] = -15;
            soilcolumn::freezingLanePass(s, out);
            const double lambdaAt15 = lambda[2 * S + 3];
            t[2 * S + 3] = -16;
            EXPECT_TRUE(soilcolumn::freezingLanePass(s, out)) << form << ", one layer's C";
            EXPECT_EQ(lambda[2 * S + 3], lambdaAt15) << form;
        }
    }
    soilcolumn::allowWideHeatLanes(true);
}

// A single layer couples to the air and the lower boundary at once:
// T' = (T + nf Ta v + F Tlow) / (1 + v + F), v = F = 2 dt lambda / (dz^2 C).
TEST(ImplicitHeat, OneLayerTakesBothBoundaries) {
    HeatColumn col(1, 0.5, 1.2, 2e6);
    col.t[1] = 3;
    HeatBoundary bc;
    bc.tAir = -8;
    bc.tLow = 6;
    const double dt = 7200, nf = 0.6;
    col.step(dt, nf, bc);
    const double v = 2 * dt * 1.2 / (0.25 * 2e6);
    EXPECT_NEAR(col.t[1], (3 + nf * -8 * v + v * 6) / (1 + 2 * v), 1e-12);
}

// A solve that keeps its factors between calls gives what a fresh solve gives, bit for
// bit, whichever input changes between two calls (temperatures only: the factors stand);
// so does a fresh solve from face weights its caller keeps.
TEST(ImplicitHeat, KeptFactorsServeOnlyTheSystemTheyCameFrom) {
    struct Inputs {
        int n = 4;
        std::vector<double> lambda{0, 0.8, 1.2, 2.0, 0.5}, c{0, 1.5e6, 2.2e6, 1.8e6, 2.6e6},
            dz{0, 0.05, 0.1, 0.2, 0.3}, q{-3e-6, -2e-6, 1e-6, 2e-6, 1.5e-6},
            macro{0, 1e-6, 0, 5e-7, 2e-7}, t{0, -3, -1, 2, 5};
        double dt = 1800, nf = 0.9;
        HeatBoundary bc;
    };
    struct Case {
        const char* name;
        bool advection;
        std::function<void(Inputs&)> change;
    };
    const std::vector<Case> cases = {
        {"temperatures only", false, [](Inputs& in) { in.t[2] = 4; }},
        {"air, n-factor, lower boundary, snow", true,
         [](Inputs& in) {
             in.bc.tAir = -7;
             in.nf = 0.4;
             in.bc.tLow = 9;
             in.bc.snow = true;
         }},
        {"one conductivity", false, [](Inputs& in) { in.lambda[3] *= 1 + 1e-15; }},
        {"last heat capacity", false, [](Inputs& in) { in.c[4] = 2.7e6; }},
        {"step length", false, [](Inputs& in) { in.dt = 1200; }},
        {"layer thickness", false, [](Inputs& in) { in.dz[2] = 0.12; }},
        {"water flux", true, [](Inputs& in) { in.q[4] = -1e-6; }},
        {"macropore water", true, [](Inputs& in) { in.macro[2] = 3e-7; }},
        {"advection switched on", true, [](Inputs& in) { in.bc.advection = true; }},
        {"flux boundary", false,
         [](Inputs& in) {
             in.bc.fluxBoundary = true;
             in.bc.heatFluxLow = 2.5;
         }},
        {"fewer layers", false, [](Inputs& in) { in.n = 3; }},
    };
    for (const Case& k : cases) {
        Inputs in;
        in.bc.tAir = 8;
        in.bc.tLow = 6;
        in.bc.advection = k.advection && std::string(k.name) != "advection switched on";
        std::vector<double> a(5), b(5), cc(5), r(5), out(5), fresh(5);
        std::vector<double> keys(9 * 5);
        soilcolumn::HeatMemo memo;
        double* next = keys.data();
        for (double** p : {&memo.lambda, &memo.c, &memo.dz, &memo.q, &memo.macro, &memo.factors.m,
                           &memo.factors.inverse, &memo.factors.c, &memo.factors.macro}) {
            *p = next;
            next += 5;
        }
        HeatWork kept{a.data(), b.data(), cc.data(), r.data(), &memo};
        auto solve = [&](const HeatWork& w, std::vector<double>& result) {
            HeatBoundary bc = in.bc;
            bc.q = in.q.data();
            bc.macro = in.macro.data();
            soilcolumn::solveHeatImplicit(in.n, in.lambda.data(), in.c.data(), in.dz.data(), in.dt,
                                          in.nf, in.t.data(), bc, w, result.data());
        };
        solve(kept, out);
        k.change(in);
        solve(kept, out);
        std::vector<double> a2(5), b2(5), c2(5), r2(5);
        solve(HeatWork{a2.data(), b2.data(), c2.data(), r2.data()}, fresh);
        // The step without the memo from face weights the caller keeps (of the layers as
        // the change left them).
        std::vector<double> faces(5, 0.0), given(5);
        for (int j = 1; j < in.n; ++j) faces[j] = soilcolumn::faceWeight(in.dz[j], in.dz[j + 1]);
        HeatWork withFaces{a2.data(), b2.data(), c2.data(), r2.data()};
        withFaces.faces = faces.data();
        solve(withFaces, given);
        for (int j = 1; j <= in.n; ++j) {
            EXPECT_EQ(std::memcmp(&out[j], &fresh[j], sizeof(double)), 0)
                << k.name << ", layer " << j << ": " << out[j] << " against " << fresh[j];
            EXPECT_EQ(std::memcmp(&given[j], &fresh[j], sizeof(double)), 0)
                << k.name << ", layer " << j << ", faces given: " << given[j] << " against "
                << fresh[j];
        }
    }
}

// Columns solved side by side as lanes give each column's own solution bit for bit: every
// lane differs in its layers, step, boundary and water, so a value taken from a
// neighbouring lane or layer shows. So do both forms of the passes (the AVX2 one where the
// processor has it) and face weights given by the caller.
TEST(ImplicitHeat, LanesSolveEachColumnAsItsOwnSystem) {
    const struct {
        const char* name;
        int n, lanes;
        bool advection, fluxBoundary;
        double step = 600;  // s; long steps couple the layers strongly
    } cases[] = {
        {"conduction, eight lanes", 4, 8, false, false},
        {"conduction, day-long steps", 6, 8, false, false, 86400},
        {"advection, day-long steps", 5, 7, true, true, 86400},
        {"conduction, three lanes, flux boundary", 5, 3, false, true},
        {"advection, four lanes, flux boundary", 4, 4, true, true},
        {"advection, eight lanes", 4, 8, true, false},
        {"advection, flux boundary", 3, 6, true, true},
        {"one layer", 1, 5, true, false},
    };
    for (const auto& k : cases) {
        const int n = k.n, L = k.lanes, S = soilcolumn::kHeatLanesMax;
        std::vector<double> lane(static_cast<size_t>(12) * (n + 1) * S, 0.0);
        auto array = [&](int i) { return lane.data() + static_cast<size_t>(i) * (n + 1) * S; };
        double *lambda = array(0), *c = array(1), *dz = array(2), *q = array(3), *macro = array(4),
               *t = array(5), *r = array(6), *tNew = array(7);
        double dt[S] = {}, nf[S] = {}, tAir[S] = {}, tLow[S] = {}, flux[S] = {}, top[S] = {},
               bottom[S] = {};
        bool snow[S] = {};
        std::vector<double> faces(static_cast<size_t>(n + 1) * S, 0.0);
        std::vector<HeatColumn> alone;
        std::vector<HeatBoundary> bcs;
        for (int i = 0; i < L; ++i) {
            HeatColumn col(n, 0.1, 1, 1);
            HeatBoundary bc;
            for (int j = 0; j <= n; ++j) {
                col.dz[j] = 0.05 + 0.03 * j + 0.01 * i;
                col.lambda[j] = 0.4 + 0.2 * j + 0.07 * i;
                col.c[j] = 1.5e6 + 2e5 * j - 1e5 * i;
                col.t[j] = -4 + 1.3 * j + 0.9 * i;
                col.q[j] = (j + i) % 3 == 0 ? -2e-7 * (i + 1) : 1e-7 * j;
                col.macro[j] = j > 0 && i % 2 == 0 ? 3e-8 * j : 0;
            }
            bc.tAir = -6 + 2.1 * i;
            bc.tLow = 3 + 0.5 * i;
            bc.heatFluxLow = 0.02 * (i - 2);
            bc.snow = i % 3 == 1;
            bc.advection = k.advection;
            bc.fluxBoundary = k.fluxBoundary;
            dt[i] = k.step + 60 * i;
            nf[i] = 0.5 + 0.1 * i;
            tAir[i] = bc.tAir;
            tLow[i] = bc.tLow;
            flux[i] = bc.heatFluxLow;
            snow[i] = bc.snow;
            for (int j = 0; j <= n; ++j) {
                const int at = j * S + i;
                lambda[at] = col.lambda[j];
                c[at] = col.c[j];
                dz[at] = col.dz[j];
                q[at] = col.q[j];
                macro[at] = col.macro[j];
                t[at] = col.t[j];
                if (j >= 1 && j < n)
                    faces[static_cast<size_t>(at)] = 2 / (col.dz[j] + col.dz[j + 1]);
            }
            alone.push_back(col);
            bcs.push_back(bc);
        }
        soilcolumn::HeatLanes s;
        s.n = n;
        s.lanes = L;
        s.stride = S;
        s.advection = k.advection;
        s.fluxBoundary = k.fluxBoundary;
        s.lambda = lambda;
        s.c = c;
        s.dz = dz;
        s.q = q;
        s.macro = macro;
        s.dt = dt;
        s.nf = nf;
        s.tAir = tAir;
        s.tLow = tLow;
        s.heatFluxLow = flux;
        s.snow = snow;
        const soilcolumn::HeatLaneFactors f{array(8), array(9), array(10), array(11), top, bottom};
        soilcolumn::allowWideHeatLanes(false);
        for (int i = 0; i < L; ++i)
            alone[static_cast<size_t>(i)].step(dt[i], nf[i], bcs[static_cast<size_t>(i)]);
        for (const char* form : {"narrow", "wide", "faces given"}) {
            soilcolumn::allowWideHeatLanes(form[0] != 'n');
            s.faces = form[0] == 'f' ? faces.data() : nullptr;
            soilcolumn::factorHeatLanes(s, f);
            soilcolumn::substituteHeatLanes(s, f, t, r, tNew);
            for (int i = 0; i < L; ++i)
                for (int j = 1; j <= n; ++j) {
                    const double own = alone[static_cast<size_t>(i)].t[j];
                    EXPECT_EQ(std::memcmp(&tNew[j * S + i], &own, sizeof own), 0)
                        << k.name << ", " << form << ", lane " << i << ", layer " << j << ": "
                        << tNew[j * S + i] << " against " << own;
                }
        }
        soilcolumn::allowWideHeatLanes(true);
    }
}

}  // namespace
