// The sound output through an ALSA playback device.
#pragma once

#include <memory>
#include <string>

#include "sound_output.h"
#include "time_source.h"

// Fails when the device cannot be opened (no sound card, an unknown name, a busy device), or
// does not answer within a deadline counted on `time`, or the open was interrupted.
OutputResult<std::unique_ptr<SoundOutput>> OpenAlsaOutput(const std::string& name,
                                                          OpenInterrupt& interrupt,
                                                          TimeSource& time);

// Frees what ALSA keeps for the whole process (its parsed configuration), once every device
// is closed.
void ReleaseAlsa();
