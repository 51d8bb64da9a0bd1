/*
 * Carries out media command strings on wave devices kept in a map by alias. Send hands the string
 * to Interpret, which parses it, lets Execute find and drive the device, and copies the answer
 * into the caller's buffer. An alias must be opened before other verbs can use it, and closing
 * frees it again. One lock guards the map and the record of the last failure, which Send writes
 * and FailureDetail reads.
 */
#include "mci_interpreter.h"

#include <cstring>
#include <new>

// Errors that share a number, such as OutputUnavailable and OutputFailed, can be told apart
// afterwards only by the detail text.
MCIERROR ToMciError(DeviceError error) {
    switch (error) {
        case DeviceError::None:
            return 0;
        case DeviceError::FileNotFound:
            return MCIERR_FILE_NOT_FOUND;
        case DeviceError::NotWave:
            return MCIERR_INVALID_FILE;
        case DeviceError::UnplayableEncoding:
        case DeviceError::OutputUnsuitable:
            return MCIERR_WAVE_OUTPUTSUNSUITABLE;
        case DeviceError::OutOfMemory:
            return MCIERR_OUT_OF_MEMORY;
        case DeviceError::OutputUnavailable:
        case DeviceError::OutputFailed:
            return MCIERR_HARDWARE;
        case DeviceError::FileCutShort:
            return MCIERR_FILE_READ;
        case DeviceError::DamageSkipped:
            return MCIERR_CUSTOM_DRIVER_BASE;
    }
    return MCIERR_INTERNAL;
}

// The clock is kept by reference, so it must outlive the interpreter.
MciInterpreter::MciInterpreter(SoundOutputOpener opener, WaveDeviceLimits limits, TimeSource& time)
    : opener_(std::move(opener)), limits_(limits), time_(time) {}

MCIERROR MciInterpreter::Open(const MciCommand& command, std::string& detail) {
    // Tested before the file is touched, so a refused open leaves the device already under that
    // alias as it was.
    if (devices_.count(command.alias) != 0) return MCIERR_DUPLICATE_ALIAS;
    OpenDevice opened;
    DeviceOpenFailure failure =
        WaveDevice::Open(command.path.c_str(), opener_, opened.device, limits_, time_);
    if (failure.error != DeviceError::None) {
        detail = std::move(failure.detail);
        return ToMciError(failure.error);
    }
    // Only a successful open reaches the map; after a failure the alias is still free.
    devices_.emplace(command.alias, std::move(opened));
    return 0;
}

std::string MciInterpreter::FailureDetail(MCIERROR error) const {
    MutexLock hold(lock_);
    // Zero is excluded because lastError_ starts as 0. The text is returned as a copy, since a
    // later failure may replace lastDetail_ once the lock is released.
    return error != 0 && error == lastError_ ? lastDetail_ : std::string();
}

MCIERROR MciInterpreter::Execute(const MciCommand& command, std::string& reply,
                                 std::string& detail) {
    // Held for the whole command, so no other thread can close the device while it is in use;
    // commands for different aliases also wait for each other.
    MutexLock hold(lock_);
    if (command.verb == MciVerb::Open) return Open(command, detail);
    auto found = devices_.find(command.alias);
    if (found == devices_.end()) return MCIERR_INVALID_DEVICE_ID;
    WaveDevice& device = *found->second.device;
    // The device's own account, for the commands that it fails.
    auto answer = [&device, &detail](DeviceError error) {
        if (error != DeviceError::None) detail = device.FailureDetail();
        return ToMciError(error);
    };
    switch (command.verb) {
        case MciVerb::Open:
            break;
        case MciVerb::SetTimeFormat:
            // Only remembered here; Status applies it when it converts the device's frames.
            found->second.timeFormat = command.timeFormat;
            return 0;
        case MciVerb::SetOutput:
            // The output that the system chooses is the only one.
            if (command.output != WAVE_MAPPER) return MCIERR_OUTOFRANGE;
            device.SelectOutput("default");
            return 0;
        case MciVerb::SeekToStart:
            return answer(device.SeekToStart());
        case MciVerb::Play:
            return answer(device.Play());
        case MciVerb::Status: {
            std::uint64_t frames = 0;
            DeviceError result = command.item == MciStatusItem::Length ? device.Length(frames)
                                                                       : device.Position(frames);
            if (result != DeviceError::None) return answer(result);
            // A frame count is below 2^33, so the product fits.
            if (found->second.timeFormat == MciTimeFormat::Milliseconds) {
                // Multiplying first keeps the fraction: 22050 frames at 44100 Hz give 500 ms,
                // where dividing first would give 0. The result is rounded down.
                frames = frames * 1000 / device.Rate();
            }
            reply = std::to_string(frames);
            return 0;
        }
        case MciVerb::Stop:
            device.Stop();
            return 0;
        case MciVerb::Close:
            // Destroys the device too, so the reference to it must not be used after this.
            devices_.erase(found);
            return 0;
    }
    return MCIERR_INTERNAL;
}

MCIERROR MciInterpreter::Interpret(LPCSTR command, LPSTR reply, UINT replySize,
                                   std::string& detail) {
    if (reply != nullptr && replySize > 0) reply[0] = '\0';
    try {
        MciCommand parsed;
        MCIERROR result = ParseMciCommand(command, parsed);
        if (result != 0) return result;
        std::string answer;
        result = Execute(parsed, answer, detail);
        if (result != 0 || reply == nullptr || replySize == 0) return result;
        // The terminating zero needs a byte as well: "44100" has 5 characters and needs a
        // replySize of 6.
        if (answer.size() >= replySize) return MCIERR_PARAM_OVERFLOW;
        std::memcpy(reply, answer.c_str(), answer.size() + 1);
        return 0;
    } catch (const std::bad_alloc&) {
        return MCIERR_OUT_OF_MEMORY;
    } catch (...) {
        return MCIERR_INTERNAL;
    }
}

MCIERROR MciInterpreter::Send(LPCSTR command, LPSTR reply, UINT replySize) {
    std::string detail;
    MCIERROR result = Interpret(command, reply, replySize, detail);
    // A success leaves the record alone, so an earlier failure can still be explained after later
    // commands succeed. A failure without a detail replaces the old text with an empty one.
    if (result != 0) {
        MutexLock hold(lock_);
        lastError_ = result;
        lastDetail_ = std::move(detail);
    }
    return result;
}
