// RuleTable: reading of a rule section, column choice, activity and table lookup.
#include "routing/ruletable.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace {

// Days before the month, with position 0 as a filler: March starts after 31 + 28 = 59 days, so 1
// March is day 60.
constexpr int kMonthStart[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// One line of the control file without its line end; false at the end of the file.
bool readLine(std::FILE* file, std::string& line) {
    line.clear();
    char buffer[1201];
    bool any = false;
    // A line longer than the buffer arrives in pieces and is joined until its line break turns up;
    // any tells an empty line from the end of the file.
    while (std::fgets(buffer, sizeof buffer, file)) {
        any = true;
        line += buffer;
        if (!line.empty() && line.back() == '\n') break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return any;
}

// A bracket anywhere in the line ends the section, even inside a remark. A line of blanks is not
// empty and does not end it.
bool endsSection(const std::string& line) {
    return line.empty() || line.find('[') != std::string::npos;
}

// The blank- or tab-separated words of text.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
        if (p >= text.size()) break;
        const size_t start = p;
        while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != '\r') ++p;
        out.push_back(text.substr(start, p - start));
    }
    return out;
}

bool isNumber(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}

bool isInteger(const std::string& word, long& value) {
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return end != word.c_str() && *end == '\0';
}

// The leading numbers of the words, up to max.
std::vector<double> leadingNumbers(const std::vector<std::string>& list, size_t max) {
    std::vector<double> out;
    for (const std::string& w : list) {
        double v = 0;
        if (out.size() >= max || !isNumber(w, v)) break;
        out.push_back(v);
    }
    return out;
}

}  // namespace

void failEntry(diagstream* diag, const std::string& text, int code) {
    *diag << text << "[end-entry]";
    throwCode(code);
}

// Compares the whole first word, so the section of reservoir 1 is not mistaken for that of
// reservoir 12. Rewinding lets the sections stand in any order.
void RuleTable::findSection(std::FILE* control, const std::string& section, diagstream* diag) {
    std::rewind(control);
    std::string line;
    while (readLine(control, line)) {
        const std::vector<std::string> list = words(line);
        if (!list.empty() && list.front() == section) return;
    }
    failEntry(diag, "FATAL: section " + section + " not found in control file",
              errorcode::kRuleSection);
}

// Reads the header, N table rows and then key lines up to an empty line, a bracket or the end of
// the file. The slopes come last because a TableIndex line decides their direction.
void RuleTable::read(std::FILE* control, const std::string& section, diagstream* diag) {
    findSection(control, section, diag);
    int lineNumber = 0;
    std::string line;
    auto fail = [&](const std::string& what) {
        failEntry(diag,
                  "FATAL: rule section " + section + ", line " + std::to_string(lineNumber) +
                      " after the section line: " + what + ":\n" + line,
                  errorcode::kRuleSection);
    };
    auto next = [&] {
        ++lineNumber;
        // The end of the file is turned into an empty line and so ends the section.
        if (!readLine(control, line)) line.clear();
    };

    next();
    const std::vector<std::string> header = words(line);
    const std::vector<double> headerNumbers = leadingNumbers(header, header.size());
    long rows = 0;
    if (endsSection(line) || header.empty() || !isInteger(header[0], rows) || rows < 1)
        fail("the header needs the number of rows (at least 1) and the column days");
    N = static_cast<int>(rows);
    // The header "12 1 90 181" gives N = 12 and m = 3 with the days 1, 90 and 181. A row count
    // alone gives one column.
    m = headerNumbers.size() > 1 ? static_cast<int>(headerNumbers.size()) - 1 : 1;

    day.assign(static_cast<size_t>(m) + 1, 0);
    key.assign(static_cast<size_t>(N) + 1, 0.0);
    // Position 0 of rows and columns is spare: with m = 3 and N = 12, index(3, 12) = 3 * 13 + 12 =
    // 51, so 52 entries are needed.
    values.assign(index(m, N) + 1, 0.0);
    slopes.assign(values.size(), 0.0);
    TargetCap.assign(static_cast<size_t>(m) + 1, -1.0);
    WeekDays.assign(static_cast<size_t>(m) + 1, -1);
    start_hour.assign(static_cast<size_t>(m) + 1, -1);
    stop_hour.assign(static_cast<size_t>(m) + 1, -1);

    if (m == 1) {
        day[1] = 1;
    } else {
        // column() divides by the difference of neighbouring days, which must therefore be above
        // 0.
        for (int k = 1; k <= m; ++k) {
            long d = 0;
            if (!isInteger(header[static_cast<size_t>(k)], d)) fail("a column day is no integer");
            day[k] = static_cast<int>(d);
            if (k > 1 && day[k] <= day[k - 1]) fail("the column days must increase strictly");
        }
    }

    for (int i = 1; i <= N; ++i) {
        next();
        const std::vector<double> row =
            endsSection(line) ? std::vector<double>{}
                              : leadingNumbers(words(line), static_cast<size_t>(m) + 1);
        if (static_cast<int>(row.size()) < m + 1)
            fail("table row " + std::to_string(i) + " needs " + std::to_string(m + 1) + " numbers");
        // lookup() searches from the last row down and needs keys that rise with the row.
        key[i] = row[0];
        for (int k = 1; k <= m; ++k) values[index(k, i)] = row[static_cast<size_t>(k)];
    }

    for (next(); !endsSection(line); next()) {
        static const char* const kKeys[] = {"TargetCap", "WeekDays", "start_hour", "stop_hour",
                                            "TableIndex"};
        int found = -1;
        // The name is looked for anywhere in the line, and the first hit in the order of kKeys
        // counts; lines without a known name are passed over.
        for (int k = 0; k < 5 && found < 0; ++k)
            if (line.find(kKeys[k]) != std::string::npos) found = k;
        if (found < 0) continue;
        const size_t equals = line.find('=');
        const std::string rest = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (found == 4) {
            indexedByFlow = rest.find("Flow") != std::string::npos;
            continue;
        }
        const std::vector<std::string> list = words(rest);
        if (static_cast<int>(list.size()) < m)
            fail(std::string(kKeys[found]) + " needs " + std::to_string(m) + " values after \"=\"");
        for (int k = 1; k <= m; ++k) {
            const std::string& w = list[static_cast<size_t>(k) - 1];
            double number = 0;
            long integer = 0;
            if (found == 0) {
                if (!isNumber(w, number)) fail("a TargetCap value is no number");
                TargetCap[k] = number;
            } else {
                if (!isInteger(w, integer))
                    fail(std::string("a ") + kKeys[found] + " value is no integer");
                // Each digit is a weekday: 12345 means Monday to Friday. The hour window needs its
                // own lines as well, because the default stop_hour of -1 shuts out the hours from
                // 0 on.
                if (found == 1) WeekDays[k] = integer;
                if (found == 2) start_hour[k] = static_cast<int>(integer);
                if (found == 3) stop_hour[k] = static_cast<int>(integer);
            }
        }
    }

    for (int k = 1; k <= m; ++k) {
        for (int i = 1; i < N; ++i) {
            // Keys 100 and 200 with values 2 and 6 give a slope of 4 / 100 = 0.04, or 100 / 4 = 25
            // when indexed by flow. Equal neighbours get 0 instead of a division by zero.
            const double dk = key[i + 1] - key[i];
            const double dv = value(k, i + 1) - value(k, i);
            if (!indexedByFlow)
                slopes[index(k, i)] = dk == 0 ? 0 : dv / dk;
            else
                slopes[index(k, i)] = dv == 0 ? 0 : dk / dv;
        }
        slopes[index(k, N)] = 0;
    }
}

