// Inputs that cannot be seeked, through the whole program into the capture device: a file piped
// into /dev/stdin, and a FIFO whose writer pauses after the header, give the report and the
// frames of the same file on disk. A FIFO is waited on for its writer, and Ctrl-C and SIGTERM
// end either wait at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/watched_run.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

// Much longer than any run needs; only a hang comes near it.
constexpr std::chrono::seconds kLimit{60};
// How long the FIFO's writer pauses after the header.
constexpr std::chrono::milliseconds kWriterPause{500};

// The IMA ADPCM file with its fact chunk after the data, where only reading through the data
// finds the count.
Bytes FactAfterData(const Bytes& wave) {
    return Wave({Chunk("fmt ", ChunkContents(wave, "fmt ")),
                 Chunk("data", ChunkContents(wave, "data")),
                 Chunk("fact", ChunkContents(wave, "fact"))});
}

// PCM as a program writes it into a pipe, before it knows the length.
Bytes StreamedSizes(std::uint32_t frames) {
    const Format format;
    const Bytes whole = PcmWave(format, frames);
    return RiffClaiming(
        "WAVE", 0xFFFFFFFF,
        Concat({Fmt(format), ChunkClaiming("data", 0xFFFFFFFF, ChunkContents(whole, "data"))}));
}

struct InputCase {
    const char* name;
    Bytes file;
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

const InputCase kInputs[] = {
    {"Pcm", PcmWave(Format{}, 11025)},
    {"ImaAdpcm", EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, 4000)},
    {"FactAfterData",
     FactAfterData(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, 6000))},
    {"StreamedSizes", StreamedSizes(11025)},
    // Past what is held in memory: the rest is held in the temporary file.
    {"StreamedSizesPastMemory", StreamedSizes(5 << 20)},
};

// The bytes up to the first data byte.
std::size_t HeaderSize(const Bytes& file) {
    const Bytes data = {'d', 'a', 't', 'a'};
    auto at = std::search(file.begin(), file.end(), data.begin(), data.end());
    return static_cast<std::size_t>(at - file.begin()) + 8;
}

// Writes `file` into the FIFO once the program opens it, pausing after the header. Once the
// run has ended, Release lets a writer go that the program never reached.
class FifoWriter {
  public:
    FifoWriter(std::string path, const Bytes& file)
        : path_(std::move(path)), thread_([this, &file] { Write(file); }) {}
    ~FifoWriter() {
        Release();
        thread_.join();
    }

    void Release() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

  private:
    void Write(const Bytes& file) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::size_t header = std::min(HeaderSize(file), file.size());
        if (WriteAll(fd, file.data(), header)) {
            std::this_thread::sleep_for(kWriterPause);
            WriteAll(fd, file.data() + header, file.size() - header);
        }
        ::close(fd);
    }

    static bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t wrote = ::write(fd, bytes, count);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            bytes += wrote;
            count -= static_cast<std::size_t>(wrote);
        }
        return true;
    }

    std::string path_;
    std::thread thread_;
};

enum class Way { Pipe, PausingFifo };

struct Played {
    BoundedRun run;
    std::vector<int> frames;
    std::string path;
};

Played PlayThrough(Way way, const Bytes& file) {
    // A writer whose reader has gone fails rather than ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    CaptureHome home;
    Played played;
    switch (way) {
        case Way::Pipe: {
            const std::string source = home.Write("source.wav", file);
            played.path = "/dev/stdin";
            const Invocation waveplayer = Waveplayer({}, home.Environment());
            played.run = RunBounded(
                {"/bin/sh",
                 {"-c", "cat \"$0\" | exec \"$1\" /dev/stdin", source, waveplayer.program},
                 home.Environment()},
                kLimit);
            break;
        }
        case Way::PausingFifo: {
            played.path = home.Path() + "/input.wav";
            EXPECT_EQ(mkfifo(played.path.c_str(), 0600), 0);
            FifoWriter writer(played.path, file);
            played.run = RunBounded(Waveplayer({played.path}, home.Environment()), kLimit);
            break;
        }
    }
    played.frames = DecodedFrames(home.CapturePath());
    return played;
}

std::string ReplaceOpeningLine(const std::string& output, const std::string& from,
                               const std::string& to) {
    const std::string line = OpeningLine(from);
    if (output.compare(0, line.size(), line) != 0) return output;
    return OpeningLine(to) + output.substr(line.size());
}

class PipeInputTest : public testing::TestWithParam<std::tuple<InputCase, Way>> {};

