#include "wave_device.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "channel_order.h"
#include "device_core.h"
#include "failure_text.h"
#include "position_book.h"
#include "refusal_retry.h"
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
// full, each time at the cost of a question to the output. A quarter of the stall limit at the
// longest, so that the thread tells a stall in its own words well within the limit.
constexpr milliseconds kLongestWait{2000};
// Between two tries at opening an output that went away.
constexpr milliseconds kReconnectPause{250};
// Played again from a new output, before the frame the listener is reckoned to have reached
// when the old one went away: that reckoning runs on from the output's last delay at the rate,
// on a clock of whole milliseconds, up to when the thread sees the output gone, which on a busy
// machine may be some milliseconds after it went; and a sound server's delay is its own
// estimate (PipeWire's ran up to 14 ms ahead of what reached its sink). Hearing a few
// milliseconds twice is better than missing one frame.
constexpr milliseconds kPlayedAgain{20};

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
        case DecoderError::ModuleMissing:
        case DecoderError::EncodingNotTaken:
        case DecoderError::StreamRefused:
        case DecoderError::RateDiffers:
            return DeviceError::UnplayableEncoding;
        case DecoderError::OutOfMemory:
            return DeviceError::OutOfMemory;
    }
    return DeviceError::UnplayableEncoding;
}

// Which of the decoder's causes it was, where the device's error does not say.
std::string DecoderDetail(const DecoderFailure& failure) {
    switch (failure.error) {
        case DecoderError::ModuleMissing:
            return Text(FailureText::DecoderCannotBeLoaded, {failure.loaderWords});
        case DecoderError::EncodingNotTaken:
            return Text(FailureText::DecoderTakesNotEncoding);
        case DecoderError::StreamRefused:
            return Text(FailureText::DecoderRefusesStream);
        case DecoderError::RateDiffers:
            return Text(FailureText::DecoderFindsOtherRate,
                        {std::to_string(failure.decodedRate), std::to_string(failure.headerRate)});
        case DecoderError::None:
        case DecoderError::FileNotFound:
        case DecoderError::NotWave:
        case DecoderError::UnplayableEncoding:
        case DecoderError::OutOfMemory:
            break;
    }
    return "";
}

// An output opened and set up for frames of `format`.
struct OpenedOutput {
    std::unique_ptr<SoundOutput> output;
    SoundOutput::Form form;
};

// Fails as the opener does, or when the output takes no form of the frames; `unsuitable` tells
// which.
OutputResult<OpenedOutput> OpenFor(DeviceCore& core, const SoundOutputOpener& opener,
                                   const std::string& name, const PlayableFormat& format,
                                   bool& unsuitable) {
    unsuitable = false;
    OutputResult<std::unique_ptr<SoundOutput>> output = core.Open(opener, name);
    if (output.Failed()) return output.Failure();
    OutputResult<SoundOutput::Form> form =
        (*output)->Configure(format.sampleType, format.channels, format.rate, format.speakers);
    if (form.Failed()) {
        unsuitable = true;
        return form.Failure();
    }
    return OpenedOutput{std::move(*output), *form};
}

std::string CannotReadFrom(std::uint64_t frame) {
    return Text(FailureText::CannotReadAgainFrom, {std::to_string(frame)});
}

