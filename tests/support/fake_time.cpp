#include "fake_time.h"

#include <chrono>

namespace wavetest {

bool FakeTime::WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                       const std::function<bool()>& done) {
    if (done()) return true;
    const Duration until = Now() + time;
    ++waiting_;
    bool woken = false;
    while (!woken && Now() < until) {
        // A short real wait, only to see the test move the time.
        woken =
            changed.wait_for(mutex, std::chrono::milliseconds(2)) == std::cv_status::no_timeout &&
            done();
    }
    --waiting_;
    return woken || done();
}

}  // namespace wavetest
