// landuseentry lookups: the value of a time-variable parameter for one day, cell,
// vegetation layer and altitude, by fix points shifted by altitude and start day, by
// per-cell sample days (dynamic phenology) or by monthly values (one-line form).
#include <cmath>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "tables/landuseentry.h"

namespace {

// Element 0 is December again, so monthlyRule can take the length of the month before January
// without a special case. February is the common-year 28 here; monthlyRule replaces it by its
// argument.
constexpr int kCommonMonthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr bool isGregorianLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Monthly rule: twelve values at day 15 of their months, v[0] December of the
// previous year and v[13] January of the next; february is the length of February.
double monthlyRule(const std::vector<double>& v, int day, int month, int february) {
    auto length = [february](int m) { return m == 2 ? february : kCommonMonthLengths[m]; };
    int j, x, L;
    // From day 15 on, the day lies between this month's value and the next one's. On 20 March, j =
    // 3, x = 20 and L = 31, giving v[3] * 26/31 + v[4] * 5/31.
    if (day >= 15) {
        j = month;
        x = day;
        L = length(month);
    } else {
        // Before day 15 the left value is that of the month before, and x counts on from that
        // month's start. On 5 January, j = 0, L = 31 and x = 36, giving v[0] * 10/31 + v[1] *
        // 21/31.
        j = month - 1;
        L = length(month - 1);
        x = day + L;
    }
    return v[j] * (L + 15 - x) / L + v[j + 1] * static_cast<double>(x - 15) / L;
}

}  // namespace

// Start day of the cell for shiftedDay, cut to a whole day. The -1 returned without dynamic
// phenology is not used there; with dynamic phenology but no grid it acts as a start that has not
// happened, since findFixpointInterval stops at negative days.
int landuseentry::cellStartDay(int layer, int row, int col) const {
    if (isDynamic() && tStartGrid != nullptr) return static_cast<int>(tStartGrid[layer][row][col]);
    return -1;
}

int landuseentry::shiftedDay(diagstream* diag, int i, int startDay, double altitude) const {
    int day;
    const char* what;
    if (isDynamic() && i == tStartIndex) {
        day = startDay;
        // The start fix point is the start day itself; its table day and altitude shift are
        // ignored.
        what = "dynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of ";
    } else if (isDynamic() && i == tStartIndex + 1) {
        // For the fix point after the start, JulDays holds a length in days and not a date: a
        // start on day 110 and an entry of 30 give day 140.
        day = startDay + JulDays[i];
        what = "dynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of ";
    } else {
        // AltDep is a shift in days per metre above 400 m. With table day 110 and AltDep 0.025,
        // 800 m gives day 120. The cast drops the fraction towards zero, so 500 m shifts by 2 days
        // and 300 m by -2.
        day = JulDays[i] + static_cast<int>((altitude - 400) * AltDep[i]);
        what = "altitude correction resulted in a Julian day of ";
    }
    // -1 has to pass, because cellStartDay may hand it in as the start day.
    if (day < -1 || day > 366) {
        if (diag) {
#pragma omp critical(korvo_diagnostics)
            *diag << "FATAL: \n---ERROR--\n"
                  << what << day << " for fix point " << i
                  << " (JD should be between 1 and 366)[end-entry]";
        }
        // Thrown after the critical section has ended, because an exception may not leave an
        // OpenMP critical block.
        throwCode(errorcode::kFixPointDay);
    }
    return day;
}

bool landuseentry::lookupDependsOnCell() const {
    if (usesSampleDays() || isDynamic()) return true;
    // A short AltDep is answered with true, the cautious result, and keeps the loop below inside
    // the vector.
    if (AltDep.size() < static_cast<std::size_t>(fixpointCount + 1)) return true;
    for (int i = 1; i <= fixpointCount; ++i)
        if (AltDep[i] != 0) return true;
    return false;
}

