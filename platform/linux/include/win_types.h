// The fixed-width integer and handle types that the multimedia calls are declared with.
// Widths match the 32-bit platform so that records and file fields keep their layout.
#pragma once

#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using FOURCC = DWORD;
using MMRESULT = UINT;
using LPSTR = char*;
using LPCSTR = const char*;
using HPSTR = char*;

struct HWND__;
using HWND = HWND__*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
