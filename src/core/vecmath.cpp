// The vectorised passes of vecmath.h.
#include "core/vecmath.h"

namespace vecmath {

void exp(const double* x, double* y, int n) { expRow(x, y, n); }

void log(const double* x, double* y, int n) { logRow(x, y, n); }

}  // namespace vecmath
