// Playing through a real sound server: a private PulseAudio whose sink writes what it plays
// into a pipe, paced by the system clock, so the pipe holds what a listener hears. The files
// carry levels that tell which part of a file, or which channel, each frame came from.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/level_wave.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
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

// A test through the sound server skips, saying why, on a machine without one.
#define SKIP_WITHOUT_PULSE() \
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing

// What the sink played from byte `from` of all it has played, from the first whole frame on.
Bytes HeardSince(const PulseServer& server, std::size_t from) {
    const Bytes heard = server.Heard();
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(server.SinkChannels());
    from = std::min(from - from % frameBytes, heard.size());
    return Bytes(heard.begin() + static_cast<std::ptrdiff_t>(from), heard.end());
}

// The harness checks itself before each test, so that a test fails in its set-up, not in its
// body, when the harness is not sound.

// The analysis reads which milliseconds of a 100 ms file an output played.
testing::AssertionResult AnalysisReadsWhatWasHeard() {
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
        HeardMilliseconds heard = ReadMilliseconds(c.output(data), 2, 100);
        if (heard.first != c.first || heard.last != c.last || heard.missing.size() != c.missing ||
            heard.Complete() != c.complete) {
            return testing::AssertionFailure()
                   << "the analysis misread " << c.name << ": " << heard;
        }
    }
    return testing::AssertionSuccess();
}

// The analysis tells which output channel each file channel reached, and libsndfile reads the
// file's own levels back in every width.
testing::AssertionResult AnalysisTellsEachChannel() {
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
    if (ChannelsReached(samples, 8, kFileChannels) !=
        std::vector<int>{0, 1, 4, 5, 2, 3, kMixedChannel, kSilentChannel}) {
        return testing::AssertionFailure() << "the analysis misplaced the channels of 5.1";
    }
    for (int bits : {8, 16, 24, 32}) {
        CaptureHome folder;
        std::string path = folder.Write(
            "levels.wav", ChannelLevelWave(Format(1, kFileChannels, 48000, bits), 100));
        int channels = 0;
        std::vector<int> decoded = AtSixteenBits(DecodedFrames(path, &channels));
        if (channels != kFileChannels || ChannelsReached(decoded, kFileChannels, kFileChannels) !=
                                             std::vector<int>{0, 1, 2, 3, 4, 5}) {
            return testing::AssertionFailure()
                   << "the levels of a " << bits << "-bit file read back wrong";
        }
    }
    return testing::AssertionSuccess();
}

// A killed server is gone at once and answers no more.
testing::AssertionResult AKilledServerIsGone() {
    PulseServer server;
    if (!server.Running()) return testing::AssertionFailure() << server.Log();
    pid_t killed = server.Pid();
    server.Kill();
    if (server.Running() || kill(killed, 0) == 0 || server.Pactl({"info"})) {
        return testing::AssertionFailure() << "a killed server still runs or answers";
    }
    return testing::AssertionSuccess();
}

// Whether the sink has played more after `wait` than before it.
bool SinkPlays(const PulseServer& server, std::chrono::milliseconds wait) {
    std::size_t before = server.Heard().size();
    std::this_thread::sleep_for(wait);
    return server.Heard().size() > before;
}

// A freeze of the server and a suspension of its sink each stop the sink until they end, as
// the tests that pause a server rely on.
testing::AssertionResult PausesStopTheSink(PulseServer& server) {
    const struct {
        const char* name;
        std::function<bool(PulseServer&)> begin;
        std::function<bool(PulseServer&)> end;
    } pauses[] = {
        {"a freeze",
         [](PulseServer& s) {
             s.Freeze();
             return true;
         },
         [](PulseServer& s) {
             s.Continue();
             return true;
         }},
        {"a suspension", [](PulseServer& s) { return s.SuspendSink(true); },
         [](PulseServer& s) { return s.SuspendSink(false); }},
    };
    server.WaitForSinkTime(100ms);
    for (const auto& pause : pauses) {
        if (!pause.begin(server)) return testing::AssertionFailure() << pause.name << " failed";
        std::this_thread::sleep_for(100ms);
        bool stopped = !SinkPlays(server, 400ms);
        if (!pause.end(server)) {
            return testing::AssertionFailure() << "the end of " << pause.name << " failed";
        }
        if (!stopped)
            return testing::AssertionFailure() << "the sink played through " << pause.name;
        server.WaitForSinkTime(100ms);
        if (!SinkPlays(server, 100ms)) {
            return testing::AssertionFailure() << "the sink stayed still after " << pause.name;
        }
    }
    return testing::AssertionSuccess();
}

