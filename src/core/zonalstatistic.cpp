// zonalstatistic: zone sums per step, buffered statistics lines and their file.
#include "core/zonalstatistic.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <new>
#include <type_traits>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/signals.h"

namespace {

// "%2ld": right-aligned in at least two characters.
void appendDateField(std::string& text, long value) {
    // 24 characters hold the longest 64-bit long with its sign, so the conversion cannot run out
    // of room. The text is not null-terminated, so its length comes from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const size_t length = static_cast<size_t>(result.ptr - buffer);
    // One blank is enough, since the shortest number has one character: 3 becomes " 3", while 12
    // and 2026 stay as they are.
    if (length < 2) text.push_back(' ');
    text.append(buffer, length);
}

// "\t%.*f" with precision decimals below 99, else "\t%.6g"; std::to_chars gives the
// same text as printf with these formats.
void appendValue(std::string& text, double value, int precision) {
    char buffer[512];
    buffer[0] = '\t';
    std::to_chars_result result;
    if (precision >= 99)
        result =
            std::to_chars(buffer + 1, buffer + sizeof buffer, value, std::chars_format::general, 6);
    else
        result = std::to_chars(buffer + 1, buffer + sizeof buffer, value, std::chars_format::fixed,
                               precision < 0 ? 6 : precision);
    // If the number did not fit, the buffer is dropped and appendFormat, which grows as needed,
    // writes the value instead. A negative precision means six decimals on both paths, because
    // printf treats it as not given.
    if (result.ec == std::errc()) {
        text.append(buffer, static_cast<size_t>(result.ptr - buffer));
        return;
    }
    if (precision >= 99)
        zonalstatistic::appendFormat(text, "\t%.6g", value);
    else
        zonalstatistic::appendFormat(text, "\t%.*f", precision, value);
}

// Closes the file of a statistics object when an operation ends by an exception.
class FileCloser {
  public:
    // Holds a reference to the pointer, not a copy. After closeFile has set the pointer to null,
    // the destructor finds nothing to close, so the file is not closed twice.
    explicit FileCloser(std::FILE*& file) : file_(file) {}
    ~FileCloser() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    std::FILE*& file_;
};

}  // namespace

// Formats into a fixed buffer first and, only if the text is too long, a second time into a string
// of the exact size. A formatting error appends nothing.
void zonalstatistic::appendFormat(std::string& text, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the full length without the terminator, even when it cut the text off. A
    // length of 511 still fits; 512 does not.
    if (static_cast<size_t>(length) < sizeof buffer) {
        text.append(buffer, static_cast<size_t>(length));
        return;
    }
    std::string wide(static_cast<size_t>(length) + 1, '\0');
    // The first pass has used up the argument list, so it must be started again before the second
    // one.
    va_start(args, format);
    std::vsnprintf(wide.data(), wide.size(), format, args);
    va_end(args);
    wide.resize(static_cast<size_t>(length));
    text += wide;
}

// The former action is not saved (third argument null), so the destructor has none to put back and
// calls disarmCtrlCHandler instead.
zonalstatistic::OpenFile::SigintIgnored::SigintIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
}

zonalstatistic::OpenFile::SigintIgnored::~SigintIgnored() { disarmCtrlCHandler(); }

zonalstatistic::OpenFile::OpenFile(zonalstatistic& owner, const char* mode) : owner_(owner) {
    owner_.openFile(mode);
}

zonalstatistic::OpenFile::~OpenFile() {
    if (owner_.file) std::fclose(owner_.file);
    owner_.file = nullptr;
}

void zonalstatistic::OpenFile::writeAndClose(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), owner_.file);
    owner_.closeFile();
}

// Zone indexes in the order of the file's columns, without the total. writeHeader builds its
// header from this list, so the order must match the one in which storeLine stores the values.
std::vector<int> zonalstatistic::columnZones() const {
    std::vector<int> columns;
    if (allZoneColumns())
        for (int i = 1; i <= zoneCount; ++i) columns.push_back(i);
    else if (outputZoneColumns())
        for (int k = 1; k <= outputCount; ++k)
            columns.push_back(outputIndex[static_cast<size_t>(k)]);
    return columns;
}

