// What ShowInfo asks of the format naming: the records it fills and the size of the block it
// hands over, and what it says when a call refuses, seen through a stand-in for the naming
// calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/expected_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_player.h"

namespace {

// What the stand-in was asked, and what it answers: 0 unless told, and with a refusal the
// text it leaves in place of a name, if any.
struct Requests {
    ACMFORMATTAGDETAILSA tag;
    // The copy's pwfx still points into the caller's memory, which may be gone once ShowInfo
    // returns, so the tests read the format from block instead.
    ACMFORMATDETAILSA details;
    // The first bytes of the format block. Every cbwfx expected below is at most 20, so 64 bytes
    // hold a whole block.
    unsigned char block[64];
    MMRESULT tagResult;
    MMRESULT detailsResult;
    // Used only when tagResult is nonzero; null leaves szFormatTag as the caller passed it.
    const char* refusalText;
} requests;

}  // namespace

// Defined at global scope with the signature of the real call, so that the player's own calls link
// to it. The request is saved first, since the name is then written into the same record.
MMRESULT acmFormatTagDetailsA(HACMDRIVER, ACMFORMATTAGDETAILSA* paftd, DWORD) {
    requests.tag = *paftd;
    if (requests.tagResult == 0) {
        std::strcpy(paftd->szFormatTag, "Tag");
    } else if (requests.refusalText != nullptr) {
        std::strcpy(paftd->szFormatTag, requests.refusalText);
    }
    return requests.tagResult;
}

MMRESULT acmFormatDetailsA(HACMDRIVER, ACMFORMATDETAILSA* pafd, DWORD) {
    requests.details = *pafd;
    // Reads cbwfx bytes from the caller's block, cut to the room here, so a wrong, larger size
    // cannot overrun the copy.
    std::memcpy(requests.block, pafd->pwfx,
                std::min<std::size_t>(pafd->cbwfx, sizeof requests.block));
    // Written even when the call refuses. The refusal cases expect no attributes line, which shows
    // that ShowInfo goes by the result and not by the text.
    std::strcpy(pafd->szFormat, "Attributes");
    return requests.detailsResult;
}

