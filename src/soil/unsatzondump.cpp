// unsatzonmodellklasse: dump mode: the solver inputs of each water sub-step, and the binary
// file of a cell whose sub-step left a suspicious water content, temperature or baseflow.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "soil/unsatzon.h"

namespace {

// Values are appended as raw bytes in the machine's byte order, without padding. T alone sets the
// width, so callers name std::int32_t for whole numbers: a long has 4 bytes on some platforms and
// 8 on others. memcpy copes with a write position that is not aligned for T.
template <class T>
void put(std::vector<char>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

void putArray(std::vector<char>& out, const double* values, int count) {
    const size_t at = out.size();
    out.resize(at + sizeof(double) * count);
    std::memcpy(out.data() + at, values, sizeof(double) * count);
}

}  // namespace

// Keeps the sub-step's inputs in memory so that checkDump can write them after the solution has
// replaced them. The order of the put calls is the file format. Neither the layer counts nor the
// presence of heat is stored, so a reader has to know them.
void unsatzonmodellklasse::takeDumpSnapshot(int r, int c, const soilcolumn::ColumnView& cv,
                                            const CellHeat* h, const DumpScalars& s,
                                            DumpSnapshot& out) const {
    const int L = layerCount, V = landuseLayers, n = L + 1;
    std::vector<char>& b = out.bytes;
    b.clear();
    put<std::int32_t>(b, s.roots);
    put(b, cv.meanSuction);
    put(b, s.input);
    put(b, s.baseflow);
    for (int l = 0; l <= V; ++l) put(b, inputs.realTranspiration[l][r][c]);
    // The copy of the saturation correction equals theta at the snapshot.
    const double* const arrays[] = {
        cv.riverIn, cv.riverOut, cv.psiStart, cv.thetaStart, cv.thetaMean, cv.head,     cv.z,
        cv.q,       cv.lateral,  cv.thetaSat, cv.dz,         cv.theta,     cv.thetaRes, cv.theta};
    // Each array gives L + 1 values, index 0 included. With three layers that is 4 * 8 = 32 bytes,
    // so the fourteen water arrays take 448 bytes and the seven heat arrays 224.
    for (const double* a : arrays) putArray(b, a, n);
    if (h) {
        const double* const heatArrays[] = {h->u, h->t, h->lambda, h->slope, h->c, h->g, h->tNew};
        for (const double* a : heatArrays) putArray(b, a, n);
        put(b, h->step);
    }
    put<std::int32_t>(b, s.type);
    for (int l = 1; l <= V; ++l) put(b, inputs.landuse[l][r][c]);
    for (long v : {currentDate.hour, currentDate.day, currentDate.month, currentDate.year})
        put<std::int32_t>(b, static_cast<std::int32_t>(v));
    put(b, s.m);
    put(b, s.delta);
    if (h) {
        put(b, static_cast<double>(h->k));
        put<std::int32_t>(b, h->perWater);
        put(b, h->tAir);
        // checkDump compares against these old temperatures, so a cell with heat must pass h to
        // both methods.
        out.temperatures.assign(h->t, h->t + n);
    }
}

void unsatzonmodellklasse::checkDump(int r, int c, int subStep, const soilcolumn::ColumnView& cv,
                                     const CellHeat* h, const DumpSnapshot& snap) {
    const int L = layerCount;
    const double b = grids.baseflow[r][c];
    const bool dgw = b < -10 || b > 10;
    bool th = false;
    // The tolerance lets rounding above saturation pass: with thetaSat 0.45, a theta of 0.4505 is
    // accepted and 0.4515 is flagged.
    for (int k = 1; k <= L && !th; ++k)
        th = cv.theta[k] < 0 || cv.theta[k] > cv.thetaSat[k] + 0.001;
    bool heatFlag = false;
    if (h) {
        const double* t = h->t;
        const double* old = snap.temperatures.data();
        const double surface = h->nf * h->tAir;
        // The test reads layer k + 1, so it ends at L - 1; the lowest layer serves only as a
        // neighbour.
        for (int k = 1; k <= L - 1 && !heatFlag; ++k) {
            // Conduction alone makes no new extreme. A layer is flagged when it lies more than
            // 0.001 above, or below, all five values: its own old one and the old and new ones of
            // both neighbours. Layer 1 takes nf * tAir as its upper neighbour.
            const double around[] = {old[k], k == 1 ? surface : old[k - 1], old[k + 1],
                                     k == 1 ? surface : t[k - 1], t[k + 1]};
            bool above = true, below = true;
            for (double v : around) {
                above = above && t[k] > v + 0.001;
                below = below && t[k] < v - 0.001;
            }
            heatFlag = t[k] < -50 || t[k] > 50 || above || below;
        }
    }
    if (!th && !heatFlag && !dgw) return;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%ld%02ld%02ld%02ld.dmp",
                  static_cast<long>(currentDate.year), static_cast<long>(currentDate.month),
                  static_cast<long>(currentDate.day), static_cast<long>(currentDate.hour));
    const std::string file = std::string(heatFlag ? "h_" : "") + (th ? "th_" : "") +
                             (dgw ? "dgw_" : "") + "dump_row_" + std::to_string(r) + "_col_" +
                             std::to_string(c) + "_substep_" + std::to_string(subStep) + stamp;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    bool written = f != nullptr;
    if (f) {
        written = std::fwrite(snap.bytes.data(), 1, snap.bytes.size(), f) == snap.bytes.size();
        // fclose writes out what is still buffered and can fail itself. It stands first in the
        // condition so that the file is closed after a short fwrite too.
        written = std::fclose(f) == 0 && written;
    }
    if (!written) {
#pragma omp critical
        *diag << "WARNING: the dump file " << file << " could not be written"
              << "[end-entry]";
    }
    if (closeAfterDumpFlag) {
#pragma omp critical
        *diag << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                 "---------------------------------------------\n\n"
              << " a dumpfile has been written and Korvo aborts now.\n"
              << "-------------------------------------------------------------\n\n"
              << "[end-entry]";
        throwCode(errorcode::kCloseAfterDump);
    }
}
