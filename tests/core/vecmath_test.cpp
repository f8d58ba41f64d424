// exp and log of vecmath against long double over dense sweeps and random arguments of the
// whole double range, edges included: every result lies within 1 ulp of the exact value
// (so it is the correctly rounded double or one of its neighbours), and the vectorised
// passes give the bits of the one-value functions.
#include "core/vecmath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// |got - exact| in units of the spacing of doubles at exact (2^-1074 below the normal
// range). A result beyond DBL_MAX may be infinite.
double ulpError(double got, long double exact) {
    if (std::isnan(exact)) return std::isnan(got) ? 0 : kInf;
    if (std::isinf(got)) return (got > 0 ? exact > DBL_MAX : exact < -DBL_MAX) ? 0 : kInf;
    int e = 0;
    std::frexp(exact, &e);  // |exact| in [2^(e-1), 2^e)
    const long double ulp = std::max(std::ldexp(1.0L, e - 53), std::ldexp(1.0L, -1074));
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

struct Sweep {
    const char* name;
    double from, to;
    int count;
};

// Evenly spaced arguments from..to; an odd count, so that the passes end in a remainder.
std::vector<double> sweep(const Sweep& s) {
    std::vector<double> x(static_cast<size_t>(s.count));
    for (int i = 0; i < s.count; ++i) x[i] = s.from + (s.to - s.from) * i / (s.count - 1);
    return x;
}

// Arguments with random bits (a fixed linear congruential sequence), mask applied.
std::vector<double> randomBits(int count, std::uint64_t clear, double scale) {
    std::vector<double> x;
    std::uint64_t state = 0x9e3779b97f4a7c15;
    while (static_cast<int>(x.size()) < count) {
        state = state * 6364136223846793005 + 1442695040888963407;
        const std::uint64_t b = state & ~clear;
        double v;
        std::memcpy(&v, &b, sizeof v);
        if (std::isfinite(v)) x.push_back(v * scale);
    }
    return x;
}

// The pass over x (in place) against the one-value function and against exact; returns
// the largest error in ulp.
template <typename Pass, typename One, typename Exact>
double check(const std::string& name, std::vector<double> x, Pass pass, One one, Exact exact) {
    std::vector<double> y = x;
    pass(y.data(), y.data(), static_cast<int>(y.size()));
    double largest = 0;
    int reported = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double single = one(x[i]);
        if (bitsOf(single) != bitsOf(y[i]) && !(std::isnan(single) && std::isnan(y[i])) &&
            reported++ < 5)
            ADD_FAILURE() << name << ": pass and one value differ at " << x[i];
        const double err = ulpError(y[i], exact(static_cast<long double>(x[i])));
        if (!(err < 1) && reported++ < 5)
            ADD_FAILURE() << name << ": " << err << " ulp at " << x[i] << " (" << y[i] << ")";
        largest = std::max(largest, err);
    }
    return largest;
}

void vexp(const double* x, double* y, int n) { vecmath::exp(x, y, n); }
void vlog(const double* x, double* y, int n) { vecmath::log(x, y, n); }
double oneExp(double x) { return vecmath::exp(x); }
double oneLog(double x) { return vecmath::log(x); }
long double exactExp(long double x) { return std::exp(x); }
long double exactLog(long double x) { return std::log(x); }

TEST(VecmathExp, WithinOneUlpOverTheWholeRange) {
    const Sweep sweeps[] = {
        {"whole range", -746, 710, 2000001},       {"model range", -30, 30, 1000001},
        {"one scale factor", -708, 708, 1000001},  {"near 0", -1e-3, 1e-3, 200001},
        {"overflow edge", 709.78, 709.79, 100001}, {"subnormal results", -745.2, -708, 200001},
        {"underflow to 0", -760, -744, 20001},
    };
    for (const Sweep& s : sweeps)
        RecordProperty(std::string("max_ulp ") + s.name,
                       std::to_string(check(s.name, sweep(s), vexp, oneExp, exactExp)));
    // Random bits: every exponent up to 2^10 in size, and tiny arguments down to subnormal.
    check("random", randomBits(1000001, std::uint64_t{0x3f} << 56, 1), vexp, oneExp, exactExp);
    check("random tiny", randomBits(100001, std::uint64_t{0x7} << 60, 1), vexp, oneExp, exactExp);
}

