// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

namespace vecmath {

bool processorHasAvx2() {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void exp(const double* x, double* y, int n) { expRow(x, y, n); }

void log(const double* x, double* y, int n) { logRow(x, y, n); }

}  // namespace vecmath
