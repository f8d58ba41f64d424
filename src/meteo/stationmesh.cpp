// Station neighbourhoods of the bilinear and spline methods.
#include "meteo/stationmesh.h"

#include <cmath>
#include <deque>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace {

using constants::kHalfPi;
using constants::kPi;

}  // namespace

// Turns stations that lie roughly on a rectangular mesh into neighbour relations for
// interpolation. meshOrientation estimates from the directions between near stations how far the
// mesh is turned. findLookupStations gives each active grid cell its surrounding stations, from
// which bilinearValue interpolates, and arrangeStationMesh orders the stations into columns of
// equal length. These last two searches step from station to station through NeighbourSearch,
// which looks into a small box one mesh step away. Stations are numbered from 1, and 0 stands for
// no station.
MeshOrientation meshOrientation(const double* x, const double* y, int count) {
    MeshOrientation result;
    if (count < 1) return result;
    std::vector<int> neighbour(static_cast<size_t>(count) + 1, 0);

    // Nearest neighbour of every station; a pair already joined from the other side is
    // taken only when no other station lies clearly closer (1 %).
    for (int i = 1; i <= count; ++i) {
        neighbour[i] = constants::kNodata;
        double accepted = constants::kNodata;
        int candidate = 0;
        double candidateDistance = 0;
        for (int j = 1; j <= count; ++j) {
            if (j == i) continue;
            const bool mutual = neighbour[j] == i;
            // e is the squared distance, which orders the stations just as the distance itself
            // would.
            const double e = (x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i]);
            // While accepted is below zero no neighbour has been taken yet, and any distance
            // passes.
            if (accepted < 0 || accepted > e) {
                candidate = j;
                candidateDistance = e;
                // A station that already points to i becomes only the candidate and leaves
                // accepted unchanged, so the same line is not at once counted from both ends.
                if (!mutual) {
                    neighbour[i] = j;
                    accepted = e;
                }
            }
        }
        // The 1 % applies to squared distances: with accepted = 4.0 a candidate at 3.9 replaces
        // the neighbour, as 4.0 > 3.939, while one at 3.98 does not.
        if (accepted > 0 && accepted > 1.01 * candidateDistance) neighbour[i] = candidate;
    }

    // Histogram of the line directions in 10-degree classes modulo 180 degrees; a
    // station without any neighbour (a single station) has no direction.
    std::vector<double> degrees(static_cast<size_t>(count) + 1, 0);
    std::vector<int> entry(static_cast<size_t>(count) + 1, -1);
    int histogram[37] = {0};
    for (int i = 1; i <= count; ++i) {
        const int nb = neighbour[i];
        if (nb < 1) continue;
        double theta = std::atan2(y[nb] - y[i], x[nb] - x[i]);
        // A line has no sense of direction, so angles are folded into -90 to 90 degrees; 170
        // becomes -10.
        if (theta > kHalfPi) theta -= kPi;
        if (theta < -kHalfPi) theta += kPi;
        const double g = theta * 180 / kPi;
        degrees[i] = g;
        // The shift by 365 centres class k on 10 k degrees: g = 4 gives 9 / 10 and g = -3 gives 2
        // / 10, both class 0. The final modulo 18 puts -90 and 90 together in class 9.
        if (g > 355)
            entry[i] = 0;
        else
            entry[i] = static_cast<int>(
                std::trunc(std::fmod(std::trunc(std::fmod(g + 365, 360) / 10), 18)));
        ++histogram[entry[i]];
    }

    // On a tie the lowest class wins, since only a larger count replaces mode.
    int mode = 0;
    for (int k = 0; k <= 35; ++k)
        if (histogram[k] > histogram[mode]) mode = k;

    double sum = 0;
    int averaged = 0;
    for (int i = 1; i <= count; ++i) {
        if (entry[i] != mode) continue;
        // Angles are brought into 0 to 180, so that -88 counts as 92 in class 9. In class 0 the
        // values just below 180 go back below zero, 177 to -3; otherwise they would fail the range
        // test and distort the average by their absence.
        double e = std::fmod(degrees[i] + 360, 180);
        if (mode == 0) {
            if (e > 5)
                e -= 180;
            else if (e < -5)
                e += 180;
        }
        if (e >= 10.0 * mode - 5 && e <= 10.0 * mode + 5) {
            sum += e;
            ++averaged;
        }
    }
    if (averaged > 0) {
        double mean = sum / averaged;
        // Mesh rows and columns are perpendicular, so lines along the columns serve as well: a
        // mean of 92 gives a turn of 2 degrees.
        if (mean > 45) mean -= 90;
        // A mean within 0.001 degrees of zero leaves the result as constructed.
        if (std::fabs(mean) > 0.001) {
            result.slopeDegrees = mean;
            result.ratio = 0.995;
        }
    }
    return result;
}

