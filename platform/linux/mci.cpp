// The media commands of the process, carried out by the interpreter that its factory makes: by
// default over devices that play through a sound server or ALSA.
#include "mci.h"

#include <signal.h>

#include <cstdlib>
#include <memory>

#include "mci_error_text.h"
#include "mci_interpreter.h"
#include "mci_interpreter_factory.h"
#include "output_choice.h"
#include "process_time.h"
#include "thread_safety.h"

namespace {

// Made by the first command and ended at exit by EndDevices, before the static objects of the
// process are destroyed.
MciInterpreter* processDevices = nullptr;

// The factory a test set, if any, and whether the interpreter was made.
struct FactoryChoice {
    Mutex lock;
    MciInterpreterFactory factory GUARDED_BY(lock);
    bool made GUARDED_BY(lock) = false;
};

FactoryChoice& Choice() {
    static FactoryChoice choice;
    return choice;
}

// The process's own devices, playing through a sound server or ALSA (output_choice.h).
std::unique_ptr<MciInterpreter> AlsaDevices(TimeSource& time) {
    return std::make_unique<MciInterpreter>(
        [&time](const std::string& name, OpenInterrupt& interrupt) {
            return OpenChosenOutput(name, interrupt, time);
        },
        WaveDeviceLimits{}, time);
}

MciInterpreterFactory TakeFactory() {
    FactoryChoice& choice = Choice();
    MutexLock hold(choice.lock);
    choice.made = true;
    return choice.factory ? choice.factory : AlsaDevices;
}

// The player never closes its device, so at the end of the process this stops each streaming
// thread and closes each sound output, which writes out what the output still holds. ALSA's
// parsed configuration is left to the end of the process: freeing it took more instructions
// than the rest of the run's end.
void EndDevices() {
    delete processDevices;
    processDevices = nullptr;
}

MciInterpreter& Devices() {
    static MciInterpreter* const devices = [] {
        // A write to a sound server or a reader that has gone away must fail, as it does on
        // Windows, rather than end the process: the device then tells what failed.
        signal(SIGPIPE, SIG_IGN);
        std::unique_ptr<MciInterpreter> interpreter = TakeFactory()(ProcessTime());
        if (std::atexit(EndDevices) != 0) throw std::bad_alloc();
        processDevices = interpreter.release();
        return processDevices;
    }();
    return *devices;
}

}  // namespace

bool SetMciInterpreterFactory(MciInterpreterFactory factory) {
    FactoryChoice& choice = Choice();
    MutexLock hold(choice.lock);
    if (choice.made || choice.factory) return false;
    choice.factory = std::move(factory);
    return true;
}

MCIERROR mciSendStringA(LPCSTR command, LPSTR reply, UINT replySize, HWND) {
    try {
        return Devices().Send(command, reply, replySize);
    } catch (...) {
        // Only the first call sets the devices up, and only running out of memory fails it.
        return MCIERR_OUT_OF_MEMORY;
    }
}

std::string MciFailureDetail(MCIERROR error) {
    try {
        return Devices().FailureDetail(error);
    } catch (...) {
        // Without memory for the detail, the table's text stands alone.
        return {};
    }
}
