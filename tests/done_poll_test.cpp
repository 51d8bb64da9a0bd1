// The program's own wait for the end of playback: "Done" comes within one of its looks at the
// progress after the last frame is heard. The program's main runs here whole, over the Linux
// layer, on one time source that moves only when the program sleeps between its looks; its
// devices play into an output paced by the same time, which tells when its last frame was
// heard. Each sleep returns once the device's thread has caught up with the time, so the
// figures of the next look are exact, however busy the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mci.h"
#include "mci_interpreter_factory.h"
#include "process_time.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

// app/main.cpp, built into this test under this name.
int WaveplayerMain(int argc, char** argv);

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// Long enough for any thread to get its turn; reached only when a case fails.
constexpr milliseconds kRealGuard{5000};

// A fake time whose waits tell whether the thread in them has seen its latest move and waits
// on: then that thread does nothing more until the time moves again.
class SteppedTime final : public TimeSource {
  public:
    Duration Now() override { return fake_.Now(); }
    Duration Awake() override { return fake_.Awake(); }
    bool WaitFor(std::condition_variable_any& changed, Mutex& mutex, Duration time,
                 const std::function<bool()>& done) override REQUIRES(mutex) {
        const Duration until = Now() + time;
        const bool result = fake_.WaitFor(changed, mutex, time, [&] {
            const bool over = done();
            if (!over && Now() < until) {
                std::lock_guard<std::mutex> hold(lock_);
                parkedAt_ = moves_;
            }
            return over;
        });
        std::lock_guard<std::mutex> hold(lock_);
        parkedAt_ = -1;
        return result;
    }
    // Returns once the device's thread has caught up with the time it moved to.
    void Sleep(Duration time) override;

    // Whether a thread waits on this time having seen its latest move.
    bool Parked() {
        std::lock_guard<std::mutex> hold(lock_);
        return parkedAt_ == moves_;
    }

  private:
    FakeTime fake_;
    std::mutex lock_;
    long long moves_ = 0;
    long long parkedAt_ = -1;
};

// An output that plays its frames at their rate on the time source, from once its buffer is
// full or it is asked to play out, as ALSA's devices start, and remembers when the last frame
// it was given was heard.
struct Pace {
    TimeSource* time = nullptr;
    std::mutex lock;
    unsigned rate = 0;
    std::uint64_t buffer = 0;  // frames it holds: two seconds
    std::uint64_t written = 0;
    std::optional<TimeSource::Duration> startedAt;
    bool closed = false;

    std::uint64_t HeardBy(TimeSource::Duration now) {
        if (!startedAt || now <= *startedAt) return 0;
        return std::min(written,
                        static_cast<std::uint64_t>((now - *startedAt).count()) * rate / 1000);
    }
    TimeSource::Duration LastHeardAt() { return *startedAt + milliseconds(written * 1000 / rate); }
};

class PacedOutput final : public SoundOutput {
  public:
    explicit PacedOutput(std::shared_ptr<Pace> pace) : pace_(std::move(pace)) {}
    ~PacedOutput() override {
        std::lock_guard<std::mutex> hold(pace_->lock);
        pace_->closed = true;
    }

    OutputResult<Form> Configure(SampleType type, unsigned, unsigned rate,
                                 const SpeakerLayout&) override {
        std::lock_guard<std::mutex> hold(pace_->lock);
        pace_->rate = rate;
        pace_->buffer = 2 * rate;
        return Form{type, {}};
    }
    OutputResult<std::size_t> Write(const void*, std::size_t count) override {
        std::lock_guard<std::mutex> hold(pace_->lock);
        const std::uint64_t held = pace_->written - pace_->HeardBy(pace_->time->Now());
        const std::uint64_t taken = std::min<std::uint64_t>(count, pace_->buffer - held);
        pace_->written += taken;
        if (!pace_->startedAt &&
            pace_->written - pace_->HeardBy(pace_->time->Now()) >= pace_->buffer)
            pace_->startedAt = pace_->time->Now();
        return static_cast<std::size_t>(taken);
    }
    // On the time source: until the time has moved this long, or a wake-up.
    void Wait(milliseconds time) override {
        MutexLock hold(waitLock_);
        pace_->time->WaitFor(woken_, waitLock_, time,
                             [this]() REQUIRES(waitLock_) { return wake_; });
        wake_ = false;
    }
    void Wake() override {
        {
            MutexLock hold(waitLock_);
            wake_ = true;
        }
        woken_.notify_all();
    }
    std::optional<std::uint64_t> Delay() override {
        std::lock_guard<std::mutex> hold(pace_->lock);
        return pace_->written - pace_->HeardBy(pace_->time->Now());
    }
    OutputResult<void> StartDrain() override {
        std::lock_guard<std::mutex> hold(pace_->lock);
        if (!pace_->startedAt) pace_->startedAt = pace_->time->Now();
        return {};
    }
    OutputResult<DrainStatus> Drain() override {
        std::lock_guard<std::mutex> hold(pace_->lock);
        const std::uint64_t heard = pace_->HeardBy(pace_->time->Now());
        return DrainStatus{heard == pace_->written ? DrainState::Drained : DrainState::Draining,
                           pace_->written - heard};
    }
    void Drop() override {}

