// Groundwater flow solver on a generated square layer (default 2000 x 2000 cells of 25 m,
// lognormal conductivity, fixed heads on the west and east edges, alpha 1, one sub-step of
// a day): (a) transient with S = 0.1, (b) confined with S = 1e-4; relaxation factor 1.8
// and adaptive. Prints per case the sweeps to maxerror_allowed = 1e-6 m, the time of the
// whole sub-step and of the bare solve (from the first sweep to the heads back in the head
// grid, as the CG reference times its solve) and the sweeps per second for the threads of
// OMP_NUM_THREADS. With a folder as second argument it writes each case's linear system
// (from the face conductances of the module), its start heads and the heads the sweeps
// reached, for the CG reference. Arguments: size, folder, sweep limit of the confined case,
// the cases to run ("ab"), the runs per case of which the fastest counts (1).
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "soil/gwflow.h"
#include "tables/soiltypeentry.h"

namespace {

struct Grid {
    std::vector<double> cells;
    std::vector<double*> rows;
    Grid(int n, double value) : cells(static_cast<size_t>(n + 1) * (n + 1), value), rows(n + 2) {
        for (int r = 1; r <= n; ++r) rows[r] = cells.data() + static_cast<size_t>(r) * (n + 1);
    }
};

struct Case {
    const char* name;
    double storage;
    double distance;  // groundwater table below the surface: 2 m (free), 0 (confined)
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Times the solve inside the sub-step: from the first sweep of the layer to the
// oscillation count that follows the sweeps.
class TimedGwflow : public gwflowclass {
  public:
    using gwflowclass::gwflowclass;
    double solveSeconds = 0;
    double sorSweep(int layer) override {
        if (sweeps == 1) solveStart_ = std::chrono::steady_clock::now();
        return gwflowclass::sorSweep(layer);
    }
    long countOscillations(Matrix h, Matrix hOld, Matrix hPrev) override {
        solveSeconds = seconds(solveStart_, std::chrono::steady_clock::now());
        return gwflowclass::countOscillations(h, hOld, hPrev);
    }

