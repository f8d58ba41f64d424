// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vecmath {

#if defined(__GNUC__) && defined(__x86_64__)

Lanes processorLanes() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return Lanes::eight;
    return __builtin_cpu_supports("avx2") ? Lanes::four : Lanes::two;
}

namespace {

// The square roots by instruction, which sets no errno (std::sqrt keeps a loop scalar for
// it); negative values give the NaN that std::sqrt gives.
__attribute__((target("avx512f"))) void sqrtEight(const double* x, double* y, int n) {
    int i = 0;
    // The masked form, all lanes taken: the plain one draws a false warning from GCC 12.
    for (; i + 8 <= n; i += 8) {
        const __m512d v = _mm512_loadu_pd(x + i);
        _mm512_storeu_pd(y + i, _mm512_mask_sqrt_pd(v, 0xff, v));
    }
    for (; i < n; ++i) _mm_store_sd(y + i, _mm_sqrt_pd(_mm_load_sd(x + i)));
}

__attribute__((target("avx2"))) void sqrtFour(const double* x, double* y, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, _mm256_sqrt_pd(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i) _mm_store_sd(y + i, _mm_sqrt_pd(_mm_load_sd(x + i)));
}

void sqrtTwo(const double* x, double* y, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(y + i, _mm_sqrt_pd(_mm_loadu_pd(x + i)));
    for (; i < n; ++i) _mm_store_sd(y + i, _mm_sqrt_pd(_mm_load_sd(x + i)));
}

const Lanes kProcessorLanes = processorLanes();

}  // namespace

void sqrt(const double* x, double* y, int n) {
    switch (kProcessorLanes) {
        case Lanes::eight:
            sqrtEight(x, y, n);
            break;
        case Lanes::four:
            sqrtFour(x, y, n);
            break;
        default:
            sqrtTwo(x, y, n);
    }
}

#else

Lanes processorLanes() { return Lanes::two; }

void sqrt(const double* x, double* y, int n) {
    for (int i = 0; i < n; ++i) y[i] = std::sqrt(x[i]);
}

#endif

void exp(const double* x, double* y, int n) { expRow(x, y, n); }

void log(const double* x, double* y, int n) { logRow(x, y, n); }

}  // namespace vecmath
