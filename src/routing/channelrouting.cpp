// routingclass: the channel routing of one step (translation and linear storage per
// sub-channel), the flow arrays and initial channel storage, and the river records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/riverflowtable.h"
#include "core/tracerentry.h"
#include "routing/routingclass.h"

// Routes one time step of water and tracers through the channels of an element and forms the flow
// at its outlet. setFlowArrays prepares the per-channel tables and translation rows, and
// initChannelStorage sets a steady start. In each step route begins with the outlet's own flow,
// lets routeChannel delay and damp each channel's water and mix it in, weighting concentrations by
// flow, and then hands over to abstractAndStore. Index t = 0 is water and higher t are tracer
// concentrations; subintervals run from 1 to nsubint. routeChannel works on the copies made by
// gatherChannelSteps, so changed channel parameters take effect only after that has run again.
double routingclass::mixConcentrations(double c1, double c2, double q1, double q2) {
    const double sum = std::fabs(q1) + std::fabs(q2);
    return sum == 0 ? 0 : (c1 * std::fabs(q1) + c2 * std::fabs(q2)) / sum;
}

// The argument is a lower bound, so the largest need over several elements can be found by passing
// each result on to the next call.
int routingclass::getMaxPositionCount(int a) {
    for (int c = 1; c <= channelCount(); ++c) a = std::max(a, tables[c].m);
    return a;
}

double routingclass::maxOverSubintervals(const double* a) {
    double largest = a[1];
    for (int j = 2; j <= nsubint; ++j) largest = std::max(largest, a[j]);
    return largest;
}

// A negative result means there is no observation, and callers then keep the computed flow. Hence
// a missing column gives -1 and a negative reading goes back unconverted.
double routingclass::observedInput(int i) const {
    if (observedFlag != 1 || i > nsub || !flows.observedWindow || !flows.columnMap) return -1;
    const int column = flows.columnMap[i];
    if (column <= 0) return -1;
    const double observed = flows.observedWindow[10][column];
    if (observed < 0 || flows.dischargeUnit != 1) return observed;
    // m3/j back to the depth per step over the area drained at i.
    return observed * dt * abfrel[1][i] / (abfrel[0][0] * abfrel[0][i] * 16.6666667);
}

