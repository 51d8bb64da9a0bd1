// WavePlayer: reads a wave file's header, reports it, and plays it through the media device.
//
// Every operation returns 1 for success and 0 for failure (GetProgress: a percentage or -1)
// and records the reason in errorCode. The first failure turns every later operation except
// Close and ShowError into a no-op.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "multimedia.h"

enum class PlayerReason : std::size_t;  // player_reasons.h

enum WavePlayerError : std::int32_t {
    WPERR_NONE = 0,
    WPERR_FILEACCESS = 1,
    WPERR_BADFORMAT = 2,
    WPERR_NOMEMORY = 3,
    WPERR_READ = 4,
    WPERR_ACMFORMAT = 5,
    WPERR_ACMATTRIBUTES = 6,
    WPERR_MCI = 7,
};

extern const char* const errorMessages[WPERR_MCI + 1];

class WavePlayer {
  public:
    WavePlayer() = default;
    ~WavePlayer() { Close(); }
    WavePlayer(const WavePlayer&) = delete;
    WavePlayer& operator=(const WavePlayer&) = delete;

    int Open(const char* path);
    int Close();
    int ShowError();
    int ShowInfo();
    int Play();
    int GetProgress();
    int Stop();
    // The pause between two looks at the progress, through the system's own sleep.
    static void Pause(DWORD milliseconds) { Sleep(milliseconds); }

    // A position that stands still this long, in milliseconds of the system's tick, ends the
    // wait: a device that stops short of the end would otherwise be waited on for ever.
    static constexpr DWORD kStallGuard = 30000;
    // The driver looks twice a second. A longer gap between two looks is time the program
    // itself was stopped (Ctrl-Z, a suspended machine), which is no stall of the device.
    static constexpr DWORD kLongestGap = 5000;

    // What Open found, for callers that inspect a header without playing it.
    std::int32_t ErrorCode() const { return errorCode; }
    const char* FileName() const { return fileName.get(); }
    const WAVEFORMATEX* Format() const { return format.get(); }
    std::uint32_t FormatSize() const { return formatSize; }
    std::uint32_t DataSize() const { return dataSize; }
    std::uint32_t DataOffset() const { return dataOffset; }
    std::uint32_t SampleCount() const { return sampleCount; }
    // The error number of the media command that failed, or 0.
    MCIERROR MciError() const { return mciError; }

  private:
    struct FreeBlock {
        void operator()(void* block) const { std::free(block); }
    };

    int Fail(std::int32_t code) {
        errorCode = code;
        return 0;
    }
    int ReadFrameCount();
    // One line on the error stream, naming the file, for a failure that ends the run early.
    void PrintReason(const char* reason) const;
    // Records a media command's failure and prints the platform's text for it.
    int FailMci(MCIERROR error, PlayerReason stage);
    // Whether the position has stood still for too long.
    bool Stalled(std::int64_t position);

    HMMIO file = nullptr;
    MMCKINFO riffChunk{};
    std::unique_ptr<WAVEFORMATEX, FreeBlock> format;
    // Bytes allocated at format; what may be handed on as the format block.
    std::uint32_t formatSize = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t sampleCount = 0xFFFFFFFF;
    std::unique_ptr<char, FreeBlock> fileName;
    std::int32_t errorCode = WPERR_FILEACCESS;
    // The error number of the last media command that failed.
    MCIERROR mciError = 0;
    // The position last seen, the tick it was seen at, and how long it has stood still.
    bool positionSeen = false;
    std::int64_t lastPosition = 0;
    DWORD lastLook = 0;
    DWORD stillFor = 0;
};
