// Play, GetProgress and Stop: playback through media command strings, all addressed to the
// device's alias "myplayer".
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player_reasons.h"
#include "wave_player.h"

namespace {

// Commands with a parameter are composed in buffers of this size, and each reply is
// received into one.
constexpr std::size_t kCommandSize = 256;

const char kOpenFormat[] = "open \"%s\" type waveaudio alias myplayer";

// Decimal text to a 64-bit integer in the manner of the standard conversion: leading white
// space, an optional sign, digits up to the first other character, and 0 without digits.
// A 32-bit result would make the frames of a file past 2^31 - 1 of them negative.
std::int64_t ReplyValue(const char* reply) {
    return std::strtoll(reply, nullptr, 10);
}

// position * 100 / length without overflow: no device counts 2^63 / 100 frames, but a reply
// is only text.
int Percentage(std::int64_t position, std::int64_t length) {
    constexpr std::int64_t kLimit = INT64_MAX / 100;
    if (position > kLimit) position = kLimit;
    if (position < -kLimit) position = -kLimit;
    std::int64_t percent = position * 100 / length;
    if (percent > INT_MAX) return INT_MAX;
    if (percent < INT_MIN) return INT_MIN;
    return static_cast<int>(percent);
}

}  // namespace

int WavePlayer::FailMci(MCIERROR error, PlayerReason stage) {
    mciError = error;
    char text[kCommandSize] = "";
    // A device's own error is told in the device's own words alone: the run may have played
    // to its end, and the device says what was amiss on the way.
    if (error >= MCIERR_CUSTOM_DRIVER_BASE && mciGetErrorStringA(error, text, sizeof text)) {
        PrintReason(text);
        return Fail(WPERR_MCI);
    }
    if (!mciGetErrorStringA(error, text, sizeof text)) {
        std::snprintf(text, sizeof text, ReasonFormat(PlayerReason::MediaError),
                      static_cast<unsigned long>(error));
    }
    char reason[2 * kCommandSize];
    std::snprintf(reason, sizeof reason, "%s: %s", ReasonFormat(stage), text);
    PrintReason(reason);
    return Fail(WPERR_MCI);
}

bool WavePlayer::Stalled(std::int64_t position) {
    DWORD now = GetTickCount();
    // Unsigned, so the tick's wrap after 49.7 days still gives the true gap.
    DWORD gap = now - lastLook;
    lastLook = now;
    if (!positionSeen || position != lastPosition) {
        positionSeen = true;
        lastPosition = position;
        stillFor = 0;
        return false;
    }
    if (gap <= kLongestGap) stillFor += gap;
    return stillFor >= kStallGuard;
}

int WavePlayer::Play() {
    if (errorCode != WPERR_NONE) return 0;
    const char* path = fileName.get();

    // Every path the system can open can be played: one too long for the buffer gets a
    // buffer of the size it needs.
    char command[kCommandSize];
    char* openCommand = command;
    std::size_t capacity = sizeof command;
    std::unique_ptr<char, FreeBlock> longCommand;
    std::size_t needed = sizeof kOpenFormat - 2 + std::strlen(path);
    if (needed > capacity) {
        longCommand.reset(static_cast<char*>(std::malloc(needed)));
        if (!longCommand) {
            PrintReason(ReasonFormat(PlayerReason::NoMemoryForOpenCommand));
            return Fail(WPERR_NOMEMORY);
        }
        openCommand = longCommand.get();
        capacity = needed;
    }
    std::snprintf(openCommand, capacity, kOpenFormat, path);
    MCIERROR error = mciSendStringA(openCommand, nullptr, 0, nullptr);
    if (error != 0) return FailMci(error, PlayerReason::CannotOpenDevice);

    error = mciSendStringA("set myplayer time format samples", nullptr, 0, nullptr);
    if (error != 0) return FailMci(error, PlayerReason::CannotCountInSamples);
    std::snprintf(command, sizeof command, "set myplayer output %u", WAVE_MAPPER);
    mciSendStringA(command, nullptr, 0, nullptr);
    mciSendStringA("seek myplayer to start", nullptr, 0, nullptr);
    positionSeen = false;
    error = mciSendStringA("play myplayer", nullptr, 0, nullptr);
    if (error != 0) return FailMci(error, PlayerReason::CannotStartPlaying);
    return 1;
}

int WavePlayer::GetProgress() {
    if (errorCode != WPERR_NONE) return -1;
    char lengthReply[kCommandSize] = "";
    MCIERROR error =
        mciSendStringA("status myplayer length", lengthReply, sizeof lengthReply, nullptr);
    if (error != 0) {
        FailMci(error, PlayerReason::PlaybackStopped);
        return -1;
    }
    char positionReply[kCommandSize] = "";
    error =
        mciSendStringA("status myplayer position", positionReply, sizeof positionReply, nullptr);
    if (error != 0) {
        FailMci(error, PlayerReason::PlaybackStopped);
        return -1;
    }
    std::int64_t length = ReplyValue(lengthReply);
    std::int64_t position = ReplyValue(positionReply);
    if (position == length) return -1;
    if (length == 0) return -1;
    // The report's count is what the file holds; a device that plays every byte the data
    // chunk claims would go on past it.
    if (position >= sampleCount) return -1;
    if (Stalled(position)) {
        char reason[kCommandSize];
        std::snprintf(reason, sizeof reason, ReasonFormat(PlayerReason::PositionStill),
                      static_cast<unsigned long>(kStallGuard / 1000));
        PrintReason(reason);
        Fail(WPERR_MCI);
        return -1;
    }
    return Percentage(position, length);
}

int WavePlayer::Stop() {
    if (errorCode != WPERR_NONE) return 0;
    mciSendStringA("stop myplayer", nullptr, 0, nullptr);
    return 1;
}
