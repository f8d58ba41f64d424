// ModellApplication: application object and time loop of one model run.
#include "core/modapuzr.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "core/specialoutput.h"
#include "core/stepphases.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "overland/siltingup.h"
#include "overland/surfrout.h"
#include "routing/abfluss.h"
#include "setup/coupling.h"
#include "setup/defltuzr.h"
#include "setup/tracerini.h"
#include "soil/gwflow.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace {

// Runs f; an error code escaping it is logged with the stage's entry and thrown on.
template <class F>
void logStage(diagstream* diag, const char* entry, F&& f) {
    try {
        f();
    } catch (const KorvoError&) {
        *diag << entry << "[end-entry]";
        // The bare throw passes on the same exception object, so a handler further out still sees
        // its own type and code. Exceptions that are not a KorvoError go through without the log
        // entry.
        throw;
    }
}

}  // namespace

ModellApplication::ModellApplication() {
    // Each flag gets a defined start value here, before init hands any work to the modules.
    for (auto& flag : floatingPointFlags) flag.store(0);
}

// Defined here, where the module headers are included, so that the owned members are destroyed
// with their classes complete.
ModellApplication::~ModellApplication() = default;

// Needs a log stream that outlives the run and an n that is a valid index of argv. The grid table
// and the coupling references are set up first, then the creating functions fill modules. An error
// on the way leaves initialised at 0, and ClearMemory can still be called then, because it tests
// each module pointer before use.
void ModellApplication::init(diagstream* diag_, int argc, char** argv, int n) {
    diag = diag_;
    name = "ModellApplication";
    logStage(diag, "FATAL: exceptions in ModellApplication::init() caught!", [&] {
        *diag << "file "
              << "modapuzr"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        controlFileName = argv[n];
        // The options are matched as whole words at any position after the program name, before or
        // after the control file.
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "-dumpmode") == 0) dumpMode = true;
            if (std::strcmp(argv[i], "-closeAfterDump") == 0) closeAfterDump = true;
        }
        try {
            gridTable = std::make_unique<GridTable>();
        } catch (const std::bad_alloc&) {
            *diag << "FATAL: kein Speicher mehr fuer memory-grids (1) "
                  << "[end-entry]";
            throwCode(errorcode::kOutOfMemory);
        }
        // One entry more than the count makes the indices 0 to 200 valid, so entities can be
        // numbered from 1. The address of the data is handed out below, so the vector must not
        // grow or shrink while the reader may still use it.
        couplingReferences.assign(kCouplingReferenceCount + 1, statisticview{});

        createReader();
        createInputs();
        createProcessModules();
        modules.reader->findExternalEntities(couplingReferences.data(), kCouplingReferenceCount);

        *diag << "end of initialization reached..."
              << "[end-entry]";
        // Set as the last step: ClearMemory flushes statistics only if this is reached, so a run
        // that failed halfway through its set-up writes none.
        initialised = 1;
    });
}

// The first input serves as the clock of the whole run. Without inputs every part of the date
// becomes the nodata marker, so callers that need a real date must check for inputs themselves.
void ModellApplication::currentDateFromFirstInput() {
    if (modules.inputs.empty()) {
        stepDate = ModelDate::all(constants::kNodata);
        return;
    }
    modules.inputs.front()->getActualDate(stepDate.hour, stepDate.day, stepDate.month,
                                          stepDate.year);
}

