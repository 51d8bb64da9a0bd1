/*
 * Points ALSA's default device at a wave capture by writing an .asoundrc into a temporary folder,
 * and reads wave files back through libsndfile. A program picks the configuration up only when it
 * is started with Environment(), which makes that folder its HOME.
 */
#include "capture_home.h"

#include <sndfile.h>

#include <iterator>

namespace wavetest {

CaptureHome::CaptureHome() {
    Configure("type file slave.pcm \"null\" format \"wav\" file \"" + CapturePath() + "\"");
}

CaptureHome::CaptureHome(const std::string& pcmDefinition) {
    Configure(pcmDefinition);
}

void CaptureHome::CaptureThrough(const std::string& slaveDefinition) const {
    Configure("type file slave.pcm { " + slaveDefinition + " } format \"wav\" file \"" +
              CapturePath() + "\"");
}

void CaptureHome::Configure(const std::string& pcmDefinition) const {
    dir_.Write(".asoundrc", "pcm.!default { " + pcmDefinition + " }\n");
}

std::vector<int> DecodedFrames(const std::string& path, int* channels) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (channels) *channels = file ? info.channels : 0;
    if (file == nullptr) return {};
    std::vector<int> samples;
    int block[4096];
    // The block takes whole frames only: with 2 channels its 4096 ints hold 2048 frames.
    const sf_count_t framesPerBlock = static_cast<sf_count_t>(std::size(block)) / info.channels;
    for (;;) {
        sf_count_t got = sf_readf_int(file, block, framesPerBlock);
        if (got <= 0) break;
        samples.insert(samples.end(), block, block + got * info.channels);
    }
    sf_close(file);
    return samples;
}

}  // namespace wavetest
