// The media commands carried out by an interpreter whose devices play into a recording output:
// the player's whole sequence, and what each fault of the output makes of the commands and of
// the detail kept for the failed command.
#include "mci_interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using std::chrono::milliseconds;

// Beyond the longest wait of the streaming thread on a full output.
const WaveDeviceLimits kShortLimits{milliseconds(2000), milliseconds(500)};

struct Interpreted {
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    MciInterpreter interpreter{RecordingOpener(recording), kShortLimits, time};
    TempDir dir;

    MCIERROR Send(const std::string& command) {
        return interpreter.Send(command.c_str(), nullptr, 0);
    }
    // The number a status command answers, or -1 when it fails.
    long long Status(const char* item) {
        char reply[256];
        std::string command = std::string("status myplayer ") + item;
        if (interpreter.Send(command.c_str(), reply, sizeof reply) != 0) return -1;
        return std::stoll(reply);
    }
    MCIERROR OpenAndPlay(const Bytes& file) {
        std::string path = dir.Write("case.wav", file);
        for (const std::string& command :
             {"open \"" + path + "\" type waveaudio alias myplayer",
              std::string("set myplayer time format samples"),
              std::string("set myplayer output 4294967295"), std::string("seek myplayer to start"),
              std::string("play myplayer")}) {
            MCIERROR result = Send(command);
            if (result != 0) return result;
        }
        return 0;
    }
    // Polls as the player does, moving the clock on whenever the device waits on it: true at
    // the end, false on a failed status.
    bool WaitForEnd() {
        bool ended = false;
        auto over = [&] {
            long long length = Status("length");
            long long position = Status("position");
            ended = length >= 0 && position == length;
            return ended || length < 0 || position < 0;
        };
        if (!time.RunUntil(over, milliseconds(10), std::chrono::minutes(1))) {
            ADD_FAILURE() << "playback did not end";
        }
        return ended;
    }
};

TEST(MciInterpreterTest, ThePlayersCommandsPlayEveryFrameToTheEnd) {
    Interpreted run;
    Bytes wave = PcmWave({}, 3000);
    ASSERT_EQ(run.OpenAndPlay(wave), 0u);
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.Status("length"), 3000);
    EXPECT_EQ(run.recording->name, "default");
    EXPECT_EQ(run.recording->FrameCount(), 3000u);
    EXPECT_EQ(run.Send("stop myplayer"), 0u);
    EXPECT_EQ(run.Status("position"), 3000);
}

TEST(MciInterpreterTest, EachFaultOfTheOutputHasItsErrorNumberAndDetail) {
    const struct {
        const char* name;
        void (*fault)(Recording&);
        MCIERROR play;       // what the play command answers
        MCIERROR status;     // what the status commands then answer
        const char* detail;  // kept for the command that failed
    } cases[] = {
        {"DoesNotOpen",
         [](Recording& r) {
             r.opensAtAll = false;
             r.failureDetail = "no recorder by that name";
         },
         MCIERR_HARDWARE, 0, "no recorder by that name"},
        {"TakesNoType",
         [](Recording& r) {
             r.refused = {SampleType::U8,  SampleType::S16,     SampleType::S24Packed,
                          SampleType::S32, SampleType::Float32, SampleType::Float64};
             r.failureDetail = "takes none of these types";
         },
         MCIERR_WAVE_OUTPUTSUNSUITABLE, 0, "takes none of these types"},
        {"FailsMidway",
         [](Recording& r) {
             r.failAfter = 100;
             r.failureDetail = "the recorder broke";
         },
         0, MCIERR_HARDWARE, "the recorder broke"},
        {"FailsMidwayWithoutAWord", [](Recording& r) { r.failAfter = 100; }, 0, MCIERR_HARDWARE,
         "the output failed while playing"},
        {"Stalls", [](Recording& r) { r.stalled = true; }, 0, MCIERR_HARDWARE,
         "the output has played nothing for 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Interpreted run;
        c.fault(*run.recording);
        EXPECT_EQ(run.OpenAndPlay(PcmWave({}, 3000)), c.play);
        if (c.status != 0) {
            EXPECT_FALSE(run.WaitForEnd());
            char reply[256];
            EXPECT_EQ(run.interpreter.Send("status myplayer position", reply, sizeof reply),
                      c.status);
        }
        MCIERROR failed = c.status != 0 ? c.status : c.play;
        EXPECT_EQ(run.interpreter.FailureDetail(failed), c.detail);
    }
}

TEST(MciInterpreterTest, TheDetailIsTheLastFailedCommandsForItsNumberAlone) {
    Interpreted run;
    run.recording->opensAtAll = false;
    run.recording->failureDetail = "no recorder by that name";
    ASSERT_EQ(run.OpenAndPlay(PcmWave({}, 3000)), MCIERR_HARDWARE);
    EXPECT_EQ(run.interpreter.FailureDetail(MCIERR_HARDWARE), "no recorder by that name");
    EXPECT_EQ(run.interpreter.FailureDetail(MCIERR_INTERNAL), "");
    // A command that succeeds leaves it; one that fails otherwise, without a word, replaces it.
    EXPECT_EQ(run.Send("set myplayer time format samples"), 0u);
    EXPECT_EQ(run.interpreter.FailureDetail(MCIERR_HARDWARE), "no recorder by that name");
    EXPECT_EQ(run.Send("play nobody"), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(run.interpreter.FailureDetail(MCIERR_HARDWARE), "");
    EXPECT_EQ(run.interpreter.FailureDetail(MCIERR_INVALID_DEVICE_ID), "");
}

}  // namespace
}  // namespace wavetest
