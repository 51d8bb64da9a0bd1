// The whole program, run as a user runs it: its standard output, its error stream and its
// exit status.
#include <gtest/gtest.h>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

// A run without a path is the one case in these tests that exits with 1. Every run below that
// names a path is expected to exit 0, whether or not the file can be opened.
TEST(DriverTest, NoPathPrintsUsageAndFails) {
    RunResult run = RunWaveplayer({});
    EXPECT_EQ(run.output, "specify a file to open !\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// A missing file and a folder give the same message, because neither can be read as a file. The
// text file can be read, so it gets as far as the header and is refused there.
TEST(DriverTest, HeaderFailuresAreReportedAndExitZero) {
    TempDir dir;
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir.Path() + "/missing.wav", "file access error"},
        {dir.Path(), "file access error"},
        {dir.Write("text.wav", std::string("plain text, not RIFF")), "bad wave format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The second argument must change nothing: the expected output is built from the first
        // path alone. The time limit keeps a hanging program from stalling the test.
        BoundedRun run =
            RunBounded(Waveplayer({c.path, "ignored-second-argument"}), std::chrono::seconds(60));
        EXPECT_EQ(run.output, FailedOpenOutput(c.path, c.message));
        EXPECT_EQ(run.exitStatus, 0);
        // The message on standard output is the whole account.
        EXPECT_EQ(run.errors, "");
    }
}

// A format that cannot be named or described ends the information block; the run then plays
// nothing, and says why on stderr alone.
TEST(DriverTest, InformationBlockStopsWhereTheFormatStopsBeingKnown) {
    // PCM durations follow from the data size: 441000 bytes at 4 bytes a frame are 110250 frames,
    // and at 44100 Hz that is 2.500 s. The IMA ADPCM and unknown formats take their frames from
    // the fact chunk: 2034 at 22050 Hz is 0.092 s, and at 8000 Hz 0.254 s.
    const struct {
        const char* name;
        Format format;
        std::uint32_t dataSize;
        const char* block;
        const char* reason;  // on stderr, or null for none
    } cases[] = {
        {"Pcm",
         {1, 2, 44100, 16},
         441000,
         "duration\t\t: 0h 0min 2s (2.500 s)\nACM format\t\t: PCM\n"
         "ACM attributes\t\t: 44.100 kHz, 16 Bit, Stereo\n",
         nullptr},
        {"ImaAdpcm",
         {0x11, 1, 22050, 4, 512, 11100, Words({2, 1017})},
         1024,
         "duration\t\t: 0h 0min 0s (0.092 s)\nACM format\t\t: IMA ADPCM\n"
         "ACM attributes\t\t: 22.050 kHz, 4 Bit, Mono\n",
         nullptr},
        {"UnknownTag",
         {0x1234, 1, 8000, 8, 1, 8000, Le16(0)},
         1024,
         "duration\t\t: 0h 0min 0s (0.254 s)\n",
         "no driver can name format tag 0x1234"},
        {"Undescribable",
         {1, 2, 8000, 24, 4},
         4000,
         "duration\t\t: 0h 0min 0s (0.125 s)\nACM format\t\t: PCM\n",
         "no driver can describe format tag 0x0001 (PCM): 8000 Hz, 24 bits, channels 2, block "
         "align 4"},
        {"RateZero",
         {1, 1, 0, 8, 1},
         100,
         "duration\t\t: unknown (the sample rate is 0)\nACM format\t\t: PCM\n",
         "no driver can describe format tag 0x0001 (PCM): 0 Hz, 8 bits, channels 1, block align "
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home;
        // Each file carries the same fact count of 2034, PCM files too, where it must not be used.
        // The 4000-byte PCM row would otherwise report 0.254 s instead of 0.125 s.
        std::string path = home.Write(
            "case.wav",
            Riff("WAVE", Concat({Chunk("fmt ", FmtContents(c.format)), Chunk("fact", Le32(2034)),
                                 Chunk("data", Bytes(c.dataSize, 0))})));
        BoundedRun run =
            RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
        EXPECT_EQ(run.output, PlayedOutput(path, InformationBlockOf(c.block)));
        EXPECT_EQ(run.exitStatus, 0);
        // A null reason demands an empty error stream, so a format that is fully described must
        // not cause even a warning.
        EXPECT_EQ(run.errors, c.reason ? ReasonLine(path, c.reason) : std::string());
    }
}

}  // namespace
}  // namespace wavetest
