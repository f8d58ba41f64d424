// The order of one model step: recording fake modules driven through the application's
// step phases.
#include "core/stepphases.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Builds the common form of a dated log entry, such as "routing.runTimeStep(6 14.7.2003)". Swapped
// date arguments therefore change the text and fail the comparison.
std::string dated(const std::string& call, long hour, long day, long month, long year) {
    return call + "(" + std::to_string(hour) + " " + std::to_string(day) + "." +
           std::to_string(month) + "." + std::to_string(year) + ")";
}

// One type stands for both interpolators, and the name tells their entries apart. Like the other
// fakes it computes nothing and only appends to the shared log.
struct FakeInput {
    Log* log;
    std::string name;
    // Read by the step phases to decide whether fitElevationRegression is called for this input.
    int method = 0;
    void fitElevationRegression(int flag) {
        log->push_back(name + ".fitElevationRegression " + std::to_string(flag));
    }
    void interpolate(long h, long d, long m, long y) {
        log->push_back(dated(name + ".interpolate", h, d, m, y));
    }
    void writeResultGrid() { log->push_back(name + ".writeResultGrid"); }
};

struct FakeSuperposition {
    Log* log;
    // 0 is off. The value moves the precipitation correction from the stations before the
    // interpolation to the grid after the superposition.
    int flowControl = 0;
    int getFlowControl() const { return flowControl; }
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("superposition.runTimeStep", h, d, m, y));
    }
    void writeOutputs() { log->push_back("superposition.writeOutputs"); }
};

// The two corrections exclude each other within a step: the log shows one of them, depending on
// the flow control of the superposition.
struct FakeCorrection {
    Log* log;
    void correctStationData() { log->push_back("precipitation.correctStationData"); }
    void correctGrid() { log->push_back("precipitation.correctGrid"); }
};

struct FakeRadiation {
    Log* log;
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("radiation.runTimeStep", h, d, m, y));
    }
};

struct FakeEvapotranspiration {
    Log* log;
    int flowControl = 0;
    // Minutes. The interval reaches the parameter update only while the flow control is not 0.
    int interval = 60;
    int getFlowControl() const { return flowControl; }
    int getTimeInterval() const { return interval; }
    void computePotentialEvapotranspiration(long h, long d, long m, long y) {
        log->push_back(dated("evapotranspiration.computePotentialEvapotranspiration", h, d, m, y));
    }
    void computeSnowEvaporation(long h, long d, long m, long y) {
        log->push_back(dated("evapotranspiration.computeSnowEvaporation", h, d, m, y));
    }
    // The step is split into a start, a call per sub-step and an end, so that the other modules
    // can run in between. The sub-step call takes no date.
    void startTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("evapotranspiration.startTimeStep", h, d, m, y));
    }
    void runSubStep() { log->push_back("evapotranspiration.runSubStep"); }
    void endTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("evapotranspiration.endTimeStep", h, d, m, y));
    }
};

// The snow and the interception module: one step each.
struct FakeStepModule {
    Log* log;
    std::string name;
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated(name + ".runTimeStep", h, d, m, y));
    }
};

struct FakeRouting {
    Log* log;
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("routing.runTimeStep", h, d, m, y));
    }
};

struct FakeReader {
    Log* log;
    void readPeriodicGrids(long h, long d, long m, long y) {
        log->push_back(dated("reader.readPeriodicGrids", h, d, m, y));
    }
    // The step length is written behind the date, which lets the test tell the 60 minute case from
    // the daily one.
    void updateActualParameters(long h, long d, long m, long y, int minutes) {
        log->push_back(dated("reader.updateActualParameters", h, d, m, y) + " " +
                       std::to_string(minutes));
    }
    void writeStandardGrids(long h, long d, long m, long y) {
        log->push_back(dated("reader.writeStandardGrids", h, d, m, y));
    }
    void writeVariableGrids(long h, long d, long m, long y) {
        log->push_back(dated("reader.writeVariableGrids", h, d, m, y));
    }
    // The three statistics calls depend on their order: reset, then add, then store. Storing
    // before adding would save the cleared sums, and a late reset would wipe them.
    void resetZoneStatistics() { log->push_back("reader.resetZoneStatistics"); }
    void addZoneStatistics() { log->push_back("reader.addZoneStatistics"); }
    void storeZoneStatistics(long h, long d, long m, long y) {
        log->push_back(dated("reader.storeZoneStatistics", h, d, m, y));
    }
};

struct FakeUnsaturatedZone {
    Log* log;
    void startTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("unsatzon.startTimeStep", h, d, m, y));
    }
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("unsatzon.runTimeStep", h, d, m, y));
    }
    // Neither this call nor the runoff call takes a date. Both belong to the phase after the last
    // sub-step.
    void computeFreePoreVolume() { log->push_back("unsatzon.computeFreePoreVolume"); }
    void computeSubbasinRunoff() { log->push_back("unsatzon.computeSubbasinRunoff"); }
};

