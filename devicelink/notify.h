#pragma once
// The owner's side of a link: reader, writer and socket threads never call
// protocol code; they post notices here, and the owner's waits run them on
// the owner's thread, in order, the moment they arrive.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace torvaej {

using SteadyClock = std::chrono::steady_clock;

// The host's idle hook: every wait calls it between its own steps (a desktop
// host processes its window events there). Null removes it.
void SetIdleHook(void (*hook)());
void CallIdleHook();

class TNotificationSink {
public:
    // From any thread.
    void Post(std::function<void()> notice);

    // Runs posted notices until done() holds or the deadline passes; true
    // when done() held. done() is checked before every wait and after every
    // notice, so an answer is handled the moment it arrives.
    bool WaitUntil(SteadyClock::time_point deadline, const std::function<bool()>& done);
    bool WaitFor(std::chrono::milliseconds interval, const std::function<bool()>& done) {
        return WaitUntil(SteadyClock::now() + interval, done);
    }
    // Runs whatever is queued now without waiting.
    void Drain();
    // Drops queued notices (a link reopened for a new conversation).
    void Clear();

private:
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

} // namespace torvaej
