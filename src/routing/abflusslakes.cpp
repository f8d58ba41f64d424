// abflussmodellklasse: the lake set-up of the module and the precipitation on the lakes.
#include <cstdio>
#include <string>

#include "core/diagstream.h"
#include "routing/abfluss.h"

// Resolves the grid-table positions the lakes need once, then uses them in each time step to move
// precipitation onto the lake cells. initLakes has to run first: until it has stored a
// precipitation position, copyPrecipitationOntoLakes returns without touching a grid. A lake flag
// of 0 turns both off.
void abflussmodellklasse::initLakes(bool interceptionFirst) {
    // Processes other than 0 read the lake section here, because the lake flag tested next comes
    // from it.
    if (processNumber != 0 && remoteActive != 0) readLakeModel("[lake_model]");
    if (lakeFlag == 0) return;
    lakeCellsPerProcess.assign(static_cast<size_t>(processCount), 0);
    if (findGrid("lake_codes", false) <= 0) return;

    lakeGrids.lakeCodes = getGridIndex("lake_codes");
    lakeGrids.ponding = getGridIndex("ponding_storage");
    lakeGrids.transpiration = getGridIndex(std::string("real_transpiration") + "0");
    lakeGrids.qDownExt = findGrid(std::string("q_down") + "ext", false);
    lakeGrids.baseflow = findGrid("baseflow", false);
    lakeGrids.tracerStorages.assign(static_cast<size_t>(tracerCount) + 1, 0);
    char stackName[120];
    for (int t = 1; t <= tracerCount; ++t) {
        std::snprintf(stackName, sizeof stackName, "concstor_tracer_%d_%s", t, "unsatzon_model");
        lakeGrids.tracerStorages[t] = getGridIndex(stackName);
    }
    // The two flags only swap the first two names, so the later of the two processes comes first
    // and plain precipitation is the last choice.
    lakeGrids.precipitation =
        interceptionFirst ? getGridIndexOf3("snowcover_outflow", "throughfall0", "precipitation")
                          : getGridIndexOf3("throughfall0", "snowcover_outflow", "precipitation");

    const int regionPosition = findGrid("MPIRegions", false);
    const Matrix regions = regionPosition > 0 ? (*gridTable)[regionPosition].data : nullptr;
    const int helperPosition = findGrid("MPIHelper", false);
    regionHelper = helperPosition > 0 ? (*gridTable)[helperPosition].data : nullptr;
    regionGrid = regions;

    const Matrix zones = (*gridTable)[getGridIndex("zonegrid_soilmodel")].data;
    const Matrix lakes = (*gridTable)[lakeGrids.lakeCodes].data;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!(zones[r][c] > nodata) || !(lakes[r][c] > nodata)) continue;
            // Without "MPIRegions" all lake cells belong to process 0. A process raises its own
            // entry only: process 2 of 4 leaves entries 0, 1 and 3 at zero.
            const int process = regions ? static_cast<int>(regions[r][c]) : 0;
            if (process == processNumber) ++lakeCellsPerProcess[static_cast<size_t>(process)];
        }
    for (int i = 0; i < processCount; ++i)
        *diag << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCellsPerProcess[i]
              << "[end-entry]";
}

void abflussmodellklasse::copyPrecipitationOntoLakes() {
    if (lakeFlag == 0 || lakeGrids.precipitation <= 0) return;
    copyWhereValid(lakeGrids.precipitation, lakeGrids.lakeCodes, precOnLakes.get());
}
