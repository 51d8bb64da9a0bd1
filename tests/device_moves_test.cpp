// The device's table of moves, and the pieces of its streaming thread that need no thread:
// every move of the table is taken by a run and no other is, the lists in the header and the
// README are the table's, the position is kept without a thread, blocks are read and routed
// without one, and a Stop is never left waiting on an output or an open.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "device_state.h"
#include "position_book.h"
#include "routed_blocks.h"
#include "support/encoded_wave.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using Move = std::tuple<std::string, std::string, std::string>;  // from, to, event

std::set<Move> TableMoves() {
    std::set<Move> moves;
    for (std::size_t i = 0; i < kDeviceMoveCount; ++i) {
        const DeviceMove& move = kDeviceMoves[i];
        moves.insert({StateName(move.from), StateName(move.to), move.event});
    }
    return moves;
}

// The moves of every line in `text` laid out as "From, From --event--> To".
std::set<Move> ListedMoves(const std::string& text) {
    static const std::regex line(
        R"(^\s*(?://\s*)?([A-Za-z]+(?:, [A-Za-z]+)*) --(.+)--> ([A-Za-z]+)\s*$)");
    std::set<Move> moves;
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);) {
        std::smatch match;
        if (!std::regex_match(each, match, line)) continue;
        std::istringstream froms(match[1].str());
        for (std::string from; std::getline(froms >> std::ws, from, ',');)
            moves.insert({from, match[3].str(), match[2].str()});
    }
    return moves;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(DeviceMovesTest, TheHeaderAndTheReadmeListTheMovesOfTheTable) {
    const std::set<Move> table = TableMoves();
    ASSERT_EQ(table.size(), kDeviceMoveCount) << "a move twice in the table";
    for (const char* file : {"/platform/linux/engine/device/device_state.h", "/README.md"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ListedMoves(FileText(std::string(WAVEPLAYER_SOURCE_DIR) + file)), table);
    }
}

// A device on a fake clock over a recording output, which keeps every move it makes.
struct MoveRig {
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    TempDir dir;
    std::unique_ptr<WaveDevice> device;
    std::mutex lock;
    std::vector<Move> moves;

    MoveRig() {
        const std::string path = dir.Write("case.wav", PcmWave({}, 4000));
        EXPECT_EQ(
            WaveDevice::Open(path.c_str(), RecordingOpener(recording), device, {}, time).error,
            DeviceError::None);
        device->WatchMoves([this](DeviceState from, DeviceState to) {
            std::lock_guard<std::mutex> hold(lock);
            moves.push_back({StateName(from), StateName(to), ""});
        });
    }
    // Lets a thread that a case left inside the output go, and waits until none holds the
    // recording any more, so that none outlives the clock it looks at.
    ~MoveRig() {
        {
            std::lock_guard<std::mutex> hold(recording->lock);
            recording->blockWrites = false;
        }
        recording->changed.notify_all();
        device.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (recording.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }

    // Moves the clock on whenever the device waits on it, until it is in `state`.
    bool Until(DeviceState state) {
        return time.RunUntil([&] { return device->State() == state; }, milliseconds(100),
                             std::chrono::minutes(2));
    }
    bool UntilRecorded(const std::function<bool(Recording&)>& condition) {
        return time.RunUntil(
            [&] {
                std::lock_guard<std::mutex> hold(recording->lock);
                return condition(*recording);
            },
            milliseconds(100), std::chrono::minutes(2));
    }
    // Until the run has made `count` moves: a stall that a status question tells is the
    // run's move only once its thread sees it.
    bool UntilMoves(std::size_t count) {
        return time.RunUntil([&] { return Taken().size() >= count; }, milliseconds(100),
                             std::chrono::minutes(2));
    }
    // A Stop that the run answers at once, as it does unless it is caught inside its output;
    // one that waits on the clock instead fails, and is let go.
    void StopAtOnce() {
        std::future<void> stopped = std::async(std::launch::async, [this] { device->Stop(); });
        const bool back = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!back) StopWaitingOut(stopped);
        EXPECT_TRUE(back) << "the stop waited out its time";
    }
    // A Stop that returns only once the clock has moved past its wait.
    void StopWaitingOut() {
        StopWaitingOut(std::async(std::launch::async, [this] { device->Stop(); }));
    }
    void StopWaitingOut(const std::future<void>& stopped) {
        while (stopped.wait_for(milliseconds(1)) != std::future_status::ready) {
            if (time.Waiting() > 0) time.Advance(milliseconds(100));
        }
    }
    std::vector<std::pair<std::string, std::string>> Taken() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::pair<std::string, std::string>> taken;
        for (const Move& move : moves)
            taken.emplace_back(std::get<0>(move), std::get<1>(move));
        return taken;
    }
};

