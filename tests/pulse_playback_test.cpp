// Playing through a real sound server: a private PulseAudio whose sink writes what it plays
// into a pipe, paced by the system clock, so the pipe holds what a listener hears. The files
// carry levels that tell which part of a file, or which channel, each frame came from.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/level_wave.h"
#include "support/pulse_server.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr int kPlayedMilliseconds = 3000;
constexpr auto kRunLimit = 30s;
// More than the sink's own latency: what a client wrote before it exited has come out.
constexpr auto kSinkSettle = 500ms;

constexpr std::uint32_t kMaskSevenPointOne = 0x63F;  // FL FR FC LFE BL BR SL SR

Bytes DataOf(const Bytes& wave) {
    return Bytes(wave.begin() + 44, wave.end());
}

Bytes Silence(int milliseconds) {
    return Bytes(static_cast<std::size_t>(milliseconds) * 441 / 10 * 4);
}

// The frames of a 100 ms file as they might come out of an output.
struct HeardCase {
    const char* name;
    std::function<Bytes(const Bytes& data)> output;
    int first;
    int last;
    std::size_t missing;
    bool complete;
};

const std::size_t kFramesOf10Ms = 441;

Bytes Slice(const Bytes& data, std::size_t fromFrame, std::size_t toFrame) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(fromFrame * 4),
                 data.begin() + static_cast<std::ptrdiff_t>(std::min(toFrame * 4, data.size())));
}

TEST(PulseAnalysis, ReadsWhichMillisecondsAnOutputHeard) {
    const Bytes data = DataOf(MillisecondLevelWave(100));
    const std::size_t frames = data.size() / 4;
    const HeardCase cases[] = {
        {"the whole file amid silence",
         [](const Bytes& d) {
             return Concat({Silence(50), d, Silence(50)});
         },
         0, 99, 0, true},
        {"the first 10 ms lost", [&](const Bytes& d) { return Slice(d, kFramesOf10Ms, frames); },
         10, 99, 10, false},
        {"the last 10 ms lost", [&](const Bytes& d) { return Slice(d, 0, frames - kFramesOf10Ms); },
         0, 89, 10, false},
        {"10 ms lost in the middle",
         [&](const Bytes& d) {
             return Concat({Slice(d, 0, 40 * 441 / 10), Slice(d, 50 * 441 / 10, frames)});
         },
         0, 99, 10, false},
        {"one frame lost",
         [&](const Bytes& d) {
             return Concat({Slice(d, 0, 7), Slice(d, 8, frames)});
         },
         0, 99, 0, false},
        {"10 ms played twice",
         [&](const Bytes& d) {
             return Concat({Slice(d, 0, 50 * 441 / 10), Slice(d, 40 * 441 / 10, frames)});
         },
         0, 99, 0, false},
        {"the level halved",
         [](const Bytes& d) {
             Bytes quieter = d;
             for (std::size_t at = 0; at + 2 <= quieter.size(); at += 2) {
                 auto sample = static_cast<std::int16_t>(Le16At(quieter, at));
                 Bytes half = Le16(static_cast<std::uint16_t>(sample / 2));
                 quieter[at] = half[0];
                 quieter[at + 1] = half[1];
             }
             return quieter;
         },
         -1, -1, 100, false},
    };
    for (const HeardCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeardMilliseconds heard = ReadMilliseconds(c.output(data), 2, 100);
        EXPECT_EQ(heard.first, c.first) << heard;
        EXPECT_EQ(heard.last, c.last) << heard;
        EXPECT_EQ(heard.missing.size(), c.missing) << heard;
        EXPECT_EQ(heard.Complete(), c.complete) << heard;
    }
}

