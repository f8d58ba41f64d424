// AL_class: description, step amount, rules and the buffered output file.
#include "routing/alclass.h"

#include <algorithm>
#include <cctype>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"

namespace {

// Reads one abstraction at an outlet from its description text and then works out, step by step,
// how much water it takes. setParameters has to run first, because readDescription converts limits
// with the area and dt and sizes the output rows by the tracer count; readRules comes after it,
// since mode and number choose the rule section. From then on computeAbstraction turns the
// available depth into an amount, by limits, table row or rule, and adds it to the running total
// that the outlet's next abstraction starts from. Output rows collect in a buffer that flushBuffer
// appends to the file. Unusable input ends in fail, which does not return.
constexpr std::uint64_t kInputBuffer = 1000000;

// A word may carry the bracket that closes its item, so the bracket and whatever follows it are
// dropped: "extern)" becomes "extern".
std::string cutAtParenthesis(std::string word) {
    const size_t at = word.find(')');
    if (at != std::string::npos) word.erase(at);
    return word;
}

// The word at the text position (leading blanks skipped); the position moves behind it.
std::string nextWord(const std::string& text, size_t& position) {
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])))
        ++position;
    const size_t start = position;
    while (position < text.size() && !std::isspace(static_cast<unsigned char>(text[position])))
        ++position;
    // At the end of the text start equals the text size, which substr accepts, so the result is an
    // empty word; readDescription takes that as a missing file name or unit.
    return text.substr(start, position - start);
}

}  // namespace

AL_class::AL_class() {
    std::copy(RuleTable::kMonthLengths, RuleTable::kMonthLengths + 12, monthLengths);
}

void AL_class::fail(const std::string& text, int code) const { failEntry(diag, text, code); }

void AL_class::makePath(const std::string& directory, std::string& name) const {
    prefixDirectory(directory, name);
}

void AL_class::setParameters(diagstream* diagnostics, tracerentry* tracers, int count, int outlet,
                             const std::string& inDirectory, double area_, double factor,
                             double step, const std::string& outDirectory) {
    diag = diagnostics;
    tracerTable = tracers;
    ntracers = count;
    outletCode = outlet;
    inputDirectory = inDirectory;
    elementArea = area_;
    elementFactor = factor;
    dt = step;
    outputDirectory = outDirectory;
    // One slot more than there are tracers, since tracers are counted from 1 and slot 0 belongs to
    // the water.
    stepValues.assign(static_cast<size_t>(ntracers) + 1, 0.0);
}

