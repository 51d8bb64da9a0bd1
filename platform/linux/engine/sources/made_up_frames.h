// What a source has made up for: the packets that its decoder rejected, and the frames of
// silence that took their place, so that what followed them stayed in time.
#pragma once

#include <cstdint>

struct MadeUpFrames {
    std::uint64_t packets = 0;
    std::uint64_t frames = 0;
};
