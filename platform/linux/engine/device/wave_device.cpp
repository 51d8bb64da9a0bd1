#include "wave_device.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "channel_order.h"
#include "failure_text.h"
#include "open_interrupt.h"
#include "position_book.h"
#include "routed_blocks.h"

namespace {

using std::chrono::milliseconds;
using Duration = TimeSource::Duration;

// How often the output is asked where it stands while it takes every frame offered, so that
// the position moves on an output that never makes the thread wait.
constexpr milliseconds kAskEvery{100};
// How long the thread waits at most on a full output, and so how often it looks at the
// position then. It also wakes when the output has room, once a period (half the output's
// buffer), and when it is stopped; a shorter wait would wake it only to find the output still
// full, each time at the cost of a question to the output.
constexpr milliseconds kLongestWait{1000};
// Between two tries at opening an output that went away.
constexpr milliseconds kReconnectPause{250};
// All that a stopped run gets to come back when its output has stalled: any call into that
// output may hang.
constexpr milliseconds kStalledStopWait{100};

// The one place where the decoder's reasons become the device's.
DeviceError FromDecoderError(DecoderError error) {
    switch (error) {
        case DecoderError::None:
            return DeviceError::None;
        case DecoderError::FileNotFound:
            return DeviceError::FileNotFound;
        case DecoderError::NotWave:
            return DeviceError::NotWave;
        case DecoderError::UnplayableEncoding:
            return DeviceError::UnplayableEncoding;
        case DecoderError::OutOfMemory:
            return DeviceError::OutOfMemory;
    }
    return DeviceError::UnplayableEncoding;
}

// A time limit as a failure gives it: "4 s", "200 ms".
std::string LimitText(milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

// An output opened and set up for frames of `format`: `output` is null when it cannot be opened
// (why is in `failure`), and `form` empty when it takes no form of the frames.
struct OpenedOutput {
    std::unique_ptr<SoundOutput> output;
    std::optional<SoundOutput::Form> form;
};

OpenedOutput OpenFor(const SoundOutputOpener& opener, const std::string& name,
                     OpenInterrupt& interrupt, const PlayableFormat& format, std::string& failure) {
    OpenedOutput opened;
    opened.output = opener(name, interrupt, failure);
    if (opened.output) {
        opened.form = opened.output->Configure(format.sampleType, format.channels, format.rate,
                                               format.speakers);
    }
    return opened;
}

std::string CannotReadFrom(std::uint64_t frame) {
    return Text(FailureText::CannotReadAgainFrom, {std::to_string(frame)});
}

milliseconds FramesToTime(std::uint64_t frames, unsigned rate) {
    return milliseconds(frames * 1000 / rate);
}

// What a move carries with it: why the device failed, lost its output or gave up on its run,
// and the position that a seek sets, or that the listener has reached when the output is lost.
struct Change {
    Change() = default;
    explicit Change(std::string why, DeviceError with = DeviceError::OutputFailed)
        : failure(std::move(why)), error(with) {}
    static Change Seek(std::uint64_t frame) {
        Change change;
        change.position = frame;
        return change;
    }

    std::string failure;
    DeviceError error = DeviceError::OutputFailed;
    std::optional<std::uint64_t> position;
};

}  // namespace

// Where the device stands, shared by the thread that sends the commands and the thread of the
// current run, which may outlive the device when it is abandoned. The state, and the failure
// and the position that go with it, are its own: they change only through Enter and Report.
class DeviceCore {
  public:
    DeviceCore(TimeSource& source, WaveDeviceLimits runLimits, std::uint64_t expectedFrames)
        : time(source), limits(runLimits), length(expectedFrames) {}

    // What a status question sees: the state, or Failed once the position has stood still for
    // the stall limit, whatever the thread is doing meanwhile.
    struct Snapshot {
        DeviceState state;
        std::uint64_t position;
        std::uint64_t length;
        DeviceError error;
        std::string failure;
    };

