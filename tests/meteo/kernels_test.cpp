// Kernels: inverse distance, Thiessen, Thiessen with lapse rate, elevation regression.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/elevationregression.h"
#include "meteo/inversedistance.h"
#include "meteo/methodkernels.h"
#include "meteo/thiessen.h"

namespace {

IdwSettings settingsFor(double weight, double maxDistance) {
    IdwSettings s;
    s.weight = weight;
    s.weightCode = idwWeightCode(weight);
    s.maxDistance = s.weightCode == 2000 ? maxDistance * maxDistance : maxDistance;
    s.nodataN = 9999;
    s.missing = -10000;
    return s;
}

TEST(InverseDistance, WeightPathsAgainstHandValues) {
    // Stations at distances 4 (value 10) and 2 (value 20) from the origin.
    const double xs[] = {4, 0}, ys[] = {0, 2}, vs[] = {10, 20};
    struct Case {
        double weight, expected;
    } cases[] = {
        {2, (10.0 / 16 + 20.0 / 4) / (1.0 / 16 + 1.0 / 4)},
        {2.0005, (10.0 / 16 + 20.0 / 4) / (1.0 / 16 + 1.0 / 4)},  // takes the squared path
        {1, (10.0 / 4 + 20.0 / 2) / (1.0 / 4 + 1.0 / 2)},
        {2.5, (10 * 0.03125 + 20 * std::pow(2.0, -2.5)) / (0.03125 + std::pow(2.0, -2.5))},
    };
    for (const Case& c : cases) {
        const IdwSettings s = settingsFor(c.weight, 1e6);
        EXPECT_NEAR(inverseDistance(xs, ys, vs, 2, 0, 0, 1.0, s), c.expected, 1e-12) << c.weight;
    }
}

TEST(InverseDistance, MaximumDistanceIsSquaredOnTheSquaredPath) {
    const double xs[] = {9999, 10001}, ys[] = {0, 0}, vs[] = {1, 2};
    for (double weight : {2.0, 2.0005}) {
        const IdwSettings s = settingsFor(weight, 10000);
        EXPECT_EQ(inverseDistance(xs, ys, vs, 2, 0, 0, 1.0, s), 1) << weight;
        EXPECT_EQ(inverseDistance(xs + 1, ys + 1, vs + 1, 1, 0, 0, 1.0, s), -10000) << weight;
    }
}

TEST(InverseDistance, StationOnThePointMissingValuesAndAnisotropy) {
    // A station on the point counts as 1 unit away; one 0.5 away weighs 4.
    const double xs[] = {0, 0.5}, ys[] = {0, 0}, vs[] = {1, 6};
    const IdwSettings s = settingsFor(2, 1e6);
    EXPECT_NEAR(inverseDistance(xs, ys, vs, 2, 0, 0, 1.0, s), (1 + 4 * 6.0) / 5, 1e-12);
    const double missing[] = {-10000, -10000};
    EXPECT_EQ(inverseDistance(xs, ys, missing, 2, 0, 0, 1.0, s), -10000);
    EXPECT_EQ(inverseDistance(xs, ys, vs, 0, 0, 0, 1.0, s), -10000);
    // Ratio 0.5: the x distance 4 counts as 2, so both stations weigh 1/4.
    const double ax[] = {4, 0}, ay[] = {0, 2}, av[] = {10, 20};
    EXPECT_NEAR(inverseDistance(ax, ay, av, 2, 0, 0, 0.5, s), 15, 1e-12);
}

TEST(InverseDistance, RowKernelGivesThePointKernelsValues) {
    // Irregular stations, one missing, one on a cell, one far away; rows with one y and
    // with varying y, with and without a maximum distance that matters.
    const double xs[] = {130.5, 977.25, 50, 612.125, 5000, 333.3, -20};
    const double ys[] = {40, 311.5, 20, 799, 0, 123.4, 555};
    const double vs[] = {3.25, -1.5, -10000, 7.75, 100, 0.125, 9};
    for (double weight : {2.0, 1.0, 2.5})
        for (double ratio : {1.0, 0.4})
            for (double maxDistance : {4000.0, 1e9})
                for (bool flat : {true, false}) {
                    const IdwSettings s = settingsFor(weight, maxDistance);
                    const int n = 37;
                    std::vector<double> px(n + 1), py(n + 1), out(n + 1);
                    for (int c = 1; c <= n; ++c) {
                        px[c] = 25.0 * c + 5.5;
                        py[c] = flat ? 40 : 300 - 3.0 * c;
                    }
                    px[5] = 130.5;
                    py[5] = 40;
                    inverseDistanceRow(xs, ys, vs, 7, px.data(), py.data(), 2, n, ratio, s,
                                       out.data());
                    for (int c = 2; c <= n; ++c) {
                        const double point = inverseDistance(xs, ys, vs, 7, px[c], py[c], ratio, s);
                        EXPECT_EQ(out[c], point) << weight << " " << ratio << " " << c;
                        // Against the plain formula with exact divisions.
                        double sw = 0, swv = 0;
                        for (int k = 0; k < 7; ++k) {
                            if (vs[k] < -9999) continue;
                            const double dx = (xs[k] - px[c]) * ratio, dy = ys[k] - py[c];
                            double d = std::sqrt(dx * dx + dy * dy);
                            if (d == 0) d = 1;
                            if (d > maxDistance) continue;
                            sw += std::pow(d, -weight);
                            swv += std::pow(d, -weight) * vs[k];
                        }
                        EXPECT_NEAR(point, swv / sw, 1e-12 * std::fabs(swv / sw) + 1e-12);
                    }
                }
}

TEST(Thiessen, TiesAndMissingStations) {
    const double xs[] = {-1, 1, 0}, ys[] = {0, 0, 5}, vs[] = {1, 2, 3};
    EXPECT_EQ(nearestStation(xs, ys, vs, 3, 0, 0, 9999, -10000), 2);  // the later station
    const double vm[] = {1, -10000, 3};
    EXPECT_EQ(nearestStation(xs, ys, vm, 3, 0.9, 0, 9999, -10000), 1);
    const double none[] = {-10000, -10000, -10000};
    EXPECT_EQ(nearestStation(xs, ys, none, 3, 0, 0, 9999, -10000), -10000);
    // With the lapse kernel the earlier of two equally near stations wins.
    const double zs[] = {0, 0, 0};
    LapseSettings lapse;
    lapse.lapseRate = -0.0065;
    EXPECT_EQ(nearestStationLapse(xs, ys, zs, vs, 3, 0, 0, 0, lapse, 9999, -10000), 1);
}

TEST(Thiessen, LapseRateCases) {
    const double xs[] = {0}, ys[] = {0};
    struct Case {
        double stationZ, value, cellZ, inversion, upper, expected;
    } cases[] = {
        {500, 10, 1500, 1000, 0.003, 10 + 500 * -0.0065 + 500 * 0.003},  // 8.25
        {500, 10, 800, 1000, 0.003, 10 + 300 * -0.0065},
        {1200, 10, 1500, 1000, 0.003, 10 + 300 * 0.003},
        {1500, 10, 500, 1000, 0.003, 10 + -500 * 0.003 + -500 * -0.0065},
        {500, 10, 1500, -9999, -9999, 10 + 1000 * -0.0065},
    };
    for (const Case& c : cases) {
        LapseSettings lapse{-0.0065, c.inversion, c.upper, false};
        const double z[] = {c.stationZ}, v[] = {c.value};
        EXPECT_NEAR(nearestStationLapse(xs, ys, z, v, 1, 3, 4, c.cellZ, lapse, 9999, -10000),
                    c.expected, 1e-12);
    }
    LapseSettings ptype{-0.0065, -9999, -9999, true};
    const double z[] = {500}, zero[] = {0};
    EXPECT_EQ(nearestStationLapse(xs, ys, z, zero, 1, 0, 0, 2000, ptype, 9999, -10000), 0);
}

RegressionFitSettings fitSettings(double L, double U, double T, int overlap, double R,
                                  double lapse = -9999) {
    return RegressionFitSettings{L, U, T, overlap, R, lapse};
}

// Combinations of two kernel results with N = 9999 (missing: below -9999, given as -10000).
TEST(CombinedKernels, BlendAndGradientWithMissingParts) {
    struct Case {
        const char* what;
        double first, second;
        double blend;     // regression first, inverse distance second, fraction 0.25
        double gradient;  // residual first, gradient second, elevation 200
    } cases[] = {
        {"both valid", 8, 0.5, 0.75 * 8 + 0.25 * 0.5, 8 + 0.5 * 200},
        {"-N itself is valid", -9999, 1, 0.75 * -9999 + 0.25, -9999 + 200},
        {"second missing", 8, -10000, 8, -10000},
        {"first missing", -10000, 0.5, 0.5, -10000},
        {"both missing", -10000, -10000, -10000, -10000},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(blendValue(c.first, c.second, 0.25, 9999), c.blend) << c.what;
        EXPECT_DOUBLE_EQ(gradientValue(c.first, c.second, 200, 9999), c.gradient) << c.what;
    }
}

TEST(CombinedKernels, ScalingThenLimits) {
    const ValueLimits limits{2, -10, -5, 100, 90};
    struct Case {
        double v, expected;
    } cases[] = {{3, 6}, {-5, -10}, {-5.5, -5}, {50, 100}, {50.5, 90}, {-10000, -5}};
    for (const Case& c : cases) EXPECT_EQ(scaledAndLimited(c.v, limits), c.expected) << c.v;
}

TEST(ElevationRegression, TwoStationsWorkedCase) {
    // Stations 1..2 (index 0 unused): 500 m with 10 and 1500 m with 4.
    const double z[] = {0, 500, 1500}, v[] = {0, 10, 4}, x[] = {0, 0, 1}, y[] = {0, 0, 1};
    RegressionParameters p;
    fitRegression(z, v, x, y, 2, fitSettings(1000, 1500, 100, 0, 50), 9999, p);
    EXPECT_EQ(p.lowerInversion, 0);
    EXPECT_NEAR(p.upperInversion, 1000, 1e-9);
    for (double zz : {0.0, 700.0, 1000.0, 2000.0})
        EXPECT_NEAR(regressionValue(p, 0, 0, zz, 9999, -9999), 13 - 0.006 * zz, 1e-9) << zz;
    EXPECT_NEAR(regressionValue(p, 0, 0, -10, 9999, -9999), 13, 1e-9);
    EXPECT_LT(p.c0, -9999);  // no plane with two stations
}

TEST(ElevationRegression, ThreeSegmentsLapseAboveAndClusters) {
    // Lower line 20 - 0.01 z, upper line 5 - 0.002 z: they cross at 1875 m, outside
    // [L - T, U + T] = [400, 1600], so the middle segment joins them at L and U.
    const double z[] = {0, 100, 300, 2000, 2500}, v[] = {0, 19, 17, 1, 0};
    const double x[] = {0, 0, 0, 0, 0}, y[] = {0, 0, 0, 0, 0};
    RegressionParameters p;
    fitRegression(z, v, x, y, 4, fitSettings(500, 1500, 100, 0, 50), 9999, p);
    EXPECT_EQ(p.lowerInversion, 500);
    EXPECT_EQ(p.upperInversion, 1500);
    auto profile = [&](double zz) { return regressionValue(p, 0, 0, zz, 9999, -9999); };
    EXPECT_NEAR(profile(200), 18, 1e-9);
    EXPECT_NEAR(profile(2200), 0.6, 1e-9);
    // The middle joins 15 at 500 m and 2 at 1500 m.
    EXPECT_NEAR(profile(1000), 8.5, 1e-9);
    // A lapse rate above the upper inversion keeps the value at zu.
    fitRegression(z, v, x, y, 4, fitSettings(500, 1500, 100, 0, 50, -0.0065), 9999, p);
    EXPECT_NEAR(profile(1500), 2, 1e-9);
    EXPECT_NEAR(profile(2500), 2 - 0.0065 * 1000, 1e-9);
    // Three stations within 20 m below L collapse into their mean point.
    const double zc[] = {0, 100, 110, 120}, vc[] = {0, 3, 6, 9}, xc[] = {0, 0, 0, 0};
    fitRegression(zc, vc, xc, xc, 3, fitSettings(1000, 1500, 100, 0, 50), 9999, p);
    EXPECT_NEAR(regressionValue(p, 0, 0, 500, 9999, -9999), 6, 1e-9);
}

TEST(ElevationRegression, TrendPlaneOfResidualsAndPointWithoutPosition) {
    // Values 10 + 0.001 x - 0.002 y at one elevation: the plane takes all of it.
    std::vector<double> z{0}, v{0}, x{0}, y{0};
    const double pts[][2] = {{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}, {500, 200}};
    for (const auto& q : pts) {
        z.push_back(300);
        x.push_back(q[0]);
        y.push_back(q[1]);
        v.push_back(10 + 0.001 * q[0] - 0.002 * q[1]);
    }
    RegressionParameters p;
    fitRegression(z.data(), v.data(), x.data(), y.data(), 5, fitSettings(1000, 1500, 100, 0, 50),
                  9999, p);
    EXPECT_NEAR(p.cx, 0.001, 1e-12);
    EXPECT_NEAR(p.cy, -0.002, 1e-12);
    EXPECT_NEAR(regressionValue(p, 200, 400, 300, 9999, -9999), 10 + 0.2 - 0.8, 1e-9);
    // Without a position the profile alone: the mean value of the stations.
    EXPECT_NEAR(regressionValue(p, -9999, -9999, 300, 9999, -9999), 10 + 0.001 * 500 - 0.002 * 440,
                1e-9);
}

TEST(ElevationRegression, DegenerateLayoutsGiveFiniteParameters) {
    struct Case {
        std::vector<double> z, v, x, y;
        RegressionFitSettings s;
    } cases[] = {
        // The lower group collapses into one point exactly at L, two stations above.
        {{0, 1000, 1000, 1500, 2000},
         {0, 5, 5, 3, 1},
         {0, 0, 1, 2, 3},
         {0, 0, 0, 1, 0},
         fitSettings(1000, 1800, 10, 0, 50)},
        // Equal inversion heights.
        {{0, 100, 300, 2000, 2500},
         {0, 19, 17, 1, 0},
         {0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0},
         fitSettings(500, 500, 10, 0, 50)},
        // Four stations on one line: no plane.
        {{0, 100, 200, 300, 400},
         {0, 4, 3, 2, 1},
         {0, 0, 1, 2, 3},
         {0, 0, 2, 4, 6},
         fitSettings(1000, 1500, 10, 0, 0)},
        // Two stations at one altitude, no cluster range.
        {{0, 100, 100}, {0, 4, 6}, {0, 0, 1}, {0, 0, 0}, fitSettings(1000, 1500, 10, 0, 0)},
    };
    for (const Case& c : cases) {
        RegressionParameters p;
        fitRegression(c.z.data(), c.v.data(), c.x.data(), c.y.data(),
                      static_cast<int>(c.z.size()) - 1, c.s, 9999, p);
        for (double q : {p.a[1], p.a[2], p.a[3], p.b[1], p.b[2], p.b[3], p.lowerInversion,
                         p.upperInversion, p.c0, p.cx, p.cy})
            EXPECT_TRUE(std::isfinite(q));
        for (int k = 1; k < static_cast<int>(c.z.size()); ++k)
            EXPECT_TRUE(std::isfinite(regressionValue(p, c.x[k], c.y[k], c.z[k], 9999, -9999)));
    }
    // The collinear layout has no plane; the line fits the profile exactly.
    RegressionParameters p;
    const Case& line = cases[2];
    fitRegression(line.z.data(), line.v.data(), line.x.data(), line.y.data(), 4, line.s, 9999, p);
    EXPECT_LT(p.c0, -9999);
    EXPECT_NEAR(regressionValue(p, 0, 0, 250, 9999, -9999), 2.5, 1e-9);
    // Two stations at one altitude: their mean.
    const Case& flat = cases[3];
    fitRegression(flat.z.data(), flat.v.data(), flat.x.data(), flat.y.data(), 2, flat.s, 9999, p);
    EXPECT_NEAR(regressionValue(p, 0, 0, 100, 9999, -9999), 5, 1e-9);
}

// Stations that share one altitude leave the slope undetermined: the raw sums of z and
// z^2 leave rounding residue in the variance, which must not make a slope of it.
TEST(ElevationRegression, StationsAtOneAltitudeGiveNoSlope) {
    struct Case {
        double altitude;
        int stations;
    };
    for (const Case& c : {Case{302.6, 5}, Case{1234.56789, 7}, Case{0.1, 3}, Case{2999.9, 6}}) {
        SCOPED_TRACE(c.altitude);
        std::vector<double> z{0}, v{0}, x{0}, y{0};
        for (int k = 0; k < c.stations; ++k) {
            z.push_back(c.altitude);
            v.push_back(-1 + 10.5 * k / (c.stations - 1));  // -1 .. 9.5
            x.push_back(1000.0 * (k % 3));
            y.push_back(700.0 * (k / 3) + 50.0 * k);
        }
        RegressionParameters p;
        fitRegression(z.data(), v.data(), x.data(), y.data(), c.stations,
                      fitSettings(100, 200, 10, 0, 0), 9999, p);
        for (int s = 1; s <= 3; ++s) EXPECT_EQ(p.b[s], 0) << s;
        // Without position the profile is the stations' mean at every elevation.
        for (double zz : {0.0, c.altitude, 1500.0, 3000.0})
            EXPECT_NEAR(regressionValue(p, -9999, -9999, zz, 9999, -9999), 4.25, 1e-9) << zz;
    }
}

TEST(ElevationRegression, NoCountingStationAndDeterminant) {
    const double z[] = {0, 100}, v[] = {0, -9999}, x[] = {0, 0};
    RegressionParameters p;
    fitRegression(z, v, x, x, 1, fitSettings(1000, 1500, 10, 0, 0), 9999, p);
    EXPECT_LT(p.a[1], -9999);  // -N itself does not count
    EXPECT_EQ(regressionValue(p, 0, 0, 100, 9999, -9999), -10000);
    const double a[] = {0, 2, 0, 1}, b[] = {0, 1, 3, 0}, c[] = {0, 0, 1, 4};
    // Columns (2,0,1), (1,3,0), (0,1,4): 2*(12-0) - 1*(0-1) + 0 = 25.
    EXPECT_DOUBLE_EQ(determinant3(a, b, c), 25);
}

}  // namespace
