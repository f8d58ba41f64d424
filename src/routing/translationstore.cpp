// TranslationStore: rows appended to the one buffer as the channels make them.
#include "routing/translationstore.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

void TranslationStore::reset(int tracers, std::size_t flowIndices) {
    tracerCount = tracers;
    offsets.assign(flowIndices, 0);
    lengths.assign(flowIndices, 0);
    data.clear();
    // Clearing alone keeps the capacity, so this asks for the old buffer's memory back.
    data.shrink_to_fit();
}

void TranslationStore::allocate(int i, std::size_t length) {
    const std::size_t rows = static_cast<std::size_t>(tracerCount) + 1;
    // Divides instead of multiplying, so the check itself cannot overflow.
    if (length > std::numeric_limits<std::size_t>::max() / sizeof(double) / rows)
        throw std::length_error("translation rows");
    const std::size_t size = rows * length;
    if (lengths[i] == length) {
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(offsets[i]), size, 0.0);
        return;
    }
    // A new length gets fresh rows at the end, and the index's old ones stay unused until reset.
    // Growth beyond the reserved room invalidates pointers taken earlier from row().
    const std::size_t start = data.size();
    data.resize(start + size, 0.0);
    offsets[i] = start;
    lengths[i] = length;
}