// paplay, PulseAudio's own client, on the server: a stereo sink hears its every millisecond,
// and an eight-speaker sink each channel of 7.1 on its own speaker.
testing::AssertionResult PaplayIsHeardWhole(const PulseServer& server) {
    std::string paplay = FindOnPath("paplay");
    if (paplay.empty()) {
        return testing::AssertionFailure() << "paplay is not installed (pulseaudio-utils)";
    }
    const bool stereo = server.SinkChannels() == 2;
    constexpr int kMilliseconds = 300;
    const Format surround(0xFFFE, 8, 44100, 16, 0, 0, ExtensibleExtra(16, kMaskSevenPointOne, 1));
    std::string path =
        server.Write("paplay.wav", stereo ? MillisecondLevelWave(kMilliseconds)
                                          : ChannelLevelWave(surround, 441 * kMilliseconds / 10));
    const std::size_t from = server.Heard().size();
    BoundedRun run = RunBounded({paplay, {path}, server.Environment()}, kRunLimit);
    if (run.exitStatus != 0) return testing::AssertionFailure() << "paplay failed: " << run.errors;
    server.WaitForSinkTime(kSinkSettle);
    const Bytes heard = HeardSince(server, from);
    if (stereo) {
        HeardMilliseconds read = ReadMilliseconds(heard, 2, kMilliseconds);
        if (!read.Complete()) {
            return testing::AssertionFailure() << "paplay was not heard whole: " << read;
        }
    } else if (ChannelsReached(SamplesOfS16le(heard), 8, 8) !=
               std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}) {
        return testing::AssertionFailure() << "paplay's 7.1 did not reach its speakers";
    }
    return testing::AssertionSuccess();
}

// A fixture whose server, and the harness around it, have checked themselves before the test;
// the server ends with the test, frozen, and must not outlive it.
template <class Base>
class CheckedPulseServer : public Base {
  protected:
    explicit CheckedPulseServer(SinkLayout layout) : layout_(layout) {}

    void SetUp() override {
        SKIP_WITHOUT_PULSE();
        ASSERT_TRUE(AnalysisReadsWhatWasHeard());
        ASSERT_TRUE(AnalysisTellsEachChannel());
        ASSERT_TRUE(AKilledServerIsGone());
        server_.emplace(layout_);
        ASSERT_TRUE(server_->Running()) << server_->Log();
        ASSERT_TRUE(PausesStopTheSink(*server_));
        ASSERT_TRUE(PaplayIsHeardWhole(*server_));
        mark_ = server_->Heard().size();
    }

    void TearDown() override {
        if (!server_ || !server_->Running()) return;
        pid_t pid = server_->Pid();
        server_->Freeze();
        server_.reset();
        EXPECT_NE(kill(pid, 0), 0) << "a frozen server outlived its test";
    }

    const PulseServer& Server() const { return *server_; }
    // What the sink played once the harness had checked itself.
    Bytes HeardInTheTest() const { return HeardSince(*server_, mark_); }

  private:
    SinkLayout layout_;
    std::optional<PulseServer> server_;
    std::size_t mark_ = 0;
};

class PulsePlayback : public CheckedPulseServer<testing::Test> {
  protected:
    PulsePlayback() : CheckedPulseServer(SinkLayout::kStereo) {}
};

