#include "pipewire_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "pulse_server.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kPactlLimit = 5s;
constexpr auto kStreamLimit = 5s;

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

PipeWireServer::PipeWireServer() {
    runtimeDir_ = dir_.Path() + "/runtime";
    logPath_ = dir_.Path() + "/pipewire.log";
    if (mkdir(runtimeDir_.c_str(), 0700) != 0) return;
    const std::string pulseConfig = dir_.Write("pulse.conf", kPulseConfig);
    // Clients find no other server, and start none of their own.
    home_.Write(".config/pulse/client.conf", "autospawn = no\n");

    const std::string bus = runtimeDir_ + "/bus";
    if (!Launch("dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + bus})) return;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (access(bus.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (!Launch("pipewire", {}) || !Launch("wireplumber", {}) ||
        !Launch("pipewire", {"-c", pulseConfig})) {
        return;
    }
    while (!Pactl({"info"}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ready_ = Pactl({"load-module", "module-null-sink", "sink_name=first"}) &&
             Pactl({"load-module", "module-null-sink", "sink_name=second"}) &&
             Pactl({"set-default-sink", "first"});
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
    return std::string(log.begin(), log.end()) + (ready_ ? "" : "(the sinks are not there)\n");
}

std::map<std::string, std::string> PipeWireServer::Environment() const {
    return {{"HOME", home_.Path()},
            {"XDG_CONFIG_HOME", home_.Path() + "/.config"},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir_ + "/bus"},
            {"PULSE_SERVER", "unix:" + runtimeDir_ + "/pulse/native"}};
}

bool PipeWireServer::Pactl(const std::vector<std::string>& arguments, std::string* output) const {
    BoundedRun run = RunBounded({FindOnPath("pactl"), arguments, Environment()}, kPactlLimit);
    if (output) *output = run.output;
    return run.exitStatus == 0;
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
