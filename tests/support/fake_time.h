// A time source that moves only when the test moves it, so that a limit of half a minute is
// tested without waiting for it, and so is a process stopped for as long.
#pragma once

#include <atomic>

#include "time_source.h"

namespace wavetest {

class FakeTime final : public TimeSource {
  public:
    Duration Now() override { return Duration(now_.load()); }
    Duration Awake() override { return Duration(awake_.load()); }
    // Only a notification of `changed` makes it look at `done()` before the time has passed,
    // as a real wait does; so a wake-up that never comes leaves it waiting until the test
    // moves the time past `time`.
    bool WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                 const std::function<bool()>& done) override;
    // The process runs for `time` in a blink.
    void Sleep(Duration time) override { Advance(time); }

    // The process runs for `time`.
    void Advance(Duration time) {
        now_ += time.count();
        awake_ += time.count();
    }
    // The process is stopped for `time` (Ctrl-Z, SIGSTOP): it is no awake time.
    void StopProcess(Duration time) { now_ += time.count(); }
    // How many threads wait on it now.
    int Waiting() const { return waiting_.load(); }

  private:
    std::atomic<long long> now_{0};
    std::atomic<long long> awake_{0};
    std::atomic<int> waiting_{0};
};

}  // namespace wavetest
