// Number text of grid files: "%g"-identical formatting, shortest round-trip form and
// scanf-compatible parsing, each checked against the C library itself.
#include "core/gridtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// formatG returns the position after the last character it wrote, so the string is built from that
// range and needs no terminating zero.
std::string viaFormatG(double v) {
    char out[gridtext::kMaxNumberChars];
    return std::string(out, gridtext::formatG(out, v));
}

// 64 characters are ample: six significant digits with sign, point and exponent, as in
// -1.79769e+308, take 13.
std::string viaPrintf(const char* format, double v) {
    char out[64];
    std::snprintf(out, sizeof out, format, v);
    return out;
}

TEST(GridText, FormatGMatchesPrintfOnChosenValues) {
    // The list holds the places where "%g" changes its form. 0.0001 stays plain while 1e-5 becomes
    // 1e-05, 123456 stays plain while 1234567 becomes 1.23457e+06, and the tie 999999.5 rounds up
    // to 1e+06. Signed zero, the smallest subnormal, the largest double and the infinities are
    // there as well.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             -9999.0,
                             9999.0,
                             1e-5,
                             0.0001,
                             123456.0,
                             1234567.0,
                             999999.5,
                             9999995.0,
                             0.1,
                             1.0 / 3.0,
                             -2.5e-300,
                             5e-324,
                             1.7976931348623157e308,
                             5512345.0,
                             273.16,
                             100000.0,
                             1e6,
                             -1e-7,
                             0.00012345678,
                             2.0e15,
                             4294967296.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        EXPECT_EQ(viaFormatG(v), viaPrintf("%g", v)) << v;
        EXPECT_EQ(viaFormatG(v), viaPrintf("%lg", v)) << v;
    }
    // The texts are compared, not the values, so a NaN can be checked although it is not equal to
    // itself.
    EXPECT_EQ(viaFormatG(std::nan("")), viaPrintf("%g", std::nan("")));
    EXPECT_EQ(viaFormatG(-std::nan("")), viaPrintf("%g", -std::nan("")));
}

TEST(GridText, FormatGMatchesPrintfOnManyRandomValues) {
    // The fixed seed repeats the same sequence on each run, so the index printed on a failure
    // leads back to the same value.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-310, 310);
    std::uniform_int_distribution<long> integer(-20000000, 20000000);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_int_distribution<long> sixDigits(100000, 999999);
    std::uniform_int_distribution<int> smallExponent(-12, 12);
    for (int i = 0; i < 300000; ++i) {
        double v;
        // Six kinds of value take turns, 50000 of each; i % 6 of a failing index tells which kind
        // it was.
        switch (i % 6) {
            // Near the six-digit rounding boundaries: k.5 units of the sixth digit, and
            // the doubles beside them.
            case 4:
            case 5: {
                // Adding 0.5 to a six-digit integer puts the value halfway between two six-digit
                // results: 123456 gives 123456.5, and scaled by 10^-3 about 123.4565. For negative
                // powers the product itself is rounded, so it may lie slightly off the tie.
                const double tie = (static_cast<double>(sixDigits(random)) + 0.5) *
                                   std::pow(10.0, smallExponent(random));
                // side runs through -1, 0 and 1 as i / 6 grows: i = 4 gives -1, i = 10 gives 0, i
                // = 16 gives 1. It picks the double below the tie, the tie itself or the double
                // above. Zero needs its own branch because 0 * HUGE_VAL would be NaN.
                const int side = static_cast<int>(i / 6 % 3) - 1;
                v = side == 0 ? tie : std::nextafter(tie, side * HUGE_VAL);
                if (i % 6 == 5) v = -v;
                break;
            }
            case 0:
                // The exponent range goes beyond that of a double at both ends, so subnormals and
                // infinities can turn up too.
                v = mantissa(random) * std::pow(10.0, exponent(random));
                break;
            case 1:
                v = static_cast<double>(integer(random));
                break;
            case 2:
                v = static_cast<double>(integer(random)) / 1000.0;
                break;
            default: {
                // Raw bits reach any pattern, NaNs with odd payloads included, which arithmetic on
                // ordinary numbers would hardly produce.
                const std::uint64_t b = bits(random);
                std::memcpy(&v, &b, sizeof v);
            }
        }
        ASSERT_EQ(viaFormatG(v), viaPrintf("%g", v)) << i;
    }
}