// A table entry counts as free while its lastValues is null. Returns its index from 0, or -1 when
// there is no table, no free entry, or no values to show.
int zonalstatistic::firstFreeView(const statisticview* references, int tableSize) const {
    if (!references) return -1;
    int i = 0;
    while (i < tableSize && references[i].lastValues != nullptr) ++i;
    return i < tableSize && !lastValues.empty() ? i : -1;
}

// The view gets pointers into this object's arrays, so it sees later lines without another call.
// They hold only as long as the arrays are neither resized nor released, which freeMemory does.
// Setting lastValues also marks the entry as taken.
void zonalstatistic::showLatestLine(statisticview& view) {
    view.lastDate = lastDate;
    view.valueCount = valueCount;
    view.lastValues = lastValues.data();
    view.couplingSums = couplingSums.data();
    view.areaShares = areaShares.data();
    view.description = description;
    view.zoneCodes = zoneCodes.data();
}

// Adds the sums of the line's earlier steps to the current ones. Without averaging, only sx grows
// and the weights stay those of the latest step. With sx 10 and then 20 at weight 5 each,
// averaging gives 30 / 10 = 3, otherwise 30 / 5 = 6.
void zonalstatistic::addCarriedSums(int firstZone) {
    for (int i = firstZone; i <= zoneCount; ++i) {
        zones[i].sx += sumSx[static_cast<size_t>(i)];
        if (averagesSteps()) {
            zones[i].n += sumN[static_cast<size_t>(i)];
            zones[i].RelCellSum += sumRel[static_cast<size_t>(i)];
        }
    }
}

// Overwrites rather than adds, because addCarriedSums has already put the earlier steps into the
// zone records. The sum arrays exist only from two steps per line on, so call it only then.
void zonalstatistic::carrySums() {
    for (int i = 0; i <= zoneCount; ++i) {
        sumSx[static_cast<size_t>(i)] = zones[i].sx;
        sumN[static_cast<size_t>(i)] = zones[i].n;
        sumRel[static_cast<size_t>(i)] = zones[i].RelCellSum;
    }
}

void zonalstatistic::clearCarriedSums() {
    std::fill(sumSx.begin(), sumSx.end(), 0.0);
    std::fill(sumN.begin(), sumN.end(), 0.0);
    std::fill(sumRel.begin(), sumRel.end(), 0.0);
}

