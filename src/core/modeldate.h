// ModelDate: a date of the model calendar to the hour, in place of four longs whose order
// (hour first or year first) each user had to remember.
#pragma once

#include "core/constants.h"

struct ModelDate {
    long hour = 0, day = 0, month = 0, year = 0;

    // Every part set to one value: -1 before the first coupling interval, the nodata marker
    // for a step without meteorological input.
    static constexpr ModelDate all(long value) { return {value, value, value, value}; }
    // The date key: comparing keys compares dates.
    constexpr long key() const { return constants::dateKey(year, month, day, hour); }
    friend constexpr bool operator==(const ModelDate&, const ModelDate&) = default;
};
