#include "pulse_output.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>

#include "failure_text.h"
#include "pulse_library.h"
#include "pulse_stream_form.h"
#include "sample_conversion.h"

namespace {

using std::chrono::milliseconds;

// Given to the connection and to the stream's set-up each, as to an ALSA open.
constexpr milliseconds kOpenDeadline{5000};
// The longest round of the loop while a deadline runs: the awake time counts the wait only
// when it is looked at (see AwakeCount).
constexpr milliseconds kOpenLook{100};

// The ALSA output's buffer: two seconds, or as much of them as 1 MiB holds, asked to be filled
// again once half of it has played, so that the thread sleeps most of the time.
constexpr std::uint64_t kLongestBufferMicroseconds = 2000000;
constexpr std::uint64_t kLargestBufferBytes = 1 << 20;

std::uint32_t BufferBytes(std::size_t frameBytes, unsigned rate) {
    const std::uint64_t wanted =
        std::uint64_t{rate} * frameBytes * kLongestBufferMicroseconds / 1000000;
    const std::uint64_t bytes = std::min(wanted, kLargestBufferBytes);
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(bytes - bytes % frameBytes, frameBytes));
}

// The longest a look at the play-out waits for the server to say that it is over: the
// server's word wakes the loop, so a long look costs nothing, and a short one a wake-up.
constexpr milliseconds kLongestPlayOutLook{1000};

// How often the stream's timing is asked for, at most: about once for each wake of the
// device's thread on a full stream, which waits up to two seconds; each answer wakes the thread
// once more. The clock carries the position on well for that long; libpulse's own timing
// updates would wake the thread several times as often, most in the first second, the whole of
// a short file.
constexpr milliseconds kTimingEvery{1900};

// How a wait on the server ended.
enum class Settled { Ready, Failed, TimedOut, Interrupted };

// A stream whose play-out was asked for: under way, done, or refused by the server.
enum class PlayOut { None, Asked, Done, Refused };

class PulseOutput final : public SoundOutput {
  public:
    PulseOutput(const PulseLibrary& pulse, pa_mainloop* loop, pa_context* context,
                OpenInterrupt& interrupt, TimeSource& time) noexcept
        : pulse_(pulse),
          loop_(loop),
          context_(context),
          interrupt_(interrupt),
          time_(time),
          name_(Text(FailureText::PulseServer)) {}
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Connects to the server libpulse finds.
    OutputResult<void> Connect();

    OutputResult<Form> Configure(SampleType type, unsigned channels, unsigned rate,
                                 const SpeakerLayout& speakers) override;
    OutputResult<std::size_t> Write(const void* frames, std::size_t count) override;
    void Wait(std::chrono::milliseconds time) override;
    void Wake() override;
    std::optional<std::uint64_t> Delay() override;
    OutputResult<void> StartDrain() override;
    OutputResult<DrainStatus> Drain() override;
    void Drop() override;

  private:
    // One round of the loop: waits up to `time` for the server or Wake, then runs what is
    // due. Returns how many of its descriptors were ready (0 when the time ran out), or a
    // negative number when the loop cannot run.
    int Round(milliseconds time);
    // Runs what is due without waiting: sends what was written, reads what the server said.
    void Pump() { Round(milliseconds(0)); }
    // Runs the loop until `settled` gives an answer (ready or not), for at most
    // kOpenDeadline, or until the open is interrupted.
    template <class Answer>
    Settled Settle(Answer settled);
    // Whether the connection and the stream are still up.
    bool Healthy() const;
    // The connection or the stream failed at `what`: gone when the server went away or ended
    // the stream, else failed for good.
    OutputFailure Broken(FailureText what) const;
    std::optional<std::uint64_t> Unheard();
    // The server failed at `what`, with its words for `error` when it gives one.
    OutputFailure FailedAt(FailureText what, int error = 0,
                           std::initializer_list<std::string> parts = {},
                           OutputFailure::Kind kind = OutputFailure::Kind::Failed) const;
    std::string Why(int error) const { return pulse_.strerror(error); }
    // Asks the server where the stream stands, unless it was asked within kTimingEvery; the
    // answer comes in a later round.
    void AskTiming();

    static void PlayedOut(pa_stream*, int success, void* self) {
        static_cast<PulseOutput*>(self)->playOut_ = success ? PlayOut::Done : PlayOut::Refused;
    }

