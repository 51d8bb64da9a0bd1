// The device over the PulseAudio output, in the test's process, on a clock that the test moves:
// a private PulseAudio that is killed or freezes while the device plays, or before it opens,
// and the stream that the server gets, on PulseAudio and on PipeWire's PulseAudio service.
#include "pulse_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "support/pipewire_server.h"
#include "support/server_fault_run.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// The output in this process finds its server by these, at each open.
void UseEnvironment(const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
}

// The device over the PulseAudio output.
struct PulseRig : DeviceRig {
    PulseRig()
        : DeviceRig([](const std::string&, OpenInterrupt& interrupt) {
              return OpenPulseOutput(interrupt, RigTime());
          }) {}
};

const ServerFault kServerFaults[] = {
    // Killed, and never back: its socket refuses every connection, and the run ends once it
    // has refused for 5 s, in the words it went away with.
    {"Killed",
     0,
     [](PulseServer& server) { server.Kill(); },
     true,
     {"the PulseAudio server failed while playing: ",
      "the PulseAudio server cannot play out its last frames: "},
     milliseconds(5500)},
    FreezingServer("Hangs", 0),
    FreezingServer("HangsInMidPlay", 44100),
};

class PulseServerFaultTest : public testing::TestWithParam<ServerFault> {};

TEST_P(PulseServerFaultTest, EndsTheRunInTheDevicesWords) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    PulseRig rig;
    ExpectTheFaultEndsTheRun(rig, server, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, PulseServerFaultTest, testing::ValuesIn(kServerFaults), FaultName);

// A server that takes the connection but never answers: the open is given up on at its
// deadline, counted on the clock, and Play fails as it does with no server.
TEST(PulseServerFaultTest, FrozenBeforeTheRunFailsThePlayAtTheOpenDeadline) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    server.Freeze();
    PulseRig rig;
    const milliseconds start = RigTime().Awake();
    std::future<DeviceError> played =
        std::async(std::launch::async, [&rig] { return rig.device->Play(); });
    // The open looks at the clock at least every 100 ms of real time.
    for (int step = 0; step < 200 && played.wait_for(milliseconds(20)) != std::future_status::ready;
         ++step) {
        RigTime().Advance(milliseconds(100));
    }
    const bool back = played.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    server.Continue();
    ASSERT_TRUE(back);
    const milliseconds waited = RigTime().Awake() - start;
    EXPECT_GE(waited.count(), 5000) << "ms on the clock before the open gave up";
    EXPECT_LE(waited.count(), 5500) << "ms on the clock before the open gave up";
    EXPECT_EQ(played.get(), DeviceError::OutputUnavailable);
    EXPECT_EQ(rig.device->FailureDetail(),
              "cannot reach the PulseAudio server: no answer within 5 s");
}

// An open of a frozen server gives up as soon as it is interrupted, on a clock that never
// moves: a Stop during a reconnect is not left waiting on it.
TEST(PulseServerFaultTest, AnOpenThatDoesNotAnswerGivesUpWhenInterrupted) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    ExpectAnInterruptedOpenGivesUp(
        server, [](OpenInterrupt& interrupt) { return OpenPulseOutput(interrupt, RigTime()); },
        // The open waits on the server's socket, not on the clock: it has not come back a
        // while on.
        [](std::future<bool>& opened) {
            return opened.wait_for(milliseconds(300)) == std::future_status::timeout;
        },
        "cannot reach the PulseAudio server: playback was stopped");
}

// A socket that nobody listens on any more refuses, and says so as a refusal, which the device
// tries again; a sink that is not there is gone, not a fault of the frames.
TEST(PulseOutputTest, ARefusalAndAMissingSinkAreToldByTheirKinds) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    UseEnvironment(server.Environment());
    OpenInterrupt interrupt;
    {
        setenv("PULSE_SINK", "no-such-sink", 1);
        OutputResult<std::unique_ptr<SoundOutput>> output = OpenPulseOutput(interrupt, RigTime());
        unsetenv("PULSE_SINK");
        ASSERT_FALSE(output.Failed()) << output.Failure().words;
        OutputResult<SoundOutput::Form> form =
            (*output)->Configure(SampleType::S16, 2, 44100, WaveSpeakers(2, std::nullopt));
        ASSERT_TRUE(form.Failed());
        EXPECT_EQ(form.Failure().kind, OutputFailure::Kind::Gone);
        EXPECT_EQ(form.Failure().words,
                  "the PulseAudio server cannot be set up: the chosen sink does not exist on the "
                  "sound server: No such entity");
    }
    server.Kill();
    OutputResult<std::unique_ptr<SoundOutput>> output = OpenPulseOutput(interrupt, RigTime());
    ASSERT_TRUE(output.Failed());
    EXPECT_EQ(output.Failure().kind, OutputFailure::Kind::Refused) << output.Failure().words;
    EXPECT_EQ(output.Failure().words, "cannot reach the PulseAudio server: Connection refused");
}