using S = DeviceState;

struct MoveCase {
    const char* name;
    std::function<void(MoveRig&)> run;
    std::vector<std::pair<S, S>> moves;
};

void Play(MoveRig& rig) {
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
}

const MoveCase kMoveCases[] = {
    {"PlaysToTheEndAndSeeks",
     [](MoveRig& rig) {
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Ended));
         ASSERT_EQ(rig.device->SeekToStart(), DeviceError::None);
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::PlayingOut},
      {S::PlayingOut, S::Ended},
      {S::Ended, S::Idle}}},
    {"StoppedWhileTakingNothingAndSeeks",
     [](MoveRig& rig) {
         rig.recording->stalled = true;
         Play(rig);
         ASSERT_TRUE(rig.time.Settle());
         rig.StopAtOnce();
         ASSERT_EQ(rig.device->SeekToStart(), DeviceError::None);
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::Stopping},
      {S::Stopping, S::Idle},
      {S::Idle, S::Idle}}},
    {"StoppedWhilePlayingOut",
     [](MoveRig& rig) {
         rig.recording->releaseDrain = false;
         Play(rig);
         ASSERT_TRUE(rig.Until(S::PlayingOut));
         rig.StopAtOnce();
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::PlayingOut},
      {S::PlayingOut, S::Stopping},
      {S::Stopping, S::Idle}}},
    {"GoneAndBack",
     [](MoveRig& rig) {
         rig.recording->goneAfter = 1000;
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Ended));
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::Reconnecting},
      {S::Reconnecting, S::Playing},
      {S::Playing, S::PlayingOut},
      {S::PlayingOut, S::Ended}}},
    {"GoneWhilePlayingOut",
     [](MoveRig& rig) {
         rig.recording->goneWhilePlayingOut = true;
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Ended));
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::PlayingOut},
      {S::PlayingOut, S::Reconnecting},
      {S::Reconnecting, S::Playing},
      {S::Playing, S::PlayingOut},
      {S::PlayingOut, S::Ended}}},
    {"StoppedWhileReconnecting",
     [](MoveRig& rig) {
         rig.recording->goneAfter = 1000;
         rig.recording->refusedOpens = 1000000;
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Reconnecting));
         rig.StopAtOnce();
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::Reconnecting},
      {S::Reconnecting, S::Stopping},
      {S::Stopping, S::Idle}}},
    {"NeverBack",
     [](MoveRig& rig) {
         rig.recording->goneAfter = 1000;
         rig.recording->refusedOpens = 1000000;
         Play(rig);
         ASSERT_TRUE(rig.UntilMoves(3));
     },
     {{S::Idle, S::Playing}, {S::Playing, S::Reconnecting}, {S::Reconnecting, S::Failed}}},
    {"AbandonedInsideAWrite",
     [](MoveRig& rig) {
         rig.recording->blockWrites = true;
         Play(rig);
         ASSERT_TRUE(rig.UntilRecorded([](Recording& r) { return r.calls > 0; }));
         rig.StopWaitingOut();
     },
     {{S::Idle, S::Playing}, {S::Playing, S::Stopping}, {S::Stopping, S::Abandoned}}},
    {"FailsAndPlaysAgain",
     [](MoveRig& rig) {
         rig.recording->failAfter = 100;
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Failed));
         {
             std::lock_guard<std::mutex> hold(rig.recording->lock);
             rig.recording->failAfter = SIZE_MAX;
         }
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Ended));
     },
     {{S::Idle, S::Playing},
      {S::Playing, S::Failed},
      {S::Failed, S::Playing},
      {S::Playing, S::PlayingOut},
      {S::PlayingOut, S::Ended}}},
    {"FailsAndSeeks",
     [](MoveRig& rig) {
         rig.recording->failAfter = 100;
         Play(rig);
         ASSERT_TRUE(rig.Until(S::Failed));
         ASSERT_EQ(rig.device->SeekToStart(), DeviceError::None);
     },
     {{S::Idle, S::Playing}, {S::Playing, S::Failed}, {S::Failed, S::Idle}}},
    {"StallsWhilePlayingOut",
     [](MoveRig& rig) {
         rig.recording->releaseDrain = false;
         Play(rig);
         ASSERT_TRUE(rig.UntilRecorded([](Recording& r) { return r.drainStarted; }));
         ASSERT_TRUE(rig.UntilMoves(3));
     },
     {{S::Idle, S::Playing}, {S::Playing, S::PlayingOut}, {S::PlayingOut, S::Failed}}},
};

