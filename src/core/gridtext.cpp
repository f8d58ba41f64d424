// Number parsing and formatting of grid and stack text files.
#include "core/gridtext.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gridtext {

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

char* formatG(char* out, double value) {
    return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::general, 6).ptr;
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

}  // namespace gridtext
