// Playing through PipeWire's own ALSA plugin, the default device of a Debian desktop. Its
// play-out ends in an underrun: the drain returns at once, and the next look at the device
// finds it in XRUN, having run dry once the last frame was played. That is the end of a
// complete play, which ends with "Done" and says nothing on its error stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/pipewire_server.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 45s;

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
    if (std::string missing = PipeWireServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PipeWireServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    const std::string path = server.Write("played.wav", PcmWave({}, GetParam().frames));
    // PipeWire's plugin (0.3.65) leaks a few allocations of its own when the device is closed,
    // and ALSA has unloaded it by the time a sanitizer build checks for leaks at exit, so that
    // they cannot be told apart from the program's by a suppression: the check is left out.
    std::map<std::string, std::string> environment = server.Environment();
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    BoundedRun run = RunBounded(Waveplayer({path}, environment), kRunLimit);
    EXPECT_FALSE(run.killed) << "still running after " << kRunLimit.count() << " s";
    EXPECT_EQ(run.output, PlayedOutput(path, InformationBlock(GetParam().length, "PCM",
                                                              "44.100 kHz, 16 Bit, Stereo")));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errors, "") << "a complete play said why it stopped";
}

INSTANTIATE_TEST_SUITE_P(Files, PipeWirePlaybackTest, testing::ValuesIn(kPlayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
