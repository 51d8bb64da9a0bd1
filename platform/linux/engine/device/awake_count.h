// The rule that tells a stopped process from a running one: whoever looks at the time does so
// at most `longestGap` apart while the process runs, so a longer gap between two looks is time
// that the process spent stopped, and is not counted.
#pragma once

#include <chrono>
#include <optional>

class AwakeCount {
  public:
    using Duration = std::chrono::nanoseconds;

    explicit AwakeCount(Duration longestGap) : longestGap_(longestGap) {}

    // The time counted up to a look at `now`, a monotonic time no earlier than the last.
    Duration Look(Duration now) {
        if (lastLook_ && now - *lastLook_ <= longestGap_) counted_ += now - *lastLook_;
        lastLook_ = now;
        return counted_;
    }

  private:
    Duration longestGap_;
    std::optional<Duration> lastLook_;
    Duration counted_{0};
};

// Looks come at least this often while the process runs: the streaming thread looks several
// times a second, and the player twice.
constexpr std::chrono::milliseconds kLongestGap{5000};
