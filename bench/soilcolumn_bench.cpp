// One water sub-step of the soil columns of a generated basin (default 2000 x 2000
// cells, 10 layers, three soil types, water input on half the cells): per cell the
// macropores, the uptake of one vegetation layer and the Richards iteration, in
// parallel over rows with the run-time schedule (OMP_SCHEDULE, e.g. dynamic).
// Prints cell-steps and cell-passes per second for the threads of OMP_NUM_THREADS,
// and a checksum of the water contents that must not depend on the thread count.
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "soil/columnwater.h"
#include "soil/infiltration.h"
#include "soil/rootuptake.h"
#include "soil/soilheat.h"
#include "soiltextures.h"
#include "tables/soiltypeentry.h"

namespace {

constexpr int kLayers = soilbench::kColumnLayers;
constexpr int kLevels = kLayers + 1;
constexpr double kStep = 3600;        // s
constexpr double kTableDepth = -1.5;  // m

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::vector<soiltypeentry> soils = soilbench::columnSoils();
    std::vector<soilcolumn::SoilTypeCache> caches;
    for (const auto& s : soils) caches.push_back(soilcolumn::buildSoilTypeCache(s, 0.5562));
    // The uptake's drought contents per soil type, kept as the model keeps them per soil
    // type and land use.
    const soilcolumn::UptakeParameters uptake{1.5, 20, 0.95, 0.5};
    std::vector<std::vector<double>> dryThetas;
    for (const auto& s : soils) {
        std::vector<double>& dry = dryThetas.emplace_back(kLevels, 0.0);
        for (int l = 1; l <= kLayers; ++l)
            dry[l] = soilcolumn::droughtTheta(s, l, uptake.hReduDry, s.theta_sat.data(),
                                              s.theta_res.data());
    }

    // Column state, contiguous per cell: water contents and heads, levels 0..n.
    const size_t cells = static_cast<size_t>(size) * size;
    std::vector<double> theta(cells * kLevels), head(cells * kLevels);
    auto typeOf = [&](int r, int c) { return (r / 7 + c / 11) % 3; };
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const soiltypeentry& s = soils[typeOf(r, c)];
            double* th = &theta[(static_cast<size_t>(r) * size + c) * kLevels];
            double* h = &head[(static_cast<size_t>(r) * size + c) * kLevels];
            double top = 0;
            for (int j = 1; j <= kLayers; ++j) {
                const double mid = top - s.thickness[j] / 2;
                const double psi = mid > kTableDepth ? mid - kTableDepth + 0.2 * ((r + c) % 5) : 0;
                th[j] = s.getThetaFromSuction(j, psi);
                h[j] = mid - psi;
                top -= s.thickness[j];
            }
        }

    soilcolumn::WaterSettings settings;
    settings.cellsize = 100;
    std::vector<double> rowPasses(size, 0);
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel
    {
        soilcolumn::ColumnScratch scratch(kLayers);
        std::vector<double> capacity(kLevels), macro(kLevels), share(kLevels), transp(kLevels),
            evap(kLevels), weights(kLevels), totals(kLevels);
#pragma omp for schedule(runtime)
        for (int r = 0; r < size; ++r) {
            double passes = 0;
            for (int col = 0; col < size; ++col) {
                const int type = typeOf(r, col);
                const soiltypeentry& soil = soils[type];
                soilcolumn::ColumnView c = scratch.view(soil);
                c.fieldCapacity = caches[type].fieldCapacity.data();
                c.sameTablesBelow = caches[type].sameTablesBelow.data();
                const size_t cell = static_cast<size_t>(r) * size + col;
                c.theta = &theta[cell * kLevels];
                c.head = &head[cell * kLevels];
                c.z[0] = 0;
                soilcolumn::WaterCell wc;
                wc.row = r;
                wc.col = col;
                wc.gwDistance = kTableDepth;
                wc.g = kLayers;
                for (int j = 1; j <= kLayers; ++j) {
                    c.z[j] = c.z[j - 1] - c.dz[j];
                    if (c.z[j] <= kTableDepth && kTableDepth <= c.z[j - 1] && wc.g == kLayers)
                        wc.g = j;
                    c.q[j] = c.lateral[j] = c.riverIn[j] = c.riverOut[j] = 0;
                }
                double input = (r + col) % 2 == 0 ? 5e-6 : 0;
                soilcolumn::macroporeInfiltration(input, soil, kLayers, c.dz, capacity.data(),
                                                  c.thetaSat, 1000 * kStep, c.theta, macro.data());
                soilcolumn::UptakeArrays out{share.data(), transp.data(), evap.data(),
                                             weights.data(), totals.data()};
                double root = 0.6;
                const int rooted = soilcolumn::distributeEvapotranspiration(
                    soil, kLayers, uptake, 1e-8, kStep, soil.EvapMaxDepth, root, 0.8, 3e-8, c.dz,
                    c.thetaSat, c.thetaRes, c.theta, c.z, wc.g, out, dryThetas[type].data());
                for (int j = 1; j <= rooted; ++j)
                    c.theta[j] =
                        std::max(0.0, c.theta[j] - (transp[j] + evap[j]) * kStep / c.dz[j]);
                c.p = 1;
                for (int j = 1; j <= kLayers; ++j) c.thetaStart[j] = c.thetaMean[j] = c.theta[j];
                passes += soilcolumn::solveRichards(c, wc, settings, input, kStep, nullptr).passes;
            }
            rowPasses[r] = passes;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double passes = 0;
    for (double p : rowPasses) passes += p;
    double checksum = 0;
    for (size_t i = 0; i < cells; ++i)
        for (int j = 1; j <= kLayers; ++j) checksum += theta[i * kLevels + j];
    // FNV-1a of the bits of all contents and heads: equal hashes mean bit-identical states.
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::vector<double>* v : {&theta, &head})
        for (double x : *v) {
            std::uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    std::printf(
        "threads=%d cells=%zu seconds=%.3f passes_per_cell=%.2f cell_steps_per_second=%.4g "
        "cell_passes_per_second=%.4g checksum=%.17g hash=%016llx\n",
        omp_get_max_threads(), cells, seconds, passes / cells, cells / seconds, passes / seconds,
        checksum, static_cast<unsigned long long>(hash));
    return 0;
}
