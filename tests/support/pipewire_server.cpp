#include "pipewire_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "pulse_server.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kToolLimit = 5s;
constexpr auto kStreamLimit = 5s;
constexpr auto kStopLimit = 5s;
constexpr int kPipeRate = 44100;

// PipeWire's PulseAudio service alone, on the socket where clients look for it.
constexpr char kPulseConfig[] = R"(context.spa-libs = { support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = { server.address = [ "unix:native" ] }
)";

// The second column of each line of pactl's short listing, by its first.
std::map<std::string, std::string> Columns(const std::string& listing) {
    std::map<std::string, std::string> columns;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string first, second;
        if (fields >> first >> second) columns[first] = second;
    }
    return columns;
}

}  // namespace

std::string PipeWireServer::Missing() {
    const struct {
        const char* program;
        const char* package;
    } needed[] = {{"pipewire", "pipewire"},
                  {"pw-metadata", "pipewire-bin"},
                  {"wireplumber", "wireplumber"},
                  {"dbus-daemon", "dbus-daemon"},
                  {"pactl", "pulseaudio-utils"}};
    for (const auto& each : needed) {
        if (FindOnPath(each.program).empty()) {
            return std::string(each.program) + " is not installed (" + each.package + ")";
        }
    }
    const std::string plugin = ALSA_PLUGIN_DIR "/libasound_module_pcm_pulse.so";
    if (access(plugin.c_str(), R_OK) != 0) {
        return "ALSA's pulse plugin is not installed (libasound2-plugins): no " + plugin;
    }
    return "";
}

std::string PipeWireServer::AlsaPlugin() {
    // Debian's pipewire-alsa conflicts with pulseaudio, which the other tests need, so its
    // plugin may be unpacked beside ALSA's own instead of installed (scripts/setup does so).
    for (const std::string folder : {ALSA_PLUGIN_DIR, UNPACKED_ALSA_PLUGIN_DIR}) {
        const std::string plugin = folder + "/libasound_module_pcm_pipewire.so";
        if (access(plugin.c_str(), R_OK) == 0) return plugin;
    }
    return "";
}

