// exp and log of doubles written without branches or calls, so that a loop over many
// values under `#pragma omp simd` vectorises on any x86-64 (SSE2) and every machine and
// thread count gets the same bits. Both stay below 1 ulp of the exact value over the
// whole double range (subnormal results of exp: below 1 unit of their spacing).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vecmath {

namespace detail {

inline std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double fromBits(std::uint64_t b) { return std::bit_cast<double>(b); }

// All ones where the unsigned a < b, else 0, for a and b below 2^63 (b may be up to 2^63
// when a is below it). Conditions are formed from the bits in integer arithmetic: GCC
// keeps a loop scalar that turns a floating comparison into a mask, and under its default
// trapping-math also one with a floating ?: between values it could compute in a branch.
inline std::uint64_t lessMask(std::uint64_t a, std::uint64_t b) { return 0 - ((a - b) >> 63); }

// All ones where the condition holds, else 0.
inline std::uint64_t maskOf(bool condition) { return -static_cast<std::uint64_t>(condition); }

// The bits of a where mask is all ones, else those of b.
inline double select(std::uint64_t mask, double a, double b) {
    return fromBits((bitsOf(a) & mask) | (bitsOf(b) & ~mask));
}

constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinityBits = 0x7ff0000000000000;

// 1.5 * 2^52: adding it rounds a double of magnitude below 2^51 to an integer, which then
// stands in the low bits of the sum.
constexpr double kShift = 0x1.8p52;

// ln 2 as hi + lo: hi has 21 significant bits, so that k * hi is exact for every exponent.
constexpr double kLn2Hi = 0x1.62e42p-1;
constexpr double kLn2Lo = 0x1.fdf473de6af28p-22;

// exp works in steps of ln 2 / 128: x = (128 e + j) ln 2 / 128 + r.
constexpr int kExpSteps = 128;
constexpr double kStepsPerLn2 = 0x1.71547652b82fep7;  // 128 / ln 2
constexpr double kStepHi = kLn2Hi / kExpSteps;
constexpr double kStepLo = kLn2Lo / kExpSteps;

// 2^(j/128) as hi + lo, hi correctly rounded (computed in 60-digit arithmetic); two
// arrays, so that a vectorised loop loads each half with one index.
constexpr double kExpHi[kExpSteps] = {
    0x1.0000000000000p+0, 0x1.0163da9fb3335p+0, 0x1.02c9a3e778061p+0, 0x1.04315e86e7f85p+0,
    0x1.059b0d3158574p+0, 0x1.0706b29ddf6dep+0, 0x1.0874518759bc8p+0, 0x1.09e3ecac6f383p+0,
    0x1.0b5586cf9890fp+0, 0x1.0cc922b7247f7p+0, 0x1.0e3ec32d3d1a2p+0, 0x1.0fb66affed31bp+0,
    0x1.11301d0125b51p+0, 0x1.12abdc06c31ccp+0, 0x1.1429aaea92de0p+0, 0x1.15a98c8a58e51p+0,
    0x1.172b83c7d517bp+0, 0x1.18af9388c8deap+0, 0x1.1a35beb6fcb75p+0, 0x1.1bbe084045cd4p+0,
    0x1.1d4873168b9aap+0, 0x1.1ed5022fcd91dp+0, 0x1.2063b88628cd6p+0, 0x1.21f49917ddc96p+0,
    0x1.2387a6e756238p+0, 0x1.251ce4fb2a63fp+0, 0x1.26b4565e27cddp+0, 0x1.284dfe1f56381p+0,
    0x1.29e9df51fdee1p+0, 0x1.2b87fd0dad990p+0, 0x1.2d285a6e4030bp+0, 0x1.2ecafa93e2f56p+0,
    0x1.306fe0a31b715p+0, 0x1.32170fc4cd831p+0, 0x1.33c08b26416ffp+0, 0x1.356c55f929ff1p+0,
    0x1.371a7373aa9cbp+0, 0x1.38cae6d05d866p+0, 0x1.3a7db34e59ff7p+0, 0x1.3c32dc313a8e5p+0,
    0x1.3dea64c123422p+0, 0x1.3fa4504ac801cp+0, 0x1.4160a21f72e2ap+0, 0x1.431f5d950a897p+0,
    0x1.44e086061892dp+0, 0x1.46a41ed1d0057p+0, 0x1.486a2b5c13cd0p+0, 0x1.4a32af0d7d3dep+0,
    0x1.4bfdad5362a27p+0, 0x1.4dcb299fddd0dp+0, 0x1.4f9b2769d2ca7p+0, 0x1.516daa2cf6642p+0,
    0x1.5342b569d4f82p+0, 0x1.551a4ca5d920fp+0, 0x1.56f4736b527dap+0, 0x1.58d12d497c7fdp+0,
    0x1.5ab07dd485429p+0, 0x1.5c9268a5946b7p+0, 0x1.5e76f15ad2148p+0, 0x1.605e1b976dc09p+0,
    0x1.6247eb03a5585p+0, 0x1.6434634ccc320p+0, 0x1.6623882552225p+0, 0x1.68155d44ca973p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6c012750bdabfp+0, 0x1.6dfb23c651a2fp+0, 0x1.6ff7df9519484p+0,
    0x1.71f75e8ec5f74p+0, 0x1.73f9a48a58174p+0, 0x1.75feb564267c9p+0, 0x1.780694fde5d3fp+0,
    0x1.7a11473eb0187p+0, 0x1.7c1ed0130c132p+0, 0x1.7e2f336cf4e62p+0, 0x1.80427543e1a12p+0,
    0x1.82589994cce13p+0, 0x1.8471a4623c7adp+0, 0x1.868d99b4492edp+0, 0x1.88ac7d98a6699p+0,
    0x1.8ace5422aa0dbp+0, 0x1.8cf3216b5448cp+0, 0x1.8f1ae99157736p+0, 0x1.9145b0b91ffc6p+0,
    0x1.93737b0cdc5e5p+0, 0x1.95a44cbc8520fp+0, 0x1.97d829fde4e50p+0, 0x1.9a0f170ca07bap+0,
    0x1.9c49182a3f090p+0, 0x1.9e86319e32323p+0, 0x1.a0c667b5de565p+0, 0x1.a309bec4a2d33p+0,
    0x1.a5503b23e255dp+0, 0x1.a799e1330b358p+0, 0x1.a9e6b5579fdbfp+0, 0x1.ac36bbfd3f37ap+0,
    0x1.ae89f995ad3adp+0, 0x1.b0e07298db666p+0, 0x1.b33a2b84f15fbp+0, 0x1.b59728de5593ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.ba5b030a1064ap+0, 0x1.bcc1e904bc1d2p+0, 0x1.bf2c25bd71e09p+0,
    0x1.c199bdd85529cp+0, 0x1.c40ab5fffd07ap+0, 0x1.c67f12e57d14bp+0, 0x1.c8f6d9406e7b5p+0,
    0x1.cb720dcef9069p+0, 0x1.cdf0b555dc3fap+0, 0x1.d072d4a07897cp+0, 0x1.d2f87080d89f2p+0,
    0x1.d5818dcfba487p+0, 0x1.d80e316c98398p+0, 0x1.da9e603db3285p+0, 0x1.dd321f301b460p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e264614f5a129p+0, 0x1.e502ee78b3ff6p+0, 0x1.e7a51fbc74c83p+0,
    0x1.ea4afa2a490dap+0, 0x1.ecf482d8e67f1p+0, 0x1.efa1bee615a27p+0, 0x1.f252b376bba97p+0,
    0x1.f50765b6e4540p+0, 0x1.f7bfdad9cbe14p+0, 0x1.fa7c1819e90d8p+0, 0x1.fd3c22b8f71f1p+0,
};
constexpr double kExpLo[kExpSteps] = {
    0x0.0p+0,
    0x1.b61299ab8cdb7p-54,
    -0x1.19083535b085dp-56,
    -0x1.0a31c1977c96ep-54,
    0x1.d73e2a475b465p-55,
    -0x1.c91dfe2b13c27p-55,
    0x1.186be4bb284ffp-57,
    0x1.1487818316136p-54,
    0x1.8a62e4adc610bp-54,
    0x1.01edc16e24f71p-54,
    0x1.03a1727c57b53p-59,
    -0x1.b9bedc44ebd7bp-57,
    -0x1.6c51039449b3ap-54,
    -0x1.1b514b36ca5c7p-58,
    -0x1.32fbf9af1369ep-54,
    0x1.2406ab9eeab0ap-55,
    -0x1.19041b9d78a76p-55,
    -0x1.11023d1970f6cp-54,
    0x1.e5b4c7b4968e4p-55,
    -0x1.95386352ef607p-54,
    0x1.e016e00a2643cp-54,
    -0x1.1df98027bb78cp-54,
    0x1.dc775814a8495p-55,
    0x1.2a97e9494a5eep-55,
    0x1.9b07eb6c70573p-54,
    0x1.ac155bef4f4a4p-55,
    0x1.2bd339940e9d9p-55,
    -0x1.a4c3a8c3f0d7ep-54,
    0x1.612e8afad1255p-55,
    -0x1.10adcd6381aa4p-59,
    0x1.0024754db41d5p-54,
    0x1.1ca0f45d52383p-56,
    0x1.6f46ad23182e4p-55,
    0x1.a9ce78e18047cp-55,
    0x1.32721843659a6p-54,
    -0x1.b5cee5c4e4628p-55,
    -0x1.63aeabf42eae2p-54,
    -0x1.e958d3c9904bdp-54,
    -0x1.5e436d661f5e3p-56,
    -0x1.efff8375d29c3p-54,
    0x1.ada0911f09ebcp-55,
    -0x1.7d023f956f9f3p-54,
    -0x1.ef3691c309278p-58,
    -0x1.1c7dde35f7999p-55,
    0x1.89b7a04ef80d0p-59,
    0x1.c944bd1648a76p-54,
    0x1.3c1a3b69062f0p-56,
    0x1.9cb62f3d1be56p-54,
    0x1.d4397afec42e2p-56,
    0x1.8ecdbbc6a7833p-54,
    -0x1.4b309d25957e3p-54,
    -0x1.f768569bd93efp-55,
    -0x1.07abe1db13cadp-55,
    -0x1.d689cefede59bp-55,
    0x1.9bb2c011d93adp-54,
    0x1.295e15b9a1de8p-55,
    0x1.6324c054647adp-54,
    0x1.c4b1b816986a2p-60,
    0x1.ba6f93080e65ep-54,
    -0x1.3e2429b56de47p-54,
    -0x1.383c17e40b497p-54,
    -0x1.c483c759d8933p-55,
    -0x1.bb60987591c34p-54,
    0x1.038ae44f73e65p-57,
    -0x1.bdd3413b26456p-54,
    -0x1.2895667ff0b0dp-56,
    -0x1.bbe3a683c88abp-57,
    -0x1.83c0f25860ef6p-55,
    -0x1.16e4786887a99p-55,
    -0x1.0a8d96c65d53cp-54,
    -0x1.0245957316dd3p-54,
    0x1.866b80a02162dp-54,
    -0x1.41577ee04992fp-55,
    0x1.f124cd1164dd6p-54,
    0x1.05d02ba15797ep-56,
    -0x1.27c86626d972bp-54,
    -0x1.d4c1dd41532d8p-54,
    -0x1.8d684a341cdfbp-55,
    -0x1.fc6f89bd4f6bap-54,
    0x1.994c2f37cb53ap-54,
    0x1.6e9f156864b27p-54,
    -0x1.0d55e32e9e3aap-56,
    0x1.5cc13a2e3976cp-55,
    -0x1.dd6792e582524p-54,
    -0x1.75fc781b57ebcp-57,
    -0x1.64b7c96a5f039p-56,
    -0x1.d185b7c1b85d1p-54,
    -0x1.173bd91cee632p-54,
    0x1.c7c46b071f2bep-56,
    0x1.824ca78e64c6ep-56,
    -0x1.359495d1cd533p-54,
    0x1.6305c7ddc36abp-54,
    -0x1.d2f6edb8d41e1p-54,
    0x1.bcb7ecac563c7p-54,
    0x1.0fac90ef7fd31p-54,
    -0x1.f9234cae76cd0p-55,
    0x1.7a1cd345dcc81p-54,
    -0x1.bdef54c80e425p-54,
    -0x1.2805e3084d708p-57,
    -0x1.c71dfbbba6de3p-54,
    -0x1.5584f7e54ac3bp-56,
    -0x1.efcd30e54292ep-54,
    0x1.23dd07a2d9e84p-55,
    -0x1.efdca3f6b9c73p-54,
    0x1.11065895048ddp-55,
    0x1.b4537e083c60ap-54,
    0x1.2884dff483cadp-54,
    0x1.1acbc48805c44p-56,
    0x1.503cbd1e949dbp-56,
    -0x1.dd83b53829d72p-55,
    -0x1.cbc3743797a9cp-54,
    -0x1.d487b719d8578p-54,
    0x1.2ed02d75b3707p-55,
    -0x1.11ec18beddfe8p-54,
    0x1.c2300696db532p-54,
    0x1.2da5778f018c3p-54,
    -0x1.1a5cd4f184b5cp-54,
    -0x1.7b627817a1496p-54,
    0x1.39e8980a9cc8fp-55,
    0x1.2d522ca0c8de2p-54,
    -0x1.e9c23179c2893p-54,
    -0x1.c93f3b411ad8cp-54,
    0x1.dc7f486a4b6b0p-54,
    0x1.3a1a5bf0d8e43p-54,
    0x1.9d3e12dd8a18bp-54,
    -0x1.dbb12d006350ap-54,
    0x1.74853f3a5931ep-55,
    0x1.2eb74966579e7p-57,
};

// (2 atanh(s) / s - 2) / z with z = s^2 <= 0.0295: Chebyshev fit of degree 7, error 2e-18.
constexpr double kLog[] = {0x1.5555555555555p-1, 0x1.9999999999a3ap-2, 0x1.249249247670ap-2,
                           0x1.c71c7201fc0e6p-3, 0x1.745cf8c09a9d4p-3, 0x1.3b1c43c68eb6dp-3,
                           0x1.0fbd140544b63p-3, 0x1.0c135adcf3011p-3};

// Bits of a number just below sqrt(1/2): log takes the mantissa in [0.7071, 1.4142).
constexpr std::uint64_t kLogOffset = 0x3fe6a09e00000000;

// x limited to [-746, 746], where e^x is 0 or infinite beyond, so that the scale factors
// of exp stay in range; NaN passes. A ?: of constants, which GCC vectorises.
inline double clampExponent(double x) {
    x = x > 746.0 ? 746.0 : x;
    return x < -746.0 ? -746.0 : x;
}

// e^x = 2^(e - 2048) y for x in [-746, 746] or NaN: e^x = 2^e 2^(j/128) e^r with
// |r| <= ln 2 / 256, e^r - 1 = r + r^2 (1/2 + r/6 + r^2/24 + r^3/120) (the next term is
// below 2^-60 of the result).
struct ExpParts {
    double y;
    std::uint64_t e;  // e + 2048
};
inline ExpParts expParts(double x) {
    const double shifted = x * kStepsPerLn2 + kShift;
    const double k = shifted - kShift;
    // k + 2048 * 128, never negative: its low bits are j, the rest e + 2048.
    const std::uint64_t biased = bitsOf(shifted) - bitsOf(kShift) + 2048 * kExpSteps;
    const double r = (x - k * kStepHi) - k * kStepLo;  // the first difference is exact
    const double r2 = r * r;
    const double p = r + r2 * ((0.5 + r * (1.0 / 6)) + r2 * (1.0 / 24 + r * (1.0 / 120)));
    const std::uint64_t j = biased % kExpSteps;
    const double hi = kExpHi[j];
    return {hi + (kExpLo[j] + hi * p), biased / kExpSteps};
}

// e^x for x in [-746, 746] or NaN; 2^e as two exact factors, so that subnormal results
// round once.
inline double expLimited(double x) {
    const ExpParts a = expParts(x);
    const std::uint64_t e1 = a.e / 2;  // floor(e / 2) + 1024
    return a.y * fromBits((e1 - 1) << 52) * fromBits((a.e - e1 - 1) << 52);
}

// Bits of 708: for |x| up to it 2^e is one normal factor, and y 2^e rounds once as
// expLimited's two factors do (the first of them is exact), so both give the same bits.
constexpr std::uint64_t kOneFactorLimit = 0x4086200000000000;

// expLimited for |x| <= 708 with one factor.
inline double expOneFactor(double x) {
    const ExpParts a = expParts(x);
    return a.y * fromBits((a.e - 1025) << 52);
}

}  // namespace detail