    // The one place where the state changes, and with it the failure and the position that
    // belong to a state; false for a move the table does not hold, as the late return of a
    // thread that was abandoned.
    bool Enter(DeviceState next, Change change = {}) REQUIRES(mutex) {
        if (!Allowed(state, next)) return false;
        if (watch) watch(state, next);
        switch (next) {
            case DeviceState::Playing:
                // A new run starts: nothing has failed, and the position has just moved.
                if (state != DeviceState::Reconnecting) {
                    failure.clear();
                    moved = reported = time.Awake();
                }
                break;
            case DeviceState::Failed:
                failedWith = change.error;
                failure = std::move(change.failure);
                break;
            case DeviceState::Reconnecting:
                failure = std::move(change.failure);
                if (change.position) Heard(*change.position, time.Awake());
                break;
            case DeviceState::Abandoned:
                failure = std::move(change.failure);
                break;
            case DeviceState::Ended:
                // What the run has to tell though it played to the end.
                failedWith = change.error;
                failure = std::move(change.failure);
                position = length;
                break;
            case DeviceState::Idle:
                if (change.position) position = *change.position;
                break;
            case DeviceState::PlayingOut:
            case DeviceState::Stopping:
                break;
        }
        state = next;
        changed.notify_all();
        return true;
    }

    // Why the run has stalled by awake time `now`, its position having stood still for the
    // limit; nothing while it has not.
    std::optional<std::string> StallAt(Duration now) const REQUIRES(mutex) {
        if (!Running(state) || now - moved < limits.stall) return std::nullopt;
        if (state == DeviceState::Reconnecting && !failure.empty()) return failure;
        const std::string limit = LimitText(limits.stall);
        if (now - reported >= limits.stall) return Text(FailureText::NotAnsweredFor, {limit});
        if (state == DeviceState::PlayingOut) {
            return Text(FailureText::PlayedNoneOfItsLastFramesFor, {limit});
        }
        return Text(FailureText::PlayedNothingFor, {limit});
    }

    Snapshot Look() REQUIRES(mutex) {
        Snapshot snapshot{state, position, length, failedWith, failure};
        if (std::optional<std::string> stall = StallAt(time.Awake())) {
            snapshot.state = DeviceState::Failed;
            snapshot.error = DeviceError::OutputFailed;
            snapshot.failure = std::move(*stall);
        }
        return snapshot;
    }

    // A run's account of how far it has got: `reached` is the frame after the last one handed
    // over (the end, once `decodingDone`), and `heard` the one after the last one heard, when
    // the output told it. Gives the stall once the position has stood still for the limit
    // until now, even if it moves with this report: a status question meanwhile has told the
    // stall, and it stays told.
    std::optional<std::string> Report(std::uint64_t reached, std::optional<std::uint64_t> heard,
                                      bool decodingDone) REQUIRES(mutex) {
        length = decodingDone ? reached : std::max(length, reached);
        const Duration now = time.Awake();
        if (std::optional<std::string> stall = StallAt(now)) return stall;
        reported = now;
        if (heard) Heard(*heard, now);
        return std::nullopt;
    }

    DeviceState State() const REQUIRES(mutex) { return state; }
    std::uint64_t Position() const REQUIRES(mutex) { return position; }
    const std::string& Failure() const REQUIRES(mutex) { return failure; }

    TimeSource& time;
    const WaveDeviceLimits limits;
    Mutex mutex;
    std::condition_variable_any changed;
    // For Stop to cut short an open of the current run's.
    OpenInterrupt interrupt;
    // The output of the current run, for Stop to cut its wait short.
    SoundOutput* waking GUARDED_BY(mutex) = nullptr;
    std::function<void(DeviceState, DeviceState)> watch GUARDED_BY(mutex);

  private:
    // The listener has heard up to frame `heard` by awake time `now`. Told as heard, the
    // position never goes back, and reaches the length only once the last frame has been
    // played out.
    void Heard(std::uint64_t heard, Duration now) REQUIRES(mutex) {
        const std::uint64_t told = length > 0 ? std::min(heard, length - 1) : 0;
        if (told > position) {
            position = told;
            moved = now;
        }
    }

