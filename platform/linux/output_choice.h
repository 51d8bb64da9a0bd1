// Which sound output a run plays on: a sound server's own protocol when one answers, and ALSA
// when the user's ALSA configuration chose its default device, or no server is there.
#pragma once

#include <memory>
#include <string>

#include "sound_output.h"
#include "time_source.h"

// Opens the output `name` (an ALSA device name) on the path that the first open of the process
// chose, so that a reconnect finds the same server again.
OutputResult<std::unique_ptr<SoundOutput>> OpenChosenOutput(const std::string& name,
                                                            OpenInterrupt& interrupt,
                                                            TimeSource& time);
