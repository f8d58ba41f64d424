// unsatzonmodellklasse: the module header, the cell values of the column operations,
// the river records and the delegation of the column operations to their kernels.
#include "soil/unsatzon.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "soil/infiltration.h"
#include "soil/riverlinks.h"
#include "soil/soilthaw.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

// Connects the module's state to the column kernels in namespace soilcolumn: the virtual methods
// add the layer count, the soil table entry, the water or heat settings and nodata to the caller's
// arrays and pass the kernel's result back. Other methods build what the cell loops later only
// look up: drought water contents and caches per soil type, the mask of own cells and the river
// records. These builders need the tables, grids and settings they read to be in place first, and
// they do not notice later changes to them. Per-cell working memory comes from the caller, as in
// the root zone mean.
double unsatzonmodellklasse::darcyFlux(double k, double hUpper, double hLower, double dzUpper,
                                       double dzLower) {
    return soilcolumn::darcyFlux(k, hUpper, hLower, dzUpper, dzLower);
}

double unsatzonmodellklasse::limitInterlayerFlux(soilcolumn::ColumnView& c, int j, double qUpper,
                                                 double qj, double qLower, double dt) {
    return soilcolumn::limitInterlayerFlux(c, j, qUpper, qj, qLower, dt);
}

// Looks for depth weights already made for this soil type and depth and builds them only on a
// miss. The key holds nothing else, so kept weights are right only while the layer count and the
// type's thicknesses stay the same. The lookup changes w, so threads must not share one scratch.
double unsatzonmodellklasse::rootZoneMean(int type, const double* theta, double depth,
                                          SolverScratch& w) const {
    // Depths match by bit pattern, not within a tolerance: a hit gives exactly the result a
    // rebuild would, and a depth differing in the last bit merely takes another slot.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(depth);
    // Unused slots carry type 0 and depth bits 0, so real soil types must start at 1 or a depth of
    // 0.0 would hit an empty slot.
    for (const SolverScratch::RootZone& z : w.rootZones)
        if (z.type == type && z.depthBits == bits) return z.weights.mean(theta);
    SolverScratch::RootZone& z = w.rootZones[w.rootZoneNext];
    // Slots are replaced in turn, whether or not they were hit recently: with 8 slots, slot 7 is
    // followed by slot 0.
    w.rootZoneNext = (w.rootZoneNext + 1) % w.rootZones.size();
    const soiltypeentry& soil = soilType(type);
    z.type = type;
    z.depthBits = bits;
    soilcolumn::depthWeightsInto(z.weights, soil, layerCount, soil.thickness.data(), 1, 0, depth,
                                 nodata);
    return z.weights.mean(theta);
}

// Adds the soil type's arrays and, where one was prepared, the table of drought water contents for
// this HReduDry. The kernel gets a null table when none matches.
int unsatzonmodellklasse::distributeEvapotranspiration(int type,
                                                       const soilcolumn::UptakeParameters& u,
                                                       double pe, double dt, double& rootDepth,
                                                       double v, double pt, const double* theta,
                                                       const double* z, int g,
                                                       soilcolumn::UptakeArrays& out) {
    const soiltypeentry& soil = soilType(type);
    const double* dry = nullptr;
    // The outer vector is empty until buildDroughtThetas has run, so the index is tested before it
    // is used.
    if (static_cast<size_t>(type) < droughtThetas_.size())
        for (const DroughtThetas& d : droughtThetas_[static_cast<size_t>(type)])
            if (std::bit_cast<std::uint64_t>(d.hReduDry) ==
                std::bit_cast<std::uint64_t>(u.hReduDry)) {
                dry = d.theta.data();
                break;
            }
    return soilcolumn::distributeEvapotranspiration(
        soil, layerCount, u, pe, dt, soil.EvapMaxDepth, rootDepth, v, pt, soil.thickness.data(),
        soil.theta_sat.data(), soil.theta_res.data(), theta, z, g, out, dry);
}

// Prepares one water content per soil type, layer and distinct HReduDry, so that the uptake need
// not look them up for each cell. Must run again if the soil or land-use table changes.
void unsatzonmodellklasse::buildDroughtThetas() {
    // Starts from empty lists, so a repeated call adds no duplicates, and the early return below
    // leaves lists in which the lookup finds nothing.
    droughtThetas_.assign(static_cast<size_t>(soilTypeCount) + 1, {});
    if (!landuseTable || !soilTable) return;
    std::vector<double> values;
    // Entry 0 of the land-use table holds the number of classes in its code; the classes
    // themselves are 1..count.
    for (int i = 1; i <= landuseTable[0].code; ++i) {
        const double h = landuseTable[i].getHReduDry();
        // The same bitwise comparison as in distributeEvapotranspiration; with a different one
        // here, a value could be dropped as a duplicate and then not be found there.
        if (std::none_of(values.begin(), values.end(), [&](double v) {
                return std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(h);
            }))
            values.push_back(h);
    }
    for (int t = 1; t <= soilTypeCount; ++t) {
        const soiltypeentry& soil = soilType(t);
        for (double h : values) {
            // One element more than there are layers, so that the index is the layer number;
            // element 0 stays 0.
            DroughtThetas d{h, std::vector<double>(static_cast<size_t>(layerCount) + 1, 0.0)};
            for (int l = 1; l <= layerCount; ++l)
                d.theta[static_cast<size_t>(l)] = soilcolumn::droughtTheta(
                    soil, l, h, soil.theta_sat.data(), soil.theta_res.data());
            droughtThetas_[static_cast<size_t>(t)].push_back(std::move(d));
        }
    }
}

