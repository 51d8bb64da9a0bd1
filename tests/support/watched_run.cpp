/*
 * Runs a child whose output pipes the test holds, so that the test decides when output is drained.
 * ReadUntil and Finish both pull through ReadSome into one buffer, and Finish then reaps the
 * child. One deadline, counted from construction, bounds the reading; if a pipe cannot be set up
 * there is no child, and Running() is false from the start.
 */
#include "watched_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace wavetest {

using std::chrono::milliseconds;

WatchedRun::WatchedRun(const Invocation& invocation, std::chrono::milliseconds limit,
                       std::size_t room)
    : limit_(limit) {
    int out[2], errors[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    outFd_ = out[0];
    if (room > 0) {
        // With room 100, 3996 filler bytes go in first; Finish cuts them off the output again.
        filler_.assign(kPage - std::min<std::size_t>(room, kPage), '#');
        if (fcntl(out[1], F_SETPIPE_SZ, kPage) != kPage ||
            write(out[1], filler_.data(), filler_.size()) != static_cast<ssize_t>(filler_.size())) {
            close(out[1]);
            return;
        }
    }
    // Never blocks the program: whatever does not fit is lost, and the test fails on it
    // having written anything at all.
    if (pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(out[1]);
        return;
    }
    errFd_ = errors[0];
    child_ = std::make_unique<ChildProcess>(invocation, out[1], errors[1]);
    // While this process held a write end, reading would never reach the end of the output.
    close(out[1]);
    close(errors[1]);
}

WatchedRun::~WatchedRun() {
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool WatchedRun::WaitUntilHeld() {
    while (Running()) {
        int queued = 0;
        if (ioctl(outFd_, FIONREAD, &queued) == 0 && queued == kPage) return true;
        usleep(1000);
    }
    return false;
}

bool WatchedRun::ReadUntil(const std::string& marker) {
    while (output_.find(marker) == std::string::npos) {
        if (!ReadSome()) return false;
    }
    return true;
}

BoundedRun WatchedRun::Finish() {
    while (ReadSome()) {
    }
    BoundedRun run;
    // Time left here means that reading stopped at the end of the output. A run that never started
    // also counts as killed.
    run.killed = !Running();
    if (child_) {
        if (run.killed) child_->Kill();
        child_->Reap(run.exitStatus, true);
    }
    if (run.killed) run.exitStatus = -1;
    char buffer[4096];
    for (ssize_t got; errFd_ >= 0 && (got = read(errFd_, buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<std::size_t>(got));
    run.output = output_.substr(std::min(output_.size(), filler_.size()));
    run.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started_);
    return run;
}

bool WatchedRun::Running() const {
    return child_ && child_->Started() && Clock::now() < started_ + limit_;
}

bool WatchedRun::ReadSome() {
    if (outFd_ < 0 || !Running()) return false;
    pollfd ready{outFd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<milliseconds>(started_ + limit_ - Clock::now());
    // A negative timeout would make poll wait without limit, so at least 1 ms is passed.
    if (poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) return false;
    char buffer[4096];
    ssize_t got = read(outFd_, buffer, sizeof buffer);
    if (got <= 0) {
        close(outFd_);
        // Keeps the destructor from closing the descriptor twice.
        outFd_ = -1;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

}  // namespace wavetest
