// Which speaker each channel of a wave file is for, read from its format block, and the order
// that moves the channels to the speakers of an output.
#include <gtest/gtest.h>

#include <vector>

#include "channel_order.h"
#include "format_table.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using S = Speaker;

std::vector<Speaker> SpeakersOf(const Format& format) {
    Bytes block = FmtContents(format);
    std::optional<PlayableFormat> playable = ResolvePlayableFormat(block.data(), block.size());
    if (!playable) {
        ADD_FAILURE() << "the format does not play";
        return {};
    }
    return std::vector<Speaker>(playable->speakers.begin(), playable->speakers.end());
}

Format Pcm(std::uint16_t channels) {
    return {1, channels, 48000, 16};
}

Format Extensible(std::uint16_t channels, std::uint32_t mask) {
    return {0xFFFE, channels, 48000, 16, 0, 0, ExtensibleExtra(16, mask, 0x0001)};
}

const std::vector<Speaker> kFivePointOne = {S::FrontLeft,    S::FrontRight, S::FrontCenter,
                                            S::LowFrequency, S::BackLeft,   S::BackRight};

TEST(ChannelLayoutTest, SpeakersComeFromAMaskThatNamesOnePerChannelOrTheDefaultOrder) {
    const struct {
        const char* name;
        Format format;
        std::vector<Speaker> speakers;
    } cases[] = {
        {"Mono", Pcm(1), {S::FrontCenter}},
        {"Stereo", Pcm(2), {S::FrontLeft, S::FrontRight}},
        {"FourInMaskOrder", Pcm(4), {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency}},
        {"FivePointOne", Pcm(6), kFivePointOne},
        {"SevenPointOne",
         Pcm(8),
         {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::BackLeft, S::BackRight,
          S::SideLeft, S::SideRight}},
        {"Quad", Extensible(4, 0x33), {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight}},
        {"FivePointOneSide",
         Extensible(6, 0x60F),
         {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::SideLeft, S::SideRight}},
        {"SevenPointOneWide",
         Extensible(8, 0xFF),
         {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::BackLeft, S::BackRight,
          S::FrontLeftOfCenter, S::FrontRightOfCenter}},
        {"MonoOnTheLeft", Extensible(1, 0x1), {S::FrontLeft}},
        {"NoMask", Extensible(6, 0), kFivePointOne},
        {"MaskNamesFewer", Extensible(6, 0x3), kFivePointOne},
        {"MaskNamesMore", Extensible(6, 0xFF), kFivePointOne},
        {"MaskHasABitBeyondTheSpeakers", Extensible(6, 0x8000001F), kFivePointOne},
        {"EveryBitForEighteen",
         Pcm(18),
         {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::BackLeft, S::BackRight,
          S::FrontLeftOfCenter, S::FrontRightOfCenter, S::BackCenter, S::SideLeft, S::SideRight,
          S::TopCenter, S::TopFrontLeft, S::TopFrontCenter, S::TopFrontRight, S::TopBackLeft,
          S::TopBackCenter, S::TopBackRight}},
        {"MoreChannelsThanSpeakers", Pcm(19), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeakersOf(c.format), c.speakers);
    }
}

SpeakerLayout Layout(const std::vector<Speaker>& speakers) {
    SpeakerLayout layout;
    for (Speaker speaker : speakers)
        layout.Add(speaker);
    return layout;
}

const std::vector<Speaker> kAlsaFivePointOne = {S::FrontLeft, S::FrontRight,  S::BackLeft,
                                                S::BackRight, S::FrontCenter, S::LowFrequency};

TEST(ChannelLayoutTest, TheOrderTakesEachChannelToItsSpeaker) {
    const struct {
        const char* name;
        std::vector<Speaker> from;
        std::vector<Speaker> to;
        std::vector<int> source;  // empty: the frames go as they are
    } cases[] = {
        {"SameOrder", kFivePointOne, kFivePointOne, {}},
        {"WaveToAlsa", kFivePointOne, kAlsaFivePointOne, {0, 1, 4, 5, 2, 3}},
        {"AlsaToWave", kAlsaFivePointOne, kFivePointOne, {0, 1, 4, 5, 2, 3}},
        {"Reversed",
         {S::FrontLeft, S::FrontRight, S::FrontCenter},
         {S::FrontCenter, S::FrontRight, S::FrontLeft},
         {2, 1, 0}},
        // Speakers the output lacks take its speakers that the file lacks, in order.
        {"SidesWhereTheOutputHasBacks",
         {S::FrontLeft, S::FrontRight, S::FrontCenter, S::LowFrequency, S::SideLeft, S::SideRight},
         kAlsaFivePointOne,
         {0, 1, 4, 5, 2, 3}},
        {"NoSpeakerInCommon",
         {S::TopCenter, S::TopFrontLeft, S::TopFrontRight},
         {S::FrontLeft, S::FrontRight, S::FrontCenter},
         {}},
        {"DifferentCounts", kFivePointOne, {S::FrontLeft, S::FrontRight}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelOrder order = OrderFor(Layout(c.from), Layout(c.to));
        EXPECT_EQ(std::vector<int>(order.source.begin(), order.source.begin() + order.count),
                  c.source);
    }
}

}  // namespace
}  // namespace wavetest
