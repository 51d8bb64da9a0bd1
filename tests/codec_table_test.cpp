// The encodings that this machine's ffmpeg writes into wave files, each played whole and cut
// in the middle of a frame through ALSA into a capture file, and held against ffmpeg's own
// decoding of the same file. The fixtures are made by ffmpeg (and sox) at each run; without
// them the cases skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/expected_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

const std::string kFfmpeg = FFMPEG_PATH;
const std::string kSox = SOX_PATH;

struct CodecCase {
    const char* name;
    unsigned rate;
    unsigned channels;
    std::vector<std::string> encoder;  // ffmpeg's arguments; empty for OKI ADPCM through sox
    std::uint16_t tag;
    const char* formatName;
    const char* attributes;
    // The most by which the frames heard may fall short of the fact count: one codec frame,
    // which the encoder counts but its last packet does not hold.
    std::uint64_t lastFrame;
    // The most by which they may fall short of ffmpeg's decoding of a cut file: libmpg123 plays
    // no frame that the cut leaves part of, where ffmpeg's decoder fills it in.
    std::uint64_t cutFrame;
    int tolerance;  // in 16-bit steps: the decoders' rounding
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

const CodecCase kCases[] = {
    {"G726At16k",
     8000,
     1,
     {"-c:a", "g726", "-b:a", "16k"},
     0x0045,
     "G.726 ADPCM",
     "8.000 kHz, 2 Bit, Mono",
     0,
     0,
     0},
    {"G726At24k",
     8000,
     1,
     {"-c:a", "g726", "-b:a", "24k"},
     0x0045,
     "G.726 ADPCM",
     "8.000 kHz, 3 Bit, Mono",
     0,
     0,
     0},
    {"G726At32k",
     8000,
     1,
     {"-c:a", "g726", "-b:a", "32k"},
     0x0045,
     "G.726 ADPCM",
     "8.000 kHz, 4 Bit, Mono",
     0,
     0,
     0},
    {"G726At40k",
     8000,
     1,
     {"-c:a", "g726", "-b:a", "40k"},
     0x0045,
     "G.726 ADPCM",
     "8.000 kHz, 5 Bit, Mono",
     0,
     0,
     0},
    {"G722", 16000, 1, {"-c:a", "g722"}, 0x028F, "G.722", "16.000 kHz, 4 Bit, Mono", 0, 0, 0},
    {"G7231",
     8000,
     1,
     {"-c:a", "g723_1", "-b:a", "6300"},
     0x0042,
     "G.723.1",
     "8.000 kHz, Mono",
     240,
     0,
     0},
    {"MpegLayer2",
     44100,
     2,
     {"-c:a", "mp2", "-b:a", "192k"},
     0x0050,
     "MPEG Layer-1/2",
     "44.100 kHz, Stereo",
     1152,
     1152,
     1},
    {"Ac3",
     48000,
     2,
     {"-c:a", "ac3", "-b:a", "192k"},
     0x2000,
     "AC-3",
     "48.000 kHz, Stereo",
     1536,
     0,
     0},
    {"Dts",
     48000,
     2,
     {"-strict", "-2", "-c:a", "dca", "-b:a", "768k"},
     0x2001,
     "DTS",
     "48.000 kHz, Stereo",
     512,
     0,
     0},
    {"Flac", 44100, 2, {"-c:a", "flac"}, 0xF1AC, "FLAC", "44.100 kHz, 16 Bit, Stereo", 4608, 0, 0},
    {"Wma1",
     44100,
     2,
     {"-c:a", "wmav1", "-b:a", "128k"},
     0x0160,
     "WMA 1",
     "44.100 kHz, Stereo",
     2048,
     0,
     0},
    {"Wma2",
     44100,
     2,
     {"-c:a", "wmav2", "-b:a", "128k"},
     0x0161,
     "WMA 2",
     "44.100 kHz, Stereo",
     2048,
     0,
     0},
    {"YamahaAdpcm",
     22050,
     2,
     {"-c:a", "adpcm_yamaha"},
     0x0020,
     "Yamaha ADPCM",
     "22.050 kHz, 4 Bit, Stereo",
     0,
     0,
     0},
    {"OkiAdpcm", 8000, 1, {}, 0x0010, "OKI ADPCM", "8.000 kHz, 4 Bit, Mono", 0, 0, 0},
    // Extensible, with a sub-format GUID of its own.
    {"Dfpwm",
     48000,
     1,
     {"-c:a", "dfpwm"},
     0xFFFE,
     "Extensible",
     "48.000 kHz, 1 Bit, Mono, DFPWM",
     0,
     0,
     0},
};

constexpr double kSeconds = 0.7;

BoundedRun RunTool(const std::string& program, const std::vector<std::string>& arguments) {
    return RunBounded({program, arguments, {}}, std::chrono::seconds(60));
}

// A sine made by ffmpeg and encoded as the case says; empty when a tool is missing or fails.
Bytes Encode(const TempDir& dir, const CodecCase& c) {
    const std::string source = "sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                               ":duration=" + std::to_string(kSeconds);
    const std::string out = dir.Path() + "/encoded.wav";
    std::vector<std::string> arguments{
        "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", std::to_string(c.channels)};
    if (c.encoder.empty()) {
        // sox writes OKI ADPCM's bare nibbles, to which a header is added here.
        const std::string pcm = dir.Path() + "/source.wav", vox = dir.Path() + "/source.vox";
        arguments.push_back(pcm);
        if (kSox.empty() || RunTool(kFfmpeg, arguments).exitStatus != 0 ||
            RunTool(kSox, {pcm, "-e", "oki-adpcm", vox}).exitStatus != 0) {
            return {};
        }
        Bytes nibbles = ReadFile(vox);
        Bytes fmt = FmtContents({c.tag, 1, c.rate, 4, 1, c.rate / 2, {}});
        return Riff("WAVE",
                    Concat({Chunk("fmt ", fmt),
                            Chunk("fact", Le32(static_cast<std::uint32_t>(2 * nibbles.size()))),
                            Chunk("data", nibbles)}));
    }
    arguments.insert(arguments.end(), c.encoder.begin(), c.encoder.end());
    arguments.push_back(out);
    if (RunTool(kFfmpeg, arguments).exitStatus != 0) return {};
    return ReadFile(out);
}

// ffmpeg's decoding of the file, as float samples.
std::vector<float> FfmpegDecoding(const std::string& path) {
    BoundedRun run = RunTool(kFfmpeg, {"-v", "error", "-i", path, "-f", "f32le", "-"});
    std::vector<float> samples(run.output.size() / sizeof(float));
    std::memcpy(samples.data(), run.output.data(), samples.size() * sizeof(float));
    return samples;
}

// The capture's samples as 16-bit values (the capture device takes 16-bit frames here).
struct Capture {
    unsigned channels = 0;
    unsigned bits = 0;
    std::vector<std::int16_t> samples;
};

Capture ReadCapture(const std::string& path) {
    Capture capture;
    Bytes bytes = ReadFile(path);
    if (bytes.size() < 44) return capture;
    capture.channels = Le16At(bytes, 22);
    capture.bits = Le16At(bytes, 34);
    capture.samples.resize((bytes.size() - 44) / 2);
    std::memcpy(capture.samples.data(), bytes.data() + 44, capture.samples.size() * 2);
    return capture;
}

std::string Duration(std::uint32_t frames, unsigned rate) {
    const std::uint32_t whole = frames / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%uh %umin %us (%.3f s)", whole / 3600, whole / 60 % 60,
                  whole % 60, static_cast<double>(frames) / rate);
    return text;
}

