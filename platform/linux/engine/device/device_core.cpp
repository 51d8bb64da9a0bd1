/*
 * Keeps one shared record of a playback run, guarded by a single lock: its state, the position
 * heard, the length and the last failure. The run's thread feeds it through Report and closes with
 * End, while the commanding thread reads it with Look and halts the run with StopRun. State
 * changes pass through EnterHeld, which checks the move, updates what belongs to the new state and
 * wakes the waiters. Stalls are not a stored state: StallAt works them out afresh from the awake
 * times of the last movement and the last report.
 */
#include "device_core.h"

#include <algorithm>
#include <utility>

#include "failure_text.h"

namespace {

using std::chrono::milliseconds;

// All that a stopped run gets to come back when its output has stalled: any call into that
// output may hang.
constexpr milliseconds kStalledStopWait{100};

// A time limit as a failure gives it: "4 s", "200 ms".
std::string LimitText(milliseconds time) {
    // A part second keeps the whole figure in milliseconds: 1500 gives "1500 ms", not a rounded "1
    // s".
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

}  // namespace

Refusal DeviceCore::Enter(DeviceState next, StateChange change) {
    MutexLock hold(mutex_);
    return EnterHeld(next, std::move(change));
}

// A refused move returns before anything is touched, so the failure and position of the present
// state survive it.
Refusal DeviceCore::EnterHeld(DeviceState next, StateChange change) {
    if (!Allowed(state_, next)) {
        if (state_ == DeviceState::Stopping) return Refusal::Stopping;
        if (state_ == DeviceState::Abandoned) return Refusal::LeftBehind;
        return Refusal::NotAMove;
    }
    // Called with the lock held and before state_ changes, so a watch that calls a locking method
    // of this core would deadlock.
    if (watch_) watch_(state_, next);
    switch (next) {
        case DeviceState::Playing:
            // A new run starts: nothing has failed, and the position has just moved.
            if (state_ != DeviceState::Reconnecting) {
                // A return from Reconnecting skips this, so the stall limit goes on counting from
                // the last real movement and repeated reconnects cannot put it off.
                failure_.clear();
                moved_ = reported_ = time_.Awake();
            }
            break;
        case DeviceState::Failed:
            failedWith_ = change.error;
            failure_ = std::move(change.failure);
            break;
        case DeviceState::Reconnecting:
            failure_ = std::move(change.failure);
            if (change.position) Heard(*change.position, time_.Awake());
            break;
        case DeviceState::Abandoned:
            failure_ = std::move(change.failure);
            break;
        case DeviceState::Ended:
            // Heard stops one frame short of the length; this step covers the last one.
            position_ = length_;
            break;
        case DeviceState::Idle:
            // Set directly rather than through Heard, because a seek may go backwards.
            if (change.position) position_ = *change.position;
            break;
        case DeviceState::PlayingOut:
        case DeviceState::Stopping:
            break;
    }
    state_ = next;
    changed_.notify_all();
    return Refusal::None;
}

void DeviceCore::Watch(std::function<void(DeviceState from, DeviceState to)> watch) {
    MutexLock hold(mutex_);
    watch_ = std::move(watch);
}

DeviceCore::Snapshot DeviceCore::Look() {
    MutexLock hold(mutex_);
    Snapshot snapshot{state_, position_, length_, failedWith_, failure_};
    if (std::optional<std::string> stall = StallAt(time_.Awake())) {
        // Only the copy says Failed; state_ stays as it is until the run or a stop moves it.
        snapshot.state = DeviceState::Failed;
        snapshot.error = DeviceError::OutputFailed;
        snapshot.failure = std::move(*stall);
    }
    return snapshot;
}

DeviceState DeviceCore::State() const {
    MutexLock hold(mutex_);
    return state_;
}

std::uint64_t DeviceCore::Position() const {
    MutexLock hold(mutex_);
    return position_;
}

void DeviceCore::Attach(SoundOutput& output) {
    MutexLock hold(mutex_);
    // A bare pointer that the core does not own: it must be detached, or the run ended, before the
    // output is destroyed.
    waking_ = &output;
}

void DeviceCore::Detach() {
    MutexLock hold(mutex_);
    waking_ = nullptr;
}

OutputResult<std::unique_ptr<SoundOutput>> DeviceCore::Open(const SoundOutputOpener& opener,
                                                            const std::string& name) {
    // Runs without the lock, since an open may block and StopRun needs the lock to interrupt it.
    return opener(name, interrupt_);
}

void DeviceCore::RearmOpens() {
    interrupt_.Rearm();
}

std::optional<std::string> DeviceCore::Report(std::uint64_t reached,
                                              std::optional<std::uint64_t> heard,
                                              bool decodingDone) {
    MutexLock hold(mutex_);
    // Until decoding is done the length only grows; then it takes the exact end, even a lower one:
    // an estimate of 1000 frames becomes 990 if decoding ended there.
    length_ = decodingDone ? reached : std::max(length_, reached);
    const TimeSource::Duration now = time_.Awake();
    // Checked before reported_ is renewed, as StallAt picks its wording by the age of the last
    // report.
    if (std::optional<std::string> stall = StallAt(now)) return stall;
    reported_ = now;
    if (heard) Heard(*heard, now);
    return std::nullopt;
}

bool DeviceCore::Ending() const {
    MutexLock hold(mutex_);
    return EndingHeld();
}

bool DeviceCore::EndingHeld() const {
    return state_ == DeviceState::Stopping || state_ == DeviceState::Abandoned;
}

bool DeviceCore::PauseUnlessEnding(milliseconds time) {
    MutexLock hold(mutex_);
    return time_.WaitFor(changed_, mutex_, time,
                         [this]() REQUIRES(mutex_) { return EndingHeld(); });
}

void DeviceCore::End(DeviceState next, StateChange change) {
    MutexLock hold(mutex_);
    // Cleared under the same lock as the move, so no stop can wake this output once the run has
    // ended.
    waking_ = nullptr;
    // Refused only to a run that a stop left behind: it stays abandoned, as the stop left it.
    static_cast<void>(EnterHeld(EndingHeld() ? DeviceState::Idle : next, std::move(change)));
}

DeviceCore::Stopped DeviceCore::StopRun() {
    MutexLock hold(mutex_);
    if (!Running(state_)) return Stopped::Back;
    // A thread on a stalled output, or one stuck inside it, is not waited for long.
    const milliseconds wait = StallAt(time_.Awake()) ? kStalledStopWait : limits_.stopWait;
    // Every running state may move to Stopping.
    static_cast<void>(EnterHeld(DeviceState::Stopping, {}));
    // Stopping is entered first, so that a run woken here already finds Ending() true. The wait
    // below releases the lock, which lets the run get in to call End.
    WakeRun();
    if (time_.WaitFor(changed_, mutex_, wait,
                      [this]() REQUIRES(mutex_) { return !Running(state_); })) {
        return Stopped::Back;
    }
    // Caught inside the output: the thread keeps its run alive, and the device gives up.
    std::optional<std::string> stall = StallAt(time_.Awake());
    std::string why = stall               ? std::move(*stall)
                      : !failure_.empty() ? failure_
                                          : Text(FailureText::NotAnsweredSinceStopped);
    // Only the run's thread moves on from Stopping, and it has not come back.
    static_cast<void>(EnterHeld(DeviceState::Abandoned, StateChange(std::move(why))));
    return Stopped::LeftBehind;
}

void DeviceCore::WakeRun() {
    if (waking_ != nullptr) waking_->Wake();
    interrupt_.Interrupt();
}

std::optional<std::string> DeviceCore::StallAt(TimeSource::Duration now) const {
    // With a limit of 4 s and the last movement at 10 s, 13.9 s is no stall and 14 s is one. A
    // last report at 12 s then means an output that answers but plays nothing, one at 10 s an
    // output that does not answer.
    if (!Running(state_) || now - moved_ < limits_.stall) return std::nullopt;
    if (state_ == DeviceState::Reconnecting && !failure_.empty()) return failure_;
    const std::string limit = LimitText(limits_.stall);
    if (now - reported_ >= limits_.stall) return Text(FailureText::NotAnsweredFor, {limit});
    if (state_ == DeviceState::PlayingOut) {
        return Text(FailureText::PlayedNoneOfItsLastFramesFor, {limit});
    }
    return Text(FailureText::PlayedNothingFor, {limit});
}

void DeviceCore::Heard(std::uint64_t heard, TimeSource::Duration now) {
    const std::uint64_t told = length_ > 0 ? std::min(heard, length_ - 1) : 0;
    // With a length of 1000, hearing 1000 tells 999. Hearing the same frame again leaves moved_
    // alone, so reports without progress still run into the stall limit.
    if (told > position_) {
        position_ = told;
        moved_ = now;
    }
}
