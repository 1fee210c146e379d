/*
 * Notices posted from any thread go into a mutex-guarded queue, and only WaitUntil and Drain run
 * them, on the calling thread, in posting order. WaitUntil alternates: check done(), run one
 * notice, call the idle hook once the queue is empty, then sleep on the condition variable until
 * something is posted. With an idle hook it sleeps at most 10 ms at a time.
 */
#include "devicelink/notify.h"

#include <atomic>

namespace torvaej {

namespace {
std::atomic<void (*)()> idleHook{nullptr};
// With a hook the host's events must keep flowing during a long wait.
constexpr auto kIdleSlice = std::chrono::milliseconds(10);
} // namespace

void SetIdleHook(void (*hook)()) { idleHook = hook; }

void CallIdleHook() {
    if (auto hook = idleHook.load()) hook();
}

void TNotificationSink::Post(std::function<void()> notice) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(notice));
    }
    posted_.notify_one();
}

bool TNotificationSink::RunOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    std::function<void()> notice = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while the notice runs, so other threads can keep posting, and so can
    // the notice itself.
    lock.unlock();
    notice();
    lock.lock();
    return true;
}

bool TNotificationSink::WaitUntil(SteadyClock::time_point deadline,
                                  const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        while (true) {
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished) return true;
            if (!RunOne(lock)) break;
        }
        lock.unlock();
        CallIdleHook();
        lock.lock();
        // A notice posted during the idle hook is run before anything looks at the clock.
        if (!queue_.empty()) continue;
        const auto now = SteadyClock::now();
        if (now >= deadline) {
            lock.unlock();
            const bool finished = done();
            lock.lock();
            return finished;
        }
        // Without a hook the wait sleeps straight to the deadline.
        const auto until = idleHook.load() ? std::min(deadline, now + kIdleSlice) : deadline;
        posted_.wait_until(lock, until, [&] { return !queue_.empty(); });
    }
}

void TNotificationSink::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (RunOne(lock)) {
    }
}

void TNotificationSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

} // namespace torvaej
