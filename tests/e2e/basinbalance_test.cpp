// The example basin's water balance over its whole run, read in process from the running
// model after every driver sub-step and every step: per subbasin and step, and per subbasin
// and for the basin over the run, precipitation = change of every storage (the
// groundwater's from its arrays) + evapotranspiration + runoff, with the water that a rule
// moves or adds on purpose booked as its own named term; then per subbasin and step the
// runoff through the overland flow's flow-time zones and linear storages into Qg, which the
// discharge routing takes; then per step and over the run the discharge routing, from its
// elements: the subbasins' Qg and the inflows = the outlets' flow + the abstractions + the
// change of the channels and reservoirs, with the translation's rules booked as their own
// terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "overland/surfrout.h"
#include "routing/abfluss.h"
#include "soil/gwflow.h"
#include "soil/unsatzon.h"
#include "support/inprocessrun.h"
#include "support/testsupport.h"
#include "tables/soiltypeentry.h"

namespace {

using testsupport::readFile;

// The terms of the balance, in mm summed over the cells of a subbasin.
enum Term {
    kPrecipitation,   // after the station correction
    kIrrigation,      // added to the precipitation of the irrigated cells
    kRedistribution,  // snow added by the deposition index (rain + snow - both above)
    kSlides,          // snow deposited by slides minus snow that slid off
    kOverland,        // overland flow from other subbasins
    kSnow,            // storages: the snow cover
    kInterception,    // the leaves
    kSoil,            // the soil columns and their ponds
    kSurface,         // water held on the soil surface (silting-up, overland flow)
    kEvapotranspiration,
    kDirectRunoff,  // handed to the subbasin runoff (delivered to the rivers)
    kInterflow,
    kExfiltration,  // groundwater above a river bed drained into the river (the baseflow)
    kInfiltration,  // river water taken into the soil
    // The groundwater below and beside the soil (its top layer is the soil's saturated part):
    kAquifer,         // storage change of the deeper layers (head change x storage coefficient)
    kPendingRelease,  // minus the top layer's release the soil gives in the next sub-step
    // Of that release, what the soil does not take (it gives only water above field
    // capacity from its groundwater layer down): the top layer moved it on from no store.
    kNotTaken,
    kLateral,     // groundwater flow from other subbasins
    kFixedHeads,  // what the fixed-head cells give (minus what they take)
    kFixedInflows,
    kRelaxation,  // what the head equations leave where the relaxation stops
    kLake,        // what the discharge routing put into the lake's ponds in the step
    // Between the land and the water on its surface, so not in the balance of both:
    kTakenIn,     // the surface water of the step's start, which the silting-up lets in
    kSoilRunoff,  // the soil's direct runoff, which the overland flow takes
    kTermCount
};
const char* const kTermNames[kTermCount] = {"precipitation",
                                            "irrigation",
                                            "snow redistribution",
                                            "snow slides",
                                            "overland inflow",
                                            "snow",
                                            "interception",
                                            "soil and ponds",
                                            "surface water",
                                            "evapotranspiration",
                                            "direct runoff",
                                            "interflow",
                                            "exfiltration into rivers",
                                            "river infiltration",
                                            "aquifer storage",
                                            "release pending",
                                            "release the soil did not take",
                                            "groundwater inflow",
                                            "fixed heads",
                                            "fixed inflows",
                                            "relaxation residual",
                                            "lake inflow minus release",
                                            "surface water taken in",
                                            "direct runoff of the soil"};

using Terms = std::array<double, kTermCount>;

// In minus stored minus out: zero when the water of the terms is booked.
double residual(const Terms& t) {
    const double in = t[kPrecipitation] + t[kIrrigation] + t[kRedistribution] + t[kSlides] +
                      t[kOverland] + t[kInfiltration] + t[kNotTaken] + t[kLateral] +
                      t[kFixedHeads] + t[kFixedInflows] + t[kRelaxation] + t[kLake];
    const double stored =
        t[kSnow] + t[kInterception] + t[kSoil] + t[kSurface] + t[kAquifer] + t[kPendingRelease];
    const double out = t[kEvapotranspiration] + t[kDirectRunoff] + t[kInterflow] + t[kExfiltration];
    return in - stored - out;
}

// The same for the land without the water on its surface: that water enters it with the
// silting-up's input, and the soil's direct runoff leaves it; no overland flow crosses.
double landResidual(const Terms& t) {
    Terms land = t;
    land[kPrecipitation] += t[kTakenIn];
    land[kOverland] = land[kSurface] = 0;
    land[kDirectRunoff] = t[kSoilRunoff];
    return residual(land);
}

// One line per term: its name and value.
template <size_t N>
std::string describeTerms(const std::array<double, N>& t, const char* const (&names)[N]) {
    std::string text;
    for (size_t k = 0; k < N; ++k) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-36s %.17g\n", names[k], t[k]);
        text += line;
    }
    return text;
}
std::string describe(const Terms& t) { return describeTerms(t, kTermNames); }

