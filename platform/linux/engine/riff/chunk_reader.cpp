#include "chunk_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

std::unique_ptr<ChunkReader> ChunkReader::Open(const char* path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer before it is refused.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ChunkReader> reader(
        new (std::nothrow) ChunkReader(fd, static_cast<std::uint64_t>(info.st_size)));
    if (!reader) ::close(fd);
    return reader;
}

ChunkReader::~ChunkReader() {
    ::close(fd_);
}

std::size_t ChunkReader::ReadAt(std::uint64_t offset, void* destination, std::size_t count) const {
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool ChunkReader::Fill(std::uint64_t position) {
    windowStart_ = position;
    windowLength_ = ReadAt(position, window_, kWindowSize);
    return windowLength_ > 0;
}

std::size_t ChunkReader::Read(void* destination, std::size_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < count) {
        bool inWindow = position_ >= windowStart_ && position_ < windowStart_ + windowLength_;
        if (!inWindow && !Fill(position_)) break;
        std::size_t offset = static_cast<std::size_t>(position_ - windowStart_);
        std::size_t take = std::min(count - done, windowLength_ - offset);
        std::memcpy(out + done, window_ + offset, take);
        done += take;
        position_ += take;
    }
    return done;
}

std::optional<ChunkHeader> ChunkReader::Descend(ChunkMatch match, FourCc id, FourCc formType,
                                                std::uint64_t end) {
    // A chunk's offset has to fit the 32-bit fields of a chunk record.
    const std::uint64_t limit = std::min({end, size_, std::uint64_t{0xFFFFFFFF}});
    std::uint64_t at = position_;
    while (at + 8 <= limit) {
        unsigned char raw[12];
        position_ = at;
        if (Read(raw, 8) != 8) break;
        ChunkHeader chunk;
        chunk.id = LoadLe32(raw);
        chunk.size = LoadLe32(raw + 4);
        chunk.dataOffset = at + 8;

        bool isForm = chunk.id == kRiffId || chunk.id == kListId;
        bool hasForm = isForm && at + 12 <= limit && Read(raw + 8, 4) == 4;
        if (hasForm) chunk.formType = LoadLe32(raw + 8);

        bool matches = false;
        switch (match) {
            case ChunkMatch::Any:
                matches = true;
                break;
            case ChunkMatch::Id:
                matches = chunk.id == id;
                break;
            case ChunkMatch::Riff:
                matches = chunk.id == kRiffId && hasForm && chunk.formType == formType;
                break;
            case ChunkMatch::List:
                matches = chunk.id == kListId && hasForm && chunk.formType == formType;
                break;
        }
        if (matches) {
            position_ = chunk.dataOffset + (hasForm ? 4 : 0);
            return chunk;
        }
        at = chunk.End();
    }
    position_ = at;
    return std::nullopt;
}
