// The chunks of a wave file that the wave device plays, found the way the header reading
// finds them, so that the device plays exactly the file that the report describes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chunk_reader.h"

struct WaveChunks {
    // The "fmt " chunk's bytes, zero-filled to at least the 18 bytes of the base block.
    std::vector<unsigned char> format;
    // How many of them describe the format: 16 for PCM, 18 + cbSize otherwise.
    std::size_t describedSize = 0;
    std::uint64_t dataOffset = 0;
    // The data chunk's size, clipped to the bytes that the file holds.
    std::uint64_t dataSize = 0;
    std::optional<std::uint32_t> factFrames;
};

// Nothing when the file has no RIFF form "WAVE" or lacks its format or data chunk.
std::optional<WaveChunks> FindWaveChunks(ChunkReader& reader);