// Leading blanks and line ends are skipped, which also removes the line end left over from an
// earlier answer. Only one character is taken: an answer of "12" gives 1 now and leaves the 2 for
// the next call.
int ModellApplication::readMenuAnswer() {
    int c;
    do {
        c = std::getchar();
    } while (c != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r'));
    // No input at all (a batch job) counts as "continue".
    if (c == EOF) return 0;
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}

void ModellApplication::showCtrlCMenu() {
    *diag
        << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
           "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush "
           "buffers and go on\n\nchoose one of the above options: "
        << "[end-entry]";
    const int answer = readMenuAnswer();
    // The raw answer is stored only for the time of the switch. Each branch that returns replaces
    // it, answer 1 by 99 and the others by 0, so run never finds a digit from the menu here.
    ctrlCState = answer;
    switch (answer) {
        case 1: {
            // The inputs come first because they steer the loop: run ends when every input reports
            // the end of its data. The other modules then get the same moment as their end date.
            for (auto& input : modules.inputs) input->stopAfterActualDate();
            // Without inputs the current date would be the nodata marker, which must not become an
            // end date.
            if (!modules.inputs.empty()) {
                currentDateFromFirstInput();
                modules.radiationCorrection->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                                        stepDate.hour);
                modules.evapotranspiration->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                                       stepDate.hour);
                modules.snow->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                         stepDate.hour);
                modules.interception->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                                 stepDate.hour);
                modules.siltingUp->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                              stepDate.hour);
                modules.irrigation->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                               stepDate.hour);
                modules.unsaturatedZone->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                                    stepDate.hour);
                modules.groundwater->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                                stepDate.hour);
                modules.regionalSuperposition->setEndDate(stepDate.year, stepDate.month,
                                                          stepDate.day, stepDate.hour);
                modules.reader->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                           stepDate.hour);
                modules.specialOutput->setEndDate(stepDate.year, stepDate.month, stepDate.day,
                                                  stepDate.hour);
            }
            // 99 outlasts the interval: run puts it back after each exchange, starts no further
            // SpinUp repetition while it is set, and returns it to the caller.
            ctrlCState = 99;
            break;
        }
        case 2:
            *diag << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
                  << "[end-entry]";
            // Leaves by exception and thus skips the rest of the step; nothing is flushed on this
            // path.
            throw ImmediateExit{errorcode::kCancelNow};
        case 3:
            // The module pointers are used untested here, unlike in ClearMemory, because the time
            // loop relies on a completed init.
            for (auto& input : modules.inputs) input->flushStatistics();
            modules.regionalSuperposition->flushStatistics();
            modules.evapotranspiration->flushStatistics();
            modules.snow->flushStatistics();
            modules.interception->flushStatistics();
            modules.siltingUp->flushStatistics();
            modules.irrigation->flushStatistics();
            modules.unsaturatedZone->flushStatistics();
            modules.surfaceRouting->flushStatistics();
            modules.groundwater->flushStatistics();
            modules.reader->flushZoneStatistics();
            modules.specialOutput->flushBuffers();
            ctrlCState = 0;
            break;
        default:
            ctrlCState = 0;
            break;
    }
    // Reached after every answer that does not throw, so that a later Ctrl-C can bring up the menu
    // again.
    armCtrlCHandler();
}

// Each pass of the loop works on the record the inputs already hold and reads the next one only
// after the process modules have run. Whoever changes the start or the restart of the loop must
// therefore leave a record read in every input.
int ModellApplication::run() {
    int repetition = 1;
    logStage(diag, "FATAL: Exception in Modellapplication::run() caught!", [&] {
        if (spinUpSwitch > 0) {
            if (doTemperaturePreSpinUp > 0) runPreSpinUp();
            // With no repetition asked for, the pre-SpinUp was all there was to do, and the loop
            // below is not entered.
            if (spinUpSwitch > 0 && repeatCnt < 1) endFlag = 1;
            // Ctrl-C answer 1 during the pre-SpinUp ends the whole run after it.
            if (ctrlCState == 99) endFlag = 1;
        }
        while (!endFlag) {
            // Reading and clearing in one atomic operation keeps a Ctrl-C that arrives in between
            // from being lost. A 99 is no new key press and is put back without showing the menu.
            const int pending = ctrlCState.exchange(0);
            if (pending == 1)
                showCtrlCMenu();
            else if (pending == 99)
                ctrlCState = 99;
            currentDateFromFirstInput();
            // A copy, so that the modules and the observer see one date for the whole step,
            // although stepDate is a member that other methods write.
            const ModelDate date = stepDate;
            // The coupling has to come before the process modules, so that what startInterval
            // waits for is there when the step is computed.
            if (modules.reader->isCouplingActive()) intervalStart();

            // The observer is wrapped to add the date of the step, since the phases pass on just
            // the number of the sub-step. Without an observer no callback is handed over at all.
            if (stepObserver)
                StepPhases<RunModules>::run(modules, date, subSteps,
                                            [&](int k) { stepObserver(date, k); });
            else
                StepPhases<RunModules>::run(modules, date, subSteps);

            for (auto& input : modules.inputs) input->readNextData();
            // The end is assumed and withdrawn as soon as one input still has data, so the run
            // lasts as long as its longest input. Without inputs the flag stays 1 and exactly one
            // step is computed.
            endFlag = 1;
            for (auto& input : modules.inputs)
                if (!input->endOfData()) endFlag = 0;
            // Placed after the end test and before the SpinUp restart: the partner is told about
            // the end of each pass through the data, even if another repetition follows.
            if (modules.reader->isCouplingActive()) intervalEnd();

            // repeatCnt is the total number of passes. With 3, the ends of passes 1 and 2 restart
            // the inputs, and at the end of pass 3 the test 3 < 3 fails and the loop ends. Only
            // the inputs are reset, so the modules go into the next pass with the state they have
            // reached.
            if (spinUpSwitch == 1 && endFlag == 1 && ctrlCState != 99 && repetition < repeatCnt) {
                *diag << "INFO: SpinUp reached end of defined time range for run #" << repetition
                      << ", resetting inputs and starting again now (repetition " << repetition + 1
                      << " of " << repeatCnt << ")"
                      << "[end-entry]";
                endFlag = 0;
                for (auto& input : modules.inputs) {
                    input->rewind();
                    // The top of the loop expects a record that has been read, so rewinding alone
                    // would not do.
                    input->readNextData();
                }
                ++repetition;
            }
        }
    });
    return ctrlCState == 99 ? 99 : 0;
}

