// routstatistic: routed-discharge lines, their header with the observed view, and the
// goodness-of-fit blocks written at the end of the run.
#include "core/routstatistic.h"

#include <algorithm>
#include <cstdio>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/signals.h"

namespace {

// Variance of the observations of one record; 0 with fewer than three.
double observedVariance(const double* r) {
    // The variance comes from running sums alone: observations 1, 2 and 3 give m 3, sum 6 and
    // squares 14, so (14 - 36 / 3) / 2 = 1.
    const double m = r[routstatistic::kObservedCount];
    if (!(m > 2)) return 0;
    const double sum = r[routstatistic::kObservedSum];
    return (r[routstatistic::kObservedSquares] - sum * sum / m) / (m - 1);
}

}  // namespace

routstatistic::routstatistic(int& status, diagstream* diagnostics, Matrix weights, int rows,
                             int cols, zonerecord** zoneTable, double* subbasinAreas, int count,
                             int statcode, int decimals, std::string& name,
                             const std::string& outputDirectory, int listCount,
                             const int* listCodes)
    : zonalstatistic(status, diagnostics, weights, rows, cols, zoneTable, count, statcode, decimals,
                     name, outputDirectory, listCount, listCodes),
      areas(subbasinAreas) {
    if (statcode <= 1000) return;
    // No total column: the view covers the subbasin columns only.
    --valueCount;
    // writeHeader numbers the columns from 1, so the arrays need more entries than there are
    // observed columns; entry 0 stays outside that numbering.
    size_t entries;
    if (layout == 1 || layout == 3) {
        observedCount = 1;
        entries = 2;
    } else if (allZoneColumns()) {
        observedCount = zoneCount;
        entries = static_cast<size_t>(zoneCount) + 2;
    } else {
        observedCount = outputCount;
        entries = static_cast<size_t>(outputCount) + 2;
    }
    observedValues.assign(entries, 0.0);
    observedSums.assign(entries, 0.0);
    observedAreas.assign(entries, 0.0);
    observedCodes.assign(entries, 0);
    observedLabel = "observed Runoff";
}

int routstatistic::writeHeader(const std::string& descriptionText, const std::string& moduleName,
                               statisticview* references, int tableSize) {
    if (layout < 1) return 0;
    OpenFile header(*this, "wt");
    const int routed = firstFreeView(references, tableSize);
    int observed = 0;
    // The routed view is still unfilled here, so the observed view needs the slot right behind it
    // to be free as well. Its index is then at least 1, which leaves 0 free to mean that it was
    // not registered.
    if (routed >= 0 && routed + 1 < tableSize && references[routed + 1].lastValues == nullptr &&
        !observedValues.empty())
        observed = routed + 1;

    const std::vector<int> columns = columnZones();
    std::string text = "YY\tMM\tDD\tHH";
    size_t column = 0;
    for (int zone : columns) {
        ++column;
        appendFormat(text, "\t\"%.0lf\"", zones[zone].zonenwert);
        const long code = static_cast<long>(zones[zone].zonenwert);
        lastValues[column] = 0;
        couplingSums[column] = 0;
        observedValues[column] = 0;
        observedSums[column] = 0;
        zoneCodes[column] = code;
        observedCodes[column] = code;
    }
    text += '\n';

    description = descriptionText + "_submodel:" + moduleName;
    text += description;
    text += '\n';

    text += "--\t--\t--\t--";
    column = 0;
    for (int zone : columns) {
        ++column;
        // Without an area table every column gets the area 0. The routed and the observed view
        // carry the same areas, each in its own array.
        const double area = areas ? areas[zone] : 0.0;
        appendFormat(text, "\t%.7lf", area);
        areaShares[column] = area;
        observedAreas[column] = area;
    }
    text += '\n';

    header.writeAndClose(text);

    // Without a total column the coupling reads every subbasin column of these views;
    // layouts without subbasin columns leave it nothing to read.
    if (routed >= 0) {
        statisticview& view = references[routed];
        showLatestLine(view);
        view.totalColumns = static_cast<int>(valueCount - static_cast<long>(columns.size()));
    }
    if (observed > 0) {
        statisticview& view = references[observed];
        view.lastDate = observedDate;
        view.valueCount = observedCount;
        // The view gets plain pointers into the vectors' storage, so these vectors must not be
        // resized while the view is in use.
        view.lastValues = observedValues.data();
        view.couplingSums = observedSums.data();
        view.areaShares = observedAreas.data();
        view.description = observedLabel;
        view.zoneCodes = observedCodes.data();
        view.totalColumns = static_cast<int>(observedCount - static_cast<long>(columns.size()));
    }
    return observed;
}

