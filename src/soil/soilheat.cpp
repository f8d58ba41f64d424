// Heat conduction kernels of one soil column.
#include "soil/soilheat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/libmexp.h"
#include "core/vecmath.h"
#include "soil/soilcolumn.h"
#include "tables/soiltypeentry.h"

// The lane blocks below pass between inlined helpers of this file only: GCC's note that
// 32-byte vectors cross calls differently with AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace soilcolumn {

SoilTypeCache buildSoilTypeCache(const soiltypeentry& soil, double lambdaWater, double lambdaIce) {
    const int n = soil.layerCount;
    SoilTypeCache cache;
    cache.lambdaWater = lambdaWater;
    cache.lambdaIce = lambdaIce;
    cache.logWater = std::log(lambdaWater);
    cache.logIce = std::log(lambdaIce);
    cache.logSolid.assign(n + 1, 0.0);
    for (int j = 1; j <= n; ++j)
        if (soil.DryThermalConduct[j] > 0) cache.logSolid[j] = std::log(soil.DryThermalConduct[j]);
    cache.solidFactor.assign(n + 1, 0.0);
    cache.waterFactor.assign(n + 1, 0.0);
    cache.fieldCapacity.assign(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
        const double phi = soil.theta_sat[j];
        cache.solidFactor[j] = std::pow(soil.DryThermalConduct[j], 1 - phi);
        cache.waterFactor[j] = std::pow(lambdaWater, phi);
        cache.fieldCapacity[j] = soil.getThetaFromSuction(j, kFieldCapacitySuction);
    }
    cache.faceWeights.assign(n + 1, 0.0);
    for (int j = 1; j < n; ++j)
        cache.faceWeights[j] = faceWeight(soil.thickness[j], soil.thickness[j + 1]);
    cache.sameTablesBelow.assign(n + 1, 0);
    for (int j = 1; j < n; ++j) {
        const soilhydraulics::RetentionTables& a = soil.retentionTables(j);
        const soilhydraulics::RetentionTables& b = soil.retentionTables(j + 1);
        cache.sameTablesBelow[j] = std::memcmp(a.W.data(), b.W.data(), sizeof a.W) == 0 &&
                                   std::memcmp(a.K.data(), b.K.data(), sizeof a.K) == 0;
    }
    return cache;
}

void thermalConductivity(double* lambda, const soiltypeentry& soil, const SoilTypeCache& cache,
                         int n, const double* f, const double* theta, double lambdaWater,
                         double lambdaIce) {
    double lw, li;
    logConductivities(cache, lambdaWater, lambdaIce, lw, li);
    for (int j = 1; j <= n; ++j)
        lambda[j] = layerConductivity(cache, j, soil.theta_sat[j], theta[j], f[j], lw, li);
}

void latentHeatPerLayer(int n, const double* theta, const double* thetaRes, double* slope,
                        double latentHeat, double rhoWater) {
    for (int j = 1; j <= n; ++j)
        slope[j] = layerLatentHeat(theta[j], thetaRes[j], slope[j], latentHeat, rhoWater);
}

void heatFluxes(double* flux, int n, const double* lambda, const double* dz, const double* t,
                double tLow, double tAir, double nf) {
    flux[0] = surfaceHeatFlux(lambda[1], dz[1], t[1], tAir, nf);
    for (int j = 1; j < n; ++j)
        flux[j] = interlayerHeatFlux(lambda[j], dz[j], dz[j + 1], t[j], t[j + 1]);
    flux[n] = lowerHeatFlux(lambda[n], dz[n], t[n], tLow);
}

void temperatureRates(double* change, int n, const double* flux, const double* c, const double* dz,
                      double dt) {
    const double seconds = std::trunc(dt);
    for (int j = 1; j <= n; ++j)
        change[j] = temperatureRate(seconds, c[j], dz[j], flux[j], flux[j - 1]);
}

