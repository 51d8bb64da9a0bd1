// What a wave device can be in, and the moves between those states that a run of playback
// takes. The table is the machine: every change of state goes through one function that
// allows exactly these moves, and the README's list is held against it by a test:
//   Idle --Play--> Playing
//   Playing --all written--> PlayingOut
//   PlayingOut --played out--> Ended
//   Playing, PlayingOut --output gone--> Reconnecting
//   Reconnecting --back again--> Playing
//   Playing, PlayingOut, Reconnecting --Stop--> Stopping
//   Stopping --thread back--> Idle
//   Stopping --thread not back in time--> Abandoned
//   Playing, PlayingOut, Reconnecting --output failed or stalled, file cut short--> Failed
//   Idle, Ended, Failed --seek--> Idle
//   Failed --Play--> Playing
#pragma once

#include <cstddef>

enum class DeviceState {
    Idle,          // not playing: not started yet, or stopped; the position stands
    Playing,       // a run streams frames to the output
    PlayingOut,    // a run has written every frame and waits for the output to play them out
    Reconnecting,  // a run lost its output and opens it again
    Stopping,      // a run was asked to end and has not yet
    Ended,         // every frame has been played out
    Failed,        // the output failed, stalled or did not come back, or the file was cut short
    Abandoned,     // a run caught inside the output was left behind, and nothing plays again
};

struct DeviceMove {
    DeviceState from;
    DeviceState to;
    const char* event;  // what makes the move, as the lists above name it
};

extern const DeviceMove kDeviceMoves[];
extern const std::size_t kDeviceMoveCount;

// Whether the table holds the move.
bool Allowed(DeviceState from, DeviceState to);
// The state's name as the lists above give it.
const char* StateName(DeviceState state);
// Whether a run's thread is at work in this state.
bool Running(DeviceState state);
