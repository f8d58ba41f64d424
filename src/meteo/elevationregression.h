// Elevation regression: the value of a three-segment elevation profile with an
// optional horizontal trend plane, and the fit of that profile to station values.
#pragma once

#include "core/constants.h"
#include "meteo/regressionfile.h"

// Profile value at (x, y, z); -N-1 when the parameters hold no regression. x or y equal
// to zoneNodata mark a point without horizontal position (no trend plane).
double regressionValue(const RegressionParameters& p, double x, double y, double z, double nodataN,
                       double zoneNodata);

// Determinant of the 3 x 3 matrix with the columns p, q, r (entries 1..3).
double determinant3(const double* p, const double* q, const double* r);

struct RegressionFitSettings {
    double lowerInversion = 0;  // L
    double upperInversion = 0;  // U
    double tolerance = 0;       // T
    int overlap = 0;
    double clusterRange = 0;                     // R
    double upperLapseRate = constants::kNodata;  // not above -9998: not given
};

// Fits the profile to stations 1..n (altitude z, value v, position x, y); a station
// counts when its value is above -N. Degenerate layouts fall back to simpler ones, so
// the parameters are always finite or the missing marker.
void fitRegression(const double* z, const double* v, const double* x, const double* y, int n,
                   const RegressionFitSettings& settings, double nodataN, RegressionParameters& p);
