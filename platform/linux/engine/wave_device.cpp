#include "wave_device.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "awake_time.h"
#include "channel_order.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Decoded frames wait here for room in the output; the output's own buffer holds the rest,
// so memory stays the same whatever the length of the file.
constexpr std::size_t kBlockBytes = 128 * 1024;
// How often the output's delay is asked while it takes every frame offered, so that the
// position moves on an output that never makes the thread wait.
constexpr milliseconds kAskEvery{100};
// How long the thread sleeps at most when the output is full (it also wakes when the output
// has room and when it is stopped), and so how often it shows that it is alive.
constexpr milliseconds kLongestWait{1000};
// All that a stopped run gets to come back when its output has stalled: any call into that
// output may hang.
constexpr milliseconds kStalledStopWait{100};

enum class Outcome { Running, Ended, Stopped, Failed };

}  // namespace

// One run of playback: what the streaming thread works with, and what it reports.
struct WaveStream {
    explicit WaveStream(const WaveDeviceLimits& runLimits)
        : limits(runLimits), awake(runLimits.longestGap) {}

    std::unique_ptr<SoundOutput> output;
    std::shared_ptr<WaveDecoder> decoder;
    SampleType type = SampleType::S16;
    ChannelOrder order;  // how the decoded channels move to the output's order
    unsigned channels = 0;
    unsigned rate = 0;
    std::uint64_t startFrame = 0;
    const WaveDeviceLimits limits;
    std::vector<unsigned char> block;

    std::mutex lock;
    std::condition_variable changed;
    bool stopRequested = false;
    bool finished = false;
    Outcome outcome = Outcome::Running;
    std::uint64_t handedOver = 0;  // frames of this run written to the output
    std::uint64_t heard = 0;       // frames of this run played out
    bool decodingDone = false;
    // Both threads look at it, so that it goes on while the streaming thread is caught inside
    // the output.
    AwakeTime awake;
    Clock::duration heartbeat{0};  // when the thread last reported, in awake time
    std::string failure;           // why the run failed, once it has
};

