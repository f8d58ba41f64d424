// landuseentry: construction, day of year and the reading of one class from the
// block form or the one-line monthly form of "[landuse_table]".
#include "tables/landuseentry.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "tables/tableparse.h"

namespace {

using tableparse::parseDoublePrefix;
using tableparse::parseIntPrefix;

// Used for whatever goes wrong within an entry; the message written beforehand tells the land use
// apart.
constexpr int kReadError = 29;

// Element 0 repeats December, so that months index the table directly. February has 28 days here;
// dayOfYear adds the leap day itself.
constexpr int kCommonMonthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 2024 and 2000 are leap years, 1900 is not.
constexpr bool isGregorianLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Signals a missing or unreadable value inside one entry; the entry reader turns it
// into its "some values could not be read" message and code 29.
struct EntryFailure {};

// The value of key in text; false when the key is absent, a failure when its "=" or
// ";" is missing.
bool findValue(std::string_view text, std::string_view key, std::string& value) {
    // Only an absent key returns false. A key that is there but malformed fails the entry, so an
    // optional setting with a typing error does not silently fall back to its default.
    switch (tableparse::keyValue(text, key, value)) {
        case tableparse::ValueStatus::absent:
            return false;
        case tableparse::ValueStatus::found:
            return true;
        default:
            throw EntryFailure{};
    }
}

double requiredNumber(const std::string& body, std::string_view key) {
    std::string value;
    double v = 0;
    // Absent, malformed and unreadable values all end in the same failure; requireKey is what
    // names a missing key.
    if (!findValue(body, key, value) || !parseDoublePrefix(value, v)) throw EntryFailure{};
    return v;
}

int requiredInt(const std::string& body, std::string_view key) {
    std::string value;
    int v = 0;
    if (!findValue(body, key, value) || !parseIntPrefix(value, v)) throw EntryFailure{};
    return v;
}

double optionalNumber(const std::string& body, std::string_view key, double fallback) {
    std::string value;
    // The fallback stands in for an absent key only; a value that is present but not a number
    // fails the entry.
    if (!findValue(body, key, value)) return fallback;
    double v = 0;
    if (!parseDoublePrefix(value, v)) throw EntryFailure{};
    return v;
}

int optionalInt(const std::string& body, std::string_view key, int fallback) {
    std::string value;
    if (!findValue(body, key, value)) return fallback;
    int v = 0;
    if (!parseIntPrefix(value, v)) throw EntryFailure{};
    return v;
}

// A required key of a phenology method: its absence is named in its own message.
void requireKey(diagstream* diag, const std::string& body, std::string_view key, int code) {
    // This is a plain text search, so the key also counts as found inside a longer word. The
    // lookup that follows in methodNumber or methodInt still fails if the key itself is absent.
    if (body.find(key) == std::string::npos) {
        *diag << "FATAL: parameter \"" << std::string(key) << "\" not found for land use " << code
              << "[end-entry]";
        throw EntryFailure{};
    }
}

double methodNumber(diagstream* diag, const std::string& body, std::string_view key, int code) {
    requireKey(diag, body, key, code);
    return requiredNumber(body, key);
}

int methodInt(diagstream* diag, const std::string& body, std::string_view key, int code) {
    requireKey(diag, body, key, code);
    return requiredInt(body, key);
}

// The integers of a "JulDays" or "SoilTillage" value: items separated by tab, blank,
// ";", "," and line ends.
bool readIntegerItems(const std::string& value, std::vector<int>& items) {
    // The value "1; 105, 366" gives the items 1, 105 and 366, as runs of separators count as one.
    // A value without items returns true with an empty list, which the callers have to test.
    items.clear();
    std::size_t pos = 0;
    constexpr std::string_view kSeparators = " \t;,\r\n";
    while (true) {
        pos = value.find_first_not_of(kSeparators, pos);
        if (pos == std::string::npos) return true;
        std::size_t end = value.find_first_of(kSeparators, pos);
        if (end == std::string::npos) end = value.size();
        int v = 0;
        if (!parseIntPrefix(std::string_view(value).substr(pos, end - pos), v)) return false;
        items.push_back(v);
        pos = end;
    }
}

// A list of n values with element 0 repeating element n; absent keys give fallback.
void valueListOrDefault(const std::string& body, std::string_view key, std::vector<double>& array,
                        int n, double fallback) {
    // Sized n + 1 because the values count from 1. If the key is present, all n values must be
    // there; a shorter list is an error and is not filled up with the fallback.
    array.assign(n + 1, fallback);
    if (body.find(key) == std::string::npos) return;
    landuseentry::readValueList(body, key, array.data(), n);
}

void valueListRequired(const std::string& body, std::string_view key, std::vector<double>& array,
                       int n) {
    // The size must be set before readValueList, which writes through a bare pointer to elements
    // 0..n.
    array.assign(n + 1, 0.0);
    landuseentry::readValueList(body, key, array.data(), n);
}

// The one-line form has no columns for these settings. The values equal the fallbacks in
// readBlockEntry, so both must be changed together.
void setSurfaceRoutingDefaults(landuseentry& e) {
    e.SR_cultivation = 3;
    e.SR_CropDistX = 0.3;
    e.SR_CropDistY = 0.3;
    e.SR_K_ST = 10;
    e.SR_C_WR = 1.5;
    e.SR_rough_coeff1 = {0, 0.0198, 0.712, 0.142};
    e.SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
    e.nf_freezing = -1;
    e.nf_thawing = -1;
}

}  // namespace

