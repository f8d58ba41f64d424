// abflussmodellklasse: the runoff table, the start-up of the channels, the routing step
// with the comparison to observed discharge, and the statistics of routed discharge.
#include <algorithm>
#include <cmath>
#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/riverflowtable.h"
#include "routing/abfluss.h"

// Routes subbasin runoff through the channel elements step by step, compares the result with
// observed discharge and records statistics. setQg comes first, since it sizes the flow table and
// fills the flow description that checkConnectionsAndInitDischarges hands to the elements. That
// method also links abstractions to inflows and warms up the channels. Each runTimeStep then
// refills the flows from the runoff table, routes the elements in index order, passes surplus to
// irrigation and moves the observed window on. flushStatistics writes out what is still buffered.
void abflussmodellklasse::setQg(double** table) {
    if (flowControl == 0) return;
    if (!table)
        fatal(
            "FATAL: No valid discharges for discharge routing!\nYou have to run the model "
            "including at least precipitation interpolation and soil model\nif discharges are "
            "wished.",
            errorcode::kNoDischarges);
    Qg = table;
    // One row per tracer, row 0 being water. With 10 subbasins, 2 ZL and 1 AL a row has 16 values.
    stepWidth = static_cast<size_t>(zoneCount) + nZL + nAL + 3;
    stepFlow.assign((static_cast<size_t>(tracerCount) + 1) * stepWidth, 0.0);
    flows.nsub = zoneCount;
    flows.tracers = tracerCount;
    flows.nsubint = nsubint;
    // Raw pointers into the vectors: resizing one of them later would leave the flow description
    // pointing at freed memory.
    flows.step = stepFlow.data();
    flows.stepWidth = stepWidth;
    flows.subinterval = subintervalFlow.data();
    flows.width = flowIndexCount;
    flows.translation = &translationStore;
    const bool observed = observedTable && observedTable->status != TimeSeriesTable::kCannotOpen &&
                          !observedWindow.empty();
    // Null tells the elements that there are no observed values to use.
    flows.observedWindow = observed ? observedWindow.data() : nullptr;
    flows.columnMap = columnMap.data();
    flows.dischargeUnit = dischargeUnit;
}

void abflussmodellklasse::setDischargeUnit(int unit) {
    if (flowControl == 0) return;
    dischargeUnit = unit;
    flows.dischargeUnit = unit;
    // The elements hold their own flow description, so the unit has to be set in each of them as
    // well.
    for (size_t e = 1; e < elements.size(); ++e) elements[e]->flows.dischargeUnit = unit;
}

void abflussmodellklasse::setRiverRecords(riverflow_table* records) {
    if (flowControl == 0) return;
    riverRecords = records;
    for (size_t e = 1; e < elements.size(); ++e)
        elements[e]->setRiverRecords(records, static_cast<int>(e));
}

// The buffer is kept by pointer and changed in place by runTimeStep; null switches the irrigation
// parts of the step off.
void abflussmodellklasse::setSurfaceIrrigation(zonerecord* buffer) {
    if (flowControl == 0) return;
    irrigation = buffer;
    for (size_t e = 1; e < elements.size(); ++e) elements[e]->setSurfaceIrrigation(buffer);
}

double abflussmodellklasse::outputValue(int j) const {
    const double q = flows.at(0, j);
    if (dischargeUnit != 1) return q;
    // For unit 1 the flow is scaled by the abfrel values and the step length. If the two abfrel
    // values multiply to 10, the interval is 60 and q is 2, the result is about 5.56.
    double value = abfrel[0][0] * abfrel[0][j] * 16.6666667 / timeInterval * q;
    const int e = routingTarget[2][j];
    // An outlet of an element is also divided by that element's factor; a factor of 2 turns 5.56
    // into 2.78.
    if (e > 0) value /= elements[e]->elementFactor;
    return value;
}

