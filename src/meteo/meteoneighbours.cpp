// meteointerpol: station neighbourhoods and kernels of the mesh methods 5 to 8 (the
// bilinear look-up corners, the spline mesh and the per-step spline evaluation).
#include <algorithm>

#include "core/constants.h"
#include "core/diagstream.h"
#include "meteo/meteoint.h"

namespace {

// The marker of a missing mesh value that the splines recognise.
constexpr double kSplineMissing = constants::kNodata;

// Falls back to the plain coordinates while no rotated ones exist, so callers needn't know whether
// the rotation took place. The reference points into the station file, so it must not outlive a
// refill of those vectors.
const std::vector<double>& rotatedX(const StationFile& s) { return s.xRot.empty() ? s.x : s.xRot; }
const std::vector<double>& rotatedY(const StationFile& s) { return s.yRot.empty() ? s.y : s.yRot; }

}  // namespace

// Replaces slope and ratio of the section by those derived from the layout of station file 1. It
// uses plain coordinates, since the rotation itself depends on this slope, and leaves degrees, so
// it belongs before the conversion to radians.
void meteointerpol::findNearestNeighbours() {
    if (method < 5 || method > 8) return;
    const StationFile& s = stations[0];
    const MeshOrientation o = meshOrientation(s.x.data(), s.y.data(), s.count);
    anisotropySlope = o.slopeDegrees;
    anisotropyRatio = o.ratio;
}

int meteointerpol::findStationInBox(double x, double y, double dxMin, double dxMax, double dyMin,
                                    double dyMax) {
    const StationFile& s = stations[0];
    return ::findStationInBox(rotatedX(s).data(), rotatedY(s).data(), s.count, x, y, dxMin, dxMax,
                              dyMin, dyMax);
}

// The leading colons are vital: without them the call would find this member again and recurse
// without end.
bool meteointerpol::hasNonZeroFlag(const int* flags, int n) { return ::hasNonZeroFlag(flags, n); }

void meteointerpol::findLookupStations(int fileCount) {
    if (method != 5 && method != 6) return;
    if (mpiRegionsGrid == nullptr) {
        const int position = findGrid("MPIRegions", false);
        if (position > 0) mpiRegionsGrid = (*gridTable)[position].data;
    }
    LookupCells cells;
    cells.zoneGrid = zoneGrid;
    cells.mpiRegions = mpiRegionsGrid;
    cells.validColumns = validColumns;
    cells.firstRow = firstRow;
    cells.lastRow = lastRow;
    cells.ncols = ncols;
    cells.processNumber = processNumber;
    cells.nodata = nodata;
    // Both averages start at the nodata constant, so computeAverageStationDistance has to run
    // before the spacing is used here or in buildSplineMesh.
    const MeshSpacing spacing{averageHorizontalDistance, averageVerticalDistance, boxFactor};
    *diag << "choosing look-up-stations...";
    for (int f = 0; f < fileCount && f < 2; ++f) {
        const StationFile& s = stations[f];
        ::findLookupStations(lookup[f], rotatedX(s).data(), rotatedY(s).data(), s.count, kernelX,
                             kernelY, spacing, cells, diag);
        *diag << "[end-entry]";
    }
}

