// A time source that moves only when the test moves it, so that a limit of half a minute is
// tested without waiting for it, and so is a process stopped for as long.
#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "time_source.h"

namespace wavetest {

class FakeTime final : public TimeSource {
  public:
    Duration Now() override { return Duration(now_.load()); }
    Duration Awake() override { return Duration(awake_.load()); }
    // Looks at `done()` whenever `changed` is notified and whenever the test moves the time,
    // never on a time-out of its own; so a wake-up that never comes leaves it waiting until
    // the test moves the time past `time`.
    bool WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                 const std::function<bool()>& done) override;
    // The process runs for `time` in a blink.
    void Sleep(Duration time) override { Advance(time); }

    // The process runs for `time`.
    void Advance(Duration time);
    // The process is stopped for `time` (Ctrl-Z, SIGSTOP): it is no awake time.
    void StopProcess(Duration time);
    // How many threads wait on it now.
    int Waiting();

  private:
    struct Waiter {
        std::condition_variable_any* changed;
        long long seen;  // the last move of the time that it has looked at
    };

    // Returns once every waiter has looked at the time since it moved.
    void Moved();

    std::atomic<long long> now_{0};
    std::atomic<long long> awake_{0};
    std::atomic<long long> moves_{0};
    std::mutex waitersLock_;
    std::list<Waiter*> waiters_;
};

}  // namespace wavetest
