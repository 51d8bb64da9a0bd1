// ShowInfo: the information block of an opened file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "player_reasons.h"
#include "wave_player.h"

namespace {

void PrintDuration(std::uint32_t frames, std::uint32_t rate) {
    if (rate == 0) {
        std::printf("duration\t\t: unknown (the sample rate is 0)\n");
        return;
    }
    // Whole seconds from the integers, so a count or rate past 2^31 still splits truly.
    std::uint32_t whole = frames / rate;
    std::printf("duration\t\t: %uh %umin %us (%.3f s)\n", whole / 3600, whole / 60 % 60, whole % 60,
                static_cast<double>(frames) / rate);
}

}  // namespace

int WavePlayer::ShowInfo() {
    if (errorCode != WPERR_NONE) return 0;
    std::printf("\n--  File Information --\n\n");
    PrintDuration(sampleCount, format->nSamplesPerSec);

    ACMFORMATTAGDETAILSA tagDetails;
    std::memset(&tagDetails, 0, sizeof tagDetails);
    tagDetails.cbStruct = sizeof tagDetails;
    tagDetails.dwFormatTag = format->wFormatTag;
    // Room for the longest format and a driver's reason in place of a tag's name.
    char reason[512];
    if (acmFormatTagDetailsA(nullptr, &tagDetails, ACM_FORMATTAGDETAILSF_FORMATTAG) != 0) {
        const int used =
            std::snprintf(reason, sizeof reason, ReasonFormat(PlayerReason::UnnamedTag),
                          static_cast<unsigned>(format->wFormatTag));
        // A driver that cannot name the tag may still have said what would.
        tagDetails.szFormatTag[sizeof tagDetails.szFormatTag - 1] = '\0';
        if (tagDetails.szFormatTag[0] != '\0' && used > 0 &&
            static_cast<std::size_t>(used) < sizeof reason) {
            std::snprintf(reason + used, sizeof reason - used, ": %s", tagDetails.szFormatTag);
        }
        PrintReason(reason);
        return Fail(WPERR_ACMFORMAT);
    }
    std::printf("ACM format\t\t: %s\n", tagDetails.szFormatTag);

    // PCM is described from its 16-byte base; other formats carry cbSize more bytes, but never
    // more than the block holds.
    std::uint32_t describedSize = 16;
    if (format->wFormatTag != WAVE_FORMAT_PCM) {
        describedSize = std::min<std::uint32_t>(18u + format->cbSize, formatSize);
    }
    ACMFORMATDETAILSA details;
    std::memset(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwFormatTag = format->wFormatTag;
    details.pwfx = format.get();
    details.cbwfx = describedSize;
    if (acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT) != 0) {
        std::snprintf(reason, sizeof reason, ReasonFormat(PlayerReason::UndescribedFormat),
                      static_cast<unsigned>(format->wFormatTag), tagDetails.szFormatTag,
                      static_cast<unsigned long>(format->nSamplesPerSec),
                      static_cast<unsigned>(format->wBitsPerSample),
                      static_cast<unsigned>(format->nChannels),
                      static_cast<unsigned>(format->nBlockAlign));
        PrintReason(reason);
        return Fail(WPERR_ACMATTRIBUTES);
    }
    std::printf("ACM attributes\t\t: %s\n", details.szFormat);
    return 1;
}