    // Every call but Wake comes from the device's streaming thread (see SoundOutput), so the
    // loop runs on one thread at a time and needs no lock; Wake only wakes the loop.
    const PulseLibrary& pulse_;
    pa_mainloop* loop_;
    pa_context* context_;
    pa_stream* stream_ = nullptr;
    pa_operation* playOutAsked_ = nullptr;
    PlayOut playOut_ = PlayOut::None;
    OpenInterrupt& interrupt_;
    TimeSource& time_;
    std::atomic<bool> woken_{false};
    std::optional<TimeSource::Duration> timingAsked_;
    std::size_t frameBytes_ = 1;
    unsigned rate_ = 1;
    std::uint64_t written_ = 0;  // frames handed to the stream
    std::string name_;           // as its failures give it
};

PulseOutput::~PulseOutput() {
    if (playOutAsked_ != nullptr) pulse_.operation_unref(playOutAsked_);
    if (stream_ != nullptr) {
        pulse_.stream_disconnect(stream_);
        pulse_.stream_unref(stream_);
    }
    pulse_.context_disconnect(context_);
    pulse_.context_unref(context_);
    pulse_.mainloop_free(loop_);
}

int PulseOutput::Round(milliseconds time) {
    const long long micro = std::max<long long>(0, time.count()) * 1000;
    if (pulse_.mainloop_prepare(loop_, static_cast<int>(std::min<long long>(micro, 1 << 30))) < 0)
        return -1;
    const int ready = pulse_.mainloop_poll(loop_);
    if (ready < 0) return ready;
    return pulse_.mainloop_dispatch(loop_) < 0 ? -1 : ready;
}

template <class Answer>
Settled PulseOutput::Settle(Answer settled) {
    OpenInterrupt::Watch watch(interrupt_, [this] { pulse_.mainloop_wakeup(loop_); });
    const TimeSource::Duration start = time_.Awake();
    for (;;) {
        if (std::optional<bool> ready = settled()) return *ready ? Settled::Ready : Settled::Failed;
        if (interrupt_.Interrupted()) return Settled::Interrupted;
        const TimeSource::Duration waited = time_.Awake() - start;
        if (waited >= kOpenDeadline) return Settled::TimedOut;
        if (Round(std::min(kOpenLook, kOpenDeadline - waited)) < 0) return Settled::Failed;
    }
}

// Why a wait that was not answered ended, in the words an ALSA open gives.
std::string Unanswered(Settled settled) {
    return settled == Settled::Interrupted
               ? Text(FailureText::PlaybackWasStopped)
               : Text(FailureText::NoAnswerWithin,
                      {std::to_string(kOpenDeadline.count() / 1000) + " s"});
}

