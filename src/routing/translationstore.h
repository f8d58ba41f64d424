// TranslationStore: the translation positions of the routing's channels, one row per
// tracer and flow index, all in one buffer. The rows of a flow index lie side by side
// (tracer 0 first), and the flow indices follow in the order their rows were made (the
// order in which the elements route), so that a routing step reads the buffer front to back.
#pragma once

#include <cstddef>
#include <vector>

class TranslationStore {
  public:
    TranslationStore() = default;
    TranslationStore(int tracers, std::size_t flowIndices) { reset(tracers, flowIndices); }

    // No rows, for tracers 0 .. tracers and flow indices 0 .. flowIndices - 1.
    void reset(int tracers, std::size_t flowIndices);
    void clear() { reset(0, 0); }
    // Rows of flow index i for every tracer, each of length values (position 0 included),
    // all 0; a row of that length is reused. Throws std::bad_alloc or std::length_error.
    void allocate(int i, std::size_t length);
    // Room for values more values, so that rows allocated up to it move no earlier row.
    void reserve(std::size_t values) { data.reserve(data.size() + values); }

    double* row(int t, int i) { return data.data() + offsets[i] + t * lengths[i]; }
    const double* row(int t, int i) const { return data.data() + offsets[i] + t * lengths[i]; }
    // Values per row of flow index i; 0 when it has no rows.
    std::size_t length(int i) const { return lengths[i]; }
    std::size_t flowIndices() const { return offsets.size(); }
    int tracers() const { return tracerCount; }

  private:
    int tracerCount = 0;
    std::vector<std::size_t> offsets, lengths;
    std::vector<double> data;
};
