#include "pulse_output.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "failure_text.h"
#include "output_buffer.h"
#include "pulse_connection.h"
#include "pulse_host_lookup.h"
#include "pulse_server_search.h"
#include "pulse_stream_form.h"
#include "pulse_tags.h"
#include "sample_conversion.h"

namespace {

using pulse_wire::Command;
using pulse_wire::Error;
using std::chrono::milliseconds;

// The output's buffer (output_buffer.h), in whole frames.
std::uint32_t BufferBytes(std::size_t frameBytes, unsigned rate) {
    const std::uint64_t wanted =
        std::uint64_t{rate} * frameBytes * kOutputBufferMicroseconds / 1000000;
    const std::uint64_t bytes = std::min(wanted, kLargestOutputBufferBytes);
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(bytes - bytes % frameBytes, frameBytes));
}

// The most frames one packet carries, as PulseAudio's own clients send them.
constexpr std::size_t kLargestPacketBytes = 64 * 1024;

// The longest a look at the play-out waits for the server to say that it is over: the
// server's word wakes the wait, so a long look costs nothing, and a short one a wake-up.
constexpr milliseconds kLongestPlayOutLook{1000};

// How often the stream's timing is asked for, at most: about once for each wake of the
// device's thread on a full stream, which waits up to two seconds; each answer wakes the thread
// once more. The clock carries the position on well for that long.
constexpr milliseconds kTimingEvery{1900};

// How a wait on the server ended.
enum class Settled { Ready, Failed, TimedOut, Interrupted };

// A stream whose play-out was asked for: under way, done, or refused by the server.
enum class PlayOut { None, Asked, Done, Refused };

// What a command sent is answered for.
enum class Asked { Auth, ClientName, Stream, Timing, PlayOut, Flush };

// The sink plays in real time, whatever clock paces the device: its position is carried on
// from the server's last account by this one.
using SinkClock = std::chrono::steady_clock;

// The server's account of the stream's play, as of when it came.
struct Timing {
    std::uint64_t heard = 0;  // frames
    SinkClock::time_point at;
    bool playing = false;
};

// The cookie that a server may ask of a client of another user; zeros where there is none.
// Read with stdio, as the client's configuration is: a file stream would set up the C++
// locales for it.
std::vector<std::uint8_t> Cookie(const std::string& path) {
    std::vector<std::uint8_t> cookie(pulse_wire::kCookieBytes, 0);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return cookie;
    if (std::fread(cookie.data(), 1, cookie.size(), file) != cookie.size())
        std::fill(cookie.begin(), cookie.end(), 0);
    std::fclose(file);
    return cookie;
}

class PulseOutput final : public SoundOutput {
  public:
    PulseOutput(PulseConnection connection, PulseClientSettings settings, OpenInterrupt& interrupt,
                TimeSource& time) noexcept
        : connection_(std::move(connection)),
          settings_(std::move(settings)),
          interrupt_(interrupt),
          time_(time),
          name_(Text(FailureText::PulseServer)) {}

    // Says who the client is, and waits for the server to take it.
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
    // A command of its kind, with the tag that its answer will carry.
    TagWriter Ask(Command command, Asked what);
    // Takes one command from the server.
    void Take(TagReader& command);
    void Answered(Asked what, Command command, TagReader& rest);
    void TimingCame(TagReader& rest, SinkClock::time_point sentAt);
    // The sink started or stopped playing the stream just now: the position is carried on
    // from here, or held, until the server's next account, which is asked for.
    void Paced(bool playing);
    // The stream's sink was suspended or woken, when the server says which; either way the
    // account is asked for again.
    void SinkSuspended(std::optional<bool> suspended);

    // One round of the wait: up to `time` for the server or Wake. Returns how many of its
    // descriptors were ready (0 when the time ran out), or a negative number once broken.
    int Round(milliseconds time) {
        const int ready = connection_.Round(time, [this](TagReader& command) { Take(command); });
        if (timingStale_) AskTiming();
        return ready;
    }
    // Sends what was written and reads what the server said, without waiting.
    void Pump() { Round(milliseconds(0)); }
    // Waits until `settled` gives an answer (ready or not), for at most kOpenDeadline, or
    // until the open is interrupted.
    template <class Answer>
    Settled Settle(Answer settled);

