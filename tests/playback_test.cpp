// Play, GetProgress and Stop, seen through a stand-in for the media commands: the command
// texts, the buffers they go with, the percentage arithmetic and every failure path.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// What the stand-in was sent, and what it answers: 0 and an empty reply unless told.
struct MediaCommands {
    std::vector<Sent> sent;
    std::map<std::string, MCIERROR> results;
    std::map<std::string, std::string> replies;
} mci;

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

    // A player whose header reading succeeded on a file at `name` inside the folder.
    void OpenPlayer(const std::string& name = "case.wav") {
        path_ = dir_.Write(name, PcmWave({}, 10));
        ASSERT_EQ(player_.Open(path_.c_str()), 1);
        player_.Close();
    }

    TempDir dir_;
    std::string path_;
    WavePlayer player_;
};

TEST_F(PlaybackTest, PlaySendsTheCommandsInOrderWithoutReplyOrCallback) {
    OpenPlayer();
    EXPECT_EQ(player_.Play(), 1);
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

TEST_F(PlaybackTest, TheTestedCommandsOfPlayFailItAndTheOthersDoNot) {
    const struct {
        const char* failing;
        int result;
        std::size_t sentCount;
    } cases[] = {
        {"open", 0, 1},
        {"set myplayer time format samples", 0, 2},
        {"set myplayer output 4294967295", 1, 5},
        {"seek myplayer to start", 1, 5},
        {"play myplayer", 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        mci = {};
        WavePlayer player;
        std::string path = dir_.Write("case.wav", PcmWave({}, 10));
        ASSERT_EQ(player.Open(path.c_str()), 1);
        player.Close();
        std::string failing = c.failing == std::string("open") ? OpenCommand(path) : c.failing;
        mci.results[failing] = 263;
        EXPECT_EQ(player.Play(), c.result);
        EXPECT_EQ(player.ErrorCode(), c.result ? WPERR_NONE : WPERR_MCI);
        EXPECT_EQ(mci.sent.size(), c.sentCount);
    }
}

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

TEST_F(PlaybackTest, APathLongerThanTheBufferIsSentWhole) {
    // The open command has 37 fixed characters: up to 218 of path fit 256 with the zero.
    for (std::size_t length : {218u, 219u, 600u}) {
        SCOPED_TRACE(length);
        std::string path = NestedPath(dir_.Path(), length);
        dir_.Write(path.substr(dir_.Path().size() + 1), PcmWave({}, 10));
        mci = {};
        WavePlayer player;
        ASSERT_EQ(player.Open(path.c_str()), 1);
        player.Close();
        EXPECT_EQ(player.Play(), 1);
        ASSERT_FALSE(mci.sent.empty());
        EXPECT_EQ(mci.sent[0].command, OpenCommand(path));
    }
}

struct ProgressCase {
    const char* length;
    const char* position;
    int percentage;
};

// The replies are decimal text; a 32-bit conversion would make the 3-billion-frame lengths
// negative and end the wait at once.
const ProgressCase kProgressCases[] = {
    {"200", "199", 99},
    {"200", "0", 0},
    {"200", "100", 50},
    {"60000000", "30000000", 50},
    {"3000000000", "1500000000", 50},
    {"4294967295", "4294967294", 99},
    {"200", "200", -1},
    {"0", "0", -1},
    {"0", "5", -1},
    {"3000000000", "3000000000", -1},
    {"  200", "\t100", 50},
    {"+200", "100 frames", 50},
    {"200", "", 0},
    {"", "", -1},
    {"frames", "7", -1},
};

TEST_F(PlaybackTest, GetProgressIsPositionTimes100OverLength) {
    OpenPlayer();
    ASSERT_EQ(player_.Play(), 1);
    for (const ProgressCase& c : kProgressCases) {
        SCOPED_TRACE(std::string(c.length) + " / " + c.position);
        mci.sent.clear();
        mci.replies[kLength] = c.length;
        mci.replies[kPosition] = c.position;
        EXPECT_EQ(player_.GetProgress(), c.percentage);
        EXPECT_EQ(player_.ErrorCode(), WPERR_NONE);
        ASSERT_EQ(Commands(), (std::vector<std::string>{kLength, kPosition}));
        for (const Sent& sent : mci.sent) {
            EXPECT_TRUE(sent.hasReply);
            EXPECT_EQ(sent.replySize, 256u);
            EXPECT_FALSE(sent.hasCallback);
        }
    }
}

TEST_F(PlaybackTest, AFailingStatusCommandEndsTheWaitForGood) {
    for (const std::string& failing : {kLength, kPosition}) {
        SCOPED_TRACE(failing);
        mci = {};
        WavePlayer player;
        std::string path = dir_.Write("case.wav", PcmWave({}, 10));
        ASSERT_EQ(player.Open(path.c_str()), 1);
        player.Close();
        ASSERT_EQ(player.Play(), 1);
        mci.replies[kLength] = "200";
        mci.replies[kPosition] = "100";
        mci.results[failing] = 262;
        mci.sent.clear();
        EXPECT_EQ(player.GetProgress(), -1);
        EXPECT_EQ(player.ErrorCode(), WPERR_MCI);
        EXPECT_EQ(mci.sent.back().command, failing);
        mci.sent.clear();
        EXPECT_EQ(player.GetProgress(), -1);
        EXPECT_TRUE(mci.sent.empty());
    }
}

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
