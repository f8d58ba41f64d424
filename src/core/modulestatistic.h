// ModuleStatistic: one statistics file of a process module with the zone records it sums
// into (a copy of the module's zone table with cleared sums, which the file keeps a
// pointer to).
#pragma once

#include <memory>
#include <vector>

#include "core/zonalstatistic.h"
#include "core/zonerecord.h"

struct ModuleStatistic {
    std::vector<zonerecord> zones;  // 0..zone count
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> file;
};
