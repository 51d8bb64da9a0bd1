// A HOME folder whose ALSA configuration sends the default device to a capture file, so a
// whole run of the program can be checked frame by frame without a sound card.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace wavetest {

class CaptureHome {
  public:
    // The default device writes a wave file of the stream into the folder.
    CaptureHome();
    // The default device is `pcmDefinition`, the body of `pcm.!default { ... }`.
    explicit CaptureHome(const std::string& pcmDefinition);

    // The default device writes the capture file and hands the frames on to `slaveDefinition`
    // (the body of a PCM definition, such as a null device with channel maps) instead of the
    // plain null device.
    void CaptureThrough(const std::string& slaveDefinition) const;

    const std::string& Path() const { return dir_.Path(); }
    // A sound server that ALSA can reach would take over its default device (the pulse
    // plugin's hook does so whenever one runs), so the runs name one that is not there.
    std::map<std::string, std::string> Environment() const {
        return {{"HOME", Path()}, {"PULSE_SERVER", "unix:" + Path() + "/no-sound-server"}};
    }
    std::string CapturePath() const { return Path() + "/capture.wav"; }
    // Writes a file into the folder and returns its path.
    std::string Write(const std::string& name, const Bytes& contents) const {
        return dir_.Write(name, contents);
    }
    std::string Write(const std::string& name, const std::string& contents) const {
        return dir_.Write(name, contents);
    }

  private:
    void Configure(const std::string& pcmDefinition) const;

    TempDir dir_;
};

// The frames of a captured (or any) wave file as 32-bit integers, interleaved, decoded by
// libsndfile; empty when there is no such file or it holds no frames.
std::vector<int> DecodedFrames(const std::string& path, int* channels = nullptr);

}  // namespace wavetest
