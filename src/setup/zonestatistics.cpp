// Zone statistics of defaultini: one statistics file per standard grid with a "statfile",
// fed at every step with the grid's current values per zone.
#include <cmath>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/zonalstatistic.h"
#include "setup/defltuzr.h"

// Each grid whose statfile is set gets a zone table and a statistic of its own here. The add,
// store, flush and reset loops find these grids by a non-null zoneStatistic, and
// freeZoneStatistics releases both objects.
void defaultini::createZoneStatistics() {
    GridTable& table = *gridTable;
    // The bound is inclusive: with readerGridCount = 3 the loop visits positions 2 to 5, which is
    // four records.
    const int last = readerGridCount + 2;
    for (int position = 2; position <= last; ++position) {
        gridrecord& g = table[position];
        if (g.statfile.empty()) continue;
        g.zoneGrid = zoneGridData;
        g.zoneIndex = zoneIndex;
        // Index 0 is used as well as 1 to zoneCount, hence the extra element: 3 zones need 4
        // records.
        g.zoneTable = new zonerecord[static_cast<size_t>(zoneCount) + 1];
        for (int k = 0; k <= zoneCount; ++k) {
            // Only the three fields below come from the shared table; the others start from their
            // defaults for each grid.
            g.zoneTable[k] = zonerecord{};
            g.zoneTable[k].zonenwert = zoneTable[k].zonenwert;
            g.zoneTable[k].rel = zoneTable[k].rel;
            g.zoneTable[k].RelCellSum = zoneTable[k].RelCellSum;
        }
        int status = 0;
        std::string fileName = g.statfile;
        auto* statistic =
            new zonalstatistic(status, diag, relCellArea, nrows, ncols, &g.zoneTable, zoneCount,
                               g.statcode, 5, fileName, outputDirectory, 0, nullptr);
        // Stored before the status check, so that freeZoneStatistics can still reach the object
        // when construction reports an error.
        g.zoneStatistic = statistic;
        if (status != 0) throwCode(status);
        statistic->writeHeader(g.internalName, "(default)", couplingReferences,
                               couplingReferenceCount);
    }
}

void defaultini::resetZoneStatistics() {
    const int last = readerGridCount + 2;
    for (int position = 2; position <= last; ++position) {
        gridrecord& g = (*gridTable)[position];
        if (g.zoneStatistic) g.zoneStatistic->resetSums();
    }
}

void defaultini::addZoneStatistics() {
    const int last = readerGridCount + 2;
    for (int position = 2; position <= last; ++position) {
        gridrecord& g = (*gridTable)[position];
        if (!g.zoneStatistic) continue;
        g.zoneStatistic->addGridValues(g.data, zoneGridData, zoneIndex, validColumns, 1, nrows,
                                       nodata);
    }
}

void defaultini::storeZoneStatistics(long hour, long day, long month, long year) {
    const int last = readerGridCount + 2;
    for (int position = 2; position <= last; ++position) {
        gridrecord& g = (*gridTable)[position];
        // The date parts go on in reverse order. All four are long, so the compiler would not
        // notice a swap.
        if (g.zoneStatistic) g.zoneStatistic->storeLine(year, month, day, hour);
    }
}

void defaultini::flushZoneStatistics() {
    const int last = readerGridCount + 2;
    for (int position = 2; position <= last; ++position) {
        gridrecord& g = (*gridTable)[position];
        if (g.zoneStatistic) g.zoneStatistic->writeBuffer();
    }
}

void defaultini::freeZoneStatistics() {
    const int last = readerGridCount + 2;
    // The second bound keeps the loop within the table even if readerGridCount is too large.
    for (int position = 2; position <= last && position <= GridTable::kLastUsable; ++position) {
        gridrecord& g = (*gridTable)[position];
        if (g.zoneStatistic) {
            // The statistic was built with the address of g.zoneTable, so it goes before the
            // table.
            g.zoneStatistic->freeMemory();
            delete g.zoneStatistic;
            // With both pointers nulled, a repeated call finds nothing to free, and the other
            // loops skip the grid.
            g.zoneStatistic = nullptr;
        }
        if (g.zoneTable) {
            delete[] g.zoneTable;
            g.zoneTable = nullptr;
        }
    }
}
