// routingclass: the abstractions and reservoirs of an element: their set-up from the
// description, their rules, their part of the routing step and their output buffers.
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "routing/routingclass.h"

// Sets up the abstractions and reservoirs of an element and takes them through each step.
// createItems has to run first, because the description methods, the rule readers and the step
// index the vectors it fills, from 1 on with slot 0 unused. In a step, abstractAndStore first
// computes the abstractions, then passes the outlet flow through the reservoirs one after the
// other, each leaving its outflow in the outlet's column for the next. Flow is kept there in mm
// per step, while the reservoirs work in m3/s and m3.
void routingclass::createItems() {
    if (counts.nAL > 0) {
        abstractionNumbers.assign(static_cast<size_t>(counts.nAL) + 1, 0);
        abstractions.clear();
        abstractions.resize(static_cast<size_t>(counts.nAL) + 1);
        // Plain pointers to the objects that abstractions owns, in the form routeStep takes; they
        // are valid only while those objects live, so both vectors are rebuilt and cleared
        // together.
        abstractionList.assign(static_cast<size_t>(counts.nAL) + 1, nullptr);
        for (int k = 1; k <= counts.nAL; ++k) {
            abstractions[k] = std::make_unique<AL_class>();
            abstractions[k]->setParameters(diag, tracerTable, tracerCount, tgCode, inputDirectory,
                                           elementArea, elementFactor, dt, outputDirectory);
            abstractionList[k] = abstractions[k].get();
        }
    }
    if (counts.nSP > 0) {
        reservoirNumbers.assign(static_cast<size_t>(counts.nSP) + 1, 0);
        reservoirs.clear();
        reservoirs.resize(static_cast<size_t>(counts.nSP) + 1);
        for (int k = 1; k <= counts.nSP; ++k) {
            reservoirs[k] = std::make_unique<SP_class>();
            SP_class& sp = *reservoirs[k];
            sp.setParameters(diag, tracerTable, tracerCount, tgCode, cellsize, nodata, zoneIndex,
                             validColumns, ncols, nrows, lakeFlag, outputDirectory);
            if (lakeFlag) bindLakeGrids(sp.grids);
        }
    }
    handOver.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
}

void routingclass::bindLakeGrids(ReservoirLakeGrids& grids) {
    auto grid = [&](const std::string& gridName) {
        return (*gridTable)[getGridIndex(gridName)].data;
    };
    auto optional = [&](const std::string& gridName) -> Matrix {
        // A position of 0 or less means that the grid is absent; the null then stored in qDownExt
        // or baseflow has to be expected by whatever reads them.
        const int p = findGrid(gridName, false);
        return p > 0 ? (*gridTable)[p].data : nullptr;
    };
    grids.lakeCodes = grid("lake_codes");
    // The general ponding grid has precedence; the one of the top layer is looked up only when the
    // first is absent.
    grids.ponding = findGrid("ponding_storage", false) > 0 ? grid("ponding_storage")
                                                           : grid("ponding_storage_top");
    grids.maxPonding = grid("max_ponding_storage");
    grids.zones = grid("zonegrid_soilmodel");
    grids.elevation = grid("[elevation_model]");
    grids.realTranspiration0 = grid(std::string("real_transpiration") + "0");
    grids.qDownExt = optional(std::string("q_down") + "ext");
    grids.baseflow = optional("baseflow");
    grids.precOnLakes = grid("PrecOnLakes");
    char stackName[120];
    for (int t = 1; t <= tracerCount; ++t) {
        std::snprintf(stackName, sizeof stackName, "concstor_tracer_%d_%s", t, "unsatzon_model");
        grids.tracerStacks[t] = (*gridTable)[getGridIndex(stackName)].stack;
    }
}

void routingclass::createOutletFlowAlone(int subintervals, const char* failure) {
    // With channels present the array is made with channel 1. Without them the first abstraction
    // or reservoir makes it, and later calls return here because it is no longer empty.
    if (counts.channels() > 0 || !outletFlow.empty()) return;
    nsubint = subintervals;
    try {
        // One row per tracer plus the discharge row 0, each with an unused entry 0: 2 tracers and
        // 24 sub-intervals give 3 * 25 = 75 values.
        outletFlow.assign(
            (static_cast<size_t>(tracerCount) + 1) * (static_cast<size_t>(nsubint) + 1), 0.0);
    } catch (const std::bad_alloc&) {
        *diag << failure << "[end-entry]";
        throwCode(errorcode::kOutOfMemory);
    }
}

void routingclass::SetAblaufModus(int counter, routingdesc::DescriptionText& stream,
                                  int subintervals, int year, int month, int day, int hour) {
    long number = 0;
    stream.skipPast("AL");
    stream.readInt(number);
    // The counter runs through OL, SUMTRIB and ZL items before the abstractions: with 2 OL, 1
    // SUMTRIB and 1 ZL, counter 5 is abstraction 1. The result must lie in 1 .. nAL, as it is used
    // as an index unchecked.
    const int k = counter - counts.nOL - counts.nSUM - counts.nZL;
    abstractionNumbers[k] = static_cast<int>(number);
    nsubint = subintervals;
    createOutletFlowAlone(subintervals, "FATAL: memory allocation error in SetAblaufModus()");
    abstractions[k]->readDescription(static_cast<int>(number), stream, year, month, day, hour);
}