// Pairs internal inflows with internal abstractions by number, in two passes: the first starts
// from the inflows and sets the links, the second looks for abstractions left without one. Any
// violation ends the run through fatal.
void abflussmodellklasse::checkInflowLinks() {
    const std::string head =
        "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
    auto where = [](size_t e, const routingclass& element) {
        return "in routing description " + std::to_string(e) + " for TG " +
               std::to_string(element.tgCode) + ":\n";
    };
    for (size_t e = 1; e < elements.size(); ++e) {
        const routingclass& element = *elements[e];
        for (size_t z = 1; z < element.inflows.size(); ++z) {
            const Inflow& inflow = element.inflows[z];
            if (inflow.mode != kInflowIntern) continue;
            const std::string n = std::to_string(inflow.number);
            // Position 0 stands for an element without an OL entry; otherwise the link leads to
            // the position of its first code.
            const int firstChannel =
                element.counts.nOL > 0 ? element.positionOf(element.codes[1]) : 0;
            bool linked = false;
            for (size_t f = 1; f < elements.size(); ++f) {
                const routingclass& source = *elements[f];
                for (int k = 1; k <= source.counts.nAL; ++k) {
                    AL_class& al = *source.abstractions[k];
                    if (!al.isInternal() || al.number != inflow.number) continue;
                    // The search goes on after a match so that a second abstraction with the same
                    // number is noticed.
                    if (linked)
                        fatal(head + where(f, source) + "Inflow " + n +
                                  " is already connected to an internal abstraction.\n"
                                  "Each abstaction (AL-element) must be conencted to exactly one "
                                  "internal inflow(ZL-element)\n",
                              errorcode::kInflowTwoAbstractions);
                    if (source.tgCode == element.tgCode)
                        fatal(head + where(f, source) + "Abstraction AL " + n +
                                  " from routing description " + std::to_string(f) +
                                  " and inflow ZL " + n +
                                  " are both defined for the same routing-subbasin TG " +
                                  std::to_string(element.tgCode) + ".\nthis is not allowed\n",
                              errorcode::kInflowSameSubbasin);
                    al.setInflowLink(element.tgPosition, firstChannel, element.elementArea,
                                     element.elementFactor, element.elementArea);
                    linked = true;
                }
            }
            if (!linked)
                fatal(head + where(e, element) + "Internal Inflow ZL " + n +
                          " has no conenction to an internal abstraction.\nthis is not allowed\n",
                      errorcode::kInflowUnlinked);
        }
    }
    for (size_t e = 1; e < elements.size(); ++e) {
        const routingclass& element = *elements[e];
        for (int k = 1; k <= element.counts.nAL; ++k) {
            const AL_class& al = *element.abstractions[k];
            // This can be judged only after all inflows have been handled, as a later inflow may
            // still supply the link.
            if (al.isInternal() && !al.isLinked())
                fatal(head + where(e, element) + "Internal abstraction AL " +
                          std::to_string(al.number) + " is not connected to any internal inflow.\n",
                      errorcode::kAbstractionUnlinked);
        }
    }
}

