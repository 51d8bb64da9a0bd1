// Programs run with a time limit, one at a time or many at once, for the runs that must end
// by themselves: a run that does not is killed and reported, so a hang fails a test instead
// of holding the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace wavetest {

struct Invocation {
    std::string program;
    std::vector<std::string> arguments;
    // Set on top of this process's environment (HOME, say).
    std::map<std::string, std::string> environment;
};

struct BoundedRun {
    std::string output;
    std::string errors;   // what it wrote to its error stream
    int exitStatus = -1;  // -1 when the program did not exit by itself
    bool killed = false;  // it was still running at the time limit
    std::chrono::milliseconds elapsed{0};
};

// A started program whose standard output goes to `stdoutFd` and its error stream to
// `stderrFd` (this process's own when -1); killed when destroyed unless it has been waited for.
class ChildProcess {
  public:
    ChildProcess(const Invocation& invocation, int stdoutFd, int stderrFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // True once it has ended; `exitStatus` as in BoundedRun.
    bool Reap(int& exitStatus, bool block);
    void Kill();
    // SIGSTOP and SIGCONT stop and continue it as Ctrl-Z and fg do; false once it is reaped.
    bool Signal(int signal) const;

  private:
    pid_t pid_ = -1;
};

BoundedRun RunBounded(const Invocation& invocation, std::chrono::milliseconds limit);

// Runs every invocation, at most `parallel` at a time, each with its own time limit. The
// results are in the order of the invocations.
std::vector<BoundedRun> RunAllBounded(const std::vector<Invocation>& invocations,
                                      std::size_t parallel, std::chrono::milliseconds limit);

// The built waveplayer with `arguments`.
Invocation Waveplayer(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {});

}  // namespace wavetest
