#include "recording_output.h"

#include <algorithm>
#include <thread>

#include "sample_conversion.h"

namespace wavetest {
namespace {

class RecordingOutput final : public SoundOutput {
  public:
    explicit RecordingOutput(std::shared_ptr<Recording> recording)
        : recording_(std::move(recording)) {}

    std::optional<Form> Configure(SampleType type, unsigned channels, unsigned rate,
                                  const SpeakerLayout& speakers) override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        const std::vector<SampleType>& refused = recording_->refused;
        for (SampleType candidate : CarryingTypes(type)) {
            if (std::find(refused.begin(), refused.end(), candidate) == refused.end()) {
                recording_->type = candidate;
                recording_->channels = channels;
                recording_->rate = rate;
                recording_->speakers = speakers;
                return Form{candidate, recording_->order};
            }
        }
        return std::nullopt;
    }

    long Write(const void* frames, std::size_t count) override {
        milliseconds pause{0};
        {
            std::lock_guard<std::mutex> hold(recording_->lock);
            pause = recording_->writePause;
        }
        std::this_thread::sleep_for(pause);
        std::unique_lock<std::mutex> hold(recording_->lock);
        Recording& r = *recording_;
        ++r.calls;
        r.changed.wait(hold, [&] { return !r.blockWrites; });
        ++r.writes;
        if (r.stalled) return 0;
        std::size_t frameBytes = SampleBytes(*r.type) * r.channels;
        std::size_t taken = r.frames.size() / frameBytes;
        if (taken >= r.failAfter) return -1;
        if (taken >= r.goneAfter) {
            r.goneAfter = SIZE_MAX;
            gone_ = true;
            return -1;
        }
        if (taken >= r.pauseAfter && !r.pausedAt) {
            r.pausedAt = r.time->Now();
            if (r.pauseInside) {
                while (r.time->Now() < *r.pausedAt + r.pauseFor) {
                    hold.unlock();
                    std::this_thread::sleep_for(milliseconds(1));
                    hold.lock();
                }
            }
        }
        if (r.pausedAt && r.time->Now() < *r.pausedAt + r.pauseFor) return 0;
        std::size_t now =
            std::min({count, r.takePerWrite, r.failAfter - taken, r.goneAfter - taken});
        const auto* bytes = static_cast<const std::uint8_t*>(frames);
        r.frames.insert(r.frames.end(), bytes, bytes + now * frameBytes);
        if (r.holdAll) r.held += static_cast<long>(now);
        return static_cast<long>(now);
    }

    void Wait(int) override { std::this_thread::sleep_for(milliseconds(1)); }
    void Wake() override {}

    bool Delay(long& frames) override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        frames = recording_->held;
        ++recording_->delays;
        ++recording_->calls;
        return true;
    }

    bool StartDrain() override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        recording_->drainStarted = true;
        recording_->drainStartedAt = recording_->time->Now();
        return true;
    }

    DrainState Drain() override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        ++recording_->calls;
        if (!recording_->releaseDrain) return DrainState::Draining;
        if (recording_->time->Now() < *recording_->drainStartedAt + recording_->drainPause) {
            return DrainState::Draining;
        }
        recording_->held = 0;
        return DrainState::Drained;
    }

    void Drop() override {
        std::unique_lock<std::mutex> hold(recording_->lock);
        Recording& r = *recording_;
        r.dropping = true;
        r.changed.wait(hold, [&] { return !r.blockDrop; });
        recording_->dropped = true;
        recording_->held = 0;
    }

    std::string FailureDetail() const override {
        std::lock_guard<std::mutex> hold(recording_->lock);
        return recording_->failureDetail;
    }
    bool Gone() const override { return gone_; }

  private:
    std::shared_ptr<Recording> recording_;
    bool gone_ = false;
};

}  // namespace

SoundOutputOpener RecordingOpener(std::shared_ptr<Recording> recording) {
    return [recording](const std::string& name, std::string& why) -> std::unique_ptr<SoundOutput> {
        bool opens = false;
        {
            std::lock_guard<std::mutex> hold(recording->lock);
            recording->name = name;
            const bool refused = recording->opens > 0 && recording->refusedOpens > 0;
            if (refused) --recording->refusedOpens;
            opens = recording->opensAtAll && !refused;
            if (!opens) why = recording->failureDetail;
            if (opens) ++recording->opens;
        }
        if (!opens) return nullptr;
        return std::make_unique<RecordingOutput>(recording);
    };
}

}  // namespace wavetest
