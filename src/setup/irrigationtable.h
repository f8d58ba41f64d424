// irrigationentry: one code of "[irrigation_table]": its method, water source, suction
// or evapotranspiration limits and dated amounts; and the reader of that table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class diagstream;

class irrigationentry {
  public:
    int code = 0;  // entry 0: number of entries
    std::string name;
    int method = 0;  // 1 table, 2 schedules, 3 suction rule, 4 rule on min(ETR/ETP)
    int origin = 0;
    double psi_dry = 0;
    double psi_wet = 0;
    double minETRtoETP = 0;  // method 4
    int tabcnt = 0;
    std::vector<long> month;     // [1..tabcnt]
    std::vector<long> day;       // [1..tabcnt]
    std::vector<double> amount;  // [1..tabcnt], mm per irrigation event

    // Stores a date (index tabcnt + 1) and returns its index.
    int addDate(long m, long d, double a);
};

// Creates the records 0..count (entry i code i, entry 0 code count).
irrigationentry* createIrrigationTable(int count);
// Reads entry i from file into e (code 29 when it is missing or unreadable).
void readIrrigationEntry(diagstream* diag, std::FILE* file, irrigationentry& e, int i,
                         const int* monthLengths);
// Reads the entries 1..count from file, positioned after the line with the count;
// monthLengths[1..12] is the model calendar. Failures are logged and thrown as 29.
void readIrrigationEntries(diagstream* diag, std::FILE* file, irrigationentry* table, int count,
                           const int* monthLengths);
// Reads the schedule clauses of a method-2 line into entry (false: a rule error).
bool readIrrigationSchedules(diagstream* diag, const std::string& line, const int* monthLengths,
                             irrigationentry& entry);
// Logs the rule-error message of entry position and throws 29.
[[noreturn]] void irrigationRuleFatal(diagstream* diag, int position);