int findStationInBox(const double* xr, const double* yr, int count, double x, double y,
                     double dxMin, double dxMax, double dyMin, double dyMax) {
    // The bounds are exclusive, and the first match in station order is returned, even if another
    // station in the box lies nearer to its centre.
    for (int k = 1; k <= count; ++k)
        if (x + dxMin < xr[k] && xr[k] < x + dxMax && y + dyMin < yr[k] && yr[k] < y + dyMax)
            return k;
    return 0;
}

bool hasNonZeroFlag(const int* flags, int n) {
    for (int i = 1; i <= n; ++i)
        if (flags[i] != 0) return true;
    return false;
}

void LookupGrid::allocate(int firstRow, int lastRow, int ncols) {
    firstRow_ = firstRow;
    ncols_ = ncols;
    // The order of the rows is tested before the cast, because a negative difference would turn
    // into a huge size. A lastRow below firstRow gives an empty table.
    const size_t rows = lastRow >= firstRow ? static_cast<size_t>(lastRow - firstRow + 1) : 0;
    // Four entries per cell start at 0, so cells that are skipped later already read as having no
    // stations.
    corners_.assign(rows * static_cast<size_t>(ncols > 0 ? ncols : 0) * 4, 0);
}

namespace {

// The neighbour of station s one mesh step away in a direction; 0 stays 0.
struct NeighbourSearch {
    const double* xr;
    const double* yr;
    int count;
    MeshSpacing s;

    // With s.h = 100, s.v = 50 and s.q = 0.1 a match lies between 90 and 110 to the left of k and
    // less than 5 above or below it. While s.q is below 1, the box leaves out k itself.
    int left(int k) const {
        return k == 0 ? 0
                      : findStationInBox(xr, yr, count, xr[k], yr[k], -(1 + s.q) * s.h,
                                         -(1 - s.q) * s.h, -s.q * s.v, s.q * s.v);
    }
    int right(int k) const {
        return k == 0 ? 0
                      : findStationInBox(xr, yr, count, xr[k], yr[k], (1 - s.q) * s.h,
                                         (1 + s.q) * s.h, -s.q * s.v, s.q * s.v);
    }
    // Here the step is vertical: with the same numbers a match lies 45 to 55 lower and less than
    // 10 to either side.
    int below(int k) const {
        return k == 0 ? 0
                      : findStationInBox(xr, yr, count, xr[k], yr[k], -s.q * s.h, s.q * s.h,
                                         -(1 + s.q) * s.v, -(1 - s.q) * s.v);
    }
    int above(int k) const {
        return k == 0 ? 0
                      : findStationInBox(xr, yr, count, xr[k], yr[k], -s.q * s.h, s.q * s.h,
                                         (1 - s.q) * s.v, (1 + s.q) * s.v);
    }
};

}  // namespace

void findLookupStations(LookupGrid& grid, const double* xr, const double* yr, int count,
                        Matrix cellX, Matrix cellY, const MeshSpacing& spacing,
                        const LookupCells& cells, diagstream* diag) {
    grid.allocate(cells.firstRow, cells.lastRow, cells.ncols);
    const NeighbourSearch search{xr, yr, count, spacing};
    for (int row = cells.firstRow; row <= cells.lastRow; ++row) {
        const ColumnRange range = cells.validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (cells.zoneGrid[row][col] == cells.nodata) continue;
            // Cells that belong to another process keep their zeros.
            if (cells.mpiRegions && cells.mpiRegions[row][col] != cells.processNumber) continue;
            const double x = cellX[row][col], y = cellY[row][col];
            int nearest = 0;
            double best = 1e30;
            for (int k = 1; k <= count; ++k) {
                const double d = (xr[k] - x) * (xr[k] - x) + (yr[k] - y) * (yr[k] - y);
                // Of equally near stations the one with the lowest number is kept.
                if (d < best) {
                    best = d;
                    nearest = k;
                }
            }
            int* c = grid.at(row, col);
            if (nearest == 0) continue;
            const double dx = xr[nearest] - x, dy = yr[nearest] - y;
            // The side on which the nearest station lies decides which corner it is. In each
            // branch c[0] has the larger x and y, c[1] the smaller x and larger y, c[2] the
            // smaller x and y, c[3] the larger x and smaller y. The opposite corner is reached in
            // two steps, so it stays 0 when the station between is not found.
            if (dx > 0 && dy > 0) {
                c[0] = nearest;
                c[1] = search.left(nearest);
                c[2] = search.below(c[1]);
                c[3] = search.below(nearest);
            } else if (dy > 0) {
                c[1] = nearest;
                c[2] = search.below(nearest);
                c[3] = search.right(c[2]);
                c[0] = search.right(nearest);
            } else if (dx > 0) {
                c[3] = nearest;
                c[2] = search.left(nearest);
                c[1] = search.above(c[2]);
                c[0] = search.above(nearest);
            } else {
                // A cell exactly on a station also comes here, since differences of 0 are not
                // above 0.
                c[2] = nearest;
                c[1] = search.above(nearest);
                c[0] = search.right(c[1]);
                c[3] = search.right(nearest);
            }
        }
        if (diag) *diag << ".";
    }
}