TEST(PulseAnalysis, TellsWhichOutputChannelEachFileChannelReached) {
    // A 5.1 file in the wave order, played in ALSA's standard order onto eight speakers whose
    // side pair carries the centre and LFE mixed.
    constexpr int kFileChannels = 6;
    std::vector<int> samples;
    for (int frame = 0; frame < 1000; ++frame) {
        for (int fileChannel : {0, 1, 4, 5, 2, 3})
            samples.push_back(ChannelLevel(fileChannel));
        samples.push_back((ChannelLevel(2) + ChannelLevel(3)) / 2);
        samples.push_back(0);
    }
    EXPECT_EQ(ChannelsReached(samples, 8, kFileChannels),
              (std::vector<int>{0, 1, 4, 5, 2, 3, kMixedChannel, kSilentChannel}));

    // The file's own samples, in every width, read back by libsndfile.
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        CaptureHome folder;
        std::string path = folder.Write(
            "levels.wav", ChannelLevelWave(Format(1, kFileChannels, 48000, bits), 100));
        int channels = 0;
        std::vector<int> decoded = AtSixteenBits(DecodedFrames(path, &channels));
        EXPECT_EQ(channels, kFileChannels);
        EXPECT_EQ(ChannelsReached(decoded, kFileChannels, kFileChannels),
                  (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

// A test through the sound server skips, saying why, on a machine without one.
#define SKIP_WITHOUT_PULSE() \
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing

// A program's run on a 3 s millisecond-level file through the server, and what was heard.
HeardMilliseconds PlayMilliseconds(const PulseServer& server, const Invocation& program) {
    BoundedRun run = RunBounded(program, kRunLimit);
    EXPECT_FALSE(run.killed) << "still running after 30 s";
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    server.WaitForSinkTime(kSinkSettle);
    return ReadMilliseconds(server.Heard(), server.SinkChannels(), kPlayedMilliseconds);
}

TEST(PulsePlayback, WaveplayerIsHeardEveryMillisecond) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string path = server.Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));
    HeardMilliseconds heard = PlayMilliseconds(server, Waveplayer({path}, server.Environment()));
    EXPECT_TRUE(heard.Complete()) << heard;
}

// PulseAudio's own client, to show that the server and the analysis hear a whole file whole.
TEST(PulsePlayback, PaplayIsHeardEveryMillisecond) {
    std::string paplay = FindOnPath("paplay");
    if (paplay.empty()) GTEST_SKIP() << "paplay is not installed (pulseaudio-utils)";
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    std::string path = server.Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));
    HeardMilliseconds heard = PlayMilliseconds(server, {paplay, {path}, server.Environment()});
    EXPECT_TRUE(heard.Complete()) << heard;
}

