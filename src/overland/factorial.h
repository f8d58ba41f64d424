// The factorial of the expression parser, and its conversion of doubles to integers.
#pragma once

#include <cstdint>

// v as a 32-bit integer: truncated toward zero when -2147483648 <= v < 2147483648,
// -2147483648 for every other value (NaN and infinities included).
std::int32_t toInteger32(double v);

// n! in doubles for an integer n (n itself when n < 3, 1 for 0); raises Error 400
// (column -1, detail "factorial") when x is not a 32-bit integer.
double factorial(double x);
