// Moving the channels of frames to the order in which a sound output takes its speakers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "speakers.h"

// For each channel of a reordered frame, the channel of the original frame that goes there;
// empty (count 0) when the frames go as they are.
struct ChannelOrder {
    std::array<std::uint8_t, kSpeakerCount> source{};
    std::size_t count = 0;
};

// The order that takes frames laid out as `from` to `to`. A speaker of `to` that `from` lacks
// gets a channel that no speaker of `to` asks for, the first left over, so that every channel
// is still played. Empty when the layouts differ in size or are the same.
ChannelOrder OrderFor(const SpeakerLayout& from, const SpeakerLayout& to);

// Reorders `count` interleaved frames of samples `sampleBytes` wide (1, 2, 3, 4 or 8) in place.
void Reorder(const ChannelOrder& order, std::size_t sampleBytes, void* frames, std::size_t count);
