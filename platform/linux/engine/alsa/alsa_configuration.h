// Reading ALSA's configuration, and what ALSA says meanwhile through its error handler, which
// would otherwise go to standard error in lines of its own.
#pragma once

#include <string>

// Keeps ALSA's messages off standard error for the whole process: this program says why in one
// line of its own. ReadAlsaConfiguration reads what ALSA says while it reads.
void SilenceAlsa();

// Reads ALSA's configuration (snd_config_update), and returns what that returns. When it fails,
// or could not open a file that it was told to read, `fault` says so in a few words that name
// the file and the line where ALSA tells them; otherwise `fault` is empty.
int ReadAlsaConfiguration(std::string& fault);
