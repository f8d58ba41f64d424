// EvapotranspirationParameters: the settings of the "[evapotranspiration]" section.
#pragma once

#include <string>

// A file name with its statistics code (below 1001: no file).
struct StatisticsFile {
    std::string name;
    int code = 0;
};

struct EvapotranspirationParameters {
    int etMethod = 1;  // 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude
    // Monthly factors at 1..12; entry 0 repeats December, entry 13 January.
    double hamonFactors[14] = {0};
    double haudeFactors[14] = {0};
    double coastFactor = 0;

    // Grid file names (layer 0 for the per-layer kinds), write codes and statistics.
    std::string etpGridName, etrGridName, eipGridName;
    int etpWriteCode = 0, etrWriteCode = 0, eipWriteCode = 0;
    StatisticsFile etpStatistics, etrStatistics, eipStatistics;
    std::string potentialEvaporationName, realEvaporationName, snowEvaporationName;
    int potentialEvaporationWriteCode = 0, realEvaporationWriteCode = 0,
        snowEvaporationWriteCode = 0;
    StatisticsFile potentialEvaporationStatistics, realEvaporationStatistics,
        snowEvaporationStatistics;
    StatisticsFile radiationStatistics;
    StatisticsFile cloudinessStatistics{"cloudiness", 0};

    double radiationCoefficients[4] = {0};  // a0..a3; a0 the diffuse fraction
    double sunshineCoefficients[4] = {0};   // CS0..CS3
    double sunshineThreshold = 0;
    double transmissivityMean = 0, transmissivityAmplitude = 0;
    double amplitudeElevationScale = 0;  // m
    // Day-night temperature amplitudes in K at 1..12; entry 0 December, 13 January.
    double monthlyAmplitudes[14] = {0};
    double dayAmplitudeFraction = 0, nightAmplitudeFraction = 1;
    double annualVariability = 0;
};
