// Signal handlers of the process. They touch only lock-free atomics and write(2).
#include "core/signals.h"

#include <unistd.h>

#include <cstring>

namespace {

// Publishes the running application's atomics to the signal handlers and switches the SIGINT and
// SIGFPE dispositions. A handler marks the published flags and writes a short message, then
// returns. Guard objects ignore SIGINT during file access, and the outermost reading guard keeps
// the disposition that disarmCtrlCHandler later restores.
constexpr int kMaxFpeFlags = 8;

std::atomic<std::atomic<int>*> ctrlCTarget{nullptr};
std::atomic<std::atomic<int>*> fpeTargets[kMaxFpeFlags];
std::atomic<int> fpeTargetCount{0};

// Disposition saved by the outermost file read in progress.
struct sigaction savedBeforeRead;
int readDepth = 0;

void writeOut(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void setSignalTargets(std::atomic<int>* ctrlCState, std::atomic<int>* const* fpeFlags,
                      int fpeCount) {
    const int n = fpeCount < kMaxFpeFlags ? fpeCount : kMaxFpeFlags;
    for (int i = 0; i < n; ++i) fpeTargets[i].store(fpeFlags[i]);
    fpeTargetCount.store(n);
    // Stored last: while this pointer is null both handlers return early, so on a first call
    // neither sees half-filled targets.
    ctrlCTarget.store(ctrlCState);
}

void clearSignalTargets() {
    ctrlCTarget.store(nullptr);
    fpeTargetCount.store(0);
}

void onCtrlC(int) {
    std::atomic<int>* state = ctrlCTarget.load();
    if (state == nullptr) return;
    // Further presses are ignored until the handler is armed again.
    install(SIGINT, SIG_IGN);
    if (state->load() != 0) return;
    state->store(1);
    writeOut("\nCntr-C pressed! please wait...\n\n");
}

void onFloatingPointError(int) {
    install(SIGFPE, onFloatingPointError);
    if (ctrlCTarget.load() == nullptr) return;
    const int n = fpeTargetCount.load();
    if (n == 0) return;
    std::atomic<int>* first = fpeTargets[0].load();
    // The first flag stands for the whole set: while it is raised, a repeated error neither stores
    // nor prints again.
    if (first != nullptr && first->load() != 0) return;
    for (int i = 0; i < n; ++i) {
        std::atomic<int>* flag = fpeTargets[i].load();
        if (flag != nullptr) flag->store(1);
    }
    writeOut("floating point error\n");
}

void armCtrlCHandler() { install(SIGINT, onCtrlC); }

void disarmCtrlCHandler() { sigaction(SIGINT, &savedBeforeRead, nullptr); }

void armFloatingPointHandler() { install(SIGFPE, onFloatingPointError); }

SigintIgnoredForReading::SigintIgnoredForReading() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_);
    // A nested read finds SIG_IGN already installed, so only the guard at depth 0 has the caller's
    // disposition to keep for disarmCtrlCHandler.
    if (readDepth++ == 0) savedBeforeRead = saved_;
}

SigintIgnoredForReading::~SigintIgnoredForReading() {
    --readDepth;
    sigaction(SIGINT, &saved_, nullptr);
}

SigintIgnoredForWriting::SigintIgnoredForWriting() { install(SIGINT, SIG_IGN); }

SigintIgnoredForWriting::~SigintIgnoredForWriting() { armCtrlCHandler(); }
