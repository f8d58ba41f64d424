// SubbasinZones: the subbasins of a module, the ranked zones of the unsaturated zone's
// zone grid: zone table positions 1..count and the map from zone code to position.
#pragma once

#include "core/zonerecord.h"

struct SubbasinZones {
    zonerecord* table = nullptr;  // 0 .. count
    int* index = nullptr;         // zone code -> position, 0 .. maxCode
    int count = 0;
    int maxCode = 0;
};
