/*
 * Translates a stream's sample type and speaker layout into the protocol's format and channel
 * positions. Both functions are pure lookups with no shared state, and the channel map draws on
 * one table for both explicit layouts and the default order.
 */
#include "pulse_stream_form.h"

namespace {

using pulse_wire::Position;

// Indexed by speaker number, so the order must stay. It is not the protocol's order: entry 13 is
// TopFrontCenter (47) and entry 14 is TopFrontRight (46).
constexpr Position kPositions[kSpeakerCount] = {
    Position::FrontLeft,         Position::FrontRight,
    Position::FrontCenter,       Position::Lfe,
    Position::RearLeft,          Position::RearRight,
    Position::FrontLeftOfCenter, Position::FrontRightOfCenter,
    Position::RearCenter,        Position::SideLeft,
    Position::SideRight,         Position::TopCenter,
    Position::TopFrontLeft,      Position::TopFrontCenter,
    Position::TopFrontRight,     Position::TopRearLeft,
    Position::TopRearCenter,     Position::TopRearRight,
};

}  // namespace

std::optional<pulse_wire::SampleFormat> PulseFormat(SampleType type) {
    using pulse_wire::SampleFormat;
    switch (type) {
        case SampleType::U8:
            return SampleFormat::U8;
        case SampleType::S16:
            return SampleFormat::S16LE;
        case SampleType::S24Packed:
            return SampleFormat::S24LE;
        case SampleType::S32:
            return SampleFormat::S32LE;
        case SampleType::Float32:
            return SampleFormat::Float32LE;
        case SampleType::Float64:
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<Position> PulseChannelMap(unsigned channels, const SpeakerLayout& speakers) {
    if (channels == 1) return {Position::Mono};
    std::vector<Position> map;
    // A layout whose count differs from the channels is ignored whole, never applied in part.
    if (speakers.count == channels) {
        for (unsigned channel = 0; channel < channels; ++channel)
            map.push_back(kPositions[static_cast<std::size_t>(speakers.at[channel])]);
        return map;
    }
    // The speakers the wave order gives, and auxiliary channels past them.
    for (unsigned channel = 0; channel < channels && channel < pulse_wire::kMaxChannels;
         ++channel) {
        // With 18 speakers, channel 17 is TopRearRight and channel 18 becomes Aux0.
        map.push_back(channel < kSpeakerCount
                          ? kPositions[channel]
                          : static_cast<Position>(static_cast<unsigned>(Position::Aux0) +
                                                  (channel - kSpeakerCount)));
    }
    return map;
}
