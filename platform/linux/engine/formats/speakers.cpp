#include "speakers.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr std::uint32_t kSpeakerBits = (1u << kSpeakerCount) - 1;

SpeakerLayout FromMask(std::uint32_t mask) {
    SpeakerLayout layout;
    for (std::size_t bit = 0; bit < kSpeakerCount; ++bit) {
        if (mask & (1u << bit)) layout.Add(static_cast<Speaker>(bit));
    }
    return layout;
}

unsigned CountBits(std::uint32_t mask) {
    unsigned count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

// The order that the wave format assumes for a file without a trusted mask: centre for
// mono, then the speakers in mask order, except that 7.1 takes the side pair rather than
// the front pair beside the centre.
std::uint32_t DefaultMask(unsigned channels) {
    constexpr std::uint32_t kMono = 0x4;             // FC
    constexpr std::uint32_t kSevenPointOne = 0x63F;  // FL FR FC LFE BL BR SL SR
    if (channels == 1) return kMono;
    if (channels == 8) return kSevenPointOne;
    if (channels >= kSpeakerCount) return channels == kSpeakerCount ? kSpeakerBits : 0;
    return (1u << channels) - 1;
}

using S = Speaker;

// For each speaker, its neighbours on an output that lacks it, nearest first; each row holds
// one or two speakers, and a row of none ends the list.
struct Neighbours {
    Speaker speaker;
    SpeakerLayout rows[3];
};

SpeakerLayout Of(std::initializer_list<Speaker> speakers) {
    SpeakerLayout layout;
    for (Speaker speaker : speakers)
        layout.Add(speaker);
    return layout;
}

const Neighbours* NeighboursOf(Speaker speaker) {
    static const Neighbours table[] = {
        {S::FrontLeft, {Of({S::FrontCenter})}},
        {S::FrontRight, {Of({S::FrontCenter})}},
        {S::FrontCenter, {Of({S::FrontLeft, S::FrontRight})}},
        {S::LowFrequency, {Of({S::FrontLeft, S::FrontRight})}},
        {S::BackLeft, {Of({S::SideLeft}), Of({S::FrontLeft})}},
        {S::BackRight, {Of({S::SideRight}), Of({S::FrontRight})}},
        {S::FrontLeftOfCenter, {Of({S::FrontLeft, S::FrontCenter}), Of({S::FrontLeft})}},
        {S::FrontRightOfCenter, {Of({S::FrontRight, S::FrontCenter}), Of({S::FrontRight})}},
        {S::BackCenter,
         {Of({S::BackLeft, S::BackRight}), Of({S::SideLeft, S::SideRight}),
          Of({S::FrontLeft, S::FrontRight})}},
        {S::SideLeft, {Of({S::BackLeft}), Of({S::FrontLeft})}},
        {S::SideRight, {Of({S::BackRight}), Of({S::FrontRight})}},
        {S::TopCenter, {Of({S::FrontLeft, S::FrontRight})}},
        {S::TopFrontLeft, {Of({S::FrontLeft})}},
        {S::TopFrontCenter, {Of({S::FrontCenter}), Of({S::FrontLeft, S::FrontRight})}},
        {S::TopFrontRight, {Of({S::FrontRight})}},
        {S::TopBackLeft, {Of({S::BackLeft}), Of({S::SideLeft}), Of({S::FrontLeft})}},
        {S::TopBackCenter,
         {Of({S::BackLeft, S::BackRight}), Of({S::SideLeft, S::SideRight}),
          Of({S::FrontLeft, S::FrontRight})}},
        {S::TopBackRight, {Of({S::BackRight}), Of({S::SideRight}), Of({S::FrontRight})}},
    };
    for (const Neighbours& neighbours : table) {
        if (neighbours.speaker == speaker) return &neighbours;
    }
    return nullptr;
}

}  // namespace

bool Holds(const SpeakerLayout& layout, Speaker speaker) {
    return std::find(layout.begin(), layout.end(), speaker) != layout.end();
}

std::size_t PositionOf(const SpeakerLayout& layout, Speaker speaker) {
    return static_cast<std::size_t>(std::find(layout.begin(), layout.end(), speaker) -
                                    layout.begin());
}

SpeakerLayout SharedAmong(Speaker speaker, const SpeakerLayout& available) {
    const Neighbours* neighbours = NeighboursOf(speaker);
    if (neighbours == nullptr) return {};
    for (const SpeakerLayout& row : neighbours->rows) {
        if (row.count != 0 &&
            std::all_of(row.begin(), row.end(), [&](Speaker s) { return Holds(available, s); })) {
            return row;
        }
    }
    return {};
}

bool operator==(const SpeakerLayout& a, const SpeakerLayout& b) {
    return a.count == b.count && std::equal(a.begin(), a.end(), b.begin());
}

SpeakerLayout WaveSpeakers(unsigned channels, std::optional<std::uint32_t> channelMask) {
    // A mask with bits beyond the speakers, or with a speaker too many or too few, was
    // written by something that did not mean it.
    if (channelMask && (*channelMask & ~kSpeakerBits) == 0 && CountBits(*channelMask) == channels)
        return FromMask(*channelMask);
    return FromMask(DefaultMask(channels));
}
