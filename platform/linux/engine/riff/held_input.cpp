#include "held_input.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using Duration = TimeSource::Duration;

// How often a read that waits for the input looks at its clock and for an interrupt. Between
// looks it sleeps in poll, so a pause of the writer costs no work; a limit counted on a test's
// clock is seen to run out within this, and so is a stop.
constexpr int kLookEveryMs = 200;
// What one read of the stream asks for while it holds, or skips.
constexpr std::size_t kPullSize = std::size_t{64} << 10;

// Every input held in this run. Never destroyed: the device's thread may still read one while
// the process exits.
struct Registry {
    Mutex mutex;
    std::vector<std::shared_ptr<HeldInput>> inputs GUARDED_BY(mutex);
};

Registry& Inputs() {
    static Registry* const registry = new Registry;
    return *registry;
}

}  // namespace

void InputWaits::Began(Duration now) {
    MutexLock hold(mutex_);
    waitingSince_ = now;
}

void InputWaits::Ended(Duration now) {
    MutexLock hold(mutex_);
    waitingSince_.reset();
    lastEnded_ = now;
}

InputWaits::Look InputWaits::Now() const {
    MutexLock hold(mutex_);
    return {waitingSince_, lastEnded_};
}

std::shared_ptr<HeldInput> HeldInput::Find(const struct stat& info) {
    Registry& registry = Inputs();
    MutexLock hold(registry.mutex);
    for (const std::shared_ptr<HeldInput>& input : registry.inputs) {
        if (input->device_ == info.st_dev && input->inode_ == info.st_ino) return input;
    }
    return nullptr;
}

std::shared_ptr<HeldInput> HeldInput::Adopt(int fd, const struct stat& info) {
    std::shared_ptr<HeldInput> input(new (std::nothrow) HeldInput(fd));
    if (!input) {
        ::close(fd);
        return nullptr;
    }
    input->device_ = info.st_dev;
    input->inode_ = info.st_ino;
    Registry& registry = Inputs();
    MutexLock hold(registry.mutex);
    registry.inputs.push_back(input);
    return input;
}

HeldInput::~HeldInput() {
    ::close(fd_);
    if (spill_ >= 0) ::close(spill_);
}

void HeldInput::FoundData() {
    bound_ = kHoldBound;
}

void HeldInput::WaitAtMost(InputLimit limit) {
    time_ = limit.time;
    stall_ = limit.stall;
}

bool HeldInput::AwaitBytes() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) return true;
    if (time_ == nullptr) {
        // The header walk waits as long as the writer takes, in poll rather than in read, so
        // that an input opened non-blocking by someone else waits as well.
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        return true;
    }
    const Duration since = time_->Awake();
    waits_->Began(since);
    while (!interrupted_) {
        const int polled = ::poll(&ready, 1, kLookEveryMs);
        if (polled > 0 || (polled < 0 && errno != EINTR)) {
            waits_->Ended(time_->Awake());
            return true;
        }
        // Left as waiting: the run ends on this stall, and says so while it plays out.
        if (time_->Awake() - since >= stall_) {
            stalled_ = true;
            return false;
        }
    }
    waits_->Ended(time_->Awake());
    return false;
}

