// tracer_ini_class reads "[substance_transport]": the number of tracers (at most nine
// solutes carried with the water) and one description line per tracer (tracerentry).
#pragma once

#include <string>
#include <vector>

#include "core/modelobject.h"
#include "core/modelsetup.h"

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

class tracer_ini_class : public modelobject {
  public:
    static constexpr int kMaxTracers = 9;

    // Reads the section from the control file of setup. status: 0 on success, else the
    // error code (103 for anything that is not a code); count and table are written only
    // on success (table null when count < 1). The table stays owned by this object.
    tracer_ini_class(int& status, const ModelSetup& setup, int& count, tracerentry*& table);

    void deleteModule() override;

    // Parses one tracer line into entry (tracer index i of count); fatal (56) on a bad line.
    void parseTracerLine(const std::string& line, int i, int count, tracerentry& entry);

    std::vector<tracerentry> entries;  // 0..count, entry 0 empty
};
