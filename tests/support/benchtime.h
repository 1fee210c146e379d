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

#include <cstdlib>
#include <string>

namespace torvaej::ejw {

// Milliseconds of the fastest of runs calls of f.
template <class F>
double BestMilliseconds(int runs, F&& f) {
    return 1000 * BestSeconds(runs, f);
}

// A fresh folder for a benchmark's files under $TMPDIR (or /tmp); empty when
// it cannot be made.
inline std::string BenchFolder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    return mkdtemp(root.data()) ? root : std::string();
}

} // namespace torvaej::ejw