// Sets up layout, output columns and buffers. The zone table is the caller's and is used in place,
// so its sums are reset here. Records, output codes and columns count from 1. Failure is reported
// by status 1 and initialised 0, not by an exception.
zonalstatistic::zonalstatistic(int& status, diagstream* diagnostics, Matrix weights, int rows,
                               int cols, zonerecord** zoneTable, int count, int statcode,
                               int decimals, std::string& name, const std::string& outputDirectory,
                               int listCount, const int* listCodes)
    : diag(diagnostics) {
    status = 0;
    // Codes below 1001 switch the statistics off: with layout -1 the adding, storing and writing
    // methods return at once.
    if (statcode < 1001) {
        layout = -1;
        initialised = 1;
        return;
    }
    weightGrid = weights;
    weightRows = rows;
    weightCols = cols;
    weightNodata = constants::kNodata;
    zones = zoneTable ? *zoneTable : nullptr;
    zoneCount = count;
    precision = decimals;
    // The thousands give the layout and the rest the steps per line: 2024 means layout 2 and 24
    // steps. A rest of 0 never completes a line.
    layout = statcode / 1000;
    stepsPerLine = statcode % 1000;
    fileName = name;
    directory = outputDirectory;
    outputCount = std::max(0, std::min(listCount, count));
    outputCodes = listCodes;

    fileName = addDirectory(directory, fileName);
    // The caller's string is changed too, so it holds the name under which the file is opened.
    name = fileName;

    const int n = zoneCount;
    const int k = outputCount;
    outputIndex.assign(static_cast<size_t>(k) + 1, 0);
    for (int i = 1; i <= k; ++i) {
        int found = 0;
        // The search starts at i because the output list must follow the order of the zones:
        // storeLine passes the zones once, upwards, and waits for one code at a time.
        for (int j = i; j <= n && found == 0; ++j)
            if (zones[j].zonenwert == outputCodes[i]) found = j;
        if (found == 0) {
            *diag << "\n\n ------ error ------\n\n there is a code in the output list which no "
                     "zone exists for ("
                  << outputCodes[i] << ")"
                  << "[end-entry]";
            status = 1;
            initialised = 0;
            return;
        }
        outputIndex[static_cast<size_t>(i)] = found;
    }

    if (layout == 1 || layout == 3) {
        valueCount = 2;
        lineCapacity = 43690;
        valuesPerLine = 2;
    } else if (allZoneColumns()) {
        valueCount = n + 1;
        // A line is reckoned as 8 bytes per value plus 32 for the rest. Three zones and the total
        // take 8 * 4 + 32 = 64 bytes.
        lineCapacity = kBufferBytes / (8 * static_cast<unsigned long>(n + 1) + 32);
        // One more than the values, since columns count from 1 and slot 0 stays unused: three
        // zones need slots 1 to 4, so the size is 5.
        valuesPerLine = static_cast<unsigned long>(valueCount) + 1;
    } else {
        valueCount = k + 1;
        lineCapacity = kBufferBytes / (8 * static_cast<unsigned long>(k + 1) + 32);
        valuesPerLine = static_cast<unsigned long>(valueCount) + 1;
    }
    // A line longer than the whole buffer still needs a place; storeLine then writes the file
    // after every line.
    if (lineCapacity < 1) lineCapacity = 1;
    try {
        // The memory is left uninitialised, so only values that storeLine has set may be read;
        // writeBuffer stops at columnCount for that reason.
        lineStore = std::make_unique_for_overwrite<double[]>(lineCapacity * valuesPerLine);
        lineBytes =
            std::make_unique_for_overwrite<std::byte[]>((lineCapacity + 1) * sizeof(StatisticLine));
        lastValues.assign(valuesPerLine, 0.0);
        couplingSums.assign(valuesPerLine, 0.0);
        areaShares.assign(valuesPerLine, 0.0);
        zoneCodes.assign(valuesPerLine, 0);
        for (int i = 0; i <= n; ++i) zones[i].n = zones[i].sx = zones[i].RelCellSum = 0;
        // storeLine uses the same test before touching these arrays, so the two must be changed
        // together.
        if (stepsPerLine >= 2) {
            sumN.assign(static_cast<size_t>(n) + 1, 0.0);
            sumSx.assign(static_cast<size_t>(n) + 1, 0.0);
            sumRel.assign(static_cast<size_t>(n) + 1, 0.0);
        }
    } catch (const std::bad_alloc&) {
        *diag << "FATAL: no free memory in zonalstatistik::zonalstatistik "
              << "[end-entry]";
        status = 1;
        initialised = 0;
        return;
    }
    initialised = 1;
}

void zonalstatistic::openFile(const char* mode) {
    file = std::fopen(fileName.c_str(), mode);
    if (!file) {
        *diag << "FATAL: error opening \n" << fileName << "[end-entry]";
        throwCode(errorcode::kStatisticsFileOpen);
    }
}

void zonalstatistic::closeFile() {
    if (!file) return;
    // The error flag has to be read before fclose, after which the stream is gone. fclose can fail
    // as well, as it writes out what is still buffered.
    const bool failed = std::ferror(file) != 0;
    const int result = std::fclose(file);
    // Cleared before the throw, so that FileCloser or OpenFile does not close the same stream
    // again while the exception passes.
    file = nullptr;
    if (failed || result != 0) {
        *diag << "FATAL: cannot close " << fileName << "[end-entry]";
        throwCode(errorcode::kStatisticsFileClose);
    }
}

