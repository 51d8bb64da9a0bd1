// A file that lives in memory but has a path, so a fuzz input can be opened by name without
// a disk write, and standard output can be caught in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wavefuzz {

class MemoryFile {
  public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool Usable() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // A name that opens this file afresh, through /proc.
    std::string Path() const;
    // Makes the file hold exactly these bytes, with its offset at the start.
    bool Replace(const std::uint8_t* data, std::size_t size);
    std::string Contents() const;

  private:
    int fd_;
};

// While it lives, `stream` (stdout or stderr, the stream and its descriptor) goes to `file`.
class StreamTo {
  public:
    StreamTo(std::FILE* stream, const MemoryFile& file);
    ~StreamTo();
    StreamTo(const StreamTo&) = delete;
    StreamTo& operator=(const StreamTo&) = delete;

  private:
    std::FILE* stream_;
    int saved_;
};

}  // namespace wavefuzz
