// Soil heat in the soil step: conduction of a saturated column at rest against the
// periodic analytical solution and the steady profile, the first temperatures, the heat
// sub-step counts with their alignment, thresholds and thaw depths, and thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "soil/saturatedzone.h"
#include "soil/soilthaw.h"
#include "soil/ttop.h"
#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "tables/landuseentry.h"
#include "unsatzonsection.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

// A row of kCols saturated columns (the table at the surface, no baseflow, no rain),
// warm or frozen after the heat values given.
class HeatStep : public testsupport::OneZoneModelFixture {
  protected:
    static constexpr int kCols = 3;
    HeatStep() : zoneGrid(1, kCols, 1), elevation(1, kCols, 500), slope(1, kCols, 0) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(1, kCols, 100, 8);
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        landuse.assign(2, landuseentry{});
        landuse[1].RootDist = 1;
        landuse[1].HReduDry = 3.45;
        landuse[1].TReduWet = 0.95;
        landuse[1].LimitReduWet = 0.5;
        setup.landuseTable = landuse.data();
        inputs.placeRequired(1);
        inputs.place("precipitation", 0);
        air = &inputs.place("temperature", 0);
        lower = &inputs.place("T_Lower_Boundary_Condition", 0);
    }
    ~HeatStep() override {
        m.reset();
        std::filesystem::current_path(previous);
    }

    void build(const soiltypeentry& soil, const soiltest::HeatValues& h) {
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soil;
        setup.soilTable = soils.data();
        soiltest::SectionValues v;
        v.iniGwLevel = 1e9;  // the table in layer 1
        v.table = "1\n1\n1\n1\n1\n0\n0\n";
        v.after = soiltest::heatSection(h);
        writeControl(soiltest::unsatzonSection(v));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
        ASSERT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }
    // One hourly step numbered i from 0 (day 1, hour 1 first).
    void step(int i) {
        const int day = 1 + i / 24, hour = 1 + i % 24;
        m->startTimeStep(hour, day, 6, 2020);
        m->runTimeStep(hour, day, 6, 2020);
    }
    Matrix grid(const std::string& n) {
        for (int p = 1; p <= GridTable::kLastUsable; ++p)
            if (table[p].internalName == n) return table[p].data;
        return nullptr;
    }
    double temperature(int c, int k) const { return m->grids.soilTemperature[1][c][k]; }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope;
    std::vector<soiltypeentry> soils;
    std::vector<landuseentry> landuse;
    soiltest::InputGridSet inputs{table, 1, kCols};
    TestGrid* air = nullptr;
    TestGrid* lower = nullptr;
    std::unique_ptr<unsatzonmodellklasse> m;
};

struct MethodCase {
    const char* name;
    int method;
    double longest;  // s: the heat sub-step
};

class Conduction : public HeatStep, public ::testing::WithParamInterface<MethodCase> {
  protected:
    // Saturated loam columns of the given layers under the case's method.
    void buildColumn(int layers, double dz) {
        soiltest::HeatValues h;
        h.method = GetParam().method;
        h.longest = GetParam().longest;
        build(soiltest::uniformSoil(layers, dz, soiltest::kLoam, 1e-6), h);
    }
};

// Saturated loam: theta = theta_s in every layer, so lambda and C are the same everywhere.
// lambda = lambda_s^(1 - phi) lambda_w^phi, C = phi rho_w c_w + rho_dry c_dry.
constexpr double kPhi = 0.43;
const double kLambda = std::pow(2.0, 1 - kPhi) * std::pow(0.5562, kPhi);
constexpr double kCapacity = kPhi * 1000 * 4187 + 1500 * 800;

