// statisticview: one entry of the application's external-coupling reference table,
// a view of the latest line of a statistics object (found by its description).
#pragma once

#include <string>

#include "core/modeldate.h"

struct statisticview {
    ModelDate lastDate;
    long valueCount = 0;
    double* lastValues = nullptr;  // shared with the statistics object, from index 1
    double* couplingSums = nullptr;
    double* areaShares = nullptr;
    std::string description;  // "<description>_submodel:<module name>"
    long* zoneCodes = nullptr;
    // Columns behind the zone columns that hold no zone value: the area total of a zone
    // statistic; none for routed discharge, whose every column is a subbasin.
    int totalColumns = 1;
};