TEST_F(PulsePlayback, WaveplayerIsHeardEveryMillisecond) {
    std::string path = Server().Write("levels.wav", MillisecondLevelWave(kPlayedMilliseconds));
    BoundedRun run = RunBounded(Waveplayer({path}, Server().Environment()), kRunLimit);
    EXPECT_FALSE(run.killed) << "still running after 30 s";
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Server().WaitForSinkTime(kSinkSettle);
    HeardMilliseconds heard = ReadMilliseconds(HeardInTheTest(), 2, kPlayedMilliseconds);
    EXPECT_TRUE(heard.Complete()) << heard;
}

// PULSE_SINK chooses the sink for one run, as the server's client library reads it: the file
// is heard on the sink named there, not on the default; a name the
// server does not know plays nothing, and the line says why.
TEST_F(PulsePlayback, PulseSinkChoosesTheSinkOfOneRun) {
    ASSERT_TRUE(Server().Pactl({"load-module", "module-null-sink", "sink_name=elsewhere"}));
    ASSERT_TRUE(Server().Pactl({"set-default-sink", "elsewhere"}));
    constexpr int kMilliseconds = 300;
    std::string path = Server().Write("levels.wav", MillisecondLevelWave(kMilliseconds));
    const struct {
        const char* sink;  // PULSE_SINK, or none
        bool heard;        // on the pipe sink
        const char* reasonEnd;
    } runs[] = {
        {nullptr, false, ""},
        {"pipe", true, ""},
        {"no-such-sink", false,
         ": the sound output cannot be opened, or has failed: the PulseAudio server cannot be "
         "set up: the chosen sink does not exist on the sound server: No such entity\n"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.sink != nullptr ? c.sink : "no PULSE_SINK");
        std::map<std::string, std::string> environment = Server().Environment();
        if (c.sink != nullptr) environment["PULSE_SINK"] = c.sink;
        const std::size_t from = Server().Heard().size();
        BoundedRun run = RunBounded(Waveplayer({path}, environment), kRunLimit);
        EXPECT_FALSE(run.killed) << "still running after 30 s";
        EXPECT_EQ(run.exitStatus, 0);
        const std::string end = c.reasonEnd;
        EXPECT_TRUE(run.errors.size() >= end.size() &&
                    run.errors.compare(run.errors.size() - end.size(), end.size(), end) == 0)
            << run.errors;
        Server().WaitForSinkTime(kSinkSettle);
        HeardMilliseconds heard = ReadMilliseconds(HeardSince(Server(), from), 2, kMilliseconds);
        if (c.heard) {
            EXPECT_TRUE(heard.Complete()) << heard;
        } else {
            EXPECT_EQ(heard.first, -1) << heard;
        }
    }
}

// The server is killed (SIGKILL, as a crash) or ended (SIGTERM, as a restart of the service)
// and started again 2 s later, three times in one run of a 20 s file: every frame of the file
// is heard, and at each return what is heard again is 50 ms at most.
class PulseRestartTest : public testing::TestWithParam<int> {};

TEST_P(PulseRestartTest, EveryFrameIsHeardAcrossThreeRestarts) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    constexpr std::uint32_t kFrames = 20 * 44100;
    constexpr std::uint32_t kMostHeardAgain = 44100 / 20;
    const std::string path = server.Write("ramp.wav", FrameRampWave(kFrames));
    const std::size_t from = server.Heard().size();
    WatchedRun run(Waveplayer({path}, server.Environment()), 60s);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    const auto started = WatchedRun::Clock::now();
    for (int second : {4, 9, 14}) {
        std::this_thread::sleep_until(started + std::chrono::seconds(second));
        server.Kill(GetParam());
        std::this_thread::sleep_for(2s);
        server.StartAgain();
        ASSERT_TRUE(server.Running()) << server.Log();
    }
    BoundedRun ended = run.Finish();
    EXPECT_FALSE(ended.killed) << "still running after 60 s";
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_EQ(ended.errors, "") << "a play that went on said why it stopped";
    server.WaitForSinkTime(kSinkSettle);
    const HeardRamp heard = ReadFrameRamp(HeardSince(server, from), 2, kFrames);
    EXPECT_TRUE(heard.NoneMissing()) << heard;
    EXPECT_LE(heard.repeats.size(), 3u) << heard;
    for (std::uint32_t again : heard.repeats)
        EXPECT_LE(again, kMostHeardAgain) << heard;
}

