#include "chunk_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace {

// A pipe, a FIFO, a terminal: read as it comes. A directory is no input at all.
bool IsStream(const struct stat& info) {
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

std::unique_ptr<ChunkReader> ChunkReader::Open(const char* path, InputOpen how) {
    struct stat named {};
    if (::stat(path, &named) == 0 && IsStream(named)) {
        std::shared_ptr<HeldInput> stream = HeldInput::Find(named);
        if (!stream && how == InputOpen::WaitForWriter) {
            // Blocking, so that a FIFO is waited on for its writer, as cat waits; a signal
            // ends the wait with its own action.
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) return nullptr;
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !IsStream(opened)) {
                ::close(fd);
                return nullptr;
            }
            stream = HeldInput::Find(opened);
            if (stream) {
                ::close(fd);
            } else {
                stream = HeldInput::Adopt(fd, opened);
            }
        }
        if (!stream) return nullptr;
        return std::unique_ptr<ChunkReader>(new (std::nothrow) ChunkReader(std::move(stream)));
    }
    // Non-blocking, so that a path that has become a FIFO since it was looked at is refused
    // rather than waited on.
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
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t ChunkReader::Size() const {
    if (!stream_) return size_;
    return stream_->Length().value_or(std::numeric_limits<std::uint64_t>::max());
}

std::uint64_t ChunkReader::Extent() {
    if (!stream_) return size_;
    if (std::optional<std::uint64_t> length = stream_->Length()) return *length;
    if (!foundStreamedSize_) return foundEnd_;
    // Longer than can be held: as long as the sizes say, which no 32-bit size reaches.
    return stream_->HoldToEnd().value_or(std::numeric_limits<std::uint64_t>::max());
}

void ChunkReader::Found(const ChunkHeader& chunk) {
    if (!stream_) return;
    foundEnd_ = std::max(foundEnd_, chunk.End());
    if (chunk.size == kStreamedSize) foundStreamedSize_ = true;
    if (chunk.id == kDataId) stream_->FoundData();
}

std::size_t ChunkReader::ReadAt(std::uint64_t offset, void* destination, std::size_t count) const {
    if (stream_) return stream_->Read(offset, destination, count, HeldInput::Keep::Pass);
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
    if (stream_) {
        // What is held is in memory already, and a window filled ahead would wait for bytes
        // that the walk does not need.
        const std::size_t got = stream_->Read(position_, destination, count, HeldInput::Keep::Hold);
        position_ += got;
        return got;
    }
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
    const std::uint64_t limit = std::min({end, Size(), std::uint64_t{0xFFFFFFFF}});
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
            Found(chunk);
            position_ = chunk.dataOffset + (hasForm ? 4 : 0);
            return chunk;
        }
        at = chunk.End();
    }
    position_ = at;
    return std::nullopt;
}