bool bilinearValue(const int corners[4], const double* values, const double* xr, const double* yr,
                   double nodataN, double x, double y, double& value) {
    // A corner whose station has no valid value at present is treated like a corner without a
    // station.
    int k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = corners[i] != 0 && values[corners[i]] >= -nodataN ? corners[i] : 0;
    const int a = k[0], b = k[1], c = k[2], d = k[3];
    // Four equal entries would make dx zero below, so their single value is returned directly;
    // four zeros mean there is no value.
    if (a == b && b == c && c == d) {
        if (a == 0) return false;
        value = values[a];
        return true;
    }
    if (a == 0 || b == 0 || c == 0 || d == 0) return false;
    const double dx = xr[a] - xr[b], dy = yr[c] - yr[b];
    if (dx == 0 || dy == 0) return false;
    // u runs from b towards a and t from b towards c. With c below b, dy is negative, and so is y
    // - yr[b] inside the mesh cell, which makes t positive.
    const double u = (x - xr[b]) / dx, t = (y - yr[b]) / dy;
    // With b at (0, 10), a at (10, 10), c at (0, 0) and d at (10, 0), the point (2, 5) has u = 0.2
    // and t = 0.5, so the weights are 0.4 for b and c and 0.1 for a and d.
    value = (1 - u) * (1 - t) * values[b] + u * (1 - t) * values[a] + (1 - u) * t * values[c] +
            u * t * values[d];
    return true;
}

StationMesh arrangeStationMesh(const double* xr, const double* yr, int count,
                               const MeshSpacing& spacing, diagstream& diag) {
    const NeighbourSearch search{xr, yr, count, spacing};
    std::vector<int> available(static_cast<size_t>(count > 0 ? count : 0) + 1, 1);
    available[0] = 0;
    std::vector<std::deque<int>> columns;
    while (hasNonZeroFlag(available.data(), count)) {
        // Each pass starts from the leftmost station not yet taken, which may stand anywhere in
        // its column, and collects the rest of the column below and above it. The columns thus
        // come out from left to right.
        int start = 0;
        double bound = 1e40;
        for (int k = 1; k <= count; ++k)
            if (available[k] && xr[k] < bound) {
                bound = xr[k];
                start = k;
            }
        std::deque<int> column;
        column.push_back(start);
        available[start] = 0;
        // The walk also ends at a station already taken, so no station enters two columns. Lower
        // stations go to the back and higher ones to the front, which orders a column from top to
        // bottom.
        for (int s = search.below(start); s != 0 && available[s]; s = search.below(s)) {
            column.push_back(s);
            available[s] = 0;
        }
        for (int s = search.above(start); s != 0 && available[s]; s = search.above(s)) {
            column.push_front(s);
            available[s] = 0;
        }
        columns.push_back(std::move(column));
    }
    // The result is addressed by row and column, which needs the same number of stations in each
    // column.
    for (const auto& column : columns)
        if (column.size() != columns.front().size()) {
            diag << "FATAL: Error converting the station coordinates into a grid:\nThe actual "
                    "version of Korvo-Qar accepts only station meshs\nwith an equal number of "
                    "more or less equally spaced stations\nin each column, whereas the total "
                    "number of both, rows \nand columns, are each virtually unlimited\n"
                 << "[end-entry]";
            throwCode(errorcode::kStationMesh);
        }
    // The column splines bracket the x of a mesh column between two of its rows.
    if (columns.empty() || columns.front().size() < 2) {
        diag << "FATAL: Error converting the station coordinates into a grid:\nthe station "
                "mesh has "
             << static_cast<int>(columns.empty() ? 0 : columns.front().size())
             << " station(s) per column; the bicubic splines need at least two stations in "
                "each column\n"
             << "[end-entry]";
        throwCode(errorcode::kStationMesh);
    }
    StationMesh mesh;
    mesh.d = static_cast<int>(columns.front().size());
    mesh.n = static_cast<int>(columns.size());
    mesh.stations.resize(static_cast<size_t>(mesh.d) * static_cast<size_t>(mesh.n));
    // Stations are stored row by row with the top row first: in a mesh of 3 columns, row 2 of
    // column 1 goes to index (2 - 1) * 3 + 0 = 3.
    for (int k = 1; k <= mesh.n; ++k)
        for (int r = 1; r <= mesh.d; ++r)
            mesh.stations[static_cast<size_t>((r - 1) * mesh.n + (k - 1))] =
                columns[static_cast<size_t>(k - 1)][static_cast<size_t>(r - 1)];
    return mesh;
}