std::uint32_t FactCount(const Bytes& wave) {
    for (std::size_t at = 12; at + 12 <= wave.size();) {
        const std::uint32_t size = Le32At(wave, at + 4);
        if (std::memcmp(wave.data() + at, "fact", 4) == 0) return Le32At(wave, at + 8);
        at += 8 + size + (size & 1);
    }
    return 0;
}

// Where the data chunk's bytes begin.
std::size_t DataStart(const Bytes& wave) {
    for (std::size_t at = 12; at + 8 <= wave.size();) {
        if (std::memcmp(wave.data() + at, "data", 4) == 0) return at + 8;
        const std::uint32_t size = Le32At(wave, at + 4);
        at += 8 + size + (size & 1);
    }
    return wave.size();
}

class CodecTableTest : public testing::TestWithParam<CodecCase> {
  protected:
    void SetUp() override {
        if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
        if (GetParam().encoder.empty() && kSox.empty()) {
            GTEST_SKIP() << "sox is not installed (Debian: sox)";
        }
        file_ = Encode(dir_, GetParam());
        if (file_.empty()) GTEST_SKIP() << "this machine's encoders cannot write the file";
    }

    // Plays `file` through the capture, holds it against ffmpeg's decoding, and returns how
    // many frames each gave.
    void PlayAndCompare(const Bytes& file, std::uint64_t& heard, std::uint64_t& reference) {
        const CodecCase& c = GetParam();
        CaptureHome home;
        const std::string path = home.Write("case.wav", file);
        BoundedRun run =
            RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
        ASSERT_FALSE(run.killed);
        const std::uint32_t fact = FactCount(file);
        EXPECT_EQ(run.output, PlayedOutput(path, InformationBlock(Duration(fact, c.rate),
                                                                  c.formatName, c.attributes)));
        EXPECT_EQ(run.errors, "");
        Capture capture = ReadCapture(home.CapturePath());
        ASSERT_EQ(capture.channels, c.channels);
        ASSERT_EQ(capture.bits, 16u);
        std::vector<float> decoded = FfmpegDecoding(path);
        heard = capture.samples.size() / c.channels;
        reference = decoded.size() / c.channels;
        EXPECT_LE(heard, fact);
        const std::size_t common = std::min(capture.samples.size(), decoded.size());
        int worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < common; ++i) {
            const double scaled = std::nearbyint(static_cast<double>(decoded[i]) * 32768.0);
            const int expected = static_cast<int>(std::clamp(scaled, -32768.0, 32767.0));
            const int off = std::abs(expected - capture.samples[i]);
            if (off > worst) {
                worst = off;
                worstAt = i;
            }
        }
        EXPECT_LE(worst, c.tolerance) << "at sample " << worstAt;
    }

    TempDir dir_;
    Bytes file_;
};

