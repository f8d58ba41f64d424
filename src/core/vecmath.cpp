// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

namespace vecmath {

// The limits in a loop of their own: GCC keeps a loop scalar where they are followed by
// more arithmetic.
void exp(const double* x, double* y, int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = detail::clampExponent(x[i]);
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = detail::expLimited(y[i]);
}

void log(const double* x, double* y, int n) {
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = vecmath::log(x[i]);
}

}  // namespace vecmath
