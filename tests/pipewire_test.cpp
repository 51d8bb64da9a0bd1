// Choosing the sink of one run through a private PipeWire, as a Debian 12 desktop runs it:
// PULSE_SINK through its PulseAudio service, and PIPEWIRE_NODE through its own ALSA plugin when
// that is at hand (the package pipewire-alsa, which cannot be installed beside PulseAudio, so
// scripts/setup unpacks its plugin).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>

#include "support/child_process.h"
#include "support/level_wave.h"
#include "support/pipewire_server.h"
#include "support/temp_dir.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 30s;

struct SinkCase {
    const char* name;
    std::map<std::string, std::string> environment;  // on top of the stack's own
    std::string asoundrcDefault;  // what the plugin's default device says beyond its type
    const char* sink;             // where the stream plays
};

class PipeWireSinkTest : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string missing = PipeWireServer::Missing(); !missing.empty())
            GTEST_SKIP() << missing;
        server_ = std::make_unique<PipeWireServer>();
        ASSERT_TRUE(server_->Running()) << server_->Log();
        path_ = files_.Write("levels.wav", MillisecondLevelWave(1000));
    }

    // Plays the file with `environment` while asking where its stream plays.
    void ExpectSink(const std::map<std::string, std::string>& environment, const char* sink) {
        std::future<BoundedRun> run = std::async(std::launch::async, [&] {
            return RunBounded(Waveplayer({path_}, environment), kRunLimit);
        });
        const std::string playing = server_->SinkOfTheStream();
        const BoundedRun ended = run.get();
        EXPECT_EQ(playing, sink) << ended.errors << server_->Log();
        EXPECT_EQ(ended.exitStatus, 0);
        EXPECT_EQ(ended.errors, "");
    }

    std::unique_ptr<PipeWireServer> server_;
    TempDir files_;
    std::string path_;
};

TEST_F(PipeWireSinkTest, PulseSinkChoosesTheSinkThroughThePulseAudioService) {
    const SinkCase cases[] = {
        {"Default", {}, "", "first"},
        {"Named", {{"PULSE_SINK", "second"}}, "", "second"},
        {"UnknownOnTheDefault", {{"PULSE_SINK", "no-such-sink"}}, "", "first"},
    };
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> environment = server_->Environment();
        environment.insert(c.environment.begin(), c.environment.end());
        ExpectSink(environment, c.sink);
    }
}

TEST_F(PipeWireSinkTest, PipewireNodeChoosesTheSinkThroughPipeWiresOwnAlsaPlugin) {
    if (PipeWireServer::AlsaPlugin().empty()) {
        GTEST_SKIP() << "PipeWire's ALSA plugin is neither installed nor unpacked (pipewire-alsa; "
                        "scripts/setup unpacks it)";
    }
    const SinkCase cases[] = {
        {"Default", {}, "", "first"},
        {"Named", {{"PIPEWIRE_NODE", "second"}}, "", "second"},
        {"PulseSinkIsNotRead", {{"PULSE_SINK", "second"}}, "", "first"},
        {"UnknownOnTheDefault", {{"PIPEWIRE_NODE", "no-such-sink"}}, "", "first"},
        {"InAsoundrc", {}, " playback_node \"second\"", "second"},
        {"PipewireNodeBeforeAsoundrc",
         {{"PIPEWIRE_NODE", "first"}},
         " playback_node \"second\"",
         "first"},
    };
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        std::map<std::string, std::string> environment =
            server_->PluginEnvironment(home, c.asoundrcDefault);
        environment.insert(c.environment.begin(), c.environment.end());
        ExpectSink(environment, c.sink);
    }
}

}  // namespace
}  // namespace wavetest
