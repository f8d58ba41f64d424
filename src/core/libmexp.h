// e^x with the bits of the C library's exp, several values at a time: on processors with
// AVX2 and FMA the library evaluates exp by a table of 2^(k/128) and a polynomial of degree
// 5 with fused multiply-adds; the same operations four lanes at a time give the same bits
// at a fraction of the calls' cost. Everywhere else (or where a start-up check finds the
// library's exp in another form) each value takes std::exp.
#pragma once

namespace libmexp {

// Whether exp below takes the four-lane form (the library's exp gives its bits on probe
// values that tell its forms apart).
bool fourLanes();

// y[i] = std::exp(x[i]) bit for bit for i < n; y may be x.
void exp(const double* x, double* y, int n);

}  // namespace libmexp
