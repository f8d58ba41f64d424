// Nearest-station kernels: Thiessen polygons, and the nearest station corrected to
// the point's elevation by a lapse rate with an optional inversion.
#pragma once

#include "core/constants.h"

// Value of the nearest station whose value is at least -N (on equal distance the later
// station); missing when there is none.
double nearestStation(const double* xs, const double* ys, const double* vs, int count, double x,
                      double y, double nodataN, double missing);

struct LapseSettings {
    double lapseRate = 0;                         // below the inversion (or everywhere)
    double inversionHeight = constants::kNodata;  // not above -9998: no inversion
    double upperLapseRate = constants::kNodata;
    bool pType = false;  // a nearest value of exactly 0 stays 0
};

// Nearest valid station (on equal distance the earlier one) moved to elevation z.
double nearestStationLapse(const double* xs, const double* ys, const double* zs, const double* vs,
                           int count, double x, double y, double z, const LapseSettings& lapse,
                           double nodataN, double missing);
