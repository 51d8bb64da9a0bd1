// Which speaker each channel of a frame is meant for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// In the order of the bits of a wave file's channel mask, which is also the order in which
// the channels of a frame name them.
enum class Speaker : std::uint8_t {
    FrontLeft,
    FrontRight,
    FrontCenter,
    LowFrequency,
    BackLeft,
    BackRight,
    FrontLeftOfCenter,
    FrontRightOfCenter,
    BackCenter,
    SideLeft,
    SideRight,
    TopCenter,
    TopFrontLeft,
    TopFrontCenter,
    TopFrontRight,
    TopBackLeft,
    TopBackCenter,
    TopBackRight,
};
constexpr std::size_t kSpeakerCount = 18;

// The speaker of each channel, in channel order; empty when the channels have none (more
// channels than there are speakers). Fixed in size, so a format that holds one is copied
// without allocating.
struct SpeakerLayout {
    std::array<Speaker, kSpeakerCount> at{};
    std::size_t count = 0;

    const Speaker* begin() const { return at.data(); }
    const Speaker* end() const { return at.data() + count; }
    // Ignored once the layout holds a speaker for every position.
    void Add(Speaker speaker) {
        if (count < at.size()) at[count++] = speaker;
    }
};
bool operator==(const SpeakerLayout& a, const SpeakerLayout& b);

// The speakers of a wave file's channels: those its channel mask names, when it names one
// for each channel and nothing else; otherwise the wave default order for the count.
SpeakerLayout WaveSpeakers(unsigned channels, std::optional<std::uint32_t> channelMask);

// Whether `layout` has `speaker`, and at which position.
bool Holds(const SpeakerLayout& layout, Speaker speaker);
std::size_t PositionOf(const SpeakerLayout& layout, Speaker speaker);

// The speakers of `available` that share the sound of `speaker` where it is missing, as the
// usual downmix does: a top speaker goes to the one below it, a speaker between two (a front
// one beside the centre, the back centre, the top centres) is split between them, and a
// speaker with no neighbour left goes to the nearest pair that `available` has. Empty when
// `available` has none of them.
SpeakerLayout SharedAmong(Speaker speaker, const SpeakerLayout& available);