void routingclass::SetSpeicherParams(int counter, routingdesc::DescriptionText& stream,
                                     int subintervals) {
    long number = 0;
    stream.skipPast("SP");
    stream.readInt(number);
    createOutletFlowAlone(subintervals, "FATAL: memory allocation error in SetSpeicherParams()\n");
    // Reservoirs come last in the count, behind the abstractions too: with 4 channels and 2 AL,
    // counter 7 is reservoir 1.
    const int k = counter - counts.nOL - counts.nSUM - counts.nZL - counts.nAL;
    reservoirNumbers[k] = static_cast<int>(number);
    SP_class& sp = *reservoirs[k];
    sp.readDescription(static_cast<int>(number), stream);
    sp.initLake();
    sp.openOutputFile();
    // The starting content comes either from the grid cells or from the volume already in
    // state[0]; this follows the description and initLake, which prepare the reservoir.
    if (readGridValue != 0)
        sp.initVolumeFromCells();
    else
        sp.setLakeLevel(sp.state[0]);
}

void routingclass::initReservoirs(std::FILE* control) {
    for (int k = 1; k <= counts.nSP; ++k) {
        SP_class& sp = *reservoirs[k];
        sp.readRules(control);
        sp.Q = sp.evaluateRule(nullptr, nullptr, 0, static_cast<int>(startDate.year),
                               static_cast<int>(startDate.month), static_cast<int>(startDate.day),
                               static_cast<int>(startDate.hour), 0, dt);
        // The first outflow may not take more than the stored volume within one step. With dt = 60
        // min and 3600 m3 stored, a rule value of 2 m3/s would need 7200 m3 and is cut to 1 m3/s.
        if (dt * sp.Q * 60 > sp.state[0]) sp.Q = sp.state[0] / 60 / dt;
    }
}

void routingclass::readAbstractionRules(std::FILE* control) {
    for (int k = 1; k <= counts.nAL; ++k) abstractions[k]->readRules(control);
}

void routingclass::flushBuffers() {
    for (int k = 1; k <= counts.nAL; ++k) abstractions[k]->flushBuffer(1);
    for (int k = 1; k <= counts.nSP; ++k) reservoirs[k]->flushBuffer(1);
}

void routingclass::deleteItems() {
    // The test for empty makes a second call do nothing. Buffers are flushed before the objects
    // go, since rows still held in them would be lost.
    if (counts.nAL > 0 && !abstractions.empty()) {
        *diag << ", --> ALs...";
        for (int k = 1; k <= counts.nAL; ++k) {
            abstractions[k]->flushBuffer(1);
            *diag << " " << abstractionNumbers[k] << ",";
        }
        abstractionList.clear();
        abstractions.clear();
        abstractionNumbers.clear();
    }
    if (counts.nSP > 0 && !reservoirs.empty()) {
        *diag << ", --> SPs...";
        for (int k = 1; k <= counts.nSP; ++k) {
            reservoirs[k]->flushBuffer(1);
            *diag << " " << k << " ";
        }
        reservoirs.clear();
        reservoirNumbers.clear();
    }
}

