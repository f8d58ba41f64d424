// ModellApplication: application object and time loop of one model run.
#include "core/modapuzr.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "core/specialoutput.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "setup/coupling.h"
#include "setup/defltuzr.h"
#include "setup/tracerini.h"

namespace {

constexpr int kCouplingReferenceCount = 200;

// Runs f; an error code escaping it is logged with the stage's entry and thrown on.
template <class F>
void logStage(diagstream* diag, const char* entry, F&& f) {
    try {
        f();
    } catch (const KorvoError&) {
        *diag << entry << "[end-entry]";
        throw;
    }
}

void checkStatus(int status) {
    if (status != 0) throwCode(status);
}

}  // namespace

ModellApplication::ModellApplication() {
    for (auto& flag : floatingPointFlags) flag.store(0);
}

ModellApplication::~ModellApplication() = default;

void ModellApplication::init(diagstream* diag_, int argc, char** argv, int n) {
    diag = diag_;
    name = "ModellApplication";
    logStage(diag, "FATAL: exceptions in ModellApplication::init() caught!", [&] {
        *diag << "file "
              << "modapuzr"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        controlFileName = argv[n];
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "-dumpmode") == 0) dumpMode = true;
            if (std::strcmp(argv[i], "-closeAfterDump") == 0) closeAfterDump = true;
        }
        try {
            gridTable = std::make_unique<GridTable>();
        } catch (const std::bad_alloc&) {
            *diag << "FATAL: kein Speicher mehr fuer memory-grids (1) "
                  << "[end-entry]";
            throwCode(1);
        }
        couplingReferences.assign(kCouplingReferenceCount + 1, statisticview{});

        int status = 0;
        reader =
            std::make_unique<defaultini>(status, diag, controlFileName, couplingReferences.data(),
                                         kCouplingReferenceCount, 2, gridTable.get());
        checkStatus(status);
        for (bool done = false; !done;) reader->initNextStep(done);
        reader->createZoneStatistics();

        ReaderSettings settings;
        reader->getSettings(expandedControlFileName, settings, setup);
        outputInterval = settings.outputInterval;
        interpolationWarnings = settings.interpolationWarnings;
        minToIntEnd = settings.minToIntEnd;
        inputCount = settings.meteoCount;
        meteoNames = settings.meteoNames;
        readerGridCount = settings.readerGridCount;
        reader->setInitialized(1);
        nextFreeGrid = readerGridCount + 2;
        reader->createHRUs(spinUpSwitch, doTemperaturePreSpinUp, repeatCnt, hruList);
        setup.hruMode = spinUpSwitch;
        setup.hruList = &hruList;

        for (int k = 1; k <= inputCount; ++k) {
            nextFreeGrid = gridTable->firstFree();
            if (nextFreeGrid > GridTable::kLastUsable) {
                *diag << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
                      << "[end-entry]";
                throwCode(12);
            }
            auto input =
                std::make_unique<meteointerpol>(status, setup, meteoNames[k], nextFreeGrid);
            meteointerpol& created = *input;
            inputs.push_back(std::move(input));
            checkStatus(status);
            created.setWarnings(interpolationWarnings);
            created.setHourShift(minToIntEnd / 60.0);
            if (meteoNames[k].find("irrigation_amounts") != std::string::npos)
                created.setWarnings(0);
            created.setInitialized(1);
        }

        tracerReader = std::make_unique<tracer_ini_class>(status, setup, tracerCount, tracerTable);
        checkStatus(status);
        tracerReader->setInitialized(1);

        // The superposition throws its errors itself; its status is not evaluated.
        regionalSuperposition =
            std::make_unique<RegionalSuperposition>(setup, "RegionalSuperposition", status);
        precipitationCorrection = std::make_unique<precicorrclass>(status, setup, inputs);
        checkStatus(status);
        precipitationCorrection->setMaxElevation(reader->getMaxElevation());
        precipitationCorrection->setInitialized(1);
        radiationCorrection =
            std::make_unique<expokorrklasse>(setup, "radiation_correction", status);
        checkStatus(status);
        radiationCorrection->setInitialized(1);

        subSteps = reader->readSubsteps();

        // The discharge routing works on the unsaturated zone's subbasins. Until that
        // module exists they are ranked here, and the routing gets its cold start mode.
        teilmodellklasse::rankZonesOf(setup, "unsatzon_model", subbasinTable, subbasinIndex,
                                      subbasinCount, maxSubbasinCode);
        const SubbasinZones subbasins{subbasinTable.data(), subbasinIndex.data(), subbasinCount,
                                      maxSubbasinCode};
        constexpr int kColdStart = 0;
        routing = std::make_unique<abflussmodellklasse>(status, setup, subbasins, tracerCount,
                                                        tracerTable, kColdStart);
        checkStatus(status);

        specialOutput =
            std::make_unique<SpecialOutputClass>(setup, status, setup.outputDirectory, subSteps);
        checkStatus(status);
        reader->findExternalEntities(couplingReferences.data(), kCouplingReferenceCount);

        *diag << "end of initialization reached..."
              << "[end-entry]";
        initialised = 1;
    });
}

