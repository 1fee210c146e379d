#pragma once
// One load at a time per search index: an advisory lock on a file beside the
// index, held for the whole load and naming the process that holds it.
// Searches do not take it; they read the last committed state.

#include <memory>
#include <string>

namespace torvaej {

class TLoadLock {
public:
    // Takes the lock at path, or answers null with the reason in refusal:
    // "another load is running in this program folder (process N)", or why
    // the lock file cannot be made.
    static std::unique_ptr<TLoadLock> Take(const std::string& path, std::string& refusal);
    // The process that holds the lock at path now; 0 when none does, -1 when
    // one does that did not write its number.
    static int Holder(const std::string& path);

    ~TLoadLock(); // releases the lock
    TLoadLock(const TLoadLock&) = delete;
    TLoadLock& operator=(const TLoadLock&) = delete;

private:
    explicit TLoadLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace torvaej
