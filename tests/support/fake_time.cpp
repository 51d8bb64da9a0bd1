/*
 * Keeps two clocks, one for all time and one for awake time, which move only when told to. Advance
 * moves both and StopProcess only the first; each then wakes the threads held in WaitFor. A waiter
 * notes the time it last looked at, and Settle compares those notes with the clock to tell when
 * the waiters have caught up.
 */
#include "fake_time.h"

namespace wavetest {

bool FakeTime::WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                       const std::function<bool()>& done) {
    // The end is set on Now(), so a stopped process uses up the wait as well.
    const Duration until = Now() + time;
    Waiter self;
    self.changed = &changed;
    self.mutex = &mutex;
    // The list is joined and left without `mutex`, which Moved takes after the list's lock.
    mutex.unlock();
    {
        std::lock_guard<std::mutex> hold(waitersLock_);
        waiters_.push_back(&self);
    }
    waitersChanged_.notify_all();
    mutex.lock();
    // Moved notifies under `mutex`, so a move between a look and the wait is never missed.
    for (;;) {
        // Noted before the look: if the time moves in between, the note stays behind and Settle
        // does not take this waiter for settled.
        self.seen = now_.load();
        if (done() || Now() >= until) break;
        changed.wait(mutex);
    }
    mutex.unlock();
    {
        std::lock_guard<std::mutex> hold(waitersLock_);
        // The entry lives on this thread's stack, so it must leave the list before the return.
        waiters_.remove(&self);
    }
    waitersChanged_.notify_all();
    mutex.lock();
    // Asked again, since the mutex was free for a moment.
    return done();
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

bool FakeTime::UntilWaiting(int count, std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> hold(waitersLock_);
    return waitersChanged_.wait_for(hold, guard,
                                    [&] { return static_cast<int>(waiters_.size()) >= count; });
}

bool FakeTime::Settle(const std::function<bool()>& instead) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> hold(waitersLock_);
    for (;;) {
        bool settled = !waiters_.empty();
        for (Waiter* waiter : waiters_)
            settled = settled && waiter->seen == now_.load();
        if (settled) return true;
        // The list's lock is released here so that the callback may itself call Waiting().
        hold.unlock();
        const bool done = instead && instead();
        hold.lock();
        if (done) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A waiter notes what it has seen under a lock of its own, so this looks again soon.
        waitersChanged_.wait_for(hold, std::chrono::milliseconds(1));
    }
}

bool FakeTime::Step(Duration time, const std::function<bool()>& instead) {
    Advance(time);
    return Settle(instead);
}

bool FakeTime::RunUntil(const std::function<bool()>& done, Duration step, Duration limit) {
    for (Duration passed{0}; passed <= limit; passed += step) {
        // Settle is also true once done() holds, so done() is asked separately; a Settle that
        // gives up ends the run.
        if (!Settle(done) || done()) break;
        Advance(step);
    }
    return done();
}

void FakeTime::Moved() {
    std::lock_guard<std::mutex> hold(waitersLock_);
    for (Waiter* waiter : waiters_) {
        waiter->mutex->lock();
        waiter->changed->notify_all();
        waiter->mutex->unlock();
    }
}

}  // namespace wavetest
