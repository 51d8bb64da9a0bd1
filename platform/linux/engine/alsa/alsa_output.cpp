#include "alsa_output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "alsa_channel_map.h"
#include "alsa_configuration.h"
#include "alsa_library.h"
#include "alsa_open.h"
#include "failure_text.h"
#include "output_buffer.h"
#include "sample_conversion.h"

namespace {

// The output's buffer (output_buffer.h), in two periods; the position is the frames written
// less the device's own delay.
unsigned BufferMicroseconds(SampleType type, unsigned channels, unsigned rate) {
    const std::uint64_t bytesPerSecond =
        std::max<std::uint64_t>(1, std::uint64_t{rate} * channels * SampleBytes(type));
    return static_cast<unsigned>(
        std::min(kOutputBufferMicroseconds, kLargestOutputBufferBytes * 1000000 / bytesPerSecond));
}

snd_pcm_format_t AlsaFormat(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return SND_PCM_FORMAT_U8;
        case SampleType::S16:
            return SND_PCM_FORMAT_S16_LE;
        case SampleType::S24Packed:
            return SND_PCM_FORMAT_S24_3LE;
        case SampleType::S32:
            return SND_PCM_FORMAT_S32_LE;
        case SampleType::Float32:
            return SND_PCM_FORMAT_FLOAT_LE;
        case SampleType::Float64:
            return SND_PCM_FORMAT_FLOAT64_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

struct HwParamsDeleter {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_hw_params_t* params) const { alsa->pcm_hw_params_free(params); }
};
struct SwParamsDeleter {
    const AlsaLibrary* alsa;
    void operator()(snd_pcm_sw_params_t* params) const { alsa->pcm_sw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter>;

// `what` went wrong, then ALSA's own words for `error` when it gives one (a negative code).
std::string WithAlsaReason(const AlsaLibrary& alsa, const std::string& what, int error = 0) {
    return error < 0 ? what + ": " + alsa.strerror(error) : what;
}

std::string DeviceName(const std::string& name) {
    return Text(FailureText::AlsaDevice, {name});
}

// 0 when a device just prepared again can tell where it stands, or else the error that it
// still gives. PipeWire's own plugin, once its server has gone away, prepares again without
// complaint and then fails its next look at the position with an underrun: without this, its
// writes would go round that underrun as fast as they can until the stall limit.
int FailureOncePrepared(const AlsaLibrary& alsa, snd_pcm_t* pcm) {
    snd_pcm_sframes_t avail = alsa.pcm_avail_update(pcm);
    return avail < 0 ? static_cast<int>(avail) : 0;
}

// What a sound server said when it refused the sink that the stream was pointed at, in its own
// words, as ALSA's pulse plugin gives them; nothing when it said no such thing. The plugin
// answers only "Input/output error" for any stream that it cannot create.
std::optional<std::string> NoSuchSink(const std::vector<AlsaMessage>& said) {
    static const std::string kCannotCreate = "PulseAudio: Unable to create stream: ";
    // libpulse's words for PA_ERR_NOENTITY; the program sets no locale, so they stay these.
    static const std::string kNoEntity = "No such entity";
    for (const AlsaMessage& message : said) {
        if (message.text.compare(0, kCannotCreate.size(), kCannotCreate) != 0) continue;
        std::string words = message.text.substr(kCannotCreate.size());
        while (!words.empty() && (words.back() == '\n' || words.back() == ' '))
            words.pop_back();
        if (words == kNoEntity) return words;
    }
    return std::nullopt;
}

// Whether a drain that answered an underrun left frames unplayed. A device that ran dry before
// the drain has played them all; PipeWire's own plugin waits for its play-out even on a
// non-blocking device, and answers an underrun when its server goes away meanwhile, still
// draining.
bool PlayOutBrokenOff(const AlsaLibrary& alsa, snd_pcm_t* pcm) {
    return alsa.pcm_state(pcm) == SND_PCM_STATE_DRAINING;
}

class AlsaOutput final : public SoundOutput {
  public:
    AlsaOutput(const AlsaLibrary& alsa, snd_pcm_t* pcm, int wakeFd, std::string device) noexcept
        : alsa_(alsa), pcm_(pcm), wakeFd_(wakeFd), device_(std::move(device)) {}
    ~AlsaOutput() override {
        alsa_.pcm_close(pcm_);
        ::close(wakeFd_);
    }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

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
    // The steps of Configure, in order; each one that fails keeps why and returns nothing or
    // false.
    HwParams OfferInterleavedFrames();
    std::optional<SampleType> ChooseSampleType(snd_pcm_hw_params_t* hw, SampleType type);
    std::optional<SpeakerPlan> ChooseChannels(snd_pcm_hw_params_t* hw, ChannelMaps& maps,
                                              unsigned channels, const SpeakerLayout& speakers);
    bool SetRate(snd_pcm_hw_params_t* hw, unsigned rate);
    bool SetBuffer(snd_pcm_hw_params_t* hw, SampleType type, std::size_t channels, unsigned rate);
    bool StartOnceBufferIsFull(snd_pcm_hw_params_t* hw);
    bool WatchDescriptors();

    // 0 once the device can take frames again after `error`; otherwise the error that stays.
    int Recover(int error);
    // Whether `error`, one that stays, says that the device has gone away.
    bool GoneAway(int error) const;
    // The device failed at `what` with `error`, one that stays: gone, or failed for good.
    OutputFailure FailedAt(FailureText what, int error,
                           std::initializer_list<std::string> parts = {}) const {
        return {GoneAway(error) ? OutputFailure::Kind::Gone : OutputFailure::Kind::Failed,
                WithAlsaReason(alsa_, device_ + " " + Text(what, parts), error)};
    }
    // Keeps why a step of Configure failed at `what`.
    bool Refuse(FailureText what, int error = 0, std::initializer_list<std::string> parts = {}) {
        setupFailure_ = WithAlsaReason(alsa_, device_ + " " + Text(what, parts), error);
        return false;
    }
    OutputFailure SetupFailure() const { return {setupKind_, setupFailure_}; }

    // Every call but Wake comes from the device's streaming thread (see SoundOutput), so ALSA's
    // calls on one device are never made at once and need no lock; Wake only writes wakeFd_.
    const AlsaLibrary& alsa_;
    snd_pcm_t* pcm_;
    int wakeFd_;
    std::vector<pollfd> pollFds_;  // the device's descriptors, then wakeFd_
    std::string device_;           // its name, as its failures give it
    std::string setupFailure_;     // why Configure failed
    // Failed, or Gone for a sink that is not there to set the stream up on.
    OutputFailure::Kind setupKind_ = OutputFailure::Kind::Failed;
};

OutputResult<SoundOutput::Form> AlsaOutput::Configure(SampleType type, unsigned channels,
                                                      unsigned rate,
                                                      const SpeakerLayout& speakers) {
    HwParams hw = OfferInterleavedFrames();
    if (!hw) return SetupFailure();
    std::optional<SampleType> chosen = ChooseSampleType(hw.get(), type);
    if (!chosen) return SetupFailure();
    std::unique_ptr<ChannelMaps> maps = AlsaChannelMaps(alsa_, pcm_);
    std::optional<SpeakerPlan> plan = ChooseChannels(hw.get(), *maps, channels, speakers);
    if (!plan || !SetRate(hw.get(), rate) || !SetBuffer(hw.get(), *chosen, plan->channels, rate))
        return SetupFailure();
    // A device takes a channel map only once its hardware parameters are set.
    SpeakerLayout order = PlaceSpeakers(*maps, *plan);
    if (!StartOnceBufferIsFull(hw.get()) || !WatchDescriptors()) return SetupFailure();
    return Form{*chosen, order};
}

HwParams AlsaOutput::OfferInterleavedFrames() {
    snd_pcm_hw_params_t* raw = nullptr;
    int result = alsa_.pcm_hw_params_malloc(&raw);
    if (result < 0) {
        Refuse(FailureText::HasNoRoomForParameters, result);
        return nullptr;
    }
    HwParams hw(raw, HwParamsDeleter{&alsa_});
    result = alsa_.pcm_hw_params_any(pcm_, hw.get());
    if (result < 0) {
        Refuse(FailureText::OffersNoParameters, result);
        return nullptr;
    }
    result = alsa_.pcm_hw_params_set_access(pcm_, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    if (result < 0) {
        Refuse(FailureText::TakesNoInterleavedFrames, result);
        return nullptr;
    }
    return hw;
}

// The first type that carries the frames at their true values, or else loses least of them.
std::optional<SampleType> AlsaOutput::ChooseSampleType(snd_pcm_hw_params_t* hw, SampleType type) {
    for (SampleType candidate : CarryingTypes(type)) {
        if (alsa_.pcm_hw_params_test_format(pcm_, hw, AlsaFormat(candidate)) != 0) continue;
        int result = alsa_.pcm_hw_params_set_format(pcm_, hw, AlsaFormat(candidate));
        if (result < 0) {
            Refuse(FailureText::RefusesSampleType, result);
            return std::nullopt;
        }
        return candidate;
    }
    Refuse(FailureText::TakesNoCarryingSampleType);
    return std::nullopt;
}

// The layout that the device is opened with, among the channel counts it takes.
std::optional<SpeakerPlan> AlsaOutput::ChooseChannels(snd_pcm_hw_params_t* hw, ChannelMaps& maps,
                                                      unsigned channels,
                                                      const SpeakerLayout& speakers) {
    SpeakerPlan plan = PlanSpeakers(maps, channels, speakers, [&](std::size_t count) {
        return alsa_.pcm_hw_params_test_channels(pcm_, hw, static_cast<unsigned>(count)) == 0;
    });
    const auto count = static_cast<unsigned>(plan.channels);
    int result = alsa_.pcm_hw_params_set_channels(pcm_, hw, count);
    if (result < 0) {
        Refuse(FailureText::CannotTakeChannels, result, {std::to_string(count)});
        return std::nullopt;
    }
    return plan;
}

// The file's rate exactly: on any other the frames would play at the wrong speed.
bool AlsaOutput::SetRate(snd_pcm_hw_params_t* hw, unsigned rate) {
    int result = alsa_.pcm_hw_params_set_rate(pcm_, hw, rate, 0);
    if (result < 0) return Refuse(FailureText::CannotPlayAtRate, result, {std::to_string(rate)});
    return true;
}

// Sets the hardware parameters, the buffer and period near those wanted: a device that cannot
// buffer this much plays with what it can.
bool AlsaOutput::SetBuffer(snd_pcm_hw_params_t* hw, SampleType type, std::size_t channels,
                           unsigned rate) {
    unsigned bufferTime = BufferMicroseconds(type, static_cast<unsigned>(channels), rate);
    alsa_.pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferTime, nullptr);
    unsigned periodTime = bufferTime / 2;
    alsa_.pcm_hw_params_set_period_time_near(pcm_, hw, &periodTime, nullptr);
    AlsaMessages messages(alsa_);
    int result = alsa_.pcm_hw_params(pcm_, hw);
    if (result < 0) {
        if (std::optional<std::string> words = NoSuchSink(messages.Said())) {
            setupKind_ = OutputFailure::Kind::Gone;
            return Refuse(FailureText::NoSuchSink, 0, {*words});
        }
        return Refuse(FailureText::CannotBeSetUp, result);
    }
    return true;
}

// Playing starts once the buffer is full, so the first frames are not followed by an underrun.
bool AlsaOutput::StartOnceBufferIsFull(snd_pcm_hw_params_t* hw) {
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    alsa_.pcm_hw_params_get_buffer_size(hw, &bufferSize);
    alsa_.pcm_hw_params_get_period_size(hw, &periodSize, nullptr);

    snd_pcm_sw_params_t* raw = nullptr;
    int result = alsa_.pcm_sw_params_malloc(&raw);
    if (result < 0) return Refuse(FailureText::HasNoRoomForParameters, result);
    std::unique_ptr<snd_pcm_sw_params_t, SwParamsDeleter> sw(raw, SwParamsDeleter{&alsa_});
    if ((result = alsa_.pcm_sw_params_current(pcm_, sw.get())) < 0 ||
        (result = alsa_.pcm_sw_params_set_start_threshold(pcm_, sw.get(), bufferSize)) < 0 ||
        (result = alsa_.pcm_sw_params_set_avail_min(pcm_, sw.get(), periodSize)) < 0 ||
        (result = alsa_.pcm_sw_params(pcm_, sw.get())) < 0) {
        return Refuse(FailureText::CannotStartOnceFull, result);
    }
    return true;
}

// The device's descriptors, and after them the one that Wake writes to.
bool AlsaOutput::WatchDescriptors() {
    int count = alsa_.pcm_poll_descriptors_count(pcm_);
    if (count < 0) return Refuse(FailureText::GivesNothingToWaitOn, count);
    pollFds_.assign(static_cast<std::size_t>(count) + 1, pollfd{});
    if (alsa_.pcm_poll_descriptors(pcm_, pollFds_.data(), static_cast<unsigned>(count)) != count) {
        return Refuse(FailureText::GivesNothingToWaitOn);
    }
    pollFds_.back() = pollfd{wakeFd_, POLLIN, 0};
    return true;
}

OutputResult<std::size_t> AlsaOutput::Write(const void* frames, std::size_t count) {
    snd_pcm_sframes_t written = alsa_.pcm_writei(pcm_, frames, count);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (written == -EAGAIN) return std::size_t{0};
    int stays = Recover(static_cast<int>(written));
    if (stays == 0) return std::size_t{0};
    return FailedAt(FailureText::FailedWhilePlaying, stays);
}

bool AlsaOutput::GoneAway(int error) const {
    if (alsa_.pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) return true;
    switch (error) {
        case -ENODEV:    // a card that was unplugged
        case -EBADFD:    // a device that is no longer there to set up
        case -ENOTCONN:  // a sound server's connection that has closed
        case -ECONNRESET:
        case -ESHUTDOWN:
            return true;
        case -EIO:
        case -EPIPE:  // an underrun that stays (FailureOncePrepared, PlayOutBrokenOff)
            // ALSA's plugins that speak to a sound server (PulseAudio's, PipeWire's) answer
            // only these once the server has gone away; a file or a card says more.
            return alsa_.pcm_type(pcm_) == SND_PCM_TYPE_IOPLUG ||
                   alsa_.pcm_type(pcm_) == SND_PCM_TYPE_EXTPLUG;
        default:
            return false;
    }
}

int AlsaOutput::Recover(int error) {
    if (error == -ESTRPIPE) {
        // Still suspended: try again on the next round, where the stall limit applies.
        int resumed = alsa_.pcm_resume(pcm_);
        if (resumed == -EAGAIN || resumed == 0) return 0;
        return alsa_.pcm_prepare(pcm_);
    }
    // An underrun; any other error (the device is gone, the server was killed) stays.
    int recovered = alsa_.pcm_recover(pcm_, error, 1);
    return recovered < 0 ? recovered : FailureOncePrepared(alsa_, pcm_);
}

void AlsaOutput::Wait(std::chrono::milliseconds time) {
    if (pollFds_.empty()) return;
    int ready = ::poll(pollFds_.data(), pollFds_.size(), static_cast<int>(time.count()));
    if (ready <= 0) return;
    if (pollFds_.back().revents & POLLIN) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
        static_cast<void>(ignored);
    }
    // Plugins clear their own wake-up here; without it their descriptor stays ready.
    unsigned short events = 0;
    alsa_.pcm_poll_descriptors_revents(pcm_, pollFds_.data(),
                                       static_cast<unsigned>(pollFds_.size() - 1), &events);
}

void AlsaOutput::Wake() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    static_cast<void>(ignored);
}

std::optional<std::uint64_t> AlsaOutput::Delay() {
    snd_pcm_sframes_t delay = 0;
    if (alsa_.pcm_delay(pcm_, &delay) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
}

OutputResult<void> AlsaOutput::StartDrain() {
    // The device is non-blocking, so ALSA's own devices return at once and the play-out is
    // watched with a deadline. The pulse and PipeWire plugins wait here until the last frame
    // is played (at most the buffer, 2 s), and a server that goes away meanwhile shows as a
    // broken pipe.
    int result = alsa_.pcm_drain(pcm_);
    if (result == 0 || result == -EAGAIN || (result == -EPIPE && !PlayOutBrokenOff(alsa_, pcm_)))
        return {};
    return FailedAt(FailureText::CannotPlayOutLastFrames, result);
}

OutputResult<SoundOutput::DrainStatus> AlsaOutput::Drain() {
    // One look at the room and the delay; plugins move on from draining only when their
    // position is brought up to date, as this does.
    snd_pcm_sframes_t room = 0;
    snd_pcm_sframes_t delay = 0;
    DrainStatus status;
    if (alsa_.pcm_avail_delay(pcm_, &room, &delay) == 0) {
        status.delay = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
    }
    snd_pcm_state_t state = alsa_.pcm_state(pcm_);
    switch (state) {
        case SND_PCM_STATE_DRAINING:
        case SND_PCM_STATE_RUNNING:
            status.state = DrainState::Draining;
            break;
        case SND_PCM_STATE_SETUP:
        case SND_PCM_STATE_PREPARED:
        case SND_PCM_STATE_XRUN:  // ran dry: everything was played
            status.state = DrainState::Drained;
            break;
        default:
            return FailedAt(FailureText::StoppedPlayingOutInState, 0,
                            {alsa_.pcm_state_name(state)});
    }
    return status;
}

void AlsaOutput::Drop() {
    alsa_.pcm_drop(pcm_);
}

}  // namespace

OutputResult<std::unique_ptr<SoundOutput>> OpenAlsaOutput(const std::string& name,
                                                          OpenInterrupt& interrupt,
                                                          TimeSource& time) {
    const std::string cannotOpen = Text(FailureText::CannotOpenAlsaDevice, {name});
    std::string unloaded;
    const AlsaLibrary* library = LoadAlsaLibrary(unloaded);
    if (library == nullptr) {
        return OutputFailure{
            OutputFailure::Kind::Failed,
            cannotOpen + ": " + Text(FailureText::CannotLoadAlsaLibrary) + ": " + unloaded};
    }
    const AlsaLibrary& alsa = *library;
    SilenceAlsa(alsa);
    std::string device = DeviceName(name);
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return OutputFailure{OutputFailure::Kind::Failed, WithAlsaReason(alsa, cannotOpen, -errno)};
    OutputResult<snd_pcm_t*> pcm = OpenWithDeadline(alsa, name, time, interrupt);
    if (pcm.Failed()) {
        ::close(wakeFd);
        return OutputFailure{pcm.Failure().kind, cannotOpen + ": " + pcm.Failure().words};
    }
    std::unique_ptr<SoundOutput> output(new (std::nothrow)
                                            AlsaOutput(alsa, *pcm, wakeFd, std::move(device)));
    if (!output) {
        alsa.pcm_close(*pcm);
        ::close(wakeFd);
        return OutputFailure{OutputFailure::Kind::Failed,
                             WithAlsaReason(alsa, cannotOpen, -ENOMEM)};
    }
    return {std::move(output)};
}

void ReleaseAlsa() {
    ReleaseAlsaConfiguration();
}
