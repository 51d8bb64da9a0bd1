/*
 * Builds WAV files in memory, correct ones or ones with false headers. The pieces nest from the
 * inside out: little-endian numbers form a chunk's contents, Chunk puts the id and size in front,
 * and Riff wraps the joined chunks. The Claiming functions write whatever size they are told, and
 * Chunk and Riff pass them the real one.
 */
#include "wave_builder.h"

namespace wavetest {

Bytes Le16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Words(std::initializer_list<std::uint16_t> words) {
    Bytes out;
    for (std::uint16_t word : words) {
        out.push_back(static_cast<std::uint8_t>(word));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return out;
}

// Reads with at(), so a position past the end throws std::out_of_range.
std::uint16_t Le16At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

std::uint32_t Le32At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Le16At(bytes, at)) |
           static_cast<std::uint32_t>(Le16At(bytes, at + 2)) << 16;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

static Bytes Id(const std::string& id) {
    return Bytes(id.begin(), id.end());
}

Bytes ChunkClaiming(const std::string& id, std::uint32_t claimedSize, const Bytes& contents) {
    return Concat({Id(id), Le32(claimedSize), contents});
}

Bytes Chunk(const std::string& id, const Bytes& contents, bool pad) {
    Bytes out = ChunkClaiming(id, static_cast<std::uint32_t>(contents.size()), contents);
    // The pad byte is not counted in the size: 3 bytes of contents claim 3 but take up 12 with
    // header and pad.
    if (pad && contents.size() % 2 == 1) out.push_back(0);
    return out;
}

Bytes RiffClaiming(const std::string& formType, std::uint32_t claimedSize, const Bytes& chunks) {
    return Concat({Id("RIFF"), Le32(claimedSize), Id(formType), chunks});
}

Bytes Riff(const std::string& formType, const Bytes& chunks) {
    // The 4 is the form type, which the RIFF size includes, unlike the id and the size field.
    return RiffClaiming(formType, static_cast<std::uint32_t>(chunks.size() + 4), chunks);
}

Bytes FmtContents(const Format& f) {
    // Zero means "work it out": 2 channels of 16 bits give an align of 4, and at 44100 Hz an
    // average of 176400.
    std::uint16_t align =
        f.blockAlign ? f.blockAlign : static_cast<std::uint16_t>(f.channels * f.bits / 8);
    std::uint32_t avg = f.avgBytes ? f.avgBytes : f.rate * align;
    return Concat({Le16(f.tag), Le16(f.channels), Le32(f.rate), Le32(avg), Le16(align),
                   Le16(f.bits), f.extra});
}

Bytes LongestFmtContents(const Format& format) {
    Format longest = format;
    // 0xFFFF is the most that the 16-bit length in front of the extra bytes can state.
    longest.extra = Concat({Le16(0xFFFF), Bytes(0xFFFF, 0xAB)});
    return FmtContents(longest);
}

Bytes Fmt(const Format& format) {
    return Chunk("fmt ", FmtContents(format));
}

Bytes Fact(std::uint32_t frames) {
    return Chunk("fact", Le32(frames));
}

Bytes Wave(std::initializer_list<Bytes> chunks) {
    return Riff("WAVE", Concat(chunks));
}

Bytes MsAdpcmExtra(std::uint16_t samplesPerBlock) {
    // The leading 32 counts the bytes of the 16 words after it.
    return Words({32, samplesPerBlock, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30,
                  392, 0xFF18});
}

Bytes ExtensibleExtra(std::uint16_t validBits, std::uint32_t channelMask, std::uint16_t tag) {
    return Concat(
        {Le16(22),
         Le16(validBits),
         Le32(channelMask),
         Le16(tag),
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
}

Bytes PcmWave(const Format& format, std::uint32_t frames) {
    Bytes fmt = FmtContents(format);
    // Read back from the built contents, since FmtContents may have derived it.
    std::uint16_t align = static_cast<std::uint16_t>(fmt[12] | fmt[13] << 8);
    Bytes samples(static_cast<std::size_t>(frames) * align);
    // As 7 is odd, the pattern repeats only after 256 bytes, so lost or shifted samples show up.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 7);
    return Riff("WAVE", Concat({Chunk("fmt ", fmt), Chunk("data", samples)}));
}

}  // namespace wavetest