// The groundwater terms of one sub-step per subbasin, in mm summed over its cells, from the
// module's heads and face conductances: per cell and layer the storage change (head change
// x the storage coefficient its head equation uses) minus what the faces, the leakage and
// the fixed inflow bring in that equation is what the cell makes: what a fixed head gives,
// or elsewhere what the relaxation leaves when it stops. The top layer's storage change is
// its release, which the soil gives (booked from the rates as "release pending").
struct GroundwaterTerms {
    double aquifer = 0, lateral = 0, fixedHeads = 0, fixedInflows = 0, relaxation = 0;
    // The largest relaxation residual of a cell in heads, in units of maxerror_allowed: the
    // residual is the cell's head minus the head its equation gives with the final heads of
    // its neighbours, divided by the equation's weights (storage + conductance x dt / area).
    double worstRelaxation = 0;
};
void addGroundwaterSubStep(const gwflowclass& gw, std::map<int, GroundwaterTerms>& terms) {
    const double dt = 60 * gw.timeInterval / gw.subSteps, alpha = gw.settings.alpha;
    const int n = gw.settings.layers;
    auto zoneAt = [&](int r, int c) {
        return r >= 1 && r <= gw.nrows && c >= 1 && c <= gw.ncols && gw.zoneGrid[r][c] > 0
                   ? static_cast<int>(gw.zoneGrid[r][c])
                   : 0;
    };
    for (int j = 1; j <= n; ++j) {
        const gwflowclass::Layer& l = gw.layers[static_cast<size_t>(j)];
        const gwflowclass::Layer& top = gw.layers[1];
        for (int r = 1; r <= gw.nrows; ++r)
            for (int c = 1; c <= gw.ncols; ++c) {
                const int zone = zoneAt(r, c);
                if (zone == 0) continue;
                GroundwaterTerms& t = terms[zone];
                const double x = gw.cellSizeX ? gw.cellSizeX[r][c] : gw.cellsize;
                const double y = gw.cellSizeY ? gw.cellSizeY[r][c] : gw.cellsize;
                const double mm = 1000 / (x * y);
                double C = 0;
                // Inflow through the face to (rn, cn) over the sub-step, m3; the sum of the
                // weights (shape x conductance) goes to C.
                auto face = [&](int rn, int cn, double conductance, double shape) {
                    if (zoneAt(rn, cn) == 0) return 0.0;
                    const double q = shape * std::max(conductance, 0.0) *
                                     (alpha * (l.head[rn][cn] - l.head[r][c]) +
                                      (1 - alpha) * (l.headOld[rn][cn] - l.headOld[r][c])) *
                                     dt;
                    if (zoneAt(rn, cn) != zone) t.lateral += q * mm;
                    C += shape * std::max(conductance, 0.0);
                    return q;
                };
                double in = 0;
                if (r > 1) in += face(r - 1, c, l.ty[r - 1][c], x / y);
                in += face(r + 1, c, l.ty[r][c], x / y);
                in += face(r, c + 1, l.tx[r][c], y / x);
                if (c > 1) in += face(r, c - 1, l.tx[r][c - 1], y / x);
                double q = l.leakage[r][c];
                if (j > 1) q -= gw.layers[static_cast<size_t>(j - 1)].leakage[r][c];
                if (l.fixInflow[r][c] > gw.nodata) {
                    q += l.fixInflow[r][c];
                    t.fixedInflows += l.fixInflow[r][c] * dt * 1000;
                }
                in += q * x * y * dt;
                const double hOld = l.headOld[r][c];
                const double s = hOld >= l.upper[r][c] ? l.storage[r][c] : top.storage[r][c];
                const double stored = s * (l.head[r][c] - hOld) * x * y;
                if (j > 1) t.aquifer += stored * mm;
                const double made = (stored - in) * mm;
                if (l.fixHead[r][c] != gw.nodata) {
                    t.fixedHeads += made;
                } else {
                    t.relaxation += made;
                    const double weight = 1000 * (s + C * dt / (x * y));
                    if (!(weight > 0)) continue;
                    t.worstRelaxation = std::max(
                        t.worstRelaxation, std::fabs(made) / weight / gw.settings.maxerror_allowed);
                }
            }
    }
}

