// The soil column of one cell as the column operations see it: per-layer arrays
// 0..n (index 0 only where an operation says so), the cell's scalars and the module
// settings they read. ColumnScratch owns the arrays of one thread, allocated once.
#pragma once

#include <vector>

#include "tables/soilhydraulics.h"

class soiltypeentry;

namespace soilcolumn {

// Suction at which a layer holds its field capacity.
constexpr double kFieldCapacitySuction = 3.45;  // m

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
    // Per layer: 1 where its conductivity table is that of the layer below; nullptr: none.
    const unsigned char* sameTablesBelow = nullptr;
    double* head = nullptr;
    double* q = nullptr;          // q_j through the lower face of layer j, upward
    double* lateral = nullptr;    // L: interflow and drainage
    double* riverIn = nullptr;    // I: infiltration from the river
    double* riverOut = nullptr;   // X: exfiltration into the river
    double* predicted = nullptr;  // predicted contents of the saturation corrections (before
                                  // them, the faces' conductivities of a plain view)
    double* ksatUsed = nullptr;   // saturated conductivities after the permafrost rule
    double* riverConc = nullptr;  // river tracer concentrations 1..9
    // Per face: the t in (0, 1) where the face's last bisection met the tolerance, its
    // flux t q_j; 0 where none did. A start for the next search, also of the next column
    // on the same arrays; nullptr: none kept.
    double* bisectionEnd = nullptr;
    // Table intervals of the last lookups per layer (0 and 30: the wet and the dry end, past
    // the table's points), a start for the next search:
    // suctions, conductivities of the layer's own and of the lower layer's contents,
    // conductivities at the iteration mean.
    int* suctionHint = nullptr;
    int* conductivityHint = nullptr;
    int* lowerConductivityHint = nullptr;
    int* meanConductivityHint = nullptr;
    // Per face: the intervals of the upper and the lower layer's predicted contents (in the
    // upper layer's table) where the face's last limiting ended, a start for the next
    // pass's, also of the next column on the same arrays; nullptr: none kept.
    int* faceUpperHint = nullptr;
    int* faceLowerHint = nullptr;
    int p = 1;                    // deepest layer touched by evapotranspiration
    int clay = 0;                 // clay layer, 0: none
    double meanSuction = 0;       // of the last layer whose head was computed
    double drainageFlow = 0;      // m/s
    double cellRiverIn = 0;       // m/s
    double cellRiverOut = 0;      // m/s
    double riverReservation = 0;  // m3/s held in the cell's river record
    // Every I and X (1..n) is +0, as the river exchange left them; only it sets this, and
    // whoever stores other values into I or X must clear it. The corrections only lower
    // positive values, so that zeros stay: the next exchange need not clear the arrays,
    // and the searches for exchanging layers end at once. A copy of the view shares the
    // arrays but not this flag, so that only one view of the arrays may run exchanges.
    bool riverClear = false;
};

// The column arrays of one thread; view() points a ColumnView at them.
class ColumnScratch {
  public:
    explicit ColumnScratch(int layers);
    // The view holds pointers into the arrays: a copy would share them, a move keeps them.
    ColumnScratch(const ColumnScratch&) = delete;
    ColumnScratch& operator=(const ColumnScratch&) = delete;
    ColumnScratch(ColumnScratch&&) = default;
    ColumnScratch& operator=(ColumnScratch&&) = default;
    // The view of the arrays with soil's thicknesses and saturated and residual contents.
    ColumnView view(const soiltypeentry& soil) const;
    int layers() const { return n_; }

  private:
    int n_;
    std::vector<double> block_;
    std::vector<int> hints_;
    ColumnView arrays_;  // the arrays' pointers, set once by the constructor
};

// Relative conductivity of layer t's table at min(theta, cap).
double relativeConductivity(const soiltypeentry& soil, int t, double theta, double cap);

