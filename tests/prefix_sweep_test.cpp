// Every prefix of a few valid files, run through the whole program into the capture device:
// each run ends by itself with exit status 0, nothing on stderr, and either a message from the
// table or the full report, and a prefix reports and plays exactly the whole frames it keeps.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

constexpr std::chrono::seconds kLimit{30};
// Every length up to this far past the header, then a sample of longer ones.
constexpr std::size_t kEveryLengthPastHeader = 256;
constexpr std::size_t kLongerSamples = 16;
// The runs mostly wait in the program's half-second poll, so many go at once.
constexpr std::size_t kParallelRuns = 16;

// Where a chunk's contents lie in a file.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

std::uint32_t Le32At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Le16At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The contents of the first chunk `id` in the RIFF form that starts the file.
std::optional<Span> FindChunk(const Bytes& file, const char* id) {
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::size_t size = Le32At(file, at + 4);
        if (std::equal(id, id + 4, file.begin() + static_cast<std::ptrdiff_t>(at))) {
            return Span{at + 8, at + 8 + size};
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

struct SweepFile {
    const char* name;
    Bytes bytes;
    // The information block's words for the format, which every prefix that holds the data
    // chunk's header shares.
    const char* format;
    const char* attributes;
};

// The duration line's value for `frames` at `rate` frames a second.
std::string Duration(std::size_t frames, std::uint32_t rate) {
    std::size_t whole = frames / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%zuh %zumin %zus (%.3f s)", whole / 3600, whole / 60 % 60,
                  whole % 60, static_cast<double>(frames) / rate);
    return text;
}

void PrintTo(const SweepFile& file, std::ostream* out) {
    *out << file.name;
}

const SweepFile kFiles[] = {
    {"Pcm16Stereo", PcmWave(Format{}, 4410), "PCM", "44.100 kHz, 16 Bit, Stereo"},
    {"Pcm8Mono", PcmWave(Format{1, 1, 8000, 8}, 3000), "PCM", "8.000 kHz, 8 Bit, Mono"},
    {"Pcm24Stereo", PcmWave(Format{1, 2, 48000, 24}, 2400), "PCM", "48.000 kHz, 24 Bit, Stereo"},
    // Blocks of whole frames; the last one is padded past the fact count of 4000.
    {"ImaAdpcmMono",
     Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, 4000), 4000), "IMA ADPCM",
     "22.050 kHz, 4 Bit, Mono"},
    // Fixed-size frames with a fact count, which a cut-short file no longer reaches.
    {"ALawMono", Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000, 3000), 3000),
     "CCITT A-Law", "8.000 kHz, 8 Bit, Mono"},
};

// The prefix lengths run: all of them through the header and some way past it, then
// evenly spread longer ones, and the whole file.
std::vector<std::size_t> Lengths(std::size_t headerEnd, std::size_t fileSize) {
    std::vector<std::size_t> lengths;
    std::size_t dense = std::min(fileSize, headerEnd + kEveryLengthPastHeader);
    for (std::size_t length = 0; length <= dense; ++length)
        lengths.push_back(length);
    for (std::size_t i = 1; i <= kLongerSamples; ++i) {
        std::size_t length = dense + (fileSize - dense) * i / kLongerSamples;
        if (length > lengths.back()) lengths.push_back(length);
    }
    return lengths;
}

class PrefixSweepTest : public testing::TestWithParam<SweepFile> {};

