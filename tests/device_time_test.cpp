// The device's limits, and the orders of events around them, on a time source that the test
// moves: the stall limit, a stopped process, a stop at every point of a run's life, and an
// output that goes away and comes back. No case waits for a limit in real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "alsa_output.h"
#include "awake_count.h"
#include "frames_heard.h"
#include "support/encoded_wave.h"
#include "support/fake_time.h"
#include "support/pulse_server.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// Long enough for any thread to get its turn; reached only when a case fails.
constexpr milliseconds kRealGuard{5000};

// Every table of cases here names its tests by the names of its cases.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

TEST(AwakeCountTest, AGapLongerThanTheLongestIsTimeTheProcessWasStopped) {
    const struct {
        const char* name;
        std::vector<long> looks;  // ms of monotonic time
        long counted;             // ms of awake time at the last look
    } cases[] = {
        {"FirstLookCountsNothing", {1000}, 0},
        {"LooksCloseTogether", {0, 500, 1000, 1500}, 1500},
        {"AGapOfExactlyTheLongest", {0, 5000}, 5000},
        {"AGapJustOverTheLongest", {0, 5001}, 0},
        {"AStopBetweenRunningLooks", {0, 400, 10400, 10800}, 800},
        {"TwoStops", {0, 100, 20100, 20200, 40200, 40300}, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AwakeCount awake(kLongestGap);
        AwakeCount::Duration counted{0};
        for (long look : c.looks)
            counted = awake.Look(milliseconds(look));
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(counted).count(), c.counted);
    }
}

TEST(FramesHeardTest, TheOutputPlaysOnWhileNobodyAsksButNeverPastWhatItWasGiven) {
    const struct {
        const char* name;
        std::uint64_t writtenThen;
        std::uint64_t delay;
        long long elapsed;  // ms
        unsigned rate;
        std::uint64_t written;
        std::uint64_t heard;
    } cases[] = {
        {"AskedJustNow", 1000, 100, 0, 44100, 1000, 900},
        {"AMillisecondLater", 1000, 100, 1, 44100, 1000, 944},
        {"WrittenSinceAndPlayedOn", 100, 100, 10, 44100, 1100, 441},
        {"EverythingPlayedOut", 1000, 100, 10, 44100, 1000, 1000},
        {"AnHourLater", 1000, 100, 3600000, 44100, 5000, 5000},
        {"ADelayBeyondTheFramesGiven", 100, 500, 0, 44100, 100, 0},
        {"NothingGivenYet", 0, 0, 500, 44100, 0, 0},
        {"TheLongestTimeAtTheHighestRate", 10, 0, INT64_MAX, 4294967295u, 20, 20},
        {"NoRate", 1000, 100, 50, 0, 1000, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FramesHeard(c.writtenThen, c.delay, milliseconds(c.elapsed), c.rate, c.written),
                  c.heard);
    }
}

struct TimedRig {
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(*time);
    TempDir dir;
    std::unique_ptr<WaveDevice> device;
    Bytes wave;

