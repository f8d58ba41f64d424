// libmexp::exp against std::exp bit for bit: random arguments spread over the magnitudes of
// the table path, the edges where the library leaves it, the special values, every count of
// values (the last ones of a call take a padded block) and a result written over its input.
#include "core/libmexp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The index and arguments of the first result whose bits differ from std::exp's, or "";
// inPlace writes the results over a copy of the arguments.
std::string firstDifference(const std::vector<double>& x, bool inPlace = false) {
    std::vector<double> y(x.size());
    if (inPlace) {
        y = x;
        libmexp::exp(y.data(), y.data(), static_cast<int>(y.size()));
    } else {
        libmexp::exp(x.data(), y.data(), static_cast<int>(x.size()));
    }
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = std::exp(x[i]);
        if (std::bit_cast<std::uint64_t>(y[i]) != std::bit_cast<std::uint64_t>(expected))
            return "x[" + std::to_string(i) + "] = " + std::to_string(x[i]) + ": " +
                   std::to_string(y[i]) + " instead of " + std::to_string(expected);
    }
    return "";
}

TEST(LibmExp, RandomArgumentsGiveTheLibrarysBits) {
    struct Range {
        const char* name;
        double from, to;  // magnitudes, spread evenly over their bits
        bool negative, positive;
    };
    const std::vector<Range> ranges = {
        {"tiny to 512", 0x1p-54, 511.999, true, true},
        {"soil heat arguments", 1e-3, 8, true, true},
        {"near 1", 0.5, 2, true, true},
        {"around the table step", 1e-4, 1e-2, true, false},
        {"up to the overflow", 512, 709.7, false, true},
        {"down to the subnormals", 512, 745, true, false},
    };
    std::mt19937_64 random(20261227);
    for (const Range& r : ranges) {
        const std::uint64_t lo = std::bit_cast<std::uint64_t>(r.from);
        const std::uint64_t hi = std::bit_cast<std::uint64_t>(r.to);
        std::vector<double> x(200003);
        for (double& v : x) {
            v = std::bit_cast<double>(lo + random() % (hi - lo));
            if (r.negative && (!r.positive || (random() & 1))) v = -v;
        }
        EXPECT_EQ(firstDifference(x), "") << r.name;
    }
}

TEST(LibmExp, EdgesSpecialValuesAndEveryCount) {
    const std::vector<double> edges = {
        0.0,
        -0.0,
        0x1p-54,
        -0x1p-54,
        0x1.fffffffffffffp-55,
        1e-300,
        512.0,
        -512.0,
        0x1.fffffffffffffp+8,
        -0x1.fffffffffffffp+8,
        709.78,
        709.79,
        -745.1,
        -745.2,
        -708.4,
        kInf,
        -kInf,
        kNaN,
        1.0,
        -1.0,
        0.34657,
        0.3466,
        -0.0054152123481245725,
        0.0027076061740622863,
        88.7,
    };
    EXPECT_EQ(firstDifference(edges), "");
    // Written over the arguments, the lanes that leave the table path still see their own.
    EXPECT_EQ(firstDifference(edges, true), "");
    // Every count up to three blocks, the values written over the arguments.
    for (int n = 0; n <= 12; ++n) {
        std::vector<double> x(static_cast<size_t>(n)), y;
        for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = -3.1 + 0.77 * i;
        y = x;
        libmexp::exp(y.data(), y.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(y[static_cast<size_t>(i)]),
                      std::bit_cast<std::uint64_t>(std::exp(x[static_cast<size_t>(i)])))
                << n << " values, value " << i;
    }
}

}  // namespace
