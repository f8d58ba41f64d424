// Blend and gradient kernels of the interpolation methods.
#include "meteo/methodkernels.h"

double blendValue(double regressionPart, double idwPart, double idwFraction, double nodataN) {
    const bool r = regressionPart >= -nodataN, h = idwPart >= -nodataN;
    // With fraction 0.25, parts 4 and 8 give 0.75 * 4 + 0.25 * 8 = 5; a lone part is returned
    // unweighted.
    if (r && h) return (1 - idwFraction) * regressionPart + idwFraction * idwPart;
    if (r) return regressionPart;
    if (h) return idwPart;
    return -nodataN - 1;
}

double gradientValue(double residual, double gradient, double z, double nodataN) {
    if (residual >= -nodataN && gradient >= -nodataN) return residual + gradient * z;
    // For N = 9999 this is -10000, which fails the same validity test downstream.
    return -nodataN - 1;
}
