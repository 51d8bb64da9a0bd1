#include "wave_device.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "channel_order.h"
#include "failure_text.h"
#include "frames_heard.h"

namespace {

using std::chrono::milliseconds;
using Duration = TimeSource::Duration;

// Decoded frames wait here for room in the output; the output's own buffer holds the rest,
// so memory stays the same whatever the length of the file.
constexpr std::size_t kBlockBytes = 128 * 1024;
// How often the output's delay is asked while it takes every frame offered, so that the
// position moves on an output that never makes the thread wait.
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

// A time limit as a failure gives it: "4 s", "200 ms".
std::string LimitText(milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

// Whether a run's thread is at work in this state.
bool Running(DeviceState state) {
    return state == DeviceState::Playing || state == DeviceState::PlayingOut ||
           state == DeviceState::Reconnecting || state == DeviceState::Stopping;
}

bool Allowed(DeviceState from, DeviceState to) {
    using S = DeviceState;
    switch (from) {
        case S::Idle:
            return to == S::Playing;
        case S::Playing:
            return to == S::PlayingOut || to == S::Reconnecting || to == S::Stopping ||
                   to == S::Idle || to == S::Failed || to == S::Abandoned;
        case S::PlayingOut:
            return to == S::Ended || to == S::Reconnecting || to == S::Stopping || to == S::Idle ||
                   to == S::Failed || to == S::Abandoned;
        case S::Reconnecting:
            return to == S::Playing || to == S::Stopping || to == S::Idle || to == S::Failed ||
                   to == S::Abandoned;
        case S::Stopping:
            return to == S::Ended || to == S::Idle || to == S::Failed || to == S::Abandoned;
        case S::Ended:
            return to == S::Idle;
        case S::Failed:
            return to == S::Idle || to == S::Playing;
        case S::Abandoned:
            return false;
    }
    return false;
}

// An output opened and set up for frames of `format`: `output` is null when it cannot be opened
// (why is in `failure`), and `form` empty when it takes no form of the frames.
struct OpenedOutput {
    std::unique_ptr<SoundOutput> output;
    std::optional<SoundOutput::Form> form;
};

OpenedOutput OpenFor(const SoundOutputOpener& opener, const std::string& name,
                     const PlayableFormat& format, std::string& failure) {
    OpenedOutput opened;
    opened.output = opener(name, failure);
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

}  // namespace

// Where the device stands, shared by the thread that sends the commands and the thread of the
// current run, which may outlive the device when it is abandoned.
struct DeviceCore {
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

    // The one place where the state changes; false for a move the list does not allow, as the
    // late return of a thread that was abandoned.
    bool Enter(DeviceState next) REQUIRES(mutex) {
        if (!Allowed(state, next)) return false;
        state = next;
        changed.notify_all();
        return true;
    }

    // Enters Failed with `why` and `error`.
    bool Fail(std::string why, DeviceError error = DeviceError::OutputFailed) REQUIRES(mutex) {
        if (!Allowed(state, DeviceState::Failed)) return false;
        failure = std::move(why);
        failedWith = error;
        return Enter(DeviceState::Failed);
    }

    // Why a run whose position has stood still for the limit at awake time `now` stalled.
    std::string StallReason(Duration now) const REQUIRES(mutex) {
        if (state == DeviceState::Reconnecting && !failure.empty()) return failure;
        const std::string limit = LimitText(limits.stall);
        if (now - reported >= limits.stall) return Text(FailureText::NotAnsweredFor, {limit});
        if (state == DeviceState::PlayingOut) {
            return Text(FailureText::PlayedNoneOfItsLastFramesFor, {limit});
        }
        return Text(FailureText::PlayedNothingFor, {limit});
    }

    bool Stalled(Duration now) const REQUIRES(mutex) {
        return Running(state) && now - moved >= limits.stall;
    }

    Snapshot Look() REQUIRES(mutex) {
        Snapshot snapshot{state, position, length, failedWith, failure};
        const Duration now = time.Awake();
        if (Stalled(now)) {
            snapshot.state = DeviceState::Failed;
            snapshot.error = DeviceError::OutputFailed;
            snapshot.failure = StallReason(now);
        }
        return snapshot;
    }

    // The position that the listener has heard up to `heard` of the frames written, as it is
    // told: it reaches the length only once the last frame has been played out.
    std::uint64_t Reported(std::uint64_t heard) const REQUIRES(mutex) {
        return length > 0 ? std::min(heard, length - 1) : 0;
    }

    // The listener has heard up to frame `heard` at awake time `now`; the position never goes
    // back.
    void Heard(std::uint64_t heard, Duration now) REQUIRES(mutex) {
        const std::uint64_t reached = std::max(position, Reported(heard));
        if (reached != position) {
            position = reached;
            moved = now;
        }
    }

    TimeSource& time;
    const WaveDeviceLimits limits;
    Mutex mutex;
    std::condition_variable_any changed;

    DeviceState state GUARDED_BY(mutex) = DeviceState::Idle;
    std::uint64_t position GUARDED_BY(mutex) = 0;  // in frames of the file
    std::uint64_t length GUARDED_BY(mutex);        // exact once a run has decoded the end
    Duration moved GUARDED_BY(mutex){0};           // awake time when the position last moved
    Duration reported GUARDED_BY(mutex){0};        // when the run's thread last reported
    // The output of the current run, for Stop to cut its wait short.
    SoundOutput* waking GUARDED_BY(mutex) = nullptr;
    DeviceError failedWith GUARDED_BY(mutex) = DeviceError::OutputFailed;
    std::string failure GUARDED_BY(mutex);  // why the device last failed
};

namespace {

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
          route_(RouteFor(decoder_->Format().channels, decoder_->Format().speakers, form.order)),
          frameBytes_(SampleBytes(form.type) * route_.outputChannels),
          roomBytes_(SampleBytes(form.type) * std::max(route_.fileChannels, route_.outputChannels)),
          block_(std::max<std::size_t>(1, kBlockBytes / roomBytes_) * roomBytes_),
          start_(startFrame) {}

    void Go() {
        try {
            while (Stream() && Reconnect()) {
            }
        } catch (...) {
            // Nothing may leave the thread; the run simply fails.
            End(DeviceState::Failed);
        }
    }

  private:
    // Streams frames from where the run stands; true when the output went away.
    bool Stream() {
        SoundOutput& output = *output_;
        const std::size_t capacity = block_.size() / roomBytes_;
        std::uint64_t written = 0;
        std::size_t pending = 0;
        std::size_t offset = 0;
        // Asked at the first write, so that the position moves from the start.
        Duration lastAsked = core_->time.Now() - kAskEvery;
        for (;;) {
            if (StopAsked()) {
                // The position stays at the last frame heard.
                Publish(written, false, true);
                output.Drop();
                return End(DeviceState::Idle);
            }
            if (pending == 0) {
                pending = decoder_->Read(form_.type, block_.data(), capacity);
                offset = 0;
                if (pending == 0) break;
                Route(route_, form_.type, block_.data(), pending);
            }
            long taken = output.Write(block_.data() + offset * frameBytes_, pending);
            if (taken < 0) return Lost(FailureText::OutputFailedWhilePlaying, written);
            if (taken > 0) {
                std::size_t count = std::min(static_cast<std::size_t>(taken), pending);
                pending -= count;
                offset += count;
                written += count;
                const Duration now = core_->time.Now();
                bool ask = now - lastAsked >= kAskEvery;
                if (ask) lastAsked = now;
                if (!Publish(written, false, ask)) return Stall();
                continue;
            }
            if (!Publish(written, false, true)) return Stall();
            output.Wait(static_cast<int>(kLongestWait.count()));
        }
        return PlayOut(written);
    }

    // Waits for the output to play out what it holds; true when the output went away. A file
    // cut short ends the run as failed only then, so that every frame read before the cut is
    // heard.
    bool PlayOut(std::uint64_t written) {
        SoundOutput& output = *output_;
        if (!output.StartDrain()) return Lost(FailureText::OutputCannotPlayOut, written);
        {
            MutexLock hold(core_->mutex);
            core_->Enter(DeviceState::PlayingOut);
        }
        for (;;) {
            switch (output.Drain()) {
                case SoundOutput::DrainState::Drained:
                    if (decoder_->CutShort()) {
                        return End(DeviceState::Failed, Text(FailureText::FileEndedWhilePlaying),
                                   DeviceError::FileCutShort);
                    }
                    Publish(written, true, true);
                    return End(DeviceState::Ended);
                case SoundOutput::DrainState::Failed:
                    return Lost(FailureText::OutputFailedWhilePlayingOut, written);
                case SoundOutput::DrainState::Draining:
                    break;
            }
            if (!Publish(written, true, true)) return Stall();
            const milliseconds pause =
                std::clamp(FramesToTime(queued_, decoder_->Format().rate) / 2, milliseconds(5),
                           milliseconds(200));
            if (PauseUnlessStopped(pause)) {
                output.Drop();
                return End(DeviceState::Idle);
            }
        }
    }

    // Waits for `time` unless the run is asked to stop; true when it is.
    bool PauseUnlessStopped(milliseconds time) {
        MutexLock hold(core_->mutex);
        return core_->time.WaitFor(core_->changed, core_->mutex, time,
                                   [this]() REQUIRES(core_->mutex) { return Ending(); });
    }

    // Opens the output again, with the same form, until it is back or the stall limit has run
    // out; true when it is back, and the run goes on from the last frame heard.
    bool Reconnect() {
        for (;;) {
            {
                MutexLock hold(core_->mutex);
                if (Ending()) return EndHeld(DeviceState::Idle);
                const Duration now = core_->time.Awake();
                if (core_->Stalled(now))
                    return EndHeld(DeviceState::Failed, core_->StallReason(now));
                core_->reported = now;
            }
            std::string why;
            OpenedOutput opened = OpenFor(opener_, outputName_, decoder_->Format(), why);
            if (opened.form && opened.form->type == form_.type &&
                opened.form->order == form_.order) {
                std::uint64_t heard = 0;
                {
                    MutexLock hold(core_->mutex);
                    heard = core_->position;
                }
                // Only this thread moves the position while the run lasts.
                if (!decoder_->SeekTo(heard)) {
                    return End(DeviceState::Failed, CannotReadFrom(heard));
                }
                MutexLock hold(core_->mutex);
                start_ = heard;
                output_ = std::move(opened.output);
                core_->waking = output_.get();
                return core_->Enter(DeviceState::Playing) || EndHeld(DeviceState::Idle);
            }
            PauseUnlessStopped(kReconnectPause);
        }
    }

    // The output failed after `written` frames: a run whose output went away reconnects from
    // the frame that the listener has reached by now, any other ends as failed, in the
    // output's own words when it has them. True when it reconnects.
    bool Lost(FailureText otherwise, std::uint64_t written) {
        std::string detail = output_->FailureDetail();
        std::string why = detail.empty() ? Text(otherwise) : std::move(detail);
        if (!output_->Gone()) return End(DeviceState::Failed, std::move(why));
        Close();
        std::uint64_t heard = 0;
        if (asked_) {
            heard = FramesHeard(asked_->written, queued_, core_->time.Now() - asked_->at,
                                decoder_->Format().rate, written);
        }
        MutexLock hold(core_->mutex);
        core_->failure = std::move(why);
        core_->Heard(start_ + heard, core_->time.Awake());
        queued_ = 0;
        asked_.reset();
        // Refused only to a run that was asked to stop meanwhile.
        return core_->Enter(DeviceState::Reconnecting) || EndHeld(DeviceState::Idle);
    }

    // Ends a run on an output whose position has stood still for the limit. Discarding what
    // it holds may hang as well, on a sound server that has frozen; the status questions
    // meanwhile tell the stall by themselves.
    bool Stall() {
        std::string why;
        {
            MutexLock hold(core_->mutex);
            if (Ending()) return EndHeld(DeviceState::Idle);
            why = core_->StallReason(core_->time.Awake());
        }
        output_->Drop();
        return End(DeviceState::Failed, std::move(why));
    }

    // Whether the run is to end: it was asked to stop, or was left behind by a stop that
    // did not see it come back, and is to end as soon as it does.
    bool Ending() const REQUIRES(core_->mutex) {
        return core_->state == DeviceState::Stopping || core_->state == DeviceState::Abandoned;
    }

    bool StopAsked() {
        MutexLock hold(core_->mutex);
        return Ending();
    }

    // Records how far the run has got: frames written, less those the output still holds when
    // `askOutput` (the question costs the output some work, so it is not asked after every
    // write). False once the position has stood still for the stall limit.
    bool Publish(std::uint64_t written, bool decodingDone, bool askOutput) {
        long delay = 0;
        bool known = askOutput && output_->Delay(delay);
        if (known) {
            queued_ = delay > 0 ? std::min<std::uint64_t>(delay, written) : 0;
            asked_ = Asked{written, core_->time.Now()};
        }
        MutexLock hold(core_->mutex);
        const std::uint64_t reached = start_ + written;
        // Once the decoder has run out, the frames handed over are all there are.
        core_->length = decodingDone ? reached : std::max(core_->length, reached);
        const Duration now = core_->time.Awake();
        // A position that stood still for the limit until now has stalled, even if it moves
        // with this report: a status question meanwhile has told the stall, and it stays told.
        if (core_->Stalled(now)) return false;
        core_->reported = now;
        if (known) core_->Heard(reached - queued_, now);
        return true;
    }

    // Closes the output, so that the thread keeps nothing of it once the run has ended.
    void Close() {
        {
            MutexLock hold(core_->mutex);
            core_->waking = nullptr;
        }
        output_.reset();
    }

    // Ends the run in `next`; false, for Stream and Reconnect to stop.
    bool End(DeviceState next, std::string why = {},
             DeviceError error = DeviceError::OutputFailed) {
        Close();
        MutexLock hold(core_->mutex);
        return EndHeld(next, std::move(why), error);
    }

    bool EndHeld(DeviceState next, std::string why = {},
                 DeviceError error = DeviceError::OutputFailed) REQUIRES(core_->mutex) {
        core_->waking = nullptr;
        if (next == DeviceState::Failed) {
            core_->Fail(std::move(why), error);
        } else {
            if (next == DeviceState::Ended) core_->position = core_->length;
            core_->Enter(next);
        }
        return false;
    }

    std::shared_ptr<DeviceCore> core_;
    std::shared_ptr<WaveDecoder> decoder_;
    SoundOutputOpener opener_;
    std::string outputName_;
    std::unique_ptr<SoundOutput> output_;
    const SoundOutput::Form form_;
    const ChannelRoute route_;  // how the decoded channels become the output's
    const std::size_t frameBytes_;
    // Room for a frame as decoded and as the route makes it, whichever is wider.
    const std::size_t roomBytes_;
    std::vector<unsigned char> block_;
    std::uint64_t start_;       // the frame of the file that the output's first frame is
    std::uint64_t queued_ = 0;  // frames the output last said it still holds
    // When the output last said so, and how many frames it had been given by then.
    struct Asked {
        std::uint64_t written;
        Duration at;
    };
    std::optional<Asked> asked_;
};

}  // namespace

DeviceError WaveDevice::Open(const char* path, SoundOutputOpener opener,
                             std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits,
                             TimeSource& time) {
    std::unique_ptr<WaveDecoder> decoder;
    DeviceError result = WaveDecoder::Open(path, decoder);
    if (result != DeviceError::None) return result;
    device.reset(new WaveDevice(std::move(decoder), std::move(opener), limits, time));
    return DeviceError::None;
}

WaveDevice::WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
                       WaveDeviceLimits limits, TimeSource& time)
    : decoder_(std::move(decoder)),
      opener_(std::move(opener)),
      core_(std::make_shared<DeviceCore>(time, limits, decoder_->ExpectedFrames())) {}