void ModellApplication::currentDateFromFirstInput() {
    if (inputs.empty()) {
        for (long& part : stepDate) part = -9999;
        return;
    }
    inputs.front()->getActualDate(stepDate[0], stepDate[1], stepDate[2], stepDate[3]);
}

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
    ctrlCState = answer;
    switch (answer) {
        case 1: {
            for (auto& input : inputs) input->stopAfterActualDate();
            if (!inputs.empty()) {
                currentDateFromFirstInput();
                radiationCorrection->setEndDate(stepDate[3], stepDate[2], stepDate[1], stepDate[0]);
                regionalSuperposition->setEndDate(stepDate[3], stepDate[2], stepDate[1],
                                                  stepDate[0]);
                reader->setEndDate(stepDate[3], stepDate[2], stepDate[1], stepDate[0]);
                specialOutput->setEndDate(stepDate[3], stepDate[2], stepDate[1], stepDate[0]);
            }
            ctrlCState = 99;
            break;
        }
        case 2:
            *diag << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
                  << "[end-entry]";
            throw ImmediateExit{98};
        case 3:
            for (auto& input : inputs) input->flushStatistics();
            regionalSuperposition->flushStatistics();
            reader->flushZoneStatistics();
            specialOutput->flushBuffers();
            ctrlCState = 0;
            break;
        default:
            ctrlCState = 0;
            break;
    }
    armCtrlCHandler();
}

int ModellApplication::run() {
    int repetition = 1;
    logStage(diag, "FATAL: Exception in Modellapplication::run() caught!", [&] {
        if (spinUpSwitch > 0) {
            if (doTemperaturePreSpinUp > 0) runPreSpinUp();
            if (spinUpSwitch > 0 && repeatCnt < 1) endFlag = 1;
            // Ctrl-C answer 1 during the pre-SpinUp ends the whole run after it.
            if (ctrlCState == 99) endFlag = 1;
        }
        while (!endFlag) {
            const int pending = ctrlCState.exchange(0);
            if (pending == 1)
                showCtrlCMenu();
            else if (pending == 99)
                ctrlCState = 99;
            currentDateFromFirstInput();
            const long hour = stepDate[0], day = stepDate[1], month = stepDate[2],
                       year = stepDate[3];
            if (reader->isCouplingActive()) intervalStart();

            for (auto& input : inputs)
                if (input->method == 10 || input->method == 11) input->fitElevationRegression(0);
            const bool superposed = regionalSuperposition->getFlowControl() != 0;
            if (!superposed) precipitationCorrection->correctStationData();
            for (auto& input : inputs) input->interpolate(hour, day, month, year);
            regionalSuperposition->runTimeStep(hour, day, month, year);
            if (superposed) precipitationCorrection->correctGrid();

            // Step length: the evapotranspiration module's interval, a day without it.
            const int stepMinutes = 1440;
            reader->readPeriodicGrids(hour, day, month, year);
            reader->updateActualParameters(hour, day, month, year, stepMinutes);
            for (auto& input : inputs) input->writeResultGrid();
            regionalSuperposition->writeOutputs();

            radiationCorrection->runTimeStep(hour, day, month, year);

            for (int k = 1; k <= subSteps; ++k)
                specialOutput->storeValues(hour, day, month, year, 1, k);

            reader->writeStandardGrids(hour, day, month, year);
            reader->writeVariableGrids(hour, day, month, year);
            reader->resetZoneStatistics();
            reader->addZoneStatistics();
            reader->storeZoneStatistics(hour, day, month, year);
            specialOutput->storeValues(hour, day, month, year, 0, 0);

            for (auto& input : inputs) input->readNextData();
            endFlag = 1;
            for (auto& input : inputs)
                if (!input->endOfData()) endFlag = 0;
            if (reader->isCouplingActive()) intervalEnd();

            if (spinUpSwitch == 1 && endFlag == 1 && ctrlCState != 99 && repetition < repeatCnt) {
                *diag << "INFO: SpinUp reached end of defined time range for run #" << repetition
                      << ", resetting inputs and starting again now (repetition " << repetition + 1
                      << " of " << repeatCnt << ")"
                      << "[end-entry]";
                endFlag = 0;
                for (auto& input : inputs) {
                    input->rewind();
                    input->readNextData();
                }
                ++repetition;
            }
        }
    });
    return ctrlCState == 99 ? 99 : 0;
}

