// Telling an ALSA device which speaker each channel is for, or learning the order in which
// it takes them, and choosing the layout it is opened with.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "alsa_library.h"
#include "speakers.h"

// The channel map calls of one device, apart so that a test can stand in for a device whose
// offers ALSA's null device cannot make (variable and paired maps). Positions are ALSA's
// (SND_CHMAP_FL, ...), without their phase and driver flags.
class ChannelMaps {
  public:
    struct Offer {
        int type = SND_CHMAP_TYPE_FIXED;  // SND_CHMAP_TYPE_FIXED, _VAR or _PAIRED
        std::vector<unsigned> positions;
    };

    virtual ~ChannelMaps() = default;
    virtual std::vector<Offer> Offers() = 0;
    // Once the hardware parameters are set; false when the device refuses the map.
    virtual bool Set(const std::vector<unsigned>& positions) = 0;
    // The map in force; empty when the device reports none.
    virtual std::vector<unsigned> Current() = 0;
};

std::unique_ptr<ChannelMaps> AlsaChannelMaps(const AlsaLibrary& alsa, snd_pcm_t* pcm);

// The layout a device is opened with.
struct SpeakerPlan {
    std::size_t channels = 0;
    // The speaker of each of the device's channels, in the order it is expected to take them;
    // empty when the frames go as they are.
    SpeakerLayout speakers;
    std::vector<unsigned> map;  // the map to set once the hardware parameters are; empty: none
};

// How frames of `channels` channels meant for `speakers` are best played on the device, among
// the channel counts that `takes`: on the file's own map where the device offers it; else on
// the smallest map it offers that holds every speaker of the file; else on the smallest of
// ALSA's standard layouts (FL FR RL RR FC LFE SL SR, in its order) that does, the channels the
// file lacks silent; else in the file's own count. A speaker that no such layout has counts as
// the neighbours that share it. Mono and stereo go as they are, and so do channels meant for
// no speaker in particular.
SpeakerPlan PlanSpeakers(ChannelMaps& maps, std::size_t channels, const SpeakerLayout& speakers,
                         const std::function<bool(std::size_t)>& takes);

// Sets the planned map (the hardware parameters being set) and returns the speakers of the
// device's channels in the order it takes them: the map set, when the device then reports it;
// else the map it reports; else the plan's order. Empty when the frames go as they are.
SpeakerLayout PlaceSpeakers(ChannelMaps& maps, const SpeakerPlan& plan);