namespace wavetest {
namespace {

struct RequestCase {
    const char* name;
    Bytes fmtContents;
    // The size expected in the request: 16 for PCM, whatever follows its base fields, otherwise 18
    // plus the extra bytes that the chunk really holds.
    DWORD cbwfx;
};

// CompressedWithCbSize states 2 extra bytes and holds them, so 18 + 2 = 20. CbSizeBeyondTheBlock
// states 100 but holds one word after cbSize, so the size is again 20 and not 118.
// CompressedShortChunk has no cbSize field, yet is handed over with 18.
const RequestCase kRequestCases[] = {
    {"PcmPlain", FmtContents({1, 2, 44100, 16}), 16},
    {"PcmWithExtraBytes", FmtContents({1, 2, 44100, 16, 4, 0, Concat({Le16(22), Bytes(22, 1)})}),
     16},
    {"CompressedWithCbSize", FmtContents({0x11, 1, 22050, 4, 512, 0, Words({2, 1017})}), 20},
    {"CompressedShortChunk", FmtContents({0x55, 1, 22050, 0, 1, 0, {}}), 18},
    {"CbSizeBeyondTheBlock", FmtContents({0x11, 1, 22050, 4, 512, 0, Words({100, 1})}), 20},
};

// The fact chunk counts 9 frames and the data chunk holds 8 bytes; the durations in the refusal
// cases follow from these two.
std::string WaveWithFact(const TempDir& dir, const Bytes& fmtContents) {
    return dir.Write("case.wav",
                     Riff("WAVE", Concat({Chunk("fmt ", fmtContents), Chunk("fact", Le32(9)),
                                          Chunk("data", Bytes(8))})));
}

// What ShowInfo returned and printed, on a file whose header was read and closed.
struct Shown {
    int result;
    std::string out;
    std::string err;
    std::int32_t code;
};

// The file is closed before the report, so ShowInfo has to work from what Open kept. Capturing
// starts after Close, which leaves only ShowInfo's own output in the result.
Shown ShowInfoOf(const std::string& path) {
    WavePlayer player;
    EXPECT_EQ(player.Open(path.c_str()), 1);
    player.Close();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = player.ShowInfo();
    std::string err = testing::internal::GetCapturedStderr();
    // A braced list is evaluated from left to right, and each GetCaptured call ends its capture.
    return {result, testing::internal::GetCapturedStdout(), err, player.ErrorCode()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case is shown as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ReportRequestTest, HandsTheFormatBlockWithItsDescribedSize) {
    const RequestCase& c = GetParam();
    // The record is shared by every test in the program, so it is cleared first. Zero also makes
    // both calls succeed and leaves no refusal text.
    requests = {};
    TempDir dir;
    Shown shown = ShowInfoOf(WaveWithFact(dir, c.fmtContents));
    EXPECT_EQ(shown.result, 1);
    EXPECT_EQ(shown.err, "");
    EXPECT_NE(shown.out.find("ACM format\t\t: Tag\nACM attributes\t\t: Attributes\n"),
              std::string::npos);

    WORD tag = Le16At(c.fmtContents, 0);
    EXPECT_EQ(requests.tag.cbStruct, sizeof(ACMFORMATTAGDETAILSA));
    EXPECT_EQ(requests.tag.dwFormatTag, tag);
    EXPECT_EQ(requests.details.cbStruct, sizeof(ACMFORMATDETAILSA));
    EXPECT_EQ(requests.details.dwFormatTag, tag);
    EXPECT_EQ(requests.details.cbwfx, c.cbwfx);
    // The short chunk holds fewer bytes than the 18 handed over; comparing all 18 would read past
    // the end of its contents.
    std::size_t compared = std::min<std::size_t>(c.cbwfx, c.fmtContents.size());
    EXPECT_EQ(std::memcmp(requests.block, c.fmtContents.data(), compared), 0);
}

// GoogleTest needs each name to be unique and made of letters and digits, so the name field of a
// new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Blocks, ReportRequestTest, testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    Bytes fmtContents;
    MMRESULT tagResult;
    MMRESULT detailsResult;
    // Depends on which call refused, not on its result: 512 and 11 from the details call both end
    // in WPERR_ACMATTRIBUTES.
    std::int32_t code;
    const char* report;  // on stdout, after the title
    const char* reason;
    const char* refusalText = nullptr;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

// For the two compressed tags the fact count gives the time: 9 / 8000 = 0.001125 s, printed as
// 0.001. The PCM case goes by its data instead: 8 bytes at block align 6 hold one whole frame, 1 /
// 8000 s, printed as 0.000. A refused name leaves no format line at all, while a refused
// description leaves the name already printed.
const RefusalCase kRefusalCases[] = {
    {"NoName", FmtContents({0x1234, 1, 8000, 8, 1, 0, Le16(0)}), 512, 0, WPERR_ACMFORMAT,
     "duration\t\t: 0h 0min 0s (0.001 s)\n", "no driver can name format tag 0x1234"},
    {"NoNameButWhatWouldName", FmtContents({0x028F, 1, 16000, 4, 1, 0, Le16(0)}), 512, 0,
     WPERR_ACMFORMAT, "duration\t\t: 0h 0min 0s (0.001 s)\n",
     "no driver can name format tag 0x028F: install a-package to play it",
     "install a-package to play it"},
    {"NoDescription", FmtContents({0x0001, 2, 8000, 16, 6}), 0, 512, WPERR_ACMATTRIBUTES,
     "duration\t\t: 0h 0min 0s (0.000 s)\nACM format\t\t: Tag\n",
     "no driver can describe format tag 0x0001 (Tag): 8000 Hz, 16 bits, channels 2, block "
     "align 6"},
    {"NoDescriptionOfAnExtensibleBlock",
     FmtContents({0xFFFE, 6, 192000, 24, 18, 0, ExtensibleExtra(20, 0x3F, 0x0001)}), 0, 11,
     WPERR_ACMATTRIBUTES, "duration\t\t: 0h 0min 0s (0.000 s)\nACM format\t\t: Tag\n",
     "no driver can describe format tag 0xFFFE (Tag): 192000 Hz, 24 bits, channels 6, block "
     "align 18"},
};

class ReportRefusalTest : public testing::TestWithParam<RefusalCase> {};

// A refused name or description ends the report where it stands and names, on stderr, the
// tag and what was refused.
TEST_P(ReportRefusalTest, IsExplainedOnStderrOnly) {
    const RefusalCase& c = GetParam();
    requests = {};
    // The answers are set after the clearing, which would wipe them, and before ShowInfoOf, which
    // makes the calls.
    requests.tagResult = c.tagResult;
    requests.detailsResult = c.detailsResult;
    requests.refusalText = c.refusalText;
    TempDir dir;
    std::string path = WaveWithFact(dir, c.fmtContents);
    // The path is kept in a variable because the line on stderr names the file.
    Shown shown = ShowInfoOf(path);
    EXPECT_EQ(shown.result, 0);
    EXPECT_EQ(shown.err, ReasonLine(path, c.reason));
    EXPECT_EQ(shown.out, InformationBlockOf(c.report));
    EXPECT_EQ(shown.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReportRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