landuseentry::landuseentry() : tableentry() {}

landuseentry::landuseentry(int c) : landuseentry() { code = c; }

// Adds the lengths of the months before this one: 1 March gives 1 + 31 + 29 = 61 in 2024 and 60 in
// 2023.
int landuseentry::dayOfYear(int day, int month, int year) {
    int result = day;
    // A month above 12 is counted like December, which keeps m within the table; a month of 1 or
    // less adds nothing.
    const int monthsBefore = month > 12 ? 11 : month - 1;
    for (int m = 1; m <= monthsBefore; ++m)
        result += (m == 2) ? (isGregorianLeapYear(year) ? 29 : 28) : kCommonMonthLengths[m];
    // Only the sum is checked, not the day against the length of its month. 0 and 366 both pass,
    // 366 in common years as well.
    if (result > 366 || result < 0) throwCode(errorcode::kDayOfYear);
    return result;
}

double landuseentry::interpolateTwoPoints(double x1, double y1, double x2, double y2, double x) {
    // Two points on the same x would divide by 0; the first value is taken. Otherwise the line
    // also runs on beyond the points: with (100, 1) and (200, 3), x = 150 gives 2 and x = 250
    // gives 4.
    if (x1 == x2) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

// The array must have room for count + 1 elements. An absent key is an error here, so callers with
// optional lists search for the key first.
void landuseentry::readValueList(const std::string& blockText, std::string_view key, double* array,
                                 int count) {
    std::string value;
    if (tableparse::keyValue(blockText, key, value) != tableparse::ValueStatus::found)
        throwCode(kReadError);
    std::string_view rest(value);
    // Each number read is cut off the front before the next one. Text behind the last wanted value
    // is ignored, while too few values are an error.
    for (int i = 1; i <= count; ++i) {
        std::size_t used = 0;
        if (!parseDoublePrefix(rest, array[i], &used)) throwCode(kReadError);
        rest.remove_prefix(used);
    }
    // Element 0 repeats the last value, matching JulDays[0], which is the last sample day moved
    // back by 366. Days before the first sample day thus have a left neighbour.
    if (count >= 1) array[0] = array[count];
}

// Sets fixpointCount, the length that the value lists of the entry are read with, so it has to run
// before them.
void landuseentry::readJulDays(diagstream*, const std::string& blockText) {
    std::string value;
    std::vector<int> items;
    if (tableparse::keyValue(blockText, "JulDays", value) != tableparse::ValueStatus::found ||
        !readIntegerItems(value, items) || items.empty())
        throwCode(kReadError);
    fixpointCount = static_cast<int>(items.size());
    JulDays.assign(fixpointCount + 1, 0);
    for (int i = 1; i <= fixpointCount; ++i) JulDays[i] = items[i - 1];
    // A last sample day of 320 gives -46, the same point one year earlier.
    JulDays[0] = JulDays[fixpointCount] - 366;
}

// The key is optional: without it the count is 0 and the list holds a single nodata element.
// Unlike JulDays, an empty value is accepted too and leaves the same state.
void landuseentry::readSoilTillage(diagstream*, const std::string& blockText) {
    std::string value;
    std::vector<int> items;
    soilTillageCount = 0;
    SoilTillage.assign(1, constants::kNodata);
    const auto status = tableparse::keyValue(blockText, "SoilTillage", value);
    if (status == tableparse::ValueStatus::absent) return;
    if (status == tableparse::ValueStatus::malformed || !readIntegerItems(value, items))
        throwCode(kReadError);
    if (items.empty()) return;
    soilTillageCount = static_cast<int>(items.size());
    SoilTillage.assign(soilTillageCount + 1, 0);
    for (int i = 1; i <= soilTillageCount; ++i) SoilTillage[i] = items[i - 1];
    // The last date moved back by one year, as in JulDays.
    SoilTillage[0] = SoilTillage[soilTillageCount] - 366;
}

// Reads one class in the block form. The keyword selects method 2..6, and the method decides which
// further keys are required. Failures inside the block are reported with its text and end in
// kReadError, with the fields read so far already set.
void landuseentry::readBlockEntry(diagstream* diag, const std::string& blockText,
                                  std::string_view keyword) {
    if (keyword == "VariableDayCount")
        method = 2;
    else if (keyword == "DynamicPhenology_1")
        method = 3;
    else if (keyword == "DynamicPhenology_2")
        method = 4;
    else if (keyword == "DynamicPhenology_3")
        method = 5;
    else if (keyword == "DynamicPhenology_4")
        method = 6;
    else {
        *diag << "FATAL: landuse table method unknown " << blockText << "[end-entry]";
        throwCode(kReadError);
    }
    forcingFlag = false;
    tStart = -1;

    // A missing brace is reported only after the code and name are read, so that the message can
    // show the code.
    const std::size_t brace = blockText.find('{');
    const std::string body = brace == std::string::npos ? std::string() : blockText.substr(brace);
    try {
        std::size_t used = 0;
        // The code leads the block, and used tells where the search for the name starts.
        if (!parseIntPrefix(blockText, code, &used)) throw EntryFailure{};
        std::string_view rest = std::string_view(blockText).substr(used);
        const std::size_t nameStart = rest.find_first_not_of(" \t\r\n");
        if (nameStart == std::string_view::npos) throw EntryFailure{};
        rest.remove_prefix(nameStart);
        // The name ends at the first blank; without one, the whole rest is taken.
        setName(rest.substr(0, rest.find_first_of(" \t\r\n")));
        if (brace == std::string::npos) throw EntryFailure{};

        RootDist = requiredNumber(body, "RootDist");
        TReduWet = requiredNumber(body, "TReduWet");
        std::string mask;
        if (findValue(body, "useInternalParameters", mask)) {
            // Anything before the first 0 or 1 is dropped, as are blanks at the end. A value
            // without either digit fails the entry.
            const std::size_t first = mask.find_first_of("01");
            if (first == std::string::npos) throw EntryFailure{};
            mask.erase(0, first);
            mask.erase(mask.find_last_not_of(" \t\r\n") + 1);
            useInternalParameters = mask;
            // The first character sets the highest of eight bits: "10100000" gives 128 + 32 = 160.
            // A shorter text leaves the remaining bits at 0, and characters after the eighth are
            // ignored.
            parameterMask = 0;
            for (std::size_t i = 0; i < 8 && i < mask.size(); ++i)
                if (mask[i] == '1') parameterMask |= 0x80 >> i;
        } else {
            // Without the key all eight bits are set, which is 255.
            useInternalParameters = "11111111";
            parameterMask = 255;
        }
        LimitReduWet = optionalNumber(body, "LimitReduWet", 0);
        HReduDry = requiredNumber(body, "HReduDry");
        StartVegetationPeriodForBalance = optionalInt(body, "StartVegetationPeriodForBalance", 0);
        StopVegetationPeriodForBalance = optionalInt(body, "StopVegetationPeriodForBalance", 0);
        JDVegetationResetForBalance = optionalInt(body, "JDVegetationResetForBalance", -1);
        JDVegetationWriteForBalance = optionalInt(body, "JDVegetationWriteForBalance", -1);
        IntercepCap = optionalNumber(body, "IntercepCap", -1);
        StressFactorDynPhen = optionalNumber(body, "StressFactorDynPhen", 0);

        readJulDays(diag, body);
        // Every list below must hold this many values, one per sample day.
        const int n = fixpointCount;
        // The sample days of this method must span the whole year, so the first and last are fixed
        // to 1 and 366.
        if (method == 5) {
            if (JulDays[1] != 1) {
                *diag << "FATAL: Error in Landuse Table (Code: " << code
                      << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
                         "and not "
                      << JulDays[1] << "[end-entry]";
                throw EntryFailure{};
            }
            if (JulDays[n] != 366) {
                *diag << "FATAL: Error in Landuse Table (Code: " << code
                      << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be "
                         "366 and not "
                      << JulDays[n] << "[end-entry]";
                throw EntryFailure{};
            }
        }
        if (isDynamic()) {
            // Finds the first sample day with a negative entry; the days 1, -1, -1, 300 give index
            // 2. The last sample day is not examined, and -1 means that there is none.
            tStartIndex = -1;
            for (int i = 1; i <= n - 1; ++i)
                if (JulDays[i] < 0) {
                    tStartIndex = i;
                    break;
                }
        }

        if (isDynamic()) {
            // methodNumber and methodInt name the missing key in a message of their own before the
            // general one of the entry follows.
            FStar = methodNumber(diag, body, "F*", code);
            DP1_t1_dorm = methodInt(diag, body, "DP1_t1_dorm", code);
            DP1_T_Bf = methodNumber(diag, body, "DP1_T_Bf", code);
            JDReset_TStart = methodInt(diag, body, "JDReset_TStart", code);
            maxStartJDforDP1 = methodInt(diag, body, "maxStartJDforDP1", code);
        }
        if (method == 4) {
            DP2_t0_dorm = methodInt(diag, body, "DP2_t0_dorm", code);
            DP2_t1_dorm = methodInt(diag, body, "DP2_t1_dorm", code);
            DP2_T_Bf = methodNumber(diag, body, "DP2_T_Bf", code);
            DP2_T_Bc = methodNumber(diag, body, "DP2_T_Bc", code);
            DP2_Par_a = methodNumber(diag, body, "DP2_Par_a", code);
            DP2_Par_b = methodNumber(diag, body, "DP2_Par_b", code);
            struct Offset {
                const char* key;
                double fallback;
                double* field;
            };
            // Unlike the other keys of this method, the two offsets may be absent. The default is
            // then taken and announced as information.
            for (const Offset& o : {Offset{"DP2_Offset_1", -3.4, &DP2_Offset_1},
                                    Offset{"DP2_Offset_2", 12.0, &DP2_Offset_2}}) {
                if (body.find(o.key) == std::string::npos) {
                    *diag << "INFO: parameter \"" << o.key << "\" not found for land use " << code
                          << "; Using default of " << o.fallback << "[end-entry]";
                    *o.field = o.fallback;
                } else {
                    *o.field = requiredNumber(body, o.key);
                }
            }
        }
        if (method == 5) {
            // Method 5 asks for these four keys itself, so they are required whatever isDynamic()
            // returns for it; F* is not requested here.
            DP1_t1_dorm = methodInt(diag, body, "DP1_t1_dorm", code);
            DP1_T_Bf = methodNumber(diag, body, "DP1_T_Bf", code);
            JDReset_TStart = methodInt(diag, body, "JDReset_TStart", code);
            maxStartJDforDP1 = methodInt(diag, body, "maxStartJDforDP1", code);
        }
        if (method == 6) {
            DP4_t0_dorm = methodInt(diag, body, "DP4_t0_dorm", code);
            DP4_t1_dorm = methodInt(diag, body, "DP4_t1_dorm", code);
            DP4_T0 = methodNumber(diag, body, "DP4_T0", code);
            DP4_T1 = methodNumber(diag, body, "DP4_T1", code);
            DP4_Par_a = methodNumber(diag, body, "DP4_Par_a", code);
            DP4_Par_b = methodNumber(diag, body, "DP4_Par_b", code);
            DP4_T_xylstop = methodNumber(diag, body, "DP4_T_xylstop", code);
            DP4_t_xs1 = methodInt(diag, body, "DP4_t_xs1", code);
            DP4_SPSLF = methodInt(diag, body, "DP4_SPSLF", code);
            // The leaf-fall fix point indexes the sample days: a negative one would
            // reach before the start of the stack.
            if (DP4_SPSLF < 0) {
                *diag << "FATAL: parameter \"DP4_SPSLF\" must not be negative for land use " << code
                      << " (value " << DP4_SPSLF << ")[end-entry]";
                throw EntryFailure{};
            }
        }
        // One threshold per sample day, required for this method alone.
        if (method == 5) valueListRequired(body, "ForcingThreshold", ForcingThreshold, n);

        // These seven lists have no defaults: a missing one, or one with fewer than n values,
        // fails the entry.
        valueListRequired(body, "Albedo", Albedo, n);
        valueListRequired(body, "rsc", rsc, n);
        valueListRequired(body, "LAI", LAI, n);
        valueListRequired(body, "Z0", Z0, n);
        valueListRequired(body, "VCF", VCF, n);
        valueListRequired(body, "RootDepth", RootDepth, n);
        valueListRequired(body, "AltDep", AltDep, n);
        // Each fallback fills all n + 1 elements, so the lists have the same length whether or not
        // the key is given.
        valueListOrDefault(body, "rs_interception", rs_interception, n, 20);
        valueListOrDefault(body, "rs_evaporation", rs_evaporation, n, 200);
        readSoilTillage(diag, body);

        // The order of the tests matters: "nonconserving" contains "conserving" and must be tested
        // first, or it would become 1 instead of 2. An absent key counts as "other", but any other
        // text fails the entry.
        std::string cultivation;
        if (!findValue(body, "SR_cultivation", cultivation))
            SR_cultivation = 3;
        else if (cultivation.find("other") != std::string::npos)
            SR_cultivation = 3;
        else if (cultivation.find("nonconserving") != std::string::npos)
            SR_cultivation = 2;
        else if (cultivation.find("conserving") != std::string::npos)
            SR_cultivation = 1;
        else {
            *diag << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << code
                  << "[end-entry]";
            throw EntryFailure{};
        }
        SR_CropDistX = optionalNumber(body, "SR_CropDistX", 0.3);
        SR_CropDistY = optionalNumber(body, "SR_CropDistY", 0.3);
        SR_K_ST = optionalNumber(body, "SR_K_ST", 10);
        SR_C_WR = optionalNumber(body, "SR_C_WR", 1.5);
        // The defaults are set first, as the key is optional. If it is given, readValueList
        // replaces elements 1..3 and puts a copy of element 3 into element 0.
        SR_rough_coeff1 = {0, 0.0198, 0.712, 0.142};
        SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
        // Without this test an absent key would be an error, as readValueList insists on it.
        if (body.find("SR_rough_coeff1") != std::string::npos)
            readValueList(body, "SR_rough_coeff1", SR_rough_coeff1.data(), 3);
        if (body.find("SR_rough_coeff2") != std::string::npos)
            readValueList(body, "SR_rough_coeff2", SR_rough_coeff2.data(), 3);
        valueListOrDefault(body, "SR_StemDiameter", SR_StemDiameter, n, 0.01);
        valueListOrDefault(body, "SR_ResidCovrg", SR_ResidCovrg, n, 0.01);
        // -1 is also the fallback of the two single factors below.
        valueListOrDefault(body, "n-factor", nFactor, n, -1);
        nf_freezing = optionalNumber(body, "nf_freezing", -1);
        nf_thawing = optionalNumber(body, "nf_thawing", -1);
    } catch (const EntryFailure&) {
        *diag << "FATAL: landuse table code " << code << ": some values could not be read\n"
              << body << "[end-entry]";
        throwCode(kReadError);
    } catch (const KorvoError&) {
        *diag << "FATAL: landuse table code " << code << ": some values could not be read\n"
              << body << "[end-entry]";
        // The list readers fail through throwCode and not EntryFailure. This branch gives their
        // errors the same message with the land use code and the block text.
        throwCode(kReadError);
    }
}

// Reads the columns in a fixed order: code, name, albedo, 12 monthly rsc, 4 sample days, then 4
// values each of LAI, Z0, VCF and RootDepth. That makes 35 items, or 37 with the two extra ones of
// model variant 2; further items are ignored.
void landuseentry::readOneLineEntry(diagstream* diag, const std::string& line, int modelVariant) {
    // The items are views into line and copy no text, so they are valid only as long as line is.
    std::vector<std::string_view> items;
    {
        std::string_view rest(line);
        constexpr std::string_view kBlanks = " \t\r\n";
        while (true) {
            const std::size_t start = rest.find_first_not_of(kBlanks);
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            // The last item has no blank behind it; the search then returns the largest possible
            // number, which is cut to what is left.
            const std::size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
            items.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
    }
    std::size_t next = 0;
    // Takes the next column and moves on. A line that ends too early fails just like an unreadable
    // number.
    auto number = [&](double& target) {
        if (next >= items.size() || !parseDoublePrefix(items[next], target)) throw EntryFailure{};
        ++next;
    };
    try {
        if (items.empty() || !parseIntPrefix(items[0], code)) throw EntryFailure{};
        if (items.size() < 2) throw EntryFailure{};
        setName(items[1]);
        // Items 0 and 1 are the code and the name.
        next = 2;
        method = 1;
        fixpointCount = 4;
        double albedo = 0;
        number(albedo);
        // The single albedo holds for all four sample days and for element 0.
        Albedo.assign(5, albedo);
        // Twelve months plus one neighbour on each side: element 0 repeats December and element 13
        // January, so the months at either end of the year have both neighbours.
        rsc.assign(14, 0.0);
        for (int m = 1; m <= 12; ++m) number(rsc[m]);
        rsc[0] = rsc[12];
        rsc[13] = rsc[1];
        // Copied only after elements 0 and 13 are set, so the copy has them too.
        rs_interception = rsc;
        rs_evaporation.assign(14, 200.0);
        JulDays.assign(5, 0);
        for (int i = 1; i <= 4; ++i) {
            if (next >= items.size() || !parseIntPrefix(items[next], JulDays[i]))
                throw EntryFailure{};
            ++next;
        }
        // As in readJulDays, the last sample day one year earlier; element 0 of the lists below
        // repeats their fourth value to match it.
        JulDays[0] = JulDays[4] - 366;
        for (std::vector<double>* v : {&LAI, &Z0, &VCF, &RootDepth}) {
            v->assign(5, 0.0);
            for (int i = 1; i <= 4; ++i) number((*v)[i]);
            (*v)[0] = (*v)[4];
        }
        // In other variants both members keep the values they had before, and such columns are not
        // looked at.
        if (modelVariant == 2) {
            number(RootDist);
            number(HReduDry);
        }
        TReduWet = 0.95;
        LimitReduWet = 0;
        // Element 0 equals element 4, as in the lists read from the line.
        AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
        setSurfaceRoutingDefaults(*this);
        SR_StemDiameter.assign(5, 0.01);
        SR_ResidCovrg.assign(5, 0.01);
        nFactor.assign(5, -1.0);
        // The same state that readSoilTillage leaves when its key is absent.
        soilTillageCount = 0;
        SoilTillage.assign(1, constants::kNodata);
    } catch (const EntryFailure&) {
        *diag << "FATAL: landuse table code " << code << ": some values could not be read\n"
              << line << "[end-entry]";
        // Fields read before the failing column have already been overwritten, so the entry is not
        // usable after this error.
        throwCode(kReadError);
    }
}
