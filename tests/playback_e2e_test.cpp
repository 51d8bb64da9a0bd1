// The whole program playing through ALSA: HOME points at a folder whose .asoundrc sends the
// default device to a capture file (ALSA's file plugin over its null device, which is not
// paced), and the capture is held against the file's own frames.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/level_wave.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What the file plugin wrote: a 44-byte header of the stream's format, then the frames.
struct Captured {
    bool exists = false;
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    Bytes frames;
    bool complete = false;  // the sizes in the header were written when ALSA was closed
};

Captured ReadCapture(const std::string& path) {
    Captured captured;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return captured;
    captured.exists = true;
    Bytes bytes = ReadFile(path);
    if (bytes.size() < 44) return captured;
    captured.channels = Le16At(bytes, 22);
    captured.rate = Le32At(bytes, 24);
    captured.bits = Le16At(bytes, 34);
    captured.frames.assign(bytes.begin() + 44, bytes.end());
    captured.complete =
        Le32At(bytes, 4) == bytes.size() - 8 && Le32At(bytes, 40) == bytes.size() - 44;
    return captured;
}

// A run of the program on `file` with HOME at `home` and `extra` in its environment; a run
// that does not end by itself is killed and fails the test instead of holding the suite.
BoundedRun Play(const CaptureHome& home, const Bytes& file,
                const std::map<std::string, std::string>& extra = {}) {
    std::string path = home.Write("case.wav", file);
    std::map<std::string, std::string> environment = home.Environment();
    environment.insert(extra.begin(), extra.end());
    BoundedRun run = RunBounded(Waveplayer({path}, environment), std::chrono::seconds(60));
    EXPECT_FALSE(run.killed) << "still running after 60 s";
    EXPECT_EQ(run.exitStatus, 0);
    return run;
}

Bytes AsBytes(const std::vector<std::int16_t>& samples) {
    Bytes bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

constexpr std::uint32_t kFrames = 12345;

struct EncodingCase {
    const char* name;
    std::function<Bytes()> file;
    unsigned channels;
    unsigned rate;
    unsigned bits;  // of the stream that the output was given
    // What the capture must hold, made from the file.
    std::function<Bytes(const Bytes&)> expected;
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes Data(const Bytes& wave) {
    return ChunkContents(wave, "data");
}

Bytes WithFact(const Format& format, std::uint32_t frames) {
    Bytes pcm = PcmWave(format, frames);
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(format)), Chunk("fact", Le32(frames)),
                                Chunk("data", ChunkContents(pcm, "data"))}));
}

// libsndfile's decoding, no further than the fact count.
std::function<Bytes(const Bytes&)> Decoded(unsigned channels) {
    return [channels](const Bytes& wave) {
        std::vector<std::int16_t> samples = DecodeShorts(wave);
        samples.resize(std::min<std::size_t>(samples.size(), kFrames * channels));
        return AsBytes(samples);
    };
}

std::function<Bytes()> Encoded(int format, int channels, int rate) {
    return [=] { return Rewrapped(EncodedWave(format, channels, rate, kFrames), kFrames); };
}

