// Running a control file inside the test program through the application library, with a
// look at the run's grids and modules before the first step, after every sub-step and after
// every step: for tests that book water no output file holds in double precision. A test
// program that includes it links korvo_app.
#pragma once

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/modapuzr.h"

namespace testsupport {

// The grid-table entry of the running model with that internal name; null when none.
inline const gridrecord* findGrid(const GridTable& table, const std::string& internalName) {
    for (int i = 1; i <= table.highestUsed(); ++i)
        if (table[i].internalName == internalName) return &table[i];
    return nullptr;
}

struct InProcessRun {
    int code = 0;         // the error code that ended the run, 0 when it ran through
    std::string console;  // what the run logged
};

// When the observer is called: before the first step, after sub-step k (1..n) of a step, and
// after a step's outputs.
constexpr int kBeforeRun = -1, kAfterStep = 0;

using RunObserver =
    std::function<void(const ModellApplication& run, const ModelDate& date, int subStep)>;

// Runs controlFile in folder dir (the working folder while it runs) and calls observe.
inline InProcessRun runInProcess(const std::filesystem::path& dir, const std::string& controlFile,
                                 const RunObserver& observe) {
    InProcessRun result;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ostringstream console;
    {
        diagstream diag(console, "", diagstream::kInfo);
        std::string program = "korvo", control = controlFile;
        std::vector<char*> argv = {program.data(), control.data(), nullptr};
        ModellApplication app;
        try {
            app.init(&diag, 2, argv.data(), 1);
            observe(app, ModelDate{}, kBeforeRun);
            app.stepObserver = [&](const ModelDate& date, int k) { observe(app, date, k); };
            app.run();
            app.ClearMemory();
        } catch (const KorvoError& e) {
            result.code = e.code();
        }
    }
    std::filesystem::current_path(previous);
    result.console = console.str();
    return result;
}

}  // namespace testsupport
