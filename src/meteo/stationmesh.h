// Station neighbourhoods of the mesh-based interpolation methods: the orientation of a
// roughly rectangular station mesh, the box search for a neighbour one mesh step away,
// the four look-up stations around every cell and the bilinear kernel between them,
// and the arrangement of the stations into the mesh columns of the splines.
#pragma once

#include <vector>

#include "core/constants.h"
#include "core/memoryhandling.h"
#include "core/modelsetup.h"

class diagstream;

// Anisotropy derived from the nearest-neighbour directions of the stations.
struct MeshOrientation {
    double slopeDegrees = 0;
    double ratio = 1;
};

// Stations 1..count at (x, y) (entry 0 unused), plain coordinates.
MeshOrientation meshOrientation(const double* x, const double* y, int count);

// Lowest station number k whose position lies strictly inside the box
// x + dxMin < xr[k] < x + dxMax, y + dyMin < yr[k] < y + dyMax; 0 when none.
int findStationInBox(const double* xr, const double* yr, int count, double x, double y,
                     double dxMin, double dxMax, double dyMin, double dyMax);

// True when any of flags[1..n] is non-zero.
bool hasNonZeroFlag(const int* flags, int n);

// Average distances to the next station to the right (h) and above (v), and the box
// factor q of the neighbour searches.
struct MeshSpacing {
    double h = constants::kNodata;
    double v = constants::kNodata;
    double q = 0.25;
};

// The four corner stations of every cell of rows firstRow..lastRow, columns 1..ncols:
// 1 upper right, 2 upper left, 3 lower left, 4 lower right (0: none).
class LookupGrid {
  public:
    void allocate(int firstRow, int lastRow, int ncols);
    bool empty() const { return corners_.empty(); }
    int* at(int row, int col) { return &corners_[offset(row, col)]; }
    const int* at(int row, int col) const { return &corners_[offset(row, col)]; }

  private:
    size_t offset(int row, int col) const {
        return (static_cast<size_t>(row - firstRow_) * static_cast<size_t>(ncols_) +
                static_cast<size_t>(col - 1)) *
               4;
    }
    std::vector<int> corners_;
    int firstRow_ = 1, ncols_ = 0;
};

// The cells whose look-up stations are chosen: valid columns of the rows, zone grid not
// nodata and "MPIRegions" equal to the process number.
struct LookupCells {
    Matrix zoneGrid = nullptr;
    Matrix mpiRegions = nullptr;  // none: every cell counts as this process's
    const ColumnRange* validColumns = nullptr;
    int firstRow = 1, lastRow = 0, ncols = 0;
    int processNumber = 0;
    double nodata = constants::kNodata;
};

// Fills grid with the corner stations of every cell (kernel coordinates cellX, cellY)
// from the stations' rotated positions; logs one "." per row on the open entry.
void findLookupStations(LookupGrid& grid, const double* xr, const double* yr, int count,
                        Matrix cellX, Matrix cellY, const MeshSpacing& spacing,
                        const LookupCells& cells, diagstream* diag);

// Bilinear value at (x, y) from the four corner stations; false when the corners do not
// allow it (a corner missing or its value below -N, two corners at the same x or y):
// the caller then falls back to anisotropic inverse distance.
bool bilinearValue(const int corners[4], const double* values, const double* xr, const double* yr,
                   double nodataN, double x, double y, double& value);

// Mesh of the splines: d stations per column (row 1 at the top), n columns (column 1
// at the left); station(r, k) is the station number of mesh point (r, k).
struct StationMesh {
    int d = 0, n = 0;
    std::vector<int> stations;  // (r - 1) * n + (k - 1)
    int station(int r, int k) const { return stations[static_cast<size_t>((r - 1) * n + (k - 1))]; }
};

// Chains the stations (rotated positions 1..count) into columns one vertical mesh step
// apart. Columns of unequal length, and meshes of fewer than two rows, which the
// column splines cannot bracket, end with code 70.
StationMesh arrangeStationMesh(const double* xr, const double* yr, int count,
                               const MeshSpacing& spacing, diagstream& diag);
