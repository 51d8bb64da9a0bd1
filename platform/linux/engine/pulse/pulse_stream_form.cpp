#include "pulse_stream_form.h"

namespace {

constexpr pa_channel_position_t kPositions[kSpeakerCount] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

}  // namespace

std::optional<pa_sample_format_t> PulseFormat(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return PA_SAMPLE_U8;
        case SampleType::S16:
            return PA_SAMPLE_S16LE;
        case SampleType::S24Packed:
            return PA_SAMPLE_S24LE;
        case SampleType::S32:
            return PA_SAMPLE_S32LE;
        case SampleType::Float32:
            return PA_SAMPLE_FLOAT32LE;
        case SampleType::Float64:
            return std::nullopt;
    }
    return std::nullopt;
}

pa_channel_map PulseChannelMap(unsigned channels, const SpeakerLayout& speakers) {
    pa_channel_map map{};
    map.channels = static_cast<std::uint8_t>(channels);
    if (channels == 1) {
        map.map[0] = PA_CHANNEL_POSITION_MONO;
        return map;
    }
    if (speakers.count == channels) {
        for (unsigned channel = 0; channel < channels; ++channel)
            map.map[channel] = kPositions[static_cast<std::size_t>(speakers.at[channel])];
        return map;
    }
    // The speakers the wave order gives, and auxiliary channels past them.
    for (unsigned channel = 0; channel < channels && channel < PA_CHANNELS_MAX; ++channel) {
        map.map[channel] = channel < kSpeakerCount
                               ? kPositions[channel]
                               : static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 +
                                                                    (channel - kSpeakerCount));
    }
    return map;
}
