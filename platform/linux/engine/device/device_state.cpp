/*
 * Holds the table of permitted state changes and answers questions about single states. Allowed
 * searches the table for a pair of states, while StateName and Running work from the state alone.
 * No current state is stored here, so the caller passes it in.
 */
#include "device_state.h"

#include <iterator>

namespace {

using S = DeviceState;

constexpr const char* kFailEvent = "output failed or stalled, file cut short";

}  // namespace

// No row leaves Abandoned, and Ended leads only to Idle, so a finished run needs a seek before it
// can play again.
const DeviceMove kDeviceMoves[] = {
    {S::Idle, S::Playing, "Play"},
    {S::Playing, S::PlayingOut, "all written"},
    {S::PlayingOut, S::Ended, "played out"},
    {S::Playing, S::Reconnecting, "output gone"},
    {S::PlayingOut, S::Reconnecting, "output gone"},
    {S::Reconnecting, S::Playing, "back again"},
    {S::Playing, S::Stopping, "Stop"},
    {S::PlayingOut, S::Stopping, "Stop"},
    {S::Reconnecting, S::Stopping, "Stop"},
    {S::Stopping, S::Idle, "thread back"},
    {S::Stopping, S::Abandoned, "thread not back in time"},
    {S::Playing, S::Failed, kFailEvent},
    {S::PlayingOut, S::Failed, kFailEvent},
    {S::Reconnecting, S::Failed, kFailEvent},
    {S::Idle, S::Idle, "seek"},
    {S::Ended, S::Idle, "seek"},
    {S::Failed, S::Idle, "seek"},
    {S::Failed, S::Playing, "Play"},
};
const std::size_t kDeviceMoveCount = std::size(kDeviceMoves);

bool Allowed(DeviceState from, DeviceState to) {
    for (const DeviceMove& move : kDeviceMoves) {
        if (move.from == from && move.to == to) return true;
    }
    return false;
}

const char* StateName(DeviceState state) {
    switch (state) {
        case S::Idle:
            return "Idle";
        case S::Playing:
            return "Playing";
        case S::PlayingOut:
            return "PlayingOut";
        case S::Reconnecting:
            return "Reconnecting";
        case S::Stopping:
            return "Stopping";
        case S::Ended:
            return "Ended";
        case S::Failed:
            return "Failed";
        case S::Abandoned:
            return "Abandoned";
    }
    // Reached only by a value outside the enum; with no default case, compilers can warn about a
    // state left out of the switch.
    return "";
}

bool Running(DeviceState state) {
    // Stopping counts because the thread has been asked to end but is not back yet.
    return state == S::Playing || state == S::PlayingOut || state == S::Reconnecting ||
           state == S::Stopping;
}
