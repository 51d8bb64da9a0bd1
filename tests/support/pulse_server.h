// A private PulseAudio server for one test, with a sink that writes what it plays into a fifo
// paced by the system clock: what reaches the fifo is what a listener hears, from the first
// frame (a null sink's monitor misses the start of every stream). Its HOME holds an .asoundrc
// whose default device is the server, so a program run with Environment() plays through it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sink_recording.h"
#include "temp_dir.h"
#include "wave_builder.h"

namespace wavetest {

enum class SinkLayout {
    kStereo,    // front-left, front-right
    kSurround,  // eight speakers: FL FR FC LFE RL RR SL SR
};

class PulseServer {
  public:
    using Clock = SinkRecording::Clock;
    static constexpr int kSinkRate = 44100;  // the sink's frames are s16le at this rate

    // Empty when this machine has PulseAudio, pactl and ALSA's pulse plugin; otherwise what
    // it lacks, for GTEST_SKIP.
    static std::string Missing();

    // Starts the server and waits (a few seconds at most) until it answers; Running() tells
    // whether it did, and Log() why not. The server dies with the thread that started it, so a
    // test that crashes leaves none behind.
    explicit PulseServer(SinkLayout layout = SinkLayout::kStereo);
    // Stops the server, frozen or not, and waits for it to end.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool Running() const { return pid_ > 0 && ready_; }
    pid_t Pid() const { return pid_; }
    int SinkChannels() const { return layout_ == SinkLayout::kStereo ? 2 : 8; }
    // What the server wrote to its log.
    std::string Log() const;
    // How the server ended when it has ended while nobody here stopped it (a crash, a signal
    // from outside the test), after which Running() is false; empty while it runs.
    std::string HowItEnded();

    // HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and PULSE_SERVER for a client of this server:
    // waveplayer, aplay, paplay, pactl.
    std::map<std::string, std::string> Environment() const;
    // Writes a file into the server's HOME and returns its path.
    std::string Write(const std::string& name, const Bytes& contents) const {
        return home_.Write(name, contents);
    }

    // Everything the sink has played since the server started: interleaved s16le frames of
    // SinkChannels() channels, silence included.
    Bytes Heard() const;
    // When the byte at `offset` of Heard() came out of the sink; time_point::max() while it
    // has not.
    Clock::time_point HeardAt(std::size_t offset) const;
    // Waits until the sink has played `sinkTime` more (or four times as long has passed), so
    // that what a client left in the server's buffers has come out.
    void WaitForSinkTime(std::chrono::milliseconds sinkTime) const;

    // SIGSTOP and SIGCONT, as a server that hangs and recovers.
    void Freeze() const;
    void Continue() const;
    // SIGKILL, as a server that crashes, or `signal`; it is reaped at once, and Running() is
    // then false.
    void Kill(int signal = SIGKILL);
    // Starts a new server on the same socket and the same fifo once it was killed, as Restart
    // does.
    void StartAgain();
    // Kills the server if it runs, and starts a new one on the same socket and the same
    // fifo, whose frames go on into Heard(); waits until it answers, as the constructor does.
    void Restart();
    // `pactl suspend-sink pipe 1` or `0`; false when pactl failed or did not answer.
    bool SuspendSink(bool suspended) const;
    // Runs pactl with `arguments` against this server; false when it failed or did not answer
    // within a few seconds.
    bool Pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

  private:
    // The server's cookie and the clients' settings, apart from any other server's.
    std::string ConfigDir() const { return home_.Path() + "/.config"; }
    void Start();
    void Launch();  // starts the server process itself
    void Stop();

    SinkLayout layout_;
    TempDir dir_;
    TempDir home_;
    std::string runtimeDir_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::unique_ptr<SinkRecording> sink_;
};

// The absolute path of `program` on PATH, or empty.
std::string FindOnPath(const std::string& program);

}  // namespace wavetest
