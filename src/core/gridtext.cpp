// Number parsing and formatting of grid and stack text files.
#include "core/gridtext.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace gridtext {

const char* plainDecimal(const char* p, const char* end, double& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMaxDigits = 19;  // m stays below 10^19 < 2^64
    std::uint64_t m = 0;
    int digits = 0, decimals = 0;
    auto digit = [&](const char* q) { return q < end && static_cast<unsigned>(*q - '0') < 10; };
    const char* q = p;
    for (; digit(q); ++q) {
        if (++digits > kMaxDigits) return nullptr;
        m = m * 10 + static_cast<unsigned>(*q - '0');
    }
    if (q == p) return nullptr;
    if (q < end && *q == '.') {
        for (++q; digit(q); ++q, ++decimals) {
            if (++digits > kMaxDigits) return nullptr;
            m = m * 10 + static_cast<unsigned>(*q - '0');
        }
    }
    if (q < end && (*q == 'e' || *q == 'E')) return nullptr;
    if (m >= (std::uint64_t{1} << 53) || decimals >= static_cast<int>(std::size(kPowers)))
        return nullptr;
    value = static_cast<double>(m) / kPowers[decimals];
    return q;
}

const char* parseNumber(const char* p, const char* end, double& value) {
    if (p >= end) return nullptr;
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        if (p >= end || *p == '+' || *p == '-') return nullptr;
    }
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // Hexadecimal floating point is rare: strtod on a bounded, terminated copy.
        char buffer[128];
        std::size_t n = 0;
        while (start + n < end && n + 1 < sizeof buffer && !isSpace(start[n])) {
            buffer[n] = start[n];
            ++n;
        }
        buffer[n] = '\0';
        char* stop = nullptr;
        value = std::strtod(buffer, &stop);
        if (stop == buffer) return nullptr;
        return start + (stop - buffer);
    }
    double parsed = 0;
    if (const char* next = plainDecimal(p, end, parsed)) {
        value = negative ? -parsed : parsed;
        return next;
    }
    const auto result = std::from_chars(p, end, parsed, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return nullptr;
    if (result.ec == std::errc::result_out_of_range) {
        // Like strtod: overflow gives infinity, underflow a value near zero.
        char buffer[128];
        const std::size_t n = static_cast<std::size_t>(result.ptr - p);
        if (n + 1 > sizeof buffer) {
            std::vector<char> big(p, result.ptr);
            big.push_back('\0');
            parsed = std::strtod(big.data(), nullptr);
        } else {
            std::memcpy(buffer, p, n);
            buffer[n] = '\0';
            parsed = std::strtod(buffer, nullptr);
        }
    }
    value = negative ? -parsed : parsed;
    return result.ptr;
}

const char* readWord(const char* p, const char* end) {
    p = skipSpace(p, end);
    if (p >= end) return nullptr;
    while (p < end && !isSpace(*p)) ++p;
    return p;
}

namespace {

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;

// The six significant digits of a > 0 as printf rounds them (an integer in
// 100000..999999) and the decimal exponent of the first. a·10^k with 10^k exact is one
// rounding away from the exact product, at most 1.2e-10 at six digits, so the rounded
// integer is certain unless the product lies that near a half; false then, or when the
// power of ten is not exact (subnormal values included).
bool roundToSixDigits(double a, long& digits, int& exponent) {
    const int binaryExponent =
        static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7ff) - 1023;
    // floor(binary exponent · log10 2): the decimal exponent or one below it.
    int d = (binaryExponent * 78913) >> 18;
    double scaled = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int k = 5 - d;
        if (k < -kLargestExactPower || k > kLargestExactPower) return false;
        scaled = k >= 0 ? a * kExactPowersOfTen[k] : a / kExactPowersOfTen[-k];
        if (scaled < 1e6) break;
        ++d;
    }
    // scaled > 0 and below 1e7: truncation is the floor, without the rounding-mode steps
    // std::floor takes on plain SSE2.
    const long truncated = static_cast<long>(scaled);
    const double fraction = scaled - static_cast<double>(truncated);
    if (std::fabs(fraction - 0.5) < 1e-9) return false;
    digits = truncated + (fraction > 0.5 ? 1 : 0);
    if (digits == 1000000) {
        digits = 100000;
        ++d;
    }
    exponent = d;
    return true;
}

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// Every piece below is copied in eight-byte blocks: the text is at most 13 characters,
// and the bytes written past its end stay inside the kMaxNumberChars the caller gives.
char* formatG(char* out, double value) {
    long digits = 0;
    int exponent = 0;
    // Zeros are common in the grids: "%g" writes them as "0" and "-0".
    if (value == 0) {
        char* p = out;
        if (std::signbit(value)) *p++ = '-';
        *p++ = '0';
        return p;
    }
    if (!std::isfinite(value) || !roundToSixDigits(std::fabs(value), digits, exponent))
        return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::general, 6).ptr;
    // The six digits two at a time (the three divisions do not wait for each other), then
    // "%g" drops the trailing zeros: the first digit is not one.
    char text[16];
    std::memset(text, '0', sizeof text);
    std::memcpy(text, kDigitPairs + 2 * (digits / 10000), 2);
    std::memcpy(text + 2, kDigitPairs + 2 * (digits / 100 % 100), 2);
    std::memcpy(text + 4, kDigitPairs + 2 * (digits % 100), 2);
    int significant = 6;
    while (text[significant - 1] == '0') --significant;
    char* p = out;
    if (value < 0) *p++ = '-';
    if (exponent >= 0 && exponent < 6) {
        const int whole = exponent + 1;
        std::memcpy(p, text, 8);
        if (significant <= whole) return p + whole;
        p[whole] = '.';
        std::memcpy(p + whole + 1, text + whole, 8);
        return p + significant + 1;
    }
    if (exponent < 0 && exponent >= -4) {
        std::memcpy(p, "0.000000", 8);
        std::memcpy(p + 1 - exponent, text, 8);
        return p + 1 - exponent + significant;
    }
    p[0] = text[0];
    if (significant > 1) {
        p[1] = '.';
        std::memcpy(p + 2, text + 1, 8);
        p += significant + 1;
    } else {
        p += 1;
    }
    const int e = exponent < 0 ? -exponent : exponent;
    const char exponentText[4] = {'e', exponent < 0 ? '-' : '+', static_cast<char>('0' + e / 10),
                                  static_cast<char>('0' + e % 10)};
    std::memcpy(p, exponentText, 4);
    return p + 4;
}

