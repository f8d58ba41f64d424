// unsatzonmodellklasse: the column solver of one row: the water input at the surface,
// evapotranspiration and baseflow out of the layers, the Richards iteration of every water
// sub-step, then the groundwater table, recharge, runoff, pond and the outputs.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/libmexp.h"
#include "core/tracerentry.h"
#include "soil/saturatedzone.h"
#include "soil/soilcolumn.h"
#include "soil/unsatzon.h"
#include "tables/landuseentry.h"
#include "tables/soiltypeentry.h"

namespace {
constexpr double kSaturated = 0.9995;  // share of theta_s above which a layer is saturated
}  // namespace

void unsatzonmodellklasse::solveSoilColumns(int r) {
    SolverScratch& w = *scratch_[static_cast<size_t>(omp_get_thread_num())];
    // The row's heat passes may wait for each other (runWaitingHeat), never past the row.
    struct Hold {
        SolverScratch& w;
        ~Hold() { w.holdHeat = false; }
    } hold{w};
    w.holdHeat = settings.heatSwitch > 0 && !dumpMode;
    w.waitingCount = 0;
    const int first = validColumns[r].first, last = validColumns[r].last;
    prefetchRow(r, w);
    // The recession's exps at the cells' start tables, four at a time: a cell's first
    // water sub-step takes its value for the same argument.
    w.recessionRow = -1;
    if (!groundwaterActive && !externalTableBound_ && grids.groundwaterDistance && last >= first) {
        double* x = w.recession.data();
        double* e = x + w.recession.size() / 2;
        for (int c = first; c <= last; ++c) {
            x[c] = cellSolved(r, c) ? kelsqlat[zoneIndex[static_cast<int>(zoneGrid[r][c])]] *
                                          grids.groundwaterDistance[r][c]
                                    : std::nan("");
        }
        libmexp::exp(x + first, e + first, last - first + 1);
        w.recessionRow = r;
    }
    for (int c = first; c <= last; ++c) {
        prefetchCell(w, c, last);
        if (!riverOrdered(r, c)) solveColumn(r, c, w);
    }
    runWaitingHeat(w);
}

void unsatzonmodellklasse::bindOutputRows(int r, SolverScratch& w) const {
    double* sink = w.sink.data();
    auto row = [&](Matrix m) { return m ? m[r] : sink; };
    SolverScratch::OutputRows& o = w.outputs;
    o.drainageFlow = row(step_.drainageFlow);
    o.riverInfiltration = row(step_.riverInfiltration);
    o.riverExfiltration = row(step_.riverExfiltration);
    o.directflow = row(step_.directflow);
    o.interflow = row(step_.interflow);
    o.macropore = row(step_.macropore);
    o.recharge = row(step_.recharge);
    o.percolation = row(step_.percolation);
    o.capillaryRise = row(step_.capillaryRise);
    o.realEvaporation = row(inputs.realEvaporation);
    o.infiltrationExcess = row(step_.infiltrationExcess);
    o.totalInfiltration = row(step_.totalInfiltration);
    o.substeps = row(step_.substeps);
    for (int l = 0; l <= landuseLayers; ++l)
        w.transpirationRows[static_cast<size_t>(l)] = row(inputs.realTranspiration[l]);
    w.outputRow = r;
}

void unsatzonmodellklasse::solveColumn(int r, int c, SolverScratch& w) {
    const double gf = grids.glacier ? std::clamp(grids.glacier[r][c], 0.0, 1.0) : 0.0;
    const bool solved = cellSolved(r, c);
    if (solved && gf < 1)
        solveCell(r, c, w);
    else if (solved)
        zeroGlacierCell(r, c);
    if (grids.qDown && (grids.qDownExt || step_.qDownPlain)) {
        const double top = grids.qDown[r][c][0];
        if (grids.qDownExt) grids.qDownExt[r][c] = top;
        if (step_.qDownPlain) step_.qDownPlain[r][c] = top;
    }
}

void unsatzonmodellklasse::zeroGlacierCell(int r, int c) {
    for (Matrix m : {step_.drainageFlow, step_.riverInfiltration, step_.riverExfiltration,
                     inputs.realEvaporation, step_.infiltrationExcess, step_.totalInfiltration,
                     step_.directflow, step_.interflow, step_.percolation, step_.capillaryRise,
                     step_.recharge, step_.macropore, step_.substeps, grids.baseflow})
        if (m) m[r][c] = 0;
    if (!releaseNotTaken_.empty()) releaseNotTaken_[static_cast<size_t>(r) * (ncols + 1) + c] = 0;
    if (settings.pond == 1 && grids.pondingStorage) grids.pondingStorage[r][c] = 0;
    for (Matrix m : inputs.realTranspiration)
        if (m) m[r][c] = 0;
}