// paplay places every channel of 7.1 on its own speaker.
TEST(PulsePlayback, PaplayPlacesEachChannelOnItsSpeaker) {
    std::string paplay = FindOnPath("paplay");
    if (paplay.empty()) GTEST_SKIP() << "paplay is not installed (pulseaudio-utils)";
    SKIP_WITHOUT_PULSE();
    PulseServer server{SinkLayout::kSurround};
    ASSERT_TRUE(server.Running()) << server.Log();
    Format format(0xFFFE, 8, 44100, 16, 0, 0, ExtensibleExtra(16, kMaskSevenPointOne, 1));
    std::string path = server.Write("levels.wav", ChannelLevelWave(format, 44100));
    BoundedRun run = RunBounded({paplay, {path}, server.Environment()}, kRunLimit);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    server.WaitForSinkTime(kSinkSettle);
    EXPECT_EQ(ChannelsReached(SamplesOfS16le(server.Heard()), 8, 8),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// waveplayer places every channel of 5.1 and 7.1 on its own speaker, through ALSA's pulse
// plugin, which takes no channel map: the frames reach it in ALSA's standard order. The
// speakers are the sink's first ones in the file's order; the server fills a side pair that
// 5.1 lacks from the front and back of each side by itself.
TEST(PulsePlayback, WaveplayerPlacesEachChannelOnItsSpeaker) {
    SKIP_WITHOUT_PULSE();
    const Format cases[] = {
        Format(1, 6, 44100, 16),
        Format(0xFFFE, 6, 48000, 24, 0, 0, ExtensibleExtra(24, 0x3F, 1)),
        Format(1, 8, 44100, 16),
        Format(0xFFFE, 8, 44100, 16, 0, 0, ExtensibleExtra(16, kMaskSevenPointOne, 1)),
    };
    for (const Format& format : cases) {
        SCOPED_TRACE(testing::Message() << format.channels << " channels, tag " << format.tag);
        PulseServer server{SinkLayout::kSurround};
        ASSERT_TRUE(server.Running()) << server.Log();
        std::string path = server.Write("levels.wav", ChannelLevelWave(format, format.rate));
        BoundedRun run = RunBounded(Waveplayer({path}, server.Environment()), kRunLimit);
        EXPECT_FALSE(run.killed) << "still running after 30 s";
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        server.WaitForSinkTime(kSinkSettle);
        std::vector<int> reached =
            ChannelsReached(SamplesOfS16le(server.Heard()), 8, format.channels);
        reached.resize(format.channels);
        std::vector<int> own(format.channels);
        std::iota(own.begin(), own.end(), 0);
        EXPECT_EQ(reached, own);
    }
}

// Where each channel of a layout is heard through the server, by waveplayer and by paplay on
// the same file: for each file channel, the sink's channels that carry it (a channel heard
// nowhere is missing). The 8-speaker sink is 0 FL, 1 FR, 2 FC, 3 LFE, 4 RL, 5 RR, 6 SL, 7 SR.
// The server itself fills a side pair, or a rear pair, that a stream lacks from the speakers
// beside it, and mixes for a stereo sink as it does for any client, the LFE left out.
// waveplayer sends 3.0 and 3.1 as 5.0 and 5.1, so their front pair stays off the rear pair,
// 5.1 (side) as 7.1, and shares a back centre between the rear pair; paplay sends a back
// centre to the centre and a side pair to the rear pair, and a file without a mask in an order
// of its own.
struct LayoutCase {
    const char* name;
    std::uint16_t channels;
    std::uint32_t mask;  // 0: no mask, the wave order for the count
    SinkLayout sink;
    std::vector<std::vector<int>> waveplayer;
    std::vector<std::vector<int>> paplay;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Heard(const std::vector<std::vector<int>>& where) {
    std::string text;
    for (const auto& channels : where) {
        text += "{";
        for (int channel : channels)
            text += std::to_string(channel) + (channel == channels.back() ? "" : ",");
        text += "} ";
    }
    return text;
}

class PulseLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PulseLayoutTest, EachChannelIsHeardWhereItsSpeakerIs) {
    SKIP_WITHOUT_PULSE();
    std::string paplay = FindOnPath("paplay");
    if (paplay.empty()) GTEST_SKIP() << "paplay is not installed (pulseaudio-utils)";
    const LayoutCase& c = GetParam();
    PulseServer server{c.sink};
    ASSERT_TRUE(server.Running()) << server.Log();
    Format format(1, c.channels, 44100, 16);
    if (c.mask != 0)
        format = Format(0xFFFE, c.channels, 44100, 16, 0, 0, ExtensibleExtra(16, c.mask, 1));
    const std::string path = server.Write("levels.wav", ChannelByChannelWave(format, 2205));
    std::vector<std::vector<int>> heard[2];
    const Invocation players[] = {Waveplayer({path}, server.Environment()),
                                  {paplay, {path}, server.Environment()}};
    for (int player = 0; player < 2; ++player) {
        const std::size_t from = server.Heard().size();
        BoundedRun run = RunBounded(players[player], kRunLimit);
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        // paplay warns of a file without a channel mask; waveplayer plays it in the wave order.
        if (player == 0) {
            EXPECT_EQ(run.errors, "");
        }
        server.WaitForSinkTime(kSinkSettle);
        const Bytes all = server.Heard();
        heard[player] = WhereEachChannelWasHeard(
            SamplesOfS16le(Bytes(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())),
            server.SinkChannels(), 1000);
    }
    EXPECT_EQ(heard[0], c.waveplayer) << "waveplayer: " << Heard(heard[0]);
    EXPECT_EQ(heard[1], c.paplay) << "paplay: " << Heard(heard[1]);
}

using Where = std::vector<std::vector<int>>;
constexpr SinkLayout k8 = SinkLayout::kSurround;
constexpr SinkLayout k2 = SinkLayout::kStereo;

const LayoutCase kLayoutCases[] = {
    {"ThreeOh8", 3, 0x7, k8, Where{{0, 6}, {1, 7}, {2}}, Where{{0, 4, 6}, {1, 5, 7}, {2}}},
    {"ThreeOhNoMask8", 3, 0, k8, Where{{0, 6}, {1, 7}, {2}}, Where{{0, 4, 6}, {1, 5, 7}, {2}}},
    {"ThreePointOne8", 4, 0xF, k8, Where{{0, 6}, {1, 7}, {2}, {3}},
     Where{{0, 4, 6}, {1, 5, 7}, {2}, {3}}},
    {"FourOh8", 4, 0x107, k8, Where{{0, 6}, {1, 7}, {2}, {4, 5, 6, 7}},
     Where{{0, 4, 6}, {1, 5, 7}, {2}, {2}}},
    {"FiveOh8", 5, 0x37, k8, Where{{0, 6}, {1, 7}, {2}, {4, 6}, {5, 7}},
     Where{{0, 6}, {1, 7}, {2}, {4, 6}, {5, 7}}},
    {"FiveNoMask8", 5, 0, k8, Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}},
     Where{{0, 6}, {1, 7}, {2}, {4, 6}, {5, 7}}},
    {"FivePointOne8", 6, 0x3F, k8, Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}, {5, 7}},
     Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}, {5, 7}}},
    {"FivePointOneSide8", 6, 0x60F, k8, Where{{0}, {1}, {2}, {3}, {6}, {7}},
     Where{{0}, {1}, {2}, {3}, {4, 6}, {5, 7}}},
    {"SixPointOne8", 7, 0x70F, k8, Where{{0}, {1}, {2}, {3}, {4, 5}, {6}, {7}},
     Where{{0}, {1}, {2}, {3}, {2}, {4, 6}, {5, 7}}},
    {"SevenNoMask8", 7, 0, k8, Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}, {5, 7}, {0, 2, 6}},
     Where{{0, 4, 6}, {4, 6}, {2}, {1, 5, 7}, {5, 7}, {2}}},
    {"SevenPointOne8", 8, 0x63F, k8, Where{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}},
     Where{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
    {"ThreeOh2", 3, 0x7, k2, Where{{0}, {1}, {0, 1}}, Where{{0}, {1}, {0, 1}}},
    {"ThreePointOne2", 4, 0xF, k2, Where{{0}, {1}, {0, 1}}, Where{{0}, {1}, {0, 1}}},
    {"FourOh2", 4, 0x107, k2, Where{{0}, {1}, {0, 1}, {0, 1}}, Where{{0}, {1}, {0, 1}, {0, 1}}},
    {"FiveOh2", 5, 0x37, k2, Where{{0}, {1}, {0, 1}, {0}, {1}}, Where{{0}, {1}, {0, 1}, {0}, {1}}},
    {"FivePointOne2", 6, 0x3F, k2, Where{{0}, {1}, {0, 1}, {0}, {1}},
     Where{{0}, {1}, {0, 1}, {0}, {1}}},
    {"FivePointOneSide2", 6, 0x60F, k2, Where{{0}, {1}, {0, 1}, {0}, {1}},
     Where{{0}, {1}, {0, 1}, {0}, {1}}},
    {"SixPointOne2", 7, 0x70F, k2, Where{{0}, {1}, {0, 1}, {0, 1}, {0}, {1}},
     Where{{0}, {1}, {0, 1}, {0, 1}, {0}, {1}}},
    {"SevenPointOne2", 8, 0x63F, k2, Where{{0}, {1}, {0, 1}, {0}, {1}, {0}, {1}},
     Where{{0}, {1}, {0, 1}, {0}, {1}, {0}, {1}}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, PulseLayoutTest, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

// A pause of the server stops the sink and the end of the pause starts it again, as a test
// that pauses it relies on.
struct Pause {
    const char* name;
    std::function<void(PulseServer&)> begin;
    std::function<void(PulseServer&)> end;
};

void PrintTo(const Pause& pause, std::ostream* out) {
    *out << pause.name;
}

class PulsePause : public testing::TestWithParam<Pause> {};

TEST_P(PulsePause, StopsTheSinkUntilItEnds) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    server.WaitForSinkTime(100ms);
    GetParam().begin(server);
    std::this_thread::sleep_for(100ms);
    std::size_t paused = server.Heard().size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(server.Heard().size(), paused);
    GetParam().end(server);
    server.WaitForSinkTime(100ms);
    EXPECT_GT(server.Heard().size(), paused);
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, PulsePause,
    testing::Values(Pause{"Frozen", [](PulseServer& s) { s.Freeze(); },
                          [](PulseServer& s) { s.Continue(); }},
                    Pause{"Suspended", [](PulseServer& s) { EXPECT_TRUE(s.SuspendSink(true)); },
                          [](PulseServer& s) { EXPECT_TRUE(s.SuspendSink(false)); }}),
    [](const testing::TestParamInfo<Pause>& info) { return std::string(info.param.name); });

TEST(PulseServerLife, EndsWithItsTestFrozenOrKilled) {
    SKIP_WITHOUT_PULSE();
    pid_t frozen;
    {
        PulseServer server;
        ASSERT_TRUE(server.Running()) << server.Log();
        frozen = server.Pid();
        server.Freeze();
    }
    EXPECT_NE(kill(frozen, 0), 0) << "a frozen server outlived its test";

    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    pid_t killed = server.Pid();
    server.Kill();
    EXPECT_FALSE(server.Running());
    EXPECT_NE(kill(killed, 0), 0);
    EXPECT_FALSE(server.Pactl({"info"}));
}

}  // namespace
}  // namespace wavetest
