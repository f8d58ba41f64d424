// Radiation of one cell: sunshine and relative radiation from each other, the threshold
// of the sunshine polynomial, the terrain correction, the 1260 Wh/m2 per daylight hour
// cap and the cloudiness.
#include "surface/radiationmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// One sub-interval with the sun in the zenith and transmissivity 1: the clear-sky
// radiation is 1367 Wh/m2 per hour.
radiation::StepSun zenithSun(double hours) {
    radiation::StepSun sun;
    sun.count = 1;
    sun.subIntervalHours = hours;
    sun.cosZenith[1] = 1;
    sun.transmissivity = 1;
    radiation::prepareDepthScale(sun);
    return sun;
}

radiation::Settings settings(bool radiationGiven, bool sunshineGiven) {
    radiation::Settings s;
    const double a[4] = {0.2, 1.0, -0.3, 0.1};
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
        EXPECT_NEAR(c.got.sunshine, c.s, 1e-3) << c.name;
        EXPECT_NEAR(c.got.relative, c.r, 1e-12) << c.name;
    }
    // The radiation input takes the corrected value before the cap.
    const radiation::CellRadiation capped =
        radiation::cellRadiation(measured, sun, false, 1300, 0, 1013, 1.2, 1260);
    EXPECT_EQ(capped.corrected, 1260);
    EXPECT_GT(capped.uncapped, 1300);
}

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

TEST(CellRadiation, CloudinessAndSubIntervals) {
    EXPECT_NEAR(radiation::cloudiness(0), 0.997, 1e-12);
    EXPECT_NEAR(radiation::cloudiness(1), 0.4473 + 0.997 - 1.4059, 1e-12);
    EXPECT_EQ(radiation::cloudiness(1.0001), 0);
    EXPECT_EQ(radiation::cloudiness(0.15), 1);  // limited to 1
    // One sub-interval per started daylight hour, at most 24.
    EXPECT_EQ(radiation::subIntervalCount(12), 12);
    EXPECT_EQ(radiation::subIntervalCount(0.0416 * 24), 1);
    EXPECT_EQ(radiation::subIntervalCount(12.2), 13);
    EXPECT_EQ(radiation::subIntervalCount(30), 24);
}

}  // namespace
