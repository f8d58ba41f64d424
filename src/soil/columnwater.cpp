// Heads, fluxes, corrections and contents of one soil column and their iteration.
#include "soil/columnwater.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/vecmath.h"
#include "soil/riverexchange.h"
#include "tables/soiltypeentry.h"

namespace soilcolumn {

namespace {

constexpr double kHeadTolerance = 0.001;  // m
constexpr int kBisections = 51;
// Margin of the heads' overshoot over the tolerance that rounding cannot bridge.
constexpr double kOvershootMargin = 1e-6;  // m
constexpr double kLastHalving = 0x1p-51;   // 2^-kBisections
static_assert(kBisections == 51);
// Fluxes above this stay normal numbers through all halvings.
constexpr double kSmallestHalvedFlux = 1e-280;  // m/s
// Below this, fluxes and their halvings stay finite.
constexpr double kLargestHalvedFlux = 0x1p1000;  // m/s

// What the pass reads of a view's optional parts. A plain view (no clay layer, with the
// flags of shared tables, the bisection ends and the face hints, as the model's columns
// are) has copies of the iteration of its own, without the tests for them: one for views
// whose layers are all liquid, one for views with liquid fractions (kLiquid), as the
// model's columns have where the heat module runs.
template <bool kPlain, bool kLiquid = false>
struct Parts {
    static constexpr bool plain = kPlain;
    static double liquid(const ColumnView& c, int j) {
        if constexpr (kPlain && kLiquid)
            return c.liquid[j];
        else if constexpr (kPlain)
            return 1.0;
        else
            return c.liquid ? c.liquid[j] : 1.0;
    }
    static bool sameTablesBelow(const ColumnView& c, int j) {
        if constexpr (kPlain)
            return c.sameTablesBelow[j];
        else
            return c.sameTablesBelow && c.sameTablesBelow[j];
    }
    static int clay(const ColumnView& c) {
        if constexpr (kPlain)
            return 0;
        else
            return c.clay;
    }
    static double* bisectionEnd(ColumnView& c, int j) {
        if constexpr (kPlain)
            return &c.bisectionEnd[j];
        else
            return c.bisectionEnd ? &c.bisectionEnd[j] : nullptr;
    }
    static bool faceHints(const ColumnView& c) {
        if constexpr (kPlain)
            return true;
        else
            return c.faceUpperHint && c.faceLowerHint;
    }
};
using AnyParts = Parts<false>;
using PlainParts = Parts<true>;
using LiquidParts = Parts<true, true>;

bool isPlain(const ColumnView& c) {
    return c.clay <= 0 && c.sameTablesBelow && c.bisectionEnd && c.faceUpperHint && c.faceLowerHint;
}

bool exchanges(const ColumnView& c, int j) { return c.riverIn[j] > 0 || c.riverOut[j] > 0; }

// The thicknesses and middles of the two layers of face j. The lower layer's are the
// upper ones of face j + 1, so that the face loop computes each once.
struct FaceGeometry {
    double tj, tk, midJ, midK;
};

FaceGeometry geometryOf(const ColumnView& c, int j) {
    return {c.z[j - 1] - c.z[j], c.z[j] - c.z[j + 1], (c.z[j - 1] + c.z[j]) / 2,
            (c.z[j] + c.z[j + 1]) / 2};
}

// What the limiter of one face hands to the next: the lower layer's predicted content
// and, where known, its predicted head.
struct FaceCarry {
    bool known = false;
    bool headKnown = false;
    double content = 0;
    double head = 0;
};

// Inlined into the face loop: most faces return after one head lookup, so the call's own
// cost is a large share of theirs.
template <class P>
[[gnu::always_inline]] inline double limitFace(ColumnView& c, int j, const FaceGeometry& geometry,
                                               double qUpper, double qj, double qLower, double dt,
                                               FaceCarry& carry);

// The deepest layers of a pass's heads, faces, corrections and update; -1: found when the
// pass gets there (the river exchange and the corrections may change I and X).
struct Depths {
    int heads = -1, faces = -1, corrected = -1, updated = -1;
};

// Each depth of `known`, or found now where it is not known.
int headsDepth(const ColumnView& c, const WaterCell& cell, const Depths& known) {
    return known.heads >= 0 ? known.heads
                            : std::min(visitedDepth(c, std::max(cell.g, c.p)) + 2, c.n - 1);
}
int facesDepth(const ColumnView& c, const WaterCell& cell, const Depths& known) {
    return known.faces >= 0 ? known.faces
                            : std::min(visitedDepth(c, std::max(cell.g + 1, c.p)), c.n - 1);
}
int correctedDepth(const ColumnView& c, const WaterCell& cell, const Depths& known) {
    return known.corrected >= 0 ? known.corrected
                                : std::min(visitedDepth(c, std::max(cell.g + 3, c.p)) + 2, c.n);
}
int updatedDepth(const ColumnView& c, const WaterCell& cell, const Depths& known) {
    return known.updated >= 0 ? known.updated
                              : std::min(visitedDepth(c, std::max(cell.g, c.p)) + 2, c.n);
}

// The pass's operations are inlined into every copy of the iteration: the compiler does
// not always do so by itself, and a call would run the plain form inside the wide ones.
template <class P>
[[gnu::always_inline]] inline void headsOf(ColumnView& c, const WaterCell& cell, int iterationFlag,
                                           const Depths& depths);

// limitFluxes for the view's parts P.
template <class P>
[[gnu::always_inline]] inline void limitFacesOf(ColumnView& c, int faces, double dt);

}  // namespace

int visitedDepth(const ColumnView& c, int start) {
    int s = std::min(std::max(start, 1), c.n);
    if (c.riverClear) return s;
    while (s < c.n && exchanges(c, s + 1)) ++s;
    return s;
}

void computeHydraulicHeads(ColumnView& c, const WaterCell& cell, int iterationFlag) {
    headsOf<AnyParts>(c, cell, iterationFlag, Depths{});
}

namespace {

// Without the groundwater model nothing changes I and X during the iteration, so that the
// depths stay those at its start.
Depths depthsOf(const ColumnView& c, const WaterCell& cell, const WaterSettings& s) {
    if (s.groundwaterModel) return {};
    const Depths none;
    return {headsDepth(c, cell, none), facesDepth(c, cell, none), correctedDepth(c, cell, none),
            updatedDepth(c, cell, none)};
}

template <class P>
[[gnu::always_inline]] inline void headsOf(ColumnView& c, const WaterCell& cell, int iterationFlag,
                                           const Depths& depths) {
    const soiltypeentry& soil = *c.soil;
    const int last = headsDepth(c, cell, depths);
    const double table = c.z[0] + cell.gwDistance;
    // One loop for the first pass, which also finds the suctions at the start, one for the
    // others.
    auto heads = [&]<bool kFirst>() {
        for (int j = 1; j <= last; ++j) {
            const double f = P::liquid(c, j);
            const soilhydraulics::RetentionTables& retention = soil.retentionTables(j);
            const double meanContent = c.thetaMean[j] * f;
            double psiMean;
            if constexpr (kFirst) {
                const double startContent = c.thetaStart[j] * f;
                c.psiStart[j] = suctionNear(retention, startContent, c.suctionHint[j]);
                // The first mean is usually the start itself.
                psiMean = std::bit_cast<std::uint64_t>(meanContent) ==
                                  std::bit_cast<std::uint64_t>(startContent)
                              ? c.psiStart[j]
                              : suctionNear(retention, meanContent, c.suctionHint[j]);
            } else {
                psiMean = suctionNear(retention, meanContent, c.suctionHint[j]);
            }
            const double psi = (psiMean + c.psiStart[j]) / 2;
            c.meanSuction = psi;
            const double middle = (c.z[j - 1] + c.z[j]) / 2;
            c.head[j] = middle - psi;
            if (j == cell.g && c.z[j] <= table && table <= c.z[j - 1]) c.head[j] = table;
            if (j > cell.g && c.head[cell.g] > middle) c.head[j] = c.head[cell.g];
        }
    };
    if (iterationFlag == 0)
        heads.template operator()<true>();
    else
        heads.template operator()<false>();
}

// The saturated conductivities after the permafrost rule and the water input it admits;
// both stay the same over the passes of one internal step.
double applyPermafrost(ColumnView& c, const WaterCell& cell, const WaterSettings& s, double input) {
    const double* ksat = c.soil->getKsat();
    double depth = 0;
    const bool thawed = s.permafrost && cell.thawDepth > s.nodata;
    for (int j = 1; j <= c.n; ++j) {
        depth += c.dz[j];
        c.ksatUsed[j] = (thawed && depth > cell.thawDepth) ? s.reducedKsat : ksat[j];
    }
    if (thawed && c.n >= 1 && c.dz[1] > cell.thawDepth && std::fabs(input) > s.reducedKsat)
        input = std::copysign(s.reducedKsat, input);
    return input;
}

// computeConductivitiesAndFluxes after applyPermafrost; input as that returned.
template <class P>
[[gnu::always_inline]] inline void fluxesOfPermafrostColumn(ColumnView& c, const WaterCell& cell,
                                                            const WaterSettings& s, double input,
                                                            double dt, RiverCell* river,
                                                            const Depths& depths);

}  // namespace

void computeConductivitiesAndFluxes(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                                    double input, double dt, RiverCell* river) {
    fluxesOfPermafrostColumn<AnyParts>(c, cell, s, applyPermafrost(c, cell, s, input), dt, river,
                                       Depths{});
}

namespace {

template <class P>
[[gnu::always_inline]] inline void fluxesOfPermafrostColumn(ColumnView& c, const WaterCell& cell,
                                                            const WaterSettings& s, double input,
                                                            double dt, RiverCell* river,
                                                            const Depths& depths) {
    const soiltypeentry& soil = *c.soil;
    c.q[0] = -input;
    c.drainageFlow = 0;

    if (s.groundwaterModel && river) riverExchange(c, cell, s, *river, dt);
    const int faces = facesDepth(c, cell, depths);
    const double maxratio = soil.maxratio;
    // Locals, so that the stores into q and L do not reload the arrays.
    const double* k = c.ksatUsed;
    const double* dz = c.dz;
    const double* start = c.thetaStart;
    const double* mean = c.thetaMean;
    const double* head = c.head;
    const double* z = c.z;
    double* q = c.q;
    double* lateral = c.lateral;
    const int g = cell.g;

    // The lower layer's conductivity of face j, looked up in table j, is the upper one
    // of face j + 1 when the two layers' tables are the same.
    double carried = 0;
    bool haveCarried = false;
    // A plain view looks up every layer's own conductivity first, in a loop of independent
    // lookups (the layer's table at its content, as its upper face and, where the tables
    // are the same, the face above take it), into the predicted contents, which the
    // corrections fill only later.
    constexpr bool kOwnFirst = P::plain;
    double* own = c.predicted;
    // One face. The loops below run it for the faces above the groundwater layer (kAbove:
    // the larger conductivity), that layer's upper and lower faces (kAtTable: the harmonic
    // mean) and the faces below (kBelow: the saturated conductivity, no L), so that the
    // face itself no longer tests j against g.
    enum Reach { kAbove, kAtTable, kBelow };
    auto face = [&]<Reach kReach>(int j) {
        double kFace;
        const int clay = P::clay(c);
        if (clay > 0 && (j == clay || j + 1 == clay)) {
            kFace = s.clayKsat *
                    relativeConductivity(soil, j, (start[clay] + mean[clay]) / 2, P::liquid(c, j));
            haveCarried = false;
        } else if constexpr (kReach == kBelow) {
            kFace = k[j];
            haveCarried = false;
        } else {
            const soilhydraulics::RetentionTables& table = soil.retentionTables(j);
            double ka, kb;
            if constexpr (kOwnFirst) {
                ka = own[j];
                kb = P::sameTablesBelow(c, j)
                         ? own[j + 1]
                         : conductivityNear(table, (start[j + 1] + mean[j + 1]) / 2,
                                            P::liquid(c, j + 1), c.lowerConductivityHint[j]);
            } else {
                ka = haveCarried ? carried
                                 : conductivityNear(table, (start[j] + mean[j]) / 2,
                                                    P::liquid(c, j), c.conductivityHint[j]);
                kb = conductivityNear(table, (start[j + 1] + mean[j + 1]) / 2, P::liquid(c, j + 1),
                                      c.lowerConductivityHint[j]);
                carried = kb;
                haveCarried = P::sameTablesBelow(c, j);
            }
            if (ka > maxratio * kb)
                kb = ka / maxratio;
            else if (kb > maxratio * ka)
                ka = kb / maxratio;
            // Rarely either is 0: one test for both.
            if (ka == 0 || kb == 0) {
                if (ka == 0) ka = kb;
                if (kb == 0) kb = ka;
            }
            const double a = ka * k[j];
            const double b = kb * k[j + 1];
            if constexpr (kReach == kAtTable) {
                const double den = b * dz[j] + a * dz[j + 1];
                kFace = den == 0 ? 0.0 : a * b * (dz[j] + dz[j + 1]) / den;
            } else {
                kFace = std::max(a, b);
            }
        }
        q[j] = darcyFlux(kFace, head[j], head[j + 1], dz[j], dz[j + 1]);

        // Interflow leaves a layer over a less conductive one, drainage the drained
        // layer; without either L_j is 0 and its conductivity is not needed.
        lateral[j] = 0;
        if constexpr (kReach == kBelow) return;
        const bool interflow = k[j] > k[j + 1];
        const bool drained = s.drainage && j == cell.drainageLevel;
        if ((kReach == kAbove || j < g) && (interflow || drained) &&
            z[j] - head[j] < kFieldCapacitySuction) {
            const double fc = c.fieldCapacity ? c.fieldCapacity[j] : fieldCapacityOf(c, j);
            const double available = std::max(0.0, (mean[j] - fc) * dz[j] / dt);
            const double kr = conductivityNear(soil.retentionTables(j), mean[j], P::liquid(c, j),
                                               c.meanConductivityHint[j]);
            double l = 0;
            if (interflow)
                l = kr * k[j] * dz[j] * cell.drainageDensity * std::min(1.0, cell.tanBeta);
            if (drained) {
                const double dist = cell.drainageDistance;
                c.drainageFlow =
                    std::min(available, 2 * kr * k[j] * dz[j] * s.cellsize / (dist * dist));
                l += c.drainageFlow;
            }
            lateral[j] = std::min(l, available);
        }
    };
    const int aboveEnd = std::min(faces, g - 2), tableEnd = std::min(faces, g);
    if constexpr (kOwnFirst)
        for (int l = 1; l <= tableEnd + 1; ++l)
            own[l] = conductivityNear(soil.retentionTables(l), (start[l] + mean[l]) / 2,
                                      P::liquid(c, l), c.conductivityHint[l]);
    int j = 1;
    for (; j <= aboveEnd; ++j) face.template operator()<kAbove>(j);
    for (; j <= tableEnd; ++j) face.template operator()<kAtTable>(j);
    for (; j <= faces; ++j) face.template operator()<kBelow>(j);
    limitFacesOf<P>(c, faces, dt);
}

template <class P>
[[gnu::always_inline]] inline void limitFacesOf(ColumnView& c, int faces, double dt) {
    FaceCarry carry;
    double* q = c.q;
    const double* z = c.z;
    FaceGeometry geometry{0, z[0] - z[1], 0, (z[0] + z[1]) / 2};
    for (int j = 1; j <= faces; ++j) {
        geometry = {geometry.tk, z[j] - z[j + 1], geometry.midK, (z[j] + z[j + 1]) / 2};
        q[j] = limitFace<P>(c, j, geometry, q[j - 1], q[j], q[j + 1], dt, carry);
    }
}

}  // namespace

void limitFluxes(ColumnView& c, int faces, double dt) { limitFacesOf<AnyParts>(c, faces, dt); }

double limitInterlayerFlux(ColumnView& c, int j, double qUpper, double qj, double qLower,
                           double dt) {
    FaceCarry none;
    return limitFace<AnyParts>(c, j, geometryOf(c, j), qUpper, qj, qLower, dt, none);
}

namespace {

template <class P>
inline double limitFace(ColumnView& c, int j, const FaceGeometry& geometry, double qUpper,
                        double qj, double qLower, double dt, FaceCarry& carry) {
    const soiltypeentry& soil = *c.soil;
    const double tj = geometry.tj, tk = geometry.tk, midJ = geometry.midJ, midK = geometry.midK;
    // Locals, so that the loop below keeps them in registers; L_j is written back on return.
    const double startJ = c.thetaStart[j], startK = c.thetaStart[j + 1];
    double lj = c.lateral[j];
    const double lk = c.lateral[j + 1];
    auto upperContent = [&](double flux) { return (flux - lj - qUpper) * dt / tj + startJ; };
    auto lowerContent = [&](double flux) { return (qLower - lk - flux) * dt / tk + startK; };

    double upperNow = carry.known ? carry.content : upperContent(qj);
    bool headKnown = carry.known && carry.headKnown;
    if (upperNow > c.thetaSat[j] && qj > 0) {
        const double r = std::fabs((c.thetaSat[j] - startJ) * tj / dt) / qj;
        qj = r < 1 ? r * qj : 0.0;
        upperNow = upperContent(qj);
        headKnown = false;
    }
    const double hj = c.head[j], hk = c.head[j + 1];
    auto overshoots = [&](double hUp, double hDown) {
        return (hj > hk && hDown > hUp + kHeadTolerance) ||
               (hj < hk && hDown < hUp - kHeadTolerance);
    };
    // Both predicted heads use layer j's table.
    const soilhydraulics::RetentionTables& table = soil.retentionTables(j);
    // The intervals where the face's last limiting ended lie nearer its contents now than
    // those of the layers' mean contents.
    const bool keptHints = P::faceHints(c);
    int hintUp = keptHints ? c.faceUpperHint[j] : c.suctionHint[j];
    int hintDown = keptHints ? c.faceLowerHint[j] : c.suctionHint[j + 1];
    double hUp = headKnown ? carry.head : midJ - suctionNear(table, upperNow, hintUp);
    double lowerNow = lowerContent(qj);
    double hDown = midK - suctionNear(table, lowerNow, hintDown);
    // Layer j + 1's content and head at the returned flux, for the next face: the same
    // fluxes and L_{j+1} give its upper content there, and where the two layers' tables
    // are the same (W is T's copy, S the suctions of every table) its upper head too.
    const bool sameBelow = P::sameTablesBelow(c, j);
    auto pass = [&](double flux) {
        if (keptHints) {
            c.faceUpperHint[j] = hintUp;
            c.faceLowerHint[j] = hintDown;
        }
        carry.known = true;
        carry.content = lowerNow;
        carry.headKnown = sameBelow;
        carry.head = hDown;
        return flux;
    };
    if (!overshoots(hUp, hDown)) return pass(qj);

    auto clearlyOvershoots = [&](double up, double down) {
        return (hj > hk && down - up > kHeadTolerance + kOvershootMargin) ||
               (hj < hk && up - down > kHeadTolerance + kOvershootMargin);
    };
    const double q0 = qj, l0 = lj;
    double* end = P::bisectionEnd(c, j);
    // The end of this face's last bisection (the previous pass's, where the heads have
    // moved little) as a guess: the halvings towards it are replayed without lookups.
    // Where the two contents move in opposite directions with t (q_j - L_j and q_j of one
    // sign) and the halvings visit t exactly (fluxes far from underflow, at most
    // kGuessedHalvings halvings, no cancellation in q_j - L_j), the heads' difference is
    // monotonic in t up to rounding far below kOvershootMargin. Then, when the lowest
    // halving above the guess overshoots clearly and the highest below it falls clearly
    // short, every halving above overshoots and every one below falls short (and no pair
    // of heads that would bound an overshoot around the guess exists), so the bisection
    // takes the guessed path down to the guess. Where the guess meets the tolerance, it
    // ends there; where it does not, the bisection goes on from the guess, its state after
    // that halving in resume. Like the decision for bisections that overshoot throughout,
    // below, it only ever gives the plain bisection's outcome, so it goes first: it
    // decides most bisections.
    struct Resume {
        bool at = false;
        int next = 0;
        double flux = 0, lateral = 0, t = 0, step = 0;
        bool overshooting = false;
    } resume;
    bool failedGuess = false;
    if (end && *end > 0 && tj > 0 && tk > 0 && dt > 0 && std::fabs(q0) > kSmallestHalvedFlux &&
        std::fabs(q0) < kLargestHalvedFlux && (l0 == 0 || std::fabs(l0) > kSmallestHalvedFlux) &&
        (q0 > 0 ? q0 - l0 > 0 : q0 - l0 < 0) &&
        std::fabs(q0 - l0) >= 0x1p-12 * (std::fabs(q0) + std::fabs(l0))) {
        const double guess = *end;
        constexpr int kGuessedHalvings = 30;
        double f = q0, l = l0, t = 1, step = 0.5, direction = -1;
        double fluxAbove = 0, lAbove = 0, fluxBelow = 0, lBelow = 0;
        bool above = false, below = false, reached = false;
        int reachedAt = 0;
        // Every halving moves the flux: its step, at least 2^-kGuessedHalvings q0, is far
        // more than half a unit in the last place of the flux, at most |q0| (1 + 2^-40).
        // L0 = +0 (most faces) stays +0 through every halving (+0 + -0 is +0): that copy
        // of the halvings leaves L alone.
        auto halve = [&]<bool kLateral>() {
            for (int i = 0; i < kGuessedHalvings; ++i) {
                f += direction * step * q0;
                if constexpr (kLateral) l += direction * step * l0;
                t += direction * step;
                if (t == guess) {
                    reached = true;
                    reachedAt = i;
                    break;
                }
                if (t > guess) {
                    fluxAbove = f;
                    if constexpr (kLateral) lAbove = l;
                    above = true;
                    direction = -1;
                } else {
                    fluxBelow = f;
                    if constexpr (kLateral) lBelow = l;
                    below = true;
                    direction = 1;
                }
                step /= 2;
            }
        };
        if (std::bit_cast<std::uint64_t>(l0) == 0)
            halve.template operator()<false>();
        else
            halve.template operator()<true>();
        if (reached) {
            auto headsAt = [&](double flux, double lateral, double& up, double& lower, double& down,
                               int& upHint, int& downHint) {
                up =
                    midJ - suctionNear(table, (flux - lateral - qUpper) * dt / tj + startJ, upHint);
                lower = lowerContent(flux);
                down = midK - suctionNear(table, lower, downHint);
            };
            // The path holds down to the guess either way. Its two bounding halvings go
            // first: where one of them fails, the heads at the guess are not needed. They
            // look up on copies of the hints, which stay at the intervals where the face's
            // last limiting ended, those of the guess's contents in most faces.
            bool holds = true;
            if (above) {
                double up, lower, down;
                int upHint = hintUp, downHint = hintDown;
                headsAt(fluxAbove, lAbove, up, lower, down, upHint, downHint);
                holds = clearlyOvershoots(up, down);
            }
            if (holds && below) {
                double up, lower, down;
                int upHint = hintUp, downHint = hintDown;
                headsAt(fluxBelow, lBelow, up, lower, down, upHint, downHint);
                holds = hj > hk ? up - down > kHeadTolerance + kOvershootMargin
                                : down - up > kHeadTolerance + kOvershootMargin;
            }
            double upEnd = 0, lowerEnd = 0, downEnd = 0;
            bool endOvershoots = false, met = false;
            if (holds) {
                headsAt(f, l, upEnd, lowerEnd, downEnd, hintUp, hintDown);
                endOvershoots = overshoots(upEnd, downEnd);
                met = !endOvershoots && std::fabs(downEnd - upEnd) <= kHeadTolerance;
            }
            failedGuess = !holds;
            if (holds && met) {
                c.lateral[j] = l;
                lowerNow = lowerEnd;
                hDown = downEnd;
                return pass(f);
            }
            if (holds) {
                resume = {true, reachedAt + 1, f, l, guess, step / 2, endOvershoots};
                lowerNow = lowerEnd;
                hUp = upEnd;
                hDown = downEnd;
            }
        }
    }
    // While every halving overshoots, the loop below visits Q = t q_j and L_j = t L0 for
    // t = 1/2, 1/4, .., 2^-kBisections, exactly (powers of two, fluxes far from
    // underflow), so Q - L_j = t (q_j - L0) exactly. The upper content then moves
    // monotonically with t, and so does the lower one (each rounded operation keeps the
    // order), and with them each predicted head, up to rounding far below
    // kOvershootMargin. Over t in [a, b] each head thus lies between its values at a and
    // b: when even the least favourable pair of those overshoots clearly, every halving in
    // between overshoots, and the bisection ends at t = 2^-kBisections.
    auto exactlyHalved = [](double x) { return x == 0 || std::fabs(x) > kSmallestHalvedFlux; };
    const bool decidable = tj > 0 && tk > 0 && dt > 0 && (qj != 0 || lj != 0) &&
                           exactlyHalved(qj) && exactlyHalved(lj) && exactlyHalved(qj - lj);
    // The heads' least favourable pair over the t between two evaluations.
    auto clearlyOvershootsBetween = [&](double up1, double down1, double up2, double down2) {
        return hj > hk ? clearlyOvershoots(std::max(up1, up2), std::min(down1, down2))
                       : clearlyOvershoots(std::min(up1, up2), std::max(down1, down2));
    };
    // The outcome of a bisection that overshoots at every halving (+0 where q_j or L_j is
    // 0, as their halvings leave it).
    const double lastFlux = qj == 0 ? 0.0 : qj * kLastHalving;
    const double lastL = lj == 0 ? 0.0 : lj * kLastHalving;
    double upLast = 0, downLast = 0, lowerLast = 0;
    bool lastClear = false;
    auto headsAtLast = [&](int& upHint, int& downHint) {
        upLast =
            midJ - suctionNear(table, ((lastFlux - lastL) - qUpper) * dt / tj + startJ, upHint);
        lowerLast = lowerContent(lastFlux);
        downLast = midK - suctionNear(table, lowerLast, downHint);
        lastClear = clearlyOvershoots(upLast, downLast);
    };
    // Where a guess failed, the face met the tolerance in the last pass, and a bisection
    // that overshoots throughout is rare: the heads at the last halving wait for the first
    // halving that overshoots, and none is needed where that reverses.
    bool lastPending = false;
    if (!resume.at && decidable && clearlyOvershoots(hUp, hDown)) {
        if (failedGuess) {
            lastPending = true;
        } else {
            headsAtLast(hintUp, hintDown);
            if (lastClear && clearlyOvershootsBetween(hUp, hDown, upLast, downLast)) {
                c.lateral[j] = lastL;
                lowerNow = lowerLast;
                hDown = downLast;
                return pass(lastFlux);
            }
        }
    }

    double step = 0.5, direction = -1, flux = qj, t = 1;
    bool overshooting = true;
    int first = 0;
    if (resume.at) {
        // The halvings' shortcut to t = 2^-kBisections is left out: it only ever gives
        // the plain outcome.
        first = resume.next;
        flux = resume.flux;
        lj = resume.lateral;
        t = resume.t;
        step = resume.step;
        overshooting = resume.overshooting;
        direction = overshooting ? -1 : 1;
    }
    for (int i = first; i < kBisections; ++i) {
        const double nextFlux = flux + direction * step * q0;
        const double nextL = lj + direction * step * l0;
        // Steps only shrink, so once one moves neither value, none will: the contents,
        // heads and outcome stay those of the last evaluation, which did not return.
        if (nextFlux == flux && nextL == lj) break;
        flux = nextFlux;
        lj = nextL;
        t += direction * step;
        hUp = midJ - suctionNear(table, upperContent(flux), hintUp);
        lowerNow = lowerContent(flux);
        hDown = midK - suctionNear(table, lowerNow, hintDown);
        if (overshoots(hUp, hDown)) {
            if (!overshooting) {
                direction = -direction;
                overshooting = true;
            }
            // Still halving towards 0 from the start (no reversal yet): the rest is decided
            // once the heads here and at the last halving bound it.
            if (lastPending) {
                lastPending = false;
                int upHint = hintUp, downHint = hintDown;
                headsAtLast(upHint, downHint);
            }
            if (lastClear && clearlyOvershootsBetween(hUp, hDown, upLast, downLast)) {
                c.lateral[j] = lastL;
                lowerNow = lowerLast;
                hDown = downLast;
                return pass(lastFlux);
            }
        } else {
            lastClear = lastPending = false;  // a reversal: no longer heading for t = 2^-51
            if (std::fabs(hDown - hUp) <= kHeadTolerance) {
                c.lateral[j] = lj;
                if (end) *end = t;
                return pass(flux);
            }
            if (overshooting) {
                direction = -direction;
                overshooting = false;
            }
        }
        step /= 2;
    }
    if (end) *end = 0;
    c.lateral[j] = lj;
    return pass(flux);
}

}  // namespace

namespace {

// Takes amount (> 0) from a sink *value, at most down to 0; returns what it could not.
double takeFrom(double& sink, double amount) {
    if (sink >= amount) {
        sink -= amount;
        return 0;
    }
    const double rest = amount - sink;
    sink = 0;
    return rest;
}

// What a correction pass that corrects nothing does to layer k: L_k < 0 set to 0, the
// predicted content stored; 1 where the layer lies outside its limits, else 0 (a 64-bit
// flag: GCC vectorises a loop over layers with it, not with a bool).
inline std::uint64_t checkLimits(ColumnView& c, int k, double dt) {
    const double l = c.lateral[k] < 0 ? 0.0 : c.lateral[k];
    c.lateral[k] = l;
    const double pred =
        (c.q[k] - c.q[k - 1] - l - c.riverOut[k] + c.riverIn[k]) * dt / c.dz[k] + c.thetaStart[k];
    c.predicted[k] = pred;
    return std::uint64_t{pred > c.thetaSat[k]} | std::uint64_t{pred < c.thetaRes[k]};
}

// A correction pass over layers 1..lowest that corrects nothing; whether every layer lies
// within its limits.
bool insideLimits(ColumnView& c, int lowest, double dt) {
    std::uint64_t outside = 0;
#pragma omp simd reduction(| : outside)
    for (int k = 1; k <= lowest; ++k) outside |= checkLimits(c, k, dt);
    return outside == 0;
}

// The same over the layers of a set (bit k: layer k).
bool insideLimitsOf(ColumnView& c, std::uint64_t layers, double dt) {
    std::uint64_t outside = 0;
    for (; layers != 0; layers &= layers - 1)
        outside |= checkLimits(c, std::countr_zero(layers), dt);
    return outside == 0;
}

}  // namespace

namespace {

// correctFluxesForSaturation; returns the number of layers from the top (the lowest it
// visits) whose stored predicted contents are those of the fluxes it leaves, 0 where its
// last pass still corrected. Inlined into every copy of the iteration: its size keeps the
// compiler from doing so by itself, and a call would run the plain form inside the wide ones.
[[gnu::always_inline]] inline int correctedContents(ColumnView& c, const WaterCell& cell,
                                                    const WaterSettings& s, int maxPasses,
                                                    double dt, const Depths& depths) {
    const int lowest = correctedDepth(c, cell, depths);
    const bool riverInfiltrates = s.groundwaterModel && s.interaction > 1;
    const bool exfiltrationOn = s.groundwaterModel && s.interaction >= 1;
    double& totalIn = c.cellRiverIn;
    double& totalOut = c.cellRiverOut;

    // The layers whose predicted content the last pass changed after storing it (bit k):
    // those it corrected, and those whose upper flux the correction of the layer above
    // changed (it runs later, as the pass goes up). The others keep the content it
    // stored, which lies inside their limits.
    const bool tracked = lowest < 63;
    std::uint64_t changed = 0;
    for (int pass = 0; pass < maxPasses; ++pass) {
        // After a pass that corrected, the next one usually finds every layer inside its
        // limits and changes nothing but L_k < 0 to 0: that check runs first, over the
        // layers the pass changed.
        if (pass > 0 && (tracked ? insideLimitsOf(c, changed, dt) : insideLimits(c, lowest, dt)))
            return lowest;
        bool outside = false;
        changed = 0;
        for (int k = lowest; k >= 1; --k) {
            if (c.lateral[k] < 0) c.lateral[k] = 0;
            double a = c.q[k - 1], b = c.q[k];
            const double lowerFlux = b;
            bool corrected = false;
            double& lk = c.lateral[k];
            double& ik = c.riverIn[k];
            double& xk = c.riverOut[k];
            const double pred = (b - a - lk - xk + ik) * dt / c.dz[k] + c.thetaStart[k];
            c.predicted[k] = pred;
            // A layer inside its limits keeps its fluxes.
            if (!(pred > c.thetaSat[k]) && !(pred < c.thetaRes[k])) continue;
            // Moves a negative lower flux b over to the river infiltration.
            auto outflowFromRiver = [&]() {
                if (b < 0 && riverInfiltrates && ik > 0) {
                    ik += b;
                    totalIn += b;
                    b = 0;
                }
            };
            auto reduceExfiltration = [&](double amount) {
                const double before = xk;
                xk = std::max(0.0, xk - amount);
                totalOut -= before - xk;
            };
            const bool mayReduceX = exfiltrationOn && xk > 0;

            if (pred > c.thetaSat[k]) {
                outside = corrected = true;
                const double e = (pred - c.thetaSat[k]) * c.dz[k] / dt;
                if (a <= 0 && b > 0) {
                    a += e;
                    if (a > 0) {
                        b -= a;
                        a = 0;
                        outflowFromRiver();
                    }
                } else if (a <= 0) {
                    a += e;
                    if (a > 0 && riverInfiltrates && ik > 0) {
                        if (ik < a) {
                            a -= ik;
                            totalIn -= ik;
                            ik = 0;
                        } else {
                            ik -= a;
                            totalIn -= a;
                            a = 0;
                        }
                    }
                } else if (b >= 0) {
                    b -= e;
                    outflowFromRiver();
                } else if (riverInfiltrates && ik > 0) {
                    const double cut = std::min(e, ik);
                    ik -= cut;
                    totalIn -= cut;
                }
            } else if (pred < c.thetaRes[k]) {
                outside = corrected = true;
                double d;
                if (c.thetaStart[k] > c.thetaRes[k]) {
                    d = (c.thetaRes[k] - pred) * c.dz[k] / dt;
                } else {
                    d = (c.thetaStart[k] - pred) * c.dz[k] / dt;
                    if (d <= 0) d = -b;
                }
                // The remainder b > 0 from L_k, else from X_k; returns whether one applied.
                auto remainderFromSinks = [&]() {
                    if (lk > 0) {
                        b = takeFrom(lk, b);
                        return true;
                    }
                    if (mayReduceX) {
                        const double before = xk;
                        b = takeFrom(xk, b);
                        totalOut -= before - xk;
                        return true;
                    }
                    return false;
                };
                if (a > 0 && b > 0) {
                    a -= d;
                    if (a < 0) {
                        if (lk > 0) {
                            lk += a;
                            if (lk >= 0) {
                                a = 0;
                            } else {
                                a = lk;
                                lk = 0;
                            }
                        } else if (mayReduceX) {
                            const double before = xk;
                            xk += a;
                            if (xk > 0) {
                                a = 0;
                            } else {
                                a = xk;
                                xk = 0;
                            }
                            totalOut -= before - xk;
                        }
                    }
                } else if (a <= 0 && b > 0) {
                    if (lk > 0)
                        lk = std::max(0.0, lk - d);
                    else if (mayReduceX)
                        reduceExfiltration(d);
                } else if (a > 0) {
                    a -= d;
                    if (a < 0) {
                        b -= a;
                        a = 0;
                        if (b > 0) remainderFromSinks();
                    }
                } else {
                    b += d;
                    if (b > 0 && !remainderFromSinks()) b = 0;
                }
            }
            c.q[k - 1] = a;
            c.q[k] = b;
            if (corrected && tracked) {
                changed |= std::uint64_t{1} << k;
                if (k < lowest &&
                    std::bit_cast<std::uint64_t>(b) != std::bit_cast<std::uint64_t>(lowerFlux))
                    changed |= std::uint64_t{2} << k;
            }
        }
        if (!outside) return lowest;
    }
    return 0;
}

// Layer j's new content fresh, its iteration mean (of the first passes: with the last
// content; then the running mean of averaging + 1 values) and the largest change.
template <bool kFirstPasses>
[[gnu::always_inline]] inline void takeContent(ColumnView& c, int j, double fresh, double weight,
                                               double total, double& change) {
    change = std::max(change, std::fabs(c.theta[j] - fresh));
    if constexpr (kFirstPasses)
        c.thetaMean[j] = (c.theta[j] + fresh) / 2;
    else
        c.thetaMean[j] = (weight * c.thetaMean[j] + fresh) / total;
    c.theta[j] = fresh;
}

// The update of layers 1..last, those to stored from the stored predicted contents: one
// loop per kind of mean and per source of the new contents.
template <bool kFirstPasses>
[[gnu::always_inline]] inline double contentsWith(ColumnView& c, int stored, int last, double dt,
                                                  int averaging) {
    const double weight = averaging, total = averaging + 1;
    double change = 0;
    int j = 1;
    for (; j <= stored; ++j) takeContent<kFirstPasses>(c, j, c.predicted[j], weight, total, change);
    for (; j <= last; ++j)
        takeContent<kFirstPasses>(
            c, j,
            (c.q[j] - c.q[j - 1] - c.lateral[j] - c.riverOut[j] + c.riverIn[j]) * dt / c.dz[j] +
                c.thetaStart[j],
            weight, total, change);
    return change;
}

// updateTheta with the new contents of layers 1..known taken from the stored predicted
// contents: the same expression of the same fluxes.
[[gnu::always_inline]] inline double updateContents(ColumnView& c, const WaterCell& cell,
                                                    int iteration, double dt, int& averaging,
                                                    int known, const Depths& depths) {
    if (iteration > 3) averaging = iteration - 3;
    const int last = updatedDepth(c, cell, depths);
    const int stored = std::min(known, last);
    return iteration <= 3 ? contentsWith<true>(c, stored, last, dt, averaging)
                          : contentsWith<false>(c, stored, last, dt, averaging);
}

}  // namespace

void correctFluxesForSaturation(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                                int maxPasses, double dt) {
    correctedContents(c, cell, s, maxPasses, dt, Depths{});
}

double updateTheta(ColumnView& c, const WaterCell& cell, int iteration, double dt, int& averaging) {
    return updateContents(c, cell, iteration, dt, averaging, 0, Depths{});
}

namespace {

template <class P>
RichardsResult iterateWith(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                           double input, double dt, RiverCell* river) {
    constexpr int kCorrectionPasses = 10;
    double tolerance = s.maxError;
    int i = 0;
    int averaging = 0;
    double change;
    input = applyPermafrost(c, cell, s, input);
    // The bisection ends and the face hints stay those the last column of the scratch
    // left: a guess gives only the plain bisection's outcome, wherever it comes from, and a
    // neighbour's ends decide most of the first pass's bisections. The face hints (in the
    // model mostly those of the same cell's last internal step) lie nearer the first pass's
    // predicted contents than the intervals of the start contents, above all where the
    // layers' tables differ.
    const Depths depths = depthsOf(c, cell, s);
    do {
        headsOf<P>(c, cell, i, depths);
        fluxesOfPermafrostColumn<P>(c, cell, s, input, dt, river, depths);
        const int known = correctedContents(c, cell, s, kCorrectionPasses, dt, depths);
        ++i;
        if (i == 21) tolerance = 5 * s.maxError;
        change = updateContents(c, cell, i, dt, averaging, known, depths);
    } while (change > tolerance && i < s.maxIterations);
    return RichardsResult{i, change};
}

RichardsResult iterate(ColumnView& c, const WaterCell& cell, const WaterSettings& s, double input,
                       double dt, RiverCell* river) {
    if (!isPlain(c)) return iterateWith<AnyParts>(c, cell, s, input, dt, river);
    return c.liquid ? iterateWith<LiquidParts>(c, cell, s, input, dt, river)
                    : iterateWith<PlainParts>(c, cell, s, input, dt, river);
}

// The copy the iteration takes: the processor's widest, or narrower where allowed.
vecmath::LaneChoice iterationLanes;

#if defined(__GNUC__) && defined(__x86_64__)
// The same iteration for processors with AVX2 and with AVX-512, everything it calls
// inlined: their three-operand instructions save the register copies of the narrow form.
// Without FMA every operation rounds as in the narrow form, so the results keep their
// bits. The AVX2 target leaves FMA out; AVX-512 brings FMA forms of its own, so that copy
// does not contract a * b + c. Both are compiled for operations that do not trap, so that
// they may be evaluated ahead of the branches that use them; that keeps every rounding.
__attribute__((target("avx2"), optimize("no-trapping-math"), flatten)) RichardsResult iterateFour(
    ColumnView& c, const WaterCell& cell, const WaterSettings& s, double input, double dt,
    RiverCell* river) {
    return iterate(c, cell, s, input, dt, river);
}

__attribute__((target("avx512f,avx512dq,avx512vl,prefer-vector-width=512"),
               optimize("fp-contract=off", "no-trapping-math"), flatten)) RichardsResult
iterateEight(ColumnView& c, const WaterCell& cell, const WaterSettings& s, double input, double dt,
             RiverCell* river) {
    return iterate(c, cell, s, input, dt, river);
}
#else
RichardsResult iterateFour(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                           double input, double dt, RiverCell* river) {
    return iterate(c, cell, s, input, dt, river);
}

RichardsResult iterateEight(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                            double input, double dt, RiverCell* river) {
    return iterate(c, cell, s, input, dt, river);
}
#endif

}  // namespace

void allowIterationLanes(vecmath::Lanes widest) { iterationLanes.allow(widest); }

RichardsResult solveRichards(ColumnView& c, const WaterCell& cell, const WaterSettings& s,
                             double input, double dt, RiverCell* river) {
    switch (iterationLanes.lanes()) {
        case vecmath::Lanes::eight:
            return iterateEight(c, cell, s, input, dt, river);
        case vecmath::Lanes::four:
            return iterateFour(c, cell, s, input, dt, river);
        default:
            return iterate(c, cell, s, input, dt, river);
    }
}

}  // namespace soilcolumn