std::size_t HeldInput::Pull(void* out, std::size_t count) {
    while (!length_ && !stalled_ && count > 0) {
        if (!AwaitBytes()) break;
        const ssize_t got = ::read(fd_, out, count);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read error ends the input where it happened, as the end of a file would.
        if (got <= 0) {
            length_ = streamed_;
            break;
        }
        streamed_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
    return 0;
}

bool HeldInput::Append(const unsigned char* bytes, std::size_t count) {
    const std::size_t inMemory =
        held_ < kMemoryBound ? std::min(count, kMemoryBound - static_cast<std::size_t>(held_)) : 0;
    if (inMemory > 0) {
        try {
            memory_.insert(memory_.end(), bytes, bytes + inMemory);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::size_t done = inMemory;
    if (done < count && spill_ < 0) {
        std::FILE* spill = std::tmpfile();
        if (spill == nullptr) return false;
        spill_ = ::dup(::fileno(spill));
        std::fclose(spill);
        if (spill_ < 0) return false;
    }
    while (done < count) {
        const ssize_t wrote = ::pwrite(spill_, bytes + done, count - done,
                                       static_cast<off_t>(held_ + done - kMemoryBound));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    held_ += count;
    return true;
}

bool HeldInput::HoldMore(std::size_t count) {
    // Bytes that went by unheld leave a gap that nothing can fill.
    if (held_ != streamed_ || held_ >= bound_) return false;
    if (pulled_.empty()) {
        try {
            pulled_.resize(kPullSize);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    const std::size_t wanted = std::min<std::uint64_t>({count, kPullSize, bound_ - held_});
    const std::size_t got = Pull(pulled_.data(), wanted);
    // Bytes that cannot be held are no longer in the stream: the input ends there.
    if (got > 0 && !Append(pulled_.data(), got)) {
        length_ = held_;
        return false;
    }
    return got > 0;
}

std::size_t HeldInput::ReadHeld(std::uint64_t offset, void* out, std::size_t count) const {
    auto* to = static_cast<unsigned char*>(out);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, held_ - offset));
    std::size_t done = 0;
    if (offset < memory_.size()) {
        done = std::min(count, memory_.size() - static_cast<std::size_t>(offset));
        std::memcpy(to, memory_.data() + offset, done);
    }
    while (done < count) {
        const ssize_t got = ::pread(spill_, to + done, count - done,
                                    static_cast<off_t>(offset + done - kMemoryBound));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::uint64_t HeldInput::ArrivedOf(std::uint64_t offset, std::uint64_t count) {
    unsigned char arrived[4096];
    while (!length_ && streamed_ < offset + count) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) break;
        const std::uint64_t from = streamed_;
        const std::size_t got = Pull(arrived, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                  sizeof arrived, offset + count - from)));
        if (got == 0) break;
        Remember(from, arrived, got);
    }
    return streamed_ > offset ? std::min(count, streamed_ - offset) : 0;
}

std::size_t HeldInput::Read(std::uint64_t offset, void* out, std::size_t count, Keep keep) {
    auto* to = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        if (at < held_) {
            const std::size_t got = ReadHeld(at, to + done, count - done);
            if (got == 0) break;
            done += got;
            continue;
        }
        if (keep == Keep::Hold) {
            if (!HoldMore(std::min<std::uint64_t>(at - held_ + (count - done), kPullSize))) break;
            continue;
        }
        if (at < streamed_) {
            const std::size_t got = ReadRecent(at, to + done, count - done);
            if (got == 0) break;
            done += got;
            continue;
        }
        if (at > streamed_) {
            // Bytes the reader steps over are read and dropped.
            unsigned char skipped[4096];
            const std::uint64_t from = streamed_;
            const std::size_t got =
                Pull(skipped, std::min<std::uint64_t>(at - streamed_, sizeof skipped));
            if (got == 0) break;
            Remember(from, skipped, got);
            continue;
        }
        const std::size_t got = Pull(to + done, count - done);
        if (got == 0) break;
        Remember(at, to + done, got);
        done += got;
    }
    return done;
}

void HeldInput::Remember(std::uint64_t offset, const unsigned char* bytes, std::size_t count) {
    if (recent_.empty()) {
        try {
            recent_.resize(kReplayBytes);
        } catch (const std::bad_alloc&) {
            return;
        }
        recentFrom_ = offset;
    }
    if (count > kReplayBytes) {
        bytes += count - kReplayBytes;
        offset += count - kReplayBytes;
        count = kReplayBytes;
    }
    const std::size_t at = static_cast<std::size_t>(offset % kReplayBytes);
    const std::size_t first = std::min(count, kReplayBytes - at);
    std::memcpy(recent_.data() + at, bytes, first);
    std::memcpy(recent_.data(), bytes + first, count - first);
    const std::uint64_t end = offset + count;
    recentFrom_ = std::max(recentFrom_, end > kReplayBytes ? end - kReplayBytes : 0);
}

std::size_t HeldInput::ReadRecent(std::uint64_t offset, unsigned char* out,
                                  std::size_t count) const {
    if (recent_.empty() || offset < recentFrom_ || offset >= streamed_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, streamed_ - offset));
    const std::size_t at = static_cast<std::size_t>(offset % kReplayBytes);
    const std::size_t first = std::min(count, kReplayBytes - at);
    std::memcpy(out, recent_.data() + at, first);
    std::memcpy(out + first, recent_.data(), count - first);
    return count;
}

std::optional<std::uint64_t> HeldInput::HoldToEnd() {
    while (HoldMore(kPullSize)) {
    }
    if (length_ && *length_ == held_) return length_;
    return std::nullopt;
}
