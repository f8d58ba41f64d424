// Radiation of one cell: sunshine and relative radiation from each other, the threshold
// of the sunshine polynomial, the terrain correction, the 1260 Wh/m2 per daylight hour
// cap and the cloudiness.
#include "surface/radiationmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One sub-interval with the sun in the zenith and transmissivity 1: the clear-sky
// radiation is 1367 Wh/m2 per hour.
radiation::StepSun zenithSun(double hours) {
    // With transmissivity 1 the attenuation is 1 at any air pressure, so the pressure of 1013 in
    // the cell tests has no influence and the expected values need only 1367 times the hours.
    radiation::StepSun sun;
    sun.count = 1;
    sun.subIntervalHours = hours;
    // The sub-intervals are counted from 1 to count.
    sun.cosZenith[1] = 1;
    sun.transmissivity = 1;
    radiation::prepareDepthScale(sun);
    return sun;
}

// The two flags choose the direction: radiation alone gives the sunshine through the second
// polynomial, sunshine alone gives the radiation through the first, and with both the measured
// radiation is kept while r comes from the sunshine.
radiation::Settings settings(bool radiationGiven, bool sunshineGiven) {
    radiation::Settings s;
    // Constant term first. The sum is 1, so full sunshine gives r = 1; the constant 0.2 is r
    // without sunshine, the part that the terrain correction leaves unscaled.
    const double a[4] = {0.2, 1.0, -0.3, 0.1};
    // At r = 0.243 this cubic is slightly negative, about -0.02, and at r = 1 it is 0.774.
    const double cs[4] = {0.072, -0.808, 1.749, -0.239};
    std::copy(a, a + 4, s.radiationCoefficients);
    std::copy(cs, cs + 4, s.sunshineCoefficients);
    s.sunshineThreshold = 0.243;
    s.radiationGiven = radiationGiven;
    s.sunshineGiven = sunshineGiven;
    return s;
}

TEST(CellRadiation, SunshineRadiationAndCorrection) {
    const radiation::StepSun sun = zenithSun(1);
    // A cap no case can reach, so that only the cases with 1260 are limited.
    const double big = 1e9;
    auto poly = [](const double* c, double x) {
        return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
    };
    const radiation::Settings measured = settings(true, false);
    const radiation::Settings modelled = settings(false, true);
    const radiation::Settings both = settings(true, true);
    const double* a = modelled.radiationCoefficients;
    const double* cs = measured.sunshineCoefficients;
    struct Case {
        const char* name;
        radiation::CellRadiation got;
        double rc, s, r;
    };
    // The last three arguments are the pressure, the correction f and the cap; f = -1 means no
    // correction. Worked for sunshine 0.5: r = 0.2 + 0.5 - 0.075 + 0.0125 = 0.6375, and with f =
    // 0.8 only the 0.4375 above 0.2 is scaled, giving 0.55 * 1367 = 751.85.
    const std::vector<Case> cases = {
        {"radiation: r = RG / RG0, s from the CS polynomial",
         radiation::cellRadiation(measured, sun, false, 0.6 * 1367, 0, 1013, -1, big), 0.6 * 1367,
         poly(cs, 0.6), 0.6},
        {"radiation at the threshold gives no sunshine",
         radiation::cellRadiation(measured, sun, false, 0.243 * 1367, 0, 1013, -1, big),
         0.243 * 1367, 0, 0.243},
        {"radiation above the clear sky: r limited to 1",
         radiation::cellRadiation(measured, sun, false, 1500, 0, 1013, -1, big), 1500,
         std::min(1.0, poly(cs, 1)), 1},
        {"radiation with correction f on the direct part",
         radiation::cellRadiation(measured, sun, false, 0.6 * 1367, 0, 1013, 1.5, big),
         ((1 - 0.2) * poly(cs, 0.6) * 0.5 + 1) * 0.6 * 1367, poly(cs, 0.6), 0.6},
        {"sunshine: RC = RG0 r",
         radiation::cellRadiation(modelled, sun, false, 0, 0.5, 1013, -1, big), 1367 * poly(a, 0.5),
         0.5, poly(a, 0.5)},
        {"sunshine with correction",
         radiation::cellRadiation(modelled, sun, false, 0, 0.5, 1013, 0.8, big),
         (0.2 + (poly(a, 0.5) - 0.2) * 0.8) * 1367, 0.5, poly(a, 0.5)},
        {"sun below 1 degree: no clear-sky radiation",
         radiation::cellRadiation(modelled, sun, true, 0, 0.5, 1013, -1, big), 0, 0.5,
         poly(a, 0.5)},
        {"both inputs: the measured radiation, r from the sunshine",
         radiation::cellRadiation(both, sun, false, 321, 0.4, 1013, -1, big), 321, 0.4,
         poly(a, 0.4)},
        {"cap of the step", radiation::cellRadiation(measured, sun, false, 1300, 0, 1013, -1, 1260),
         1260, std::min(1.0, poly(cs, 0.951)), 1300 / 1367.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got.corrected, c.rc, 1e-9) << c.name;
        // Wider than the other tolerances because the cap case writes 1300 / 1367 as 0.951, which
        // shifts the sunshine by about 2e-5.
        EXPECT_NEAR(c.got.sunshine, c.s, 1e-3) << c.name;
        EXPECT_NEAR(c.got.relative, c.r, 1e-12) << c.name;
    }
    // The radiation input takes the corrected value before the cap.
    const radiation::CellRadiation capped =
        radiation::cellRadiation(measured, sun, false, 1300, 0, 1013, 1.2, 1260);
    EXPECT_EQ(capped.corrected, 1260);
    // By the formula of the case with f = 1.5, a factor of 1.2 gives about 1441 here, well above
    // both the input and the cap.
    EXPECT_GT(capped.uncapped, 1300);
}

