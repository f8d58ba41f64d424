// Solar geometry: the pure functions and the teilmodellklasse operations built on them.
#include "core/solargeometry.h"

#include <cmath>

#include "core/constants.h"
#include "core/teilmod.h"

namespace solar {

namespace {

// Computes where the sun stands and how much of a time step is night. Angles in degrees are
// converted with the frame's own pi, and every result rests on two basic quantities, the equation
// of time and the declination. Elevation, azimuth and sunrise combine these with latitude and the
// longitude offset from the reference meridian, where 15 degrees count as one hour. The night
// shares then build on sunrise and sunset. The teilmodellklasse members at the end supply the
// module's own frame and hold no formulas.
double radians(const SolarFrame& frame, double degrees) { return degrees * frame.pi / 180.0; }

}  // namespace

// Weights the table entries of this month and the next by the day. On day 1 the weights are 1 and
// 0; on day 16 of a 30-day month they are 15/30 and 15/30. December reads entry 13, so the table
// needs that extra month.
double equationOfTime(const SolarFrame& frame, long day, long month) {
    const double length = frame.daysPerMonth[month];
    const double* t = frame.eotTable;
    return ((length - day + 1) / length * t[month] + (day - 1) / length * t[month + 1]) / 60.0;
}

// Adds the lengths of the months before this one to get the day of the year. With a 28-day
// February, 21 June is day 172, the cosine of 182 / 58.09155423 is close to -1, and the result is
// about 23.4 degrees.
double sunDeclination(const SolarFrame& frame, long day, long month) {
    long dayOfYear = day;
    for (long m = 1; m < month; ++m) dayOfYear += frame.daysPerMonth[m];
    return -23.4 * std::cos((dayOfYear + 10) / 58.09155423);
}

double sunElevation(const SolarFrame& frame, long day, long month, double latitude,
                    double longitude, double hour) {
    const double e = equationOfTime(frame, day, month);
    const double delta = radians(frame, sunDeclination(frame, day, month));
    const double phi = radians(frame, latitude);
    const double solarTime = hour - (frame.referenceMeridian - longitude) / 15.0 + e;
    const double omega = radians(frame, (12.0 - solarTime) * 15.0);
    const double u =
        std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(omega);
    // Below the horizon u is negative and the depth comes back as a positive angle: u = 0.5 and u
    // = -0.5 both give 30 degrees. A caller can't tell day from night by this value; sunPosition
    // keeps the sign.
    const double zenith = 180.0 * std::acos(u) / frame.pi;
    return u < 0 ? zenith - 90.0 : 90.0 - zenith;
}

double sunPosition(const SolarFrame& frame, long day, long month, double& azimuth,
                   double& elevation, double latitude, double longitude, double hour) {
    const double phi = radians(frame, std::fmod(latitude, 360.0));
    const double lambda = std::fmod(longitude, 360.0);
    const double e = equationOfTime(frame, day, month);
    const double delta = radians(frame, sunDeclination(frame, day, month));
    // Wrapped into one day because the test for the afternoon below depends on it: a solar time of
    // -0.5 becomes 23.5.
    const double t = std::fmod(e + hour - (frame.referenceMeridian - lambda) / 15.0 + 24.0, 24.0);
    const double c = std::cos((12.0 - t) / 12.0 * frame.pi);
    const double u = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * c;
    const double v = std::sqrt(1.0 - u * u);
    elevation = frame.pi / 2.0 - std::acos(u);
    // With the sun in the zenith v is 0 and the quotient is not usable; the range test below
    // catches that.
    const double x = (std::cos(phi) * std::sin(delta) - std::cos(delta) * std::sin(phi) * c) / v;
    // Outside (-1, 1), or not a number: the sun stands due south.
    azimuth = (x > -1.0 && x < 1.0) ? std::acos(x) : constants::kPi;
    // acos covers only the eastern half circle, so afternoon values are mirrored: 2.0 becomes
    // about 4.28.
    if (t > 12.0) azimuth = constants::kTwoPi - azimuth;
    return azimuth;
}

double cosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2) {
    return std::cos(zenith1) * std::cos(zenith2) +
           std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1);
}

