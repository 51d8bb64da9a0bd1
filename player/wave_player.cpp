#include "wave_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const char* const errorMessages[WPERR_MCI + 1] = {
    "no error",
    "file access error",
    "bad wave format",
    "not enough memory",
    "input read error",
    "no acm driver able to play this format",
    "no acm driver able to play these attributes",
    "mci device error",
};

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');

// The base block is 18 bytes; cbSize, a 16-bit count, can describe no more after it. Bytes
// past that cannot belong to the format, so they are not kept.
constexpr std::uint32_t kBaseFormatSize = 18;
constexpr std::uint32_t kMaxFormatSize = kBaseFormatSize + 0xFFFF;

// WAVE_FORMAT_EXTENSIBLE names its real encoding by a SubFormat GUID at offset 24: the tag
// in its first two bytes, then -0000-0010-8000-00AA00389B71.
constexpr std::uint32_t kSubFormatOffset = 24;
constexpr std::uint32_t kSubFormatSize = 16;
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The tag of the encoding the block describes. Most 24-bit and multi-channel files are
// written as WAVE_FORMAT_EXTENSIBLE, often without a fact chunk; one whose SubFormat is
// missing or of another family stays WAVE_FORMAT_EXTENSIBLE, an encoding of its own.
WORD Encoding(const WAVEFORMATEX& format, std::uint32_t formatSize) {
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return format.wFormatTag;
    if (formatSize < kSubFormatOffset + kSubFormatSize) return format.wFormatTag;
    const auto* guid = reinterpret_cast<const unsigned char*>(&format) + kSubFormatOffset;
    if (std::memcmp(guid + 2, kSubFormatTail, sizeof kSubFormatTail) != 0) return format.wFormatTag;
    return static_cast<WORD>(guid[0] | guid[1] << 8);
}

// Encodings of one fixed-size block per frame, besides PCM.
bool IsFixedSize(WORD encoding) {
    return encoding == WAVE_FORMAT_IEEE_FLOAT || encoding == WAVE_FORMAT_ALAW ||
           encoding == WAVE_FORMAT_MULAW;
}

// Reads and drops `count` bytes: the part of a format chunk that is not kept must still be in
// the file, as the kept part must.
bool ReadThrough(HMMIO file, std::uint32_t count) {
    char scratch[4096];
    while (count > 0) {
        LONG wanted = static_cast<LONG>(std::min<std::uint32_t>(count, sizeof scratch));
        if (mmioRead(file, scratch, wanted) != wanted) return false;
        count -= static_cast<std::uint32_t>(wanted);
    }
    return true;
}

}  // namespace

int WavePlayer::Open(const char* path) {
    errorCode = WPERR_FILEACCESS;
    sampleCount = 0xFFFFFFFF;
    file = nullptr;

    std::size_t pathLength = std::strlen(path);
    fileName.reset(static_cast<char*>(std::calloc(pathLength + 1, 1)));
    if (!fileName) return Fail(WPERR_NOMEMORY);
    std::memcpy(fileName.get(), path, pathLength);

    file = mmioOpenA(fileName.get(), nullptr, MMIO_ALLOCBUF);
    if (file == nullptr) return Fail(WPERR_FILEACCESS);

    riffChunk.fccType = kWave;
    if (mmioDescend(file, &riffChunk, nullptr, MMIO_FINDRIFF) != 0) return Fail(WPERR_BADFORMAT);

    MMCKINFO chunk{};
    chunk.ckid = kFmt;
    if (mmioDescend(file, &chunk, &riffChunk, MMIO_FINDCHUNK) != 0) return Fail(WPERR_BADFORMAT);

    std::uint32_t keep = std::min<std::uint32_t>(chunk.cksize, kMaxFormatSize);
    formatSize = std::max(keep, kBaseFormatSize);
    format.reset(static_cast<WAVEFORMATEX*>(std::calloc(formatSize, 1)));
    if (!format) return Fail(WPERR_NOMEMORY);
    LONG wanted = static_cast<LONG>(keep);
    if (mmioRead(file, reinterpret_cast<HPSTR>(format.get()), wanted) != wanted ||
        !ReadThrough(file, chunk.cksize - keep)) {
        return Fail(WPERR_READ);
    }
    mmioAscend(file, &chunk, 0);

    chunk.ckid = kData;
    if (mmioDescend(file, &chunk, &riffChunk, MMIO_FINDCHUNK) != 0) return Fail(WPERR_BADFORMAT);
    dataSize = chunk.cksize;
    dataOffset = chunk.dwDataOffset;

    if (!ReadFrameCount()) return 0;
    errorCode = WPERR_NONE;
    return 1;
}

int WavePlayer::ReadFrameCount() {
    // A cut-short download, or a header written before the length was known (0xFFFFFFFF, as
    // streaming programs write it), claims more than the file holds. A file of 2 GiB or more
    // has no size in a LONG, and its stated size stands.
    std::uint32_t heldBytes = dataSize;
    LONG fileSize = mmioSeek(file, 0, SEEK_END);
    if (fileSize >= 0) {
        std::uint32_t size = static_cast<std::uint32_t>(fileSize);
        heldBytes = std::min(dataSize, size > dataOffset ? size - dataOffset : 0);
    }
    WORD encoding = Encoding(*format, formatSize);
    if (encoding == WAVE_FORMAT_PCM) {
        if (format->nBlockAlign == 0) return Fail(WPERR_BADFORMAT);
        sampleCount = heldBytes / format->nBlockAlign;
        return 1;
    }
    // Other encodings carry their frame count in the fact chunk, before or after the data.
    mmioSeek(file, 0, SEEK_SET);
    mmioDescend(file, &riffChunk, nullptr, MMIO_FINDRIFF);
    MMCKINFO fact{};
    fact.ckid = kFact;
    if (mmioDescend(file, &fact, &riffChunk, MMIO_FINDCHUNK) != 0) return Fail(WPERR_BADFORMAT);
    // A count pieced together from a short chunk and the bytes after it is no count.
    constexpr LONG kCountSize = 4;
    unsigned char count[kCountSize];
    if (fact.cksize < kCountSize ||
        mmioRead(file, reinterpret_cast<HPSTR>(count), kCountSize) != kCountSize) {
        return Fail(WPERR_BADFORMAT);
    }
    sampleCount = static_cast<std::uint32_t>(count[0]) | static_cast<std::uint32_t>(count[1]) << 8 |
                  static_cast<std::uint32_t>(count[2]) << 16 |
                  static_cast<std::uint32_t>(count[3]) << 24;
    if (sampleCount == 0xFFFFFFFF) return Fail(WPERR_BADFORMAT);
    // A compressed block holds as many frames as its bytes encode, which only decoding tells,
    // so there the fact count stands; a fixed-size frame is never counted past the bytes held.
    if (!IsFixedSize(encoding)) return 1;
    if (format->nBlockAlign == 0) return Fail(WPERR_BADFORMAT);
    sampleCount = std::min(sampleCount, heldBytes / format->nBlockAlign);
    return 1;
}

int WavePlayer::Close() {
    if (file == nullptr) return 0;
    MMRESULT result = mmioClose(file, 0);
    file = nullptr;
    return result == 0 ? 1 : 0;
}

void WavePlayer::PrintReason(const char* reason) const {
    std::fprintf(stderr, "waveplayer: %s: %s\n", fileName.get(), reason);
}

int WavePlayer::ShowError() {
    if (errorCode < WPERR_NONE || errorCode > WPERR_MCI) {
        std::printf("cannot determine error!\n");
        return 0;
    }
    std::printf("%s\n", errorMessages[errorCode]);
    return 1;
}
