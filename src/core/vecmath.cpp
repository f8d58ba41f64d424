// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

namespace vecmath {

// Rows whose values all lie within [-708, 708] (the usual case) take one pass without the
// limits; the others first limit in a loop of their own (GCC keeps a loop scalar where they
// are followed by more arithmetic). A NaN takes the second way.
void exp(const double* x, double* y, int n) {
    using namespace detail;
    std::uint64_t outside = 0;
#pragma omp simd reduction(| : outside)
    for (int i = 0; i < n; ++i) outside |= lessMask(kOneFactorLimit, bitsOf(x[i]) & ~kSign);
    if (outside == 0) {
#pragma omp simd
        for (int i = 0; i < n; ++i) y[i] = expOneFactor(x[i]);
        return;
    }
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = clampExponent(x[i]);
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = expLimited(y[i]);
}

// Rows of positive normal values (the usual case) take the logarithm without the special
// cases.
void log(const double* x, double* y, int n) {
    using namespace detail;
    std::uint64_t outside = 0;
#pragma omp simd reduction(| : outside)
    for (int i = 0; i < n; ++i) outside |= notPositiveNormal(bitsOf(x[i]));
    if (outside == 0) {
#pragma omp simd
        for (int i = 0; i < n; ++i) y[i] = logOfNormal(x[i], 0.0);
        return;
    }
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = vecmath::log(x[i]);
}

}  // namespace vecmath
