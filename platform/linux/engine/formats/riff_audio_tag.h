// One row of libavformat's wave table, as the build writes them into riff_audio_tags.h: a tag
// that libavformat's wave reader maps to an audio codec, libavcodec's name of the codec, and
// the long name of its decoder.
#pragma once

#include <cstdint>

struct RiffAudioTag {
    std::uint16_t tag;
    const char* codec;
    const char* longName;
};