// e^x.
inline double exp(double x) { return detail::expLimited(detail::clampExponent(x)); }

namespace detail {

// log(x) for a positive normal x, less `less` (52 where x was scaled up by 2^52, else 0):
// x = 2^k m with m in [0.7071, 1.4142), f = m - 1 exactly and s = f / (2 + f);
// log(1 + f) = 2 atanh(s) = f - f^2/2 + s (f^2/2 + z P(z)), z = s^2, where
// f^2/2 (1 - s) = f s makes the two forms equal. k comes from one exact subtraction of
// kShift + k. 2 + f is m + 1 as a real number, so m + 1 rounds to the same double, and the
// division need not wait for f.
inline double logOfNormal(double x, double less) {
    const std::uint64_t ix = bitsOf(x);
    const std::uint64_t biased = (ix - kLogOffset + (std::uint64_t{1024} << 52)) >> 52;  // k+1024
    const double k = fromBits(bitsOf(kShift) + biased - 1024) - kShift - less;
    const double m = fromBits(ix - ((biased - 1024) << 52));
    const double f = m - 1;
    const double s = f / (m + 1);
    const double z = s * s;
    const double z2 = z * z;
    const double p = ((kLog[0] + kLog[1] * z) + (kLog[2] + kLog[3] * z) * z2) +
                     ((kLog[4] + kLog[5] * z) + (kLog[6] + kLog[7] * z) * z2) * (z2 * z2);
    const double half = 0.5 * f * f;
    return k * kLn2Hi - ((half - (s * (half + z * p) + k * kLn2Lo)) - f);
}

// All ones unless the bits are those of a positive normal finite double.
inline std::uint64_t notPositiveNormal(std::uint64_t bits) {
    const std::uint64_t e = bits >> 52;  // sign and exponent
    return 0 - (((e - 1) | (0x7fe - e)) >> 63);
}

}  // namespace detail

