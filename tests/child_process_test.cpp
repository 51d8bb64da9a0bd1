// The bounded runs that every test of a whole program goes through: what the program writes is
// read to the end of its pipes, whenever it comes.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace wavetest {
namespace {

// A shell that leaves behind a child holding its pipes, which writes only once the shell has
// been reaped (until then the shell is still there for `kill -0`, if only as a zombie), and
// more than the pipe holds: so the run sees its program end before any of this is read, as a
// loaded machine lets it see a program that ends with its last output still in the pipe.
TEST(ChildProcessTest, OutputStillInThePipesWhenTheProgramIsReapedIsReadToTheEnd) {
    const BoundedRun run = RunBounded(
        {"/bin/sh",
         {"-c",
          "(while kill -0 $$ 2>/dev/null; do :; done; head -c 200000 /dev/zero; echo end >&2) &"},
         {}},
        std::chrono::seconds(60));
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.size(), 200000u);
    EXPECT_EQ(run.errors, "end\n");
}

}  // namespace
}  // namespace wavetest
