// A private PipeWire for one test, as a Debian 12 desktop runs it: a session bus, PipeWire,
// WirePlumber and PipeWire's PulseAudio service (from a config of its own), in a runtime folder
// of their own, with two null sinks, "first" (the default) and "second", or with a pipe sink
// alone that writes what it plays into a FIFO, where the test hears it. Everything it starts
// ends with it. Clients reach it through the PulseAudio service (ALSA's pulse plugin, pactl), or
// through PipeWire's own ALSA plugin when that is at hand.
#pragma once

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "sink_recording.h"
#include "temp_dir.h"
#include "wave_builder.h"

namespace wavetest {

enum class PipeWireSinks {
    kNull,  // "first", the default, and "second", which play into nothing
    // "pipe", s16le stereo at 44.1 kHz, the only sink, so that a stream that comes while the
    // server starts again plays on no other; what it plays is in Heard()
    kPipe,
};

class PipeWireServer {
  public:
    // Empty when this machine has PipeWire, WirePlumber, a session bus, pactl and ALSA's pulse
    // plugin; otherwise what it lacks, for GTEST_SKIP.
    static std::string Missing();
    // PipeWire's own ALSA plugin, installed or unpacked by scripts/setup; empty when neither.
    static std::string AlsaPlugin();

    // Starts it all and waits (some seconds at most) until the sinks are there and "first" (or
    // "pipe") is the default; Running() tells whether they are, and Log() why not.
    explicit PipeWireServer(PipeWireSinks sinks = PipeWireSinks::kNull);
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    bool Running() const { return ready_; }
    // Kills PipeWire, WirePlumber and the PulseAudio service, as a crash does, and starts them
    // again in the same runtime folder with the same sinks; waits as the constructor does.
    void Restart();
    // Sends `signal` to PipeWire, WirePlumber and the PulseAudio service at once (SIGKILL as a
    // crash, SIGTERM as a restart of the service), and waits until each has ended, killing one
    // that has not within some seconds; Running() is then false. At once, so that a pipe sink,
    // which the PulseAudio service runs, does not go before the server that a client of
    // PipeWire's own plugin speaks to.
    void Kill(int signal = SIGKILL);
    // Starts them again once they were killed, as Restart does; a pipe sink writes on into
    // the same FIFO.
    void StartAgain();
    // What the programs wrote to their logs, and the set-up step that failed.
    std::string Log() const;

    // HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and PULSE_SERVER for a client that plays
    // through the PulseAudio service: waveplayer with ALSA's pulse plugin, pactl.
    std::map<std::string, std::string> Environment() const;
    // The same for a client that plays through PipeWire's own ALSA plugin: `home` gets an
    // .asoundrc whose default device is the plugin's, with `options` after its type, no
    // PulseAudio service is found to take ALSA's default device over, and a sanitizer build
    // does not check for leaks at exit.
    std::map<std::string, std::string> PluginEnvironment(const TempDir& home,
                                                         const std::string& options = "") const;
    bool Pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

    // Of a pipe sink: everything it has played since the server first started, s16le stereo
    // frames at 44.1 kHz, silence included; and a wait until it has played `sinkTime` more (or
    // four times as long has passed), so that what a client left in the server has come out.
    Bytes Heard() const;
    void WaitForSinkTime(std::chrono::milliseconds sinkTime) const;

    // The name of the sink that a stream plays on, as soon as one does, within a few seconds;
    // empty when none played, "sink N" when it stayed on a number that no sink has.
    std::string SinkOfTheStream() const;

  private:
    // Runs one of PipeWire's tools against this server; true when it succeeds, and its
    // standard output in `output`.
    bool Tool(const std::string& program, const std::vector<std::string>& arguments,
              std::string* output = nullptr) const;
    // Starts PipeWire, WirePlumber and the PulseAudio service, and makes the sinks; false,
    // with the step that failed, when they are not there within some seconds.
    bool StartServer();
    // Makes the sinks and waits until the default is the one a stream plays on.
    bool MakeSinks();
    // Starts `program` with `arguments` in the environment, its output into the log.
    bool Launch(const std::string& program, const std::vector<std::string>& arguments);
    // Waits until `ready` holds, for a few seconds at most.
    template <class Condition>
    bool Until(Condition ready) const;

    PipeWireSinks sinks_;
    TempDir dir_;
    TempDir home_;
    std::string runtimeDir_;
    std::string logPath_;
    std::string pulseConfig_;
    std::vector<std::unique_ptr<ChildProcess>> programs_;  // stopped in the reverse order
    std::string failedStep_;
    bool ready_ = false;
    std::unique_ptr<SinkRecording> pipe_;  // of a pipe sink, across restarts
};

}  // namespace wavetest
