// How long an output whose sound server refuses the connection is tried again, and how often:
// a server whose listen backlog is full takes the connection a moment later, and one that was
// killed and left its socket behind may be started again within a few seconds.
#pragma once

#include <chrono>
#include <optional>

#include "time_source.h"

class RefusalRetry {
  public:
    // Refusals in a row are tried again for this long, counted from the first.
    static constexpr std::chrono::milliseconds kLimit{5000};

    // The server refused at awake time `now`: the pause before the next try, or nothing once
    // it has refused for the limit. The pauses grow from a few milliseconds, so that a busy
    // server is asked again soon and a gone one is not asked in a tight loop.
    std::optional<std::chrono::milliseconds> Refused(TimeSource::Duration now);
    // An open that was not refused ends the refusals in a row.
    void Reset() {
        since_.reset();
        pause_ = std::chrono::milliseconds(0);
    }

  private:
    std::optional<TimeSource::Duration> since_;  // the first refusal in a row
    std::chrono::milliseconds pause_{0};         // the last pause given
};
