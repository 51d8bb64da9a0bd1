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

// A sine as MPEG Layer-3 frames inside a wave file, with a fact chunk of `factFrames`.
Bytes Mp3Wave(int channels, int rate, int frames, std::uint32_t factFrames);

// Every frame that libsndfile decodes from the file, as 16-bit samples clipped at full
// scale; empty when it refuses the file.
std::vector<std::int16_t> DecodeShorts(const Bytes& wave);

// Whether libsndfile itself opens the file.
bool SndfileOpens(const Bytes& wave);

}  // namespace wavetest
