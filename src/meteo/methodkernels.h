// Per-cell kernels that combine the results of other kernels: the blend of regression
// and inverse distance (methods 3 and 11), residual plus gradient times elevation
// (methods 6 and 8), and the scaling and limits every method's result goes through.
// A value below -N is missing.
#pragma once

// (1 - f) r + f h when both parts are valid, else the valid one, else missing.
double blendValue(double regressionPart, double idwPart, double idwFraction, double nodataN);

// residual + gradient z; missing unless both parts are valid, since neither alone is
// an estimate of the variable.
double gradientValue(double residual, double gradient, double z, double nodataN);

struct ValueLimits {
    double scale = 1;
    double lower = -1e300, lowerReplacement = 0;
    double upper = 1e300, upperReplacement = 0;
};

// v scaled, then replaced when below the lower or above the upper limit.
inline double scaledAndLimited(double v, const ValueLimits& l) {
    v *= l.scale;
    if (v < l.lower) return l.lowerReplacement;
    if (v > l.upper) return l.upperReplacement;
    return v;
}