// The discharge routing after a step, read in process: per channel of every element its
// translation positions and per sub-channel the last position written, the outflows of the
// sub-intervals (the linear storage's state) and the flood-plain share; the channel's input
// per sub-interval; per element the reservoirs' volume.
struct ChannelState {
    std::vector<double> positions;
    std::vector<int> last;         // sub-channels 1 .. n
    std::vector<double> outflows;  // sub-channel k, sub-interval j at (k - 1) m + j - 1
    std::vector<double> share;     // sub-channels 1 .. n
    std::vector<double> input;     // sub-intervals 1 .. m at j - 1
};
struct RoutingState {
    std::vector<std::vector<ChannelState>> channels;  // [element][channel], both from 1
    std::vector<double> reservoirs;                   // [element], m3
    // [element]: what the step's routing added to its lakes, m3 (a lake starts the step
    // from the ponds of its cells).
    std::vector<double> lakes;
};

RoutingState routingState(const abflussmodellklasse& routing) {
    RoutingState state;
    state.channels.resize(routing.elements.size());
    state.reservoirs.assign(routing.elements.size(), 0.0);
    state.lakes.assign(routing.elements.size(), 0.0);
    for (size_t e = 1; e < routing.elements.size(); ++e) {
        const routingclass& el = *routing.elements[e];
        const int m = el.nsubint;
        state.channels[e].resize(static_cast<size_t>(el.channelCount()) + 1);
        for (int c = 1; c <= el.channelCount(); ++c) {
            ChannelState& s = state.channels[e][static_cast<size_t>(c)];
            const int i = el.flowIndex(c);
            const double* row = el.flows.row(0, i);
            s.positions.assign(row, row + el.flows.translation->length(i));
            const int n = el.subChannels(c);
            s.last.assign(static_cast<size_t>(n) + 1, 0);
            s.share.assign(static_cast<size_t>(n) + 1, 0.0);
            for (int k = 1; k <= n; ++k) {
                const routingclass::SubChannel& sub =
                    el.subChannelState[el.subChannelStart[static_cast<size_t>(c)] + k];
                s.last[static_cast<size_t>(k)] = sub.lastPosition;
                s.share[static_cast<size_t>(k)] = sub.qvzuq;
                for (int j = 1; j <= m; ++j)
                    s.outflows.push_back(
                        el.subOutflows[(el.subChannelStart[static_cast<size_t>(c)] + k) *
                                           static_cast<size_t>(m) +
                                       j - 1]);
            }
            for (int j = 1; j <= m; ++j) s.input.push_back(el.flows.sub(0, j, i));
        }
        for (int j = 1; j <= el.counts.nSP; ++j) {
            const SP_class& sp = *el.reservoirs[static_cast<size_t>(j)];
            if (sp.lakeFlag)
                state.lakes[e] += sp.state[0] - sp.lakeSums[0];
            else
                state.reservoirs[e] += sp.state[0];
        }
    }
    return state;
}

// The routing's terms of one step, m3: what enters (Qg of every subbasin over its area and
// the inflows), what leaves (the outlets' flow, the abstractions, what irrigation and river
// infiltration take from the channels and outlets), the change of the reservoirs (a lake's
// from the ponds of its cells at the start of the routing) and of the channels
// (water in transit in the translation positions not yet read, and the linear storages
// G / (1 - G) x per sub-interval, G the recession of channel and flood plain by the share),
// and what the rules add: a fall of the delay fills the gap to the new positions, a rise
// overwrites positions, a changed share moves the storage the outflows stand for, and the
// reservoir takes its inflow converted with its element's area and 16.6666667.
enum RoutingTerm {
    kRunoff,
    kInflows,
    kOutlets,
    kAbstractions,
    kTaken,
    kReservoirs,
    kTransit,
    kLinearStorages,
    kGapFill,
    kOverwrite,
    kShareChange,
    kConversion,
    kRoutingTermCount
};
const char* const kRoutingTermNames[kRoutingTermCount] = {"subbasin runoff",
                                                          "inflows",
                                                          "outlets",
                                                          "abstractions",
                                                          "taken by irrigation or infiltration",
                                                          "reservoirs",
                                                          "in transit",
                                                          "linear storages",
                                                          "gap fill on a fall",
                                                          "overwritten on a rise",
                                                          "flood-plain share change",
                                                          "reservoir inflow conversion"};
using RoutingTerms = std::array<double, kRoutingTermCount>;

double routingResidual(const RoutingTerms& t) {
    return t[kRunoff] + t[kInflows] + t[kGapFill] - t[kOverwrite] + t[kShareChange] +
           t[kConversion] - t[kOutlets] - t[kAbstractions] - t[kTaken] - t[kReservoirs] -
           t[kTransit] - t[kLinearStorages];
}

std::string describeRouting(const RoutingTerms& t) { return describeTerms(t, kRoutingTermNames); }