WaveDevice::~WaveDevice() {
    Stop();
}

void WaveDevice::JoinEndedRun() {
    if (thread_.joinable()) thread_.join();
}

DeviceError WaveDevice::Play() {
    std::uint64_t from = 0;
    {
        MutexLock hold(core_->mutex);
        if (core_->state == DeviceState::Abandoned) return DeviceError::OutputFailed;
        if (Running(core_->state) || core_->state == DeviceState::Ended) return DeviceError::None;
        from = core_->position;
    }
    JoinEndedRun();
    auto fail = [this](DeviceError error, std::string why) {
        MutexLock hold(core_->mutex);
        core_->failure = std::move(why);
        return error;
    };
    if (!decoder_->SeekTo(from)) {
        return fail(DeviceError::OutputFailed, CannotReadFrom(from));
    }
    std::string failure;
    OpenedOutput opened = OpenFor(opener_, outputName_, decoder_->Format(), failure);
    if (!opened.output) return fail(DeviceError::OutputUnavailable, std::move(failure));
    if (!opened.form) return fail(DeviceError::OutputUnsuitable, opened.output->FailureDetail());

    SoundOutput* waking = opened.output.get();
    auto run = std::make_shared<Run>(core_, decoder_, opener_, outputName_,
                                     std::move(opened.output), *opened.form, from);
    MutexLock hold(core_->mutex);
    core_->waking = waking;
    core_->failure.clear();
    core_->moved = core_->reported = core_->time.Awake();
    core_->Enter(DeviceState::Playing);
    thread_ = std::thread([run] { run->Go(); });
    return DeviceError::None;
}