    // The connection's fault, or the server's on this connection, or the stream's; the code
    // and whether the server is gone (a new connection may play on).
    struct Fault {
        std::uint32_t code;
        bool gone;
    };
    std::optional<Fault> Broken() const;
    bool Healthy() const { return !Broken(); }
    // The connection or the stream failed at `what`.
    OutputFailure BrokenAt(FailureText what) const;
    std::optional<std::uint64_t> Unheard();
    // The frames that the sink plays in `time`.
    std::uint64_t Frames(SinkClock::duration time) const {
        const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
        return micro > 0 ? static_cast<std::uint64_t>(micro) * rate_ / 1000000 : 0;
    }
    // The server failed at `what`, with its words for `error` when it gives one.
    OutputFailure FailedAt(FailureText what, std::uint32_t error = 0,
                           std::initializer_list<std::string> parts = {},
                           OutputFailure::Kind kind = OutputFailure::Kind::Failed) const;
    // Asks the server where the stream stands, unless it was asked within kTimingEvery or an
    // answer is awaited.
    void AskTiming();

    // Every call but Wake comes from the device's streaming thread (see SoundOutput), so one
    // thread at a time reads and sends and needs no lock; Wake only wakes the wait.
    PulseConnection connection_;
    PulseClientSettings settings_;
    OpenInterrupt& interrupt_;
    TimeSource& time_;
    std::atomic<bool> woken_{false};
    struct Pending {
        std::uint32_t tag;
        Asked what;
        SinkClock::time_point sentAt;
    };
    std::vector<Pending> pending_;
    std::uint32_t nextTag_ = 0;
    std::uint32_t version_ = 0;
    bool named_ = false;
    std::optional<std::uint32_t> connectionError_;  // the server refused the client
    std::optional<std::uint32_t> streamError_;      // the server refused or ended the stream
    bool streamKilled_ = false;
    std::optional<std::uint32_t> channel_;
    std::uint64_t requested_ = 0;  // bytes the server asked for
    bool suspended_ = false;
    std::optional<Timing> timing_;
    bool timingStale_ = false;
    std::optional<TimeSource::Duration> timingAsked_;
    std::uint64_t heardBefore_ = 0;
    PlayOut playOut_ = PlayOut::None;
    std::uint32_t playOutError_ = 0;
    std::size_t frameBytes_ = 1;
    unsigned rate_ = 1;
    std::uint64_t written_ = 0;  // frames handed to the stream
    std::string name_;           // as its failures give it
};

TagWriter PulseOutput::Ask(Command command, Asked what) {
    const std::uint32_t tag = nextTag_++;
    pending_.push_back({tag, what, SinkClock::now()});
    TagWriter writer;
    writer.U32(static_cast<std::uint32_t>(command)).U32(tag);
    return writer;
}

void PulseOutput::Take(TagReader& command) {
    const std::optional<std::uint32_t> code = command.U32();
    const std::optional<std::uint32_t> tag = command.U32();
    if (!code || !tag) {
        connectionError_ = connectionError_.value_or(static_cast<std::uint32_t>(Error::Protocol));
        return;
    }
    const auto kind = static_cast<Command>(*code);
    if (kind == Command::Reply || kind == Command::Error) {
        const auto asked = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const Pending& p) { return p.tag == *tag; });
        if (asked == pending_.end()) return;
        const Pending answered = *asked;
        pending_.erase(asked);
        if (answered.what == Asked::Timing && kind == Command::Reply) {
            TimingCame(command, answered.sentAt);
            return;
        }
        Answered(answered.what, kind, command);
        return;
    }
    // What the server says of its own accord; each names the stream's channel first.
    const std::optional<std::uint32_t> channel = command.U32();
    if (!channel || channel != channel_) return;
    switch (kind) {
        case Command::Request:
            if (std::optional<std::uint32_t> bytes = command.U32()) requested_ += *bytes;
            break;
        case Command::PlaybackStreamKilled:
            streamKilled_ = true;
            break;
        case Command::Started:
            Paced(true);
            break;
        case Command::Underflow:
            Paced(false);
            break;
        case Command::PlaybackStreamSuspended:
            SinkSuspended(command.Bool());
            break;
        case Command::PlaybackStreamMoved:
            // The sink's index and name, then whether it is suspended.
            SinkSuspended(command.U32() && command.String() ? command.Bool() : std::nullopt);
            break;
        default:
            break;
    }
}

