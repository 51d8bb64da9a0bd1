// Play, GetProgress and Stop, seen through a stand-in for the media commands and the system's
// tick: the command texts, the buffers they go with, the percentage arithmetic, the guard
// against a position that stands still, and every failure path with its line on stderr.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/expected_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

namespace {

struct Sent {
    std::string command;
    bool hasReply;
    UINT replySize;
    bool hasCallback;
};

// What the stand-in was sent, and what it answers: 0 and an empty reply unless told. Error
// numbers from kUnknownError on have no text. `tick` is the system's millisecond tick.
struct MediaCommands {
    std::vector<Sent> sent;
    std::map<std::string, MCIERROR> results;
    std::map<std::string, std::string> replies;
    DWORD tick = 0;
} mci;

constexpr MCIERROR kUnknownError = 5000;

}  // namespace

MCIERROR mciSendStringA(LPCSTR command, LPSTR reply, UINT replySize, HWND callback) {
    mci.sent.push_back({command, reply != nullptr, replySize, callback != nullptr});
    auto text = mci.replies.find(command);
    if (reply != nullptr && replySize > 0) {
        std::snprintf(reply, replySize, "%s",
                      text == mci.replies.end() ? "" : text->second.c_str());
    }
    auto result = mci.results.find(command);
    return result == mci.results.end() ? 0 : result->second;
}

BOOL mciGetErrorStringA(MCIERROR error, LPSTR text, UINT size) {
    if (size == 0) return FALSE;
    if (error >= kUnknownError) {
        text[0] = '\0';
        return FALSE;
    }
    std::snprintf(text, size, "text of error %u", static_cast<unsigned>(error));
    return TRUE;
}

DWORD GetTickCount() {
    return mci.tick;
}

namespace wavetest {
namespace {

const std::string kTimeFormat = "set myplayer time format samples";
const std::string kOutput = "set myplayer output 4294967295";
const std::string kSeek = "seek myplayer to start";
const std::string kPlay = "play myplayer";
const std::string kLength = "status myplayer length";
const std::string kPosition = "status myplayer position";
const std::string kStop = "stop myplayer";

std::string OpenCommand(const std::string& path) {
    return "open \"" + path + "\" type waveaudio alias myplayer";
}

std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const Sent& sent : mci.sent)
        texts.push_back(sent.command);
    return texts;
}

class PlaybackTest : public testing::Test {
  protected:
    void SetUp() override { mci = {}; }

    // A player whose header reading succeeded on `file` at `name` inside the folder.
    void OpenPlayer(const std::string& name = "case.wav", const Bytes& file = PcmWave({}, 10)) {
        path_ = dir_.Write(name, file);
        ASSERT_EQ(player_.Open(path_.c_str()), 1);
        player_.Close();
    }

    TempDir dir_;
    std::string path_;
    WavePlayer player_;
};

TEST_F(PlaybackTest, PlaySendsTheCommandsInOrderWithoutReplyOrCallback) {
    OpenPlayer();
    testing::internal::CaptureStderr();
    EXPECT_EQ(player_.Play(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(player_.ErrorCode(), WPERR_NONE);
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{OpenCommand(path_), kTimeFormat, kOutput, kSeek, kPlay}));
    for (const Sent& sent : mci.sent) {
        SCOPED_TRACE(sent.command);
        EXPECT_FALSE(sent.hasReply);
        EXPECT_EQ(sent.replySize, 0u);
        EXPECT_FALSE(sent.hasCallback);
    }
}

struct FailingCommandCase {
    const char* name;
    const char* failing;  // "open" for the open command of the file
    MCIERROR error;
    int result;
    std::size_t sentCount;
    const char* reason;  // on stderr, or null for none
};

void PrintTo(const FailingCommandCase& c, std::ostream* out) {
    *out << c.name;
}