// The interval k of t's falling table values (T or W) with values[k] > x >= values[k + 1]
// (values[30] <= x < values[1]): the hint itself or one of its neighbours when x lies
// there, else t's own lookup. The interval is unique, so every start gives the same k.
inline int intervalNear(const soilhydraulics::RetentionTables& t,
                        const std::array<double, soilhydraulics::kTablePoints + 1>& values,
                        double x, int hint) {
    constexpr int last = soilhydraulics::kTablePoints;
    if (hint >= 1 && hint < last) {
        if (values[hint] > x) {
            if (x >= values[hint + 1]) return hint;
            if (hint + 1 < last && x >= values[hint + 2]) return hint + 1;
        } else if (hint > 1 && values[hint - 1] > x) {
            return hint - 1;
        }
    }
    return t.intervalOf(values, x);
}

// The linear interpolation of results at x in the interval k of the falling values
// (values[k] > x >= values[k + 1]).
inline double interpolateIn(const std::array<double, soilhydraulics::kTablePoints + 1>& values,
                            const std::array<double, soilhydraulics::kTablePoints + 1>& results,
                            double x, int k) {
    const double w = (x - values[k + 1]) / (values[k] - values[k + 1]);
    return results[k] * w + results[k + 1] * (1 - w);
}

// The suction of the table t at theta, as soiltypeentry::getSuctionFromTheta gives it;
// the search for theta's table interval starts at hint (updated), so that a run of
// nearby contents, as in a bisection, skips the search.
inline double suctionNear(const soilhydraulics::RetentionTables& t, double theta, int& hint) {
    constexpr int last = soilhydraulics::kTablePoints;
    const int h = hint;
    // Most contents lie in the hint's interval, so below T[1]. There theta = T[30] (the dry
    // end, hint 29) interpolates to S[30] exactly, the value of the dry end's own test.
    // Hints 0 and 30 stand for the wet and the dry end, where the last content lay.
    if (h >= 1 && h < last) {
        if (t.T[h] > theta && theta >= t.T[h + 1]) return interpolateIn(t.T, t.S, theta, h);
    } else if (h == 0) {
        if (theta >= t.T[1]) return 0;
    } else if (h == last) {
        if (theta <= t.T[last]) return t.S[last];
    }
    if (theta <= t.T[last]) {
        hint = last;
        return t.S[last];
    }
    if (theta >= t.T[1]) {
        hint = 0;
        return 0;
    }
    return interpolateIn(t.T, t.S, theta, hint = intervalNear(t, t.T, theta, hint));
}

// The relative conductivity of the table t at min(theta, cap), as
// soiltypeentry::getConductivityFromTheta gives it, with the search started at hint.
// Always inlined: a copy of it specialised for one cap (as the plain views' 1) could not
// be inlined into the wide copies of the iteration, which would call its plain form.
[[gnu::always_inline]] inline double conductivityNear(const soilhydraulics::RetentionTables& t,
                                                      double theta, double cap, int& hint) {
    constexpr int last = soilhydraulics::kTablePoints;
    if (cap < theta) theta = cap;
    const int h = hint;
    // As in suctionNear; here a content in the hint's interval lies inside the table.
    if (h >= 1 && h < last) {
        if (t.W[h] > theta && theta >= t.W[h + 1]) return interpolateIn(t.W, t.K, theta, h);
    } else if (h == 0) {
        if (theta >= t.W[1]) return 1;
    } else if (h == last) {
        if (theta < t.W[last]) return t.K[last];
    }
    if (theta < t.W[last]) {
        hint = last;
        return t.K[last];
    }
    if (theta >= t.W[1]) {
        hint = 0;
        return 1;
    }
    return interpolateIn(t.W, t.K, theta, hint = intervalNear(t, t.W, theta, hint));
}

// x through a step the compiler cannot see into. A loop clearing a few layers of several
// arrays with unseen(0.0) stays plain stores instead of an alias test and a library call per
// array; a short copy of contents just stored one by one stays a loop of single loads, as a
// wide load over two of those stores would wait for them to reach the cache.
inline double unseen(double x) {
#if defined(__GNUC__) && defined(__x86_64__)
    asm("" : "+x"(x));
#endif
    return x;
}

// Water content of layer j at a suction of 3.45 m, from the cache when the view has one.
double fieldCapacityOf(const ColumnView& c, int j);

}  // namespace soilcolumn
