// glaciershare: the glacierized and open cell sums of one subbasin; their ratio is the
// glacierized share through which the glacier runoff is routed.
#pragma once

struct glaciershare {
    unsigned char hasGlacier = 0;
    double glacierCells = 0;
    double openCells = 0;
};
