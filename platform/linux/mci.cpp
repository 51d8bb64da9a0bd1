// The media commands of the process, carried out on devices that play through ALSA.
#include "mci.h"

#include <memory>

#include "engine/alsa_output.h"
#include "mci_error_text.h"
#include "mci_interpreter.h"

namespace {

// The player never closes its device, so at the end of the process this stops each streaming
// thread and closes each sound output, which writes out what the output still holds.
class ProcessDevices {
  public:
    ~ProcessDevices() {
        bool abandoned = interpreter_->Abandoned();
        interpreter_.reset();
        // A thread left inside ALSA may still be reading its configuration.
        if (!abandoned) ReleaseAlsa();
    }
    MciInterpreter& Interpreter() { return *interpreter_; }

  private:
    std::unique_ptr<MciInterpreter> interpreter_ = std::make_unique<MciInterpreter>(OpenAlsaOutput);
};

ProcessDevices& Devices() {
    static ProcessDevices devices;
    return devices;
}

}  // namespace

MCIERROR mciSendStringA(LPCSTR command, LPSTR reply, UINT replySize, HWND) {
    try {
        return Devices().Interpreter().Send(command, reply, replySize);
    } catch (...) {
        // Only the first call sets the devices up, and only running out of memory fails it.
        return MCIERR_OUT_OF_MEMORY;
    }
}

std::string MciFailureDetail(MCIERROR error) {
    try {
        return Devices().Interpreter().FailureDetail(error);
    } catch (...) {
        // Without memory for the detail, the table's text stands alone.
        return {};
    }
}