// A daily sinusoid at the surface: amplitude A exp(-z/D) and lag z/D at depth z,
// D = sqrt(2 lambda / (C omega)).
TEST_P(Conduction, DailyWaveFollowsTheAnalyticalSolution) {
    const MethodCase& p = GetParam();
    const int layers = 40;
    const double dz = 0.025;
    buildColumn(layers, dz);
    const double mean = 10, amplitude = 5, omega = 2 * std::numbers::pi / 86400;
    for (int c = 1; c <= kCols; ++c) (*lower)[1][c] = mean;
    const int days = 5, n = 24;
    std::vector<std::vector<double>> lastDay(layers + 1, std::vector<double>(n));
    for (int i = 0; i < days * n; ++i) {
        // Each hour holds the value of its middle.
        const double mid = (i + 0.5) * 3600;
        for (int c = 1; c <= kCols; ++c) (*air)[1][c] = mean + amplitude * std::sin(omega * mid);
        step(i);
        if (i >= (days - 1) * n)
            for (int k = 1; k <= layers; ++k) lastDay[k][i % n] = temperature(2, k);
    }
    for (int k = 1; k <= layers; ++k)
        // Layer 1 holds the table a little below saturation: C there is 0.4 % lower.
        ASSERT_NEAR(m->grids.theta[1][2][k], kPhi, 0.005) << "the column must stay at rest " << k;
    // The held hourly values carry the sinusoid with amplitude A sin(x)/x, x = omega 1800 s.
    const double x = omega * 1800;
    const double forcing = amplitude * std::sin(x) / x;
    const double D = std::sqrt(2 * kLambda / (kCapacity * omega));
    for (int k = 1; k <= layers; ++k) {
        const double z = (k - 0.5) * dz;
        if (z > 2.5 * D) break;
        double a = 0, b = 0;
        for (int j = 0; j < n; ++j) {
            const double t = ((days - 1) * n + j + 1) * 3600.0;
            a += 2.0 / n * lastDay[k][j] * std::sin(omega * t);
            b += 2.0 / n * lastDay[k][j] * std::cos(omega * t);
        }
        const double ratio = std::hypot(a, b) / forcing;
        const double lag = std::atan2(-b, a);
        // Discretisation: layers of dz / D = 0.19 and heat sub-steps of omega dt <= 0.02.
        // Layer 1 (900 s to equilibrate) follows the held value of the hour just ended, so
        // its samples lag by up to half an hour more.
        EXPECT_NEAR(ratio, std::exp(-z / D), 0.01) << p.name << " layer " << k;
        EXPECT_NEAR(lag, z / D, 0.04 + (k == 1 ? x : 0)) << p.name << " layer " << k;
    }
}

