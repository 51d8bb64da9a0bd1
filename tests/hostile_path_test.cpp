// Paths a person or a script may hand the program: every one ends the run with the documented
// output and exit status 0, and a playable file behind an awkward name is played whole. So is
// one whose standard output nobody reads any more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

namespace fs = std::filesystem;

// Much longer than any run needs; only a hang comes near it.
constexpr std::chrono::seconds kLimit{20};

// 10 ms of 44.1 kHz 16-bit stereo.
const Bytes kPlayable = PcmWave(Format{}, 441);
const std::string kBlock =
    InformationBlock("0h 0min 0s (0.010 s)", "PCM", "44.100 kHz, 16 Bit, Stereo");

enum class Outcome {
    Played,     // reported and played whole
    NotOpened,  // "file access error"
};

struct PathCase {
    const char* name;
    // Makes the path inside `folder` (a fresh one) and returns it.
    std::string (*make)(const CaptureHome& folder);
    Outcome outcome;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

std::string WritePlayable(const CaptureHome& home, const std::string& name) {
    return home.Write(name, kPlayable);
}

// Folders of 120 characters each, nested until the path passes 600 characters: far beyond
// the 256-character command buffer and the 218 characters that fit it with the command.
std::string LongPath(const CaptureHome& home) {
    std::string folders;
    while (home.Path().size() + folders.size() < 600) {
        folders += std::string(120, 'd') + "/";
        fs::create_directory(home.Path() + "/" + folders);
    }
    return home.Write(folders + "long.wav", kPlayable);
}

const PathCase kCases[] = {
    {"SpacesAndNonAsciiBytes",
     [](const CaptureHome& h) {
         return WritePlayable(h, "my song \xC3\xA9t\xC3\xA9 \xFF\xFE.wav");
     },
     Outcome::Played},
    {"CommandWordsInTheName",
     [](const CaptureHome& h) { return WritePlayable(h, "play myplayer type waveaudio alias x"); },
     Outcome::Played},
    {"PathLongerThanTheCommandBuffer", LongPath, Outcome::Played},
    // Double quotes, and names that would end the quoted path of the open command early and
    // go on with words of their own.
    {"DoubleQuote", [](const CaptureHome& h) { return WritePlayable(h, "say \"hi\".wav"); },
     Outcome::Played},
    {"OnlyQuotes", [](const CaptureHome& h) { return WritePlayable(h, "\"\"\""); },
     Outcome::Played},
    {"TrailingQuote", [](const CaptureHome& h) { return WritePlayable(h, "x.wav\""); },
     Outcome::Played},
    {"QuoteThatRewritesTheCommand",
     [](const CaptureHome& h) { return WritePlayable(h, "x.wav\" type waveaudio alias other"); },
     Outcome::Played},
    {"QuoteThatRepeatsTheCommand",
     [](const CaptureHome& h) {
         return WritePlayable(h, "x\" type waveaudio alias x\" type waveaudio alias myplayer");
     },
     Outcome::Played},
    {"QuoteThatChangesTheType",
     [](const CaptureHome& h) { return WritePlayable(h, "x.wav\" TYPE cdaudio ALIAS other"); },
     Outcome::Played},
    {"QuoteThatAddsACommand",
     [](const CaptureHome& h) {
         return WritePlayable(h, "x.wav\" type waveaudio alias other\nclose myplayer\n\"");
     },
     Outcome::Played},
    {"Directory", [](const CaptureHome& h) { return h.Path(); }, Outcome::NotOpened},
    {"EmptyPath", [](const CaptureHome&) { return std::string(); }, Outcome::NotOpened},
    {"SymlinkLoop",
     [](const CaptureHome& h) {
         std::string path = h.Path() + "/loop.wav";
         symlink(path.c_str(), path.c_str());
         return path;
     },
     Outcome::NotOpened},
    {"LongerThanTheSystemTakes",
     [](const CaptureHome& h) {
         std::string path = h.Path();
         while (path.size() <= 5000)
             path += "/" + std::string(200, 'p');
         return path + ".wav";
     },
     Outcome::NotOpened},
};

class HostilePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(HostilePathTest, EndsWithTheDocumentedOutput) {
    const PathCase& c = GetParam();
    CaptureHome home;
    std::string path = c.make(home);

    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), kLimit);
    ASSERT_FALSE(run.killed) << "still running after " << kLimit.count() << " s";
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errors, "") << "the program wrote to its error stream";
    std::vector<int> captured = DecodedFrames(home.CapturePath());
    switch (c.outcome) {
        case Outcome::Played:
            EXPECT_EQ(run.output, PlayedOutput(path, kBlock));
            EXPECT_EQ(captured, DecodedFrames(path)) << "the capture is not the file's frames";
            EXPECT_EQ(captured.size(), 441u * 2);
            break;
        case Outcome::NotOpened:
            EXPECT_EQ(run.output, FailedOpenOutput(path, "file access error"));
            EXPECT_TRUE(captured.empty());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostilePathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// Root reads every file whatever its mode, so the refusal is seen as an ordinary user.
TEST(HostilePathTest, FileWithoutReadPermissionIsAnAccessError) {
    CaptureHome home;
    std::string path = WritePlayable(home, "locked.wav");
    chmod(path.c_str(), 0);
    Invocation invocation = Waveplayer({path}, home.Environment());

    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        const char* setpriv = "/usr/bin/setpriv";
        if (nobody == nullptr || access(setpriv, X_OK) != 0) {
            GTEST_SKIP() << "running as root, and there is no user \"nobody\" or no " << setpriv
                         << " to run the program as someone whom the file's mode shuts out";
        }
        chmod(home.Path().c_str(), 0755);
        std::vector<std::string> asNobody{"--reuid=" + std::to_string(nobody->pw_uid),
                                          "--regid=" + std::to_string(nobody->pw_gid),
                                          "--clear-groups", invocation.program};
        BoundedRun probe = RunBounded({setpriv, asNobody, {}}, kLimit);
        if (probe.exitStatus != 1) {
            GTEST_SKIP() << "the user \"nobody\" cannot run " << invocation.program
                         << " (a folder on its way is closed to others)";
        }
        asNobody.push_back(path);
        invocation = {setpriv, asNobody, home.Environment()};
    }

    BoundedRun run = RunBounded(invocation, kLimit);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.output, FailedOpenOutput(path, "file access error"));
    EXPECT_EQ(run.exitStatus, 0);
}

