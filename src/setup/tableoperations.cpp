// The control-file reader's land-use, soil and parameter-grid operations: each hands
// what it needs to the table functions of tables/.
#include "setup/defltuzr.h"
#include "tables/landusetable.h"
#include "tables/multilayerlanduse.h"
#include "tables/soiltable.h"

// Forwards the reader's table and grid work to free functions that receive the reader itself. The
// calls that make, step or refresh parameter grids also need a ParameterGridOwner, which ties the
// reader to its grids, land-use layers, row bounds and readerGridCount. That bundle is built anew
// for the call, with bounds that start as rows 1 to nrows and then go through cellSizeRows, so
// none is stored between calls.
ParameterGridOwner defaultini::parameterGridOwner() {
    long first = 1, last = nrows;
    cellSizeRows(first, last);
    return ParameterGridOwner{*this, parameterGrids, landuseLayers, first, last, readerGridCount};
}

void defaultini::readMultilayerLanduseTable(int, int) { readMultilayerSection(*this); }

int defaultini::readLanduseTable(int variant) { return readLanduseSection(*this, variant); }

void defaultini::readSoilTable(int variant) { readSoilSection(*this, variant); }

void defaultini::releaseLanduseTables() {
    // The parameter grids are released first, while the land-use tables still exist.
    releaseParameterGrids();
    freeLanduseTables(*this);
}

void defaultini::releaseSoilTable() { freeSoilTable(*this); }

void defaultini::generateMultiLayerParameterGrids(int layers) {
    ParameterGridOwner owner = parameterGridOwner();
    makeParameterGrids(owner, layers);
}

void defaultini::updateActualParameters(long hour, long day, long month, long year,
                                        int stepMinutes) {
    ParameterGridOwner owner = parameterGridOwner();
    stepParameterGrids(owner, hour, day, month, year, stepMinutes);
}

void defaultini::updateActualParametersAndRootZoneWater(long hour, long day, long month, long year,
                                                        int stepMinutes, Matrix rootZoneWater,
                                                        Matrix rootZoneCapacity,
                                                        Matrix lowerZoneWater,
                                                        Matrix lowerZoneCapacity) {
    ParameterGridOwner owner = parameterGridOwner();
    // The four grids share the type Matrix, so the compiler won't notice a swapped pair; keep
    // water before capacity and the root zone before the lower zone.
    stepParameterGridsWithRootZoneWater(
        owner, hour, day, month, year, stepMinutes,
        RootZoneWaterGrids{rootZoneWater, rootZoneCapacity, lowerZoneWater, lowerZoneCapacity});
}

void defaultini::dailyParameterUpdate(long hour, long day, long month, long year, int layers) {
    ParameterGridOwner owner = parameterGridOwner();
    refreshParameterGrids(owner, hour, day, month, year, layers);
}

void defaultini::updateDynamicPhenology(int dayOfYear, int layers) {
    advanceDynamicPhenology(*this, parameterGrids, landuseLayers, dayOfYear, layers);
}

void defaultini::releaseParameterGrids() { releaseParameterGridState(*this, parameterGrids); }
