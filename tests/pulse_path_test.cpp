// Which path a run takes where a PulseAudio server runs: the server's own protocol, or ALSA
// where the run's ALSA configuration chose the default device; and through the server, a
// restart that loses no frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;
constexpr std::uint32_t kRampPeriod = 32000;

#define SKIP_WITHOUT_PULSE() \
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing

// 44.1 kHz 16-bit stereo whose left channel counts the frames, frame % 32000 + 1, so that a
// frame missing or heard twice shows; the right channel is silent.
Bytes RampWave(std::uint32_t frames) {
    Bytes data;
    data.reserve(static_cast<std::size_t>(frames) * 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const Bytes left = Le16(static_cast<std::uint16_t>(frame % kRampPeriod + 1));
        data.insert(data.end(), left.begin(), left.end());
        data.insert(data.end(), 2, 0);
    }
    return Wave({Fmt(Format{}), Chunk("data", data)});
}

// What a sink played of a ramp of `frames`: how often each frame was heard.
struct RampHeard {
    std::vector<int> times;
    std::uint32_t missing = 0;
    std::uint32_t firstMissing = 0;
    std::uint32_t longestRepeat = 0;  // the longest stretch of frames heard again, in frames
    std::uint32_t repeats = 0;        // how many times the sink went back

    RampHeard(const Bytes& s16le, std::uint32_t frames) : times(frames) {
        std::int64_t at = -1;  // the frame last heard
        std::uint32_t stretch = 0;
        for (std::size_t offset = 0; offset + 4 <= s16le.size(); offset += 4) {
            const std::uint16_t value = Le16At(s16le, offset);
            if (value == 0 || value > kRampPeriod) continue;
            const std::int64_t expected = (at + 1) % kRampPeriod;
            std::int64_t step =
                (static_cast<std::int64_t>(value) - 1 - expected + kRampPeriod) % kRampPeriod;
            // A step back of less than half a period is a repeat, a longer one a gap.
            std::int64_t frame = at + 1 + step;
            if (step > kRampPeriod / 2) frame -= kRampPeriod;
            if (frame <= at) {
                ++repeats;
                stretch = static_cast<std::uint32_t>(at - frame + 1);
                longestRepeat = std::max(longestRepeat, stretch);
            }
            if (frame >= 0 && frame < static_cast<std::int64_t>(frames)) ++times[frame];
            at = frame;
        }
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            if (times[frame] == 0 && missing++ == 0) firstMissing = frame;
        }
    }
    int MostTimes() const { return *std::max_element(times.begin(), times.end()); }
};

// Killed, and started again 2 s later, three times while a 20 s file plays: every frame is
// heard, and what is heard twice is at most 50 ms each time.
TEST(PulsePathTest, ARestartedServerLosesNoFrame) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    constexpr std::uint32_t kFrames = 20 * 44100;
    const std::string path = server.Write("ramp.wav", RampWave(kFrames));
    const std::size_t from = server.Heard().size();
    WatchedRun run(Waveplayer({path}, server.Environment()), kRunLimit);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    for (auto at : {4s, 9s, 14s}) {
        std::this_thread::sleep_until(run.Started() + at);
        server.Kill();
        std::this_thread::sleep_for(2s);
        server.Restart();
        ASSERT_TRUE(server.Running()) << server.Log();
    }
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed);
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors, "");
    server.WaitForSinkTime(500ms);
    const Bytes all = server.Heard();
    const RampHeard heard(
        Bytes(all.begin() + static_cast<std::ptrdiff_t>(from - from % 4), all.end()), kFrames);
    EXPECT_EQ(heard.missing, 0u) << "the first missing frame is " << heard.firstMissing;
    EXPECT_LE(heard.MostTimes(), 2);
    EXPECT_LE(heard.longestRepeat, 44100u / 20) << "frames heard again at once";
}

// What the server said of its clients while a run played, once the run showed among them.
std::string ClientsWhilePlaying(const PulseServer& server, const Invocation& invocation) {
    WatchedRun run(invocation, kRunLimit);
    std::string clients;
    if (run.ReadUntil("Waiting for end of file..")) {
        for (int look = 0; look < 50; ++look) {
            server.Pactl({"list", "clients"}, &clients);
            if (clients.find("waveplayer") != std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
    }
    run.Finish();
    return clients;
}

// With no ALSA configuration of the user's own, or one whose default device is the server's
// plugin, the run is the server's own client, named as itself: through ALSA's pulse plugin it
// would be "ALSA plug-in [waveplayer]".
TEST(PulsePathTest, ARunIsTheServersOwnClient) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    const std::string path = server.Write("one.wav", PcmWave(Format{}, 44100));
    std::map<std::string, std::string> environment = server.Environment();
    TempDir bare;
    for (const std::string& home : {server.Environment().at("HOME"), bare.Path()}) {
        SCOPED_TRACE(home);
        environment["HOME"] = home;
        const std::string clients = ClientsWhilePlaying(server, Waveplayer({path}, environment));
        EXPECT_NE(clients.find("application.name = \"waveplayer\""), std::string::npos) << clients;
    }
}

// Where the user's ALSA configuration sends the default device elsewhere (the tests' capture),
// or ALSA_CONFIG_PATH names the configuration, the run plays through ALSA even while the
// server runs: the capture holds every frame, and the server heard none.
TEST(PulsePathTest, AnAlsaConfigurationOfTheUsersOwnChoosesAlsa) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    constexpr std::uint32_t kFrames = 4410;
    CaptureHome capture;
    const std::string path = capture.Write("tenth.wav", PcmWave(Format{}, kFrames));
    TempDir config;
    const std::string configPath = config.Write(
        "capture.conf", "pcm.!default { type file slave.pcm { type null } format \"wav\" file \"" +
                            config.Path() + "/capture.wav\" }\n");
    const struct {
        const char* name;
        std::map<std::string, std::string> changes;
        std::string capture;
    } cases[] = {
        {"an .asoundrc of the user's own", {{"HOME", capture.Path()}}, capture.CapturePath()},
        {"ALSA_CONFIG_PATH", {{"ALSA_CONFIG_PATH", configPath}}, config.Path() + "/capture.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> environment = server.Environment();
        for (const auto& [name, value] : c.changes)
            environment[name] = value;
        BoundedRun run = RunBounded(Waveplayer({path}, environment), kRunLimit);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(DecodedFrames(c.capture).size(), 2 * kFrames);
    }
}

}  // namespace
}  // namespace wavetest
