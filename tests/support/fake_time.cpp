#include "fake_time.h"

#include <chrono>
#include <thread>

namespace wavetest {

bool FakeTime::WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                       const std::function<bool()>& done) {
    const Duration until = Now() + time;
    Waiter self{&changed, 0};
    {
        std::lock_guard<std::mutex> hold(waitersLock_);
        waiters_.push_back(&self);
    }
    bool result = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(waitersLock_);
            self.seen = moves_.load();
        }
        if (done()) {
            result = true;
            break;
        }
        if (Now() >= until) break;
        changed.wait(mutex);
    }
    std::lock_guard<std::mutex> hold(waitersLock_);
    waiters_.remove(&self);
    return result;
}

void FakeTime::Advance(Duration time) {
    now_ += time.count();
    awake_ += time.count();
    Moved();
}

void FakeTime::StopProcess(Duration time) {
    now_ += time.count();
    Moved();
}

int FakeTime::Waiting() {
    std::lock_guard<std::mutex> hold(waitersLock_);
    return static_cast<int>(waiters_.size());
}

void FakeTime::Moved() {
    const long long move = ++moves_;
    // A waiter that was about to wait when it was woken is woken again, until it has looked.
    for (;;) {
        bool behind = false;
        {
            std::lock_guard<std::mutex> hold(waitersLock_);
            for (Waiter* waiter : waiters_) {
                if (waiter->seen < move) {
                    behind = true;
                    waiter->changed->notify_all();
                }
            }
        }
        if (!behind) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace wavetest
