// Reads a RIFF file through a small window and walks its chunks.
//
// Every size in the file is untrusted: positions and chunk ends are 64-bit, a walk always
// moves forward, and it stops at the bound it is given or at the end of the file.
//
// A file that cannot be seeked (a pipe, a FIFO, a terminal) is read through the run's
// HeldInput for it: the walk holds what it reads, and the data is read on from the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "held_input.h"

using FourCc = std::uint32_t;

// A chunk identifier as it lies in the file: four characters, the first in the lowest byte.
constexpr FourCc MakeFourCc(char a, char b, char c, char d) {
    return static_cast<FourCc>(static_cast<unsigned char>(a)) |
           static_cast<FourCc>(static_cast<unsigned char>(b)) << 8 |
           static_cast<FourCc>(static_cast<unsigned char>(c)) << 16 |
           static_cast<FourCc>(static_cast<unsigned char>(d)) << 24;
}

// RIFF fields are little-endian.
inline std::uint32_t LoadLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr FourCc kRiffId = MakeFourCc('R', 'I', 'F', 'F');
constexpr FourCc kListId = MakeFourCc('L', 'I', 'S', 'T');
constexpr FourCc kDataId = MakeFourCc('d', 'a', 't', 'a');

struct ChunkHeader {
    FourCc id = 0;
    std::uint32_t size = 0;
    FourCc formType = 0;  // only for RIFF and LIST chunks
    std::uint64_t dataOffset = 0;

    // The pad byte after an odd-sized chunk belongs to it.
    std::uint64_t End() const { return dataOffset + size + (size & 1u); }
};

enum class ChunkMatch { Any, Id, Riff, List };

// What an open may do with a path that names no regular file.
enum class InputOpen {
    // Open it and hold it for the run, waiting for a FIFO's writer as long as it takes: the
    // header reading, which comes first.
    WaitForWriter,
    // Only share an input that the run holds already: the device, which plays what the header
    // reading read.
    HeldOnly,
};

// The size a chunk gives when its writer did not know it: streamed files write it so.
constexpr std::uint32_t kStreamedSize = 0xFFFFFFFF;

class ChunkReader {
  public:
    // Null unless the path names a regular file that can be read, or an input that cannot be
    // seeked which `how` lets it read.
    static std::unique_ptr<ChunkReader> Open(const char* path,
                                             InputOpen how = InputOpen::WaitForWriter);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The file's size; for a stream, its length once it has ended, and no bound before.
    std::uint64_t Size() const;
    // How far the file reaches, as the sizes of its chunks are reckoned: its size. For a
    // stream that has not ended, the furthest end of the chunks found so far, as nothing need
    // be held to learn it; but when one of them gives the streamed size, only the end of the
    // input tells, and the stream is held to there.
    std::uint64_t Extent();
    std::uint64_t Position() const { return position_; }
    void SeekTo(std::uint64_t position) { position_ = position; }

    // Copies up to `count` bytes from the position and moves past them; short at the end of
    // the file.
    std::size_t Read(void* destination, std::size_t count);
    // Copies up to `count` bytes from `offset` straight from the file, without the window and
    // leaving the position as it is; short only at the end of the file or on a read error. From
    // a stream, what is not held passes through unheld, and a read that went by is short.
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) const;

    // The run's hold on a stream; null for a file that can be seeked.
    HeldInput* Stream() const { return stream_.get(); }

    // Steps from the position over chunks that do not match until one does, stopping where
    // a whole chunk header no longer fits before `end` or the end of the file. On a match the
    // position is on the chunk's first data byte (after the form type of RIFF and LIST).
    std::optional<ChunkHeader> Descend(ChunkMatch match, FourCc id, FourCc formType,
                                       std::uint64_t end);

  private:
    ChunkReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    explicit ChunkReader(std::shared_ptr<HeldInput> stream)
        : fd_(-1), size_(0), stream_(std::move(stream)) {}
    bool Fill(std::uint64_t position);
    // What the walk has found of the stream's extent: the furthest end a chunk found gives, and
    // whether one gives the streamed size.
    void Found(const ChunkHeader& chunk);

    static constexpr std::size_t kWindowSize = 4096;

    int fd_;
    std::uint64_t size_;
    std::shared_ptr<HeldInput> stream_;
    std::uint64_t foundEnd_ = 0;
    bool foundStreamedSize_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    unsigned char window_[kWindowSize];
};
