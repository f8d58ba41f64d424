// External coupling: the grids and statistics exchanged with an external model that runs
// in lock-step through files, and the interval rules of the time loop.
#pragma once

#include <functional>
#include <string>

#include "core/memoryhandling.h"
#include "core/modeldate.h"
#include "core/statisticview.h"

// A grid the external model writes: read into the registered grid at each interval start.
struct ExternalReadGrid {
    std::string fileName;
    std::string internalName;
    int fillCode = 0;
    int renameCode = 0;  // 1 time-stamped name, 0 delete, other values leave the file
    Matrix data = nullptr;
};

// A grid written for the external model at each interval end, by its code.
struct ExternalWriteGrid {
    std::string fileName;
    std::string internalName;
    std::string code;  // "Sum", "Mean", "SumTotal..." or anything else (current value)
    Matrix data = nullptr;
    MatrixHolder accumulator;  // only for "Sum", "Mean" and the "SumTotal" codes
};

// A zone statistic written for the external model at each interval end.
class defaultini;

struct ExternalStatistic {
    std::string fileName;
    std::string entityName;
    std::string code;
    statisticview* view = nullptr;  // entry of the application's reference table
};

namespace coupling {

// Name stem of the inform file while it is written (a unique suffix follows); renamed to
// its target when complete.
inline constexpr const char* kTemporarySemaphore = "Korvo_Qar_temporary_semaphore.file";

// couplingStart is -1 in every part before the first start. An interval starts at the step dated
// stepDate when the letter is 'I', or when the part of the date the letter names (H, D, M, Y)
// differs from the last interval start.
bool intervalStarts(char letter, const ModelDate& couplingStart, const ModelDate& stepDate);
// The interval ends after a step when the letter is 'I', the run ends (endFlag), or the
// part the letter names differs between the last interval start and nextDate, the date
// of the following step.
bool intervalEnds(char letter, bool endFlag, const ModelDate& couplingStart,
                  const ModelDate& nextDate);

// Whether the day, the month and the year have changed since the last interval start
// (all true when the run ends): the flags of defaultini::writeSumTotals.
struct PeriodEnds {
    bool day = false, month = false, year = false;
};
PeriodEnds periodEnds(bool endFlag, const ModelDate& couplingStart, const ModelDate& nextDate);

// The interval start of the time loop at the step dated stepDate: reads the interval letter
// into couplingInterval; when an interval starts, waits with waitForFile(semaphore file,
// wait ticks), keeps stepDate as couplingStart and reads the external grids. Returns
// whether an interval started.
bool startInterval(defaultini& reader, char& couplingInterval, ModelDate& couplingStart,
                   const ModelDate& stepDate,
                   const std::function<void(const std::string&, long)>& waitForFile);
// The interval end after a step; nextDate is the date of the following step. At an end the
// sum totals are written, then writeSemaphore(inform file, inform content); otherwise the
// outputs of the step are summed. Returns whether the interval ended.
bool endInterval(defaultini& reader, char& couplingInterval, bool endFlag,
                 const ModelDate& couplingStart, const ModelDate& nextDate,
                 const std::function<void(const std::string&, const std::string&)>& writeSemaphore);

// Writes text (no line end) into a new unique file named after kTemporarySemaphore in
// the target's directory and
// renames it to target, so that the external model sees it complete in one move.
// Returns false when the file cannot be written or renamed.
bool writeSemaphoreFile(const std::string& target, const std::string& text);

}  // namespace coupling
