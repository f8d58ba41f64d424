// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

namespace vecmath {

namespace {

// y[i] = f(x[i]) for i < n (y may be x) where fast(v) equals f(v) unless beyond(v) is all
// ones: values beyond are noted first and take one(v) after the fast pass over the row;
// rows with many of them take slow(x, y, n) instead.
template <typename Beyond, typename Fast, typename One, typename Slow>
void passNotingExceptions(const double* x, double* y, int n, Beyond beyond, Fast fast, One one,
                          Slow slow) {
    constexpr int kBlock = 32, kKept = 256;
    int keptAt[kKept];
    double kept[kKept];
    int count = 0;
    for (int b = 0; b < n && count <= kKept; b += kBlock) {
        const int m = n - b < kBlock ? n - b : kBlock;
        std::uint64_t any = 0;
#pragma omp simd reduction(| : any)
        for (int i = 0; i < m; ++i) any |= beyond(x[b + i]);
        if (any == 0) continue;
        for (int i = b; i < b + m; ++i)
            if (beyond(x[i]) != 0) {
                if (count == kKept) {
                    ++count;
                    break;
                }
                keptAt[count] = i;
                kept[count++] = x[i];
            }
    }
    if (count > kKept) {
        slow(x, y, n);
        return;
    }
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = fast(x[i]);
    for (int j = 0; j < count; ++j) y[keptAt[j]] = one(kept[j]);
}

}  // namespace

// Values within [-708, 708] (the usual case) take one factor and no limits.
void exp(const double* x, double* y, int n) {
    using namespace detail;
    passNotingExceptions(
        x, y, n, [](double v) { return lessMask(kOneFactorLimit, bitsOf(v) & ~kSign); },
        [](double v) { return expOneFactor(v); }, [](double v) { return vecmath::exp(v); },
        [](const double* a, double* b, int m) {
    // The limits in a loop of their own: GCC keeps a loop scalar where they are
    // followed by more arithmetic.
#pragma omp simd
            for (int i = 0; i < m; ++i) b[i] = clampExponent(a[i]);
#pragma omp simd
            for (int i = 0; i < m; ++i) b[i] = expLimited(b[i]);
        });
}

// Positive normal values (the usual case) take the logarithm without the special cases.
void log(const double* x, double* y, int n) {
    using namespace detail;
    passNotingExceptions(
        x, y, n, [](double v) { return notPositiveNormal(bitsOf(v)); },
        [](double v) { return logOfNormal(v, 0.0); }, [](double v) { return vecmath::log(v); },
        [](const double* a, double* b, int m) {
#pragma omp simd
            for (int i = 0; i < m; ++i) b[i] = vecmath::log(a[i]);
        });
}

}  // namespace vecmath