    DeviceState state GUARDED_BY(mutex) = DeviceState::Idle;
    std::uint64_t position GUARDED_BY(mutex) = 0;  // in frames of the file
    std::uint64_t length GUARDED_BY(mutex);        // exact once a run has decoded the end
    Duration moved GUARDED_BY(mutex){0};           // awake time when the position last moved
    Duration reported GUARDED_BY(mutex){0};        // when the run's thread last reported
    DeviceError failedWith GUARDED_BY(mutex) = DeviceError::OutputFailed;
    std::string failure GUARDED_BY(mutex);  // why the device last failed
};

namespace {

// What a run does next.
enum class Step { Stream, PlayOut, Reconnect, Done };

// One run of playback, on its own thread: everything here is that thread's alone, and it
// speaks to the device only through the core.
class Run {
  public:
    Run(std::shared_ptr<DeviceCore> core, std::shared_ptr<WaveDecoder> decoder,
        SoundOutputOpener opener, std::string outputName, std::unique_ptr<SoundOutput> output,
        const SoundOutput::Form& form, std::uint64_t startFrame)
        : core_(std::move(core)),
          decoder_(std::move(decoder)),
          opener_(std::move(opener)),
          outputName_(std::move(outputName)),
          output_(std::move(output)),
          form_(form),
          blocks_(*decoder_, form.type,
                  RouteFor(decoder_->Format().channels, decoder_->Format().speakers, form.order)),
          book_(startFrame) {}

    void Go() {
        try {
            for (Step step = Step::Stream; step != Step::Done;) {
                step = Take(step);
            }
        } catch (...) {
            // Nothing may leave the thread; the run simply fails.
            Finish(DeviceState::Failed);
        }
    }

  private:
    Step Take(Step step) {
        switch (step) {
            case Step::Stream:
                return Stream();
            case Step::PlayOut:
                return PlayOut();
            case Step::Reconnect:
                return Reconnect();
            case Step::Done:
                break;
        }
        return Step::Done;
    }

    // Hands the output frames from where the run stands until the decoder has no more.
    Step Stream() {
        SoundOutput& output = *output_;
        // Asked at the first write, so that the position moves from the start.
        Duration lastAsked = core_->time.Now() - kAskEvery;
        for (;;) {
            if (StopAsked()) {
                // The position stays at the last frame heard.
                Publish(output.Delay());
                output.Drop();
                return Finish(DeviceState::Idle);
            }
            const RoutedBlocks::Frames frames = blocks_.Pending();
            if (frames.count == 0) break;
            const long taken = output.Write(frames.data, frames.count);
            if (taken < 0) return Lost(FailureText::OutputFailedWhilePlaying);
            if (taken > 0) {
                const std::size_t count = std::min(static_cast<std::size_t>(taken), frames.count);
                blocks_.Taken(count);
                book_.Wrote(count);
                const Duration now = core_->time.Now();
                const bool ask = now - lastAsked >= kAskEvery;
                if (ask) lastAsked = now;
                if (std::optional<std::string> stall =
                        Publish(ask ? output.Delay() : std::nullopt)) {
                    return Stalled(*stall);
                }
                continue;
            }
            if (std::optional<std::string> stall = Publish(output.Delay())) return Stalled(*stall);
            output.Wait(kLongestWait);
        }
        decoded_ = true;
        return Step::PlayOut;
    }

    // Waits for the output to play out what it holds. A file cut short ends the run as failed
    // only then, so that every frame read before the cut is heard.
    Step PlayOut() {
        SoundOutput& output = *output_;
        if (!output.StartDrain()) return Lost(FailureText::OutputCannotPlayOut);
        {
            // Refused to a run that was asked to stop meanwhile, which the pause below sees.
            MutexLock hold(core_->mutex);
            core_->Enter(DeviceState::PlayingOut);
        }
        for (;;) {
            const SoundOutput::DrainStatus status = output.Drain();
            switch (status.state) {
                case SoundOutput::DrainState::Drained:
                    if (decoder_->CutShort()) {
                        return Finish(DeviceState::Failed,
                                      Change(WhyCutShort(), DeviceError::FileCutShort));
                    }
                    Publish(status.delay);
                    return Finish(DeviceState::Ended, DamageTold());
                case SoundOutput::DrainState::Failed:
                    return Lost(FailureText::OutputFailedWhilePlayingOut);
                case SoundOutput::DrainState::Draining:
                    break;
            }
            if (std::optional<std::string> stall = Publish(status.delay)) return Stalled(*stall);
            const milliseconds pause =
                std::clamp(FramesToTime(book_.Queued(), decoder_->Format().rate) / 2,
                           milliseconds(5), milliseconds(200));
            if (PauseUnlessStopped(pause)) {
                output.Drop();
                return Finish(DeviceState::Idle);
            }
        }
    }

