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
#include <regex>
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

// AC-3 of 768-byte frames whose 11th frame is garbage: that frame alone is lost, as silence
// of its length, the frames after it play in time, and the run says at its end what it made up.
TEST(CodecBreakTest, AGarbageFrameIsSkippedAndTheRestPlays) {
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
    EXPECT_EQ(run.errors, ReasonLine(path, "1 damaged packets skipped (32 ms of sound lost)"));
    EXPECT_NE(run.output.find(kWaitAndDone), std::string::npos) << run.output;
    Capture capture = ReadCapture(home.CapturePath());
    const std::size_t heard = capture.samples.size() / ac3.channels;
    const std::uint32_t fact = FactCount(file);
    EXPECT_LE(heard, fact);
    EXPECT_GE(heard + ac3.lastFrame, fact);
    // The lost frame is silence; the next one plays where it belongs.
    auto silent = [&capture, &ac3](std::size_t frame) {
        return std::all_of(capture.samples.begin() + frame * ac3.channels,
                           capture.samples.begin() + (frame + kFrames) * ac3.channels,
                           [](std::int16_t sample) { return sample == 0; });
    };
    ASSERT_GE(heard, (kBreak + 2) * kFrames);
    EXPECT_TRUE(silent(kBreak * kFrames));
    EXPECT_FALSE(silent((kBreak + 1) * kFrames));
}

BoundedRun RunFfmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunTool(kFfmpeg, all);
}

// A sine of three seconds at `rate`, as ffmpeg writes it into a PCM wave file.
std::string SineSource(const TempDir& dir, unsigned rate, unsigned channels) {
    const std::string path = dir.Path() + "/sine-" + std::to_string(rate) + ".wav";
    RunFfmpeg({"-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=3", "-ac",
               std::to_string(channels), path});
    return path;
}

// A stream in a wave header of its own, with a fact chunk of the frames that ffmpeg decodes
// from it.
Bytes Wrapped(const TempDir& dir, std::uint16_t tag, unsigned channels, unsigned rate,
              std::uint32_t bytesPerSecond, std::uint16_t blockAlign, const Bytes& stream) {
    const Bytes fmt = FmtContents(
        {tag, static_cast<std::uint16_t>(channels), rate, 0, blockAlign, bytesPerSecond, Le16(0)});
    auto wave = [&](std::uint32_t fact) {
        return Riff("WAVE",
                    Concat({Chunk("fmt ", fmt), Chunk("fact", Le32(fact)), Chunk("data", stream)}));
    };
    const std::string path = dir.Write("wrapped.wav", wave(0));
    const std::size_t frames = FfmpegDecoding(path).size() / channels;
    return wave(static_cast<std::uint32_t>(frames));
}

// AAC from ffmpeg's ADTS or LATM muxer, in a wave header.
Bytes AacWave(const TempDir& dir, const char* muxer, std::uint16_t tag) {
    const std::string out = dir.Path() + "/stream.aac";
    if (RunFfmpeg({"-i", SineSource(dir, 44100, 2), "-c:a", "aac", "-f", muxer, out}).exitStatus !=
        0) {
        return {};
    }
    return Wrapped(dir, tag, 2, 44100, 16000, 1, ReadFile(out));
}

// AMR-NB from sox, less the file's magic line, in a wave header.
Bytes AmrWave(const TempDir& dir) {
    const std::string out = dir.Path() + "/stream.amr";
    if (kSox.empty() ||
        RunTool(kSox, {SineSource(dir, 8000, 1), "-t", "amr-nb", out}).exitStatus != 0) {
        return {};
    }
    const Bytes amr = ReadFile(out);
    if (amr.size() < 6) return {};
    return Wrapped(dir, 0x0057, 1, 8000, 1600, 32, Bytes(amr.begin() + 6, amr.end()));
}

// What ffmpeg writes into a wave file itself.
Bytes FfmpegWave(const TempDir& dir, unsigned rate, unsigned channels,
                 const std::vector<std::string>& encoder) {
    const std::string out = dir.Path() + "/encoded.wav";
    std::vector<std::string> arguments{"-i", SineSource(dir, rate, channels)};
    arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    arguments.push_back(out);
    if (RunFfmpeg(arguments).exitStatus != 0) return {};
    return ReadFile(out);
}

