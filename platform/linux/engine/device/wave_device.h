// The waveaudio device: plays one wave file on its own thread, streaming decoded frames to a
// sound output through a bounded buffer, and answers for its length and position in frames.
//
// Every wait on the output has a limit, so playback always comes to an end: an output that
// fails, or whose position stands still for the stall limit, ends playback, and the next status
// question fails. An output that moves again within the limit goes on from where it stood; an
// output that goes away is opened again within the limit and goes on from the last frame that
// was heard. Time that the process spends stopped does not count.
//
// Two threads: the one that sends the media commands calls every member; the run's streaming
// thread shares with it only the device's core, under the core's one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "device_error.h"
#include "device_limits.h"
#include "device_state.h"
#include "sound_output.h"
#include "time_source.h"
#include "wave_decoder.h"

class DeviceCore;

// Why an open failed: the error, and in a few words which of its decoder's causes it was, where
// the error alone does not say; None when it opened.
struct DeviceOpenFailure {
    DeviceError error = DeviceError::None;
    std::string detail;
};

class WaveDevice {
  public:
    // The errors of WaveDecoder::Open. Every limit is counted on `time`.
    static DeviceOpenFailure Open(const char* path, SoundOutputOpener opener,
                                  std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits,
                                  TimeSource& time);
    ~WaveDevice();
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    // Starts playing from the position and returns at once. OutputUnavailable when the output
    // cannot be opened, OutputUnsuitable when it takes no form of the frames.
    DeviceError Play();
    // Halts playback; the position stays where it was.
    void Stop();
    DeviceError SeekToStart();
    // The output that the next Play opens, by its ALSA name.
    void SelectOutput(std::string name) { outputName_ = std::move(name); }

    // In frames. Both fail with OutputFailed once the output has failed or stalled, and with
    // FileCutShort once the file ended while it was playing. Asking changes nothing.
    DeviceError Length(std::uint64_t& frames) const;
    DeviceError Position(std::uint64_t& frames) const;
    unsigned Rate() const { return decoder_->Format().rate; }
    DeviceState State() const;
    // Why the device last failed, in a few words (the output's own, or the limit it broke);
    // empty when it has not, or had nothing to say.
    std::string FailureDetail() const;
    // Calls `watch` at every change of state, as the device makes it.
    void WatchMoves(std::function<void(DeviceState from, DeviceState to)> watch);

  private:
    WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
               WaveDeviceLimits limits, TimeSource& time);
    // Waits for the thread of a run that has ended.
    void JoinEndedRun();
    // Play fails with `error`, for the reason `why`.
    DeviceError RefusePlay(DeviceError error, std::string why);

    std::shared_ptr<WaveDecoder> decoder_;
    SoundOutputOpener opener_;
    std::string outputName_ = "default";
    std::shared_ptr<DeviceCore> core_;  // shared with the thread of the current run
    std::thread thread_;
    // Why the last Play failed before it started a run; nothing once one started.
    std::optional<std::string> playFailure_;
};