    // Opens the output again, with the same form, until it is back or the stall limit has run
    // out; once it is back, the run goes on from the last frame heard.
    Step Reconnect() {
        for (;;) {
            std::uint64_t heard = 0;
            {
                MutexLock hold(core_->mutex);
                if (Ending()) break;
                if (std::optional<std::string> stall =
                        core_->Report(book_.Reached(), std::nullopt, decoded_)) {
                    return FinishHeld(DeviceState::Failed, Change(std::move(*stall)));
                }
                heard = core_->Position();
            }
            std::string why;
            OpenedOutput opened =
                OpenFor(opener_, outputName_, core_->interrupt, decoder_->Format(), why);
            if (opened.form && opened.form->type == form_.type &&
                opened.form->order == form_.order) {
                // Only this thread moves the position while the run lasts.
                if (!decoder_->SeekTo(heard)) {
                    return Finish(DeviceState::Failed, Change(CannotReadFrom(heard)));
                }
                blocks_.Clear();
                book_.Restart(heard);
                decoded_ = false;
                MutexLock hold(core_->mutex);
                output_ = std::move(opened.output);
                core_->waking = output_.get();
                if (core_->Enter(DeviceState::Playing)) return Step::Stream;
                // Asked to stop meanwhile.
                break;
            }
            PauseUnlessStopped(kReconnectPause);
        }
        return Finish(DeviceState::Idle);
    }

    // The output failed: a run whose output went away reconnects from the frame that the
    // listener has reached by now, any other ends as failed, in the output's own words when it
    // has them.
    Step Lost(FailureText otherwise) {
        std::string detail = output_->FailureDetail();
        std::string why = detail.empty() ? Text(otherwise) : std::move(detail);
        if (!output_->Gone()) return Finish(DeviceState::Failed, Change(std::move(why)));
        Close();
        Change lost(std::move(why));
        // What the lost output held unheard is played again from the new one.
        lost.position = book_.HeardBy(core_->time.Now(), decoder_->Format().rate);
        MutexLock hold(core_->mutex);
        // Refused only to a run that was asked to stop meanwhile.
        if (core_->Enter(DeviceState::Reconnecting, std::move(lost))) return Step::Reconnect;
        return FinishHeld(DeviceState::Idle);
    }

    // Ends a run on an output whose position has stood still for the limit. Discarding what
    // it holds may hang as well, on a sound server that has frozen; the status questions
    // meanwhile tell the stall by themselves.
    Step Stalled(std::string why) {
        if (StopAsked()) return Finish(DeviceState::Idle);
        output_->Drop();
        return Finish(DeviceState::Failed, Change(std::move(why)));
    }

    // Waits for `time` unless the run is asked to stop; true when it is.
    bool PauseUnlessStopped(milliseconds time) {
        MutexLock hold(core_->mutex);
        return core_->time.WaitFor(core_->changed, core_->mutex, time,
                                   [this]() REQUIRES(core_->mutex) { return Ending(); });
    }

    // Why the frames ran out before the file's end: the file came up short, or its stream could
    // not be decoded further.
    std::string WhyCutShort() const {
        if (std::optional<std::uint64_t> broken = decoder_->BrokenAt()) {
            return Text(FailureText::CannotBeDecodedPast, {std::to_string(*broken)});
        }
        if (std::optional<std::uint64_t> decoded = decoder_->EndedShortAt()) {
            return Text(
                FailureText::DecodesShortOfAnnounced,
                {std::to_string(*decoded), std::to_string(decoder_->Announced().value_or(0))});
        }
        return Text(FailureText::FileEndedWhilePlaying);
    }

