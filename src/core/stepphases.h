// StepPhases: the order of one model step, as named phases that the application runs
// in sequence; written once for any set of modules offering the step operations, so that
// a test drives the same order with recording fakes.
#pragma once

#include "core/modeldate.h"

namespace steporder {

// Step length in minutes when no module sets its own: one day.
inline constexpr int kDefaultStepMinutes = 1440;

}  // namespace steporder

// Modules: a set of objects reachable by `->` under the member names the application uses
// (inputs as a sequence; reader, regionalSuperposition, precipitationCorrection,
// radiationCorrection, evapotranspiration, irrigation, snow, interception, siltingUp,
// unsaturatedZone, surfaceRouting, groundwater, routing, specialOutput; the flag
// interceptionFirst).
template <class Modules>
struct StepPhases {
    // The meteorological inputs of the step: regressions, station corrections, the
    // interpolation and the regional superposition.
    static void interpolateInputs(Modules& m, const ModelDate& d) {
        for (auto& input : m.inputs)
            if (input->method == 10 || input->method == 11) input->fitElevationRegression(0);
        const bool superposed = m.regionalSuperposition->getFlowControl() != 0;
        if (!superposed) m.precipitationCorrection->correctStationData();
        for (auto& input : m.inputs) input->interpolate(d.hour, d.day, d.month, d.year);
        m.regionalSuperposition->runTimeStep(d.hour, d.day, d.month, d.year);
        if (superposed) m.precipitationCorrection->correctGrid();
    }

    // Step length: the evapotranspiration module's interval when it runs.
    static int stepMinutes(Modules& m) {
        return m.evapotranspiration->getFlowControl() != 0 ? m.evapotranspiration->getTimeInterval()
                                                           : steporder::kDefaultStepMinutes;
    }

    // The grids and parameters valid for the step, then the input grids of the step.
    static void updateParameters(Modules& m, const ModelDate& d) {
        const int minutes = stepMinutes(m);
        m.reader->readPeriodicGrids(d.hour, d.day, d.month, d.year);
        m.reader->updateActualParameters(d.hour, d.day, d.month, d.year, minutes);
        for (auto& input : m.inputs) input->writeResultGrid();
        m.regionalSuperposition->writeOutputs();
    }

    // Once per step before the sub-steps, in this order: radiation correction; potential
    // evapotranspiration; irrigation; snow evaporation; interception and snow (interception
    // first when its method is above 10); silting-up; the step starts of the unsaturated
    // zone, surface routing, evapotranspiration and groundwater.
    static void beforeSubSteps(Modules& m, const ModelDate& d) {
        m.radiationCorrection->runTimeStep(d.hour, d.day, d.month, d.year);
        m.evapotranspiration->computePotentialEvapotranspiration(d.hour, d.day, d.month, d.year);
        m.irrigation->runTimeStep(d.hour, d.day, d.month, d.year);
        m.evapotranspiration->computeSnowEvaporation(d.hour, d.day, d.month, d.year);
        if (m.interceptionFirst) {
            m.interception->runTimeStep(d.hour, d.day, d.month, d.year);
            m.snow->runTimeStep(d.hour, d.day, d.month, d.year);
        } else {
            m.snow->runTimeStep(d.hour, d.day, d.month, d.year);
            m.interception->runTimeStep(d.hour, d.day, d.month, d.year);
        }
        m.siltingUp->runTimeStep(d.hour, d.day, d.month, d.year);
        m.unsaturatedZone->startTimeStep(d.hour, d.day, d.month, d.year);
        m.surfaceRouting->startTimeStep(d.hour, d.day, d.month, d.year);
        m.evapotranspiration->startTimeStep(d.hour, d.day, d.month, d.year);
        m.groundwater->startTimeStep(d.hour, d.day, d.month, d.year);
    }

    // Sub-step k (1-based), in this order: unsaturated zone, surface routing,
    // evapotranspiration, groundwater, then the point output of the sub-step.
    static void subStep(Modules& m, const ModelDate& d, int k) {
        m.unsaturatedZone->runTimeStep(d.hour, d.day, d.month, d.year);
        m.surfaceRouting->runTimeStep(d.hour, d.day, d.month, d.year);
        m.evapotranspiration->runSubStep();
        m.groundwater->runTimeStep(d.hour, d.day, d.month, d.year);
        m.specialOutput->storeValues(d.hour, d.day, d.month, d.year, 1, k);
    }

    // Once per step after the sub-steps, in this order: free pore volume and subbasin runoff
    // of the unsaturated zone; subbasin runoff of the surface routing; step end of the
    // evapotranspiration; step outputs of the groundwater; then the discharge routing.
    static void afterSubSteps(Modules& m, const ModelDate& d) {
        m.unsaturatedZone->computeFreePoreVolume();
        m.unsaturatedZone->computeSubbasinRunoff();
        m.surfaceRouting->computeSubbasinRunoff();
        m.evapotranspiration->endTimeStep(d.hour, d.day, d.month, d.year);
        m.groundwater->writeStepOutputs(d.hour, d.day, d.month, d.year);
        m.routing->runTimeStep(d.hour, d.day, d.month, d.year);
    }

    // The step's grids, zone statistics and point output.
    static void writeOutputs(Modules& m, const ModelDate& d) {
        m.reader->writeStandardGrids(d.hour, d.day, d.month, d.year);
        m.reader->writeVariableGrids(d.hour, d.day, d.month, d.year);
        m.reader->resetZoneStatistics();
        m.reader->addZoneStatistics();
        m.reader->storeZoneStatistics(d.hour, d.day, d.month, d.year);
        m.specialOutput->storeValues(d.hour, d.day, d.month, d.year, 0, 0);
    }

    // One whole step with subSteps sub-steps; observe(k) after sub-step k and observe(0)
    // after the step's outputs.
    template <class Observer>
    static void run(Modules& m, const ModelDate& d, int subSteps, Observer&& observe) {
        interpolateInputs(m, d);
        updateParameters(m, d);
        beforeSubSteps(m, d);
        for (int k = 1; k <= subSteps; ++k) {
            subStep(m, d, k);
            observe(k);
        }
        afterSubSteps(m, d);
        writeOutputs(m, d);
        observe(0);
    }
    static void run(Modules& m, const ModelDate& d, int subSteps) {
        run(m, d, subSteps, [](int) {});
    }
};