void ModellApplication::runPreSpinUp() {
    if (inputs.empty() || meteoNames[1] != "temperature") {
        *diag << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! "
                 "(no regions should be used for pre-SpinUp)"
              << "[end-entry]";
        throwCode(1035);
    }
    meteointerpol& temperature = *inputs.front();
    for (;;) {
        if (endFlag) {
            *diag << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are "
                     "going to be set now."
                  << "[end-entry]";
            endFlag = 0;
            temperature.rewind();
            temperature.readNextData();
            return;
        }
        const int pending = ctrlCState.exchange(0);
        if (pending == 1) showCtrlCMenu();
        currentDateFromFirstInput();
        if (temperature.method == 10 || temperature.method == 11)
            temperature.fitElevationRegression(0);
        if (stepDate[0] + minToIntEnd / 60.0 == 24)
            *diag << "temperature pre-SpinUp " << stepDate[1] << "." << stepDate[2] << "."
                  << stepDate[3] << " " << stepDate[0] << ". h "
                  << "[end-entry]";
        temperature.interpolate(stepDate[0], stepDate[1], stepDate[2], stepDate[3]);
        temperature.writeResultGrid();
        temperature.readNextData();
        if (temperature.endOfData()) endFlag = 1;
    }
}

void ModellApplication::ClearMemory() {
    logStage(diag, "FATAL: Exception in Modellapplication::ClearMemory() caught!", [&] {
        *diag << "reached end of simulation sucessfully"
              << "[end-entry]";
        if (initialised) {
            for (auto& input : inputs) input->flushStatistics();
            if (regionalSuperposition) regionalSuperposition->flushStatistics();
            if (specialOutput) specialOutput->flushBuffers();
            if (reader) reader->flushZoneStatistics();
        }
        for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) (*it)->deleteModule();
        if (regionalSuperposition) regionalSuperposition->clearTracers();
        if (routing) routing->deleteModule();
        if (radiationCorrection) radiationCorrection->deleteModule();
        if (regionalSuperposition) regionalSuperposition->deleteModule();
        if (precipitationCorrection) precipitationCorrection->deleteModule();
        if (tracerReader) tracerReader->deleteModule();
        if (specialOutput) specialOutput->deleteModule();
        if (reader) reader->deleteModule();
        *diag << "o.k.\n"
              << "[end-entry]";
        *diag << "deleting modules..."
              << "[end-entry]";
        while (!inputs.empty()) inputs.pop_back();
        tracerReader.reset();
        routing.reset();
        radiationCorrection.reset();
        regionalSuperposition.reset();
        precipitationCorrection.reset();
        specialOutput.reset();
        reader.reset();
        gridTable.reset();
        couplingReferences.clear();
        hruList.clear();
    });
}

void ModellApplication::intervalStart() {
    couplingInterval = reader->getCouplingInterval();
    if (!coupling::intervalStarts(couplingInterval, couplingStart, stepDate)) return;
    WaitForFile(reader->getSemaphoreFile(), reader->getWaitInterval());
    for (int i = 0; i < 4; ++i) couplingStart[i] = stepDate[i];
    reader->readExternalGrids(stepDate[3], stepDate[2], stepDate[1], stepDate[0]);
}

void ModellApplication::intervalEnd() {
    if (!inputs.empty()) currentDateFromFirstInput();
    couplingInterval = reader->getCouplingInterval();
    if (coupling::intervalEnds(couplingInterval, endFlag == 1, couplingStart, stepDate)) {
        const coupling::PeriodEnds ended =
            coupling::periodEnds(endFlag == 1, couplingStart, stepDate);
        reader->writeSumTotals(couplingStart[1], couplingStart[2], couplingStart[3], ended.day,
                               ended.month, ended.year);
        writeSemaphoreFile(reader->getInformFile(), reader->getInformContent());
    } else {
        reader->sumExternalOutputs();
    }
}

long ModellApplication::waitTicks(long ticks) {
    // Sleeps instead of spinning, so that the coupled model keeps the processor.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(ticks);
    while (std::chrono::steady_clock::now() < until) {
        const auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return static_cast<long>(std::clock());
}

int ModellApplication::WaitForFile(const std::string& fileName, long ticks) {
    logStage(diag, "FATAL: Exception in Modellapplication::WaitForFile() caught!", [&] {
        *diag << "waiting for external synchronisation file " << fileName << "...";
        for (;;) {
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
                if (answer > 3) answer = 0;
                ctrlCState = answer;
                if (answer == 2) throwCode(98);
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

void ModellApplication::writeSemaphoreFile(const std::string& target, const std::string& text) {
    if (!coupling::writeSemaphoreFile(target, text))
        *diag << "ERROR: could not write the semaphore file " << target << "[end-entry]";
}
