// The time limits of a wave device's runs.
#pragma once

#include <chrono>

struct WaveDeviceLimits {
    // The position has not moved for this long: the output has stalled. A suspended sink comes
    // back well within it, and so does a sound server that restarts. It runs out a second
    // before the player's own guard on a position that stands still, so a stall is always
    // told in the device's words (a static_assert in the stall order test holds them so).
    std::chrono::milliseconds stall{29000};
    // Allowed for the streaming thread to come back when it is stopped.
    std::chrono::milliseconds stopWait{3000};
};
