// The whole program, run as a user runs it: its standard output and exit status.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace wavetest