OutputResult<void> PulseOutput::Connect() {
    const std::string cannotReach = Text(FailureText::CannotReachPulseServer);
    // libpulse says the same of a socket that nobody listens on and of a server whose
    // backlog is full; the socket was there (PulseServerThere), so either may take the next.
    auto failed = [&](int error) {
        return OutputFailure{error == PA_ERR_CONNECTIONREFUSED ? OutputFailure::Kind::Refused
                                                               : OutputFailure::Kind::Failed,
                             cannotReach + ": " + Why(error)};
    };
    // A server that is not there is not started for this run.
    if (pulse_.context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failed(pulse_.context_errno(context_));
    const Settled settled = Settle([this]() -> std::optional<bool> {
        const pa_context_state_t state = pulse_.context_get_state(context_);
        if (state == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        return std::nullopt;
    });
    if (settled == Settled::Ready) return {};
    if (settled == Settled::Failed) return failed(pulse_.context_errno(context_));
    return OutputFailure{OutputFailure::Kind::Failed, cannotReach + ": " + Unanswered(settled)};
}

OutputFailure PulseOutput::FailedAt(FailureText what, int error,
                                    std::initializer_list<std::string> parts,
                                    OutputFailure::Kind kind) const {
    std::string words = name_ + " " + Text(what, parts);
    if (error != 0) words += ": " + Why(error);
    return OutputFailure{kind, std::move(words)};
}

OutputResult<SoundOutput::Form> PulseOutput::Configure(SampleType type, unsigned channels,
                                                       unsigned rate,
                                                       const SpeakerLayout& speakers) {
    // The server takes the file's own sample type as it is, and converts it itself.
    std::optional<SampleType> chosen;
    for (SampleType candidate : CarryingTypes(type)) {
        if (PulseFormat(candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen) return FailedAt(FailureText::TakesNoCarryingSampleType);
    if (channels == 0 || channels > PA_CHANNELS_MAX)
        return FailedAt(FailureText::CannotTakeChannels, 0, {std::to_string(channels)});
    if (rate == 0 || rate > PA_RATE_MAX)
        return FailedAt(FailureText::CannotPlayAtRate, 0, {std::to_string(rate)});
    const pa_sample_spec sampleFormat{*PulseFormat(*chosen), rate,
                                      static_cast<std::uint8_t>(channels)};
    const pa_channel_map map = PulseChannelMap(channels, speakers);
    stream_ = pulse_.stream_new(context_, "Playback", &sampleFormat, &map);
    if (stream_ == nullptr)
        return FailedAt(FailureText::CannotOpenStream, pulse_.context_errno(context_));
    frameBytes_ = channels * SampleBytes(*chosen);
    rate_ = rate;
    // Two seconds in the stream's own buffer; playing starts once it is full. The server
    // shares out its requests and its sink's latency; PA_STREAM_ADJUST_LATENCY would hand the
    // sink half the buffer, and what a killed server held in its sink is lost beyond what its
    // timing tells.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = BufferBytes(frameBytes_, rate);
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    // Asked for more a quarter of it at a time: a server that would ask for each of its
    // periods (PipeWire's, some 20 ms) wakes the thread a few times a second, not fifty, and
    // a larger share makes PulseAudio's null sink ask more often, not less.
    const auto frame = static_cast<std::uint32_t>(frameBytes_);
    buffer.minreq = std::max(buffer.tlength / 4 / frame * frame, frame);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    // The position is the server's own account of what has been played, asked for now and
    // then (AskTiming) and carried on by the clock in between.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING);
    if (pulse_.stream_connect_playback(stream_, nullptr, &buffer, flags, nullptr, nullptr) < 0)
        return FailedAt(FailureText::CannotOpenStream, pulse_.context_errno(context_));
    const Settled settled = Settle([this]() -> std::optional<bool> {
        const pa_stream_state_t state = pulse_.stream_get_state(stream_);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pulse_.context_get_state(context_)))
            return false;
        return std::nullopt;
    });
    if (settled == Settled::Ready) {
        AskTiming();
        return Form{*chosen, {}};
    }
    if (settled != Settled::Failed) {
        return OutputFailure{
            OutputFailure::Kind::Failed,
            name_ + " " + Text(FailureText::CannotOpenStream) + ": " + Unanswered(settled)};
    }
    const int error = pulse_.context_errno(context_);
    // The sink that PULSE_SINK or the client's configuration named is not there to play on,
    // which is no fault of the frames.
    if (error == PA_ERR_NOENTITY) {
        return FailedAt(FailureText::NoSuchSink, 0, {Why(error)}, OutputFailure::Kind::Gone);
    }
    if (!PA_CONTEXT_IS_GOOD(pulse_.context_get_state(context_)))
        return Broken(FailureText::CannotOpenStream);
    return FailedAt(FailureText::CannotOpenStream, error);
}

bool PulseOutput::Healthy() const {
    return PA_CONTEXT_IS_GOOD(pulse_.context_get_state(context_)) &&
           (stream_ == nullptr || PA_STREAM_IS_GOOD(pulse_.stream_get_state(stream_)));
}

OutputFailure PulseOutput::Broken(FailureText what) const {
    const int error = pulse_.context_errno(context_);
    // The connection ended (the server was stopped, or crashed), or the server ended the
    // stream (its sink went away): a new connection may play on.
    const bool gone = error == PA_ERR_CONNECTIONTERMINATED || error == PA_ERR_KILLED ||
                      error == PA_ERR_CONNECTIONREFUSED ||
                      !PA_CONTEXT_IS_GOOD(pulse_.context_get_state(context_));
    return FailedAt(what, error, {},
                    gone ? OutputFailure::Kind::Gone : OutputFailure::Kind::Failed);
}

OutputResult<std::size_t> PulseOutput::Write(const void* frames, std::size_t count) {
    if (!Healthy()) return Broken(FailureText::FailedWhilePlaying);
    const std::size_t room = pulse_.stream_writable_size(stream_);
    if (room == static_cast<std::size_t>(-1)) return Broken(FailureText::FailedWhilePlaying);
    const std::size_t taken = std::min(count, room / frameBytes_);
    if (taken == 0) return std::size_t{0};
    // The server's shared memory gets the one copy of the frames that reaches it.
    if (pulse_.stream_write(stream_, frames, taken * frameBytes_, nullptr, 0, PA_SEEK_RELATIVE) <
        0) {
        return Broken(FailureText::FailedWhilePlaying);
    }
    written_ += taken;
    return taken;
}

void PulseOutput::AskTiming() {
    const TimeSource::Duration now = time_.Now();
    if (stream_ == nullptr || (timingAsked_ && now - *timingAsked_ < kTimingEvery)) return;
    if (pa_operation* asked = pulse_.stream_update_timing_info(stream_, nullptr, nullptr)) {
        pulse_.operation_unref(asked);
        timingAsked_ = now;
    }
}

void PulseOutput::Wait(std::chrono::milliseconds time) {
    AskTiming();
    // Sends what was written before it waits for the server to ask for more.
    Pump();
    const TimeSource::Duration start = time_.Now();
    for (;;) {
        if (woken_.exchange(false)) return;
        if (stream_ == nullptr || !PA_CONTEXT_IS_GOOD(pulse_.context_get_state(context_)) ||
            !PA_STREAM_IS_GOOD(pulse_.stream_get_state(stream_))) {
            return;
        }
        const std::size_t room = pulse_.stream_writable_size(stream_);
        if (room == static_cast<std::size_t>(-1) || room >= frameBytes_) return;
        const TimeSource::Duration left = time - (time_.Now() - start);
        if (left <= milliseconds(0) || Round(left) <= 0) return;
    }
}

void PulseOutput::Wake() {
    woken_ = true;
    pulse_.mainloop_wakeup(loop_);
}

std::optional<std::uint64_t> PulseOutput::Unheard() {
    pa_usec_t played = 0;
    if (stream_ == nullptr || pulse_.stream_get_time(stream_, &played) < 0) return std::nullopt;
    const std::uint64_t heard = played * rate_ / 1000000;
    return written_ - std::min(heard, written_);
}

std::optional<std::uint64_t> PulseOutput::Delay() {
    Pump();
    if (!Healthy()) return std::nullopt;
    return Unheard();
}

OutputResult<void> PulseOutput::StartDrain() {
    Pump();
    if (!Healthy()) return Broken(FailureText::CannotPlayOutLastFrames);
    // The server plays out even a stream whose buffer never filled.
    playOutAsked_ = pulse_.stream_drain(stream_, &PulseOutput::PlayedOut, this);
    if (playOutAsked_ == nullptr) return Broken(FailureText::CannotPlayOutLastFrames);
    playOut_ = PlayOut::Asked;
    Pump();
    return {};
}

OutputResult<SoundOutput::DrainStatus> PulseOutput::Drain() {
    // The server's word that the play-out is over comes once its sink has played the last
    // frame, which may be well after its timing says so (a null sink's latency): it is waited
    // for a while here, rather than asked after again and again meanwhile.
    AskTiming();
    Pump();
    const TimeSource::Duration start = time_.Now();
    while (playOut_ == PlayOut::Asked && !woken_.exchange(false) && Healthy()) {
        const TimeSource::Duration left = kLongestPlayOutLook - (time_.Now() - start);
        // A round that ran only the loop's own timers (its timing updates) goes on waiting.
        if (left <= milliseconds(0) || Round(left) < 0) break;
    }
    if (!Healthy()) return Broken(FailureText::CannotPlayOutLastFrames);
    if (playOut_ == PlayOut::Refused) {
        return FailedAt(FailureText::CannotPlayOutLastFrames, pulse_.context_errno(context_));
    }
    DrainStatus status;
    status.delay = Unheard();
    if (playOut_ == PlayOut::Done) status.state = DrainState::Drained;
    return status;
}

void PulseOutput::Drop() {
    if (stream_ == nullptr) return;
    if (pa_operation* flushed = pulse_.stream_flush(stream_, nullptr, nullptr))
        pulse_.operation_unref(flushed);
    Pump();
}

}  // namespace

OutputResult<std::unique_ptr<SoundOutput>> OpenPulseOutput(OpenInterrupt& interrupt,
                                                           TimeSource& time) {
    std::string why;
    const PulseLibrary* pulse = LoadPulseLibrary(why);
    if (pulse == nullptr) {
        return OutputFailure{OutputFailure::Kind::Failed,
                             Text(FailureText::CannotLoadPulseLibrary) + ": " + why};
    }
    const OutputFailure noMemory{
        OutputFailure::Kind::Failed,
        Text(FailureText::CannotReachPulseServer) + ": " + pulse->strerror(PA_ERR_INTERNAL)};
    pa_mainloop* loop = pulse->mainloop_new();
    if (loop == nullptr) return noMemory;
    // The client's name, as the server's list of clients shows it.
    pa_context* context = pulse->context_new(pulse->mainloop_get_api(loop), "waveplayer");
    if (context == nullptr) {
        pulse->mainloop_free(loop);
        return noMemory;
    }
    std::unique_ptr<PulseOutput> output(new (std::nothrow)
                                            PulseOutput(*pulse, loop, context, interrupt, time));
    if (!output) {
        pulse->context_unref(context);
        pulse->mainloop_free(loop);
        return noMemory;
    }
    if (OutputResult<void> connected = output->Connect(); connected.Failed()) {
        return connected.Failure();
    }
    return std::unique_ptr<SoundOutput>(std::move(output));
}
