// The waveaudio device: plays one wave file on its own thread, streaming decoded frames to a
// sound output through a bounded buffer, and answers for its length and position in frames.
//
// Every wait on the output has a limit, so playback always comes to an end: an output that
// fails, or takes no frame for a while, or does not finish playing out, ends playback, and
// the next status question fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "mci.h"
#include "sound_output.h"
#include "wave_decoder.h"

struct WaveDeviceLimits {
    // The output has taken no frame for this long: it is stalled.
    std::chrono::milliseconds stall{4000};
    // Allowed for the play-out at the end, beyond the delay that the output reports.
    std::chrono::milliseconds drainMargin{2000};
    // Allowed for the streaming thread to come back when it is stopped.
    std::chrono::milliseconds stopWait{3000};
};

struct WaveStream;

class WaveDevice {
  public:
    // The errors of WaveDecoder::Open.
    static MCIERROR Open(const char* path, SoundOutputOpener opener,
                         std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits = {});
    ~WaveDevice();
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    // Starts playing from the position and returns at once. MCIERR_HARDWARE when the output
    // cannot be opened, MCIERR_WAVE_OUTPUTSUNSUITABLE when it takes no form of the frames.
    MCIERROR Play();
    // Halts playback; the position stays where it was.
    void Stop();
    MCIERROR SeekToStart();
    // WAVE_MAPPER, the output that the system chooses, is the only one.
    MCIERROR SetOutput(UINT output);

    // In frames. Both fail with MCIERR_HARDWARE once the output has failed.
    MCIERROR Length(std::uint64_t& frames);
    MCIERROR Position(std::uint64_t& frames);
    unsigned Rate() const { return decoder_->Format().rate; }
    // A streaming thread did not come back when stopped and was left running.
    bool Abandoned() const { return abandoned_; }

  private:
    struct Progress {
        bool failed = false;
        bool ended = false;
        std::uint64_t position = 0;
        std::uint64_t length = 0;
    };

    WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
               WaveDeviceLimits limits);
    Progress Observe();
    // Whether the run's thread is caught inside the output; `stream.lock` is held.
    bool Stuck(const WaveStream& stream) const;
    // Takes over the result of a run whose thread has returned.
    void Collect();

    std::shared_ptr<WaveDecoder> decoder_;
    SoundOutputOpener opener_;
    WaveDeviceLimits limits_;
    std::string outputName_ = "default";

    std::shared_ptr<WaveStream> stream_;  // the current run, shared with its thread
    std::thread thread_;

    std::uint64_t position_ = 0;  // between runs
    bool ended_ = false;
    bool failed_ = false;
    // A thread that did not come back when stopped still holds the decoder.
    bool abandoned_ = false;
    std::uint64_t settledLength_ = 0;
    bool settled_ = false;
};
