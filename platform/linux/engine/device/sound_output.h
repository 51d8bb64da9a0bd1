// Where the wave device sends decoded frames: the sound card through ALSA, or a recorder in
// the tests. Every call that can fail says why in the value it returns (output_result.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "open_interrupt.h"
#include "output_result.h"
#include "sample_type.h"
#include "speakers.h"

// One thread makes every call, the device's streaming thread, except Wake, which the thread
// that sends the media commands makes to cut a Wait short. An output needs no lock of its own.
class SoundOutput {
  public:
    // How the output takes the frames.
    struct Form {
        SampleType type = SampleType::S16;
        // The speaker of each of the output's channels, in the order in which it takes them,
        // which may be more than the file's (the speakers of a layout that the file lacks);
        // empty when the frames go as they are.
        SpeakerLayout order;
    };

    virtual ~SoundOutput() = default;

    // Sets the stream up for interleaved frames of `type`, or of the nearest type the output
    // takes when it does not take that one (CarryingTypes), whose `channels` are meant for
    // `speakers` (empty when they are meant for none in particular), at exactly `rate`.
    // Returns the form chosen, or fails when the output takes these channels and this rate
    // in no type.
    virtual OutputResult<Form> Configure(SampleType type, unsigned channels, unsigned rate,
                                         const SpeakerLayout& speakers) = 0;

    // Hands over up to `count` frames without blocking. Returns how many were taken (0 when
    // the output is full for now), or fails when the output has failed for good.
    virtual OutputResult<std::size_t> Write(const void* frames, std::size_t count) = 0;

    // Returns when Write can take frames, after `time`, or when Wake is called.
    virtual void Wait(std::chrono::milliseconds time) = 0;
    virtual void Wake() = 0;

    // The frames handed over that have not been heard yet; nothing when the output cannot
    // tell at the moment.
    virtual std::optional<std::uint64_t> Delay() = 0;

    enum class DrainState { Draining, Drained };
    // Starts playing out everything handed over.
    virtual OutputResult<void> StartDrain() = 0;
    // Where the play-out started by StartDrain stands, and in the same look the frames not
    // heard yet, when the output can tell.
    struct DrainStatus {
        DrainState state = DrainState::Draining;
        std::optional<std::uint64_t> delay;
    };
    virtual OutputResult<DrainStatus> Drain() = 0;

    // Discards what has not been played yet.
    virtual void Drop() = 0;
};

// Opens the named output (an ALSA device name such as "default"), or fails saying why; an
// open that waits gives up as soon as `interrupt` is interrupted.
using SoundOutputOpener = std::function<OutputResult<std::unique_ptr<SoundOutput>>(
    const std::string& name, OpenInterrupt& interrupt)>;
