// gwflowclass: the start of a step, the grid and statistics outputs after the sub-steps,
// the buffered control-point file and the flushing at Ctrl-C and at the end.
#include <omp.h>

#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "soil/gwflow.h"

namespace {

constexpr long kControlBufferBytes = 2097152;
// Stands in for a neighbour's head where the control cell lies on the edge of the grid.
constexpr double kNoNeighbour = -8888;

}  // namespace

// Has to run before the sub-steps: storeControlRow and writeStepOutputs take their date from
// currentDate, not from arguments.
void gwflowclass::startTimeStep(long hour, long day, long month, long year) {
    if (!active_) return;
    if (!omp_in_parallel())
        teilmodellklasse::runTimeStep(hour, day, month, year);
    else
        currentDate = ModelDate{hour, day, month, year};
    // A statistic counts the steps of its line where they start; the sub-steps only clear
    // the sums, so that the step's line holds the last of them.
    for (size_t t = 1; t < tracers.size(); ++t)
        for (int j = 1; j <= settings.layers; ++j) tracers[t].layers[j].statistic->resetSums();
}

// runTimeStep calls this last in each sub-step, once the balances have stored "baseflow"; the
// sub-steps of one step therefore give several rows with the same date.
void gwflowclass::storeControlRow() {
    const int r = settings.controlRow, c = settings.controlColumn;
    if (r < 1 || rowsPerBuffer <= 0) return;
    const int n = settings.layers;
    // Rows lie end to end, 4 + 6 n values each: with two layers a row has 16 values and the third
    // (rowsHeld 2) starts at 32.
    double* row = controlRows.data() + static_cast<size_t>(rowsHeld) * (4 + 6 * n);
    row[0] = static_cast<double>(currentDate.year);
    row[1] = static_cast<double>(currentDate.month);
    row[2] = static_cast<double>(currentDate.day);
    row[3] = static_cast<double>(currentDate.hour);
    for (int j = 1; j <= n; ++j) {
        const Matrix h = layers[j].head;
        // Layer 2 starts at value 10. The order is own head, north, east, south, west, release;
        // the release is the same number in every layer's block.
        double* v = row + 4 + 6 * (j - 1);
        v[0] = h[r][c];
        v[1] = r > 1 ? h[r - 1][c] : kNoNeighbour;
        v[2] = c < ncols ? h[r][c + 1] : kNoNeighbour;
        v[3] = r < nrows ? h[r + 1][c] : kNoNeighbour;
        v[4] = c > 1 ? h[r][c - 1] : kNoNeighbour;
        // The release of layer-1 storage at the control cell.
        v[5] = baseflow[r][c];
    }
    // The full buffer is written at once, and the write sets rowsHeld back to 0 through its
    // reference, so the next row cannot land past the end.
    if (++rowsHeld >= rowsPerBuffer)
        writeControlPointFluxes(settings.controlPointFile, rowsHeld, controlRows);
}

void gwflowclass::writeControlPointFluxes(const std::string& fileName, long& held,
                                          const std::vector<double>& rows) {
    // A flush straight after a full buffer was written finds no rows and leaves the file unopened.
    if (held <= 0) return;
    const int n = settings.layers;
    SigintIgnoredForWriting sigintIgnored;
    *diag << "write " << fileName;
    // Appending keeps the buffers written earlier.
    std::FILE* f = std::fopen(fileName.c_str(), "a+");
    if (!f) {
        *diag << "FATAL: error opening file " << fileName << "[end-entry]";
        throwCode(errorcode::kOutputFile);
    }
    const size_t width = static_cast<size_t>(4 + 6 * n);
    for (long i = 0; i < held; ++i) {
        const double* row = rows.data() + static_cast<size_t>(i) * width;
        // The date is held as doubles beside the heads, hence the casts.
        std::fprintf(f, "%ld\t%ld\t%ld\t%ld", static_cast<long>(row[0]), static_cast<long>(row[1]),
                     static_cast<long>(row[2]), static_cast<long>(row[3]));
        // %g keeps six significant digits: a head of 1234.5678 is written as 1234.57.
        for (int k = 0; k < 6 * n; ++k) std::fprintf(f, "\t%g", row[4 + k]);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    *diag << "(" << (48L * n + 40) * held << " of " << kControlBufferBytes << " buffer-bytes)"
          << "[end-entry]";
    held = 0;
}

void gwflowclass::writeStepOutputs(long, long, long, long) {
    if (!active_) return;
    writeGridOutputs(baseflowPosition, 1, false);
    const ModelDate& d = currentDate;
    for (int j = 1; j <= settings.layers; ++j) {
        const Layer& l = layers[j];
        // Positions in the order of Layer's grids: head, headOld, qx, qy and balance.
        for (int slot : {0, 1, 6, 7, 8}) writeGridOutputs(l.position[slot], 1, false);
        for (size_t t = 1; t < tracers.size(); ++t) {
            TracerLayer& tl = tracers[t].layers[j];
            writeGridOutputs(tl.position, 1, false);
            tl.statistic->storeLine(d.year, d.month, d.day, d.hour);
        }
    }
}

// Writes what the buffers still hold, including a control-point buffer that is only partly filled.
void gwflowclass::flushStatistics() {
    if (!active_) return;
    for (size_t t = 1; t < tracers.size(); ++t)
        for (int j = 1; j <= settings.layers; ++j) tracers[t].layers[j].statistic->writeBuffer();
    if (settings.controlRow >= 1)
        writeControlPointFluxes(settings.controlPointFile, rowsHeld, controlRows);
}
