// The header reading and the Linux device count the same frames in every file: what the
// report says a file holds is what the device plays, frame for frame.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <thread>

#include "support/encoded_wave.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"
#include "wave_device.h"
#include "wave_player.h"

namespace wavetest {
namespace {

// Builds small wave files, each paired with the frame count it must give, and takes every one
// along two paths. A WavePlayer opens the file and reports its count; a WaveDevice plays the same
// file into a recording on a fake clock. The player's count, the device's length and the frames
// recorded must all come to the expected number.
const Format kStereo16{};  // block alignment 4
// The fifth field, the block alignment, is 0 here, yet the cases rest on 4 bytes a frame: 400 data
// bytes are 100 frames.
const Format kFloatMono{0x0003, 1, 44100, 32, 0, 0, Le16(0)};
const Format kALaw{0x0006, 1, 8000, 8, 0, 0, Le16(0)};
const Format kMuLawStereo{0x0007, 2, 8000, 8, 0, 0, Le16(0)};
const Format kExtensiblePcm{0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 0x0001)};
const Format kExtensibleFloat{0xFFFE, 2, 48000, 32, 8, 0, ExtensibleExtra(32, 3, 0x0003)};
// Frames are sized by the bytes a sample occupies, not by its bits: 2 channels of 2 bytes make 4,
// so 402 data bytes hold 100 frames and a partial one that is not counted.
const Format kTwelveBitStereo{1, 2, 8000, 12, 4};  // in 2 bytes each
const Format kExtensible20In32{0xFFFE, 2, 48000, 20, 8, 0, ExtensibleExtra(20, 3, 0x0001)};

Bytes Data(std::size_t size) {
    return Chunk("data", Bytes(size, 0x11));
}
// A data chunk whose header claims `claimed` bytes, of which the file holds `held`.
Bytes CutData(std::uint32_t claimed, std::size_t held) {
    return ChunkClaiming("data", claimed, Bytes(held, 0x11));
}
// The RIFF size is the largest a 32-bit field can hold, as a writer leaves it when it cannot go
// back to fill it in.
Bytes StreamedWave(std::initializer_list<Bytes> chunks) {
    return RiffClaiming("WAVE", 0xFFFFFFFF, Concat(chunks));
}

struct AgreementCase {
    const char* name;
    Bytes file;
    std::uint32_t frames;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of AgreementCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const AgreementCase& c, std::ostream* out) {
    *out << c.name;
}

// PCM counts come from the data alone: 400 bytes at 4 a frame are 100, whatever the fact chunk
// says. For float, A-law and mu-law the smaller of the fact count and the frames really held wins:
// mu-law stereo with fact 300 and 400 bytes at 2 a frame gives 200.
std::vector<AgreementCase> Cases() {
    return {
        {"Pcm", Wave({Fmt(kStereo16), Data(400)}), 100},
        {"PcmWithAPartialFrame", Wave({Fmt(kStereo16), Data(402)}), 100},
        {"PcmDataPastTheEndOfTheFile", Wave({Fmt(kStereo16), CutData(40000, 400)}), 100},
        {"PcmStreamedSizes", StreamedWave({Fmt(kStereo16), CutData(0xFFFFFFFF, 400)}), 100},
        {"PcmFactIsNotItsCount", Wave({Fmt(kStereo16), Fact(7), Data(400)}), 100},
        {"ExtensiblePcmCutShort", Wave({Fmt(kExtensiblePcm), CutData(6000, 600)}), 100},
        {"TwelveBitPcmInTwoBytes", Wave({Fmt(kTwelveBitStereo), Data(402)}), 100},
        {"ExtensibleTwentyBitsInFourBytes", Wave({Fmt(kExtensible20In32), Data(800)}), 100},
        {"FloatFactShorterThanTheData", Wave({Fmt(kFloatMono), Fact(50), Data(400)}), 50},
        {"FloatFactLongerThanTheData", Wave({Fmt(kFloatMono), Fact(500), Data(400)}), 100},
        {"FloatFactAfterTheData", Wave({Fmt(kFloatMono), Data(400), Fact(60)}), 60},
        {"FloatStreamedSizes",
         StreamedWave({Fmt(kFloatMono), Fact(0xFFFFFFF0), CutData(0xFFFFFFFF, 400)}), 100},
        {"ExtensibleFloat", Wave({Fmt(kExtensibleFloat), Fact(90), Data(800)}), 90},
        {"ALawCutShort", Wave({Fmt(kALaw), Fact(8000), CutData(8000, 1000)}), 1000},
        {"MuLawStreamedSizes",
         StreamedWave({Fmt(kMuLawStereo), Fact(300), CutData(0xFFFFFFFF, 400)}), 200},
        // Encodings in blocks, their blocks whole: the fact count of each.
        {"ImaAdpcm", EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 8000, 2020), 2020},
        // libsndfile counts stereo IMA ADPCM's frames in its fact chunk as half of them.
        {"ImaAdpcmStereo",
         Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 8000, 2020), 2020), 2020},
        {"MsAdpcm", EncodedWave(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 8000, 2000), 2000},
        {"Gsm610", EncodedWave(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, 3200), 3200},
    };
}

class FrameCountAgreementTest : public testing::TestWithParam<AgreementCase> {};

TEST_P(FrameCountAgreementTest, TheReportCountsWhatTheDevicePlays) {
    const AgreementCase& c = GetParam();
    TempDir dir;
    std::string path = dir.Write("case.wav", c.file);

    WavePlayer player;
    ASSERT_EQ(player.Open(path.c_str()), 1) << "code " << player.ErrorCode();
    // Checked against the case's own number first, so that the later comparisons cannot pass on
    // two counts that are wrong alike.
    EXPECT_EQ(player.SampleCount(), c.frames);

    FakeTime time;
    auto recording = std::make_shared<Recording>(time);
    std::unique_ptr<WaveDevice> device;
    ASSERT_EQ(WaveDevice::Open(path.c_str(), RecordingOpener(recording), device, {}, time).error,
              DeviceError::None);
    ASSERT_EQ(device->Play(), DeviceError::None);
    // A run passes through PlayingOut, however briefly, on its way to Ended.
    auto over = [&device] {
        const DeviceState state = device->State();
        return state != DeviceState::Playing && state != DeviceState::PlayingOut;
    };
    // The longest case, 3200 frames at 8000 Hz, lasts 0.4 seconds, so a minute on the fake clock
    // is ample.
    time.RunUntil(over, std::chrono::milliseconds(10), std::chrono::minutes(1));
    // The wait also stops on any other state outside the two playing ones, so the end has to be
    // confirmed here.
    ASSERT_EQ(device->State(), DeviceState::Ended);
    std::uint64_t length = 0;
    ASSERT_EQ(device->Length(length), DeviceError::None);
    EXPECT_EQ(length, player.SampleCount());
    // The length is only what the device states; this counts the frames that reached the output.
    EXPECT_EQ(recording->FrameCount(), player.SampleCount());
}

INSTANTIATE_TEST_SUITE_P(Files, FrameCountAgreementTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<AgreementCase>& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, which binds the names in Cases().
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wavetest