// Builds the text of all buffered lines first and appends it in one write. The line count is reset
// only at the end, so the lines stay buffered if opening or closing throws.
void zonalstatistic::writeBuffer() {
    if (layout <= 0 || lineCount == 0) return;
    SigintIgnoredForWriting noInterrupt;
    std::string text;
    // Only an estimate to avoid repeated growth: 10 lines of 4 columns reserve 10 * (16 + 56) =
    // 720 characters.
    text.reserve(static_cast<size_t>(lineCount) * (16 + 14 * columnCount));
    for (unsigned long i = 1; i <= lineCount; ++i) {
        const StatisticLine& stored = bufferedLine(i);
        const ModelDate& date = stored.date;
        bool first = true;
        for (const long field : {date.year, date.month, date.day, date.hour}) {
            if (!first) text.push_back('\t');
            first = false;
            appendDateField(text, field);
        }
        // columnCount comes from the latest line but holds for all of them, as layout and output
        // list do not change between lines.
        for (unsigned long c = 1; c <= columnCount; ++c)
            appendValue(text, stored.values[c], precision);
        text.push_back('\n');
    }
    *diag << "write " << fileName;
    try {
        // Appends behind the header. writeHeader opens with "wt", which empties the file, so it
        // has to run before the first buffer is written.
        openFile("a+");
    } catch (const KorvoError&) {
        *diag << "[end-entry]";
        throw;
    }
    {
        FileCloser closer(file);
        // A short write leaves the error flag set, which closeFile reports.
        std::fwrite(text.data(), 1, text.size(), file);
        closeFile();
    }
    *diag << "(" << (8 * columnCount + 32) * lineCount << " of " << kBufferBytes << " buffer-bytes)"
          << "[end-entry]";
    lineCount = 0;
    columnCount = 0;
}

// Adds one cell, where weight scales the cell's share and w comes from the weight grid. Values 4
// and 10 with w 0.5 and 1 give sx 12 and RelCellSum 1.5, hence a mean of 8. The zone index is not
// checked and must lie in 0 to zoneCount.
void zonalstatistic::addValue(int row, int col, int zone, double value, double weight) {
    if (layout <= 0) return;
    zonerecord& z = zones[zone];
    const double w = cellWeight(weightGrid, weightRows, weightCols, weightNodata, row, col);
    z.n += weight;
    z.RelCellSum += w * weight;
    z.sx += value * w * weight;
}

void zonalstatistic::addGridValues(Matrix values, Matrix zoneGrid, const int* zoneIndexOfCode,
                                   const ColumnRange* validColumns, int firstRow, int lastRow,
                                   double nodata) {
    addGridValues(values, zoneGrid, zoneIndexOfCode, validColumns, firstRow, lastRow, nodata,
                  CellMask{});
}

