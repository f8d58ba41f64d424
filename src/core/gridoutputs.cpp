// Outputs by write code of modelobject: the grid itself at chosen times, sums and means
// over the run, a year, a month or a day, run minima and maxima, vegetation-period sums.
#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

#include "core/gridrecord.h"
#include "core/modelobject.h"

namespace {

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool isLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of the month; February by the Gregorian calendar of the given year.
long monthLength(const int* daysPerMonth, long year, long month) {
    // No day equals -1, so a month outside 1 to 12 never counts as ended. The table is indexed
    // from 1.
    if (month < 1 || month > 12) return -1;
    if (month == 2) return isLeapYear(year) ? 29 : 28;
    return daysPerMonth[month];
}

// The flags overlap: a year end is also a month end and a day end, while the run end is tested on
// its own and may fall within a day.
struct OutputTimes {
    bool dayEnd = false, monthEnd = false, yearEnd = false, runEnd = false;
};

// Directory part (up to and including the last "/") and the stem of a name base: the
// characters of the file part in front of its first "." (at most maxStem of them).
struct NameBase {
    std::string directory;
    std::string stem;
};

// Splits "out/temp.v1.grd" into "out/" and "temp"; a maxStem of 4 would cut "temperature.grd" to
// "temp" as well.
NameBase nameBase(const std::string& name, size_t maxStem = std::string::npos) {
    const size_t slash = name.rfind('/');
    NameBase base;
    std::string part;
    if (slash == std::string::npos) {
        part = name;
    } else {
        base.directory = name.substr(0, slash + 1);
        part = name.substr(slash + 1);
    }
    if (substringPosition(part, ".") == 0) part += '.';
    // The smaller of dot position and maxStem wins; a file part that starts with a dot leaves an
    // empty stem.
    base.stem = part.substr(0, std::min(part.find('.'), maxStem));
    return base;
}

// Everything from the first dot of the file part is replaced, not just the last extension:
// "out/temp.v1.grd" with ".sum" gives "out/temp.sum".
std::string withSuffix(const std::string& name, const std::string& suffix) {
    const NameBase base = nameBase(name);
    return base.directory + base.stem + suffix;
}

// The format may use up to four long conversions, taken in order; arguments it does not use are
// ignored. Text beyond 159 characters is cut off.
std::string formatted(const char* format, long a, long b = 0, long c = 0, long d = 0) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
    return buffer;
}

// Name of a sum or mean file for the tens digit (1..8) at the date.
std::string sumName(const std::string& base, int tens, const ModelDate& date) {
    // Digits 1 to 4 ask for sums and 5 to 8 for means; within each group the order is run, year,
    // month, day. Digit 7 in March 2024 gives (7 - 1) % 4 = 2, a monthly mean with the suffix
    // "_2403.mit".
    const bool mean = tens >= 5;
    const long yy = date.year % 100, mm = date.month, dd = date.day;
    switch ((tens - 1) % 4) {
        case 0:
            return withSuffix(base, mean ? ".mit" : ".sum");
        case 1:
            return withSuffix(base, formatted(mean ? "_%02ld00.mit" : "_%02ld00.sum", yy));
        case 2:
            return withSuffix(base,
                              formatted(mean ? "_%02ld%02ld.mit" : "_%02ld%02ld.sum", yy, mm));
        // Daily files carry the day and the kind in the extension: the sum of 5 March 2024 ends in
        // "_2403.05s".
        default:
            return withSuffix(
                base, formatted(mean ? "_%02ld%02ld.%02ldm" : "_%02ld%02ld.%02lds", yy, mm, dd));
    }
}

// Whether the period of the tens digit ends now.
bool sumPeriodEnds(int tens, const OutputTimes& t) {
    // Without this test digit 0 would give -1 % 4 = -1 and land in the day case.
    if (tens < 1 || tens > 8) return false;
    switch ((tens - 1) % 4) {
        case 0:
            return t.runEnd;
        case 1:
            return t.yearEnd;
        case 2:
            return t.monthEnd;
        default:
            return t.dayEnd;
    }
}