char* formatShortest(char* out, double value) {
    return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

bool readAll(std::FILE* file, FileText& text) {
    const long start = std::ftell(file);
    long size = -1;
    if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        if (std::fseek(file, start, SEEK_SET) != 0) return false;
    }
    if (size >= start && start >= 0) {
        const std::size_t n = static_cast<std::size_t>(size - start);
        text.data = std::make_unique_for_overwrite<char[]>(n + 1);
        // Large files are read in pieces by several threads at their own offsets.
        constexpr std::size_t kPiece = std::size_t{8} << 20;
        const int fd = fileno(file);
        const long long pieces = static_cast<long long>((n + kPiece - 1) / kPiece);
        std::atomic<bool> failed{false};
        std::atomic<std::size_t> total{0};
#pragma omp parallel for schedule(dynamic)
        for (long long i = 0; i < pieces; ++i) {
            const std::size_t from = static_cast<std::size_t>(i) * kPiece;
            const std::size_t count = std::min(kPiece, n - from);
            std::size_t done = 0;
            while (done < count) {
                const ssize_t got =
                    pread(fd, text.data.get() + from + done, count - done,
                          static_cast<off_t>(start) + static_cast<off_t>(from + done));
                if (got < 0) {
                    failed.store(true);
                    break;
                }
                if (got == 0) break;
                done += static_cast<std::size_t>(got);
            }
            total += done;
            if (done < count) failed.store(true);
        }
        if (failed.load()) return false;
        text.size = total.load();
        text.data[text.size] = '\0';
        return true;
    }
    // Not seekable: read in growing pieces.
    std::vector<char> all;
    char piece[1 << 16];
    std::size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
        all.insert(all.end(), piece, piece + got);
    text.data = std::make_unique_for_overwrite<char[]>(all.size() + 1);
    std::memcpy(text.data.get(), all.data(), all.size());
    text.size = all.size();
    text.data[text.size] = '\0';
    return !std::ferror(file);
}

namespace {

// The buffers dropped and not yet taken again, at most kKeptBuffers (the largest stay).
constexpr std::size_t kKeptBuffers = 4;
std::mutex keptMutex;
std::vector<std::pair<std::size_t, std::unique_ptr<char[]>>> keptBuffers;

}  // namespace

KeptBuffer::KeptBuffer(std::size_t size) {
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        // The smallest kept buffer that is large enough.
        auto best = keptBuffers.end();
        for (auto k = keptBuffers.begin(); k != keptBuffers.end(); ++k)
            if (k->first >= size && (best == keptBuffers.end() || k->first < best->first)) best = k;
        if (best != keptBuffers.end()) {
            size_ = best->first;
            data_ = std::move(best->second);
            keptBuffers.erase(best);
            return;
        }
    }
    size_ = size;
    data_ = std::make_unique_for_overwrite<char[]>(size);
}

KeptBuffer::~KeptBuffer() {
    const std::lock_guard<std::mutex> lock(keptMutex);
    keptBuffers.emplace_back(size_, std::move(data_));
    if (keptBuffers.size() > kKeptBuffers)
        keptBuffers.erase(
            std::min_element(keptBuffers.begin(), keptBuffers.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
}

}  // namespace gridtext
