// The irrigation table: "[irrigation]" switch, "[irrigation_table]" entries with dated
// amounts and schedule clauses.
#include "setup/irrigationtable.h"

#include <cstring>
#include <limits>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/growingtable.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "setup/defltuzr.h"

namespace {

constexpr const char* kRuleText =
    "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
    "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from "
    "MM DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, XX is the "
    "first irrigation amount \n per irrigation event in mm/day, ZZ is the time step (e.g. every "
    "4 days..),\n YY is the last irrigation amount in mm/day (it is linearly interpolated)\n and "
    "AA is a repeat counter (only in the secound format).\n The model recognises both formats "
    "by the different formats by analysing the\n key-words \"starting from\", \"to\" and "
    "\"times\"\n note: there may be defined multiple irrigation schemes in one row,\n but they "
    "have to be of the same type (1. or 2.) \n and they have to be seperated by a semicolon "
    "(;)\n 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation "
    "must be provided\n 4.: irrigation control by demand (2): ratio between ETR and ETP for "
    "irrigation start must be provided\n";

// Marked noreturn, so callers can go on after a failed read without a branch of their own.
[[noreturn]] void entryFatal(diagstream* diag, int position, const char* what) {
    *diag << "FATAL: for irrigation code " << position << what << "[end-entry]";
    throwCode(errorcode::kTableEntry);
}

// Month and day both count from 1, and the month is used directly as an index into the table of
// month lengths.
struct Date {
    long month = 1, day = 1;
};

// The month is limited first, because it selects the length that limits the day. Month 4, day 31
// becomes day 30; month 13, day 31 becomes December 31.
void clampDate(Date& d, const int* lengths) {
    if (d.month < 1) d.month = 1;
    if (d.month > 12) d.month = 12;
    if (d.day < 1) d.day = 1;
    if (d.day > lengths[d.month]) d.day = lengths[d.month];
}

// Adds step days; months are carried until the day exists in its month.
Date advance(Date d, long step, const int* lengths) {
    // The day may run past the month for a moment: January 28 plus 10 is day 38, and taking off 31
    // gives February 7. December is followed by month 1. All lengths must be positive or the loop
    // would not end.
    d.day += step;
    while (d.day > lengths[d.month]) {
        d.day -= lengths[d.month];
        d.month = d.month % 12 + 1;
    }
    return d;
}

// Counts January 1 as day 1 and takes leap years only from the lengths passed in. With 28 days in
// February, March 1 is 31 + 28 + 1 = 60.
long dayInYear(const Date& d, const int* lengths) {
    long n = d.day;
    for (long m = 1; m < d.month; ++m) n += lengths[m];
    return n;
}

// Reads the numbers after keyword (and the one character that follows it) at or after
// from; returns the position of the keyword, npos when it or the numbers are missing.
template <class... T>
std::size_t readAfter(const std::string& line, const char* keyword, std::size_t from,
                      const char* format, T*... values) {
    const std::size_t at = line.find(keyword, from);
    if (at == std::string::npos) return at;
    // Skips the keyword and the one character after it. A start equal to the line length is still
    // valid and gives an empty text, from which no number can be read.
    const std::size_t start = at + std::strlen(keyword) + 1;
    if (start > line.size()) return std::string::npos;
    // sscanf must fill as many values as were passed in. A partly read set counts as missing,
    // although the values read so far have been overwritten.
    if (std::sscanf(line.c_str() + start, format, values...) != sizeof...(T))
        return std::string::npos;
    // Returning the keyword's own position lets the caller begin the next search there, which
    // keeps the keywords of a clause in order.
    return at;
}

// One integer as "%d" reads it; false when there is none or it lies beyond the int range.
bool scanInt(std::FILE* file, int& value) {
    // Reads into a long so that the limits of int can be tested before narrowing. On failure value
    // is left alone.
    long number = 0;
    if (std::fscanf(file, "%ld", &number) != 1 || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

// Appends one dated amount and returns its index. The filler at index 0 makes tabcnt both the
// number of dates and the index of the newest one, which holds only while all dates are added
// through this method.
int irrigationentry::addDate(long m, long d, double a) {
    if (month.empty()) {
        month.push_back(0);
        day.push_back(0);
        amount.push_back(0);
    }
    month.push_back(m);
    day.push_back(d);
    amount.push_back(a);
    return ++tabcnt;
}

// Creates entries 1 to count plus element 0, whose code holds the count. Zero or negative counts
// still give that one element. The caller owns the array and releases it with delete[].
irrigationentry* createIrrigationTable(int count) {
    auto* table = new irrigationentry[count < 1 ? 1 : count + 1];
    for (int i = 1; i <= count; ++i) table[i].code = i;
    table[0].code = count;
    return table;
}

void irrigationRuleFatal(diagstream* diag, int position) {
    *diag << "FATAL: irrigation description for irrigation type " << position << " is wrong "
          << kRuleText << "[end-entry]";
    throwCode(errorcode::kTableEntry);
}

// Turns the schedule text of one line into dated amounts appended to e. Returns false if there is
// no clause at all or one is malformed; dates added before that point remain in e.
bool readIrrigationSchedules(diagstream* diag, const std::string& line, const int* lengths,
                             irrigationentry& e) {
    std::size_t pos = 0;
    for (bool first = true;; first = false) {
        const std::size_t clause = line.find("starting from", pos);
        // No further clause is the normal end, but on the first round it means that the line holds
        // no schedule.
        if (clause == std::string::npos) return !first;
        // Both keywords are searched to the end of the line, not just within this clause, so
        // clauses of different forms cannot be mixed. If both are found, the "to" form is used.
        const bool firstForm = line.find("to", clause) != std::string::npos;
        const bool secondForm = line.find("times", clause) != std::string::npos;
        Date start;
        if (readAfter(line, "starting from", clause, "%ld%ld", &start.month, &start.day) ==
            std::string::npos)
            return false;
        clampDate(start, lengths);
        double xx = 0;
        const std::size_t with = readAfter(line, "with", clause, "%lf", &xx);
        if (with == std::string::npos) return false;
        if (!firstForm && !secondForm) {
            *diag << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n"
                  << "[end-entry]";
            return false;
        }
        long step = 0;
        if (firstForm) {
            Date end;
            double yy = 0;
            const std::size_t to = readAfter(line, "to", with, "%ld%ld", &end.month, &end.day);
            if (to == std::string::npos) return false;
            clampDate(end, lengths);
            const std::size_t with2 = readAfter(line, "with", to, "%lf", &yy);
            if (with2 == std::string::npos) return false;
            const std::size_t every = readAfter(line, "every", with2, "%ld", &step);
            if (every == std::string::npos || step < 1) return false;
            // Continues behind the five letters of "every", so the next round finds the following
            // clause and not this one again.
            pos = every + 5;

            // Remembers where this clause begins, because the interpolation below must not touch
            // the dates of earlier clauses.
            const int f = e.addDate(start.month, start.day, xx);
            // A start after the end day in the end month ends the clause at once.
            if (!(start.month == end.month && start.day > end.day)) {
                long span = dayInYear(end, lengths) - dayInYear(start, lengths);
                // An end before the start lies in the next year. December 20 to January 10 gives
                // 10 - 354 = -344, and adding 365 makes 21 days. With a step of 7 this adds
                // December 27, January 3 and January 10, the end day included.
                if (span < 0) span += dayInYear(Date{12, lengths[12]}, lengths);
                Date current = start;
                for (long elapsed = step; elapsed <= span; elapsed += step) {
                    current = advance(current, step, lengths);
                    e.addDate(current.month, current.day, xx);
                }
            }
            const int l = e.tabcnt;
            if (l == f) {
                // A single date gets the end amount. The formula below would divide by zero here,
                // as l - f is 0.
                e.amount[f] = yy;
            } else {
                // Spreads the amounts linearly over the dates, by their number and not by the
                // calendar. Four dates from 10 to 4 get 10, 8, 6 and 4.
                for (int p = f + 1; p <= l; ++p)
                    e.amount[p] = static_cast<double>(p - f) / (l - f) * yy +
                                  static_cast<double>(l - p) / (l - f) * xx;
                // Sets the last amount exactly, without rounding from the sum. It applies to the
                // last date generated, even if that falls before the end day.
                e.amount[l] = yy;
            }
        } else {
            long count = 0;
            // In this form the repeat count follows "mm", as in "with 20 mm 3 times every 10
            // days".
            const std::size_t mm = readAfter(line, "mm", with, "%ld", &count);
            if (mm == std::string::npos || count < 1) return false;
            const std::size_t every = readAfter(line, "every", mm, "%ld", &step);
            if (every == std::string::npos || step < 1) return false;
            pos = every + 5;
            Date current = start;
            e.addDate(current.month, current.day, xx);
            // The start date is already one of the count. Three times every 10 days from January
            // 25 gives January 25, February 4 and February 14, all with the same amount.
            for (long k = 1; k < count; ++k) {
                current = advance(current, step, lengths);
                e.addDate(current.month, current.day, xx);
            }
        }
    }
}

// Fills entries 1 to count of an existing table, which must have been created with at least that
// count.
void readIrrigationEntries(diagstream* diag, std::FILE* file, irrigationentry* table, int count,
                           const int* lengths) {
    for (int i = 1; i <= count; ++i) readIrrigationEntry(diag, file, table[i], i, lengths);
}

// Reads one entry whose layout depends on its method: a ratio or two psi values first, then a
// counted list of dates for method 1 or schedule text for method 2. Errors end the reading by an
// exception, so an entry may be left partly filled.
void readIrrigationEntry(diagstream* diag, std::FILE* file, irrigationentry& e, int i,
                         const int* lengths) {
    // Room for the 50 characters that "%50s" admits plus the closing zero. A longer name leaves
    // its remainder in the stream, where the next number is expected.
    char name[51] = {0};
    if (!scanInt(file, e.code) || std::fscanf(file, "%50s", name) != 1 ||
        !scanInt(file, e.method) || !scanInt(file, e.origin))
        entryFatal(diag, i, ": code, name, method, or origin could not be read correctly\n");
    e.name = name;
    if (e.method == 4) {
        if (std::fscanf(file, "%lf", &e.minETRtoETP) != 1)
            entryFatal(diag, i, ": min(ETR/ETP) could not be read correctly\n");
        // Method 4 reads only the ratio, so the two psi fields get fixed values in place of the
        // ones the other methods read.
        e.psi_dry = 20;
        e.psi_wet = 3.45;
    } else if (std::fscanf(file, "%lf%lf", &e.psi_dry, &e.psi_wet) != 2) {
        entryFatal(diag, i, ": psi_dry or psi_wet could not be read correctly\n");
    }
    if (e.method == 1) {
        int rows = 0;
        if (!scanInt(file, rows)) entryFatal(diag, i, ": tabcnt could not be read correctly\n");
        for (int k = 1; k <= rows; ++k) {
            long m = 0, d = 0;
            double a = 0;
            if (std::fscanf(file, "%ld%ld%lf", &m, &d, &a) != 3) {
                *diag << "FATAL: for irrigation code " << i << " month[" << k << "] or day[" << k
                      << "] or amount[" << k << "] could not be read\n"
                      << "[end-entry]";
                throwCode(errorcode::kTableEntry);
            }
            e.addDate(m, d, a);
        }
    } else {
        // The rest of the line: the schedules of method 2; ignored by the others.
        std::string rest;
        // The line is consumed to its end even when the text kept has reached its limit. Otherwise
        // the next entry would begin in the middle of this one.
        for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
            if (rest.size() < defaultini::kMaxLineLength) rest.push_back(static_cast<char>(c));
        if (e.method == 2 && !readIrrigationSchedules(diag, rest, lengths, e))
            irrigationRuleFatal(diag, i);
    }
}

void defaultini::irrigationRuleError(int position) { irrigationRuleFatal(diag, position); }

// Leaves the table as it is when variant is 1 or less or the switch in the file is 0. Otherwise
// the old table is released and read anew.
void defaultini::readIrrigationTable(int variant) {
    if (variant <= 1) return;
    // The guard acts until the method is left, by any of the returns or by an exception.
    SigintIgnoredForReading guard;
    std::string rest;
    findSection("[irrigation]", true);
    readValue(controlFile, irrigationSwitch, "irrigation switch in [irrigation]", rest);
    if (irrigationSwitch == 0) return;
    findSection("[irrigation_table]", true);
    int count = 0;
    readValue(controlFile, count, "number of irrigation codes in [irrigation_table]", rest);
    delete[] irrigationTable;
    // Cleared before the new read, because an exception there would otherwise leave a pointer to
    // freed memory that the next delete[] would hit again.
    irrigationTable = nullptr;
    irrigationTable = readGrowingTable<irrigationentry>(
        count, createIrrigationTable, [&](irrigationentry* entries, int i) {
            // The position serves as a provisional code until readIrrigationEntry replaces it with
            // the one in the file.
            entries[i].code = i;
            readIrrigationEntry(diag, controlFile, entries[i], i, daysPerMonth);
        });
}

// May be called repeatedly, since delete[] on a null pointer does nothing. The pointer in general
// is only cleared, not deleted, so the array is freed once.
void defaultini::releaseIrrigationTable() {
    delete[] irrigationTable;
    irrigationTable = nullptr;
    general.irrigationTable = nullptr;
}
