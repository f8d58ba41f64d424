// A small model for the groundwater module: zone grid, elevation, the soil's grids and the
// aquifer grids of every layer in the grid table, a one-layer soil and the section text.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "soil/gwflow.h"
#include "soilfixture.h"
#include "support/gridtablefixture.h"

namespace gwtest {

using testsupport::kNodata;
using testsupport::TestGrid;

// The values of a "[groundwater_flow]" section.
struct Section {
    int flowControl = 1;
    int maxiter = 100000;
    double maxerror = 1e-10;
    double alpha = 1;
    double sor = 1.9;
    int startMode = 0;
    int layers = 2;
    std::string control = "0 0";
    std::string controlFile = "gwcontrol.txt";
    std::string pondLine;           // empty: no Use-Pond-Flag line
    std::string headName = "head";  // layer j reads "<headName>_<j>.asc"
    int headCode = 0;
    std::string after;
};

inline std::string sectionText(const Section& s) {
    std::string t = "[groundwater_flow]\n" + std::to_string(s.flowControl) + " flow control\n" +
                    "60 time interval\n";
    if (s.flowControl == 0) return t + s.after;
    char line[256];
    std::snprintf(line, sizeof line,
                  "1 method\n%d maxiter\n%.17g maxerror\n%.17g alpha\n%.17g sor\n", s.maxiter,
                  s.maxerror, s.alpha, s.sor);
    t += line;
    t += std::to_string(s.startMode) + " grid read parameter\n" + std::to_string(s.layers) +
         " layers\n" + s.control + " control point\n" + s.controlFile + " control file\n";
    if (!s.pondLine.empty()) t += s.pondLine + "\n";
    for (int j = 1; j <= s.layers; ++j) {
        const std::string n = std::to_string(j);
        t += s.headName + "_" + n + ".asc heads\n" + std::to_string(s.headCode) + " code\n";
        t += "qx_" + n + ".asc x\n0 code\nqy_" + n + ".asc y\n0 code\nbal_" + n +
             ".asc balance\n0 code\n";
    }
    return t + s.after;
}

// The grids of one aquifer layer, every cell set to one value at first.
struct LayerGrids {
    TestGrid *thickness, *kx, *ky, *storage, *fixHead, *fixInflow, *kolmation;
};

class GwFixture : public testsupport::GridTableFixture {
  public:
    // The case tables of the tests prepare the model through these.
    using GridTableFixture::add;
    using GridTableFixture::zoneGrid;
    using OneZoneModelFixture::dir;
    using OneZoneModelFixture::table;
    using OneZoneModelFixture::writeControl;

    // nrows x ncols cells of cellsize at elevation 100 m, the soil table's one type 1 m deep,
    // the groundwater table 0.5 m below the surface; per layer thickness 50 m, k 1e-4 m/s,
    // S 1e-5, no fixed heads or inflows, no leakage.
    void model(int nrows, int ncols, double cellsize, int layerCount) {
        rows = nrows;
        cols = ncols;
        // Grids a case of an earlier model added stay out of this one.
        for (int p = 1; p <= GridTable::kLastUsable; ++p) table[p] = gridrecord{};
        resize(nrows, ncols, cellsize);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) (*elevation)[r][c] = 100;
        soils.assign(2, soiltypeentry{});
        soils[1] = soiltest::uniformSoil(1, 1.0, soiltest::kLoam, 1e-5);
        setup.soilTable = soils.data();
        int p = 6;
        add(p++, "MPIHelper", "mpihelper", nrows, ncols, 0);
        add(p++, "groundwater_recharge", "gwn", nrows, ncols, 0);
        distance = add(p++, "groundwater_distance", "gwdist", nrows, ncols, -0.5);
        soilTypes = add(p++, "soil_types", "soil", nrows, ncols, 1);
        baseflow = add(p++, "baseflow", "baseflow", nrows, ncols, 0);
        aquifer.assign(layerCount + 1, LayerGrids{});
        for (int j = 1; j <= layerCount; ++j) {
            const std::string n = std::to_string(j);
            LayerGrids& g = aquifer[j];
            g.thickness = add(p++, "aquifer_thickness_" + n, "m", nrows, ncols, 50);
            g.kx = add(p++, "gw_k_x_" + n, "kx", nrows, ncols, 1e-4);
            g.ky = add(p++, "gw_k_y_" + n, "ky", nrows, ncols, 1e-4);
            g.storage = add(p++, "gw_storage_coeff_" + n, "s", nrows, ncols, 1e-5);
            g.fixHead = add(p++, "gw_boundary_fix_h_" + n, "fh", nrows, ncols, kNodata);
            g.fixInflow = add(p++, "gw_boundary_fix_q_" + n, "fq", nrows, ncols, kNodata);
            g.kolmation =
                j < layerCount ? add(p++, "gw_kolmation_" + n, "kol", nrows, ncols, 0) : nullptr;
        }
    }

    // Writes the section and builds the module; returns its status.
    int build(const Section& s, int subSteps = 1) {
        writeControl(sectionText(s));
        int status = -1;
        m = std::make_unique<gwflowclass>(setup, "groundwater_flow", status, subSteps);
        return status;
    }
    void release() {
        if (m) m->deleteModule();
        m.reset();
    }
    ~GwFixture() override { release(); }

    // Sub-steps until no head of layer j changes by more than 1e-10 m (at most limit).
    int runUntilSteady(int j, int limit = 200) {
        for (int k = 1; k <= limit; ++k) {
            m->runTimeStep(1, 1, 1, 2000);
            double change = 0;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    change = std::max(
                        change, std::fabs(m->layers[j].head[r][c] - m->layers[j].headOld[r][c]));
            if (change <= 1e-10) return k;
        }
        return limit + 1;
    }
    std::vector<double> headsOf(int j) const {
        std::vector<double> v;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) v.push_back(m->layers[j].head[r][c]);
        return v;
    }

    int rows = 0, cols = 0;
    std::vector<soiltypeentry> soils;
    TestGrid *distance = nullptr, *soilTypes = nullptr, *baseflow = nullptr;
    TestGrid* glacierGrid = nullptr;
    std::vector<LayerGrids> aquifer;  // 1..n
    std::unique_ptr<gwflowclass> m;
};

}  // namespace gwtest
