// The waveaudio device: plays one wave file on its own thread, streaming decoded frames to a
// sound output through a bounded buffer, and answers for its length and position in frames.
//
// Every wait on the output has a limit, so playback always comes to an end: an output that
// fails, or takes no frame for a while, or plays none out at the end for as long, ends
// playback, and the next status question fails. An output that moves again within the limit
// goes on from where it stood; time that the process spends stopped does not count.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "device_error.h"
#include "sound_output.h"
#include "wave_decoder.h"

struct WaveDeviceLimits {
    // The output has taken no frame, or played none out at the end, for this long: it is
    // stalled. A suspended sink or a sound server that restarts comes back well within it.
    std::chrono::milliseconds stall{30000};
    // Playback looks at the clock far more often than this while the process runs; a longer
    // gap between two looks is time the process spent stopped, and is no stall.
    std::chrono::milliseconds longestGap{5000};
    // Allowed for the streaming thread to come back when it is stopped.
    std::chrono::milliseconds stopWait{3000};
};

struct WaveStream;

enum class DeviceState {
    Idle,       // not playing: not started yet, or stopped
    Playing,    // a run streams frames to the output
    Ended,      // every frame has been played out
    Failed,     // the output failed or stalled
    Abandoned,  // a run caught inside the output was left behind, and nothing plays again
};

class WaveDevice {
  public:
    // The errors of WaveDecoder::Open.
    static DeviceError Open(const char* path, SoundOutputOpener opener,
                            std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits = {});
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

    // In frames. Both fail with OutputFailed once the output has failed; asking changes
    // nothing.
    DeviceError Length(std::uint64_t& frames) const;
    DeviceError Position(std::uint64_t& frames) const;
    unsigned Rate() const { return decoder_->Format().rate; }
    DeviceState State() const { return Observe().state; }
    // Why the output last failed, in a few words (the output's own, or the limit it broke);
    // empty when it has not, or had nothing to say.
    std::string FailureDetail() const;

  private:
    struct Progress {
        DeviceState state = DeviceState::Idle;
        std::uint64_t position = 0;
        std::uint64_t length = 0;
    };

    WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
               WaveDeviceLimits limits);
    Progress Observe() const;
    DeviceError Answer(std::uint64_t Progress::*item, std::uint64_t& frames) const;
    // Whether the run's thread is caught inside the output; `stream.lock` is held.
    bool Stuck(WaveStream& stream) const;
    // Takes over the result of a run whose thread has returned.
    void Collect();
    // Keeps `why` as the failure's detail and returns `error`.
    DeviceError Fail(DeviceError error, std::string why);

    std::shared_ptr<WaveDecoder> decoder_;
    SoundOutputOpener opener_;
    WaveDeviceLimits limits_;
    std::string outputName_ = "default";

    std::shared_ptr<WaveStream> stream_;  // the current run, shared with its thread
    std::thread thread_;

    // Between runs: where the device stands, and the length once a run has decoded the end.
    DeviceState state_ = DeviceState::Idle;
    std::uint64_t position_ = 0;
    std::optional<std::uint64_t> knownLength_;
    std::string failure_;  // why the output last failed, once a run is over
};
