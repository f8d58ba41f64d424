// The control-file section "[unsatzon_model]" written by the tests, and the grids of the
// other modules that the unsaturated zone binds at construction.
#pragma once

#include <deque>
#include <functional>
#include <sstream>
#include <string>

#include "support/modelfixture.h"

namespace soiltest {

// The values of a complete "[unsatzon_model]"; every output is off unless named.
struct SectionValues {
    int flowControl = 1;
    int method = 2;
    int interaction = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    double clayKsat = 1e-8;
    double iniGwLevel = 2;
    std::string control = "0 0";
    // The subbasin table: the codes line and six value lines.
    std::string table = "1\n1\n1\n1\n1\n1\n1\n";
    int startMode = 0;
    std::string storage = "soilstate.txt";
    // File names of grid entries 4 (theta), 5 (heads), 6 (elevations), 8, 9, 11, 17, 20.
    std::string thetaFile = "theta.stk", headsFile = "hh.stk", geodeticFile = "hgeo.stk";
    std::string distanceFile = "gwdist.asc", thetaGwFile = "gwtheta.asc", levelFile = "gwlevel.asc",
                baseflowFile = "baseflow.asc", pondFile = "pond.asc";
    std::string sb2Statistics = "sb2.txt";
    std::string minStep = "60";
    std::string after;  // appended after the section
};

inline std::string unsatzonSection(const SectionValues& v) {
    std::string t = "[unsatzon_model]\n";
    auto line = [&](const std::string& value, const std::string& prompt) {
        t += value + " " + prompt + "\n";
    };
    line(std::to_string(v.flowControl), "flow control");
    line("60", "time interval");
    if (v.flowControl == 0) return t + v.after;
    line(std::to_string(v.method), "method");
    line(std::to_string(v.interaction), "interaction");
    line(std::to_string(v.pond), "pond");
    line(std::to_string(v.drainage), "drainage");
    line(std::to_string(v.clay), "clay");
    line(std::to_string(v.clayKsat), "ksat clay");
    line(std::to_string(v.iniGwLevel), "ini_gw_level");
    const char* stats[16] = {"qdrain", "gwstand", "gwn", "sb1", "sb2",  "root", "infex", "pond",
                             "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
    for (int i = 0; i < 16; ++i)
        line((i == 4 ? v.sb2Statistics : std::string(stats[i]) + ".txt") + " 0", "statistics");
    for (int i = 1; i <= 24; ++i) {
        std::string file = "grid" + std::to_string(i) + ".asc";
        if (i == 4) file = v.thetaFile;
        if (i == 5) file = v.headsFile;
        if (i == 6) file = v.geodeticFile;
        if (i == 8) file = v.distanceFile;
        if (i == 9) file = v.thetaGwFile;
        if (i == 11) file = v.levelFile;
        if (i == 17) file = v.baseflowFile;
        if (i == 20) file = v.pondFile;
        line(file, "name");
        line("0", "write code");
    }
    line(v.control, "control point");
    for (const char* f :
         {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
        line(f, "detail file");
    t += v.table;
    line(std::to_string(v.startMode), "start mode");
    line(v.storage, "storage file");
    if (v.method == 3) {
        line(v.minStep, "min step");
        line("substeps.txt 0", "substeps statistics");
        line("substeps.asc", "substeps grid");
        line("0", "substeps write code");
    }
    return t + v.after;
}

// The values of "[heat_transfer]" that the tests vary; the rest are the defaults.
struct HeatValues {
    int method = 11;
    double shortest = 60, longest = 1800;  // s
    double seForStat = 0.5;
    double nFactorFreezing = 1, nFactorThawing = 1;
};

inline std::string heatSection(const HeatValues& h) {
    auto n = [](double v) {
        std::ostringstream o;
        o.precision(17);
        o << v;
        return o.str();
    };
    return "[heat_transfer]\n1 on\n" + std::to_string(h.method) +
           " method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
           "2090\n334000\n1000\n1.22\n" +
           n(h.seForStat) + "\n" + n(h.shortest) + "\n" + n(h.longest) + "\n" +
           n(h.nFactorFreezing) + "\n" + n(h.nFactorThawing) +
           "\ntemperature.txt\ntemper.txt 0\ntemper.stk\n0\nthaw.asc\n0\n";
}

// An ASCII grid of cell size 100 at the origin, and a stack of levels 0..levels, with
// the values to round-trip precision.
inline std::string gridText(int rows, int cols, const std::function<double(int, int)>& value) {
    std::ostringstream t;
    t.precision(17);
    t << "ncols " << cols << "\nnrows " << rows
      << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) t << value(r, c) << " ";
        t << "\n";
    }
    return t.str();
}
inline std::string stackText(int rows, int cols, int levels,
                             const std::function<double(int, int, int)>& value) {
    std::ostringstream t;
    t.precision(17);
    t << "stack_ncols " << cols << "\nnrows " << rows
      << "\nxll 0\nyll 0\ncs 100\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\n"
         "numlevels "
      << levels << "\n";
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            for (int l = 0; l <= levels; ++l) t << value(r, c, l) << " ";
    return t.str();
}

// Grids of the evapotranspiration, the land use and the soil codes: each a constant
// grid of the model's size, placed at the next free position from 3.
class InputGridSet {
  public:
    InputGridSet(GridTable& table, int nrows, int ncols)
        : table_(table), rows_(nrows), cols_(ncols) {}

    testsupport::TestGrid& place(const std::string& internalName, double value) {
        grids_.emplace_back(rows_, cols_, value);
        const int position = table_.firstFree();
        gridrecord& g = table_[position];
        g.internalName = internalName;
        g.fileName = internalName + ".asc";
        g.data = grids_.back().get();
        table_.noteUsed(position);
        return grids_.back();
    }
    // Every grid that a module with L land-use layers requires, soil type 1 everywhere.
    void placeRequired(int L) {
        for (const char* stem :
             {"landuse", "root_depth", "vegetation_coverage_degree", "leaf_area_index",
              "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
            for (int l = 1; l <= L; ++l) place(stem + std::to_string(l), stem[0] == 'r' ? 0 : 1);
        for (int l = 0; l <= L; ++l) {
            place("pot_transpiration" + std::to_string(l), 0);
            place("real_transpiration" + std::to_string(l), 0);
        }
        for (const char* name : {"SurfaceEvaporationResistance", "albedo", "potential_evaporation",
                                 "real_evaporation"})
            place(name, 0);
        place("soil_types", 1);
    }

  private:
    GridTable& table_;
    int rows_, cols_;
    std::deque<testsupport::TestGrid> grids_;
};

}  // namespace soiltest
