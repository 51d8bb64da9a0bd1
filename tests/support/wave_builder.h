// Builds wave files from bytes, one chunk at a time, so that a test case is one line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wavetest {

using Bytes = std::vector<std::uint8_t>;

Bytes Le16(std::uint16_t value);
Bytes Le32(std::uint32_t value);
// 16-bit words in a row, as the extra bytes of a format block lie.
Bytes Words(std::initializer_list<std::uint16_t> words);
Bytes Concat(std::initializer_list<Bytes> parts);

// Little-endian fields read back; `at` plus the width must lie within `bytes`.
std::uint16_t Le16At(const Bytes& bytes, std::size_t at);
std::uint32_t Le32At(const Bytes& bytes, std::size_t at);

// A chunk with its header; an odd-sized chunk gets its pad byte unless `pad` is false.
// `claimedSize` replaces the size written in the header, for chunks that lie about it.
Bytes Chunk(const std::string& id, const Bytes& contents, bool pad = true);
Bytes ChunkClaiming(const std::string& id, std::uint32_t claimedSize, const Bytes& contents);

// A RIFF form whose size is the length of its chunks, or `claimedSize` when given.
Bytes Riff(const std::string& formType, const Bytes& chunks);
Bytes RiffClaiming(const std::string& formType, std::uint32_t claimedSize, const Bytes& chunks);

struct Format {
    // 0 for blockAlign means channels * bits / 8, and 0 for avgBytes rate * blockAlign.
    Format(std::uint16_t tag = 1, std::uint16_t channels = 2, std::uint32_t rate = 44100,
           std::uint16_t bits = 16, std::uint16_t blockAlign = 0, std::uint32_t avgBytes = 0,
           Bytes extra = {})
        : tag(tag),
          channels(channels),
          rate(rate),
          bits(bits),
          blockAlign(blockAlign),
          avgBytes(avgBytes),
          extra(std::move(extra)) {}

    std::uint16_t tag;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint16_t blockAlign;
    std::uint32_t avgBytes;
    Bytes extra;  // bytes after the 16-byte base, cbSize included
};

// The contents of a "fmt " chunk: 16 bytes, then `extra`.
Bytes FmtContents(const Format& format);
// The contents of the longest "fmt " chunk that is kept whole: `format`'s 16 bytes, cbSize at
// its most, and the 65,535 bytes it counts.
Bytes LongestFmtContents(const Format& format);
// The chunks of a wave file, and the RIFF WAVE form of them, for tables of cases.
Bytes Fmt(const Format& format);
Bytes Fact(std::uint32_t frames);
Bytes Wave(std::initializer_list<Bytes> chunks);
// The bytes after the base of a Microsoft ADPCM block, cbSize included: the samples in each
// block, then the seven standard predictor coefficient pairs.
Bytes MsAdpcmExtra(std::uint16_t samplesPerBlock);
// The 22 bytes after cbSize of a WAVE_FORMAT_EXTENSIBLE block, whose SubFormat names `tag`.
Bytes ExtensibleExtra(std::uint16_t validBits, std::uint32_t channelMask, std::uint16_t tag);

// A whole PCM file holding `frames` frames of a simple ramp.
Bytes PcmWave(const Format& format, std::uint32_t frames);

}  // namespace wavetest
