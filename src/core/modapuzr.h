// ModellApplication: one complete model run per control file (set-up, time loop, shut-down).
#pragma once

#include <atomic>
#include <string>

#include "core/memoryhandling.h"

class diagstream;

class ModellApplication : public memory_handling {
public:
    ModellApplication() = default;
    ~ModellApplication() override;

    // Reads the control file argv[n] and builds every object of the run.
    void init(diagstream* diag, int argc, char** argv, int n);
    // Runs the time loop; returns the run's result (0, or 99 after a stop by Ctrl-C).
    int run();
    // Flushes and tears down everything the run built.
    void ClearMemory();

    // 0 nothing pending, 1 Ctrl-C pressed and not yet answered, 99 stop at the interval end.
    std::atomic<int> ctrlCState{0};
    // Floating-point-error flags of the process modules (the unsaturated zone's first).
    std::atomic<int> floatingPointFlags[8];

    std::string controlFileName;
    bool dumpMode = false;
    bool closeAfterDump = false;
};
