// Solar geometry: pins of today's output on the documented dates, checks of the same
// quantities against published values (an almanac, FAO Irrigation and Drainage Paper 56,
// chapter 3, Examples 8 and 9), the spherical geometry of the sun's azimuth, and the day
// and night shares of a time step.
#include "core/solargeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/teilmod.h"
#include "modulefixture.h"

namespace {

const double kEot[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                         -3.5, -6.3, -0.3,  10,    16.4, 11.3, -3.2};
const double kNoEot[14] = {0};
const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

solar::SolarFrame frame(double meridian, const double* eot = kEot) {
    return solar::SolarFrame{3.141592653, eot, kDays, meridian};
}

// Pins: today's output of the model's interpolation and cosine fit on the documented dates,
// so that a change of either shows. Independent checks follow in AlmanacValues.
TEST(SolarGeometry, EquationOfTimeAndDeclinationPins) {
    const auto f = frame(15);
    EXPECT_NEAR(solar::equationOfTime(f, 1, 1), -3.2 / 60, 1e-12);
    EXPECT_NEAR(solar::equationOfTime(f, 15, 2), (0.5 * -13.6 + 0.5 * -12.6) / 60, 1e-12);
    // December interpolates towards entry 13, January of the next year.
    EXPECT_NEAR(solar::equationOfTime(f, 31, 12), (1.0 / 31 * 11.3 + 30.0 / 31 * -3.2) / 60, 1e-12);
    EXPECT_NEAR(solar::sunDeclination(f, 21, 12), -23.4, 1e-6);
    EXPECT_NEAR(solar::sunDeclination(f, 21, 6), 23.399133, 1e-6);
    EXPECT_NEAR(solar::sunDeclination(f, 21, 3), -0.503477, 1e-6);
}

// Pins of today's output; the polar cases and the equator follow from the geometry.
TEST(SolarGeometry, SunriseSunsetPins) {
    double rise = 0, set = 0;
    solar::sunriseSunset(frame(15), 21, 6, rise, set, 47, 8);
    EXPECT_NEAR(rise, 4.648476, 1e-6);
    EXPECT_NEAR(set, 20.334857, 1e-6);
    solar::sunriseSunset(frame(15), 21, 12, rise, set, 70, 8);  // polar night
    EXPECT_EQ(rise, 24);
    EXPECT_EQ(set, 0);
    solar::sunriseSunset(frame(15), 21, 6, rise, set, 70, 8);  // polar day
    EXPECT_EQ(rise, 24);
    EXPECT_EQ(set, 0);
    // On the equator 6 and 18 before the shift to local time.
    const double shift = (15.0 - 8.0) / 15 - solar::equationOfTime(frame(15), 10, 4);
    solar::sunriseSunset(frame(15), 10, 4, rise, set, 0, 8);
    EXPECT_DOUBLE_EQ(rise, 6 + shift);
    EXPECT_DOUBLE_EQ(set, 18 + shift);
}

// Pins of today's output.
TEST(SolarGeometry, SunElevationPins) {
    EXPECT_NEAR(solar::sunElevation(frame(15), 21, 6, 47, 15, 12), 66.397215, 1e-6);
    // Below the horizon the distance from it is positive too.
    EXPECT_NEAR(solar::sunElevation(frame(15), 21, 6, 47, 15, 0), 19.600051, 1e-6);
}

// Published values, independent of the model's fits: the solstice declinations from an
// astronomical almanac (rounded to 0.01 degree; they move by some hundredths from year to
// year) and the equation of time of 21 June, -1.6 minutes.
// The sunrise, sunset and sun elevation of 21 June at 47 N follow from them by the
// textbook sunrise equation and the culminations:
//   half day    w0 = acos(-tan 47 * tan 23.44) = 117.70 deg = 7.847 h
//   sunrise     12 - 7.847 + (15 - 8) / 15 h - E = 4.620 h + 0.027 h (E = -1.6 min)
//   noon        90 - 47 + 23.44 = 66.44 deg; midnight 47 + 23.44 - 90 = -19.56 deg
// The model's cosine fit of the declination (23.399 at the solstice) differs from the
// almanac by 0.04 degrees: about 0.005 h at sunrise and 0.04 degrees of elevation.
TEST(SolarGeometry, AlmanacValues) {
    const auto f = frame(15);
    EXPECT_NEAR(solar::sunDeclination(f, 21, 6), 23.44, 0.05);
    EXPECT_NEAR(solar::sunDeclination(f, 21, 12), -23.44, 0.05);

    const double pi = std::numbers::pi;
    const double declination = 23.44 * pi / 180;
    const double halfDay = std::acos(-std::tan(47 * pi / 180) * std::tan(declination)) * 12 / pi;
    const double shift = (15.0 - 8.0) / 15 + 1.6 / 60;
    double rise = 0, set = 0;
    solar::sunriseSunset(f, 21, 6, rise, set, 47, 8);
    EXPECT_NEAR(rise, 12 - halfDay + shift, 0.01);
    EXPECT_NEAR(set, 12 + halfDay + shift, 0.01);
    EXPECT_NEAR(solar::sunElevation(f, 21, 6, 47, 15, 12), 90 - 47 + 23.44, 0.05);
    EXPECT_NEAR(solar::sunElevation(f, 21, 6, 47, 15, 0), -(47 + 23.44 - 90), 0.05);
}

// FAO-56 chapter 3: Example 8 (20 degrees south, 3 September, J = 246) gives the
// declination 0.120 rad and the sunset hour angle 1.527 rad; Example 9 gives the
// daylight hours N = 11.7. FAO's own formulas are evaluated here as well to confirm
// the reference values. The model's declination is a cosine fit with a 58.09-day
// radian that differs from FAO's sine fit by about 0.003 rad on this day, and the
// published values are rounded to 0.001 rad and 0.1 h: the tolerance is 0.005 rad
// for the angles and 0.06 h for the day length.
TEST(SolarGeometry, FaoExamples8And9) {
    const double pi = std::numbers::pi;
    const double phi = -20 * pi / 180;
    const int j = 246;
    const double faoDelta = 0.409 * std::sin(2 * pi / 365 * j - 1.39);
    const double faoOmega = std::acos(-std::tan(phi) * std::tan(faoDelta));
    EXPECT_NEAR(faoDelta, 0.120, 0.0005);
    EXPECT_NEAR(faoOmega, 1.527, 0.0005);
    EXPECT_NEAR(24 / pi * faoOmega, 11.7, 0.05);

    const auto f = frame(15);
    const double delta = solar::sunDeclination(f, 3, 9) * pi / 180;
    EXPECT_NEAR(delta, 0.120, 0.005);
    EXPECT_NEAR(delta, faoDelta, 0.005);

    double rise = 0, set = 0;
    solar::sunriseSunset(f, 3, 9, rise, set, -20, 15);
    const double dayLength = set - rise;  // the shift to local time cancels
    const double omega = dayLength * pi / 24;
    EXPECT_NEAR(omega, 1.527, 0.005);
    EXPECT_NEAR(omega, faoOmega, 0.005);
    EXPECT_NEAR(dayLength, 11.7, 0.06);
}

// Azimuth (clockwise from north) and elevation of the sun from the local east, north and
// up components of its direction, for the declination and solar time of the model.
TEST(SolarGeometry, SunPositionMatchesSphericalGeometry) {
    const double pi = std::numbers::pi;
    const auto f = frame(15);
    struct Place {
        double lat, lon;
        long day, month;
    };
    const std::vector<Place> places = {
        {47, 8, 21, 6}, {47, 8, 21, 12}, {-33, 151, 3, 9}, {65, -20, 1, 3}, {5, 15, 15, 8}};
    for (const Place& p : places) {
        const double delta = solar::sunDeclination(f, p.day, p.month) * pi / 180;
        const double e = solar::equationOfTime(f, p.day, p.month);
        const double phi = p.lat * pi / 180;
        for (double hour = 0.5; hour < 24; hour += 1.25) {
            double azimuth = 0, elevation = 0;
            const double returned =
                solar::sunPosition(f, p.day, p.month, azimuth, elevation, p.lat, p.lon, hour);
            EXPECT_EQ(returned, azimuth);
            const double solarTime = std::fmod(hour - (15 - p.lon) / 15 + e + 48, 24);
            const double h = (solarTime - 12) * 15 * pi / 180;  // positive in the afternoon
            const double east = -std::cos(delta) * std::sin(h);
            const double north =
                std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(h);
            const double up =
                std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(h);
            double expectedAzimuth = std::atan2(east, north);
            if (expectedAzimuth < 0) expectedAzimuth += 2 * pi;
            EXPECT_NEAR(elevation, std::asin(up), 1e-6) << p.lat << " " << hour;
            EXPECT_NEAR(azimuth, expectedAzimuth, 1e-6) << p.lat << " " << hour;
        }
    }
    // Due south at solar noon north of the sun; elevation as sunElevation gives it.
    double azimuth = 0, elevation = 0;
    const double noon = 12 - solar::equationOfTime(f, 21, 6);
    solar::sunPosition(f, 21, 6, azimuth, elevation, 47, 15, noon);
    EXPECT_NEAR(azimuth, pi, 1e-6);
    EXPECT_NEAR(elevation * 180 / pi, solar::sunElevation(f, 21, 6, 47, 15, noon), 1e-6);
}

TEST(SolarGeometry, CosAngleBetweenDirections) {
    const double pi = std::numbers::pi;
    EXPECT_NEAR(solar::cosAngleBetween(1.0, 0.7, 1.0, 0.7), 1, 1e-15);
    EXPECT_NEAR(solar::cosAngleBetween(2.0, 0, 0.3, 0.4), std::cos(0.4), 1e-15);
    EXPECT_NEAR(solar::cosAngleBetween(0, pi / 2, pi, pi / 2), -1, 1e-15);
    EXPECT_NEAR(solar::cosAngleBetween(0, pi / 2, pi / 2, pi / 2), 0, 1e-15);
    // 30 degrees apart on the same vertical plane.
    EXPECT_NEAR(solar::cosAngleBetween(0.5, 0.2, 0.5, 0.2 + pi / 6), std::cos(pi / 6), 1e-15);
}

struct ShareCase {
    const char* label;
    double latitude;
    long hour, day, month;
    double hourShift, timeInterval;
    double before, after, night;
    int nightFlag;
};

// On the equator without equation of time at the reference meridian the sun rises at 6
// and sets at 18 every day.
TEST(SolarGeometry, DayNightFractionsOfAStep) {
    const std::vector<ShareCase> cases = {
        {"daily step", 0, 24, 10, 4, 0, 1440, 6, 6, 0.5, 0},
        {"daily step, hour 0 shifted to its end", 0, 0, 10, 4, 24, 1440, 6, 6, 0.5, 0},
        {"hour ending before sunrise", 0, 5, 10, 4, 0, 60, 0, 1, 1, 1},
        {"hour ending at sunrise", 0, 6, 10, 4, 0, 60, 0, 1, 1, 1},
        {"hour across sunrise", 0, 6, 10, 4, 0.5, 60, 0.5, 0, 0.5, 0},
        {"hour of full day", 0, 12, 10, 4, 0, 60, 0, 0, 0, 0},
        {"hour across sunset", 0, 18, 10, 4, 0.5, 60, 0, 0.5, 0.5, 0},
        {"hour after sunset", 0, 20, 10, 4, 0, 60, 0, 1, 1, 1},
        {"six hours across sunrise", 0, 9, 10, 4, 0, 360, 3, 0, 0.5, 0},
        // Steps above a day count over the last 24 hours; a share above 1 loses 1.
        {"two-day step", 0, 24, 10, 4, 0, 2880, 6, 6, 0.5, 0},
        {"two-day step ending before sunrise", 0, 5, 10, 4, 0, 2880, 0, 48, 1, 1},
        {"polar night, daily", 70, 24, 21, 12, 0, 1440, 0, 0, 0, 0},
        {"polar night, hourly", 70, 12, 21, 12, 0, 60, 0, 0, 0, 0},
        {"polar day, hourly", 70, 12, 21, 6, 0, 60, 0, 0, 0, 0},
    };
    for (const ShareCase& c : cases) {
        const double latitude = c.latitude;
        const solar::DayNight r = solar::dayNightFractions(
            frame(15, kNoEot), c.hour, c.day, c.month, c.hourShift, c.timeInterval, latitude, 15);
        SCOPED_TRACE(c.label);
        if (latitude == 0) {
            EXPECT_NEAR(r.sunrise, 6, 1e-12);
            EXPECT_NEAR(r.sunset, 18, 1e-12);
        } else {
            EXPECT_EQ(r.sunrise, 0);
            EXPECT_EQ(r.sunset, 0);
        }
        EXPECT_NEAR(r.hoursBeforeSunrise, c.before, 1e-9);
        EXPECT_NEAR(r.hoursAfterSunset, c.after, 1e-9);
        EXPECT_NEAR(r.nightFraction, c.night, 1e-9);
        EXPECT_NEAR(r.dayFraction, 1 - c.night, 1e-9);
        EXPECT_EQ(r.nightFlag, c.nightFlag);
    }
}

using ModuleSolar = moduletest::ModuleFixture;

// The module's equation-of-time table against an almanac's values on the first of each
// month (minutes, rounded to 0.1; they move by some seconds from year to year).
TEST_F(ModuleSolar, EquationOfTimeTableFollowsTheAlmanac) {
    writeControl("[evapotranspiration]\n1\n1440\n");
    int status = -1;
    auto m = module("evapotranspiration", status);
    ASSERT_EQ(status, 0);
    const double almanac[13] = {0,    -3.2, -13.6, -12.5, -4.1, 2.9, 2.2,
                                -3.7, -6.3, -0.1,  10.1,  16.4, 11.2};
    for (long month = 1; month <= 12; ++month)
        EXPECT_NEAR(m->equationOfTime(1, month) * 60, almanac[month], 0.4) << month;
}

// The module operations give the pinned values above for the module's location and step.
TEST_F(ModuleSolar, ModuleOperationsUseItsLocationAndStep) {
    writeControl("[evapotranspiration]\n1\n1440\n");
    int status = -1;
    auto m = module("evapotranspiration", status);
    ASSERT_EQ(status, 0);
    double rise = 0, set = 0;
    m->sunriseSunset(21, 6, rise, set, 47, 8);
    EXPECT_NEAR(rise, 4.648476, 1e-6);
    EXPECT_NEAR(set, 20.334857, 1e-6);
    EXPECT_NEAR(m->sunElevation(21, 6, 47, 15, 12), 66.397215, 1e-6);

    m->runTimeStep(24, 21, 6, 2001);
    m->dayNightFractions();
    // Sunrise 4.648476 and sunset 20.334857: night 4.648476 + 3.665143 hours of 24.
    EXPECT_NEAR(m->sunrise, 4.648476, 1e-6);
    EXPECT_NEAR(m->sunset, 20.334857, 1e-6);
    EXPECT_NEAR(m->hoursBeforeSunrise, 4.648476, 1e-6);
    EXPECT_NEAR(m->hoursAfterSunset, 24 - 20.334857, 1e-6);
    EXPECT_NEAR(m->nightFraction, (4.648476 + 24 - 20.334857) / 24, 1e-6);
    EXPECT_NEAR(m->dayFraction, 1 - m->nightFraction, 1e-12);
    EXPECT_EQ(m->nightFlag, 0);
}

}  // namespace
