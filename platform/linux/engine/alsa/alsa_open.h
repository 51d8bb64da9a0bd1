// Opening an ALSA playback device within a deadline. Opening one through a sound server that
// has frozen blocks for half a minute, and nothing interrupts it; so the open runs on a thread
// of its own, and is given up on at its deadline or when it is interrupted.
#pragma once

#include <string>

#include "alsa_library.h"
#include "open_interrupt.h"
#include "output_result.h"
#include "time_source.h"

// The device opened for playback without blocking; fails, saying which, when the open fails,
// does not come back within kOpenDeadline on `time`, or is interrupted.
OutputResult<snd_pcm_t*> OpenWithDeadline(const AlsaLibrary& alsa, const std::string& name,
                                          TimeSource& time, OpenInterrupt& interrupt);

// Frees what ALSA keeps for the whole process (its parsed configuration), unless an open that
// was given up on may still be reading it.
void ReleaseAlsaConfiguration();
