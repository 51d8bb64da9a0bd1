// The sample types in which decoded frames travel to a sound output.
#pragma once

#include <cstddef>

// S24Packed: signed 24-bit samples in three bytes each, as a wave file holds them.
enum class SampleType { U8, S16, S24Packed, S32, Float32, Float64 };

constexpr std::size_t SampleBytes(SampleType type) {
    switch (type) {
        case SampleType::U8:
            return 1;
        case SampleType::S16:
            return 2;
        case SampleType::S24Packed:
            return 3;
        case SampleType::S32:
        case SampleType::Float32:
            return 4;
        case SampleType::Float64:
            return 8;
    }
    return 0;
}
