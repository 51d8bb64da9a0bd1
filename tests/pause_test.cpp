// Pauses through a real sound server: a private PulseAudio whose pipe sink, paced by the system
// clock, holds what a listener hears. The program stopped and continued as Ctrl-Z and fg do,
// or the sink suspended, for less than the stall limit, loses nothing that is heard, and nor
// does a server that restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/level_wave.h"
#include "support/pulse_server.h"
#include "support/watched_run.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPlayedMilliseconds = 3000;
const std::string kBlock =
    InformationBlock("0h 0min 3s (3.000 s)", "PCM", "44.100 kHz, 16 Bit, Stereo");
// Well within the stall limit, and longer than the output's buffer.
constexpr auto kPause = 6s;
// A run is killed at this, well beyond the stall limit.
constexpr auto kRunLimit = 45s;
// More than the sink's own latency: what the program wrote before it exited has come out.
constexpr auto kSinkSettle = 500ms;

#define SKIP_WITHOUT_PULSE() \
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing

// The program playing a level-coded file through a private server of its own.
struct LevelRun {
    PulseServer server;
    std::string path;
    std::optional<WatchedRun> run;

    // A failure shows whether the server still runs, and its log.
    ~LevelRun() {
        if (!testing::Test::HasFailure()) return;
        const std::string how = server.HowItEnded();
        ADD_FAILURE() << "the server " << (how.empty() ? "still runs" : how) << "; its log:\n"
                      << server.Log();
    }

    // Returns once Play has returned (the waiting line is printed), so that the output is
    // open and playing.
    void Start() {
        ASSERT_TRUE(server.Running()) << server.Log();
        path = server.Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));
        run.emplace(Waveplayer({path}, server.Environment()), kRunLimit);
        ASSERT_TRUE(run->ReadUntil("Waiting for end of file.."));
    }
    // Waits for the program to end, which it does by itself with "Done" after the report.
    BoundedRun Finish() {
        BoundedRun ended = run->Finish();
        EXPECT_FALSE(ended.killed) << "still running after " << kRunLimit.count() << " s";
        EXPECT_EQ(ended.output, PlayedOutput(path, kBlock));
        EXPECT_EQ(ended.exitStatus, 0);
        return ended;
    }
    // The milliseconds heard so far, or once what the program left in the server has come out.
    HeardMilliseconds Heard(bool settled) {
        if (settled) server.WaitForSinkTime(kSinkSettle);
        return ReadMilliseconds(server.Heard(), server.SinkChannels(), kPlayedMilliseconds);
    }
};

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
    LevelRun playing;
    ASSERT_NO_FATAL_FAILURE(playing.Start());
    std::this_thread::sleep_for(c.at);
    ASSERT_TRUE(c.begin(playing.server, playing.run->Child()));
    std::this_thread::sleep_for(kPause);
    ASSERT_TRUE(c.end(playing.server, playing.run->Child()));
    EXPECT_EQ(playing.Finish().errors, "") << "the program wrote to its error stream";
    HeardMilliseconds heard = playing.Heard(true);
    EXPECT_TRUE(heard.Complete()) << heard;
}

INSTANTIATE_TEST_SUITE_P(Short, PauseTest, testing::ValuesIn(kPauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 44.1 kHz 16-bit stereo whose every frame says where it is: frame i carries
// 1000 + i % 20000 on the left and -(1000 + i / 20000) on the right.
constexpr int kIndexSpan = 20000;
Bytes FrameIndexWave(int frames) {
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        for (int sample : {1000 + i % kIndexSpan, -(1000 + i / kIndexSpan)}) {
            data.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            data.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents({})), Chunk("data", data)}));
}

// The frames of a frame-index wave among `s16le` stereo frames, in the order they came out,
// silence left out; -1 for a frame that is neither.
std::vector<int> HeardFrames(const Bytes& s16le) {
    std::vector<int> samples = SamplesOfS16le(s16le);
    std::vector<int> frames;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const int left = samples[i], right = samples[i + 1];
        if (left == 0 && right == 0) continue;
        const bool valid = left >= 1000 && left < 1000 + kIndexSpan && right <= -1000;
        frames.push_back(valid ? (-right - 1000) * kIndexSpan + (left - 1000) : -1);
    }
    return frames;
}

// Which frames of a frame-index wave of `frames` came out, in the order they did.
struct HeardIndex {
    std::vector<int> frames;   // as HeardFrames gives them
    std::size_t missing = 0;   // frames of the file never heard
    std::size_t repeated = 0;  // hearings of a frame after its first
    std::size_t strange = 0;   // neither silence nor a frame of the file
    std::size_t skips = 0;     // a frame heard after one that is not the one before it
    int last = -1;             // the last frame heard
};

