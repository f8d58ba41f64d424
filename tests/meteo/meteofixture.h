// Fixture of the meteorological module tests: a small model geometry, a grid table with
// the zone grid, the elevation model and the set-up grids, and a control file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "support/testsupport.h"

namespace meteotest {

constexpr double kNodata = -9999;

// A 1-based grid over contiguous memory, as the model's matrices are.
class TestGrid {
  public:
    TestGrid(int nrows, int ncols, double value = 0)
        : cells_(static_cast<size_t>(nrows + 1) * (ncols + 1), value),
          rows_(static_cast<size_t>(nrows) + 2, nullptr) {
        for (int r = 1; r <= nrows; ++r)
            rows_[r] = cells_.data() + static_cast<size_t>(r) * (ncols + 1);
    }
    Matrix get() { return rows_.data(); }
    double* operator[](int row) { return rows_[row]; }

  private:
    std::vector<double> cells_;
    std::vector<double*> rows_;
};

class MeteoFixture : public ::testing::Test {
  protected:
    MeteoFixture() : diag(console, dir.file("diag.xml"), 4) {}

    // nrows x ncols cells of cellsize, zone 1 everywhere, flat terrain at 0 m,
    // "MPIRegions" 0 at position 3, slope and aspect 0 at 4 and 5.
    void resize(int nrows, int ncols, double cellsize) {
        grids.clear();
        zoneGrid = add(1, "zonegrid", "zones.asc", nrows, ncols, 1);
        elevation = add(2, "[elevation_model]", "dem.asc", nrows, ncols, 0);
        add(3, "MPIRegions", "mpi", nrows, ncols, 0);
        slope = add(4, "slope_angle", "slope", nrows, ncols, 0);
        aspect = add(5, "slope_aspect", "aspect", nrows, ncols, 0);
        columns.assign(static_cast<size_t>(nrows) + 1, ColumnRange{1, ncols});
        zones.assign(2, zonerecord{});
        zones[1].zonenwert = 1;
        zones[1].rel = 1;
        setup = ModelSetup{};
        setup.diag = &diag;
        setup.controlFilePath = dir.file("run.ctl");
        setup.gridTable = &table;
        setup.nrows = nrows;
        setup.ncols = ncols;
        setup.firstRow = 1;
        setup.lastRow = nrows;
        setup.cellsize = cellsize;
        setup.nodata = kNodata;
        setup.zoneIndex = zoneIndex;
        setup.zoneTable = zones.data();
        setup.zoneCount = 1;
        setup.maxZoneCode = 1;
        setup.validColumns = columns.data();
        setup.outputInterval = 1;
        setup.outputDirectory = dir.path().string() + "/";
        setup.inputDirectory = dir.path().string() + "/";
        setup.latitude = 47;
        setup.longitude = 15;
        setup.referenceMeridian = 15;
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

    int find(const std::string& internalName) const {
        for (int i = 1; i <= GridTable::kLastUsable; ++i)
            if (table[i].internalName == internalName) return i;
        return 0;
    }

    void writeControl(const std::string& text) {
        testsupport::writeFile(setup.controlFilePath, text);
    }
    std::string log() const { return console.str(); }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    std::vector<std::unique_ptr<TestGrid>> grids;
    TestGrid* zoneGrid = nullptr;
    TestGrid* elevation = nullptr;
    TestGrid* slope = nullptr;
    TestGrid* aspect = nullptr;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
};

}  // namespace meteotest
