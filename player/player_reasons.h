// The player's own words for why a run cannot play or stopped early, as formats of printf. One
// table holds them all, and the manual page's test reads it, so that the page names every reason
// that the player gives; a new reason is added here, and to the page's DIAGNOSTICS. A stage is
// followed by ": " and the media system's text for the error.
#pragma once

#include <cstddef>

enum class PlayerReason : std::size_t {
    UnnamedTag,
    UndescribedFormat,
    NoMemoryForOpenCommand,
    CannotOpenDevice,  // the stages
    CannotCountInSamples,
    CannotStartPlaying,
    PlaybackStopped,
    MediaError,  // the media system's text when it has none of its own
    PositionStill,
    Count
};

struct PlayerReasonFormat {
    PlayerReason reason;
    const char* format;
};

inline constexpr PlayerReasonFormat kPlayerReasons[] = {
    {PlayerReason::UnnamedTag, "no driver can name format tag 0x%04X"},
    {PlayerReason::UndescribedFormat,
     "no driver can describe format tag 0x%04X (%s): %lu Hz, %u bits, channels %u, block align %u"},
    {PlayerReason::NoMemoryForOpenCommand, "not enough memory for the open command"},
    {PlayerReason::CannotOpenDevice, "cannot open the device"},
    {PlayerReason::CannotCountInSamples, "cannot count in samples"},
    {PlayerReason::CannotStartPlaying, "cannot start playing"},
    {PlayerReason::PlaybackStopped, "playback stopped"},
    {PlayerReason::MediaError, "media error %lu"},
    {PlayerReason::PositionStill, "playback stopped: the position has not moved for %lu s"},
};
static_assert(sizeof kPlayerReasons / sizeof kPlayerReasons[0] ==
                  static_cast<std::size_t>(PlayerReason::Count),
              "one format for each PlayerReason");

// A constant expression, so that the compiler checks each call's arguments against it.
constexpr const char* ReasonFormat(PlayerReason reason) {
    for (const PlayerReasonFormat& entry : kPlayerReasons) {
        if (entry.reason == reason) return entry.format;
    }
    return "";
}
