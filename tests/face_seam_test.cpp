// The seams of the face: the process's clock and the factory of the interpreter behind
// mciSendStringA, each set once before its first use, after which the face's own calls run
// over them as they run over ALSA's outputs and the system's clock, with the same set-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "mci.h"
#include "mci_interpreter_factory.h"
#include "process_time.h"
#include "sleep.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

FakeTime fakeTime;
FakeTime anotherTime;
std::shared_ptr<Recording> recording = std::make_shared<Recording>(fakeTime);
TimeSource* timeGiven = nullptr;

std::unique_ptr<MciInterpreter> RecordingDevices(TimeSource& time) {
    timeGiven = &time;
    return std::make_unique<MciInterpreter>(RecordingOpener(recording), WaveDeviceLimits{}, time);
}

TEST(FaceSeamTest, TheFaceRunsOverTheClockAndTheInterpreterSetBeforeItsFirstCommand) {
    ASSERT_TRUE(SetProcessTime(fakeTime));
    EXPECT_FALSE(SetProcessTime(anotherTime)) << "a clock was set twice";
    ASSERT_TRUE(SetMciInterpreterFactory(RecordingDevices));
    EXPECT_FALSE(SetMciInterpreterFactory(RecordingDevices)) << "a factory was set twice";

    TempDir dir;
    const std::string open =
        "open \"" + dir.Write("tone.wav", PcmWave({}, 3000)) + "\" type waveaudio alias myplayer";
    ASSERT_EQ(mciSendStringA(open.c_str(), nullptr, 0, nullptr), 0u);
    EXPECT_EQ(timeGiven, &fakeTime) << "the interpreter is not on the process's clock";
    fakeTime.Advance(std::chrono::milliseconds(1234));
    EXPECT_EQ(GetTickCount(), 1234u);

    // A failure comes back through the face, number and detail.
    recording->opensAtAll = false;
    recording->failureDetail = "no recorder here";
    EXPECT_EQ(mciSendStringA("play myplayer", nullptr, 0, nullptr), MCIERR_HARDWARE);
    EXPECT_EQ(recording->opens, 0);
    char text[256];
    ASSERT_EQ(mciGetErrorStringA(MCIERR_HARDWARE, text, sizeof text), TRUE);
    EXPECT_STREQ(text, "the sound output cannot be opened, or has failed: no recorder here");

    // The first command set the process up as for ALSA's outputs: a write to a reader that has
    // gone away fails rather than ends the process.
    struct sigaction pipe;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);

    EXPECT_FALSE(SetMciInterpreterFactory(RecordingDevices)) << "set after the first command";
    EXPECT_FALSE(SetProcessTime(anotherTime)) << "set after the clock was read";
    EXPECT_EQ(&ProcessTime(), &fakeTime);
    EXPECT_EQ(mciSendStringA("close myplayer", nullptr, 0, nullptr), 0u);
}

}  // namespace
}  // namespace wavetest
