// Time that the process has been seen running, for the limits that a stopped process (Ctrl-Z,
// SIGSTOP) must not use up: the clock that steady_clock reads goes on while every thread of
// the process stands still.
#pragma once

#include <chrono>

class AwakeTime {
  public:
    using Clock = std::chrono::steady_clock;

    // Those who look do so at most `longestGap` apart while the process runs, so a longer
    // gap between two looks is time that the process spent stopped.
    explicit AwakeTime(Clock::duration longestGap) : longestGap_(longestGap) {}

    // The time counted up to this look.
    Clock::duration Look() {
        const Clock::time_point now = Clock::now();
        const Clock::duration gap = now - lastLook_;
        if (gap <= longestGap_) counted_ += gap;
        lastLook_ = now;
        return counted_;
    }

  private:
    Clock::duration longestGap_;
    Clock::time_point lastLook_ = Clock::now();
    Clock::duration counted_{0};
};
