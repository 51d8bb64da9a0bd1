// Playing through PipeWire's own ALSA plugin, the default device of a Debian desktop. Its
// play-out ends in an underrun: the drain returns once the last frame was played, even on a
// non-blocking device, and the next look at the device finds it in XRUN, having run dry. That is
// the end of a complete play, which ends with "Done" and says nothing on its error stream; so does
// a play whose server is restarted meanwhile, and one through PipeWire's PulseAudio service.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/level_wave.h"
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

// The reader of a millisecond-step file, on the frames of a 400 ms file (two turns of the
// left level) as they might come out of a resampler: each sample a few units off, and a frame
// of ringing after each step.
Bytes Resampled(const Bytes& data) {
    Bytes out = data;
    for (std::size_t at = 0; at + 2 <= out.size(); at += 2) {
        int sample = static_cast<std::int16_t>(Le16At(out, at));
        const bool stepped = at >= 4 && Le16At(data, at) != Le16At(data, at - 4);
        sample += stepped ? 40 : static_cast<int>(at / 2 % 7) - 3;
        const Bytes moved = Le16(static_cast<std::uint16_t>(sample));
        out[at] = moved[0];
        out[at + 1] = moved[1];
    }
    return out;
}

Bytes Frames(const Bytes& data, int fromMillisecond, int toMillisecond) {
    auto frame = [](int millisecond) {
        return static_cast<std::ptrdiff_t>((millisecond * 44100 + 999) / 1000 * 4);
    };
    return Bytes(data.begin() + frame(fromMillisecond), data.begin() + frame(toMillisecond));
}

struct StepReadCase {
    const char* name;
    std::function<Bytes(const Bytes& data)> output;
    int first;
    int last;
    std::size_t missing;
    std::vector<int> heardAgain;
};

TEST(MillisecondStepTest, TheReaderTellsEachMillisecondThroughAResampler) {
    constexpr int kMilliseconds = 400;
    const Bytes wave = MillisecondStepWave(kMilliseconds);
    const Bytes data(wave.begin() + 44, wave.end());
    const Bytes silence(44100 / 20 * 4);
    const StepReadCase cases[] = {
        {"the whole file amid silence",
         [&](const Bytes& d) {
             return Concat({silence, d, silence});
         },
         0,
         399,
         0,
         {}},
        {"10 ms lost",
         [&](const Bytes& d) {
             return Concat({Frames(d, 0, 150), Frames(d, 160, kMilliseconds)});
         },
         0,
         399,
         10,
         {}},
        {"most of one millisecond lost",
         [&](const Bytes& d) {
             return Concat(
                 {Frames(d, 0, 150), Bytes(d.begin() + (150 * 441 / 10 + 30) * 4, d.end())});
         },
         0,
         399,
         1,
         {}},
        {"30 ms heard again after a silence",
         [&](const Bytes& d) {
             return Concat({Frames(d, 0, 200), silence, Frames(d, 170, kMilliseconds)});
         },
         0,
         399,
         0,
         {30}},
        {"every level a third of a step off",
         [](const Bytes& d) {
             Bytes off = d;
             for (std::size_t at = 0; at + 2 <= off.size(); at += 2) {
                 const Bytes moved = Le16(static_cast<std::uint16_t>(Le16At(off, at) + 133));
                 off[at] = moved[0];
                 off[at + 1] = moved[1];
             }
             return off;
         },
         -1,
         -1,
         400,
         {}},
    };
    for (const StepReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HeardMilliseconds heard =
            ReadMillisecondSteps(Resampled(c.output(data)), 2, kMilliseconds);
        EXPECT_EQ(heard.first, c.first) << heard;
        EXPECT_EQ(heard.last, c.last) << heard;
        EXPECT_EQ(heard.missing.size(), c.missing) << heard;
        EXPECT_EQ(heard.heardAgain, c.heardAgain) << heard;
        EXPECT_EQ(heard.NoneMissing(), c.missing == 0 && c.first == 0) << heard;
    }
}