void unsatzonmodellklasse::computeHydraulicHeads(soilcolumn::ColumnView& c,
                                                 const soilcolumn::WaterCell& cell,
                                                 int iterationFlag) {
    soilcolumn::computeHydraulicHeads(c, cell, iterationFlag);
}

// The river comes third here but last in the kernel's argument list.
void unsatzonmodellklasse::computeConductivitiesAndFluxes(soilcolumn::ColumnView& c,
                                                          const soilcolumn::WaterCell& cell,
                                                          soilcolumn::RiverCell* river,
                                                          double input, double dt) {
    soilcolumn::computeConductivitiesAndFluxes(c, cell, water, input, dt, river);
}

void unsatzonmodellklasse::correctFluxesForSaturation(soilcolumn::ColumnView& c,
                                                      const soilcolumn::WaterCell& cell,
                                                      int maxPasses, double dt) {
    soilcolumn::correctFluxesForSaturation(c, cell, water, maxPasses, dt);
}

double unsatzonmodellklasse::updateTheta(soilcolumn::ColumnView& c,
                                         const soilcolumn::WaterCell& cell, int iteration,
                                         double dt, int& averaging) {
    return soilcolumn::updateTheta(c, cell, iteration, dt, averaging);
}

void unsatzonmodellklasse::riverExchange(soilcolumn::ColumnView& c,
                                         const soilcolumn::WaterCell& cell,
                                         soilcolumn::RiverCell& river, double dt) {
    soilcolumn::riverExchange(c, cell, water, river, dt);
}

// Without a groundwater distance grid the kernel gets a distance of 0. The kernel returns depth
// and excess together; depth goes back through the reference, the excess as the return value.
double unsatzonmodellklasse::infiltrationSaturationExcess(int row, int col, int clay, double& depth,
                                                          int type, double x, const double* z,
                                                          const double* theta, double& p,
                                                          double& mark) {
    const soiltypeentry& soil = soilType(type);
    const soilcolumn::SaturationExcess r = soilcolumn::infiltrationSaturationExcess(
        soil, layerCount, grids.clayDepth != nullptr, clay,
        grids.groundwaterDistance ? grids.groundwaterDistance[row][col] : 0, x,
        soil.thickness.data(), z, theta, p, mark, nodata);
    depth = r.depth;
    return r.excess;
}

// Gives null while flow control is off even if the records are allocated; riverCell hands out the
// table without this test.
riverflow_table* unsatzonmodellklasse::getRiverRecords() {
    return flowControl != 0 ? riverTable.get() : nullptr;
}

double unsatzonmodellklasse::macroporeInfiltration(double& p, int type, double* capacity, double x,
                                                   double* theta, double* macro) {
    const soiltypeentry& soil = soilType(type);
    return soilcolumn::macroporeInfiltration(p, soil, layerCount, soil.thickness.data(), capacity,
                                             soil.theta_sat.data(), x, theta, macro);
}

// Needs buildSoilTypeCaches to have run, since the cache is indexed by soil type without a bounds
// check.
void unsatzonmodellklasse::thermalConductivity(double* lambda, int type, const double* f,
                                               const double* theta) {
    soilcolumn::thermalConductivity(lambda, soilType(type), soilTypeCaches[type], layerCount, f,
                                    theta, heat.lamWater, heat.lamIce);
}

void unsatzonmodellklasse::latentHeatPerLayer(const double* theta, const double* thetaRes,
                                              double* slope) {
    soilcolumn::latentHeatPerLayer(layerCount, theta, thetaRes, slope, heat.latHeat, heat.rhoWater);
}

void unsatzonmodellklasse::heatFluxes(double* flux, const double* lambda, const double* dz,
                                      const double* t, double tLow, double tAir, double nf) {
    soilcolumn::heatFluxes(flux, layerCount, lambda, dz, t, tLow, tAir, nf);
}

void unsatzonmodellklasse::temperatureRates(double* change, const double* flux, const double* c,
                                            const double* dz, double dt) {
    soilcolumn::temperatureRates(change, layerCount, flux, c, dz, dt);
}

