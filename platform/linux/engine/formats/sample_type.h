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

// How raw frames are stored where that is not the type they are yielded in: each sample is
// carried into that type once, as it is read (ConvertStoredSamples). A-law and u-law expand to
// S16, as G.711 gives them; 64-bit integers keep their top 32 bits, as S32.
enum class SampleStorage { AsYielded, ALaw, MuLaw, S64 };

constexpr std::size_t StoredSampleBytes(SampleStorage storage, SampleType yielded) {
    switch (storage) {
        case SampleStorage::AsYielded:
            return SampleBytes(yielded);
        case SampleStorage::ALaw:
        case SampleStorage::MuLaw:
            return 1;
        case SampleStorage::S64:
            return 8;
    }
    return 0;
}