    // A run that played to the end over damaged packets tells how much was made up: the
    // report promised sound that was not heard.
    Change DamageTold() const {
        const MadeUpFrames madeUp = decoder_->MadeUp();
        if (madeUp.packets == 0) return {};
        const std::uint64_t lost = madeUp.frames * 1000 / decoder_->Format().rate;
        return Change(Text(FailureText::DamagedPacketsSkipped,
                           {std::to_string(madeUp.packets), std::to_string(lost)}),
                      DeviceError::DamageSkipped);
    }

    // Whether the run is to end: it was asked to stop, or was left behind by a stop that
    // did not see it come back, and is to end as soon as it does.
    bool Ending() const REQUIRES(core_->mutex) {
        return core_->State() == DeviceState::Stopping || core_->State() == DeviceState::Abandoned;
    }

    bool StopAsked() {
        MutexLock hold(core_->mutex);
        return Ending();
    }

    // Tells the core how far the run has got, with the frames the output still holds when it
    // was asked (the question costs the output some work, so it is not asked after every
    // write). Gives the stall once the position has stood still for the limit.
    std::optional<std::string> Publish(std::optional<std::uint64_t> delay) {
        std::optional<std::uint64_t> heard;
        if (delay) {
            book_.Looked(*delay, core_->time.Now());
            heard = book_.Heard();
        }
        MutexLock hold(core_->mutex);
        return core_->Report(book_.Reached(), heard, decoded_);
    }

    // Closes the output, so that the thread keeps nothing of it once the run has ended.
    void Close() {
        {
            MutexLock hold(core_->mutex);
            core_->waking = nullptr;
        }
        output_.reset();
    }

    // Ends the run in `next`, or as stopped when it was asked to stop meanwhile.
    Step Finish(DeviceState next, Change change = {}) {
        Close();
        MutexLock hold(core_->mutex);
        return FinishHeld(next, std::move(change));
    }

    Step FinishHeld(DeviceState next, Change change = {}) REQUIRES(core_->mutex) {
        core_->waking = nullptr;
        core_->Enter(Ending() ? DeviceState::Idle : next, std::move(change));
        return Step::Done;
    }

    std::shared_ptr<DeviceCore> core_;
    std::shared_ptr<WaveDecoder> decoder_;
    SoundOutputOpener opener_;
    std::string outputName_;
    std::unique_ptr<SoundOutput> output_;
    const SoundOutput::Form form_;
    RoutedBlocks blocks_;
    PositionBook book_;
    bool decoded_ = false;  // every frame of the file has been handed over
};

}  // namespace

DeviceError WaveDevice::Open(const char* path, SoundOutputOpener opener,
                             std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits,
                             TimeSource& time) {
    std::unique_ptr<WaveDecoder> decoder;
    DeviceError result = FromDecoderError(WaveDecoder::Open(path, decoder));
    if (result != DeviceError::None) return result;
    device.reset(new WaveDevice(std::move(decoder), std::move(opener), limits, time));
    return DeviceError::None;
}

WaveDevice::WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
                       WaveDeviceLimits limits, TimeSource& time)
    : decoder_(std::move(decoder)),
      opener_(std::move(opener)),
      core_(std::make_shared<DeviceCore>(time, limits, decoder_->FrameCount())) {}

WaveDevice::~WaveDevice() {
    Stop();
}

void WaveDevice::JoinEndedRun() {
    if (thread_.joinable()) thread_.join();
}

DeviceError WaveDevice::Refuse(DeviceError error, std::string why) {
    playFailure_ = std::move(why);
    return error;
}