void PulseOutput::Answered(Asked what, Command command, TagReader& rest) {
    const bool refused = command == Command::Error;
    std::uint32_t error = refused ? rest.U32().value_or(0) : 0;
    // A refusal that gives no reason is a fault of the server's.
    if (refused && error == 0) error = static_cast<std::uint32_t>(Error::Protocol);
    switch (what) {
        case Asked::Auth:
            if (refused) {
                connectionError_ = error;
            } else if (std::optional<std::uint32_t> version = rest.U32()) {
                version_ = std::min(pulse_wire::kVersion, *version & pulse_wire::kVersionMask);
                if (version_ < pulse_wire::kOldestVersion)
                    connectionError_ = static_cast<std::uint32_t>(Error::Version);
            } else {
                connectionError_ = static_cast<std::uint32_t>(Error::Protocol);
            }
            break;
        case Asked::ClientName:
            if (refused) connectionError_ = error;
            named_ = !refused;
            break;
        case Asked::Stream: {
            if (refused) {
                streamError_ = error;
                break;
            }
            const std::optional<std::uint32_t> channel = rest.U32();
            const std::optional<std::uint32_t> input = rest.U32();
            const std::optional<std::uint32_t> missing = rest.U32();
            if (!channel || !input || !missing) {
                connectionError_ = static_cast<std::uint32_t>(Error::Protocol);
                break;
            }
            channel_ = channel;
            requested_ = *missing;
            break;
        }
        case Asked::PlayOut:
            playOut_ = refused ? PlayOut::Refused : PlayOut::Done;
            playOutError_ = error;
            break;
        case Asked::Timing:
        case Asked::Flush:
            break;
    }
}

void PulseOutput::TimingCame(TagReader& rest, SinkClock::time_point sentAt) {
    const std::optional<std::uint64_t> sinkMicroseconds = rest.Usec();
    const bool sourceSkipped = rest.Usec().has_value();
    const std::optional<bool> playing = rest.Bool();
    const bool timesSkipped = rest.Timeval() && rest.Timeval();
    const bool writeSkipped = rest.S64().has_value();
    const std::optional<std::int64_t> readIndex = rest.S64();
    if (!sinkMicroseconds || !sourceSkipped || !playing || !timesSkipped || !writeSkipped ||
        !readIndex) {
        connectionError_ = static_cast<std::uint32_t>(Error::Protocol);
        return;
    }
    // What the server has taken from the stream, less what its sink holds still; the answer
    // took half its round trip to come, during which the sink played on.
    const SinkClock::time_point now = SinkClock::now();
    const bool running = *playing && !suspended_;
    const std::uint64_t read = *readIndex > 0 ? static_cast<std::uint64_t>(*readIndex) : 0;
    std::uint64_t heard = read / frameBytes_;
    if (running) heard += Frames(now - sentAt) / 2;
    const std::uint64_t held =
        std::min<std::uint64_t>(*sinkMicroseconds, UINT64_MAX / rate_) * rate_ / 1000000;
    heard -= std::min(heard, held);
    timing_ = Timing{heard, now, running};
}

void PulseOutput::Paced(bool playing) {
    if (timing_) {
        const SinkClock::time_point now = SinkClock::now();
        if (timing_->playing) timing_->heard += Frames(now - timing_->at);
        timing_->at = now;
        timing_->playing = playing && !suspended_;
    }
    timingStale_ = true;
}

void PulseOutput::SinkSuspended(std::optional<bool> suspended) {
    if (suspended) {
        suspended_ = *suspended;
        if (suspended_) Paced(false);
    }
    timingStale_ = true;
}