  private:
    std::chrono::steady_clock::time_point solveStart_;
};

void writeRaw(const std::filesystem::path& file, const std::vector<double>& v) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()),
               static_cast<std::streamsize>(v.size() * sizeof(double)));
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::filesystem::path dump = argc > 2 ? argv[2] : "";
    const int confinedLimit = argc > 3 ? std::atoi(argv[3]) : 3000;
    const std::string selected = argc > 4 ? argv[4] : "ab";
    const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
    const double cell = 25, elevation = 100, depth = 10;
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("korvo_gwbench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);

    std::ostringstream sink;
    diagstream diag(sink, (work / "diag.xml").string(), 0);
    GridTable table;
    std::vector<ColumnRange> columns(n + 1, ColumnRange{1, n});
    std::vector<zonerecord> zones(2);
    zones[1].zonenwert = 1;
    int zoneIndex[2] = {0, 1};
    std::vector<soiltypeentry> soils(2);
    soils[1].allocateLayers(1);
    soils[1].thickness[0] = soils[1].thickness[1] = depth;
    soils[1].totalDepth = depth;

    ModelSetup setup;
    setup.diag = &diag;
    setup.controlFilePath = (work / "run.ctl").string();
    setup.gridTable = &table;
    setup.nrows = setup.ncols = n;
    setup.lastRow = n;
    setup.cellsize = cell;
    setup.zoneIndex = zoneIndex;
    setup.zoneTable = zones.data();
    setup.zoneCount = setup.maxZoneCode = 1;
    setup.validColumns = columns.data();
    setup.outputDirectory = setup.inputDirectory = work.string() + "/";
    setup.soilTable = soils.data();

    std::mt19937_64 random(20240227);
    std::normal_distribution<double> normal(0, 1);
    Grid zone(n, 1), dem(n, elevation), recharge(n, 0), distance(n, -2), soilTypes(n, 1),
        baseflow(n, 0), thickness(n, depth), kx(n, 0), storage(n, 0.1), fixHead(n, -9999),
        fixInflow(n, 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) kx.rows[r][c] = 1e-4 * std::exp(normal(random));
    std::vector<std::pair<const char*, Grid*>> inputs = {{"zonegrid", &zone},
                                                         {"[elevation_model]", &dem},
                                                         {"groundwater_recharge", &recharge},
                                                         {"groundwater_distance", &distance},
                                                         {"soil_types", &soilTypes},
                                                         {"baseflow", &baseflow},
                                                         {"aquifer_thickness_1", &thickness},
                                                         {"gw_k_x_1", &kx},
                                                         {"gw_k_y_1", &kx},
                                                         {"gw_storage_coeff_1", &storage},
                                                         {"gw_boundary_fix_h_1", &fixHead},
                                                         {"gw_boundary_fix_q_1", &fixInflow}};
    for (size_t i = 0; i < inputs.size(); ++i) {
        gridrecord& g = table[static_cast<int>(i) + 1];
        g.internalName = g.fileName = inputs[i].first;
        g.data = inputs[i].second->rows.data();
        g.firstRow = 1;
        g.lastRow = n;
        table.noteUsed(static_cast<int>(i) + 1);
    }

    const Case cases[] = {{"a transient S=0.1", 0.1, -2}, {"b confined S=1e-4", 1e-4, 0}};
    for (const Case& k : cases) {
        if (selected.find(k.name[0]) == std::string::npos) continue;
        for (int r = 1; r <= n; ++r) {
            for (int c = 1; c <= n; ++c) {
                storage.rows[r][c] = k.storage;
                distance.rows[r][c] = k.distance;
            }
            fixHead.rows[r][1] = elevation + k.distance - 1;
            fixHead.rows[r][n] = elevation + k.distance + 0.5;
        }
        for (double sor : {1.8, 0.0}) {
            std::ofstream(setup.controlFilePath)
                << "[groundwater_flow]\n1 on\n1440 time interval\n1 method\n1 maxiter\n1e-6 "
                   "maxerror\n1 alpha\n"
                << sor << " sor\n0 grid read\n1 layers\n0 0 control\ncp.txt\n0 pond\n"
                << "h.asc\n0\nqx.asc\n0\nqy.asc\n0\nbal.asc\n0\n";
            std::unique_ptr<TimedGwflow> m;
            double total = 0, solve = 0;
            for (int run = 0; run < runs; ++run) {
                if (m) m->deleteModule();
                int status = 0;
                m = std::make_unique<TimedGwflow>(setup, "groundwater_flow", status, 1);
                if (status != 0) {
                    std::fprintf(stderr, "set-up failed with %d\n", status);
                    return 1;
                }
                // One sweep first: the sub-step that is timed starts from the heads of a
                // sub-step, as in a run.
                m->settings.maxiter = 1;
                m->runTimeStep(1, 1, 1, 2024);
                m->settings.maxiter = k.distance < 0 ? 100000 : confinedLimit;
                const auto t1 = std::chrono::steady_clock::now();
                m->runTimeStep(1, 1, 1, 2024);
                const double t = seconds(t1, std::chrono::steady_clock::now());
                if (run == 0 || t < total) total = t;
                if (run == 0 || m->solveSeconds < solve) solve = m->solveSeconds;
            }
            const int sweeps = m->sweeps;
            const double rate = sweeps / solve;
            std::printf(
                "gwflow case %s factor %s threads %d: %d sweeps to change %.3g m%s, sub-step "
                "%.3f s, solve %.3f s%s (%.1f sweeps/s, %.1f Mcell-sweeps/s)\n",
                k.name, sor > 0 ? "1.8" : "adaptive", omp_get_max_threads(), sweeps, m->lastChange,
                m->lastChange <= 1e-6 ? "" : " (not converged)", total, solve,
                runs > 1 ? (" (fastest of " + std::to_string(runs) + ")").c_str() : "", rate,
                rate * n * n / 1e6);
            std::fflush(stdout);
            if (!dump.empty()) {
                // The system the sweeps solve: free cells (C + sA/dt) h - sum c h_n = sA/dt h_old,
                // fixed cells h = fixed head moved to the right-hand side.
                const gwflowclass::Layer& l = m->layers[1];
                const double dt = 86400, a = cell * cell;
                const size_t N = static_cast<size_t>(n) * n;
                std::vector<double> diagonal(N), east(N, 0), south(N, 0), rhs(N), start(N),
                    heads(N);
                auto fixed = [&](int r, int c) { return fixHead.rows[r][c] != -9999; };
                for (int r = 1; r <= n; ++r)
                    for (int c = 1; c <= n; ++c) {
                        const size_t i = static_cast<size_t>(r - 1) * n + (c - 1);
                        heads[i] = l.head[r][c];
                        start[i] = fixed(r, c) ? fixHead.rows[r][c] : l.headOld[r][c];
                        if (fixed(r, c)) {
                            diagonal[i] = 1;
                            rhs[i] = fixHead.rows[r][c];
                            continue;
                        }
                        const double cE = c < n ? l.tx[r][c] : 0, cW = c > 1 ? l.tx[r][c - 1] : 0;
                        const double cS = r < n ? l.ty[r][c] : 0, cN = r > 1 ? l.ty[r - 1][c] : 0;
                        diagonal[i] = cE + cW + cS + cN + storage.rows[r][c] * a / dt;
                        rhs[i] = storage.rows[r][c] * a / dt * l.headOld[r][c];
                        if (c > 1 && fixed(r, c - 1)) rhs[i] += cW * fixHead.rows[r][c - 1];
                        if (c < n && fixed(r, c + 1)) rhs[i] += cE * fixHead.rows[r][c + 1];
                        if (c < n && !fixed(r, c + 1)) east[i] = cE;
                        if (r < n) south[i] = cS;
                    }
                const std::string tag =
                    std::string(1, k.name[0]) + (sor > 0 ? "_sor" : "_adaptive");
                std::filesystem::create_directories(dump);
                writeRaw(dump / (tag + "_diagonal.bin"), diagonal);
                writeRaw(dump / (tag + "_east.bin"), east);
                writeRaw(dump / (tag + "_south.bin"), south);
                writeRaw(dump / (tag + "_rhs.bin"), rhs);
                writeRaw(dump / (tag + "_start.bin"), start);
                writeRaw(dump / (tag + "_heads.bin"), heads);
                std::ofstream(dump / (tag + "_time.txt"))
                    << total << " " << sweeps << " " << solve << "\n";
            }
            m->deleteModule();
        }
    }
    std::filesystem::remove_all(work);
    return 0;
}