void sunriseSunset(const SolarFrame& frame, long day, long month, double& sunrise, double& sunset,
                   double latitude, double longitude) {
    const double phi = radians(frame, std::fmod(latitude, 360.0));
    const double lambda = std::fmod(longitude, 360.0);
    const double delta = radians(frame, sunDeclination(frame, day, month));
    // The cosine of the sunrise hour angle counted from midnight. For x = 0.5 acos gives 60
    // degrees, so sunrise is at 4 and sunset at 20 solar time.
    const double x = std::tan(phi) * std::tan(delta);
    // Written as a negation so that a NaN also ends here. The marker values 24 and 0 are returned
    // without the shift to local time.
    if (!(std::fabs(x) <= 1.0)) {
        // Polar day and polar night alike.
        sunrise = 24;
        sunset = 0;
        return;
    }
    if (x == 0) {
        sunrise = 6;
        sunset = 18;
    } else {
        sunrise = 12.0 / frame.pi * std::acos(x);
        sunset = 24.0 - 12.0 / frame.pi * std::acos(x);
    }
    // Turns solar time into local time. The sums may leave the range 0 to 24; dayNightFractions
    // wraps them.
    const double shift =
        (frame.referenceMeridian - lambda) / 15.0 - equationOfTime(frame, day, month);
    sunrise += shift;
    sunset += shift;
}

DayNight dayNightFractions(const SolarFrame& frame, long hour, long day, long month,
                           double hourShift, double timeInterval, double latitude,
                           double longitude) {
    DayNight result;
    double rise = 0, set = 0;
    sunriseSunset(frame, day, month, rise, set, latitude, longitude);
    const double r = std::fmod(rise + 24.0, 24.0);
    const double s = std::fmod(set + 24.0, 24.0);
    result.sunrise = r;
    result.sunset = s;

    // The step runs from b to e. One longer than a day is judged by its last 24 hours, and the
    // divisor below is capped to match.
    const double e = hour + hourShift;
    const double b = timeInterval <= 1440 ? e - timeInterval / 60.0 : e - 24.0;
    // Counts only if sunrise falls inside the step: from 5 to 8 with sunrise at 6.5 gives 1.5
    // hours, half of the step.
    const double before = (b <= r && r < e) ? r - b : 0.0;
    double after;
    if (s > r) {
        if (r < e && e < s)
            after = 0;
        else if (b < s && s < e)
            after = e - s;
        else
            after = timeInterval / 60.0;
    } else {
        // Sunset lies past midnight here, so the hours before s are still daylight and the night
        // runs from s to r.
        if (e < s)
            after = 0;
        else if (b < s)
            after = e - s;
        else if (e < r)
            after = timeInterval / 60.0;
        else
            after = 0;
    }
    result.hoursBeforeSunrise = before;
    result.hoursAfterSunset = after;

    const double length = timeInterval > 1440 ? 24.0 : timeInterval / 60.0;
    double night = (after + before) / length;
    // A step ending exactly at sunset gets its full length as after. From 0 to 18 with sunrise at
    // 6 and sunset at 18, (18 + 6) / 18 is 1.33, and subtracting 1 leaves the right share of 0.33.
    if (night > 1) night -= 1;
    // More than 95 percent night counts as a full night, so the day share becomes exactly 0.
    if (night > 0.95) {
        result.nightFraction = 1;
        result.dayFraction = 0;
        result.nightFlag = 1;
    } else {
        result.nightFraction = night;
        result.dayFraction = 1 - night;
        result.nightFlag = result.dayFraction < 0.05 ? 1 : 0;
    }
    return result;
}

}  // namespace solar

double teilmodellklasse::sunDeclination(long day, long month) {
    return solar::sunDeclination(solarFrame(), day, month);
}

double teilmodellklasse::equationOfTime(long day, long month) {
    return solar::equationOfTime(solarFrame(), day, month);
}

double teilmodellklasse::sunElevation(long day, long month, double lat, double lon, double hour) {
    return solar::sunElevation(solarFrame(), day, month, lat, lon, hour);
}

double teilmodellklasse::sunPosition(long day, long month, double& azimuth, double& elevation,
                                     double lat, double lon, double hour) {
    return solar::sunPosition(solarFrame(), day, month, azimuth, elevation, lat, lon, hour);
}

double teilmodellklasse::cosAngleBetween(double azimuth1, double zenith1, double azimuth2,
                                         double zenith2) {
    return solar::cosAngleBetween(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::sunriseSunset(long day, long month, double& sunriseOut, double& sunsetOut,
                                     double lat, double lon) {
    solar::sunriseSunset(solarFrame(), day, month, sunriseOut, sunsetOut, lat, lon);
}

// Takes date, step and position from the module's fields and leaves the results there too.
void teilmodellklasse::dayNightFractions() {
    const solar::DayNight r =
        solar::dayNightFractions(solarFrame(), currentDate.hour, currentDate.day, currentDate.month,
                                 hourShift, timeInterval, latitude, longitude);
    sunrise = r.sunrise;
    sunset = r.sunset;
    hoursBeforeSunrise = r.hoursBeforeSunrise;
    hoursAfterSunset = r.hoursAfterSunset;
    nightFraction = r.nightFraction;
    dayFraction = r.dayFraction;
    nightFlag = r.nightFlag;
}
