// Telling an ALSA device which speaker each channel is for, or learning the order in which
// it takes them.
#pragma once

#include <alsa/asoundlib.h>

#include "speakers.h"

// Sets `speakers` as the channel map of `pcm` (whose hardware parameters are set) when it
// offers a map of them. Otherwise returns the speakers in the order the device takes its
// channels: its reported map, or ALSA's standard order where it reports none. Empty when the
// channels stay as they are: mono and stereo, and channels meant for no speaker in particular.
SpeakerLayout PlaceSpeakers(snd_pcm_t* pcm, const SpeakerLayout& speakers);