// 29 February gives 31 + 29 = 60, the same day as 1 March.
int RuleTable::dayOfYear(int month, int day) {
    return day + (month >= 1 && month <= 12 ? kMonthStart[month] : 0);
}

int RuleTable::weekdayBefore(int year, int month, int day, int hour) {
    using namespace std::chrono;
    const sys_days date =
        year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // Hour 0 counts for the day before, as hour - 1 falls there; hours 1 to 24 keep the date.
    const auto moment = date + hours{hour - 1};
    return static_cast<int>(weekday{floor<days>(moment)}.iso_encoding());
}

// Picks the first column day not before the date. With the days 1, 90 and 181, day 45 gives c = 2
// and w = 44 / 89, about 0.49. Up to the first day column 1 stands alone. After the last day the
// weight exceeds 1: day 365 gives c = 3 and w = 275 / 91, about 3.02, an extrapolation.
RuleColumn RuleTable::column(int month, int dayOfMonth) const {
    const int doy = dayOfYear(month, dayOfMonth);
    RuleColumn col;
    if (doy <= day[1] || m == 1) return col;
    int c = m;
    for (int k = 2; k <= m; ++k)
        if (doy <= day[k]) {
            c = k;
            break;
        }
    col.c = c;
    col.single = false;
    col.w = static_cast<double>(doy - day[c - 1]) / static_cast<double>(day[c] - day[c - 1]);
    return col;
}

bool RuleTable::active(int c, int year, int month, int dayOfMonth, int hour) const {
    if (month < 1) return false;
    if (WeekDays[c] == -1) return true;
    if (hour < start_hour[c] || hour > stop_hour[c]) return false;
    const int today = weekdayBefore(year, month, dayOfMonth, hour);
    for (long digits = WeekDays[c]; digits > 0; digits /= 10)
        if (digits % 10 == today) return true;
    return false;
}

// Finds the highest row up to N - 1 whose key lies below x, so beyond the table the last
// interval's slope carries on. With keys 100 and 200 and x = 150, later values 2 and 6 give 4 and
// earlier values 0 and 2 give 1; a weight of 0.25 yields 0.25 * 4 + 0.75 * 1 = 1.75. A table of
// one row yields 0.
double RuleTable::lookup(double x, const RuleColumn& col) const {
    for (int i = N - 1; i >= 1; --i) {
        if (!indexedByFlow) {
            if (x > key[i]) {
                const double d = x - key[i];
                const double later = value(col.c, i) + slopes[index(col.c, i)] * d;
                if (col.single) return later;
                const double earlier = value(col.c - 1, i) + slopes[index(col.c - 1, i)] * d;
                return col.w * later + (1 - col.w) * earlier;
            }
        } else {
            // The row limits are blended flows here, so the row found for the same x can change
            // with the date.
            const double bv = blended(values, col, i);
            if (x > bv) return key[i] + (x - bv) * blended(slopes, col, i);
        }
    }
    return 0;
}
