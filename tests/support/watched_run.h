// A run of a program whose standard output is read as it comes, so that a test can act at a
// known point of it (stop it, freeze its sound server) and then read the run to its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "child_process.h"

namespace wavetest {

class WatchedRun {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPage = 4096;  // the least a pipe holds

    // The run is killed once `limit` has passed. With `room` > 0 the output pipe holds one
    // page, of which only `room` bytes are free, so that the program waits at the message
    // that does not fit.
    WatchedRun(const Invocation& invocation, std::chrono::milliseconds limit, std::size_t room = 0);
    ~WatchedRun();
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    const ChildProcess& Child() const { return *child_; }
    Clock::time_point Started() const { return started_; }

    // True once the output pipe is full to the byte; nothing is read meanwhile.
    bool WaitUntilHeld();
    // Reads until the output holds `marker`; false when the run ended first or ran out of
    // time.
    bool ReadUntil(const std::string& marker);
    // Reads to the end of the output and of the program, which is killed at the limit.
    BoundedRun Finish();

  private:
    bool Running() const;
    // False at the end of the output, or when time has run out.
    bool ReadSome();

    Clock::time_point started_ = Clock::now();
    std::chrono::milliseconds limit_;
    std::unique_ptr<ChildProcess> child_;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string filler_;
    std::string output_;
};

}  // namespace wavetest
