#include "channel_order.h"

#include <cstring>

namespace {

template <typename Sample>
void ReorderAs(const ChannelOrder& order, unsigned char* frames, std::size_t count) {
    const std::size_t channels = order.count;
    const std::size_t frameBytes = channels * sizeof(Sample);
    std::array<Sample, kSpeakerCount> frame;
    // Sample by sample, in widths known here, so that each copy is a single load or store.
    for (unsigned char* at = frames; at != frames + count * frameBytes; at += frameBytes) {
        for (std::size_t channel = 0; channel < channels; ++channel)
            std::memcpy(&frame[channel], at + channel * sizeof(Sample), sizeof(Sample));
        for (std::size_t channel = 0; channel < channels; ++channel) {
            std::memcpy(at + channel * sizeof(Sample), &frame[order.source[channel]],
                        sizeof(Sample));
        }
    }
}

}  // namespace

ChannelOrder OrderFor(const SpeakerLayout& from, const SpeakerLayout& to) {
    ChannelOrder order;
    if (from.count != to.count) return order;
    std::array<bool, kSpeakerCount> used{};
    std::array<bool, kSpeakerCount> placed{};
    for (std::size_t slot = 0; slot < to.count; ++slot) {
        for (std::size_t channel = 0; channel < from.count; ++channel) {
            if (!used[channel] && from.at[channel] == to.at[slot]) {
                order.source[slot] = static_cast<std::uint8_t>(channel);
                used[channel] = placed[slot] = true;
                break;
            }
        }
    }
    std::size_t leftOver = 0;
    bool moved = false;
    for (std::size_t slot = 0; slot < to.count; ++slot) {
        if (!placed[slot]) {
            while (used[leftOver])
                ++leftOver;
            order.source[slot] = static_cast<std::uint8_t>(leftOver);
            used[leftOver] = true;
        }
        moved = moved || order.source[slot] != slot;
    }
    order.count = moved ? to.count : 0;
    return order;
}

void Reorder(const ChannelOrder& order, std::size_t sampleBytes, void* frames, std::size_t count) {
    if (order.count == 0) return;
    auto* bytes = static_cast<unsigned char*>(frames);
    switch (sampleBytes) {
        case 1:
            return ReorderAs<std::uint8_t>(order, bytes, count);
        case 2:
            return ReorderAs<std::uint16_t>(order, bytes, count);
        case 4:
            return ReorderAs<std::uint32_t>(order, bytes, count);
        case 8:
            return ReorderAs<std::uint64_t>(order, bytes, count);
    }
}
