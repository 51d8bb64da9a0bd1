// The media command interpreter: carries out command strings on the wave devices that it has
// opened, each known by its alias, playing through the outputs that its opener gives.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/sound_output.h"
#include "engine/time_source.h"
#include "engine/wave_device.h"
#include "mci.h"
#include "mci_command.h"

// The device's errors as the media commands number them; MCIERR_INTERNAL for a value that is
// none of them.
MCIERROR ToMciError(DeviceError error);

class MciInterpreter {
  public:
    // Each device counts its limits on `time`.
    explicit MciInterpreter(SoundOutputOpener opener, WaveDeviceLimits limits = {},
                            TimeSource& time = SystemTime());
    MciInterpreter(const MciInterpreter&) = delete;
    MciInterpreter& operator=(const MciInterpreter&) = delete;

    // As mciSendStringA: 0 or an error number; `reply` is never written past `replySize`.
    MCIERROR Send(LPCSTR command, LPSTR reply, UINT replySize);

    // Whether a device left a streaming thread behind, which may still be inside the output.
    bool Abandoned() const;

    // What the device said of the last command that failed, when that failed with `error`:
    // why its sound output failed. Empty for any other number, or when there is nothing to add.
    std::string FailureDetail(MCIERROR error) const;

  private:
    struct OpenDevice {
        std::unique_ptr<WaveDevice> device;
        MciTimeFormat timeFormat = MciTimeFormat::Milliseconds;
    };

    // Send's work; `detail` receives the device's account of a command that it fails.
    MCIERROR Interpret(LPCSTR command, LPSTR reply, UINT replySize, std::string& detail);
    // Carries out one parsed command on its device.
    MCIERROR Execute(const MciCommand& command, std::string& reply, std::string& detail);
    MCIERROR Open(const MciCommand& command);

    SoundOutputOpener opener_;
    WaveDeviceLimits limits_;
    TimeSource& time_;
    mutable std::mutex lock_;
    std::map<std::string, OpenDevice> devices_;
    // The last command that failed: its error number and the device's detail.
    MCIERROR lastError_ = 0;
    std::string lastDetail_;
};
