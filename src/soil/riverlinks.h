// The check that every river link of the grid "river_links" names a subbasin.
#pragma once

#include "core/memoryhandling.h"
#include "core/modelsetup.h"

class diagstream;

namespace soilcolumn {

// Every valid cell's link whose integer part is above 0 must be a subbasin code:
// 1 <= code <= maxZoneCode and zoneIndex[code] >= 1. Otherwise logs the invalid-link
// entry and throws 199.
void checkRiverLinks(Matrix links, int firstRow, int lastRow, const ColumnRange* columns,
                     double nodata, const int* zoneIndex, int maxZoneCode, diagstream& diag);

// Logs the invalid-link entry for code and throws 199.
[[noreturn]] void invalidRiverLink(long code, diagstream& diag);

}  // namespace soilcolumn
