// The stream that the server is asked for: its sample format and the speaker of each channel,
// in the protocol's terms.
#pragma once

#include <optional>
#include <vector>

#include "pulse_wire.h"
#include "sample_type.h"
#include "speakers.h"

// The server's format for samples of `type`, sent as they are; nothing when it has none.
std::optional<pulse_wire::SampleFormat> PulseFormat(SampleType type);

// The file's own speakers, which the server then maps to its sink; one channel is mono, and
// channels meant for no speakers in particular go in the wave order, as the file has them.
std::vector<pulse_wire::Position> PulseChannelMap(unsigned channels, const SpeakerLayout& speakers);