TEST(GridText, FormatGMatchesPrintfAtEveryDecadeAndItsRoundingEdges) {
    // Where the decimal exponent changes or six digits round up into the next decade,
    // and the doubles beside each, from subnormal to the largest exponents.
    for (int n = -320; n <= 308; ++n) {
        const double decade = std::pow(10.0, n);
        // 9.999995 sits on the edge where six digits round up to the next decade, 9.9999949 just
        // below it stays at 9.99999, and 5.000005 is a tie in mid-decade. At n = 308 the larger
        // products overflow to infinity, whose neighbour towards zero is the largest double.
        for (double v : {decade, 9.999995 * decade, 9.9999949 * decade, 5.000005 * decade}) {
            for (double w : {std::nextafter(v, 0.0), v, std::nextafter(v, HUGE_VAL)}) {
                ASSERT_EQ(viaFormatG(w), viaPrintf("%g", w)) << n;
                ASSERT_EQ(viaFormatG(-w), viaPrintf("%g", -w)) << n;
            }
        }
    }
}

TEST(GridText, ShortestFormReadsBackExactly) {
    char out[gridtext::kMaxNumberChars];
    // All seven digits must survive here, where "%g" would keep only six.
    EXPECT_EQ(std::string(out, gridtext::formatShortest(out, 5512345.0)), "5512345");
    EXPECT_EQ(std::string(out, gridtext::formatShortest(out, 0.1)), "0.1");
    EXPECT_EQ(std::string(out, gridtext::formatShortest(out, -9999.0)), "-9999");
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 100000; ++i) {
        double v;
        const std::uint64_t b = bits(random);
        std::memcpy(&v, &b, sizeof v);
        // NaN would fail the equality below even when read back correctly, so only finite values
        // are tried.
        if (!std::isfinite(v)) continue;
        // strtod needs a terminated text, so the zero is written at the returned end; the buffer
        // must have room for it after the longest number.
        char* end = gridtext::formatShortest(out, v);
        *end = '\0';
        ASSERT_EQ(std::strtod(out, nullptr), v) << out;
    }
}

// What sscanf("%lf") reads from a text, and how many characters it takes.
struct Scanned {
    bool ok;
    double value;
    int used;
};
Scanned viaScanf(const std::string& text) {
    double v = 0;
    int used = 0;
    // %n is not counted in the result, so a number read gives 1, a mismatch 0 and an empty or
    // blank text EOF. The count includes leading white space: "  \t\r\n 42" gives 8. After a
    // failure used stays 0.
    const int n = std::sscanf(text.c_str(), "%lf%n", &v, &used);
    return {n == 1, v, used};
}

TEST(GridText, ParsingAcceptsWhatScanfAccepts) {
    const std::vector<std::string> texts = {
        "1.5",     "+1.5",  "-2",       "  \t\r\n 42", "nan",    "NaN",    "-nan",  "inf",
        "-inf",    "+inf",  "INF",      "infinity",    ".5",     "5.",     "1e5",   "1E-5",
        "+.25e+2", "0x1p3", "-0X1.8p1", "1e400",       "-1e400", "1e-400", "12abc", "1.5-3",
        "-9999",   "007",   "3.25\n",   "abc",         "+-1",    "-",      "+",     "",
        ".",       "e5",    "   "};
    for (const std::string& text : texts) {
        const Scanned expected = viaScanf(text);
        double value = 0;
        const char* end = gridtext::readNumber(text.data(), text.data() + text.size(), value);
        ASSERT_EQ(end != nullptr, expected.ok) << '"' << text << '"';
        // A refused text yields a null end, so the loop must move on before the pointer
        // subtraction.
        if (!expected.ok) continue;
        // Trailing characters are left unread: "12abc" takes 2 characters and "1.5-3" takes 3.
        EXPECT_EQ(end - text.data(), expected.used) << '"' << text << '"';
        if (std::isnan(expected.value)) {
            EXPECT_TRUE(std::isnan(value)) << text;
        } else {
            EXPECT_EQ(value, expected.value) << '"' << text << '"';
        }
    }
}

