#include "output_choice.h"

#include <mutex>

#include "alsa_open.h"
#include "alsa_output.h"
#include "alsa_own_default.h"
#include "pulse_output.h"
#include "pulse_server_search.h"

namespace {

enum class Path { Pulse, Alsa };

// ALSA's default device is the server's, unless the user's ALSA configuration chose another;
// the server takes the stream itself, as PulseAudio's own clients do, even where ALSA's
// default would reach it through a plugin (PulseAudio's or PipeWire's).
Path ChoosePath() {
    const bool server = PulseServerThere();
    if (!server) ExpectNoServerSocket();
    if (!AlsaDefaultIsOwnChoice()) return server ? Path::Pulse : Path::Alsa;
    // The user's own default device stands even while the server runs.
    if (server) ExpectServerHook();
    return Path::Alsa;
}

}  // namespace

OutputResult<std::unique_ptr<SoundOutput>> OpenChosenOutput(const std::string& name,
                                                            OpenInterrupt& interrupt,
                                                            TimeSource& time) {
    static std::once_flag chosen;
    static Path path = Path::Alsa;
    std::call_once(chosen, [] { path = ChoosePath(); });
    if (name == "default" && path == Path::Pulse) return OpenPulseOutput(interrupt, time);
    return OpenAlsaOutput(name, interrupt, time);
}
