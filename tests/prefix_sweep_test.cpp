// Every prefix of a few valid files: the report says what it holds, and the device plays exactly
// the frames that its bytes encode (whole frames, whole blocks, and what the bytes of a block
// cut short encode), through a recording output on a fake clock, in the test's own process.
// Every prefix that ends before the data, and a sample of the longer ones, run through the whole
// program into the capture device as well: each run ends by itself with exit status 0, says
// nothing on its error stream and prints either a message from the table or the full report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "sample_conversion.h"
#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"
#include "wave_player.h"

namespace wavetest {
namespace {

constexpr std::chrono::seconds kLimit{30};
// Every length through the header and up to this far past it, then a sample of longer ones,
// then every length into the last block. Most files in blocks go straight from the header to
// the sample: their last block holds every kind of cut.
constexpr std::size_t kEveryLengthPastHeader = 256;
constexpr std::size_t kLongerSamples = 16;
// The runs that play mostly wait in the program's half-second poll, so many go at once.
constexpr std::size_t kParallelRuns = 16;

// Where a chunk's contents lie in a file.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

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

// The frames that the first bytes of a compressed block encode: none until its header is
// there, then the header's own, and more for each whole group of bytes after it. A PCM frame
// cut short plays nothing, as the defaults say.
struct CutBlock {
    std::size_t headerBytes = SIZE_MAX;
    std::size_t headerFrames = 0;
    std::size_t groupBytes = 1;
    std::size_t groupFrames = 0;

    std::size_t Frames(std::size_t bytes) const {
        if (bytes < headerBytes) return 0;
        return headerFrames + (bytes - headerBytes) / groupBytes * groupFrames;
    }
};

// IMA ADPCM: a 4-byte header per channel with one sample, then per channel in turn a 4-byte
// word of 8 samples. Microsoft ADPCM: a 7-byte header per channel with two samples, then a
// 4-bit sample of each channel in turn. GSM 6.10: two frames of 160 samples, the first whole
// in the first 33 bytes.
constexpr CutBlock kImaMono{4, 1, 4, 8};
constexpr CutBlock kImaStereo{8, 1, 8, 8};
constexpr CutBlock kMsMono{7, 2, 1, 2};
constexpr CutBlock kMsStereo{14, 2, 1, 1};
constexpr CutBlock kGsm{33, 160, 32, 160};

struct SweepFile {
    const char* name;
    Bytes bytes;
    // The information block's words for the format, which every prefix that holds the data
    // chunk's header shares.
    const char* format;
    const char* attributes;
    CutBlock cut;
    std::size_t everyLengthPastHeader = kEveryLengthPastHeader;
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
    {"Pcm16Stereo", PcmWave(Format{}, 4410), "PCM", "44.100 kHz, 16 Bit, Stereo", {}},
    {"Pcm8Mono", PcmWave(Format{1, 1, 8000, 8}, 3000), "PCM", "8.000 kHz, 8 Bit, Mono", {}},
    {"Pcm24Stereo",
     PcmWave(Format{1, 2, 48000, 24}, 2400),
     "PCM",
     "48.000 kHz, 24 Bit, Stereo",
     {}},
    // Fixed-size frames with a fact count, which a cut-short file no longer reaches.
    {"ALawMono",
     Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000, 3000), 3000),
     "CCITT A-Law",
     "8.000 kHz, 8 Bit, Mono",
     {}},
    // Blocks of many frames; the last one is padded past the fact count, which also caps
    // what a cut inside it plays.
    {"ImaAdpcmMono",
     Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, 4000), 4000), "IMA ADPCM",
     "22.050 kHz, 4 Bit, Mono", kImaMono},
    {"ImaAdpcmStereo",
     Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 8000, 1800), 1800), "IMA ADPCM",
     "8.000 kHz, 4 Bit, Stereo", kImaStereo, 0},
    {"MsAdpcmMono",
     Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 11025, 1700), 1700),
     "Microsoft ADPCM", "11.025 kHz, 4 Bit, Mono", kMsMono, 0},
    {"MsAdpcmStereo",
     Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 8000, 1720), 1720),
     "Microsoft ADPCM", "8.000 kHz, 4 Bit, Stereo", kMsStereo, 0},
    {"Gsm610Mono", Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, 1400), 1400),
     "GSM 6.10", "8.000 kHz, Mono", kGsm, 0},
};

