/*
 * Carries samples between types by way of one intermediate form: a loader turns the stored bytes
 * into a Level, and a storer writes that Level in the target type, so a loader and a storer per
 * type cover every pair of types. ForType picks the template instances from the runtime types once
 * per call, outside the sample loop. Companded and 64-bit storage bypass the Level: A-law and
 * u-law bytes are looked up in tables built at compile time, and 64-bit integers are cut to their
 * top half. Nothing here keeps state between calls, and the caller provides buffers large enough
 * for the sample count.
 */
#include "sample_conversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// A sample on its way from one type to another: an integer at 32-bit scale, or a float on the
// scale where 1.0 is full.
struct Level {
    // Tells which of the two values below counts; the other stays 0 and must not be read.
    bool isFloat = false;
    std::int64_t integer = 0;
    double real = 0;
};

// The three bytes go into the top of the word, so the sample's sign bit lands on bit 31 and the
// result is already at 32-bit scale: FF FF FF, which is -1 in 24 bits, gives 0xFFFFFF00, or -256.
std::int32_t LoadLe24(const unsigned char* bytes) {
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) << 8 |
                                static_cast<std::uint32_t>(bytes[1]) << 16 |
                                static_cast<std::uint32_t>(bytes[2]) << 24;
    return static_cast<std::int32_t>(value);
}

// Samples are copied out with memcpy because `at` may have any alignment, as when the samples
// follow one another in a byte buffer.
template <SampleType Type>
Level Load(const unsigned char* at) {
    Level level;
    if constexpr (Type == SampleType::U8) {
        // Unsigned bytes are silent at 128, so 0 becomes -2^31 and 255 becomes 127 * 2^24.
        // Multiplying avoids shifting a negative number left.
        level.integer = (static_cast<std::int64_t>(at[0]) - 128) * (std::int64_t{1} << 24);
    } else if constexpr (Type == SampleType::S16) {
        std::int16_t value;
        std::memcpy(&value, at, sizeof value);
        level.integer = std::int64_t{value} * (std::int64_t{1} << 16);
    } else if constexpr (Type == SampleType::S24Packed) {
        level.integer = LoadLe24(at);
    } else if constexpr (Type == SampleType::S32) {
        std::int32_t value;
        std::memcpy(&value, at, sizeof value);
        level.integer = value;
    } else if constexpr (Type == SampleType::Float32) {
        float value;
        std::memcpy(&value, at, sizeof value);
        level.isFloat = true;
        level.real = value;
    } else {
        std::memcpy(&level.real, at, sizeof level.real);
        level.isFloat = true;
    }
    return level;
}

constexpr double kFullScale32 = 2147483648.0;

// The level as a signed integer of `bits` bits: dropped bits for an integer, and for a float
// scaled, rounded and clipped. Not a number is silence.
std::int32_t AsInteger(const Level& level, int bits) {
    // The shift rounds towards minus infinity, not towards zero: -1 at 32-bit scale stays -1 in 16
    // bits. For 32 bits it shifts by nothing.
    if (!level.isFloat) return static_cast<std::int32_t>(level.integer >> (32 - bits));
    const double top = std::ldexp(1.0, bits - 1);
    const double scaled = std::nearbyint(level.real * top);
    // This must come before the comparisons, which are all false for a NaN and would let it reach
    // the cast, where the result is undefined.
    if (std::isnan(scaled)) return 0;
    // Positive full scale has no integer of its own: at 16 bits, 1.0 scales to 32768 and is stored
    // as 32767, while -1.0 fits exactly as -32768.
    if (scaled >= top) return static_cast<std::int32_t>(top - 1);
    if (scaled <= -top) return static_cast<std::int32_t>(-top);
    return static_cast<std::int32_t>(scaled);
}

double AsReal(const Level& level) {
    return level.isFloat ? level.real : static_cast<double>(level.integer) / kFullScale32;
}

template <SampleType Type>
void Store(const Level& level, unsigned char* at) {
    if constexpr (Type == SampleType::U8) {
        at[0] = static_cast<unsigned char>(AsInteger(level, 8) + 128);
    } else if constexpr (Type == SampleType::S16) {
        const auto value = static_cast<std::int16_t>(AsInteger(level, 16));
        std::memcpy(at, &value, sizeof value);
    } else if constexpr (Type == SampleType::S24Packed) {
        // The 24-bit value sits in the low three bytes here, unlike in LoadLe24; going unsigned
        // keeps its two's complement bits for the shifts.
        const auto value = static_cast<std::uint32_t>(AsInteger(level, 24));
        at[0] = static_cast<unsigned char>(value);
        at[1] = static_cast<unsigned char>(value >> 8);
        at[2] = static_cast<unsigned char>(value >> 16);
    } else if constexpr (Type == SampleType::S32) {
        const std::int32_t value = AsInteger(level, 32);
        std::memcpy(at, &value, sizeof value);
    } else if constexpr (Type == SampleType::Float32) {
        const auto value = static_cast<float>(AsReal(level));
        std::memcpy(at, &value, sizeof value);
    } else {
        const double value = AsReal(level);
        std::memcpy(at, &value, sizeof value);
    }
}

template <SampleType From, SampleType To>
void ConvertAs(const unsigned char* in, unsigned char* out, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i)
        Store<To>(Load<From>(in + i * SampleBytes(From)), out + i * SampleBytes(To));
}

