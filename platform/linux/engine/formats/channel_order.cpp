#include "channel_order.h"

#include <cstring>

#include "sample_conversion.h"

namespace {

// A 24-bit sample as a wave file packs it, in three bytes.
struct Packed24 {
    unsigned char bytes[3];
};

// Two runs of channels that trade places while every other channel stays: the move from the
// wave order of 5.1 or 7.1 to ALSA's, where the centre and LFE pair trades places with the back
// pair, and of 3.0 widened to ALSA's 5.0, where the centre trades places with a silent channel.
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
    // The moves that outputs ask for most (3.0, 3.1, 5.1 and 7.1 into ALSA's order) exchange
    // runs of one or two channels; any other order goes sample by sample.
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

namespace {

constexpr double kHalfPower = 0.70710678118654752;  // -3 dB

// Fills the gains of `route`, and marks it as mixing unless each file channel has an output
// channel of its own.
void ShareSpeakers(ChannelRoute& route, const SpeakerLayout& file, const SpeakerLayout& output) {
    std::array<std::size_t, kSpeakerCount> fed{};
    for (std::size_t channel = 0; channel < file.count; ++channel) {
        const Speaker speaker = file.at[channel];
        SpeakerLayout targets;
        targets.Add(speaker);
        if (!Holds(output, speaker)) targets = SharedAmong(speaker, output);
        const double gain = targets.count == 2 ? kHalfPower : 1.0;
        for (Speaker target : targets) {
            const std::size_t slot = PositionOf(output, target);
            route.gain[slot][channel] += gain;
            ++fed[slot];
        }
        if (targets.count != 1 || gain != 1.0) route.mixes = true;
    }
    for (std::size_t slot = 0; slot < output.count; ++slot) {
        if (fed[slot] > 1) route.mixes = true;
    }
}

// The order of the widened frames, when each output channel takes at most one file channel:
// a silent output channel takes a silent channel, its own where that is silent.
ChannelOrder WideningOrder(const ChannelRoute& route) {
    ChannelOrder order;
    std::array<bool, kSpeakerCount> taken{};
    std::array<bool, kSpeakerCount> filled{};
    for (std::size_t slot = 0; slot < route.outputChannels; ++slot) {
        for (std::size_t channel = 0; channel < route.fileChannels; ++channel) {
            if (route.gain[slot][channel] != 0) {
                order.source[slot] = static_cast<std::uint8_t>(channel);
                taken[channel] = filled[slot] = true;
            }
        }
    }
    for (std::size_t slot = route.fileChannels; slot < route.outputChannels; ++slot) {
        if (!filled[slot] && !taken[slot]) {
            order.source[slot] = static_cast<std::uint8_t>(slot);
            taken[slot] = filled[slot] = true;
        }
    }
    std::size_t silent = route.fileChannels;
    bool moved = false;
    for (std::size_t slot = 0; slot < route.outputChannels; ++slot) {
        if (!filled[slot]) {
            while (taken[silent])
                ++silent;
            order.source[slot] = static_cast<std::uint8_t>(silent);
            taken[silent] = true;
        }
        moved = moved || order.source[slot] != slot;
    }
    order.count = moved ? route.outputChannels : 0;
    return order;
}

// Frames moved apart to the output's width, from the last so that none is overwritten before
// it is moved, the added channels silent.
void Widen(const ChannelRoute& route, SampleType type, unsigned char* frames, std::size_t count) {
    const std::size_t sampleBytes = SampleBytes(type);
    const std::size_t fileBytes = route.fileChannels * sampleBytes;
    const std::size_t outputBytes = route.outputChannels * sampleBytes;
    unsigned char silence[8];
    StoreSampleValue(type, 0.0, silence);
    for (std::size_t frame = count; frame-- > 0;) {
        unsigned char* out = frames + frame * outputBytes;
        std::memmove(out, frames + frame * fileBytes, fileBytes);
        for (std::size_t at = fileBytes; at < outputBytes; at += sampleBytes)
            std::memcpy(out + at, silence, sampleBytes);
    }
}

// Each output frame from the file frame at its place, read whole before it is written over:
// from the last frame when the output's frames are wider, from the first when they are not.
void Mix(const ChannelRoute& route, SampleType type, unsigned char* frames, std::size_t count) {
    const std::size_t sampleBytes = SampleBytes(type);
    const std::size_t fileBytes = route.fileChannels * sampleBytes;
    const std::size_t outputBytes = route.outputChannels * sampleBytes;
    const bool wider = outputBytes > fileBytes;
    std::array<double, kSpeakerCount> in{};
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t frame = wider ? count - 1 - step : step;
        for (std::size_t channel = 0; channel < route.fileChannels; ++channel)
            in[channel] = SampleValue(type, frames + frame * fileBytes + channel * sampleBytes);
        for (std::size_t slot = 0; slot < route.outputChannels; ++slot) {
            double value = 0;
            for (std::size_t channel = 0; channel < route.fileChannels; ++channel)
                value += route.gain[slot][channel] * in[channel];
            StoreSampleValue(type, value, frames + frame * outputBytes + slot * sampleBytes);
        }
    }
}

}  // namespace

ChannelRoute RouteFor(std::size_t channels, const SpeakerLayout& file,
                      const SpeakerLayout& output) {
    ChannelRoute route;
    route.fileChannels = route.outputChannels = channels;
    if (output.count == 0 || file.count != channels || output == file) return route;
    route.outputChannels = output.count;
    ShareSpeakers(route, file, output);
    if (!route.mixes) route.order = WideningOrder(route);
    return route;
}

void Route(const ChannelRoute& route, SampleType type, void* frames, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(frames);
    if (route.mixes) return Mix(route, type, bytes, count);
    if (route.outputChannels > route.fileChannels) Widen(route, type, bytes, count);
    Reorder(route.order, SampleBytes(type), bytes, count);
}
