// The device over ALSA's own outputs, in the test's process, on a clock that the test moves:
// a private PulseAudio that is killed or freezes while the device plays, and ALSA's file output
// that blocks inside a write for good. Each ends the run at the stall limit in the device's
// words, without waiting for the limit in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "alsa_output.h"
#include "support/capture_home.h"
#include "support/server_fault_run.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// ALSA in this process reads its configuration, and finds its sound server, by these; what
// it read for another case is forgotten.
void UseEnvironment(const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    ReleaseAlsa();
}

// The device over ALSA's own outputs.
struct AlsaRig : DeviceRig {
    AlsaRig()
        : DeviceRig([](const std::string& name, OpenInterrupt& interrupt) {
              return OpenAlsaOutput(name, interrupt, RigTime());
          }) {}
};

const ServerFault kServerFaults[] = {
    // Killed, and never back: the run fails at the limit in the words it went away with.
    {"Killed",
     0,
     [](PulseServer& server) { server.Kill(); },
     true,
     {"ALSA device \"default\" failed while playing: "}},
    FreezingServer("Hangs", 0),
    FreezingServer("HangsInMidPlay", 44100),
};

class AlsaServerFaultTest : public testing::TestWithParam<ServerFault> {};

TEST_P(AlsaServerFaultTest, EndsTheRunAtTheStallLimitInTheDevicesWords) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    AlsaRig rig;
    ExpectTheFaultEndsTheRun(rig, server, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, AlsaServerFaultTest, testing::ValuesIn(kServerFaults), FaultName);

// The output cannot even be opened: the open is given up on at its deadline, and Play fails as
// it does without a sound card.
TEST(AlsaServerFaultTest, FrozenBeforeTheRunFailsThePlayAtTheOpenDeadline) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    server.Freeze();
    AlsaRig rig;
    std::future<DeviceError> played =
        std::async(std::launch::async, [&rig] { return rig.device->Play(); });
    ASSERT_TRUE(RigTime().Settle());
    RigTime().Advance(milliseconds(4999));
    EXPECT_EQ(played.wait_for(milliseconds(100)), std::future_status::timeout);
    RigTime().Advance(milliseconds(1));
    const bool back = played.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    server.Continue();
    ASSERT_TRUE(back);
    EXPECT_EQ(played.get(), DeviceError::OutputUnavailable);
    EXPECT_EQ(rig.device->FailureDetail(),
              "cannot open ALSA device \"default\": no answer within 5 s");
}

// An open through a frozen server gives up as soon as it is interrupted, on a clock that
// never moves: a Stop during a reconnect is not left waiting on it.
TEST(AlsaServerFaultTest, AnOpenThatDoesNotAnswerGivesUpWhenInterrupted) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    ExpectAnInterruptedOpenGivesUp(
        server,
        [](OpenInterrupt& interrupt) { return OpenAlsaOutput("default", interrupt, RigTime()); },
        [](std::future<bool>& opened) {
            return RigTime().Settle() &&
                   opened.wait_for(milliseconds(0)) == std::future_status::timeout;
        },
        "cannot open ALSA device \"default\": playback was stopped");
}

// The reading end of a FIFO, which reads nothing until it is told to drain it, and then all
// until it is closed.
struct FifoReader {
    explicit FifoReader(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoReader() {
        reading = false;
        if (draining.joinable()) draining.join();
        if (fd >= 0) close(fd);
    }
    void Drain() {
        if (draining.joinable()) return;
        draining = std::thread([this] {
            char bytes[65536];
            while (reading) {
                if (read(fd, bytes, sizeof bytes) <= 0) std::this_thread::yield();
            }
        });
    }

    int fd;
    std::atomic<bool> reading{true};
    std::thread draining;
};

// The output's file is a FIFO that is open for reading but not read: once the pipe is full,
// the device's thread blocks inside ALSA's write, and the run has stalled at the limit.
TEST(AlsaFileOutputTest, AWriteThatBlocksForGoodIsAStall) {
    TempDir fifoFolder;
    const std::string fifo = fifoFolder.Path() + "/stalled";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // ALSA's file output, without pacing, into the FIFO.
    CaptureHome home("type file slave.pcm \"null\" format \"raw\" file \"" + fifo + "\"");
    UseEnvironment(home.Environment());
    FifoReader reader(fifo);
    ASSERT_GE(reader.fd, 0);
    AlsaRig rig;
    // Read once the case is over, so that the thread comes back and the output closes.
    rig.beforeStop = [&reader] { reader.Drain(); };
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    // ALSA's file output writes what goes beyond its buffer, until the pipe is full.
    ASSERT_TRUE(Until([&] {
        int held = 0;
        return ioctl(reader.fd, FIONREAD, &held) == 0 && held > 0;
    }));
    RigTime().Advance(kStallLimit);
    EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
    const std::string said = rig.device->FailureDetail();
    EXPECT_TRUE(StartsWithOneOf(
        said, {"the output has not answered for 29 s", "the output has played nothing for 29 s"}))
        << said;
}

// A delay question that fails (a suspended device answers -ESTRPIPE, the pulse plugin whose
// server has gone an error of its connection) tells nothing, where a delay of 0 would say
// that every frame handed over was heard.
TEST(AlsaOutputTest, ADelayQuestionThatFailsTellsNothing) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    OpenInterrupt interrupt;
    OutputResult<std::unique_ptr<SoundOutput>> output =
        OpenAlsaOutput("default", interrupt, RigTime());
    ASSERT_FALSE(output.Failed()) << output.Failure().words;
    SoundOutput& device = **output;
    ASSERT_FALSE(device.Configure(SampleType::S16, 2, 44100, {}).Failed());
    const std::vector<std::int16_t> frames(2 * 4410);
    // Playing starts once the buffer is full.
    for (;;) {
        OutputResult<std::size_t> taken = device.Write(frames.data(), 4410);
        ASSERT_FALSE(taken.Failed()) << taken.Failure().words;
        if (*taken == 0) break;
    }
    ASSERT_TRUE(Until([&device] { return device.Delay().has_value(); }))
        << "a device that plays tells";
    server.Kill();
    // The plugin finds its connection gone once it has read the socket's end.
    EXPECT_TRUE(Until([&device] { return !device.Delay().has_value(); }));
}

}  // namespace
}  // namespace wavetest
