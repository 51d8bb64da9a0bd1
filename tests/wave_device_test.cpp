// The waveaudio device against a recording sound output: which frames reach the output, in
// which sample type, how the length and position move, and how every fault ends playback.
#include "wave_device.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "sample_conversion.h"
#include "support/encoded_wave.h"
#include "support/fake_time.h"
#include "support/recording_output.h"
#include "support/temp_dir.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

// One device over a recording output, on a clock of its own, so that cases share no time. A test
// sets the recording and the limits first, then opens, plays and polls. Once a run has started,
// the device's thread uses the recording too, so the settings are changed under its lock from then
// on.
struct Rig {
    FakeTime time;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>(time);
    TempDir dir;
    std::unique_ptr<WaveDevice> device;
    WaveDeviceLimits limits;
    std::string path;  // of the file opened

    // Members are destroyed in reverse order, so the path and the limits would go before the
    // device. Resetting it here ends it while everything it was opened with still exists.
    ~Rig() { device.reset(); }

    DeviceError Open(const Bytes& file, bool outputOpens = true) {
        path = dir.Write("case.wav", file);
        // The output is opened by Play, not by Open. With false here, Open still returns None and
        // it is Play that fails with OutputUnavailable.
        recording->opensAtAll = outputOpens;
        return WaveDevice::Open(path.c_str(), RecordingOpener(recording), device, limits, time)
            .error;
    }

    // Polls as the player does, moving the clock on whenever the device waits on it, until
    // `done()` holds.
    bool Until(const std::function<bool()>& done) {
        return time.RunUntil(done, milliseconds(100), std::chrono::minutes(2));
    }
    // Until the end or a failure; false on a failure.
    bool WaitForEnd() {
        bool ended = false;
        // An error from either query stops the polling at once and leaves `ended` false, so a
        // failed run returns false without the report that playback did not end. That report is
        // kept for a run that neither ends nor fails in the time allowed.
        auto over = [&] {
            std::uint64_t length = 0;
            std::uint64_t position = 0;
            if (device->Length(length) != DeviceError::None ||
                device->Position(position) != DeviceError::None)
                return true;
            // The length is asked for again at each poll because it can change during a run: a
            // fact count of 999999 gives way to the number of frames the decoder yields. A length
            // kept from the first poll would then never be reached.
            ended = position == length;
            return ended;
        };
        if (!Until(over)) ADD_FAILURE() << "playback did not end";
        return ended;
    }

    std::uint64_t Length() {
        std::uint64_t frames = 0;
        EXPECT_EQ(device->Length(frames), DeviceError::None);
        return frames;
    }
    std::uint64_t Position() {
        std::uint64_t frames = 0;
        EXPECT_EQ(device->Position(frames), DeviceError::None);
        return frames;
    }
    // Copies the frames under the lock, since the device's thread may be adding to them. The
    // caller compares its own copy and holds up no write.
    Bytes Frames() {
        std::lock_guard<std::mutex> hold(recording->lock);
        return recording->frames;
    }
};

Bytes PcmData(const Bytes& wave) {
    return ChunkContents(wave, "data");
}

// 24-bit samples as the output takes them: in the top three bytes of 32.
Bytes Widen24(const Bytes& data) {
    Bytes wide;
    // Bytes 01 02 03 become 00 01 02 03: in little-endian order that is 0x030201 turned into
    // 0x03020100, the same level times 256. A tail shorter than one sample is dropped.
    for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
        wide.insert(wide.end(), {0, data[i], data[i + 1], data[i + 2]});
    }
    return wide;
}

struct PcmCase {
    const char* name;
    Format format;
    SampleType type;
};

// Tag 1 is integer PCM and tag 3 is float; 0xFFFE takes its tag from the SubFormat in the extra
// bytes. The extensible rows give their block size outright, 2 channels of 3 bytes making 6 and 2
// of 4 making 8, and leave the average byte rate at 0 to be worked out, 48000 * 6 = 288000 for the
// first. Channel mask 3 is front left and front right.
const PcmCase kPcmCases[] = {
    {"Unsigned8BitMono", {1, 1, 8000, 8}, SampleType::U8},
    {"Signed16BitStereo", {1, 2, 44100, 16}, SampleType::S16},
    {"Signed24BitStereo", {1, 2, 48000, 24}, SampleType::S24Packed},
    {"Signed32BitMono", {1, 1, 96000, 32}, SampleType::S32},
    {"Float32Stereo", {3, 2, 44100, 32}, SampleType::Float32},
    {"Float64Mono", {3, 1, 44100, 64}, SampleType::Float64},
    {"Extensible24Bit",
     {0xFFFE, 2, 48000, 24, 6, 0, ExtensibleExtra(24, 3, 0x0001)},
     SampleType::S24Packed},
    {"ExtensibleFloat",
     {0xFFFE, 2, 48000, 32, 8, 0, ExtensibleExtra(32, 3, 0x0003)},
     SampleType::Float32},
};

TEST(WaveDeviceTest, PcmFramesReachTheOutputBitForBit) {
    for (const PcmCase& c : kPcmCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Random-looking bytes are not all valid floats, but the device copies, never computes.
        Bytes wave = PcmWave(c.format, 3001);
        // 3001 is prime, so reading or writing in blocks of a round size leaves a short last
        // block, which must arrive as well.
        ASSERT_EQ(rig.Open(wave), DeviceError::None);
        EXPECT_EQ(rig.Length(), 3001u);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        // No output was selected, so the device asks for the one named "default".
        EXPECT_EQ(rig.recording->name, "default");
        EXPECT_EQ(rig.recording->type, c.type);
        EXPECT_EQ(rig.recording->channels, c.format.channels);
        EXPECT_EQ(rig.recording->rate, c.format.rate);
        EXPECT_TRUE(rig.Frames() == PcmData(wave));
        EXPECT_EQ(rig.Position(), 3001u);
        EXPECT_EQ(rig.device->FailureDetail(), "") << "nothing failed";
    }
}

SpeakerLayout Layout(std::initializer_list<Speaker> speakers) {
    SpeakerLayout layout;
    for (Speaker speaker : speakers)
        layout.Add(speaker);
    return layout;
}