// Time-stamped name of base at the date; a repeated date gets a running count. The entry
// remembers the date for the next stamp.
std::string stampedName(gridrecord& g, const std::string& base, const ModelDate& date,
                        size_t maxStem = std::string::npos) {
    // On 5 March 2024 at hour 6 the stem "temp" becomes "temp_20240305.006"; a second stamp at the
    // same date appends "_001". Each call changes the entry's date and count, so call it only when
    // a file will be written.
    const long year = date.year, month = date.month, day = date.day, hour = date.hour;
    const NameBase parts = nameBase(base, maxStem);
    std::string name = parts.directory + parts.stem;
    if (g.lastStampDate == date) {
        ++g.sameDateCount;
        char count[32];
        std::snprintf(count, sizeof count, "_%.03ld", g.sameDateCount);
        name += formatted("_%04ld%02ld%02ld.%03ld", year, month, day, hour) + count;
    } else {
        g.sameDateCount = 0;
        name += formatted("_%04ld%02ld%02ld.%03ld", year, month, day, hour);
    }
    g.lastStampDate = date;
    return name;
}

// The cells of an entry's range that take part: inside the zone grid and, for a call
// limited to the own region, in this process's region.
struct CellScope {
    // A null zone lets no cell take part, whereas null regions switch the region test off.
    Matrix zone = nullptr;
    Matrix regions = nullptr;
    double nodata = 0;
    double process = 0;

    // The same test on one row, its grid rows taken once.
    struct Row {
        const double* zone;
        const double* regions;
        double nodata, process;
        bool takesPart(int col) const {
            // Zone values must lie strictly above nodata; the null test comes first so that a
            // missing zone row is never indexed.
            return zone && zone[col] > nodata && (!regions || regions[col] == process);
        }
        // takesPart for a row whose zone row is there (kZone) and whose region row is there
        // (kRegions) or not, without testing for them.
        template <bool kZone, bool kRegions>
        bool takesPartOf(int col) const {
            // The flags replace the null tests, so they must match the pointers of the row: a true
            // flag on a null row would be dereferenced.
            return kZone && zone[col] > nodata && (!kRegions || regions[col] == process);
        }
    };
    Row rowOf(long row) const {
        return {zone ? zone[row] : nullptr, regions ? regions[row] : nullptr, nodata, process};
    }
    bool takesPart(long row, int col) const { return rowOf(row).takesPart(col); }
};

}  // namespace