void unsatzonmodellklasse::updateTemperatures(double* t, const double* tOld, const double* change,
                                              const double* flux, bool limiter, double tLow,
                                              double tAir) {
    soilcolumn::updateTemperatures(t, layerCount, tOld, change, flux, limiter, tLow, tAir);
}

// Row and column are unused here; they are in the signature for overriding classes.
void unsatzonmodellklasse::solveHeatImplicit(int, int, const double* lambda, const double* c,
                                             const double* dz, double dt, double nf,
                                             const double* tOld,
                                             const soilcolumn::HeatBoundary& boundary,
                                             const soilcolumn::HeatWork& work, double* tNew) {
    // Works on a copy because the caller's boundary is const; whatever advection flag it carries
    // is replaced by the one the heat method implies, on from method 12 upward.
    soilcolumn::HeatBoundary b = boundary;
    b.advection = heat.method >= 12;
    soilcolumn::solveHeatImplicit(layerCount, lambda, c, dz, dt, nf, tOld, b, work, tNew);
}

bool unsatzonmodellklasse::lakeAllowsFlow(int row, int col) const {
    if (lakeFlowControl == 0) return true;
    if (lakeFlowControl != 1) return false;
    const bool noLake = !grids.lakeCodes || grids.lakeCodes[row][col] <= nodata;
    const bool shallow = !grids.pondingStorage || grids.pondingStorage[row][col] < 1;
    return noLake || shallow;
}

soilcolumn::RiverCell unsatzonmodellklasse::riverCell(int row, int col) {
    soilcolumn::RiverCell r;
    // An absent grid reads as 0, so the kernels get plain numbers and need no null tests for these
    // four values.
    auto at = [&](Matrix m) { return m ? m[row][col] : 0.0; };
    r.depth = at(grids.riverDepth);
    r.width = at(grids.riverWidth);
    r.link = at(grids.riverLinks);
    r.kolmation = at(grids.kolmation);
    r.blocked = !lakeAllowsFlow(row, col);
    // Borrowed pointer: the module keeps ownership, and allocateRiverRecords frees the old table,
    // so a RiverCell must not outlive that call.
    r.table = riverTable.get();
    r.zoneIndex = zoneIndex;
    r.tracerCount = tracerCount;
    return r;
}

// Without a zone grid no cell belongs to this process; without an MPI region grid each cell inside
// a zone does.
bool unsatzonmodellklasse::ownCellOfGrids(int row, int col) const {
    if (!zoneGrid || zoneGrid[row][col] <= nodata) return false;
    return !mpiRegionsGrid || mpiRegionsGrid[row][col] == processNumber;
}

void unsatzonmodellklasse::buildOwnMask() {
    // While the mask is empty, ownCell falls back on the grids, so an outdated mask cannot answer
    // during the rebuild.
    ownMask_.clear();
    // Row 0 and column 0 exist but stay 0. With 10 columns, row 2 and column 3 lie at 2 * 11 + 3 =
    // 25. Bytes rather than vector<bool>, whose packed bits threads could not write side by side
    // without a race.
    std::vector<unsigned char> mask(static_cast<size_t>(nrows + 1) * (ncols + 1), 0);
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            mask[static_cast<size_t>(r) * (ncols + 1) + c] = ownCellOfGrids(r, c) ? 1 : 0;
    // Stored only when complete, since ownCell relies on the mask as soon as it is not empty.
    ownMask_ = std::move(mask);
}

void unsatzonmodellklasse::allocateRiverRecords() {
    riverTable = std::make_unique<riverflow_table>(zoneCount);
}

void unsatzonmodellklasse::checkRiverLinks() {
    soilcolumn::checkRiverLinks(grids.riverLinks, firstRow, lastRow, validColumns, nodata,
                                zoneIndex, maxZoneCode, *diag);
}

// Takes the water and ice conductivities as they are now, so the heat settings must be final
// before the call.
void unsatzonmodellklasse::buildSoilTypeCaches() {
    soilTypeCaches.clear();
    soilTypeCaches.reserve(soilTypeCount + 1);
    // Placeholder for position 0, so that soilTypeCaches[t] belongs to soil type t.
    soilTypeCaches.emplace_back();
    for (int t = 1; t <= soilTypeCount; ++t) {
        soilTypeCaches.push_back(
            soilcolumn::buildSoilTypeCache(soilTable[t], heat.lamWater, heat.lamIce));
        // Threshold temperatures are computed only with heat transfer on; otherwise the field
        // keeps what buildSoilTypeCache gave it.
        if (settings.heatSwitch > 0)
            soilTypeCaches.back().threshold =
                soilcolumn::thresholdTemperatures(soilTable[t], heat.seForStat);
    }
}
