// The one description of a wave file that the device plays: its chunks, found the way the
// header reading finds them, its playable format, and the frames it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chunk_reader.h"
#include "format_table.h"

struct WaveFile {
    // The "fmt " chunk's bytes, zero-filled to at least the 18 bytes of the base block.
    std::vector<unsigned char> format;
    // How many of them describe the format: 16 for PCM, 18 + cbSize otherwise.
    std::size_t describedSize = 0;
    std::uint64_t dataOffset = 0;
    // The data chunk's stated size, and what of it the file really holds.
    std::uint64_t statedDataSize = 0;
    std::uint64_t heldDataSize = 0;
    // The fact chunk's count as it is stored: not yet the frame count, which FrameCount gives
    // once it is checked against the data and the encoding.
    std::optional<std::uint32_t> factFrames;
};

// Nothing when the file has no RIFF form "WAVE" or lacks its format or data chunk.
std::optional<WaveFile> ReadWaveFile(ChunkReader& reader);

// The frames that a file of `format` plays: for PCM the whole frames its data holds; for the
// fixed-size encodings the fact count, never more than those whole frames (all of them without
// a fact chunk); for encodings in blocks the fact count, the most that the blocks may give.
// Nothing for blocks without a fact chunk: then only decoding tells.
std::optional<std::uint64_t> FrameCount(const WaveFile& file, const PlayableFormat& format);
