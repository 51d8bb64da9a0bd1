// The stream that the server is asked for: its sample format and the speaker of each channel,
// in libpulse's terms.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>

#include "sample_type.h"
#include "speakers.h"

// The server's format for samples of `type`, sent as they are; nothing when it has none.
std::optional<pa_sample_format_t> PulseFormat(SampleType type);

// The file's own speakers, which the server then maps to its sink; one channel is mono, and
// channels meant for no speakers in particular go in the wave order, as the file has them.
pa_channel_map PulseChannelMap(unsigned channels, const SpeakerLayout& speakers);
