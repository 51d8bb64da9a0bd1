/*
 * Builds wave files in memory and decodes them again with libsndfile. Both directions pass through
 * a file in a temporary folder, because the library is given a path to open. ChunkContents takes
 * an encoded file apart, while Rewrapped and Mp3Wave put encoded frames into a new RIFF form whose
 * fact chunk states whatever frame count the caller gives.
 */
#include "encoded_wave.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "temp_dir.h"

namespace wavetest {
namespace {

std::vector<std::int16_t> Sine(int channels, int frames) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * frames);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Each channel its own pitch, so a swapped channel shows.
        double step = 0.01 * static_cast<double>(1 + i % channels);
        // The phase runs on the sample index, not the frame: in stereo the first channel moves
        // 0.02 radians a frame and the second 0.04.
        samples[i] = static_cast<std::int16_t>(9000 * std::sin(step * static_cast<double>(i)));
    }
    return samples;
}

Bytes Write(int format, int channels, int rate, int frames) {
    TempDir dir;
    std::string path = dir.Path() + "/encoded";
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return {};
    std::vector<std::int16_t> samples = Sine(channels, frames);
    sf_writef_short(file, samples.data(), frames);
    // Closing completes the header's sizes, so the bytes are read back only after it.
    sf_close(file);
    return ReadFile(path);
}

// The bytes written to a file and opened by libsndfile for reading; `file` is null when it
// refuses them.
struct SndfileReading {
    explicit SndfileReading(const Bytes& wave) : path(dir.Write("read.wav", wave)) {
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    ~SndfileReading() {
        if (file != nullptr) sf_close(file);
    }
    SndfileReading(const SndfileReading&) = delete;
    SndfileReading& operator=(const SndfileReading&) = delete;

    // The folder is declared before the path because the path's initializer writes into it. It
    // also outlives the destructor's body, so the file is closed before the folder goes.
    TempDir dir;
    std::string path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
};

}  // namespace

Bytes EncodedWave(int format, int channels, int rate, int frames) {
    return Write(format, channels, rate, frames);
}

Bytes ChunkContents(const Bytes& wave, const std::string& id) {
    // The first 12 bytes are the RIFF id, its size and the form type; the chunks follow.
    std::size_t at = 12;
    while (at + 8 <= wave.size()) {
        std::uint32_t size = Le32At(wave, at + 4);
        if (std::memcmp(wave.data() + at, id.data(), 4) == 0) {
            // A chunk that claims more bytes than the file has is cut at the file's end.
            std::size_t end = std::min<std::size_t>(wave.size(), at + 8 + size);
            return Bytes(wave.begin() + static_cast<long>(at + 8),
                         wave.begin() + static_cast<long>(end));
        }
        // Chunks start at even offsets: one with 5 bytes of contents takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1u);
    }
    return {};
}

Bytes Rewrapped(const Bytes& wave, std::uint32_t factFrames, const Bytes& before,
                const Bytes& between) {
    // Only the format and data contents come over from the old file; its own fact chunk and any
    // others are left behind.
    return Concat({before, Riff("WAVE", Concat({Chunk("fmt ", ChunkContents(wave, "fmt ")), between,
                                                Chunk("fact", Le32(factFrames)),
                                                Chunk("data", ChunkContents(wave, "data"))}))});
}

const Mp3Stream kMp3Sine{"sine.mp3", 2, 44100, 3000};
const Mp3Stream kMp3PastFullScale{"full-scale-square.mp3", 2, 44100, 3000};

Bytes Mp3Wave(const Mp3Stream& stream, std::uint32_t factFrames) {
    Bytes frames = ReadFile(std::string(TEST_FIXTURE_DIR "/") + stream.file);
    if (frames.empty()) return {};
    // MPEGLAYER3WAVEFORMAT: the base block, cbSize 12, then id, flags, block size, frames per
    // block and codec delay.
    Format format(0x0055, static_cast<std::uint16_t>(stream.channels),
                  static_cast<std::uint32_t>(stream.rate), 0, 1, 16000,
                  Concat({Le16(12), Le16(1), Le32(2), Le16(418), Le16(1), Le16(1393)}));
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(format)), Chunk("fact", Le32(factFrames)),
                                Chunk("data", frames)}));
}

float DecodedPeak(const Bytes& wave) {
    SndfileReading reading(wave);
    // A refused file gives 0, the same as a silent one.
    if (!reading.file) return 0;
    // Floats are read because they can go past 1.0, which 16-bit samples cannot show.
    float peak = 0;
    std::vector<float> block(4096 * static_cast<std::size_t>(reading.info.channels));
    sf_count_t got = 0;
    while ((got = sf_readf_float(reading.file, block.data(), 4096)) > 0) {
        // The library counts frames, so the count times the channels gives the samples to look at.
        for (sf_count_t i = 0; i < got * reading.info.channels; ++i)
            peak = std::max(peak, std::fabs(block[static_cast<std::size_t>(i)]));
    }
    return peak;
}

std::vector<std::int16_t> DecodeShorts(const Bytes& wave) {
    SndfileReading reading(wave);
    if (!reading.file) return {};
    // As the device decodes: a float sample beyond full scale is clipped, not wrapped round.
    sf_command(reading.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<std::int16_t> samples;
    std::vector<std::int16_t> block(4096 * static_cast<std::size_t>(reading.info.channels));
    sf_count_t got = 0;
    while ((got = sf_readf_short(reading.file, block.data(), 4096)) > 0) {
        samples.insert(samples.end(), block.begin(), block.begin() + got * reading.info.channels);
    }
    return samples;
}

bool SndfileOpens(const Bytes& wave) {
    return SndfileReading(wave).file != nullptr;
}

}  // namespace wavetest