void unsatzonmodellklasse::solveCell(int r, int col, SolverScratch& w) {
    // One copy per combination of heat and tracers: each leaves out the code it never runs.
    const bool heatOn = settings.heatSwitch > 0;
    // The fixed method without heat has one water sub-step.
    const bool one = !heatOn && settings.method <= 2;
    if (tracerCount > 0)
        heatOn ? solveCellWith<true, true, false>(r, col, w)
        : one  ? solveCellWith<false, true, true>(r, col, w)
               : solveCellWith<false, true, false>(r, col, w);
    else
        heatOn ? solveCellWith<true, false, false>(r, col, w)
        : one  ? solveCellWith<false, false, true>(r, col, w)
               : solveCellWith<false, false, false>(r, col, w);
}

template <bool kHeat, bool kTracers, bool kOne>
void unsatzonmodellklasse::solveCellWith(int r, int col, SolverScratch& w) {
    const int type = static_cast<int>(grids.soilTypes[r][col]);
    const soiltypeentry& soil = soilType(type);
    const soilcolumn::SoilTypeCache& cache = soilTypeCaches[type];
    const int L = soil.layerCount;
    const int V = landuseLayers;
    const double n = subSteps;
    const double* d = soil.thickness.data();
    const double* ts = soil.theta_sat.data();
    const double* tr = soil.theta_res.data();
    const double* fc = cache.fieldCapacity.data();
    double* theta = grids.theta[r][col];
    double* z = grids.geodeticHeads[r][col];
    // The start state marks a column without a saturated layer with level 0.
    // The groundwater layer and distance as the cell's grids hold them; the solver keeps
    // them here as it stores them, so it never reads back what it just wrote.
    int table = std::clamp(static_cast<int>(grids.groundwaterLevel[r][col]), 1, L);
    double distance = grids.groundwaterDistance[r][col];

    double* T = w.layer(0);
    double* E = w.layer(1);
    double* B = w.layer(2);
    double* F = w.layer(3);
    double* capacity = w.layer(4);
    double* macro = w.layer(5);
    double* rootShare = w.layer(6);
    double* weights = w.layer(7);
    double* before = w.layer(8);
    double* etr = w.layer(9);
    double* P = w.perVegetation.data();
    double* R = P + V + 1;

    const int subbasin = zoneIndex[static_cast<int>(zoneGrid[r][col])];
    // The step's and the sub-steps' lengths: the thread keeps those of its last cell and
    // takes them again only when the interval, the driver's sub-steps or the counts differ.
    SolverScratch::SubStepLengths& lengths = w.lengths;
    if (!(lengths.interval == timeInterval && lengths.n == n)) {
        lengths = SolverScratch::SubStepLengths{};
        lengths.interval = timeInterval;
        lengths.n = n;
        lengths.stepSeconds = 60 * timeInterval / n;
    }
    const double stepSeconds = lengths.stepSeconds;
    const double waterInput = grids.waterInput ? grids.waterInput[r][col] : 0;
    const bool heatOn = kHeat;  // settings.heatSwitch > 0
    const bool exchange = groundwaterActive && settings.interaction > 0 && riverTable;
    // Built in place: a copy would load the fields riverCell has just stored one by one.
    soilcolumn::RiverCell river = exchange ? riverCell(r, col) : soilcolumn::RiverCell{};
    const bool booking = exchange && settings.interaction > 1 && river.link > 0;
    // The cell's heat values start cleared on the thread's bound arrays; without heat
    // nothing reads them.
    CellHeat& h = w.cellHeat;
    bool heatHeld = false;
    if (heatOn) {
        h.startCell(grids.soilTemperature[r][col]);
        beginCellHeat(r, col, type, theta, h);
    }

    // Water sub-steps: fixed one, or from the fastest layer above the table.
    int m = 1;
    if (!kOne && settings.method > 2) {
        double t = stepSeconds;
        const int g = table;
        for (int j = 1; j == 1 || j < g; ++j) {
            if (j > L) break;
            const double cap = heatOn ? std::max(0.5, h.u[j]) : 1.0;
            const double kr = waterInput != 0 ? 1 : soil.getConductivityFromTheta(j, theta[j], cap);
            if (kr <= 0) continue;
            t = std::min(t, d[j] / (kr * soil.getKsat()[j]));
        }
        m = soilcolumn::dynamicSubStepCount(stepSeconds, settings.minStep, t);
    }
    // Without heat the alignment of one heat sub-step to m water sub-steps is m and m.
    const soilcolumn::SubStepCounts counts =
        heatOn ? soilcolumn::alignSubSteps(h.k, m) : soilcolumn::SubStepCounts{m, m, 1};
    m = kOne ? 1 : counts.water;
    h.perWater = counts.heatPerWater;
    if (!(lengths.water == m && lengths.heat == counts.heat)) {
        lengths.water = m;
        lengths.heat = counts.heat;
        lengths.heatStep = stepSeconds / counts.heat;
        lengths.delta = stepSeconds / m;
        lengths.factor = 60000 * timeInterval / (n * m);
    }
    h.step = lengths.heatStep;
    // A driver sub-step's amount over the water sub-steps: a division by 1 is left out,
    // which gives the same bits.
    const bool oneStep = n == 1, oneWater = m == 1;
    auto perWaterStep = [&](double x) {
        if (!oneStep) x /= n;
        return oneWater ? x : x / m;
    };
    const double delta = lengths.delta;
    const double cf = lengths.factor;

    soilcolumn::ColumnView cv = w.column.view(soil);
    cv.n = L;
    cv.z = z;
    cv.theta = theta;
    cv.head = grids.hydraulicHeads[r][col];
    cv.q = grids.qDown[r][col];
    cv.fieldCapacity = fc;
    cv.sameTablesBelow = cache.sameTablesBelow.data();
    cv.liquid = heatOn ? h.u : nullptr;

    const bool ponding = grids.maxPondingStorage && grids.maxPondingStorage[r][col] > 0;
    const bool surfaceStorage = siltingUpFlag == 1;
    double* pond = grids.pondingStorage ? &grids.pondingStorage[r][col] : nullptr;
    double baseflowTaken = 0;                        // mm over the water sub-steps
    const double released = grids.baseflow[r][col];  // what the groundwater model left, m/s
    // The water content of the groundwater layer's unsaturated part, kept here and stored
    // after the last sub-step with the groundwater layer and distance: nothing of the cell
    // reads those grids in between.
    double tg = grids.thetaInGroundwaterLayer[r][col];
    // The baseflow rate of the subbasin's recession; else the sub-step takes the rate the
    // last one left in "baseflow".
    const bool recessionRates = !groundwaterActive && !externalTableBound_;
    // The recession's constants of the subbasin.
    const double recessionScale = kelsqlat[subbasin], recessionRate = Q0[subbasin];
    double riverInSum = 0, riverOutSum = 0;
    int lastRoots = 0;
    double rootDepthMax = 0;
    double drainageSum = 0, directSum = 0, interflowSum = 0, macroSum = 0, rechargeSum = 0,
           percolationSum = 0, riseSum = 0, evaporationSum = 0, excessSum = 0, infiltrationSum = 0;
    double b = 0;
    // The last exp of the recession: at first the row's for the cell's start table.
    double recessionArgument = std::nan(""), recession = 0;
    if (w.recessionRow == r) {
        recessionArgument = w.recession[static_cast<size_t>(col)];
        recession = w.recession[w.recession.size() / 2 + static_cast<size_t>(col)];
    }
    const int tracers = kTracers ? tracerCount : 0;
    // The runoff tracer sums over the water sub-steps: only several sub-steps add to them.
    if (kTracers && m > 1) std::fill(w.runoffTracer.begin(), w.runoffTracer.end(), 0.0);
    double* tracerStart = tracers > 0 ? w.tracerLayer(0) : nullptr;
    // A tracer's concentration in the top layer at the start of the water sub-step (the
    // transport's work copy).
    auto topConcentration = [&](int k) {
        return w.tracerLayer(7)[static_cast<size_t>(k - 1) * w.stride + 1];
    };
    // The direct runoff takes an evaporating tracer's surface concentration, or of a mass
    // tracer the share given of the surface mass, at most cap; returns its runoff value.
    auto releaseSurfaceTracer = [&](int k, double cap, double share) -> double& {
        double& v = soilTracers[k].stack[r][col][0];
        double& out = soilTracers[k].directRunoff[r][col];
        if (tracerTable[k].evaporating) {
            out = v;
        } else {
            out = std::min(cap, v * share);
            v -= out;
        }
        return out;
    };

    // The cell's water values (its table and distance are set per sub-step).
    soilcolumn::WaterCell cell;
    cell.row = r;
    cell.col = col;
    cell.tanBeta = grids.tangensBeta ? grids.tangensBeta[r][col] : 0;
    cell.drainageLevel = grids.drainageLevel ? static_cast<int>(grids.drainageLevel[r][col]) : 0;
    cell.drainageDistance = grids.drainageDistance ? grids.drainageDistance[r][col] : 0;
    cell.thawDepth = grids.thawDepth ? grids.thawDepth[r][col] : nodata;
    if (zoneIndex && !drainageDensity.empty()) {
        const int code = static_cast<int>(zoneGrid[r][col]);
        if (code >= 0 && code <= maxZoneCode)
            cell.drainageDensity = drainageDensity[zoneIndex[code]];
    }
    // The recharge's values of the cell (the thread's, whose arrays before and F stay);
    // each sub-step sets its tables, river terms and baseflow.
    soilcolumn::RechargeInput& recharged = w.recharge;
    recharged.subStep = delta;
    recharged.factor = cf;
    recharged.z = z;
    recharged.theta = theta;
    recharged.thetaSat = ts;
    recharged.thetaOld = before;
    recharged.rates = F;
    recharged.dz = d;
    recharged.qDown = cv.q;
    recharged.externalTable = externalTableBound_;
    recharged.groundwaterModel = groundwaterActive != 0;
    // The vegetation layers with a land use, in order: the land use stays over the
    // sub-steps, and nothing reads the potential transpiration of a layer without one.
    // The layers' transpiration sums are cleared in the same walk.
    int* uses = w.vegetationLayers.data();
    int useCount = 0;
    R[0] = 0;
    for (int l = 1; l <= V; ++l) {
        R[l] = 0;
        if (!(inputs.landuse[l][r][col] == nodata)) uses[useCount++] = l;
    }
    // The clay layer: the first whose bottom reaches the clay depth.
    int clay = 0;
    if (grids.clayDepth && grids.clayDepth[r][col] > 0) {
        double depth = 0;
        clay = L;
        for (int k = 1; k <= L; ++k) {
            depth += d[k];
            if (depth >= grids.clayDepth[r][col]) {
                clay = k;
                break;
            }
        }
    }
    // Whether the thread's uptake arrays and F may hold values of an earlier sub-step; the
    // thread's flags count as set while the cell runs.
    bool uptakeWritten = w.uptakeWritten, exchangeWritten = w.exchangeWritten;
    w.uptakeWritten = w.exchangeWritten = true;
    for (int s = 1; s <= m; ++s) {
        for (int i = 0; i < useCount; ++i)
            P[uses[i]] = perWaterStep(inputs.potentialTranspiration[uses[i]][r][col]);
        double stepTotal = 0;  // transpiration of the sub-step, mm
        double N = perWaterStep(waterInput);
        const double pe = perWaterStep(inputs.potentialEvaporation[r][col]);
        // Silting-up runoff in mm per step: n driver sub-steps share it.
        double W = grids.siltingUp ? grids.siltingUp[r][col] / (surfaceStorage ? m : n * m) : 0;
        for (int k = 0; k <= L; ++k) {
            B[k] = 0;
            cv.q[k] = 0;
            cv.lateral[k] = cv.riverIn[k] = cv.riverOut[k] = 0;
            before[k] = theta[k];
        }
        // I and X now hold +0 in every layer, so the first exchange need not clear them.
        cv.riverClear = true;
        // The uptake arrays and F hold 0 until written: cleared only after a write.
        // Stores of a zero the compiler cannot see: a few layers' stores, not library calls.
        const double zero = soilcolumn::unseen(0.0);
        if (uptakeWritten)
            for (int k = 0; k <= L; ++k) T[k] = E[k] = etr[k] = zero;
        if (exchangeWritten)
            for (int k = 0; k <= L; ++k) F[k] = zero;
        uptakeWritten = useCount > 0;
        exchangeWritten = false;
        const int g0 = table;
        cv.clay = clay;
        double M = 0;
        if (inputs.snowSolid && inputs.snowSolid[r][col] > 10 && N > 0) {
            M = snowRunoffFraction[subbasin] * N;
            N -= M;
        }
        // The tracers of the water reaching the surface.
        for (int k = 1; k <= tracers; ++k) {
            const tracerentry& entry = tracerTable[k];
            const moduletracer& tracer = moduleTracers[k];
            double& v = soilTracers[k].stack[r][col][0];
            if (entry.radioactive)
                v *= m == 1 ? tracer.decayFactor : std::pow(tracer.decayFactor, 1.0 / m);
            // Beside the silting-up the water input has passed its surface store and carries
            // an evaporating tracer at the store's concentration, not at the canopy's.
            const Matrix store = entry.evaporating ? tracer.siltingConcentration : nullptr;
            const double conc = store                       ? store[r][col]
                                : tracer.inputConcentration ? tracer.inputConcentration[r][col]
                                                            : 0;
            const double surfaceWater = N + M + (ponding || surfaceStorage ? W : 0);
            if (entry.evaporating)
                v = ponding ? mixConcentrations(v, conc, *pond, surfaceWater) : conc;
            else
                v += conc * surfaceWater;
        }
        // Potential transpiration served from a surface store first.
        auto serveFrom = [&](double& store) {
            for (int i = 0; i < useCount; ++i) {
                const int l = uses[i];
                const double taken = std::min(P[l], std::max(store, 0.0));
                R[l] += taken;
                stepTotal += taken;
                P[l] -= taken;
                store -= taken;
            }
        };
        if (ponding) {
            *pond += W + M;
            serveFrom(*pond);
            W = 0;
            N += *pond;
            *pond = N;
            M = 0;
        } else if (surfaceStorage) {
            serveFrom(W);
            N += W;
            W = 0;
        }
        double input = N / cf;
        const double snowRate = M / cf;
        // An input at most the threshold fills no macropore (and nothing reads the
        // macropore arrays then): the call would change nothing.
        double macroAmount = 0;
        if (!(input <= soil.PMacroThresh) && lakeAllowsFlow(r, col))
            macroAmount = macroporeInfiltration(input, type, capacity, cf, theta, macro);
        int active = 1;

        // Evapotranspiration, vegetation layer by layer.
        double soilEvaporation = 0;
        for (int i = 0; i < useCount; ++i) {
            const int l = uses[i];
            const double lu = inputs.landuse[l][r][col];
            // The last layer, or one whose next layer has no land use.
            const bool last = l == V || !(i + 1 < useCount && uses[i + 1] == l + 1);
            const landuseentry& use = landuseTable[static_cast<int>(lu)];
            const soilcolumn::UptakeParameters u{use.getRootDist(), use.getHReduDry(),
                                                 use.getTReduWet(), use.getLimitReduWet()};
            double rootDepth = inputs.rootDepth[l][r][col];
            soilcolumn::UptakeArrays out{rootShare, T, E, weights, etr};
            const int g = g0;
            const int roots = distributeEvapotranspiration(
                type, u, last ? pe / cf : 0, delta, rootDepth, inputs.vegetationCover[l][r][col],
                P[l] / cf, theta, z, g, out);
            rootDepthMax = std::max(rootDepthMax, rootDepth);
            lastRoots = roots;
            double withdrawn = 0;  // m/s
            int donor = g;
            for (int j = 1; j <= roots; ++j) {
                if (j <= g) {
                    theta[j] -= T[j] * delta / d[j];
                    if (theta[j] < 0) {
                        const double floor = j == 1 ? 0 : tr[j];
                        T[j] -= (floor - theta[j]) * d[j] / delta;
                        theta[j] = floor;
                    }
                    withdrawn += T[j];
                    continue;
                }
                double need = T[j] * delta / d[donor];
                while (need > 0 && donor <= roots) {
                    if (theta[donor] - need >= fc[donor]) {
                        theta[donor] -= need;
                        const double moved = d[donor] * need / delta;
                        T[donor] += moved;
                        T[j] -= moved;
                        withdrawn += moved;
                        break;
                    }
                    if (theta[donor] <= fc[donor]) {
                        ++donor;
                        break;
                    }
                    const double given = theta[donor] - fc[donor];
                    theta[donor] = fc[donor];
                    const double moved = d[donor] * given / delta;
                    T[donor] += moved;
                    T[j] -= moved;
                    withdrawn += moved;
                    const int old = donor++;
                    if (donor > roots) break;
                    need -= given;
                    if (d[donor] > 0) need *= d[old] / d[donor];
                }
            }
            int evaporating = 0;
            double evaporated = 0;
            for (int k = 1; k <= roots && E[k] > 0; ++k) {
                theta[k] -= E[k] * delta / d[k];
                evaporated += E[k];
                ++evaporating;
            }
            active = std::max(active, evaporating);
            R[l] += withdrawn * cf;
            stepTotal += withdrawn * cf;
            soilEvaporation += evaporated * cf;
        }
        evaporationSum += soilEvaporation;
        R[0] += stepTotal + soilEvaporation;
        // The water the tracers move from: after evapotranspiration, before the baseflow.
        if (tracers > 0) std::copy(theta, theta + L + 1, tracerStart);

        // Baseflow rate: the recession of the subbasin, or what the groundwater left.
        if (recessionRates) {
            // The recession's exp is taken again only when the table has moved.
            const double x = recessionScale * distance;
            if (!(x == recessionArgument)) {
                recession = std::exp(x);
                recessionArgument = x;
            }
            b = recessionRate * recession / (n * cf * m);
        } else
            b = grids.baseflow[r][col];
        if (b < 0) {
            exchangeWritten = true;
            double rest = -b;
            int k = L;
            while (k >= 1 && theta[k] > kSaturated * ts[k]) --k;
            for (; k >= 1 && rest > 0; --k) {
                const double room = (ts[k] - theta[k]) * d[k] / delta;
                if (rest >= room) {
                    F[k] = room;
                    theta[k] = ts[k];
                    rest -= room;
                } else {
                    F[k] = rest;
                    theta[k] += rest * delta / d[k];
                    rest = 0;
                }
            }
            F[0] = rest;
        }
        int g = 1;
        for (int k = L; k >= 1; --k)
            if (theta[k] <= kSaturated * ts[k]) {
                g = k;
                break;
            }
        if (b >= 0) {
            double rest = b;
            for (int k = g; k <= L && rest > 0; ++k) {
                if (theta[k] > fc[k] && theta[k] - rest * delta / d[k] >= fc[k]) {
                    theta[k] -= rest * delta / d[k];
                    B[k] = rest;
                    rest = 0;
                    break;
                }
                if (theta[k] > fc[k]) {
                    B[k] = (theta[k] - fc[k]) * d[k] / delta;
                    theta[k] = fc[k];
                    rest -= B[k];
                }
                if (g < L) ++g;
            }
            b -= rest;
            baseflowTaken += b * cf;
        } else {
            baseflowTaken += b * cf;
        }
        // The recession's rate is stored for the dump's check only: the cell's amount taken
        // replaces it.
        if (!recessionRates || dumpMode) grids.baseflow[r][col] = b;
        table = g;
        for (int k = 1; k <= L; ++k)
            cv.thetaStart[k] = cv.thetaMean[k] = soilcolumn::unseen(theta[k]);
        cv.p = active;

        // The cell's table as the sub-step leaves it to the iteration; the cell's other
        // values are those of the step (nothing in the cell changes them).
        cell.g = g;
        cell.gwDistance = distance;
        if (dumpMode)
            takeDumpSnapshot(r, col, cv, heatOn ? &h : nullptr,
                             DumpScalars{lastRoots, input, b, static_cast<double>(m), delta, type},
                             w.dump);
        const soilcolumn::RichardsResult it =
            soilcolumn::solveRichards(cv, cell, water, input, delta, exchange ? &river : nullptr);
        w.richardsPasses += it.passes;
        if (it.passes > 100 && processNumber == 0) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                          static_cast<int>(currentDate.day), static_cast<int>(currentDate.month),
                          static_cast<int>(currentDate.hour), r, col, it.passes, it.change);
            convergenceLines_[r] += line;
        }
        // After the last Richards iteration nothing of the cell reads its temperatures: its
        // passes may wait for the row's batch when they start from nothing kept.
        heatHeld = heatOn && w.holdHeat && s == m && !h.warmProperties;
        if (heatHeld)
            holdCellHeat(r, col, type, theta, cv.q, macroAmount > 0 ? macro : nullptr, z, h, w);
        else if (heatOn)
            for (int i = 0; i < h.perWater; ++i)
                heatPass(r, col, type, theta, h, h.step, false, cv.q,
                         macroAmount > 0 ? macro : nullptr);
        if (dumpMode) checkDump(r, col, s, cv, heatOn ? &h : nullptr, w.dump);
        if (booking) bookRiverInfiltration(r, col, cv, n * m);
        if (exchange) {  // else the outputs take 0
            riverInSum += cv.cellRiverIn * cf;
            riverOutSum += cv.cellRiverOut * cf;
        }

        // Groundwater table and the water content of its unsaturated part.
        double interflowRate = 0;
        for (int k = 1; k <= g - 1; ++k) interflowRate += cv.lateral[k];
        const double oldLevel = distance + z[0];
        // The river terms of the groundwater layer: what it gives to and takes from the river.
        const double riverNet = (groundwaterActive ? cv.riverOut[g] : 0) - cv.riverIn[g];
        if (g == g0) {
            const double loss = cv.q[g - 1] + T[g] + E[g] + b + cv.lateral[g] + riverNet;
            if (loss > 0) tg = std::max(tg - loss * delta / d[g], fc[g]);
        } else if (g > g0) {
            tg = fc[g];
        } else {
            tg = cv.thetaStart[g] +
                 (cv.q[g] - cv.q[g - 1] - cv.lateral[g] - B[g] - riverNet) * delta / d[g];
        }
        double H;
        if (g == 1 && theta[1] > kSaturated * ts[1]) {
            H = z[0];
        } else {
            H = ts[g] - tg > 1e-4 ? z[g] + (theta[g] - tg) * d[g] / (ts[g] - tg) : z[g - 1];
            if (z[g] > H)
                H = z[g];
            else if (g >= 2)
                H = std::min(H, z[g - 1]);
        }
        distance = H - z[0];
        recharged.oldLayer = g0;
        recharged.newLayer = g;
        recharged.oldLevel = oldLevel;
        recharged.newLevel = H;
        recharged.riverIn = cv.cellRiverIn;
        recharged.riverOut = cv.cellRiverOut;
        recharged.baseflow = b;
        const double recharge = soilcolumn::groundwaterRecharge(recharged);

        // Infiltration excess, direct runoff and the pond.
        const double q0 = cv.q[0];
        double X;
        double infiltration = 0;
        if (q0 < 0) {
            X = (input + q0 + snowRate) * cf;
            infiltration = -q0 * cf;
        } else {
            X = (snowRate + input) * cf;
        }
        if (ponding) X -= *pond - macroAmount;
        X = std::max(0.0, X);
        double D = X / cf + F[0];
        if (tracers > 0) {
            soilcolumn::TracerWater tw;
            tw.n = L;
            tw.g = g;
            tw.dt = delta;
            tw.q = cv.q;
            tw.thetaNew = theta;
            tw.thetaStart = tracerStart;
            tw.thetaSat = ts;
            tw.z = z;
            tw.dz = d;
            tw.exchange = F;
            tw.riverIn = cv.riverIn;
            tw.riverOut = cv.riverOut;
            tw.lateral = cv.lateral;
            tw.baseflow = B;
            tw.surfaceRunoff = D;
            tw.interflow = interflowRate;
            tw.exfiltration = cv.cellRiverOut;
            tw.cellBaseflow = b;
            tw.groundwaterModel = groundwaterActive != 0;
            tw.aquiferThickness = aquiferThickness ? aquiferThickness[r][col] : 0;
            soilcolumn::TracerScaling scaling{0,
                                              w.tracerLayer(1),
                                              w.tracerLayer(2),
                                              w.tracerLayer(3),
                                              w.tracerLayer(4),
                                              w.tracerLayer(5),
                                              w.tracerLayer(6)};
            tracerTransportColumn(r, col, tw, scaling, w.tracerLayer(7), cv.riverConc, 1.0 / m,
                                  w.tracerOut.data());
            // What leaves the surface with the direct runoff; water the column pushes out
            // at the surface carries an evaporating tracer at its top layer's concentration.
            for (int k = 1; k <= tracers; ++k) {
                double& out = releaseSurfaceTracer(k, D > 0 ? D * tracerTable[k].max_conc * cf : 0,
                                                   D > 0 ? 1 : 0);
                if (tracerTable[k].evaporating && !ponding && F[0] > 0)
                    out = mixConcentrations(out, topConcentration(k), X, F[0] * cf);
                const Matrix silting = moduleTracers[k].siltingConcentration;
                if (silting && !surfaceStorage) {
                    if (tracerTable[k].evaporating)
                        out = mixConcentrations(silting[r][col], out, W, D * cf);
                    else
                        out += W * silting[r][col];
                }
            }
        }
        if (!surfaceStorage) D += W / cf;
        if (ponding) {
            const double maxPond = grids.maxPondingStorage[r][col];
            const double p = (F[0] + input + q0) * cf;
            // Water the column gives up into the pond carries the concentration its top
            // layer had; an evaporating tracer's pond value mixes it in (an empty lake
            // cell holds 0 there, which would otherwise pass into the lake).
            const double up = (F[0] + std::max(q0, 0.0)) * cf;
            if (up > 0)
                for (int k = 1; k <= tracers; ++k) {
                    if (!tracerTable[k].evaporating) continue;
                    double& v = soilTracers[k].stack[r][col][0];
                    v = mixConcentrations(v, topConcentration(k), (input + std::min(q0, 0.0)) * cf,
                                          up);
                }
            if (p > maxPond) {
                D = (p - maxPond) / cf;
                *pond = maxPond;
                X = 0;
                for (int k = 1; k <= tracers; ++k)
                    releaseSurfaceTracer(k, tracerTable[k].max_conc * D * cf, D * cf / p);
            } else {
                D = 0;
                *pond = p;
                for (int k = 1; k <= tracers; ++k) soilTracers[k].directRunoff[r][col] = 0;
            }
        } else if (q0 > 0) {
            for (int k = 1; k <= tracers; ++k)
                if (tracerTable[k].evaporating) {
                    double& out = soilTracers[k].directRunoff[r][col];
                    out = mixConcentrations(out, topConcentration(k), D * cf, q0 * cf);
                }
            D += q0;
        }

        // Root zone and the whole profile after the last water sub-step: nothing in the
        // cell reads them, so the earlier sub-steps' values would only be overwritten.
        if (s == m) {
            if (grids.rootZoneTheta) {
                const double sb1 = rootDepthMax > 0
                                       ? rootZoneMean(type, theta, rootDepthMax, w) / rootDepthMax
                                       : theta[1];
                grids.rootZoneTheta[r][col] = sb1;
                if (grids.meanThetaInRootZone)
                    grids.meanThetaInRootZone[r][col] = soil.getSuctionFromTheta(1, sb1);
            }
            if (step_.rootZoneWater)
                step_.rootZoneWater[r][col] =
                    1000 * profileWeights_[static_cast<size_t>(type)].mean(theta);
            if (step_.rootDepth) step_.rootDepth[r][col] = 1000 * rootDepthMax;
        }

        drainageSum += cv.drainageFlow * cf;
        directSum += D * cf;
        interflowSum += interflowRate * cf;
        for (int k = 1; k <= tracers && m > 1; ++k) {
            const bool evaporating = tracerTable[k].evaporating != 0;
            double* sums = w.runoffTracer.data() + 2 * k;
            sums[0] += soilTracers[k].directRunoff[r][col] * (evaporating ? D * cf : 1);
            sums[1] += soilTracers[k].interflow[r][col] * (evaporating ? interflowRate * cf : 1);
        }
        macroSum += macroAmount;
        rechargeSum += recharge;
        if (recharge > 0)
            percolationSum += recharge;
        else
            riseSum += -recharge;
        excessSum += X;
        infiltrationSum += infiltration;
        if (s == m && r == settings.controlRow && col == settings.controlCol) {
            for (int k = 0; k <= L; ++k) {
                controlEtr_[k] = cf * etr[k];
                controlInterflow_[k] = cf * cv.lateral[k];
            }
            controlInfiltration_ = -q0 * cf;
        }
    }

    w.uptakeWritten = uptakeWritten;
    w.exchangeWritten = exchangeWritten;
    grids.groundwaterLevel[r][col] = table;
    grids.groundwaterDistance[r][col] = distance;
    grids.thetaInGroundwaterLayer[r][col] = tg;

    // With several water sub-steps the runoff tracer grids describe all of them: the
    // mass they carried, or an evaporating tracer's flow-weighted concentration.
    for (int k = 1; k <= tracers && m > 1; ++k) {
        const double* sums = w.runoffTracer.data() + 2 * k;
        if (!tracerTable[k].evaporating) {
            soilTracers[k].directRunoff[r][col] = sums[0];
            soilTracers[k].interflow[r][col] = sums[1];
            continue;
        }
        if (directSum > 0) soilTracers[k].directRunoff[r][col] = sums[0] / directSum;
        soilTracers[k].interflow[r][col] = interflowSum > 0 ? sums[1] / interflowSum : 0;
    }

    // The cell's outputs of this call: nothing in the cell reads them before, so each is
    // stored once as 0 + its sum (the bits of adding the sum to a cleared value). The
    // stores keep their order: grids may share memory.
    if (w.outputRow != r) bindOutputRows(r, w);
    const SolverScratch::OutputRows& o = w.outputs;
    o.drainageFlow[col] = 0.0 + drainageSum;
    o.riverInfiltration[col] = 0.0 + (exchange ? riverInSum : 0.0);
    o.riverExfiltration[col] = 0.0 + (exchange ? riverOutSum : 0.0);
    o.directflow[col] = 0.0 + directSum;
    o.interflow[col] = 0.0 + interflowSum;
    o.macropore[col] = 0.0 + macroSum;
    for (int l = 0; l <= V; ++l) w.transpirationRows[static_cast<size_t>(l)][col] += R[l];
    o.recharge[col] = 0.0 + rechargeSum;
    o.percolation[col] = 0.0 + percolationSum;
    o.capillaryRise[col] = 0.0 + riseSum;
    o.realEvaporation[col] += evaporationSum;
    o.infiltrationExcess[col] = 0.0 + excessSum;
    o.totalInfiltration[col] = 0.0 + infiltrationSum;
    o.substeps[col] = m;

    const int g = table;
    if (inputs.storageCoefficient)
        inputs.storageCoefficient[r][col] = std::max(0.01, ts[g] - fc[g]);
    if (heatOn && !heatHeld) finishCellHeat(r, col, type, z, h);
    // The amounts actually taken over the water sub-steps.
    grids.baseflow[r][col] = baseflowTaken;
    if (!releaseNotTaken_.empty())
        releaseNotTaken_[static_cast<size_t>(r) * (ncols + 1) + col] =
            released * 60000 * timeInterval / n - baseflowTaken;
    if (grids.etrToEtp) {
        double real = 0, potential = 0;
        for (int l = 1; l <= V; ++l) {
            real += inputs.realTranspiration[l][r][col];
            potential += inputs.potentialTranspiration[l][r][col];
        }
        const bool dry = grids.soilMoistureHigh && grids.rootZoneTheta &&
                         grids.soilMoistureHigh[r][col] > grids.rootZoneTheta[r][col] && V > 0;
        grids.etrToEtp[r][col] = dry && potential > 0 ? real / potential : 1;
    }
}