milliseconds FramesToTime(std::uint64_t frames, unsigned rate) {
    return milliseconds(frames * 1000 / rate);
}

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
          book_(startFrame),
          time_(core_->Time()) {}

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
        Duration lastAsked = time_.Now() - kAskEvery;
        for (;;) {
            if (core_->Ending()) {
                // The position stays at the last frame heard.
                Publish(output.Delay());
                output.Drop();
                return Finish(DeviceState::Idle);
            }
            const RoutedBlocks::Frames frames = blocks_.Pending();
            if (frames.count == 0) break;
            const OutputResult<std::size_t> taken = output.Write(frames.data, frames.count);
            if (taken.Failed()) return Lost(taken.Failure(), FailureText::OutputFailedWhilePlaying);
            if (*taken > 0) {
                const std::size_t count = std::min(*taken, frames.count);
                blocks_.Taken(count);
                book_.Wrote(count);
                const Duration now = time_.Now();
                const bool ask = now - lastAsked >= kAskEvery;
                if (ask) lastAsked = now;
                if (std::optional<std::string> stall =
                        Publish(ask ? output.Delay() : std::nullopt)) {
                    return Stalled(*stall);
                }
                continue;
            }
            if (std::optional<std::string> stall = Publish(output.Delay())) return Stalled(*stall);
            output.Wait(std::min(kLongestWait, core_->Limits().stall / 4));
        }
        decoded_ = true;
        return Step::PlayOut;
    }

    // Waits for the output to play out what it holds. A file cut short ends the run as failed
    // only then, so that every frame read before the cut is heard.
    Step PlayOut() {
        SoundOutput& output = *output_;
        if (OutputResult<void> started = output.StartDrain(); started.Failed()) {
            return Lost(started.Failure(), FailureText::OutputCannotPlayOut);
        }
        // Refused to a run that was asked to stop meanwhile, which the pause below sees.
        static_cast<void>(core_->Enter(DeviceState::PlayingOut));
        for (;;) {
            const Duration looked = time_.Now();
            const OutputResult<SoundOutput::DrainStatus> drain = output.Drain();
            if (drain.Failed()) {
                return Lost(drain.Failure(), FailureText::OutputFailedWhilePlayingOut);
            }
            const SoundOutput::DrainStatus& status = *drain;
            switch (status.state) {
                case SoundOutput::DrainState::Drained:
                    if (decoder_->CutShort()) {
                        return Finish(DeviceState::Failed,
                                      StateChange(WhyCutShort(), DeviceError::FileCutShort));
                    }
                    Publish(status.delay);
                    return Finish(DeviceState::Ended, DamageTold());
                case SoundOutput::DrainState::Draining:
                    break;
            }
            if (std::optional<std::string> stall = Publish(status.delay)) return Stalled(*stall);
            // An output that waited on its server in the look has paused already, watching for
            // the server to go away; a pause here would not see that, and the frame reckoned
            // heard when it went would run on past what was played for as long.
            const milliseconds pause =
                std::clamp(FramesToTime(book_.Queued(), decoder_->Format().rate) / 2,
                           milliseconds(5), milliseconds(200)) -
                std::chrono::duration_cast<milliseconds>(time_.Now() - looked);
            const bool ending =
                pause > milliseconds(0) ? core_->PauseUnlessEnding(pause) : core_->Ending();
            if (ending) {
                output.Drop();
                return Finish(DeviceState::Idle);
            }
        }
    }

    // Opens the output again, with the same form, until it is back or the stall limit has run
    // out, or its sound server has refused it for the refusals' limit: a server that is gone
    // for good. Once it is back, the run goes on from the last frame heard.
    Step Reconnect() {
        RefusalRetry refusals;
        while (!core_->Ending()) {
            if (std::optional<std::string> stall =
                    core_->Report(book_.Reached(), std::nullopt, decoded_)) {
                return Finish(DeviceState::Failed, StateChange(std::move(*stall)));
            }
            const std::uint64_t heard = resumeFrom_;
            bool unsuitable = false;
            OutputResult<OpenedOutput> opened =
                OpenFor(*core_, opener_, outputName_, decoder_->Format(), unsuitable);
            if (opened && opened->form.type == form_.type && opened->form.order == form_.order) {
                // Only this thread moves the position while the run lasts.
                if (!decoder_->SeekTo(heard)) {
                    return Finish(DeviceState::Failed, StateChange(CannotReadFrom(heard)));
                }
                blocks_.Clear();
                book_.Restart(heard);
                decoded_ = false;
                output_ = std::move(opened->output);
                core_->Attach(*output_);
                if (core_->Enter(DeviceState::Playing) == Refusal::None) return Step::Stream;
                // Asked to stop meanwhile.
                break;
            }
            milliseconds pause = kReconnectPause;
            if (opened.Failed() && opened.Failure().kind == OutputFailure::Kind::Refused) {
                std::optional<milliseconds> again = refusals.Refused(core_->Time().Awake());
                if (!again) return Finish(DeviceState::Failed, StateChange(lostWith_));
                pause = *again;
            } else {
                refusals.Reset();
            }
            // A stop ends the pause, and the loop with it.
            static_cast<void>(core_->PauseUnlessEnding(pause));
        }
        return Finish(DeviceState::Idle);
    }

    // The output failed: a run whose output went away reconnects from the frame that the
    // listener has reached by now, any other ends as failed, in the output's own words when it
    // has them.
    Step Lost(const OutputFailure& failure, FailureText otherwise) {
        std::string why = failure.words.empty() ? Text(otherwise) : failure.words;
        if (!failure.Gone()) return Finish(DeviceState::Failed, StateChange(std::move(why)));
        Close();
        lostWith_ = why;
        StateChange lost(std::move(why));
        // What the lost output held unheard is played again from the new one, and a little
        // before it.
        const unsigned rate = decoder_->Format().rate;
        const std::uint64_t reached = book_.HeardBy(time_.Now(), rate);
        lost.position = reached;
        const std::uint64_t again = static_cast<std::uint64_t>(kPlayedAgain.count()) * rate / 1000;
        resumeFrom_ = reached - std::min(again, reached - book_.Start());
        // Refused only to a run that was asked to stop meanwhile, or left behind.
        if (core_->Enter(DeviceState::Reconnecting, std::move(lost)) == Refusal::None) {
            return Step::Reconnect;
        }
        return Finish(DeviceState::Idle);
    }

    // Ends a run on an output whose position has stood still for the limit, or on an input
    // that has sent nothing for as long. Discarding what the output holds may hang as well, on
    // a sound server that has frozen; the status questions meanwhile tell the stall by
    // themselves.
    Step Stalled(std::string why) {
        if (core_->Ending()) return Finish(DeviceState::Idle);
        output_->Drop();
        const DeviceError error =
            core_->InputStalled() ? DeviceError::FileCutShort : DeviceError::OutputFailed;
        return Finish(DeviceState::Failed, StateChange(std::move(why), error));
    }

    // Why the frames ran out before the file's end: the file came up short, or its stream could
    // not be decoded further.
    std::string WhyCutShort() const {
        if (decoder_->InputStalled()) {
            return core_->InputStallText();
        }
        if (std::optional<std::uint64_t> broken = decoder_->BrokenAt()) {
            return Text(FailureText::CannotBeDecodedPast, {std::to_string(*broken)});
        }
        if (std::optional<std::uint64_t> decoded = decoder_->EndedShortAt()) {
            return Text(
                FailureText::DecodesShortOfAnnounced,
                {std::to_string(*decoded), std::to_string(decoder_->FileFrameCount().value_or(0))});
        }
        return Text(FailureText::FileEndedWhilePlaying);
    }

    // A run that played to the end over damaged packets tells how much was made up: the
    // report promised sound that was not heard.
    StateChange DamageTold() const {
        const MadeUpFrames madeUp = decoder_->MadeUp();
        if (madeUp.packets == 0) return {};
        const std::uint64_t lost = madeUp.frames * 1000 / decoder_->Format().rate;
        return StateChange(Text(FailureText::DamagedPacketsSkipped,
                                {std::to_string(madeUp.packets), std::to_string(lost)}),
                           DeviceError::DamageSkipped);
    }

    // Tells the core how far the run has got, with the frames the output still holds when it
    // was asked (the question costs the output some work, so it is not asked after every
    // write). Gives the stall once the position has stood still for the limit.
    std::optional<std::string> Publish(std::optional<std::uint64_t> delay) {
        std::optional<std::uint64_t> heard;
        if (delay) {
            book_.Looked(*delay, time_.Now());
            heard = book_.Heard();
        }
        return core_->Report(book_.Reached(), heard, decoded_);
    }

    // Closes the output, so that the thread keeps nothing of it once the run has ended.
    void Close() {
        core_->Detach();
        output_.reset();
    }

    // Ends the run in `next`, or as stopped when it was asked to stop meanwhile.
    Step Finish(DeviceState next, StateChange change = {}) {
        Close();
        core_->End(next, std::move(change));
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
    bool decoded_ = false;          // every frame of the file has been handed over
    std::string lostWith_;          // why the output was lost, while the run reconnects
    std::uint64_t resumeFrom_ = 0;  // the frame that the run plays on from once reconnected
    TimeSource& time_;
};

}  // namespace

