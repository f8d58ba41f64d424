// FlowArrays: the routing's flow tables as the module owns them and hands them to every
// routing element: the flow of the step and of its sub-intervals per flow index, the
// translation rows of the channels, and the observed-discharge window.
#pragma once

#include <cstddef>

#include "routing/translationstore.h"

struct FlowArrays {
    int nsub = 0;            // subbasins: flow indices 1 .. nsub; nsub + n is inflow n
    int tracers = 0;         // rows 1 .. tracers hold concentrations
    int nsubint = 1;         // sub-intervals of a step
    double* step = nullptr;  // [tracer][flow index], rows of stepWidth
    std::size_t stepWidth = 0;
    double* subinterval = nullptr;  // [tracer][sub-interval 0 .. nsubint][flow index]
    std::size_t width = 0;          // flow indices per sub-interval row
    // [tracer][flow index] -> positions 0 .. m + nsubint (position 0 unused).
    TranslationStore* translation = nullptr;
    // Observed window rows 0 .. 20 (row 10 the current step), column 0 holds 0; null
    // when no observed table is open.
    double* const* observedWindow = nullptr;
    const int* columnMap = nullptr;  // observed column per subbasin position, 0 none
    int dischargeUnit = 0;           // 1: observed values are m3/s

    double& at(int t, int i) const { return step[static_cast<std::size_t>(t) * stepWidth + i]; }
    double& sub(int t, int k, int i) const {
        return subinterval[(static_cast<std::size_t>(t) * (nsubint + 1) + k) * width + i];
    }
    double* row(int t, int i) const { return translation->row(t, i); }
};