void AL_class::readDescription(int abstractionNumber, routingdesc::DescriptionText& stream,
                               int year, int month, int day, int hour) {
    number = abstractionNumber;
    const std::string& text = stream.text();
    const std::string which = " for abstraction " + std::to_string(number);
    // The reads below are bounded by this position, so a value missing here is not taken from the
    // item that follows.
    const size_t limit = routingdesc::nextKeyword(text, stream.position());

    std::string word;
    if (!stream.readWordAfterEquals(word, limit)) word.clear();
    word = cutAtParenthesis(word);
    static const char* const kModes[] = {"intern",           "extern",
                                         "from_file",        "intern_with_rule",
                                         "extern_with_rule", "intern_with_rule_from_reservoir"};
    mode = 0;
    // The names stand in the order of the Mode values, so index 1 ("extern") gives 1 + 3 =
    // kExtern. A new mode has to keep both orders in step.
    for (int k = 0; k < 6; ++k)
        if (word == kModes[k]) mode = k + kIntern;
    if (mode == 0)
        fail("FATAL: the modus \"" + word + "\" is not supported for abstraction " +
                 std::to_string(number),
             errorcode::kRoutingAbstraction);

    auto missing = [&](const char* what) {
        fail("FATAL: abstraction " + std::to_string(number) + " (TG " + std::to_string(outletCode) +
                 "): " + what,
             errorcode::kRoutingAbstraction);
    };
    size_t position = stream.position();
    if (mode == kExtern || mode == kExternWithRule) {
        outputFileName = cutAtParenthesis(nextWord(text, position));
        // nextWord knows no limit and may have run into the next item, hence the position test
        // after the read.
        if (outputFileName.empty() || position > limit) missing("no output file name");
        stream.setPosition(position);
    } else if (mode == kFromFile) {
        if (!stream.skipPast("input_file") || stream.position() > limit)
            missing("no \"input_file\" found");
        if (!stream.readWordAfterEquals(inputFileName, limit)) missing("no input file name");
        inputFileName = cutAtParenthesis(inputFileName);
        double column = 0;
        // Written as a negated comparison so that NaN is refused too. Column 5 is the first value
        // column and becomes index 0 in computeAbstraction.
        if (!stream.readValueAfterEquals(column, limit) || !(column >= 5))
            missing("no input column (5 or more: the four date columns come first)");
        inputColumn = static_cast<int>(column);
        if (!stream.readWordAfterEquals(outputFileName, limit)) missing("no output file name");
        outputFileName = cutAtParenthesis(outputFileName);
    }

    if (mode == kIntern || mode == kExtern) {
        double* targets[3] = {&threshold, &fraction, &maximum};
        // The order of the targets is the order of the numbers in the text. Comparing a value with
        // itself finds NaN, the one value that differs from itself.
        for (double* target : targets)
            if (!stream.readValueAfterEquals(*target, limit) || *target != *target)
                missing("threshold, fraction and maximum need a number after \"=\" each");
        position = stream.position();
        const std::string unit = cutAtParenthesis(nextWord(text, position));
        // The unit is optional. Without one, nextWord may have taken the following keyword, and
        // going back to limit leaves that keyword to be read again.
        stream.setPosition(std::min(position, limit));
        // Limits given in m3/s become mm per step, the unit computeAbstraction compares with; with
        // dt = 60 and area() = 36, 1 m3/s is 0.06 * 60 / 36 = 0.1 mm. The fraction has no unit and
        // stays as read.
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos) {
            threshold = convertM3sToMm(threshold, area(), dt);
            maximum = convertM3sToMm(maximum, area(), dt);
        }
    } else {
        threshold = fraction = maximum = 0;
    }

    if (mode == kFromFile) {
        inputTable = std::make_unique<TimeSeriesTable>(inputFileName, 0, kInputBuffer);
        TimeSeriesTable& table = *inputTable;
        if (table.status == TimeSeriesTable::kCannotOpen)
            fail("FATAL: error opening " + inputFileName + which, errorcode::kRoutingFileOpen);
        if (table.status == TimeSeriesTable::kFormatError)
            fail("FATAL: error reading " + inputFileName + which + " (no readable data row)",
                 errorcode::kRoutingStartDate);
        // columnCount leaves out the four date columns, so input column 7 needs at least three
        // value columns.
        if (inputColumn - 4 > table.columnCount)
            fail("FATAL: there is not the required number of columns in " + inputFileName + which +
                     ": column " + std::to_string(inputColumn),
                 errorcode::kRoutingStartDate);
        // The loop advances before it looks at a row, so it starts in front of the first one.
        table.setRow(-1);
        for (;;) {
            table.next();
            if (table.status == TimeSeriesTable::kPastLastRow)
                fail("FATAL: starting date " + std::to_string(day) + "." + std::to_string(month) +
                         "." + std::to_string(year) + ", " + std::to_string(hour) + ". h in " +
                         inputFileName + " not found.",
                     errorcode::kRoutingStartDate);
            table.rowDate(inputDate[0], inputDate[1], inputDate[2], inputDate[3]);
            // Short years count from 1900 before the comparison: 85 matches a run starting in
            // 1985.
            if (inputDate[0] <= 999) inputDate[0] += 1900;
            // The date has to match to the hour; a start between two rows runs on to the end of
            // the table and fails. On a match the table stays on this row, which the first
            // computeAbstraction then reads.
            if (inputDate[0] == year && inputDate[1] == month && inputDate[2] == day &&
                inputDate[3] == hour)
                break;
        }
    }

    if (writesFile()) {
        makePath(outputDirectory, outputFileName);
        std::FILE* file = std::fopen(outputFileName.c_str(), "w");
        if (!file)
            fail("FATAL: error opening " + outputFileName + which, errorcode::kRoutingFileOpen);
        std::string header = "YY\tMM\tDD\tHH\tm^3/s";
        for (int t = 1; t <= ntracers; ++t) header += "\t" + tracerTable[t].name;
        header += "\n";
        const std::string text3 = header + "abstraction_" + std::to_string(number) + "\n" + header;
        const bool written = std::fputs(text3.c_str(), file) >= 0;
        // Buffered text may reach the disk only on closing, so a failed fclose counts as a failed
        // write.
        if (std::fclose(file) != 0 || !written)
            fail("FATAL: error opening " + outputFileName + which, errorcode::kRoutingFileOpen);
        // A row is taken as 8 bytes per value plus 32 for the four date numbers, 56 with two
        // tracers. max keeps one row even if a row is larger than the whole buffer.
        output.allocate(std::max<long>(1, OutputRowBuffer::kBytes / ((ntracers + 1) * 8 + 32)),
                        ntracers + 5, ntracers + 1);
    }
}

// The limits are depths, so their volume is kept by scaling with old over new area: going from 10
// to 20 halves them. elementArea changes last because both products need the old value.
void AL_class::rescaleArea(double newArea) {
    threshold *= elementArea / newArea;
    maximum *= elementArea / newArea;
    elementArea = newArea;
}

