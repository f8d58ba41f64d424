// A small basin for the surface-routing tests: the grids the module binds, its control-file
// section and the hand-overs of the unsaturated zone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/korvoerror.h"
#include "overland/surfrout.h"
#include "support/gridtablefixture.h"
#include "tables/landuseentry.h"

namespace overlandtest {

// The values of "[SurfaceRoutingModel]".
struct SectionValues {
    int flowControl = 1;
    // Sixty minutes make a driver step of 3600 s, the number from which the setup tests derive
    // their sub-step bounds, which are given in seconds.
    double interval = 60;  // minutes
    // Kept as text so that a test can write a value that is no number, such as "x", into the
    // control file.
    std::string method = "5";
    std::string velocityCode = "0", fluxesCode = "0";
    double shortest = 1, longest = 600;
    double concentrationFactor = 1;
    int readStorage = 0;
    // Written as a whole line without a prompt, because its tokens decide how the line after it is
    // read.
    std::string lineNineteen = "surfstor.txt 0";
    std::string storageFile = "surfstate.txt";
    // Ends the section right after the method line, for tests in which the module has to fail at
    // that value.
    bool stopAfterMethod = false;
};

// Writes the values in a fixed order, one per line with a prompt behind each value. The order
// carries the meaning, so a line added or moved here has to match the order in which the module
// reads. With flow control 0 the section ends after the time interval.
inline std::string surfaceRoutingSection(const SectionValues& v) {
    std::string t = "[SurfaceRoutingModel]\n";
    auto line = [&](const std::string& value, const std::string& prompt) {
        t += value + " " + prompt + "\n";
    };
    line(std::to_string(v.flowControl), "flow control");
    char interval[32];
    std::snprintf(interval, sizeof interval, "%g", v.interval);
    line(interval, "time interval");
    if (v.flowControl == 0) return t;
    line(v.method, "method");
    if (v.stopAfterMethod) return t;
    line("qdsr.txt 0", "QDSR");
    line("qisr.txt 0", "QISR");
    line("qbsr.txt 0", "QBSR");
    line("qgsr.txt 0", "QGSR");
    line("velocity.stk", "velocity stack");
    line(v.velocityCode, "write code");
    line("fluxes.stk", "fluxes stack");
    line(v.fluxesCode, "write code");
    line("0.0001", "A_NL error");
    line("20", "A_NL steps");
    line("0.0001", "velocity error");
    line("30", "velocity steps");
    // Seventeen significant digits bring a double back unchanged from text, so tests can compare
    // the bounds without a rounding loss from the file. The buffer is reused safely because each
    // call of line copies it into the section first.
    char bounds[64];
    std::snprintf(bounds, sizeof bounds, "%.17g", v.shortest);
    line(bounds, "shortest");
    std::snprintf(bounds, sizeof bounds, "%.17g", v.longest);
    line(bounds, "longest");
    line("0.01", "crop depth");
    std::snprintf(bounds, sizeof bounds, "%.17g", v.concentrationFactor);
    line(bounds, "concentration factor");
    line(std::to_string(v.readStorage), "read storage");
    t += v.lineNineteen + "\n";
    line(v.storageFile, "storage content file");
    return t;
}

class SurfaceRoutingFixture : public testsupport::GridTableFixture {
  protected:
    // nrows x ncols cells of cellsize over the terrain z(row, col); river cells where
    // river(row, col); one land use (position 1) everywhere.
    void basin(int nrows, int ncols, double cellsize, const std::function<double(int, int)>& z,
               const std::function<bool(int, int)>& river) {
        resize(nrows, ncols, cellsize);
        rows = nrows;
        cols = ncols;
        table[1].internalName = "zonegrid_soilmodel";
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) (*elevation)[r][c] = z(r, c);
        // The grids take consecutive positions from 6: landuse1 is 6, directflow 10 and
        // river_links 14, which leaves nextPosition at 15 for the first addGrid.
        int p = 6;
        auto grid = [&](const char* name, double value) {
            return add(p++, name, std::string(name) + ".asc", nrows, ncols, value);
        };
        landuse = grid("landuse1", 1);
        grid("vegetation_coverage_degree1", 1);
        grid("soil_types", 1);
        storage = grid("SurfStorSiltingUp", 0);
        directflow = grid("directflow", 0);
        interflow = grid("interflow", 0);
        riverDepth = grid("river_depth", 0);
        riverWidth = grid("river_width", 0);
        grid("river_links", 0);
        // A river cell gets depth and width 1 while the others stay at 0; isRiver relies on this
        // difference.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (river(r, c)) (*riverDepth)[r][c] = (*riverWidth)[r][c] = 1;
        nextPosition = p;
        // The land-use grid holds 1, so entry 1 is the one with parameters. The setup keeps a raw
        // pointer into this vector, which is why it is set again after each assign.
        landuseEntries.assign(2, landuseentry{});
        landuseEntries[0].code = 1;
        landuseEntries[1].code = 1;
        landuseEntries[1].SR_cultivation = 3;
        landuseEntries[1].SR_K_ST = 10;
        setup.landuseTable = landuseEntries.data();
    }

