// The whole program, run as a user runs it: its standard output and exit status.
#include <gtest/gtest.h>

#include "support/capture_home.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

TEST(DriverTest, NoPathPrintsUsageAndFails) {
    RunResult run = RunWaveplayer({});
    EXPECT_EQ(run.output, "specify a file to open !\n");
    EXPECT_EQ(run.exitStatus, 1);
}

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
        RunResult run = RunWaveplayer({c.path, "ignored-second-argument"});
        EXPECT_EQ(run.output, "trying to open " + c.path + "..\n" + c.message +
                                  "\n\nWaiting for end of file..Done\n\n");
        EXPECT_EQ(run.exitStatus, 0);
    }
}

TEST(DriverTest, InformationBlockStopsWhereTheFormatStopsBeingKnown) {
    const Bytes imaExtra = Concat({Le16(2), Le16(1017)});
    const struct {
        const char* name;
        Format format;
        std::uint32_t dataSize;
        const char* block;
    } cases[] = {
        {"Pcm",
         {1, 2, 44100, 16},
         441000,
         "duration\t\t: 0h 0min 2s (2.500 s)\nACM format\t\t: PCM\n"
         "ACM attributes\t\t: 44.100 kHz, 16 Bit, Stereo\n"},
        {"ImaAdpcm",
         {0x11, 1, 22050, 4, 512, 11100, imaExtra},
         1024,
         "duration\t\t: 0h 0min 0s (0.092 s)\nACM format\t\t: IMA ADPCM\n"
         "ACM attributes\t\t: 22.050 kHz, 4 Bit, Mono\n"},
        {"UnknownTag",
         {0x1234, 1, 8000, 8, 1, 8000, Le16(0)},
         1024,
         "duration\t\t: 0h 0min 0s (0.254 s)\n"},
        {"Undescribable",
         {1, 2, 8000, 16, 6},
         6000,
         "duration\t\t: 0h 0min 0s (0.125 s)\nACM format\t\t: PCM\n"},
        {"RateZero",
         {1, 1, 0, 8, 1},
         100,
         "duration\t\t: unknown (the sample rate is 0)\nACM format\t\t: PCM\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home;
        // The data chunk claims more than it holds, so only the header says how long it is.
        std::string path = home.Write(
            "case.wav",
            Riff("WAVE", Concat({Chunk("fmt ", FmtContents(c.format)), Chunk("fact", Le32(2034)),
                                 ChunkClaiming("data", c.dataSize, Bytes(64, 0))})));
        RunResult run = RunWaveplayer({path}, home.Environment());
        EXPECT_EQ(run.output, "trying to open " + path + "..\n\n--  File Information --\n\n" +
                                  c.block + "\nWaiting for end of file..Done\n\n");
        EXPECT_EQ(run.exitStatus, 0);
    }
}

}  // namespace
}  // namespace wavetest
