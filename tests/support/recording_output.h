// A sound output that records every frame it is given and behaves as a test sets it to: it
// may refuse types, ask for another channel order, take few frames at a time, stall, pause,
// fail, block or hold frames unheard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sound_output.h"
#include "time_source.h"
#include "wave_builder.h"

namespace wavetest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Duration = TimeSource::Duration;

// What the recording output was given, and how it behaves; shared with the test. Every pause
// and wait of its outputs is counted on `time`.
struct Recording {
    explicit Recording(TimeSource& source) : time(&source) {}

    std::mutex lock;
    std::condition_variable changed;
    Bytes frames;
    std::optional<SampleType> type;
    unsigned channels = 0;
    unsigned rate = 0;
    SpeakerLayout speakers;
    std::string name;
    std::size_t writes = 0;
    std::size_t delays = 0;  // questions for the delay: the device looks at its clock after each
    std::size_t calls = 0;   // calls of any kind
    bool drainStarted = false;
    bool dropped = false;
    bool dropping = false;  // Drop has been called

    // Behaviour.
    bool opensAtAll = true;               // the opener gives an output at all
    std::vector<SampleType> refused;      // types that Configure does not take
    std::size_t takePerWrite = SIZE_MAX;  // frames taken by one Write
    bool stalled = false;                 // Write takes nothing, ever
    std::size_t failAfter = SIZE_MAX;     // Write fails once this many frames were taken
    bool blockWrites = false;             // Write does not return until unblocked
    milliseconds writePause{0};           // how long each Write takes
    long held = 0;                        // frames reported as not heard yet
    bool holdAll = false;                 // every frame written stays held
    bool delayUnknown = false;            // Delay cannot tell, as a suspended device's cannot
    bool releaseDrain = true;             // the play-out completes
    SpeakerLayout order;                  // the order in which Configure says it takes them
    bool blockDrop = false;               // Drop does not return until unblocked
    // Once this many frames were taken, Write takes nothing for `pauseFor`, or with
    // `pauseInside` does not return for as long; then it goes on.
    std::size_t pauseAfter = SIZE_MAX;
    milliseconds pauseFor{0};
    bool pauseInside = false;
    std::optional<Duration> pausedAt;
    milliseconds drainPause{0};  // the play-out stands still this long, then completes
    std::optional<Duration> drainStartedAt;
    std::string failureDetail;  // what the output, or its opener, says of a failure
    // Write fails, as an output that went away does, once this many frames were taken in all;
    // the outputs opened after that one work. The frames it held unheard are lost with it.
    std::size_t goneAfter = SIZE_MAX;
    int refusedOpens = 0;       // once an output went away, the opener gives none this many times
    int refusedFirstOpens = 0;  // the opener gives none this many times before the first
    // How the opener's refusals say it: failed, or refused by a sound server.
    OutputFailure::Kind refusedAs = OutputFailure::Kind::Failed;
    std::vector<Duration> tries;       // when the opener was called, each time
    int opens = 0;                     // outputs given so far
    bool goneWhilePlayingOut = false;  // the first play-out fails as an output that went away
    // Once an output went away, an open does not answer: it gives up only at the deadline of
    // ALSA's opens, or when it is interrupted.
    bool opensHang = false;
    int interruptedOpens = 0;  // opens that gave up as they were interrupted
    TimeSource* time;

    std::size_t Delays() {
        std::lock_guard<std::mutex> hold(lock);
        return delays;
    }
    std::size_t FrameCount() {
        std::lock_guard<std::mutex> hold(lock);
        return type ? frames.size() / (SampleBytes(*type) * channels) : 0;
    }
};

// Opens outputs that record into `recording` (or none, when it says it does not open).
SoundOutputOpener RecordingOpener(std::shared_ptr<Recording> recording);

}  // namespace wavetest
