// readSubbasinTable: the per-subbasin parameter table of a control-file section: a line
// of subbasin codes and one value line per parameter, where a subbasin that is not
// listed takes the values of the subbasin before it in code order.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/subbasinzones.h"
#include "core/zonerecord.h"

class diagstream;

// The texts a section shows when its table cannot be read.
struct SubbasinTableMessages {
    std::string section;                    // named after "for "
    std::string controlFileName;            // named with a code that is no subbasin
    std::string hint;                       // appended to every message
    std::vector<std::string> lineNames;     // one per value line, in line order
    std::vector<std::string> lineWhatEnds;  // after the section name, per line ("" if none)
    std::vector<std::string> lineHintEnds;  // appended after the hint, per line ("" if none)
};

// values[line][position 0..count]; codes[position] the zone code of every position;
// listedCodes[position] the code read for it, 0 where its values are carried forward.
struct SubbasinTable {
    std::vector<double> codes;
    std::vector<std::vector<double>> values;
    std::vector<int> listedCodes;
};

// Reads the codes line and messages.lineNames.size() value lines from file. A value that
// is read passes through convert(line, value) before it is stored; copies take the stored
// value of the position before. Every failure is logged and thrown as code 10.
SubbasinTable readSubbasinTable(std::FILE* file, diagstream& diag, const SubbasinZones& zones,
                                const SubbasinTableMessages& messages,
                                const std::function<double(int, double)>& convert);