// The caller's buffer must hold fixpointCount + 1 elements. With no fix points nothing is written,
// not even element 0.
void landuseentry::computeShiftedFixpoints(diagstream* diag, int startDay, double altitude,
                                           int* shiftedDays) const {
    const int n = fixpointCount;
    for (int i = 1; i <= n; ++i) shiftedDays[i] = shiftedDay(diag, i, startDay, altitude);
    // Element 0 is the last fix point moved to the previous year, taken from its table day without
    // the altitude shift: 350 becomes -16. findFixpointInterval uses the same left end.
    if (n >= 1) shiftedDays[0] = JulDays[n] - 366;
}

int landuseentry::findFixpointInterval(diagstream* diag, int doy, int startDay, double altitude,
                                       int* lower, int* upper) const {
    // The shifted days are computed one by one (every fix point is checked on every
    // call); only the two ends of the interval are kept, so no buffer is needed.
    const int n = fixpointCount;
    const int day0 = n >= 1 ? JulDays[n] - 366 : 0;
    int found = 0, lo = day0, hi = day0, first = day0, previous = day0;
    for (int i = 1; i <= n; ++i) {
        const int d = shiftedDay(diag, i, startDay, altitude);
        if (i == 1) first = d;
        // The first fix point on or after the day ends the interval, so a day equal to a fix point
        // belongs to the interval before it. A negative day also ends the search. With fix points
        // 15, 105, 250 and 350, day 120 gives index 3 with ends 105 and 250. The loop still runs
        // on, so that a later fix point out of range is reported whatever the day.
        if (found == 0 && (d >= doy || d < 0)) {
            found = i;
            lo = previous;
            hi = d;
        }
        previous = d;
    }
    if (found == 0) {
        // After the last fix point: the caller wraps to the interval of fix point 1.
        found = n < 1 ? 1 : n + 1;
        // The ends returned are those of the interval across the new year, on the scale of the
        // coming year: with the fix points above, day 360 gets -16 and 15. The caller must
        // therefore subtract 366 from its day before interpolating.
        lo = day0;
        hi = first;
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    return found;
}

double landuseentry::monthlyByDay(const std::vector<double>& v, int doy) const {
    // Negative days are refused before the reduction below, as the remainder of a negative number
    // would stay negative.
    if (doy < 0) throwCode(errorcode::kNegativeDayOfYear);
    // Day 366 becomes day 1 and is read as 1 January; day 365 is kept. A multiple such as 730
    // leaves 0, which the next line lifts to 1.
    if (doy > 365) doy %= 365;
    if (doy == 0) doy = 1;
    int month = 1;
    while (month < 12 && doy > kCommonMonthLengths[month]) doy -= kCommonMonthLengths[month++];
    // February has 28 days here in every year, since a day number alone doesn't tell a leap year.
    // Day 60 is therefore 1 March: 60 - 31 - 28 = 1.
    return monthlyRule(v, doy, month, 28);
}

double landuseentry::monthlyByDate(const std::vector<double>& v, int day, int month,
                                   int year) const {
    // The month indexes both the lengths and the values, so it is checked before use; the day is
    // not checked.
    if (month < 1 || month > 12) throwCode(errorcode::kMonth);
    return monthlyRule(v, day, month, isGregorianLeapYear(year) ? 29 : 28);
}

// Common path of the fix-point parameters. It finds the interval [i - 1, i] that holds the day and
// interpolates between the values at its ends; element 0 of v is the value at the left end of the
// first interval.
double landuseentry::lookupByDay(diagstream* diag, const std::vector<double>& v, int doy, int layer,
                                 int row, int col, double altitude) const {
    const int n = fixpointCount;
    // A class without fix points, or a parameter with too few values, gives 0 and not an error.
    if (n < 1 || v.size() < static_cast<std::size_t>(n + 1)) return 0.0;
    if (usesSampleDays()) {
        const double* S = sampleDays[layer][row][col];
        int k;
        // A sample day of 0 or less counts as not yet reached. Unlike in findFixpointInterval, a
        // day equal to a sample day already belongs to the next interval.
        if (doy < S[1] || n <= 1 || S[1] <= 0) {
            k = 1;
        } else {
            // k stays n when all sample days up to n have been reached. With sample days 100, 130
            // and 0, day 120 gives k = 2 and day 140 gives k = 3.
            k = n;
            for (int j = 2; j <= n; ++j)
                if (doy < S[j] || S[j] <= 0) {
                    k = j;
                    break;
                }
        }
        // Here progress is measured by the cell's forcing sum instead of the day, with S[0] as the
        // sum at the left end. For S[0] = 100, a threshold of 300 and a sum of 150, the result is
        // 0.75 v[k-1] + 0.25 v[k]. Method 5 with sample days needs ForcingThreshold filled up to
        // n.
        if (method == 5 && ForcingThreshold[k] > 0 && forcingSumGrid != nullptr)
            return interpolateTwoPoints(S[0], v[k - 1], ForcingThreshold[k], v[k],
                                        forcingSumGrid[layer][row][col]);
        return interpolateTwoPoints(S[k - 1], v[k - 1], S[k], v[k], doy);
    }
    int lo = 0, hi = 0;
    int i = findFixpointInterval(diag, doy, cellStartDay(layer, row, col), altitude, &lo, &hi);
    double x = doy;
    // After the last fix point the day moves to the scale of the ends returned: day 360 becomes -6
    // and, between -16 and 15, weighs v[0] by 21/31 and v[1] by 10/31.
    if (i > n) {
        i = 1;
        x = doy - 366;
    }
    // Until the start day is reached the value stays at that of the fix point before it, instead
    // of drifting towards the start value. The test follows the wrap so that it also holds when
    // the start is fix point 1.
    if (isDynamic() && i == tStartIndex) return v[i - 1];
    return interpolateTwoPoints(lo, v[i - 1], hi, v[i], x);
}

double landuseentry::getRscForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                        double altitude) const {
    // Only the three resistances rsc, rs_interception and rs_evaporation have this monthly branch;
    // the other parameters go through the fix points whatever the method.
    if (method == 1) return monthlyByDay(rsc, doy);
    return lookupByDay(diag, rsc, doy, layer, row, col, altitude);
}

