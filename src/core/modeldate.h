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
    // A number of the day, the same for each of its hours and another for each other day of
    // the years -9999 to 99999; -1 for a date outside them or outside the calendar's months
    // and days.
    constexpr int dayNumber() const {
        if (day < 1 || day > 31 || month < 1 || month > 12 || year < -9999 || year > 99999)
            return -1;
        return static_cast<int>(((year + 10000) * 13 + month) * 32 + day);
    }
    friend constexpr bool operator==(const ModelDate&, const ModelDate&) = default;
};
