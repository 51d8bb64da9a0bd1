// Playing through PipeWire's own ALSA plugin, the default device of a Debian desktop. Its
// play-out ends in an underrun: the drain returns once the last frame was played, even on a
// non-blocking device, and the next look at the device finds it in XRUN, having run dry. That is
// the end of a complete play, which ends with "Done" and says nothing on its error stream; so does
// a play whose server is restarted meanwhile, and one through PipeWire's PulseAudio service.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/pipewire_server.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 45s;

// Empty when this machine can run a private PipeWire and has its ALSA plugin; otherwise what
// it lacks, for GTEST_SKIP.
std::string PluginMissing() {
    if (std::string missing = PipeWireServer::Missing(); !missing.empty()) return missing;
    if (!PipeWireServer::AlsaPlugin().empty()) return "";
    return "PipeWire's ALSA plugin is neither installed nor unpacked (pipewire-alsa; scripts/setup "
           "unpacks it)";
}

struct PlayCase {
    const char* name;
    std::uint32_t frames;  // of 44.1 kHz 16-bit stereo
    const char* length;    // as the information block gives it
};

void PrintTo(const PlayCase& c, std::ostream* out) {
    *out << c.name;
}

// The output's buffer holds two seconds: the first file is played out from a device that never
// started before its play-out, the second from one that was playing.
const PlayCase kPlayCases[] = {
    {"ShorterThanTheOutputsBuffer", 44100, "0h 0min 1s (1.000 s)"},
    {"LongerThanTheOutputsBuffer", 3 * 44100, "0h 0min 3s (3.000 s)"},
};

class PipeWirePlaybackTest : public testing::TestWithParam<PlayCase> {};

TEST_P(PipeWirePlaybackTest, AnUnderrunAtThePlayOutEndsACompletePlay) {
    if (std::string missing = PluginMissing(); !missing.empty()) GTEST_SKIP() << missing;
    PipeWireServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    TempDir home;
    const std::string path = home.Write("played.wav", PcmWave({}, GetParam().frames));
    BoundedRun run = RunBounded(Waveplayer({path}, server.PluginEnvironment(home)), kRunLimit);
    EXPECT_FALSE(run.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(run.output, PlayedOutput(path, InformationBlock(GetParam().length, "PCM",
                                                              "44.100 kHz, 16 Bit, Stereo")));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errors, "") << "a complete play said why it stopped";
}

INSTANTIATE_TEST_SUITE_P(Files, PipeWirePlaybackTest, testing::ValuesIn(kPlayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the plugin's server has gone away, every write answers an underrun that a prepare does
// not end, and a play-out under way ends in one while still draining. PipeWire is killed while
// the device writes (a file longer than the output's 2 s) or plays out what it holds (a shorter
// one), then started again in the same runtime folder, WirePlumber and the PulseAudio service
// with it: the device opens its output again and plays on from the frame last heard.
const PlayCase kRestartCases[] = {
    {"WhileWriting", 6 * 44100, "0h 0min 6s (6.000 s)"},
    {"WhilePlayingOut", 3 * 44100 / 2, "0h 0min 1s (1.500 s)"},
};

// A run killed and started again while it plays, through PipeWire's own ALSA plugin or
// through its PulseAudio service, which the run then speaks to itself.
void PlaysOnThroughARestart(const PlayCase& c, bool throughPlugin) {
    PipeWireServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    TempDir home;
    const std::string path = home.Write("played.wav", PcmWave({}, c.frames));
    WatchedRun run(
        Waveplayer({path}, throughPlugin ? server.PluginEnvironment(home) : server.Environment()),
        kRunLimit);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    ASSERT_EQ(server.SinkOfTheStream(), "first") << "the stream did not play";
    // Well into the play, so that the output holds frames, and well before its end.
    std::this_thread::sleep_for(500ms);
    const auto killedAt = WatchedRun::Clock::now();
    server.Restart();
    ASSERT_TRUE(server.Running()) << server.Log();
    const auto away =
        std::chrono::duration_cast<std::chrono::milliseconds>(WatchedRun::Clock::now() - killedAt);
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(ended.output,
              PlayedOutput(path, InformationBlock(c.length, "PCM", "44.100 kHz, 16 Bit, Stereo")));
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors, "") << "a play that went on said why it stopped";
    // The sink plays in real time and heard nothing while the server was away, so a run that
    // played every frame lasted at least the file and that time; one whose play-out was taken
    // as finished when the server went, or that skipped ahead, ends sooner. The device's
    // estimate of the frame last heard may run ahead of it by a few milliseconds.
    const auto played = std::chrono::milliseconds(c.frames * 1000LL / 44100);
    EXPECT_GE((ended.elapsed + 100ms).count(), (played + away).count())
        << "ms: the run lasted " << ended.elapsed.count() << ", the server was away for "
        << away.count();
}

class PipeWireRestartTest : public testing::TestWithParam<PlayCase> {};

TEST_P(PipeWireRestartTest, ARestartedServerIsReachedAgainAndPlaysOn) {
    if (std::string missing = PluginMissing(); !missing.empty()) GTEST_SKIP() << missing;
    PlaysOnThroughARestart(GetParam(), true);
}

class PipeWirePulseRestartTest : public testing::TestWithParam<PlayCase> {};

TEST_P(PipeWirePulseRestartTest, ARestartedServerIsReachedAgainAndPlaysOn) {
    if (std::string missing = PipeWireServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PlaysOnThroughARestart(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Killed, PipeWireRestartTest, testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Killed, PipeWirePulseRestartTest, testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