struct HeardRestartCase {
    const char* name;
    bool throughPlugin;  // PipeWire's own ALSA plugin, or its PulseAudio service
    int signal;
};

void PrintTo(const HeardRestartCase& c, std::ostream* out) {
    *out << c.name;
}

const HeardRestartCase kHeardRestartCases[] = {
    {"KilledUnderThePlugin", true, SIGKILL},
    {"TerminatedUnderThePlugin", true, SIGTERM},
    {"KilledUnderThePulseAudioService", false, SIGKILL},
    {"TerminatedUnderThePulseAudioService", false, SIGTERM},
};

// The server is killed (SIGKILL, as a crash) or ended (SIGTERM, as a restart of the service)
// and started again 2 s later, three times in one run of a 20 s file, while the run plays on
// a pipe sink: every millisecond of the file is heard (the last one aside, see below), and at
// each return what is heard again is 50 ms at most. PipeWire resamples on its way to the sink,
// so frames are told apart by the millisecond they belong to, not one by one.
class PipeWireHeardRestartTest : public testing::TestWithParam<HeardRestartCase> {};

TEST_P(PipeWireHeardRestartTest, EveryMillisecondIsHeardAcrossThreeRestarts) {
    const HeardRestartCase& c = GetParam();
    if (std::string missing = c.throughPlugin ? PluginMissing() : PipeWireServer::Missing();
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    PipeWireServer server(PipeWireSinks::kPipe);
    ASSERT_TRUE(server.Running()) << server.Log();
    constexpr int kMilliseconds = 20000;
    constexpr int kMostHeardAgain = 50;
    TempDir home;
    const std::string path = home.Write("steps.wav", MillisecondStepWave(kMilliseconds));
    // From the first whole frame after what the sink played before the run.
    const std::size_t from = (server.Heard().size() + 3) / 4 * 4;
    WatchedRun run(
        Waveplayer({path}, c.throughPlugin ? server.PluginEnvironment(home) : server.Environment()),
        60s);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    const auto started = WatchedRun::Clock::now();
    for (int second : {4, 9, 14}) {
        std::this_thread::sleep_until(started + std::chrono::seconds(second));
        server.Kill(c.signal);
        std::this_thread::sleep_for(2s);
        server.StartAgain();
        ASSERT_TRUE(server.Running()) << server.Log();
    }
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after 60 s";
    EXPECT_EQ(ended.output, PlayedOutput(path, InformationBlock("0h 0min 20s (20.000 s)", "PCM",
                                                                "44.100 kHz, 16 Bit, Stereo")));
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors, "") << "a play that went on said why it stopped";
    server.WaitForSinkTime(500ms);
    const Bytes all = server.Heard();
    const HeardMilliseconds heard = ReadMillisecondSteps(
        Bytes(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()), 2,
        kMilliseconds);
    // The file's last millisecond is left out: PipeWire (0.3.65 here) loses most of a stream's
    // last millisecond at some lengths of stream, on either path and with any client (paplay,
    // a bare ALSA client that writes every frame and drains), though it says all was played.
    // The last stream's length moves with where the last reconnect resumed, so it shows here
    // now and then.
    std::vector<int> missing = heard.missing;
    missing.erase(std::remove(missing.begin(), missing.end(), kMilliseconds - 1), missing.end());
    EXPECT_EQ(heard.first, 0) << heard;
    EXPECT_GE(heard.last, kMilliseconds - 2) << heard;
    EXPECT_TRUE(missing.empty()) << heard;
    EXPECT_LE(heard.heardAgain.size(), 3u) << heard;
    for (int again : heard.heardAgain)
        EXPECT_LE(again, kMostHeardAgain) << heard;
}

INSTANTIATE_TEST_SUITE_P(Restarts, PipeWireHeardRestartTest, testing::ValuesIn(kHeardRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
