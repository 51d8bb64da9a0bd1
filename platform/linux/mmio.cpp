// The multimedia file calls, over ChunkReader. A handle is a ChunkReader.
#include "mmio.h"

#include <algorithm>
#include <limits>

#include "chunk_reader.h"

namespace {

// The handle is the pointer itself, so this cast checks nothing. Callers test for null first, and
// the handle must come from mmioOpenA and not be closed yet.
ChunkReader* Reader(HMMIO handle) {
    return reinterpret_cast<ChunkReader*>(handle);
}

}  // namespace

HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO, DWORD fdwOpen) {
    // Only reading is supported; a request to write or create is refused.
    if (pszFileName == nullptr || (fdwOpen & ~MMIO_ALLOCBUF) != MMIO_READ) return nullptr;
    // release() hands ownership to the caller, who holds the reader until mmioClose deletes it.
    return reinterpret_cast<HMMIO>(ChunkReader::Open(pszFileName).release());
}

MMRESULT mmioClose(HMMIO hmmio, UINT) {
    if (hmmio == nullptr) return MMSYSERR_INVALPARAM;
    delete Reader(hmmio);
    return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
    // A negative count must be refused before the cast below, which would turn -1 into a huge
    // size.
    if (hmmio == nullptr || pch == nullptr || cch < 0) return -1;
    return static_cast<LONG>(Reader(hmmio)->Read(pch, static_cast<std::size_t>(cch)));
}

LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
    if (hmmio == nullptr) return -1;
    ChunkReader* reader = Reader(hmmio);
    std::int64_t base = 0;
    switch (iOrigin) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(reader->Position());
            break;
        case SEEK_END:
            // Capped so that the conversion to a signed number cannot make the extent negative.
            base = static_cast<std::int64_t>(std::min<std::uint64_t>(
                reader->Extent(), std::numeric_limits<std::int64_t>::max()));
            break;
        default:
            return -1;
    }
    std::int64_t target = base + lOffset;
    // The new position is also the return value, so it must fit a LONG. The test comes before
    // SeekTo, so a refused seek does not move the reader: from 100, an offset of -120 gives -20
    // and returns -1.
    if (target < 0 || target > std::numeric_limits<LONG>::max()) return -1;
    reader->SeekTo(static_cast<std::uint64_t>(target));
    return static_cast<LONG>(target);
}

// ckid and fccType are read as the search terms and then overwritten with what was found. When
// nothing matches, the structure keeps the caller's values.
MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, const MMCKINFO* pmmckiParent, UINT fuDescend) {
    if (hmmio == nullptr || pmmcki == nullptr) return MMSYSERR_INVALPARAM;
    ChunkMatch match = ChunkMatch::Any;
    // The flags are compared as a whole, so a combination of two search flags is refused.
    switch (fuDescend) {
        case 0:
            match = ChunkMatch::Any;
            break;
        case MMIO_FINDCHUNK:
            match = ChunkMatch::Id;
            break;
        case MMIO_FINDRIFF:
            match = ChunkMatch::Riff;
            break;
        case MMIO_FINDLIST:
            match = ChunkMatch::List;
            break;
        default:
            return MMSYSERR_INVALFLAG;
    }
    // A parent ends where its size says, but a form that claims more than the file holds
    // (streamed files write 0xFFFFFFFF) is searched to the end of the file.
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    if (pmmckiParent != nullptr) {
        // Widened before adding: offset 20 and size 0xFFFFFFFF give 4294967315, where a 32-bit sum
        // would wrap to 19 and end the search at once.
        end = std::uint64_t{pmmckiParent->dwDataOffset} + pmmckiParent->cksize;
    }
    auto found = Reader(hmmio)->Descend(match, pmmcki->ckid, pmmcki->fccType, end);
    if (!found) return MMIOERR_CHUNKNOTFOUND;
    pmmcki->ckid = found->id;
    pmmcki->cksize = found->size;
    pmmcki->fccType = found->formType;
    pmmcki->dwDataOffset = static_cast<DWORD>(found->dataOffset);
    pmmcki->dwFlags = 0;
    return MMSYSERR_NOERROR;
}

// Works from the size and data offset that mmioDescend stored, wherever the reader stands now, so
// the caller must keep those two fields unchanged in between.
MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT) {
    if (hmmio == nullptr || pmmcki == nullptr) return MMSYSERR_INVALPARAM;
    ChunkHeader chunk;
    chunk.size = pmmcki->cksize;
    chunk.dataOffset = pmmcki->dwDataOffset;
    Reader(hmmio)->SeekTo(chunk.End());
    return MMSYSERR_NOERROR;
}