double landuseentry::getRsInterceptionForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                                   int col, double altitude) const {
    if (method == 1) return monthlyByDay(rs_interception, doy);
    return lookupByDay(diag, rs_interception, doy, layer, row, col, altitude);
}

double landuseentry::getRsEvaporationForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                                  int col, double altitude) const {
    if (method == 1) return monthlyByDay(rs_evaporation, doy);
    return lookupByDay(diag, rs_evaporation, doy, layer, row, col, altitude);
}

double landuseentry::getZ0ForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                       double altitude) const {
    return lookupByDay(diag, Z0, doy, layer, row, col, altitude);
}

double landuseentry::getLAIForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                        double altitude) const {
    return lookupByDay(diag, LAI, doy, layer, row, col, altitude);
}

double landuseentry::getVCFForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                        double altitude) const {
    return lookupByDay(diag, VCF, doy, layer, row, col, altitude);
}

double landuseentry::getRootDepthForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                              int col, double altitude) const {
    // shiftedDay reports only the fix point and its day, so the cell, altitude and class are added
    // here. Its critical section has ended by the time the exception arrives, so entering one of
    // the same name cannot deadlock.
    try {
        return lookupByDay(diag, RootDepth, doy, layer, row, col, altitude);
    } catch (const KorvoError& e) {
        if (diag) {
#pragma omp critical(korvo_diagnostics)
            *diag << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer
                  << "\nAltitude=" << altitude << "m\nJulday=" << doy << "\nLanduse Code=" << code
                  << "\nTStart=" << tStart << "[end-entry]";
        }
        // Rethrows the same exception, so callers still see the original error code.
        throw;
    }
}

double landuseentry::getAlbedoForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                           double altitude) const {
    return lookupByDay(diag, Albedo, doy, layer, row, col, altitude);
}

