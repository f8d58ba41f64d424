// routingclass: element construction, channel values and tables, area check, tear-down.
#include "routing/routingclass.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "routing/wqtablefile.h"

namespace {

// Sizes v to count zeros; a failed allocation is the element's memory error.
template <class T>
void allocate(diagstream* diag, std::vector<T>& v, size_t count, const char* text, int number) {
    // assign replaces what v held. A count beyond what a vector can hold raises length_error
    // rather than bad_alloc, and both end as kOutOfMemory; number tells the arrays apart in the
    // message.
    try {
        v.assign(count, T{});
    } catch (const std::bad_alloc&) {
        *diag << text << number << " "
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    } catch (const std::length_error&) {
        *diag << text << number << " "
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
}

// Appends count zeros to v; a failed allocation is the element's memory error.
template <class T>
void append(diagstream* diag, std::vector<T>& v, size_t count, const char* text, int number) {
    try {
        // Compared by subtraction, since size plus a huge count could wrap around and pass as a
        // small size.
        if (count > v.max_size() - v.size()) throw std::length_error("routing state");
        v.resize(v.size() + count, T{});
    } catch (const std::exception&) {
        *diag << text << number << " "
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
}

constexpr const char* kArrayError = "FATAL: routing: memory allocation error ";
constexpr const char* kTableError = "FATAL: memory allocation error ";

}  // namespace

// An error thrown in the body does not leave the constructor: it ends up as a code in status,
// which the caller has to test before using the element. Errors of the base constructor fall
// outside the try and do propagate.
routingclass::routingclass(int& status, const ModelSetup& setup, const ElementSetup& e)
    : modelobject(setup.diag, setup.controlFilePath, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.partition, setup.hruMode,
                  setup.hruList) {
    status = 0;
    try {
        takeSetup(setup);
        name = "routingmodel";
        counts = e.counts;
        tgCode = e.tgCode;
        dt = e.dt;
        elementArea = e.elementArea;
        elementFactor = e.elementFactor;
        nsub = e.nsub;
        abfrel = e.abfrel;
        tracerCount = e.tracerCount;
        tracerTable = e.tracerTable;
        lakeFlag = e.lakeFlag;
        readGridValue = e.readGridValue;
        tgPosition = positionOf(tgCode);

        const size_t tracers = static_cast<size_t>(tracerCount) + 1;
        for (auto& work : tracerWork) allocate(diag, work, tracers, kArrayError, 0);
        const size_t n = static_cast<size_t>(counts.channels()) + 1;
        allocate(diag, codes, n, kArrayError, 2);
        allocate(diag, sumtribLists, n, kArrayError, 2);
        allocate(diag, areaShare,
                 static_cast<size_t>(counts.nOL + counts.nSUM + counts.nAmp + counts.nZL) + 1,
                 kArrayError, 3);
        int number = 0;
        for (auto* array : {&Kc, &Kf, &bc, &bf, &Mc, &Mf, &h, &s, &length, &area, &sigma, &qmin,
                            &qmax, &intervals}) {
            // Failure numbers as the arrays were always numbered: Kc 0, Kf 1, then 4 ..
            const int failure = number < 2 ? number : number + 2;
            allocate(diag, *array, n, kArrayError, failure);
            ++number;
        }
        allocate(diag, tables, n, kArrayError, 16);
        allocate(diag, subChannelStart, n, kArrayError, 16);
        channelSet.assign(n, false);
        depthScale = 16666.668 / dt;
        codes[0] = tgCode;
        areaShare[0] = abfrel[0][tgPosition];
        createItems();
    } catch (...) {
        status = caughtCode();
    }
}

// Stores one channel and builds its table and state. The call for channel 1 also sizes the flow
// arrays of the whole element. The order inside matters: the table arrays are sized, the table is
// computed from the plain Kc and Kf, and only then do these two become exponential factors.
void routingclass::setChannelParameters(int c, int code, const int* list, int nsubint_,
                                        int observedFlag_, const double values[10], double qmin_,
                                        double qmax_, double intervals_) {
    codes[c] = code;
    // list[0] is the number of codes that follow, so {2, 5, 7} is copied as three entries.
    // Anything but a merged channel with a list ends with an empty one.
    if (isSumtrib(c) && list)
        sumtribLists[c].assign(list, list + list[0] + 1);
    else
        sumtribLists[c].clear();

    // A value not above 0 (or not a number) takes its replacement.
    auto taken = [](double value, double replacement) { return value > 0 ? value : replacement; };
    Kc[c] = taken(values[0], 0.01);
    Kf[c] = taken(values[1], 0.01);
    bc[c] = taken(values[2], 0.1);
    bf[c] = taken(values[3], 0.1);
    h[c] = taken(values[4], 0.1);
    Mc[c] = taken(values[5], 1.0);
    Mf[c] = taken(values[6], 1.0);
    // The square root is what is kept: 0.0004 becomes 0.02, and the replacement 0.0316 is about
    // the root of 0.001.
    s[c] = values[7] > 0 ? std::sqrt(values[7]) : 0.0316;
    length[c] = taken(values[8], 1.0);
    area[c] = taken(values[9], 1e-6);
    qmin[c] = qmin_;
    qmax[c] = qmax_;
    intervals[c] = intervals_;
    // One value for the whole element, overwritten by each call, although the array sizes of every
    // channel depend on it; all calls have to pass the same number, at least 1.
    nsubint = nsubint_;
    observedFlag = observedFlag_;

    const size_t tracers = static_cast<size_t>(tracerCount) + 1;
    const size_t steps = static_cast<size_t>(nsubint) + 1;
    if (c == 1) {
        allocate(diag, outletFlow, tracers * steps, kTableError, 0);
        allocate(diag, channelFlow, tracers * steps, kTableError, 0);
    }

    wqtab& table = tables[c];
    const size_t rows = static_cast<size_t>(wq::rowEntries(intervals_));
    int number = 1017;
    for (auto* field : {&table.q, &table.q_mm, &table.Q, &table.v, &table.vm, &table.vf, &table.t,
                        &table.Rm, &table.Rf, &table.dm, &table.df}) {
        allocate(diag, *field, rows, kTableError, number);
        ++number;
    }
    allocate(diag, table.delta, rows, kTableError, 1028);
    allocate(diag, table.u, rows, kTableError, 1029);

    const ChannelValues channel{Kc[c], Kf[c], bc[c], bf[c],     h[c],
                                Mc[c], Mf[c], s[c],  length[c], area[c]};
    const TableSettings settings{qmin_, qmax_, intervals_, nsubint, dt};
    wq::computeTable(table, channel, settings, sigma[c]);

    // Sub-channels 0 .. n + 1.
    const double subChannels = table.n + 2;
    // Converting a double too large for size_t is undefined, so a huge or not-a-number n gets a
    // width that leads to the memory error instead. With n = 3 the width is 5.
    const size_t width = subChannels < 1e15 ? static_cast<size_t>(subChannels) : SIZE_MAX / 16;
    // The channel's sub-channels follow those of the channels set before it.
    const size_t intervalsPerSubChannel = static_cast<size_t>(nsubint);
    if (width > SIZE_MAX / 16 / intervalsPerSubChannel) {
        *diag << kTableError << 1030 << " "
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
    // Taken before the growth, so it is this channel's first entry. After a first channel of width
    // 5 the next one starts at 5, and with nsubint 4 its outflows start at 20. An offset is kept
    // rather than a pointer because growing may move the data.
    subChannelStart[c] = subChannelState.size();
    append(diag, subOutflows, width * intervalsPerSubChannel, kTableError, 1030);
    append(diag, subChannelState, width, kTableError, 1031);
    allocate(diag, table.tallies, tracers * width, kTableError, 1033);

    // From here on Kc and Kf hold exp(-1 / K), about 0.61 for K = 2; the replacement 0.01 gives
    // practically 0.
    Kc[c] = std::exp(-1 / Kc[c]);
    Kf[c] = std::exp(-1 / Kf[c]);
    // Set last, so that writeWqTables passes over a channel whose setup did not finish.
    channelSet[c] = true;
}

// Turns the abfrel entries into shares that add up to elementFactor, then stores their sum as the
// element's own entry. Entries 2 and 6 with factor 1 give 0.25 and 0.75. A second call would start
// from that sum, so this runs once per element.
void routingclass::checkBasinArea() {
    double sum = 0;
    for (int c = 0; c <= counts.nOL; ++c) {
        const int p = positionOf(codes[c]);
        // A tributary with the element's own position counts as 0, since index 0 already holds
        // that area.
        areaShare[c] = (c > 0 && p == tgPosition) ? 0 : abfrel[0][p];
        sum += areaShare[c];
    }
    for (int c = counts.nOL + 1; c <= counts.nOL + counts.nSUM; ++c) {
        double share = abfrel[0][positionOf(codes[c])];
        const std::vector<int>& list = sumtribLists[c];
        for (int k = 1; k < static_cast<int>(list.size()); ++k)
            share += abfrel[0][positionOf(list[k])];
        areaShare[c] = share;
        sum += share;
    }
    // Needs a sum above 0. Entries of areaShare behind the merged channels are left alone.
    for (int c = 0; c <= counts.nOL + counts.nSUM; ++c)
        areaShare[c] = areaShare[c] / sum * elementFactor;
    abfrel[0][tgPosition] = sum;
    abfrel[1][tgPosition] = elementFactor;

    if (abfrel[0][0] > 0) {
        const double zoneArea = abfrel[0][0] * sum;
        // Differences up to 0.001 are tolerated. Beyond that the grid's area wins, and the
        // abstractions are told as well so that they go on with the same area.
        if (elementArea < zoneArea - 0.001 || elementArea > zoneArea + 0.001) {
            *diag << "INFO: Basin " << tgCode << ": area in contr.file: " << elementArea
                  << " <-> zone-grid " << zoneArea << " (adjusted to the latter)"
                  << "[end-entry]";
            for (int k = 1; k <= counts.nAL; ++k) abstractions[k]->rescaleArea(zoneArea);
            elementArea = zoneArea;
        }
    }
}

double routingclass::velocityFromDischarge(double Q, double b, double& v, double& d, double& R,
                                           double M, double slopeRoot, double tolerance,
                                           int maxIterations) {
    return wq::velocityFromDischarge(Q, b, v, d, R, M, slopeRoot, tolerance, maxIterations);
}

// x belongs to a step of length dt, as depthScale was formed with it: 2 becomes about 555.56 for
// dt 60. qmin and intervals are 0 until setChannelParameters has run for c, so that has to come
// first.
int routingclass::getTableIndex(int c, double x) {
    return wq::rowIndex(depthScale * x, sigma[c], qmin[c], wq::lastRow(intervals[c]));
}

// A table file that cannot be written is reported and the loop goes on with the next channel;
// nothing is thrown for it.
void routingclass::writeWqTables() {
    char buffer[160];
    for (int c = 1; c <= counts.channels(); ++c) {
        if (!channelSet[c]) continue;
        const bool inflow = isInflow(c);
        std::snprintf(buffer, sizeof buffer, inflow ? "wq_tabZL.%.3d" : "wq_table.%.3d",
                      inflow ? codes[c] : positionOf(codes[c]));
        const std::string fileName = buffer;

        wqText.clear();
        if (inflow) {
            std::snprintf(buffer, sizeof buffer,
                          "waterlevel-discharge-table for the channel of inflow %d to the outlet "
                          "of subbasin %d\n",
                          codes[c], tgCode);
            wqText += buffer;
        } else if (isSumtrib(c)) {
            const std::vector<int>& list = sumtribLists[c];
            const int merged = list.empty() ? 0 : list[0];
            std::snprintf(buffer, sizeof buffer,
                          "waterlevel-discharge-table for the channel of subbasins %d", codes[c]);
            wqText += buffer;
            // Added piece by piece, so a long list cannot outgrow buffer. Code 2 with the list {3,
            // 5, 7, 9} reads "2, 5, 7 and 9".
            for (int k = 1; k < merged; ++k) {
                std::snprintf(buffer, sizeof buffer, ", %d", list[k]);
                wqText += buffer;
            }
            if (merged > 0) {
                std::snprintf(buffer, sizeof buffer, " and %d", list[merged]);
                wqText += buffer;
            }
            std::snprintf(buffer, sizeof buffer, " to the outlet of subbasin %d\n", tgCode);
            wqText += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer,
                          "waterlevel-discharge-table for the channel of subbasin %d to the "
                          "outlet of subbasin %d\n",
                          codes[c], tgCode);
            wqText += buffer;
        }
        const ChannelValues channel{Kc[c], Kf[c], bc[c], bf[c],     h[c],
                                    Mc[c], Mf[c], s[c],  length[c], area[c]};
        const TableSettings settings{qmin[c], qmax[c], intervals[c], nsubint, dt};
        wq::appendTableText(wqText, channel, settings, tables[c]);
        if (!wq::writeTextFile(fileName, wqText))
            *diag << "FATAL: error opening file " << fileName
                  << " (check user rights or disk space)"
                  << "[end-entry]";
    }
}

void routingclass::deleteModule() {
    *diag << " free memory TG " << tgCode;
    // After an earlier tear-down codes is empty, so the second condition keeps the loop from
    // reading it.
    for (int c = 1; c <= counts.channels() && c < static_cast<int>(codes.size()); ++c) {
        if (isInflow(c)) {
            *diag << ", (only ZL's)";
        } else {
            *diag << ", OL " << c << " (Subb. " << codes[c];
            const std::vector<int>& list = sumtribLists[c];
            for (int k = 1; k < static_cast<int>(list.size()); ++k) *diag << ", " << list[k];
            *diag << ")";
        }
        // Both arrays belong to the whole element and were sized with channel 1, so they go with
        // it.
        if (c == 1) {
            channelFlow.clear();
            outletFlow.clear();
        }
        tables[c] = wqtab{};
        sumtribLists[c].clear();
    }
    if (counts.nZL > 0) {
        *diag << ", --> ZLs...";
        // The numbers are logged before clear destroys the entries and the tables they own.
        for (size_t k = 1; k < inflows.size(); ++k) *diag << " " << inflows[k].number << ",";
        inflows.clear();
    }
    deleteItems();
    *diag << " Rest...";
    // clear drops the elements but keeps the vectors' capacity, so that memory returns only with
    // the element itself.
    for (auto* array : {&Kc, &Kf, &bc, &bf, &Mc, &Mf, &h, &s, &length, &area, &sigma, &qmin, &qmax,
                        &intervals, &areaShare})
        array->clear();
    tables.clear();
    subChannelStart.clear();
    subChannelState.clear();
    subOutflows.clear();
    channelSteps.clear();
    stepRowData.clear();
    sumtribLists.clear();
    codes.clear();
    channelSet.clear();
    for (auto& work : tracerWork) work.clear();
    // diag is still written to afterwards, so the base tear-down has to leave it usable.
    modelobject::deleteModule();
    *diag << " ok"
          << "[end-entry]";
}
