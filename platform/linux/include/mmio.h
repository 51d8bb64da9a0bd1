// Buffered reading of RIFF files: open, walk chunks, read, seek, close.
#pragma once

#include <cstdio>

#include "win_types.h"

struct MMIO__;
using HMMIO = MMIO__*;

// Only passed through; no field of it is used by this layer.
struct MMIOINFO;
using LPMMIOINFO = MMIOINFO*;

struct MMCKINFO {
    // For a RIFF or LIST chunk, ckid holds that word and fccType the form or list type, such as
    // "WAVE".
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;
    DWORD dwDataOffset;
    DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;

constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;

// The same base as MCIERR_BASE, so a number tells its meaning only together with the call that
// returned it: 265 from here is a chunk not found.
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;

// The first character lands in the lowest byte, so "RIFF" gives 0x46464952, the value its four
// bytes have when read as a little-endian number. The BYTE casts keep a negative char from
// spreading its sign over the other bytes.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
    return static_cast<FOURCC>(static_cast<BYTE>(a)) |
           static_cast<FOURCC>(static_cast<BYTE>(b)) << 8 |
           static_cast<FOURCC>(static_cast<BYTE>(c)) << 16 |
           static_cast<FOURCC>(static_cast<BYTE>(d)) << 24;
}

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen);
MMRESULT mmioClose(HMMIO hmmio, UINT fuClose);
LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch);
LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin);
MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, const MMCKINFO* pmmckiParent, UINT fuDescend);
MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT fuAscend);
