// Position of the sun for the process modules: equation of time, declination,
// elevation and azimuth, sunrise and sunset, and the night share of a time step.
// Every function here is pure: it reads only its arguments, so modules may call
// them from inside parallel cell loops.
#pragma once

#include "core/constants.h"

namespace solar {

// The constants a module's solar geometry works with; all pointers are read only.
struct SolarFrame {
    double pi = constants::kModelPi;    // the model's value of pi (not full precision)
    const double* eotTable = nullptr;   // equation of time, minutes, months 0..13
    const int* daysPerMonth = nullptr;  // month lengths, entries 1..12
    double referenceMeridian = 0;       // degrees east of the local standard time
};

// Day and night shares of one time step.
struct DayNight {
    double sunrise = 0, sunset = 0;  // local hours, 0 <= value < 24
    double hoursBeforeSunrise = 0, hoursAfterSunset = 0;
    double nightFraction = 0, dayFraction = 0;
    int nightFlag = 0;
};

// Declination of the sun in degrees.
double sunDeclination(const SolarFrame& frame, long day, long month);
// Equation of time in hours, interpolated linearly between month starts.
double equationOfTime(const SolarFrame& frame, long day, long month);
// Angular distance of the sun from the horizon in degrees (never negative).
double sunElevation(const SolarFrame& frame, long day, long month, double latitude,
                    double longitude, double hour);
// Azimuth (clockwise from north) and elevation in radians; returns the azimuth.
double sunPosition(const SolarFrame& frame, long day, long month, double& azimuth,
                   double& elevation, double latitude, double longitude, double hour);
// Cosine of the angle between two directions given by azimuth and zenith angle (radians).
double cosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2);
// Local hours of sunrise and sunset; 24 and 0 for polar day and polar night.
void sunriseSunset(const SolarFrame& frame, long day, long month, double& sunrise, double& sunset,
                   double latitude, double longitude);
// Shares of the step ending at hour + hourShift (hours) with the given length (minutes).
DayNight dayNightFractions(const SolarFrame& frame, long hour, long day, long month,
                           double hourShift, double timeInterval, double latitude,
                           double longitude);

}  // namespace solar
