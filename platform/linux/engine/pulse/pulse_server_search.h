// Whether a PulseAudio-protocol server is there to be asked, told as libpulse finds one but
// without loading it: a run with none plays on ALSA and maps nothing of libpulse.
#pragma once

// A server named by PULSE_SERVER that is not a socket path missing from the file system, or
// else the socket that libpulse tries by default (in PULSE_RUNTIME_PATH or XDG_RUNTIME_DIR's
// pulse folder, or the system-wide one). A socket left behind by a server that was killed is
// there too: its refusal is told and tried again, as a server whose backlog is full.
bool PulseServerThere();
