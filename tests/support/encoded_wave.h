// Wave files of the encodings that libsndfile writes, and libsndfile's own decoding of them,
// for tests that compare what was played with what the decoder makes of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave_builder.h"

namespace wavetest {

// A sine of `frames` frames written by libsndfile as `format` (SF_FORMAT_WAV | a subtype).
Bytes EncodedWave(int format, int channels, int rate, int frames);

// The contents of the first chunk named `id` inside the RIFF form, or nothing.
Bytes ChunkContents(const Bytes& wave, const std::string& id);

// The same encoded frames in a new file: `before` first, then the RIFF form with the format
// chunk, `between`, a fact chunk of `factFrames` and the data chunk.
Bytes Rewrapped(const Bytes& wave, std::uint32_t factFrames, const Bytes& before = {},
                const Bytes& between = {});

// MPEG Layer-3 streams kept in tests/fixtures, since the encoder writes other bytes each time
// it runs. Both were written by libsndfile (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) from
// 3000 frames of 16-bit stereo at 44.1 kHz: `kMp3Sine` from the sine that EncodedWave writes,
// which decodes to a peak of 0.98 of full scale; `kMp3PastFullScale` from a square wave at full
// scale, which decodes to a peak of 1.27, so that its samples must be clipped.
struct Mp3Stream {
    const char* file;
    int channels;
    int rate;
    std::uint32_t frames;
};
extern const Mp3Stream kMp3Sine;
extern const Mp3Stream kMp3PastFullScale;

// The stream's frames inside a wave file, with a fact chunk of `factFrames`; empty when the
// stream's file cannot be read.
Bytes Mp3Wave(const Mp3Stream& stream, std::uint32_t factFrames);

// The largest magnitude of the float samples that libsndfile decodes from the file.
float DecodedPeak(const Bytes& wave);

// Every frame that libsndfile decodes from the file, as 16-bit samples clipped at full
// scale; empty when it refuses the file.
std::vector<std::int16_t> DecodeShorts(const Bytes& wave);

// Whether libsndfile itself opens the file.
bool SndfileOpens(const Bytes& wave);

}  // namespace wavetest
