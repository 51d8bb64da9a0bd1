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

extern char** environ;

namespace wavetest {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        std::string name(*entry, equals ? static_cast<std::size_t>(equals - *entry) : 0);
        if (overrides.count(name) == 0) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : overrides)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// One run in progress: the process, the read end of its output pipe, what it has written.
struct Running {
    std::size_t index;
    std::unique_ptr<ChildProcess> child;
    int outputFd;
    Clock::time_point started;
    BoundedRun result;
    bool ended = false;
    bool outputClosed = false;
};

bool Start(const Invocation& invocation, std::size_t index, Running& run) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    run.index = index;
    run.started = Clock::now();
    run.child = std::make_unique<ChildProcess>(invocation, fds[1]);
    close(fds[1]);
    run.outputFd = fds[0];
    if (!run.child->Started()) {
        close(fds[0]);
        run.outputClosed = true;
    }
    return true;
}

void ReadOutput(Running& run) {
    char buffer[4096];
    ssize_t got = read(run.outputFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
        close(run.outputFd);
        run.outputClosed = true;
        return;
    }
    run.result.output.append(buffer, static_cast<std::size_t>(got));
}

}  // namespace

ChildProcess::ChildProcess(const Invocation& invocation, int stdoutFd) {
    std::vector<std::string> argv{invocation.program};
    argv.insert(argv.end(), invocation.arguments.begin(), invocation.arguments.end());
    std::vector<std::string> envp = Environment(invocation.environment);
    std::vector<char*> argvPointers = Pointers(argv), envpPointers = Pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, invocation.program.c_str(), &actions, nullptr, argvPointers.data(),
                    envpPointers.data()) == 0) {
        pid_ = pid;
    }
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

std::vector<BoundedRun> RunAllBounded(const std::vector<Invocation>& invocations,
                                      std::size_t parallel, std::chrono::milliseconds limit) {
    std::vector<BoundedRun> results(invocations.size());
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < invocations.size() || !running.empty()) {
        while (next < invocations.size() && running.size() < std::max<std::size_t>(parallel, 1)) {
            running.emplace_back();
            if (!Start(invocations[next], next, running.back())) running.pop_back();
            ++next;
        }

        std::vector<pollfd> fds;
        for (Running& run : running) {
            if (!run.outputClosed) fds.push_back({run.outputFd, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 20);
        for (Running& run : running) {
            if (run.outputClosed) continue;
            for (const pollfd& fd : fds) {
                if (fd.fd == run.outputFd && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    ReadOutput(run);
                }
            }
        }

        // A run is over when its process has ended and its output is read to the end.
        for (auto it = running.begin(); it != running.end();) {
            Running& run = *it;
            auto elapsed = Clock::now() - run.started;
            if (elapsed > limit && !run.result.killed) {
                run.result.killed = true;
                run.child->Kill();
            }
            if (!run.ended) run.ended = run.child->Reap(run.result.exitStatus, false);
            // A program that ended but left its output open to a child of its own does not
            // hold the run past the limit either.
            if (run.ended && !run.outputClosed && run.result.killed) {
                close(run.outputFd);
                run.outputClosed = true;
            }
            if (run.ended && run.outputClosed) {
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
