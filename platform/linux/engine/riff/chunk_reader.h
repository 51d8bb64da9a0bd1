// Reads a RIFF file through a small window and walks its chunks.
//
// Every size in the file is untrusted: positions and chunk ends are 64-bit, a walk always
// moves forward, and it stops at the bound it is given or at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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

struct ChunkHeader {
    FourCc id = 0;
    std::uint32_t size = 0;
    FourCc formType = 0;  // only for RIFF and LIST chunks
    std::uint64_t dataOffset = 0;

    // The pad byte after an odd-sized chunk belongs to it.
    std::uint64_t End() const { return dataOffset + size + (size & 1u); }
};

enum class ChunkMatch { Any, Id, Riff, List };

class ChunkReader {
  public:
    // Null unless the path names a regular file that can be read.
    static std::unique_ptr<ChunkReader> Open(const char* path);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return position_; }
    void SeekTo(std::uint64_t position) { position_ = position; }

    // Copies up to `count` bytes from the position and moves past them; short at the end of
    // the file.
    std::size_t Read(void* destination, std::size_t count);
    // Copies up to `count` bytes from `offset` straight from the file, without the window and
    // leaving the position as it is; short only at the end of the file or on a read error.
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) const;

    // Steps from the position over chunks that do not match until one does, stopping where
    // a whole chunk header no longer fits before `end` or the end of the file. On a match the
    // position is on the chunk's first data byte (after the form type of RIFF and LIST).
    std::optional<ChunkHeader> Descend(ChunkMatch match, FourCc id, FourCc formType,
                                       std::uint64_t end);

  private:
    ChunkReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    bool Fill(std::uint64_t position);

    static constexpr std::size_t kWindowSize = 4096;

    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    unsigned char window_[kWindowSize];
};
