// The factorial of the expression parser.
#include "overland/factorial.h"

#include <cmath>

#include "overland/error.h"

std::int32_t toInteger32(double v) {
    if (v >= -2147483648.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
    return INT32_MIN;
}

double factorial(double x) {
    const std::int32_t n = toInteger32(x);
    if (static_cast<double>(n) != x) throw Error(-1, 400, "factorial");
    double product = n;
    // Every factor is at least 2, so once the product is infinite it stays so: stopping
    // there gives the same result without up to 2^31 further steps.
    for (std::int64_t k = std::int64_t{n} - 1; k >= 2 && !std::isinf(product); --k)
        product *= static_cast<double>(k);
    return product == 0 ? 1 : product;
}