// Plain decimals, read as an integer over a power of ten where both are exact, give the bits
// strtod gives, the sign of zero included; longer digit strings, 23 decimals and 2^53 + 1
// take the general conversion.
TEST(GridText, PlainDecimalsReadToTheBitsOfStrtod) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "0.0",
                                      "-0.000",
                                      "5.",
                                      "0.1",
                                      "0.3",
                                      "2.675",
                                      "-9999",
                                      "1234.5678",
                                      "0.0000000000000000000001",
                                      "0.00000000000000000000001",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "123456789012345678",
                                      "1234567890123456789012",
                                      "4.35",
                                      "1e5",
                                      "1.5e-3",
                                      "7E2"};
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Up to 16 digits are drawn, so some values lie above 2^53 and cannot all be held exactly
        // as integers.
        std::string text = std::to_string(random() % 10000000000000000ULL);
        // The point may land before the first digit or after the last one, giving forms such as
        // ".125" and "125.".
        const std::size_t point = random() % (text.size() + 1);
        text.insert(point, ".");
        // The text already has its point, so the prefix brings in a second one: "12.5" becomes
        // "0.000012.5". Both readers must then stop at the second point, having read 0.000012.
        if (random() % 4 == 0) text.insert(0, "0.0000");
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        double value = 0;
        const char* end = gridtext::readNumber(text.data(), text.data() + text.size(), value);
        char* stop = nullptr;
        const double expected = std::strtod(text.c_str(), &stop);
        // The two ends point into the same text, so equal offsets mean that the same characters
        // were taken.
        ASSERT_EQ(end, text.data() + (stop - text.c_str())) << text;
        // The sign is checked apart because -0.0 and 0.0 compare equal.
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
        EXPECT_EQ(value, expected) << text;
    }
}

TEST(GridText, ParsingStopsAtTheEndOfTheBuffer) {
    // The digits after the buffer end must not be read.
    const std::string text = "123456";
    double value = 0;
    // Only the first three of six digits are handed over. The end pointer alone limits the
    // reading, as no terminator or other character stops it there.
    const char* end = gridtext::readNumber(text.data(), text.data() + 3, value);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(value, 123.0);
    EXPECT_EQ(end, text.data() + 3);
}

// A dropped text buffer serves a later one that fits in it, and never one that does not
// (sizes above those of the buffers the other tests' small grids leave).
TEST(GridText, KeptBuffersServeOnlyRequestsThatFit) {
    constexpr std::size_t kSize = std::size_t{8} << 20;
    const char* first = nullptr;
    {
        gridtext::KeptBuffer a(kSize);
        std::memset(a.get(), 'a', kSize);
        // The address is kept only for comparison; the buffer itself is dropped at the end of this
        // block.
        first = a.get();
    }
    {
        gridtext::KeptBuffer b(kSize - 100);
        EXPECT_EQ(b.get(), first);
        // While it is taken, another request gets a buffer of its own.
        gridtext::KeptBuffer c(100);
        EXPECT_NE(c.get(), first);
        std::memset(c.get(), 'c', 100);
    }
    // Both b and c are gone by now, so it is the size of 16 MiB, not use by another, that rules
    // out the first buffer. Filling it to the end shows that the full length is usable.
    gridtext::KeptBuffer large(2 * kSize);
    EXPECT_NE(large.get(), first);
    std::memset(large.get(), 'l', 2 * kSize);
}

}  // namespace
