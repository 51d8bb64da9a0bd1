// PulseAudio's native protocol as it travels on the socket: the numbers of the commands that
// this client sends and reads, of the server's error codes, sample formats and speaker
// positions. PipeWire's PulseAudio service speaks the same protocol.
#pragma once

#include <cstdint>
#include <string>

namespace pulse_wire {

// The protocol version this client speaks; a server that speaks an older one is answered in
// that one, down to kOldestVersion, the first with the stream options sent here.
constexpr std::uint32_t kVersion = 32;
constexpr std::uint32_t kOldestVersion = 21;
// The server's answer to the version carries its flags in the top byte.
constexpr std::uint32_t kVersionMask = 0x0000FFFF;

constexpr std::uint32_t kControlChannel = 0xFFFFFFFF;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
constexpr std::uint32_t kDefaultLength = 0xFFFFFFFF;  // a buffer length the server chooses
constexpr std::uint32_t kFullVolume = 0x10000;
constexpr std::size_t kCookieBytes = 256;
constexpr unsigned kMaxChannels = 32;
constexpr unsigned kMaxRate = 48000 * 16;
constexpr const char* kDefaultPort = "4713";

enum class Command : std::uint32_t {
    Error = 0,
    Reply = 2,
    CreatePlaybackStream = 3,
    Auth = 8,
    SetClientName = 9,
    DrainPlaybackStream = 12,
    GetPlaybackLatency = 14,
    FlushPlaybackStream = 42,
    Request = 61,
    Underflow = 63,
    PlaybackStreamKilled = 64,
    PlaybackStreamSuspended = 76,
    PlaybackStreamMoved = 78,
    Started = 86,
};

enum class Tag : std::uint8_t {
    String = 't',
    NullString = 'N',
    U32 = 'L',
    U8 = 'B',
    U64 = 'R',
    S64 = 'r',
    SampleSpec = 'a',
    Arbitrary = 'x',
    True = '1',
    False = '0',
    Timeval = 'T',
    Usec = 'U',
    ChannelMap = 'm',
    CVolume = 'v',
    Proplist = 'P',
};

enum class SampleFormat : std::uint8_t {
    U8 = 0,
    S16LE = 3,
    Float32LE = 5,
    S32LE = 7,
    S24LE = 9,
};

enum class Position : std::uint8_t {
    Mono = 0,
    FrontLeft = 1,
    FrontRight = 2,
    FrontCenter = 3,
    RearCenter = 4,
    RearLeft = 5,
    RearRight = 6,
    Lfe = 7,
    FrontLeftOfCenter = 8,
    FrontRightOfCenter = 9,
    SideLeft = 10,
    SideRight = 11,
    Aux0 = 12,
    TopCenter = 44,
    TopFrontLeft = 45,
    TopFrontRight = 46,
    TopFrontCenter = 47,
    TopRearLeft = 48,
    TopRearRight = 49,
    TopRearCenter = 50,
};

// The server's error codes that this client tells apart.
enum class Error : std::uint32_t {
    NoEntity = 5,
    ConnectionRefused = 6,
    Protocol = 7,
    Internal = 10,
    ConnectionTerminated = 11,
    Killed = 12,
    Version = 17,
};

// The words for a server's error code, as PulseAudio's own clients give them.
std::string ErrorWords(std::uint32_t code);
inline std::string ErrorWords(Error code) {
    return ErrorWords(static_cast<std::uint32_t>(code));
}

}  // namespace pulse_wire
