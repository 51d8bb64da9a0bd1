// An input that can be read only once, as it comes: a pipe, a FIFO, a terminal. The header
// reading and the device each open the path, so the run keeps one HeldInput per such input,
// found again by the identity of what the path opens, and both readers share it.
//
// What the header walk reads is held, so that the walk may step back over it and the device may
// read it again: in memory up to a bound, past it in an unlinked temporary file. The device's
// reads of the data beyond what was held pass straight through and are not kept. The walk holds
// at most kHeaderBound bytes before it has found the data chunk, and kHoldBound in all, enough
// to read on through a whole data chunk to a fact chunk after it, or to the end of a stream
// whose header gives the streamed sizes.
//
// One thread reads at a time: the thread that sends the commands while the header is read and
// the device opened, the device's streaming thread while it plays. Only the waits are looked at
// from another thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "thread_safety.h"
#include "time_source.h"

// Where the waits of the device's reads stand, for the thread that answers status questions:
// while a read waits for the input, the output is not to blame for playing nothing.
class InputWaits {
  public:
    using Duration = TimeSource::Duration;

    struct Look {
        // The awake time since which a read has waited for the input; nothing while none waits.
        std::optional<Duration> waitingSince;
        // When the last wait ended with bytes.
        std::optional<Duration> lastEnded;
    };

    void Began(Duration now) EXCLUDES(mutex_);
    void Ended(Duration now) EXCLUDES(mutex_);
    Look Now() const EXCLUDES(mutex_);

  private:
    mutable Mutex mutex_;
    std::optional<Duration> waitingSince_ GUARDED_BY(mutex_);
    std::optional<Duration> lastEnded_ GUARDED_BY(mutex_);
};

// How long the device's reads wait for an input that cannot be seeked, counted on `time`; with
// no time, as long as the input takes.
struct InputLimit {
    TimeSource* time = nullptr;
    TimeSource::Duration stall{0};
};

class HeldInput {
  public:
    // The header walk holds no more than this before it finds the data chunk: a pipe of
    // anything but a wave file is refused once it has sent this much.
    static constexpr std::uint64_t kHeaderBound = std::uint64_t{64} << 20;
    // All that is ever held: a whole 32-bit data chunk and the header around it.
    static constexpr std::uint64_t kHoldBound = std::uint64_t{4} << 30;
    // Held in memory up to here, in the temporary file past it.
    static constexpr std::size_t kMemoryBound = std::size_t{16} << 20;
    // The last bytes that went by unheld, for a decoder that steps back a little (libsndfile
    // reads the first block again once it has opened its stream) and for an output opened
    // again, which plays on from the last frame heard: some 20 s of CD audio.
    static constexpr std::size_t kReplayBytes = std::size_t{4} << 20;

    // Whether a read keeps what it takes from the stream.
    enum class Keep { Hold, Pass };

    // The input with the identity of `info` (st_dev and st_ino), when the run holds it.
    static std::shared_ptr<HeldInput> Find(const struct stat& info);
    // Takes `fd`, open on a non-seekable input of identity `info`, and keeps it for the run;
    // null without memory.
    static std::shared_ptr<HeldInput> Adopt(int fd, const struct stat& info);

    ~HeldInput();
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Copies up to `count` bytes from `offset`: from what is held, else from the stream, which
    // is read on to there. Short at the end of the input; past the bound for Keep::Hold; where
    // the bytes went by without being held; and when a read of the device's gave up waiting.
    std::size_t Read(std::uint64_t offset, void* out, std::size_t count, Keep keep);
    // Holds the input to its end, within the bound; its length then, or nothing when it is
    // longer than that or bytes of it went by unheld.
    std::optional<std::uint64_t> HoldToEnd();
    // The length, once the end has been read.
    std::optional<std::uint64_t> Length() const { return length_; }
    // Takes from the stream, without waiting, what has arrived of the `count` bytes from
    // `offset`, and says how many of them can now be read without a wait: a look at the data
    // that the open of a device makes, which never waits for the writer.
    std::uint64_t ArrivedOf(std::uint64_t offset, std::uint64_t count);

    // The header walk has found the data chunk: from now on it may hold up to kHoldBound.
    void FoundData();

    // From now on a read waits at most the limit's stall for the input to send anything, and
    // tells its waits in Waits(); until then it waits as long as the input takes.
    void WaitAtMost(InputLimit limit);
    // Cuts short a wait of the device's reads, and every one after it, until Rearm; the read
    // comes up short. Any thread may call them.
    void Interrupt() { interrupted_ = true; }
    void Rearm() { interrupted_ = false; }
    // Whether a read gave up, the input having sent nothing for the limit.
    bool Stalled() const { return stalled_; }
    TimeSource::Duration StallLimit() const { return stall_; }
    std::shared_ptr<const InputWaits> Waits() const { return waits_; }

  private:
    explicit HeldInput(int fd) : fd_(fd) {}
    // Reads up to `count` bytes of the stream into `out`; 0 at its end, or when a wait gave up.
    std::size_t Pull(void* out, std::size_t count);
    // Waits until the stream has bytes or ends; false when the wait gave up.
    bool AwaitBytes();
    // Pulls up to `count` bytes and appends them to what is held; false when none came.
    bool HoldMore(std::size_t count);
    bool Append(const unsigned char* bytes, std::size_t count);
    std::size_t ReadHeld(std::uint64_t offset, void* out, std::size_t count) const;
    // Keeps the `count` bytes from `offset` that just went by among the recent ones.
    void Remember(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    // Copies what of `count` bytes from `offset` is among the recent ones.
    std::size_t ReadRecent(std::uint64_t offset, unsigned char* out, std::size_t count) const;

    int fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::vector<unsigned char> memory_;
    int spill_ = -1;                     // the temporary file, once memory is full
    std::vector<unsigned char> pulled_;  // what one read brings on its way to be held
    std::vector<unsigned char> recent_;  // a ring of kReplayBytes, by offset in the stream
    std::uint64_t recentFrom_ = 0;       // the first offset the ring still holds
    std::uint64_t held_ = 0;             // bytes held, from the start of the input
    std::uint64_t streamed_ = 0;         // bytes taken from the stream, held or not
    std::uint64_t bound_ = kHeaderBound;
    std::optional<std::uint64_t> length_;
    TimeSource* time_ = nullptr;
    TimeSource::Duration stall_{0};
    bool stalled_ = false;
    std::atomic<bool> interrupted_{false};
    std::shared_ptr<InputWaits> waits_ = std::make_shared<InputWaits>();
};