void routingclass::fillTranslationRows(int c, int i) {
    // nsubint positions are added because routeChannel writes and shifts a whole step of input
    // beyond the table's m positions; the 1 is for position 0, as filling starts at 1.
    const size_t positions = static_cast<size_t>(tables[c].m) + nsubint + 1;
    const double observed = observedInput(i);
    try {
        flows.translation->allocate(i, positions);
    } catch (const std::exception&) {
        *diag << "FATAL: error allocating memory for flow-arrays"
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
    for (int t = 0; t <= tracerCount; ++t) {
        // An observation replaces the water only; tracers keep their computed concentration. One
        // value in all positions means the channel starts as if this flow had lasted for long.
        const double value = (t == 0 && observed >= 0) ? observed : flows.at(t, i);
        double* row = flows.row(t, i);
        std::fill(row + 1, row + positions, value);
    }
}

void routingclass::gatherChannelSteps() {
    const int channels = channelCount();
    size_t rowCount = 0;
    // The rows of all channels lie in one array, and each channel keeps its offset: last rows 9
    // and 14 give offsets 0 and 10, and 25 rows in all.
    for (int c = 1; c <= channels; ++c)
        rowCount += static_cast<size_t>(wq::lastRow(intervals[c])) + 1;
    try {
        channelSteps.assign(static_cast<size_t>(channels) + 1, ChannelStep{});
        stepRowData.assign(rowCount, StepRow{});
    } catch (const std::exception&) {
        *diag << "FATAL: error allocating memory for flow-arrays"
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
    size_t next = 0;
    // Scratch of the row ranges, reused by every channel.
    std::vector<wq::RowRange> ranges, delays, shares;
    for (int c = 1; c <= channels; ++c) {
        const wqtab& table = tables[c];
        ChannelStep& step = channelSteps[c];
        step.top = wq::lastRow(intervals[c]);
        step.rows = next;
        step.Kc = Kc[c];
        step.Kf = Kf[c];
        step.sigma = sigma[c];
        step.qmin = qmin[c];
        // Advanced before the skip below, so a channel that is not set still owns its rows and the
        // offsets agree with rowCount.
        next += static_cast<size_t>(step.top) + 1;
        if (!channelSet[c]) continue;
        step.n = subChannels(c);
        step.L = translationLength(c);
        // Discharge ranges over which the delay and the share stay the same let routeChannel skip
        // the table search. A range that is too narrow only costs a search; one that is too wide
        // would keep an outdated delay or share.
        wq::rowRanges(step.sigma, step.qmin, step.top, ranges);
        wq::runRanges(ranges, table.delta, step.top, delays);
        wq::runRanges(ranges, table.u, step.top, shares);
        for (int r = 0; r <= step.top; ++r)
            stepRowData[step.rows + r] =
                StepRow{wq::inwardFloats(delays[r]), wq::inwardFloats(shares[r]), table.u[r],
                        table.delta[r]};
    }
    // Ranges remembered by the sub-channels came from the old rows and could hide the new ones.
    forgetRows();
}

void routingclass::forgetRows() {
    for (SubChannel& sub : subChannelState) {
        // A lower end above the upper end is a range that no flow lies in, so the next
        // routeChannel has to search the table.
        sub.delayLo = sub.shareLo = 1;
        sub.delayHi = sub.shareHi = 0;
    }
}

void routingclass::setFlowArrays(const FlowArrays& arrays) {
    flows = arrays;
    flowsSet = true;
    mergeWeights.assign(static_cast<size_t>(channelCount()) + 1, 0.0);
    decay.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
    // An element without channels still forms its outlet flow.
    if (outletFlow.empty())
        outletFlow.assign((static_cast<size_t>(tracerCount) + 1) * (nsubint + 1), 0.0);
    gatherChannelSteps();
    // Inflow channels get their first value as a depth before the rows are filled, because
    // fillTranslationRows copies it from here.
    for (int c = counts.nOL + counts.nSUM + 1; c <= channelCount(); ++c)
        flows.at(0, flowIndex(c)) =
            convertM3sToMm(inflows[c - counts.nOL - counts.nSUM].values[0], area[c], dt);
    for (int c = 1; c <= channelCount(); ++c) {
        if (isInflow(c))
            fillTranslationRows(c, flowIndex(c));
        else
            forEachCarried(c, [&](int i) { fillTranslationRows(c, i); });
    }
}

void routingclass::initChannelStorage() {
    for (int c = 1; c <= channelCount(); ++c) {
        wqtab& table = tables[c];
        const double q = flows.at(0, flowIndex(c));
        const int row = getTableIndex(c, q);
        const int L = translationLength(c);
        for (int k = 1; k <= subChannels(c); ++k) {
            // Outflow equal to the inflow q is the steady state of the storage, so a constant flow
            // passes unchanged from the first step.
            for (int j = 1; j <= nsubint; ++j) Qaus(c, k, j) = q;
            qvzuq(c, k) = 0;
            // routeChannel gets the delay back from this position, as lastPosition - (k - 1) * L -
            // nsubint, so both formulas have to change together.
            lastPosition(c, k) = nsubint + (k - 1) * L + table.delta[row];
        }
    }
    // The share was just set to 0. A range still remembered from earlier would make routeChannel
    // take that 0 as the current share.
    forgetRows();
}

void routingclass::setRiverRecords(riverflow_table* records, int number) {
    riverRecords = records;
    elementNumber = number;
    // A null table detaches the element: updateRiverRecords and the infiltration in routeChannel
    // then do nothing.
    if (!records) return;
    for (int c = 1; c <= counts.nOL + counts.nSUM; ++c)
        forEachCarried(c, [&](int i) {
            riverflowrecord& r = (*records)[i];
            r.element = number;
            r.channel = c;
            r.area = area[c];
        });
    updateRiverRecords();
}

void routingclass::updateRiverRecords() {
    if (!riverRecords) return;
    for (int c = 1; c <= counts.nOL + counts.nSUM; ++c)
        forEachCarried(c, [&](int i) {
            riverflowrecord& r = (*riverRecords)[i];
            for (int t = 0; t <= tracerCount; ++t) r.flow_mm[t] = flows.at(t, i);
            // Both sums start again from 0 once the new flow is recorded.
            r.riverInfiltration = 0;
            r.secondAccumulator = 0;
            r.flowm3s = convertMmToM3s(r.flow_mm[0], area[c], dt);
            r.speed = tables[c].v[getTableIndex(c, flows.at(0, i))];
        });
}

namespace {

// Every cache line of count objects from first on.
template <class T>
void prefetchLines(const T* first, size_t count) {
    constexpr size_t kLine = 64;
    const char* p = reinterpret_cast<const char*>(first);
    const char* end = p + count * sizeof(T);
    for (; p < end; p += kLine) __builtin_prefetch(p);
}

}  // namespace

// Only hints to the processor, with no effect on results. It walks the same arrays as routeChannel
// and should follow any change of their layout.
void routingclass::prefetchRouteData() const {
    if (!flowsSet || channelSteps.empty()) return;
    prefetchLines(channelSteps.data(), channelSteps.size());
    for (int k = 1; k <= nsubint; ++k) __builtin_prefetch(&flows.sub(0, k, tgPosition));
    for (int c = 1; c <= channelCount(); ++c) {
        const ChannelStep& channel = channelSteps[c];
        const size_t start = subChannelStart[c];
        const size_t subs = static_cast<size_t>(channel.n) + 1;
        prefetchLines(subChannelState.data() + start, subs);
        prefetchLines(subOutflows.data() + start * nsubint, subs * nsubint);
        const int i = flowIndex(c);
        for (int k = 1; k <= nsubint; ++k) __builtin_prefetch(&flows.sub(0, k, i));
        const TranslationStore& store = *flows.translation;
        // Water and tracer rows of one index lie behind each other, so a single call covers them;
        // an index without rows is passed over.
        if (store.length(i) > 0)
            prefetchLines(store.row(0, i),
                          store.length(i) * (static_cast<size_t>(tracerCount) + 1));
    }
}

void routingclass::route(long year, long month, long day, long hour) {
    // Calls with month below 1 route the water but leave out irrigation and infiltration.
    const bool normal = month >= 1;
    const int outlet = tgPosition;
    const size_t stride = static_cast<size_t>(nsubint) + 1;
    double* out = outletFlow.data();  // [t][j], j = 0 .. nsubint

    // Irrigation at the tributaries: once per subbasin and step (maxirrig is zeroed by
    // the module before the step).
    if (normal && irrigation) {
        for (int c = 1; c <= counts.nOL + counts.nSUM; ++c)
            forEachCarried(c, [&](int j) {
                // A nonzero entry marks a tributary already served in this step, which keeps the
                // demand from being taken twice. The flow is noted before the subtraction, so
                // maxirrig holds what was there beforehand.
                if (maxirrig[0][j] != 0) return;
                for (int t = 0; t <= tracerCount; ++t) maxirrig[t][j] = flows.sub(t, 1, j);
                for (int k = 1; k <= nsubint; ++k) flows.sub(0, k, j) -= irrigation[j].sx;
            });
    }

    // The outlet's own flow has to be in place first, because each channel is mixed into what out
    // already holds.
    for (int k = 1; k <= nsubint; ++k) {
        out[k] = areaShare[0] * flows.sub(0, k, outlet);
        for (int t = 1; t <= tracerCount; ++t) out[t * stride + k] = flows.sub(t, k, outlet);
    }

    for (int c = 1; c <= channelCount(); ++c) routeChannel(c, normal);

    double S = 0;
    // Slot 0 of each row holds no subinterval, so it is free for the value of the whole step.
    for (int t = 0; t <= tracerCount; ++t) out[t * stride] = 0;
    for (int k = 1; k <= nsubint; ++k) {
        for (int t = 0; t <= tracerCount; ++t) flows.sub(t, k, outlet) = out[t * stride + k];
        S += out[k];
    }
    // The step's concentration is weighted by water: flows 1 and 3 with concentrations 8 and 4
    // give 0.25 * 8 + 0.75 * 4 = 5. Without water it is 0, which also avoids dividing by S = 0.
    for (int t = 1; t <= tracerCount; ++t) {
        double mixed = 0;
        if (S > 0)
            for (int k = 1; k <= nsubint; ++k) mixed += out[k] / S * out[t * stride + k];
        out[t * stride] = mixed;
    }
    flows.at(0, outlet) = S / nsubint;
    for (int t = 1; t <= tracerCount; ++t) flows.at(t, outlet) = out[t * stride];

    // Irrigation at the outlet.
    if (normal && irrigation && maxirrig[0][outlet] == 0) {
        const zonerecord& demand = irrigation[outlet];
        // Noted before the demand is taken off below. D uses the inverse of this scaling, which
        // brings the demand into the unit of the outlet flow.
        maxirrig[0][outlet] = abfrel[0][outlet] / demand.rel * flows.at(0, outlet) / elementFactor;
        for (int t = 1; t <= tracerCount; ++t) maxirrig[t][outlet] = flows.at(t, outlet);
        const double D = demand.rel / abfrel[0][outlet] * demand.sx * elementFactor;
        for (int k = 1; k <= nsubint; ++k)
            flows.sub(0, k, outlet) = std::max(0.0, flows.sub(0, k, outlet) - D);
        flows.at(0, outlet) = std::max(0.0, flows.at(0, outlet) - D);
    }

    // Comes last so that it works on the outlet flow left after irrigation.
    abstractAndStore(year, month, day, hour);
}

void routingclass::routeChannel(int c, bool normal) {
    const int i = flowIndex(c);
    const size_t stride = static_cast<size_t>(nsubint) + 1;
    double* in = channelFlow.data();  // [t][j]
    const bool inflow = isInflow(c);

    if (!inflow && normal && riverRecords)
        forEachCarried(c, [&](int j) {
            riverflowrecord& r = (*riverRecords)[j];
            // Converted in place from m3/s to mm, so the record needs a fresh m3/s value before
            // the next step; updateRiverRecords sets it to 0.
            r.riverInfiltration = convertM3sToMm(r.riverInfiltration, r.area, dt);
            for (int k = 1; k <= nsubint; ++k) flows.sub(0, k, j) -= r.riverInfiltration;
        });

    // Tributaries that share a channel are merged by weight, concentrations by load. Weights 2 and
    // 1 with flows 3 and 6 give water 12 and a merged flow of 4; concentrations 10 and 4 give 84 /
    // 12 = 7. The sum of weights is kept, as the outlet contribution multiplies by it again.
    if (isSumtrib(c)) {
        double weights = 0;
        forEachCarried(c, [&](int j) { weights += abfrel[0][j] / abfrel[1][j]; });
        mergeWeights[c] = weights;
        for (int k = 1; k <= nsubint; ++k) {
            double water = 0;
            forEachCarried(
                c, [&](int j) { water += abfrel[0][j] / abfrel[1][j] * flows.sub(0, k, j); });
            for (int t = 1; t <= tracerCount; ++t) {
                double load = 0;
                forEachCarried(c, [&](int j) {
                    load += abfrel[0][j] / abfrel[1][j] * flows.sub(0, k, j) * flows.sub(t, k, j);
                });
                flows.sub(t, k, i) = water == 0 ? 0 : load / water;
            }
            flows.sub(0, k, i) = water / weights;
        }
    }

    // Internal inflows arrive in m3/s and have to be depths over the channel's area before
    // routing. The first subinterval then stands for the whole step.
    if (inflow && inflows[c - counts.nOL - counts.nSUM].mode == kInflowIntern) {
        for (int k = 1; k <= nsubint; ++k)
            flows.sub(0, k, i) = convertM3sToMm(flows.sub(0, k, i), area[c], dt);
        for (int t = 0; t <= tracerCount; ++t) flows.at(t, i) = flows.sub(t, 1, i);
    }

    const double observed = observedInput(i);
    for (int k = 1; k <= nsubint; ++k) {
        in[k] = observed >= 0 ? observed : flows.sub(0, k, i);
        for (int t = 1; t <= tracerCount; ++t) in[t * stride + k] = flows.sub(t, k, i);
    }

    const ChannelStep& channel = channelSteps[c];
    const StepRow* rows = stepRowData.data() + channel.rows;
    // The table row of a specific discharge y, as getTableIndex finds it.
    auto rowOf = [&](double y) -> const StepRow& {
        return rows[wq::rowIndex(y, channel.sigma, channel.qmin, channel.top)];
    };
    SubChannel* subs = subChannelState.data() + subChannelStart[c];
    double* outflows = subOutflows.data() + subChannelStart[c] * nsubint;
    const int L = channel.L;
    const double kc = channel.Kc, kf = channel.Kf;
    const size_t rowLength = flows.translation->length(i);
    double* W0 = flows.row(0, i);
    auto largestOf = [&](const double* a) {
        double largest = a[0];
        for (int j = 1; j < nsubint; ++j) largest = std::max(largest, a[j]);
        return largest;
    };
    // Runs from the highest sub-channel down because in is reused: the outflow of k, written at
    // the end of a pass, is the input of k - 1.
    for (int k = channel.n; k >= 1; --k) {
        SubChannel& sub = subs[k];
        const int first = (k - 1) * L + 1;
        // Inside the range of the last delay the delay is the one lastPosition was set with.
        int d;
        const double input = depthScale * largestOf(in + 1);
        // Flows below 1e-7 are tested as 1e-7, so a dry channel also finds a range.
        if (sub.delayLo <= std::max(input, 1e-7) && std::max(input, 1e-7) <= sub.delayHi) {
            // Turns last = first + nsubint + d - 1 around: with first = 1, nsubint = 4 and a last
            // position of 9, the delay is 5.
            d = sub.lastPosition - first - nsubint + 1;
        } else {
            const StepRow& row = rowOf(input);
            d = row.delta;
            sub.delayLo = row.delayRange.lo;
            sub.delayHi = row.delayRange.hi;
        }
        for (int t = 1; t <= tracerCount; ++t) {
            const double half = tracerTable[t].half_time;
            // The factor 1.442695 is about 1 / ln 2, so this is one half to the power of delay
            // over half_time. With d = 8, dt = 1440 and nsubint = 4 the delay is 2 days, and a
            // half_time of 2 gives 0.5.
            decay[t] =
                half > 0 ? std::exp(-(d * dt / nsubint / 60 / 24) / (half * 1.442695041111)) : 0;
        }
        // Where the new input lands before the shift. An unchanged delay gives exactly last + 1; a
        // shorter one falls on stored positions and overwrites them.
        const int p0 = first + nsubint + d;
        int& last = sub.lastPosition;
        // If the delay grows from 5 to 7 in the example above, p0 is 12 while last is 9, and
        // positions 10 and 11 need a value. The water decides which source is used, and tracers
        // follow it so that flow and concentration belong together.
        if (p0 > last + 1) {
            // A fall of discharge: the gap takes the smaller of the last stored value and
            // the first new input.
            const bool stored = W0[last] < in[1];
            for (int t = 0; t <= tracerCount; ++t) {
                double* W = W0 + t * rowLength;
                const double X = stored ? W[last] : in[t * stride + 1];
                std::fill(W + last + 1, W + p0, X);
            }
        }
        for (int t = 0; t <= tracerCount; ++t) {
            double* W = W0 + t * rowLength;
            std::memcpy(W + p0, in + t * stride + 1, sizeof(double) * nsubint);
            // Moves the segment forward by one step; source and target overlap when L exceeds
            // nsubint, hence memmove. The source reaches nsubint positions past the segment, into
            // that of k + 1, which the loop has already handled. The input must be written before
            // this, or it would miss the shift.
            std::memmove(W + first, W + first + nsubint, sizeof(double) * L);
            if (t > 0)
                for (int p = first; p < first + L; ++p) W[p] *= decay[t];
        }
        // The shift moved the input back by nsubint, so its last value now lies directly before
        // p0.
        last = p0 - 1;

        // Inside the range of the last share the share is the one qvzuq holds.
        const double v = sub.qvzuq;
        // v is the share of the previous step and weights the old outflow; u is the share now and
        // weights the new water. They differ only when the flow has left the remembered range.
        double u = v;
        const double stored = depthScale * largestOf(W0 + first);
        if (!(sub.shareLo <= std::max(stored, 1e-7) && std::max(stored, 1e-7) <= sub.shareHi)) {
            const StepRow& row = rowOf(stored);
            u = row.u;
            sub.shareLo = row.shareRange.lo;
            sub.shareHi = row.shareRange.hi;
        }
        double* previous = outflows + static_cast<size_t>(k) * nsubint - 1;
        for (int j = 1; j <= nsubint; ++j) {
            const double q = W0[first + j - 1];
            const double y = previous[j];
            // Two linear storages side by side, the share u going through the one with kf. With kc
            // = 0.5, kf = 0.2, u = v = 0.25, q = 8 and y = 4 the sum is 3 + 1.5 + 1.6 + 0.2 = 6.3.
            // For equal shares and q = y the result is q, so a steady flow stays steady. y is the
            // outflow of the same subinterval one step earlier.
            const double x =
                (1 - kc) * (1 - u) * q + kc * (1 - v) * y + (1 - kf) * u * q + kf * v * y;
            in[j] = x;
            previous[j] = x;
        }
        sub.qvzuq = u;
    }

    double* out = outletFlow.data();
    for (int j = 1; j <= nsubint; ++j) {
        const double o = in[j];
        double contribution;
        // Brings the channel's depth to the reference of the outlet. For an inflow this keeps the
        // volume: 2 mm on area 5 are 0.5 mm on an element of area 20 with factor 1.
        if (inflow)
            contribution = o * area[c] / elementArea * elementFactor;
        else if (isSumtrib(c))
            contribution = o * elementFactor / abfrel[0][tgPosition] * mergeWeights[c];
        else
            contribution = areaShare[c] / abfrel[1][i] * o;
        // Mixing needs the outlet water from before this channel, so out[j] is increased only
        // afterwards.
        for (int t = 1; t <= tracerCount; ++t)
            out[t * stride + j] =
                mixConcentrations(out[t * stride + j], in[t * stride + j], out[j], contribution);
        out[j] += contribution;
    }
}
