// A sound server that refuses the connection, on a time source that the test moves: its
// backlog is full, so it takes the connection a moment later, or it was killed and left its
// socket behind, so it never does. The first open and a reconnect each try again for 5 s,
// then the run ends; an output that is not there at all fails the play at once.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/encoded_wave.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRealGuard{5000};
constexpr milliseconds kStall{29000};
constexpr const char* kRefused = "cannot open ALSA device \"default\": Connection refused";

struct Rig {
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    TempDir dir;
    Bytes wave = PcmWave({1, 1, 8000, 8}, 4000);
    std::unique_ptr<WaveDevice> device;

    explicit Rig(const std::function<void(Recording&)>& setUp) {
        setUp(*recording);
        recording->failureDetail = kRefused;
        const std::string path = dir.Write("case.wav", wave);
        EXPECT_EQ(WaveDevice::Open(path.c_str(), RecordingOpener(recording), device,
                                   {kStall, milliseconds(3000)}, time)
                      .error,
                  DeviceError::None);
    }
    ~Rig() {
        device.reset();
        auto deadline = std::chrono::steady_clock::now() + kRealGuard;
        while (recording.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }
    DeviceError PositionError() {
        std::uint64_t frames = 0;
        return device->Position(frames);
    }
    bool Over() {
        return device->State() == DeviceState::Ended || PositionError() != DeviceError::None;
    }
    std::vector<Duration> Tries() {
        std::lock_guard<std::mutex> hold(recording->lock);
        return recording->tries;
    }
    Bytes Frames() {
        std::lock_guard<std::mutex> hold(recording->lock);
        return recording->frames;
    }
};

struct FirstOpenCase {
    const char* name;
    std::function<void(Recording&)> setUp;
    DeviceError played;
    milliseconds leastWait;  // on the clock, from the first try to the last
    milliseconds mostWait;
};

const FirstOpenCase kFirstOpenCases[] = {
    {"RefusedThenTaken",
     [](Recording& r) {
         r.refusedFirstOpens = 4;
         r.refusedAs = OutputFailure::Kind::Refused;
     },
     DeviceError::None, milliseconds(1), milliseconds(500)},
    {"RefusedForGood",
     [](Recording& r) {
         r.refusedFirstOpens = 1000000;
         r.refusedAs = OutputFailure::Kind::Refused;
     },
     DeviceError::OutputUnavailable, milliseconds(5000), milliseconds(5000)},
    {"NotThereAtAll", [](Recording& r) { r.opensAtAll = false; }, DeviceError::OutputUnavailable,
     milliseconds(0), milliseconds(0)},
    {"FailsOtherwise",
     [](Recording& r) {
         r.refusedFirstOpens = 1000000;
         r.refusedAs = OutputFailure::Kind::Failed;
     },
     DeviceError::OutputUnavailable, milliseconds(0), milliseconds(0)},
};

void PrintTo(const FirstOpenCase& c, std::ostream* out) {
    *out << c.name;
}

class FirstOpenTest : public testing::TestWithParam<FirstOpenCase> {};

TEST_P(FirstOpenTest, ARefusalIsTriedAgainForFiveSecondsAndNoOtherFailure) {
    const FirstOpenCase& c = GetParam();
    Rig rig(c.setUp);
    EXPECT_EQ(rig.device->Play(), c.played);
    const std::vector<Duration> tries = rig.Tries();
    ASSERT_FALSE(tries.empty());
    const milliseconds waited = tries.back() - tries.front();
    EXPECT_GE(waited.count(), c.leastWait.count());
    EXPECT_LE(waited.count(), c.mostWait.count());
    if (c.played == DeviceError::None) {
        EXPECT_EQ(rig.device->FailureDetail(), "");
        ASSERT_TRUE(rig.time.RunUntil([&rig] { return rig.Over(); }, milliseconds(20),
                                      milliseconds(60000)));
        EXPECT_EQ(rig.device->State(), DeviceState::Ended) << rig.device->FailureDetail();
        EXPECT_TRUE(rig.Frames() == ChunkContents(rig.wave, "data"));
    } else {
        EXPECT_EQ(rig.device->FailureDetail(), kRefused);
    }
}

INSTANTIATE_TEST_SUITE_P(Opens, FirstOpenTest, testing::ValuesIn(kFirstOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output goes away after 1000 frames (an eighth of a second) and its server then refuses
// this many opens; a server that refuses for good ends the run 5 s after the loss, in the
// words that the output went away with, where one that only fails to open is waited for until
// the stall limit.
struct ReconnectCase {
    const char* name;
    int refusals;
    OutputFailure::Kind refusedAs;
    bool comesBack;
    milliseconds leastAway;  // on the clock, from the loss to the end of the tries
    milliseconds mostAway;
};

const ReconnectCase kReconnectCases[] = {
    {"RefusedForAWhile", 12, OutputFailure::Kind::Refused, true, milliseconds(1000),
     milliseconds(5000)},
    {"RefusedForGood", 1000000, OutputFailure::Kind::Refused, false, milliseconds(5000),
     milliseconds(5300)},
    {"FailingForGood", 1000000, OutputFailure::Kind::Failed, false, milliseconds(28000),
     milliseconds(29500)},
};

void PrintTo(const ReconnectCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedReconnectTest : public testing::TestWithParam<ReconnectCase> {};

TEST_P(RefusedReconnectTest, EndsFiveSecondsAfterTheLossOnlyOnARefusalForGood) {
    const ReconnectCase& c = GetParam();
    Rig rig([&c](Recording& r) {
        r.goneAfter = 1000;
        r.refusedOpens = c.refusals;
        r.refusedAs = c.refusedAs;
    });
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(
        rig.time.RunUntil([&rig] { return rig.Over(); }, milliseconds(50), milliseconds(120000)));
    const std::vector<Duration> tries = rig.Tries();
    ASSERT_GE(tries.size(), 2u);
    const milliseconds away = tries.back() - tries[1];
    EXPECT_GE(away.count(), c.leastAway.count());
    EXPECT_LE(away.count(), c.mostAway.count());
    if (c.comesBack) {
        EXPECT_EQ(rig.device->State(), DeviceState::Ended) << rig.device->FailureDetail();
    } else {
        EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
        EXPECT_EQ(rig.device->FailureDetail(), kRefused);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RefusedReconnectTest, testing::ValuesIn(kReconnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