void routingclass::abstractAndStore(long year, long month, long day, long hour) {
    // Reset ahead of the early return, so that getAbstraction does not report the total of an
    // earlier step.
    abstractionTotal = 0;
    if (counts.nAL == 0 && counts.nSP == 0) return;
    const bool normal = month >= 1;
    const int outlet = tgPosition;
    const int nsubs = flows.nsub;
    // Area in km2 behind the conversions between mm per step and m3/s: with a = 3.6 and dt = 60, 1
    // m3/s equals 0.06 * 60 / 3.6 = 1 mm.
    const double a = elementArea / elementFactor;
    const int y = static_cast<int>(year), m = static_cast<int>(month), d = static_cast<int>(day),
              hr = static_cast<int>(hour);
    stepRows.resize(static_cast<size_t>(tracerCount) + 1);
    for (int t = 0; t <= tracerCount; ++t) stepRows[t] = flows.step + t * flows.stepWidth;
    double* K = handOver.data();
    const int nAL = counts.nAL, nSP = counts.nSP;
    SP_class* lastReservoir = nSP > 0 ? reservoirs[nSP].get() : nullptr;

    // Internal abstractions feed the inflow with their number, in m3/s until its channel.
    auto feedInflow = [&](const AL_class& al) {
        // Same column as flowIndex gives for an inflow channel: with 12 subbasins, abstraction 3
        // feeds column 15. Its number must therefore be that of the ZL inflow it supplies.
        const int i = nsubs + al.number;
        for (int k = 1; k <= nsubint; ++k) {
            flows.sub(0, k, i) = K[0];
            for (int t = 1; t <= tracerCount; ++t) flows.sub(t, k, i) = flows.at(t, outlet);
        }
        flows.at(0, i) = K[0];
    };

    if (nAL > 0) {
        // Volume in m3 held back for irrigation. Start-up passes and runs without an irrigation
        // buffer hold back nothing and do not touch maxirrigFromReservoirs, which may be null.
        const double irrigationVolume =
            normal && irrigation
                ? dt * 60 * convertMmToM3s(maxirrigFromReservoirs[0][outlet], a, dt)
                : 0.0;
        // Water open to abstraction in mm per step, taken from the last reservoir if there is one,
        // otherwise from the outlet flow. With a = 3.6 and dt = 60, 7200 m3 stored and 3600 m3
        // held back leave 1 m3/s, or 1 mm. It is fixed before the loop; the amount already taken
        // goes to each call as abstractionTotal.
        const double available =
            lastReservoir
                ? convertM3sToMm((lastReservoir->state[0] - irrigationVolume) / dt / 60, a, dt)
                : flows.at(0, outlet);
        for (int k = 1; k <= nAL; ++k) {
            AL_class& al = *abstractions[k];
            // This mode is served in the reservoir loop below, because its discharge is read after
            // routeStep.
            if (al.mode == AL_class::kInternWithRuleFromReservoir) continue;
            const double r =
                al.computeAbstraction(stepRows.data(), abstractionTotal, available, y, m, d, hr);
            K[0] = convertMmToM3s(r, a, dt);
            for (int t = 1; t <= tracerCount; ++t)
                K[t] = lastReservoir ? lastReservoir->state[t] : flows.at(t, outlet);
            if (normal) al.bufferOutputRow(y, m, d, hr, K);
            // Only without a reservoir is the water taken from the outlet flow here; otherwise the
            // last reservoir loses it through routeStep, and deducting it here too would count it
            // twice. Sub-interval values have the unit of the step value, so each loses the full
            // r: 5 with parts 4 and 6 becomes 4 with parts 3 and 5 for r = 1.
            if (!lastReservoir) {
                flows.at(0, outlet) -= r;
                for (int j = 1; j <= nsubint; ++j) flows.sub(0, j, outlet) -= r;
            }
            if (al.mode == AL_class::kIntern || al.mode == AL_class::kInternWithRule)
                feedInflow(al);
        }
    }

    for (int j = 1; j <= nSP; ++j) {
        SP_class& sp = *reservoirs[j];
        // Irrigation and abstractions are charged to the last reservoir alone, so that a chain of
        // reservoirs does not lose the same water several times.
        const bool last = j == nSP;
        const double irrigationVolume =
            last && normal && irrigation
                ? dt * 60 * convertMmToM3s(maxirrigFromReservoirs[0][outlet], a, dt)
                : 0.0;
        // For the first reservoir this is the routed outlet flow, for later ones the outflow that
        // the previous pass stored in the outlet's column.
        K[0] = convertMmToM3s(flows.at(0, outlet), a, dt);
        const double abstracted =
            last && normal ? 60 * dt * convertMmToM3s(abstractionTotal, a, dt) : 0.0;
        sp.routeStep(flows.translation, stepRows.data(), K, abstractionList.data(), nAL, dt,
                     irrigationVolume, abstracted, y, m, d, hr);
        for (int k = 1; k <= nAL; ++k) {
            AL_class& al = *abstractions[k];
            // Takes up the mode skipped above. stepValues[0] goes to the inflow unconverted, so it
            // has to be in m3/s, and the concentrations in the output row are those of the
            // reservoir after its step.
            if (al.mode != AL_class::kInternWithRuleFromReservoir) continue;
            K[0] = al.stepValues[0];
            for (int t = 1; t <= tracerCount; ++t) K[t] = sp.state[t];
            feedInflow(al);
            if (year > 0) al.bufferOutputRow(y, m, d, hr, K);
        }
        flows.at(0, outlet) = convertM3sToMm(sp.Q, a, dt);
        for (int t = 1; t <= tracerCount; ++t) flows.at(t, outlet) = sp.state[t];
        // The reservoir yields one outflow per step, so every sub-interval gets the same value and
        // the variation within the step ends here.
        for (int t = 0; t <= tracerCount; ++t)
            for (int k = 1; k <= nsubint; ++k) flows.sub(t, k, outlet) = flows.at(t, outlet);
        if (normal) {
            if (last && maxirrigFromReservoirs) {
                // Offers the content left after this step to irrigation, as mm per step: 3600 m3
                // with a = 3.6 and dt = 60 gives 1 mm. The next step turns what it finds here back
                // into a volume to hold back.
                maxirrigFromReservoirs[0][outlet] = convertM3sToMm(sp.state[0] / 60 / dt, a, dt);
                for (int t = 1; t <= tracerCount; ++t)
                    maxirrigFromReservoirs[t][outlet] = sp.state[t];
            }
            sp.bufferOutputRow(y, m, d, hr);
        }
    }
}
