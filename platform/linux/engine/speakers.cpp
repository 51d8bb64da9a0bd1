#include "speakers.h"

#include <algorithm>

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

}  // namespace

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
