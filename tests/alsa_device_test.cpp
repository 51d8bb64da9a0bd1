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
#include "support/fake_time.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// Longer than the output's own buffer of 2 s, so that a fault comes while frames are written.
const Bytes kTenSeconds = PcmWave(Format{}, 441000);
constexpr milliseconds kStall{29000};

// Never destroyed: a thread that a case leaves inside ALSA may still look at it.
FakeTime& Time() {
    static FakeTime* const time = new FakeTime;
    return *time;
}

// ALSA in this process reads its configuration, and finds its sound server, by these; what
// it read for another case is forgotten.
void UseEnvironment(const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    ReleaseAlsa();
}

struct AlsaRig {
    TempDir dir;
    std::unique_ptr<WaveDevice> device;
    std::function<void()> beforeStop;

    AlsaRig() {
        // A write to a server or a reader that has gone away fails, as it does in the program.
        signal(SIGPIPE, SIG_IGN);
        const std::string path = dir.Write("ten.wav", kTenSeconds);
        EXPECT_EQ(WaveDevice::Open(
                      path.c_str(),
                      [](const std::string& name, OpenInterrupt& interrupt) {
                          return OpenAlsaOutput(name, interrupt, Time());
                      },
                      device, {}, Time())
                      .error,
                  DeviceError::None);
    }

    // A run that a case left on its output is stopped, so that its thread keeps nothing.
    ~AlsaRig() {
        if (beforeStop) beforeStop();
        if (device) Stop();
    }

    DeviceError PositionError(std::uint64_t* frames = nullptr) {
        std::uint64_t position = 0;
        const DeviceError error = device->Position(position);
        if (frames) *frames = position;
        return error;
    }
    // Waits in real time, up to `guard`, until `condition` holds.
    static bool Until(const std::function<bool()>& condition,
                      milliseconds guard = milliseconds(10000)) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
    // Stops the run, moving the clock on while the stop waits on it.
    void Stop() {
        std::future<void> stopped = std::async(std::launch::async, [this] { device->Stop(); });
        while (stopped.wait_for(milliseconds(1)) != std::future_status::ready) {
            if (Time().Waiting() > 0) Time().Advance(milliseconds(100));
        }
    }
};

bool IsOneOf(const std::string& said, const std::vector<std::string>& reasons) {
    for (const std::string& reason : reasons)
        if (said.compare(0, reason.size(), reason) == 0) return true;
    return false;
}

struct ServerFault {
    const char* name;
    // Once the device has played this much.
    std::uint64_t after;
    void (*fault)(PulseServer& server);
    // How the run stands until it fails, when the clock moves meanwhile.
    bool reconnects;
    std::vector<std::string> reasons;
};

void PrintTo(const ServerFault& fault, std::ostream* out) {
    *out << fault.name;
}

const ServerFault kServerFaults[] = {
    // Killed, and never back: the run fails at the limit in the words it went away with.
    {"Killed",
     0,
     [](PulseServer& server) { server.Kill(); },
     true,
     {"ALSA device \"default\" failed while playing: "}},
    {"Hangs",
     0,
     [](PulseServer& server) { server.Freeze(); },
     false,
     {"the output has played nothing for 29 s", "the output has not answered for 29 s"}},
    {"HangsInMidPlay",
     44100,
     [](PulseServer& server) { server.Freeze(); },
     false,
     {"the output has played nothing for 29 s", "the output has not answered for 29 s"}},
};

class AlsaServerFaultTest : public testing::TestWithParam<ServerFault> {};

TEST_P(AlsaServerFaultTest, EndsTheRunAtTheStallLimitInTheDevicesWords) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    const ServerFault& c = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    AlsaRig rig;
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    std::uint64_t position = 0;
    ASSERT_TRUE(AlsaRig::Until(
        [&] { return rig.PositionError(&position) == DeviceError::None && position >= c.after; }));
    c.fault(server);
    if (c.reconnects) {
        ASSERT_TRUE(
            AlsaRig::Until([&] { return rig.device->State() == DeviceState::Reconnecting; }));
        // Its tries wait on the clock; it is moved on once each has looked at it.
        Time().RunUntil([&] { return rig.PositionError() != DeviceError::None; }, milliseconds(250),
                        kStall);
    } else {
        Time().Advance(kStall - milliseconds(1));
        EXPECT_EQ(rig.PositionError(), DeviceError::None) << "1 ms before the limit";
        Time().Advance(milliseconds(1));
    }
    EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
    const std::string said = rig.device->FailureDetail();
    EXPECT_TRUE(IsOneOf(said, c.reasons)) << "not the reason expected: " << said;
    // Lets the thread that the server held come back.
    server.Continue();
    rig.Stop();
}

INSTANTIATE_TEST_SUITE_P(Faults, AlsaServerFaultTest, testing::ValuesIn(kServerFaults),
                         [](const testing::TestParamInfo<ServerFault>& info) {
                             return std::string(info.param.name);
                         });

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
    ASSERT_TRUE(Time().Settle());
    Time().Advance(milliseconds(4999));
    EXPECT_EQ(played.wait_for(milliseconds(100)), std::future_status::timeout);
    Time().Advance(milliseconds(1));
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
    server.Freeze();
    OpenInterrupt interrupt;
    std::string failure;
    std::future<bool> opened = std::async(std::launch::async, [&] {
        OutputResult<std::unique_ptr<SoundOutput>> output =
            OpenAlsaOutput("default", interrupt, Time());
        if (output.Failed()) failure = output.Failure().words;
        return !output.Failed();
    });
    ASSERT_TRUE(Time().Settle());
    EXPECT_EQ(opened.wait_for(milliseconds(100)), std::future_status::timeout);
    interrupt.Interrupt();
    const bool back = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!back) Time().Advance(milliseconds(5000));
    server.Continue();
    ASSERT_TRUE(back) << "the open waited for its deadline";
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(failure, "cannot open ALSA device \"default\": playback was stopped");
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
    ASSERT_TRUE(AlsaRig::Until([&] {
        int held = 0;
        return ioctl(reader.fd, FIONREAD, &held) == 0 && held > 0;
    }));
    Time().Advance(kStall);
    EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
    const std::string said = rig.device->FailureDetail();
    EXPECT_TRUE(IsOneOf(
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
        OpenAlsaOutput("default", interrupt, Time());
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
    ASSERT_TRUE(AlsaRig::Until([&device] { return device.Delay().has_value(); }))
        << "a device that plays tells";
    server.Kill();
    // The plugin finds its connection gone once it has read the socket's end.
    EXPECT_TRUE(AlsaRig::Until([&device] { return !device.Delay().has_value(); }));
}

}  // namespace
}  // namespace wavetest
