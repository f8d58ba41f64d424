// Inverse-distance weighting of station values at one point, plain or with the
// distances along the rotated x axis shortened by the anisotropy ratio.
#pragma once

// How the weight of a station is computed: floor(1000 * weight) of 2000 squares the
// distances (no square root, compared with a squared maximum distance), 1000 uses
// 1 / d, any other code the power d^-weight.
struct IdwSettings {
    int weightCode = 2000;
    double weight = 2;
    double maxDistance = 1e300;  // squared for weight code 2000
    double missing = -10000;     // -N-1
    double nodataN = 9999;       // a value below -N is missing
};

int idwWeightCode(double weight);

// Stations 0..count-1 at (xs, ys) with values vs; xScale multiplies the x distances
// (the anisotropy ratio b/a, 1 for the plain kernel).
double inverseDistance(const double* xs, const double* ys, const double* vs, int count, double x,
                       double y, double xScale, const IdwSettings& settings);

// The same for the cells first..last of one grid row at (px[c], py[c]) into out[c], with
// the stations' sums added in station order, so that every cell gets exactly the value
// of inverseDistance.
void inverseDistanceRow(const double* xs, const double* ys, const double* vs, int count,
                        const double* px, const double* py, int first, int last, double xScale,
                        const IdwSettings& settings, double* out);
