// The media command interpreter: carries out command strings on the wave devices that it has
// opened, each known by its alias, playing through the outputs that its opener gives.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "mci.h"
#include "mci_command.h"
#include "sound_output.h"
#include "thread_safety.h"
#include "time_source.h"
#include "wave_device.h"

// The device's errors as the media commands number them; MCIERR_INTERNAL for a value that is
// none of them.
MCIERROR ToMciError(DeviceError error);

class MciInterpreter {
  public:
    // Each device counts its limits on `time`.
    MciInterpreter(SoundOutputOpener opener, WaveDeviceLimits limits, TimeSource& time);
    MciInterpreter(const MciInterpreter&) = delete;
    MciInterpreter& operator=(const MciInterpreter&) = delete;

    // As mciSendStringA: 0 or an error number; `reply` is never written past `replySize`.
    MCIERROR Send(LPCSTR command, LPSTR reply, UINT replySize) EXCLUDES(lock_);

    // What the device said of the last command that failed, when that failed with `error`:
    // why its sound output failed. Empty for any other number, or when there is nothing to add.
    std::string FailureDetail(MCIERROR error) const EXCLUDES(lock_);

  private:
    struct OpenDevice {
        std::unique_ptr<WaveDevice> device;
        MciTimeFormat timeFormat = MciTimeFormat::Milliseconds;
    };

    // Send's work; `detail` receives the device's account of a command that it fails.
    MCIERROR Interpret(LPCSTR command, LPSTR reply, UINT replySize, std::string& detail)
        EXCLUDES(lock_);
    // Carries out one parsed command on its device.
    MCIERROR Execute(const MciCommand& command, std::string& reply, std::string& detail)
        EXCLUDES(lock_);
    // The device's words for a failed open go to `detail`.
    MCIERROR Open(const MciCommand& command, std::string& detail) REQUIRES(lock_);

    SoundOutputOpener opener_;
    WaveDeviceLimits limits_;
    TimeSource& time_;
    mutable Mutex lock_;
    std::map<std::string, OpenDevice> devices_ GUARDED_BY(lock_);
    // The last command that failed: its error number and the device's detail.
    MCIERROR lastError_ GUARDED_BY(lock_) = 0;
    std::string lastDetail_ GUARDED_BY(lock_);
};
