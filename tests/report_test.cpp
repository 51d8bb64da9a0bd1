// The information block: the duration line and the format's name and description.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

namespace wavetest {
namespace {

struct Report {
    int result;
    std::int32_t code;
    std::string output;
    // Covers ShowInfo alone; whatever Open or Close print comes before the capture.
    std::string errors;  // what went to stderr
    // Kept because each run has its own folder, and the expected stderr line is built from the
    // path.
    std::string path;
};

// Open's result is not checked here, so that a file that cannot be opened also reaches ShowInfo;
// NothingIsPrintedAfterAFailedOpen depends on that. A case whose file fails to open by mistake
// shows up in its error code or output.
Report ShowInfoOn(const std::string& path) {
    WavePlayer player;
    player.Open(path.c_str());
    player.Close();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = player.ShowInfo();
    std::string errors = testing::internal::GetCapturedStderr();
    return {result, player.ErrorCode(), testing::internal::GetCapturedStdout(), errors, path};
}

// The folder lives until the inner call has returned, so the file exists for as long as the player
// needs it. Afterwards the path in the report serves only as text.
Report ShowInfoOn(const Bytes& file) {
    TempDir dir;
    return ShowInfoOn(dir.Write("case.wav", file));
}

// Everything after the title and the duration line.
std::string FormatLines(const std::string& output) {
    std::size_t duration = output.find("duration");
    // Without a duration line the whole output is returned, so that a failed comparison shows what
    // was printed instead.
    if (duration == std::string::npos) return output;
    std::size_t end = output.find('\n', duration);
    // Skips the newline itself. Output that ends with the duration line gives an empty string,
    // which is what UnknownTag expects.
    return end == std::string::npos ? "" : output.substr(end + 1);
}

// The data chunk states dataSize bytes but holds 16, so a case can claim any size while its file
// stays small. The frame count goes into the fact chunk.
Bytes WaveWith(const Bytes& fmtContents, std::uint32_t frames, std::uint32_t dataSize) {
    return Riff("WAVE", Concat({Chunk("fmt ", fmtContents), Chunk("fact", Le32(frames)),
                                ChunkClaiming("data", dataSize, Bytes(16, 0))}));
}

struct DurationCase {
    const char* name;
    // Put into the header unchanged, including 0 and values above the signed 32-bit range.
    std::uint32_t rate;
    // The fact count of an IMA ADPCM file, which stands whatever its data holds, so that a
    // small file can give any count.
    std::uint32_t frames;
    // The whole line with its newline, so that stray text at its end fails too.
    const char* line;
};

// The hours, minutes and seconds are cut down, while the figure in brackets is rounded to
// milliseconds. 5523525 / 44100 = 125.25 s, which is 2 min 5 s. 4294967294 s is 1193046 h with
// 1694 s left, or 28 min 14 s. At a rate of 0x80000001 the same count lasts just under 2 s, so the
// line says both 1s and 2.000 s. A rate of 0 must not be divided by and has a text of its own.
const DurationCase kDurationCases[] = {
    {"TwoMinutes", 44100, 5523525, "duration\t\t: 0h 2min 5s (125.250 s)\n"},
    {"OverAnHour", 8000, 29292000, "duration\t\t: 1h 1min 1s (3661.500 s)\n"},
    {"UnderASecond", 44100, 22050, "duration\t\t: 0h 0min 0s (0.500 s)\n"},
    {"NoFrames", 44100, 0, "duration\t\t: 0h 0min 0s (0.000 s)\n"},
    // 0xFFFFFFFF in a fact chunk is no count.
    {"LargestCountAtOneHertz", 1, 0xFFFFFFFE,
     "duration\t\t: 1193046h 28min 14s (4294967294.000 s)\n"},
    {"RateAboveTwoToThe31", 0x80000001, 0xFFFFFFFE, "duration\t\t: 0h 0min 1s (2.000 s)\n"},
    {"RateZero", 0, 1000, "duration\t\t: unknown (the sample rate is 0)\n"},
};

// Names the case in GoogleTest's messages, which would otherwise show the bytes of the struct.
void PrintTo(const DurationCase& c, std::ostream* out) {
    *out << c.name;
}

class DurationTest : public testing::TestWithParam<DurationCase> {};

// Only the duration line is compared, because the lines after it may differ: with a rate of 0, for
// one, the format may be refused although the duration line is still printed.
TEST_P(DurationTest, SplitsIntoHoursMinutesAndSeconds) {
    const DurationCase& c = GetParam();
    // The format is a consistent mono IMA ADPCM block: 512 bytes less a 4-byte header leave 508,
    // at two samples a byte 1016, and one more from the header makes 1017.
    Report report = ShowInfoOn(
        WaveWith(FmtContents({0x0011, 1, c.rate, 4, 512, 0, Words({2, 1017})}), c.frames, 16));
    // The block with an empty report, which is the title alone.
    std::string title = InformationBlockOf("");
    // Stops the test on a mismatch, since the substr below throws when the output is shorter than
    // the title.
    ASSERT_EQ(report.output.substr(0, title.size()), title);
    std::string rest = report.output.substr(title.size());
    // If there is no newline, npos + 1 wraps to 0 and the compared text is empty, so the check
    // fails rather than accepting an unfinished line.
    EXPECT_EQ(rest.substr(0, rest.find('\n') + 1), c.line);
}

INSTANTIATE_TEST_SUITE_P(Counts, DurationTest, testing::ValuesIn(kDurationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One header and the outcome expected for it. The code decides the rest: ShowInfo's result, and
// whether stderr stays empty, both follow from it in the test below.
struct FormatCase {
    const char* name;
    // The fields run in the order tag, channels, rate, bits, block align, byte rate and extra
    // bytes; the plain PCM and float cases stop after the bits.
    Format format;
    // WPERR_ACMFORMAT when the tag has no name, WPERR_ACMATTRIBUTES when the tag is named but its
    // fields do not fit together.
    std::int32_t code;
    // Both lines on success, the name alone when the description is refused, nothing when the name
    // is.
    const char* lines;  // what follows the duration line
};

// For PCM, block align divided by channels gives the container, and the bits must fit in it.
// Pcm24In32 has 8 / 2 = 4 bytes for 24 bits and is described as 24 Bit. BitsDisagreeWithAlignment
// has 4 / 2 = 2 bytes for 24 bits, and an align of 5 does not divide by two channels; both are
// refused. An extensible PCM block shows its valid bits, 12 of 16 as 12 Bit, or the container's
// when they are 0. Extensible float keeps its 32 whatever the valid bits say.
const FormatCase kFormatCases[] = {
    {"Pcm8",
     {1, 1, 8000, 8},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 8.000 kHz, 8 Bit, Mono\n"},
    {"Pcm16",
     {1, 2, 44100, 16},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 44.100 kHz, 16 Bit, Stereo\n"},
    {"Pcm24",
     {1, 2, 48000, 24},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 48.000 kHz, 24 Bit, Stereo\n"},
    {"Pcm32SixChannels",
     {1, 6, 96000, 32},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 96.000 kHz, 32 Bit, 6 channels\n"},
    {"Float32",
     {3, 2, 44100, 32},
     WPERR_NONE,
     "ACM format\t\t: IEEE Float\nACM attributes\t\t: 44.100 kHz, 32 Bit, Stereo\n"},
    {"Float64",
     {3, 1, 48000, 64},
     WPERR_NONE,
     "ACM format\t\t: IEEE Float\nACM attributes\t\t: 48.000 kHz, 64 Bit, Mono\n"},
    {"ALaw",
     {6, 1, 8000, 8, 1, 0, Le16(0)},
     WPERR_NONE,
     "ACM format\t\t: CCITT A-Law\nACM attributes\t\t: 8.000 kHz, 8 Bit, Mono\n"},
    {"ULaw",
     {7, 2, 8000, 8, 2, 0, Le16(0)},
     WPERR_NONE,
     "ACM format\t\t: CCITT u-Law\nACM attributes\t\t: 8.000 kHz, 8 Bit, Stereo\n"},
    {"ImaAdpcm",
     {0x11, 1, 22050, 4, 512, 11100, Words({2, 1017})},
     WPERR_NONE,
     "ACM format\t\t: IMA ADPCM\nACM attributes\t\t: 22.050 kHz, 4 Bit, Mono\n"},
    {"ImaAdpcmStereo",
     {0x11, 2, 22050, 4, 2048, 22125, Words({2, 2041})},
     WPERR_NONE,
     "ACM format\t\t: IMA ADPCM\nACM attributes\t\t: 22.050 kHz, 4 Bit, Stereo\n"},
    {"MsAdpcm",
     {2, 1, 22050, 4, 256, 11155, MsAdpcmExtra(500)},
     WPERR_NONE,
     "ACM format\t\t: Microsoft ADPCM\nACM attributes\t\t: 22.050 kHz, 4 Bit, Mono\n"},
    {"Gsm610",
     {0x31, 1, 8000, 0, 65, 1625, Words({2, 320})},
     WPERR_NONE,
     "ACM format\t\t: GSM 6.10\nACM attributes\t\t: 8.000 kHz, Mono\n"},
    {"G721",
     {0x40, 1, 8000, 4, 64, 4000, Words({2, 0})},
     WPERR_NONE,
     "ACM format\t\t: CCITT G.721 ADPCM\nACM attributes\t\t: 8.000 kHz, 4 Bit, Mono\n"},
    {"MpegLayer3",
     {0x55, 2, 44100, 0, 1, 16000, Words({12, 1, 2, 0, 417, 1, 1393})},
     WPERR_NONE,
     "ACM format\t\t: MPEG Layer-3\nACM attributes\t\t: 44.100 kHz, Stereo\n"},
    {"ExtensiblePcm24",
     {0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 1)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 48.000 kHz, 24 Bit, Stereo, PCM\n"},
    {"ExtensibleFloat",
     {0xFFFE, 6, 48000, 32, 24, 0, ExtensibleExtra(32, 0x3F, 3)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\n"
     "ACM attributes\t\t: 48.000 kHz, 32 Bit, 6 channels, IEEE Float\n"},
    {"ExtensibleULaw",
     {0xFFFE, 1, 8000, 8, 1, 0, ExtensibleExtra(8, 4, 7)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 8.000 kHz, 8 Bit, Mono, CCITT u-Law\n"},

    {"Pcm12In16",
     {1, 2, 8000, 12, 4},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 8.000 kHz, 12 Bit, Stereo\n"},
    {"Pcm20In24",
     {1, 1, 44100, 20, 3},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 44.100 kHz, 20 Bit, Mono\n"},
    {"Pcm24In32",
     {1, 2, 48000, 24, 8},
     WPERR_NONE,
     "ACM format\t\t: PCM\nACM attributes\t\t: 48.000 kHz, 24 Bit, Stereo\n"},
    {"ExtensiblePcm20In32",
     {0xFFFE, 2, 48000, 20, 8, 0, ExtensibleExtra(20, 3, 1)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 48.000 kHz, 20 Bit, Stereo, PCM\n"},
    // As most writers give them: the container's bits, and the samples' below them.
    {"ExtensiblePcm12ValidIn16",
     {0xFFFE, 2, 8000, 16, 4, 0, ExtensibleExtra(12, 3, 1)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 8.000 kHz, 12 Bit, Stereo, PCM\n"},
    {"ExtensiblePcm24ValidIn32",
     {0xFFFE, 2, 48000, 32, 8, 0, ExtensibleExtra(24, 3, 1)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 48.000 kHz, 24 Bit, Stereo, PCM\n"},
    {"ExtensiblePcmValidBitsUnset",
     {0xFFFE, 1, 44100, 16, 2, 0, ExtensibleExtra(0, 4, 1)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 44.100 kHz, 16 Bit, Mono, PCM\n"},
    {"ExtensibleFloatValidBitsNotStated",
     {0xFFFE, 1, 48000, 32, 4, 0, ExtensibleExtra(24, 4, 3)},
     WPERR_NONE,
     "ACM format\t\t: Extensible\nACM attributes\t\t: 48.000 kHz, 32 Bit, Mono, IEEE Float\n"},

    {"UnknownTag", {0x1234, 2, 44100, 16, 4, 0, Le16(0)}, WPERR_ACMFORMAT, ""},
    {"NoChannels", {1, 0, 44100, 16, 2}, WPERR_ACMATTRIBUTES, "ACM format\t\t: PCM\n"},
    {"RateZero", {1, 2, 0, 16, 4}, WPERR_ACMATTRIBUTES, "ACM format\t\t: PCM\n"},
    {"BitsDisagreeWithAlignment",
     {1, 2, 44100, 24, 4},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: PCM\n"},
    {"AlignmentNotAContainerPerChannel",
     {1, 2, 44100, 16, 5},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: PCM\n"},
    {"NoBits", {1, 1, 44100, 0, 2}, WPERR_ACMATTRIBUTES, "ACM format\t\t: PCM\n"},
    {"ExtensibleBitsWiderThanTheContainer",
     {0xFFFE, 2, 48000, 24, 4, 0, ExtensibleExtra(16, 3, 1)},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: Extensible\n"},
    {"ExtensibleValidBitsAboveTheContainer",
     {0xFFFE, 2, 48000, 16, 4, 0, ExtensibleExtra(24, 3, 1)},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: Extensible\n"},
    {"ExtensibleValidBitsOneAboveTheContainer",
     {0xFFFE, 1, 48000, 32, 4, 0, ExtensibleExtra(33, 4, 1)},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: Extensible\n"},
    {"FloatInAWiderContainer",
     {3, 1, 48000, 32, 8},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: IEEE Float\n"},
    {"TooManyChannels", {1, 1025, 8000, 8, 1025}, WPERR_ACMATTRIBUTES, "ACM format\t\t: PCM\n"},
    {"ImaAdpcmWithoutSamplesPerBlock",
     {0x11, 1, 22050, 4, 512, 11100, {}},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: IMA ADPCM\n"},
    {"ImaAdpcmWrongSamplesPerBlock",
     {0x11, 1, 22050, 4, 512, 11100, Words({2, 1000})},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: IMA ADPCM\n"},
    {"MsAdpcmWithoutCoefficients",
     {2, 1, 22050, 4, 256, 11155, Words({4, 500, 7})},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: Microsoft ADPCM\n"},
    {"Gsm610Stereo",
     {0x31, 2, 8000, 0, 65, 1625, Words({2, 320})},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: GSM 6.10\n"},
    {"ExtensibleMsAdpcm",
     {0xFFFE, 1, 22050, 4, 256, 0, ExtensibleExtra(4, 4, 2)},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: Extensible\n"},
    {"ExtensibleCutShort",
     {0xFFFE, 2, 48000, 24, 6, 0, Le16(22)},
     WPERR_ACMATTRIBUTES,
     "ACM format\t\t: Extensible\n"},
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

// The refused cases each break one rule where they can: 1025 channels come with a matching align
// of 1025, so the channel count alone is at fault, and IMA ADPCM with 1000 samples per block
// differs from the accepted mono case only in that number.
class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, NamesAndDescribesOrRefuses) {
    const FormatCase& c = GetParam();
    // The data chunk claims 4096 bytes and holds 16, and the fact count is 1000. Neither matters
    // here, because the duration line is dropped before the comparison.
    Report report = ShowInfoOn(WaveWith(FmtContents(c.format), 1000, 4096));
    EXPECT_EQ(report.code, c.code);
    // ShowInfo returns 1 only for a complete report; a report that stops after the name returns 0
    // like one that stops before it.
    EXPECT_EQ(report.result, c.code == WPERR_NONE ? 1 : 0);
    EXPECT_EQ(FormatLines(report.output), c.lines);
    // A refusal says on stderr what was refused; a format that can be played says nothing.
    std::string reason = c.code == WPERR_ACMFORMAT       ? "no driver can name format tag 0x"
                         : c.code == WPERR_ACMATTRIBUTES ? "no driver can describe format tag 0x"
                                                         : "";
    // An empty reason stands for WPERR_NONE. Any other code in a new case would land here as well
    // and so demand a silent stderr.
    if (reason.empty()) {
        EXPECT_EQ(report.errors, "");
    } else {
        // Only the start is compared, up to the 0x before the tag. The full text of such lines is
        // checked in the refusal cases of ReportRefusalTest.
        EXPECT_TRUE(IsOneLineStartingWith(report.errors, ReasonStart(report.path, reason)))
            << report.errors;
    }
}

// The case names become part of the test names, so each must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Encodings, FormatTest, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file to be written by libsndfile rather than assembled by hand, so that its header has the
// fields a real encoder chooses.
struct WrittenCase {
    const char* name;
    // A container and a sample encoding joined by bitwise or, as libsndfile takes them.
    // SF_FORMAT_WAVEX asks for the extensible header, SF_FORMAT_WAV for the ordinary one.
    int format;
    // GSM 6.10 and G.721 appear with one channel only, as libsndfile does not write them in
    // stereo.
    int channels;
};

void PrintTo(const WrittenCase& c, std::ostream* out) {
    *out << c.name;
}

// An encoding added to the player should get a line here if libsndfile can write it; the test sees
// only what is listed.
const WrittenCase kWrittenCases[] = {
    {"PcmU8Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
    {"Pcm16Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
    {"Pcm24Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
    {"Pcm32Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
    {"FloatStereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"DoubleMono", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
    {"ULawStereo", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2},
    {"ALawMono", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1},
    {"ImaAdpcmMono", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1},
    {"ImaAdpcmStereo", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2},
    {"MsAdpcmMono", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1},
    {"MsAdpcmStereo", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2},
    {"Gsm610Mono", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},
    {"G721Mono", SF_FORMAT_WAV | SF_FORMAT_G721_32, 1},
    {"ExtensiblePcmU8Stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, 2},
    {"ExtensiblePcm24Stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2},
    {"ExtensibleFloatStereo", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2},
    {"ExtensibleDoubleMono", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, 1},
    {"ExtensibleALawStereo", SF_FORMAT_WAVEX | SF_FORMAT_ALAW, 2},
    {"ExtensibleULawMono", SF_FORMAT_WAVEX | SF_FORMAT_ULAW, 1},
};

class WrittenFormatTest : public testing::TestWithParam<WrittenCase> {};

// Files as libsndfile writes them, the decoder the wave device plays with: each one is
// described, so no file the device can decode is refused by the report.
TEST_P(WrittenFormatTest, EveryEncodingTheDecoderWritesIsDescribed) {
    const WrittenCase& c = GetParam();
    Bytes wave = EncodedWave(c.format, c.channels, 22050, 4410);
    // A combination that libsndfile cannot write must stop here. An empty file would go on to fail
    // as an unreadable wave and hide the cause.
    ASSERT_FALSE(wave.empty()) << "libsndfile wrote nothing";
    Report report = ShowInfoOn(wave);
    // Only the code is checked, since the exact wording belongs to FormatTest. On failure the
    // printed report shows whether the name or the description was refused.
    EXPECT_EQ(report.code, WPERR_NONE) << report.output;
}

// The names appear in the test list, and the Extensible prefix keeps the cases with the extensible
// header apart from those with the same encoding under its own tag.
INSTANTIATE_TEST_SUITE_P(Decoder, WrittenFormatTest, testing::ValuesIn(kWrittenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After cbSize, which states 200, the chunk holds a single word. PCM has no extra fields, so the
// description must come from the base fields alone; a reader that trusted cbSize would run past
// the block or refuse a playable file.
TEST(ReportTest, PcmIsDescribedFromItsBaseWhateverItsChunkSize) {
    // A PCM chunk with stray bytes and a cbSize claiming more than the block holds.
    Report report =
        ShowInfoOn(WaveWith(FmtContents({1, 2, 44100, 16, 4, 0, Words({200, 7})}), 0, 4096));
    EXPECT_EQ(report.code, WPERR_NONE);
    // The same two lines as for the plain Pcm16 case, so the stray bytes leave no trace in the
    // report.
    EXPECT_EQ(FormatLines(report.output),
              "ACM format\t\t: PCM\nACM attributes\t\t: 44.100 kHz, 16 Bit, Stereo\n");
}

// The path goes to the string overload, so no file is written. Close is still called after the
// failed Open and must do no harm.
TEST(ReportTest, NothingIsPrintedAfterAFailedOpen) {
    TempDir dir;
    Report report = ShowInfoOn(dir.Path() + "/missing.wav");
    EXPECT_EQ(report.result, 0);
    // This code was set by Open; neither Close nor ShowInfo may replace it, or the caller would
    // lose the real cause.
    EXPECT_EQ(report.code, WPERR_FILEACCESS);
    // Not even the title appears, unlike a refused format, where the report has already begun.
    EXPECT_EQ(report.output, "");
    // The failure is told through the code alone, so ShowInfo adds no line of its own to stderr.
    EXPECT_EQ(report.errors, "");
}

}  // namespace
}  // namespace wavetest
