// Where the engine's time comes from: the limits on a stalled output, on an open that does not
// answer and on a stop, and the pauses between looks at the output. The real source reads
// CLOCK_MONOTONIC; tests hand the device one that they advance themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>

#include "thread_safety.h"

class TimeSource {
  public:
    using Duration = std::chrono::milliseconds;

    virtual ~TimeSource() = default;

    // Since an arbitrary start; never goes back, and goes on while the process is stopped.
    virtual Duration Now() = 0;
    // How long the process has been seen running, for the limits that a stopped process
    // (Ctrl-Z, SIGSTOP) must not use up. Any thread may look; looking is what tells that the
    // process ran.
    virtual Duration Awake() = 0;
    // Waits on `changed` until `done()` holds, checked whenever `changed` is notified, or
    // until `time` has passed on this source; returns done().
    virtual bool WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                         const std::function<bool()>& done) REQUIRES(mutex) = 0;
    // Returns once `time` has passed on this source.
    virtual void Sleep(Duration time) = 0;
};

// CLOCK_MONOTONIC, and the awake time of the whole process counted from every look at it.
TimeSource& SystemTime();
