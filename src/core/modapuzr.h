// ModellApplication: one complete model run per control file (set-up, time loop, shut-down).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gridrecord.h"
#include "core/hruentry.h"
#include "core/memoryhandling.h"
#include "core/modeldate.h"
#include "core/modelsetup.h"
#include "core/modulewiring.h"
#include "core/statisticview.h"

class diagstream;
struct tracerentry;

class ModellApplication : public memory_handling {
  public:
    ModellApplication();
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Reads the control file argv[n] and builds and wires every object of the run.
    void init(diagstream* diag, int argc, char** argv, int n);
    // Runs the time loop; returns 99 after a stop by Ctrl-C answer 1, else 0.
    virtual int run();
    // Flushes every buffer, writes the state blocks and tears everything down.
    virtual void ClearMemory();
    // Waits for the given processor-clock ticks (microseconds); returns the clock reading.
    virtual long waitTicks(long ticks);
    // Waits until the file can be opened, answering Ctrl-C meanwhile; returns 1.
    virtual int WaitForFile(const std::string& fileName, long ticks);
    // Writes text to a temporary file beside target and renames it onto target.
    void writeSemaphoreFile(const std::string& target, const std::string& text);
    // Temperature-only pass over the model time before the SpinUp.
    void runPreSpinUp();

    // In-process runs (tests that follow the water through a run): called after every
    // sub-step k = 1..n of a step and after the step's outputs (k = 0), with the step's date.
    std::function<void(const ModelDate& date, int subStep)> stepObserver;
    const RunModules& runModules() const { return modules; }
    const GridTable& grids() const { return *gridTable; }

    // 0 nothing pending, 1 Ctrl-C pressed and not yet answered, 99 stop at the interval end.
    std::atomic<int> ctrlCState{0};
    // Floating-point-error flags of the process modules (the unsaturated zone's first).
    std::atomic<int> floatingPointFlags[8];

  private:
    // Size of the external-coupling reference table handed to the reader and the modules.
    static constexpr int kCouplingReferenceCount = 200;

    // Building and wiring of the objects (modulewiring.cpp), called by init in this order.
    void createReader();
    void createInputs();
    void createProcessModules();

    void showCtrlCMenu();
    // One non-blank character of standard input as a digit, 0 for anything else or no input.
    static int readMenuAnswer();
    void currentDateFromFirstInput();
    void stepLoop();
    void intervalStart();
    void intervalEnd();

    ModelDate couplingStart = ModelDate::all(-1);
    char couplingInterval = 'I';
    std::vector<std::string> meteoNames;  // 1..inputCount
    int outputInterval = 0;
    int interpolationWarnings = 0;
    double minToIntEnd = 0;
    int inputCount = 0;
    short endFlag = 0;
    int interceptionMethod = 0;
    bool interceptionFirst = false;
    std::string controlFileName;
    std::string expandedControlFileName;
    ModelDate stepDate;
    std::vector<statisticview> couplingReferences;
    int readerGridCount = 0;
    int nextFreeGrid = 0;
    int spinUpSwitch = 0, doTemperaturePreSpinUp = 0, repeatCnt = 0;
    std::vector<hruentry> hruList;
    bool dumpMode = false, closeAfterDump = false;

    std::unique_ptr<GridTable> gridTable;
    ModelSetup setup;
    RunModules modules;
    int tracerCount = 0;
    tracerentry* tracerTable = nullptr;
    int subSteps = 1;
    // Subbasins of the unsaturated zone, ranked from "zonegrid_soilmodel".
    std::vector<zonerecord> subbasinTable;
    std::vector<int> subbasinIndex;
    int subbasinCount = 0, maxSubbasinCode = 0;
};