// The booking knows no merged tributaries, no abstraction from a reservoir or into an
// inflow and no element factor.
bool plainNetwork(const abflussmodellklasse& routing) {
    for (size_t e = 1; e < routing.elements.size(); ++e) {
        const routingclass& el = *routing.elements[e];
        const BlockCounts& n = el.counts;
        for (int a = 1; a <= n.nAL; ++a)
            if (el.abstractions[static_cast<size_t>(a)]->isInternal()) return false;
        if (n.nSUM > 0 || (n.nAL > 0 && n.nSP > 0) || el.elementFactor != 1) return false;
    }
    return true;
}

RoutingTerms routingStep(const abflussmodellklasse& routing, const RoutingState& before,
                         const RoutingState& after) {
    RoutingTerms t{};
    const double total = routing.abfrel[0][0];  // km2
    // Subbasins whose flow a channel carries, and the element outlets.
    std::vector<bool> carried(static_cast<size_t>(routing.zoneCount) + 1, false);
    std::vector<bool> outlet(carried.size(), false);
    for (size_t e = 1; e < routing.elements.size(); ++e) {
        const routingclass& el = *routing.elements[e];
        outlet[static_cast<size_t>(el.tgPosition)] = true;
        for (int c = 1; c <= el.counts.nOL; ++c)
            carried[static_cast<size_t>(el.flowIndex(c))] = true;
    }
    for (size_t e = 1; e < routing.elements.size(); ++e) {
        const routingclass& el = *routing.elements[e];
        const int m = el.nsubint, tg = el.tgPosition;
        const double elementArea = total * routing.abfrel[0][tg];
        double outletFlow = el.areaShare[0] * routing.Qg[0][tg];  // mm over the element
        t[kRunoff] += el.areaShare[0] * elementArea * routing.Qg[0][tg] * 1000;
        for (int c = 1; c <= el.channelCount(); ++c) {
            const ChannelState& s0 = before.channels[e][static_cast<size_t>(c)];
            const ChannelState& s1 = after.channels[e][static_cast<size_t>(c)];
            const int i = el.flowIndex(c);
            const bool inflow = el.isInflow(c);
            const double area = inflow ? el.area[static_cast<size_t>(c)]
                                       : total * routing.abfrel[0][i];  // km2 of the mm
            const double m3 = area * 1000 / m;  // one position or sub-interval
            if (inflow) t[kInflows] += routing.flows.at(0, i) * area * 1000;
            if (!inflow && !outlet[static_cast<size_t>(i)])
                t[kRunoff] += routing.Qg[0][i] * area * 1000;
            for (int j = 1; j <= m; ++j)
                t[kTaken] += (routing.flows.at(0, i) - s1.input[static_cast<size_t>(j - 1)]) * m3;
            const double kc = el.Kc[static_cast<size_t>(c)], kf = el.Kf[static_cast<size_t>(c)];
            auto recession = [&](double u) { return kc * (1 - u) + kf * u; };
            const int n = el.subChannels(c), L = el.translationLength(c);
            for (int k = n; k >= 1; --k) {
                const size_t K = static_cast<size_t>(k);
                auto inputOf = [&](int j) {
                    return k == n ? s1.input[static_cast<size_t>(j - 1)]
                                  : s1.outflows[K * m + static_cast<size_t>(j - 1)];
                };
                const int first = (k - 1) * L + 1, last0 = s0.last[K], last1 = s1.last[K];
                double transit = 0;
                for (int p = first + m; p <= last1; ++p) transit += s1.positions[p];
                for (int p = first + m; p <= last0; ++p) transit -= s0.positions[p];
                t[kTransit] += transit * m3;
                const int p0 = last1 + 1;
                for (int p = p0; p <= last0; ++p) t[kOverwrite] += s0.positions[p] * m3;
                if (p0 > last0 + 1) {
                    const double x = std::min(s0.positions[last0], inputOf(1));
                    t[kGapFill] += (p0 - 1 - last0) * x * m3;
                }
                const double gv = recession(s0.share[K]), gu = recession(s1.share[K]);
                for (int j = 1; j <= m; ++j) {
                    const size_t at = (K - 1) * m + static_cast<size_t>(j - 1);
                    const double y = s0.outflows[at], x = s1.outflows[at];
                    t[kLinearStorages] += (gu / (1 - gu) * x - gv / (1 - gv) * y) * m3;
                    t[kShareChange] += gv * y * (1 / (1 - gu) - 1 / (1 - gv)) * m3;
                }
            }
            // The channel's outflow into the outlet, mm over the element.
            for (int j = 1; j <= m; ++j) {
                const double o = s1.outflows[static_cast<size_t>(j - 1)];
                outletFlow +=
                    (inflow
                         ? o * el.area[static_cast<size_t>(c)] / el.elementArea * el.elementFactor
                         : el.areaShare[static_cast<size_t>(c)] / routing.abfrel[1][i] * o) /
                    m;
            }
        }
        // Irrigation takes its demand from the outlet's flow, down to none.
        if (routing.irrigation) {
            const zonerecord& demand = routing.irrigation[tg];
            const double irrigated =
                std::min(outletFlow, demand.rel / routing.abfrel[0][tg] * demand.sx);
            outletFlow -= irrigated;
            t[kTaken] += irrigated * elementArea * 1000;
        }
        const double abstraction = el.abstractionTotal;
        t[kAbstractions] += abstraction * elementArea * 1000;
        t[kReservoirs] += after.reservoirs[e] - before.reservoirs[e] + after.lakes[e];
        if (el.counts.nSP > 0)
            t[kConversion] += outletFlow * (el.elementArea / el.elementFactor * 16.6666667 * 60 -
                                            elementArea * 1000);
        if (!carried[static_cast<size_t>(tg)])
            t[kOutlets] += routing.flows.at(0, tg) * elementArea * 1000;
    }
    return t;
}

