// largeblock: memory blocks for grids and per-run scratch. Blocks (or groups of blocks) of a
// few MiB and more are mapped 2 MiB-aligned and marked for transparent huge pages, so the cell
// loops that walk them every step take far fewer page faults and TLB misses; smaller ones come from
// the C heap.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace largeblock {

// count * size bytes, zeroed when zeroed is set (otherwise the values are unset); nullptr
// when the memory is not available. Released with release().
void* allocate(std::size_t count, std::size_t size, bool zeroed);

// count blocks of bytes[i] bytes, blocks[i] the start of block i, as allocate() would give
// them one by one, but mapped together when they are large together (each block at a cache
// line); false, with nothing allocated, when the memory is not available. Each block is
// released with release(), the mapping with the last one.
bool allocateGroup(const std::size_t* bytes, std::size_t count, bool zeroed, void** blocks);

// Releases a block of allocate() or allocateGroup(); nullptr is ignored.
void release(void* block) noexcept;

// Blocks of allocate() for std::vector (the vector initialises its elements itself), and
// the vector on them, for scratch of grid size that cell loops walk.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        void* block = largeblock::allocate(n, sizeof(T), false);
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { largeblock::release(block); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace largeblock
