// A device played again after its run ended, on a time source that the test moves: after a
// stall, and after a stop that cut its opens short; and where the output cannot tell what it
// still holds, the position stays where it was last told.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "failure_text.h"
#include "support/encoded_wave.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// Long enough for any thread to get its turn; reached only when a case fails.
constexpr milliseconds kRealGuard{5000};
constexpr milliseconds kStall{2000};

// Opens as the recording's opener does, unless a stop has cut its opens short, as an output
// that waits in its open (ALSA's, for a sound server) answers every open then.
SoundOutputOpener HonouringStops(SoundOutputOpener opener) {
    return [opener](const std::string& name,
                    OpenInterrupt& interrupt) -> OutputResult<std::unique_ptr<SoundOutput>> {
        if (interrupt.Interrupted()) {
            return OutputFailure{OutputFailure::Kind::Failed,
                                 Text(FailureText::PlaybackWasStopped)};
        }
        return opener(name, interrupt);
    };
}

struct Rig {
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    TempDir dir;
    Bytes wave = PcmWave({}, 4000);
    std::unique_ptr<WaveDevice> device;
    std::atomic<int> failedMoves{0};

    Rig() {
        const std::string path = dir.Write("case.wav", wave);
        EXPECT_EQ(WaveDevice::Open(path.c_str(), HonouringStops(RecordingOpener(recording)), device,
                                   {kStall, milliseconds(3000)}, time)
                      .error,
                  DeviceError::None);
        if (device) {
            device->WatchMoves([this](DeviceState, DeviceState to) {
                if (to == DeviceState::Failed) ++failedMoves;
            });
        }
    }
    ~Rig() {
        device.reset();
        auto deadline = std::chrono::steady_clock::now() + kRealGuard;
        while (recording.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }

    bool Until(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + kRealGuard;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
    template <typename T>
    T Recorded(T Recording::*item) {
        std::lock_guard<std::mutex> hold(recording->lock);
        return (*recording).*item;
    }
    DeviceError PositionError(std::uint64_t* frames = nullptr) {
        std::uint64_t position = 0;
        const DeviceError error = device->Position(position);
        if (frames != nullptr) *frames = position;
        return error;
    }
    // Plays the run to its end or its failure; true when it ended.
    bool PlayOn() {
        auto over = [this] {
            return device->State() == DeviceState::Ended || PositionError() != DeviceError::None;
        };
        return time.RunUntil(over, milliseconds(20), milliseconds(60000)) &&
               device->State() == DeviceState::Ended;
    }
    Bytes Frames() {
        std::lock_guard<std::mutex> hold(recording->lock);
        return recording->frames;
    }
};

// A run that failed on a stall leaves nothing of its failure or its clock to the next one:
// the next play plays the file through.
TEST(PlayAgainTest, APlayAfterAStallPlaysTheFile) {
    Rig rig;
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->stalled = true;
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.Until([&] { return rig.Recorded(&Recording::delays) > 0; }));
    ASSERT_TRUE(rig.time.RunUntil([&] { return rig.failedMoves > 0; }, milliseconds(100),
                                  milliseconds(10000)));
    EXPECT_EQ(rig.device->FailureDetail(), "the output has played nothing for 2 s");
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->stalled = false;
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    EXPECT_EQ(rig.device->FailureDetail(), "");
    ASSERT_TRUE(rig.PlayOn()) << rig.device->FailureDetail();
    EXPECT_TRUE(rig.Frames() == ChunkContents(rig.wave, "data"));
}

// A stop cuts short the opens of the run it stops, and of that run alone: the next play
// opens its output.
TEST(PlayAgainTest, APlayAfterAStopOpensItsOutput) {
    Rig rig;
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->takePerWrite = 100;
        rig.recording->pauseAfter = 1000;
        rig.recording->pauseFor = milliseconds(60000);
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.Until([&] { return rig.Recorded(&Recording::pausedAt).has_value(); }));
    rig.device->Stop();
    EXPECT_EQ(rig.device->State(), DeviceState::Idle);
    EXPECT_EQ(rig.device->Play(), DeviceError::None) << rig.device->FailureDetail();
    EXPECT_EQ(rig.device->FailureDetail(), "");
    EXPECT_EQ(rig.Recorded(&Recording::opens), 2);
}

// An output that cannot tell what it still holds (a suspended device's delay fails) has not
// played what it was given: the position stays where the output last told it, and moves on
// only once the output can tell again.
TEST(PlayAgainTest, ThePositionStaysPutWhileTheOutputCannotTellItsDelay) {
    Rig rig;
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->holdAll = true;
        rig.recording->delayUnknown = true;
        rig.recording->releaseDrain = false;
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.Until([&] { return rig.device->State() == DeviceState::PlayingOut; }));
    rig.time.Advance(milliseconds(500));
    ASSERT_TRUE(rig.Until([&] { return rig.Recorded(&Recording::delays) > 2; }));
    std::uint64_t position = 1;
    EXPECT_EQ(rig.PositionError(&position), DeviceError::None);
    EXPECT_EQ(position, 0u) << "every frame handed over was taken as heard";
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->delayUnknown = false;
        rig.recording->releaseDrain = true;
    }
    ASSERT_TRUE(rig.PlayOn()) << rig.device->FailureDetail();
    EXPECT_EQ(rig.PositionError(&position), DeviceError::None);
    EXPECT_EQ(position, 4000u);
}

}  // namespace
}  // namespace wavetest