const EncodingCase kEncodingCases[] = {
    {"Pcm8BitMono",
     [] {
         return PcmWave({1, 1, 8000, 8}, kFrames);
     },
     1, 8000, 8, Data},
    {"Pcm16BitStereo",
     [] {
         return PcmWave({1, 2, 44100, 16}, kFrames);
     },
     2, 44100, 16, Data},
    {"Pcm24BitStereo",
     [] {
         return PcmWave({1, 2, 48000, 24}, kFrames);
     },
     2, 48000, 24, Data},
    {"Pcm32BitMono",
     [] {
         return PcmWave({1, 1, 96000, 32}, kFrames);
     },
     1, 96000, 32, Data},
    {"Extensible24Bit",
     [] {
         return PcmWave({0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 0x0001)}, kFrames);
     },
     2, 48000, 24, Data},
    {"Float32Stereo",
     [] {
         return WithFact({3, 2, 44100, 32}, kFrames);
     },
     2, 44100, 32, Data},
    {"Float64Mono",
     [] {
         return WithFact({3, 1, 22050, 64}, kFrames);
     },
     1, 22050, 64, Data},
    {"ImaAdpcm", Encoded(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050), 1, 22050, 16, Decoded(1)},
    {"MsAdpcm", Encoded(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 22050), 2, 22050, 16, Decoded(2)},
    {"Gsm610", Encoded(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000), 1, 8000, 16, Decoded(1)},
    {"G721", Encoded(SF_FORMAT_WAV | SF_FORMAT_G721_32, 1, 8000), 1, 8000, 16, Decoded(1)},
    {"ALaw", Encoded(SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 8000), 2, 8000, 16, Decoded(2)},
    {"MuLaw", Encoded(SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000), 1, 8000, 16, Decoded(1)},
    {"MpegLayer3", [] { return Mp3Wave(kMp3Sine, kMp3Sine.frames); }, 2, 44100, 16, Decoded(2)},
    {"MpegLayer3PastFullScale", [] { return Mp3Wave(kMp3PastFullScale, kMp3PastFullScale.frames); },
     2, 44100, 16, Decoded(2)},
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, TheCaptureHoldsEveryFrame) {
    const EncodingCase& c = GetParam();
    Bytes file = c.file();
    if (file.empty()) GTEST_SKIP() << "this libsndfile cannot write " << c.name;
    CaptureHome home;
    BoundedRun run = Play(home, file);
    EXPECT_NE(run.output.find("ACM format"), std::string::npos) << run.output;
    EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
    EXPECT_EQ(run.errors, "");

    Captured captured = ReadCapture(home.CapturePath());
    ASSERT_TRUE(captured.exists);
    EXPECT_TRUE(captured.complete);
    EXPECT_EQ(captured.channels, c.channels);
    EXPECT_EQ(captured.rate, c.rate);
    EXPECT_EQ(captured.bits, c.bits);
    Bytes expected = c.expected(file);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(captured.frames.size(), expected.size());
    EXPECT_TRUE(captured.frames == expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTest, testing::ValuesIn(kEncodingCases),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                             return std::string(info.param.name);
                         });

struct ChannelCase {
    const char* name;
    Format format;
    // What the capture device hands the frames on to; empty for the null device, which
    // offers and reports no channel map.
    const char* slave;
    // The file's channel in each channel of the capture (which may have more), kSilentChannel
    // where none, kMixedChannel where a speaker is shared.
    std::vector<int> reached;
};

void PrintTo(const ChannelCase& c, std::ostream* out) {
    *out << c.name;
}

Format Extensible(std::uint16_t channels, std::uint16_t bits, std::uint32_t mask) {
    return {0xFFFE, channels, 48000, bits, 0, 0, ExtensibleExtra(bits, mask, 0x0001)};
}

constexpr std::uint32_t kMaskFivePointOne = 0x3F;       // FL FR FC LFE BL BR
constexpr std::uint32_t kMaskFivePointOneSide = 0x60F;  // FL FR FC LFE SL SR
constexpr std::uint32_t kMaskSevenPointOne = 0x63F;     // FL FR FC LFE BL BR SL SR
// Offers the wave order of 5.1 and 7.1 as fixed maps, and reports the map it was set to.
const char* const kWaveMaps =
    "type null chmap [ \"FL,FR,FC,LFE,RL,RR\" \"FL,FR,FC,LFE,RL,RR,SL,SR\" ]";
// Offers, and so reports, one fixed map of 5.1 in an order of its own, and one of stereo.
const char* const kOwnMaps = "type null chmap [ \"FC,FL,FR,RL,RR,LFE\" \"FR,FL\" ]";

const std::vector<int> kAlsaFivePointOne = {0, 1, 4, 5, 2, 3};
const std::vector<int> kAlsaSevenPointOne = {0, 1, 4, 5, 2, 3, 6, 7};

