// The sound output through a PulseAudio-protocol server (PulseAudio, or PipeWire's PulseAudio
// service), spoken to with libpulse, which is loaded on the first open.
#pragma once

#include <memory>
#include <string>

#include "sound_output.h"
#include "time_source.h"

// Fails when libpulse cannot be loaded, the server cannot be reached (a refusal is told as
// such) or does not answer within a deadline counted on `time`, or the open was interrupted.
// The sink is the one libpulse chooses (PULSE_SINK, the server's default).
OutputResult<std::unique_ptr<SoundOutput>> OpenPulseOutput(OpenInterrupt& interrupt,
                                                           TimeSource& time);