template <class Answer>
Settled PulseOutput::Settle(Answer settled) {
    OpenInterrupt::Watch watch(interrupt_, [this] { connection_.Wake(); });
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
    return OpenCutShort(settled == Settled::Interrupted);
}

std::optional<PulseOutput::Fault> PulseOutput::Broken() const {
    // The server refused the client, the connection ended (the server was stopped, or
    // crashed), or the server ended the stream (its sink went away): a new connection may
    // play on. A server that hangs up says why first.
    if (connectionError_) return Fault{*connectionError_, true};
    if (std::optional<Error> lost = connection_.Failure())
        return Fault{static_cast<std::uint32_t>(*lost), true};
    if (streamKilled_) return Fault{static_cast<std::uint32_t>(Error::Killed), true};
    if (streamError_) return Fault{*streamError_, false};
    return std::nullopt;
}

OutputResult<void> PulseOutput::Connect() {
    const std::string cannotReach = Text(FailureText::CannotReachPulseServer);
    TagWriter auth = Ask(Command::Auth, Asked::Auth);
    const std::vector<std::uint8_t> cookie = Cookie(settings_.cookieFile);
    auth.U32(pulse_wire::kVersion).Arbitrary(cookie.data(), cookie.size());
    connection_.Send(auth);
    // The name goes with the credentials, before the server has said which version it speaks:
    // every version since the oldest that this client speaks takes it so.
    TagWriter name = Ask(Command::SetClientName, Asked::ClientName);
    name.Proplist({{"application.name", "waveplayer"},
                   {"application.process.id", std::to_string(::getpid())},
                   {"application.process.binary", "waveplayer"}});
    connection_.Send(name);
    const Settled settled = Settle([this]() -> std::optional<bool> {
        if (!Healthy()) return false;
        if (named_ && version_ != 0) return true;
        return std::nullopt;
    });
    if (settled == Settled::Ready) return {};
    if (settled == Settled::Failed) {
        const std::uint32_t error = Broken() ? Broken()->code : 0;
        // A network server that refuses is told as a socket that refuses, and tried again.
        const bool refusal = error == static_cast<std::uint32_t>(Error::ConnectionRefused);
        return OutputFailure{refusal ? OutputFailure::Kind::Refused : OutputFailure::Kind::Failed,
                             cannotReach + ": " + pulse_wire::ErrorWords(error)};
    }
    return OutputFailure{OutputFailure::Kind::Failed, cannotReach + ": " + Unanswered(settled)};
}

OutputFailure PulseOutput::FailedAt(FailureText what, std::uint32_t error,
                                    std::initializer_list<std::string> parts,
                                    OutputFailure::Kind kind) const {
    std::string words = name_ + " " + Text(what, parts);
    if (error != 0) words += ": " + pulse_wire::ErrorWords(error);
    return OutputFailure{kind, std::move(words)};
}