void updateTemperatures(double* t, int n, const double* tOld, const double* change,
                        const double* flux, bool limiter, double tLow, double tAir) {
    for (int j = n; j >= 1; --j) {
        t[j] += change[j];
        if (!limiter) continue;
        const double below = j == n ? tLow : tOld[j + 1];
        const double above = j == 1 ? tAir : tOld[j - 1];
        const bool upOut = flux[j - 1] >= 0, downIn = flux[j] >= 0;
        if (upOut && downIn)
            t[j] = std::min(t[j], below);
        else if (upOut)
            t[j] = std::max(t[j], std::min(below, above));
        else if (!downIn)
            t[j] = std::min(t[j], above);
        else
            t[j] = std::min(t[j], std::max(below, above));
    }
}

namespace {

bool memoHolds(const HeatMemo& memo, int n, const double* lambda, const double* c, const double* dz,
               double dt, const HeatBoundary& bc) {
    if (!memo.valid || memo.n != n || memo.advection != bc.advection ||
        !sameBits(&memo.dt, &dt, 0, 0) || !sameBits(memo.lambda, lambda, 1, n) ||
        !sameBits(memo.c, c, 1, n) || !sameBits(memo.dz, dz, 1, n))
        return false;
    return !bc.advection || (sameBits(memo.q, bc.q, 0, n) && sameBits(memo.macro, bc.macro, 1, n));
}

void keepMemoKeys(HeatMemo& memo, int n, const double* lambda, const double* c, const double* dz,
                  double dt, const HeatBoundary& bc) {
    memo.valid = true;
    memo.n = n;
    memo.dt = dt;
    memo.advection = bc.advection;
    std::copy(lambda + 1, lambda + n + 1, memo.lambda + 1);
    std::copy(c + 1, c + n + 1, memo.c + 1);
    std::copy(dz + 1, dz + n + 1, memo.dz + 1);
    if (bc.advection) {
        std::copy(bc.q, bc.q + n + 1, memo.q);
        std::copy(bc.macro + 1, bc.macro + n + 1, memo.macro + 1);
    }
}

}  // namespace

namespace {

// One column as one lane of stride 1.
HeatLanes oneLane(int n, const double* lambda, const double* c, const double* dz, const double& dt,
                  const double& nf, const HeatBoundary& bc) {
    HeatLanes s;
    s.n = n;
    s.advection = bc.advection;
    s.fluxBoundary = bc.fluxBoundary;
    s.lambda = lambda;
    s.c = c;
    s.dz = dz;
    s.q = bc.q;
    s.macro = bc.macro;
    s.dt = &dt;
    s.nf = &nf;
    s.tAir = &bc.tAir;
    s.tLow = &bc.tLow;
    s.heatFluxLow = &bc.heatFluxLow;
    s.snow = &bc.snow;
    return s;
}

}  // namespace

void solveHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                       double nf, const double* tOld, const HeatBoundary& bc, const HeatWork& w,
                       double* tNew) {
    tNew[0] = 0;  // the substitution writes layers 1..n
    HeatMemo* memo = w.memo;
    if (!memo) {
        // One lane set up once for the factoring and the substitution. The macropore
        // weights share the right side's array until the sources are built.
        HeatLanes s = oneLane(n, lambda, c, dz, dt, nf, bc);
        s.faces = w.faces;
        double top = 0, bottom = 0;
        const HeatLaneFactors f{w.a, w.b, w.c, w.r, &top, &bottom};
        factorHeatLanes(s, f);
        substituteHeatLanes(s, f, tOld, w.r, tNew);
        return;
    }
    if (!memoHolds(*memo, n, lambda, c, dz, dt, bc)) {
        factorHeatImplicit(n, lambda, c, dz, dt, bc, memo->factors);
        keepMemoKeys(*memo, n, lambda, c, dz, dt, bc);
    }
    substituteHeatImplicit(n, memo->factors, lambda, dz, nf, tOld, bc, w.r, tNew);
}