double AL_class::computeAbstraction(double* const* stepFlow, double& total, double available,
                                    int year, int month, int day, int hour) {
    storeDate(stepDate, year, month, day, hour);
    const double u = total;
    double amount = 0;
    switch (mode) {
        case kIntern:
        case kExtern: {
            const double T = threshold;
            // The share is taken of all water above the threshold, not of what earlier
            // abstractions left. With 10 available, T = 4 and fraction 0.5, B is 3.
            double B = available - u >= T ? (available - T) * fraction : 0;
            // The rest must not fall below T: if 4 of the 10 are already gone, B = 3 would leave
            // 3, so it is cut to 10 - 4 - 4 = 2. B turns negative when less than T remains, and
            // the next line makes that 0.
            if (available - u - B < T) B = available - u - T;
            amount = std::min(maximum, std::max(0.0, B));
            break;
        }
        case kFromFile: {
            double q = inputTable->value(inputColumn - 5);
            // A missing value takes nothing, as in the inflow tables.
            if (q <= -9998) q = 0;
            amount = std::min(available - u, convertM3sToMm(q, area(), dt));
            // A call with month below 1 reads the current row without using it up, so the first
            // real step gets the same row.
            if (month >= 1) inputTable->next();
            break;
        }
        case kInternWithRule:
        case kExternWithRule:
        case kInternWithRuleFromReservoir:
            // The rule is looked up with the discharge of all available water, but the amount is
            // limited to what earlier abstractions left.
            amount =
                std::min(available - u, lookupSeasonalTable(stepFlow, year, month, day, hour,
                                                            convertMmToM3s(available, area(), dt)));
            break;
        default:
            break;
    }
    total += amount;
    return amount;
}

void AL_class::bufferOutputRow(int year, int month, int day, int hour, const double* values) {
    if (!writesFile()) return;
    // The buffer has to be emptied before next() is asked for another row.
    if (output.full()) flushBuffer(1);
    double* row = output.next();
    row[0] = year;
    row[1] = month;
    row[2] = day;
    row[3] = hour;
    std::copy(values, values + ntracers + 1, row + 4);
}

void AL_class::flushBuffer(int flag) {
    if (flag <= 0 || !writesFile() || output.rows < 1) return;
    if (!output.append(outputFileName, diag))
        fail(
            "FATAL: error opening " + outputFileName + " for abstraction " + std::to_string(number),
            errorcode::kOutputFile);
}

void AL_class::findSection(std::FILE* control, const std::string& section) {
    RuleTable::findSection(control, section, diag);
}

void AL_class::readRules(std::FILE* control) {
    if (mode != kInternWithRule && mode != kExternWithRule && mode != kInternWithRuleFromReservoir)
        return;
    rules.read(control, "[abstraction_rule_abstraction_" + std::to_string(number) + "]", diag);
}

void AL_class::setInflowLink(int outletPosition, int firstChannelPosition, double a, double factor,
                             double areaAgain) {
    linkOutletPosition = outletPosition;
    linkFirstChannel = firstChannelPosition;
    linkArea = a;
    linkFactor = factor;
    linkAreaAgain = areaAgain;
}

// Limits value so that it and the flow y [mm] already in the linked channel stay within the
// column's cap: with cap 5 and flow 3, a value of 4 becomes 2, and with flow 6 it becomes 0.
// Without a link or a channel the value passes unchanged.
double AL_class::targetCap(double value, int c, double y) const {
    if (!isLinked() || linkFirstChannel == 0) return value;
    const double flow = convertMmToM3s(y, linkArea / linkFactor, dt);
    if (value + flow > rules.TargetCap[c]) value = std::max(0.0, rules.TargetCap[c] - flow);
    return value;
}

double AL_class::lookupSeasonalTable(double* const* stepFlow, int year, int month, int day,
                                     int hour, double x) {
    storeDate(stepDate, year, month, day, hour);
    const RuleColumn col = rules.column(month, day);
    // Beyond the last key the column's last value holds, except in tables indexed by flow, which
    // leave that case to lookup.
    double value = !rules.indexedByFlow && x > rules.key[rules.N] ? rules.lastValue(col)
                                                                  : rules.lookup(x, col);
    const double y =
        isLinked() && linkFirstChannel != 0 && stepFlow ? stepFlow[0][linkFirstChannel] : 0.0;
    value = targetCap(value, col.c, y);
    return convertM3sToMm(value, area(), dt);
}

double AL_class::evaluateRule(const TranslationStore* store, int year, int month, int day, int hour,
                              double x) {
    storeDate(stepDate, year, month, day, hour);
    const RuleColumn col = rules.column(month, day);
    // Outside its active time the rule gives 0 before any lookup; lookupSeasonalTable makes no
    // such test.
    if (!rules.active(col.c, year, month, day, hour)) return 0;
    double value = !rules.indexedByFlow && x > rules.key[rules.N] ? rules.lastValue(col)
                                                                  : rules.lookup(x, col);
    double y = 0;
    // Position 1 is read below, so the row needs at least two entries. If any condition fails, y
    // stays 0 and the cap applies to the value alone.
    if (store && isLinked() && linkFirstChannel != 0 &&
        static_cast<size_t>(linkFirstChannel) < store->flowIndices() &&
        store->length(linkFirstChannel) > 1)
        y = store->row(0, linkFirstChannel)[1];
    return targetCap(value, col.c, y);
}