namespace {

// A time limit as a failure gives it: "4 s", "200 ms".
std::string Span(milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

// Ends the run as failed because of `why`.
Outcome Failed(WaveStream& stream, std::string why) {
    std::lock_guard<std::mutex> hold(stream.lock);
    stream.failure = std::move(why);
    return Outcome::Failed;
}

// Ends the run as failed by the output, in its own words when it has them.
Outcome OutputFailed(WaveStream& stream, const char* otherwise) {
    std::string detail = stream.output->FailureDetail();
    return Failed(stream, detail.empty() ? otherwise : std::move(detail));
}

bool StopRequested(WaveStream& stream) {
    std::lock_guard<std::mutex> hold(stream.lock);
    return stream.stopRequested;
}

Clock::duration Awake(WaveStream& stream) {
    std::lock_guard<std::mutex> hold(stream.lock);
    return stream.awake.Look();
}

// Sleeps for `time` unless stopped; true when stopped.
bool PauseUnlessStopped(WaveStream& stream, milliseconds time) {
    std::unique_lock<std::mutex> hold(stream.lock);
    return stream.changed.wait_for(hold, time, [&] { return stream.stopRequested; });
}

// Records how far the run has got: frames written, less those the output still holds when
// `askOutput` (the question costs the output some work, so it is not asked after every write).
// Returns the frames the output holds, 0 when not asked or it cannot tell.
std::uint64_t Publish(WaveStream& stream, std::uint64_t written, bool decodingDone,
                      bool askOutput) {
    long delay = 0;
    bool known = askOutput && stream.output->Delay(delay);
    std::uint64_t queued = known && delay > 0 ? std::min<std::uint64_t>(delay, written) : 0;
    std::lock_guard<std::mutex> hold(stream.lock);
    stream.handedOver = written;
    stream.decodingDone = decodingDone;
    if (known) stream.heard = std::max(stream.heard, written - queued);
    stream.heartbeat = stream.awake.Look();
    return queued;
}

// Ends a run on an output that has stalled, because of `why`. The failure is told at once:
// discarding what the output holds may hang as well, on a sound server that has frozen.
Outcome GiveUp(WaveStream& stream, std::string why) {
    {
        std::lock_guard<std::mutex> hold(stream.lock);
        stream.failure = std::move(why);
        stream.outcome = Outcome::Failed;
    }
    stream.output->Drop();
    return Outcome::Failed;
}

milliseconds FramesToTime(std::uint64_t frames, unsigned rate) {
    return milliseconds(frames * 1000 / rate);
}

// Waits for the output to play out what it holds. It may stand still for a while (a suspended
// sink), but not for as long as the stall limit.
Outcome PlayOut(WaveStream& stream, std::uint64_t written) {
    SoundOutput& output = *stream.output;
    if (!output.StartDrain()) return OutputFailed(stream, "the output cannot play out its frames");
    std::uint64_t remaining = Publish(stream, written, true, true);
    Clock::duration lastPlayed = Awake(stream);
    for (;;) {
        switch (output.Drain()) {
            case SoundOutput::DrainState::Drained:
                Publish(stream, written, true, true);
                return Outcome::Ended;
            case SoundOutput::DrainState::Failed:
                return OutputFailed(stream, "the output failed while playing out its frames");
            case SoundOutput::DrainState::Draining:
                break;
        }
        const std::uint64_t left = Publish(stream, written, true, true);
        if (left < remaining) {
            remaining = left;
            lastPlayed = Awake(stream);
        } else if (Awake(stream) - lastPlayed >= stream.limits.stall) {
            return GiveUp(stream, "the output has played none of its last frames for " +
                                      Span(stream.limits.stall));
        }
        milliseconds pause = std::clamp(FramesToTime(remaining, stream.rate) / 2, milliseconds(5),
                                        milliseconds(200));
        if (PauseUnlessStopped(stream, pause)) {
            output.Drop();
            return Outcome::Stopped;
        }
    }
}

Outcome Stream(WaveStream& stream) {
    SoundOutput& output = *stream.output;
    const std::size_t frameBytes = SampleBytes(stream.type) * stream.channels;
    const std::size_t capacity = stream.block.size() / frameBytes;
    std::uint64_t written = 0;
    std::size_t pending = 0;
    std::size_t offset = 0;
    Clock::duration lastTaken = Awake(stream);
    Clock::time_point lastAsked = Clock::now();
    for (;;) {
        if (StopRequested(stream)) {
            Publish(stream, written, false, true);
            output.Drop();
            return Outcome::Stopped;
        }
        if (pending == 0) {
            pending = stream.decoder->Read(stream.type, stream.block.data(), capacity);
            offset = 0;
            if (pending == 0) break;
            Reorder(stream.order, SampleBytes(stream.type), stream.block.data(), pending);
        }
        long taken = output.Write(stream.block.data() + offset * frameBytes, pending);
        if (taken < 0) return OutputFailed(stream, "the output failed while playing");
        if (taken > 0) {
            std::size_t count = std::min(static_cast<std::size_t>(taken), pending);
            pending -= count;
            offset += count;
            written += count;
            const Clock::time_point now = Clock::now();
            bool ask = now - lastAsked >= kAskEvery;
            if (ask) lastAsked = now;
            Publish(stream, written, false, ask);
            lastTaken = Awake(stream);
            continue;
        }
        if (Awake(stream) - lastTaken >= stream.limits.stall) {
            return GiveUp(stream,
                          "the output has taken no frames for " + Span(stream.limits.stall));
        }
        output.Wait(static_cast<int>(std::min(kLongestWait, stream.limits.stall / 4).count()));
        Publish(stream, written, false, true);
    }
    return PlayOut(stream, written);
}

void RunStream(const std::shared_ptr<WaveStream>& stream) {
    Outcome outcome = Outcome::Failed;
    try {
        outcome = Stream(*stream);
    } catch (...) {
        // Nothing may leave the thread; the run simply fails.
    }
    std::lock_guard<std::mutex> hold(stream->lock);
    stream->outcome = outcome;
    stream->finished = true;
    stream->changed.notify_all();
}

}  // namespace

DeviceError WaveDevice::Open(const char* path, SoundOutputOpener opener,
                             std::unique_ptr<WaveDevice>& device, WaveDeviceLimits limits) {
    std::unique_ptr<WaveDecoder> decoder;
    DeviceError result = WaveDecoder::Open(path, decoder);
    if (result != DeviceError::None) return result;
    device.reset(new WaveDevice(std::move(decoder), std::move(opener), limits));
    return DeviceError::None;
}

WaveDevice::WaveDevice(std::shared_ptr<WaveDecoder> decoder, SoundOutputOpener opener,
                       WaveDeviceLimits limits)
    : decoder_(std::move(decoder)), opener_(std::move(opener)), limits_(limits) {}

WaveDevice::~WaveDevice() {
    Stop();
}

bool WaveDevice::Stuck(WaveStream& stream) const {
    // A thread caught inside the output for good can no longer say so itself: it has not
    // reported for longer than the output may take no frame.
    return stream.outcome == Outcome::Running &&
           stream.awake.Look() - stream.heartbeat > limits_.stall;
}

WaveDevice::Progress WaveDevice::Observe() const {
    Progress progress;
    progress.state = state_;
    progress.position = position_;
    progress.length = knownLength_.value_or(decoder_->ExpectedFrames());
    if (stream_) {
        std::lock_guard<std::mutex> hold(stream_->lock);
        progress.position = stream_->startFrame + stream_->heard;
        const std::uint64_t reached = stream_->startFrame + stream_->handedOver;
        // Once the decoder has run out, the frames handed over are all there are.
        progress.length = stream_->decodingDone ? reached : std::max(progress.length, reached);
        switch (stream_->outcome) {
            case Outcome::Ended:
                progress.state = DeviceState::Ended;
                break;
            case Outcome::Failed:
                progress.state = DeviceState::Failed;
                break;
            case Outcome::Running:
            case Outcome::Stopped:
                progress.state = Stuck(*stream_) ? DeviceState::Failed : DeviceState::Playing;
                break;
        }
    }
    if (progress.state == DeviceState::Ended) {
        progress.position = progress.length;
    } else {
        // The position reaches the length only once the last frame has been played out.
        progress.position =
            progress.length > 0 ? std::min(progress.position, progress.length - 1) : 0;
    }
    return progress;
}

void WaveDevice::Collect() {
    if (!stream_) return;
    Progress progress = Observe();
    position_ = progress.position;
    {
        std::lock_guard<std::mutex> hold(stream_->lock);
        if (stream_->decodingDone) knownLength_ = progress.length;
    }
    failure_ = FailureDetail();
    // A run that was stopped leaves the device idle where it stopped.
    state_ = progress.state == DeviceState::Playing ? DeviceState::Idle : progress.state;
    if (thread_.joinable()) thread_.join();
    stream_.reset();
}

DeviceError WaveDevice::Play() {
    if (state_ == DeviceState::Abandoned) return DeviceError::OutputFailed;
    if (stream_) {
        std::lock_guard<std::mutex> hold(stream_->lock);
        if (!stream_->finished) return DeviceError::None;
    }
    Collect();
    if (state_ == DeviceState::Ended) return DeviceError::None;
    if (!decoder_->SeekTo(position_)) {
        return Fail(DeviceError::OutputFailed,
                    "the file cannot be read again from frame " + std::to_string(position_));
    }

    const PlayableFormat& format = decoder_->Format();
    std::string failure;
    std::unique_ptr<SoundOutput> output = opener_(outputName_, failure);
    if (!output) return Fail(DeviceError::OutputUnavailable, std::move(failure));
    std::optional<SoundOutput::Form> form =
        output->Configure(format.sampleType, format.channels, format.rate, format.speakers);
    if (!form) return Fail(DeviceError::OutputUnsuitable, output->FailureDetail());

    auto stream = std::make_shared<WaveStream>(limits_);
    stream->output = std::move(output);
    stream->decoder = decoder_;
    stream->type = form->type;
    stream->order = OrderFor(format.speakers, form->order);
    stream->channels = format.channels;
    stream->rate = format.rate;
    stream->startFrame = position_;
    const std::size_t frameBytes = SampleBytes(form->type) * format.channels;
    stream->block.resize(std::max<std::size_t>(1, kBlockBytes / frameBytes) * frameBytes);
    stream->heartbeat = stream->awake.Look();
    thread_ = std::thread([stream] { RunStream(stream); });
    stream_ = std::move(stream);
    state_ = DeviceState::Playing;
    return DeviceError::None;
}

void WaveDevice::Stop() {
    if (!stream_) return;
    {
        std::lock_guard<std::mutex> hold(stream_->lock);
        stream_->stopRequested = true;
    }
    stream_->changed.notify_all();
    stream_->output->Wake();
    bool finished = false;
    {
        std::unique_lock<std::mutex> hold(stream_->lock);
        // A thread that gave up on a stalled output, or is stuck inside it, is not waited for
        // again.
        const bool stalled = stream_->outcome == Outcome::Failed || Stuck(*stream_);
        milliseconds wait = stalled ? kStalledStopWait : limits_.stopWait;
        finished = stream_->changed.wait_for(hold, wait, [&] { return stream_->finished; });
    }
    if (finished) {
        Collect();
        return;
    }
    // Caught inside the output: the thread keeps its run alive, and this device gives up.
    position_ = Observe().position;
    failure_ = FailureDetail();
    if (failure_.empty()) failure_ = "the output has not answered since playback was stopped";
    state_ = DeviceState::Abandoned;
    thread_.detach();
    stream_.reset();
}

DeviceError WaveDevice::Fail(DeviceError error, std::string why) {
    failure_ = std::move(why);
    return error;
}

std::string WaveDevice::FailureDetail() const {
    if (!stream_) return failure_;
    std::lock_guard<std::mutex> hold(stream_->lock);
    if (!stream_->failure.empty()) return stream_->failure;
    if (Stuck(*stream_)) return "the output has not answered for " + Span(limits_.stall);
    return failure_;
}

DeviceError WaveDevice::SeekToStart() {
    Stop();
    if (state_ == DeviceState::Abandoned) return DeviceError::OutputFailed;
    position_ = 0;
    state_ = DeviceState::Idle;
    return DeviceError::None;
}

DeviceError WaveDevice::Answer(std::uint64_t Progress::*item, std::uint64_t& frames) const {
    Progress progress = Observe();
    if (progress.state == DeviceState::Failed || progress.state == DeviceState::Abandoned) {
        return DeviceError::OutputFailed;
    }
    frames = progress.*item;
    return DeviceError::None;
}

DeviceError WaveDevice::Length(std::uint64_t& frames) const {
    return Answer(&Progress::length, frames);
}

DeviceError WaveDevice::Position(std::uint64_t& frames) const {
    return Answer(&Progress::position, frames);
}