    // Needs a preceding basin call, which sets the grid size and the next position.
    testsupport::TestGrid* addGrid(const std::string& name, double value) {
        return add(nextPosition++, name, name + ".asc", rows, cols, value);
    }

    // Builds the module from the section; status receives its code.
    std::unique_ptr<surfaceroutingclass> build(const SectionValues& v, int& status,
                                               int subSteps = 1) {
        // The control file is rewritten on each call, so changes a test made to it before are
        // lost. A module is returned even when its construction failed; the caller has to look at
        // status.
        writeControl(surfaceRoutingSection(v));
        status = 0;
        return std::make_unique<surfaceroutingclass>(setup, "SurfaceRoutingModel", status,
                                                     subSteps);
    }

    // Builds, sets up the tracers (with their grid write code) and hands over the
    // unsaturated zone's tables.
    std::unique_ptr<surfaceroutingclass> ready(const SectionValues& v, int subSteps = 1,
                                               int tracers = 0, int gridCode = 0) {
        int status = 0;
        auto m = build(v, status, subSteps);
        EXPECT_EQ(status, 0) << log();
        // Returns null after a failure so that the caller's ASSERT_TRUE ends the test before the
        // module is used.
        if (status != 0) return nullptr;
        tracerTable = tracerEntries(tracers);
        for (tracerentry& t : tracerTable) t.gridcode = gridCode;
        m->initTracers(status, tracers, tracers > 0 ? tracerTable.data() : nullptr, nullptr, 0);
        EXPECT_EQ(status, 0) << log();
        // One row more than there are tracers, each with two values and index 1 for the single
        // subbasin. Two tracers give 6 values with rows starting at 0, 2 and 4; without tracers
        // row 0 remains. The storage belongs to the fixture, so the pointers outlive this call,
        // but the next ready refills it.
        baseflowCells.assign(static_cast<size_t>(tracers + 1) * 2, 0.0);
        baseflowRows.assign(static_cast<size_t>(tracers) + 1, nullptr);
        for (int t = 0; t <= tracers; ++t) baseflowRows[t] = baseflowCells.data() + 2 * t;
        m->setQBb(baseflowRows.data());
        m->setKelsqd(kelsqd);
        m->setKelsqi(kelsqi);
        return m;
    }

    // Sum over the cells of a grid (mm, each cell's own depth).
    double sum(testsupport::TestGrid* g, const std::function<bool(int, int)>& where) const {
        // Rows and columns count from 1, and a -9999 in a selected cell would enter the sum like a
        // depth.
        double s = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (where(r, c)) s += (*g)[r][c];
        return s;
    }
    bool isRiver(int r, int c) const { return (*riverDepth)[r][c] > 0; }

    int rows = 0, cols = 0, nextPosition = 0;
    // Set anew by each basin call; a pointer copied before a table reset should not be used after
    // it.
    testsupport::TestGrid *landuse = nullptr, *storage = nullptr, *directflow = nullptr,
                          *interflow = nullptr, *riverDepth = nullptr, *riverWidth = nullptr;
    std::vector<landuseentry> landuseEntries;
    std::vector<tracerentry> tracerTable;
    std::vector<double> baseflowCells;
    std::vector<double*> baseflowRows;
    double kelsqd[2] = {0, 0.06}, kelsqi[2] = {0, 0.06};
};

}  // namespace overlandtest
