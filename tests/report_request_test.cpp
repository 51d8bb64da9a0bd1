// What ShowInfo asks of the format naming: the records it fills and the size of the block it
// hands over, seen through a stand-in for the naming calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

namespace {

struct Requests {
    ACMFORMATTAGDETAILSA tag;
    ACMFORMATDETAILSA details;
    unsigned char block[64];
} requests;

}  // namespace

MMRESULT acmFormatTagDetailsA(HACMDRIVER, ACMFORMATTAGDETAILSA* paftd, DWORD) {
    requests.tag = *paftd;
    std::strcpy(paftd->szFormatTag, "Tag");
    return 0;
}

MMRESULT acmFormatDetailsA(HACMDRIVER, ACMFORMATDETAILSA* pafd, DWORD) {
    requests.details = *pafd;
    std::memcpy(requests.block, pafd->pwfx,
                std::min<std::size_t>(pafd->cbwfx, sizeof requests.block));
    std::strcpy(pafd->szFormat, "Attributes");
    return 0;
}

namespace wavetest {
namespace {

struct RequestCase {
    const char* name;
    Bytes fmtContents;
    DWORD cbwfx;
};

const RequestCase kRequestCases[] = {
    {"PcmPlain", FmtContents({1, 2, 44100, 16}), 16},
    {"PcmWithExtraBytes", FmtContents({1, 2, 44100, 16, 4, 0, Concat({Le16(22), Bytes(22, 1)})}),
     16},
    {"CompressedWithCbSize",
     FmtContents({0x11, 1, 22050, 4, 512, 0, Concat({Le16(2), Le16(1017)})}), 20},
    {"CompressedShortChunk", FmtContents({0x55, 1, 22050, 0, 1, 0, {}}), 18},
    {"CbSizeBeyondTheBlock", FmtContents({0x11, 1, 22050, 4, 512, 0, Concat({Le16(100), Le16(1)})}),
     20},
};

TEST(ReportRequestTest, HandsTheFormatBlockWithItsDescribedSize) {
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.Write(
            "case.wav", Riff("WAVE", Concat({Chunk("fmt ", c.fmtContents), Chunk("fact", Le32(9)),
                                             Chunk("data", Bytes(8))})));
        WavePlayer player;
        ASSERT_EQ(player.Open(path.c_str()), 1);
        player.Close();
        testing::internal::CaptureStdout();
        EXPECT_EQ(player.ShowInfo(), 1);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("ACM format\t\t: Tag\nACM attributes\t\t: Attributes\n"),
                  std::string::npos);

        WORD tag = static_cast<WORD>(c.fmtContents[0] | c.fmtContents[1] << 8);
        EXPECT_EQ(requests.tag.cbStruct, sizeof(ACMFORMATTAGDETAILSA));
        EXPECT_EQ(requests.tag.dwFormatTag, tag);
        EXPECT_EQ(requests.details.cbStruct, sizeof(ACMFORMATDETAILSA));
        EXPECT_EQ(requests.details.dwFormatTag, tag);
        EXPECT_EQ(requests.details.cbwfx, c.cbwfx);
        std::size_t compared = std::min<std::size_t>(c.cbwfx, c.fmtContents.size());
        EXPECT_EQ(std::memcmp(requests.block, c.fmtContents.data(), compared), 0);
    }
}

}  // namespace
}  // namespace wavetest
