// The sign function of the expression parser.
#include "overland/sign.h"

double sign(double x) {
    if (x > 0) return 1;
    if (x < 0) return -1;
    return 0;
}
