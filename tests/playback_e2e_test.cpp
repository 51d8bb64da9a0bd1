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
    std::vector<int> reached;  // the file's channel in each channel of the capture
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
    {"FivePointOneSideOnTheBackPair", Extensible(6, 16, kMaskFivePointOneSide), "",
     kAlsaFivePointOne},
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
    ASSERT_EQ(channels, c.format.channels);
    EXPECT_EQ(captured.size(), 4800u * c.format.channels);
    EXPECT_EQ(ChannelsReached(captured, channels, c.format.channels), c.reached);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelCaptureTest, testing::ValuesIn(kChannelCases),
                         [](const testing::TestParamInfo<ChannelCase>& info) {
                             return std::string(info.param.name);
                         });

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
        Play(home, Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x0050, 1, 8000, 0, 1})),
                                        Chunk("fact", Le32(8000)), Chunk("data", Bytes(8000))})));
    EXPECT_NE(run.output.find("duration"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ACM format"), std::string::npos) << run.output;
    EXPECT_TRUE(EndsWith(run.output, kWaitAndDone)) << run.output;
    EXPECT_TRUE(IsOneLineStartingWith(
        run.errors, ReasonStart(home.Path() + "/case.wav", "no driver can name format tag 0x0050")))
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