const FailingCommandCase kFailingCommandCases[] = {
    {"Open", "open", 263, 0, 1, "cannot open the device: text of error 263"},
    {"OpenWithAnErrorWithoutText", "open", kUnknownError, 0, 1,
     "cannot open the device: media error 5000"},
    {"TimeFormat", "set myplayer time format samples", 293, 0, 2,
     "cannot count in samples: text of error 293"},
    {"Output", "set myplayer output 4294967295", 263, 1, 5, nullptr},
    {"Seek", "seek myplayer to start", 263, 1, 5, nullptr},
    {"Play", "play myplayer", 262, 0, 5, "cannot start playing: text of error 262"},
};

class PlaybackCommandTest : public PlaybackTest,
                            public testing::WithParamInterface<FailingCommandCase> {};

TEST_P(PlaybackCommandTest, TheTestedCommandsOfPlayFailItWithTheirReasonAndTheOthersDoNot) {
    const FailingCommandCase& c = GetParam();
    OpenPlayer();
    mci.results[c.failing == std::string("open") ? OpenCommand(path_) : c.failing] = c.error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player_.Play(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.reason ? ReasonLine(path_, c.reason) : "");
    EXPECT_EQ(player_.ErrorCode(), c.result ? WPERR_NONE : WPERR_MCI);
    EXPECT_EQ(player_.MciError(), c.result ? 0 : c.error);
    EXPECT_EQ(mci.sent.size(), c.sentCount);
}

INSTANTIATE_TEST_SUITE_P(Failing, PlaybackCommandTest, testing::ValuesIn(kFailingCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, AfterAFailedPlayNothingMoreIsSent) {
    OpenPlayer();
    mci.results[OpenCommand(path_)] = 275;
    EXPECT_EQ(player_.Play(), 0);
    mci.sent.clear();
    EXPECT_EQ(player_.GetProgress(), -1);
    EXPECT_EQ(player_.Stop(), 0);
    EXPECT_TRUE(mci.sent.empty());
    EXPECT_EQ(player_.ErrorCode(), WPERR_MCI);
}

TEST_F(PlaybackTest, APathWithADoubleQuoteIsSentAsItIs) {
    // The command interpreter reads the path up to the command's fixed tail.
    OpenPlayer("a\" alias other \"b.wav");
    EXPECT_EQ(player_.Play(), 1);
    EXPECT_EQ(player_.ErrorCode(), WPERR_NONE);
    ASSERT_FALSE(mci.sent.empty());
    EXPECT_EQ(mci.sent.front().command, OpenCommand(path_));
}

// A path of exactly `length` characters under `base`, in folders of 100 characters.
std::string NestedPath(const std::string& base, std::size_t length) {
    std::string path = base;
    while (length - path.size() > 110) {
        path += "/" + std::string(100, 'd');
        std::filesystem::create_directory(path);
    }
    return path + "/" + std::string(length - path.size() - 5, 'f') + ".wav";
}

class PlaybackPathTest : public PlaybackTest, public testing::WithParamInterface<std::size_t> {};

// The open command has 37 fixed characters: up to 218 of path fit 256 with the zero.
TEST_P(PlaybackPathTest, APathLongerThanTheBufferIsSentWhole) {
    std::string path = NestedPath(dir_.Path(), GetParam());
    OpenPlayer(path.substr(dir_.Path().size() + 1));
    EXPECT_EQ(player_.Play(), 1);
    ASSERT_FALSE(mci.sent.empty());
    EXPECT_EQ(mci.sent[0].command, OpenCommand(path));
}

INSTANTIATE_TEST_SUITE_P(Lengths, PlaybackPathTest, testing::Values(218u, 219u, 600u),
                         [](const auto& info) {
                             return std::to_string(info.param) + "Characters";
                         });

struct ProgressCase {
    const char* name;
    const char* length;
    const char* position;
    int percentage;
};

// The replies are decimal text; a 32-bit conversion would make the 3-billion-frame lengths
// negative and end the wait at once.
const ProgressCase kProgressCases[] = {
    {"NearTheEnd", "200", "199", 99},
    {"AtTheStart", "200", "0", 0},
    {"Halfway", "200", "100", 50},
    {"HalfwayThroughSixtyMillion", "60000000", "30000000", 50},
    {"HalfwayThroughThreeBillion", "3000000000", "1500000000", 50},
    {"NearTheEndOfTheLongestLength", "4294967295", "4294967293", 99},
    {"AtTheEnd", "200", "200", -1},
    {"NoLength", "0", "0", -1},
    {"APositionInNoLength", "0", "5", -1},
    {"AtTheEndOfThreeBillion", "3000000000", "3000000000", -1},
    {"LeadingBlanks", "  200", "\t100", 50},
    {"SignAndTrailingWords", "+200", "100 frames", 50},
    {"EmptyPosition", "200", "", 0},
    {"EmptyReplies", "", "", -1},
    {"LengthNotANumber", "frames", "7", -1},
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
    *out << c.name;
}

// A compressed file keeps its fact count whatever its data holds: here 2^32 - 2 frames, the
// most a report can give.
Bytes LongestReport() {
    const Format imaAdpcm{0x0011, 1, 22050, 4, 512, 11100, Words({2, 1017})};
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(imaAdpcm)),
                                Chunk("fact", Le32(0xFFFFFFFE)), Chunk("data", Bytes(512))}));
}