// The values of the running model's grid with that internal name.
const gridrecord& gridOf(const ModellApplication& app, const std::string& name) {
    const gridrecord* g = testsupport::findGrid(app.grids(), name);
    if (!g) throw std::runtime_error("the run has no grid " + name);
    return *g;
}

// The storages of every cell at one moment, mm, cell (r, c) at (r - 1) x columns + c - 1,
// and the groundwater's release rate (m/s) that the soil takes in the next sub-step.
struct Storages {
    std::vector<double> snow, interception, soil, surface, release;
};
Storages storagesOf(const ModellApplication& app) {
    const unsatzonmodellklasse& soil = *app.runModules().unsaturatedZone;
    const Matrix snow = gridOf(app, "snow_storage_total").data;
    const Matrix interception = gridOf(app, "interception_storage0").data;
    const Matrix3d theta = gridOf(app, "theta").stack;
    const Matrix pond = gridOf(app, "ponding_storage").data;
    const Matrix surface = gridOf(app, "SurfStorSiltingUp").data;
    const Matrix release = gridOf(app, "baseflow").data;
    Storages s;
    for (int r = 1; r <= soil.nrows; ++r)
        for (int c = 1; c <= soil.ncols; ++c) {
            double w = 0;
            if (soil.zoneGrid[r][c] > 0) {
                w = std::max(pond[r][c], 0.0);  // nodata: no pond
                const soiltypeentry& type =
                    soil.soilType(static_cast<int>(soil.grids.soilTypes[r][c]));
                for (int k = 1; k <= type.layerCount; ++k)
                    w += 1000 * theta[r][c][k] * type.thickness[static_cast<size_t>(k)];
            }
            s.snow.push_back(snow[r][c]);
            s.interception.push_back(interception[r][c]);
            s.soil.push_back(w);
            s.surface.push_back(surface[r][c]);
            s.release.push_back(release[r][c]);
        }
    return s;
}

// What the subbasins hand to the discharge routing after a step: the water in the overland
// flow's flow-time zones behind zone 1 and its linear storages (q e / (1 - e)), Qg and its
// baseflow part, mm of the subbasin.
struct Handed {
    double held = 0, qg = 0, baseflow = 0;
};

// One step of the run as booked in process: per subbasin the terms (the overland inflow
// left open), the water its cells held at the start plus their input (the scale of the
// tolerance) and whether some cell's land surface held water; the overland flow's clip,
// the groundwater terms, what the subbasins hand over and the discharge routing's terms.
struct BookedStep {
    ModelDate date;
    std::map<int, Terms> terms;
    std::map<int, double> content;
    std::map<int, bool> surfaceWater;
    double clipped = 0;
    std::map<int, GroundwaterTerms> groundwater;
    std::map<int, Handed> handed;
    bool routedToo = false;  // from the second step on
    RoutingTerms routed{};
};

std::string dateText(const ModelDate& d) {
    char text[48];
    std::snprintf(text, sizeof text, "%02ld.%02ld.%ld %02ld h", d.day, d.month, d.year, d.hour);
    return text;
}

