// Moving the channels of frames to the speakers of a sound output: in the order in which it
// takes them, with silent channels for the speakers it has beyond the file's, and a speaker
// that it lacks shared between its neighbours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sample_type.h"
#include "speakers.h"

// For each channel of a reordered frame, the channel of the original frame that goes there;
// empty (count 0) when the frames go as they are.
struct ChannelOrder {
    std::array<std::uint8_t, kSpeakerCount> source{};
    std::size_t count = 0;
};

// Reorders `count` interleaved frames of samples `sampleBytes` wide (1, 2, 3, 4 or 8) in place.
void Reorder(const ChannelOrder& order, std::size_t sampleBytes, void* frames, std::size_t count);

// How frames of a file's channels become frames of an output's.
struct ChannelRoute {
    std::size_t fileChannels = 0;
    std::size_t outputChannels = 0;
    // When every file channel has an output channel of its own: the order of the file's frames
    // once silent channels are added after its own, up to the output's count.
    ChannelOrder order;
    // Otherwise (a speaker shared between two, or two sharing one): the gain of each file
    // channel in each output channel.
    bool mixes = false;
    std::array<std::array<double, kSpeakerCount>, kSpeakerCount> gain{};
};

// The route from `channels` channels meant for `file` (empty when they are meant for no
// speaker in particular) to an output whose channels are meant for `output`; frames go as they
// are when `output` is empty or the same as `file`. A speaker of the file that the output
// lacks is shared among its neighbours (SharedAmong), two at -3 dB each.
ChannelRoute RouteFor(std::size_t channels, const SpeakerLayout& file, const SpeakerLayout& output);

// Turns `count` frames of the file's channels at the start of `frames`, which has room for as
// many of the output's, into the output's frames, in place.
void Route(const ChannelRoute& route, SampleType type, void* frames, std::size_t count);