// Interleaved frames of `sampleBytes` wide samples with their channels taken from `source`.
Bytes Permuted(const Bytes& frames, std::size_t sampleBytes, const std::vector<int>& source) {
    // One sample per entry of `source`, so its size is the number of channels. With 2-byte samples
    // and a source of 0, 1, 4, 5, 2, 3 a frame is 12 bytes, and the third channel written is
    // copied from byte 4 * 2 = 8 of the frame. A partial frame at the end is left out.
    const std::size_t frameBytes = sampleBytes * source.size();
    Bytes permuted;
    for (std::size_t frame = 0; frame + frameBytes <= frames.size(); frame += frameBytes) {
        for (int channel : source) {
            auto from = frames.begin() + static_cast<std::ptrdiff_t>(frame + channel * sampleBytes);
            permuted.insert(permuted.end(), from, from + static_cast<std::ptrdiff_t>(sampleBytes));
        }
    }
    return permuted;
}

using S = Speaker;
// The order of a wave file's channels, which follows the bits of its channel mask from the lowest
// up.
const SpeakerLayout kFivePointOne = Layout(
    {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::BackLeft, S::BackRight});
const SpeakerLayout kSevenPointOne =
    Layout({S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::BackLeft, S::BackRight,
            S::SideLeft, S::SideRight});
// ALSA's own order, as a device without a channel map takes them.
const SpeakerLayout kAlsaFivePointOne = Layout(
    {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight, S::FrontCenter, S::LowFrequency});
const SpeakerLayout kAlsaSevenPointOne =
    Layout({S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight, S::FrontCenter, S::LowFrequency,
            S::SideLeft, S::SideRight});