INSTANTIATE_TEST_SUITE_P(Signals, PulseRestartTest, testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

// 50 runs started at once on one server, whose queue of waiting clients holds 5: every one
// plays, each asking again while the server refuses it; with no server at all, each says why
// at once.
TEST(PulseCrowdTest, FiftyRunsAtOnceAllPlay) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    const std::string path = server.Write("levels.wav", MillisecondLevelWave(1000));
    const std::vector<Invocation> runs(50, Waveplayer({path}, server.Environment()));
    const std::vector<BoundedRun> ended = RunAllBounded(runs, runs.size(), kRunLimit);
    for (std::size_t run = 0; run < ended.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_FALSE(ended[run].killed);
        EXPECT_EQ(ended[run].exitStatus, 0);
        EXPECT_EQ(ended[run].errors, "");
    }
}

TEST(PulseCrowdTest, FiftyRunsAtOnceWithNoServerEachSayWhyAtOnce) {
    SKIP_WITHOUT_PULSE();
    // ALSA's own configuration, whose pulse hook takes the default device only for a server
    // that answers; none does at this address.
    TempDir home;
    const std::map<std::string, std::string> environment = {
        {"HOME", home.Path()},
        {"XDG_RUNTIME_DIR", home.Path()},
        {"PULSE_SERVER", "unix:" + home.Path() + "/no-sound-server"}};
    const std::string path = home.Write("levels.wav", MillisecondLevelWave(1000));
    const std::vector<Invocation> runs(50, Waveplayer({path}, environment));
    const std::vector<BoundedRun> ended = RunAllBounded(runs, runs.size(), kRunLimit);
    for (std::size_t run = 0; run < ended.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(ended[run].exitStatus, 0);
        EXPECT_NE(ended[run].errors, "");
        // Far less than the 5 s that a refusing server is asked for.
        EXPECT_LT(ended[run].elapsed.count(), 2500);
    }
}

// The server is killed (SIGKILL) or ended (SIGTERM) in mid-play and not started again: the
// run ends with the reason within 5 s of its going, and what the output held (2 s).
class PulseGoneTest : public testing::TestWithParam<int> {};

TEST_P(PulseGoneTest, TheRunEndsWithinFiveSecondsOfTheServersEnd) {
    SKIP_WITHOUT_PULSE();
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    const std::string path = server.Write("ramp.wav", FrameRampWave(20 * 44100));
    WatchedRun run(Waveplayer({path}, server.Environment()), kRunLimit);
    ASSERT_TRUE(run.ReadUntil("Waiting for end of file.."));
    std::this_thread::sleep_for(1s);
    const auto gone = WatchedRun::Clock::now();
    server.Kill(GetParam());
    BoundedRun ended = run.Finish();
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(WatchedRun::Clock::now() - gone);
    EXPECT_EQ(ended.exitStatus, 0);
    EXPECT_NE(ended.errors.find("the sound output cannot be opened, or has failed: "),
              std::string::npos)
        << ended.errors;
    EXPECT_LT(after.count(), 5000 + 2000 + 1000) << "ms after the server's end";
}

