// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

namespace vecmath {

void exp(const double* x, double* y, int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = vecmath::exp(x[i]);
}

void log(const double* x, double* y, int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = vecmath::log(x[i]);
}

}  // namespace vecmath