const ChannelCase kChannelCases[] = {
    {"FivePointOne", {1, 6, 48000, 16}, "", kAlsaFivePointOne},
    {"FivePointOneMasked24Bit", Extensible(6, 24, kMaskFivePointOne), "", kAlsaFivePointOne},
    {"FivePointOneSideAsSevenPointOne",
     Extensible(6, 16, kMaskFivePointOneSide),
     "",
     {0, 1, kSilentChannel, kSilentChannel, 2, 3, 4, 5}},
    {"ThreeOhAsFiveOh", {1, 3, 48000, 16}, "", {0, 1, kSilentChannel, kSilentChannel, 2}},
    {"ThreeOhMaskedAsFiveOhIn8Bit",
     Extensible(3, 8, 0x7),
     "",
     {0, 1, kSilentChannel, kSilentChannel, 2}},
    {"FourOhBackCentreSharedByTheBackPair",
     Extensible(4, 16, 0x107),
     "",
     {0, 1, kMixedChannel, kMixedChannel, 2}},
    {"ThreeOhOnTheSmallestMapItOffers",
     Extensible(3, 16, 0x7),
     kWaveMaps,
     {0, 1, 2, kSilentChannel, kSilentChannel, kSilentChannel}},
    {"FivePointOneUntrustedMask", Extensible(6, 16, 0x3), "", kAlsaFivePointOne},
    {"SevenPointOne", {1, 8, 44100, 16}, "", kAlsaSevenPointOne},
    {"SevenPointOneMasked32Bit", Extensible(8, 32, kMaskSevenPointOne), "", kAlsaSevenPointOne},
    {"FivePointOneOnAMapItOffers", {1, 6, 48000, 16}, kWaveMaps, {0, 1, 2, 3, 4, 5}},
    {"SevenPointOneOnAMapItOffers",
     Extensible(8, 24, kMaskSevenPointOne),
     kWaveMaps,
     {0, 1, 2, 3, 4, 5, 6, 7}},
    {"FivePointOneInTheOrderItReports", {1, 6, 48000, 16}, kOwnMaps, {2, 0, 1, 4, 5, 3}},
    {"StereoAsItIs", {1, 2, 48000, 16}, kOwnMaps, {0, 1}},
};

class ChannelCaptureTest : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelCaptureTest, EachChannelReachesItsSpeakersPlace) {
    const ChannelCase& c = GetParam();
    CaptureHome home;
    std::map<std::string, std::string> extra;
    if (*c.slave != '\0') {
        home.CaptureThrough(c.slave);
        // alsa-lib 1.2.8's null device does not free the channel maps of its definition when
        // it is closed; the leak checker of a sanitizer build is told that this one is ALSA's.
        const std::string suppression = "leak:libasound.so\n";
        const char* options = std::getenv("LSAN_OPTIONS");
        extra["LSAN_OPTIONS"] = std::string(options ? options : "") +
                                ":suppressions=" + home.Write("alsa.supp", suppression);
    }
    BoundedRun run = Play(home, ChannelLevelWave(c.format, 4800), extra);
    EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
    int channels = 0;
    std::vector<int> captured = AtSixteenBits(DecodedFrames(home.CapturePath(), &channels));
    ASSERT_EQ(static_cast<std::size_t>(channels), c.reached.size());
    EXPECT_EQ(captured.size(), 4800u * c.reached.size());
    EXPECT_EQ(ChannelsReached(captured, channels, c.format.channels), c.reached);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelCaptureTest, testing::ValuesIn(kChannelCases),
                         [](const testing::TestParamInfo<ChannelCase>& info) {
                             return std::string(info.param.name);
                         });

// Samples of `bits` in containers of `bytes`, the padding bits below them zero: a ramp that
// goes through both extremes.
Bytes ContainedSamples(unsigned bits, unsigned bytes, std::size_t count) {
    Bytes data;
    const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t value = i == 0   ? top
                             : i == 1 ? -top - 1
                                      : (static_cast<std::int64_t>(i) * 7919) % (2 * top) - top;
        const auto contained = static_cast<std::uint64_t>(value) << (8 * bytes - bits);
        for (unsigned byte = 0; byte < bytes; ++byte)
            data.push_back(static_cast<std::uint8_t>(contained >> (8 * byte)));
    }
    return data;
}

