#include "channel_order.h"

#include <cstring>

namespace {

// A 24-bit sample as a wave file packs it, in three bytes.
struct Packed24 {
    unsigned char bytes[3];
};

// Two runs of channels that trade places while every other channel stays: the move from the
// wave order of 5.1 or 7.1 to ALSA's, where the centre and LFE pair trades places with the back
// pair.
struct Exchange {
    std::size_t first = 0;  // the first channel of each run
    std::size_t second = 0;
    std::size_t length = 0;  // the channels in each run; 0 when the order is no such exchange
};

Exchange AsExchange(const ChannelOrder& order) {
    std::size_t first = 0;
    while (first < order.count && order.source[first] == first)
        ++first;
    if (first == order.count) return {};
    // Every channel before `first` stays, so the one that comes here lies beyond it.
    const std::size_t second = order.source[first];
    std::size_t length = 0;
    while (first + length < second && second + length < order.count &&
           order.source[first + length] == second + length &&
           order.source[second + length] == first + length) {
        ++length;
    }
    for (std::size_t slot = 0; slot < order.count; ++slot) {
        const bool moves =
            (slot >= first && slot < first + length) || (slot >= second && slot < second + length);
        if (!moves && order.source[slot] != slot) return {};
    }
    return {first, second, length};
}

// Each run's bytes in one copy of a width known here: a few loads and stores per frame.
template <typename Sample, std::size_t Length>
void ExchangeAs(const Exchange& exchange, std::size_t channels, unsigned char* frames,
                std::size_t count) {
    constexpr std::size_t kRunBytes = Length * sizeof(Sample);
    const std::size_t first = exchange.first * sizeof(Sample);
    const std::size_t second = exchange.second * sizeof(Sample);
    const std::size_t frameBytes = channels * sizeof(Sample);
    for (unsigned char* at = frames; at != frames + count * frameBytes; at += frameBytes) {
        unsigned char a[kRunBytes];
        unsigned char b[kRunBytes];
        std::memcpy(a, at + first, kRunBytes);
        std::memcpy(b, at + second, kRunBytes);
        std::memcpy(at + first, b, kRunBytes);
        std::memcpy(at + second, a, kRunBytes);
    }
}

template <typename Sample>
void ReorderAs(const ChannelOrder& order, unsigned char* frames, std::size_t count) {
    // The moves that outputs ask for (5.1 and 7.1 into ALSA's order) exchange runs of one or
    // two channels; any other order goes sample by sample.
    const Exchange exchange = AsExchange(order);
    if (exchange.length == 1) return ExchangeAs<Sample, 1>(exchange, order.count, frames, count);
    if (exchange.length == 2) return ExchangeAs<Sample, 2>(exchange, order.count, frames, count);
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
        case 3:
            return ReorderAs<Packed24>(order, bytes, count);
        case 4:
            return ReorderAs<std::uint32_t>(order, bytes, count);
        case 8:
            return ReorderAs<std::uint64_t>(order, bytes, count);
    }
}
