// The device over an input that cannot be seeked, on a clock the test moves: a writer that
// pauses is waited for, its pause is not the output's stall, and an input that sends nothing
// for the stall limit ends the run in words that name the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "chunk_reader.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

constexpr std::uint32_t kFrames = 2000;
constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo
// All that a real-time wait for the device's thread may take; only a fault comes near it.
constexpr auto kGuard = std::chrono::seconds(30);

// Waits in real time for `done()`, which the device's thread brings about; false when it does
// not within the guard.
bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct PipeRig {
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    WaveDeviceLimits limits;
    std::unique_ptr<WaveDevice> device;
    int ends[2] = {-1, -1};
    std::string path;
    Bytes file = PcmWave(Format{}, kFrames);
    std::size_t sent = 0;

    PipeRig() {
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        path = "/proc/self/fd/" + std::to_string(ends[0]);
    }
    ~PipeRig() {
        device.reset();
        CloseWriter();
    }

    void Send(std::size_t count) {
        count = std::min(count, file.size() - sent);
        EXPECT_EQ(write(ends[1], file.data() + sent, count), static_cast<ssize_t>(count));
        sent += count;
    }
    void CloseWriter() {
        if (ends[1] >= 0) close(ends[1]);
        ends[1] = -1;
    }

    // The header reading opens the input first and holds it; the device shares it.
    void OpenAndPlay() {
        ASSERT_NE(ChunkReader::Open(path.c_str()), nullptr);
        ASSERT_EQ(
            WaveDevice::Open(path.c_str(), RecordingOpener(recording), device, limits, time).error,
            DeviceError::None);
        ASSERT_EQ(device->Play(), DeviceError::None);
    }

    // Whether the device's thread waits for the input now.
    bool Waiting() const {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) return false;
        std::shared_ptr<HeldInput> input = HeldInput::Find(info);
        return input && input->Waits()->Now().waitingSince.has_value();
    }

    Bytes Frames() const {
        std::lock_guard<std::mutex> hold(recording->lock);
        return recording->frames;
    }

    DeviceError Position() const {
        std::uint64_t frames = 0;
        return device->Position(frames);
    }
    // Sends the header and the first 1000 frames, plays, and waits until the thread waits for
    // the rest: it reads the frames a block at a time.
    void PlayHalfAndWait() {
        const std::size_t header = file.size() - kFrames * kFrameBytes;
        Send(header + 1000 * kFrameBytes);
        ASSERT_NO_FATAL_FAILURE(OpenAndPlay());
        ASSERT_TRUE(Eventually([this] { return Waiting(); }));
    }
};

TEST(InputStallTest, AnInputThatSendsNothingForTheLimitEndsTheRunInItsOwnWords) {
    PipeRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.PlayHalfAndWait());

    // Short of the limit the wait goes on, although the output has nothing to play.
    rig.time.Advance(rig.limits.stall - std::chrono::seconds(1));
    EXPECT_EQ(rig.Position(), DeviceError::None);
    EXPECT_EQ(rig.device->State(), DeviceState::Playing);

    rig.time.Advance(std::chrono::seconds(1));
    EXPECT_EQ(rig.Position(), DeviceError::FileCutShort);
    EXPECT_EQ(rig.device->FailureDetail(), "the input has sent nothing for 29 s");
    // The run ends so, once the thread has seen the limit too, in the same words.
    ASSERT_TRUE(Eventually([&] { return rig.device->State() == DeviceState::Failed; }));
    ASSERT_TRUE(rig.time.RunUntil(
        [&] {
            std::lock_guard<std::mutex> hold(rig.recording->lock);
            return rig.recording->drainStarted || rig.recording->dropped;
        },
        std::chrono::milliseconds(100), std::chrono::minutes(1)));
    EXPECT_EQ(rig.Position(), DeviceError::FileCutShort);
    EXPECT_EQ(rig.device->FailureDetail(), "the input has sent nothing for 29 s");
    EXPECT_EQ(rig.recording->FrameCount(), 1000u);
}

TEST(InputStallTest, AWriterThatPausesShortOfTheLimitIsWaitedForAndPlaysToTheEnd) {
    PipeRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.PlayHalfAndWait());

    rig.time.Advance(rig.limits.stall - std::chrono::seconds(1));
    rig.Send(rig.file.size());
    rig.CloseWriter();
    ASSERT_TRUE(Eventually([&] { return rig.recording->FrameCount() == kFrames; }));
    // The pause ended with bytes: the output has the whole limit again from there.
    rig.time.Advance(std::chrono::seconds(2));
    EXPECT_EQ(rig.Position(), DeviceError::None);
    ASSERT_TRUE(rig.time.RunUntil(
        [&] {
            return rig.device->State() != DeviceState::Playing &&
                   rig.device->State() != DeviceState::PlayingOut;
        },
        std::chrono::milliseconds(100), std::chrono::minutes(1)));
    EXPECT_EQ(rig.device->State(), DeviceState::Ended);
    EXPECT_EQ(rig.Position(), DeviceError::None);
    EXPECT_TRUE(rig.Frames() == Bytes(rig.file.end() - kFrames * kFrameBytes, rig.file.end()));
}

// A path that names an input the run does not hold is not opened by the device, which would
// wait on the thread that sends the commands: the header reading opens it first.
TEST(InputStallTest, TheDeviceOpensOnlyAnInputTheRunHolds) {
    PipeRig rig;
    rig.Send(rig.file.size());
    EXPECT_EQ(WaveDevice::Open(rig.path.c_str(), RecordingOpener(rig.recording), rig.device,
                               rig.limits, rig.time)
                  .error,
              DeviceError::FileNotFound);
}

}  // namespace
}  // namespace wavetest
