// RuleTable: an operation rule of a reservoir or an abstraction, read from its
// "[abstraction_rule_...]" section: a key column, one value column per day of the year,
// and per column a cap, weekdays and an hour window. Columns are blended by the day of
// the year; the table may be indexed by flow (the values looked up, the key returned).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class diagstream;

// Logs text as one entry and throws code: the fatal end of a rule, reservoir or
// abstraction set-up.
[[noreturn]] void failEntry(diagstream* diag, const std::string& text, int code);

// The date of an owner's last step or evaluation: year, month, day, hour.
inline void storeDate(int (&date)[4], int year, int month, int day, int hour) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
}

// The dated column of a step and its weight; the column before it takes 1 - weight.
struct RuleColumn {
    int c = 1;
    double w = 1;
    bool single = true;
};

class RuleTable {
  public:
    // Month lengths of the day of the year; February always has 28 days.
    static constexpr int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    // Rewinds the control file and reads up to the line whose first word is section; the
    // file is left behind that line. Missing: the FATAL entry and code 34.
    static void findSection(std::FILE* control, const std::string& section, diagstream* diag);
    // Finds and reads the section. A header, table or key line with fewer numbers than
    // needed, or column days that do not increase, is FATAL naming the line, code 34.
    void read(std::FILE* control, const std::string& section, diagstream* diag);

    // Day of the year without leap days (February has 28 days); 0 for a start-up date.
    static int dayOfYear(int month, int day);
    // Weekday 1 (Monday) .. 7 (Sunday) of the date at the hour before the given hour.
    static int weekdayBefore(int year, int month, int day, int hour);

    RuleColumn column(int month, int day) const;
    // Whether the rule of column c applies at the date (never in start-up passes).
    bool active(int c, int year, int month, int day, int hour) const;
    // The table at x: the value column interpolated along the key column, or (indexed by
    // flow) the key interpolated along the values; 0 at or below the first row.
    double lookup(double x, const RuleColumn& col) const;
    // The blended value of the last row of the later column alone (beyond the table).
    double lastValue(const RuleColumn& col) const { return value(col.c, N); }

    double blended(const std::vector<double>& q, const RuleColumn& col, int i) const {
        const double later = q[index(col.c, i)];
        return col.single ? later : col.w * later + (1 - col.w) * q[index(col.c - 1, i)];
    }
    double value(int k, int i) const { return values[index(k, i)]; }
    size_t index(int k, int i) const {
        return static_cast<size_t>(k) * static_cast<size_t>(N + 1) + static_cast<size_t>(i);
    }

    int N = 0;                               // rows
    int m = 0;                               // dated columns
    std::vector<int> day;                    // 1 .. m
    std::vector<double> key;                 // 1 .. N
    std::vector<double> values;              // column k, row i at index(k, i)
    std::vector<double> slopes;              // the same layout; row N holds 0
    std::vector<double> TargetCap;           // 1 .. m, -1: no cap
    std::vector<long> WeekDays;              // 1 .. m, -1: every day and hour
    std::vector<int> start_hour, stop_hour;  // 1 .. m, -1 by default
    bool indexedByFlow = false;
};