// The output is told the file's speakers and answers with its own order, into which the device
// must sort each frame. ALSA's third channel is the back left one, which the file has fifth, so
// the third entry of `source` is 4; front center, third in the file, moves to the fifth place. The
// rows cover samples of 1, 2, 3, 4 and 8 bytes, as the sorting has to move whole samples of any
// width.
TEST(WaveDeviceTest, FramesReachTheOutputInTheOrderOfItsSpeakers) {
    const struct {
        const char* name;
        Format format;
        // Rows with a plain tag carry no channel mask, so their layout follows from the channel
        // count alone. Mask 0x63F sets bits 0 to 5 and the two side bits, 9 and 10, for eight
        // speakers; 0x60F leaves out the back pair, bits 4 and 5, for six.
        SpeakerLayout speakers;  // what the output is told
        SpeakerLayout order;     // what the output answers
        std::size_t sampleBytes;
        std::vector<int> source;  // the file's channel for each channel the output gets
    } cases[] = {
        {"FivePointOne8Bit",
         {1, 6, 8000, 8},
         kFivePointOne,
         kAlsaFivePointOne,
         1,
         {0, 1, 4, 5, 2, 3}},
        {"FivePointOne16Bit",
         {1, 6, 48000, 16},
         kFivePointOne,
         kAlsaFivePointOne,
         2,
         {0, 1, 4, 5, 2, 3}},
        {"SevenPointOneExtensible24Bit",
         {0xFFFE, 8, 48000, 24, 24, 0, ExtensibleExtra(24, 0x63F, 0x0001)},
         kSevenPointOne,
         kAlsaSevenPointOne,
         3,
         {0, 1, 4, 5, 2, 3, 6, 7}},
        {"SevenPointOne32Bit",
         {1, 8, 96000, 32},
         kSevenPointOne,
         kAlsaSevenPointOne,
         4,
         {0, 1, 4, 5, 2, 3, 6, 7}},
        {"FivePointOneFloat64",
         {3, 6, 44100, 64},
         kFivePointOne,
         kAlsaFivePointOne,
         8,
         {0, 1, 4, 5, 2, 3}},
        // A side pair where the output has a back pair: every channel is still played.
        {"SidesToBacks",
         {0xFFFE, 6, 48000, 16, 12, 0, ExtensibleExtra(16, 0x60F, 0x0001)},
         Layout({S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::SideLeft,
                 S::SideRight}),
         kAlsaFivePointOne,
         2,
         {0, 1, 4, 5, 2, 3}},
        {"AnOutputThatTakesThemAsTheyAre",
         {1, 6, 48000, 16},
         kFivePointOne,
         {},
         2,
         {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The order has to stand before Play, which opens the output and learns its answer. An
        // empty order means that the frames go out as they lie in the file.
        rig.recording->order = c.order;
        Bytes wave = PcmWave(c.format, 1001);
        ASSERT_EQ(rig.Open(wave), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_TRUE(rig.recording->speakers == c.speakers);
        EXPECT_TRUE(rig.Frames() == Permuted(PcmData(wave), c.sampleBytes, c.source));
        EXPECT_EQ(rig.Position(), 1001u);
    }
}

TEST(WaveDeviceTest, ATruncatedFilePlaysItsWholeFramesAndEnds) {
    // The data chunk claims 4000 bytes; 25 frames and half of one are there.
    Bytes samples(102);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i);
    Rig rig;
    ASSERT_EQ(rig.Open(Riff("WAVE", Concat({Chunk("fmt ", FmtContents({})),
                                            ChunkClaiming("data", 4000, samples)}))),
              DeviceError::None);
    // A default frame is 2 channels of 2 bytes, so 102 bytes hold 25 frames and 2 bytes over.
    // Trusting the header would give 4000 / 4 = 1000 frames. The length is right from the open on,
    // before anything is read for playing.
    EXPECT_EQ(rig.Length(), 25u);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_TRUE(rig.Frames() == Bytes(samples.begin(), samples.begin() + 100));
}

// A file without frames is valid: Play succeeds, and the wait ends because position and length are
// both 0.
TEST(WaveDeviceTest, EmptyDataIsAtItsEndAtOnce) {
    Rig rig;
    ASSERT_EQ(rig.Open(Riff("WAVE", Concat({Chunk("fmt ", FmtContents({})), Chunk("data", {})}))),
              DeviceError::None);
    EXPECT_EQ(rig.Length(), 0u);
    EXPECT_EQ(rig.Position(), 0u);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_TRUE(rig.Frames().empty());
}

struct CompressedCase {
    const char* name;
    int format;
    int channels;
};

const CompressedCase kCompressedCases[] = {
    {"ImaAdpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1},
    {"MsAdpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2},
    {"Gsm610", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},
    {"G721", SF_FORMAT_WAV | SF_FORMAT_G721_32, 1},
    {"ALaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2},
    {"MuLaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
};

// Not a multiple of a codec's block, so that the last block carries padding. GSM 6.10 packs 320
// frames into a block: 31 blocks hold 9920 frames, and the other 81 lie in a block that decodes to
// 320.
constexpr int kEncodedFrames = 10001;

std::vector<std::int16_t> AsShorts(const Bytes& bytes) {
    // The division drops an odd last byte. The bytes are copied rather than cast, since a byte
    // vector may not be read through a pointer to 16-bit values; the result is right on a
    // little-endian machine, where the samples already lie in its own order.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<std::int16_t> FirstFrames(std::vector<std::int16_t> samples, int channels,
                                      std::size_t frames) {
    // The vector holds single samples, so 10001 stereo frames are 20002 entries. The minimum keeps
    // a shorter decoding as it is: a plain resize would fill it with zeros and hide the missing
    // frames.
    samples.resize(std::min(samples.size(), frames * channels));
    return samples;
}

TEST(WaveDeviceTest, CompressedFramesAreTheDecodersUpToTheFactCount) {
    for (const CompressedCase& c : kCompressedCases) {
        SCOPED_TRACE(c.name);
        // The padding of the last block is never played: the fact count stops it.
        Bytes wave =
            Rewrapped(EncodedWave(c.format, c.channels, 22050, kEncodedFrames), kEncodedFrames);
        Rig rig;
        ASSERT_EQ(rig.Open(wave), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_EQ(rig.recording->type, SampleType::S16);
        EXPECT_EQ(rig.Length(), static_cast<std::uint64_t>(kEncodedFrames));
        // The reference decoding includes the padding of the last block, so it is cut at the fact
        // count before the comparison.
        EXPECT_EQ(AsShorts(rig.Frames()),
                  FirstFrames(DecodeShorts(wave), c.channels, kEncodedFrames));
    }
}

TEST(WaveDeviceTest, LengthSettlesOnWhatTheDecoderYields) {
    // A fact count beyond the decoded frames does not hold the end back.
    Bytes wave =
        Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, 3000), 999999);
    // The reference is taken whole here. With a fact count far past the data nothing stops the
    // last block early, so its padding is played too and counts in the length.
    std::vector<std::int16_t> decoded = DecodeShorts(wave);
    Rig rig;
    ASSERT_EQ(rig.Open(wave), DeviceError::None);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Length(), decoded.size());
    EXPECT_EQ(AsShorts(rig.Frames()), decoded);
}

// The first `bytes` bytes of the data of `wave`, in a file whose fact chunk counts `factFrames`.
Bytes WithDataCut(const Bytes& wave, std::size_t bytes, std::uint32_t factFrames) {
    Bytes data = ChunkContents(wave, "data");
    // The minimum only ever shortens the data; asking for more bytes than there are must not add
    // zeros. The format block is copied unchanged, so the block size still describes the original
    // blocks.
    data.resize(std::min(data.size(), bytes));
    return Riff("WAVE", Concat({Chunk("fmt ", ChunkContents(wave, "fmt ")),
                                Chunk("fact", Le32(factFrames)), Chunk("data", data)}));
}

std::uint16_t FormatField(const Bytes& wave, std::size_t offset) {
    // Offsets are from the start of the format block: 12 is the size of a block in bytes, and 18
    // the frames in a block, the first word after cbSize.
    return Le16At(ChunkContents(wave, "fmt "), offset);
}

struct CutBlockCase {
    const char* name;
    int format;
    int channels;
    std::size_t cutBytes;              // of the block after two whole ones
    std::size_t framesInCut;           // what those bytes encode
    // SIZE_MAX means that the fact count does not fall inside the cut block. The count of the
    // whole file then stays in place, and the bytes alone decide where the sound ends.
    std::size_t factInCut = SIZE_MAX;  // the fact count, as frames past the whole blocks
};

// An IMA block starts with 4 bytes for each channel, which give its first frame: 3 bytes give none
// and 4 give one. Stereo then alternates 4-byte words, so 20 bytes are 8 of header, a pair of
// words for 8 frames and a left word that cannot be used, 9 in all. A Microsoft header takes 7
// bytes for each channel and gives 2 frames; one byte more adds 2 mono frames or 1 stereo frame.
// GSM needs 33 bytes for its first 160 frames.
const CutBlockCase kCutBlockCases[] = {
    {"ImaMonoShortOfItsHeader", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 3, 0},
    {"ImaMonoItsHeaderAlone", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 4, 1},
    {"ImaStereoALeftWordWithoutItsRight", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 20, 9},
    {"ImaMonoFactCountInsideTheCut", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 100, 50, 50},
    {"MsMonoOneByteOfSamples", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 8, 4},
    {"MsStereoShortOfItsHeader", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 13, 0},
    {"MsStereoOneByteOfSamples", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 15, 3},
    {"GsmShortOfItsFirstFrame", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 32, 0},
    {"GsmItsFirstFrame", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 33, 160},
};

TEST(WaveDeviceTest, AFinalBlockCutShortPlaysTheFramesItsBytesEncode) {
    for (const CutBlockCase& c : kCutBlockCases) {
        SCOPED_TRACE(c.name);
        Bytes whole = EncodedWave(c.format, c.channels, 8000, 3000);
        const std::size_t blockAlign = FormatField(whole, 12);
        const std::size_t perBlock = FormatField(whole, 18);
        // For the last GSM row a block is 65 bytes and 320 frames: the file keeps 2 * 65 + 33 =
        // 163 bytes, which play as 640 + 160 = 800 frames although the fact chunk says 3000. With
        // a fact count inside the cut, the smaller of the two numbers is the end.
        const std::size_t played = 2 * perBlock + std::min(c.framesInCut, c.factInCut);
        const std::size_t fact = c.factInCut == SIZE_MAX ? 3000 : 2 * perBlock + c.factInCut;
        Bytes wave = WithDataCut(whole, 2 * blockAlign + c.cutBytes, fact);
        Rig rig;
        ASSERT_EQ(rig.Open(wave), DeviceError::None);
        // The cut is there when the file is opened, so the length takes it into account at once
        // and must not move during the run.
        EXPECT_EQ(rig.Length(), played);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_EQ(rig.Length(), played);
        // The decoder makes the same frames of the bytes before the cut as of the whole file.
        EXPECT_EQ(AsShorts(rig.Frames()), FirstFrames(DecodeShorts(whole), c.channels, played));
    }
}

// The same blocks cut while the file plays, late in a long one: the device has read the start
// before the cut, and its next read comes up short. The frames of the block that the read
// left partly read are played; then the output plays out everything it holds, and only then
// does the run fail.
TEST(WaveDeviceTest, ABlockCutWhileTheFilePlaysPlaysTheFramesItsBytesEncode) {
    // Far more than the device reads ahead of the output.
    constexpr int kFrames = 300000;
    for (const CutBlockCase& c : kCutBlockCases) {
        if (c.factInCut != SIZE_MAX) continue;  // the fact count of a whole file is past the cut
        SCOPED_TRACE(c.name);
        Bytes whole = EncodedWave(c.format, c.channels, 8000, kFrames);
        const std::size_t blockAlign = FormatField(whole, 12);
        const std::size_t perBlock = FormatField(whole, 18);
        const Bytes data = ChunkContents(whole, "data");
        const Bytes wave =
            Riff("WAVE", Concat({Chunk("fmt ", ChunkContents(whole, "fmt ")),
                                 Chunk("fact", Le32(kFrames)), Chunk("data", data)}));
        // The data chunk comes last, so taking its whole size from the file's gives where it
        // starts, and 8 more skip its id and size. A pad byte would be in both sizes and cancels
        // out.
        const std::size_t dataOffset = wave.size() - Chunk("data", data).size() + 8;
        // Whole blocks first, then three quarters of them, rounded down: 938 blocks would give
        // 703. The cut falls on that boundary plus the bytes of the case, far beyond what has been
        // read by then.
        const std::size_t wholeBlocks = data.size() / blockAlign * 3 / 4;
        const std::size_t played = wholeBlocks * perBlock + c.framesInCut;

        Rig rig;
        // A blocked first write keeps the device from reading on to the end before the file is
        // cut. The unreleased drain then holds the run in its last stage, so that its state can be
        // looked at before the failure.
        rig.recording->blockWrites = true;
        rig.recording->releaseDrain = false;
        ASSERT_EQ(rig.Open(wave), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        // The first frames read wait inside the output's first write.
        ASSERT_TRUE(rig.Until([&] {
            std::lock_guard<std::mutex> hold(rig.recording->lock);
            return rig.recording->calls > 0;
        }));
        // The file is shortened in place, so the device, which already has it open, sees the new
        // end. Replacing it with another file would leave the open one whole.
        ASSERT_EQ(truncate(rig.path.c_str(),
                           static_cast<off_t>(dataOffset + wholeBlocks * blockAlign + c.cutBytes)),
                  0);
        {
            std::lock_guard<std::mutex> hold(rig.recording->lock);
            rig.recording->blockWrites = false;
        }
        // The device's thread sleeps inside the write and looks at `blockWrites` again only when
        // it is woken.
        rig.recording->changed.notify_all();
        ASSERT_TRUE(rig.Until([&] {
            std::lock_guard<std::mutex> hold(rig.recording->lock);
            return rig.recording->drainStarted;
        })) << "the output was never asked to play out what it holds";
        // The drain starts after the last write, so by now the recording holds every frame that it
        // will get.
        EXPECT_EQ(AsShorts(rig.Frames()), FirstFrames(DecodeShorts(whole), c.channels, played));
        // Still playing out: the status tells where it stands, short of the frames there are.
        EXPECT_EQ(rig.Length(), played);
        EXPECT_LT(rig.Position(), played);
        {
            std::lock_guard<std::mutex> hold(rig.recording->lock);
            rig.recording->releaseDrain = true;
        }
        // False is what is wanted here: once the output has played out, the run ends in an error
        // rather than at its length.
        EXPECT_FALSE(rig.WaitForEnd());
        std::uint64_t frames = 0;
        EXPECT_EQ(rig.device->Position(frames), DeviceError::FileCutShort);
        EXPECT_EQ(rig.device->FailureDetail(), "the file ended while it was playing");
    }
}

TEST(WaveDeviceTest, AShortLastBlockOfMsAdpcmPlaysToTheFactCount) {
    // Laid out as a real 81-second file is: mono, blocks of 256 bytes, and a last block of 198
    // bytes that the fact count counts whole: its 384 frames are not lost.
    Bytes whole = EncodedWave(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 11025, 3000);
    // The encoder chooses the block size from the sample rate. These two checks stop the test if
    // its choice is not the layout that the sums below are made for.
    ASSERT_EQ(FormatField(whole, 12), 256);
    ASSERT_EQ(FormatField(whole, 18), 500);
    // A Microsoft block of 198 bytes has 7 of header, which give 2 frames, and 191 bytes of two
    // frames each: 2 + 382 = 384. A whole one gives 2 + 249 * 2 = 500. The 3000 frames encoded
    // fill six blocks, so the sixth is the one cut.
    constexpr std::uint32_t kFact = 5 * 500 + 384;
    Bytes wave = WithDataCut(whole, 5 * 256 + 198, kFact);
    Rig rig;
    ASSERT_EQ(rig.Open(wave), DeviceError::None);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Length(), kFact);
    EXPECT_EQ(AsShorts(rig.Frames()), FirstFrames(DecodeShorts(whole), 1, kFact));
}

// libsndfile's own decoding of every frame of `wave` as `type`, clipped at full scale.
Bytes SndfileFrames(const Bytes& wave, SampleType type) {
    TempDir dir;
    std::string path = dir.Write("reference.wav", wave);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    // Without this setting, samples beyond full scale can wrap round when they are turned into
    // integers, and the reference would be wrong for the loud stream.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    Bytes frames;
    std::vector<std::uint8_t> block(4096 * SampleBytes(type) * info.channels);
    for (;;) {
        sf_count_t got = 0;
        switch (type) {
            case SampleType::S16:
                got = sf_readf_short(file, reinterpret_cast<short*>(block.data()), 4096);
                break;
            case SampleType::S32:
                got = sf_readf_int(file, reinterpret_cast<int*>(block.data()), 4096);
                break;
            case SampleType::Float32:
                got = sf_readf_float(file, reinterpret_cast<float*>(block.data()), 4096);
                break;
            // These types are not read here: the count stays 0, the loop ends and the result is
            // empty, which the caller's check for an empty reference would catch.
            case SampleType::U8:
            case SampleType::S24Packed:
            case SampleType::Float64:
                break;
        }
        if (got <= 0) break;
        // The count returned is in frames, so it is multiplied by the channels and the sample size
        // to get bytes.
        frames.insert(frames.end(), block.begin(),
                      block.begin() + got * info.channels * SampleBytes(type));
    }
    sf_close(file);
    return frames;
}

// One stream stays within full scale; the other goes past it, and its integer samples are
// clipped as libsndfile clips them, never wrapped round.
TEST(WaveDeviceTest, Mp3FramesAreTheDecodersInEachSampleType) {
    const struct {
        const char* name;
        // What the output refuses steers the device to the type under test. It settles on 16 bits
        // when nothing is refused, on 32 bits when only that is, and on float when the integer
        // types it would try are all refused.
        std::vector<SampleType> refused;
        SampleType type;
    } cases[] = {
        {"Signed16Bit", {}, SampleType::S16},
        {"Signed32Bit", {SampleType::S16}, SampleType::S32},
        {"Float32", {SampleType::S16, SampleType::S32, SampleType::S24Packed}, SampleType::Float32},
    };
    for (const Mp3Stream* stream : {&kMp3Sine, &kMp3PastFullScale}) {
        SCOPED_TRACE(stream->file);
        Bytes wave = Mp3Wave(*stream, stream->frames);
        ASSERT_FALSE(wave.empty());
        // Checks the material itself: the peak is above 1.0 for the loud stream and for that one
        // alone. If both stayed within full scale, clipping would go untested.
        EXPECT_EQ(DecodedPeak(wave) > 1.0f, stream == &kMp3PastFullScale) << DecodedPeak(wave);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes decoded = SndfileFrames(wave, c.type);
            ASSERT_FALSE(decoded.empty());
            const std::size_t frameBytes = SampleBytes(c.type) * 2;
            Rig rig;
            rig.recording->refused = c.refused;
            ASSERT_EQ(rig.Open(wave), DeviceError::None);
            ASSERT_EQ(rig.device->Play(), DeviceError::None);
            ASSERT_TRUE(rig.WaitForEnd());
            EXPECT_EQ(rig.recording->type, c.type);
            // A decoder may give frames beyond the stream's own count, which the wave file passes
            // on as its fact count. They are not played, so the reference is cut there too.
            decoded.resize(std::min(decoded.size(), stream->frames * frameBytes));
            EXPECT_TRUE(rig.Frames() == decoded);
            EXPECT_EQ(rig.Length() * frameBytes, decoded.size());
        }
    }
}

Bytes ManySmallChunks(int count) {
    Bytes chunks;
    // Three bytes of contents are an odd size, so a chunk takes 8 + 3 + 1 = 12 bytes, and 20000 of
    // them put 240,000 bytes before the data. They also make the reader step over a pad byte every
    // time.
    const Bytes small = Chunk("junk", Bytes(3, 1));
    for (int i = 0; i < count; ++i)
        chunks.insert(chunks.end(), small.begin(), small.end());
    return chunks;
}

TEST(WaveDeviceTest, PlaysFilesThatLibsndfileItselfRefuses) {
    Bytes ima = EncodedWave(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 22050, kEncodedFrames);
    Bytes pcm = PcmWave({}, 500);
    // The data starts at byte 44: 12 bytes of RIFF header, 24 of format chunk and 8 of data
    // header. The four letters replace exactly the first stereo frame.
    std::memcpy(pcm.data() + 44, "OggS", 4);  // the decoder takes this for an Ogg stream
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"JunkBeforeTheRiffForm", Rewrapped(ima, kEncodedFrames, Chunk("JUNK", Bytes(6, 0)))},
        {"ManyChunksBeforeTheData", Rewrapped(ima, kEncodedFrames, {}, ManySmallChunks(20000))},
        {"PcmDataThatLooksLikeOgg", pcm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If libsndfile opened the file by itself, the case would show nothing about the device.
        ASSERT_FALSE(SndfileOpens(c.file));
        Rig rig;
        ASSERT_EQ(rig.Open(c.file), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_FALSE(rig.Frames().empty());
    }
}

TEST(WaveDeviceTest, AnOutputThatRefusesTheTypeGetsTheNearestOne) {
    const Format float64{3, 1, 8000, 64};
    // The same three values as the 64-bit data below: eight zero bytes are 0.0, and a double whose
    // last two bytes are E0 3F or E0 BF is 0.5 or -0.5. All three are exact in 32 bits, so the
    // bytes can be compared.
    const float halves[] = {0.0f, 0.5f, -0.5f};
    const auto* halfBytes = reinterpret_cast<const std::uint8_t*>(halves);
    Bytes packed = PcmWave({1, 2, 48000, 24}, 3001);
    const struct {
        const char* name;
        Bytes wave;
        // The 24-bit row refuses float as well, yet leaves 16 bits open: the device must choose 32
        // bits, which keep every bit of the sample, over the narrower type.
        std::vector<SampleType> refused;
        SampleType type;
        Bytes expected;
    } cases[] = {
        {"Float64AsFloat32",
         Riff("WAVE",
              Concat({Chunk("fmt ", FmtContents(float64)), Chunk("fact", Le32(3)),
                      Chunk("data", Concat({Bytes(8, 0), Bytes{0, 0, 0, 0, 0, 0, 0xE0, 0x3F},
                                            Bytes{0, 0, 0, 0, 0, 0, 0xE0, 0xBF}}))})),
         {SampleType::Float64},
         SampleType::Float32,
         Bytes(halfBytes, halfBytes + sizeof halves)},
        {"Packed24BitAs32Bit",
         packed,
         {SampleType::S24Packed, SampleType::Float32},
         SampleType::S32,
         Widen24(PcmData(packed))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.recording->refused = c.refused;
        ASSERT_EQ(rig.Open(c.wave), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_EQ(rig.recording->type, c.type);
        EXPECT_TRUE(rig.Frames() == c.expected);
    }
}

// Mono samples of `type`, each written as the value it stands for: an integer's own value
// (unsigned 8-bit ones included), a float's.
Bytes SamplesAs(SampleType type, std::initializer_list<double> values) {
    Bytes bytes;
    for (double value : values) {
        // Room for the widest type, a 64-bit float. Only the first SampleBytes(type) bytes are
        // filled and copied out.
        unsigned char at[8];
        switch (type) {
            case SampleType::U8:
                at[0] = static_cast<unsigned char>(value);
                break;
            case SampleType::S16: {
                const auto sample = static_cast<std::int16_t>(value);
                std::memcpy(at, &sample, 2);
                break;
            }
            // The low three bytes of a 32-bit integer, which come first on a little-endian
            // machine: 256 becomes 00 01 00, and -1 becomes FF FF FF, its sign kept in the top
            // bit.
            case SampleType::S24Packed: {
                const auto sample = static_cast<std::int32_t>(value);
                std::memcpy(at, &sample, 3);
                break;
            }
            case SampleType::S32: {
                const auto sample = static_cast<std::int32_t>(value);
                std::memcpy(at, &sample, 4);
                break;
            }
            case SampleType::Float32: {
                const auto sample = static_cast<float>(value);
                std::memcpy(at, &sample, 4);
                break;
            }
            case SampleType::Float64:
                std::memcpy(at, &value, 8);
                break;
        }
        bytes.insert(bytes.end(), at, at + SampleBytes(type));
    }
    return bytes;
}

// A mono file of `type` holding `data`.
Bytes MonoWave(SampleType type, const Bytes& data) {
    // The tag tells integers from floats of the same width, since 32 bits can be either. The bits
    // come from the sample size, 3 bytes giving 24, and with one channel the number of samples is
    // the number of frames.
    const bool isFloat = type == SampleType::Float32 || type == SampleType::Float64;
    const auto bits = static_cast<std::uint16_t>(8 * SampleBytes(type));
    const Format format(isFloat ? 3 : 1, 1, 48000, bits);
    const auto frames = static_cast<std::uint32_t>(data.size() / SampleBytes(type));
    return Riff("WAVE", Concat({Chunk("fmt ", FmtContents(format)), Chunk("fact", Le32(frames)),
                                Chunk("data", data)}));
}

std::vector<SampleType> AllBut(SampleType taken) {
    std::vector<SampleType> refused;
    // Refuses what CarryingTypes lists for `taken`, apart from `taken` itself. A type missing from
    // that list is not refused, so the tests also check which type the output was given.
    for (SampleType type : CarryingTypes(taken)) {
        if (type != taken) refused.push_back(type);
    }
    return refused;
}

TEST(WaveDeviceTest, EverySampleTypeReachesAnOutputOfAnyTypeAtItsTrueValues) {
    using T = SampleType;
    // A double holds any 32-bit integer exactly, so the tables can use one type for all values.
    // The scale is lopsided: for 16 bits, 1.0 times 32768 is one more than fits and is clipped to
    // 32767, while -1.0 is exactly -32768.
    constexpr double kTop32 = 2147483647.0;
    constexpr double kBottom32 = -2147483648.0;
    const struct {
        const char* name;
        Bytes file;  // mono samples of the file's type
        T fileType;
        T taken;      // the one type the output takes
        // Widening multiplies: 32767 * 65536 = 2147418112, so a full 16-bit sample stays just
        // below the top of 32 bits. Narrowing rounds down, not toward zero: -65537 / 65536 becomes
        // -2. Unsigned 8-bit samples have their silence at 128, so 255 becomes 127 * 256 = 32512,
        // and -1 in 16 bits becomes -1 + 128 = 127.
        Bytes heard;  // what it must be given
    } cases[] = {
        // Floats are scaled so that 1.0 is full scale, and clipped past it.
        {"Float32ToS16", SamplesAs(T::Float32, {0, 0.5, -0.25, 1.0, -1.0, 1.5, -2.0, 2.0}),
         T::Float32, T::S16,
         SamplesAs(T::S16, {0, 16384, -8192, 32767, -32768, 32767, -32768, 32767})},
        {"Float32ToS32", SamplesAs(T::Float32, {0, 0.5, -0.25, 1.0, -1.0, 1.5, -2.0, 2.0}),
         T::Float32, T::S32,
         SamplesAs(T::S32,
                   {0, 1073741824, -536870912, kTop32, kBottom32, kTop32, kBottom32, kTop32})},
        {"Float32ToFloat32", SamplesAs(T::Float32, {0, 0.5, -0.25, 1.5, -2.0}), T::Float32,
         T::Float32, SamplesAs(T::Float32, {0, 0.5, -0.25, 1.5, -2.0})},
        {"Float64ToS16", SamplesAs(T::Float64, {0, 0.5, -1.0, 1.0, 1.5, -2.0}), T::Float64, T::S16,
         SamplesAs(T::S16, {0, 16384, -32768, 32767, 32767, -32768})},
        {"Float64ToS32", SamplesAs(T::Float64, {0, -0.25, 1.0, -1.0, 2.0}), T::Float64, T::S32,
         SamplesAs(T::S32, {0, -536870912, kTop32, kBottom32, kTop32})},
        {"Float64ToFloat32", SamplesAs(T::Float64, {0, 0.5, -1.5}), T::Float64, T::Float32,
         SamplesAs(T::Float32, {0, 0.5, -1.5})},
        // Integers keep their level, widened or narrowed.
        {"S16ToS16", SamplesAs(T::S16, {0, 1, -1, 32767, -32768}), T::S16, T::S16,
         SamplesAs(T::S16, {0, 1, -1, 32767, -32768})},
        {"S16ToS32", SamplesAs(T::S16, {0, 1, -1, 32767, -32768}), T::S16, T::S32,
         SamplesAs(T::S32, {0, 65536, -65536, 2147418112, kBottom32})},
        {"S16ToFloat32", SamplesAs(T::S16, {0, 1, -1, 32767, -32768}), T::S16, T::Float32,
         SamplesAs(T::Float32, {0, 1.0 / 32768, -1.0 / 32768, 32767.0 / 32768, -1.0})},
        {"S24ToS16", SamplesAs(T::S24Packed, {0, 256, -1, 8388607, -8388608}), T::S24Packed, T::S16,
         SamplesAs(T::S16, {0, 1, -1, 32767, -32768})},
        {"S24ToS32", SamplesAs(T::S24Packed, {0, 1, -1, 8388607, -8388608}), T::S24Packed, T::S32,
         SamplesAs(T::S32, {0, 256, -256, 2147483392, kBottom32})},
        {"S24ToFloat32", SamplesAs(T::S24Packed, {0, 1, -1, 8388607, -8388608}), T::S24Packed,
         T::Float32,
         SamplesAs(T::Float32, {0, 1.0 / 8388608, -1.0 / 8388608, 8388607.0 / 8388608, -1.0})},
        {"S32ToS16", SamplesAs(T::S32, {0, 65536, -65537, kTop32, kBottom32}), T::S32, T::S16,
         SamplesAs(T::S16, {0, 1, -2, 32767, -32768})},
        {"S32ToS32", SamplesAs(T::S32, {0, 1, -1, kTop32, kBottom32}), T::S32, T::S32,
         SamplesAs(T::S32, {0, 1, -1, kTop32, kBottom32})},
        {"S32ToFloat32", SamplesAs(T::S32, {0, 65536, -196608, kBottom32}), T::S32, T::Float32,
         SamplesAs(T::Float32, {0, 1.0 / 32768, -3.0 / 32768, -1.0})},
        {"U8ToS16", SamplesAs(T::U8, {128, 255, 0, 129}), T::U8, T::S16,
         SamplesAs(T::S16, {0, 32512, -32768, 256})},
        {"Float32ToS24", SamplesAs(T::Float32, {0, 0.5, -1.0, 1.5, -2.0}), T::Float32, T::S24Packed,
         SamplesAs(T::S24Packed, {0, 4194304, -8388608, 8388607, -8388608})},
        {"S16ToS24", SamplesAs(T::S16, {0, 1, -1, 32767, -32768}), T::S16, T::S24Packed,
         SamplesAs(T::S24Packed, {0, 256, -256, 8388352, -8388608})},
        {"S16ToU8", SamplesAs(T::S16, {0, 256, -32768, 32767, -1}), T::S16, T::U8,
         SamplesAs(T::U8, {128, 129, 0, 255, 127})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.recording->refused = AllBut(c.taken);
        ASSERT_EQ(rig.Open(MonoWave(c.fileType, c.file)), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_EQ(rig.recording->type, c.taken);
        EXPECT_EQ(rig.Frames(), c.heard);
    }
}

// Decoded samples reach an output of a type the decoder does not give as well: libsndfile's
// 16-bit A-law samples widened into 24 bits without a change of level.
TEST(WaveDeviceTest, DecodedSamplesReachAnOutputOfAnyType) {
    Bytes wave = Rewrapped(EncodedWave(SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000, 1000), 1000);
    ASSERT_FALSE(wave.empty());
    Bytes expected;
    // The 16 bits go into the top two of three little-endian bytes, below them a zero: 0x1234
    // becomes 00 34 12, the value times 256. The unsigned copy keeps the bit pattern of negative
    // samples for the shift.
    for (std::int16_t sample : DecodeShorts(wave)) {
        const auto bits = static_cast<std::uint16_t>(sample);
        expected.insert(expected.end(),
                        {0, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)});
    }
    Rig rig;
    rig.recording->refused = AllBut(SampleType::S24Packed);
    ASSERT_EQ(rig.Open(wave), DeviceError::None);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.recording->type, SampleType::S24Packed);
    EXPECT_EQ(rig.Frames(), expected);
}

TEST(WaveDeviceTest, ThePositionReachesTheLengthOnlyOncePlayedOut) {
    Rig rig;
    // The clock moves while the drain is held back, and the run must outlast that. The ten steps
    // below add one second, well inside this limit.
    rig.limits.stall = milliseconds(10000);
    // The output takes all frames but reports them as not yet heard, which separates what was
    // written from what was played.
    rig.recording->holdAll = true;
    rig.recording->releaseDrain = false;
    ASSERT_EQ(rig.Open(PcmWave({}, 1000)), DeviceError::None);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.Until([&] {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        return rig.recording->drainStarted;
    }));
    // Everything is written but nothing heard.
    EXPECT_EQ(rig.Position(), 0u);
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->held = 0;
    }
    // Everything heard, but the output has not said that it is done, however long it plays on.
    ASSERT_TRUE(rig.Until([&] { return rig.Position() == 999; }));
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(rig.time.Step(milliseconds(100)));
    EXPECT_EQ(rig.Position(), 999u);
    EXPECT_EQ(rig.device->State(), DeviceState::PlayingOut);
    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->releaseDrain = true;
    }
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Length(), 1000u);
}

TEST(WaveDeviceTest, EveryOutputFaultEndsPlaybackAndFailsTheNextStatus) {
    const struct {
        const char* name;
        // The faults hit different stages: no frame is ever taken, writing fails after 300 of the
        // 1000 frames, or all are written and the playing out does not finish. The first and the
        // last report no error of their own, so the time limit has to end them.
        std::function<void(Recording&)> fault;
    } cases[] = {
        {"TakesNothing", [](Recording& r) { r.stalled = true; }},
        {"FailsMidway", [](Recording& r) { r.failAfter = 300; }},
        {"NeverFinishesPlayingOut", [](Recording& r) { r.releaseDrain = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.fault(*rig.recording);
        ASSERT_EQ(rig.Open(PcmWave({}, 1000)), DeviceError::None);
        ASSERT_EQ(rig.device->Play(), DeviceError::None);
        EXPECT_FALSE(rig.WaitForEnd());
        std::uint64_t frames = 0;
        EXPECT_EQ(rig.device->Position(frames), DeviceError::OutputFailed);
        // The wait above has already met the error once. Both queries still return it, so the
        // failure stays and is not used up by the first caller to see it.
        EXPECT_EQ(rig.device->Length(frames), DeviceError::OutputFailed);
    }
}

// The output takes a few frames at a time, and the run is asked where it stands as often as
// it does while the clock moves, until it has heard a hundred.
void PlayAHundredFrames(Rig& rig) {
    for (int i = 0; i < 1000 && rig.Position() < 100; ++i) {
        // Counted before the clock moves. Counted afterwards, a query made in between would be
        // missed, and the loop below would wait for one that may not come.
        const std::size_t delays = rig.recording->Delays();
        rig.time.Advance(milliseconds(100));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The query comes from another thread, so it is awaited in real time, for ten seconds at
        // most. Moving the clock again without it could run up time in which the run had no chance
        // to report progress.
        while (rig.recording->Delays() == delays && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
    }
    // A failed assertion in this helper returns from the helper only; the test that called it goes
    // on.
    ASSERT_GE(rig.Position(), 100u);
}

TEST(WaveDeviceTest, StopKeepsThePositionAndPlayGoesOnFromIt) {
    Rig rig;
    // Seven frames for a write, with a pause after it, make the run slow enough for the stop to
    // land well inside the 20,000 frames.
    rig.recording->takePerWrite = 7;
    rig.recording->writePause = milliseconds(1);
    Bytes wave = PcmWave({}, 20000);
    ASSERT_EQ(rig.Open(wave), DeviceError::None);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    PlayAHundredFrames(rig);
    rig.device->Stop();
    EXPECT_TRUE(rig.recording->dropped);
    std::uint64_t stoppedAt = rig.Position();
    EXPECT_GT(stoppedAt, 0u);
    EXPECT_LT(stoppedAt, 20000u);
    // The run is over: however long it stands, the position does not move.
    rig.time.Advance(milliseconds(60000));
    EXPECT_EQ(rig.Position(), stoppedAt);
    EXPECT_EQ(rig.device->FailureDetail(), "") << "nothing failed";

    // Nothing was held back, so every frame reaches the output exactly once.
    {
        // The second run need not be slow, so the limits are lifted to let it take whole blocks.
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->takePerWrite = SIZE_MAX;
        rig.recording->writePause = milliseconds(0);
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    // The recording keeps the frames of both runs in a row. Equality with the file's data shows
    // that none was lost or repeated where the first run stopped.
    EXPECT_TRUE(rig.Frames() == PcmData(wave));

    // At the end, play does nothing; seeking to the start plays it all again.
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    EXPECT_EQ(rig.Position(), 20000u);
    ASSERT_EQ(rig.device->SeekToStart(), DeviceError::None);
    EXPECT_EQ(rig.Position(), 0u);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    // The replay adds a second full copy, and the Play at the end of the file added nothing;
    // otherwise the size would be more than twice the data.
    EXPECT_EQ(rig.Frames().size(), 2 * PcmData(wave).size());
}

TEST(WaveDeviceTest, APlayInAnotherTypeGoesOnFromWhereTheFramesStopped) {
    // The frames are read straight from the file in their own type, and through libsndfile in
    // any other, which must start where the first run stopped.
    Rig rig;
    rig.recording->takePerWrite = 7;
    rig.recording->writePause = milliseconds(1);
    Bytes wave = PcmWave({1, 2, 48000, 24}, 20000);
    ASSERT_EQ(rig.Open(wave), DeviceError::None);
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    PlayAHundredFrames(rig);
    rig.device->Stop();
    const std::uint64_t stoppedAt = rig.Position();
    ASSERT_GT(stoppedAt, 0u);
    ASSERT_LT(stoppedAt, 20000u);
    // Frames are 2 channels of 3 bytes. The output held nothing back, so what it received matches
    // the position exactly, and the byte offset of the cut can be worked out from it.
    ASSERT_EQ(rig.Frames().size(), stoppedAt * 6);

    {
        std::lock_guard<std::mutex> hold(rig.recording->lock);
        rig.recording->takePerWrite = SIZE_MAX;
        rig.recording->writePause = milliseconds(0);
        // With the file's own type and float refused, the second run must use 32 bits, and so the
        // other way of reading. The change comes between the runs, as the type is chosen at Play.
        rig.recording->refused = {SampleType::S24Packed, SampleType::Float32};
    }
    ASSERT_EQ(rig.device->Play(), DeviceError::None);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.recording->type, SampleType::S32);
    const Bytes data = PcmData(wave);
    const auto cut = data.begin() + static_cast<std::ptrdiff_t>(stoppedAt * 6);
    // The expected bytes change their width at the cut: 6 for a frame before it, 8 after it. A
    // second run that began a frame too early or too late would differ from there on.
    EXPECT_TRUE(rig.Frames() ==
                Concat({Bytes(data.begin(), cut), Widen24(Bytes(cut, data.end()))}));
}

// All three files open without an error, since the output comes into it only at Play. An output
// that does not open gives OutputUnavailable; one that opens but refuses all six sample types
// gives OutputUnsuitable. The last part shows that a selected name replaces the default.
TEST(WaveDeviceTest, AnOutputThatCannotPlayFailsThePlayCommand) {
    Rig closed;
    ASSERT_EQ(closed.Open(PcmWave({}, 10), false), DeviceError::None);
    EXPECT_EQ(closed.device->Play(), DeviceError::OutputUnavailable);

    Rig choosy;
    choosy.recording->refused = {SampleType::U8,  SampleType::S16,     SampleType::S24Packed,
                                 SampleType::S32, SampleType::Float32, SampleType::Float64};
    ASSERT_EQ(choosy.Open(PcmWave({}, 10)), DeviceError::None);
    EXPECT_EQ(choosy.device->Play(), DeviceError::OutputUnsuitable);

    Rig named;
    ASSERT_EQ(named.Open(PcmWave({}, 10)), DeviceError::None);
    named.device->SelectOutput("hw:1,0");
    ASSERT_EQ(named.device->Play(), DeviceError::None);
    EXPECT_EQ(named.recording->name, "hw:1,0");
}

// An open that its decoder fails says which of the decoder's causes it was; the error stays
// the one that the media system numbers.
TEST(WaveDeviceTest, AnOpenThatItsDecoderFailsSaysWhy) {
    TempDir dir;
    Mp3Stream slower = kMp3Sine;
    // Only the description is changed, and the header is written from it; the MP3 data still runs
    // at 44100 Hz. The message names both rates, the decoder's first.
    slower.rate = 22050;
    // A header of one channel over a stereo stream.
    Mp3Stream mono = kMp3Sine;
    mono.channels = 1;
    const struct {
        const char* name;
        Bytes wave;
        std::string detail;
    } cases[] = {
        {"RateDiffersFromTheHeaders", Mp3Wave(slower, kMp3Sine.frames),
         "its decoder finds its data at 44100 Hz, not the 22050 Hz its header gives"},
        {"ChannelsDifferFromTheHeaders", Mp3Wave(mono, kMp3Sine.frames),
         "its decoder cannot start decoding its data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.wave.empty());
        std::unique_ptr<WaveDevice> device;
        FakeTime time;
        // There is no opener for an output: these files must be refused before one is needed. The
        // device pointer has to stay null, so that no caller can go on to use a half-opened file.
        const DeviceOpenFailure failure = WaveDevice::Open(
            dir.Write(std::string(c.name) + ".wav", c.wave).c_str(), nullptr, device, {}, time);
        EXPECT_EQ(failure.error, DeviceError::UnplayableEncoding);
        EXPECT_EQ(failure.detail, c.detail);
        EXPECT_EQ(device, nullptr);
    }
}

TEST(WaveDeviceTest, FilesItCannotPlayAreRefusedAtOpen) {
    TempDir dir;
    // A row is wrong in one respect only, so the error can have one cause. The file with the
    // unknown tag has proper fact and data chunks, and the last one declares 24-bit mono samples
    // in blocks of 2 bytes where 3 are needed. A folder counts as a missing file, while a file
    // without a data chunk is no wave file at all.
    const struct {
        const char* name;
        std::string path;
        DeviceError error;
    } cases[] = {
        {"Missing", dir.Path() + "/missing.wav", DeviceError::FileNotFound},
        {"Folder", dir.Path(), DeviceError::FileNotFound},
        {"NotRiff", dir.Write("text.wav", std::string("plain text")), DeviceError::NotWave},
        {"NoData", dir.Write("nodata.wav", Riff("WAVE", Chunk("fmt ", FmtContents({})))),
         DeviceError::NotWave},
        {"UnknownTag",
         dir.Write("tag.wav",
                   Riff("WAVE", Concat({Chunk("fmt ", FmtContents({0x1234, 1, 8000, 8})),
                                        Chunk("fact", Le32(4)), Chunk("data", Bytes(4))}))),
         DeviceError::UnplayableEncoding},
        {"PcmWiderThanItsContainer", dir.Write("pcm24in16.wav", PcmWave({1, 1, 8000, 24, 2}, 4)),
         DeviceError::UnplayableEncoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WaveDevice> device;
        FakeTime time;
        EXPECT_EQ(WaveDevice::Open(c.path.c_str(), nullptr, device, {}, time).error, c.error);
        EXPECT_EQ(device, nullptr);
    }
}

}  // namespace
}  // namespace wavetest
