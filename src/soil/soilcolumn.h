// The soil column of one cell as the column operations see it: per-layer arrays
// 0..n (index 0 only where an operation says so), the cell's scalars and the module
// settings they read. ColumnScratch owns the arrays of one thread, allocated once.
#pragma once

#include <vector>

class soiltypeentry;

namespace soilcolumn {

// Module settings read by the water operations.
struct WaterSettings {
    bool groundwaterModel = false;  // the groundwater flow module runs
    int interaction = 0;            // surface water interaction parameter
    bool drainage = false;          // drainage parameter 1
    bool permafrost = false;        // "PermafrostThawDepth" is bound
    double reducedKsat = 1e-9;      // m/s below the permafrost thaw depth
    double clayKsat = 0;            // saturated conductivity of the clay layer
    double cellsize = 0;            // m
    double nodata = -9999;
    double maxError = 1e-5;
    double maxIterations = 100;
};

// Values of one cell that the water operations read from the module's grids.
struct WaterCell {
    int row = 0, col = 0;
    int g = 1;                    // groundwater layer
    double gwDistance = 0;        // m, negative below the surface
    double tanBeta = 0;           // "tangens_beta"
    int drainageLevel = 0;        // "drainage_level"
    double drainageDistance = 0;  // "drainage_distance", m
    double drainageDensity = 0;   // of the cell's subbasin
    double thawDepth = -9999;     // "PermafrostThawDepth", m below the surface
};

// Pointers to the arrays of one cell's column (layers 0..n).
struct ColumnView {
    int n = 0;
    const soiltypeentry* soil = nullptr;
    const double* dz = nullptr;
    const double* thetaSat = nullptr;
    const double* thetaRes = nullptr;
    const double* liquid = nullptr;         // liquid fraction f; nullptr: 1 everywhere
    const double* fieldCapacity = nullptr;  // theta at 3.45 m per layer; nullptr: looked up
    double* z = nullptr;                    // layer-boundary elevations z_0..z_n
    double* theta = nullptr;                // current iterate (the cell's stored contents)
    double* thetaStart = nullptr;           // at the start of the internal step
    double* thetaMean = nullptr;            // iteration mean
    double* psiStart = nullptr;             // suction at the start contents
    double* head = nullptr;
    double* q = nullptr;          // q_j through the lower face of layer j, upward
    double* lateral = nullptr;    // L: interflow and drainage
    double* riverIn = nullptr;    // I: infiltration from the river
    double* riverOut = nullptr;   // X: exfiltration into the river
    double* predicted = nullptr;  // predicted contents of the saturation corrections
    double* ksatUsed = nullptr;   // saturated conductivities after the permafrost rule
    double* riverConc = nullptr;  // river tracer concentrations 1..9
    int p = 1;                    // deepest layer touched by evapotranspiration
    int clay = 0;                 // clay layer, 0: none
    double meanSuction = 0;       // of the last layer whose head was computed
    double drainageFlow = 0;      // m/s
    double cellRiverIn = 0;       // m/s
    double cellRiverOut = 0;      // m/s
    double riverReservation = 0;  // m3/s held in the cell's river record
};

// The column arrays of one thread; view() points a ColumnView at them.
class ColumnScratch {
  public:
    explicit ColumnScratch(int layers);
    ColumnView view(const soiltypeentry& soil);
    int layers() const { return n_; }

  private:
    int n_;
    std::vector<double> block_;
};

// Relative conductivity of layer t's table at min(theta, cap).
double relativeConductivity(const soiltypeentry& soil, int t, double theta, double cap);

// Water content of layer j at a suction of 3.45 m, from the cache when the view has one.
double fieldCapacityOf(const ColumnView& c, int j);

}  // namespace soilcolumn
