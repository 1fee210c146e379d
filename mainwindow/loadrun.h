#pragma once
// A load of registered card folders on a worker thread of its own, with its
// own connection to the index, so the window keeps painting and answering
// while it runs. The window polls its progress and may ask it to stop; it
// stops after the data file it is importing.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ejdb/cardload.h"

namespace torvaej {

class TLoadRun {
public:
    TLoadRun(std::string indexPath, TLoadSetup setup, std::vector<TDirectoryRow> selected);
    // Asks the load to stop and waits for it.
    ~TLoadRun();
    TLoadRun(const TLoadRun&) = delete;
    TLoadRun& operator=(const TLoadRun&) = delete;

    bool Finished() const { return finished_; }
    void Cancel() { cancel_ = true; }
    // Data files imported so far and in all (0 and 0 until they are listed).
    int Done() const { return done_; }
    int Total() const { return total_; }
    // What the load did; once Finished.
    TLoadSummary Summary() const;

private:
    void Run(const std::string& indexPath, const TLoadSetup& setup,
             const std::vector<TDirectoryRow>& selected);

    std::atomic<bool> finished_{false}, cancel_{false};
    std::atomic<int> done_{0}, total_{0};
    mutable std::mutex mutex_;
    TLoadSummary summary_;
    std::thread thread_;
};

// What a person is told after a load, in one message: why it is not whole,
// then the first problems (each named with its reason) and how many more
// there were; empty when the load is whole and met nothing.
std::string LoadReport(const TLoadSummary& summary, size_t listed = 20);

} // namespace torvaej