// The row exps for AVX2 and AVX-512 callers give the bits of the one-value exp: rows in the
// fast range (in place) of every length up to two vectors and beyond (the remainder cells,
// and nothing written after the row), values around 0 (signed zeros among them), and rows
// with values beyond the fast range, which take the out-of-line pass.
TEST(VecmathExp, WideLaneRowsHaveTheBitsOfTheOneValueExp) {
#if defined(__GNUC__) && defined(__x86_64__)
    using Row = void (*)(const double*, double*, int, std::uint64_t);
    const struct {
        const char* name;
        vecmath::Lanes lanes;
        Row row;
    } copies[] = {{"four", vecmath::Lanes::four, vecmath::expRowNotedFour},
                  {"eight", vecmath::Lanes::eight, vecmath::expRowNotedEight}};
    int run = 0;
    for (const auto& copy : copies) {
        if (vecmath::processorLanes() < copy.lanes) continue;
        ++run;
        SCOPED_TRACE(copy.name);
        auto noted = [&](const double* x, double* y, int n) {
            std::uint64_t beyond = 0;
            for (int i = 0; i < n; ++i) beyond |= vecmath::expBeyondFast(x[i]);
            copy.row(x, y, n, beyond);
        };
        check("one scale factor", sweep({"", -708, 708, 200001}), noted, oneExp, exactExp);
        check("model range", sweep({"", -30, 30, 100001}), noted, oneExp, exactExp);
        const double tiny = std::numeric_limits<double>::denorm_min();
        check("around 0",
              {-0.0,    0.0,    -tiny,    tiny,    -1e-300,  1e-300,  -1e-17,  1e-17,  -1e-3, 1e-3,
               -0x1p-8, 0x1p-8, -0.00270, 0.00270, -0.00271, 0.00271, -0.0081, 0.0081, -1,    1},
              noted, oneExp, exactExp);
        check("beyond", sweep({"", -760, 720, 20001}), noted, oneExp, exactExp);
        const std::vector<double> x = sweep({"", -20, 20, 19});
        for (int n = 0; n <= 19; ++n) {
            std::vector<double> y(static_cast<size_t>(n) + 1, 42.0);
            noted(x.data(), y.data(), n);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(bitsOf(y[i]), bitsOf(oneExp(x[i]))) << "n " << n << ", x " << x[i];
            EXPECT_EQ(y[n], 42.0) << "n " << n;
        }
    }
    if (run == 0) GTEST_SKIP() << "no AVX2";
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(VecmathLog, WithinOneUlpOverTheWholeRange) {
    const Sweep sweeps[] = {
        {"around 1", 0.5, 2, 2000001},
        {"next to 1", 1 - 1e-6, 1 + 1e-6, 200001},
        {"around sqrt 2", 1.4142, 1.4143, 100001},
        {"model range", 1e-4, 1e4, 1000001},
        {"largest", 1e306, DBL_MAX, 100001},
        {"subnormal", 0x1p-1074, 0x1p-1022, 100001},
    };
    for (const Sweep& s : sweeps)
        RecordProperty(std::string("max_ulp ") + s.name,
                       std::to_string(check(s.name, sweep(s), vlog, oneLog, exactLog)));
    // Random positive doubles of every exponent, subnormals included.
    check("random", randomBits(2000001, std::uint64_t{1} << 63, 1), vlog, oneLog, exactLog);
}

TEST(VecmathEdges, SpecialArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> x = {0,   -0.0, 1,   -1,   tiny,  -tiny,  0x1p-1022, kInf,  -kInf,
                                   nan, -nan, 800, -800, 1e300, -1e300, DBL_MAX,   709.7, -745.1};
    check("exp", x, vexp, oneExp, exactExp);
    check("log", x, vlog, oneLog, exactLog);
    // Rows of usual values with a few special ones among them (every 23rd), and with more
    // of them than a pass notes one by one (every 3rd).
    for (int every : {23, 3}) {
        std::vector<double> e = sweep({"", -30, 30, 2001}), l = sweep({"", 1e-3, 1e3, 2001});
        for (size_t i = 0; i < e.size(); i += static_cast<size_t>(every)) {
            e[i] = x[i % x.size()];
            l[i] = x[(i + 5) % x.size()];
        }
        check("exp among usual values", e, vexp, oneExp, exactExp);
        check("log among usual values", l, vlog, oneLog, exactLog);
    }
    // Exact where the value is.
    for (double zero : {0.0, -0.0}) {
        EXPECT_EQ(vecmath::exp(zero), 1);
        EXPECT_EQ(vecmath::log(zero), -kInf);
    }
    EXPECT_EQ(vecmath::log(1), 0);
    EXPECT_EQ(vecmath::exp(-kInf), 0);
    EXPECT_EQ(vecmath::exp(kInf), kInf);
    EXPECT_EQ(vecmath::log(kInf), kInf);
    EXPECT_TRUE(std::isnan(vecmath::log(-1)));
    EXPECT_TRUE(std::isnan(vecmath::exp(nan)));
}

// The row's square roots have the bits of std::sqrt, NaNs of negative arguments included,
// in rows of every length up to two full vectors and beyond (the remainder cells).
TEST(VecmathSqrt, BitsOfStdSqrt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x = {0,          -0.0,    1,     2,     -1,     0x1p-1074,
                             0x1p-1022,  kInf,    -kInf, nan,   -nan,   DBL_MAX,
                             1e-300,     -1e-300, 0.5,   17.25, 6.1078, 0x1.fffffffffffffp-1,
                             1 + 0x1p-52};
    for (double v : randomBits(2001, std::uint64_t{1} << 63, 1)) x.push_back(v);
    for (int n = 0; n <= 19; ++n) {
        std::vector<double> y(static_cast<size_t>(n) + 1, 42.0);
        vecmath::sqrt(x.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(bitsOf(y[i]), bitsOf(std::sqrt(x[i]))) << "n " << n << ", x " << x[i];
        EXPECT_EQ(y[n], 42.0) << "n " << n;
    }
    std::vector<double> y = x;
    vecmath::sqrt(y.data(), y.data(), static_cast<int>(y.size()));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bitsOf(y[i]), bitsOf(std::sqrt(x[i]))) << x[i];
}

// Every copy of the masked store writes exactly the values its mask takes, whatever the
// destination's place within a cache line and the row's length: whole lines taken by the
// streaming stores, lines with gaps and the ends of the row taken one by one, and nothing
// before or after the row.
TEST(VecmathStore, EachCopyWritesExactlyTheTakenValues) {
    const std::uint64_t on = ~std::uint64_t{0};
    struct Mask {
        const char* name;
        bool given;
        std::uint64_t (*of)(int i, int n);
    };
    const std::vector<Mask> masks = {
        {"none given", false, nullptr},
        {"all taken", true, [](int, int) { return ~std::uint64_t{0}; }},
        {"none taken", true, [](int, int) { return std::uint64_t{0}; }},
        {"every third", true, [](int i, int) { return i % 3 == 0 ? ~std::uint64_t{0} : 0; }},
        {"one gap in the middle", true,
         [](int i, int n) { return i == n / 2 ? std::uint64_t{0} : ~std::uint64_t{0}; }},
        {"first half", true, [](int i, int n) { return i < n / 2 ? ~std::uint64_t{0} : 0; }},
    };
    const vecmath::Lanes widest = vecmath::processorLanes();
    constexpr double kBefore = -1.5, kGuard = 7.25;
    for (vecmath::Lanes lanes :
         {vecmath::Lanes::two, vecmath::Lanes::four, vecmath::Lanes::eight}) {
        if (lanes > widest) continue;
        for (const Mask& m : masks)
            for (int offset = 0; offset < 8; ++offset)
                for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 23, 64, 131}) {
                    // A destination on a cache line plus offset values, guarded on both sides.
                    alignas(64) double to[8 + 160 + 8];
                    double* const at = to + 8 + offset;
                    std::vector<double> from(static_cast<size_t>(n));
                    std::vector<std::uint64_t> mask(static_cast<size_t>(n));
                    for (int i = 0; i < n; ++i) {
                        from[i] = 100 + i;
                        mask[i] = m.given ? m.of(i, n) : on;
                    }
                    for (double& v : to) v = kGuard;
                    for (int i = 0; i < n; ++i) at[i] = kBefore;
                    vecmath::storeWhere(lanes, at, from.data(), m.given ? mask.data() : nullptr, n);
                    vecmath::storeFence();
                    const std::string where =
                        std::string(m.name) + ", lanes " + std::to_string(static_cast<int>(lanes)) +
                        ", offset " + std::to_string(offset) + ", n " + std::to_string(n);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(at[i], mask[i] ? from[i] : kBefore) << where << ", i " << i;
                    for (double* g = to; g < at; ++g) ASSERT_EQ(*g, kGuard) << where;
                    for (double* g = at + n; g < to + 176; ++g) ASSERT_EQ(*g, kGuard) << where;
                }
    }
}

}  // namespace
