// Reading the header: which chunks are found, what is kept of them, and which files fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

namespace wavetest {
namespace {

const Format kStereo16{};  // 44.1 kHz, 2 channels, 16 bits: block alignment 4
// One block of 512 bytes holds 1017 frames, so 1024 data bytes go with a fact count of 2034.
const Format kImaAdpcm{0x0011, 1, 22050, 4, 512, 11100, Words({2, 1017})};
// The last argument is the tag that the extensible format stands for. A frame is 2 * 24 / 8 = 6
// bytes.
const Format kExtensiblePcm{0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 0x0001)};
const Format kExtensibleFloat{0xFFFE, 2, 48000, 32, 8, 0, ExtensibleExtra(32, 3, 0x0003)};
const Format kExtensibleImaAdpcm{0xFFFE, 1, 22050, 4, 512, 0, ExtensibleExtra(4, 4, 0x0011)};
const Format kFloatMono{0x0003, 1, 44100, 32};  // block alignment 4
const Format kALaw{0x0006, 1, 8000, 8};         // block alignment 1
const Format kMuLaw{0x0007, 1, 8000, 8};

Bytes Data(std::size_t size) {
    return Chunk("data", Bytes(size, 0x55));
}

// The two counts are compared only when `code` is WPERR_NONE, so rows for refused files leave them
// at 0.
struct HeaderCase {
    const char* name;
    Bytes file;
    std::int32_t code;
    std::uint32_t dataSize = 0;
    std::uint32_t sampleCount = 0;
};

// Each junk chunk takes 12 bytes: an 8-byte header, 3 of content and 1 of padding. With a count of
// 20000 that puts 240000 bytes before the data, and appending in place avoids rebuilding the
// growing buffer each time.
Bytes ManyChunksThenData(int count) {
    Bytes chunks = Fmt(kStereo16);
    const Bytes junk = Chunk("junk", Bytes(3, 1));
    for (int i = 0; i < count; ++i)
        chunks.insert(chunks.end(), junk.begin(), junk.end());
    return Riff("WAVE", Concat({chunks, Data(40)}));
}

// GoogleTest finds this by argument-dependent lookup and names the case in a failure message,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

// The columns after the code are the data size as the chunk states it and the frames that can be
// played. They part when a file is cut short: a chunk stating 4000 bytes but holding 1002, at 4
// bytes a frame, keeps 4000 as its size and gives 1002 / 4 = 250 frames. For float, A-law and
// mu-law the smaller of fact count and whole frames wins, so a fact of 1000 over 400 bytes of mono
// float gives 100. A format that is not PCM fails without a fact chunk.
const HeaderCase kHeaderCases[] = {
    {"PlainPcm", Wave({Fmt(kStereo16), Data(100)}), WPERR_NONE, 100, 25},
    {"PcmRemainderDropped", Wave({Fmt(kStereo16), Data(102)}), WPERR_NONE, 102, 25},
    {"EmptyData", Wave({Fmt(kStereo16), Data(0)}), WPERR_NONE, 0, 0},
    {"ChunksBetweenFmtAndData", Wave({Fmt(kStereo16), Chunk("LIST", Bytes(9, 0)), Data(8)}),
     WPERR_NONE, 8, 2},
    {"OddChunkPaddedBeforeFmt", Wave({Chunk("odd ", Bytes(3, 0)), Fmt(kStereo16), Data(8)}),
     WPERR_NONE, 8, 2},
    {"JunkBeforeRiffForm", Concat({Chunk("JUNK", Bytes(6, 0)), Wave({Fmt(kStereo16), Data(8)})}),
     WPERR_NONE, 8, 2},
    {"StreamedFormSize", RiffClaiming("WAVE", 0xFFFFFFFF, Concat({Fmt(kStereo16), Data(8)})),
     WPERR_NONE, 8, 2},
    // What the file holds is counted, not what its headers claim.
    {"DataClaimsMoreThanFile", Wave({Fmt(kStereo16), ChunkClaiming("data", 0xFFFFFFFF, Bytes(8))}),
     WPERR_NONE, 0xFFFFFFFF, 2},
    {"StreamedSizes",
     RiffClaiming("WAVE", 0xFFFFFFFF,
                  Concat({Fmt(kStereo16), ChunkClaiming("data", 0xFFFFFFFF, Bytes(40))})),
     WPERR_NONE, 0xFFFFFFFF, 10},
    {"DataCutShortInsideAFrame", Wave({Fmt(kStereo16), ChunkClaiming("data", 4000, Bytes(1002))}),
     WPERR_NONE, 4000, 250},
    {"DataHeaderAtTheEndOfTheFile", Wave({Fmt(kStereo16), ChunkClaiming("data", 400, {})}),
     WPERR_NONE, 400, 0},
    {"ExtensiblePcmCutShort", Wave({Fmt(kExtensiblePcm), ChunkClaiming("data", 600, Bytes(64))}),
     WPERR_NONE, 600, 10},
    // Leaving an odd format chunk steps over its pad byte; past the bytes that cbSize can
    // count, nothing more is kept.
    {"OddFmtChunkPadded",
     Wave({Chunk("fmt ", Concat({FmtContents(kStereo16), Bytes(1)})), Data(8)}), WPERR_NONE, 8, 2},
    {"FmtPastWhatCbSizeDescribes",
     Wave({Chunk("fmt ", Concat({LongestFmtContents(kStereo16), Bytes(9)})), Data(8)}), WPERR_NONE,
     8, 2},
    {"PcmFactIgnored", Wave({Fmt(kStereo16), Fact(7), Data(8)}), WPERR_NONE, 8, 2},
    {"ManyChunksBeforeData", ManyChunksThenData(20000), WPERR_NONE, 40, 10},
    {"ExtensiblePcmNeedsNoFact", Wave({Fmt(kExtensiblePcm), Data(60)}), WPERR_NONE, 60, 10},
    {"CompressedFactAfterData", Wave({Fmt(kImaAdpcm), Data(1024), Fact(2034)}), WPERR_NONE, 1024,
     2034},
    {"CompressedFactBeforeFmt", Wave({Fact(99), Fmt(kImaAdpcm), Data(512)}), WPERR_NONE, 512, 99},
    // A compressed block holds what its bytes encode: the fact count stands past the data.
    {"CompressedFactPastTheData", Wave({Fmt(kImaAdpcm), Fact(100000), Data(512)}), WPERR_NONE, 512,
     100000},
    {"ExtensibleCompressedFactStands", Wave({Fmt(kExtensibleImaAdpcm), Fact(100000), Data(512)}),
     WPERR_NONE, 512, 100000},
    // Fixed-size frames: the fact count, but never past the whole frames the file holds.
    {"FloatFactShorterThanData", Wave({Fmt(kFloatMono), Fact(10), Data(400)}), WPERR_NONE, 400, 10},
    {"FloatFactLongerThanData", Wave({Fmt(kFloatMono), Fact(1000), Data(400)}), WPERR_NONE, 400,
     100},
    {"ExtensibleFloatFactLongerThanData", Wave({Fmt(kExtensibleFloat), Fact(1000), Data(64)}),
     WPERR_NONE, 64, 8},
    {"ALawCutShort", Wave({Fmt(kALaw), Fact(4000), ChunkClaiming("data", 4000, Bytes(1500))}),
     WPERR_NONE, 4000, 1500},
    {"MuLawFactLongerThanData", Wave({Fmt(kMuLaw), Data(300), Fact(500)}), WPERR_NONE, 300, 300},

    {"EmptyFile", {}, WPERR_BADFORMAT},
    {"NotRiff", Concat({Bytes{'R', 'I', 'F', 'X'}, Le32(4), Bytes{'W', 'A', 'V', 'E'}}),
     WPERR_BADFORMAT},
    {"OtherFormType", Riff("AVI ", Concat({Fmt(kStereo16), Data(8)})), WPERR_BADFORMAT},
    // The form type is matched as the file spells it.
    {"FormTypeInLowerCase", Riff("wave", Concat({Fmt(kStereo16), Data(8)})), WPERR_BADFORMAT},
    {"NoFmt", Wave({Data(8)}), WPERR_BADFORMAT},
    {"NoData", Wave({Fmt(kStereo16)}), WPERR_BADFORMAT},
    {"DataBeforeFmt", Wave({Data(8), Fmt(kStereo16)}), WPERR_BADFORMAT},
    {"DataOutsideForm", Concat({Riff("WAVE", Fmt(kStereo16)), Data(8)}), WPERR_BADFORMAT},
    {"HugeChunkNeverWrapsBack",
     Wave({Fmt(kStereo16), ChunkClaiming("big ", 0xFFFFFFFF, Bytes(4)), Data(8)}), WPERR_BADFORMAT},
    {"UnpaddedOddChunkHidesData", Wave({Fmt(kStereo16), Chunk("odd ", Bytes(3), false), Data(8)}),
     WPERR_BADFORMAT},
    {"PcmBlockLargerThanData",
     Wave({Chunk("fmt ", FmtContents({1, 2, 44100, 16, 0xFFFF, 0, {}})), Data(8)}), WPERR_NONE, 8,
     0},
    {"CompressedWithoutFact", Wave({Fmt(kImaAdpcm), Data(512)}), WPERR_BADFORMAT},
    {"ExtensibleFloatWithoutFact", Wave({Fmt(kExtensibleFloat), Data(64)}), WPERR_BADFORMAT},
    {"FactCountUnknown", Wave({Fmt(kImaAdpcm), Fact(0xFFFFFFFF), Data(512)}), WPERR_BADFORMAT},
    {"FactShorterThanCount", Wave({Fmt(kImaAdpcm), Chunk("fact", Bytes(2, 9)), Data(512)}),
     WPERR_BADFORMAT},
    {"FactCutOffByEndOfFile",
     Concat({Wave({Fmt(kImaAdpcm), Data(512)}), ChunkClaiming("fact", 4, Bytes(2, 9))}),
     WPERR_BADFORMAT},
    {"FmtCutOffByEndOfFile", Riff("WAVE", ChunkClaiming("fmt ", 16, Bytes(10))), WPERR_READ},
    // Past what is kept, the chunk is still read through to the size it states.
    {"FmtPastWhatIsKeptCutOffByEndOfFile",
     Riff("WAVE", ChunkClaiming("fmt ", 65554, LongestFmtContents(kStereo16))), WPERR_READ},
    {"FmtClaimingFourGigabytesCutOffInsideData",
     Riff("WAVE",
          ChunkClaiming("fmt ", 0xFFFFFFFF, Concat({LongestFmtContents(kStereo16), Data(100000)}))),
     WPERR_READ},
};

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ReadsCodeAndFields) {
    // The path is kept and the file counts as opened even when its header is refused, so FileName
    // and Close are checked for every row. The sizes are read after Close on purpose: they have to
    // outlast the open file.
    const HeaderCase& c = GetParam();
    TempDir dir;
    std::string path = dir.Write("case.wav", c.file);
    WavePlayer player;
    EXPECT_EQ(player.Open(path.c_str()), c.code == WPERR_NONE ? 1 : 0);
    EXPECT_EQ(player.ErrorCode(), c.code);
    EXPECT_STREQ(player.FileName(), path.c_str());
    EXPECT_EQ(player.Close(), 1);
    if (c.code != WPERR_NONE) return;
    EXPECT_EQ(player.DataSize(), c.dataSize);
    EXPECT_EQ(player.SampleCount(), c.sampleCount);
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, HeaderTest, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame count found by dividing by the alignment has no answer at zero, so Open has to refuse
// such a file. The fact chunk is included so that the float case cannot fail merely for lacking
// one.
TEST(HeaderTest, FramesOfZeroBytesAreBadFormat) {
    for (const Format& format : {kStereo16, kFloatMono}) {
        SCOPED_TRACE(format.tag);
        Format zeroAlign = format;
        zeroAlign.blockAlign = 0;
        Bytes fmt = FmtContents(zeroAlign);
        fmt[12] = fmt[13] = 0;  // the builder fills in a zero alignment; the file must say 0
        TempDir dir;
        std::string path = dir.Write("case.wav", Wave({Chunk("fmt ", fmt), Fact(2), Data(8)}));
        WavePlayer player;
        EXPECT_EQ(player.Open(path.c_str()), 0);
        EXPECT_EQ(player.ErrorCode(), WPERR_BADFORMAT);
    }
}

// Sets the bytes written to the file against the block kept in memory. The two lengths differ at
// both ends: a short chunk is filled up to 18 bytes, and a very long one is cut.
struct FormatBlockCase {
    const char* name;
    std::size_t extraBytes;  // after the 16-byte base, cbSize included
    std::uint32_t blockSize;
    std::uint16_t cbSize;
};

void PrintTo(const FormatBlockCase& c, std::ostream* out) {
    *out << c.name;
}

// The kept size is 16 + extraBytes, held between 18 and 18 + 65535 = 65553. With no extra bytes,
// 16 become 18 with a cbSize of 0; with 34, all 50 are kept; the last row writes 65653 bytes and
// loses the final 100.
const FormatBlockCase kFormatBlockCases[] = {
    {"NoCbSize", 0, 18, 0},
    {"CbSizeZeroAndNothingAfter", 2, 18, 0},
    {"CbSizeAndTheBytesItCounts", 34, 50, 32},
    {"MoreThanCbSizeCanCount", 2 + 0xFFFF + 100, 18 + 0xFFFF, 0xFFFF},
};

class FormatBlockHeaderTest : public testing::TestWithParam<FormatBlockCase> {};

TEST_P(FormatBlockHeaderTest, IsAtLeastEighteenBytesAndHoldsTheWholeChunk) {
    const FormatBlockCase& c = GetParam();
    Format format = kImaAdpcm;
    // The first two extra bytes are cbSize itself, and the rest is filler. A row with 0 writes no
    // cbSize at all, and testing for it first keeps `extraBytes - 2` from wrapping round to a huge
    // length.
    format.extra = c.extraBytes ? Concat({Le16(c.cbSize), Bytes(c.extraBytes - 2, 0xAB)}) : Bytes{};
    TempDir dir;
    std::string path = dir.Write("case.wav", Wave({Fmt(format), Fact(5), Data(512)}));
    WavePlayer player;
    // An assertion, not an expectation, because the format pointer is dereferenced below.
    ASSERT_EQ(player.Open(path.c_str()), 1);
    EXPECT_EQ(player.FormatSize(), c.blockSize);
    EXPECT_EQ(player.Format()->cbSize, c.cbSize);
    EXPECT_EQ(player.Format()->nSamplesPerSec, 22050u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FormatBlockHeaderTest, testing::ValuesIn(kFormatBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderTest, FileThatCannotBeOpenedIsFileAccessError) {
    TempDir dir;
    // The directory is here because a plain read-only open of one can succeed on Linux, so failing
    // on a missing name alone would not cover it.
    const std::string paths[] = {dir.Path() + "/missing.wav", dir.Path()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        WavePlayer player;
        EXPECT_EQ(player.Open(path.c_str()), 0);
        EXPECT_EQ(player.ErrorCode(), WPERR_FILEACCESS);
        EXPECT_STREQ(player.FileName(), path.c_str());
        // Close gives 0 here since no file was ever opened, unlike a file with a bad header, where
        // it gives 1.
        EXPECT_EQ(player.Close(), 0);
    }
}

TEST(ErrorReportTest, EveryCodeHasItsMessage) {
    const char* const expected[] = {"no error",
                                    "file access error",
                                    "bad wave format",
                                    "not enough memory",
                                    "input read error",
                                    "no acm driver able to play this format",
                                    "no acm driver able to play these attributes",
                                    "mci device error"};
    // Checked with an assertion because the loop indexes both arrays by the same code. The
    // position in the table is the code, so a message inserted in the middle would shift all those
    // after it.
    ASSERT_EQ(std::size(errorMessages), std::size(expected));
    for (std::size_t code = 0; code < std::size(expected); ++code) {
        EXPECT_STREQ(errorMessages[code], expected[code]) << "code " << code;
    }
}

// A player brought to each code by what it was given, and what ShowError then prints. Only
// running out of memory gives code 3. A header that cannot be read says nothing on stderr;
// the later failures say why there in one line.
struct ErrorCodeCase {
    const char* name;
    // Receives the test's own directory, so the files a case writes are still there when the test
    // goes on to check the player.
    std::function<void(WavePlayer&, const TempDir&)> run;
    std::int32_t code;
    const char* text;
    bool saysWhy;
};

void PrintTo(const ErrorCodeCase& c, std::ostream* out) {
    *out << c.name;
}

// Open's result is dropped, as the cases are judged by the error code that remains in the player.
void OpenWritten(WavePlayer& player, const TempDir& dir, const Bytes& file) {
    player.Open(dir.Write("case.wav", file).c_str());
}

// The rows differ in how far they must go: header faults appear in Open, formats that cannot be
// played only in ShowInfo, and the device's failure only in Play. Calling less than a row does
// would leave the player at an earlier code.
const ErrorCodeCase kErrorCodeCases[] = {
    {"Played", [](WavePlayer& p, const TempDir& d) { OpenWritten(p, d, PcmWave(kStereo16, 4)); },
     WPERR_NONE, "no error", false},
    {"MissingFile", [](WavePlayer& p, const TempDir& d) { p.Open((d.Path() + "/x.wav").c_str()); },
     WPERR_FILEACCESS, "file access error", false},
    {"Directory", [](WavePlayer& p, const TempDir& d) { p.Open(d.Path().c_str()); },
     WPERR_FILEACCESS, "file access error", false},
    {"TextFile",
     [](WavePlayer& p, const TempDir& d) { p.Open(d.Write("t.wav", std::string("text")).c_str()); },
     WPERR_BADFORMAT, "bad wave format", false},
    {"FmtCutShort",
     [](WavePlayer& p, const TempDir& d) {
         // The chunk states 16 bytes and the file ends after 10 of them, which counts as a failed
         // read and not as a bad format.
         OpenWritten(p, d, Riff("WAVE", ChunkClaiming("fmt ", 16, Bytes(10))));
     },
     WPERR_READ, "input read error", false},
    {"UnknownTag",
     [](WavePlayer& p, const TempDir& d) {
         // The fact chunk gets this unknown tag past the header checks; without it Open would
         // already fail with WPERR_BADFORMAT.
         OpenWritten(p, d, Wave({Fmt({0x1234, 1, 8000, 8}), Fact(4), Data(4)}));
         p.ShowInfo();
     },
     WPERR_ACMFORMAT, "no acm driver able to play this format", true},
    {"NoChannels",
     [](WavePlayer& p, const TempDir& d) {
         // The alignment of 1 is written out because frames of zero bytes are refused in Open,
         // which would hide the fault in the channel count that this row is after.
         OpenWritten(p, d, Wave({Fmt({1, 0, 8000, 8, 1}), Data(4)}));
         p.ShowInfo();
     },
     WPERR_ACMATTRIBUTES, "no acm driver able to play these attributes", true},
    // The device opens the file by name, after the header was read and the file was closed.
    {"FileGoneBeforePlay",
     [](WavePlayer& p, const TempDir& d) {
         OpenWritten(p, d, PcmWave(kStereo16, 4));
         p.ShowInfo();
         p.Close();
         // Removed only once the header has been read, so the loss surfaces in Play as a device
         // error and not in Open as a file access error.
         std::remove(p.FileName());
         p.Play();
     },
     WPERR_MCI, "mci device error", true},
};

class ErrorCodeTest : public testing::TestWithParam<ErrorCodeCase> {};

TEST_P(ErrorCodeTest, ShowErrorPrintsTheCodesText) {
    const ErrorCodeCase& c = GetParam();
    TempDir dir;
    WavePlayer player;
    // GoogleTest allows one capture per stream at a time, so both captures are ended before
    // ShowError's output is caught in a new one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.run(player, dir);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Whatever the run printed, such as the report from ShowInfo, is thrown away so that the final
    // comparison sees ShowError's line alone.
    testing::internal::GetCapturedStdout();
    // Comes after both streams are released: a failed assertion returns at once and would
    // otherwise leave them captured for later tests.
    ASSERT_EQ(player.ErrorCode(), c.code);
    // Works in both directions: a row with saysWhy needs some text on stderr, and one without it
    // needs none.
    EXPECT_EQ(errors.empty(), !c.saysWhy) << errors;
    testing::internal::CaptureStdout();
    EXPECT_EQ(player.ShowError(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.text) + "\n");
    player.Close();
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorCodeTest, testing::ValuesIn(kErrorCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
