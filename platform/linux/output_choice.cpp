#include "output_choice.h"

#include <atomic>
#include <mutex>

#include "alsa_output.h"
#include "alsa_own_default.h"
#include "pulse_output.h"
#include "pulse_server_search.h"

namespace {

enum class Path { Pulse, Alsa };

// ALSA's default device is the server's, unless the user's ALSA configuration chose another;
// the server takes the stream itself, as PulseAudio's own clients do, even where ALSA's
// default would reach it through a plugin (PulseAudio's or PipeWire's).
// With no server there, the user's ALSA files are left to ALSA to read.
Path ChoosePath() {
    if (!PulseServerThere()) return Path::Alsa;
    if (!AlsaDefaultIsOwnChoice()) return Path::Pulse;
    // The user's own default device stands even while the server runs.
    ExpectServerHook();
    return Path::Alsa;
}

// ALSA's pulse plugin says "Connection refused" of a socket that is missing too. With no
// server's socket there, nothing is busy or will start again on a socket left behind, so the
// refusal fails the open at once; once an open has succeeded a server was there after all
// (PipeWire's, through its own plugin), and its later refusals are asked again.
OutputResult<std::unique_ptr<SoundOutput>> OpenAlsa(const std::string& name,
                                                    OpenInterrupt& interrupt, TimeSource& time) {
    static std::atomic<bool> openedOnce{false};
    OutputResult<std::unique_ptr<SoundOutput>> output = OpenAlsaOutput(name, interrupt, time);
    if (!output.Failed()) {
        openedOnce = true;
    } else if (output.Failure().kind == OutputFailure::Kind::Refused && !openedOnce &&
               !PulseServerThere()) {
        return OutputFailure{OutputFailure::Kind::Failed, output.Failure().words};
    }
    return output;
}

}  // namespace

OutputResult<std::unique_ptr<SoundOutput>> OpenChosenOutput(const std::string& name,
                                                            OpenInterrupt& interrupt,
                                                            TimeSource& time) {
    static std::once_flag chosen;
    static Path path = Path::Alsa;
    std::call_once(chosen, [] { path = ChoosePath(); });
    if (name == "default" && path == Path::Pulse) return OpenPulseOutput(interrupt, time);
    return OpenAlsa(name, interrupt, time);
}
