// Tracer transport of one internal step on a generated basin (default 2000 x 2000 cells,
// ten layers, three soils): three tracers per cell, two evaporating and one mass tracer,
// moved with the fluxes of one Richards sub-step, in parallel over rows with the run-time
// schedule (OMP_SCHEDULE). The columns of the basin follow 30 patterns (soil, wetness,
// depth of the table), whose fluxes one Richards solve each gives at set-up. Prints
// cell-tracer-steps per second for the threads of OMP_NUM_THREADS and a checksum that
// must not depend on the thread count; with a second argument it writes the patterns'
// fluxes there for the numpy reference.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "soil/columnwater.h"
#include "soil/infiltration.h"
#include "soil/rootuptake.h"
#include "soil/soilheat.h"
#include "soil/tracertransport.h"
#include "soiltextures.h"

namespace {

constexpr int kLayers = soilbench::kColumnLayers;
constexpr int kLevels = kLayers + 1;
constexpr int kTracers = 3;
constexpr int kPatterns = 30;
constexpr double kStep = 3600;        // s
constexpr double kTableDepth = -1.5;  // m
constexpr double kBaseflow = 1e-8;    // m/s out of the groundwater layer

// The water of one column pattern after one Richards sub-step.
struct Pattern {
    int g = kLayers;
    double q[kLevels] = {}, thetaNew[kLevels] = {}, thetaStart[kLevels] = {},
           thetaSat[kLevels] = {}, z[kLevels] = {}, dz[kLevels] = {}, lateral[kLevels] = {},
           baseflow[kLevels] = {}, zero[kLevels] = {};
    double interflow = 0;
};

int patternOf(int r, int c) { return (r / 7 + c / 11) % 3 + 3 * ((r + c) % 10); }

Pattern solvePattern(const soiltypeentry& soil, const soilcolumn::SoilTypeCache& cache, int p) {
    Pattern out;
    soilcolumn::ColumnScratch scratch(kLayers);
    soilcolumn::ColumnView c = scratch.view(soil);
    c.fieldCapacity = cache.fieldCapacity.data();
    c.sameTablesBelow = cache.sameTablesBelow.data();
    std::vector<double> theta(kLevels), head(kLevels);
    c.theta = theta.data();
    c.head = head.data();
    const int k = (p / 3) % 5;
    soilcolumn::WaterCell wc;
    wc.gwDistance = kTableDepth;
    wc.g = kLayers;
    c.z[0] = 0;
    for (int j = 1; j <= kLayers; ++j) {
        c.z[j] = c.z[j - 1] - c.dz[j];
        const double mid = (c.z[j - 1] + c.z[j]) / 2;
        const double psi = mid > kTableDepth ? mid - kTableDepth + 0.2 * k : 0;
        theta[j] = soil.getThetaFromSuction(j, psi);
        head[j] = mid - psi;
        if (c.z[j] <= kTableDepth && kTableDepth <= c.z[j - 1] && wc.g == kLayers) wc.g = j;
    }
    double input = (p / 3) % 2 == 0 ? 5e-6 : 0;
    std::vector<double> capacity(kLevels), macro(kLevels), share(kLevels), transp(kLevels),
        evap(kLevels), weights(kLevels), totals(kLevels);
    soilcolumn::macroporeInfiltration(input, soil, kLayers, c.dz, capacity.data(), c.thetaSat,
                                      1000 * kStep, c.theta, macro.data());
    soilcolumn::UptakeArrays uptake{share.data(), transp.data(), evap.data(), weights.data(),
                                    totals.data()};
    double root = 0.6;
    const int rooted = soilcolumn::distributeEvapotranspiration(
        soil, kLayers, {1.5, 20, 0.95, 0.5}, 1e-8, kStep, soil.EvapMaxDepth, root, 0.8, 3e-8, c.dz,
        c.thetaSat, c.thetaRes, c.theta, c.z, wc.g, uptake);
    for (int j = 1; j <= rooted; ++j)
        theta[j] = std::max(0.0, theta[j] - (transp[j] + evap[j]) * kStep / c.dz[j]);
    // The tracers start from the contents before the baseflow leaves the table's layer.
    for (int j = 0; j <= kLayers; ++j) out.thetaStart[j] = theta[j];
    out.baseflow[wc.g] = kBaseflow;
    theta[wc.g] -= kBaseflow * kStep / c.dz[wc.g];
    c.p = 1;
    for (int j = 1; j <= kLayers; ++j) c.thetaStart[j] = c.thetaMean[j] = theta[j];
    for (int j = 0; j <= kLayers; ++j) c.q[j] = c.lateral[j] = c.riverIn[j] = c.riverOut[j] = 0;
    soilcolumn::WaterSettings settings;
    settings.cellsize = 100;
    soilcolumn::solveRichards(c, wc, settings, input, kStep, nullptr);
    out.g = wc.g;
    for (int j = 0; j <= kLayers; ++j) {
        out.q[j] = c.q[j];
        out.thetaNew[j] = theta[j];
        out.thetaSat[j] = c.thetaSat[j];
        out.z[j] = c.z[j];
        out.dz[j] = c.dz[j];
        out.lateral[j] = c.lateral[j];
        if (j >= 1 && j < wc.g) out.interflow += c.lateral[j];
    }
    return out;
}

soilcolumn::TracerWater waterOf(const Pattern& p) {
    soilcolumn::TracerWater w;
    w.n = kLayers;
    w.g = p.g;
    w.dt = kStep;
    w.q = p.q;
    w.thetaNew = p.thetaNew;
    w.thetaStart = p.thetaStart;
    w.thetaSat = p.thetaSat;
    w.z = p.z;
    w.dz = p.dz;
    w.exchange = w.riverIn = w.riverOut = p.zero;
    w.lateral = p.lateral;
    w.baseflow = p.baseflow;
    w.surfaceRunoff = 1e-7;
    w.interflow = p.interflow;
    w.cellBaseflow = kBaseflow;
    return w;
}

void writePatterns(const char* path, const std::vector<Pattern>& patterns) {
    std::FILE* f = std::fopen(path, "w");
    if (!f) return;
    for (const Pattern& p : patterns) {
        std::fprintf(f, "%d %.17g", p.g, p.interflow);
        for (const double* a : {p.q, p.thetaNew, p.thetaStart, p.dz, p.lateral, p.baseflow})
            for (int j = 0; j <= kLayers; ++j) std::fprintf(f, " %.17g", a[j]);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::vector<soiltypeentry> soils = soilbench::columnSoils();
    std::vector<Pattern> patterns;
    for (int p = 0; p < kPatterns; ++p) {
        const soiltypeentry& soil = soils[p % 3];
        patterns.push_back(solvePattern(soil, soilcolumn::buildSoilTypeCache(soil, 0.5562), p));
    }
    if (argc > 2) writePatterns(argv[2], patterns);
    std::vector<soilcolumn::TracerWater> waters;
    for (const Pattern& p : patterns) waters.push_back(waterOf(p));

    // Tracer stacks contiguous per cell: tracer k of cell i at (i * kTracers + k) * kLevels.
    const size_t cells = static_cast<size_t>(size) * size;
    std::vector<double> state(cells * kTracers * kLevels);
    const soilcolumn::TracerKind kinds[kTracers] = {{true, 0, 1}, {true, 0, 1}, {false, 500, 1}};
#pragma omp parallel for schedule(static)
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const Pattern& p = patterns[patternOf(r, c)];
            double* s = &state[(static_cast<size_t>(r) * size + c) * kTracers * kLevels];
            for (int j = 0; j <= kLayers; ++j) {
                s[j] = 2 + 0.1 * j;
                s[kLevels + j] = 1 + 0.01 * ((r + c) % 7);
                s[2 * kLevels + j] = j == 0 ? 0 : 3 * p.thetaStart[j] * 1000 * p.dz[j];
            }
        }

    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel
    {
        std::vector<double> scaling(6 * kLevels), work(kLevels);
        soilcolumn::TracerScaling s{0,
                                    scaling.data(),
                                    scaling.data() + kLevels,
                                    scaling.data() + 2 * kLevels,
                                    scaling.data() + 3 * kLevels,
                                    scaling.data() + 4 * kLevels,
                                    scaling.data() + 5 * kLevels};
#pragma omp for schedule(runtime)
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                const soilcolumn::TracerWater& w = waters[patternOf(r, c)];
                soilcolumn::scaleOutflows(w, s);
                double* cell = &state[(static_cast<size_t>(r) * size + c) * kTracers * kLevels];
                double groundwater = 0;
                for (int k = 0; k < kTracers; ++k) {
                    soilcolumn::TracerOutflow out;
                    soilcolumn::transportTracer(w, s, kinds[k], 0, cell + k * kLevels, work.data(),
                                                &groundwater, out);
                }
            }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first tracer's sum compares with the numpy reference's checksum.
    double checksum = 0, first = 0;
    for (size_t i = 0; i < state.size(); ++i) {
        checksum += state[i];
        if ((i / kLevels) % kTracers == 0) first += state[i];
    }
    std::printf(
        "threads=%d cells=%zu tracers=%d seconds=%.3f cell_tracer_steps_per_second=%.4g "
        "checksum=%.17g first_tracer=%.6g\n",
        omp_get_max_threads(), cells, kTracers, seconds, cells * kTracers / seconds, checksum,
        first);
    return 0;
}