double landuseentry::getSR_StemDiameterForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                                    int col, double altitude) const {
    return lookupByDay(diag, SR_StemDiameter, doy, layer, row, col, altitude);
}

double landuseentry::getSR_ResidCovrgForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                                  int col, double altitude) const {
    return lookupByDay(diag, SR_ResidCovrg, doy, layer, row, col, altitude);
}

// Returns the day itself when the vegetation condition holds and -1 when it doesn't. A start index
// of 0 switches the test off and gives 0 for every day.
double landuseentry::getVegetationStartForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                                    int col, double altitude) const {
    const int start = StartVegetationPeriodForBalance, stop = StopVegetationPeriodForBalance;
    if (start == 0) return 0;
    const int n = fixpointCount;
    if (n < 1) return -1;
    if (usesSampleDays()) {
        const double* S = sampleDays[layer][row][col];
        int k;
        if (doy < S[1] || n <= 1 || S[1] <= 0) {
            k = 0;
        } else {
            // The scan stops at the first fix point from 2 on that is still ahead, is not set or
            // is the last one; k is the one before it.
            int j = 2;
            while (!(doy < S[j] || j == n || S[j] <= 0)) ++j;
            k = j - 1;
        }
        // A stop index below the start index drops the upper limit. With start 2 and stop 4, k = 2
        // and 3 qualify; with start 3 and stop 1, each k from 3 on does.
        return (k >= start && (k < stop || stop < start) && doy >= S[k]) ? doy : -1;
    }
    int hi = 0;
    int i = findFixpointInterval(diag, doy, cellStartDay(layer, row, col), altitude, nullptr, &hi);
    int x = doy;
    if (i > n) {
        i = 1;
        x = doy - 366;
    }
    // hi is the first fix point day not before the day, so hi <= x holds only on the fix point's
    // own day. A wrapped day has x of 0 or less and gives -1, as does a fix point with a negative
    // day.
    return (i >= start && (i < stop || stop < start) && 0 < hi && hi <= x) ? x : -1;
}

double landuseentry::getVegetationStopForDayOfYear(diagstream* diag, int doy, int layer, int row,
                                                   int col, double altitude) const {
    const int stop = StopVegetationPeriodForBalance;
    if (stop == 0) return 0;
    const int n = fixpointCount;
    if (n < 1) return -1;
    if (usesSampleDays()) {
        const double* S = sampleDays[layer][row][col];
        if (doy < S[1] || n <= 1 || S[1] <= 0) return -1;
        int j = 2;
        while (!(doy < S[j] || j == n || S[j] <= 0)) ++j;
        const int k = j - 1;
        // S[stop] is read only once k equals stop, so a large index such as the default 1000 never
        // reaches outside the sample days.
        return (k == stop && doy == S[stop]) ? doy : -1;
    }
    int hi = 0;
    int i = findFixpointInterval(diag, doy, cellStartDay(layer, row, col), altitude, nullptr, &hi);
    int x = doy;
    if (i > n) {
        i = 1;
        x = doy - 366;
    }
    // Only the exact day of the stop fix point counts; the days after it give -1 again.
    return (i == stop && x == hi) ? x : -1;
}

// Uses the table days directly, without altitude, start day or sample days, so the result is the
// same for all cells of the class. Missing factors give -1, where lookupByDay gives 0.
double landuseentry::getNFactorForDayOfYear(diagstream*, int doy) const {
    const int n = fixpointCount;
    if (n < 1 || nFactor.size() < static_cast<std::size_t>(n + 1)) return -1;
    int i = 0;
    for (int k = 1; k <= n; ++k)
        if (JulDays[k] >= doy || JulDays[k] < 0) {
            i = k;
            break;
        }
    double x = doy;
    // No fix point is left in this year, so the day moves to the previous-year scale, on which
    // JulDays[0] must lie as the left end of the first interval.
    if (i == 0) {
        i = 1;
        x = doy - 366;
    }
    return interpolateTwoPoints(JulDays[i - 1], nFactor[i - 1], JulDays[i], nFactor[i], x);
}