TEST(PlaybackEndToEndTest, PcmInAWiderContainerIsDescribedByItsBitsAndPlayedExactly) {
    const struct {
        const char* name;
        std::uint16_t tag;
        std::uint16_t channels;
        std::uint32_t rate;
        unsigned bits;
        unsigned bytes;
        const char* attributes;
        // An extensible block's wBitsPerSample when it gives the container's, as most writers
        // do, with the samples' bits as its valid bits; 0 when it gives the samples' own.
        unsigned statedBits = 0;
    } cases[] = {
        {"TwelveInSixteenMono", 1, 1, 8000, 12, 2, "8.000 kHz, 12 Bit, Mono"},
        {"TwelveInSixteenStereo", 1, 2, 8000, 12, 2, "8.000 kHz, 12 Bit, Stereo"},
        {"TwentyInTwentyFourStereo", 1, 2, 44100, 20, 3, "44.100 kHz, 20 Bit, Stereo"},
        {"TwentyFourInThirtyTwoMono", 1, 1, 48000, 24, 4, "48.000 kHz, 24 Bit, Mono"},
        {"ExtensibleTwelveInSixteenStereo", 0xFFFE, 2, 8000, 12, 2,
         "8.000 kHz, 12 Bit, Stereo, PCM"},
        {"ExtensibleTwentyInTwentyFourMono", 0xFFFE, 1, 96000, 20, 3,
         "96.000 kHz, 20 Bit, Mono, PCM"},
        {"ExtensibleTwentyFourInThirtyTwoStereo", 0xFFFE, 2, 48000, 24, 4,
         "48.000 kHz, 24 Bit, Stereo, PCM"},
        {"ExtensibleTwelveValidInSixteenStereo", 0xFFFE, 2, 8000, 12, 2,
         "8.000 kHz, 12 Bit, Stereo, PCM", 16},
        {"ExtensibleTwentyFourValidInThirtyTwoStereo", 0xFFFE, 2, 48000, 24, 4,
         "48.000 kHz, 24 Bit, Stereo, PCM", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto blockAlign = static_cast<std::uint16_t>(c.channels * c.bytes);
        const auto bits = static_cast<std::uint16_t>(c.bits);
        Format format(c.tag, c.channels, c.rate,
                      static_cast<std::uint16_t>(c.statedBits != 0 ? c.statedBits : c.bits),
                      blockAlign);
        if (c.tag == 0xFFFE)
            format.extra = ExtensibleExtra(bits, c.channels == 1 ? 0x4 : 0x3, 0x0001);
        const Bytes data = ContainedSamples(c.bits, c.bytes, 3000u * c.channels);
        CaptureHome home;
        BoundedRun run = Play(
            home, Riff("WAVE", Concat({Chunk("fmt ", FmtContents(format)), Chunk("data", data)})));
        const std::string name = c.tag == 1 ? "PCM" : "Extensible";
        EXPECT_NE(run.output.find("ACM format\t\t: " + name + "\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(std::string("ACM attributes\t\t: ") + c.attributes + "\n"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
        EXPECT_EQ(run.errors, "");
        Captured captured = ReadCapture(home.CapturePath());
        EXPECT_EQ(captured.bits, 8 * c.bytes);
        EXPECT_EQ(captured.channels, c.channels);
        EXPECT_TRUE(captured.frames == data);
    }
}

// Little-endian samples of one type, each written as the value it stands for.
template <typename Sample>
Bytes Samples(std::initializer_list<double> values) {
    Bytes bytes;
    for (double value : values) {
        const auto sample = static_cast<Sample>(value);
        const auto* at = reinterpret_cast<const std::uint8_t*>(&sample);
        bytes.insert(bytes.end(), at, at + sizeof sample);
    }
    return bytes;
}

Bytes Samples24(std::initializer_list<double> values) {
    Bytes bytes;
    for (double value : values) {
        const auto sample = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        bytes.insert(bytes.end(),
                     {static_cast<std::uint8_t>(sample), static_cast<std::uint8_t>(sample >> 8),
                      static_cast<std::uint8_t>(sample >> 16)});
    }
    return bytes;
}

// Through the capture to a device that converts what it is given: `linear` takes integers of
// any width and no floats, `lfloat` over an integer device takes only floats.
const char* const kIntegersOnly = "type linear slave { pcm \"null\" format S16_LE }";
const char* const kFloatsOnly = "type lfloat slave { pcm \"null\" format S16_LE }";

TEST(PlaybackEndToEndTest, EverySampleTypeIsCapturedAtItsTrueValuesOnAnOutputOfAnotherType) {
    constexpr double kTop32 = 2147483647.0;
    constexpr double kBottom32 = -2147483648.0;
    const struct {
        const char* name;
        Format format;  // mono
        Bytes data;
        const char* slave;
        unsigned bits;  // of the capture
        Bytes captured;
    } cases[] = {
        // Past full scale a float is clipped, never wrapped round into loud noise.
        {"FloatPastFullScaleIntoIntegers",
         {3, 1, 48000, 32},
         Samples<float>({0, 0.5, -0.25, 1.0, -1.0, 2.0, -2.0, 1.5}),
         kIntegersOnly,
         32,
         Samples<std::int32_t>(
             {0, 1073741824, -536870912, kTop32, kBottom32, kTop32, kBottom32, kTop32})},
        {"Float64IntoIntegers",
         {3, 1, 48000, 64},
         Samples<double>({0, -0.5, 2.0, -2.0}),
         kIntegersOnly,
         32,
         Samples<std::int32_t>({0, -1073741824, kTop32, kBottom32})},
        {"TwentyFourBitStaysTwentyFourBit",
         {1, 1, 48000, 24},
         Samples24({0, 1, -1, 8388607, -8388608}),
         kIntegersOnly,
         24,
         Samples24({0, 1, -1, 8388607, -8388608})},
        {"SixteenBitIntoFloats",
         {1, 1, 44100, 16},
         Samples<std::int16_t>({0, 1, -32768, 32767}),
         kFloatsOnly,
         32,
         Samples<float>({0, 1.0 / 32768, -1.0, 32767.0 / 32768})},
        {"ThirtyTwoBitIntoFloats",
         {1, 1, 44100, 32},
         Samples<std::int32_t>({0, 1, kBottom32, kTop32}),
         kFloatsOnly,
         64,
         Samples<double>({0, 1.0 / 2147483648.0, -1.0, kTop32 / 2147483648.0})},
        {"FloatIntoFloats",
         {3, 1, 48000, 32},
         Samples<float>({0, 1.5, -2.0}),
         kFloatsOnly,
         32,
         Samples<float>({0, 1.5, -2.0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home;
        home.CaptureThrough(c.slave);
        const auto frames = static_cast<std::uint32_t>(c.data.size() * 8 / c.format.bits);
        BoundedRun run =
            Play(home, Riff("WAVE", Concat({Chunk("fmt ", FmtContents(c.format)),
                                            Chunk("fact", Le32(frames)), Chunk("data", c.data)})));
        EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
        EXPECT_EQ(run.errors, "");
        Captured captured = ReadCapture(home.CapturePath());
        EXPECT_EQ(captured.bits, c.bits);
        EXPECT_TRUE(captured.frames == c.captured);
    }
}

TEST(PlaybackEndToEndTest, ATruncatedFilePlaysWhatItHoldsAndEnds) {
    // The data chunk claims 40,000 bytes; 250 frames and half of one are there.
    Bytes samples(1002);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 5);
    CaptureHome home;
    BoundedRun run = Play(home, Riff("WAVE", Concat({Chunk("fmt ", FmtContents({})),
                                                     ChunkClaiming("data", 40000, samples)})));
    EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
    // A file that ends early is no failure.
    EXPECT_EQ(run.errors, "");
    Captured captured = ReadCapture(home.CapturePath());
    ASSERT_TRUE(captured.exists);
    EXPECT_TRUE(captured.frames == Bytes(samples.begin(), samples.begin() + 1000));
}

TEST(PlaybackEndToEndTest, AFormatItCannotPlayPlaysNothing) {
    CaptureHome home;
    BoundedRun run =
        Play(home, Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x0038, 1, 8000, 0, 1})),
                                        Chunk("fact", Le32(8000)), Chunk("data", Bytes(8000))})));
    EXPECT_NE(run.output.find("duration"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ACM format"), std::string::npos) << run.output;
    EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
    EXPECT_TRUE(IsOneLineStartingWith(
        run.errors, ReasonStart(home.Path() + "/case.wav", "no driver can name format tag 0x0038")))
        << run.errors;
    EXPECT_FALSE(ReadCapture(home.CapturePath()).exists);
}

TEST(PlaybackEndToEndTest, ADeviceThatCannotBeOpenedPlaysNothing) {
    TempDir elsewhere;
    const struct {
        const char* name;
        std::string pcm;
    } cases[] = {
        {"NoSuchCard", "type hw card 42"},
        {"UnknownSlave", "type plug slave.pcm \"nonexistent\""},
        {"CaptureCannotBeWritten", "type file slave.pcm \"null\" format \"wav\" file \"" +
                                       elsewhere.Path() + "/no/such/folder/capture.wav\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureHome home(c.pcm);
        BoundedRun run = Play(home, PcmWave({}, 44100));
        EXPECT_NE(run.output.find("ACM format"), std::string::npos) << run.output;
        EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
        EXPECT_FALSE(ReadCapture(home.CapturePath()).exists);
    }
}

}  // namespace
}  // namespace wavetest
