// unsatzonmodellklasse: the grid cells of the next column fetched into the cache while a
// column is solved. The solver reads and writes dozens of grids and stacks per cell, a
// little of each, with microseconds of arithmetic between two cells: the processor's own
// prefetching loses track of so many slow streams, and every grid missed the cache once
// per cache line of cells. Fetching the next cell's lines ahead costs a few instructions
// and changes no value.
#include <algorithm>

#include "soil/unsatzon.h"

void unsatzonmodellklasse::listPrefetchGrids() {
    std::vector<Matrix>& g = prefetchGrids_;
    std::vector<Matrix3d>& s = prefetchStacks_;
    g.clear();
    s.clear();
    // Only grids the cell reads or writes: each is a stream of its own, and a grid fetched
    // for nothing takes cache and memory traffic from those the cell needs.
    auto add = [&](Matrix m) {
        if (m && std::find(g.begin(), g.end(), m) == g.end()) g.push_back(m);
    };
    for (Matrix m : {grids.soilTypes,
                     grids.groundwaterLevel,
                     grids.groundwaterDistance,
                     grids.tangensBeta,
                     grids.drainageLevel,
                     grids.drainageDistance,
                     grids.clayDepth,
                     grids.pondingStorage,
                     grids.maxPondingStorage,
                     grids.thawDepth,
                     grids.thetaInGroundwaterLayer,
                     grids.baseflow,
                     grids.qDownExt,
                     grids.rootZoneTheta,
                     grids.meanThetaInRootZone,
                     grids.etrToEtp,
                     grids.siltingUp,
                     grids.glacier,
                     grids.waterInput,
                     step_.directflow,
                     step_.interflow,
                     step_.infiltrationExcess,
                     step_.totalInfiltration,
                     step_.macropore,
                     step_.recharge,
                     step_.percolation,
                     step_.capillaryRise,
                     step_.drainageFlow,
                     step_.riverInfiltration,
                     step_.riverExfiltration,
                     step_.rootZoneWater,
                     step_.rootDepth,
                     step_.substeps,
                     step_.qDownPlain,
                     inputs.potentialEvaporation,
                     inputs.realEvaporation,
                     inputs.storageCoefficient,
                     inputs.snowSolid,
                     zoneGrid,
                     aquiferThickness})
        add(m);
    // The ratio of real to potential transpiration reads the dry limit; response units,
    // lakes, river exchange and heat add their grids.
    if (grids.etrToEtp) add(grids.soilMoistureHigh);
    if (hruMode != 0) add(step_.masterHru);
    if (lakeFlowControl == 1) add(grids.lakeCodes);
    if (groundwaterActive && settings.interaction > 0 && riverTable)
        for (Matrix m : {grids.riverDepth, grids.riverWidth, grids.riverLinks, grids.kolmation})
            add(m);
    if (settings.heatSwitch > 0)
        for (Matrix m : {grids.temperature, grids.lowerBoundary, thawDepthGrid_,
                         frozenInGroundwater_, heatFluxLow_})
            add(m);
    for (const std::vector<Matrix>* layers :
         {&inputs.landuse, &inputs.rootDepth, &inputs.vegetationCover,
          &inputs.potentialTranspiration, &inputs.realTranspiration})
        for (Matrix m : *layers) add(m);
    for (size_t k = 1; k < moduleTracers.size(); ++k) {
        const moduletracer& t = moduleTracers[k];
        add(t.inputConcentration);
        add(t.siltingConcentration);
    }
    for (size_t k = 1; k < soilTracers.size(); ++k) {
        const SoilTracer& t = soilTracers[k];
        add(t.directRunoff);
        add(t.interflow);
        add(t.groundwater);
        if (t.stack) s.push_back(t.stack);
    }
    for (Matrix3d m : {grids.theta, grids.geodeticHeads, grids.hydraulicHeads, grids.qDown})
        if (m) s.push_back(m);
    if (settings.heatSwitch > 0 && grids.soilTemperature) s.push_back(grids.soilTemperature);
}

void unsatzonmodellklasse::prefetchRow(int r, SolverScratch& w) const {
    w.prefetchRows.clear();
    w.prefetchStackRows.clear();
    // The lines of the row's first cells; prefetchCell takes over 8 cells ahead.
    const int first = validColumns[r].first, last = validColumns[r].last;
    for (Matrix m : prefetchGrids_) {
        w.prefetchRows.push_back(m[r]);
        for (int c = first; c <= std::min(first + 8, last); c += 4) __builtin_prefetch(m[r] + c, 1);
    }
    for (Matrix3d m : prefetchStacks_) w.prefetchStackRows.push_back(m[r]);
}

void unsatzonmodellklasse::prefetchCell(const SolverScratch& w, int c, int last) const {
    const int next = std::min(c + 1, last);
    // A grid's line 8 cells ahead, every fourth cell: 32 bytes apart, so every line of the
    // row is fetched at least once, at a quarter of the instructions of a fetch per cell.
    const int ahead = std::min(c + 8, last);
    if ((c & 3) == 0)
        for (const double* row : w.prefetchRows) __builtin_prefetch(row + ahead, 1);
    // A stack's cell pointers 8 cells ahead, the next cell's layers.
    const int layers = layerCount;
    for (double* const* row : w.prefetchStackRows) {
        __builtin_prefetch(row + ahead);
        const double* p = row[next];
        if (!p) continue;
        __builtin_prefetch(p, 1);
        for (int k = 8; k < layers; k += 8) __builtin_prefetch(p + k, 1);
        __builtin_prefetch(p + layers, 1);
    }
}
