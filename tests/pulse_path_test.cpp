// Which path a run takes where a PulseAudio server runs: the server's own protocol, or ALSA
// where the run's ALSA configuration chose the default device.
#include <gtest/gtest.h>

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

#define SKIP_WITHOUT_PULSE() \
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing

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
