/*
 * Reads the monotonic clock for one process-wide time source, whose awake reading also passes
 * through a counter shared under a mutex.
 */
#include <time.h>

#include <cerrno>

#include "awake_count.h"
#include "time_source.h"

namespace {

AwakeCount::Duration Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class SystemTimeSource final : public TimeSource {
  public:
    Duration Now() override { return std::chrono::duration_cast<Duration>(Monotonic()); }

    Duration Awake() override {
        // The clock is read with the lock already held, so readings from several threads reach the
        // count in the order they were taken.
        MutexLock hold(mutex_);
        return std::chrono::duration_cast<Duration>(awake_.Look(Monotonic()));
    }

    bool WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                 const std::function<bool()>& done) override {
        return changed.wait_for(mutex, time, done);
    }

    void Sleep(Duration time) override {
        timespec left{};
        // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
        left.tv_sec = static_cast<time_t>(time.count() / 1000);
        left.tv_nsec = static_cast<long>(time.count() % 1000) * 1000000L;
        // A signal leaves the unslept remainder in `left`, so the next turn sleeps only that; any
        // other error ends the wait.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

  private:
    Mutex mutex_;
    AwakeCount awake_ GUARDED_BY(mutex_){kLongestGap};
};

}  // namespace

TimeSource& SystemTime() {
    // Never destroyed: threads left inside an output may still look at it while the process
    // exits.
    static SystemTimeSource* const source = new SystemTimeSource;
    return *source;
}
