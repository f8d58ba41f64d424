// tracer_ini_class reads "[substance_transport]": the number of tracers (at most nine
// solutes carried with the water) and one description line per tracer (tracerentry).
#pragma once

#include <string>
#include <vector>

#include "core/modelobject.h"
#include "core/modelsetup.h"
#include "core/tracerentry.h"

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
