// The player's guard on a position that stands still, and the device's stall limit, through
// the Linux layer on one time source that the test moves: the face's tick and sleep read it,
// and so does every limit of the device, whose outputs record. A stall is told in the device's
// words, every time, however the process was stopped on the way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "awake_count.h"
#include "mci.h"
#include "mci_interpreter_factory.h"
#include "process_time.h"
#include "support/expected_output.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

// The device tells a stall in its own words only while its limit runs out before the player's
// guard, and both leave out the same gaps of a stopped process.
static_assert(WaveDeviceLimits{}.stall < std::chrono::milliseconds(WavePlayer::kStallGuard),
              "the device's stall limit must run out before the player's guard");
static_assert(kLongestGap == std::chrono::milliseconds(WavePlayer::kLongestGap),
              "the device and the player must take the same gap for a stopped process");

namespace wavetest {
namespace {

FakeTime fakeTime;
std::shared_ptr<Recording> recording;

// The face on the test's clock, its devices playing into the recording of the case that runs.
bool FaceOnTheFakeClock() {
    static const bool set =
        SetProcessTime(fakeTime) && SetMciInterpreterFactory([](TimeSource& time) {
            return std::make_unique<MciInterpreter>(
                [](const std::string& name, OpenInterrupt& interrupt) {
                    return RecordingOpener(recording)(name, interrupt);
                },
                WaveDeviceLimits{}, time);
        });
    return set;
}

struct OrderCase {
    const char* name;
    std::function<void(Recording&)> fault;
    std::function<bool(Recording&)> reached;  // the run stands where the fault holds it
    // Before these polls (counted from 0), the process is stopped for the time given.
    std::vector<std::pair<int, milliseconds>> stops;
};

void Stalled(Recording& r) {
    r.stalled = true;
}
bool Writing(Recording& r) {
    return r.calls > 0;
}

const OrderCase kOrderCases[] = {
    {"TakesNothing", Stalled, Writing, {}},
    {"PlaysNothingOut",
     [](Recording& r) { r.releaseDrain = false; },
     [](Recording& r) { return r.drainStarted; },
     {}},
    {"CaughtInsideTheOutput", [](Recording& r) { r.blockWrites = true; }, Writing, {}},
    {"StoppedOnce", Stalled, Writing, {{10, milliseconds(20000)}}},
    {"StoppedJustPastTheGap",
     Stalled,
     Writing,
     {{3, milliseconds(5001)}, {20, milliseconds(4600)}, {40, milliseconds(5001)}}},
    {"StoppedOften",
     Stalled,
     Writing,
     {{5, milliseconds(6000)},
      {6, milliseconds(6000)},
      {30, milliseconds(7000)},
      {58, milliseconds(8000)}}},
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class StallOrderTest : public testing::TestWithParam<OrderCase> {
  protected:
    // The player never closes its device; the next case opens it again under the same alias.
    void TearDown() override {
        if (recording) {
            {
                std::lock_guard<std::mutex> hold(recording->lock);
                recording->blockWrites = false;
            }
            recording->changed.notify_all();
        }
        mciSendStringA("close myplayer", nullptr, 0, nullptr);
    }
};

TEST_P(StallOrderTest, TheDeviceTellsTheStallBeforeThePlayersGuard) {
    ASSERT_TRUE(FaceOnTheFakeClock());
    const OrderCase& c = GetParam();
    recording = std::make_shared<Recording>(fakeTime);
    c.fault(*recording);
    TempDir dir;
    std::string path = dir.Write("stalls.wav", PcmWave({}, 441000));
    WavePlayer player;
    ASSERT_EQ(player.Open(path.c_str()), 1);
    player.Close();
    ASSERT_EQ(player.Play(), 1);
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> hold(recording->lock);
            if (c.reached(*recording)) break;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    // Its thread tells where it stands before the clock moves at all: it waits on the clock,
    // unless it is caught inside the output.
    if (!recording->blockWrites) {
        ASSERT_TRUE(fakeTime.Settle());
    }

    testing::internal::CaptureStderr();
    const auto start = fakeTime.Awake();
    int polls = 0;
    while (player.GetProgress() >= 0) {
        for (const auto& stop : c.stops)
            if (stop.first == polls) fakeTime.StopProcess(stop.second);
        WavePlayer::Pause(500);
        ASSERT_LT(++polls, 200) << "the wait did not end";
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string stopped =
        "playback stopped: the sound output cannot be opened, or has "
        "failed: the output has ";
    EXPECT_EQ(said.rfind(ReasonStart(path, stopped), 0), 0u) << said;
    EXPECT_NE(said.find(" for 29 s\n"), std::string::npos) << said;
    EXPECT_EQ(fakeTime.Awake() - start, milliseconds(29000)) << "told at the device's limit";
    {
        std::lock_guard<std::mutex> hold(recording->lock);
        recording->blockWrites = false;
    }
    recording->changed.notify_all();
    player.Stop();
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallOrderTest, testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
