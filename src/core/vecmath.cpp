// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

#include <bit>
#include <cmath>
#include <cstdint>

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

constexpr int kLine = 8;  // doubles per cache line

bool lineStart(const double* at) { return (reinterpret_cast<std::uintptr_t>(at) & 63) == 0; }

// to[i] = from[i] for i from `at` to end - 1 where the mask takes i, one by one.
inline void storeEach(const Store& out, int at, int end) {
    for (int i = at; i < end; ++i)
        if (!out.mask || out.mask[i]) out.to[i] = out.from[i];
}

// The values before the first cache line of `to` that starts inside 0..n-1, one by one;
// returns that line's index (n where none starts there).
inline int storeHead(const Store& out, int n) {
    int head = 0;
    while (head < n && !lineStart(out.to + head)) ++head;
    storeEach(out, 0, head);
    return head;
}

void storeWhereTwo(const Store* outputs, int count, int n) {
    for (int o = 0; o < count; ++o) storeEach(outputs[o], 0, n);
}

// The whole lines of `to` inside 0..n-1 that every mask value takes by streaming stores,
// every other value by a masked store.
__attribute__((target("avx512f"))) void storeWhereEight(const Store* outputs, int count, int n) {
    for (int o = 0; o < count; ++o) {
        const Store& out = outputs[o];
        int i = storeHead(out, n);
        for (; i + kLine <= n; i += kLine) {
            const __m512d v = _mm512_loadu_pd(out.from + i);
            if (out.mask) {
                const __m512i m = _mm512_loadu_si512(out.mask + i);
                const __mmask8 taken = _mm512_test_epi64_mask(m, m);
                if (taken != 0xff) {
                    _mm512_mask_storeu_pd(out.to + i, taken, v);
                    continue;
                }
            }
            _mm512_stream_pd(out.to + i, v);
        }
        storeEach(out, i, n);
    }
}

__attribute__((target("avx2"))) void storeWhereFour(const Store* outputs, int count, int n) {
    for (int o = 0; o < count; ++o) {
        const Store& out = outputs[o];
        int i = storeHead(out, n);
        for (; i + kLine <= n; i += kLine) {
            const __m256d low = _mm256_loadu_pd(out.from + i);
            const __m256d high = _mm256_loadu_pd(out.from + i + 4);
            if (out.mask) {
                const __m256i ml =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out.mask + i));
                const __m256i mh =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out.mask + i + 4));
                const __m256i both = _mm256_and_si256(ml, mh);
                if (!_mm256_testc_si256(both, _mm256_set1_epi64x(-1))) {
                    // A line taken in part gets its taken values by streaming stores one by
                    // one: a masked vector store reads the line from memory first, which
                    // some processors do slowly.
                    for (int j = i; j < i + kLine; ++j)
                        if (out.mask[j])
                            _mm_stream_si64(reinterpret_cast<long long*>(out.to + j),
                                            std::bit_cast<long long>(out.from[j]));
                    continue;
                }
            }
            _mm256_stream_pd(out.to + i, low);
            _mm256_stream_pd(out.to + i + 4, high);
        }
        storeEach(out, i, n);
    }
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

void storeWhere(Lanes lanes, const Store* outputs, int count, int n) {
    switch (lanes) {
        case Lanes::eight:
            storeWhereEight(outputs, count, n);
            break;
        case Lanes::four:
            storeWhereFour(outputs, count, n);
            break;
        default:
            storeWhereTwo(outputs, count, n);
    }
}

void storeFence() { _mm_sfence(); }

#else

Lanes processorLanes() { return Lanes::two; }

void sqrt(const double* x, double* y, int n) {
    for (int i = 0; i < n; ++i) y[i] = std::sqrt(x[i]);
}

void storeWhere(Lanes, const Store* outputs, int count, int n) {
    for (int o = 0; o < count; ++o)
        for (int i = 0; i < n; ++i)
            if (!outputs[o].mask || outputs[o].mask[i]) outputs[o].to[i] = outputs[o].from[i];
}

void storeFence() {}

#endif

void exp(const double* x, double* y, int n) { expRow(x, y, n); }

void log(const double* x, double* y, int n) { logRow(x, y, n); }

}  // namespace vecmath
