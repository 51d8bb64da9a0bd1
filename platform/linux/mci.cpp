// The media commands, carried out on the wave devices that this process has opened.
#include "mci.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "alsa_output.h"
#include "mci_command.h"
#include "wave_device.h"

namespace {

struct OpenDevice {
    std::unique_ptr<WaveDevice> device;
    MciTimeFormat timeFormat = MciTimeFormat::Milliseconds;
};

// Owns every device of the process. The player never closes its device, so at the end of
// the process this stops each streaming thread and closes each sound output, which writes
// out what the output still holds.
class DeviceTable {
  public:
    ~DeviceTable() {
        bool abandoned = false;
        for (auto& entry : devices_)
            abandoned = abandoned || entry.second.device->Abandoned();
        devices_.clear();
        // A thread left inside ALSA may still be reading its configuration.
        if (!abandoned) ReleaseAlsa();
    }

    MCIERROR Send(const MciCommand& command, std::string& reply);

  private:
    MCIERROR Open(const MciCommand& command);

    std::mutex lock_;
    std::map<std::string, OpenDevice> devices_;
};

DeviceTable& Devices() {
    static DeviceTable table;
    return table;
}

MCIERROR DeviceTable::Open(const MciCommand& command) {
    if (devices_.count(command.alias) != 0) return MCIERR_DUPLICATE_ALIAS;
    OpenDevice opened;
    MCIERROR result = WaveDevice::Open(command.path.c_str(), OpenAlsaOutput, opened.device);
    if (result != 0) return result;
    devices_.emplace(command.alias, std::move(opened));
    return 0;
}

MCIERROR DeviceTable::Send(const MciCommand& command, std::string& reply) {
    std::lock_guard<std::mutex> hold(lock_);
    if (command.verb == MciVerb::Open) return Open(command);
    auto found = devices_.find(command.alias);
    if (found == devices_.end()) return MCIERR_INVALID_DEVICE_ID;
    WaveDevice& device = *found->second.device;
    switch (command.verb) {
        case MciVerb::Open:
            break;
        case MciVerb::SetTimeFormat:
            found->second.timeFormat = command.timeFormat;
            return 0;
        case MciVerb::SetOutput:
            return device.SetOutput(command.output);
        case MciVerb::SeekToStart:
            return device.SeekToStart();
        case MciVerb::Play:
            return device.Play();
        case MciVerb::Status: {
            std::uint64_t frames = 0;
            MCIERROR result = command.item == MciStatusItem::Length ? device.Length(frames)
                                                                    : device.Position(frames);
            if (result != 0) return result;
            // A frame count is below 2^33, so the product fits.
            if (found->second.timeFormat == MciTimeFormat::Milliseconds) {
                frames = frames * 1000 / device.Rate();
            }
            reply = std::to_string(frames);
            return 0;
        }
        case MciVerb::Stop:
            device.Stop();
            return 0;
        case MciVerb::Close:
            devices_.erase(found);
            return 0;
    }
    return MCIERR_INTERNAL;
}

}  // namespace

MCIERROR mciSendStringA(LPCSTR command, LPSTR reply, UINT replySize, HWND) {
    if (reply != nullptr && replySize > 0) reply[0] = '\0';
    try {
        MciCommand parsed;
        MCIERROR result = ParseMciCommand(command, parsed);
        if (result != 0) return result;
        std::string answer;
        result = Devices().Send(parsed, answer);
        if (result != 0 || reply == nullptr || replySize == 0) return result;
        if (answer.size() >= replySize) return MCIERR_PARAM_OVERFLOW;
        std::memcpy(reply, answer.c_str(), answer.size() + 1);
        return 0;
    } catch (const std::bad_alloc&) {
        return MCIERR_OUT_OF_MEMORY;
    } catch (...) {
        return MCIERR_INTERNAL;
    }
}
