// Whether the run's ALSA configuration is the user's own choice of device, which a sound server
// found running is not to take over.
#pragma once

#include "alsa_library.h"

// True when ALSA_CONFIG_PATH names the configuration, or when the user's own file
// (~/.asoundrc, or asoundrc in XDG_CONFIG_HOME's alsa folder) cannot be read or defines the
// default device as anything but a sound server's plugin (ALSA's "pulse" or PipeWire's
// "pipewire" type): a quiet device, a capture into a file, a card of its own. ALSA is loaded
// only to read a file that is there.
bool AlsaDefaultIsOwnChoice();

// Told that a server which speaks PulseAudio's protocol is there, whose hook takes ALSA's
// default device over: only then is OwnConfiguration worth its copy of ALSA's configuration.
void ExpectServerHook();

// The configuration that ALSA has read, with the default device that the user's own file
// defines added as kOwnDefaultName: a sound server's hook (the pulse plugin's "load if
// running") takes the name "default" over whenever the server runs, even from the user's own
// definition, and this one it leaves alone. Null when no server's hook is expected, no file
// of the user's defines a default
// other than a server's plugin, ALSA_CONFIG_PATH names the configuration, or ALSA has read
// no configuration. Made once, after ReadAlsaConfiguration, and kept until
// ReleaseOwnConfiguration.
extern const char kOwnDefaultName[];
snd_config_t* OwnConfiguration(const AlsaLibrary& alsa);
void ReleaseOwnConfiguration(const AlsaLibrary& alsa);
