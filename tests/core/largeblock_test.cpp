// Large and small blocks: zeros where asked, every byte usable, release of both kinds.
#include "core/largeblock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Sizes on both sides of where blocks leave the heap and of whole 2 MiB pages.
const std::size_t kSizes[] = {0,
                              1,
                              kMiB - 8,
                              15 * kMiB / 8,
                              2 * kMiB,
                              2 * kMiB + 8,
                              5 * kMiB / 2,
                              4 * kMiB + 8,
                              33 * kMiB + 8};

// Zeroed blocks read zero in every byte, also where a released block of other values lay
// before, and take writes up to their last byte.
TEST(LargeBlock, ZeroedBlocksReadZeroAndHoldEveryByte) {
    for (std::size_t bytes : kSizes) {
        for (int round = 0; round < 2; ++round) {
            auto* block = static_cast<unsigned char*>(largeblock::allocate(bytes, 1, true));
            ASSERT_NE(block, nullptr) << bytes;
            std::size_t nonzero = 0;
            for (std::size_t b = 0; b < bytes; ++b) nonzero += block[b] != 0;
            EXPECT_EQ(nonzero, 0u) << bytes << " bytes, round " << round;
            if (bytes > 0) std::memset(block, 7, bytes);
            largeblock::release(block);
        }
    }
}

// Unset blocks keep what is written; counts of doubles as the grids ask for them.
TEST(LargeBlock, UnsetBlocksKeepWhatIsWritten) {
    for (std::size_t bytes : kSizes) {
        const std::size_t count = bytes / sizeof(double);
        auto* values = static_cast<double*>(largeblock::allocate(count, sizeof(double), false));
        ASSERT_NE(values, nullptr) << bytes;
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i);
        for (std::size_t i = 0; i < count; i += 4099)
            ASSERT_EQ(values[i], static_cast<double>(i)) << bytes;
        if (count > 0) {
            EXPECT_EQ(values[count - 1], static_cast<double>(count - 1)) << bytes;
        }
        largeblock::release(values);
    }
    largeblock::release(nullptr);
}

// Long blocks allocated one after the other start at different places within their pages,
// so that grids read side by side at the same cell do not compete for the same cache sets.
TEST(LargeBlock, LongBlocksStartAtDifferentPlacesInTheirPages) {
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(largeblock::allocate(4 * kMiB, 1, false));
    for (std::size_t i = 1; i < blocks.size(); ++i)
        EXPECT_NE(reinterpret_cast<std::uintptr_t>(blocks[i]) % 4096,
                  reinterpret_cast<std::uintptr_t>(blocks[i - 1]) % 4096)
            << i;
    for (void* b : blocks) largeblock::release(b);
}

// The blocks of a group, small or large together, lie apart, read zero, take writes up to
// their last byte and may go back in any order.
TEST(LargeBlock, GroupBlocksAreDisjointAndGoBackInAnyOrder) {
    const std::vector<std::vector<std::size_t>> groups = {
        {}, {8, 0, 24}, {kMiB, kMiB, 0, 8}, std::vector<std::size_t>(300, 12008), {3 * kMiB, 40}};
    for (const auto& bytes : groups) {
        std::vector<void*> blocks(bytes.size());
        ASSERT_TRUE(largeblock::allocateGroup(bytes.data(), bytes.size(), true, blocks.data()));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto* b = static_cast<unsigned char*>(blocks[i]);
            ASSERT_NE(b, nullptr);
            for (std::size_t k = 0; k < bytes[i]; ++k) ASSERT_EQ(b[k], 0) << i;
            std::memset(b, static_cast<int>(i % 250 + 1), bytes[i]);
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto* b = static_cast<const unsigned char*>(blocks[i]);
            for (std::size_t k = 0; k < bytes[i]; k += 97)
                ASSERT_EQ(b[k], i % 250 + 1) << "block " << i << " of " << bytes.size();
            if (bytes[i] > 0) {
                ASSERT_EQ(b[bytes[i] - 1], i % 250 + 1) << i;
            }
            for (std::size_t k = 0; k < i; ++k) EXPECT_NE(blocks[k], blocks[i]);
        }
        for (std::size_t i = 0; i < bytes.size(); i += 2) largeblock::release(blocks[i]);
        for (std::size_t i = 1; i < bytes.size(); i += 2) largeblock::release(blocks[i]);
    }
}

// A vector on the allocator keeps its values while it grows from the heap into mapped blocks.
TEST(LargeBlock, VectorKeepsItsValuesWhileGrowing) {
    std::vector<double, largeblock::Allocator<double>> v;
    const std::size_t count = 3 * kMiB / sizeof(double) + 5;
    for (std::size_t i = 0; i < count; ++i) v.push_back(0.5 * static_cast<double>(i));
    for (std::size_t i = 0; i < count; i += 1001) ASSERT_EQ(v[i], 0.5 * static_cast<double>(i));
    EXPECT_EQ(v.back(), 0.5 * static_cast<double>(count - 1));
    v.assign(count, 0.0);
    EXPECT_EQ(v[count / 2], 0.0);
}

}  // namespace
