// Reading ALSA's configuration, and what ALSA says meanwhile through its error handler, which
// would otherwise go to standard error in lines of its own.
#pragma once

#include <string>
#include <vector>

#include "alsa_library.h"

// Keeps ALSA's messages off standard error for the whole process: this program says why in one
// line of its own. ReadAlsaConfiguration reads what ALSA says while it reads.
void SilenceAlsa(const AlsaLibrary& alsa);

// One message, as ALSA's handler is given it.
struct AlsaMessage {
    std::string function;  // ALSA's function that spoke, such as "_snd_config_load_with_include"
    std::string text;
};

// While one lives, keeps what ALSA says on this thread, which is otherwise silenced.
class AlsaMessages {
  public:
    explicit AlsaMessages(const AlsaLibrary& alsa);
    ~AlsaMessages();
    AlsaMessages(const AlsaMessages&) = delete;
    AlsaMessages& operator=(const AlsaMessages&) = delete;

    const std::vector<AlsaMessage>& Said() const { return said_; }

  private:
    std::vector<AlsaMessage> said_;
    std::vector<AlsaMessage>* outer_;  // what an enclosing one keeps, given back at the end
};

// Reads ALSA's configuration (snd_config_update), and returns what that returns. When it fails,
// or could not open a file that it was told to read, `fault` says so in a few words that name
// the file and the line where ALSA tells them; otherwise `fault` is empty.
int ReadAlsaConfiguration(const AlsaLibrary& alsa, std::string& fault);
