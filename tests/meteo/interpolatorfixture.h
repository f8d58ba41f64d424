// Fixture of the interpolator tests: a small model of one zone held in memory (its grids
// registered directly in the grid table) and the interpolator built on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/memoryhandling.h"
#include "meteo/meteoint.h"
#include "support/testsupport.h"

namespace meteotest {

class InterpolatorModelTest : public ::testing::Test {
  protected:
    InterpolatorModelTest() : diag(console, dir.file("diag.xml"), 4) { owner.diag = &diag; }
    ~InterpolatorModelTest() override {
        if (object) {
            object->deleteModule();
            object.reset();
        }
        for (Matrix m : grids) owner.freeMatrix(m, 1, rows, 1, cols);
    }

    // Geometry of nrows x ncols cells of cellsize, one zone of code 1, every column of
    // every row valid, the model time 2000, files in the test folder.
    void describeModel(int nrows, int ncols, double cellsize) {
        rows = nrows;
        cols = ncols;
        columns.assign(static_cast<size_t>(rows) + 1, ColumnRange{1, cols});
        zoneIndexOf[1] = 1;
        zones[1].zonenwert = 1;
        setup.diag = &diag;
        setup.controlFilePath = dir.file("run.ctl");
        setup.ncols = cols;
        setup.nrows = rows;
        setup.lastRow = rows;
        setup.cellsize = cellsize;
        setup.gridTable = &table;
        setup.zoneIndex = zoneIndexOf;
        setup.zoneTable = zones;
        setup.validColumns = columns.data();
        setup.zoneCount = 1;
        setup.maxZoneCode = 1;
        setup.startDate = {0, 1, 1, 2000};
        setup.endDate = {23, 31, 12, 2000};
        setup.inputDirectory = dir.path().string() + "/";
        setup.outputDirectory = dir.path().string() + "/";
    }

    // Registers a grid of the model at position with value(row, column) in every cell.
    template <class F>
    void addGrid(int position, const std::string& internalName, const std::string& fileName,
                 F value) {
        Matrix m = owner.matrix(1, rows, 1, cols, rows);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) m[r][c] = value(r, c);
        gridrecord& g = table[position];
        g.internalName = internalName;
        g.fileName = fileName;
        g.data = m;
        table.noteUsed(position);
        grids.push_back(m);
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    memory_handling owner;
    GridTable table;
    std::vector<Matrix> grids;
    std::vector<ColumnRange> columns;
    int zoneIndexOf[2] = {0, 1};
    zonerecord zones[2];
    ModelSetup setup;
    std::unique_ptr<meteointerpol> object;
    int rows = 0, cols = 0;
};

}  // namespace meteotest