struct FakeSurfaceRouting {
    Log* log;
    void startTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("surfrout.startTimeStep", h, d, m, y));
    }
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("surfrout.runTimeStep", h, d, m, y));
    }
    void computeSubbasinRunoff() { log->push_back("surfrout.computeSubbasinRunoff"); }
};

struct FakeGroundwater {
    Log* log;
    void startTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("groundwater.startTimeStep", h, d, m, y));
    }
    void runTimeStep(long h, long d, long m, long y) {
        log->push_back(dated("groundwater.runTimeStep", h, d, m, y));
    }
    void writeStepOutputs(long h, long d, long m, long y) {
        log->push_back(dated("groundwater.writeStepOutputs", h, d, m, y));
    }
};

struct FakePointOutput {
    Log* log;
    // Logs the flag and the sub-step number behind the date: "1 2" is the second sub-step and "0
    // 0" the call that ends the step.
    void storeValues(long h, long d, long m, long y, int subStepFlag, int subStep) {
        log->push_back(dated("point.storeValues", h, d, m, y) + " " + std::to_string(subStepFlag) +
                       " " + std::to_string(subStep));
    }
};

// Takes the place of the real module set as the template argument of StepPhases. The member names
// and the pointer-like access must match what the phases use, or the test does not compile.
struct FakeModules {
    // Every fake keeps the address of the one log, so calls from different modules end up in a
    // single sequence. The log must outlive this object.
    explicit FakeModules(Log& log)
        : regionalSuperposition(new FakeSuperposition{&log}),
          precipitationCorrection(new FakeCorrection{&log}),
          radiationCorrection(new FakeRadiation{&log}),
          evapotranspiration(new FakeEvapotranspiration{&log}),
          snow(new FakeStepModule{&log, "snow"}),
          interception(new FakeStepModule{&log, "interception"}),
          irrigation(new FakeStepModule{&log, "irrigation"}),
          siltingUp(new FakeStepModule{&log, "siltingup"}),
          unsaturatedZone(new FakeUnsaturatedZone{&log}),
          surfaceRouting(new FakeSurfaceRouting{&log}),
          groundwater(new FakeGroundwater{&log}),
          routing(new FakeRouting{&log}),
          reader(new FakeReader{&log}),
          specialOutput(new FakePointOutput{&log}) {}
    // The order in the vector is the order of the interpolation and result grid entries in the
    // log.
    std::vector<std::unique_ptr<FakeInput>> inputs;
    std::unique_ptr<FakeSuperposition> regionalSuperposition;
    std::unique_ptr<FakeCorrection> precipitationCorrection;
    std::unique_ptr<FakeRadiation> radiationCorrection;
    std::unique_ptr<FakeEvapotranspiration> evapotranspiration;
    std::unique_ptr<FakeStepModule> snow;
    std::unique_ptr<FakeStepModule> interception;
    std::unique_ptr<FakeStepModule> irrigation;
    // Set directly by the test; it swaps the places of interception and snow and changes nothing
    // else in the expected log.
    bool interceptionFirst = false;
    std::unique_ptr<FakeStepModule> siltingUp;
    std::unique_ptr<FakeUnsaturatedZone> unsaturatedZone;
    std::unique_ptr<FakeSurfaceRouting> surfaceRouting;
    std::unique_ptr<FakeGroundwater> groundwater;
    std::unique_ptr<FakeRouting> routing;
    std::unique_ptr<FakeReader> reader;
    std::unique_ptr<FakePointOutput> specialOutput;
};