DeviceError WaveDevice::Play() {
    std::uint64_t from = 0;
    {
        MutexLock hold(core_->mutex);
        const DeviceState state = core_->State();
        if (state == DeviceState::Abandoned) return DeviceError::OutputFailed;
        if (Running(state) || state == DeviceState::Ended) return DeviceError::None;
        from = core_->Position();
    }
    JoinEndedRun();
    // Played as PCM, the bursts would be noise.
    if (const char* payload = decoder_->UndecodedBursts()) {
        return Refuse(DeviceError::UnplayableEncoding,
                      Text(FailureText::BurstsNeedCodecs, {payload}));
    }
    if (!decoder_->SeekTo(from)) return Refuse(DeviceError::OutputFailed, CannotReadFrom(from));
    core_->interrupt.Rearm();
    std::string failure;
    OpenedOutput opened =
        OpenFor(opener_, outputName_, core_->interrupt, decoder_->Format(), failure);
    if (!opened.output) return Refuse(DeviceError::OutputUnavailable, std::move(failure));
    if (!opened.form) {
        return Refuse(DeviceError::OutputUnsuitable, opened.output->FailureDetail());
    }

    playFailure_.reset();
    SoundOutput* waking = opened.output.get();
    auto run = std::make_shared<Run>(core_, decoder_, opener_, outputName_,
                                     std::move(opened.output), *opened.form, from);
    MutexLock hold(core_->mutex);
    core_->waking = waking;
    core_->Enter(DeviceState::Playing);
    thread_ = std::thread([run] { run->Go(); });
    return DeviceError::None;
}

void WaveDevice::Stop() {
    {
        DeviceCore& core = *core_;
        MutexLock hold(core.mutex);
        if (Running(core.State())) {
            // A thread on a stalled output, or one stuck inside it, is not waited for long.
            const milliseconds wait =
                core.StallAt(core.time.Awake()) ? kStalledStopWait : core.limits.stopWait;
            core.Enter(DeviceState::Stopping);
            if (core.waking != nullptr) core.waking->Wake();
            core.interrupt.Interrupt();
            const bool ended = core.time.WaitFor(
                core.changed, core.mutex, wait,
                [&core]() REQUIRES(core.mutex) { return !Running(core.State()); });
            if (!ended) {
                // Caught inside the output: the thread keeps its run alive, and this device
                // gives up.
                std::optional<std::string> stall = core.StallAt(core.time.Awake());
                std::string why = stall                     ? std::move(*stall)
                                  : !core.Failure().empty() ? core.Failure()
                                                            : "the output has not answered since "
                                                              "playback was stopped";
                core.Enter(DeviceState::Abandoned, Change(std::move(why)));
                thread_.detach();
                return;
            }
        }
    }
    JoinEndedRun();
}

DeviceError WaveDevice::SeekToStart() {
    Stop();
    MutexLock hold(core_->mutex);
    if (core_->State() == DeviceState::Abandoned) return DeviceError::OutputFailed;
    core_->Enter(DeviceState::Idle, Change::Seek(0));
    return DeviceError::None;
}

DeviceState WaveDevice::State() const {
    MutexLock hold(core_->mutex);
    return core_->Look().state;
}

std::string WaveDevice::FailureDetail() const {
    if (playFailure_) return *playFailure_;
    MutexLock hold(core_->mutex);
    return core_->Look().failure;
}

void WaveDevice::WatchMoves(std::function<void(DeviceState from, DeviceState to)> watch) {
    MutexLock hold(core_->mutex);
    core_->watch = std::move(watch);
}

namespace {

// A length or a position as a status question gets it: not at all once the device has failed.
DeviceError Answer(DeviceCore& core, std::uint64_t DeviceCore::Snapshot::*item,
                   std::uint64_t& frames) {
    MutexLock hold(core.mutex);
    DeviceCore::Snapshot snapshot = core.Look();
    if (snapshot.state == DeviceState::Abandoned) return DeviceError::OutputFailed;
    if (snapshot.state == DeviceState::Failed) return snapshot.error;
    // A run that ended with something to tell says it at the first question after its end.
    if (snapshot.state == DeviceState::Ended && !snapshot.failure.empty()) return snapshot.error;
    frames = snapshot.*item;
    return DeviceError::None;
}

}  // namespace

DeviceError WaveDevice::Length(std::uint64_t& frames) const {
    return Answer(*core_, &DeviceCore::Snapshot::length, frames);
}

DeviceError WaveDevice::Position(std::uint64_t& frames) const {
    return Answer(*core_, &DeviceCore::Snapshot::position, frames);
}
