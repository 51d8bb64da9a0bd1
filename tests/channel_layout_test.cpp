// Which speaker each channel of a wave file is for, read from its format block, and the order
// that moves the channels to the speakers of an output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alsa_channel_map.h"
#include "channel_order.h"
#include "format_table.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

using S = Speaker;

// Runs a format block through the program's own resolver and lists the speakers it assigns, in
// channel order. A format that does not play also gives an empty list, so the added failure is
// what tells it from a playable format without speakers, such as the 19-channel case.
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

// The mask travels in the extra bytes behind the basic format block, with PCM (0x0001) as the
// subformat. Only this form can name speakers; the plain form above leaves them to the default
// order.
Format Extensible(std::uint16_t channels, std::uint32_t mask) {
    return {0xFFFE, channels, 48000, 16, 0, 0, ExtensibleExtra(16, mask, 0x0001)};
}

// The six lowest mask bits in rising order, 0x3F. Six channels also fall back to this when their
// mask is not usable.
const std::vector<Speaker> kFivePointOne = {S::FrontLeft,    S::FrontRight, S::FrontCenter,
                                            S::LowFrequency, S::BackLeft,   S::BackRight};

// A mask counts only if it names exactly one known speaker per channel. 0x33 has bits 0, 1, 4 and
// 5 set, so four channels become the front and back pairs. For six channels, 0x3 names two and
// 0xFF names eight, so both give way to the default order. 0x8000001F does have six bits, but bit
// 31 is no speaker, so it is dropped as well. Past 18 channels there are no speakers left to
// assign, and the list is empty.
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

// The order of the list matters: a speaker's place in it is the channel that carries it.
SpeakerLayout Layout(const std::vector<Speaker>& speakers) {
    SpeakerLayout layout;
    for (Speaker speaker : speakers)
        layout.Add(speaker);
    return layout;
}

// Adds speakers from the lowest bit up, the order in which a wave file stores its channels. The
// cast relies on each Speaker value being its bit number in the mask. For 0x107, bits 0, 1, 2 and
// 8 give front left, front right, front centre and back centre, so back centre is channel 3.
SpeakerLayout LayoutOfMask(std::uint32_t mask) {
    SpeakerLayout layout;
    for (std::size_t bit = 0; bit < kSpeakerCount; ++bit) {
        if (mask & (1u << bit)) layout.Add(static_cast<Speaker>(bit));
    }
    return layout;
}

// The ALSA layouts put the back pair ahead of the centre, where a wave file has the centre third.
// That difference is why most routes below have to move channels.
const SpeakerLayout kAlsaFiveOh =
    Layout({S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight, S::FrontCenter});
const SpeakerLayout kAlsaFivePointOne = Layout(
    {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight, S::FrontCenter, S::LowFrequency});
const SpeakerLayout kAlsaSevenPointOne =
    Layout({S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight, S::FrontCenter, S::LowFrequency,
            S::SideLeft, S::SideRight});

// Each output channel's file channels and their gains, as "2", "4*0.707+0", or "-" for silence.
std::vector<std::string> Shares(const ChannelRoute& route) {
    std::vector<std::string> shares;
    for (std::size_t slot = 0; slot < route.outputChannels; ++slot) {
        std::string share;
        for (std::size_t channel = 0; channel < route.fileChannels; ++channel) {
            double gain = 0;
            // A route states its work in one of two ways: a gain for each pair of output slot and
            // file channel when it mixes, or one source channel for each slot when it only moves
            // samples. Both are brought to gains here so that the cases can be compared as text.
            if (route.mixes) {
                gain = route.gain[slot][channel];
            } else {
                // An order with a count of 0 means that the channels stay put, so each slot is its
                // own source. A source that matches no file channel leaves the slot without a
                // share, and it shows as silence.
                const std::size_t source = route.order.count ? route.order.source[slot] : slot;
                gain = source == channel ? 1.0 : 0.0;
            }
            if (gain == 0) continue;
            if (!share.empty()) share += "+";
            share += std::to_string(channel);
            // Equal-power sharing between two speakers gives 1/√2, about 0.7071. Any other gain
            // turns into "*?", which no case expects, so a wrong gain fails the comparison.
            if (gain != 1.0) share += gain > 0.70 && gain < 0.71 ? "*0.707" : "*?";
        }
        shares.push_back(share.empty() ? "-" : share);
    }
    return shares;
}