OutputFailure PulseOutput::BrokenAt(FailureText what) const {
    const std::optional<Fault> fault = Broken();
    const bool gone = !fault || fault->gone;
    return FailedAt(what, fault ? fault->code : static_cast<std::uint32_t>(Error::Internal), {},
                    gone ? OutputFailure::Kind::Gone : OutputFailure::Kind::Failed);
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
    if (channels == 0 || channels > pulse_wire::kMaxChannels)
        return FailedAt(FailureText::CannotTakeChannels, 0, {std::to_string(channels)});
    if (rate == 0 || rate > pulse_wire::kMaxRate)
        return FailedAt(FailureText::CannotPlayAtRate, 0, {std::to_string(rate)});
    frameBytes_ = channels * SampleBytes(*chosen);
    rate_ = rate;
    const auto count = static_cast<std::uint8_t>(channels);
    // Two seconds in the stream's own buffer; playing starts once it is full. The server
    // shares out its requests and its sink's latency; latency adjusted to the buffer would
    // hand the sink half of it, and what a killed server held in its sink is lost beyond what
    // its timing tells.
    const std::uint32_t target = BufferBytes(frameBytes_, rate);
    // Asked for more a quarter of it at a time: a server that would ask for each of its
    // periods (PipeWire's, some 20 ms) wakes the thread a few times a second, not fifty, and
    // a larger share makes PulseAudio's null sink ask more often, not less.
    const auto frame = static_cast<std::uint32_t>(frameBytes_);
    const std::uint32_t share = std::max(target / 4 / frame * frame, frame);
    TagWriter stream = Ask(Command::CreatePlaybackStream, Asked::Stream);
    stream.SampleSpec(*PulseFormat(*chosen), count, rate)
        .ChannelMap(PulseChannelMap(channels, speakers))
        .U32(pulse_wire::kNoIndex)
        .String(settings_.sink)  // the server's default when none was named
        .U32(pulse_wire::kDefaultLength)
        .Bool(false)  // not corked
        .U32(target)
        .U32(pulse_wire::kDefaultLength)  // playing starts once the buffer is full
        .U32(share)
        .U32(0)  // in no group of streams played in step
        .Volume(count, pulse_wire::kFullVolume)
        // Channels remapped and remixed by the server to its sink, in no fixed format, rate
        // or channels, movable, at a fixed rate.
        .Bool(false)
        .Bool(false)
        .Bool(false)
        .Bool(false)
        .Bool(false)
        .Bool(false)
        .Bool(false)
        .Bool(false)  // not muted
        .Bool(false)  // the buffer as asked, not adjusted to a latency
        .Proplist({{"media.name", "Playback"}})
        .Bool(false)  // the volume the server keeps for such streams
        .Bool(false)  // requests as the buffer empties
        .Bool(false)  // muting left as the server keeps it
        .Bool(false)  // a suspended sink wakes for it
        .Bool(false)  // played on a suspended sink once it wakes, not ended
        .Bool(false)  // the volume is not relative to the sink's
        .Bool(false)  // PCM, not passed through
        .U8(0);       // no encoded formats: the samples are as described above
    connection_.Send(stream);
    const Settled settled = Settle([this]() -> std::optional<bool> {
        if (!Healthy()) return false;
        if (channel_) return true;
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
    // The sink that PULSE_SINK or the client's configuration named is not there to play on,
    // which is no fault of the frames.
    if (streamError_ == static_cast<std::uint32_t>(Error::NoEntity)) {
        return FailedAt(FailureText::NoSuchSink, 0, {pulse_wire::ErrorWords(Error::NoEntity)},
                        OutputFailure::Kind::Gone);
    }
    return BrokenAt(FailureText::CannotOpenStream);
}

OutputResult<std::size_t> PulseOutput::Write(const void* frames, std::size_t count) {
    if (!Healthy()) return BrokenAt(FailureText::FailedWhilePlaying);
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(requested_, kLargestPacketBytes));
    const std::size_t taken = std::min(count, room / frameBytes_);
    if (taken == 0) return std::size_t{0};
    // The socket gets the one copy of the frames that reaches the server.
    if (!connection_.SendFrames(*channel_, frames, taken * frameBytes_)) return std::size_t{0};
    if (!Healthy()) return BrokenAt(FailureText::FailedWhilePlaying);
    requested_ -= taken * frameBytes_;
    written_ += taken;
    return taken;
}

void PulseOutput::AskTiming() {
    const TimeSource::Duration now = time_.Now();
    if (!channel_ || !Healthy()) return;
    const bool awaited = std::any_of(pending_.begin(), pending_.end(),
                                     [](const Pending& p) { return p.what == Asked::Timing; });
    if (awaited || (timingAsked_ && now - *timingAsked_ < kTimingEvery && !timingStale_)) return;
    TagWriter asked = Ask(Command::GetPlaybackLatency, Asked::Timing);
    // The server hands back the time it was asked at, which this client does not read.
    asked.U32(*channel_).Timeval(0, 0);
    connection_.Send(asked);
    timingAsked_ = now;
    timingStale_ = false;
}

void PulseOutput::Wait(std::chrono::milliseconds time) {
    AskTiming();
    // Sends what was written before it waits for the server to ask for more.
    Pump();
    const TimeSource::Duration start = time_.Now();
    for (;;) {
        if (woken_.exchange(false) || !Healthy()) return;
        if (requested_ >= frameBytes_ && !connection_.Backlogged()) return;
        const TimeSource::Duration left = time - (time_.Now() - start);
        if (left <= milliseconds(0) || Round(left) <= 0) return;
    }
}

void PulseOutput::Wake() {
    woken_ = true;
    connection_.Wake();
}

std::optional<std::uint64_t> PulseOutput::Unheard() {
    if (!timing_) return std::nullopt;
    std::uint64_t heard = timing_->heard;
    if (timing_->playing) heard += Frames(SinkClock::now() - timing_->at);
    // Never back, and never past what was written.
    heard = std::min(std::max(heard, heardBefore_), written_);
    heardBefore_ = heard;
    return written_ - heard;
}

std::optional<std::uint64_t> PulseOutput::Delay() {
    AskTiming();
    Pump();
    if (!Healthy()) return std::nullopt;
    return Unheard();
}

OutputResult<void> PulseOutput::StartDrain() {
    Pump();
    if (!Healthy()) return BrokenAt(FailureText::CannotPlayOutLastFrames);
    // The server plays out even a stream whose buffer never filled.
    TagWriter drain = Ask(Command::DrainPlaybackStream, Asked::PlayOut);
    drain.U32(*channel_);
    connection_.Send(drain);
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
        // A round that ran only on the timing's answer goes on waiting.
        if (left <= milliseconds(0) || Round(left) <= 0) break;
    }
    if (!Healthy()) return BrokenAt(FailureText::CannotPlayOutLastFrames);
    if (playOut_ == PlayOut::Refused)
        return FailedAt(FailureText::CannotPlayOutLastFrames, playOutError_);
    DrainStatus status;
    status.delay = Unheard();
    if (playOut_ == PlayOut::Done) status.state = DrainState::Drained;
    return status;
}

