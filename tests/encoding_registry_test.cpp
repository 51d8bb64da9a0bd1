// The registry of encodings against the real lists it stands for: every row's source decodes
// its tag, every tag that a source decodes has its row, and each tag has its own name.
#include "encoding_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "decoder_module_loader.h"
#include "format_table.h"
#include "riff_audio_tags.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_decoder.h"

namespace wavetest {
namespace {

using Kind = FrameSourceKind;

// Asks the row's own module whether it decodes the row's tag and codec. Raw frames need no module,
// so they count as decoded at once; a module that does not load counts as not decoding, so the
// caller's expectation fails instead of being skipped.
bool SourceDecodes(const Encoding& row) {
    if (row.source == Kind::RawFrames) return true;
    const WaveplayerDecoder* module = LoadDecoderModule(row.source);
    if (module == nullptr) return false;
    // Value-initialised, so whatever is not set below reaches the module as zero or null.
    WaveplayerEncoding encoding{};
    encoding.tag = row.tag;
    encoding.codec = row.codec;
    return module->decodes(&encoding) != 0;
}

bool Refused(std::uint16_t tag) {
    const std::vector<RefusedTag>& refused = RefusedTags();
    return std::any_of(refused.begin(), refused.end(),
                       [tag](const RefusedTag& r) { return r.tag == tag; });
}

TEST(EncodingRegistryTest, EveryRowsSourceDecodesItsTag) {
    for (const Encoding& row : Encodings()) {
        EXPECT_TRUE(SourceDecodes(row)) << std::hex << row.tag << " " << row.name;
        // Checks both directions: a codec module row must name its codec, and a row of another
        // source must leave it null.
        EXPECT_EQ(row.source == Kind::CodecModule, row.codec != nullptr) << std::hex << row.tag;
        // The registry and the refused list must not overlap, or one tag would be both playable
        // and refused.
        EXPECT_FALSE(Refused(row.tag)) << std::hex << row.tag;
    }
    for (const NamedSubFormat& named : NamedSubFormats()) {
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(named.encoding, nullptr);
        EXPECT_TRUE(SourceDecodes(*named.encoding)) << named.encoding->name;
    }
}

// libsndfile's and libmpg123's modules answer for every tag; the codecs module decodes the
// codec that libavformat's wave table gives each of its tags.
TEST(EncodingRegistryTest, EveryTagThatASourceDecodesHasItsRow) {
    // These two modules are asked by tag alone: the codec stays null throughout the loop.
    for (Kind source : {Kind::Sndfile, Kind::Mpeg}) {
        const WaveplayerDecoder* module = LoadDecoderModule(source);
        ASSERT_NE(module, nullptr);
        // The counter is wider than a tag on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
        // the loop would never end.
        for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag) {
            WaveplayerEncoding encoding{};
            encoding.tag = static_cast<std::uint16_t>(tag);
            if (module->decodes(&encoding) == 0) continue;
            const Encoding* row = FindEncoding(tag);
            ASSERT_NE(row, nullptr) << std::hex << tag;
            // Since a row has one source, this also fails if both modules claim the same tag.
            EXPECT_EQ(row->source, source) << std::hex << tag;
        }
    }
    // Comes after the loop above, so the other two modules are checked even where this one is
    // absent and the rest is skipped.
    const WaveplayerDecoder* codecs = LoadDecoderModule(Kind::CodecModule);
    if (codecs == nullptr) GTEST_SKIP() << "the codecs module is not built";
    for (const RiffAudioTag& mapped : kRiffAudioTags) {
        WaveplayerEncoding encoding{};
        encoding.tag = mapped.tag;
        encoding.codec = mapped.codec;
        if (codecs->decodes(&encoding) == 0) continue;
        // A deliberate refusal is as good as a row here; only a tag that is in neither list fails.
        // The row's source is not compared, so a tag that another source plays passes too.
        EXPECT_TRUE(FindEncoding(mapped.tag) != nullptr || Refused(mapped.tag))
            << std::hex << mapped.tag << " " << mapped.codec;
    }
}

struct NameCase {
    std::uint16_t tag;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; failures then show the tag in hex.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << std::hex << c.tag;
}

const NameCase kNames[] = {
    {0x0001, "PCM"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT u-Law"},
    {0x0050, "MPEG Layer-1/2"},
    {0x0055, "MPEG Layer-3"},
    {0x0057, "AMR-NB"},
    {0x0058, "AMR-WB"},
    {0x0065, "G.722"},
    {0x0083, "G.729"},
    {0x1602, "AAC (LATM)"},
    {0x2000, "AC-3"},
    {0x2001, "DTS"},
    {0xFFFE, "Extensible"},
    // The long tail, by its decoders' own names.
    {0x0135, "Sipro ACELP.KELVIN"},
    {0x0165, "Xbox Media Audio 1"},
    {0x0166, "Xbox Media Audio 2"},
    {0x0215, "Ulead DV Audio"},
    {0x0216, "Ulead DV Audio"},
    {0x028E, "MSN Siren"},
    {0x0402, "IAC (Indeo Audio Coder)"},
    {0x0500, "On2 Audio for Video Codec"},
    {0x0501, "On2 Audio for Video Codec"},
    {0x5346, "ADPCM Shockwave Flash"},
    {0x566F, "Vorbis"},
    {0x594A, "DPCM Xan"},
    {0x6C75, "PCM mu-law / G.711 mu-law"},
};

class EncodingNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EncodingNameTest, EachTagHasItsOwnName) {
    const NameCase& c = GetParam();
    // Names up to 0x00FF, and 0xFFFE, are expected even without the codecs module; the others need
    // it. So 0x0083 is checked on every build, while 0x1602 is skipped where the module is
    // missing.
    if (c.tag > 0x00FF && c.tag != 0xFFFE && LoadDecoderModule(Kind::CodecModule) == nullptr)
        GTEST_SKIP() << "the codecs module is not built";
    const char* name = FormatTagName(c.tag, InstalledDecoderModules());
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
}

// No name generator is given, so the cases are numbered by their place in the table and inserting
// a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Tags, EncodingNameTest, testing::ValuesIn(kNames));

// The refused list, the registry and the naming function must agree: a refused tag has neither a
// row nor a name.
TEST(EncodingRegistryTest, TagsRegisteredAsOtherEncodingsAreRefused) {
    for (std::uint16_t tag : {0x0038, 0x0061, 0x0062, 0x0069, 0x0075, 0x1500}) {
        EXPECT_TRUE(Refused(tag)) << std::hex << tag;
        EXPECT_EQ(FindEncoding(tag), nullptr) << std::hex << tag;
        EXPECT_EQ(FormatTagName(tag, InstalledDecoderModules()), nullptr) << std::hex << tag;
    }
}

// An extensible block of each sub-format: the base form with any tag of the registry, and the
// GUIDs of their own that libavformat maps.
struct SubFormatCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    SubFormatGuid guid;
    const char* encoding;  // null: refused
};