// Slots follow the output's order and the numbers in them are file channels. For 0x13F the file
// has back left, back right and back centre as channels 4, 5 and 6. ALSA's 5.1 has its back pair
// in slots 2 and 3, so these expect "4+6*0.707" and "5+6*0.707", while the centre and low
// frequency channels, 2 and 3, move to the last two slots. With 0x5003 the top front pair is added
// to the front pair at full gain.
TEST(ChannelLayoutTest, EachSpeakerOfTheFileReachesItsOwnOrIsSharedByItsNeighbours) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        SpeakerLayout from;
        SpeakerLayout to;
        V shares;
        bool asTheyAre;
    } cases[] = {
        {"SameOrder", LayoutOfMask(0x3F), LayoutOfMask(0x3F), V{"0", "1", "2", "3", "4", "5"},
         true},
        {"NoOrderGiven", LayoutOfMask(0x3F), {}, V{"0", "1", "2", "3", "4", "5"}, true},
        {"FivePointOneToAlsa", LayoutOfMask(0x3F), kAlsaFivePointOne,
         V{"0", "1", "4", "5", "2", "3"}, false},
        {"ThreeOhWidenedToFiveOh", LayoutOfMask(0x7), kAlsaFiveOh, V{"0", "1", "-", "-", "2"},
         false},
        {"ThreePointOneWidenedToFivePointOne", LayoutOfMask(0xF), kAlsaFivePointOne,
         V{"0", "1", "-", "-", "2", "3"}, false},
        {"FivePointOneSideWidenedToSevenPointOne", LayoutOfMask(0x60F), kAlsaSevenPointOne,
         V{"0", "1", "-", "-", "2", "3", "4", "5"}, false},
        {"BackCentreSharedByTheBackPair", LayoutOfMask(0x107), kAlsaFiveOh,
         V{"0", "1", "3*0.707", "3*0.707", "2"}, false},
        {"SixPointOneBackCentreSharedByTheBackPair", LayoutOfMask(0x70F), kAlsaSevenPointOne,
         V{"0", "1", "4*0.707", "4*0.707", "2", "3", "5", "6"}, false},
        {"BackCentreAddedToABackPairThatPlays", LayoutOfMask(0x13F), kAlsaFivePointOne,
         V{"0", "1", "4+6*0.707", "5+6*0.707", "2", "3"}, false},
        {"TopSpeakersGoBelowThem", LayoutOfMask(0x5003), Layout({S::FrontLeft, S::FrontRight}),
         V{"0+2", "1+3"}, false},
        {"SidesOnAnOutputWithOnlyABackPair", LayoutOfMask(0x60F), kAlsaFivePointOne,
         V{"0", "1", "4", "5", "2", "3"}, false},
        {"AnOrderOfItsOwn", LayoutOfMask(0x7),
         Layout({S::FrontCenter, S::FrontRight, S::FrontLeft}), V{"2", "1", "0"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelRoute route = RouteFor(c.from.count, c.from, c.to);
        EXPECT_EQ(Shares(route), c.shares);
        // Frames can go out untouched only if nothing is mixed, no order is given and the channel
        // count is unchanged. An output that states no order, as in NoOrderGiven, counts as this
        // too.
        EXPECT_EQ(
            !route.mixes && route.order.count == 0 && route.outputChannels == route.fileChannels,
            c.asTheyAre);
    }
}

// Frames of 16-bit samples, one frame a row.
Bytes Frames16(const std::vector<std::vector<int>>& frames, std::size_t room) {
    Bytes bytes;
    for (const auto& frame : frames) {
        for (int sample : frame) {
            // The cast keeps the two's complement bits, so -4 becomes 0xFFFC and is stored as FC
            // FF.
            Bytes le = Le16(static_cast<std::uint16_t>(sample));
            bytes.insert(bytes.end(), le.begin(), le.end());
        }
    }
    // Pads with zeros up to `room` and never cuts samples off, since the larger of the two sizes
    // is taken.
    bytes.resize(std::max(bytes.size(), room));
    return bytes;
}

// Route rewrites the frames in their own buffer, so the buffer must be large enough for the wider
// of input and output. In Widened, two frames of three channels take 12 bytes going in and 20
// coming out. In SharedAndClipped, 30000 + 21213 is limited to 32767, while -30000 + 21213 fits
// and stays -8787.
TEST(ChannelLayoutTest, RoutedFramesCarryEachSampleWhereItsSpeakerIs) {
    const struct {
        const char* name;
        SpeakerLayout from;
        SpeakerLayout to;
        std::vector<std::vector<int>> in;
        std::vector<std::vector<int>> out;
    } cases[] = {
        {"Widened",
         LayoutOfMask(0x7),
         kAlsaFiveOh,
         {{1, 2, 3}, {-4, -5, -6}},
         {{1, 2, 0, 0, 3}, {-4, -5, 0, 0, -6}}},
        {"Exchanged",
         LayoutOfMask(0x3F),
         kAlsaFivePointOne,
         {{1, 2, 3, 4, 5, 6}},
         {{1, 2, 5, 6, 3, 4}}},
        // -3 dB of 10000 and of full scale; a sum past full scale is clipped.
        {"Shared",
         LayoutOfMask(0x107),
         kAlsaFiveOh,
         {{1, 2, 3, 10000}, {0, 0, 0, -32768}},
         {{1, 2, 7071, 7071, 3}, {0, 0, -23170, -23170, 0}}},
        {"SharedAndClipped",
         LayoutOfMask(0x13F),
         kAlsaFivePointOne,
         {{0, 0, 0, 0, 30000, -30000, 30000}},
         {{0, 0, 32767, -8787, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelRoute route = RouteFor(c.from.count, c.from, c.to);
        Bytes frames = Frames16(c.in, c.out.size() * c.to.count * 2);
        Route(route, SampleType::S16, frames.data(), c.in.size());
        // Seven channels routed to six leave old bytes behind the last output frame: 14 bytes went
        // in and 12 are the result. Cutting them off leaves only the routed frames to compare.
        frames.resize(c.out.size() * c.to.count * 2);
        EXPECT_EQ(frames, Frames16(c.out, 0));
    }
    // Silence of unsigned 8-bit samples is their middle value.
    ChannelRoute route = RouteFor(3, LayoutOfMask(0x7), kAlsaFiveOh);
    // One frame of three samples, followed by room for the two slots that widening to five adds.
    Bytes frames = {10, 20, 30, 0, 0};
    Route(route, SampleType::U8, frames.data(), 1);
    // The centre sample, 30, moves from the third place to the fifth, and the back pair is filled
    // with 0x80. Zero would be the lowest level of an unsigned sample, not silence.
    EXPECT_EQ(frames, (Bytes{10, 20, 0x80, 0x80, 30}));
}

// A device's channel map calls, as a test has them: the maps it offers, whether it takes a
// map, and the map in force.
class StandInMaps final : public ChannelMaps {
  public:
    std::vector<Offer> offers;
    bool takesMaps = true;
    std::vector<unsigned> current;
    std::vector<std::vector<unsigned>> set;  // every map it was told to set

    std::vector<Offer> Offers() override { return offers; }
    // A refused map is still recorded in `set`, but `current` keeps its old value. The tests can
    // therefore tell an attempt from a map that took effect.
    bool Set(const std::vector<unsigned>& positions) override {
        set.push_back(positions);
        if (takesMaps) current = positions;
        return takesMaps;
    }
    std::vector<unsigned> Current() override { return current; }
};

using Positions = std::vector<unsigned>;
// The same six speakers in the two orders: this one as the file stores them under mask 0x3F, the
// next as ALSA lays them out.
const Positions kWaveFivePointOne = {SND_CHMAP_FL,  SND_CHMAP_FR, SND_CHMAP_FC,
                                     SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR};
const Positions kAlsaOrderFivePointOne = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL,
                                          SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};

// Each offer can be brought to the file's order within the rules of its type. A fixed map must
// match as it is, a variable one may be rearranged freely, and a paired one may only move its
// pairs as units. Here FL FR, RL RR, FC LFE becomes FL FR, FC LFE, RL RR, which is the file's
// order.
TEST(ChannelLayoutTest, AMapThatTheDeviceOffersIsSetAndTheFramesGoAsTheyAre) {
    const struct {
        const char* name;
        ChannelMaps::Offer offer;
    } cases[] = {
        {"Fixed", {SND_CHMAP_TYPE_FIXED, kWaveFivePointOne}},
        {"Variable", {SND_CHMAP_TYPE_VAR, kAlsaOrderFivePointOne}},
        {"Paired",
         {SND_CHMAP_TYPE_PAIRED,
          {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE}}},
    };
    const SpeakerLayout file = LayoutOfMask(0x3F);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInMaps maps;
        // The stereo offer comes first and cannot hold six channels, so the plan has to look past
        // it.
        maps.offers = {{SND_CHMAP_TYPE_FIXED, {SND_CHMAP_FL, SND_CHMAP_FR}}, c.offer};
        // Before it is told, the device is in an order of its own.
        maps.current = kAlsaOrderFivePointOne;
        // The last argument answers whether the device takes a given channel count; here it takes
        // any.
        SpeakerPlan plan = PlanSpeakers(maps, 6, file, [](std::size_t) { return true; });
        EXPECT_EQ(plan.channels, 6u);
        SpeakerLayout order = PlaceSpeakers(maps, plan);
        EXPECT_EQ(maps.set, std::vector<Positions>{kWaveFivePointOne});
        EXPECT_EQ(maps.current, kWaveFivePointOne);
        // PlaceSpeakers returned the order now in force. As it equals the file's own, the route
        // has nothing to move.
        ChannelRoute route = RouteFor(6, file, order);
        EXPECT_FALSE(route.mixes);
        EXPECT_EQ(route.order.count, 0u) << "frames reordered on a map that was set";
        EXPECT_EQ(route.outputChannels, 6u);
    }
}

// Without offers, a layout is widened to the ALSA layout that has a place for its speakers: 0x7
// goes out as 5.0, and 0x60F as 7.1 because of its side pair. Among offers, the smallest that
// holds the file wins, so the six-channel map is taken although the eight-channel one is listed
// first. If the device refuses the map, the order it reports is used. With only six channels
// allowed, 0x60F cannot widen to eight and keeps its count.
TEST(ChannelLayoutTest, TheLayoutADeviceIsOpenedWithHoldsEverySpeakerOfTheFile) {
    const Positions kAlsaOrderSevenPointOne = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL,
                                               SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE,
                                               SND_CHMAP_SL, SND_CHMAP_SR};
    const struct {
        const char* name;
        std::uint32_t mask;
        std::vector<ChannelMaps::Offer> offers;
        bool takesMaps;
        Positions current;       // what the device reports once opened
        std::size_t onlyCount;   // the one channel count it takes; 0 for any
        SpeakerLayout expected;  // the order the frames go in
        std::size_t sets;        // the maps it was told to set
    } cases[] = {
        {"ThreeOhAsFiveOh", 0x7, {}, false, {}, 0, kAlsaFiveOh, 0},
        {"ThreePointOneAsFivePointOne", 0xF, {}, false, {}, 0, kAlsaFivePointOne, 0},
        {"FourOhAsFiveOh", 0x107, {}, false, {}, 0, kAlsaFiveOh, 0},
        {"FiveOh", 0x37, {}, false, {}, 0, kAlsaFiveOh, 0},
        {"FivePointOneSideAsSevenPointOne", 0x60F, {}, false, {}, 0, kAlsaSevenPointOne, 0},
        {"SixPointOneAsSevenPointOne", 0x70F, {}, false, {}, 0, kAlsaSevenPointOne, 0},
        {"QuadAsItIs", 0x33, {}, false, {}, 0, LayoutOfMask(0x33), 0},
        {"WhatItReportsOnceOpened", 0x3F, {}, false, kWaveFivePointOne, 0, LayoutOfMask(0x3F), 0},
        {"TheSmallestOfferThatHoldsTheFile",
         0x7,
         {{SND_CHMAP_TYPE_FIXED, kAlsaOrderSevenPointOne},
          {SND_CHMAP_TYPE_FIXED, kWaveFivePointOne}},
         true,
         {},
         0,
         LayoutOfMask(0x3F),
         1},
        {"AnOfferItDoesNotTakeGoesInTheOrderItReports",
         0x7,
         {{SND_CHMAP_TYPE_FIXED, kWaveFivePointOne}},
         false,
         kAlsaOrderFivePointOne,
         0,
         kAlsaFivePointOne,
         1},
        {"OnlyItsOwnCountInTheOrderItReports",
         0x60F,
         {},
         false,
         kAlsaOrderFivePointOne,
         6,
         kAlsaFivePointOne,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInMaps maps;
        maps.offers = c.offers;
        maps.takesMaps = c.takesMaps;
        const SpeakerLayout file = LayoutOfMask(c.mask);
        SpeakerPlan plan = PlanSpeakers(maps, file.count, file, [&](std::size_t count) {
            return c.onlyCount == 0 || count == c.onlyCount;
        });
        // The reported map is filled in between planning and placing, because a device has one to
        // report only once it is opened. The plan is thus made without it. A map already in force
        // is left alone.
        maps.current = maps.current.empty() ? c.current : maps.current;
        SpeakerLayout order = PlaceSpeakers(maps, plan);
        EXPECT_EQ(plan.channels, c.expected.count);
        EXPECT_TRUE(order == c.expected);
        // Counts attempts, so the refused offer expects 1 as well.
        EXPECT_EQ(maps.set.size(), c.sets);
    }
}

// One and two channels, and a count beyond the 18 speakers, bypass the maps. The device offers and
// reports a swapped stereo pair, so a plan that consulted it would give an order instead of the
// empty layout, which leaves frames unchanged.
TEST(ChannelLayoutTest, MonoStereoAndUnnamedChannelsGoAsTheyAre) {
    StandInMaps maps;
    maps.offers = {{SND_CHMAP_TYPE_FIXED, {SND_CHMAP_FR, SND_CHMAP_FL}}};
    maps.current = {SND_CHMAP_FR, SND_CHMAP_FL};
    for (std::size_t channels : {1, 2, 19}) {
        SCOPED_TRACE(channels);
        const SpeakerLayout file = WaveSpeakers(static_cast<unsigned>(channels), std::nullopt);
        SpeakerPlan plan = PlanSpeakers(maps, channels, file, [](std::size_t) { return true; });
        EXPECT_EQ(plan.channels, channels);
        EXPECT_EQ(PlaceSpeakers(maps, plan).count, 0u);
    }
    // The same maps object serves all three counts, so this one check covers each of them.
    EXPECT_TRUE(maps.set.empty());
}

}  // namespace
}  // namespace wavetest
