// SnowParameters: the settings of the "[snow_model]" section.
#pragma once

#include <string>

struct SnowParameters {
    int method = 0;  // 1..14
    double transzone = 0, T0R = 0, T0 = 0, CWH = 0, CRFR = 0, C0 = 0, C1 = 0, C2 = 0, z0 = 0;
    double RMFMIN = 0, RMFMAX = 0, ALBsnow_min = 0, ALBsnow_max = 0;
    double maxDepositionSlope = 55, maxDepositionFactor = 1, minSlideSlope = 30,
           slideMassFrac = 0.01, LWINcorr = 1, LWOUTcorr = 1;
};

// One output of the module: grid file and write code, statistics file and code.
struct SnowOutput {
    std::string gridName;
    int writeCode = 0;
    std::string statisticsName;
    int statisticsCode = 0;
};
