#pragma once
// Timing for the benchmarks: the best of several runs.

#include <algorithm>
#include <chrono>

namespace torvaej::ejw {

// Seconds of the fastest of runs calls of f.
template <class F>
double BestSeconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace torvaej::ejw