void PrintTo(const SubFormatCase& c, std::ostream* out) {
    *out << c.name;
}

// Puts the tag, low byte first, in front of the fixed tail of the base form: 0x566F gives 6F 56 00
// 00 and so on. The casts are needed because braces reject narrowing from int.
constexpr SubFormatGuid Base(std::uint16_t tag) {
    return {static_cast<unsigned char>(tag),
            static_cast<unsigned char>(tag >> 8),
            0,
            0,
            0x00,
            0x00,
            0x10,
            0x00,
            0x80,
            0x00,
            0x00,
            0xAA,
            0x00,
            0x38,
            0x9B,
            0x71};
}

// TagPastSixteenBits differs from Base(0x0001) only in its third byte, so its first field reads
// 0x00010001; a lookup that kept just the low 16 bits would take it for PCM.
const SubFormatCase kSubFormats[] = {
    {"Pcm", Base(0x0001), "PCM"},
    {"ALaw", Base(0x0006), "CCITT A-Law"},
    {"ImaAdpcm", Base(0x0011), "IMA ADPCM"},
    {"Ac3", Base(0x2000), "AC-3"},
    {"Flac", Base(0xF1AC), "FLAC"},
    {"LongTail", Base(0x566F), "Vorbis"},
    {"AmbisonicPcm",
     {0x01, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00},
     "PCM"},
    {"Eac3",
     {0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D, 0xFB, 0x42, 0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B,
      0xDD},
     "E-AC-3"},
    {"Dfpwm",
     {0x3A, 0xC1, 0xFA, 0x38, 0x81, 0x1D, 0x43, 0x61, 0xA4, 0x0D, 0xCE, 0x53, 0xCA, 0x60, 0x7C,
      0xD1},
     "DFPWM"},
    {"Ac3OwnGuid",
     {0x2C, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB,
      0xEA},
     "AC-3"},
    {"Refused", Base(0x0038), nullptr},
    {"Unknown", Base(0x1234), nullptr},
    {"ExtensibleInItself", Base(0xFFFE), nullptr},
    {"TagPastSixteenBits",
     {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
      0x71},
     nullptr},
};

