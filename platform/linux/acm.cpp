// The format naming, answered from the table of formats the wave device plays.
#include "acm.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "decoder_module_loader.h"
#include "format_table.h"

namespace {

// A name that does not fit is cut to capacity - 1 bytes: with a capacity of 48, a 60-byte name
// keeps its first 47. The capacity must be at least 1, since 0 - 1 would wrap round.
void CopyName(char* destination, std::size_t capacity, const char* name) {
    std::size_t length = std::strlen(name);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(destination, name, length);
    destination[length] = '\0';
}

}  // namespace

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails) {
    if (had != nullptr || paftd == nullptr || paftd->cbStruct != sizeof *paftd) {
        return MMSYSERR_INVALPARAM;
    }
    if (fdwDetails != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_INVALFLAG;
    const char* name = FormatTagName(paftd->dwFormatTag, InstalledDecoderModules());
    if (name == nullptr) {
        // A tag that an installable package would play says which, and one whose module cannot
        // be used says why, in place of a name.
        const std::string reason =
            MissingDecoderReason(paftd->dwFormatTag, InstalledDecoderModules());
        if (!reason.empty())
            CopyName(paftd->szFormatTag, sizeof paftd->szFormatTag, reason.c_str());
        return ACMERR_NOTPOSSIBLE;
    }
    CopyName(paftd->szFormatTag, sizeof paftd->szFormatTag, name);
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails) {
    if (had != nullptr || pafd == nullptr || pafd->cbStruct != sizeof *pafd ||
        pafd->pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (fdwDetails != ACM_FORMATDETAILSF_FORMAT) return MMSYSERR_INVALFLAG;
    auto format = ResolvePlayableFormat(pafd->pwfx, pafd->cbwfx);
    if (!format) return ACMERR_NOTPOSSIBLE;
    if (pafd->dwFormatTag != pafd->pwfx->wFormatTag) return MMSYSERR_INVALPARAM;
    DescribeFormat(*format, InstalledDecoderModules(), pafd->szFormat, sizeof pafd->szFormat);
    return MMSYSERR_NOERROR;
}