void abflussmodellklasse::checkConnectionsAndInitDischarges() {
    if (flowControl == 0) return;
    const int nsub = zoneCount;
    const int last = nsub + nZL;
    for (int t = 0; t <= tracerCount; ++t) {
        for (int s = 1; s <= nsub; ++s) flows.at(t, s) = Qg[t][s];
        // External and internal inflow positions behind the subbasins start at zero, as the runoff
        // table has no values for them.
        for (int i = nsub + 1; i <= last; ++i) flows.at(t, i) = 0;
    }
    // The translation rows of every element in one allocation, not grown row by row.
    size_t translationValues = 0;
    for (size_t e = 1; e < elements.size(); ++e)
        translationValues += elements[e]->translationValues();
    try {
        translationStore.reserve(translationValues);
    } catch (const std::exception&) {
        *diag << "FATAL: error allocating memory for flow-arrays"
              << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
    // The elements get the flow arrays after the translation store has its full capacity, so that
    // rows added within it do not move the ones already there.
    for (size_t e = 1; e < elements.size(); ++e) elements[e]->setFlowArrays(flows);
    for (int t = 0; t <= tracerCount; ++t)
        for (int k = 1; k <= nsubint; ++k)
            for (int i = 1; i <= last; ++i) flows.sub(t, k, i) = flows.at(t, i);

    *diag << "checking connection of internal inflows and abstractions"
          << "[end-entry]";
    checkInflowLinks();

    for (size_t e = 1; e < elements.size(); ++e) elements[e]->initChannelStorage();

    double X = 0;
    for (size_t e = 1; e < elements.size(); ++e) {
        const routingclass& element = *elements[e];
        double longest = 0;
        // Channels of one element count as parallel, so its longest time is taken, while the
        // elements add up as if in series.
        for (int c = 1; c <= element.channelCount(); ++c)
            longest = std::max(longest, std::floor(element.tables[c].t[1]));
        X += longest;
    }
    // With longest times of 3.7 and 6.4 the sum is 3 + 6 = 9; an interval of 120 gives 9 / 120 *
    // 60 = 4.5, hence 5 passes. There is at least one.
    startUpPasses = std::max(1, static_cast<int>(std::ceil(X / timeInterval * 60)));
    // The pass count is set for all start modes, but the warm-up routing runs for mode 0 alone.
    if (soilStartMode != 0) return;

    *diag << "routing the initialization discharges (" << startUpPasses << " times)";
    // Routing overwrites the flows, so each pass starts again from this copy; what builds up
    // between passes is the state kept inside the elements.
    const std::vector<double> copy(stepFlow);
    for (int pass = 0; pass < startUpPasses; ++pass) {
        for (int t = 0; t <= tracerCount; ++t)
            for (int i = 1; i <= last; ++i) {
                const double q = copy[t * stepWidth + i];
                flows.at(t, i) = q;
                for (int k = 1; k <= nsubint; ++k) flows.sub(t, k, i) = q;
            }
        for (size_t e = 1; e < elements.size(); ++e) {
            // Asks for the next element's data early, while the current one is still being routed;
            // the last element has no successor.
            if (e + 1 < elements.size()) elements[e + 1]->prefetchRouteData();
            elements[e]->route(0, 0, 0, 0);
        }
        *diag << ".";
        // Puts the unrouted runoff back at the subbasin positions, so routed values do not remain
        // there after the last pass.
        for (int t = 0; t <= tracerCount; ++t)
            for (int s = 1; s <= nsub; ++s) flows.at(t, s) = copy[t * stepWidth + s];
    }
    *diag << "[end-entry]";
}

void abflussmodellklasse::runTimeStep(long hour, long day, long month, long year) {
    currentDate = ModelDate{hour, day, month, year};
    // Stands before the exit below because other processes, and runs with routing off, still need
    // precipitation on their lake cells.
    copyPrecipitationOntoLakes();
    if (processNumber > 0 || flowControl == 0) return;
#ifdef _OPENMP
    const bool parallel = omp_in_parallel() != 0;
#else
    const bool parallel = false;
#endif
    // The base class step is left out when the call already comes from inside a parallel region.
    if (!parallel) teilmodellklasse::runTimeStep(hour, day, month, year);

    const int nsub = zoneCount;
    const int last = nsub + nZL;
    if (irrigation) {
        for (int s = 1; s <= nsub; ++s) {
            for (int t = 0; t <= tracerCount; ++t) maxirrig[t][s] = 0;
            zonerecord& r = irrigation[s];
            // Turns the summed demand into a mean: 12 over 4 demands gives 3, and no demands give
            // 0 instead of a division by zero.
            r.sx = r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0;
        }
        for (int s = 1; s <= nsub; ++s)
            irrigation[s].sx = std::max(0.0, irrigation[s].sx - maxirrigFromReservoirs[0][s]);
    }
    // The last step left routed values here, so fresh runoff has to replace them before any
    // element adds to it.
    for (int t = 0; t <= tracerCount; ++t)
        for (int s = 1; s <= nsub; ++s) flows.at(t, s) = Qg[t][s];
    // Must come before the sub-interval copy below, so that inflow values placed in the flows
    // reach all sub-intervals.
    for (size_t e = 1; e < elements.size(); ++e)
        elements[e]->readInflows(flows, year, month, day, hour);
    for (int t = 0; t <= tracerCount; ++t)
        for (int k = 1; k <= nsubint; ++k)
            for (int i = 1; i <= last; ++i) flows.sub(t, k, i) = flows.at(t, i);
    for (size_t e = 1; e < elements.size(); ++e) {
        if (e + 1 < elements.size()) elements[e + 1]->prefetchRouteData();
        elements[e]->route(year, month, day, hour);
        if (riverRecords) elements[e]->updateRiverRecords();
    }

    if (irrigation) {
        // The list of subbasins ends at the first entry that is not positive.
        for (int n = 1; routingTarget[0][n] > 0; ++n) {
            const int i = routingTarget[0][n];
            // A subbasin that is no element outlet: its converted flow less a value that
            // nothing sets (0).
            double E = routingTarget[2][i] > 0 ? irrigation[i].sx
                                               : -flows.at(0, i) * abfrel[0][i] / irrigation[i].rel;
            // Only a positive amount is passed on. A flow of -2 with abfrel 3 and relative area
            // 0.5 gives 12, while a positive flow gives 0.
            E = std::max(0.0, E);
            // Follows the chain of targets until 0, so a chain that closed on itself would never
            // end. The amount is rescaled by area: 3 from a relative area of 0.2 adds 1 to a
            // target with 0.6.
            for (int d = routingTarget[1][i]; d != 0; d = routingTarget[1][d])
                maxirrig[0][d] += irrigation[i].rel * E / irrigation[d].rel;
        }
    }

    const bool opened = observedTable && observedTable->status != TimeSeriesTable::kCannotOpen &&
                        !observedWindow.empty();
    // The comparison has to precede the shift of the window, because row 10 stands for the current
    // step only until then.
    if (opened && observedEndCounter <= 9) compareWithObserved();
    if (opened) {
        if (observedEndCounter > 9)
            *diag << "INFO: observed runoff: actual date " << day << "." << month << "." << year
                  << " " << hour << "h not found (end of discharge file at " << observedDate.day
                  << "." << observedDate.month << "." << observedDate.year << ", "
                  << observedDate.hour << "h)"
                  << "[end-entry]";
        advanceObservedWindow();
    }
    writeStatistics(hour, day, month, year);
}

void abflussmodellklasse::compareWithObserved() {
    ++fitStepCounter;
    const int nsub = zoneCount;
    const bool allColumns =
        (qstatCode >= 2000 && qstatCode <= 2999) || (qstatCode >= 4000 && qstatCode <= 4999);
    const bool firstListed = qstatCode >= 5000 && qstatCode <= 6999;
    std::vector<double>& shown = routedStatistics->observedValues;
    for (int j = 1; j <= nsub; ++j) {
        const int c = columnMap[j];
        // Rows hold one value more than there are columns, so an unmapped subbasin with column 0
        // still reads inside the row.
        if (allColumns && j < static_cast<int>(shown.size())) shown[j] = observedWindow[11][c];
        if (firstListed && outputCount > 0 && zoneTable[j].zonenwert == outputCodes[1] &&
            shown.size() > 1)
            shown[1] = observedWindow[11][c];
        // The sums leave out subbasins without an observed column and the first steps of the run:
        // with an offset of 10, step 11 is the first to count.
        if (c <= 0 || fitStepCounter <= rSquareOffset) continue;
        const double l = outputValue(j);
        // The same simulated value is set against all rows of the window, row k standing for a
        // time shift of k - 10, which yields a fit for each shift.
        for (int k = 0; k < routstatistic::kShiftCount; ++k) {
            const double o = observedWindow[k][c];
            // Skips missing and zero observations, which also keeps the logarithm below defined.
            if (!(o > 0)) continue;
            // For 4 observed and 5 simulated both counts grow by 1, the observed sum by 4, its
            // squares by 16, and the error sum and error squares by 1 each.
            auto add = [](double* r, double observed, double simulated) {
                r[routstatistic::kObservedCount] += 1;
                r[routstatistic::kObservedSum] += observed;
                r[routstatistic::kErrorCount] += 1;
                r[routstatistic::kObservedSquares] += observed * observed;
                r[routstatistic::kErrorSum] += simulated - observed;
                r[routstatistic::kErrorSquares] += (simulated - observed) * (simulated - observed);
            };
            // Sums lie one record after another by subbasin position; with six sums, position 3
            // starts at index 18.
            const size_t at = static_cast<size_t>(j) * routstatistic::kSumsPerRecord;
            add(linearSums[k].data() + at, o, l);
            // A simulated value of zero has no logarithm, so the logarithmic counts can be lower
            // than the linear ones.
            if (l > 0) add(logarithmicSums[k].data() + at, std::log(o), std::log(l));
        }
    }
}

void abflussmodellklasse::advanceObservedWindow() {
    double* oldest = observedWindow[0];
    // Only row pointers move; the oldest row's memory becomes the new row 20. Elements reach the
    // rows through the same pointer array and so see the shift.
    for (int r = 0; r < 20; ++r) observedWindow[r] = observedWindow[r + 1];
    observedWindow[20] = oldest;
    TimeSeriesTable& table = *observedTable;
    if (observedEndCounter > 9) {
        // Zero rows are skipped by the positive-value test of the comparison.
        std::fill(oldest + 1, oldest + observedColumns + 1, 0.0);
        return;
    }
    // Behind the end of the file there is no observation to take.
    const bool ended = table.status == TimeSeriesTable::kPastLastRow;
    for (int l = 1; l <= observedColumns; ++l)
        oldest[l] = ended ? TimeSeriesTable::kMissing : table.value(l - 1);
    table.next();
    if (table.status == TimeSeriesTable::kPastLastRow) {
        *diag << "INFO: end of discharge file reached!"
              << "[end-entry]";
        ++observedEndCounter;
        // Leaves observedDate at the last date read, which the end-of-file message in runTimeStep
        // reports.
        return;
    }
    int y = 0, m = 0, d = 0, h = 0;
    table.rowDate(y, m, d, h);
    // Years up to 999 count from 1900: 98 becomes 1998, while 2004 stays as it is.
    observedDate = ModelDate{h, d, m, y <= 999 ? y + 1900 : y};
}

void abflussmodellklasse::writeStatistics(long hour, long day, long month, long year) {
    const int nsub = zoneCount;
    if (routedStatistics) {
        routedStatistics->resetSums();
        for (int j = 1; j <= nsub; ++j) {
            zonerecord& z = zoneTable[j];
            // One sample of weight 1 is added after the reset, so the line stored below shows the
            // step's value itself.
            z.n += 1;
            z.RelCellSum += 1;
            z.sx += outputValue(j);
        }
        routedStatistics->storeRoutingLine(year, month, day, hour);
    }
    for (int i = 1; i <= tracerCount && i < static_cast<int>(moduleTracers.size()); ++i) {
        moduletracer& tracer = moduleTracers[i];
        if (!tracer.statistics) continue;
        tracer.statistics->resetSums();
        for (int j = 1; j <= nsub; ++j) {
            zonerecord& z = tracer.zones[j];
            z.n += 1;
            z.RelCellSum += 1;
            // Tracer values go in as routed, without the unit conversion that outputValue applies
            // to water.
            z.sx += flows.at(i, j);
        }
        tracer.statistics->storeLine(year, month, day, hour);
    }
}

// Statistic lines are buffered during the run, so this has to be called after the last step or the
// remaining lines are lost.
void abflussmodellklasse::flushStatistics() {
    if (flowControl == 0) return;
    if (routedStatistics) routedStatistics->writeBuffer();
    for (auto& tracer : moduleTracers)
        if (tracer.statistics) tracer.statistics->writeBuffer();
    for (size_t e = 1; e < elements.size(); ++e) elements[e]->flushBuffers();
}
