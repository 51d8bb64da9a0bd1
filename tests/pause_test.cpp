// Pauses through a real sound server: a private PulseAudio whose pipe sink, paced by the system
// clock, holds what a listener hears. The program stopped and continued as Ctrl-Z and fg do,
// or the sink suspended, for less than the stall limit, loses nothing that is heard; a server
// that stays frozen, in mid-play or from before the run, ends the run with "Done".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/level_wave.h"
#include "support/pulse_server.h"
#include "support/watched_run.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPlayedMilliseconds = 3000;
const std::string kBlock =
    InformationBlock("0h 0min 3s (3.000 s)", "PCM", "44.100 kHz, 16 Bit, Stereo");
// How long the device lets its output take nothing, and the program's twice-a-second look
// that sees the end, with room to spare.
constexpr auto kStallLimit = 30s;
constexpr auto kStallSeen = 2s;
// Well within the stall limit, and longer than the output's buffer.
constexpr auto kPause = 6s;
// A run is killed at this, well beyond the stall limit.
constexpr auto kRunLimit = 45s;
// More than the sink's own latency: what the program wrote before it exited has come out.
constexpr auto kSinkSettle = 500ms;

#define SKIP_WITHOUT_PULSE() \
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing

// The one line on the error stream of a run that could not play what it reported; the words
// after `stage` are the device's own.
void ExpectReason(const BoundedRun& run, const std::string& path, const std::string& stage) {
    EXPECT_TRUE(IsOneLineStartingWith(run.errors, ReasonStart(path, stage + ": "))) << run.errors;
}

struct PauseCase {
    const char* name;
    // After Play has returned: early, frames are still being written; late, all of them are
    // and the output is playing out the rest.
    milliseconds at;
    std::function<bool(const PulseServer&, const ChildProcess&)> begin;
    std::function<bool(const PulseServer&, const ChildProcess&)> end;
};

bool StopProgram(const PulseServer&, const ChildProcess& program) {
    return program.Signal(SIGSTOP);
}
bool ContinueProgram(const PulseServer&, const ChildProcess& program) {
    return program.Signal(SIGCONT);
}
bool SuspendSink(const PulseServer& server, const ChildProcess&) {
    return server.SuspendSink(true);
}
bool ResumeSink(const PulseServer& server, const ChildProcess&) {
    return server.SuspendSink(false);
}

const PauseCase kPauseCases[] = {
    {"ProgramStoppedEarly", 300ms, StopProgram, ContinueProgram},
    {"ProgramStoppedLate", 1500ms, StopProgram, ContinueProgram},
    {"SinkSuspendedEarly", 300ms, SuspendSink, ResumeSink},
    {"SinkSuspendedLate", 1500ms, SuspendSink, ResumeSink},
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

class PauseTest : public testing::TestWithParam<PauseCase> {};

TEST_P(PauseTest, LosesNothingOfWhatIsHeard) {
    SKIP_WITHOUT_PULSE();
    const PauseCase& c = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string path = server.Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));

    WatchedRun run(Waveplayer({path}, server.Environment()), kRunLimit);
    // Printed once Play has returned, so the output is open and playing.
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    std::this_thread::sleep_for(c.at);
    ASSERT_TRUE(c.begin(server, run.Child()));
    std::this_thread::sleep_for(kPause);
    ASSERT_TRUE(c.end(server, run.Child()));
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(ended.output, PlayedOutput(path, kBlock));
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors, "") << "the program wrote to its error stream";

    server.WaitForSinkTime(kSinkSettle);
    HeardMilliseconds heard =
        ReadMilliseconds(server.Heard(), server.SinkChannels(), kPlayedMilliseconds);
    EXPECT_TRUE(heard.Complete()) << heard;
}

INSTANTIATE_TEST_SUITE_P(Short, PauseTest, testing::ValuesIn(kPauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that freezes for 40 s: the run ends at the stall limit, before the server thaws.
TEST(ServerPauseTest, FrozenInMidPlayEndsTheRunAtTheStallLimit) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string path = server.Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));

    WatchedRun run(Waveplayer({path}, server.Environment()), kRunLimit);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    std::this_thread::sleep_for(1500ms);
    server.Freeze();
    const Clock::time_point frozenAt = Clock::now();
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(ended.output, PlayedOutput(path, kBlock));
    EXPECT_EQ(ended.exitStatus, 0);
    ExpectReason(ended, path, "playback stopped");
    EXPECT_LT(run.Started() + ended.elapsed - frozenAt, kStallLimit + kStallSeen);
}

// The output cannot even be opened: the open is given up on, and the run ends as it does
// without a sound card.
TEST(ServerPauseTest, FrozenBeforeTheRunEndsItWithinTenSeconds) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string path = server.Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));
    server.Freeze();

    BoundedRun run = RunBounded(Waveplayer({path}, server.Environment()), kRunLimit);
    EXPECT_FALSE(run.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(run.output, PlayedOutput(path, kBlock));
    EXPECT_EQ(run.exitStatus, 0);
    ExpectReason(run, path, "cannot start playing");
    EXPECT_LT(run.elapsed, 10s);
}

}  // namespace
}  // namespace wavetest