INSTANTIATE_TEST_SUITE_P(Signals, PulseGoneTest, testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

// waveplayer places every channel of 5.1 and 7.1 on its own speaker: the stream's channel map
// is the file's speakers. The speakers are the sink's first ones in the file's order; the
// server fills a side pair that 5.1 lacks from the front and back of each side by itself.
struct SpeakerCase {
    const char* name;
    Format format;
};

void PrintTo(const SpeakerCase& c, std::ostream* out) {
    *out << c.name;
}

class PulseSpeakers : public CheckedPulseServer<testing::TestWithParam<SpeakerCase>> {
  protected:
    PulseSpeakers() : CheckedPulseServer(SinkLayout::kSurround) {}
};

TEST_P(PulseSpeakers, WaveplayerPlacesEachChannelOnItsSpeaker) {
    const Format& format = GetParam().format;
    std::string path = Server().Write("levels.wav", ChannelLevelWave(format, format.rate));
    BoundedRun run = RunBounded(Waveplayer({path}, Server().Environment()), kRunLimit);
    EXPECT_FALSE(run.killed) << "still running after 30 s";
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Server().WaitForSinkTime(kSinkSettle);
    std::vector<int> reached =
        ChannelsReached(SamplesOfS16le(HeardInTheTest()), 8, format.channels);
    reached.resize(format.channels);
    std::vector<int> own(format.channels);
    std::iota(own.begin(), own.end(), 0);
    EXPECT_EQ(reached, own);
}

const SpeakerCase kSpeakerCases[] = {
    {"FivePointOne", Format(1, 6, 44100, 16)},
    {"FivePointOneExtensible", Format(0xFFFE, 6, 48000, 24, 0, 0, ExtensibleExtra(24, 0x3F, 1))},
    {"SevenPointOne", Format(1, 8, 44100, 16)},
    {"SevenPointOneExtensible",
     Format(0xFFFE, 8, 44100, 16, 0, 0, ExtensibleExtra(16, kMaskSevenPointOne, 1))},
};

INSTANTIATE_TEST_SUITE_P(Layouts, PulseSpeakers, testing::ValuesIn(kSpeakerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where each channel of a layout is heard through the server, by waveplayer and by paplay on
// the same file: for each file channel, the sink's channels that carry it (a channel heard
// nowhere is missing). The 8-speaker sink is 0 FL, 1 FR, 2 FC, 3 LFE, 4 RL, 5 RR, 6 SL, 7 SR.
// The server itself fills a side pair, or a rear pair, that a stream lacks from the speakers
// beside it, and mixes for a stereo sink as it does for any client, the LFE left out.
// waveplayer sends the file's own speakers as the stream's channel map, and the server places
// them as it places any stream's; paplay sends a file without a mask in an order of its own.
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
    {"ThreeOh8", 3, 0x7, k8, Where{{0, 4, 6}, {1, 5, 7}, {2}}, Where{{0, 4, 6}, {1, 5, 7}, {2}}},
    {"ThreeOhNoMask8", 3, 0, k8, Where{{0, 4, 6}, {1, 5, 7}, {2}},
     Where{{0, 4, 6}, {1, 5, 7}, {2}}},
    {"ThreePointOne8", 4, 0xF, k8, Where{{0, 4, 6}, {1, 5, 7}, {2}, {3}},
     Where{{0, 4, 6}, {1, 5, 7}, {2}, {3}}},
    {"FourOh8", 4, 0x107, k8, Where{{0, 4, 6}, {1, 5, 7}, {2}, {2}},
     Where{{0, 4, 6}, {1, 5, 7}, {2}, {2}}},
    {"FiveOh8", 5, 0x37, k8, Where{{0, 6}, {1, 7}, {2}, {4, 6}, {5, 7}},
     Where{{0, 6}, {1, 7}, {2}, {4, 6}, {5, 7}}},
    {"FiveNoMask8", 5, 0, k8, Where{{0, 6}, {1, 5, 7}, {2}, {3}, {4, 6}},
     Where{{0, 6}, {1, 7}, {2}, {4, 6}, {5, 7}}},
    {"FivePointOne8", 6, 0x3F, k8, Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}, {5, 7}},
     Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}, {5, 7}}},
    {"FivePointOneSide8", 6, 0x60F, k8, Where{{0}, {1}, {2}, {3}, {4, 6}, {5, 7}},
     Where{{0}, {1}, {2}, {3}, {4, 6}, {5, 7}}},
    {"SixPointOne8", 7, 0x70F, k8, Where{{0}, {1}, {2}, {3}, {2}, {4, 6}, {5, 7}},
     Where{{0}, {1}, {2}, {3}, {2}, {4, 6}, {5, 7}}},
    {"SevenNoMask8", 7, 0, k8, Where{{0, 6}, {1, 7}, {2}, {3}, {4, 6}, {5, 7}, {6}},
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

}  // namespace
}  // namespace wavetest