DeviceOpenFailure WaveDevice::Open(const char* path, SoundOutputOpener opener,
                                   std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits,
                                   TimeSource& time) {
    std::unique_ptr<WaveDecoder> decoder;
    const DecoderFailure failure =
        WaveDecoder::Open(path, decoder, InputLimit{&time, limits.stall});
    if (failure.error != DecoderError::None) {
        return {FromDecoderError(failure.error), DecoderDetail(failure)};
    }
    device.reset(new WaveDevice(std::move(decoder), std::move(opener), limits, time));
    return {};
}

WaveDevice::WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
                       WaveDeviceLimits limits, TimeSource& time)
    : decoder_(std::move(decoder)),
      opener_(std::move(opener)),
      core_(std::make_shared<DeviceCore>(time, limits, decoder_->FrameCount(),
                                         decoder_->InputWaiting())) {}

WaveDevice::~WaveDevice() {
    Stop();
}

void WaveDevice::JoinEndedRun() {
    if (thread_.joinable()) thread_.join();
}

DeviceError WaveDevice::RefusePlay(DeviceError error, std::string why) {
    playFailure_ = std::move(why);
    return error;
}

DeviceError WaveDevice::Play() {
    // Only a run's thread moves on from a running state, and only this one from any other.
    const DeviceState state = core_->State();
    if (state == DeviceState::Abandoned) return DeviceError::OutputFailed;
    if (Running(state) || state == DeviceState::Ended) return DeviceError::None;
    const std::uint64_t from = core_->Position();
    JoinEndedRun();
    // A stop cut short the last run's wait for its input; this run waits again.
    decoder_->RearmInput();
    // Played as PCM, the bursts would be noise.
    if (const char* payload = decoder_->UndecodedBursts()) {
        return RefusePlay(DeviceError::UnplayableEncoding,
                          Text(FailureText::BurstsNeedCodecs, {payload}));
    }
    if (!decoder_->SeekTo(from)) return RefusePlay(DeviceError::OutputFailed, CannotReadFrom(from));
    core_->RearmOpens();
    bool unsuitable = false;
    OutputResult<OpenedOutput> opened =
        OpenFor(*core_, opener_, outputName_, decoder_->Format(), unsuitable);
    // A server that refuses the connection may take it a moment later (its backlog was full).
    for (RefusalRetry refusals;
         opened.Failed() && opened.Failure().kind == OutputFailure::Kind::Refused;) {
        std::optional<milliseconds> pause = refusals.Refused(core_->Time().Awake());
        if (!pause) break;
        core_->Time().Sleep(*pause);
        opened = OpenFor(*core_, opener_, outputName_, decoder_->Format(), unsuitable);
    }
    if (opened.Failed()) {
        // An output that opened but is not there to set up (a sink that does not exist) is
        // not one that cannot take the frames.
        const bool cannotTake = unsuitable && !opened.Failure().Gone();
        return RefusePlay(
            cannotTake ? DeviceError::OutputUnsuitable : DeviceError::OutputUnavailable,
            opened.Failure().words);
    }

    playFailure_.reset();
    SoundOutput& waking = *opened->output;
    auto run = std::make_shared<Run>(core_, decoder_, opener_, outputName_,
                                     std::move(opened->output), opened->form, from);
    core_->Attach(waking);
    if (core_->Enter(DeviceState::Playing) != Refusal::None) {
        // Idle and Failed both move to Playing: only a table that lost that move refuses.
        core_->Detach();
        return DeviceError::OutputFailed;
    }
    thread_ = std::thread([run] { run->Go(); });
    return DeviceError::None;
}

void WaveDevice::Stop() {
    if (core_->StopRun([this] { decoder_->InterruptInput(); }) == DeviceCore::Stopped::LeftBehind) {
        // The thread keeps its run alive, and ends when it comes back.
        thread_.detach();
        return;
    }
    JoinEndedRun();
}

DeviceError WaveDevice::SeekToStart() {
    Stop();
    // Idle, Ended and Failed each move to Idle; a run left behind is the one refusal.
    if (core_->Enter(DeviceState::Idle, StateChange::Seek(0)) != Refusal::None) {
        return DeviceError::OutputFailed;
    }
    return DeviceError::None;
}

DeviceState WaveDevice::State() const {
    return core_->Look().state;
}

std::string WaveDevice::FailureDetail() const {
    if (playFailure_) return *playFailure_;
    return core_->Look().failure;
}

void WaveDevice::WatchMoves(std::function<void(DeviceState from, DeviceState to)> watch) {
    core_->Watch(std::move(watch));
}

namespace {

// A length or a position as a status question gets it: not at all once the device has failed.
DeviceError Answer(DeviceCore& core, std::uint64_t DeviceCore::Snapshot::*item,
                   std::uint64_t& frames) {
    const DeviceCore::Snapshot snapshot = core.Look();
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