// Natural logarithm.
inline double log(double x) {
    using namespace detail;
    const std::uint64_t bits = bitsOf(x);
    // Positive subnormals are scaled into the normal range (and negative ones and zeros,
    // which the end replaces).
    const std::uint64_t subnormal = lessMask(bits, bitsOf(0x1p-1022));
    const double y = logOfNormal(select(subnormal, x * 0x1p52, x), select(subnormal, 52.0, 0.0));
    // +inf and NaN stay, below 0 gives NaN, +-0 gives -inf.
    const std::uint64_t magnitude = bits & ~kSign;
    double result = select(lessMask(kInfinityBits - 1, magnitude), x, y);
    result = select(0 - (bits >> 63), std::numeric_limits<double>::quiet_NaN(), result);
    return select(0 - ((magnitude - 1) >> 63), -std::numeric_limits<double>::infinity(), result);
}

// Doubles per vector of the copies of a row pass: SSE2 (every x86-64), AVX2, and AVX-512
// (F, DQ and VL). Every copy gives the same bits; the wider ones only take more cells at once.
enum class Lanes { two = 2, four = 4, eight = 8 };

// The widest copy the processor takes (two where that cannot be asked).
Lanes processorLanes();

// The copy a row pass takes: the processor's widest, no wider than a module's setting
// `widest` (by default the widest there is; a test narrows it to compare the copies).
class LaneChoice {
  public:
    void allow(Lanes widest) { lanes_ = std::min(widest, processorLanes()); }
    Lanes lanes() const { return lanes_; }