void PulseOutput::Drop() {
    if (!channel_ || !Healthy()) return;
    TagWriter flush = Ask(Command::FlushPlaybackStream, Asked::Flush);
    flush.U32(*channel_);
    connection_.Send(flush);
    Pump();
}

// A connection to `server`, nothing when it takes none; fails when the lookup of its host's
// name is not answered in time.
OutputResult<std::optional<PulseConnection>> ConnectTo(const ServerAddress& server,
                                                       TimeSource& time, OpenInterrupt& interrupt) {
    if (server.host.empty()) return PulseConnection::ToLocal(server.path);
    OutputResult<AddressList> found = LookUpHost(server.host, server.port, time, interrupt);
    if (found.Failed()) return found.Failure();
    return PulseConnection::ToNetwork(found->get());
}

}  // namespace

OutputResult<std::unique_ptr<SoundOutput>> OpenPulseOutput(OpenInterrupt& interrupt,
                                                           TimeSource& time) {
    PulseClientSettings settings = ReadPulseClientSettings();
    std::optional<PulseConnection> connection;
    for (const ServerAddress& server : PulseServers(settings)) {
        OutputResult<std::optional<PulseConnection>> taken = ConnectTo(server, time, interrupt);
        if (taken.Failed()) {
            return OutputFailure{taken.Failure().kind, Text(FailureText::CannotReachPulseServer) +
                                                           ": " + taken.Failure().words};
        }
        if (*taken) {
            connection.emplace(std::move(**taken));
            break;
        }
    }
    // As PulseAudio's own clients say of a socket that nobody listens on, of one whose
    // backlog is full and of one that is not there: either may take the next.
    if (!connection) {
        return OutputFailure{OutputFailure::Kind::Refused,
                             Text(FailureText::CannotReachPulseServer) + ": " +
                                 pulse_wire::ErrorWords(Error::ConnectionRefused)};
    }
    std::unique_ptr<PulseOutput> output(new (std::nothrow) PulseOutput(
        std::move(*connection), std::move(settings), interrupt, time));
    if (!output) {
        return OutputFailure{OutputFailure::Kind::Failed,
                             Text(FailureText::CannotReachPulseServer) + ": " +
                                 pulse_wire::ErrorWords(Error::Internal)};
    }
    if (OutputResult<void> connected = output->Connect(); connected.Failed()) {
        return connected.Failure();
    }
    return std::unique_ptr<SoundOutput>(std::move(output));
}