// Strings the phases together in the order given. An empty part adds nothing, which is how the
// case without sub-steps is expressed.
Log joined(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Builds the expected log phase by phase and compares it with the recorded one. Phases that depend
// on a switch are lambdas or case fields; the fixed ones are shared constants.
TEST(StepPhases, OneStepCallsEveryModuleInOrder) {
    // Written out from the documented step order; the date is 6 h on 14 July 2003.
    const std::string d = "(6 14.7.2003)";
    // The step length of the parameter update: the evapotranspiration's interval while it
    // runs, else a day.
    auto parameters = [&](int minutes) {
        // The result grids are written after the parameter update, for both inputs and then for
        // the superposition, whether or not the latter is switched on.
        return Log{"reader.readPeriodicGrids" + d,
                   "reader.updateActualParameters" + d + " " + std::to_string(minutes),
                   "precipitation.writeResultGrid", "temperature.writeResultGrid",
                   "superposition.writeOutputs"};
    };
    // Interception before the snow when its method is above 10, else after it.
    auto beforeSubSteps = [&](bool interceptionFirst) {
        const std::string first = interceptionFirst ? "interception" : "snow";
        const std::string second = interceptionFirst ? "snow" : "interception";
        // The potential evapotranspiration comes before irrigation, and snow evaporation before
        // the snow module. The four start calls come last, directly before the first sub-step.
        return Log{"radiation.runTimeStep" + d,
                   "evapotranspiration.computePotentialEvapotranspiration" + d,
                   "irrigation.runTimeStep" + d,
                   "evapotranspiration.computeSnowEvaporation" + d,
                   first + ".runTimeStep" + d,
                   second + ".runTimeStep" + d,
                   "siltingup.runTimeStep" + d,
                   "unsatzon.startTimeStep" + d,
                   "surfrout.startTimeStep" + d,
                   "evapotranspiration.startTimeStep" + d,
                   "groundwater.startTimeStep" + d};
    };
    // Computed once per step however many sub-steps ran, and also when none did. Routing comes
    // last, after both subbasin runoff calls.
    const Log afterSubSteps = {
        "unsatzon.computeFreePoreVolume",   "unsatzon.computeSubbasinRunoff",
        "surfrout.computeSubbasinRunoff",   "evapotranspiration.endTimeStep" + d,
        "groundwater.writeStepOutputs" + d, "routing.runTimeStep" + d};
    // The point output closes the step with flag 0, after the grids and the zone statistics.
    const Log outputs = {"reader.writeStandardGrids" + d,  "reader.writeVariableGrids" + d,
                         "reader.resetZoneStatistics",     "reader.addZoneStatistics",
                         "reader.storeZoneStatistics" + d, "point.storeValues" + d + " 0 0"};
    struct Case {
        const char* name;
        int superposition;
        int subSteps;
        int evapotranspiration;  // flow control; its interval is 60 minutes
        bool interceptionFirst;
        Log interpolation, subStepCalls;
    };
    // Switching a module off does not remove its calls: the superposition and the
    // evapotranspiration are called in all three cases. Only the kind of precipitation correction
    // and the parameter step length react to the flow control.
    const std::vector<Case> cases = {
        {"superposition off, two sub-steps",
         0,
         2,
         1,
         false,
         {"temperature.fitElevationRegression 0", "precipitation.correctStationData",
          "precipitation.interpolate" + d, "temperature.interpolate" + d,
          "superposition.runTimeStep" + d},
         {"unsatzon.runTimeStep" + d, "surfrout.runTimeStep" + d, "evapotranspiration.runSubStep",
          "groundwater.runTimeStep" + d, "point.storeValues" + d + " 1 1",
          "unsatzon.runTimeStep" + d, "surfrout.runTimeStep" + d, "evapotranspiration.runSubStep",
          "groundwater.runTimeStep" + d, "point.storeValues" + d + " 1 2"}},
        // With the superposition on, the precipitation is corrected on the grid after it.
        {"superposition on, one sub-step, evapotranspiration off",
         1,
         1,
         0,
         true,
         {"temperature.fitElevationRegression 0", "precipitation.interpolate" + d,
          "temperature.interpolate" + d, "superposition.runTimeStep" + d,
          "precipitation.correctGrid"},
         {"unsatzon.runTimeStep" + d, "surfrout.runTimeStep" + d, "evapotranspiration.runSubStep",
          "groundwater.runTimeStep" + d, "point.storeValues" + d + " 1 1"}},
        // No sub-step at all: nothing between the before and after phases.
        {"no sub-step",
         0,
         0,
         1,
         false,
         {"temperature.fitElevationRegression 0", "precipitation.correctStationData",
          "precipitation.interpolate" + d, "temperature.interpolate" + d,
          "superposition.runTimeStep" + d},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log and fresh modules for each case keep entries from running over into the next
        // one. The log is declared first and so is destroyed last.
        Log log;
        FakeModules modules(log);
        // Only an interpolator with method 10 or 11 fits an elevation regression.
        modules.inputs.push_back(std::make_unique<FakeInput>(FakeInput{&log, "precipitation", 1}));
        // Method 11 produces the single regression entry at the start of the expected log, while
        // precipitation with method 1 produces none.
        modules.inputs.push_back(std::make_unique<FakeInput>(FakeInput{&log, "temperature", 11}));
        modules.regionalSuperposition->flowControl = c.superposition;
        modules.evapotranspiration->flowControl = c.evapotranspiration;
        modules.interceptionFirst = c.interceptionFirst;
        // The date is given as hour, day, month, year, the same order in which the fakes receive
        // it.
        StepPhases<FakeModules>::run(modules, ModelDate{6, 14, 7, 2003}, c.subSteps);
        // Comparing the whole log catches a missing, an extra and a misplaced call alike. 1440 is
        // a day in minutes, 24 * 60.
        EXPECT_EQ(log, joined({c.interpolation, parameters(c.evapotranspiration ? 60 : 1440),
                               beforeSubSteps(c.interceptionFirst), c.subStepCalls, afterSubSteps,
                               outputs}));
    }
}

}  // namespace
