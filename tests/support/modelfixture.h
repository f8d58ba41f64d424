// Test helpers for module tests: a 1-based grid over contiguous memory and a fixture
// with the set-up values of a small model of one zone in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "support/testsupport.h"

namespace testsupport {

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

// The diagnostics, the grid table and the set-up of a model with one zone (code 1,
// the whole area) whose control file and input and output folders are in dir.
class OneZoneModelFixture : public ::testing::Test {
  protected:
    OneZoneModelFixture() : diag(console, dir.file("diag.xml"), 4) {}

    // Geometry of nrows x ncols cells of cellsize, every column of every row valid.
    void describeModel(int nrows, int ncols, double cellsize, double longitude) {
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
        setup.longitude = longitude;
        setup.referenceMeridian = 15;
    }

    void writeControl(const std::string& text) { writeFile(setup.controlFilePath, text); }
    // Puts data into the grid table at position under internalName and fileName.
    void place(int position, const std::string& internalName, Matrix data,
               const std::string& fileName) {
        gridrecord& g = table[position];
        g.internalName = internalName;
        g.fileName = fileName;
        g.data = data;
        table.noteUsed(position);
    }
    std::string log() const { return console.str(); }

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
};

}  // namespace testsupport