// Sums a block of rows through rowSums, row by row. Each row picks one specialised loop according
// to the grids it has, and that loop gathers runs of equal zones.
void zonalstatistic::addGridValues(Matrix values, Matrix zoneGrid, const int* zoneIndexOfCode,
                                   const ColumnRange* validColumns, int firstRow, int lastRow,
                                   double nodata, const CellMask& mask) {
    if (layout <= 0) return;
    rowSums.clearTargets();
    const int fileTarget = rowSums.target(this);
    rowSums.forRows(firstRow, lastRow, [&](int row, RowZoneSums::Row& sums) {
        // The captured values as locals: the sums' stores of doubles could alias them.
        const int target = fileTarget;
        const double missing = nodata, process = mask.process;
        const ColumnRange range = validColumns[row];
        const double* zoneRow = zoneGrid[row];
        const double* valueRow = values[row];
        const double* regionRow = mask.regions ? mask.regions[row] : nullptr;
        const double* zeroRow = mask.zeroWhereNodata ? mask.zeroWhereNodata[row] : nullptr;
        // The weight grid's row (nullptr where it has none: every weight is 1).
        const double* weightRow =
            weightGrid && row >= 1 && row <= weightRows ? weightGrid[row] : nullptr;
        const int weightEnd = weightCols;
        const double weightMissing = weightNodata;
        ZoneOfValue zoneOf(zoneIndexOfCode);
        // A run of cells of one zone sums in locals, then goes back to the zone's partial
        // sums: the same additions in the same order as Row::addValue cell by cell.
        // (Row::addValue's weight is 1 here, and multiplying by 1 is exact.)
        RowZoneSums::Partial* p = nullptr;
        // -1 stands for no run yet, so the first counted cell opens one.
        int zone = -1;
        double n = 0, rel = 0, sx = 0;
        // Assigns instead of adding, because the locals started from the values in p. Without a
        // run there is nothing to store.
        auto putBack = [&] {
            if (!p) return;
            p->n = n;
            p->rel = rel;
            p->sx = sx;
        };
        // One copy of the row's loop per set of grids present, so that none of them is
        // tested per cell; without a weight grid every weight is 1 (and value * 1 is value),
        // and where the row's valid columns lie inside the weight grid each weight is its
        // value there unless it holds no data (weightInside).
        enum Weights { kNone, kInside, kChecked };
        auto cells = [&](auto regions, auto zero, auto weights) {
            // The arguments carry their setting in their type, so it is known at compile time.
            // With kRegions or kZero false the matching row, which is null then, is not read.
            constexpr bool kRegions = decltype(regions)::value, kZero = decltype(zero)::value;
            constexpr Weights kWeights = decltype(weights)::value;
            // Columns count from 1, so a range starting at 0 is moved up. A range whose last
            // column lies before its first adds nothing.
            for (int col = std::max(range.first, 1); col <= range.last; ++col) {
                const double code = zoneRow[col];
                // Only the zone code decides whether a cell counts. valueRow is not compared with
                // nodata, so it must hold usable values wherever a zone is set and no zero
                // replaces them.
                if (code == missing) continue;
                if (kRegions && regionRow[col] != process) continue;
                // A cell without data in the zero grid contributes the value 0 but still counts in
                // n and in the weights, so it lowers the mean.
                const double value = kZero && zeroRow[col] == missing ? 0.0 : valueRow[col];
                const int z = zoneOf(code);
                if (z != zone) {
                    // The old run must be stored before p moves on. Zones 2 2 5 2 make three runs,
                    // and the third picks up the sums the first one left.
                    putBack();
                    p = &sums.slot(target, z);
                    zone = z;
                    n = p->n;
                    rel = p->rel;
                    sx = p->sx;
                }
                n += 1;
                if (kWeights == kNone) {
                    rel += 1;
                    sx += value;
                } else {
                    double w;
                    if (kWeights == kInside)
                        w = weightInside(weightRow, weightMissing, col);
                    else
                        w = rowWeight(weightRow, weightEnd, weightMissing, col);
                    rel += w;
                    sx += value * w;
                }
            }
        };
        auto withWeights = [&](auto regions, auto zero) {
            if (!weightRow)
                cells(regions, zero, std::integral_constant<Weights, kNone>{});
            else if (range.last <= weightEnd)
                cells(regions, zero, std::integral_constant<Weights, kInside>{});
            else
                cells(regions, zero, std::integral_constant<Weights, kChecked>{});
        };
        auto withZero = [&](auto regions) {
            if (zeroRow)
                withWeights(regions, std::true_type{});
            else
                withWeights(regions, std::false_type{});
        };
        if (regionRow)
            withZero(std::true_type{});
        else
            withZero(std::false_type{});
        // The last run has no change of zone after it, so its sums would be lost without this
        // call.
        putBack();
    });
}

// Starts a step: call it before the step's values are added, with storeLine after them. Besides
// clearing the zones it counts the step, which storeLine needs to recognise a complete line.
void zonalstatistic::resetSums() {
    if (layout <= 0) return;
    for (int i = 0; i <= zoneCount; ++i) zones[i].n = zones[i].sx = zones[i].RelCellSum = 0;
    ++stepCount;
}

