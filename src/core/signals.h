// Process-wide signal handling: the Ctrl-C request (answered by the time loop's
// menu) and the floating-point-error flag of the process modules.
#pragma once

#include <atomic>
#include <csignal>

// Where the handlers write: the Ctrl-C state of the running application and the
// floating-point-error flags of its modules (the first one is the unsaturated
// zone's). A null state means no application is running: the handlers do nothing.
void setSignalTargets(std::atomic<int>* ctrlCState, std::atomic<int>* const* fpeFlags,
                      int fpeCount);
void clearSignalTargets();

void onCtrlC(int signalNumber);
void onFloatingPointError(int signalNumber);

// Installs onCtrlC for SIGINT.
void armCtrlCHandler();
// Restores the SIGINT disposition that was in force before the last file read began.
void disarmCtrlCHandler();
// Installs onFloatingPointError for SIGFPE.
void armFloatingPointHandler();

// SIGINT is ignored while a file is read; the previous disposition comes back after.
class SigintIgnoredForReading {
  public:
    SigintIgnoredForReading();
    ~SigintIgnoredForReading();
    SigintIgnoredForReading(const SigintIgnoredForReading&) = delete;
    SigintIgnoredForReading& operator=(const SigintIgnoredForReading&) = delete;

  private:
    struct sigaction saved_;
};

// SIGINT is ignored while a file is written; the Ctrl-C handler is installed after.
class SigintIgnoredForWriting {
  public:
    SigintIgnoredForWriting();
    ~SigintIgnoredForWriting();
    SigintIgnoredForWriting(const SigintIgnoredForWriting&) = delete;
    SigintIgnoredForWriting& operator=(const SigintIgnoredForWriting&) = delete;
};