void factorHeatImplicit(int n, const double* lambda, const double* c, const double* dz, double dt,
                        const HeatBoundary& bc, HeatFactors& f) {
    const double nf = 1;
    factorHeatLanes(oneLane(n, lambda, c, dz, dt, nf, bc),
                    {f.m, f.inverse, f.c, f.macro, &f.top, &f.bottom});
}

void substituteHeatImplicit(int n, const HeatFactors& f, const double* lambda, const double* dz,
                            double nf, const double* tOld, const HeatBoundary& bc, double* r,
                            double* tNew) {
    const double dt = 0;
    double top = f.top, bottom = f.bottom;
    substituteHeatLanes(oneLane(n, lambda, nullptr, dz, dt, nf, bc),
                        {f.m, f.inverse, f.c, f.macro, &top, &bottom}, tOld, r, tNew);
}

namespace {

// A block of lanes the passes work on at once: one lane (double) or, where the lanes are
// laid out kHeatLanesMax apart, four side by side, the first N of them (N: kHeatLanesMax,
// or 4 where at most four lanes take part) in blocks (every lane computes alone what it
// computes as a double; lanes beyond s.lanes compute values nobody reads). N is fixed per
// copy so that the lane loops keep their unrolling.
using LaneBlock = double __attribute__((vector_size(4 * sizeof(double))));
using LaneMask = long __attribute__((vector_size(4 * sizeof(double))));
static_assert(sizeof(long) == sizeof(double) && kHeatLanesMax % 4 == 0);

template <class V>
V lanesAt(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
void putLanes(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Whether any lane of the mask is set; Wide (for the AVX2 copies only) tests all its bits
// at once.
template <bool Wide>
inline bool anyLane(const LaneMask& m) {
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (Wide) {
        using Bits = long long __attribute__((vector_size(4 * sizeof(long long))));
        const Bits bits = reinterpret_cast<Bits>(m);
        return !__builtin_ia32_ptestz256(bits, bits);
    }
#endif
    long any = 0;
    for (int k = 0; k < 4; ++k) any |= m[k];
    return any != 0;
}

template <class V>
V magnitude(const V& x) {
    if constexpr (sizeof(V) == sizeof(double)) {
        return std::fabs(x);
    } else {
        const LaneMask bits = reinterpret_cast<LaneMask>(x) & 0x7fffffffffffffffL;
        return reinterpret_cast<V>(bits);
    }
}

// Layer j of the lanes i..i + width - 1 of V; the layer's place (top, bottom), the
// advection and whether the face weights are given are fixed per call so that the lane
// loop has no branches.
template <class V, int N, bool Adv, bool Top, bool Bottom, bool Faces>
void factorLayer(const HeatLanes& s, const HeatLaneFactors& f, int j, double* __restrict face) {
    constexpr int width = sizeof(V) / sizeof(double);
    const int at = j * s.stride, up = at - s.stride, down = at + s.stride;
    const int lanes = width > 1 ? N : s.lanes;
    const V zero{};
    // inv = dt / (dz_j C_j); a face between j and j + 1 weighs 2 / (dz_j + dz_j+1). The heat
    // capacity of water flowing at rate x into layer j, relative to the layer's: |x| Cw inv.
    for (int i = 0; i < lanes; i += width) {
        const V dz = lanesAt<V>(s.dz + at + i), lambda = lanesAt<V>(s.lambda + at + i);
        const V inv = lanesAt<V>(s.dt + i) / (dz * lanesAt<V>(s.c + at + i));
        V a = zero, cc = zero, extra = zero;
        // face: the weight of the face above, then of the face below.
        if constexpr (!Top) a = -lanesAt<V>(s.lambda + up + i) * lanesAt<V>(face + i) * inv;
        if constexpr (!Bottom) {
            V below;
            if constexpr (Faces)
                below = lanesAt<V>(s.faces + at + i);
            else
                below = 2 / (dz + lanesAt<V>(s.dz + down + i));  // faceWeight
            putLanes(face + i, below);
            cc = -lambda * below * inv;
        }
        const V waterFactor = kWaterHeatCapacity * inv;
        if constexpr (Top) {
            V v = 2 * lambda / dz * inv;
            if constexpr (Adv) {
                const V q = lanesAt<V>(s.q + i);
                v = q < zero ? v + magnitude(q) * waterFactor : v;
            }
            extra += v;
            putLanes(f.top + i, v);
        }
        if constexpr (Bottom) {
            V bw = 2 * lambda / dz * inv;
            if constexpr (Adv) {
                const V q = lanesAt<V>(s.q + at + i);
                bw = q > zero ? bw + magnitude(q) * waterFactor : bw;
            }
            extra += bw;
            putLanes(f.bottom + i, bw);
        }
        if constexpr (Adv) {
            if constexpr (!Top) {
                const V q = lanesAt<V>(s.q + up + i);
                a = q < zero ? a - magnitude(q) * waterFactor : a;
            }
            if constexpr (!Bottom) {
                const V q = lanesAt<V>(s.q + at + i);
                cc = q > zero ? cc - magnitude(q) * waterFactor : cc;
            }
            const V m = magnitude(lanesAt<V>(s.macro + at + i)) * waterFactor;
            extra += m;
            putLanes(f.macro + at + i, m);
        }
        putLanes(f.c + at + i, cc);
        const V b = 1 - a - cc + extra;
        // Forward elimination keeping 1 / b.
        if constexpr (Top) {
            putLanes(f.inverse + at + i, 1 / b);
        } else {
            const V m = a * lanesAt<V>(f.inverse + up + i);
            putLanes(f.m + at + i, m);
            putLanes(f.inverse + at + i, 1 / (b - m * lanesAt<V>(f.c + up + i)));
        }
    }
}

template <class V, int N, bool Adv, bool Faces>
void factorLayers(const HeatLanes& s, const HeatLaneFactors& f) {
    double face[kHeatLanesMax] = {};
    if (s.n == 1) return factorLayer<V, N, Adv, true, true, Faces>(s, f, 1, face);
    factorLayer<V, N, Adv, true, false, Faces>(s, f, 1, face);
    for (int j = 2; j < s.n; ++j) factorLayer<V, N, Adv, false, false, Faces>(s, f, j, face);
    factorLayer<V, N, Adv, false, true, Faces>(s, f, s.n, face);
}

// Blocks of lanes work on copies of the inputs that the writes through the arrays cannot
// reach, so that their values stay in registers; one column's lane is not worth the copies.
template <class V, int N, bool Adv, bool Faces>
void factorLanes(const HeatLanes& given, const HeatLaneFactors& factors) {
    if constexpr (sizeof(V) > sizeof(double)) {
        const HeatLanes s = given;
        const HeatLaneFactors f = factors;
        factorLayers<V, N, Adv, Faces>(s, f);
    } else {
        factorLayers<V, N, Adv, Faces>(given, factors);
    }
}

template <class V, int N, bool Adv>
void factorFaces(const HeatLanes& s, const HeatLaneFactors& f) {
    if (s.faces)
        factorLanes<V, N, Adv, true>(s, f);
    else
        factorLanes<V, N, Adv, false>(s, f);
}

template <class V, int N>
void factorBlocks(const HeatLanes& s, const HeatLaneFactors& f) {
    if (s.advection)
        factorFaces<V, N, true>(s, f);
    else
        factorFaces<V, N, false>(s, f);
}

template <class V, int N, bool Adv, bool Top, bool Bottom>
void forwardLayer(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld,
                  const double* bottom, const double* tWater, double* r, int j) {
    constexpr int width = sizeof(V) / sizeof(double);
    const int at = j * s.stride, up = at - s.stride;
    const int lanes = width > 1 ? N : s.lanes;
    for (int i = 0; i < lanes; i += width) {
        V source = lanesAt<V>(tOld + at + i);
        if constexpr (Top)
            source += lanesAt<V>(s.nf + i) * lanesAt<V>(s.tAir + i) * lanesAt<V>(f.top + i);
        if constexpr (Bottom) source += lanesAt<V>(f.bottom + i) * lanesAt<V>(bottom + i);
        // f.macro may be r itself: read before r is written.
        if constexpr (Adv)
            source += lanesAt<V>(f.macro + at + i) * lanesAt<V>((Bottom ? bottom : tWater) + i);
        if constexpr (Top)
            putLanes(r + at + i, source);
        else
            putLanes(r + at + i, source - lanesAt<V>(f.m + at + i) * lanesAt<V>(r + up + i));
    }
}

template <class V, int N, bool Adv>
void substituteLayers(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld, double* r,
                      double* tNew) {
    constexpr int width = sizeof(V) / sizeof(double);
    const int n = s.n, S = s.stride, last = n * S;
    double bottom[kHeatLanesMax] = {}, tWater[kHeatLanesMax] = {};
    for (int i = 0; i < s.lanes; ++i) {
        tWater[i] = s.snow[i] ? 0.0 : s.tAir[i];
        bottom[i] = s.fluxBoundary ? s.heatFluxLow[i] * s.dz[last + i] / (2 * s.lambda[last + i]) +
                                         tOld[last + i]
                                   : s.tLow[i];
    }
    if (n == 1) {
        forwardLayer<V, N, Adv, true, true>(s, f, tOld, bottom, tWater, r, 1);
    } else {
        forwardLayer<V, N, Adv, true, false>(s, f, tOld, bottom, tWater, r, 1);
        for (int j = 2; j < n; ++j)
            forwardLayer<V, N, Adv, false, false>(s, f, tOld, bottom, tWater, r, j);
        forwardLayer<V, N, Adv, false, true>(s, f, tOld, bottom, tWater, r, n);
    }
    const int lanes = width > 1 ? N : s.lanes;
    for (int i = 0; i < lanes; i += width)
        putLanes(tNew + last + i, lanesAt<V>(r + last + i) * lanesAt<V>(f.inverse + last + i));
    for (int j = n - 1; j >= 1; --j) {
        const int at = j * S, down = at + S;
        for (int i = 0; i < lanes; i += width)
            putLanes(tNew + at + i, (lanesAt<V>(r + at + i) -
                                     lanesAt<V>(f.c + at + i) * lanesAt<V>(tNew + down + i)) *
                                        lanesAt<V>(f.inverse + at + i));
    }
}

// As factorLanes: copies for blocks of lanes only.
template <class V, int N, bool Adv>
void substituteLanes(const HeatLanes& given, const HeatLaneFactors& factors, const double* tOld,
                     double* r, double* tNew) {
    if constexpr (sizeof(V) > sizeof(double)) {
        const HeatLanes s = given;
        const HeatLaneFactors f = factors;
        substituteLayers<V, N, Adv>(s, f, tOld, r, tNew);
    } else {
        substituteLayers<V, N, Adv>(given, factors, tOld, r, tNew);
    }
}

template <class V, int N>
void substituteBlocks(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld, double* r,
                      double* tNew) {
    if (s.advection)
        substituteLanes<V, N, true>(s, f, tOld, r, tNew);
    else
        substituteLanes<V, N, false>(s, f, tOld, r, tNew);
}

}  // namespace

namespace {

// Lanes laid out kHeatLanesMax apart run in blocks; at most four of them (a row's last
// batch) in the first block alone.
void factorNarrow(const HeatLanes& s, const HeatLaneFactors& f) {
    if (s.stride != kHeatLanesMax)
        factorBlocks<double, 1>(s, f);
    else if (s.lanes <= 4)
        factorBlocks<LaneBlock, 4>(s, f);
    else
        factorBlocks<LaneBlock, kHeatLanesMax>(s, f);
}

void substituteNarrow(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld, double* r,
                      double* tNew) {
    if (s.stride != kHeatLanesMax)
        substituteBlocks<double, 1>(s, f, tOld, r, tNew);
    else if (s.lanes <= 4)
        substituteBlocks<LaneBlock, 4>(s, f, tOld, r, tNew);
    else
        substituteBlocks<LaneBlock, kHeatLanesMax>(s, f, tOld, r, tNew);
}

// The copy the lane passes take; their widest is the AVX2 one.
vecmath::LaneChoice heatLanes;

#if defined(__GNUC__) && defined(__x86_64__)

// The same passes for processors with AVX2, everything they call inlined, so that the lane
// loops run four lanes at a time. Without FMA: every operation rounds as in the narrow
// form, and the results keep their bits.
__attribute__((target("avx2"), flatten)) void factorWide(const HeatLanes& s,
                                                         const HeatLaneFactors& f) {
    factorNarrow(s, f);
}
__attribute__((target("avx2"), flatten)) void substituteWide(const HeatLanes& s,
                                                             const HeatLaneFactors& f,
                                                             const double* tOld, double* r,
                                                             double* tNew) {
    substituteNarrow(s, f, tOld, r, tNew);
}
#else
void factorWide(const HeatLanes& s, const HeatLaneFactors& f) { factorNarrow(s, f); }
void substituteWide(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld, double* r,
                    double* tNew) {
    substituteNarrow(s, f, tOld, r, tNew);
}
#endif

}  // namespace

namespace {

// Two tables per lane at the lanes' fine positions pos, as soilhydraulics::finePosition and
// FinePosition::of give them, for the lanes of the mask; the other lanes read a table of
// zeros at its start. No lane branches: each loads its two neighbouring values at once.
inline void tableLanes(const LaneBlock& pos, const LaneMask& mask, const double* const* first,
                       const double* const* second, LaneBlock& a, LaneBlock& b) {
    using V = LaneBlock;
    using Index = int __attribute__((vector_size(4 * sizeof(int))));
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    static constexpr double kZeros[2] = {};
    const V zero{};
    const V p = mask ? pos : zero;
    const Index d = __builtin_convertvector(p, Index);  // truncated as static_cast<int>
    Index j = d + 1;
    j = j < 1 ? 1 : j;
    j = j > soilhydraulics::kFineSteps ? soilhydraulics::kFineSteps : j;
    const V f = p - __builtin_convertvector(d, V);
    // The byte offsets of the pairs, added to the tables' addresses as vectors: a choice per
    // lane would become a branch.
    const LaneMask offset = __builtin_convertvector(j - 1, LaneMask) * long{sizeof(double)};
    const LaneMask zeros = LaneMask{} + reinterpret_cast<long>(kZeros);
    auto lookUp = [&](const double* const* tables) {
        LaneMask address;
        std::memcpy(&address, tables, sizeof address);
        address = (mask ? address : zeros) + offset;
        Pair q[4];
        for (int k = 0; k < 4; ++k)
            std::memcpy(&q[k], reinterpret_cast<const double*>(address[k]), sizeof q[k]);
        const V q02 = __builtin_shufflevector(q[0], q[2], 0, 1, 2, 3);
        const V q13 = __builtin_shufflevector(q[1], q[3], 0, 1, 2, 3);
        const V low = __builtin_shufflevector(q02, q13, 0, 4, 2, 6);
        const V high = __builtin_shufflevector(q02, q13, 1, 5, 3, 7);
        return low * (1 - f) + high * f;
    };
    a = lookUp(first);
    b = lookUp(second);
}

// A freezing pass in three sweeps over the layers, so that each sweep's lookups, divisions
// and exps of different layers overlap: the freezing curve (u and its slope), then C, then
// where u changed lambda, each four lanes at a time, over the first N lanes. Lanes left out
// read none of their tables and write nothing.
template <bool Wide, int N>
bool freezingLanes(const FreezingLanes& lanes, const FreezingLaneState& state) {
    // Copies of the inputs that the writes through the arrays cannot reach: their values stay
    // in registers instead of being read again after each write.
    const FreezingLanes s = lanes;
    const FreezingLaneState out = state;
    using V = LaneBlock;
    constexpr int width = 4;
    const V zero{};
    LaneMask active[kHeatLanesMax / width];
    for (int i = 0; i < kHeatLanesMax; ++i) active[i / width][i % width] = s.active[i] ? -1 : 0;
    // The freezing curve: all water liquid above 0 degrees, none below the table limit; in
    // between a shifted temperature at or above 0 gives the flat end, one below it the tables.
    // The slope goes to out.work.
    for (int j = 1; j <= s.n; ++j)
        for (int i = 0; i < N; i += width) {
            const int at = j * kHeatLanesMax + i;
            const V t = lanesAt<V>(s.t + at), limit = lanesAt<V>(s.limit + i);
            const LaneMask warm = t > zero, below = t < limit, atLimit = t <= limit;
            const V shifted = t + lanesAt<V>(s.shift + at);
            const LaneMask table = ~warm & ~below & ~(shifted >= zero) & active[i / width];
            const V pos = shifted * lanesAt<V>(s.steps + i) / limit;
            const V u = warm ? zero + 1 : (atLimit ? zero : zero + 1);  // below: u = 0
            if (!anyLane<Wide>(table)) {
                putLanes(out.u + at, u);
                putLanes(out.work + at, zero);
                continue;
            }
            // The table lanes over these, all four lanes looked up at once.
            V saturation, slope;
            tableLanes(pos, table, s.saturation + at, s.slope + at, saturation, slope);
            putLanes(out.u + at, table ? (atLimit ? zero : saturation) : u);
            putLanes(out.work + at, table ? slope : zero);
        }
    // C as soiltypeentry::layerHeatCapacity (the ice's heat capacity, then the mix).
    LaneMask cChanged{};
    for (int j = 1; j <= s.n; ++j)
        for (int i = 0; i < N; i += width) {
            const int at = j * kHeatLanesMax + i;
            const V t = lanesAt<V>(s.t + at), u = lanesAt<V>(out.u + at);
            const V th = lanesAt<V>(s.theta + at);
            const V ci = t < -20 ? zero + s.cIce20
                                 : (t < zero ? s.cIce0 * (t / 20 + 1) + s.cIce20 * (t / -20)
                                             : zero + s.cIce0);
            // A layer without water above the residual has latent 0: its term is a zero, which
            // leaves the positive sum before it as it is.
            const V latent = lanesAt<V>(s.latent + at) * lanesAt<V>(out.work + at);
            const V c =
                th * s.rhoWater * (u * s.cWater + (1 - u) * ci) + lanesAt<V>(s.dry + at) + latent;
            const V before = lanesAt<V>(out.c + at);
            cChanged |= active[i / width] &
                        (reinterpret_cast<LaneMask>(c) != reinterpret_cast<LaneMask>(before));
            putLanes(out.c + at, active[i / width] ? c : before);
        }
    const bool changed = anyLane<Wide>(cChanged);
    // lambda as layerConductivity where u's bits changed; the exps of those layers' blocks in
    // batches, which libmexp takes several at a time. Almost every lane of a block with an
    // exp needs one: the others take exp(1), which libmexp's vector path gives (it leaves 0
    // to the library's exp), and keep their lambda.
    constexpr int kBatch = 8;
    int place[kBatch];
    LaneMask need[kBatch];
    double power[kBatch * width];
    int waiting = 0;
    // lambda where it is computed again, and whether its bits changed.
    LaneMask lambdaChanged{};
    auto put = [&](int at, const LaneMask& where, const V& lambda) {
        const V before = lanesAt<V>(out.lambda + at), now = where ? lambda : before;
        lambdaChanged |= reinterpret_cast<LaneMask>(now) != reinterpret_cast<LaneMask>(before);
        putLanes(out.lambda + at, now);
    };
    auto conductivities = [&] {
        if (waiting == 0) return;
        libmexp::exp(power, power, waiting * width);
        for (int b = 0; b < waiting; ++b) {
            const int at = place[b];
            put(at, need[b],
                lanesAt<V>(s.offset + at) +
                    lanesAt<V>(s.scale + at) * lanesAt<V>(power + b * width));
        }
        waiting = 0;
    };
    // The layers whose bits changed, four lanes at a time (most stay): the new bits and the
    // lambda of near-saturated layers without ice go in at once, the others' exps wait.
    for (int j = 1; j <= s.n; ++j)
        for (int i = 0; i < N; i += width) {
            const int at = j * kHeatLanesMax + i;
            LaneMask bits, before;
            std::memcpy(&bits, out.u + at, sizeof bits);
            std::memcpy(&before, out.fraction + at, sizeof before);
            const LaneMask differ = (bits != before) & active[i / width];
            if (!anyLane<Wide>(differ)) continue;
            // The argument of layerConductivity's exp, four lanes at a time.
            const V f = lanesAt<V>(out.u + at), th = lanesAt<V>(s.theta + at);
            const V scale = lanesAt<V>(s.scale + at);
            const LaneMask wet = lanesAt<V>(s.offset + at) == zero, frozen = f < 0.99;
            const V waterTerm = f * th * lanesAt<V>(s.lw + i);
            const V iceTerm = (1 - f) * th * lanesAt<V>(s.li + i);
            V sum = lanesAt<V>(s.solidTerm + at) + waterTerm;
            sum = frozen ? sum + iceTerm : sum;
            const V argument = wet ? waterTerm + iceTerm : sum / scale;
            const LaneMask exps = differ & (~wet | frozen);
            const LaneMask fraction = differ ? bits : before;
            std::memcpy(out.fraction + at, &fraction, sizeof fraction);
            put(at, differ & ~exps, lanesAt<V>(s.saturated + at));
            if (!anyLane<Wide>(exps)) continue;
            if (waiting == kBatch) conductivities();
            place[waiting] = at;
            need[waiting] = exps;
            putLanes(power + waiting * width, exps ? argument : zero + 1);
            ++waiting;
        }
    conductivities();
    return changed || anyLane<Wide>(lambdaChanged);
}

// The pass over the first block of four lanes alone where no more take part (a row's last
// batch), else over all of them.
template <bool Wide>
bool freezingBlocks(const FreezingLanes& s, const FreezingLaneState& out) {
    return s.lanes <= 4 ? freezingLanes<Wide, 4>(s, out)
                        : freezingLanes<Wide, kHeatLanesMax>(s, out);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The AVX2 copy, without FMA as the lane passes above.
__attribute__((target("avx2"), flatten)) bool freezingWide(const FreezingLanes& s,
                                                           const FreezingLaneState& out) {
    return freezingBlocks<true>(s, out);
}
#else
bool freezingWide(const FreezingLanes& s, const FreezingLaneState& out) {
    return freezingBlocks<false>(s, out);
}
#endif

}  // namespace

bool freezingLanePass(const FreezingLanes& s, const FreezingLaneState& out) {
    if (heatLanes.lanes() >= vecmath::Lanes::four) return freezingWide(s, out);
    return freezingBlocks<false>(s, out);
}

void allowWideHeatLanes(bool allowed) {
    heatLanes.allow(allowed ? vecmath::Lanes::four : vecmath::Lanes::two);
}

void factorHeatLanes(const HeatLanes& s, const HeatLaneFactors& f) {
    if (heatLanes.lanes() >= vecmath::Lanes::four)
        factorWide(s, f);
    else
        factorNarrow(s, f);
}

void substituteHeatLanes(const HeatLanes& s, const HeatLaneFactors& f, const double* tOld,
                         double* r, double* tNew) {
    if (heatLanes.lanes() >= vecmath::Lanes::four)
        substituteWide(s, f, tOld, r, tNew);
    else
        substituteNarrow(s, f, tOld, r, tNew);
}

}  // namespace soilcolumn
