// Which source plays each format tag, and that a file maps a decoder library only when its
// tag needs one.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "decoder_module_loader.h"
#include "format_table.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_decoder.h"

namespace wavetest {
namespace {

struct RouteCase {
    std::uint16_t tag;
    std::optional<FrameSourceKind> source;  // nothing: no source plays it, and it has no name
};

void PrintTo(const RouteCase& c, std::ostream* out) {
    *out << std::hex << c.tag;
}

using Kind = FrameSourceKind;

const RouteCase kRoutes[] = {
    {0x0001, Kind::RawFrames},    // PCM
    {0x0003, Kind::RawFrames},    // IEEE float
    {0x0002, Kind::Sndfile},      // MS ADPCM, which libavcodec rounds otherwise
    {0x0006, Kind::RawFrames},    // A-law, expanded by a table as it is read
    {0x0007, Kind::RawFrames},    // u-law
    {0x0011, Kind::Sndfile},      // IMA ADPCM
    {0x0031, Kind::Sndfile},      // GSM 6.10
    {0x0040, Kind::Sndfile},      // G.721, which libavcodec takes for G.726 and decodes as noise
    {0x0050, Kind::Mpeg},         // MPEG layers 1 and 2
    {0x0055, Kind::Mpeg},         // MPEG Layer-3
    {0x0010, Kind::CodecModule},  // OKI ADPCM
    {0x0045, Kind::CodecModule},  // G.726
    {0x0042, Kind::CodecModule},  // G.723.1
    {0x028F, Kind::CodecModule},  // G.722
    {0x0161, Kind::CodecModule},  // WMA 2
    {0x2000, Kind::CodecModule},  // AC-3
    {0xF1AC, Kind::CodecModule},  // FLAC
    // Registered as other encodings than the decoders that libavformat maps them to.
    {0x0038, std::nullopt},  // NMS VBX ADPCM, not AMR
    {0x0061, std::nullopt},  // ESPCM, not Duck DK4
    {0x0062, std::nullopt},  // Voxware, not Duck DK3
    {0x0069, std::nullopt},  // Voxware byte-aligned, not IMA ADPCM
    {0x0075, std::nullopt},  // Voxware RT29
    {0x1234, std::nullopt},  // registered to nothing that plays here
};

class RoutingTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RoutingTest, EachTagHasItsSourceOrNone) {
    const RouteCase& c = GetParam();
    EXPECT_EQ(SourceForTag(c.tag), c.source);
    // The module lies where the program finds it from this build's folders, so every tag
    // that a source plays is named.
    EXPECT_EQ(FormatTagName(c.tag, InstalledDecoderModules()) != nullptr, c.source.has_value());
    EXPECT_EQ(MissingPackageFor(c.tag, InstalledDecoderModules()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Tags, RoutingTest, testing::ValuesIn(kRoutes));

bool Maps(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

TEST(RoutingTest, OnlyAFileOfTheLongTailMapsLibavcodec) {
    TempDir dir;
    std::unique_ptr<WaveDecoder> decoder;
    const std::string pcm = dir.Write("pcm.wav", PcmWave({1, 2, 44100, 16}, 100));
    ASSERT_EQ(WaveDecoder::Open(pcm.c_str(), decoder).error, DecoderError::None);
    EXPECT_FALSE(Maps("libavcodec"));
    // G.722 at 16 kHz: a byte per frame.
    const std::string g722 = dir.Write(
        "g722.wav",
        Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x028F, 1, 16000, 4, 1, 8000, {}})),
                             Chunk("fact", Le32(100)), Chunk("data", Bytes(100, 0x55))})));
    ASSERT_EQ(WaveDecoder::Open(g722.c_str(), decoder).error, DecoderError::None);
    EXPECT_TRUE(Maps("libavcodec"));
}

}  // namespace
}  // namespace wavetest
