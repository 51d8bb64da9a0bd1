#include "sink_recording.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace wavetest {
namespace {

constexpr int kFifoBytes = 1 << 20;

}  // namespace

SinkRecording::SinkRecording(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) return;
    fifo_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
    // A pipe sink paced by its clock drops what a full FIFO does not take, a cycle at a time.
    // A FIFO's own 64 KiB are a third of a second of the sink, and a reader kept from the CPU
    // that long on a loaded machine lost a cycle of what was played; 1 MiB is seconds of it.
    // Where the system allows less, the FIFO keeps its size.
    fcntl(fifo_, F_SETPIPE_SZ, kFifoBytes);
    reader_ = std::thread([this] { Drain(); });
}

SinkRecording::~SinkRecording() {
    if (reader_.joinable()) {
        char one = 1;
        while (write(wake_[1], &one, 1) < 0 && errno == EINTR) {
        }
        reader_.join();
    }
    for (int fd : {fifo_, wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void SinkRecording::Drain() {
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
        pollfd fds[2] = {{fifo_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        for (;;) {
            ssize_t got = read(fifo_, block.data(), block.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            heard_.insert(heard_.end(), block.begin(), block.begin() + got);
            arrivals_.push_back({Clock::now(), heard_.size()});
            grown_.notify_all();
        }
        if (fds[1].revents != 0) return;
    }
}

Bytes SinkRecording::Heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

SinkRecording::Clock::time_point SinkRecording::HeardAt(std::size_t offset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto arrival = std::upper_bound(
        arrivals_.begin(), arrivals_.end(), offset,
        [](std::size_t wanted, const Arrival& candidate) { return wanted < candidate.end; });
    return arrival == arrivals_.end() ? Clock::time_point::max() : arrival->at;
}

void SinkRecording::WaitForMore(std::size_t bytes, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t target = heard_.size() + bytes;
    grown_.wait_for(lock, limit, [&] { return heard_.size() >= target; });
}

}  // namespace wavetest