// Fixed air and lower temperatures: the profile becomes linear between them.
TEST_P(Conduction, SteadyProfileIsLinear) {
    const MethodCase& p = GetParam();
    const int layers = 10;
    const double dz = 0.05;
    buildColumn(layers, dz);
    for (int c = 1; c <= kCols; ++c) {
        (*air)[1][c] = 20;
        (*lower)[1][c] = 2;
    }
    for (int i = 0; i < 96; ++i) step(i);
    for (int k = 1; k <= layers; ++k) {
        const double z = (k - 0.5) * dz;
        EXPECT_NEAR(temperature(2, k), 20 + (2 - 20) * z / (layers * dz), 1e-3)
            << p.name << " layer " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Conduction,
                         ::testing::Values(MethodCase{"explicit", 1, 300},
                                           MethodCase{"implicit", 11, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first step sets the profile between the air and the lower boundary by the height of
// each layer's middle; a nodata cell gets nodata.
TEST_F(HeatStep, FirstStepSetsTheProfileFromAirAndLowerBoundary) {
    zoneGrid[1][3] = kNodata;
    build(soiltest::makeSoil({0.1, 0.3, 0.6}, {soiltest::kLoam}, {1e-6}), {});
    (*air)[1][1] = 8;
    (*lower)[1][1] = 2;
    m->startTimeStep(1, 1, 6, 2020);
    // Middles at 0.05, 0.25 and 0.7 m of a 1 m column: T = 2 A + 8 (1 - A), A = depth.
    const double expected[] = {2, 7.7, 6.5, 3.8};
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(temperature(1, k), expected[k], 1e-12) << k;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(temperature(3, k), kNodata) << k;
}

// Heat sub-steps from the trial change and the step limits, then their alignment with one
// water sub-step.
TEST(HeatSubSteps, CountAndAlignment) {
    const struct {
        const char* name;
        double change, tAir, t1, seconds, shortest, longest;
        int k, heat, water, perWater;
    } cases[] = {
        // Tair = T1: only the shortest step stops the growth: 86400 / 1440 = 60.
        {"air at the top layer", 0.5, 3, 3, 86400, 60, 1800, 1440, 1441, 1, 1441},
        // No trial change: the longest step alone; k > 2 m gives (k / m + 1) m.
        {"no change, daily", 0, 3, 1, 86400, 60, 1800, 48, 49, 1, 49},
        // 3600 / 2 = 1800 is not above 1800; k = 2 > m = 1 makes m = 2.
        {"no change, hourly", 0, 3, 1, 3600, 60, 1800, 2, 2, 2, 1},
        // A small change: one sub-step of the whole hour is too long.
        {"small change, hourly", 0.1, 5, 1, 3600, 60, 7200, 1, 1, 1, 1},
        // A change of 8 with Tair - T1 = 4: k grows while 8 > |0.25 * 4 * k|.
        {"large change", 8, 5, 1, 3600, 60, 7200, 8, 9, 1, 9},
    };
    for (const auto& c : cases) {
        const int k =
            soilcolumn::heatSubStepCount(c.change, c.tAir, c.t1, c.seconds, c.shortest, c.longest);
        EXPECT_EQ(k, c.k) << c.name;
        const soilcolumn::SubStepCounts s = soilcolumn::alignSubSteps(k, 1);
        EXPECT_EQ(s.heat, c.heat) << c.name;
        EXPECT_EQ(s.water, c.water) << c.name;
        EXPECT_EQ(s.heatPerWater, c.perWater) << c.name;
    }
}

// Thaw depths of a column of four 0.5 m layers (surface at 100 m, middles at 99.75,
// 99.25, 98.75 and 98.25 m) with threshold -0.1 everywhere.
TEST(ThawDepth, CrossingsAndTheBottom) {
    const double z[] = {100, 99.5, 99, 98.5, 98};
    const double thr[] = {-0.1, -0.1, -0.1, -0.1, -0.1};
    const double dz[] = {0, 0.5, 0.5, 0.5, 0.5};
    const struct {
        const char* name;
        double t[5];
        double tLow;
        double depth, frozenFromLayer2;
    } cases[] = {
        // Crossing between the middles of layers 1 and 2, 1.0 / 1.1 of the way down.
        {"thawed top", {0, 0.9, -0.2, -1, -1}, -2, -(0.25 + 0.5 * 1.0 / 1.1), 1.5},
        {"all frozen", {0, -1, -1, -1, -1}, -2, 0, 1.5},
        // Two crossings: the deeper one (layers 3 and 4, halfway: 1.25 + 0.25) holds; layer
        // 3 ends at that depth, so only layer 4 counts as frozen below it.
        {"two crossings", {0, 1, -1, 0.9, -1.1}, -2, -1.5, 0.5},
        // Warm to the bottom with the threshold above the lower boundary: the whole column.
        {"thawed column", {0, 3, 2, 1, 0.5}, -0.5, -2, 0},
        // Warm but the lower boundary above the threshold: no bottom rule.
        {"warm boundary", {0, 3, 2, 1, 0.5}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const double d = soilcolumn::thawDepth(4, c.t, thr, z, c.tLow);
        EXPECT_NEAR(d, c.depth, 1e-12) << c.name;
        EXPECT_NEAR(soilcolumn::frozenThicknessBelowTable(4, c.t, thr, z, dz, d, 2),
                    c.frozenFromLayer2, 1e-12)
            << c.name;
    }
}

// The threshold is the first table temperature -k 10 / N whose liquid saturation is at
// most se; with the fine table of a soil the saturation falls with the temperature.
TEST(ThawDepth, ThresholdIsTheFirstTableEntryAtOrBelowTheSaturation) {
    soiltypeentry soil = soiltest::uniformSoil(2, 0.1, soiltest::kSand, 1e-5);
    for (int j = 0; j <= 2; ++j) soil.buildSuctionTables(j, 1.22);
    for (double se : {0.9, 0.5, 0.1}) {
        const std::vector<double> thr = soilcolumn::thresholdTemperatures(soil, se);
        const double* tbl = soil.saturationTable(1);
        const int n = soil.suctionTableSize;
        int k = 1;
        while (k < n && tbl[k] > se) ++k;
        EXPECT_DOUBLE_EQ(thr[1], -k * 10.0 / n) << se;
        EXPECT_EQ(thr[0], thr[1]);
        EXPECT_LE(tbl[k], se);
        if (k > 1) {
            EXPECT_GT(tbl[k - 1], se);
        }
    }
}

// A heat run with rain on a freezing column gives the same bytes with 1 and 3 threads.
TEST_F(HeatStep, ResultsDoNotDependOnTheThreadCount) {
    auto run = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        soiltest::HeatValues h;
        h.method = 12;
        build(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-5), h);
        for (int c = 1; c <= kCols; ++c) {
            (*air)[1][c] = -5 + 3 * c;
            (*lower)[1][c] = 1;
        }
        for (int i = 0; i < 12; ++i) step(i);
        std::vector<double> state;
        Matrix thaw = grid("ThawDepthTMod");
        for (int c = 1; c <= kCols; ++c) {
            for (int k = 0; k <= 8; ++k) state.push_back(temperature(c, k));
            for (int k = 0; k <= 8; ++k) state.push_back(m->grids.theta[1][c][k]);
            state.push_back(thaw[1][c]);
        }
        m.reset();
        omp_set_num_threads(before);
        return state;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> three = run(3);
    ASSERT_EQ(one.size(), three.size());
    EXPECT_EQ(std::memcmp(one.data(), three.data(), one.size() * sizeof(double)), 0);
}

// The day end of the pre-SpinUp: (hour + shift) mod 24 = 0 or a step of a day or longer.
TEST(PreSpinUp, DayEndRule) {
    const struct {
        const char* name;
        long hour;
        double shift, minutes;
        bool closes;
    } cases[] = {
        {"hourly 1..24, hour 24", 24, 0, 60, true},
        {"hourly 1..24, hour 23", 23, 0, 60, false},
        {"hourly 0..23, hour 0", 0, 0, 60, true},
        {"hourly 0..23, hour 23", 23, 0, 60, false},
        {"hourly, shift 1 h, hour 23", 23, 1, 60, true},
        {"daily 24", 24, 0, 1440, true},
        {"daily 0, shift 24 h", 0, 24, 1440, true},
        {"daily 12", 12, 0, 1440, true},
        {"hourly, shift 0.9 h truncated", 23, 0.9, 60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soilcolumn::closesDay(c.hour, c.shift, c.minutes), c.closes) << c.name;
}

// A year of hourly air temperatures: degree days, TTOP by (lambda_t nt TDD - nf lambda_f
// FDD) / (lambda_f 365 years) and the profile from it, per cell; the four grids take the
// free positions around an occupied one and leave the table again.
TEST_F(HeatStep, PreSpinUpSetsTheProfileFromTheTemperatureAtThePermafrostTop) {
    // Cumulative depths 0.1 .. 1.0 m at layer 7: reference layer n = 7, conductivities of
    // layer 7 / 3 = 2.
    const std::vector<double> dz = {0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.5, 0.5};
    const int N = static_cast<int>(dz.size()), n = 7, L = 2;
    landuse[1].nf_freezing = 0.8;  // nf_thawing from the section
    soiltest::HeatValues h;
    h.nFactorThawing = 1.1;
    TestGrid& flux = inputs.place("HeatFlux_Lower_Boundary_Condition", 0.08);
    flux[1][2] = 0.03;
    build(soiltest::makeSoil(dz, {soiltest::kLoam}, {1e-6}), h);
    soiltypeentry& soil = soils[1];

    const int p = table.firstFree();
    TestGrid blocker(1, kCols, 7);
    place(p + 1, "blocker", blocker.get(), "blocker.asc");

    const double means[kCols + 1] = {0, -4, -1, 3};
    const double pi = std::numbers::pi;
    auto air = [&](int c, int day) { return means[c] + 10 * std::sin(2 * pi * (day + 0.5) / 365); };
    for (int day = 0; day < 365; ++day)
        for (int hour = 1; hour <= 24; ++hour) {
            for (int c = 1; c <= kCols; ++c) (*this->air)[1][c] = air(c, day);
            m->preSpinUpStep(hour, 1, 1, 2021);
        }
    const char* names[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                           "AnnualTemperature"};
    const int positions[] = {p, p + 2, p + 3, p + 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table[positions[i]].internalName, names[i]) << i;
    EXPECT_EQ(table[p + 1].internalName, "blocker");
    std::vector<double> fdd(kCols + 1), tdd(kCols + 1);
    for (int c = 1; c <= kCols; ++c) {
        for (int day = 0; day < 365; ++day)
            (air(c, day) >= 0 ? tdd[c] : fdd[c]) += std::fabs(air(c, day));
        EXPECT_NEAR(table[p].data[1][c], fdd[c], 1e-9 * fdd[c] + 1e-9) << c;
        EXPECT_NEAR(table[p + 2].data[1][c], tdd[c], 1e-9 * tdd[c]) << c;
    }
    m->finishPreSpinUp();
    for (int i : positions) EXPECT_TRUE(table[i].internalName.empty()) << i;
    EXPECT_EQ(table[p + 1].internalName, "blocker");

    for (int c = 1; c <= kCols; ++c) {
        const double* theta = m->grids.theta[1][c];
        const double* z = m->grids.geodeticHeads[1][c];
        // V = theta + 1 - theta_s; lambda = (theta_s - theta) 0.0262 + V ls^((1-ts)/V)
        // lp^(theta/V).
        auto lambda = [&](int k, double lp) {
            const double ts = soil.theta_sat[k], v = theta[k] + 1 - ts;
            return (ts - theta[k]) * 0.0262 +
                   v * std::pow(2.0, (1 - ts) / v) * std::pow(lp, theta[k] / v);
        };
        const double lt = lambda(L, 0.5562), lf = lambda(L, 2.33);
        const double ttop = (lt * 1.1 * tdd[c] - 0.8 * lf * fdd[c]) / (lf * 365);
        const double q = flux[1][c];
        const double* t = m->grids.soilTemperature[1][c];
        std::vector<double> expected(N + 1);
        if (ttop >= 0) {
            expected[1] = means[c];
            for (int k = 2; k <= N; ++k)
                expected[k] = expected[k - 1] + dz[k - 1] * q / lambda(k, 0.5562);
        } else {
            expected[n] = ttop;
            for (int k = n + 1; k <= N; ++k)
                expected[k] = expected[k - 1] +
                              dz[k - 1] * q / lambda(k, expected[k - 1] > 0 ? 0.5562 : 2.33);
            for (int k = 1; k < n; ++k)
                expected[k] = means[c] + (ttop - means[c]) * (z[0] - z[k]) / (z[0] - z[n]);
        }
        EXPECT_EQ(ttop < 0, c < 3) << c;  // two cells over permafrost
        for (int k = 1; k <= N; ++k) EXPECT_NEAR(t[k], expected[k], 1e-9) << c << " " << k;
    }
    EXPECT_TRUE(std::filesystem::exists("FreezingDegreeDays"));
    EXPECT_TRUE(std::filesystem::exists("Soil_Temperature_Stack"));
    EXPECT_FALSE(std::filesystem::exists("DailyTemperature"));
    // The profile stays for the first step.
    const double kept = temperature(1, 3);
    m->startTimeStep(1, 1, 1, 2022);
    EXPECT_EQ(temperature(1, 3), kept);
}

}  // namespace