struct DamageCase {
    const char* name;
    Bytes (*make)(const TempDir& dir);
    unsigned rate;
    unsigned channels;
    // From `at` (a fraction of the data), `count` bytes inverted, or set to 0xFF.
    double at;
    std::size_t count;
    bool setToFf;
    // Whether the decoder rejects the damage; where it does not, its own concealment plays.
    bool rejected;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

const DamageCase kDamageCases[] = {
    {"AacAdts", [](const TempDir& dir) { return AacWave(dir, "adts", 0x1600); }, 44100, 2, 0.5, 8,
     false, true},
    {"AacLatm", [](const TempDir& dir) { return AacWave(dir, "latm", 0x1602); }, 44100, 2, 0.5, 8,
     false, true},
    {"AmrNb", AmrWave, 8000, 1, 0.5, 8, false, true},
    // No parser cuts WMA into packets: a block that the decoder rejects must cost its own run
    // of blocks, not end the stream quietly. Inverted bytes decode to silence in WMA; a block
    // of 0xFF is rejected.
    {"Wma2",
     [](const TempDir& dir) {
         return FfmpegWave(dir, 44100, 2, {"-c:a", "wmav2", "-b:a", "128k"});
     },
     44100, 2, 0.5, 743, true, true},
    {"Ac3",
     [](const TempDir& dir) {
         return FfmpegWave(dir, 48000, 2, {"-c:a", "ac3", "-b:a", "192k"});
     },
     48000, 2, 0.5, 8, false, true},
    {"MpegLayer2",
     [](const TempDir& dir) {
         return FfmpegWave(dir, 44100, 2, {"-c:a", "mp2", "-b:a", "192k"});
     },
     44100, 2, 0.5, 64, false, false},
    {"MpegLayer3",
     [](const TempDir& dir) {
         return FfmpegWave(dir, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"});
     },
     44100, 2, 0.5, 64, false, true},
    {"G7231",
     [](const TempDir& dir) {
         return FfmpegWave(dir, 8000, 1, {"-c:a", "g723_1", "-b:a", "6300"});
     },
     8000, 1, 0.5, 16, false, false},
};

class DamageTableTest : public testing::TestWithParam<DamageCase> {
  protected:
    void SetUp() override {
        if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
        file_ = GetParam().make(dir_);
        if (file_.empty()) GTEST_SKIP() << "this machine's encoders cannot write the file";
    }

    // The file with its damage from `at` on, `count` bytes of it (to the end when 0).
    Bytes Damaged(double at, std::size_t count, bool setToFf) const {
        Bytes damaged = file_;
        const std::size_t data = DataStart(damaged);
        const std::size_t size = Le32At(damaged, data - 4);
        const std::size_t from = data + static_cast<std::size_t>(size * at);
        const std::size_t to = count == 0 ? data + size : std::min(from + count, data + size);
        for (std::size_t i = from; i < to; ++i)
            damaged[i] = setToFf ? 0xFF : static_cast<std::uint8_t>(~damaged[i]);
        return damaged;
    }

    TempDir dir_;
    Bytes file_;
};

// Frames of the capture with any sample that is not zero.
std::size_t SoundingFrames(const Capture& capture, std::size_t from, std::size_t to) {
    std::size_t sounding = 0;
    for (std::size_t frame = from; frame < to; ++frame) {
        const auto at = capture.samples.begin() + frame * capture.channels;
        sounding += std::any_of(at, at + capture.channels, [](std::int16_t s) { return s != 0; });
    }
    return sounding;
}

TEST_P(DamageTableTest, AFewDamagedBytesCostTheirOwnPacketsAndTheRestPlays) {
    const DamageCase& c = GetParam();
    CaptureHome home;
    // Standard output is that of the file undamaged, byte for byte.
    const std::string path = home.Write("case.wav", file_);
    const BoundedRun clean =
        RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    ASSERT_EQ(clean.errors, "");
    home.Write("case.wav", Damaged(c.at, c.count, c.setToFf));
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.output, clean.output);
    EXPECT_NE(run.output.find(kWaitAndDone), std::string::npos) << run.output;
    if (c.rejected) {
        EXPECT_TRUE(std::regex_match(
            run.errors,
            std::regex(ReasonStart(path, "") +
                       R"([0-9]+ damaged packets skipped \([0-9]+ ms of sound lost\)\n)")))
            << run.errors;
    } else {
        EXPECT_EQ(run.errors, "");
    }
    Capture capture = ReadCapture(home.CapturePath());
    ASSERT_EQ(capture.channels, c.channels);
    const std::size_t heard = capture.samples.size() / c.channels;
    const std::size_t reference = FfmpegDecoding(path).size() / c.channels;
    // The report's duration stands, to a codec frame; at least nine tenths of what ffmpeg
    // decodes sounds, and so does the last second.
    const std::uint32_t fact = FactCount(file_);
    EXPECT_LE(heard, fact);
    EXPECT_GE(heard + 2304, fact);
    EXPECT_GE(SoundingFrames(capture, 0, heard) * 10, reference * 9);
    ASSERT_GE(heard, c.rate);
    EXPECT_GE(SoundingFrames(capture, heard - c.rate, heard) * 2, c.rate);
}

// Damage from a point to the end: the stream is undecodable from there on, and the run ends
// there with the reason, having played what came before.
TEST(DamageTest, AStreamUndecodableFromAPointEndsThereWithTheReason) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    TempDir dir;
    Bytes file = AacWave(dir, "adts", 0x1600);
    if (file.empty()) GTEST_SKIP() << "this machine's ffmpeg cannot write AAC";
    const std::size_t data = DataStart(file);
    for (std::size_t i = data + (file.size() - data) * 2 / 5; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(~file[i]);
    CaptureHome home;
    const std::string path = home.Write("case.wav", file);
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    EXPECT_TRUE(IsOneLineStartingWith(
        run.errors, ReasonStart(path,
                                "playback stopped: the file cannot be read: its data "
                                "cannot be decoded past frame ")))
        << run.errors;
    Capture capture = ReadCapture(home.CapturePath());
    const std::size_t heard = capture.samples.size() / 2;
    EXPECT_EQ(run.errors, ReasonLine(path,
                                     "playback stopped: the file cannot be read: its data cannot "
                                     "be decoded past frame " +
                                         std::to_string(heard)));
    EXPECT_EQ(heard, FfmpegDecoding(path).size() / 2);
}

// Speex as this machine's ffmpeg writes it into a wave file decodes to one frame of the three
// seconds that its fact chunk announces, with no decoder error: the run says so, with both
// counts, rather than "Done" after a fraction of the file with nothing said.
TEST(DamageTest, AStreamThatDecodesShortOfItsCountSaysBoth) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    TempDir dir;
    const Bytes file = FfmpegWave(dir, 8000, 1, {"-c:a", "libspeex"});
    if (file.empty()) GTEST_SKIP() << "this machine's ffmpeg cannot write Speex";
    CaptureHome home;
    const std::string path = home.Write("case.wav", file);
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    Capture capture = ReadCapture(home.CapturePath());
    const std::size_t heard = capture.samples.size();
    ASSERT_LT(heard + 8000, FactCount(file));
    EXPECT_EQ(run.errors, ReasonLine(path,
                                     "playback stopped: the file cannot be read: its data "
                                     "decodes to " +
                                         std::to_string(heard) + " of the " +
                                         std::to_string(FactCount(file)) + " frames announced"));
    EXPECT_NE(run.output.find(kWaitAndDone), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTableTest, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// A 16-bit stereo PCM file at `rate` whose data is `data`.
Bytes PcmWave(unsigned rate, const Bytes& data) {
    return Riff("WAVE",
                Concat({Chunk("fmt ", FmtContents({1, 2, rate, 16})), Chunk("data", data)}));
}

// The stream that `encoder` makes of a sine, as ffmpeg's S/PDIF muxer writes it: IEC 61937
// bursts, in a PCM header at the link's rate.
Bytes BurstWave(const TempDir& dir, const std::vector<std::string>& encoder, unsigned linkRate) {
    const std::string out = dir.Path() + "/stream.spdif";
    std::vector<std::string> arguments{"-i", SineSource(dir, 48000, 2)};
    arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    arguments.insert(arguments.end(), {"-f", "spdif", out});
    if (RunFfmpeg(arguments).exitStatus != 0) return {};
    return PcmWave(linkRate, ReadFile(out));
}

struct BurstCase {
    const char* name;
    std::vector<std::string> encoder;
    // The muxer of the bare stream, whose decoding is held against the run's where ffmpeg's
    // wave reader finds no bursts of the payload; null where it finds them.
    const char* bareMuxer;
    // The PCM's rate: E-AC-3 runs at a quarter of its link's.
    unsigned linkRate = 48000;
};

void PrintTo(const BurstCase& c, std::ostream* out) {
    *out << c.name;
}

const BurstCase kBurstCases[] = {
    {"Ac3", {"-c:a", "ac3", "-b:a", "192k"}, nullptr},
    {"Dts", {"-strict", "-2", "-c:a", "dca", "-b:a", "768k"}, nullptr},
    {"MpegLayer2", {"-c:a", "mp2", "-b:a", "192k"}, "mp2"},
    {"Eac3", {"-c:a", "eac3", "-b:a", "192k"}, "eac3", 192000},
};

class BurstTest : public testing::TestWithParam<BurstCase> {};

// The report is the header's, PCM and its duration; what plays is what ffmpeg decodes from
// the bursts, frame for frame with the PCM.
TEST_P(BurstTest, PlaysWhatTheBurstsCarry) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    TempDir dir;
    const unsigned link = GetParam().linkRate;
    const Bytes file = BurstWave(dir, GetParam().encoder, link);
    if (file.empty()) GTEST_SKIP() << "this machine's ffmpeg cannot write the bursts";
    CaptureHome home;
    const std::string path = home.Write("case.wav", file);
    BoundedRun run = RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
    const std::uint32_t frames = Le32At(file, DataStart(file) - 4) / 4;
    char attributes[64];
    std::snprintf(attributes, sizeof attributes, "%u.%03u kHz, 16 Bit, Stereo", link / 1000,
                  link % 1000);
    EXPECT_EQ(run.output,
              PlayedOutput(path, InformationBlock(Duration(frames, link), "PCM", attributes)));
    EXPECT_EQ(run.errors, "");
    Capture capture = ReadCapture(home.CapturePath());
    ASSERT_EQ(capture.channels, 2u);
    std::string reference = path;
    if (GetParam().bareMuxer != nullptr) {
        reference = dir.Path() + "/bare";
        std::vector<std::string> arguments{"-i", SineSource(dir, 48000, 2)};
        arguments.insert(arguments.end(), GetParam().encoder.begin(), GetParam().encoder.end());
        arguments.insert(arguments.end(), {"-f", GetParam().bareMuxer, reference});
        ASSERT_EQ(RunFfmpeg(arguments).exitStatus, 0);
    }
    const std::vector<float> decoded = FfmpegDecoding(reference);
    ASSERT_EQ(capture.samples.size(), std::size_t{frames} / (link / 48000) * 2);
    ASSERT_EQ(decoded.size(), capture.samples.size());
    int worst = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const double scaled = std::nearbyint(static_cast<double>(decoded[i]) * 32768.0);
        const int expected = static_cast<int>(std::clamp(scaled, -32768.0, 32767.0));
        worst = std::max(worst, std::abs(expected - capture.samples[i]));
    }
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Payloads, BurstTest, testing::ValuesIn(kBurstCases),
                         [](const testing::TestParamInfo<BurstCase>& info) {
                             return std::string(info.param.name);
                         });