    explicit TimedRig(milliseconds stall = milliseconds(2000), Bytes file = PcmWave({}, 4000))
        : wave(std::move(file)) {
        std::string path = dir.Write("case.wav", wave);
        EXPECT_EQ(WaveDevice::Open(path.c_str(), RecordingOpener(recording), device,
                                   {stall, milliseconds(3000)}, *time)
                      .error,
                  DeviceError::None);
    }
    ~TimedRig() {
        // Lets every thread that a case blocked go, and waits until none holds the recording
        // any more, so that none outlives the time source it looks at.
        {
            std::lock_guard<std::mutex> hold(recording->lock);
            recording->blockWrites = false;
            recording->blockDrop = false;
        }
        recording->changed.notify_all();
        device.reset();
        auto deadline = std::chrono::steady_clock::now() + kRealGuard;
        while (recording.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }

    // Waits in real time until `condition` holds of the recording.
    bool Until(const std::function<bool(Recording&)>& condition) {
        auto deadline = std::chrono::steady_clock::now() + kRealGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> hold(recording->lock);
                if (condition(*recording)) return true;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }
    // Moves the time on by `step` and waits until the device has looked at it.
    void Step(milliseconds step) { ASSERT_TRUE(time->Step(step)); }
    // Waits in real time until the device is in `state`.
    bool UntilState(DeviceState state) {
        auto deadline = std::chrono::steady_clock::now() + kRealGuard;
        while (device->State() != state) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
    Bytes Frames() {
        std::lock_guard<std::mutex> hold(recording->lock);
        return recording->frames;
    }
    DeviceError PositionError() {
        std::uint64_t frames = 0;
        return device->Position(frames);
    }
    Bytes Data() { return ChunkContents(wave, "data"); }
};

struct StallCase {
    const char* name;
    std::function<void(Recording&)> fault;
    std::function<bool(Recording&)> reached;  // the run stands where the fault holds it
    // How the thread looks at the clock meanwhile: as it waits on the output, or each pause
    // it takes on the clock, or not at all.
    enum { Waiting, Pausing, Never } looks;
    const char* reason;
};

const StallCase kStallCases[] = {
    {"TakesNothing", [](Recording& r) { r.stalled = true; },
     [](Recording& r) { return r.delays > 0; }, StallCase::Waiting,
     "the output has played nothing for 2 s"},
    {"TakesNothingAfterAWhile",
     [](Recording& r) {
         r.takePerWrite = 100;
         r.pauseAfter = 1000;
         r.pauseFor = milliseconds(60000);
     },
     [](Recording& r) { return r.delays > 0 && r.frames.size() >= 4000; }, StallCase::Waiting,
     "the output has played nothing for 2 s"},
    {"PlaysNothingOut", [](Recording& r) { r.releaseDrain = false; },
     [](Recording& r) { return r.drainStarted; }, StallCase::Pausing,
     "the output has played none of its last frames for 2 s"},
    {"CaughtInsideTheOutput", [](Recording& r) { r.blockWrites = true; },
     [](Recording&) { return true; }, StallCase::Never, "the output has not answered for 2 s"},
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceStallTest : public testing::TestWithParam<StallCase> {};

TEST_P(DeviceStallTest, FailsTheStatusAtTheLimitAndNotBefore) {
    const StallCase& c = GetParam();
    TimedRig rig;
    c.fault(*rig.recording);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.Until(c.reached));
    if (c.looks != StallCase::Never) {
        for (int i = 0; i < 19; ++i)
            rig.Step(milliseconds(100));
        rig.time->Advance(milliseconds(99));
    } else {
        rig.time->Advance(milliseconds(1999));
    }
    EXPECT_EQ(rig.PositionError(), DeviceError::None) << "1 ms before the limit";
    rig.time->Advance(milliseconds(1));
    EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
    EXPECT_EQ(rig.device->FailureDetail(), c.reason);
}

TEST_P(DeviceStallTest, TimeTheProcessSpentStoppedIsNoStall) {
    const StallCase& c = GetParam();
    TimedRig rig;
    c.fault(*rig.recording);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.Until(c.reached));
    rig.time->StopProcess(milliseconds(60000));
    rig.time->Advance(milliseconds(1999));
    EXPECT_EQ(rig.PositionError(), DeviceError::None);
}

INSTANTIATE_TEST_SUITE_P(Stalls, DeviceStallTest, testing::ValuesIn(kStallCases), CaseName());

// Plays the run to its end or its failure, moving the time on a little at a time, each step
// once the thread waits on it again; true when it ended.
bool PlayOn(TimedRig& rig, milliseconds limit) {
    auto over = [&rig] {
        return rig.device->State() == DeviceState::Ended ||
               rig.PositionError() != DeviceError::None;
    };
    if (!rig.time->RunUntil(over, milliseconds(20), limit)) {
        ADD_FAILURE() << "neither ended nor failed";
        return false;
    }
    return rig.device->State() == DeviceState::Ended;
}

struct PauseCase {
    const char* name;
    std::function<void(Recording&)> pause;
    bool playsEverything;
};

// After 1000 frames, in writes of 100.
void PauseAfterAQuarter(Recording& r, milliseconds time) {
    r.takePerWrite = 100;
    r.pauseAfter = 1000;
    r.pauseFor = time;
}

const PauseCase kPauseCases[] = {
    {"TakesNothingForAWhile", [](Recording& r) { PauseAfterAQuarter(r, milliseconds(1000)); },
     true},
    {"PlaysNothingOutForAWhile", [](Recording& r) { r.drainPause = milliseconds(1000); }, true},
    {"TakesNothingForTooLong", [](Recording& r) { PauseAfterAQuarter(r, milliseconds(3000)); },
     false},
    {"PlaysNothingOutForTooLong", [](Recording& r) { r.drainPause = milliseconds(3000); }, false},
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

class DevicePauseTest : public testing::TestWithParam<PauseCase> {};

TEST_P(DevicePauseTest, PlaysOnUnlessThePositionStandsStillForTheStallLimit) {
    const PauseCase& c = GetParam();
    TimedRig rig;
    c.pause(*rig.recording);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    EXPECT_EQ(PlayOn(rig, milliseconds(60000)), c.playsEverything);
    if (c.playsEverything) {
        EXPECT_TRUE(rig.Frames() == rig.Data());
    }
}

INSTANTIATE_TEST_SUITE_P(Pauses, DevicePauseTest, testing::ValuesIn(kPauseCases), CaseName());

// The thread is caught inside the output for longer than the limit: a stall, unless the
// whole process stood still meanwhile.
TEST(DevicePauseTest, AProcessStoppedInsideTheOutputPlaysOn) {
    for (bool processStopped : {true, false}) {
        SCOPED_TRACE(processStopped ? "ProcessStopped" : "CaughtInside");
        TimedRig rig;
        {
            std::lock_guard<std::mutex> hold(rig.recording->lock);
            PauseAfterAQuarter(*rig.recording, milliseconds(5000));
            rig.recording->pauseInside = true;
        }
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.Until([](Recording& r) { return r.pausedAt.has_value(); }));
        if (processStopped) {
            rig.time->StopProcess(milliseconds(5000));
        } else {
            rig.time->Advance(milliseconds(5000));
            // Asked only once the thread is back and has handed over more: the stall holds.
            ASSERT_TRUE(rig.Until([](Recording& r) { return r.frames.size() > 1000 * 4; }));
        }
        EXPECT_EQ(PlayOn(rig, milliseconds(60000)), processStopped);
        if (processStopped) {
            EXPECT_TRUE(rig.Frames() == rig.Data());
        }
    }
}

// Where a run stands when it is stopped, and what the stop leaves.
struct StopCase {
    const char* name;
    std::function<void(Recording&)> setup;
    bool play;
    std::function<bool(Recording&)> reached;
    // Moved on after the run has reached its point, and where that leaves it.
    milliseconds before;
    std::function<bool(Recording&)> then;
    // When the stop returns: at once (the thread comes back), or only once this much time
    // has passed on the clock.
    std::optional<milliseconds> waitsFor;
    DeviceState after;
};

bool Anything(Recording&) {
    return true;
}

const StopCase kStopCases[] = {
    {"BeforePlay", [](Recording&) {}, false, Anything, milliseconds(0), Anything, std::nullopt,
     DeviceState::Idle},
    {"WhileTakingFrames",
     [](Recording& r) {
         r.takePerWrite = 10;
         r.writePause = milliseconds(1);
     },
     true, [](Recording& r) { return r.writes > 3; }, milliseconds(0), Anything, std::nullopt,
     DeviceState::Idle},
    {"WhileTheOutputIsFull", [](Recording& r) { r.stalled = true; }, true,
     [](Recording& r) { return r.delays > 0; }, milliseconds(0), Anything, std::nullopt,
     DeviceState::Idle},
    {"WhilePlayingOut", [](Recording& r) { r.releaseDrain = false; }, true,
     [](Recording& r) { return r.drainStarted; }, milliseconds(0), Anything, std::nullopt,
     DeviceState::Idle},
    {"WhileReconnecting",
     [](Recording& r) {
         r.goneAfter = 1000;
         r.refusedOpens = 1000000;
     },
     true, [](Recording& r) { return r.goneAfter == SIZE_MAX; }, milliseconds(0), Anything,
     std::nullopt, DeviceState::Idle},
    {"AfterTheEnd", [](Recording&) {}, true,
     [](Recording& r) { return r.held == 0 && r.drainStarted; }, milliseconds(0), Anything,
     std::nullopt, DeviceState::Ended},
    {"AfterAFailure", [](Recording& r) { r.failAfter = 100; }, true,
     [](Recording& r) { return r.writes > 1; }, milliseconds(0), Anything, std::nullopt,
     DeviceState::Failed},
    {"InsideAWrite", [](Recording& r) { r.blockWrites = true; }, true,
     [](Recording& r) { return r.calls > 0; }, milliseconds(0), Anything, milliseconds(3000),
     DeviceState::Abandoned},
    {"InsideADropAfterAStall",
     [](Recording& r) {
         r.stalled = true;
         r.blockDrop = true;
     },
     true, [](Recording& r) { return r.delays > 0; }, milliseconds(2000),
     [](Recording& r) { return r.dropping; }, milliseconds(100), DeviceState::Abandoned},
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(DeviceStopTest, ReturnsAsSoonAsTheThreadIsBackOrItsWaitIsOver) {
    const StopCase& c = GetParam();
    TimedRig rig;
    c.setup(*rig.recording);
    if (c.play) {
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
    }
    ASSERT_TRUE(rig.Until(c.reached));
    rig.time->Advance(c.before);
    ASSERT_TRUE(rig.Until(c.then));
    // A run that ends by itself has ended before the stop.
    if (c.after == DeviceState::Ended || c.after == DeviceState::Failed) {
        ASSERT_TRUE(rig.UntilState(c.after));
    }
    std::future<void> stopped = std::async(std::launch::async, [&rig] { rig.device->Stop(); });
    if (c.waitsFor) {
        // Once the stop waits on the clock.
        ASSERT_TRUE(rig.time->Settle());
        rig.time->Advance(*c.waitsFor - milliseconds(1));
        EXPECT_EQ(stopped.wait_for(milliseconds(50)), std::future_status::timeout)
            << "back before its wait was over";
        rig.time->Advance(milliseconds(1));
    }
    const bool back = stopped.wait_for(kRealGuard) == std::future_status::ready;
    // Lets a stop that was never woken go, so that the case fails instead of hanging.
    if (!back) rig.time->Advance(milliseconds(3600000));
    ASSERT_TRUE(back) << "the stop was not woken when the thread came back";
    EXPECT_EQ(rig.device->State(), c.after);
    // A device that left its thread behind plays nothing again.
    if (c.after == DeviceState::Abandoned) {
        EXPECT_EQ(rig.device->Play(), DeviceError::OutputFailed);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, DeviceStopTest, testing::ValuesIn(kStopCases), CaseName());

// An output that goes away, holding 100 of the frames it took unheard, and is opened again.
// The file is 8 kHz mono 8-bit: 8 frames a millisecond.
struct ReconnectCase {
    const char* name;
    int refusedOpens;
    bool comesBack;
    std::uint32_t frames = 4000;   // of the file
    std::size_t goneAfter = 1000;  // frames taken when it goes away
    // The output takes this many a write: only the first write asks for the delay, since the
    // clock does not move between them.
    std::size_t takePerWrite = SIZE_MAX;
    // Before its last write the streaming thread is caught inside the output for this long, less
    // than it lets pass between two questions, so that the output plays on unasked.
    milliseconds unasked{0};
    // The frame it plays on from: 20 ms (160 frames) before the one heard when it went away.
    std::size_t resumesAt = 740;
    // Once opened again, it takes 1000 frames, then nothing for this long, less than the limit.
    milliseconds pauseOnceBack{0};
};

const ReconnectCase kReconnectCases[] = {
    {"AtTheFirstTry", 0, true},
    {"AfterTenTries", 10, true},
    {"Never", 1000000, false},
    // Asked after 100 frames, when it held them all; 50 ms later it has played 400 of the 1100.
    {"AfterPlayingOnUnasked", 0, true, 4000, 1100, 100, milliseconds(50), 240},
    // Late in a long file, and it takes nothing for a while once back: the position goes on
    // from the frame heard, and the pause is no stall.
    {"LateInALongFile", 10, true, 140000, 120000, SIZE_MAX, milliseconds(0), 119740,
     milliseconds(19000)},
};

void PrintTo(const ReconnectCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceReconnectTest : public testing::TestWithParam<ReconnectCase> {};

TEST_P(DeviceReconnectTest, PlaysOnFromTheLastFrameHeardWithinTheStallLimit) {
    const ReconnectCase& c = GetParam();
    TimedRig rig(milliseconds(20000), PcmWave({1, 1, 8000, 8}, c.frames));
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        Recording& r = *rig.recording;
        r.goneAfter = c.goneAfter;
        r.held = 100;
        r.refusedOpens = c.refusedOpens;
        r.failureDetail = "the server went away";
        r.takePerWrite = c.takePerWrite;
        if (c.unasked > milliseconds(0)) {
            r.pauseAfter = c.goneAfter - c.takePerWrite;
            r.pauseFor = c.unasked;
            r.pauseInside = true;
        }
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    if (c.unasked > milliseconds(0)) {
        ASSERT_TRUE(rig.Until([](Recording& r) { return r.pausedAt.has_value(); }));
        rig.time->Advance(c.unasked);
    }
    ASSERT_TRUE(rig.Until([](Recording& r) { return r.goneAfter == SIZE_MAX; }));
    if (c.pauseOnceBack > milliseconds(0)) {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        Recording& r = *rig.recording;
        r.takePerWrite = 100;
        r.pauseAfter = c.goneAfter + 1000;
        r.pauseFor = c.pauseOnceBack;
        r.pausedAt.reset();
        r.pauseInside = false;
    }
    // The tries come every quarter of a second; the limit is far beyond ten of them.
    const auto back = [&rig] {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        return rig.recording->opens == 2;
    };
    const auto over = [&rig, &back] { return back() || rig.PositionError() != DeviceError::None; };
    rig.time->RunUntil(over, milliseconds(50), milliseconds(10000));
    if (!back()) {
        EXPECT_EQ(rig.PositionError(), DeviceError::None);
    }
    rig.time->RunUntil(over, milliseconds(50), milliseconds(20000));
    if (!c.comesBack) {
        EXPECT_EQ(rig.PositionError(), DeviceError::OutputFailed);
        EXPECT_EQ(rig.device->FailureDetail(), "the server went away");
        return;
    }
    ASSERT_TRUE(PlayOn(rig, milliseconds(60000))) << rig.device->FailureDetail();
    EXPECT_EQ(rig.recording->opens, 2);
    std::uint64_t frames = 0;
    EXPECT_EQ(rig.device->Length(frames), DeviceError::None);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(rig.device->Position(frames), DeviceError::None);
    EXPECT_EQ(frames, c.frames);
    // What the lost output had not played yet is played again, and 20 ms before it.
    const Bytes data = rig.Data();
    const auto at = [&data](std::size_t frame) {
        return data.begin() + static_cast<std::ptrdiff_t>(frame);
    };
    EXPECT_TRUE(rig.Frames() ==
                Concat({Bytes(data.begin(), at(c.goneAfter)), Bytes(at(c.resumesAt), data.end())}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, DeviceReconnectTest, testing::ValuesIn(kReconnectCases),
                         CaseName());

// Opening a device through a sound server that has frozen does not come back.
TEST(OutputOpenTest, AnOpenThatDoesNotAnswerIsGivenUpOnAtItsDeadline) {
    if (std::string missing = PulseServer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    server.Freeze();
    // ALSA's pulse plugin finds the server by this alone.
    setenv("PULSE_SERVER", server.Environment().at("PULSE_SERVER").c_str(), 1);
    FakeTime time;
    OpenInterrupt interrupt;
    std::string failure;
    std::future<bool> opened = std::async(std::launch::async, [&] {
        OutputResult<std::unique_ptr<SoundOutput>> output =
            OpenAlsaOutput("pulse", interrupt, time);
        if (output.Failed()) failure = output.Failure().words;
        return !output.Failed();
    });
    ASSERT_TRUE(time.UntilWaiting(1));
    time.StopProcess(milliseconds(60000));  // a stopped process uses none of the deadline
    time.Advance(milliseconds(4999));
    EXPECT_EQ(opened.wait_for(milliseconds(100)), std::future_status::timeout);
    time.Advance(milliseconds(1));
    const bool back = opened.wait_for(kRealGuard) == std::future_status::ready;
    server.Continue();
    unsetenv("PULSE_SERVER");
    ASSERT_TRUE(back);
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(failure, "cannot open ALSA device \"pulse\": no answer within 5 s");
}

}  // namespace
}  // namespace wavetest