// Runs the first input and the unsaturated zone alone through the whole period. It borrows endFlag
// from run and gives it back as 0, with the temperature input at its first record, so that the
// main loop starts as if nothing had been read.
void ModellApplication::runPreSpinUp() {
    // meteoNames counts from 1 and modules.inputs from 0, so name 1 belongs to the front input.
    // The test for empty inputs stands first and guards the access to the name.
    if (modules.inputs.empty() || meteoNames[1] != "temperature") {
        *diag << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! "
                 "(no regions should be used for pre-SpinUp)"
              << "[end-entry]";
        throwCode(errorcode::kPreSpinUpTemperature);
    }
    meteointerpol& temperature = *modules.inputs.front();
    for (;;) {
        // The end found at the bottom of the loop is dealt with here, before the next exchange of
        // ctrlCState. A 99 set in the last step therefore survives the return, and run can see it.
        if (endFlag) {
            *diag << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are "
                     "going to be set now."
                  << "[end-entry]";
            modules.unsaturatedZone->finishPreSpinUp();
            // Left at 1, the flag would keep the main loop in run from starting.
            endFlag = 0;
            temperature.rewind();
            temperature.readNextData();
            return;
        }
        const int pending = ctrlCState.exchange(0);
        if (pending == 1) showCtrlCMenu();
        currentDateFromFirstInput();
        // These two methods need their regression fitted to the current record before interpolate
        // is called, so the fit is repeated in each step.
        if (temperature.method == 10 || temperature.method == 11)
            temperature.fitElevationRegression(0);
        // Gives one progress line per model day, at the step that ends at midnight: hour 23 with
        // 60 minutes to the interval end gives 23 + 1 = 24.
        if (stepDate.hour + minToIntEnd / 60.0 == 24)
            *diag << "temperature pre-SpinUp " << stepDate.day << "." << stepDate.month << "."
                  << stepDate.year << " " << stepDate.hour << ". h "
                  << "[end-entry]";
        temperature.interpolate(stepDate.hour, stepDate.day, stepDate.month, stepDate.year);
        // The order matters: the soil step is passed the date but no temperatures, so the result
        // grid has to be written before it.
        temperature.writeResultGrid();
        modules.unsaturatedZone->preSpinUpStep(stepDate.hour, stepDate.day, stepDate.month,
                                               stepDate.year);
        temperature.readNextData();
        if (temperature.endOfData()) endFlag = 1;
    }
}

