// Where a wave device stands, shared by the thread that sends the commands and the thread of
// the current run, which may outlive the device when it is abandoned. Everything here is the
// core's own, under its one lock: the state, and the failure and the position that go with
// it, change only through its verbs, and every change of state goes through Enter, which
// makes only the moves of the table (device_state.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device_error.h"
#include "device_limits.h"
#include "device_state.h"
#include "held_input.h"
#include "open_interrupt.h"
#include "sound_output.h"
#include "thread_safety.h"
#include "time_source.h"

// What a move carries with it: why the device failed, lost its output or gave up on its run,
// and the position that a seek sets, or that the listener has reached when the output is lost.
struct StateChange {
    StateChange() = default;
    explicit StateChange(std::string why, DeviceError with = DeviceError::OutputFailed)
        : failure(std::move(why)), error(with) {}
    static StateChange Seek(std::uint64_t frame) {
        StateChange change;
        change.position = frame;
        return change;
    }

    std::string failure;
    DeviceError error = DeviceError::OutputFailed;
    std::optional<std::uint64_t> position;
};

// Why Enter made no move.
enum class Refusal {
    None,        // the move was made
    Stopping,    // the run was asked to stop meanwhile
    LeftBehind,  // a stop gave up on the run, which ends as soon as it comes back
    NotAMove,    // the table holds no such move from where the device stands
};

class DeviceCore {
  public:
    // `input` tells the waits for an input that cannot be seeked; null for a file.
    DeviceCore(TimeSource& time, WaveDeviceLimits limits, std::uint64_t frameCount,
               std::shared_ptr<const InputWaits> input)
        : time_(time), limits_(limits), input_(std::move(input)), length_(frameCount) {}

    // What a status question sees: the state, or Failed once the position has stood still for
    // the stall limit, whatever the thread is doing meanwhile.
    struct Snapshot {
        DeviceState state;
        std::uint64_t position;
        std::uint64_t length;
        DeviceError error;
        std::string failure;
    };

    TimeSource& Time() const { return time_; }
    const WaveDeviceLimits& Limits() const { return limits_; }

    // The one place where the state changes, and with it the failure and the position that
    // belong to a state. The watch, when there is one, sees every move as it is made.
    [[nodiscard]] Refusal Enter(DeviceState next, StateChange change = {}) EXCLUDES(mutex_);
    void Watch(std::function<void(DeviceState from, DeviceState to)> watch) EXCLUDES(mutex_);

    Snapshot Look() EXCLUDES(mutex_);
    DeviceState State() const EXCLUDES(mutex_);
    std::uint64_t Position() const EXCLUDES(mutex_);

    // The output of the current run, which a stop wakes from its wait; detached once the run
    // closes it.
    void Attach(SoundOutput& output) EXCLUDES(mutex_);
    void Detach() EXCLUDES(mutex_);

    // Opens an output for a run, through the interrupt that a stop cuts the open short with.
    OutputResult<std::unique_ptr<SoundOutput>> Open(const SoundOutputOpener& opener,
                                                    const std::string& name) EXCLUDES(mutex_);
    // Lets a new run's opens wait again, after a stop cut short the last run's.
    void RearmOpens();

    // A run's account of how far it has got: `reached` is the frame after the last one handed
    // over (the end, once `decodingDone`), and `heard` the one after the last one heard, when
    // the output told it. Gives the stall once the position has stood still for the limit
    // until now, even if it moves with this report: a status question meanwhile has told the
    // stall, and it stays told.
    std::optional<std::string> Report(std::uint64_t reached, std::optional<std::uint64_t> heard,
                                      bool decodingDone) EXCLUDES(mutex_);
    // Whether the run is to end: it was asked to stop, or was left behind by a stop that did
    // not see it come back, and is to end as soon as it does.
    bool Ending() const EXCLUDES(mutex_);
    // Waits for `time` unless the run is to end; true when it is.
    bool PauseUnlessEnding(std::chrono::milliseconds time) EXCLUDES(mutex_);
    // Ends the run in `next`, or as stopped when it was asked to stop meanwhile; its output is
    // detached.
    void End(DeviceState next, StateChange change = {}) EXCLUDES(mutex_);

    // How a stop came out: the run's thread came back, or it was left behind inside its output.
    enum class Stopped { Back, LeftBehind };
    // Asks the current run, if any, to stop, wakes it (and, through `wakeInput`, a read of its
    // that waits for the input) and waits for it to come back.
    Stopped StopRun(const std::function<void()>& wakeInput) EXCLUDES(mutex_);

    // Whether a stall is the input's: a read waits for the input still.
    bool InputStalled() const;
    // Why a run ends that waited for its input for the stall limit.
    std::string InputStallText() const;

  private:
    Refusal EnterHeld(DeviceState next, StateChange change) REQUIRES(mutex_);
    bool EndingHeld() const REQUIRES(mutex_);
    // Cuts short the run's wait on its output, and any open it waits on.
    void WakeRun() REQUIRES(mutex_);
    // Why the run has stalled by awake time `now`, its position having stood still for the
    // limit; nothing while it has not.
    std::optional<std::string> StallAt(TimeSource::Duration now) const REQUIRES(mutex_);
    // The listener has heard up to frame `heard` by awake time `now`. Told as heard, the
    // position never goes back, and reaches the length only once the last frame has been
    // played out.
    void Heard(std::uint64_t heard, TimeSource::Duration now) REQUIRES(mutex_);

    TimeSource& time_;
    const WaveDeviceLimits limits_;
    const std::shared_ptr<const InputWaits> input_;
    mutable Mutex mutex_;
    std::condition_variable_any changed_;
    OpenInterrupt interrupt_;  // for a stop to cut short an open of the current run's
    SoundOutput* waking_ GUARDED_BY(mutex_) = nullptr;
    std::function<void(DeviceState, DeviceState)> watch_ GUARDED_BY(mutex_);
    DeviceState state_ GUARDED_BY(mutex_) = DeviceState::Idle;
    std::uint64_t position_ GUARDED_BY(mutex_) = 0;  // in frames of the file
    // The decoder's frame count at first; once a run has decoded to the end, the frames it
    // reached, which a count that the source only estimates may miss: the length it settles on.
    std::uint64_t length_ GUARDED_BY(mutex_);
    TimeSource::Duration moved_ GUARDED_BY(mutex_){0};     // awake time the position last moved
    TimeSource::Duration reported_ GUARDED_BY(mutex_){0};  // when the run last reported
    DeviceError failedWith_ GUARDED_BY(mutex_) = DeviceError::OutputFailed;
    std::string failure_ GUARDED_BY(mutex_);  // why the device last failed
};