  private:
    Lanes lanes_ = processorLanes();
};

// y[i] = sqrt(x[i]) for i < n (y may be x), in the processor's widest vectors: the square
// root rounds correctly in every form, so the bits are those of std::sqrt.
void sqrt(const double* x, double* y, int n);

// One output of storeWhere: to[i] = from[i] for i < n where mask[i] is all ones (every i
// where mask is null).
struct Store {
    double* to;
    const double* from;
    const std::uint64_t* mask;
};

// The `count` outputs in one call, each in the copy for `lanes`. The wider copies write the
// cache lines that take all their values with streaming stores, which neither read the
// line first nor keep it in the caches: for outputs that the pass does not read again (the
// four-lane copy writes the taken values of lines taken in part by streaming stores too). A
// thread calls storeFence() after its last such store, before other threads may read the
// values.
void storeWhere(Lanes lanes, const Store* outputs, int count, int n);
void storeFence();

// One output alone.
inline void storeWhere(Lanes lanes, double* to, const double* from, const std::uint64_t* mask,
                       int n) {
    const Store output{to, from, mask};
    storeWhere(lanes, &output, 1, n);
}

// y[i] = e^x[i] for i < n; y may be x. Out of line, so that the loop vectorises whatever
// the caller's size.
void exp(const double* x, double* y, int n);