TEST_P(CodecTableTest, PlaysTheFactCountAsFfmpegDecodesIt) {
    const CodecCase& c = GetParam();
    ASSERT_EQ(Le16At(file_, 20), c.tag);
    std::uint64_t heard = 0, reference = 0;
    PlayAndCompare(file_, heard, reference);
    const std::uint32_t fact = FactCount(file_);
    EXPECT_GE(heard + c.lastFrame, fact);
    EXPECT_EQ(heard, std::min<std::uint64_t>(reference, fact));
}

TEST_P(CodecTableTest, CutInTheMiddleOfAFramePlaysWhatTheBytesBeforeEncode) {
    const CodecCase& c = GetParam();
    const std::size_t data = DataStart(file_);
    // Two thirds into the data, and a few bytes into a frame or block there.
    Bytes cut(file_.begin(), file_.begin() + static_cast<std::ptrdiff_t>(
                                                 data + (file_.size() - data) * 2 / 3 + 7));
    std::uint64_t heard = 0, reference = 0;
    PlayAndCompare(cut, heard, reference);
    EXPECT_LE(heard, reference);
    EXPECT_GE(heard + c.cutFrame, reference);
    EXPECT_GT(heard, 0u);
}

// ffmpeg's own files of more than two channels, which it writes as WAVE_FORMAT_EXTENSIBLE with
// the codec in the sub-format: the base form's GUID with the tag for AC-3, DTS and FLAC, a GUID
// of its own for E-AC-3. Each channel holds a tone of its own, and the device offers the
// decoder's own order of the speakers, so each channel is heard where ffmpeg decodes it.
struct SurroundCase {
    const char* name;
    std::vector<std::string> encoder;
    const char* attributes;
    int tolerance;
};

void PrintTo(const SurroundCase& c, std::ostream* out) {
    *out << c.name;
}

