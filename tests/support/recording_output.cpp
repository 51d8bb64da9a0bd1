/*
 * Plays the part of a sound device for tests: the opener hands out outputs that share one
 * Recording, which holds both the switches a test sets and the frames and counts it reads back.
 * Each call consults the switches under the recording's lock, so a test may change them from
 * another thread. Blocked calls wait on the recording's condition variable, while set pauses and
 * hanging opens run on its TimeSource. Configure must succeed before Write, and StartDrain comes
 * before Drain, as the later calls use what the earlier ones stored.
 */
#include "recording_output.h"

#include <algorithm>
#include <thread>

#include "failure_text.h"
#include "open_interrupt.h"
#include "sample_conversion.h"

namespace wavetest {
namespace {

// Waits on `time` until it has moved on by `span`.
void WaitOut(TimeSource& time, milliseconds span) {
    // Nobody notifies this variable and the condition is never true, so only the passing of the
    // span ends the wait.
    Mutex mutex;
    std::condition_variable_any never;
    MutexLock hold(mutex);
    time.WaitFor(never, mutex, span, [] { return false; });
}

class RecordingOutput final : public SoundOutput {
  public:
    explicit RecordingOutput(std::shared_ptr<Recording> recording)
        : recording_(std::move(recording)) {}

    OutputResult<Form> Configure(SampleType type, unsigned channels, unsigned rate,
                                 const SpeakerLayout& speakers) override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        const std::vector<SampleType>& refused = recording_->refused;
        // The first candidate that is not refused wins. When all are refused, the recording keeps
        // the form it had.
        for (SampleType candidate : CarryingTypes(type)) {
            if (std::find(refused.begin(), refused.end(), candidate) == refused.end()) {
                recording_->type = candidate;
                recording_->channels = channels;
                recording_->rate = rate;
                recording_->speakers = speakers;
                return Form{candidate, recording_->order};
            }
        }
        return OutputFailure{OutputFailure::Kind::Failed, recording_->failureDetail};
    }

    OutputResult<std::size_t> Write(const void* frames, std::size_t count) override {
        milliseconds pause{0};
        {
            std::lock_guard<std::mutex> hold(recording_->lock);
            pause = recording_->writePause;
        }
        // Slept without the lock, so the test can read or change the recording meanwhile.
        std::this_thread::sleep_for(pause);
        std::unique_lock<std::mutex> hold(recording_->lock);
        Recording& r = *recording_;
        ++r.calls;
        // Whoever clears blockWrites must notify changed. A blocked Write has raised calls but not
        // yet writes, which lets a test tell that it is inside.
        r.changed.wait(hold, [&] { return !r.blockWrites; });
        ++r.writes;
        if (r.stalled) return std::size_t{0};
        std::size_t frameBytes = SampleBytes(*r.type) * r.channels;
        // Counted over the whole recording, so the frames of earlier outputs count towards the
        // limits below.
        std::size_t taken = r.frames.size() / frameBytes;
        if (taken >= r.failAfter)
            return OutputFailure{OutputFailure::Kind::Failed, r.failureDetail};
        if (taken >= r.goneAfter) {
            // Cleared so that the loss happens once and the next output can go on writing.
            r.goneAfter = SIZE_MAX;
            return OutputFailure{OutputFailure::Kind::Gone, r.failureDetail};
        }
        // pausedAt is not cleared here, so the pause comes once. It starts at the first Write that
        // finds the count reached: with pauseAfter 500 and 400 frames taken each time, that is at
        // 800.
        if (taken >= r.pauseAfter && !r.pausedAt) {
            r.pausedAt = r.time->Now();
            if (r.pauseInside) {
                hold.unlock();
                WaitOut(*r.time, r.pauseFor);
                hold.lock();
            }
        }
        if (Paused(r)) return std::size_t{0};
        // The checks above have returned if a limit was reached, so neither subtraction can wrap.
        // With failAfter 1000, takePerWrite 400 and ample input, Writes take 400, 400 and 200
        // frames, and the next one fails.
        std::size_t now =
            std::min({count, r.takePerWrite, r.failAfter - taken, r.goneAfter - taken});
        const auto* bytes = static_cast<const std::uint8_t*>(frames);
        r.frames.insert(r.frames.end(), bytes, bytes + now * frameBytes);
        if (r.holdAll) r.held += static_cast<long>(now);
        return now;
    }

    // Returns once Write can take frames again, when woken, or once `time` has passed.
    void Wait(milliseconds time) override {
        MutexLock hold(waitLock_);
        // The recording's lock is taken inside waitLock_; keep that order. A Wake that came before
        // the Wait still counts through wakes_, and several of them end a single Wait.
        recording_->time->WaitFor(woken_, waitLock_, time, [this]() REQUIRES(waitLock_) {
            if (wakes_ > 0) return true;
            std::lock_guard<std::mutex> look(recording_->lock);
            return !recording_->stalled && !Paused(*recording_);
        });
        wakes_ = 0;
    }