void WaveDevice::Stop() {
    {
        DeviceCore& core = *core_;
        MutexLock hold(core.mutex);
        if (Running(core.state)) {
            // A thread on a stalled output, or one stuck inside it, is not waited for long.
            const milliseconds wait =
                core.Look().state == DeviceState::Failed ? kStalledStopWait : core.limits.stopWait;
            core.Enter(DeviceState::Stopping);
            if (core.waking != nullptr) core.waking->Wake();
            const bool ended =
                core.time.WaitFor(core.changed, core.mutex, wait,
                                  [&core]() REQUIRES(core.mutex) { return !Running(core.state); });
            if (!ended) {
                // Caught inside the output: the thread keeps its run alive, and this device
                // gives up.
                const Duration now = core.time.Awake();
                if (core.Stalled(now)) core.failure = core.StallReason(now);
                if (core.failure.empty()) {
                    core.failure = "the output has not answered since playback was stopped";
                }
                core.Enter(DeviceState::Abandoned);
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
    if (core_->state == DeviceState::Abandoned) return DeviceError::OutputFailed;
    core_->position = 0;
    if (core_->state != DeviceState::Idle) core_->Enter(DeviceState::Idle);
    return DeviceError::None;
}

DeviceState WaveDevice::State() const {
    MutexLock hold(core_->mutex);
    return core_->Look().state;
}

std::string WaveDevice::FailureDetail() const {
    MutexLock hold(core_->mutex);
    return core_->Look().failure;
}

namespace {

// A length or a position as a status question gets it: not at all once the device has failed.
DeviceError Answer(DeviceCore& core, std::uint64_t DeviceCore::Snapshot::*item,
                   std::uint64_t& frames) {
    MutexLock hold(core.mutex);
    DeviceCore::Snapshot snapshot = core.Look();
    if (snapshot.state == DeviceState::Abandoned) return DeviceError::OutputFailed;
    if (snapshot.state == DeviceState::Failed) return snapshot.error;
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
