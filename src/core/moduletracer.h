// moduletracer: the grids, statistics object and file names of one tracer inside one
// process module, and the small concentration formulas the modules apply per cell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/memoryhandling.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"

struct moduletracer {
    std::vector<zonerecord> zoneStore;  // records 0..zone count of the statistics
    zonerecord* zones = nullptr;        // zoneStore.data(), as the statistics object keeps it
    std::unique_ptr<zonalstatistic> statistics;  // storage concentration per zone
    std::string statisticsFileName;
    std::string gridFileName;  // file name of both grids
    int storagePosition = 0;   // grid-table position of the storage concentration
    int fluxPosition = 0;      // grid-table position of the outgoing flux concentration
    Matrix storageGrid = nullptr;
    Matrix fluxGrid = nullptr;
    // Share left after one step of this module (1 for a tracer that does not decay).
    // Each module keeps its own, computed with its own time interval.
    double decayFactor = 1;

    // Left to the modules that use them (null when absent).
    Matrix inputConcentration = nullptr;    // concentration in the module's water input
    Matrix siltingConcentration = nullptr;  // concentration in silting-up runoff
};

// The name the soil, overland and routing modules know the record by.
using tracerstate = moduletracer;

// Name "<path><first 3 of tracer><first 5 of section>.<first 3 of extension>".
std::string tracerFileName(const std::string& path, const std::string& tracerName,
                           const std::string& section, const std::string& extension);
// Share of a decaying tracer left after one step of timeInterval minutes.
double tracerDecayFactor(double timeInterval, double halfTimeDays);

// Concentration formulas; pure, safe in parallel loops.
inline double tracerMassOf(double concentration, double amount) { return concentration * amount; }
// Concentration of amount vA at cA mixed with amount vB at cB; 0 when nothing is mixed.
inline double mixedConcentration(double cA, double cB, double vA, double vB) {
    const double total = vA + vB;
    return total == 0 ? 0 : (cA * vA + cB * vB) / total;
}
// Concentration after the pure-water amount w leaves amount v at c; 0 when nothing remains.
inline double enrichedConcentration(double c, double v, double w) {
    const double left = v - w;
    return left == 0 ? 0 : c * v / left;
}