// Turns a runtime type into a compile-time one: the action receives an integral_constant whose
// value can serve as a template argument.
template <typename Action>
void ForType(SampleType type, Action action) {
    switch (type) {
        case SampleType::U8:
            return action(std::integral_constant<SampleType, SampleType::U8>());
        case SampleType::S16:
            return action(std::integral_constant<SampleType, SampleType::S16>());
        case SampleType::S24Packed:
            return action(std::integral_constant<SampleType, SampleType::S24Packed>());
        case SampleType::S32:
            return action(std::integral_constant<SampleType, SampleType::S32>());
        case SampleType::Float32:
            return action(std::integral_constant<SampleType, SampleType::Float32>());
        case SampleType::Float64:
            return action(std::integral_constant<SampleType, SampleType::Float64>());
    }
}

// G.711's expansions of a companded byte to 16 bits, as libsndfile and ffmpeg decode them: the
// byte is stored with its bits inverted (every other one for A-law), then holds a sign, three
// bits of segment and four of mantissa.
constexpr std::int16_t ALawSample(unsigned char byte) {
    const unsigned value = byte ^ 0x55u;
    const unsigned segment = (value >> 4) & 7u;
    int magnitude = static_cast<int>((value & 0x0Fu) << 4);
    // Segment 0 is linear; higher ones add an implied leading bit (0x100) to the half step of 8,
    // then double per segment. Byte 0xD5 gives 8; byte 0x2A gives segment 7, (240 + 264) << 6 =
    // 32256, negated.
    magnitude = segment == 0 ? magnitude + 8 : (magnitude + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((value & 0x80u) != 0 ? magnitude : -magnitude);
}

constexpr std::int16_t MuLawSample(unsigned char byte) {
    constexpr int kBias = 0x84;
    const unsigned value = ~byte & 0xFFu;
    // The bias is added before the shift and taken off after it, so byte 0xFF gives 132 - 132 = 0,
    // and byte 0x00 gives 132 - (252 << 7) = -32124.
    const int magnitude = ((static_cast<int>(value & 0x0Fu) << 3) + kBias) << ((value >> 4) & 7u);
    return static_cast<std::int16_t>((value & 0x80u) != 0 ? kBias - magnitude : magnitude - kBias);
}

template <std::int16_t (*Expand)(unsigned char)>
constexpr std::array<std::int16_t, 256> CompandingTable() {
    std::array<std::int16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = Expand(static_cast<unsigned char>(byte));
    return table;
}

constexpr std::array<std::int16_t, 256> kALaw = CompandingTable<ALawSample>();
constexpr std::array<std::int16_t, 256> kMuLaw = CompandingTable<MuLawSample>();

// The output takes twice the bytes of the input, so expanding in place would overwrite bytes not
// yet read.
void Expand(const std::array<std::int16_t, 256>& table, const unsigned char* in, unsigned char* out,
            std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i)
        std::memcpy(out + 2 * i, &table[in[i]], sizeof(std::int16_t));
}

}  // namespace

std::array<SampleType, 6> CarryingTypes(SampleType type) {
    using T = SampleType;
    switch (type) {
        case T::U8:
            return {T::U8, T::S16, T::S24Packed, T::S32, T::Float32, T::Float64};
        case T::S16:
            return {T::S16, T::S32, T::S24Packed, T::Float32, T::Float64, T::U8};
        case T::S24Packed:
            return {T::S24Packed, T::S32, T::Float32, T::Float64, T::S16, T::U8};
        // Float64 comes before Float32 because a float's 24-bit significand cannot hold every
        // 32-bit integer, though it does hold every 24-bit one.
        case T::S32:
            return {T::S32, T::Float64, T::Float32, T::S24Packed, T::S16, T::U8};
        case T::Float32:
            return {T::Float32, T::Float64, T::S32, T::S24Packed, T::S16, T::U8};
        case T::Float64:
            break;
    }
    return {T::Float64, T::Float32, T::S32, T::S24Packed, T::S16, T::U8};
}

void ConvertSamples(SampleType from, const void* in, SampleType to, void* out,
                    std::size_t samples) {
    const auto* source = static_cast<const unsigned char*>(in);
    auto* target = static_cast<unsigned char*>(out);
    // The nested calls fix the source type first, then the target, so the loop in ConvertAs runs
    // without testing types.
    ForType(from, [&](auto fromType) {
        ForType(to, [&](auto toType) {
            ConvertAs<decltype(fromType)::value, decltype(toType)::value>(source, target, samples);
        });
    });
}

double SampleValue(SampleType type, const void* at) {
    double value = 0;
    ForType(type, [&](auto typeOf) {
        value = AsReal(Load<decltype(typeOf)::value>(static_cast<const unsigned char*>(at)));
    });
    return value;
}

// The value enters as a float level, so it gets the clipping and the NaN rule of AsInteger when
// `type` is an integer type.
void StoreSampleValue(SampleType type, double value, void* at) {
    Level level;
    level.isFloat = true;
    level.real = value;
    ForType(type, [&](auto typeOf) {
        Store<decltype(typeOf)::value>(level, static_cast<unsigned char*>(at));
    });
}

void ConvertStoredSamples(SampleStorage storage, const void* in, void* out, std::size_t samples) {
    const auto* source = static_cast<const unsigned char*>(in);
    auto* target = static_cast<unsigned char*>(out);
    switch (storage) {
        // Nothing is written to `out` here: such samples already have their yielded type, and the
        // caller uses them where they are.
        case SampleStorage::AsYielded:
            return;
        case SampleStorage::ALaw:
            return Expand(kALaw, source, target, samples);
        case SampleStorage::MuLaw:
            return Expand(kMuLaw, source, target, samples);
        case SampleStorage::S64:
            // Little-endian, as the file holds them: the top half is the upper four bytes.
            for (std::size_t i = 0; i < samples; ++i)
                std::memcpy(target + 4 * i, source + 8 * i + 4, 4);
            return;
    }
}
