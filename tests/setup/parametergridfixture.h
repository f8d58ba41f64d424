// Fixture of the parameter-grid tests: a control-file reader over a small grid with a
// zone grid, an elevation model, "albedo", the land-use layer grids and a land-use
// table read from text, as the set-up leaves them before the parameter grids are made.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"
#include "support/testsupport.h"
#include "tables/landuseentry.h"
#include "tables/landusetable.h"
#include "tables/multilayerlanduse.h"

using testsupport::codeOf;

namespace paramtest {

using Rows = std::vector<std::vector<double>>;
constexpr double kNodata = -9999;

class ParameterGridTest : public ::testing::Test {
  public:
    ParameterGridTest() : diag(console, dir.file("diag.xml"), 4), table(new GridTable) {
        testsupport::writeFile(dir.file("run.ctl"), "\n");
        int status = -1;
        reader = std::make_unique<defaultini>(status, &diag, dir.file("run.ctl"), nullptr, 0, 2,
                                              table.get());
        reader->outputDirectory = dir.path().string() + "/";
    }
    ~ParameterGridTest() override { reader->deleteModule(); }

    // The geometry and the set-up grids; values are given row 1 first.
    void setGrids(const Rows& zones, const Rows& elevation) {
        defaultini& r = *reader;
        r.nrows = static_cast<int>(zones.size());
        r.ncols = static_cast<int>(zones[0].size());
        r.nodata = kNodata;
        r.firstRow = 1;
        r.lastRow = r.nrows;
        columns.assign(r.nrows + 1, ColumnRange{1, r.ncols});
        r.validColumns = columns.data();
        addGrid("zones", zones);
        addGrid("[elevation_model]", elevation);
    }
    // Registers a grid at the next position as the reader's own.
    Matrix addGrid(const std::string& name, const Rows& values, int writeCode = 0) {
        defaultini& r = *reader;
        const Matrix m = r.matrix(1, r.nrows, 1, r.ncols, r.nrows);
        for (int row = 1; row <= r.nrows; ++row)
            for (int c = 1; c <= r.ncols; ++c) m[row][c] = values[row - 1][c - 1];
        const int position = ++registered;
        r.registerGrid(position, name, m, nullptr, 0, name, writeCode, 1, r.nrows);
        r.readerGridCount = registered - 2;
        return m;
    }
    Rows constant(double v) const {
        return Rows(reader->nrows, std::vector<double>(reader->ncols, v));
    }
    // The land-use table from the lines of a "[landuse_table]" section body.
    void setTable(const std::string& body, int count) {
        testsupport::writeFile(dir.file("table.txt"), body);
        reader->landuseTable = createLanduseTable(count);
        std::FILE* f = std::fopen(dir.file("table.txt").c_str(), "r");
        readLanduseEntries(&diag, f, reader->landuseTable, count, 2);
        std::fclose(f);
    }
    void setStart(long day, long month, long year) {
        reader->startDate.hour = 0;
        reader->startDate.day = day;
        reader->startDate.month = month;
        reader->startDate.year = year;
    }
    // The layer grids (layer 1 first); a single layer is also element 0.
    void setLayers(const std::vector<Rows>& layers) {
        std::vector<Matrix> grids{nullptr};
        for (size_t k = 0; k < layers.size(); ++k)
            grids.push_back(addGrid("landuse" + std::to_string(k + 1), layers[k]));
        grids[0] = grids[1];
        reader->landuseLayers = grids;
        reader->landuseLayerCount = static_cast<int>(layers.size());
    }
    gridrecord& grid(const std::string& name) {
        const int position = reader->findGrid(name, true);
        EXPECT_GT(position, 0) << name;
        return (*table)[position];
    }
    double at(const std::string& name, int row, int col) { return grid(name).data[row][col]; }
    int positionOf(const std::string& name) { return reader->findGrid(name, true); }
    bool logged(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<GridTable> table;
    std::unique_ptr<defaultini> reader;
    std::vector<ColumnRange> columns;
    int registered = 0;
};

}  // namespace paramtest