class SubFormatTest : public testing::TestWithParam<SubFormatCase> {};

TEST_P(SubFormatTest, ResolvesAsLibavformatResolvesIt) {
    const SubFormatCase& c = GetParam();
    const Encoding* found = FindSubFormat(c.guid);
    if (c.encoding == nullptr) {
        // The extensible row itself also counts as refused, since it names no encoding that could
        // be played.
        EXPECT_TRUE(found == nullptr || found->rule == EncodingRule::Extensible);
        // Nothing below applies to a refused case, where found may be null.
        return;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, c.encoding);
}

INSTANTIATE_TEST_SUITE_P(Guids, SubFormatTest, testing::ValuesIn(kSubFormats),
                         [](const testing::TestParamInfo<SubFormatCase>& info) {
                             return std::string(info.param.name);
                         });

// A block whose cbSize runs past the format chunk: the codec's initial data that the format
// table hands on is what the chunk holds, and decoding reads no byte past it.
TEST(FormatTableTest, TheCodecsInitialDataStaysWithinTheChunk) {
    struct BlockCase {
        const char* name;
        Bytes chunk;
        std::size_t extraOffset;
        std::size_t extraSize;
    };
    // The last field starts with the two bytes of cbSize, so the codec's data is only 1, 2, 3, 4
    // and begins at offset 18.
    Bytes wma = FmtContents({0x0161, 2, 44100, 0, 2048, 16000, Bytes{10, 0, 1, 2, 3, 4}});
    wma[16] = 200;  // cbSize: 200 bytes, of which the chunk holds 4
    Bytes ac3 =
        FmtContents({0xFFFE, 6, 48000, 16, 3840, 56000, ExtensibleExtra(16, 0x60F, 0x2000)});
    ac3[16] = 60;  // the 22 extensible bytes, then 38 that are not there
    // Offsets count from the start of the chunk: 16 bytes of fixed fields and 2 of cbSize give 18,
    // and the 22 extensible bytes bring that to 40, where the second chunk ends, leaving 0 bytes.
    const BlockCase cases[] = {{"Plain", wma, 18, 4}, {"Extensible", ac3, 40, 0}};
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the chunk's bytes, so that the sanitizer sees a read past them.
        std::vector<unsigned char> block(c.chunk.begin(), c.chunk.end());
        std::optional<PlayableFormat> format = ResolvePlayableFormat(block.data(), block.size());
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(format->extraOffset, c.extraOffset);
        EXPECT_EQ(format->extraSize, c.extraSize);
        TempDir dir;
        const std::string path = dir.Write(
            "case.wav", Riff("WAVE", Concat({Chunk("fmt ", c.chunk), Chunk("fact", Le32(4096)),
                                             Chunk("data", Bytes(8192, 0x5A))})));
        // Declared after dir, so the decoder is destroyed before the directory that holds its
        // file.
        std::unique_ptr<WaveDecoder> decoder;
        // The data is filler, so a decoder may turn the file down; the offset and size have been
        // checked by then.
        if (WaveDecoder::Open(path.c_str(), decoder).error != DecoderError::None) continue;
        // Read counts in frames, so the buffer needs one sample per channel for each of the 4096.
        std::vector<std::int16_t> frames(4096 * decoder->Format().channels);
        // The samples do not matter and are overwritten on each pass; reading to the end just
        // takes the decoder through the whole file.
        while (decoder->Read(SampleType::S16, frames.data(), 4096) != 0) {
        }
    }
}

}  // namespace
}  // namespace wavetest