// Ends a step. The zone means are computed every time, but a line is buffered only when
// stepsPerLine steps have come together; until then the sums are carried on.
void zonalstatistic::storeLine(long year, long month, long day, long hour) {
    if (layout <= 0) return;
    const int n = zoneCount;
    const bool accumulating = stepsPerLine >= 2;
    if (accumulating) addCarriedSums(0);
    // A line of zero steps is never complete.
    const bool complete = stepsPerLine > 0 && stepCount == stepsPerLine;
    StatisticLine* line = nullptr;
    if (complete) {
        ++lineCount;
        columnCount = 0;
        // ModelDate is filled with the hour first, the reverse of the parameters here and of the
        // columns in the file.
        lastDate = ModelDate{hour, day, month, year};
        line = &makeLine(lineCount, lastDate);
    }
    double totalSx = 0, totalWeight = 0;
    for (int i = 1; i <= n; ++i) {
        const zonerecord& z = zones[i];
        // A zone without cells gets 0 instead of a division by zero weight.
        const double value = z.n > 0 ? z.sx / z.RelCellSum : 0;
        // Overwritten for every zone, so after the loop it holds the mean of the last one, also
        // for steps that complete no line.
        lastMean = value;
        totalSx += z.sx;
        totalWeight += z.RelCellSum;
        if (!complete) continue;
        bool stored = allZoneColumns();
        // columnCount is the number of codes already found, so the next one wanted is at
        // columnCount + 1. The first comparison keeps the index inside the list.
        if (outputZoneColumns())
            stored = columnCount < static_cast<unsigned long>(outputCount) &&
                     z.zonenwert == outputCodes[columnCount + 1];
        if (stored) {
            ++columnCount;
            line->values[columnCount] = value;
            lastValues[columnCount] = value;
        }
    }
    // The total covers all zones, including those not written, and weighs them by their sums.
    // Zones with 10 / 5 and 60 / 10 give 70 / 15 = 4.67, not the mean 4 of 2 and 6.
    const double total = totalWeight > 0 ? totalSx / totalWeight : 0;
    // Must come before the return, or an incomplete step would be lost at the next resetSums.
    if (accumulating) carrySums();
    if (!complete) return;
    ++columnCount;
    line->values[columnCount] = total;
    lastValues[columnCount] = total;
    if (accumulating) clearCarriedSums();
    stepCount = 0;
    // Emptying a full buffer here keeps the next line's number within lineCapacity.
    if (lineCount >= lineCapacity) writeBuffer();
}

// Writes three header lines: column names with zone codes, the description, and the zones' area
// shares. It also resets the latest-line arrays. Returns the index of the table entry taken, or -1
// if none was.
int zonalstatistic::writeHeader(const std::string& descriptionText, const std::string& moduleName,
                                statisticview* references, int tableSize) {
    if (layout < 1) return -1;
    OpenFile header(*this, "wt");
    const int registered = firstFreeView(references, tableSize);
    const std::vector<int> columns = columnZones();

    std::string text = "YY\tMM\tDD\tHH";
    size_t column = 0;
    for (int zone : columns) {
        ++column;
        appendFormat(text, "\t\"%.0lf\"", zones[zone].zonenwert);
        zoneCodes[column] = static_cast<long>(zones[zone].zonenwert);
        lastValues[column] = 0;
        couplingSums[column] = 0;
    }
    text += "\ttot_average\n";

    description = descriptionText + "_submodel:" + moduleName;
    text += description;
    text += '\n';

    text += "--\t--\t--\t--";
    column = 0;
    for (int zone : columns) {
        ++column;
        appendFormat(text, "\t%.7lf", zones[zone].rel);
        areaShares[column] = zones[zone].rel;
    }
    text += "\t1.0000\n";
    // The slot after the last zone belongs to the total, marked by code 0 and share 1.
    ++column;
    areaShares[column] = 1.0;
    zoneCodes[column] = 0;
    lastValues[column] = 0;
    couplingSums[column] = 0;

    header.writeAndClose(text);

    // Registered only after the file is written and closed, so a failed header leaves no entry in
    // the table.
    if (registered >= 0) showLatestLine(references[registered]);
    return registered;
}

// Writes the remaining complete lines and gives the memory back; steps of an unfinished line are
// not written. Views filled by showLatestLine must not be read afterwards, and no more lines may
// be stored.
void zonalstatistic::freeMemory() {
    if (layout <= 0) return;
    // Has to come first, since writeBuffer reads the stores released below. After a failed
    // constructor nothing is written.
    if (lineCount > 0 && initialised) writeBuffer();
    lineBytes.reset();
    lineStore.reset();
    // Swapping with an empty temporary releases the memory at once, whereas clear would keep the
    // capacity.
    std::vector<double>().swap(lastValues);
    std::vector<double>().swap(couplingSums);
    std::vector<double>().swap(areaShares);
    std::vector<long>().swap(zoneCodes);
    std::string().swap(description);
    std::vector<int>().swap(outputIndex);
    std::vector<double>().swap(sumN);
    std::vector<double>().swap(sumSx);
    std::vector<double>().swap(sumRel);
    rowSums = RowZoneSums();
    lineCapacity = 0;
    lineCount = 0;
}