TEST_P(PrefixSweepTest, EveryPrefixEndsAndPlaysItsWholeFrames) {
    const SweepFile& file = GetParam();
    ASSERT_FALSE(file.bytes.empty()) << "the file could not be made";
    std::optional<Span> fmt = FindChunk(file.bytes, "fmt ");
    std::optional<Span> data = FindChunk(file.bytes, "data");
    ASSERT_TRUE(fmt && data && fmt->end <= data->start);
    const std::size_t headerEnd = data->start;
    // A prefix plays whole units (a frame of PCM, float or G.711, or a compressed block of
    // frames); a file with a fact count plays no more than that.
    const std::uint16_t tag = Le16At(file.bytes, fmt->start);
    const std::size_t unitBytes = Le16At(file.bytes, fmt->start + 12);
    const bool compressed = tag != 1 && tag != 3 && tag != 6 && tag != 7;
    const std::size_t framesPerUnit = compressed ? Le16At(file.bytes, fmt->start + 18) : 1;
    std::optional<Span> fact = FindChunk(file.bytes, "fact");
    const std::size_t frameLimit = tag != 1 && fact ? Le32At(file.bytes, fact->start) : SIZE_MAX;
    const std::uint32_t rate = Le32At(file.bytes, fmt->start + 4);

    TempDir dir;
    std::string whole = dir.Write("whole.wav", file.bytes);
    int channels = 0;
    const std::vector<int> allFrames = DecodedFrames(whole, &channels);
    ASSERT_GT(channels, 0);

    std::vector<std::size_t> lengths = Lengths(headerEnd, file.bytes.size());
    std::vector<std::unique_ptr<CaptureHome>> homes;
    std::vector<std::string> paths;
    std::vector<Invocation> runs;
    for (std::size_t length : lengths) {
        homes.push_back(std::make_unique<CaptureHome>());
        Bytes prefix(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        paths.push_back(homes.back()->Write("prefix.wav", prefix));
        runs.push_back(Waveplayer({paths.back()}, homes.back()->Environment()));
    }
    std::vector<BoundedRun> results = RunAllBounded(runs, kParallelRuns, kLimit);

    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::size_t length = lengths[i];
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        const BoundedRun& run = results[i];
        ASSERT_FALSE(run.killed) << "still running after " << kLimit.count() << " s";
        ASSERT_EQ(run.exitStatus, 0);
        ASSERT_EQ(run.errors, "") << "the program wrote to its error stream";
        std::vector<int> captured = DecodedFrames(homes[i]->CapturePath());

        if (length < headerEnd) {
            // A format chunk whose header is there but whose contents are cut cannot be read
            // whole; any other cut leaves a chunk missing.
            bool fmtCut = length >= fmt->start && length < fmt->end;
            ASSERT_EQ(run.output,
                      FailedOpenOutput(paths[i], fmtCut ? "input read error" : "bad wave format"));
            ASSERT_TRUE(captured.empty());
            continue;
        }
        std::size_t wholeUnits = (length - headerEnd) / unitBytes;
        std::size_t frames = std::min(wholeUnits * framesPerUnit, frameLimit);
        // A compressed file is reported by its fact count, one of fixed-size frames by the
        // frames it holds.
        std::size_t reported = compressed ? frameLimit : frames;
        ASSERT_EQ(run.output,
                  PlayedOutput(paths[i], InformationBlock(Duration(reported, rate), file.format,
                                                          file.attributes)));
        std::size_t samples = frames * static_cast<std::size_t>(channels);
        ASSERT_LE(samples, allFrames.size());
        bool cutInsideUnit = (length - headerEnd) % unitBytes != 0 && frames < frameLimit;
        if (!compressed || !cutInsideUnit) {
            ASSERT_EQ(captured.size(), samples);
        } else {
            // How much of a cut block a decoder makes is its own business; the whole blocks
            // before it come out exactly, and nothing beyond the cut block does.
            ASSERT_GE(captured.size(), samples);
            ASSERT_LE(captured.size(), std::min((wholeUnits + 1) * framesPerUnit, frameLimit) *
                                           static_cast<std::size_t>(channels));
        }
        ASSERT_TRUE(std::equal(allFrames.begin(),
                               allFrames.begin() + static_cast<std::ptrdiff_t>(samples),
                               captured.begin()))
            << "the frames played differ from the file's";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PrefixSweepTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<SweepFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wavetest
