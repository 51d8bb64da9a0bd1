#include "frames_heard.h"

#include <algorithm>
#include <limits>

std::uint64_t FramesHeard(std::uint64_t writtenThen, std::uint64_t delay,
                          std::chrono::milliseconds elapsed, unsigned rate, std::uint64_t written) {
    const std::uint64_t heardThen = writtenThen - std::min(delay, writtenThen);
    if (heardThen >= written) return written;
    const std::uint64_t left = written - heardThen;
    if (elapsed.count() <= 0 || rate == 0) return heardThen;
    const auto milliseconds = static_cast<std::uint64_t>(elapsed.count());
    // Past this, the time alone plays more than is left, and the product would overflow.
    if (milliseconds > std::numeric_limits<std::uint64_t>::max() / rate) return written;
    return heardThen + std::min(left, milliseconds * rate / 1000);
}