// Works in three stages: flush the statistics, let each module finish by deleteModule or
// finishModel, and only then destroy the objects. While a module finishes, the others therefore
// still exist.
void ModellApplication::ClearMemory() {
    logStage(diag, "FATAL: Exception in Modellapplication::ClearMemory() caught!", [&] {
        *diag << "reached end of simulation sucessfully"
              << "[end-entry]";
        if (initialised) {
            for (auto& input : modules.inputs) input->flushStatistics();
            if (modules.regionalSuperposition) modules.regionalSuperposition->flushStatistics();
            if (modules.evapotranspiration) modules.evapotranspiration->flushStatistics();
            if (modules.snow) modules.snow->flushStatistics();
            if (modules.interception) modules.interception->flushStatistics();
            if (modules.irrigation) modules.irrigation->flushStatistics();
            if (modules.siltingUp) modules.siltingUp->flushStatistics();
            if (modules.unsaturatedZone) modules.unsaturatedZone->flushStatistics();
            if (modules.surfaceRouting) modules.surfaceRouting->flushStatistics();
            if (modules.groundwater) modules.groundwater->flushStatistics();
            if (modules.routing) modules.routing->flushStatistics();
            if (modules.specialOutput) modules.specialOutput->flushBuffers();
            if (modules.reader) modules.reader->flushZoneStatistics();
        }
        // The inputs are finished from last to first, the same order in which they are destroyed
        // further down.
        for (auto it = modules.inputs.rbegin(); it != modules.inputs.rend(); ++it)
            (*it)->deleteModule();
        if (modules.regionalSuperposition) modules.regionalSuperposition->clearTracers();
        if (modules.snow) modules.snow->clearTracers();
        if (modules.interception) modules.interception->clearTracers();
        if (modules.siltingUp) modules.siltingUp->clearTracers();
        if (modules.irrigation) modules.irrigation->clearTracers();
        if (modules.groundwater) modules.groundwater->clearTracers();
        // written: a block is already in the state file, so the next module appends.
        bool written = modules.routing && modules.routing->getFlowControl() != 0;
        // The state file of this run, named while the unsaturated zone still holds the name.
        const char* soilStateName =
            modules.unsaturatedZone ? modules.unsaturatedZone->getStorageFileName() : nullptr;
        // The name is copied into a string because it is needed after finishModel of the
        // unsaturated zone, when the pointer may no longer be good. Without a name the string
        // stays empty.
        const std::string stateFile =
            soilStateName ? addDirectory(modules.unsaturatedZone->outputDirectory, soilStateName)
                          : std::string();
        // Routing, unsaturated zone and surface routing have to finish in this order, since each
        // one must know whether a state block precedes its own. If routing has a flow control of 0
        // and the soil does not, finishModel of the soil gets false, and surface routing gets true
        // and appends.
        if (modules.routing) modules.routing->deleteModule();
        if (modules.unsaturatedZone) {
            modules.unsaturatedZone->finishModel(written);
            written = written || modules.unsaturatedZone->getFlowControl() != 0;
        }
        if (modules.siltingUp) modules.siltingUp->deleteModule();
        if (modules.surfaceRouting) {
            // The block joins that file only under the file's own name.
            if (written) modules.surfaceRouting->setAppendTarget(stateFile);
            modules.surfaceRouting->finishModel(written);
        }
        if (modules.interception) modules.interception->deleteModule();
        if (modules.irrigation) modules.irrigation->deleteModule();
        if (modules.snow) modules.snow->deleteModule();
        if (modules.evapotranspiration) modules.evapotranspiration->deleteModule();
        if (modules.radiationCorrection) modules.radiationCorrection->deleteModule();
        if (modules.regionalSuperposition) modules.regionalSuperposition->deleteModule();
        if (modules.precipitationCorrection) modules.precipitationCorrection->deleteModule();
        if (modules.groundwater) modules.groundwater->deleteModule();
        if (modules.tracerReader) modules.tracerReader->deleteModule();
        if (modules.specialOutput) modules.specialOutput->deleteModule();
        if (modules.reader) modules.reader->deleteModule();
        *diag << "o.k.\n"
              << "[end-entry]";
        *diag << "deleting modules..."
              << "[end-entry]";
        while (!modules.inputs.empty()) modules.inputs.pop_back();
        modules.tracerReader.reset();
        modules.routing.reset();
        modules.groundwater.reset();
        modules.irrigation.reset();
        modules.siltingUp.reset();
        modules.surfaceRouting.reset();
        modules.unsaturatedZone.reset();
        modules.interception.reset();
        modules.snow.reset();
        modules.evapotranspiration.reset();
        modules.radiationCorrection.reset();
        modules.regionalSuperposition.reset();
        modules.precipitationCorrection.reset();
        modules.specialOutput.reset();
        modules.reader.reset();
        // The grid table, the coupling references and the response units go last, because modules
        // hold plain pointers to them.
        gridTable.reset();
        couplingReferences.clear();
        hruList.clear();
    });
}