const SurroundCase kSurroundCases[] = {
    {"Ac3", {"-c:a", "ac3"}, "48.000 kHz, 6 channels, AC-3", 1},
    {"Dts", {"-c:a", "dca", "-strict", "-2"}, "48.000 kHz, 6 channels, DTS", 1},
    {"Flac", {"-c:a", "flac", "-sample_fmt", "s16"}, "48.000 kHz, 16 Bit, 6 channels, FLAC", 0},
    {"Eac3", {"-c:a", "eac3"}, "48.000 kHz, 6 channels, E-AC-3", 1},
};

class SurroundTableTest : public testing::TestWithParam<SurroundCase> {};

TEST_P(SurroundTableTest, EachChannelPlaysOnItsSpeakerAsFfmpegDecodesIt) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    const SurroundCase& c = GetParam();
    CaptureHome home;
    const std::string path = home.Path() + "/case.wav";
    std::vector<std::string> arguments{
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=0.5*sin(2*PI*220*t)|0.4*sin(2*PI*330*t)|0.3*sin(2*PI*440*t)|"
        "0.2*sin(2*PI*60*t)|0.3*sin(2*PI*550*t)|0.4*sin(2*PI*660*t):s=48000:d=0.7:c=5.1(side)"};
    arguments.insert(arguments.end(), c.encoder.begin(), c.encoder.end());
    arguments.push_back(path);
    if (RunTool(kFfmpeg, arguments).exitStatus != 0) {
        GTEST_SKIP() << "this machine's ffmpeg cannot write the file";
    }
    const Bytes file = ReadFile(path);
    ASSERT_EQ(Le16At(file, 20), 0xFFFE);
    home.CaptureThrough("type null chmap [ \"FL,FR,FC,LFE,SL,SR\" \"FL,FR,FC,LFE,RL,RR\" ]");
    // alsa-lib 1.2.8's null device does not free the channel maps of its definition when it is
    // closed; the leak checker of a sanitizer build is told that this one is ALSA's.
    std::map<std::string, std::string> environment = home.Environment();
    const char* options = std::getenv("LSAN_OPTIONS");
    environment["LSAN_OPTIONS"] = std::string(options ? options : "") +
                                  ":print_suppressions=0:suppressions=" +
                                  home.Write("alsa.supp", std::string("leak:libasound.so\n"));
    BoundedRun run = RunBounded(Waveplayer({path}, environment), std::chrono::seconds(60));
    ASSERT_FALSE(run.killed);
    const std::uint32_t fact = FactCount(file);
    EXPECT_EQ(run.output, PlayedOutput(path, InformationBlock(Duration(fact, 48000), "Extensible",
                                                              c.attributes)));
    EXPECT_EQ(run.errors, "");
    Capture capture = ReadCapture(home.CapturePath());
    ASSERT_EQ(capture.channels, 6u);
    ASSERT_EQ(capture.bits, 16u);
    std::vector<float> decoded = FfmpegDecoding(path);
    const std::uint64_t heard = capture.samples.size() / 6;
    EXPECT_EQ(heard, std::min<std::uint64_t>(decoded.size() / 6, fact));
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < std::min(capture.samples.size(), decoded.size()); ++i) {
        const double scaled = std::nearbyint(static_cast<double>(decoded[i]) * 32768.0);
        const int off =
            std::abs(static_cast<int>(std::clamp(scaled, -32768.0, 32767.0)) - capture.samples[i]);
        if (off > worst) {
            worst = off;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, c.tolerance) << "at sample " << worstAt << ", channel " << worstAt % 6;
}

INSTANTIATE_TEST_SUITE_P(Extensible, SurroundTableTest, testing::ValuesIn(kSurroundCases),
                         [](const testing::TestParamInfo<SurroundCase>& info) {
                             return std::string(info.param.name);
                         });