    void Wake() override {
        MutexLock hold(waitLock_);
        ++wakes_;
        woken_.notify_all();
    }

    std::optional<std::uint64_t> Delay() override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        ++recording_->delays;
        ++recording_->calls;
        if (recording_->delayUnknown) return std::nullopt;
        // A negative held reads as zero instead of wrapping to a huge unsigned delay.
        return static_cast<std::uint64_t>(std::max(0L, recording_->held));
    }

    OutputResult<void> StartDrain() override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        recording_->drainStarted = true;
        recording_->drainStartedAt = recording_->time->Now();
        return {};
    }

    OutputResult<DrainStatus> Drain() override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        Recording& r = *recording_;
        ++r.calls;
        ++r.delays;
        if (r.goneWhilePlayingOut) {
            r.goneWhilePlayingOut = false;
            return OutputFailure{OutputFailure::Kind::Gone, r.failureDetail};
        }
        // With a drainPause of 200 ms, calls report Draining until 200 ms after StartDrain, and
        // for longer while releaseDrain is false.
        const bool done = r.releaseDrain && r.time->Now() >= *r.drainStartedAt + r.drainPause;
        if (done) r.held = 0;
        std::optional<std::uint64_t> delay;
        if (!r.delayUnknown) delay = static_cast<std::uint64_t>(std::max(0L, r.held));
        return DrainStatus{done ? DrainState::Drained : DrainState::Draining, delay};
    }

    void Drop() override {
        std::unique_lock<std::mutex> hold(recording_->lock);
        Recording& r = *recording_;
        // Set before the block and dropped after it, so a test can catch a Drop that is still
        // waiting.
        r.dropping = true;
        r.changed.wait(hold, [&] { return !r.blockDrop; });
        recording_->dropped = true;
        recording_->held = 0;
    }

  private:
    // Whether Write takes nothing for now, in a pause that the recording set.
    static bool Paused(Recording& r) {
        // The caller holds the recording's lock. The end is exclusive, so a Write that has waited
        // out pauseFor inside the call goes on to take frames.
        return r.pausedAt && r.time->Now() < *r.pausedAt + r.pauseFor;
    }

    std::shared_ptr<Recording> recording_;
    Mutex waitLock_;
    std::condition_variable_any woken_;
    int wakes_ GUARDED_BY(waitLock_) = 0;
};

// An open that does not answer: it gives up at the deadline, or as soon as it is interrupted.
void HangInOpen(Recording& recording, OpenInterrupt& interrupt, std::string& why) {
    Mutex mutex;
    std::condition_variable_any changed;
    bool interrupted = false;
    OpenInterrupt::Watch watch(interrupt, [&] {
        MutexLock hold(mutex);
        interrupted = true;
        changed.notify_all();
    });
    // Taken after the watch is set and, being declared later, released before the watch goes, so a
    // callback waiting for this mutex can finish. The caller must not hold the recording's lock,
    // which is taken below.
    MutexLock hold(mutex);
    recording.time->WaitFor(changed, mutex, kOpenDeadline, [&] { return interrupted; });
    why = interrupted ? Text(FailureText::PlaybackWasStopped)
                      : Text(FailureText::NoAnswerWithin, {"5 s"});
    if (interrupted) {
        std::lock_guard<std::mutex> count(recording.lock);
        ++recording.interruptedOpens;
    }
}

}  // namespace

SoundOutputOpener RecordingOpener(std::shared_ptr<Recording> recording) {
    return [recording](const std::string& name,
                       OpenInterrupt& interrupt) -> OutputResult<std::unique_ptr<SoundOutput>> {
        bool opens = false;
        bool hangs = false;
        std::string why;
        {
            std::lock_guard<std::mutex> hold(recording->lock);
            recording->name = name;
            recording->tries.push_back(recording->time->Now());
            // Hanging applies only once an output has been given. The same test picks the refusal
            // counter: with refusedOpens at 2, the two tries after the first output are refused
            // and the third opens, if nothing else prevents it.
            hangs = recording->opens > 0 && recording->opensHang;
            int& refusals =
                recording->opens > 0 ? recording->refusedOpens : recording->refusedFirstOpens;
            const bool refused = refusals > 0;
            if (refused) --refusals;
            opens = recording->opensAtAll && !refused && !hangs;
            if (!opens) why = recording->failureDetail;
            if (opens) ++recording->opens;
        }
        // Done without the lock, as the hang may last until the deadline and takes the lock itself
        // to count an interruption. It replaces the reason stored in why.
        if (hangs) HangInOpen(*recording, interrupt, why);
        if (!opens) {
            std::lock_guard<std::mutex> hold(recording->lock);
            return OutputFailure{hangs || !recording->opensAtAll ? OutputFailure::Kind::Failed
                                                                 : recording->refusedAs,
                                 why};
        }
        return std::unique_ptr<SoundOutput>(std::make_unique<RecordingOutput>(recording));
    };
}

}  // namespace wavetest