void routstatistic::storeRoutingLine(long year, long month, long day, long hour) {
    if (layout <= 0) return;
    const int n = zoneCount;
    // stepCount has to include the current step before the call. With 24 steps per line, the calls
    // at 1 to 23 only carry their sums on and the call at 24 stores the line; with 0 steps per
    // line no line is ever stored.
    const bool complete = stepsPerLine > 0 && stepCount == stepsPerLine;
    if (stepsPerLine >= 2) {
        addCarriedSums(1);
        if (!complete) {
            carrySums();
            return;
        }
    }
    if (!complete) return;

    ++lineCount;
    columnCount = 0;
    lastDate = observedDate = ModelDate{hour, day, month, year};
    StatisticLine& line = makeLine(lineCount, lastDate);

    for (int i = 1; i <= n; ++i) {
        const zonerecord& z = zones[i];
        // The two quotients reduce to sx / RelCellSum, the weighted mean: sx 12, n 4 and
        // RelCellSum 6 give 3 * 0.667 = 2. A zone with n 0 gets 0 instead of a division by zero.
        const double value = z.n > 0 ? (z.sx / z.n) * (z.n / z.RelCellSum) : 0;
        lastMean = value;
        bool stored = allZoneColumns();
        // The next unmatched code is compared with each zone in turn, so the code list must follow
        // the order of the zone table: codes 3 and 7 are found in zones 2, 3, 5, 7. The count is
        // tested first to keep the index inside the list.
        if (outputZoneColumns())
            stored = columnCount < static_cast<unsigned long>(outputCount) &&
                     z.zonenwert == outputCodes[columnCount + 1];
        if (!stored) continue;
        ++columnCount;
        line.values[columnCount] = value;
        lastValues[columnCount] = value;
    }

    // Sums were carried only for lines of two or more steps; they must be gone before the next
    // line starts to collect.
    if (stepsPerLine >= 2) clearCarriedSums();
    stepCount = 0;
    if (lineCount >= lineCapacity) writeBuffer();
}

// Both the squared errors and the variance divide by their count less one, so these divisors
// cancel when the counts are equal. Three errors with squares summing to 1 against a variance of 1
// give 1 - 0.5 = 0.5. A result of 1 can mean a perfect fit or too little data.
double routstatistic::rSquare(const double* r) {
    const double n = r[kErrorCount];
    const double variance = observedVariance(r);
    if (!(n > 2) || variance == 0) return 1;
    const double meanSquaredError = r[kErrorSquares] / (n - 1);
    if (meanSquaredError == 0) return 1;
    return 1 - meanSquaredError / variance;
}

// Subtracting the mean error leaves a constant offset unpunished: errors 2, 2, 2 have variance 0
// and give 1, while rSquare with an observed variance of 4 gives 1 - 6 / 4 = -0.5.
double routstatistic::errorVarianceCoefficient(const double* r) {
    const double n = r[kErrorCount];
    const double variance = observedVariance(r);
    if (!(n > 2) || variance == 0) return 1;
    const double sum = r[kErrorSum];
    const double errorVariance = (r[kErrorSquares] - sum * sum / n) / (n - 1);
    if (errorVariance == 0) return 1;
    return 1 - errorVariance / variance;
}

void routstatistic::writeGoodnessOfFit(const double* const* linear,
                                       const double* const* logarithmic) {
    if (layout <= 0 || linear == nullptr || logarithmic == nullptr) return;
    // Buffered lines must reach the file first, because the blocks are appended at its end.
    writeBuffer();

    struct Block {
        const char* label;
        const char* shiftZeroLabel;
        const double* const* table;
        double (*measure)(const double*);
    };
    const Block blocks[] = {
        {"lin. R-square\t%d", "LIN. R-SQUARE\t%d", linear, &rSquare},
        {"log. R-square\t%d", "LOG. R-SQUARE\t%d", logarithmic, &rSquare},
        {"coeff.var.lin\t%d", "COEFF.VAR.LIN\t%d", linear, &errorVarianceCoefficient},
        {"coeff.var.log\t%d", "COEFF.VAR.LOG\t%d", logarithmic, &errorVarianceCoefficient},
    };
    const std::vector<int> columns = columnZones();
    const int decimals = precision - 1;
    const char* const separator = "----------------------\n";

    std::string text = separator;
    for (const Block& block : blocks) {
        // Index 0 is shift -10, index 10 is shift 0 with the upper-case label, and index 20 is
        // shift +10.
        for (int i = 0; i < kShiftCount; ++i) {
            appendFormat(text, i == kShiftOffset ? block.shiftZeroLabel : block.label,
                         i - kShiftOffset);
            const double* records = block.table[i];
            for (int zone : columns) {
                // Records are found by zone-table index, not by column number: zone 3 starts at
                // entry 18. A shift without a table prints 1, the same value the measures return
                // when they cannot be formed.
                const double value = records ? block.measure(records + kSumsPerRecord * zone) : 1.0;
                appendFormat(text, "\t%.*lf", decimals, value);
            }
            text += '\n';
        }
        text += separator;
    }

    OpenFile(*this, "a+").writeAndClose(text);
}

void routstatistic::freeMemory() {
    if (layout <= 0) return;
    // Swapping with an empty vector releases the storage, which clear() would keep. The pointers
    // writeHeader put into the observed view end here, so that view must not be read afterwards.
    std::vector<double>().swap(observedValues);
    std::vector<double>().swap(observedSums);
    std::vector<double>().swap(observedAreas);
    std::vector<long>().swap(observedCodes);
    std::string().swap(observedLabel);
    zonalstatistic::freeMemory();
}
