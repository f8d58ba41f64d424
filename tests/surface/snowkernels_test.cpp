// Snow point model: saturation vapour pressures, air pressure and wet-bulb temperature
// against published values, the calendar of the seasonal factors, the rain/snow split,
// the melt and refreezing of each method family in closed form, and the energy balance
// keeping its water and its temperatures in bounds.
#include "surface/snowkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double kNodata = -9999;

TEST(SnowKernels, SaturationVaporPressureAgainstPublishedValues) {
    // Over water: the steam tables (6.11, 12.28, 23.39, 42.46 hPa); over ice: the Magnus
    // form over ice (6.11, 2.60, 1.03 hPa).
    struct Case {
        double t, expected, tolerance;
        bool ice;
    };
    const std::vector<Case> cases = {
        {0, 6.11, 0.01, false},   {10, 12.28, 0.05, false}, {20, 23.39, 0.05, false},
        {30, 42.46, 0.05, false}, {0, 6.107, 0.005, true},  {-10, 2.60, 0.01, true},
        {-20, 1.03, 0.01, true},
    };
    for (const Case& c : cases) {
        const double e =
            c.ice ? snow::saturationVaporPressureIce(c.t) : snow::saturationVaporPressureWater(c.t);
        EXPECT_NEAR(e, c.expected, c.tolerance) << (c.ice ? "ice " : "water ") << c.t;
    }
    // The radiation index's form over ice, at 0 degrees its constant.
    EXPECT_DOUBLE_EQ(snow::saturationVaporPressureIceRadiation(0), 6.1078);
}

TEST(SnowKernels, AirPressureAndWetBulb) {
    // Standard atmosphere: 1013.25 hPa at sea level, 898.76 hPa at 1000 m.
    EXPECT_NEAR(snow::airPressure(0), 1013.25, 1e-9);
    EXPECT_NEAR(snow::airPressure(1000), 898.76, 0.05);
    // Wet-bulb temperatures at 1013.25 hPa from the psychrometric-table fit of
    // Stull (2011): 10 C at 60 %: 6.02, 5 C at 80 %: 3.13, 2 C at 90 %: 1.04.
    struct Case {
        double t, humidity, expected;
    };
    for (const Case& c : std::vector<Case>{{10, 0.6, 6.02}, {5, 0.8, 3.13}, {2, 0.9, 1.04}}) {
        const double ea = snow::saturationVaporPressureWater(c.t) * c.humidity;
        EXPECT_NEAR(snow::wetBulbTemperature(c.t, ea, 1013.25), c.expected, 0.3)
            << c.t << " C, " << c.humidity;
    }
}

TEST(SnowKernels, DayOfYearAndSeasonalFactor) {
    const int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    EXPECT_EQ(snow::dayOfYear(1, 1, months), 1);
    EXPECT_EQ(snow::dayOfYear(1, 3, months), 60);
    EXPECT_EQ(snow::dayOfYear(31, 12, months), 365);
    // The factor runs between the two bounds: lowest (RMFMIN) where the sine is -1, at
    // day 80 - 91.25, i.e. day 354 of the year before; highest near day 171.
    const double low = 1, high = 3;
    const double atMinimum = snow::seasonalFactor(low, high, 354);
    EXPECT_NEAR(atMinimum, low, 1e-4);
    EXPECT_NEAR(snow::seasonalFactor(low, high, 171), high, 1e-4);
    // Continuous from one month to the next: 28 February to 1 March changes by one day's
    // slope, the derivative at day 59.5.
    const double feb28 = snow::seasonalFactor(low, high, snow::dayOfYear(28, 2, months));
    const double mar1 = snow::seasonalFactor(low, high, snow::dayOfYear(1, 3, months));
    EXPECT_NEAR(mar1 - feb28, (high - low) / 2 * 0.017214206 * std::cos((59.5 - 80) * 0.017214206),
                1e-6);
}

TEST(SnowKernels, SnowShare) {
    struct Case {
        double t, T0R, transzone, expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 1},     // transzone 0: snow at the threshold, no division
        {0.01, 0, 0, 0},  // rain above it
        {-1, 0, 1, 1},    // lower edge of the zone
        {1, 0, 1, 0},     // T = T0R + transzone: rain
        {0, 0, 1, 0.5},   // middle of the zone
        {0.5, 1, 2, 0.625},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(snow::snowShare(c.t, c.T0R, c.transzone), c.expected)
            << c.t << " " << c.T0R << " " << c.transzone;
}