double landuseentry::getRsc(diagstream* diag, int day, int month, int year, int layer, int row,
                            int col, double altitude) const {
    // The monthly form goes by the date and not through the day number, so that a leap February
    // counts 29 days. Through the day number, 1 March of a leap year would be day 61 and be read
    // as 2 March.
    if (method == 1) return monthlyByDate(rsc, day, month, year);
    return getRscForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col, altitude);
}

double landuseentry::getRsInterception(diagstream* diag, int day, int month, int year, int layer,
                                       int row, int col, double altitude) const {
    if (method == 1) return monthlyByDate(rs_interception, day, month, year);
    return getRsInterceptionForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col,
                                         altitude);
}

double landuseentry::getRsEvaporation(diagstream* diag, int day, int month, int year, int layer,
                                      int row, int col, double altitude) const {
    if (method == 1) return monthlyByDate(rs_evaporation, day, month, year);
    return getRsEvaporationForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col,
                                        altitude);
}

double landuseentry::getZ0(diagstream* diag, int day, int month, int year, int layer, int row,
                           int col, double altitude) const {
    return getZ0ForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col, altitude);
}

double landuseentry::getLAI(diagstream* diag, int day, int month, int year, int layer, int row,
                            int col, double altitude) const {
    return getLAIForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col, altitude);
}

double landuseentry::getVCF(diagstream* diag, int day, int month, int year, int layer, int row,
                            int col, double altitude) const {
    return getVCFForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col, altitude);
}

double landuseentry::getRootDepth(diagstream* diag, int day, int month, int year, int layer,
                                  int row, int col, double altitude) const {
    // The day number is computed before the call, so an error from dayOfYear is not logged with
    // the cell coordinates.
    return getRootDepthForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col, altitude);
}

double landuseentry::getAlbedo(diagstream* diag, int day, int month, int year, int layer, int row,
                               int col, double altitude) const {
    return getAlbedoForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col, altitude);
}

double landuseentry::getSR_StemDiameter(diagstream* diag, int day, int month, int year, int layer,
                                        int row, int col, double altitude) const {
    return getSR_StemDiameterForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col,
                                          altitude);
}

double landuseentry::getSR_ResidCovrg(diagstream* diag, int day, int month, int year, int layer,
                                      int row, int col, double altitude) const {
    return getSR_ResidCovrgForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col,
                                        altitude);
}

double landuseentry::getVegetationStart(diagstream* diag, int day, int month, int year, int layer,
                                        int row, int col, double altitude) const {
    // The result is a day of the year and not a date: 121 for 1 May of a common year, if the
    // condition holds.
    return getVegetationStartForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col,
                                          altitude);
}

double landuseentry::getVegetationStop(diagstream* diag, int day, int month, int year, int layer,
                                       int row, int col, double altitude) const {
    return getVegetationStopForDayOfYear(diag, dayOfYear(day, month, year), layer, row, col,
                                         altitude);
}

double landuseentry::getNFactor(diagstream* diag, int day, int month, int year, int, int) const {
    return getNFactorForDayOfYear(diag, dayOfYear(day, month, year));
}

void landuseentry::applyMaxStartJD(int day, int month, int year) {
    if (!isDynamic()) return;
    // Set on every call for a dynamic class, whether or not the latest day has passed.
    forcingFlag = true;
    const int doy = dayOfYear(day, month, year);
    // Sets the start back so that the fix point after it falls exactly on the latest day: with a
    // limit of 140 and a length of 30, tStart becomes 110. The index test guards the read of
    // JulDays. Only the class field changes, not the per-cell grid, and later calls past the limit
    // give the same value again.
    if (doy > maxStartJDforDP1 && tStartIndex + 1 >= 0 && tStartIndex + 1 <= fixpointCount)
        tStart = maxStartJDforDP1 - JulDays[tStartIndex + 1];
}