template <class Condition>
bool PipeWireServer::Until(Condition ready) const {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

PipeWireServer::PipeWireServer(PipeWireSinks sinks) : sinks_(sinks) {
    runtimeDir_ = dir_.Path() + "/runtime";
    logPath_ = dir_.Path() + "/pipewire.log";
    if (mkdir(runtimeDir_.c_str(), 0700) != 0) return;
    if (sinks_ == PipeWireSinks::kPipe) {
        pipe_ = std::make_unique<SinkRecording>(dir_.Path() + "/sink.fifo");
        if (!pipe_->Recording()) {
            failedStep_ = "the pipe sink's FIFO could not be made";
            return;
        }
    }
    pulseConfig_ = dir_.Write("pulse.conf", kPulseConfig);
    // Clients find no other server, and start none of their own.
    home_.Write(".config/pulse/client.conf", "autospawn = no\n");

    const std::string bus = runtimeDir_ + "/bus";
    if (!Launch("dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + bus}) ||
        !Until([&] { return access(bus.c_str(), F_OK) == 0; })) {
        failedStep_ = "the session bus did not start";
        return;
    }
    ready_ = StartServer();
}

void PipeWireServer::Restart() {
    Kill(SIGKILL);
    StartAgain();
}

void PipeWireServer::Kill(int signal) {
    ready_ = false;
    // Everything but the session bus, which a desktop keeps while PipeWire restarts.
    for (std::size_t program = 1; program < programs_.size(); ++program)
        programs_[program]->Signal(signal);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    while (programs_.size() > 1) {
        int ignored = 0;
        if (programs_.back()->Reap(ignored, false) ||
            std::chrono::steady_clock::now() >= deadline) {
            // One that has not ended by then is killed.
            programs_.pop_back();
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
}

void PipeWireServer::StartAgain() {
    ready_ = StartServer();
}

bool PipeWireServer::StartServer() {
    if (!Launch("pipewire", {}) || !Launch("wireplumber", {}) ||
        !Launch("pipewire", {"-c", pulseConfig_}) || !Until([&] { return Pactl({"info"}); })) {
        failedStep_ = "PipeWire's PulseAudio service did not answer";
        return false;
    }
    return MakeSinks();
}

bool PipeWireServer::MakeSinks() {
    std::string sink = "first";
    if (sinks_ == PipeWireSinks::kNull) {
        if (!Pactl({"load-module", "module-null-sink", "sink_name=first"}) ||
            !Pactl({"load-module", "module-null-sink", "sink_name=second"}) ||
            !Pactl({"set-default-sink", "first"})) {
            failedStep_ = "the null sinks could not be made";
            return false;
        }
    } else {
        // Paced by the graph's clock, through which PipeWire resamples; at full volume, so that
        // the levels it plays are the file's. It writes each cycle of the graph at once, ahead
        // of the clock, so the cycle is kept short: 512 frames keep what has reached the FIFO
        // within some milliseconds of what the server reckons played, where 256 were dropped
        // now and then on a loaded machine.
        sink = "pipe";
        if (!Pactl({"load-module", "module-pipe-sink", "file=" + pipe_->Path(), "sink_name=pipe",
                    "format=s16le", "rate=" + std::to_string(kPipeRate), "channels=2",
                    "sink_properties=node.latency=512/" + std::to_string(kPipeRate)}) ||
            !Pactl({"set-default-sink", "pipe"}) || !Pactl({"set-sink-volume", "pipe", "100%"})) {
            failedStep_ = "the pipe sink could not be made";
            return false;
        }
    }
    // A client of PipeWire's own plugin plays once WirePlumber has made the sink the default.
    if (!Until([&] {
            std::string output;
            return Tool("pw-metadata", {"0", "default.audio.sink"}, &output) &&
                   output.find("\"" + sink + "\"") != std::string::npos;
        })) {
        failedStep_ = "WirePlumber did not make the sink \"" + sink + "\" the default";
        return false;
    }
    return true;
}

PipeWireServer::~PipeWireServer() {
    while (!programs_.empty())
        programs_.pop_back();
}

bool PipeWireServer::Launch(const std::string& program, const std::vector<std::string>& arguments) {
    int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return false;
    std::map<std::string, std::string> environment = Environment();
    environment["HOME"] = dir_.Path();
    programs_.push_back(std::make_unique<ChildProcess>(
        Invocation{FindOnPath(program), arguments, environment}, log, log));
    close(log);
    return programs_.back()->Started();
}

std::string PipeWireServer::Log() const {
    Bytes log = ReadFile(logPath_);
    return std::string(log.begin(), log.end()) + (failedStep_.empty() ? "" : failedStep_ + "\n");
}

std::map<std::string, std::string> PipeWireServer::Environment() const {
    return {{"HOME", home_.Path()},
            {"XDG_CONFIG_HOME", home_.Path() + "/.config"},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"PIPEWIRE_RUNTIME_DIR", runtimeDir_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir_ + "/bus"},
            {"PULSE_SERVER", "unix:" + runtimeDir_ + "/pulse/native"}};
}

std::map<std::string, std::string> PipeWireServer::PluginEnvironment(
    const TempDir& home, const std::string& options) const {
    home.Write(".asoundrc", "pcm_type.pipewire { lib \"" + AlsaPlugin() +
                                "\" }\npcm.!default { type pipewire" + options + " }\n");
    std::map<std::string, std::string> environment = Environment();
    environment["HOME"] = home.Path();
    environment["PULSE_SERVER"] = "unix:" + home.Path() + "/no-sound-server";
    // The plugin (0.3.65) leaks a few allocations of its own when the device is closed, and
    // ALSA has unloaded it by the time a sanitizer build checks for leaks at exit, so that they
    // cannot be told apart from the program's by a suppression: the check is left out.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    return environment;
}

bool PipeWireServer::Tool(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* output) const {
    BoundedRun run = RunBounded({FindOnPath(program), arguments, Environment()}, kToolLimit);
    if (output != nullptr) *output = run.output;
    return run.exitStatus == 0;
}

bool PipeWireServer::Pactl(const std::vector<std::string>& arguments, std::string* output) const {
    return Tool("pactl", arguments, output);
}

Bytes PipeWireServer::Heard() const {
    return pipe_ ? pipe_->Heard() : Bytes();
}

void PipeWireServer::WaitForSinkTime(std::chrono::milliseconds sinkTime) const {
    const auto bytes = static_cast<std::size_t>(sinkTime.count()) * kPipeRate / 1000 * 4;
    if (pipe_) pipe_->WaitForMore(bytes, sinkTime * 4);
}

std::string PipeWireServer::SinkOfTheStream() const {
    // A stream whose sink is still to be chosen (one named that is not there) shows first on
    // no sink at all, a number that no sink has.
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + kStreamLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string streams, sinks;
        if (Pactl({"list", "short", "sink-inputs"}, &streams) && !streams.empty() &&
            Pactl({"list", "short", "sinks"}, &sinks)) {
            const std::string sink = Columns(streams).begin()->second;
            const std::map<std::string, std::string> names = Columns(sinks);
            auto named = names.find(sink);
            if (named != names.end()) return named->second;
            seen = "sink " + sink;
        }
        std::this_thread::sleep_for(50ms);
    }
    return seen;
}

}  // namespace wavetest