// ffmpeg's 64-bit integer PCM (extensible, as it writes every PCM of more than 32 bits): each
// sample's top 32 bits, bit for bit what ffmpeg decodes to 32 bits.
TEST(WidePcmTest, SixtyFourBitSamplesPlayTheirTopHalfAsFfmpegDecodesThem) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    CaptureHome home;
    const std::string path = home.Path() + "/case.wav";
    if (RunTool(kFfmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                          "aevalsrc=0.9*sin(2*PI*440*t)|-0.7*sin(2*PI*330*t):s=44100:d=0.3", "-c:a",
                          "pcm_s64le", path})
            .exitStatus != 0) {
        GTEST_SKIP() << "this machine's ffmpeg cannot write the file";
    }
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    EXPECT_EQ(run.output, PlayedOutput(path, InformationBlock(Duration(13230, 44100), "Extensible",
                                                              "44.100 kHz, 64 Bit, Stereo, PCM")));
    EXPECT_EQ(run.errors, "");
    const Bytes captured = ReadFile(home.CapturePath());
    ASSERT_GE(captured.size(), 44u);
    EXPECT_EQ(Le16At(captured, 34), 32u);
    const BoundedRun reference = RunTool(kFfmpeg, {"-v", "error", "-i", path, "-f", "s32le", "-"});
    EXPECT_EQ(reference.output.size(), 13230u * 2 * 4);
    EXPECT_TRUE(std::equal(
        captured.begin() + 44, captured.end(), reference.output.begin(), reference.output.end(),
        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

// AC-3 of 768-byte frames whose 11th frame is garbage: the frames before it play, and the run
// says in one line why it ended there.
TEST(CodecBreakTest, AStreamUndecodableMidwayEndsBeforeTheBreak) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    TempDir dir;
    const CodecCase& ac3 = *std::find_if(std::begin(kCases), std::end(kCases),
                                         [](const CodecCase& c) { return c.tag == 0x2000; });
    Bytes file = Encode(dir, ac3);
    if (file.empty()) GTEST_SKIP() << "this machine's ffmpeg cannot write AC-3";
    constexpr std::size_t kFrameBytes = 768, kFrames = 1536, kBreak = 10;
    const std::size_t data = DataStart(file);
    ASSERT_GT(file.size(), data + (kBreak + 2) * kFrameBytes);
    for (std::size_t i = 0; i < kFrameBytes; ++i)
        file[data + kBreak * kFrameBytes + i] = static_cast<std::uint8_t>(i * 131 + 7);

    CaptureHome home;
    const std::string path = home.Write("case.wav", file);
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    EXPECT_TRUE(IsOneLineStartingWith(
        run.errors, ReasonStart(path,
                                "playback stopped: the file cannot be read: its data "
                                "cannot be decoded past frame ")))
        << run.errors;
    Capture capture = ReadCapture(home.CapturePath());
    const std::size_t heard = capture.samples.size() / ac3.channels;
    // The frame before the garbage may go with it, since the garbage is read as its tail.
    EXPECT_LE(heard, kBreak * kFrames);
    EXPECT_GE(heard, (kBreak - 1) * kFrames);
}

// The program alone, as its package installs it without the codecs package: a file of the
// long tail is reported up to its duration, as a format that cannot be named, and the reason
// says what to install.
TEST(CodecModuleTest, AProgramWithoutItNamesThePackageToInstall) {
    CaptureHome home;
    const Invocation built = Waveplayer({});
    const std::string bin = home.Path() + "/usr/bin";
    ASSERT_EQ(RunTool("/bin/mkdir", {"-p", bin}).exitStatus, 0);
    ASSERT_EQ(RunTool("/bin/cp", {built.program, bin + "/waveplayer"}).exitStatus, 0);
    const std::string path = home.Write(
        "case.wav",
        Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x028F, 1, 16000, 4, 1, 8000, {}})),
                             Chunk("fact", Le32(16000)), Chunk("data", Bytes(16000, 0x55))})));
    BoundedRun run =
        RunBounded({bin + "/waveplayer", {path}, home.Environment()}, std::chrono::seconds(60));
    EXPECT_EQ(run.output, OpeningLine(path) +
                              "\n--  File Information --\n\nduration\t\t: 0h 0min 1s (1.000 s)\n" +
                              kWaitAndDone);
    EXPECT_EQ(run.errors,
              ReasonLine(path,
                         "no driver can name format tag 0x028F: install waveplayer-codecs "
                         "to play it"));
    struct stat info {};
    EXPECT_NE(::stat(home.CapturePath().c_str(), &info), 0) << "nothing is played";
}

INSTANTIATE_TEST_SUITE_P(Encodings, CodecTableTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CodecCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wavetest