// y[i] = log(x[i]) for i < n; y may be x.
void log(const double* x, double* y, int n);

namespace detail {

// y[i] = f(x[i]) for i < n (y may be x) where fast(v) equals f(v) unless beyond(v) is all
// ones: values beyond are noted first and take one(v) after the fast pass over the row;
// rows with many of them take slow(x, y, n) instead.
template <typename Beyond, typename Fast, typename One, typename Slow>
inline void passNotingExceptions(const double* x, double* y, int n, Beyond beyond, Fast fast,
                                 One one, Slow slow) {
    constexpr int kBlock = 32, kKept = 256;
    int keptAt[kKept];
    double kept[kKept];
    int count = 0;
    for (int b = 0; b < n && count <= kKept; b += kBlock) {
        const int m = n - b < kBlock ? n - b : kBlock;
        std::uint64_t any = 0;
#pragma omp simd reduction(| : any)
        for (int i = 0; i < m; ++i) any |= beyond(x[b + i]);
        if (any == 0) continue;
        for (int i = b; i < b + m; ++i)
            if (beyond(x[i]) != 0) {
                if (count == kKept) {
                    ++count;
                    break;
                }
                keptAt[count] = i;
                kept[count++] = x[i];
            }
    }
    if (count > kKept) {
        slow(x, y, n);
        return;
    }
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = fast(x[i]);
    for (int j = 0; j < count; ++j) y[keptAt[j]] = one(kept[j]);
}

}  // namespace detail

