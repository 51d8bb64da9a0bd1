// The sound output through a PulseAudio-protocol server (PulseAudio, or PipeWire's PulseAudio
// service), spoken to in PulseAudio's native protocol on the server's socket.
#pragma once

#include <memory>
#include <string>

#include "sound_output.h"
#include "time_source.h"

// Fails when no server can be reached (a refusal is told as such), the server refuses the
// client or does not answer within a deadline counted on `time`, or the open was interrupted.
// The sink is the one PulseAudio's clients choose (PULSE_SINK, client.conf's default-sink, the
// server's default).
OutputResult<std::unique_ptr<SoundOutput>> OpenPulseOutput(OpenInterrupt& interrupt,
                                                           TimeSource& time);
