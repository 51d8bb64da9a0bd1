/*
 * Keeps bytes in an anonymous Linux memory file reachable through /proc, and redirects a stdio
 * stream into such a file for one scope. Replace empties, writes and rewinds; Contents reads by
 * position, so the captured text can be looked at without moving the offset that redirected output
 * writes at.
 */
#include "memory_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace wavefuzz {

MemoryFile::MemoryFile() : fd_(memfd_create("waveplayer-fuzz", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) close(fd_);
}

std::string MemoryFile::Path() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

bool MemoryFile::Replace(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = write(fd_, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return lseek(fd_, 0, SEEK_SET) == 0;
}

std::string MemoryFile::Contents() const {
    std::string contents;
    char buffer[4096];
    for (off_t at = 0;;) {
        ssize_t got = pread(fd_, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        contents.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return contents;
}

// Text buffered before the switch must reach the old target, so the flush comes first; the
// destructor likewise flushes before it puts the saved descriptor back.
StreamTo::StreamTo(std::FILE* stream, const MemoryFile& file) : stream_(stream) {
    std::fflush(stream_);
    saved_ = dup(fileno(stream_));
    if (saved_ >= 0) dup2(file.Fd(), fileno(stream_));
}

StreamTo::~StreamTo() {
    std::fflush(stream_);
    if (saved_ < 0) return;
    dup2(saved_, fileno(stream_));
    close(saved_);
}

}  // namespace wavefuzz