class PlaybackProgressTest : public PlaybackTest,
                             public testing::WithParamInterface<ProgressCase> {};

TEST_P(PlaybackProgressTest, GetProgressIsPositionTimes100OverLength) {
    const ProgressCase& c = GetParam();
    OpenPlayer("case.wav", LongestReport());
    ASSERT_EQ(player_.Play(), 1);
    mci.sent.clear();
    mci.replies[kLength] = c.length;
    mci.replies[kPosition] = c.position;
    testing::internal::CaptureStderr();
    EXPECT_EQ(player_.GetProgress(), c.percentage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(player_.ErrorCode(), WPERR_NONE);
    EXPECT_EQ(Commands(), (std::vector<std::string>{kLength, kPosition}));
    for (const Sent& sent : mci.sent) {
        SCOPED_TRACE(sent.command);
        EXPECT_TRUE(sent.hasReply);
        EXPECT_EQ(sent.replySize, 256u);
        EXPECT_FALSE(sent.hasCallback);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, PlaybackProgressTest, testing::ValuesIn(kProgressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, TheWaitEndsAtTheReportedFrameCountThoughTheDeviceGoesOn) {
    // The report gave 10 frames; a device that plays the whole data chunk counts on to 20.
    const struct {
        const char* position;
        int percentage;
    } cases[] = {{"0", 0}, {"9", 45}, {"10", -1}, {"11", -1}};
    OpenPlayer();
    ASSERT_EQ(player_.SampleCount(), 10u);
    ASSERT_EQ(player_.Play(), 1);
    mci.replies[kLength] = "20";
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        mci.replies[kPosition] = c.position;
        EXPECT_EQ(player_.GetProgress(), c.percentage);
        EXPECT_EQ(player_.ErrorCode(), WPERR_NONE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Looks at the progress: `count` of them, `step` milliseconds of the tick apart from
// `firstTick` on, at a position that starts at `position` and moves by `move` each time.
struct Looks {
    DWORD firstTick;
    DWORD step;
    int count;
    std::int64_t position;
    std::int64_t move;
    int percentage;  // what each of them returns
};

struct StallCase {
    const char* name;
    std::vector<Looks> looks;
    bool stalls;  // the last look ends the wait as a failure
};

constexpr DWORD kNearWrap = 0xFFFFFFFF - 9999;

const StallCase kStallCases[] = {
    {"StillForThirtySeconds", {{0, 500, 60, 500000, 0, 50}, {30000, 500, 1, 500000, 0, -1}}, true},
    {"AMoveRestartsTheCount",
     {{0, 500, 60, 500000, 0, 50}, {30000, 500, 60, 500001, 0, 50}, {60000, 500, 1, 500001, 0, -1}},
     true},
    {"MovingSlowlyNeverStalls", {{0, 1000, 120, 500000, 1, 50}}, false},
    // The program itself was stopped in between (Ctrl-Z, then fg): that time is no stall.
    {"AGapOfMoreThanFiveSecondsIsLeftOut",
     {{0, 500, 41, 500000, 0, 50}, {25001, 500, 20, 500000, 0, 50}, {35001, 500, 1, 500000, 0, -1}},
     true},
    {"AGapOfFiveSecondsCounts",
     {{0, 5000, 6, 500000, 0, 50}, {30000, 5000, 1, 500000, 0, -1}},
     true},
    {"TheTickWrapsAround",
     {{kNearWrap, 500, 60, 500000, 0, 50}, {kNearWrap + 30000, 500, 1, 500000, 0, -1}},
     true},
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

class StallTest : public PlaybackTest, public testing::WithParamInterface<StallCase> {};

TEST_P(StallTest, APositionThatStandsStillForThirtySecondsEndsTheWait) {
    const StallCase& c = GetParam();
    OpenPlayer("case.wav", LongestReport());
    ASSERT_EQ(player_.Play(), 1);
    mci.replies[kLength] = "1000000";
    testing::internal::CaptureStderr();
    for (const Looks& looks : c.looks) {
        for (int i = 0; i < looks.count; ++i) {
            mci.tick = looks.firstTick + looks.step * static_cast<DWORD>(i);
            mci.replies[kPosition] = std::to_string(looks.position + looks.move * i);
            SCOPED_TRACE("at tick " + std::to_string(mci.tick));
            EXPECT_EQ(player_.GetProgress(), looks.percentage);
        }
    }
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        c.stalls ? ReasonLine(path_, "playback stopped: the position has not moved for 30 s") : "");
    EXPECT_EQ(player_.ErrorCode(), c.stalls ? WPERR_MCI : WPERR_NONE);
    if (!c.stalls) return;
    // Ended for good, and the device is left as it is: no stop, no close.
    mci.sent.clear();
    EXPECT_EQ(player_.GetProgress(), -1);
    EXPECT_EQ(player_.Stop(), 0);
    EXPECT_TRUE(mci.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Looks, StallTest, testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PlaybackStatusTest : public PlaybackTest, public testing::WithParamInterface<std::string> {};

TEST_P(PlaybackStatusTest, AFailingStatusCommandEndsTheWaitForGoodWithItsReason) {
    const std::string& failing = GetParam();
    OpenPlayer();
    ASSERT_EQ(player_.Play(), 1);
    mci.replies[kLength] = "200";
    mci.replies[kPosition] = "100";
    mci.results[failing] = 262;
    mci.sent.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(player_.GetProgress(), -1);
    EXPECT_EQ(player_.ErrorCode(), WPERR_MCI);
    EXPECT_EQ(player_.MciError(), 262u);
    EXPECT_EQ(mci.sent.back().command, failing);
    mci.sent.clear();
    EXPECT_EQ(player_.GetProgress(), -1);
    EXPECT_TRUE(mci.sent.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ReasonLine(path_, "playback stopped: text of error 262"));
}

INSTANTIATE_TEST_SUITE_P(Status, PlaybackStatusTest, testing::Values(kLength, kPosition),
                         [](const auto& info) {
                             return info.param.substr(info.param.rfind(' ') + 1);
                         });

TEST_F(PlaybackTest, StopSendsTheStopCommandAndIgnoresItsResult) {
    OpenPlayer();
    ASSERT_EQ(player_.Play(), 1);
    mci.sent.clear();
    mci.results[kStop] = 263;
    EXPECT_EQ(player_.Stop(), 1);
    EXPECT_EQ(Commands(), std::vector<std::string>{kStop});
    EXPECT_EQ(player_.ErrorCode(), WPERR_NONE);
}

TEST_F(PlaybackTest, NothingIsSentAfterAHeaderFailure) {
    WavePlayer player;
    EXPECT_EQ(player.Open((dir_.Path() + "/missing.wav").c_str()), 0);
    EXPECT_EQ(player.Play(), 0);
    EXPECT_EQ(player.GetProgress(), -1);
    EXPECT_EQ(player.Stop(), 0);
    EXPECT_TRUE(mci.sent.empty());
    EXPECT_EQ(player.ErrorCode(), WPERR_FILEACCESS);
}

}  // namespace
}  // namespace wavetest
