// largeblock: 2 MiB-aligned mappings with transparent huge pages for large blocks and for
// groups of blocks that are large together.
#include "core/largeblock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace largeblock {

namespace {

void* heapBlock(std::size_t bytes, bool zeroed) {
    return zeroed ? std::calloc(bytes > 0 ? bytes : 1, 1) : std::malloc(bytes > 0 ? bytes : 1);
}

// Each block of a group from the heap on its own; false (nothing left allocated) on failure.
bool heapGroup(const std::size_t* bytes, std::size_t count, bool zeroed, void** blocks) {
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = heapBlock(bytes[i], zeroed);
        if (blocks[i] == nullptr) {
            for (std::size_t k = 0; k < i; ++k) std::free(blocks[k]);
            return false;
        }
    }
    return true;
}

}  // namespace

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kLine = 64;  // blocks of a group start at cache lines
// Mappings start their blocks kColourStep x (0 .. kColours - 1) bytes after their 2 MiB
// boundary, in turn: grids read side by side at the same cell would otherwise all fall
// into the same cache sets.
constexpr std::size_t kColours = 16;
constexpr std::size_t kColourStep = kPage + kLine;

std::size_t roundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// The bytes a block takes in a group's mapping: whole cache lines, at least one, so that no
// two blocks share an address.
std::size_t slot(std::size_t bytes) { return bytes == 0 ? kLine : roundUp(bytes, kLine); }

// One mapping and the number of its blocks not yet released.
struct Mapping {
    void* start;
    std::size_t length;
    std::size_t live;
};

// Released mappings kept for reuse, at most this many bytes: the set-up reads many grids
// into temporaries of the same size, and a fresh mapping costs its page faults again.
constexpr std::size_t kSpareBytes = std::size_t{128} << 20;

// The blocks in mappings: release() counts these off their mapping and frees every other
// block; and the spare mappings, oldest first.
struct Mappings {
    std::mutex mutex;
    std::unordered_map<void*, Mapping*> blocks;
    std::deque<Mapping> spare;
    std::size_t spareBytes = 0;
};

// Never destroyed: blocks of static objects are released after the other statics are gone.
Mappings& mappings() {
    static Mappings* m = new Mappings;
    return *m;
}

// A fresh mapping of length bytes at a 2 MiB boundary (its pages read zero), marked for huge
// pages; nullptr when it cannot be mapped.
void* mapAligned(std::size_t length) {
    const std::size_t span = length + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = aligned + length;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

// The length of the mapping for bytes, 0 when they stay on the heap: whole huge pages when
// rounding up wastes at most an eighth; otherwise, from two huge pages on, the last part in
// small pages.
std::size_t mappedLength(std::size_t bytes) {
    const std::size_t whole = roundUp(bytes, kHugePage);
    if (bytes > 0 && whole - bytes <= bytes / 8) return whole;
    return bytes >= 2 * kHugePage ? roundUp(bytes, kPage) : 0;
}

}  // namespace

bool allocateGroup(const std::size_t* bytes, std::size_t count, bool zeroed, void** blocks) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] > SIZE_MAX / 4 - total) return false;
        total += slot(bytes[i]);
    }
    static std::atomic<std::size_t> mapped{0};
    const std::size_t offset = kColourStep * (mapped.fetch_add(1) % kColours);
    const std::size_t length = mappedLength(total + offset);
    if (length == 0) return heapGroup(bytes, count, zeroed, blocks);
    Mappings& m = mappings();
    void* start = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        const auto it = std::find_if(m.spare.begin(), m.spare.end(),
                                     [length](const Mapping& s) { return s.length == length; });
        if (it != m.spare.end()) {
            start = it->start;
            m.spareBytes -= length;
            m.spare.erase(it);
        }
    }
    if (start != nullptr) {
        if (zeroed) std::memset(static_cast<unsigned char*>(start) + offset, 0, total);
    } else {
        start = mapAligned(length);
        if (start == nullptr) return false;
    }
    auto* next = static_cast<unsigned char*>(start) + offset;
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = next;
        next += slot(bytes[i]);
    }
    Mapping* mapping = nullptr;
    std::size_t entered = 0;
    try {
        mapping = new Mapping{start, length, count};
        std::lock_guard<std::mutex> lock(m.mutex);
        for (; entered < count; ++entered) m.blocks.emplace(blocks[entered], mapping);
        return true;
    } catch (...) {
        // The table could not grow: nothing of the group stays.
        std::lock_guard<std::mutex> lock(m.mutex);
        for (std::size_t i = 0; i < entered; ++i) m.blocks.erase(blocks[i]);
    }
    delete mapping;
    munmap(start, length);
    return false;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    Mappings& m = mappings();
    Mapping* mapping = nullptr;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        const auto it = m.blocks.find(block);
        if (it != m.blocks.end()) {
            mapping = it->second;
            m.blocks.erase(it);
            if (--mapping->live > 0) return;
        }
    }
    if (mapping == nullptr) {
        std::free(block);
        return;
    }
    const Mapping done = *mapping;
    delete mapping;
    if (done.length > kSpareBytes) {
        munmap(done.start, done.length);
        return;
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    while (m.spareBytes + done.length > kSpareBytes) {
        munmap(m.spare.front().start, m.spare.front().length);
        m.spareBytes -= m.spare.front().length;
        m.spare.pop_front();
    }
    try {
        m.spare.push_back(done);
        m.spareBytes += done.length;
    } catch (...) {
        munmap(done.start, done.length);
    }
}

#else

bool allocateGroup(const std::size_t* bytes, std::size_t count, bool zeroed, void** blocks) {
    return heapGroup(bytes, count, zeroed, blocks);
}

void release(void* block) noexcept { std::free(block); }

#endif

void* allocate(std::size_t count, std::size_t size, bool zeroed) {
    if (size != 0 && count > SIZE_MAX / 4 / size) return nullptr;
    const std::size_t bytes = count * size;
    void* block = nullptr;
    return allocateGroup(&bytes, 1, zeroed, &block) ? block : nullptr;
}

}  // namespace largeblock
