// Opening an ALSA playback device within a deadline. Opening one through a sound server that
// has frozen blocks for half a minute, and nothing interrupts it; so the open runs on a thread
// of its own, and is given up on at its deadline or when it is interrupted.
#pragma once

#include <chrono>
#include <string>

#include "alsa_library.h"
#include "open_interrupt.h"
#include "output_result.h"
#include "time_source.h"

// Given to an open, counted on the time source while the process runs.
constexpr std::chrono::milliseconds kOpenDeadline{5000};

// The device opened for playback without blocking; fails, saying which, when the open fails,
// does not come back within kOpenDeadline on `time`, or is interrupted.
OutputResult<snd_pcm_t*> OpenWithDeadline(const AlsaLibrary& alsa, const std::string& name,
                                          TimeSource& time, OpenInterrupt& interrupt);

// Told that no sound server's socket is there (the face looks where libpulse would): ALSA's
// pulse plugin says "Connection refused" of a socket that is missing too, and with nothing
// there to be busy, or to be started again on a socket left behind, such a refusal fails the
// open as any other failure does, at once, until an open has succeeded.
void ExpectNoServerSocket();

// Frees what ALSA keeps for the whole process (its parsed configuration), unless an open that
// was given up on may still be reading it.
void ReleaseAlsaConfiguration();
