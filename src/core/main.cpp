// Entry point of korvo: options, diagnostics stream, banner, one model run per control file.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/modapuzr.h"
#include "core/signals.h"
#include "core/version.h"

namespace {

// Reads the command line twice: the first pass takes the diagnostics options, so that the stream
// exists before anything is logged, and the second treats what is no option as a control file.
// Each control file gets its own application, which is initialised, made the target of the signal
// handlers, run, cleared and destroyed before the next one is built. Exceptions are turned into a
// number that is logged and becomes the exit status.
constexpr const char* kDiagFileOption = "-diagfile:";
constexpr const char* kDiagLevelOption = "-diaglevel:";

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The options with a value match by their prefix, the two flags only as a whole. Any other
// argument, even a misspelt option, is taken as a control file.
bool isOption(const char* argument) {
    return startsWith(argument, kDiagFileOption) || startsWith(argument, kDiagLevelOption) ||
           std::strcmp(argument, "-dumpmode") == 0 || std::strcmp(argument, "-closeAfterDump") == 0;
}

// Works on its own copy of the word and changes only a to z, so the locale plays no part:
// "warning" gives kWarning. An unknown or empty word gives kDebug.
int levelFromWord(std::string word) {
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (word == "FATAL") return diagstream::kFatal;
    if (word == "ERROR") return diagstream::kError;
    if (word == "WARNING") return diagstream::kWarning;
    if (word == "INFO") return diagstream::kInfo;
    return diagstream::kDebug;
}

void logBanner(diagstream& diag) {
    std::string version = KORVO_VERSION_TEXT;
    std::erase(version, '$');
    diag << std::string(76, '-').c_str() << "[end-entry]";
    diag << "Korvo-Qar (OpenMP) "
         << "[end-entry]";
    diag << "64-bit Version on Linux "
         << "[end-entry]";
    diag << "Version: " << version << "[end-entry]";
    diag << "Korvo: grid-based distributed model of the water balance and runoff of river basins\n"
            "Every control file named on the command line is one model run; messages go to the\n"
            "console and to the XML diagnostics file.\n"
         << std::string(75, '-').c_str() << "[end-entry]";
}

}  // namespace

int main(int argc, char** argv) {
    std::string diagFile;
    int diagLevel = diagstream::kDebug;
    // Options may stand before, between or after the control files; of a repeated one the last
    // counts.
    for (int i = 1; i < argc; ++i) {
        if (startsWith(argv[i], kDiagFileOption))
            diagFile = argv[i] + std::strlen(kDiagFileOption);
        else if (startsWith(argv[i], kDiagLevelOption))
            diagLevel = levelFromWord(argv[i] + std::strlen(kDiagLevelOption));
    }

    std::unique_ptr<diagstream> diag;
    try {
        // Without a stream there is nowhere to log the failure, so the code is returned directly.
        diag = std::make_unique<diagstream>(diagFile, diagLevel);
    } catch (const KorvoError& e) {
        std::cout.flush();
        return e.code();
    }

    int exitCode = 0;
    std::unique_ptr<ModellApplication> application;
    bool initialising = false;
    int code = 0;
    try {
        logBanner(*diag);
        if (argc < 2) {
            *diag << "FATAL: \nusage: korvoru[n]<32|64> <1-st cntrl-file> [<2-nd cntrl-file> ... "
                     "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
                     "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
                     "[-clsoeAfterDump]]\n"
                  << "[end-entry]";
            throwCode(errorcode::kNoControlFile);
        }
        for (int n = 1; n < argc; ++n) {
            if (isOption(argv[n])) continue;
            application = std::make_unique<ModellApplication>();
            // Set only while init() runs; the end of main() reads it to decide whether a failed
            // application is destroyed.
            initialising = true;
            application->init(diag.get(), argc, argv, n);
            initialising = false;
            std::atomic<int>* flags[8];
            for (int k = 0; k < 8; ++k) flags[k] = &application->floatingPointFlags[k];
            // The targets are addresses inside the application: they are set before the handlers
            // are armed and cleared before the application is destroyed.
            setSignalTargets(&application->ctrlCState, flags, 8);
            exitCode = 0;
            armCtrlCHandler();
            armFloatingPointHandler();
            // Each run overwrites the code of the one before, so the process returns that of the
            // last run.
            exitCode = application->run();
            application->ClearMemory();
            clearSignalTargets();
            application.reset();
        }
        *diag << "exitcode " << exitCode << "[end-entry]";
        *diag << "o.k.\n\nthe end."
              << "[end-entry]";
        diag.reset();
        return exitCode;
    } catch (const ImmediateExit& exit) {
        // Ctrl-C answer "cancel now": close the diagnostics file, nothing else.
        diag.reset();
        std::cout.flush();
        // _exit runs no destructors and flushes no streams, hence the flush of std::cout before
        // it.
        _exit(exit.status);
    } catch (const KorvoError& e) {
        code = e.code();
    } catch (const std::bad_alloc&) {
        code = errorcode::kMemoryAllocation;
    } catch (...) {
        code = errorcode::kUnexpectedException;
    }
    clearSignalTargets();
    // A run that failed while being built is released (its destructors write nothing);
    // one that failed later is left as it is.
    if (initialising) application.reset();
    *diag << "FATAL: Exception " << code << " caught at top level!"
          << "[end-entry]";
    *diag << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    diag.reset();
    std::cout.flush();
    // The process ends at once: no buffer is flushed and no state is written.
    _exit(code);
}
