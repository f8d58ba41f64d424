// hruentry: one hydrologic response unit (its number, class key and master cell).
#pragma once

#include <string>

struct hruentry {
    int number = 0;
    std::string classKey;
    int row = 0;
    int col = 0;
};
