// tracerentry: one tracer of "[substance_transport]" (a solute carried with the water),
// as the reader fills it and the modules use it.
#pragma once

#include <string>

struct tracerentry {
    std::string name;     // exactly 3 characters, lower case, unique in the table
    int radioactive = 0;  // 1: the tracer decays
    int evaporating = 0;  // 1: the tracer leaves with evaporated water
    double min_conc = 0;
    double max_conc = 0;   // as written, whatever its unit
    double half_time = 0;  // days; -9999 for a tracer that does not decay
    double gwini = 0;      // initial concentration in groundwater
    double soilini = 0;    // initial concentration in the soil
    // Share left after one module step, as written by the last module that set up its
    // tracers; the modules use moduletracer::decayFactor, their own.
    double stepDecayFactor = 0;
    double routingDecayFactor = 0;  // the same for the discharge routing's internal step
    std::string path;               // directory and prefix of the tracer's output files
    std::string statext;            // extension of its statistics files
    std::string gridext;            // extension of its grid files
    int statcode = 0;               // statistics code of its concentration statistics
    int gridcode = 0;               // write code of its storage concentration grids
};
