// Carries the first error code thrown inside an OpenMP parallel loop out of the
// parallel region: exceptions must never cross the region's boundary.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

#include "core/korvoerror.h"

class ParallelErrors {
  public:
    // Runs body, keeping the first KorvoError (or other exception) it throws.
    template <class Body>
    void run(Body&& body) noexcept {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            body();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!first_) first_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
    }
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
    // Rethrows the kept exception, if any; called after the parallel loop.
    void rethrow() {
        if (first_) std::rethrow_exception(first_);
    }

  private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr first_;
};