// The example run with its own control file (two driver sub-steps) over its whole span:
// the balance per subbasin and step, and over the run. The fluxes the soil, the overland
// flow and the groundwater give in a driver sub-step are read after each one and summed;
// the storages and the fluxes of the step before the sub-steps are read after the step.
TEST(BasinBalance, ClosesPerSubbasinStepAndOverTheWholeRun) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path(), testsupport::ExampleSpan::whole);
    const std::string control = readFile(dir.file("basin.ctl"));
    // The example has no glaciers; its overland flow, silting-up, irrigation and groundwater
    // are on, so is the lake (reservoir 1 on the ponds of its cells).
    ASSERT_NE(control.find("[SurfaceRoutingModel]\n1"), std::string::npos);
    ASSERT_NE(control.find("\n2        driver sub-steps"), std::string::npos);
    std::vector<BookedStep> steps;
    BookedStep now;
    Storages before;
    double releaseToMm = 0, cellArea = 0;
    std::map<int, double> cellsOf;  // per subbasin
    RoutingState lastRouting;
    bool plain = true;
    // The ponds (mm, 0 where none) after the last sub-step: what the discharge routing then
    // changes in the lake's ponds is the lake's inflow minus its release.
    std::vector<double> pondsAfterSubSteps;
    const auto run = testsupport::runInProcess(
        dir.path(), "basin.ctl", [&](const ModellApplication& app, const ModelDate& d, int k) {
            const surfaceroutingclass& routing = *app.runModules().surfaceRouting;
            const gwflowclass& aquifers = *app.runModules().groundwater;
            const int rows = aquifers.nrows, cols = aquifers.ncols;
            auto zoneAt = [&](int r, int c) {
                return aquifers.zoneGrid[r][c] > 0 ? static_cast<int>(aquifers.zoneGrid[r][c]) : 0;
            };
            releaseToMm = 60000 * aquifers.timeInterval / aquifers.subSteps;
            cellArea = aquifers.cellsize * aquifers.cellsize;
            if (k == testsupport::kBeforeRun) {
                before = storagesOf(app);
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                        if (zoneAt(r, c) > 0) cellsOf[zoneAt(r, c)] += 1;
                return;
            }
            const Matrix ponds = gridOf(app, "ponding_storage").data;
            if (k >= 1) {
                addGroundwaterSubStep(aquifers, now.groundwater);
                now.clipped += routing.clippedWater();
                // The sub-step's runoff: what the overland flow delivered on river cells,
                // the interflow and the river exchange of the soil; what the soil did not
                // take of the release.
                const unsatzonmodellklasse& soil = *app.runModules().unsaturatedZone;
                const Matrix direct = gridOf(app, "directflow").data;
                const Matrix inter = gridOf(app, "interflow").data;
                const Matrix exfiltration = gridOf(app, "river_exfiltration").data;
                const Matrix infiltration = gridOf(app, "river_infiltration").data;
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) {
                        const int zone = zoneAt(r, c);
                        if (zone == 0) continue;
                        Terms& t = now.terms[zone];
                        t[kDirectRunoff] += direct[r][c];
                        t[kInterflow] += inter[r][c];
                        t[kExfiltration] += exfiltration[r][c];
                        t[kInfiltration] += infiltration[r][c];
                        t[kNotTaken] += soil.releaseNotTaken(r, c);
                    }
                if (k == aquifers.subSteps) {
                    pondsAfterSubSteps.clear();
                    for (int r = 1; r <= rows; ++r)
                        for (int c = 1; c <= cols; ++c)
                            pondsAfterSubSteps.push_back(std::max(ponds[r][c], 0.0));
                }
                return;
            }
            // After the step: its input and what left before the sub-steps, the storages,
            // the lake, the runoff handed over and the discharge routing.
            now.date = d;
            const Storages after = storagesOf(app);
            const Matrix precipitation = gridOf(app, "precipitation").data;
            const gridrecord* irrigation = testsupport::findGrid(app.grids(), "irrigation_amounts");
            const Matrix rain = gridOf(app, "rain_fraction").data;
            const Matrix snow = gridOf(app, "snow_fraction").data;
            const Matrix slidOff = gridOf(app, "input_mass").data;
            const Matrix deposited = gridOf(app, "deposition").data;
            const Matrix passedOn = gridOf(app, "mobile_mass").data;
            const Matrix et = gridOf(app, "real_transpiration0").data;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    const int zone = zoneAt(r, c);
                    if (zone == 0) continue;
                    const size_t i = static_cast<size_t>(r - 1) * cols + c - 1;
                    Terms& t = now.terms[zone];
                    // The irrigation adds its amount to the precipitation grid.
                    const double a = irrigation ? irrigation->data[r][c] : 0;
                    const double p = precipitation[r][c] - a;
                    t[kPrecipitation] += p;
                    t[kIrrigation] += a;
                    t[kRedistribution] += rain[r][c] + snow[r][c] - p - a;
                    t[kSlides] += deposited[r][c] + passedOn[r][c] - slidOff[r][c];
                    t[kSnow] += after.snow[i] - before.snow[i];
                    t[kInterception] += after.interception[i] - before.interception[i];
                    t[kSoil] += after.soil[i] - before.soil[i];
                    t[kSurface] += after.surface[i] - before.surface[i];
                    t[kTakenIn] += before.surface[i];
                    t[kEvapotranspiration] += et[r][c];
                    t[kPendingRelease] -= (after.release[i] - before.release[i]) * releaseToMm;
                    t[kLake] += std::max(ponds[r][c], 0.0) - pondsAfterSubSteps[i];
                    now.content[zone] += before.snow[i] + before.interception[i] + before.soil[i] +
                                         before.surface[i] + p + a;
                    // Surface water moves to the eight neighbours, and a river cell takes
                    // what reaches it without holding it: so the subbasins of the
                    // neighbours may receive it too.
                    if (before.surface[i] > 0 || after.surface[i] > 0)
                        for (int dr = -1; dr <= 1; ++dr)
                            for (int dc = -1; dc <= 1; ++dc)
                                if (r + dr >= 1 && r + dr <= rows && c + dc >= 1 &&
                                    c + dc <= cols && zoneAt(r + dr, c + dc) > 0)
                                    now.surfaceWater[zoneAt(r + dr, c + dc)] = true;
                }
            // The soil's direct runoff, from its flow-time zone 1, which takes the whole
            // subbasin when the overland flow routes the runoff: it sums every sub-step's
            // value times the number of sub-steps.
            const unsatzonmodellklasse& soil = *app.runModules().unsaturatedZone;
            for (auto& [zone, t] : now.terms)
                t[kSoilRunoff] =
                    soil.zoneFZT_QD[0][static_cast<size_t>(zone)][1].sx / soil.subSteps;
            for (const auto& [zone, g] : now.groundwater) {
                Terms& t = now.terms[zone];
                t[kAquifer] = g.aquifer;
                t[kLateral] = g.lateral;
                t[kFixedHeads] = g.fixedHeads;
                t[kFixedInflows] = g.fixedInflows;
                t[kRelaxation] = g.relaxation;
            }
            for (int s = 1; s <= 3; ++s) {
                Handed& h = now.handed[s];
                for (const auto* zones : {&routing.zoneFZT_QD, &routing.zoneFZT_QI}) {
                    const std::vector<zonerecord>& z = (*zones)[0][static_cast<size_t>(s)];
                    for (size_t j = 2; j < z.size(); ++j) h.held += z[j].sx / z[1].RelCellSum;
                }
                const double ed = std::exp(-routing.timeInterval / routing.kelsqd[s]);
                const double ei = std::exp(-routing.timeInterval / routing.kelsqi[s]);
                h.held +=
                    routing.QDd.rows[0][s] * ed / (1 - ed) + routing.QIi.rows[0][s] * ei / (1 - ei);
                h.qg = routing.Qg.rows[0][s];
                h.baseflow = routing.QBb[0][s];
            }
            const abflussmodellklasse& network = *app.runModules().routing;
            plain = plain && plainNetwork(network);
            RoutingState state = routingState(network);
            if (!lastRouting.channels.empty()) {
                now.routedToo = true;
                now.routed = routingStep(network, lastRouting, state);
            }
            lastRouting = std::move(state);
            steps.push_back(std::move(now));
            now = BookedStep{};
            before = after;
        });
    ASSERT_EQ(run.code, 0) << run.console;
    ASSERT_TRUE(plain);
    // 5 February to 17 March 2024: 42 days of 24 hourly steps.
    ASSERT_EQ(steps.size(), 42u * 24);

    std::map<int, Terms> overRun{};  // per subbasin
    std::map<int, double> seen;      // largest flows of the run, by term
    RoutingTerms routedRun{}, routedSeen{};
    double clipTotal = 0, qgSeen = 0, worstRelaxation = 0;
    std::map<int, Handed> last;  // nothing is held before the first step
    for (BookedStep& step : steps) {
        const std::string when = dateText(step.date);
        for (const auto& [zone, g] : step.groundwater)
            worstRelaxation = std::max(worstRelaxation, g.worstRelaxation);
        // The land of a subbasin closes without its surface water. The overland flow
        // crosses subbasin boundaries: what a subbasin's other terms leave is its overland
        // inflow, which is 0 where no water lay on the surface and adds up to the overland
        // flow's clip over the basin.
        double exchanged = 0, basinContent = 0;
        for (auto& [zone, t] : step.terms) {
            ASSERT_NEAR(landResidual(t), 0, 1e-9 * step.content[zone])
                << "the land of subbasin " << zone << ", " << when << "\n"
                << describe(t);
            t[kOverland] = -residual(t);
            exchanged += t[kOverland];
            basinContent += step.content[zone];
            if (!step.surfaceWater[zone]) {
                ASSERT_NEAR(t[kOverland], 0, 1e-9 * step.content[zone])
                    << "subbasin " << zone << ", " << when << "\n"
                    << describe(t);
            }
        }
        clipTotal += step.clipped;
        ASSERT_NEAR(exchanged, step.clipped, 1e-9 * basinContent) << when;
        // Per subbasin the runoff the cells formed (mm of the subbasin) = change of the
        // zones and storages + Qg, whose baseflow is 0 for a subbasin whose cells took
        // water into the saturated part ("baseflow pushed in").
        double handedOver = 0;  // m3
        for (const auto& [zone, t] : step.terms) {
            const Handed& h = step.handed[zone];
            const double cells = cellsOf[zone];
            const double formed = (t[kDirectRunoff] + t[kInterflow] + t[kExfiltration]) / cells;
            const double pushedIn = h.baseflow - t[kExfiltration] / cells;
            ASSERT_NEAR(formed, h.held - last[zone].held + h.qg - pushedIn,
                        1e-9 * (last[zone].held + formed))
                << "subbasin " << zone << ", " << when << ": held " << last[zone].held << " -> "
                << h.held << ", Qg " << h.qg;
            qgSeen = std::max(qgSeen, h.qg);
            handedOver += h.qg * cells * cellArea / 1000;
        }
        last = step.handed;
        // The discharge routing takes the subbasins' Qg over their areas and passes it
        // with the inflows to the outlet, the abstractions, the channels and reservoirs.
        if (step.routedToo) {
            const RoutingTerms& r = step.routed;
            double size = 0;
            for (double v : r) size += std::fabs(v);
            ASSERT_NEAR(r[kRunoff], handedOver, 1e-12 * handedOver) << when;
            ASSERT_NEAR(routingResidual(r), 0, 1e-9 * size) << when << "\n" << describeRouting(r);
            for (int k = 0; k < kRoutingTermCount; ++k) {
                routedRun[k] += r[k];
                routedSeen[k] = std::max(routedSeen[k], std::fabs(r[k]));
            }
        }
        for (const auto& [zone, t] : step.terms)
            for (int k = 0; k < kTermCount; ++k) {
                overRun[zone][k] += t[k];
                seen[k] = std::max(seen[k], std::fabs(t[k]));
            }
    }

    Terms basin{};
    for (const auto& [zone, t] : overRun) {
        EXPECT_GT(t[kPrecipitation], 0) << zone;
        EXPECT_NEAR(residual(t), 0, 1e-9 * t[kPrecipitation])
            << "subbasin " << zone << " over the run\n"
            << describe(t);
        for (int k = 0; k < kTermCount; ++k) basin[k] += t[k];
    }
    EXPECT_NEAR(residual(basin), 0, 1e-9 * basin[kPrecipitation]) << describe(basin);
    // Slides and the overland flow move water between subbasins: none leaves the basin, and
    // the overland flow adds only its clip.
    EXPECT_NEAR(basin[kSlides], 0, 1e-12 * basin[kPrecipitation]);
    EXPECT_NEAR(basin[kOverland], clipTotal, 1e-9 * basin[kPrecipitation]) << describe(basin);
    EXPECT_NEAR(basin[kLateral], 0, 1e-12 * basin[kPrecipitation]);
    // The relaxation stops once no sweep moves a head by more than maxerror_allowed (a
    // confined cell's change counts a fifth): a cell's last update leaves it within 5 x that
    // of its equation's head (the adaptive factor is at most 2), and its neighbours' later
    // updates (at most 2 x 5 x that, their weights summing to at most 1) move that head by
    // up to 10 x that more.
    EXPECT_LE(worstRelaxation, 15);
    EXPECT_NEAR(routingResidual(routedRun), 0, 1e-9 * routedRun[kRunoff])
        << describeRouting(routedRun);
    // The run exercises the terms it books; the routing's overwrites and the irrigation
    // taken at the outlet occur while the reservoir fills and releases. Its falls are too
    // slow for a gap fill, which the channel routing's own tests book.
    for (RoutingTerm k : {kInflows, kOutlets, kAbstractions, kTaken, kReservoirs, kTransit,
                          kLinearStorages, kOverwrite})
        EXPECT_GT(routedSeen[k], 0) << kRoutingTermNames[k];
    for (Term k : {kIrrigation, kRedistribution, kSlides, kSnow, kSurface, kEvapotranspiration,
                   kDirectRunoff, kInterflow, kExfiltration, kAquifer, kPendingRelease, kNotTaken,
                   kLateral, kFixedHeads, kRelaxation, kLake, kOverland, kTakenIn, kSoilRunoff})
        EXPECT_GT(seen[k], 0) << kTermNames[k];
    EXPECT_GT(qgSeen, 0);
}

}  // namespace
