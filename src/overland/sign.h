// The sign function of the expression parser.
#pragma once

// 1 when x is positive, -1 when negative, else 0 (also for NaN).
double sign(double x);