// A server that speaks PulseAudio's protocol, for the cases that hold on both.
struct ServerKind {
    const char* name;
    bool pipewire;
};

void PrintTo(const ServerKind& kind, std::ostream* out) {
    *out << kind.name;
}

class PulseStreamTest : public testing::TestWithParam<ServerKind> {
  protected:
    void SetUp() override {
        if (GetParam().pipewire) {
            if (std::string missing = PipeWireServer::Missing(); !missing.empty())
                GTEST_SKIP() << missing;
            pipewire_ = std::make_unique<PipeWireServer>();
            ASSERT_TRUE(pipewire_->Running()) << pipewire_->Log();
            UseEnvironment(pipewire_->Environment());
        } else {
            if (std::string missing = PulseServer::Missing(); !missing.empty())
                GTEST_SKIP() << missing;
            pulse_ = std::make_unique<PulseServer>();
            ASSERT_TRUE(pulse_->Running()) << pulse_->Log();
            UseEnvironment(pulse_->Environment());
        }
    }
    bool Pactl(const std::vector<std::string>& arguments, std::string* output) const {
        return pipewire_ ? pipewire_->Pactl(arguments, output) : pulse_->Pactl(arguments, output);
    }

    std::unique_ptr<PulseServer> pulse_;
    std::unique_ptr<PipeWireServer> pipewire_;
};

// Each sample type that the server takes is sent as it is, with no conversion of the
// program's: the stream has the file's own type.
TEST_P(PulseStreamTest, TheStreamHasTheFilesOwnSampleType) {
    const struct {
        SampleType type;
        const char* server;
    } types[] = {{SampleType::U8, "u8"},
                 {SampleType::S16, "s16le"},
                 {SampleType::S24Packed, "s24le"},
                 {SampleType::S32, "s32le"},
                 {SampleType::Float32, "float32le"}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.server);
        OpenInterrupt interrupt;
        OutputResult<std::unique_ptr<SoundOutput>> output = OpenPulseOutput(interrupt, RigTime());
        ASSERT_FALSE(output.Failed()) << output.Failure().words;
        OutputResult<SoundOutput::Form> form =
            (*output)->Configure(t.type, 2, 48000, WaveSpeakers(2, std::nullopt));
        ASSERT_FALSE(form.Failed()) << form.Failure().words;
        EXPECT_EQ(form->type, t.type);
        EXPECT_EQ(form->order.count, 0u) << "the frames are routed here";
        std::string inputs;
        ASSERT_TRUE(Pactl({"list", "short", "sink-inputs"}, &inputs));
        EXPECT_NE(inputs.find(std::string(t.server) + " 2ch 48000Hz"), std::string::npos) << inputs;
    }
}

// The frames not heard yet are those the server has not played: right after a buffer's worth
// was handed over they are most of it, and they go down as the sink plays.
TEST_P(PulseStreamTest, TheDelayIsWhatTheServerHasNotPlayed) {
    OpenInterrupt interrupt;
    OutputResult<std::unique_ptr<SoundOutput>> opened = OpenPulseOutput(interrupt, RigTime());
    ASSERT_FALSE(opened.Failed()) << opened.Failure().words;
    SoundOutput& output = **opened;
    ASSERT_FALSE(
        output.Configure(SampleType::S16, 2, 44100, WaveSpeakers(2, std::nullopt)).Failed());
    const Bytes second(44100 * 4);
    std::uint64_t written = 0;
    // Until the buffer is full and the server plays.
    for (int round = 0; round < 40 && written < 3 * 44100; ++round) {
        OutputResult<std::size_t> taken = output.Write(second.data(), 44100);
        ASSERT_FALSE(taken.Failed()) << taken.Failure().words;
        written += *taken;
        if (*taken == 0) output.Wait(milliseconds(1000));
    }
    ASSERT_GE(written, 44100u) << "the server took less than a second";
    std::optional<std::uint64_t> first;
    ASSERT_TRUE(Until([&] { return (first = output.Delay()).has_value(); }));
    EXPECT_GT(*first, 0u) << "every frame written counted as heard";
    EXPECT_LE(*first, written);
    std::optional<std::uint64_t> later;
    ASSERT_TRUE(Until([&] {
        later = output.Delay();
        return later && *later + 4410 <= *first;
    })) << "the delay stood at "
        << *first << " of " << written << " frames written";
}

const ServerKind kServerKinds[] = {{"PulseAudio", false}, {"PipeWire", true}};

INSTANTIATE_TEST_SUITE_P(Servers, PulseStreamTest, testing::ValuesIn(kServerKinds),
                         [](const testing::TestParamInfo<ServerKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wavetest
