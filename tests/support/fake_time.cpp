#include "fake_time.h"

#include <chrono>

namespace wavetest {

bool FakeTime::WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                       const std::function<bool()>& done) {
    if (done()) return true;
    const Duration until = Now() + time;
    for (;;) {
        if (Now() >= until) return done();
        // A short real wait, only to see the test move the time.
        if (changed.wait_for(mutex, std::chrono::milliseconds(2)) == std::cv_status::no_timeout &&
            done()) {
            return true;
        }
    }
}

}  // namespace wavetest
