// FallingIntervals: the interval of a falling 30-point table that holds a value, found
// without a search: a bucket of the value's distance to the nearer end of the table gives
// the first candidate interval, and two comparisons, added as numbers, the interval.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace soilhydraulics {

class FallingIntervals {
  public:
    static constexpr int kPoints = 30;

    // Indexes values[1..30] (falling, values[30] < values[1]); leaves the index unusable
    // (ready() false) for a table that does not fall or whose buckets hold too many
    // intervals.
    void build(const std::array<double, kPoints + 1>& values);

    bool ready() const { return ready_; }

    // The k with values[k] > x >= values[k + 1], for values[30] <= x < values[1]. That k is
    // unique, so it is the one every search finds.
    int interval(double x) const {
        const int k = first_[bucket(x)];
        return k + (edges_[k + 1] > x) + (edges_[k + 2] > x);
    }

  private:
    // Buckets per side: distances 2^-44 .. 2^1 in eight steps per octave (three bits of
    // the mantissa); smaller and larger distances share the end buckets.
    static constexpr int kStepsPerOctave = 8;
    static constexpr int kMantissaShift = 52 - 3;
    static constexpr std::int64_t kSmallest = (1023 - 44) * kStepsPerOctave;
    static constexpr int kSide = (44 + 1) * kStepsPerOctave;

    // Rises with d >= 0 (the bits of non-negative doubles rise with their value).
    static int sideBucket(double d) {
        std::int64_t b = (std::bit_cast<std::int64_t>(d) >> kMantissaShift) - kSmallest;
        b = b < 0 ? 0 : b;
        b = b > kSide - 1 ? kSide - 1 : b;
        return static_cast<int>(b);
    }
    // Rises with x over the table's range: the lower side's buckets by the distance to
    // values[30], then the upper side's by the falling distance to values[1].
    int bucket(double x) const {
        const double above = high_ - x, below = x - low_;
        return above < below ? 2 * kSide - 1 - sideBucket(above) : sideBucket(below);
    }

    bool ready_ = false;
    double low_ = 0, high_ = 0;
    // values[0..30], then one value below every x, so that edges_[k + 2] exists for k = 29.
    std::array<double, kPoints + 2> edges_{};
    std::array<std::uint8_t, 2 * kSide> first_{};
};

}  // namespace soilhydraulics
