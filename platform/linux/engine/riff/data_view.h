// What a decoder reads of a wave file: the data bytes straight from the file, then zero bytes
// up to a whole final block. Every position is 64-bit; reads past the
// end give nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "chunk_reader.h"

struct DataView {
    const ChunkReader* file = nullptr;  // the reader that found the data chunk
    std::uint64_t dataOffset = 0;       // where the data bytes start in the file
    std::uint64_t heldSize = 0;         // how many of them the file holds
    std::uint64_t dataSize = 0;         // what the decoder sees: the held bytes, padded
    std::uint64_t position = 0;
    // Where in the data a read came up short of what the file held when it was opened: the
    // file has shrunk since, or cannot be read.
    mutable std::optional<std::uint64_t> cutAt;

    std::uint64_t Length() const { return dataSize; }
    // Copies up to `count` bytes from `offset`; short only at the end of the view or on a read
    // error.
    std::uint64_t ReadAt(std::uint64_t offset, void* destination, std::uint64_t count) const;
    // The same from the position, moving past the bytes copied.
    std::uint64_t Read(void* destination, std::uint64_t count);
    // Moves to `offset` from the start, the position or the end (SEEK_SET, SEEK_CUR,
    // SEEK_END); nothing when that lies before the start.
    std::optional<std::uint64_t> Seek(std::int64_t offset, int whence);
};
