#include "pipewire_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pulse_server.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kToolLimit = 5s;

// Debian's pipewire-alsa conflicts with pulseaudio, which the other tests need, so its plugin
// may be unpacked beside ALSA's own instead of installed (scripts/setup does so).
std::string PipeWirePlugin() {
    for (const std::string folder : {ALSA_PLUGIN_DIR, UNPACKED_ALSA_PLUGIN_DIR}) {
        const std::string plugin = folder + "/libasound_module_pcm_pipewire.so";
        if (access(plugin.c_str(), R_OK) == 0) return plugin;
    }
    return "";
}

}  // namespace

std::string PipeWireServer::Missing() {
    for (const char* program : {"pipewire", "wireplumber", "pw-cli", "pw-metadata"}) {
        if (FindOnPath(program).empty()) {
            return std::string(program) + " is not installed (pipewire, wireplumber)";
        }
    }
    if (FindOnPath("dbus-daemon").empty()) return "dbus-daemon is not installed (dbus)";
    if (PipeWirePlugin().empty()) {
        return "PipeWire's ALSA plugin is neither installed nor unpacked (scripts/setup "
               "unpacks pipewire-alsa into " UNPACKED_ALSA_PLUGIN_DIR ")";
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

PipeWireServer::PipeWireServer() {
    runtimeDir_ = dir_.Path() + "/runtime";
    logPath_ = dir_.Path() + "/pipewire.log";
    if (mkdir(runtimeDir_.c_str(), 0700) != 0) return;
    log_ = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_ < 0) return;
    home_.Write(".asoundrc", "pcm_type.pipewire { lib \"" + PipeWirePlugin() +
                                 "\" }\npcm.!default { type pipewire }\n");

    const std::string bus = runtimeDir_ + "/bus";
    if (!Launch("dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + bus}) ||
        !Until([&] { return access(bus.c_str(), F_OK) == 0; })) {
        failedStep_ = "the session bus did not start";
        return;
    }
    if (!Launch("pipewire", {}) || !Until([&] { return Tool("pw-cli", {"info", "0"}); })) {
        failedStep_ = "PipeWire did not answer";
        return;
    }
    if (!Launch("wireplumber", {})) {
        failedStep_ = "WirePlumber did not start";
        return;
    }
    if (!Tool("pw-cli", {"create-node", "adapter",
                         "{ factory.name=support.null-audio-sink node.name=nul "
                         "media.class=Audio/Sink object.linger=true audio.position=[FL FR] "
                         "audio.rate=44100 }"})) {
        failedStep_ = "the null sink could not be made";
        return;
    }
    // A stream plays once WirePlumber links it to the default sink.
    ready_ = Until([&] {
        std::string output;
        return Tool("pw-metadata", {"0", "default.audio.sink"}, &output) &&
               output.find("\"nul\"") != std::string::npos;
    });
    if (!ready_) failedStep_ = "WirePlumber did not make the null sink the default";
}

PipeWireServer::~PipeWireServer() {
    while (!processes_.empty())
        processes_.pop_back();
    if (log_ >= 0) close(log_);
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
            {"PULSE_SERVER", "unix:" + runtimeDir_ + "/no-pulse-server"}};
}

bool PipeWireServer::Tool(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* output) const {
    BoundedRun run = RunBounded({FindOnPath(program), arguments, Environment()}, kToolLimit);
    if (output != nullptr) *output = run.output;
    return run.exitStatus == 0;
}

bool PipeWireServer::Launch(const std::string& program, const std::vector<std::string>& arguments) {
    processes_.push_back(std::make_unique<ChildProcess>(
        Invocation{FindOnPath(program), arguments, Environment()}, log_, log_));
    return processes_.back()->Started();
}

}  // namespace wavetest