TEST(DeviceMovesTest, EachRunTakesItsMovesAndAllOfThemTakeTheTable) {
    std::set<std::pair<std::string, std::string>> taken;
    for (const MoveCase& c : kMoveCases) {
        SCOPED_TRACE(c.name);
        MoveRig rig;
        c.run(rig);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& move : c.moves)
            expected.emplace_back(StateName(move.first), StateName(move.second));
        EXPECT_EQ(rig.Taken(), expected);
        for (const auto& move : rig.Taken())
            taken.insert(move);
    }
    std::set<std::pair<std::string, std::string>> table;
    for (const Move& move : TableMoves())
        table.emplace(std::get<0>(move), std::get<1>(move));
    EXPECT_EQ(taken, table) << "the table holds a move that no run takes, or a run takes one "
                               "the table does not hold";
}

// A Stop returns at once, without the clock moving, when it cuts short what the run waits on.
TEST(DeviceMovesTest, AStopCutsShortWhatTheRunWaitsOn) {
    const struct {
        const char* name;
        std::function<void(Recording&)> setup;
        std::function<bool(Recording&)> waiting;  // the run waits, on the clock
    } cases[] = {
        {"AnOutputThatTakesNothing", [](Recording& r) { r.stalled = true; },
         [](Recording& r) { return r.delays > 0; }},
        {"AnOpenThatNeverAnswers",
         [](Recording& r) {
             r.goneAfter = 1000;
             r.opensHang = true;
         },
         [](Recording& r) { return r.goneAfter == SIZE_MAX; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveRig rig;
        c.setup(*rig.recording);
        Play(rig);
        ASSERT_TRUE(rig.UntilRecorded(c.waiting));
        ASSERT_TRUE(rig.time.Settle());
        const auto before = rig.time.Now();
        rig.StopAtOnce();
        EXPECT_EQ(rig.time.Now(), before);
        EXPECT_EQ(rig.device->State(), DeviceState::Idle);
    }
}

TEST(PositionBookTest, TheFrameHeardIsTheFramesHandedOverLessThoseStillHeld) {
    PositionBook book(1000);
    EXPECT_EQ(book.Heard(), 1000u);
    book.Wrote(500);
    EXPECT_EQ(book.Reached(), 1500u);
    EXPECT_EQ(book.Heard(), 1500u) << "nothing said yet: all taken is all heard";
    book.Looked(200, milliseconds(0));
    EXPECT_EQ(book.Heard(), 1300u);
    EXPECT_EQ(book.Queued(), 200u);
    book.Looked(900, milliseconds(0));
    EXPECT_EQ(book.Heard(), 1000u) << "never before the frames this output took";
    book.Restart(1200);
    EXPECT_EQ(book.Reached(), 1200u);
    EXPECT_EQ(book.Heard(), 1200u);
    EXPECT_EQ(book.Queued(), 0u);
}

// Between two questions the output plays on: the frame heard by now is where it stood when
// it was last asked, and as much again as its rate plays since, but never past what it took.
TEST(PositionBookTest, TheFrameHeardByNowPlaysOnFromTheLastQuestion) {
    PositionBook book(10000);
    EXPECT_EQ(book.HeardBy(milliseconds(500), 8000), 10000u) << "never asked: nothing heard";
    book.Wrote(1000);
    book.Looked(800, milliseconds(100));
    EXPECT_EQ(book.HeardBy(milliseconds(100), 8000), 10200u);
    EXPECT_EQ(book.HeardBy(milliseconds(150), 8000), 10600u);
    book.Wrote(2000);
    EXPECT_EQ(book.HeardBy(milliseconds(200), 8000), 11000u) << "written since, played on";
    EXPECT_EQ(book.HeardBy(milliseconds(100000), 8000), 13000u) << "no more than it took";
    book.Restart(12000);
    EXPECT_EQ(book.HeardBy(milliseconds(100000), 8000), 12000u) << "a new output, never asked";
}

TEST(RoutedBlocksTest, BlocksComeInTheOutputsOrderAndAsTheOutputTakesThem) {
    TempDir dir;
    // 5.1, whose back pair ALSA's own order takes before the centre and the bass.
    const Bytes wave = PcmWave({1, 6, 48000, 16}, 100);
    const std::string path = dir.Write("six.wav", wave);
    std::unique_ptr<WaveDecoder> decoder;
    ASSERT_EQ(WaveDecoder::Open(path.c_str(), decoder).error, DecoderError::None);
    SpeakerLayout alsa;
    for (Speaker speaker : {Speaker::FrontLeft, Speaker::FrontRight, Speaker::BackLeft,
                            Speaker::BackRight, Speaker::FrontCenter, Speaker::LowFrequency})
        alsa.Add(speaker);
    RoutedBlocks blocks(*decoder, SampleType::S16, RouteFor(6, decoder->Format().speakers, alsa));
    const Bytes data = ChunkContents(wave, "data");
    auto frameOf = [&data](std::size_t frame, std::initializer_list<int> channels) {
        Bytes bytes;
        for (int channel : channels) {
            const std::size_t at = frame * 12 + static_cast<std::size_t>(channel) * 2;
            bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + 2));
        }
        return bytes;
    };
    RoutedBlocks::Frames frames = blocks.Pending();
    ASSERT_EQ(frames.count, 100u);
    EXPECT_EQ(Bytes(frames.data, frames.data + 12), frameOf(0, {0, 1, 4, 5, 2, 3}));
    blocks.Taken(40);
    frames = blocks.Pending();
    ASSERT_EQ(frames.count, 60u);
    EXPECT_EQ(Bytes(frames.data, frames.data + 12), frameOf(40, {0, 1, 4, 5, 2, 3}));
    // Once the decoder is moved, the frames pending are the new place's.
    ASSERT_TRUE(decoder->SeekTo(90));
    blocks.Clear();
    frames = blocks.Pending();
    ASSERT_EQ(frames.count, 10u);
    EXPECT_EQ(Bytes(frames.data, frames.data + 12), frameOf(90, {0, 1, 4, 5, 2, 3}));
    blocks.Taken(10);
    EXPECT_EQ(blocks.Pending().count, 0u) << "the end of the file";
}

}  // namespace
}  // namespace wavetest
