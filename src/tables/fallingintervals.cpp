// Building the bucket index of a falling 30-point table.
#include "tables/fallingintervals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace soilhydraulics {

void FallingIntervals::build(const std::array<double, kPoints + 1>& values) {
    ready_ = false;
    for (int i = 1; i <= kPoints; ++i)
        if (!std::isfinite(values[i])) return;
    for (int i = 1; i < kPoints; ++i)
        if (values[i] < values[i + 1]) return;
    if (!(values[kPoints] < values[1])) return;
    low_ = values[kPoints];
    high_ = values[1];
    for (int i = 0; i <= kPoints; ++i) edges_[i] = values[i];
    edges_[kPoints + 1] = -std::numeric_limits<double>::infinity();

    // Interval i holds the x in [values[i + 1], values[i]); as bucket() rises with x, they
    // fill the buckets from that of values[i + 1] to that of the largest x below values[i].
    std::array<int, 2 * kSide> first, last;
    first.fill(kPoints);
    last.fill(0);
    for (int i = 1; i < kPoints; ++i) {
        if (!(values[i] > values[i + 1])) continue;
        const int from = bucket(values[i + 1]);
        const int to = bucket(std::nextafter(values[i], -std::numeric_limits<double>::infinity()));
        for (int b = from; b <= to; ++b) {
            first[b] = std::min(first[b], i);
            last[b] = std::max(last[b], i);
        }
    }
    for (int b = 0; b < 2 * kSide; ++b) {
        if (last[b] == 0) {
            first_[b] = 1;  // reached by no x of the table's range
            continue;
        }
        if (last[b] - first[b] > 2) return;
        first_[b] = static_cast<std::uint8_t>(first[b]);
    }
    ready_ = true;
}

}  // namespace soilhydraulics