// Called by run only while the coupling is active. The waiting is passed in as a callback, so
// Ctrl-C is answered while the model stands still for its partner.
void ModellApplication::intervalStart() {
    const bool started = coupling::startInterval(
        *modules.reader, couplingInterval, couplingStart, stepDate,
        [this](const std::string& file, long ticks) { WaitForFile(file, ticks); });
    // Applied only if a new interval has really begun; within a running interval the table taken
    // over at its start stays in use.
    if (started && modules.reader->hasExternalGWTable() && modules.unsaturatedZone)
        modules.unsaturatedZone->applyExternalGroundwaterTable();
}

void ModellApplication::intervalEnd() {
    // run has already moved the inputs on, so the date is fetched again and the coupling compares
    // against the record now at hand, not the step just computed.
    if (!modules.inputs.empty()) currentDateFromFirstInput();
    coupling::endInterval(*modules.reader, couplingInterval, endFlag == 1, couplingStart, stepDate,
                          [this](const std::string& target, const std::string& text) {
                              writeSemaphoreFile(target, text);
                          });
}

// The value returned is the processor time used by the program, which hardly grows during a sleep;
// it does not tell how long the wait took. A count of zero or less returns at once.
long ModellApplication::waitTicks(long ticks) {
    // Sleeps instead of spinning, so that the coupled model keeps the processor.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(ticks);
    // Sleeps in slices of at most 10 ms up to a fixed deadline: 25000 ticks give about 10, 10 and
    // 5 ms. A slice that lasts too long shortens the next one and does not add up.
    while (std::chrono::steady_clock::now() < until) {
        // The deadline may pass between the loop test and this line; sleep_for then gets a
        // negative time and returns immediately.
        const auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return static_cast<long>(std::clock());
}

// There is no time limit: the loop goes on until the file opens or the user cancels, and a
// cancelled wait leaves by exception. The file is only opened and closed, its content is left to
// the caller.
int ModellApplication::WaitForFile(const std::string& fileName, long ticks) {
    logStage(diag, "FATAL: Exception in Modellapplication::WaitForFile() caught!", [&] {
        *diag << "waiting for external synchronisation file " << fileName << "...";
        for (;;) {
            // Tested before Ctrl-C, so a file that is already there ends the wait without a menu;
            // a pending Ctrl-C then stays set for the next step of run.
            if (std::FILE* f = std::fopen(fileName.c_str(), "r")) {
                std::fclose(f);
                break;
            }
            if (ctrlCState != 0) {
                ctrlCState = 0;
                *diag << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
                      << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                         "buffers!\n\nchoose one of the above options: "
                      << "[end-entry]";
                int answer = readMenuAnswer();
                // The digits 4 to 9 are no options and count as 0, which goes on waiting.
                if (answer > 3) answer = 0;
                ctrlCState = answer;
                if (answer == 2) throwCode(errorcode::kCancelNow);
                armCtrlCHandler();
            }
            waitTicks(ticks);
            armCtrlCHandler();
        }
        *diag << "found it! "
              << "[end-entry]";
    });
    return 1;
}

// A failed write is logged and the run goes on, since neither this method nor the callback in
// intervalEnd reports it to the caller.
void ModellApplication::writeSemaphoreFile(const std::string& target, const std::string& text) {
    if (!coupling::writeSemaphoreFile(target, text))
        *diag << "ERROR: could not write the semaphore file " << target << "[end-entry]";
}
