// Shared fixture of the set-up tests: a control-file reader over a fresh grid table in a
// temporary folder, with helpers for grid files and for grids set up in memory.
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

using testsupport::codeOf;

namespace setuptest {

using Rows = std::vector<std::vector<double>>;

// An ASCII grid file text of rows (row 1 first).
inline std::string asciiGrid(const Rows& rows, double xll = 0, double yll = 0,
                             double cellsize = 100, double nodata = -9999) {
    std::ostringstream out;
    out.precision(17);
    out << "ncols\t" << rows.front().size() << "\nnrows\t" << rows.size() << "\nxllcorner\t" << xll
        << "\nyllcorner\t" << yll << "\ncellsize\t" << cellsize << "\nnodata_value\t" << nodata
        << "\n";
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << row[c];
        out << "\n";
    }
    return out.str();
}

// Rows of a constant value.
inline Rows constantRows(int nrows, int ncols, double value) {
    return Rows(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols), value));
}

// The sections of a complete control file; grid names are relative to the folder of
// the control file unless written absolute.
struct ControlParts {
    std::string zoneGrid = "zones.asc";
    std::string elevation = "dem.asc";
    std::string standardGrids = "0\n";  // the count line and the grid lines
    std::string variableGrids = "0\n";
    std::string transition = "100\n";
    std::string modelTime = "0\n1\n1\n2000\n23\n31\n12\n2000\n";
    std::string extra;  // further sections
    std::string text() const {
        return "[output_interval]\n1\n0\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n"
               "[meteo_data_count]\n0\n[meteo_names]\n[zone_grid]\n" +
               zoneGrid + "\n[elevation_model]\n" + elevation + "\n[standard_grids]\n" +
               standardGrids + "[model_time]\n" + modelTime +
               "[landuse_table]\n0\n[soil_table]\n0\n[irrigation]\n0\n[radiation_correction]\n0\n"
               "[variable_grids]\n" +
               variableGrids + "[region_transition_distance]\n" + transition + extra;
    }
};

class ReaderTest : public ::testing::Test {
  protected:
    ReaderTest() : diag(console, dir.file("diag.xml"), 4), table(std::make_unique<GridTable>()) {}
    ~ReaderTest() override {
        if (reader) reader->deleteModule();
    }

    std::string path(const std::string& name) const { return dir.file(name); }

    // Tears the reader down and starts again with an empty grid table.
    void freshTable() {
        if (reader) reader->deleteModule();
        reader.reset();
        table = std::make_unique<GridTable>();
    }

    // A reader on the control file text written as run.ctl.
    defaultini& readerFor(const std::string& controlText, const std::string& name = "run.ctl") {
        testsupport::writeFile(path(name), controlText);
        if (reader) reader->deleteModule();
        int status = -1;
        reader =
            std::make_unique<defaultini>(status, &diag, path(name), nullptr, 0, 2, table.get());
        EXPECT_EQ(status, 0);
        return *reader;
    }

    // Runs the initialisation steps up to and including step last; the code thrown or 0.
    int runSteps(int last) {
        bool done = false;
        return codeOf([&] {
            while (!done && reader->initStep <= last) reader->initNextStep(done);
        });
    }

    // A reader whose geometry and zone grid are set up in memory (no files): zone grid at
    // position 1, elevation model at position 2, the partition grids, zones ranked;
    // derived files go into dir.
    defaultini& readerWithZones(const Rows& zones, double cellsize = 100, double nodata = -9999,
                                const Rows* elevation = nullptr) {
        readerFor("");
        defaultini& r = *reader;
        r.nrows = static_cast<int>(zones.size());
        r.ncols = static_cast<int>(zones.front().size());
        r.cellsize = cellsize;
        r.nodata = nodata;
        r.xll = 1000;
        r.yll = 2000;
        r.firstRow = 1;
        r.lastRow = r.nrows;
        r.writeAsciiGrids = 1;
        r.registerGrid(1, path("zones.asc"), toMatrix(r, zones), nullptr, 0, "[zone_grid]", 0, 1,
                       r.nrows);
        r.zoneGridData = (*table)[1].data;
        const Rows flat = constantRows(r.nrows, r.ncols, 0);
        r.registerGrid(2, path("dem.asc"), toMatrix(r, elevation ? *elevation : flat), nullptr, 0,
                       "[elevation_model]", 0, 1, r.nrows);
        r.partitionRegions(r.partitionArrays, r.firstRow, r.lastRow);
        r.rankZones(table.get(), nullptr, r.ncols, r.nrows, r.nodata);
        return r;
    }

    // Registers a further reader grid (counted like a standard grid).
    int addGrid(const std::string& internalName, const Rows& values) {
        defaultini& r = *reader;
        const int position = table->firstFree();
        r.registerGrid(position, path(internalName + ".asc"), toMatrix(r, values), nullptr, 0,
                       internalName, 0, 1, r.nrows);
        ++r.readerGridCount;
        return position;
    }

    static Matrix toMatrix(defaultini& r, const Rows& rows) {
        Matrix m = r.matrix(1, static_cast<long>(rows.size()), 1,
                            static_cast<long>(rows.front().size()), static_cast<long>(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = 0; j < rows[i].size(); ++j) m[i + 1][j + 1] = rows[i][j];
        return m;
    }

    Matrix grid(const std::string& internalName) {
        const int position = reader->findGrid(internalName, false);
        return position > 0 ? (*table)[position].data : nullptr;
    }

    bool logged(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::unique_ptr<GridTable> table;
    std::unique_ptr<defaultini> reader;
};

}  // namespace setuptest
