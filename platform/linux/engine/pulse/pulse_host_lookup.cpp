/*
 * Turns a host and port into socket addresses without letting a slow resolver hold the caller
 * beyond its deadline. LookUpHost first tries the host as digits on the calling thread, then hands
 * the name to a detached thread and waits. The two share a PendingLookup, whose lock guards its
 * flags and result, and which lives until the last of them lets go.
 */
#include "pulse_host_lookup.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "failure_text.h"

namespace {

addrinfo Hints(int flags) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | flags;
    return hints;
}

// One lookup, shared by the thread that asks the resolver and the one that waits for it.
struct PendingLookup {
    Mutex lock;
    std::condition_variable_any done;
    bool finished GUARDED_BY(lock) = false;
    bool interrupted GUARDED_BY(lock) = false;
    bool givenUp GUARDED_BY(lock) = false;
    AddressList found GUARDED_BY(lock);
};

// The looking thread's work: a list that nobody waits for any more is freed here.
void LookUpForWaiter(Resolver resolve, const std::shared_ptr<PendingLookup>& pending,
                     const std::string& host, const std::string& port) {
    const addrinfo hints = Hints(0);
    addrinfo* found = nullptr;
    // A failed lookup becomes an empty list and still counts as finished, so the waiter gets no
    // addresses rather than a failure.
    AddressList list(resolve(host.c_str(), port.c_str(), &hints, &found) == 0 ? found : nullptr);
    MutexLock hold(pending->lock);
    if (!pending->givenUp) pending->found = std::move(list);
    pending->finished = true;
    pending->done.notify_all();
}

}  // namespace

OutputResult<AddressList> LookUpHost(const std::string& host, const std::string& port,
                                     TimeSource& time, OpenInterrupt& interrupt, Resolver resolve) {
    // An address in digits asks no resolver.
    const addrinfo numeric = Hints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    if (resolve(host.c_str(), port.c_str(), &numeric, &found) == 0) return AddressList(found);

    std::shared_ptr<PendingLookup> pending;
    try {
        pending = std::make_shared<PendingLookup>();
        // Host and port are captured as copies because the thread may outlive this call, and it is
        // detached because joining would wait for the resolver.
        std::thread([resolve, pending, host, port] {
            LookUpForWaiter(resolve, pending, host, port);
        }).detach();
    } catch (...) {
        return OutputFailure{OutputFailure::Kind::Failed, Text(FailureText::NoThreadToOpenOn)};
    }
    OpenInterrupt::Watch watch(interrupt, [&pending] {
        MutexLock hold(pending->lock);
        pending->interrupted = true;
        pending->done.notify_all();
    });
    const TimeSource::Duration start = time.Awake();
    MutexLock hold(pending->lock);
    // An answer already there wins, even over an interrupt or a deadline that has passed.
    while (!pending->finished) {
        const TimeSource::Duration waited = time.Awake() - start;
        if (waited >= kOpenDeadline || pending->interrupted) {
            pending->givenUp = true;
            return OutputFailure{OutputFailure::Kind::Failed, OpenCutShort(pending->interrupted)};
        }
        // Waits at most kOpenLook at a time before reading the clock again, and the last wait is
        // cut to what remains of the deadline.
        time.WaitFor(pending->done, pending->lock, std::min(kOpenLook, kOpenDeadline - waited),
                     [&pending]() REQUIRES(pending->lock) {
                         return pending->finished || pending->interrupted;
                     });
    }
    return std::move(pending->found);
}
