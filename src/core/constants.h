// Constants that several parts of the model share, each with the reason for its value.
#pragma once

namespace constants {

// Pi as the module base and the solar geometry hold it, to nine decimals: the sun's position
// converts degrees with this value, so that every result stays as the model has given it.
inline constexpr double kModelPi = 3.141592653;
// Pi to eleven decimals and its multiples: the azimuth limits of the sun position and of
// the shading's ray directions, and the angles of the station mesh, are written with these.
inline constexpr double kPi = 3.14159265359;
inline constexpr double kHalfPi = 1.570796326795;
inline constexpr double kThreeHalfPi = 4.7123889803850005;
inline constexpr double kTwoPi = 6.28318530718;

// Solar constant in W/m2: the direct radiation on a surface normal to the sun outside the
// atmosphere, from which the clear-sky radiation of a step is formed.
inline constexpr double kSolarConstant = 1367;

// Marker of a missing value: in grid, station and statistics files, for the date of a step
// without meteorological input, and for a setting that was not given. It lies far below
// every physical value the model handles, so that "not above -9998" tests for it.
inline constexpr int kNodata = -9999;

// Weights of year, month, day and hour in a date key: a day exceeds every hour stamp (0..24),
// a month 31 days and a year 12 months, so that comparing keys compares dates.
inline constexpr long kDateKeyWeights[4] = {93000, 7750, 250, 1};

// The date key of a date.
constexpr long dateKey(long year, long month, long day, long hour) {
    return year * kDateKeyWeights[0] + month * kDateKeyWeights[1] + day * kDateKeyWeights[2] +
           hour * kDateKeyWeights[3];
}

}  // namespace constants