// The comparison by the sign of the difference against the floating one, where they could
// part: equal operands, zeros of both signs, the smallest subnormals, neighbours and the
// largest bounded values.
TEST(SnowKernels, ComparisonsBySignAgreeWithTheFloatingOnes) {
    struct Case {
        double a, b;
        bool greater;  // a > b
    };
    const double tiny = 0x1p-1074, big = 0x1.fffffffffffffp99;
    const std::vector<Case> cases = {
        {2.5, 2.5, false},   {0.0, -0.0, false},  {-0.0, 0.0, false},     {-0.0, -0.0, false},
        {0.0, 0.0, false},   {tiny, 0.0, true},   {0.0, tiny, false},     {-tiny, -0.0, false},
        {-0.0, -tiny, true}, {tiny, -tiny, true}, {1 + 0x1p-52, 1, true}, {1, 1 + 0x1p-52, false},
        {big, -big, true},   {-big, big, false},  {-2, -3, true},         {5, 5 + 0x1p-50, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t yes = ~std::uint64_t{0};
        EXPECT_EQ(snow::FiniteOrder::greater(c.a, c.b), c.greater ? yes : 0) << c.a << " > " << c.b;
        EXPECT_EQ(snow::FiniteOrder::atMost(c.a, c.b), c.greater ? 0 : yes) << c.a << " <= " << c.b;
        EXPECT_EQ(snow::ExactOrder::greater(c.a, c.b), c.greater ? yes : 0) << c.a << " > " << c.b;
        EXPECT_EQ(snow::ExactOrder::atMost(c.a, c.b), c.greater ? 0 : yes) << c.a << " <= " << c.b;
    }
}

SnowParameters temperatureIndexParameters(int method) {
    SnowParameters p;
    p.method = method;
    p.T0 = 0;
    p.T0R = 1;
    p.transzone = 1;
    p.CWH = 0.1;
    p.CRFR = 0.5;
    p.C0 = 4;
    p.C1 = 2;
    p.C2 = 0.5;
    p.RMFMIN = 1;
    p.RMFMAX = 3;
    return p;
}

TEST(SnowKernels, MeltAndRefreezingByMethod) {
    struct Case {
        const char* name;
        int method;
        double t, P, S, L, stepsPerDay, wind, radiationCorrection;
        bool correctionGrid;
        double melt, S_after, L_after;  // expected
    };
    const double rmf = 2;
    // Method 3 with rain on snow: a = C1 + C2 u = 3 at u = 2, T = 1 C, P = 3 mm a day:
    // (0.6 + 3 + (e - 6.11) 3 / 0.662) + 0.006 * 3 with e = 6.1078 exp(21.874 / 266.5).
    const double e1 = 6.1078 * std::exp(21.874 / 266.5);
    const double rainOnSnow = 0.6 + 3 + (e1 - 6.11) * 3 / 0.662 + 0.006 * 3;
    const std::vector<Case> cases = {
        {"degree day, daily", 1, 3, 0, 50, 0, 1, 0, 0, false, 4 * 3, 50, 0},
        {"degree day, hourly", 8, 3, 0, 50, 0, 24, 0, 0, false, 4 * 3 / 24.0, 50, 0},
        {"degree day at T0", 1, 0, 0, 50, 2, 1, 0, 0, false, 0, 50, 2},
        {"degree day, no snow", 10, 5, 0, 0, 0, 1, 0, 0, false, 0, 0, 0},
        {"degree day does not refreeze", 1, -5, 0, 50, 2, 1, 0, 0, false, 0, 50, 2},
        {"temperature-wind", 2, 2, 0, 50, 0, 1, 4, 0, false, (2 + 0.5 * 4) * 2, 50, 0},
        {"temperature-wind, hourly", 13, 2, 0, 50, 0, 24, 4, 0, false, (2 + 0.5 * 4) * 2 / 24.0, 50,
         0},
        {"radiation index", 3, 2, 0, 50, 0, 1, 0, 0, false, rmf * 2, 50, 0},
        {"radiation index, corrected", 3, 2, 0, 50, 0, 1, 0, 0.6, true, rmf * 0.8 * 2, 50, 0},
        // Rain on snow (3 mm a day > 2.4): the rain is added to L first.
        {"rain on snow", 3, 1, 3, 50, 0, 1, 2, 0, false, rainOnSnow, 50, 3},
        // Refreezing F = |CRFR RMF (T - T0) / n| = 0.5 * 2 * 2 = 2 mm.
        {"refreezing part of the liquid", 4, -2, 0, 50, 5, 1, 0, 0, false, 0, 52, 3},
        {"refreezing all liquid", 3, -2, 0, 50, 1.5, 1, 0, 0, false, 0, 51.5, 0},
    };
    for (const Case& c : cases) {
        const SnowParameters p = temperatureIndexParameters(c.method);
        snow::StepSettings step;
        step.stepsPerDay = c.stepsPerDay;
        step.stepMinutes = 1440 / c.stepsPerDay;
        step.meltFactor = rmf;
        step.radiationCorrection = c.correctionGrid;
        snow::CallInput in;
        in.t = c.t;
        in.P = c.P;
        in.rainIn = c.P;  // above the rain/snow zone
        in.wind = c.wind;
        in.radiationCorrection = c.radiationCorrection;
        snow::Pack pack{c.S, c.L, c.S + c.L, kNodata, kNodata};
        double evaporation = -1;
        const double melt = snow::meltCall(p, step, in, 1, pack, evaporation, 0);
        EXPECT_NEAR(melt, c.melt, 1e-12) << c.name;
        EXPECT_NEAR(pack.S, c.S_after, 1e-12) << c.name;
        EXPECT_NEAR(pack.L, c.L_after, 1e-12) << c.name;
        EXPECT_EQ(evaporation, 0) << c.name;
    }
}

TEST(SnowKernels, WeightScalesTheMeltAndTheInput) {
    const SnowParameters p = temperatureIndexParameters(1);
    snow::StepSettings step;
    step.stepsPerDay = 1;
    step.stepMinutes = 1440;
    snow::CallInput in;
    in.t = 2;
    in.snowIn = 10;
    snow::Pack pack{20, 0, 20, kNodata, kNodata};
    double evaporation = 0;
    EXPECT_DOUBLE_EQ(snow::meltCall(p, step, in, 0.25, pack, evaporation, 0), 4 * 2 * 0.25);
    EXPECT_DOUBLE_EQ(pack.S, 22.5);
}

SnowParameters energyBalanceParameters() {
    SnowParameters p = temperatureIndexParameters(5);
    p.ALBsnow_min = 0.45;
    p.ALBsnow_max = 0.9;
    return p;
}

// Energy balance over cold and warm, dry and humid, thin and thick packs, in one call
// and as a night and a day call: the storages stay non-negative, the temperatures at or
// below melting (or unset without snow), and the water is booked: what the calls add is
// the change of S + L plus the evaporation.
TEST(SnowKernels, EnergyBalanceKeepsWaterAndTemperaturesInBounds) {
    const SnowParameters p = energyBalanceParameters();

    for (double t : {-15.0, -2.0, 0.5, 4.0, 12.0})
        for (double humidity : {0.2, 0.95})
            for (double S : {0.05, 1.0, 300.0})
                for (double L : {0.0, 0.3})
                    for (int calls : {1, 2}) {
                        snow::StepSettings step;
                        step.stepMinutes = calls == 1 ? 60 : 1440;
                        step.stepsPerDay = 1440 / step.stepMinutes;
                        snow::Pack pack{S, L, S + L, kNodata, kNodata};
                        double added = 0, evaporated = 0, melt = 0;
                        const double weights[2] = {calls == 1 ? 1.0 : 0.4, 0.6};
                        for (int c = 0; c < calls; ++c) {
                            snow::CallInput in;
                            in.t = t;
                            in.P = 2;
                            in.snowIn = t < 1 ? 2 : 0;
                            in.rainIn = 2 - in.snowIn;
                            in.wind = 3;
                            in.humidity = humidity;
                            in.cloudiness = 0.5;
                            in.radiation = c == 0 && calls == 2 ? 0 : 400 * step.stepMinutes / 60;
                            in.albedo = 0.7;
                            double e = 0;
                            melt += snow::meltCall(p, step, in, weights[c], pack, e, 500);
                            added += weights[c] * 2;
                            evaporated += e;
                        }
                        const std::string where = "t " + std::to_string(t) + " rh " +
                                                  std::to_string(humidity) + " S " +
                                                  std::to_string(S) + " L " + std::to_string(L) +
                                                  " calls " + std::to_string(calls);
                        EXPECT_GE(pack.S, 0) << where;
                        EXPECT_GE(pack.L, 0) << where;
                        EXPECT_GE(melt, 0) << where;
                        const double change = pack.S + pack.L - (S + L);
                        EXPECT_NEAR(added, change + evaporated, 1e-9 * (S + L + added)) << where;
                        EXPECT_DOUBLE_EQ(pack.total, pack.S + pack.L) << where;
                        if (pack.TS != kNodata) {
                            EXPECT_LE(pack.TS, snow::kMeltingPoint) << where;
                        }
                        if (pack.Ts != kNodata) {
                            EXPECT_LE(pack.Ts, snow::kMeltingPoint) << where;
                        }
                    }
}

snow::CallInput coldAir(double t, double humidity) {
    snow::CallInput in;
    in.t = t;
    in.wind = 4;
    in.humidity = humidity;
    in.cloudiness = 0.1;
    in.albedo = 0.8;
    return in;
}

TEST(SnowKernels, EnergyBalanceCases) {
    const SnowParameters p = energyBalanceParameters();
    snow::StepSettings step;
    step.stepMinutes = 60;
    step.stepsPerDay = 24;
    double e = 0;
    {
        // Liquid water below T0: the surface stays at melting and the cold refreezes.
        snow::Pack pack{50, 2, 52, kNodata, kNodata};
        snow::meltCall(p, step, coldAir(-8, 0.7), 1, pack, e, 0);
        EXPECT_DOUBLE_EQ(pack.Ts, snow::kMeltingPoint);
        EXPECT_LT(pack.L, 2);
        EXPECT_NEAR(pack.S + pack.L + e, 52, 1e-12);
    }
    {
        // Dry cold air: sublimation, positive, taken from S.
        snow::Pack pack{50, 0, 50, kNodata, kNodata};
        snow::meltCall(p, step, coldAir(-3, 0.1), 1, pack, e, 0);
        EXPECT_GT(e, 0);
        EXPECT_NEAR(pack.S, 50 - e, 1e-12);
        EXPECT_LE(pack.Ts, snow::kMeltingPoint);
    }
    {
        // A trace of snow in dry air: the sublimation is what there was, the pack is gone
        // and its temperatures are unset.
        snow::Pack pack{1e-6, 0, 1e-6, kNodata, kNodata};
        snow::meltCall(p, step, coldAir(-3, 0.05), 1, pack, e, 0);
        EXPECT_NEAR(e, 1e-6, 1e-15);
        EXPECT_EQ(pack.S, 0);
        EXPECT_EQ(pack.TS, kNodata);
        EXPECT_EQ(pack.Ts, kNodata);
    }
    {
        // No snow above T0: no melt, temperatures unset.
        snow::Pack pack{0, 0, 0, 270, 270};
        EXPECT_EQ(snow::meltCall(p, step, coldAir(3, 0.5), 1, pack, e, 0), 0);
        EXPECT_EQ(pack.TS, kNodata);
        EXPECT_EQ(pack.Ts, kNodata);
    }
    {
        // Warm snow in dry air: the wet bulb is below 0 C, the pack returns to melting and
        // the excess energy sublimates instead of melting.
        snow::CallInput in = coldAir(1.5, 0.2);
        in.radiation = 600;
        in.albedo = 0.3;
        snow::Pack pack{20, 0, 20, 273.0, kNodata};
        const double melt = snow::meltCall(p, step, in, 1, pack, e, 0);
        EXPECT_EQ(melt, 0);
        EXPECT_DOUBLE_EQ(pack.TS, snow::kMeltingPoint);
        EXPECT_GT(e, 0);
        EXPECT_NEAR(pack.S, 20 - e, 1e-12);
    }
    {
        // Warm humid air with sun: the excess energy melts.
        snow::CallInput in = coldAir(6, 0.95);
        in.radiation = 600;
        in.albedo = 0.3;
        snow::Pack pack{20, 0, 20, 273.0, kNodata};
        EXPECT_GT(snow::meltCall(p, step, in, 1, pack, e, 0), 0);
        EXPECT_DOUBLE_EQ(pack.TS, snow::kMeltingPoint);
    }
}

}  // namespace
