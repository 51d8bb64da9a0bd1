#include "refusal_retry.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstPause{10};
constexpr milliseconds kLongestPause{250};

}  // namespace

std::optional<milliseconds> RefusalRetry::Refused(TimeSource::Duration now) {
    if (!since_) since_ = now;
    const TimeSource::Duration refusing = now - *since_;
    if (refusing >= kLimit) return std::nullopt;
    pause_ = pause_ == milliseconds(0) ? kFirstPause : std::min(pause_ * 2, kLongestPause);
    // The last try comes at the limit, not a pause beyond it.
    return std::min(pause_, std::chrono::duration_cast<milliseconds>(kLimit - refusing));
}
