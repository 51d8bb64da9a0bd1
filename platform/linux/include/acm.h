// Names of audio formats: the name of a format tag and a description of a whole format.
#pragma once

#include <cstddef>

#include "wave_format.h"
#include "win_types.h"

// Never defined here: the incomplete type only makes the handle a pointer type of its own.
struct HACMDRIVER__;
using HACMDRIVER = HACMDRIVER__*;

// Room for a reason where a tag has no name: on this platform the driver that cannot name a tag
// may say why in its place, naming a decoder module's file and the loader's words.
constexpr std::size_t ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 216;
constexpr std::size_t ACMFORMATDETAILS_FORMAT_CHARS = 128;

struct ACMFORMATTAGDETAILSA {
    // The caller sets this to the size of the struct before the call, as the platform's interface
    // asks.
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cStandardFormats;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

struct ACMFORMATDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatIndex;
    DWORD dwFormatTag;
    DWORD fdwSupport;
    // Points to the caller's own format block; cbwfx gives its size in bytes, including what
    // follows the 18-byte base.
    LPWAVEFORMATEX pwfx;
    DWORD cbwfx;
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};

constexpr DWORD ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
constexpr DWORD ACM_FORMATDETAILSF_FORMAT = 0x00000001;

// Starts above the 256 that the media command and file errors count from.
constexpr MMRESULT ACMERR_BASE = 512;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails);
MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails);