std::ostream& operator<<(std::ostream& out, const HeardIndex& heard) {
    return out << heard.frames.size() << " frames heard, up to frame " << heard.last << "; missing "
               << heard.missing << ", heard twice " << heard.repeated << ", strange "
               << heard.strange << ", skips " << heard.skips;
}

HeardIndex ReadIndex(const Bytes& s16le, int frames) {
    HeardIndex heard;
    heard.frames = HeardFrames(s16le);
    std::vector<int> counts(static_cast<std::size_t>(frames));
    int previous = -1;
    for (int frame : heard.frames) {
        if (frame < 0 || frame >= frames) {
            ++heard.strange;
            continue;
        }
        if (counts[static_cast<std::size_t>(frame)]++ > 0) ++heard.repeated;
        if (frame != previous + 1) ++heard.skips;
        previous = frame;
        heard.last = std::max(heard.last, frame);
    }
    heard.missing = static_cast<std::size_t>(std::count(counts.begin(), counts.end(), 0));
    return heard;
}

// Waits, while the program plays, until the sink has played frame `frame` of a frame-index
// wave; false when the run ends or the time runs out first.
bool UntilHeard(const PulseServer& server, int frame) {
    const Clock::time_point deadline = Clock::now() + kRunLimit;
    while (Clock::now() < deadline) {
        const std::vector<int> heard = HeardFrames(server.Heard());
        if (!heard.empty() && heard.back() >= frame) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A sound server killed in mid-play and started again on the same socket and sink: the
// device opens its output again and plays on from the frame that was heard last, worked out
// from the output's last delay and the time since. What the dead server held is played again,
// not lost, and what is heard twice is no more than the sink's own latency.
TEST(ServerRestartTest, KilledAndStartedAgainLosesNothingHeardAndRepeatsLittle) {
    SKIP_WITHOUT_PULSE();
    constexpr int kFrames = 3 * 44100;
    constexpr int kSinkLatencyFrames = 50 * 441 / 10;  // 50 ms
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string path = server.Write("indexed.wav", FrameIndexWave(kFrames));
    WatchedRun run(Waveplayer({path}, server.Environment()), kRunLimit);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    ASSERT_TRUE(UntilHeard(server, 44100)) << "the first second was not heard";
    server.Kill();
    const HeardIndex before = ReadIndex(server.Heard(), kFrames);
    // The server stays away for as long, and comes back on the same socket.
    std::this_thread::sleep_for(2s);
    server.Restart();
    ASSERT_TRUE(server.Running()) << server.Log();
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(ended.output, PlayedOutput(path, kBlock));
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors, "") << "the program wrote to its error stream";
    server.WaitForSinkTime(kSinkSettle);
    const HeardIndex heard = ReadIndex(server.Heard(), kFrames);
    EXPECT_EQ(heard.missing, 0u) << heard << "; before the kill: " << before;
    EXPECT_EQ(heard.strange, 0u) << heard;
    EXPECT_LE(heard.skips, 1u) << "more than one replay: " << heard;
    EXPECT_LE(heard.repeated, static_cast<std::size_t>(kSinkLatencyFrames))
        << heard << "; before the kill: " << before;
}

// The file is cut short while it plays: every frame read before the cut is heard, once, and
// nothing after it; then the run ends with one line that says so.
TEST(FileCutShortTest, EveryFrameReadBeforeTheCutIsHeardThenTheRunSaysSo) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    constexpr int kFrames = 10 * 44100;
    constexpr int kKept = 6 * 44100;
    std::string path = server.Write("indexed.wav", FrameIndexWave(kFrames));

    WatchedRun run(Waveplayer({path}, server.Environment()), kRunLimit);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    ASSERT_TRUE(UntilHeard(server, 2 * 44100)) << "the first two seconds were not heard";
    // More than the device has read by now (what it played and its output's 2 s), so that
    // one of its next reads comes up short.
    ASSERT_EQ(truncate(path.c_str(), 44 + kKept * 4), 0);
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(ended.output, PlayedOutput(path, InformationBlock("0h 0min 10s (10.000 s)", "PCM",
                                                                "44.100 kHz, 16 Bit, Stereo")));
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors,
              ReasonLine(path,
                         "playback stopped: the file cannot be read: the file ended while "
                         "it was playing"));

    server.WaitForSinkTime(kSinkSettle);
    const HeardIndex heard = ReadIndex(server.Heard(), kKept);
    EXPECT_EQ(heard.frames.size(), static_cast<std::size_t>(kKept)) << heard;
    EXPECT_EQ(heard.missing, 0u) << heard;
    EXPECT_EQ(heard.repeated, 0u) << heard;
    EXPECT_EQ(heard.skips, 0u) << heard;
    EXPECT_EQ(heard.strange, 0u) << "frames after the cut: " << heard;
}

}  // namespace
}  // namespace wavetest