// Each half hour is attenuated by its own path, p / 1013 / cos z: about 1.68 for cos z = 0.5 and
// 1.05 for 0.8, together about 564 Wh/m2. No series is fitted here, so the plain sum is tested.
TEST(CellRadiation, ClearSkyRadiationFollowsTheAirMass) {
    radiation::StepSun sun;
    sun.count = 2;
    sun.subIntervalHours = 0.5;
    sun.cosZenith[1] = 0.5;
    sun.cosZenith[2] = 0.8;
    sun.transmissivity = 0.7;
    radiation::prepareDepthScale(sun);
    const double p = 850;
    const double expected = std::pow(0.7, p / 1013 / 0.5) * 1367 * 0.5 * 0.5 +
                            std::pow(0.7, p / 1013 / 0.8) * 1367 * 0.5 * 0.8;
    EXPECT_NEAR(radiation::clearSkyRadiation(sun, p), expected, 1e-9);
}

// A day of count sub-intervals with the sun rising to cos z = peak at noon.
radiation::StepSun daySun(int count, double peak, double transmissivity) {
    radiation::StepSun sun;
    sun.count = count;
    sun.subIntervalHours = 14.0 / count;
    // Cosines are taken at the middle of each sub-interval, which keeps the first and last above
    // 0; they are divisors in the exponent.
    for (int k = 1; k <= count; ++k) sun.cosZenith[k] = peak * std::sin(M_PI * (k - 0.5) / count);
    sun.transmissivity = transmissivity;
    radiation::prepareDepthScale(sun);
    return sun;
}

// The clear-sky sum of a step with several sub-intervals comes from a series fitted over
// the step's range of pressures: within 2e-14 of the sum of the terms (long double here),
// the same for one cell and for a row, and the sum itself outside the range.
TEST(CellRadiation, FittedClearSkySumStaysWithTheTermsAndItsRange) {
    const struct {
        const char* name;
        int count;
        double peak, transmissivity, low, high;
        bool fitted;
    } cases[] = {
        {"summer day, lowland to hills", 16, 0.91, 0.70, 886, 1002, true},
        {"winter day, low sun, high mountains", 8, 0.35, 0.60, 550, 1040, true},
        {"24 sub-intervals", 24, 0.8, 0.75, 700, 1013, true},
        {"one pressure", 12, 0.9, 0.7, 950, 950, true},
        {"three sub-intervals", 3, 0.6, 0.7, 800, 1000, true},
        {"two sub-intervals: the sum is cheaper", 2, 0.6, 0.7, 800, 1000, false},
        {"too wide for 24 degrees", 6, 0.02, 0.5, 100, 1100, false},
        {"no range", 16, 0.91, 0.7, NAN, 1000, false},
    };
    for (const auto& c : cases) {
        radiation::StepSun sun = daySun(c.count, c.peak, c.transmissivity);
        radiation::fitClearSky(sun, c.low, c.high);
        // A negative degree marks a step without a series.
        EXPECT_EQ(sun.fit.degree >= 0, c.fitted) << c.name;
        if (!c.fitted) continue;
        // A row across the range and 5 % beyond each end.
        const double low = c.low, high = c.high, width = std::max(high - low, 1.0);
        std::vector<double> p;
        for (int i = 0; i <= 2001; ++i) p.push_back(low - 0.05 * width + 1.1 * width * i / 2001);
        // Both ends are added exactly, since the even spacing need not hit them.
        p.push_back(low);
        p.push_back(high);
        std::vector<double> row(p.size()), scratch(p.size());
        radiation::clearSkyRadiation(sun, p.data(), row.data(), scratch.data(),
                                     static_cast<int>(p.size()));
        double worst = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            long double terms = 0;
            for (int k = 1; k <= c.count; ++k)
                terms += std::pow(static_cast<long double>(c.transmissivity),
                                  p[i] / 1013.0L / sun.cosZenith[k]) *
                         1367 * sun.subIntervalHours * sun.cosZenith[k];
            const double one = radiation::clearSkyRadiation(sun, p[i]);
            // Equality without tolerance: a cell must get the same value whether it is computed
            // alone or in a row. The assertion ends the test at the first difference instead of
            // reporting up to 2004 of them.
            ASSERT_EQ(one, row[i]) << c.name << " at " << p[i];
            worst = std::max(worst, static_cast<double>(std::fabs(one - terms) / terms));
            // Strict comparisons, because the two end pressures still belong to the fitted range
            // and may differ from the sum by rounding.
            if (p[i] < low || p[i] > high) {
                ASSERT_EQ(one, radiation::clearSkySum(sun, p[i])) << c.name << " at " << p[i];
            }
        }
        EXPECT_LT(worst, 2e-14) << c.name;
    }
}

TEST(CellRadiation, CloudinessAndSubIntervals) {
    EXPECT_NEAR(radiation::cloudiness(0), 0.997, 1e-12);
    EXPECT_NEAR(radiation::cloudiness(1), 0.4473 + 0.997 - 1.4059, 1e-12);
    // Just above full sunshine the result is 0, not a continuation of the 0.0384 at 1.
    EXPECT_EQ(radiation::cloudiness(1.0001), 0);
    EXPECT_EQ(radiation::cloudiness(0.15), 1);  // limited to 1
    // One sub-interval per started daylight hour, at most 24.
    EXPECT_EQ(radiation::subIntervalCount(12), 12);
    // 0.9984 hours, a day shorter than one hour, still gets one sub-interval.
    EXPECT_EQ(radiation::subIntervalCount(0.0416 * 24), 1);
    EXPECT_EQ(radiation::subIntervalCount(12.2), 13);
    EXPECT_EQ(radiation::subIntervalCount(30), 24);
}

}  // namespace
