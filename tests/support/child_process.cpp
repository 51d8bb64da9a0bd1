#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "process_environment.h"

namespace wavetest {
namespace {

using Clock = std::chrono::steady_clock;

// The read end of a pipe from the program, and what came through it.
struct Stream {
    int fd = -1;
    std::string* text = nullptr;

    bool Open() const { return fd >= 0; }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void Read() {
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
            Close();
            return;
        }
        text->append(buffer, static_cast<std::size_t>(got));
    }
};

// One run in progress.
struct Running {
    std::size_t index = 0;
    std::unique_ptr<ChildProcess> child;
    Stream streams[2];
    Clock::time_point started;
    BoundedRun result;
    bool ended = false;

    bool StreamsOpen() const { return streams[0].Open() || streams[1].Open(); }
};

void Start(const Invocation& invocation, std::size_t index, Running& run) {
    run.index = index;
    run.started = Clock::now();
    run.streams[0].text = &run.result.output;
    run.streams[1].text = &run.result.errors;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    run.child = std::make_unique<ChildProcess>(invocation, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    run.streams[0].fd = out[0];
    run.streams[1].fd = err[0];
}

}  // namespace

ChildProcess::ChildProcess(const Invocation& invocation, int stdoutFd, int stderrFd) {
    std::vector<std::string> argv{invocation.program};
    argv.insert(argv.end(), invocation.arguments.begin(), invocation.arguments.end());
    std::vector<std::string> envp = ChildEnvironment(invocation.environment);
    std::vector<char*> argvPointers = Pointers(argv), envpPointers = Pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing to read: in a group of its own (below), a read from the terminal would stop it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    // A process group of its own, whose only tie outside is this process: when the group that
    // runs the tests loses its last tie (the shell that started the suite in the background
    // exits), the kernel sends SIGHUP and SIGCONT to every member of it while any is stopped,
    // which would kill a program that a test stopped and thaw a server that it froze.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, invocation.program.c_str(), &actions, &attributes, argvPointers.data(),
                    envpPointers.data()) == 0) {
        pid_ = pid;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    Kill();
    int ignored;
    Reap(ignored, true);
}

bool ChildProcess::Reap(int& exitStatus, bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    exitStatus = got == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return true;
}

void ChildProcess::Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

bool ChildProcess::Signal(int signal) const {
    return pid_ > 0 && kill(pid_, signal) == 0;
}

std::vector<BoundedRun> RunAllBounded(const std::vector<Invocation>& invocations,
                                      std::size_t parallel, std::chrono::milliseconds limit) {
    std::vector<BoundedRun> results(invocations.size());
    // Each run's streams point into its own result, so a run never moves.
    std::vector<std::unique_ptr<Running>> running;
    std::size_t next = 0;
    while (next < invocations.size() || !running.empty()) {
        while (next < invocations.size() && running.size() < std::max<std::size_t>(parallel, 1)) {
            running.push_back(std::make_unique<Running>());
            Start(invocations[next], next, *running.back());
            ++next;
        }

        std::vector<pollfd> fds;
        for (const auto& run : running) {
            for (Stream& stream : run->streams) {
                if (stream.Open()) fds.push_back({stream.fd, POLLIN, 0});
            }
        }
        poll(fds.data(), fds.size(), 20);
        for (const pollfd& ready : fds) {
            if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            for (const auto& run : running) {
                for (Stream& stream : run->streams) {
                    if (stream.fd == ready.fd) stream.Read();
                }
            }
        }

        // A run is over when its process has ended and its streams are read to the end.
        for (auto it = running.begin(); it != running.end();) {
            Running& run = **it;
            auto elapsed = Clock::now() - run.started;
            // A program that never started has nothing to read; one that has been reaped may
            // still have left its last output in the pipes, which is read to the end below.
            if (!run.ended && (!run.child || !run.child->Started())) {
                run.ended = true;
                for (Stream& stream : run.streams)
                    stream.Close();
            }
            if (elapsed > limit && !run.result.killed && !run.ended) {
                run.result.killed = true;
                run.child->Kill();
            }
            if (!run.ended) run.ended = run.child->Reap(run.result.exitStatus, false);
            // Streams left open by a child of the program do not hold the run past the limit.
            if (run.ended && elapsed > limit) {
                for (Stream& stream : run.streams)
                    stream.Close();
            }
            if (run.ended && !run.StreamsOpen()) {
                run.result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
                if (run.result.killed) run.result.exitStatus = -1;
                results[run.index] = std::move(run.result);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    return results;
}

BoundedRun RunBounded(const Invocation& invocation, std::chrono::milliseconds limit) {
    return RunAllBounded({invocation}, 1, limit).front();
}

Invocation Waveplayer(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment) {
    return {WAVEPLAYER_BIN, arguments, environment};
}

}  // namespace wavetest
