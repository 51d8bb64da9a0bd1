#include "alsa_open.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "alsa_configuration.h"
#include "alsa_own_default.h"
#include "failure_text.h"

namespace {

// The opens still inside ALSA, each on a thread of its own. A thread whose open was given up
// on may come back while the process exits, after the static objects are destroyed: these
// have nothing to destroy.
struct Openers {
    std::mutex lock;
    std::size_t inside = 0;
};
Openers openers;
static_assert(std::is_trivially_destructible<Openers>::value, "used by threads left behind");

// One open, shared by the thread that opens and the one that waits for it.
struct PendingOpen {
    Mutex lock;
    std::condition_variable_any done;
    bool finished GUARDED_BY(lock) = false;
    bool interrupted GUARDED_BY(lock) = false;
    bool givenUp GUARDED_BY(lock) = false;
    snd_pcm_t* pcm GUARDED_BY(lock) = nullptr;
    int error GUARDED_BY(lock) = 0;  // what the open returned when it failed
    // Why the configuration, read before, cannot be; empty when it was read.
    std::string unreadable GUARDED_BY(lock);
};

// The opener thread's work: opens the device and hands it over, or closes it when the wait
// for it was given up.
void OpenForWaiter(const AlsaLibrary& alsa, const std::shared_ptr<PendingOpen>& pending,
                   const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Read apart from the open, so that a configuration that does not parse (a broken
    // ~/.asoundrc) is named as such; the open reads it again only when it has changed. Its
    // hooks may ask a sound server, so it is read here, within the deadline.
    std::string unreadable;
    int read = ReadAlsaConfiguration(alsa, unreadable);
    // A default device of the user's own stands over the one that a server's hook put in.
    snd_config_t* own = read < 0 || name != "default" ? nullptr : OwnConfiguration(alsa);
    int result = read < 0 ? read
                 : own != nullptr
                     ? alsa.pcm_open_lconf(&pcm, kOwnDefaultName, SND_PCM_STREAM_PLAYBACK,
                                           SND_PCM_NONBLOCK, own)
                     : alsa.pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result < 0) pcm = nullptr;
    bool givenUp = false;
    {
        MutexLock hold(pending->lock);
        givenUp = pending->givenUp;
        if (!givenUp) pending->pcm = pcm;
        pending->error = result < 0 ? result : 0;
        pending->unreadable = std::move(unreadable);
        pending->finished = true;
    }
    pending->done.notify_all();
    if (givenUp && pcm != nullptr) alsa.pcm_close(pcm);
    std::lock_guard<std::mutex> hold(openers.lock);
    --openers.inside;
}

}  // namespace

OutputResult<snd_pcm_t*> OpenWithDeadline(const AlsaLibrary& alsa, const std::string& name,
                                          TimeSource& time, OpenInterrupt& interrupt) {
    std::shared_ptr<PendingOpen> pending;
    std::thread opener;
    {
        std::lock_guard<std::mutex> hold(openers.lock);
        try {
            pending = std::make_shared<PendingOpen>();
            opener = std::thread([&alsa, pending, name] { OpenForWaiter(alsa, pending, name); });
        } catch (...) {
            return OutputFailure{OutputFailure::Kind::Failed, Text(FailureText::NoThreadToOpenOn)};
        }
        ++openers.inside;
    }
    OpenInterrupt::Watch watch(interrupt, [&pending] {
        MutexLock hold(pending->lock);
        pending->interrupted = true;
        pending->done.notify_all();
    });
    const TimeSource::Duration start = time.Awake();
    snd_pcm_t* pcm = nullptr;
    OutputFailure failure;
    {
        MutexLock hold(pending->lock);
        while (!pending->finished) {
            const TimeSource::Duration waited = time.Awake() - start;
            if (waited >= kOpenDeadline || pending->interrupted) {
                // Left to close what it opens, if it ever does.
                pending->givenUp = true;
                opener.detach();
                return OutputFailure{OutputFailure::Kind::Failed,
                                     OpenCutShort(pending->interrupted)};
            }
            // Looks often, for the awake time to count the wait (see AwakeCount).
            time.WaitFor(pending->done, pending->lock, std::min(kOpenLook, kOpenDeadline - waited),
                         [&pending]() REQUIRES(pending->lock) {
                             return pending->finished || pending->interrupted;
                         });
        }
        pcm = pending->pcm;
        if (pcm == nullptr) {
            failure.words =
                pending->unreadable.empty() ? alsa.strerror(pending->error) : pending->unreadable;
            // A sound server whose backlog is full, or whose socket a killed server left behind.
            if (pending->error == -ECONNREFUSED) failure.kind = OutputFailure::Kind::Refused;
        }
    }
    opener.join();
    if (pcm == nullptr) return failure;
    return pcm;
}

void ReleaseAlsaConfiguration() {
    const AlsaLibrary* alsa = LoadedAlsaLibrary();
    if (alsa == nullptr) return;
    std::lock_guard<std::mutex> hold(openers.lock);
    // An open that was given up on may still be reading the configuration.
    if (openers.inside == 0) {
        ReleaseOwnConfiguration(*alsa);
        alsa->config_update_free_global();
    }
}