// Standard output is a pipe whose reader goes away: before the program starts, or after the
// first line as `| head -1` does. What the program prints after that is lost; its sound is not.
enum class ReaderLeaves { BeforeTheStart, AfterTheFirstLine };

// What arrives on `fd` up to its first line break, or until `deadline`.
std::string FirstLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char c = 0;
    while (c != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        if (read(fd, &c, 1) != 1) break;
        line += c;
    }
    return line;
}

std::string Rest(int fd) {
    std::string text;
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        text.append(block, static_cast<std::size_t>(got));
    return text;
}

class ClosedOutputTest : public testing::TestWithParam<ReaderLeaves> {};

TEST_P(ClosedOutputTest, PlaysTheFileToItsEnd) {
    CaptureHome home;
    std::string path = WritePlayable(home, "closed output.wav");
    int output[2], errors[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    if (GetParam() == ReaderLeaves::BeforeTheStart) close(output[0]);

    auto deadline = std::chrono::steady_clock::now() + kLimit;
    ChildProcess child(Waveplayer({path}, home.Environment()), output[1], errors[1]);
    close(output[1]);
    close(errors[1]);
    ASSERT_TRUE(child.Started());
    if (GetParam() == ReaderLeaves::AfterTheFirstLine) {
        EXPECT_EQ(FirstLine(output[0], deadline), OpeningLine(path));
        close(output[0]);
    }

    int exitStatus = -1;
    bool ended = false;
    while (!(ended = child.Reap(exitStatus, false)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended) << "still running after " << kLimit.count() << " s";
    EXPECT_EQ(exitStatus, 0) << "-1: it was ended by a signal";
    EXPECT_EQ(Rest(errors[0]), "") << "the program wrote to its error stream";
    close(errors[0]);
    std::vector<int> captured = DecodedFrames(home.CapturePath());
    EXPECT_EQ(captured, DecodedFrames(path)) << "the capture is not the file's frames";
    EXPECT_EQ(captured.size(), 441u * 2);
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedOutputTest,
                         testing::Values(ReaderLeaves::BeforeTheStart,
                                         ReaderLeaves::AfterTheFirstLine),
                         [](const testing::TestParamInfo<ReaderLeaves>& info) {
                             return info.param == ReaderLeaves::BeforeTheStart
                                        ? std::string("ReaderLeavesBeforeTheStart")
                                        : std::string("ReaderLeavesAfterTheFirstLine");
                         });

}  // namespace
}  // namespace wavetest
