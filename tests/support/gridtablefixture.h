// A fixture of module tests: a small model geometry, a grid table with the zone grid, the
// elevation model and the set-up grids, and a control file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/gridrecord.h"
#include "core/tracerentry.h"
#include "support/modelfixture.h"

namespace testsupport {

class GridTableFixture : public OneZoneModelFixture {
  protected:
    // nrows x ncols cells of cellsize, zone 1 everywhere, flat terrain at 0 m,
    // "MPIRegions" 0 at position 3, slope and aspect 0 at 4 and 5.
    void resize(int nrows, int ncols, double cellsize) {
        grids.clear();
        zoneGrid = add(1, "zonegrid", "zones.asc", nrows, ncols, 1);
        elevation = add(2, "[elevation_model]", "dem.asc", nrows, ncols, 0);
        add(3, "MPIRegions", "mpi", nrows, ncols, 0);
        slope = add(4, "slope_angle", "slope", nrows, ncols, 0);
        aspect = add(5, "slope_aspect", "aspect", nrows, ncols, 0);
        describeModel(nrows, ncols, cellsize, 15);
    }

    // A grid in the table at position with every cell set to value.
    TestGrid* add(int position, const std::string& internalName, const std::string& fileName,
                  int nrows, int ncols, double value) {
        grids.push_back(std::make_unique<TestGrid>(nrows, ncols, value));
        gridrecord& g = table[position];
        g.internalName = internalName;
        g.fileName = fileName;
        g.data = grids.back()->get();
        g.firstRow = 1;
        g.lastRow = nrows;
        table.noteUsed(position);
        return grids.back().get();
    }

    // Tracer entries 1..count with their statistics and grids in the output directory;
    // entry 0 stays empty.
    std::vector<tracerentry> tracerEntries(int count) const {
        std::vector<tracerentry> tracers(count + 1);
        for (tracerentry& t : tracers) {
            t.path = setup.outputDirectory;
            t.statext = "stat";
            t.gridext = "asc";
        }
        return tracers;
    }

    int find(const std::string& internalName) const {
        for (int i = 1; i <= GridTable::kLastUsable; ++i)
            if (table[i].internalName == internalName) return i;
        return 0;
    }

    std::vector<std::unique_ptr<TestGrid>> grids;
    TestGrid* zoneGrid = nullptr;
    TestGrid* elevation = nullptr;
    TestGrid* slope = nullptr;
    TestGrid* aspect = nullptr;
};

}  // namespace testsupport