// exp(x, y, n) inline, for callers that have a copy for wider vectors: values within
// [-708, 708] (the usual case) take one factor and no limits.
inline void expRow(const double* x, double* y, int n) {
    using namespace detail;
    passNotingExceptions(
        x, y, n, [](double v) { return lessMask(kOneFactorLimit, bitsOf(v) & ~kSign); },
        [](double v) { return expOneFactor(v); }, [](double v) { return vecmath::exp(v); },
        [](const double* a, double* b, int m) {
    // The limits in a loop of their own: GCC keeps a loop scalar where they are
    // followed by more arithmetic.
#pragma omp simd
            for (int i = 0; i < m; ++i) b[i] = clampExponent(a[i]);
#pragma omp simd
            for (int i = 0; i < m; ++i) b[i] = expLimited(b[i]);
        });
}

// log(x, y, n) inline: positive normal values (the usual case) take the logarithm without
// the special cases.
inline void logRow(const double* x, double* y, int n) {
    using namespace detail;
    passNotingExceptions(
        x, y, n, [](double v) { return notPositiveNormal(bitsOf(v)); },
        [](double v) { return logOfNormal(v, 0.0); }, [](double v) { return vecmath::log(v); },
        [](const double* a, double* b, int m) {
#pragma omp simd
            for (int i = 0; i < m; ++i) b[i] = vecmath::log(a[i]);
        });
}

// All ones where expRow takes v out of its fast pass (beyond [-708, 708], or NaN), else 0:
// a pass that makes a row of exponents ors these up as it goes, for expRowNoted.
inline std::uint64_t expBeyondFast(double v) {
    using namespace detail;
    return lessMask(kOneFactorLimit, bitsOf(v) & ~kSign);
}

