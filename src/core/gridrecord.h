// gridrecord and GridTable: the one table of all grids of a model run, shared by
// every model object; grids are found by their case-sensitive internal name.
#pragma once

#include <array>
#include <string>

#include "core/memoryhandling.h"
#include "core/modeldate.h"

class zonalstatistic;
struct zonerecord;

struct gridrecord {
    Matrix data = nullptr;     // the values; owned by whoever registered the grid
    Matrix sumGrid = nullptr;  // sums and means (tens digit)
    Matrix minGrid = nullptr;  // running minimum
    Matrix maxGrid = nullptr;  // running maximum
    Matrix3d stack = nullptr;  // layers of a multi-layer grid, [row][column][level]
    int layers = 1;
    std::string fileName;
    std::string sumFileName;
    std::string minFileName, maxFileName;
    std::string internalName;  // empty: the entry is free
    int writeUnits = 0, writeTens = 0;
    int writeMin = 0, writeMax = 0;
    int accumulatorsStarted = 0;
    int fillcode = 0;
    int stackCopyOff = 0;
    double stepCount = 1;
    int writeThousands = 0;
    Matrix vegPeriodGrid = nullptr;
    std::string vegPeriodFileName;
    int vegPeriodWrite = 0;
    int vegPeriodReset = 0;
    Matrix vegStartGrid = nullptr, vegStopGrid = nullptr, vegDurationGrid = nullptr;

    // Periodic re-reading of standard grids ("periodicity", "persistent").
    int periodCount = -1;  // n; -1: no periodicity
    std::string periodicityText;
    int periodStep = -1;  // m
    int periodCounter = -1;
    int stepCounter = 0;
    long lastDateValue = 9999;
    std::string periodicFileName;
    bool persistent = true;
    bool restorePending = false;
    Matrix startupCopy = nullptr;
    int persistentCount = 0;
    int restoreCounter = 0;

    double defaultValue = 0;
    std::string outname;
    int statcode = 0;
    std::string statfile;  // empty: none
    zonerecord* zoneTable = nullptr;
    zonalstatistic* zoneStatistic = nullptr;
    Matrix zoneGrid = nullptr;
    int* zoneIndex = nullptr;
    int readcode = 1;
    int outnameOwned = 0;
    long sameDateCount = 0;
    ModelDate lastStampDate;
    long firstRow = 0, lastRow = 0;

    bool isFree() const { return internalName.empty(); }
};

// Positions 1..999 are usable; 1000 is refused; entry 0 is never used.
class GridTable {
  public:
    static constexpr int kSize = 1001;
    static constexpr int kLastUsable = 999;

    gridrecord& operator[](int position) { return entries_[position]; }
    const gridrecord& operator[](int position) const { return entries_[position]; }

    // Highest position that has ever held a grid; lookups scan 1..highestUsed().
    int highestUsed() const { return highestUsed_; }
    void noteUsed(int position) {
        if (position > highestUsed_) highestUsed_ = position;
    }
    // First free position 1..999, 1000 when none.
    int firstFree() const {
        for (int i = 1; i <= kLastUsable; ++i)
            if (entries_[i].isFree()) return i;
        return kLastUsable + 1;
    }

  private:
    std::array<gridrecord, kSize> entries_{};
    int highestUsed_ = 0;
};
