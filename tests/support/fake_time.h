// A time source that moves only when the test moves it, so that a limit of half a minute is
// tested without waiting for it, and so is a process stopped for as long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "time_source.h"

namespace wavetest {

class FakeTime final : public TimeSource {
  public:
    Duration Now() override { return Duration(now_.load()); }
    Duration Awake() override { return Duration(awake_.load()); }
    // Looks at `done()` whenever `changed` is notified and whenever the test moves the time,
    // and returns as soon as `time` has passed on this source; it never times out in real
    // time, so a wake-up that never comes leaves it waiting until the test moves the time.
    bool WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                 const std::function<bool()>& done) override REQUIRES(mutex);
    // The process runs for `time` in a blink.
    void Sleep(Duration time) override { Advance(time); }

    // The process runs for `time`.
    void Advance(Duration time);
    // The process is stopped for `time` (Ctrl-Z, SIGSTOP): it is no awake time.
    void StopProcess(Duration time);
    // How many threads wait on it now.
    int Waiting();
    // Waits in real time, up to `guard`, until at least `count` threads wait on it; false
    // when they do not by then.
    bool UntilWaiting(int count, std::chrono::milliseconds guard = std::chrono::seconds(10));
    // Waits in real time until a thread waits on it and every thread that does has looked at
    // the time as it stands, or until `instead()` holds; false when neither comes within the
    // guard. Time moved on only once a run has settled never outruns the run.
    bool Settle(const std::function<bool()>& instead = nullptr);
    // Advance, then Settle.
    bool Step(Duration time, const std::function<bool()>& instead = nullptr);
    // Moves the time on by `step` each time the threads that wait on it have settled, until
    // `done()` holds or `limit` has passed on it; returns done().
    bool RunUntil(const std::function<bool()>& done, Duration step, Duration limit);

  private:
    struct Waiter {
        std::condition_variable_any* changed;
        Mutex* mutex;
        std::atomic<long long> seen{-1};  // the time it last looked at
    };

    // Wakes every waiter to look at the time.
    void Moved();

    std::atomic<long long> now_{0};
    std::atomic<long long> awake_{0};
    std::mutex waitersLock_;
    std::condition_variable waitersChanged_;
    std::list<Waiter*> waiters_;
};

}  // namespace wavetest