// expRow(x, y, n) for a row whose values' expBeyondFast were or-ed into `beyond`: a row
// without any takes the fast pass at once, without noting them again, and the rare other
// rows the out-of-line exp (the same bits either way), so that a caller's code keeps one
// copy of the pass.
inline void expRowNoted(const double* x, double* y, int n, std::uint64_t beyond) {
    if (beyond != 0) {
        exp(x, y, n);
        return;
    }
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = detail::expOneFactor(x[i]);
}

// All ones where logRow takes v out of its fast pass (not a positive normal), else 0.
inline std::uint64_t logBeyondFast(double v) {
    return detail::notPositiveNormal(detail::bitsOf(v));
}

// logRow(x, y, n) for a row whose values' logBeyondFast were or-ed into `beyond`; the
// rare rows with any take the out-of-line log.
inline void logRowNoted(const double* x, double* y, int n, std::uint64_t beyond) {
    if (beyond != 0) {
        log(x, y, n);
        return;
    }
#pragma omp simd
    for (int i = 0; i < n; ++i) y[i] = detail::logOfNormal(x[i], 0.0);
}

#if defined(__GNUC__) && defined(__x86_64__)

namespace detail {

// kExpHi and kExpLo side by side, so that one 16-byte load takes both halves of an entry.
struct alignas(16) ExpPair {
    double hi, lo;
};
inline constexpr std::array<ExpPair, kExpSteps> kExpPairs = [] {
    std::array<ExpPair, kExpSteps> pairs{};
    for (int j = 0; j < kExpSteps; ++j) pairs[static_cast<size_t>(j)] = {kExpHi[j], kExpLo[j]};
    return pairs;
}();

// Entries a and b of kExpPairs as {hi a, lo a, hi b, lo b}.
__attribute__((target("avx512f,avx512dq,avx512vl"))) inline __m256d expPairsOf(long long a,
                                                                               long long b) {
    const double* const t = &kExpPairs[0].hi;
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(t + 2 * a)),
                                _mm_load_pd(t + 2 * b), 1);
}

// expOneFactor of eight values in the same operations, so the same bits; the table entries
// by eight 16-byte loads, where GCC's own vectorisation takes sixteen loads and as many
// inserts.
__attribute__((target("avx512f,avx512dq,avx512vl"), optimize("fp-contract=off"))) inline __m512d
expOneFactorEight(__m512d x) {
    const __m512d shifted = x * kStepsPerLn2 + kShift;
    const __m512d k = shifted - kShift;
    const __m512i biased = _mm512_add_epi64(_mm512_castpd_si512(shifted),
                                            _mm512_set1_epi64(static_cast<long long>(
                                                std::uint64_t{2048 * kExpSteps} - bitsOf(kShift))));
    const __m512d r = (x - k * kStepHi) - k * kStepLo;
    const __m512d r2 = r * r;
    const __m512d p = r + r2 * ((0.5 + r * (1.0 / 6)) + r2 * (1.0 / 24 + r * (1.0 / 120)));
    alignas(64) long long j[8];
    _mm512_store_si512(j, _mm512_and_si512(biased, _mm512_set1_epi64(kExpSteps - 1)));
    // The even lanes' entries in one vector and the odd lanes' in the other, so that the
    // unpacks give hi and lo in lane order.
    // (The zero-masked forms with every lane taken: the plain ones draw false warnings
    // from GCC 12.)
    const __m512d even = _mm512_maskz_insertf64x4(
        0xff, _mm512_castpd256_pd512(expPairsOf(j[0], j[2])), expPairsOf(j[4], j[6]), 1);
    const __m512d odd = _mm512_maskz_insertf64x4(
        0xff, _mm512_castpd256_pd512(expPairsOf(j[1], j[3])), expPairsOf(j[5], j[7]), 1);
    const __m512d hi = _mm512_maskz_unpacklo_pd(0xff, even, odd);
    const __m512d lo = _mm512_maskz_unpackhi_pd(0xff, even, odd);
    const __m512d y = hi + (lo + hi * p);
    const __m512i scale = _mm512_maskz_slli_epi64(
        0xff, _mm512_sub_epi64(_mm512_maskz_srli_epi64(0xff, biased, 7), _mm512_set1_epi64(1025)),
        52);
    return y * _mm512_castsi512_pd(scale);
}

