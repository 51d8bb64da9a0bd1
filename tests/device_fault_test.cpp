// Faults of the sound output and of the file under the device, each through the whole
// program: the run always ends by itself, with "Done" and exit status 0, and a fault that cut
// it short is named in one line on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Well beyond the device's own limits on a stalled output (29 s) and on stopping its thread,
// and beyond the player's 30 s on a position that stands still.
constexpr seconds kLimit{60};

// 2 s of 44.1 kHz 16-bit stereo: 352,800 bytes, more than any pipe or device buffer holds.
const Bytes kTwoSeconds = PcmWave(Format{}, 88200);
const std::string kTwoSecondsBlock =
    InformationBlock("0h 0min 2s (2.000 s)", "PCM", "44.100 kHz, 16 Bit, Stereo");
// Longer than the output's own buffer of 2 s.
const Bytes kTenSeconds = PcmWave(Format{}, 441000);
const std::string kTenSecondsBlock =
    InformationBlock("0h 0min 10s (10.000 s)", "PCM", "44.100 kHz, 16 Bit, Stereo");

const std::string kOutputFailed = "the sound output cannot be opened, or has failed: ";

// ALSA's file output, without pacing, into `file`.
std::string FileOutputTo(const std::string& file) {
    return "type file slave.pcm \"null\" format \"raw\" file \"" + file + "\"";
}

// A run that ends with "Done" and exit status 0. Its error stream is empty when `reason` is,
// and otherwise one line that starts with it: the words after that are the device's own.
void ExpectEndsWithDone(const BoundedRun& run, const std::string& expectedOutput,
                        const std::string& reason = "") {
    EXPECT_FALSE(run.killed) << "still running after " << kLimit.count() << " s";
    EXPECT_EQ(run.output, expectedOutput);
    EXPECT_EQ(run.exitStatus, 0);
    if (reason.empty()) {
        EXPECT_EQ(run.errors, "") << "the program wrote to its error stream";
        return;
    }
    EXPECT_TRUE(IsOneLineStartingWith(run.errors, reason))
        << "not one line that starts with " << reason << ": " << run.errors;
}

std::string Reason(const std::string& path, const std::string& stage) {
    return ReasonStart(path, stage + ": ");
}

// Every write fails: the disk is full. While frames come, ALSA's file output writes to its
// file only what goes beyond one buffer (2 s here), and a failure of that write fails the
// device's write. The last buffer it writes when playing out, where alsa-lib tells a failure
// to its error handler alone: a file within one buffer fails unseen.
TEST(DeviceFaultTest, OutputThatCannotWrite) {
    CaptureHome home(FileOutputTo("/dev/full"));
    std::string path = home.Write("full.wav", kTenSeconds);
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), kLimit);
    ExpectEndsWithDone(run, PlayedOutput(path, kTenSecondsBlock),
                       Reason(path, "playback stopped: " + kOutputFailed +
                                        "ALSA device \"default\" failed while playing"));
}

// The file is replaced after the program has read its header and closed it, and before
// Play opens the device on it by name. The moment is made exact through the program's own
// output: it writes each message as it prints it, so with its standard output on a pipe
// that has room for everything up to the "ACM format" line, it is held at the attributes
// line, after Close and before Play, until the pipe is read.
TEST(DeviceFaultTest, FileReplacedAfterItsHeaderWasRead) {
    const struct {
        const char* name;
        // Replaces the file at `path`; returns the frames the device should then play.
        std::function<std::size_t(const std::string& path, const CaptureHome&)> replace;
        // The device cannot open what is there now; a wave file that holds nothing is no
        // failure.
        bool fails = true;
    } cases[] = {
        {"Removed",
         [](const std::string& path, const CaptureHome&) -> std::size_t {
             fs::remove(path);
             return 0;
         }},
        {"Emptied",
         [](const std::string& path, const CaptureHome&) -> std::size_t {
             truncate(path.c_str(), 0);
             return 0;
         }},
        {"CutToItsHeader",
         [](const std::string& path, const CaptureHome&) -> std::size_t {
             truncate(path.c_str(), 44);
             return 0;
         },
         false},
        {"NowText",
         [](const std::string& path, const CaptureHome& home) -> std::size_t {
             fs::rename(home.Write("text", std::string("no longer a wave file\n")), path);
             return 0;
         }},
        {"NowADirectory",
         [](const std::string& path, const CaptureHome&) -> std::size_t {
             fs::remove(path);
             fs::create_directory(path);
             return 0;
         }},
        {"NowAFifo",
         [](const std::string& path, const CaptureHome&) -> std::size_t {
             fs::remove(path);
             mkfifo(path.c_str(), 0600);
             return 0;
         }},
        {"NowAnotherWaveFile",
         [](const std::string& path, const CaptureHome& home) -> std::size_t {
             fs::rename(home.Write("other.wav", PcmWave(Format{1, 1, 8000, 8}, 1234)), path);
             return 1234;
         },
         false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home;
        std::string path = home.Write("replaced.wav", kTwoSeconds);
        std::string upToFormat =
            OpeningLine(path) + kTwoSecondsBlock.substr(0, kTwoSecondsBlock.find("ACM attributes"));

        WatchedRun watched(Waveplayer({path}, home.Environment()), kLimit, upToFormat.size());
        ASSERT_TRUE(watched.WaitUntilHeld()) << "the program never waited at its attributes line";
        std::size_t frames = c.replace(path, home);
        ExpectEndsWithDone(watched.Finish(), PlayedOutput(path, kTwoSecondsBlock),
                           c.fails ? Reason(path, "cannot open the device") : "");

        std::vector<int> captured = DecodedFrames(home.CapturePath());
        EXPECT_EQ(captured.size(), frames);
        if (frames > 0) {
            EXPECT_EQ(captured, DecodedFrames(path)) << "the capture is not the new file's frames";
        }
    }
}

}  // namespace
}  // namespace wavetest
