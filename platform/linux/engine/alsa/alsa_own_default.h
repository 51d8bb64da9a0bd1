// Whether the run's ALSA configuration is the user's own choice of device, which a sound server
// found running is not to take over.
#pragma once

// True when ALSA_CONFIG_PATH names the configuration, or when the user's own file
// (~/.asoundrc, or asoundrc in XDG_CONFIG_HOME's alsa folder) cannot be read or defines the
// default device as anything but a sound server's plugin (ALSA's "pulse" or PipeWire's
// "pipewire" type): a quiet device, a capture into a file, a card of its own.
bool AlsaDefaultIsOwnChoice();