// expOneFactor of four values in the same operations (the AVX2 target brings no FMA, so none is
// contracted), the same bits; the table entries by four 16-byte loads, where GCC's own
// vectorisation takes eight loads and two inserts. k is the product rounded to an integer in
// the current mode: the value of shifted - kShift (the sum rounds the product to an integer
// in that mode, and the difference is exact), one addition sooner on the chain to the result.
// Where it is -0 instead of +0 (products in (-0.5, 0]), r stays the same, or becomes +0 for
// x = -0, where p is +0 either way. 2^e enters as an integer addition to the exponent bits of
// y, which for these x gives the exact product of the one-factor form (its result is normal);
// the bias of 4096 steps keeps the shifted value positive and vanishes from e << 52 modulo
// 2^64.
__attribute__((target("avx2"))) inline __m256d expOneFactorFour(__m256d x) {
    const __m256d scaled = x * kStepsPerLn2;
    const __m256d shifted = scaled + kShift;
    const __m256d k = _mm256_round_pd(scaled, _MM_FROUND_CUR_DIRECTION);
    const __m256i biased = _mm256_add_epi64(_mm256_castpd_si256(shifted),
                                            _mm256_set1_epi64x(static_cast<long long>(
                                                std::uint64_t{4096 * kExpSteps} - bitsOf(kShift))));
    const __m256d r = (x - k * kStepHi) - k * kStepLo;
    const __m256d r2 = r * r;
    const __m256d p = r + r2 * ((0.5 + r * (1.0 / 6)) + r2 * (1.0 / 24 + r * (1.0 / 120)));
    // The entries' byte offsets, scaled once for the four lanes.
    const __m256i offsets =
        _mm256_slli_epi64(_mm256_and_si256(biased, _mm256_set1_epi64x(kExpSteps - 1)), 4);
    const __m128i low = _mm256_castsi256_si128(offsets);
    const __m128i high = _mm256_extracti128_si256(offsets, 1);
    const char* const table = reinterpret_cast<const char*>(kExpPairs.data());
    auto pair = [table](long long at) {
        return _mm_load_pd(reinterpret_cast<const double*>(table + at));
    };
    // Lanes 0 and 2 in one vector, 1 and 3 in the other, so that the unpacks give hi and
    // lo in lane order.
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(_mm_cvtsi128_si64(low))),
                                              pair(_mm_cvtsi128_si64(high)), 1);
    const __m256d odd =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(_mm_extract_epi64(low, 1))),
                             pair(_mm_extract_epi64(high, 1)), 1);
    const __m256d hi = _mm256_unpacklo_pd(even, odd);
    const __m256d lo = _mm256_unpackhi_pd(even, odd);
    const __m256d y = hi + (lo + hi * p);
    const __m256i scale = _mm256_slli_epi64(_mm256_srli_epi64(biased, 7), 52);
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(y), scale));
}

}  // namespace detail

// expRowNoted(x, y, n, beyond) for a caller compiled for AVX2: the same bits, four values
// at a time by expOneFactorFour.
__attribute__((target("avx2"))) inline void expRowNotedFour(const double* x, double* y, int n,
                                                            std::uint64_t beyond) {
    if (beyond != 0) {
        exp(x, y, n);
        return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(y + i, detail::expOneFactorFour(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i) y[i] = detail::expOneFactor(x[i]);
}

// expRowNoted(x, y, n, beyond) for a caller compiled for AVX-512 (F, DQ and VL): the same
// bits, eight values at a time by expOneFactorEight.
__attribute__((target("avx512f,avx512dq,avx512vl"), optimize("fp-contract=off"))) inline void
expRowNotedEight(const double* x, double* y, int n, std::uint64_t beyond) {
    if (beyond != 0) {
        exp(x, y, n);
        return;
    }
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm512_storeu_pd(y + i, detail::expOneFactorEight(_mm512_loadu_pd(x + i)));
    for (; i < n; ++i) y[i] = detail::expOneFactor(x[i]);
}

#endif

}  // namespace vecmath