void meteointerpol::buildSplineMesh(int file, int extension) {
    if (method != 7 && method != 8) return;
    const StationFile& s = stations[file];
    const std::vector<double>& xs = rotatedX(s);
    const std::vector<double>& ys = rotatedY(s);
    const MeshSpacing spacing{averageHorizontalDistance, averageVerticalDistance, boxFactor};
    const StationMesh mesh = arrangeStationMesh(xs.data(), ys.data(), s.count, spacing, *diag);
    meshRows = mesh.d;
    meshCols = mesh.n;
    // All five matrices count rows and columns from 1 and share one shape, so a single pair (r, k)
    // addresses the same station in each of them.
    meshNumber = MatrixHolder(*this, 1, meshRows, meshCols, meshRows);
    meshX = MatrixHolder(*this, 1, meshRows, meshCols, meshRows);
    meshY = MatrixHolder(*this, 1, meshRows, meshCols, meshRows);
    meshValues = MatrixHolder(*this, 1, meshRows, meshCols, meshRows);
    meshSecond = MatrixHolder(*this, 1, meshRows, meshCols, meshRows);
    for (int r = 1; r <= meshRows; ++r)
        for (int k = 1; k <= meshCols; ++k) {
            const int station = mesh.station(r, k);
            // The station number is stored as a double and cast back to an index in
            // evaluateSplines. It also indexes xs and ys at once, so every mesh position needs a
            // real station.
            meshNumber[r][k] = station;
            meshX[r][k] = xs[static_cast<size_t>(station)];
            meshY[r][k] = ys[static_cast<size_t>(station)];
        }
    // Method 8 needs two splined fields side by side, one per station file. The second gets its
    // own grid, otherwise it would overwrite the first in resultGrid.
    if (method == 8) secondSplineGrid = MatrixHolder(*this, firstRow, lastRow, ncols, nrows);
    // The mesh geometry is handed over here; prepare and evaluate later pass only values and
    // second derivatives. Hence the position loop must be complete before this call.
    splines = std::make_unique<TSplines>(
        meshX.get(), meshY.get(), kernelX, kernelY, meshRows, meshX[meshRows][1],
        meshY[meshRows][1], averageHorizontalDistance, averageVerticalDistance, kSplineMissing, xll,
        yll, cellsize, meshCols, nrows, ncols, nodata, anisotropySlope, 1, extension, zoneGrid);
}

void meteointerpol::evaluateSplines() {
    if (!splines) return;
    // Without any valid value of station file 1 the cells keep their values: the
    // splines must not overwrite them.
    const StationFile& first = stations[0];
    bool anyValid = false;
    // The limit itself is valid: with N = 9999 a value of -9999 counts, while -10000 is missing.
    // The scan ends at the first valid station.
    for (int k = 1; k <= first.count && !anyValid; ++k) anyValid = first.values[k] >= -nodataN;
    if (!anyValid) return;
    // Both passes share meshValues and meshSecond, so one file must be filled, prepared and
    // evaluated before the next one starts. File 2 is read through the same mesh numbers, which
    // requires the same station order in both files.
    for (int f = 0; f < (method == 8 ? 2 : 1); ++f) {
        const StationFile& s = stations[f];
        // A missing station (below -N) is the splines' own marker, whatever N is.
        for (int r = 1; r <= meshRows; ++r)
            for (int k = 1; k <= meshCols; ++k) {
                const double v = s.values[static_cast<size_t>(meshNumber[r][k])];
                meshValues[r][k] = v < -nodataN ? kSplineMissing : v;
            }
        // Second derivatives belong to the values just copied, so prepare has to precede evaluate
        // in every pass.
        splines->prepare(meshValues.get(), meshSecond.get());
        splines->evaluate(meshValues.get(), meshSecond.get(),
                          f == 0 ? resultGrid : secondSplineGrid.get());
    }
}

double meteointerpol::interpolateBilinear(int file, int row, int col, double* scratch, double x,
                                          double y) {
    const StationFile& s = stations[file];
    double value = 0;
    // The empty test comes first so that at() is not reached without a look-up grid, and the range
    // tests keep points outside this process's rows away from it. The corners of file 1 serve
    // either file, so its station numbers must fit the values of both.
    if (!lookup[0].empty() && row >= firstRow && row <= lastRow && col >= 1 && col <= ncols &&
        bilinearValue(lookup[0].at(row, col), s.values.data(), rotatedX(s).data(),
                      rotatedY(s).data(), nodataN, x, y, value))
        return value;
    return interpolateIdwAnisotropic(file, scratch, x, y);
}

// Passes no work array, so interpolateIdwAnisotropic must cope with a null scratch when the
// corners give no value.
double meteointerpol::bilinearOrIdw(int file, int row, int col, double x, double y) {
    return interpolateBilinear(file, row, col, nullptr, x, y);
}