TEST_P(PipeInputTest, ReportsAndPlaysWhatTheFileOnDiskGives) {
    const InputCase& c = std::get<0>(GetParam());
    CaptureHome onDisk;
    const std::string path = onDisk.Write("case.wav", c.file);
    const BoundedRun fromDisk = RunBounded(Waveplayer({path}, onDisk.Environment()), kLimit);
    ASSERT_FALSE(fromDisk.killed);
    ASSERT_EQ(fromDisk.errors, "");
    const std::vector<int> diskFrames = DecodedFrames(onDisk.CapturePath());
    ASSERT_FALSE(diskFrames.empty());

    const Played played = PlayThrough(std::get<1>(GetParam()), c.file);
    ASSERT_FALSE(played.run.killed) << "still running after " << kLimit.count() << " s";
    EXPECT_EQ(played.run.exitStatus, 0);
    EXPECT_EQ(played.run.errors, "");
    EXPECT_EQ(played.run.output, ReplaceOpeningLine(fromDisk.output, path, played.path));
    EXPECT_TRUE(played.run.output.find(kWaitAndDone) != std::string::npos);
    EXPECT_EQ(played.frames.size(), diskFrames.size());
    EXPECT_TRUE(played.frames == diskFrames) << "the capture is not the file's frames";
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipeInputTest,
                         testing::Combine(testing::ValuesIn(kInputs),
                                          testing::Values(Way::Pipe, Way::PausingFifo)),
                         [](const testing::TestParamInfo<std::tuple<InputCase, Way>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Way::Pipe ? "ThroughStdin"
                                                                          : "ThroughPausingFifo");
                         });

// A pipe that sends more than the header bound without a data chunk is no wave file; one that
// sends a large chunk before the data within the bound plays.
TEST(PipeHeaderTest, TheHeaderWalkReadsNoMoreThanItsBoundBeforeTheData) {
    struct Case {
        const char* name;
        std::uint32_t junk;
        bool plays;
    };
    const Case cases[] = {
        {"JunkWithinTheBound", 32u << 20, true},
        {"JunkPastTheBound", 65u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Format format;
        const Bytes whole = PcmWave(format, 441);
        const Bytes file = Wave({Chunk("JUNK", Bytes(c.junk, 0)), Fmt(format),
                                 Chunk("data", ChunkContents(whole, "data"))});
        const Played played = PlayThrough(Way::Pipe, file);
        ASSERT_FALSE(played.run.killed);
        EXPECT_EQ(played.run.exitStatus, 0);
        if (c.plays) {
            EXPECT_TRUE(played.run.output.find(kWaitAndDone) != std::string::npos)
                << played.run.output;
            EXPECT_EQ(played.frames.size(), 441u * 2);
        } else {
            EXPECT_EQ(played.run.output, FailedOpenOutput("/dev/stdin", "bad wave format"));
            EXPECT_TRUE(played.frames.empty());
        }
    }
}

// Ctrl-C and SIGTERM keep their own action while the program waits for a FIFO's writer, and
// while it waits for a writer that has paused after the header: the run ends at once, and
// prints nothing more.
TEST(FifoWaitTest, ASignalEndsAWaitForTheWriterAtOnce) {
    struct Case {
        const char* name;
        int signal;
        bool writerComes;
    };
    const Case cases[] = {
        {"TermBeforeAWriter", SIGTERM, false},
        {"InterruptBeforeAWriter", SIGINT, false},
        {"TermWhileTheWriterPauses", SIGTERM, true},
        {"InterruptWhileTheWriterPauses", SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home;
        const std::string path = home.Path() + "/input.wav";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // A header whose sizes are definite, so that the report needs nothing more, and then
        // nothing for the whole run.
        const Bytes file = PcmWave(Format{}, 44100);
        const Bytes header(file.begin(), file.begin() + HeaderSize(file));
        std::unique_ptr<std::thread> writer;
        int writeEnd = -1;
        if (c.writerComes) {
            writer = std::make_unique<std::thread>([&path, &header, &writeEnd] {
                writeEnd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (writeEnd >= 0) {
                    [[maybe_unused]] ssize_t wrote =
                        ::write(writeEnd, header.data(), header.size());
                }
            });
        }
        WatchedRun watched(Waveplayer({path}, home.Environment()), kLimit);
        const std::string waitingAt =
            c.writerComes ? std::string("\nWaiting for end of file..") : OpeningLine(path);
        const bool waiting = watched.ReadUntil(waitingAt);
        EXPECT_TRUE(waiting);
        EXPECT_TRUE(waiting && watched.Child().Signal(c.signal));
        const BoundedRun run = watched.Finish();
        if (writer) writer->join();
        if (writeEnd >= 0) ::close(writeEnd);
        EXPECT_FALSE(run.killed) << "the signal did not end the wait";
        EXPECT_EQ(run.exitStatus, -1) << "the run ended by itself rather than by the signal";
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output.find("Done"), std::string::npos);
    }
}

}  // namespace
}  // namespace wavetest
