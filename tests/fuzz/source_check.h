// One input of a source fuzzer: a format block and a few KiB of data, made into a wave file
// whose tag is one that the source under test plays, then decoded, restarted and sought
// through the decoder as the device does.
//   input: the block's size (16-bit little-endian), the block, then the data bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "seed_corpus.h"
#include "support/wave_builder.h"

namespace wavefuzz {

enum class SourceUnderTest { Raw, Sndfile, Mpg123, Codecs };

// The sources by their fuzz targets' names: raw, sndfile, mpg123, codecs.
const std::vector<std::pair<std::string, SourceUnderTest>>& SourceTargets();

// Empty when everything held; otherwise what did not.
std::string CheckSourceInput(SourceUnderTest source, const std::uint8_t* data, std::size_t size);

// An input of the layout above.
wavetest::Bytes SourceInput(const wavetest::Bytes& block, const wavetest::Bytes& data);

// Inputs that reach each source's decoders.
std::vector<Seed> SourceSeeds(SourceUnderTest source);

}  // namespace wavefuzz