// A burst's preamble and burst info, in the words of the samples: AC-3, a payload of `bits`.
Bytes BurstPreamble(std::uint16_t bits) {
    return Concat({Le16(0xF872), Le16(0x4E1F), Le16(0x0001), Le16(bits)});
}

// One AC-3 burst period of 1536 frames: the preamble, `payload` and zero stuffing.
Bytes BurstPeriod(const Bytes& payload) {
    Bytes period = Concat({BurstPreamble(static_cast<std::uint16_t>(payload.size() * 8)), payload});
    period.resize(1536 * 4, 0);
    return period;
}

Bytes Noise(std::size_t bytes, unsigned seed) {
    Bytes noise(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return noise;
}

struct NearMiss {
    const char* name;
    Bytes data;
    bool bursts = false;  // the control: taken for bursts, and not played as PCM
};

// PCM that is no burst stream, however close it comes, plays bit for bit.
TEST(BurstTest, PcmThatIsNoBurstStreamPlaysBitForBit) {
    const Bytes noise = Noise(48000 * 4, 7);
    const Bytes lead(1024, 0);
    const Bytes payload = Noise(600, 3);
    const std::vector<NearMiss> cases = {
        {"ThreeBursts",
         Concat({lead, BurstPeriod(payload), BurstPeriod(payload), BurstPeriod(payload), noise}),
         true},
        {"WhiteNoise", noise},
        {"TwoBurstsOnly", Concat({lead, BurstPeriod(payload), BurstPeriod(payload), noise})},
        {"ASampleBeforeThePreamble", Concat({Bytes{0, 0, 1, 0}, BurstPeriod(payload),
                                             BurstPeriod(payload), BurstPeriod(payload), noise})},
        {"APreambleInTheRightChannel",
         Concat({Bytes{0, 0}, BurstPeriod(payload), BurstPeriod(payload), BurstPeriod(payload),
                 Bytes{0, 0}, noise})},
        {"APreambleBeyond64KiB", Concat({Bytes(64 * 1024, 0), BurstPeriod(payload),
                                         BurstPeriod(payload), BurstPeriod(payload), noise})},
        {"APayloadLongerThanItsPeriod",
         Concat({BurstPreamble(0xFFF8), Bytes(1536 * 4 - 8, 0x55), BurstPreamble(0xFFF8),
                 Bytes(1536 * 4 - 8, 0x55), BurstPreamble(0xFFF8), Bytes(1536 * 4 - 8, 0x55)})},
    };
    for (const NearMiss& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home;
        const std::string path = home.Write("case.wav", PcmWave(48000, c.data));
        BoundedRun run =
            RunBounded(Waveplayer({path}, home.Environment()), std::chrono::seconds(60));
        EXPECT_EQ(run.errors == "", !c.bursts) << run.errors;
        const Bytes captured = ReadFile(home.CapturePath());
        ASSERT_GE(captured.size(), 44u);
        EXPECT_EQ(Bytes(captured.begin() + 44, captured.end()) == c.data, !c.bursts);
    }
}

// Without the codecs package the bursts are not played as the noise they would be: the file
// is reported as the header gives it, nothing is played, and the reason names the payload and
// the package.
TEST(BurstTest, AProgramWithoutTheCodecsModuleNamesThePayloadAndThePackage) {
    if (kFfmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian: ffmpeg)";
    TempDir dir;
    const Bytes file = BurstWave(dir, {"-c:a", "ac3"}, 48000);
    if (file.empty()) GTEST_SKIP() << "this machine's ffmpeg cannot write AC-3 bursts";
    CaptureHome home;
    const Invocation built = Waveplayer({});
    const std::string bin = home.Path() + "/usr/bin";
    ASSERT_EQ(RunTool("/bin/mkdir", {"-p", bin}).exitStatus, 0);
    ASSERT_EQ(RunTool("/bin/cp", {built.program, bin + "/waveplayer"}).exitStatus, 0);
    const std::string path = home.Write("case.wav", file);
    BoundedRun run =
        RunBounded({bin + "/waveplayer", {path}, home.Environment()}, std::chrono::seconds(60));
    const std::uint32_t frames = Le32At(file, DataStart(file) - 4) / 4;
    EXPECT_EQ(run.output, PlayedOutput(path, InformationBlock(Duration(frames, 48000), "PCM",
                                                              "48.000 kHz, 16 Bit, Stereo")));
    EXPECT_EQ(run.errors,
              ReasonLine(path,
                         "cannot start playing: no sound output can play the file's encoding: its "
                         "data holds AC-3 in IEC 61937 bursts: install waveplayer-codecs to play "
                         "it"));
    struct stat info {};
    EXPECT_NE(::stat(home.CapturePath().c_str(), &info), 0) << "nothing is played";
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
