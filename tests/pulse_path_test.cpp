// Which path a run takes where a PulseAudio server runs: the server's own protocol, or ALSA
// where the run's ALSA configuration chose the default device; and how soon a run whose
// server has gone says why.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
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

// While a run played, once it showed among the server's clients: what the server said of its
// clients, and what the run had mapped.
struct WhilePlaying {
    std::string clients;
    std::string maps;
};

WhilePlaying LookWhilePlaying(const PulseServer& server, const Invocation& invocation) {
    WatchedRun run(invocation, kRunLimit);
    WhilePlaying seen;
    if (run.ReadUntil("Waiting for end of file..")) {
        for (int look = 0; look < 50; ++look) {
            server.Pactl({"list", "clients"}, &seen.clients);
            if (seen.clients.find("waveplayer") != std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
        std::ifstream maps("/proc/" + std::to_string(run.Child().Pid()) + "/maps");
        seen.maps.assign(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
    }
    run.Finish();
    return seen;
}

// With no ALSA configuration of the user's own, or one whose default device is the server's
// plugin, the run is the server's own client, named as itself: through ALSA's pulse plugin it
// would be "ALSA plug-in [waveplayer]". It speaks to the server itself, with neither ALSA's
// library nor the server's own client library mapped.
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
        const WhilePlaying seen = LookWhilePlaying(server, Waveplayer({path}, environment));
        EXPECT_NE(seen.clients.find("application.name = \"waveplayer\""), std::string::npos)
            << seen.clients;
        ASSERT_NE(seen.maps, "");
        EXPECT_EQ(seen.maps.find("libpulse"), std::string::npos) << seen.maps;
        EXPECT_EQ(seen.maps.find("libasound"), std::string::npos) << seen.maps;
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

// The user's ALSA default is ALSA's pulse plugin (as in the server's HOME), and the server has
// gone before the run starts. Ended (SIGTERM), it took its socket with it: nothing is there to
// refuse the plugin's connection, although the plugin says "Connection refused", so the reason
// comes at once, as where no such file is. Killed (SIGKILL), it left its socket behind, on
// which a server may yet be started again, and the run asks again for 5 s first.
struct GoneServerCase {
    const char* name;
    int signal;
    const char* reasonEnd;
    std::chrono::milliseconds least;  // from the start of the run to its end
    std::chrono::milliseconds most;
};

void PrintTo(const GoneServerCase& c, std::ostream* out) {
    *out << c.name;
}

const GoneServerCase kGoneServerCases[] = {
    {"EndedTookItsSocket", SIGTERM, ": cannot open ALSA device \"default\": Connection refused\n",
     0ms, 2500ms},
    {"KilledLeftItsSocket", SIGKILL, ": cannot reach the PulseAudio server: Connection refused\n",
     5000ms, 10000ms},
};

class GoneServerTest : public testing::TestWithParam<GoneServerCase> {};

TEST_P(GoneServerTest, OnlyASocketLeftBehindIsAskedAgain) {
    SKIP_WITHOUT_PULSE();
    const GoneServerCase& c = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    const std::string path = server.Write("one.wav", PcmWave(Format{}, 4410));
    server.Kill(c.signal);
    BoundedRun run = RunBounded(Waveplayer({path}, server.Environment()), kRunLimit);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string end = c.reasonEnd;
    EXPECT_TRUE(run.errors.size() >= end.size() &&
                run.errors.compare(run.errors.size() - end.size(), end.size(), end) == 0)
        << run.errors;
    EXPECT_GE(run.elapsed.count(), c.least.count());
    EXPECT_LE(run.elapsed.count(), c.most.count());
}

INSTANTIATE_TEST_SUITE_P(Servers, GoneServerTest, testing::ValuesIn(kGoneServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
