/*
 * Keeps one pulseaudio child process whose sink writes to a fifo that a SinkRecording reads. Start
 * prepares the folders, the recording and the client settings once; Launch then forks the server
 * and polls it with Pactl until it answers. Restart and StartAgain come back through Launch alone,
 * so the fifo, socket folder and HOME carry over to the next process. pid_ above zero means a
 * child not yet reaped, and the code that reaps it sets pid_ back to -1, so that no signal goes to
 * a number the system may have reused.
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "process_environment.h"

namespace wavetest {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;
constexpr auto kPactlLimit = 5s;

bool Executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

// What would send the server to a desktop's session bus or another server.
const std::vector<std::string> kForeignVariables = {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                                    "PULSE_SERVER", "PULSE_RUNTIME_PATH",
                                                    "PULSE_STATE_PATH"};

// True once `pid` has ended and been reaped, waiting at most `limit`.
bool ReapWithin(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = PulseServer::Clock::now() + limit;
    for (;;) {
        pid_t got = waitpid(pid, nullptr, WNOHANG);
        // ECHILD counts as ended too, as there is no such child left to wait for. The deadline is
        // looked at afterwards, so even a limit of zero asks once.
        if (got == pid || (got < 0 && errno == ECHILD)) return true;
        if (PulseServer::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry, as in /usr/bin::/bin, would make the candidate /pulseaudio at the root,
        // so it is passed over.
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + program;
        if (Executable(candidate)) return candidate;
    }
    return "";
}

std::string PulseServer::Missing() {
    if (FindOnPath("pulseaudio").empty()) return "PulseAudio is not installed (pulseaudio)";
    if (FindOnPath("pactl").empty()) return "pactl is not installed (pulseaudio-utils)";
    const std::string plugin = ALSA_PLUGIN_DIR "/libasound_module_pcm_pulse.so";
    if (access(plugin.c_str(), R_OK) != 0) {
        return "ALSA's pulse plugin is not installed (libasound2-plugins): no " + plugin;
    }
    return "";
}

PulseServer::PulseServer(SinkLayout layout) : layout_(layout) {
    Start();
}

PulseServer::~PulseServer() {
    Stop();
}

void PulseServer::Start() {
    runtimeDir_ = dir_.Path() + "/runtime";
    logPath_ = dir_.Path() + "/pulseaudio.log";
    if (mkdir(runtimeDir_.c_str(), 0700) != 0) return;
    sink_ = std::make_unique<SinkRecording>(dir_.Path() + "/sink.fifo");
    if (!sink_->Recording()) return;

    home_.Write(".asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    // A client that finds no server must not start one of its own, which nothing would stop.
    std::error_code ignored;
    std::filesystem::create_directories(ConfigDir() + "/pulse", ignored);
    home_.Write(".config/pulse/client.conf", "autospawn = no\n");
    Launch();
}

void PulseServer::Restart() {
    Kill();
    StartAgain();
}

// The previous server must have been reaped, since Launch overwrites pid_. Launch sets ready_ but
// does not clear it, so without this reset a new server that never answers would count as running.
void PulseServer::StartAgain() {
    ready_ = false;
    Launch();
}

void PulseServer::Launch() {
    if (!sink_) return;
    std::string sink = "module-pipe-sink file=" + sink_->Path() +
                       " sink_name=pipe format=s16le rate=" + std::to_string(kSinkRate) +
                       " channels=" + std::to_string(SinkChannels());
    if (layout_ == SinkLayout::kSurround) {
        sink +=
            " channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right,"
            "side-left,side-right";
    }
    // The clock sets the pace, not the speed at which the fifo is emptied; WaitForSinkTime counts
    // on that when it turns time into bytes.
    sink += " use_system_clock_for_timing=yes";
    const std::string program = FindOnPath("pulseaudio");
    // The sink is loaded before the protocol, so a server that answers has its sink.
    std::vector<std::string> argv{program,
                                  "-n",
                                  "--daemonize=no",
                                  "--use-pid-file=no",
                                  "--exit-idle-time=-1",
                                  "--realtime=no",
                                  "--high-priority=no",
                                  "--log-target=stderr",
                                  "-L",
                                  sink,
                                  "-L",
                                  "module-native-protocol-unix"};
    std::vector<std::string> envp = ChildEnvironment({{"HOME", home_.Path()},
                                                      {"XDG_CONFIG_HOME", ConfigDir()},
                                                      {"XDG_RUNTIME_DIR", runtimeDir_}},
                                                     kForeignVariables);
    // Everything that allocates is built before the fork: in the child of a process with several
    // threads, another thread's copy of the heap lock may stay held for good.
    std::vector<char*> argvPointers = Pointers(argv), envpPointers = Pointers(envp);
    // Truncated at each launch, so Log() tells of the latest server only. The close-on-exec flag
    // does not pass to the copies that dup2 makes, which the server keeps.
    int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (program.empty() || log < 0 || nothing < 0) {
        if (log >= 0) close(log);
        if (nothing >= 0) close(nothing);
        return;
    }

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test process that dies, however it dies, takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come; a changed parent
        // gives that away.
        if (getppid() != parent) _exit(127);
        // Its own process group, as every program the tests run (see ChildProcess): a frozen
        // server stays frozen whatever becomes of the group that runs the tests.
        setpgid(0, 0);
        dup2(nothing, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(program.c_str(), argvPointers.data(), envpPointers.data());
        _exit(127);
    }
    close(log);
    close(nothing);
    if (pid < 0) return;
    pid_ = pid;

    auto deadline = Clock::now() + kStartLimit;
    // A child that ends early, also because execve failed, is reaped here and cuts the wait short.
    // On a timeout pid_ stays set with ready_ false, so Running() is false but Stop still ends the
    // process.
    while (Clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (Pactl({"info"})) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

void PulseServer::Stop() {
    if (pid_ > 0) {
        // A frozen process does not act on SIGTERM until it is continued. SIGKILL needs no such
        // help, which is why the last waitpid has no limit.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        if (!ReapWithin(pid_, kStopLimit)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // The reader goes after the server, so the server has a reader on its fifo until it ends.
    sink_.reset();
}

std::string PulseServer::Log() const {
    Bytes log = ReadFile(logPath_);
    std::string text(log.begin(), log.end());
    if (!ready_) text += pid_ > 0 ? "(the server did not answer in time)\n" : "(no server)\n";
    return text;
}

// The waitpid that learns the status also reaps the child, so the answer is given once; a second
// call returns an empty string.
std::string PulseServer::HowItEnded() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return "";
    pid_ = -1;
    return WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                               : "exited with status " + std::to_string(WEXITSTATUS(status));
}

std::map<std::string, std::string> PulseServer::Environment() const {
    return {{"HOME", home_.Path()},
            {"XDG_CONFIG_HOME", ConfigDir()},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"PULSE_SERVER", "unix:" + runtimeDir_ + "/pulse/native"}};
}

Bytes PulseServer::Heard() const {
    return sink_ ? sink_->Heard() : Bytes();
}

PulseServer::Clock::time_point PulseServer::HeardAt(std::size_t offset) const {
    return sink_ ? sink_->HeardAt(offset) : Clock::time_point::max();
}

void PulseServer::WaitForSinkTime(std::chrono::milliseconds sinkTime) const {
    // For 100 ms in stereo this is 100 * 44100 / 1000 = 4410 frames, times 2 channels and 2 bytes,
    // 17640 bytes. Dividing before the channels are multiplied in keeps the result a whole number
    // of frames.
    const std::size_t bytes = static_cast<std::size_t>(sinkTime.count()) * kSinkRate / 1000 *
                              static_cast<std::size_t>(SinkChannels()) * 2;
    if (sink_) sink_->WaitForMore(bytes, sinkTime * 4);
}

void PulseServer::Freeze() const {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseServer::Continue() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

// The wait has no limit, so the signal must be one that ends the server. ready_ keeps its value;
// Running() turns false through pid_.
void PulseServer::Kill(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool PulseServer::SuspendSink(bool suspended) const {
    return Pactl({"suspend-sink", "pipe", suspended ? "1" : "0"});
}

// Does not look at ready_, because Launch uses it to find out whether the server answers. The
// output is handed over even when pactl failed.
bool PulseServer::Pactl(const std::vector<std::string>& arguments, std::string* output) const {
    const std::string pactl = FindOnPath("pactl");
    if (pactl.empty()) return false;
    BoundedRun run = RunBounded({pactl, arguments, Environment()}, kPactlLimit);
    if (output) *output = run.output;
    return run.exitStatus == 0;
}

}  // namespace wavetest