  private:
    std::shared_ptr<Pace> pace_;
    Mutex waitLock_;
    std::condition_variable_any woken_;
    bool wake_ GUARDED_BY(waitLock_) = false;
};

SteppedTime steppedTime;
std::shared_ptr<Pace> pace;

// The face on the test's time, its devices playing into the output paced for the case that runs.
bool FaceOnTheSteppedTime() {
    static const bool set =
        SetProcessTime(steppedTime) && SetMciInterpreterFactory([](TimeSource& time) {
            return std::make_unique<MciInterpreter>(
                [](const std::string&,
                   OpenInterrupt&) -> OutputResult<std::unique_ptr<SoundOutput>> {
                    return std::unique_ptr<SoundOutput>(std::make_unique<PacedOutput>(pace));
                },
                WaveDeviceLimits{}, time);
        });
    return set;
}

// The device's answer to a status question, in frames; -1 when it fails.
long long Status(const char* item) {
    char reply[64] = "";
    const std::string command = std::string("status myplayer ") + item;
    if (mciSendStringA(command.c_str(), reply, sizeof reply, nullptr) != 0) return -1;
    return std::atoll(reply);
}

// Returns once the device's thread has done all it does at this time: it waits on the time,
// or its run has ended and the device says so.
void UntilTheDeviceHasCaughtUp() {
    const auto deadline = std::chrono::steady_clock::now() + kRealGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (steppedTime.Parked()) return;
        bool closed = false;
        {
            std::lock_guard<std::mutex> hold(pace->lock);
            closed = pace->closed;
        }
        if (closed && Status("position") == Status("length")) return;
        std::this_thread::sleep_for(milliseconds(1));
    }
    ADD_FAILURE() << "the device's thread did not catch up with the time";
}

void SteppedTime::Sleep(Duration time) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++moves_;
    }
    fake_.Advance(time);
    UntilTheDeviceHasCaughtUp();
}

struct DoneCase {
    const char* name;
    std::uint32_t frames;  // of 44.1 kHz 16-bit stereo
};

void PrintTo(const DoneCase& c, std::ostream* out) {
    *out << c.name;
}

// The program looks twice a second; neither file ends on a look, and with looks five seconds
// apart neither would end within one.
const DoneCase kDoneCases[] = {
    {"WithinTheOutputsBuffer", 52920},  // 1.2 s
    {"LongerThanTheBuffer", 163170},    // 3.7 s
};

constexpr milliseconds kPoll{500};

class DonePollTest : public testing::TestWithParam<DoneCase> {};

TEST_P(DonePollTest, DoneComesWithinOneLookOfTheLastFrameHeard) {
    ASSERT_TRUE(FaceOnTheSteppedTime());
    pace = std::make_shared<Pace>();
    pace->time = &steppedTime;
    TempDir dir;
    std::string path = dir.Write("paced.wav", PcmWave({}, GetParam().frames));
    char program[] = "waveplayer";
    char* argv[] = {program, path.data(), nullptr};

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = WaveplayerMain(2, argv);
    const TimeSource::Duration doneAt = steppedTime.Now();
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    // The program never closes its device; the next case opens it again under the same alias.
    EXPECT_EQ(mciSendStringA("close myplayer", nullptr, 0, nullptr), 0u);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    EXPECT_NE(output.find("Waiting for end of file..Done\n"), std::string::npos) << output;
    std::lock_guard<std::mutex> hold(pace->lock);
    ASSERT_TRUE(pace->startedAt.has_value()) << "nothing was played";
    EXPECT_EQ(pace->written, GetParam().frames);
    const TimeSource::Duration lastHeardAt = pace->LastHeardAt();
    EXPECT_GE(doneAt, lastHeardAt) << "Done before the last frame was heard";
    EXPECT_LT(doneAt - lastHeardAt, kPoll)
        << "Done " << (doneAt - lastHeardAt).count() << " ms after the last frame was heard";
}

INSTANTIATE_TEST_SUITE_P(Files, DonePollTest, testing::ValuesIn(kDoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