// Each call counts as one time step of the entry. The accumulators are updated first and written
// afterwards, so files due now include the current step. Every process accumulates and resets, but
// only process 0 writes.
void modelobject::writeGridOutputs(int position, int ownRegionOnly, bool intermediate) {
    if (position < 1 || position > 1000 || !gridTable) return;
    gridrecord& g = (*gridTable)[position];
    if (g.writeUnits == 0 && g.writeTens == 0 && g.writeMin == 0 && g.writeMax == 0 &&
        g.writeThousands == 0)
        return;
    if (!g.data) return;

    auto dataOf = [&](const char* internalName) {
        int found = findGrid(internalName, false);
        if (found == 0) found = getGridIndex(internalName);
        return (*gridTable)[found].data;
    };
    // The pointers are kept in the model once found; a null result is looked up again on the next
    // call.
    if (!mpiRegionsGrid) mpiRegionsGrid = dataOf("MPIRegions");
    if (!mpiHelperGrid) mpiHelperGrid = dataOf("MPIHelper");

    // This is the divisor for means. Intermediate calls count too, since they also add to the sum,
    // and the count returns to 0 only when a sum period closes.
    g.stepCount += 1;

    const ModelDate& date = currentDate;
    OutputTimes t;
    // With an hourShift of 1 the day ends at hour 23, with 0 at hour 24; a fractional shift is
    // truncated first. Month and year ends build on this flag.
    t.dayEnd = date.hour + static_cast<long>(hourShift) == 24;
    t.monthEnd = t.dayEnd && date.day == monthLength(daysPerMonth, date.year, date.month);
    t.yearEnd = t.dayEnd && date.day == 31 && date.month == 12;
    // At or past the end key counts, so a step that overshoots the end still triggers the final
    // output.
    t.runEnd = date.key() >= endKey;

    CellScope scope;
    scope.zone = (*gridTable)[1].data;
    scope.regions = ownRegionOnly ? mpiRegionsGrid : nullptr;
    scope.nodata = nodata;
    scope.process = processNumber;

    // Grid rows and columns count from 1, so the entry's range is clipped to 1..nrows.
    const long rowFirst = std::max<long>(g.firstRow, 1);
    const long rowLast = std::min<long>(g.lastRow, nrows);
    const double missing = nodata;
    // Runs cell(row, col, takesPart) over the valid columns of the entry's rows.
    auto overRange = [&](auto&& cell) {
#pragma omp parallel for schedule(runtime)
        // Rows are shared among threads, so the callable may change only its own cell. It is also
        // called for cells that do not take part and must check the flag itself.
        for (long row = rowFirst; row <= rowLast; ++row) {
            const ColumnRange range = validColumns[row];
            const int last = std::min(range.last, ncols);
            for (int col = std::max(range.first, 1); col <= last; ++col)
                cell(row, col, scope.takesPart(row, col));
        }
    };

    // A code whose accumulator grid is absent is simply inactive, which spares the loops below any
    // null test.
    const bool sums = g.writeTens != 0 && g.sumGrid;
    const bool minimum = g.writeMin == 1 && g.minGrid;
    const bool maximum = g.writeMax == 1 && g.maxGrid;
    // The accumulators read g.data, so a stack entry first needs its layer 1 copied there. A code
    // in writeUnits alone does not cause the copy.
    const bool copyStack =
        g.stack && g.stackCopyOff == 0 && (g.writeTens > 0 || g.writeMin > 0 || g.writeMax > 0);
    // On the first step minima and maxima take the cell's value whatever the grids held before.
    const bool first = g.accumulatorsStarted == 0;

    bool vegetation = g.writeThousands != 0 && g.vegPeriodGrid;
    // The three grids are looked up only while one is missing. The layer number comes from the
    // output name: "theta_Layer_3.grd" leads to "VegetationStart3", and a name without "_Layer_"
    // uses layer 1.
    if (vegetation && !(g.vegStartGrid && g.vegStopGrid && g.vegDurationGrid)) {
        std::string layer = "1";
        const size_t at = g.outname.find("_Layer_");
        if (at != std::string::npos) {
            const size_t begin = at + 7;
            const size_t dot = g.outname.find('.', begin);
            layer =
                g.outname.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
        }
        g.vegStartGrid = (*gridTable)[getGridIndex("VegetationStart" + layer)].data;
        g.vegStopGrid = (*gridTable)[getGridIndex("VegetationStop" + layer)].data;
        g.vegDurationGrid = (*gridTable)[getGridIndex("VegetationDuration" + layer)].data;
        // If a grid is still missing, the vegetation sum, its writing and its reset are all
        // skipped in this call.
        vegetation = g.vegStartGrid && g.vegStopGrid && g.vegDurationGrid;
    }

    // Accumulators: every step's work on the cells of a row, one accumulator after the
    // other (each cell's values depend on that cell alone).
    if (copyStack || sums || minimum || maximum || vegetation) {
        Matrix data = g.data, sum = g.sumGrid, mins = g.minGrid, maxs = g.maxGrid;
        Matrix3d stack = g.stack;
        Matrix veg = g.vegPeriodGrid, vegStart = g.vegStartGrid, vegStop = g.vegStopGrid;
        const int colEnd = ncols;
#pragma omp parallel for schedule(runtime)
        // The order within a row matters: the stack copy fills the data row that the sum, the
        // extremes and the vegetation sum then read.
        for (long row = rowFirst; row <= rowLast; ++row) {
            const ColumnRange range = validColumns[row];
            const int from = std::max(range.first, 1), to = std::min(range.last, colEnd);
            const CellScope::Row inRow = scope.rowOf(row);
            // The row's loops in one copy per pair of zone and region rows present.
            auto cells = [&](auto zoneThere, auto regionsThere) {
                // The flags arrive as types, so the choice is made once per row and the cell loops
                // carry no null tests.
                constexpr bool kZone = decltype(zoneThere)::value,
                               kRegions = decltype(regionsThere)::value;
                auto part = [&](int col) { return inRow.takesPartOf<kZone, kRegions>(col); };
                double* const dataRow = data[row];
                if (copyStack) {
                    double* const* stackRow = stack[row];
                    for (int col = from; col <= to; ++col)
                        if (part(col)) dataRow[col] = stackRow[col][1];
                }
                if (sums) {
                    double* const sumRow = sum[row];
                    // Cells that do not take part are set to nodata at every step, not just at the
                    // start.
                    for (int col = from; col <= to; ++col)
                        sumRow[col] = part(col) ? sumRow[col] + dataRow[col] : missing;
                }
                // Later steps replace a value only when strictly beyond it: a minimum fed 5, 3, 4
                // keeps 5, 3, 3. Cells outside the scope get nodata once, on the first step.
                auto extreme = [&](double* kept, auto beyond) {
                    for (int col = from; col <= to; ++col) {
                        if (part(col)) {
                            const double v = dataRow[col];
                            if (first || beyond(v, kept[col])) kept[col] = v;
                        } else if (first) {
                            kept[col] = missing;
                        }
                    }
                };
                if (minimum) extreme(mins[row], [](double v, double m) { return v < m; });
                if (maximum) extreme(maxs[row], [](double v, double m) { return v > m; });
                if (vegetation) {
                    double* const vegRow = veg[row];
                    const double *startRow = vegStart[row], *stopRow = vegStop[row];
                    for (int col = from; col <= to; ++col) {
                        const double v = dataRow[col];
                        // A value is added only while the start grid is at or above 0 and the stop
                        // grid at or below 0; nodata values are left out.
                        if (part(col) && startRow[col] >= 0 && stopRow[col] <= 0 && v != missing)
                            vegRow[col] += v;
                    }
                }
            };
            // Picks the copy whose flags fit the pointers of this row. Without a zone row no cell
            // takes part, whatever the region row says.
            if (!inRow.zone)
                cells(std::false_type{}, std::false_type{});
            else if (inRow.regions)
                cells(std::true_type{}, std::true_type{});
            else
                cells(std::true_type{}, std::false_type{});
        }
    }
    // Set after the loop, because all rows must see the same first-step state.
    g.accumulatorsStarted = 1;

    const bool writer = processNumber == 0;
    const bool ascii = writeAsciiGrids != 0, doubles = writeDoubleGrids != 0;

    // The write request is used up here on every process, and it is served before the reset below,
    // which would otherwise clear the sums before they reach the file.
    if (vegetation && g.vegPeriodWrite == 1) {
        g.vegPeriodWrite = 0;
        const bool mean = g.writeThousands == 2;
        if (mean) {
            // The division happens in place, so the grid holds means rather than sums until a
            // reset is requested.
            Matrix veg = g.vegPeriodGrid, duration = g.vegDurationGrid;
            // A period of no days has no mean.
            overRange([&](long row, int col, bool part) {
                if (!part) return;
                const double days = duration[row][col];
                veg[row][col] = days == 0 ? missing : veg[row][col] / days;
            });
        }
        if (writer) {
            const std::string suffix =
                formatted(mean ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum", date.year % 100);
            writeGridMasked(withSuffix(g.vegPeriodFileName, suffix), g.vegPeriodGrid, ascii,
                            doubles);
        }
    }
    if (vegetation && g.vegPeriodReset == 1) {
        Matrix veg = g.vegPeriodGrid;
        overRange([&](long row, int col, bool part) { veg[row][col] = part ? 0 : missing; });
        g.vegPeriodReset = 0;
    }

    // The grid itself.
    if (writer) {
        std::string outputName;
        bool stamped = false;
        // Each case either sets a plain name or asks for a stamp; if neither happens, nothing is
        // due. Codes 1, 2 and 8 write at every step, 3 at the run end, 4 and 5 at day ends, 6 at
        // month ends and 7 at year ends.
        switch (g.writeUnits) {
            case 1:
                outputName = g.outname;
                break;
            case 2:
                stamped = true;
                break;
            case 3:
                if (t.runEnd) outputName = g.outname;
                break;
            case 4:
                if (t.dayEnd) outputName = g.outname;
                break;
            case 5:
                stamped = t.dayEnd;
                break;
            case 6:
                stamped = t.monthEnd;
                break;
            case 7:
                stamped = t.yearEnd;
                break;
            case 8:
                outputName = g.outname + ".filled";
                break;
            default:
                break;
        }
        if (stamped) outputName = stampedName(g, g.outname, date);
        if (!outputName.empty()) {
            writeGrid(outputName, g.data, ascii, doubles);
            // Codes 1, 3 and 4 have just written the plain name; the others add it at the run end,
            // provided their own file was due at this step.
            const bool again = g.writeUnits == 2 || (g.writeUnits >= 5 && g.writeUnits <= 8);
            if (again && t.runEnd) writeGrid(g.outname, g.data, ascii, doubles);
        }
    }

    // Intermediate calls have accumulated and written the grid, but closing a sum period and
    // writing the run extremes is left to a full call.
    if (intermediate) return;

    if (t.runEnd && writer) {
        if (minimum) writeGridMasked(withSuffix(g.minFileName, ".min"), g.minGrid, ascii, doubles);
        if (maximum) writeGridMasked(withSuffix(g.maxFileName, ".max"), g.maxGrid, ascii, doubles);
    }

    // Closing a period runs in a fixed order: divide for a mean, write, then clear. Clearing any
    // earlier would lose the result.
    if (sums && sumPeriodEnds(g.writeTens, t)) {
        Matrix sum = g.sumGrid;
        if (g.writeTens >= 5) {
            // The count is at least 1 here because this call has already raised it. A sum of 48
            // over 24 steps becomes a mean of 2.
            const double steps = g.stepCount;
            overRange([&](long row, int col, bool part) {
                if (part) sum[row][col] /= steps;
            });
        }
        if (writer) writeGridMasked(sumName(g.sumFileName, g.writeTens, date), sum, ascii, doubles);
        // Count and sums restart together on every process, so the next mean divides by its own
        // steps only. Cells outside the scope keep their nodata.
        g.stepCount = 0;
        overRange([&](long row, int col, bool part) {
            if (part) sum[row][col] = 0;
        });
    }
}

// Writes the whole stack and keeps no sums or extremes. Only the units code decides when, so an
// entry with just a tens code passes the first test and leaves through the default case.
void modelobject::writeStackOutputs(int position) {
    if (position < 1 || position > 1000 || !gridTable) return;
    gridrecord& g = (*gridTable)[position];
    if (g.writeUnits == 0 && g.writeTens == 0) return;
    if (!g.stack || processNumber != 0) return;

    const ModelDate& date = currentDate;
    const bool dayEnd = date.hour + static_cast<long>(hourShift) == 24;
    const bool runEnd = date.key() >= endKey;

    bool due = false, stamped = false;
    switch (g.writeUnits) {
        case 1:
            due = true;
            break;
        case 2:
            due = stamped = true;
            break;
        case 3:
            due = runEnd;
            break;
        case 4:
            due = dayEnd;
            break;
        case 5:
            due = stamped = dayEnd;
            break;
        default:
            return;
    }
    if (!due) return;
    const bool ascii = writeAsciiGrids != 0, doubles = writeDoubleGrids != 0;
    // Stamped names keep at most 4 characters of the stem: "temperature.stk" gives
    // "temp_20240305.006". The stamp uses the same date and count of the entry as the grid output
    // does.
    const std::string outputName = stamped ? stampedName(g, g.fileName, date, 4) : g.fileName;
    writeStack(outputName, g.stack, g.layers, ascii, doubles);
    // A stamped series also leaves its last state under the plain name; unstamped codes have
    // already written that file.
    if (stamped && runEnd) writeStack(g.fileName, g.stack, g.layers, ascii, doubles);
}