// The prefix lengths run: all of them through the header and `pastHeader` bytes past it, then
// `spread` evenly spread longer ones, then all of them from `lastUnitStart` to the whole file.
std::vector<std::size_t> Lengths(std::size_t headerEnd, std::size_t pastHeader,
                                 std::size_t lastUnitStart, std::size_t fileSize,
                                 std::size_t spread = kLongerSamples) {
    std::vector<std::size_t> lengths;
    std::size_t dense = std::min(fileSize, headerEnd + pastHeader);
    for (std::size_t length = 0; length <= dense; ++length)
        lengths.push_back(length);
    for (std::size_t i = 1; i <= spread; ++i)
        lengths.push_back(dense + (fileSize - dense) * i / spread);
    for (std::size_t length = std::max(lastUnitStart, dense); length <= fileSize; ++length)
        lengths.push_back(length);
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// Where a file's parts are, and how it counts its frames, read from its own header.
struct Layout {
    Span fmt;
    std::size_t headerEnd = 0;  // where the data starts
    std::size_t unitBytes = 0;  // a frame of PCM, float or G.711, or a compressed block
    std::size_t framesPerUnit = 0;
    bool compressed = false;            // in blocks of many frames
    std::size_t frameLimit = SIZE_MAX;  // the fact count of a file that is not PCM
    std::uint32_t rate = 0;
};

std::optional<Layout> ReadLayout(const Bytes& file) {
    std::optional<Span> fmt = FindChunk(file, "fmt ");
    std::optional<Span> data = FindChunk(file, "data");
    if (!fmt || !data || fmt->end > data->start) return std::nullopt;
    Layout layout;
    layout.fmt = *fmt;
    layout.headerEnd = data->start;
    layout.unitBytes = Le16At(file, fmt->start + 12);
    const std::uint16_t tag = Le16At(file, fmt->start);
    layout.compressed = tag != 1 && tag != 3 && tag != 6 && tag != 7;
    layout.framesPerUnit = layout.compressed ? Le16At(file, fmt->start + 18) : 1;
    std::optional<Span> fact = FindChunk(file, "fact");
    if (tag != 1 && fact) layout.frameLimit = Le32At(file, fact->start);
    layout.rate = Le32At(file, fmt->start + 4);
    return layout;
}

// Each prefix of `file` run through the program, into a capture of its own.
struct PrefixRuns {
    std::vector<std::size_t> lengths;
    std::vector<std::unique_ptr<CaptureHome>> homes;
    std::vector<std::string> paths;
    std::vector<BoundedRun> results;
};

PrefixRuns RunPrefixes(const Bytes& file, const std::vector<std::size_t>& lengths) {
    PrefixRuns runs;
    runs.lengths = lengths;
    std::vector<Invocation> invocations;
    for (std::size_t length : lengths) {
        runs.homes.push_back(std::make_unique<CaptureHome>());
        Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        runs.paths.push_back(runs.homes.back()->Write("prefix.wav", prefix));
        invocations.push_back(Waveplayer({runs.paths.back()}, runs.homes.back()->Environment()));
    }
    runs.results = RunAllBounded(invocations, kParallelRuns, kLimit);
    return runs;
}

// The lengths that the whole program runs: every one that ends before the data, and the
// sample of longer ones.
std::vector<std::size_t> ProgramLengths(const std::vector<std::size_t>& lengths,
                                        std::size_t headerEnd, std::size_t fileSize,
                                        std::size_t spread = kLongerSamples) {
    const std::size_t dense = std::min(fileSize, headerEnd + kEveryLengthPastHeader);
    std::vector<std::size_t> chosen;
    for (std::size_t length : lengths)
        if (length < headerEnd) chosen.push_back(length);
    for (std::size_t i = 1; i <= spread; ++i)
        chosen.push_back(std::max(headerEnd, dense + (fileSize - dense) * i / spread));
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

// The run ended by itself with status 0 and said nothing on its error stream.
void CheckEndedQuietly(const BoundedRun& run) {
    ASSERT_FALSE(run.killed) << "still running after " << kLimit.count() << " s";
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.errors, "") << "the program wrote to its error stream";
}

// A prefix of `length` bytes that ends before the data was named as the table says and
// played nothing.
void CheckCutHeader(const BoundedRun& run, const std::string& path, const Layout& layout,
                    std::size_t length, const std::vector<int>& captured) {
    // A format chunk whose header is there but whose contents are cut cannot be read whole;
    // any other cut leaves a chunk missing.
    bool fmtCut = length >= layout.fmt.start && length < layout.fmt.end;
    ASSERT_EQ(run.output, FailedOpenOutput(path, fmtCut ? "input read error" : "bad wave format"));
    ASSERT_TRUE(captured.empty());
}

// What every prefix run shares: it ended quietly, and a prefix that ends before the data
// failed as the table says and played nothing. `holdsData` tells whether the prefix holds
// the data chunk's header, and `captured` then what it played, for the checks of its own.
void CheckPrefixStart(const PrefixRuns& runs, std::size_t i, const Layout& layout,
                      std::vector<int>& captured, bool& holdsData) {
    const BoundedRun& run = runs.results[i];
    ASSERT_NO_FATAL_FAILURE(CheckEndedQuietly(run));
    captured = DecodedFrames(runs.homes[i]->CapturePath());
    const std::size_t length = runs.lengths[i];
    holdsData = length >= layout.headerEnd;
    if (!holdsData) CheckCutHeader(run, runs.paths[i], layout, length, captured);
}

// Samples of `type` at the scale of 32-bit integers, as libsndfile reads any file's.
std::vector<int> AsInts(const Bytes& samples, SampleType type) {
    std::vector<int> ints;
    const std::size_t width = SampleBytes(type);
    for (std::size_t at = 0; at + width <= samples.size(); at += width) {
        std::uint32_t value = 0;
        for (std::size_t byte = 0; byte < width; ++byte)
            value |= std::uint32_t{samples[at + byte]} << (8 * (byte + 4 - width));
        // 8-bit samples are unsigned, the wider ones signed.
        if (type == SampleType::U8) value ^= 0x80000000u;
        ints.push_back(static_cast<int>(value));
    }
    return ints;
}

// A prefix played in this process: the information block the player prints for it, and the
// frames the device gives a recording output, at libsndfile's scale.
struct PlayedPrefix {
    std::string report;
    std::uint64_t length = 0;
    std::vector<int> frames;
};

PlayedPrefix PlayInProcess(const Bytes& prefix) {
    PlayedPrefix played;
    TempDir dir;
    const std::string path = dir.Write("prefix.wav", prefix);
    {
        WavePlayer player;
        testing::internal::CaptureStdout();
        const bool opened = player.Open(path.c_str()) != 0;
        player.Close();
        if (opened) player.ShowInfo();
        played.report = testing::internal::GetCapturedStdout();
    }
    FakeTime time;
    auto recording = std::make_shared<Recording>(time);
    std::unique_ptr<WaveDevice> device;
    EXPECT_EQ(WaveDevice::Open(path.c_str(), RecordingOpener(recording), device, {}, time).error,
              DeviceError::None);
    if (!device) return played;
    EXPECT_EQ(device->Play(), DeviceError::None);
    EXPECT_TRUE(time.RunUntil(
        [&device] {
            return device->State() != DeviceState::Playing &&
                   device->State() != DeviceState::PlayingOut;
        },
        std::chrono::milliseconds(100), std::chrono::minutes(1)));
    EXPECT_EQ(device->State(), DeviceState::Ended);
    EXPECT_EQ(device->Length(played.length), DeviceError::None);
    device.reset();
    std::lock_guard<std::mutex> hold(recording->lock);
    if (recording->type) played.frames = AsInts(recording->frames, *recording->type);
    return played;
}

class PrefixSweepTest : public testing::TestWithParam<SweepFile> {};

TEST_P(PrefixSweepTest, EveryPrefixEndsAndPlaysTheFramesItsBytesEncode) {
    const SweepFile& file = GetParam();
    ASSERT_FALSE(file.bytes.empty()) << "the file could not be made";
    std::optional<Layout> layout = ReadLayout(file.bytes);
    ASSERT_TRUE(layout);

    TempDir dir;
    std::string whole = dir.Write("whole.wav", file.bytes);
    int channels = 0;
    const std::vector<int> allFrames = DecodedFrames(whole, &channels);
    ASSERT_GT(channels, 0);

    const std::size_t dataBytes = file.bytes.size() - layout->headerEnd;
    const std::size_t lastUnitStart =
        layout->headerEnd +
        (dataBytes == 0 ? 0 : (dataBytes - 1) / layout->unitBytes) * layout->unitBytes;
    const std::vector<std::size_t> lengths =
        Lengths(layout->headerEnd, file.everyLengthPastHeader, lastUnitStart, file.bytes.size());

    // What a prefix that holds the data reports and plays.
    auto expected = [&](std::size_t length, std::size_t& reported) {
        const std::size_t held = length - layout->headerEnd;
        std::size_t frames = held / layout->unitBytes * layout->framesPerUnit +
                             file.cut.Frames(held % layout->unitBytes);
        frames = std::min(frames, layout->frameLimit);
        // A compressed file is reported by its fact count, any other by the frames it holds.
        reported = layout->compressed ? layout->frameLimit : frames;
        return frames;
    };
    auto block = [&](std::size_t reported) {
        return InformationBlock(Duration(reported, layout->rate), file.format, file.attributes);
    };
    // The frames played are the first `frames` of the file's.
    auto checkFrames = [&](const std::vector<int>& played, std::size_t frames) {
        std::size_t samples = frames * static_cast<std::size_t>(channels);
        ASSERT_LE(samples, allFrames.size());
        ASSERT_EQ(played.size(), samples);
        ASSERT_TRUE(std::equal(allFrames.begin(),
                               allFrames.begin() + static_cast<std::ptrdiff_t>(samples),
                               played.begin()))
            << "the frames played differ from the file's";
    };

    for (std::size_t length : lengths) {
        if (length < layout->headerEnd) continue;
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes, in this process");
        std::size_t reported = 0;
        const std::size_t frames = expected(length, reported);
        const PlayedPrefix played = PlayInProcess(
            Bytes(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(played.report, block(reported));
        EXPECT_EQ(played.length, frames);
        checkFrames(played.frames, frames);
    }

    const PrefixRuns runs =
        RunPrefixes(file.bytes, ProgramLengths(lengths, layout->headerEnd, file.bytes.size()));
    // A failure stops the checks of its own prefix, not those of the others.
    auto check = [&](std::size_t i) {
        const BoundedRun& run = runs.results[i];
        std::vector<int> captured;
        bool holdsData = false;
        ASSERT_NO_FATAL_FAILURE(CheckPrefixStart(runs, i, *layout, captured, holdsData));
        if (!holdsData) return;
        std::size_t reported = 0;
        const std::size_t frames = expected(runs.lengths[i], reported);
        ASSERT_EQ(run.output, PlayedOutput(runs.paths[i], block(reported)));
        checkFrames(captured, frames);
    };
    for (std::size_t i = 0; i < runs.lengths.size(); ++i) {
        SCOPED_TRACE("prefix of " + std::to_string(runs.lengths[i]) + " bytes, in the program");
        check(i);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PrefixSweepTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<SweepFile>& info) {
                             return std::string(info.param.name);
                         });

// libsndfile lets libmpg123 write notes on this test's own error stream when it decodes a cut
// stream for reference; they are no words of the program's, and are kept out of the log.
class QuietErrors {
  public:
    QuietErrors() : saved_(::dup(STDERR_FILENO)) {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~QuietErrors() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

  private:
    int saved_;
};

// MPEG Layer-3 frames are not blocks of a fixed size: a prefix plays what the decoder makes of
// the frames it holds, up to the fact count, and a stream that ends early is no fault to
// speak of.
TEST(Mp3PrefixSweepTest, EveryPrefixPlaysWhatItsStreamDecodesAndSaysNothing) {
    const std::uint32_t kFrames = kMp3Sine.frames;
    const Bytes file = Mp3Wave(kMp3Sine, kFrames);
    ASSERT_FALSE(file.empty());
    std::optional<Layout> layout = ReadLayout(file);
    ASSERT_TRUE(layout);
    const std::vector<std::int16_t> allSamples = DecodeShorts(file);
    ASSERT_EQ(allSamples.size(), 2u * kFrames);
    const std::string block =
        InformationBlock("0h 0min 0s (0.068 s)", "MPEG Layer-3", "44.100 kHz, Stereo");

    // A cut in every few bytes of the stream, which spans some twenty MPEG frames.
    constexpr std::size_t kStreamCuts = 64;
    const std::vector<std::size_t> lengths =
        Lengths(layout->headerEnd, kEveryLengthPastHeader, file.size(), file.size(), kStreamCuts);
    // What libsndfile, which decodes through libmpg123 too, makes of each prefix: 16-bit
    // samples, at the scale of 32-bit integers as the capture and the recording are read.
    auto reference = [&](std::size_t length) {
        QuietErrors quiet;
        const std::vector<std::int16_t> decoded =
            DecodeShorts(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        std::vector<int> expected;
        for (std::int16_t sample : decoded)
            expected.push_back(sample * 65536);
        return std::make_pair(decoded, expected);
    };
    auto checkDecoded = [&](const std::vector<std::int16_t>& decoded) {
        ASSERT_LE(decoded.size(), allSamples.size());
        ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), allSamples.begin()))
            << "a prefix decodes to other samples than the whole file";
    };

    for (std::size_t length : lengths) {
        if (length < layout->headerEnd) continue;
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes, in this process");
        const auto [decoded, expected] = reference(length);
        ASSERT_NO_FATAL_FAILURE(checkDecoded(decoded));
        const PlayedPrefix played =
            PlayInProcess(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(played.report, block);
        EXPECT_EQ(played.frames, expected);
    }

    const PrefixRuns runs =
        RunPrefixes(file, ProgramLengths(lengths, layout->headerEnd, file.size()));
    auto check = [&](std::size_t i) {
        const BoundedRun& run = runs.results[i];
        std::vector<int> captured;
        bool holdsData = false;
        ASSERT_NO_FATAL_FAILURE(CheckPrefixStart(runs, i, *layout, captured, holdsData));
        if (!holdsData) return;
        ASSERT_EQ(run.output, PlayedOutput(runs.paths[i], block));
        const auto [decoded, expected] = reference(runs.lengths[i]);
        ASSERT_NO_FATAL_FAILURE(checkDecoded(decoded));
        ASSERT_EQ(captured, expected);
    };
    for (std::size_t i = 0; i < runs.lengths.size(); ++i) {
        SCOPED_TRACE("prefix of " + std::to_string(runs.lengths[i]) + " bytes, in the program");
        check(i);
    }
}

}  // namespace
}  // namespace wavetest
