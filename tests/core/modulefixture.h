// Fixture of the process-module base tests: a grid table with a zone grid in memory,
// the set-up values of a small model and a control file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "core/teilmod.h"
#include "support/testsupport.h"

namespace moduletest {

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

class ModuleFixture : public ::testing::Test {
protected:
    ModuleFixture() : diag(console, dir.file("diag.xml"), 4) { resize(2, 3); }

    // Model geometry of nrows x ncols cells of 100 m, a zone grid of 1 at position 1.
    void resize(int nrows, int ncols) {
        zoneGrid = std::make_unique<TestGrid>(nrows, ncols, 1.0);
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
        setup.cellsize = 100;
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
        setup.longitude = 8;
        setup.referenceMeridian = 15;
        place(1, "zonegrid", zoneGrid->get(), "zones.asc");
    }

    void place(int position, const std::string& internalName, Matrix data,
               const std::string& fileName) {
        gridrecord& g = table[position];
        g.internalName = internalName;
        g.fileName = fileName;
        g.data = data;
        table.noteUsed(position);
    }

    void writeControl(const std::string& text) {
        testsupport::writeFile(setup.controlFilePath, text);
    }

    // A module on the current set-up; status receives the constructor's result.
    std::unique_ptr<teilmodellklasse> module(const std::string& section, int& status,
                                             bool required = true) {
        return std::make_unique<teilmodellklasse>(setup, section, status, 1, required);
    }

    std::string log() const { return console.str(); }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    std::unique_ptr<TestGrid> zoneGrid;
    std::vector<ColumnRange> columns;
    std::vector<zonerecord> zones;
    int zoneIndex[2] = {0, 1};
    ModelSetup setup;
};

}  // namespace moduletest
