#include "source_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <string>

#include "encoding_registry.h"
#include "memory_file.h"
#include "wave_decoder.h"

namespace wavefuzz {
namespace {

using wavetest::Bytes;

FrameSourceKind KindOf(SourceUnderTest source) {
    switch (source) {
        case SourceUnderTest::Raw:
            return FrameSourceKind::RawFrames;
        case SourceUnderTest::Sndfile:
            return FrameSourceKind::Sndfile;
        case SourceUnderTest::Mpg123:
            return FrameSourceKind::Mpeg;
        case SourceUnderTest::Codecs:
            break;
    }
    return FrameSourceKind::CodecModule;
}

constexpr std::uint16_t kExtensible = 0xFFFE;

// The tags each source plays, as the registry gives them, so that every input reaches it; an
// extensible block reaches each source through its sub-format.
std::vector<std::uint16_t> RegistryTags(SourceUnderTest source) {
    std::vector<std::uint16_t> tags;
    for (const Encoding& row : Encodings()) {
        if (row.source == KindOf(source) && row.tag != kExtensible) tags.push_back(row.tag);
    }
    tags.push_back(kExtensible);
    return tags;
}

const std::vector<std::uint16_t>& TagsOf(SourceUnderTest source) {
    static const std::vector<std::uint16_t> kRaw = RegistryTags(SourceUnderTest::Raw);
    static const std::vector<std::uint16_t> kSndfile = RegistryTags(SourceUnderTest::Sndfile);
    static const std::vector<std::uint16_t> kMpg123 = RegistryTags(SourceUnderTest::Mpg123);
    static const std::vector<std::uint16_t> kCodecs = RegistryTags(SourceUnderTest::Codecs);
    switch (source) {
        case SourceUnderTest::Raw:
            return kRaw;
        case SourceUnderTest::Sndfile:
            return kSndfile;
        case SourceUnderTest::Mpg123:
            return kMpg123;
        case SourceUnderTest::Codecs:
            break;
    }
    return kCodecs;
}

// An extensible block's extra bytes, cbSize first, whose sub-format is `guid`.
Bytes ExtensibleExtraOf(std::uint16_t validBits, std::uint32_t mask, const SubFormatGuid& guid) {
    Bytes extra = wavetest::ExtensibleExtra(validBits, mask, 0);
    std::copy(guid.begin(), guid.end(), extra.begin() + 8);
    return extra;
}

constexpr std::size_t kMaxData = 16 * 1024;
// Enough to reach the end of what a few KiB decode to, at the highest rates.
constexpr std::size_t kMostFrames = 1 << 20;
constexpr std::size_t kChunk = 4096;
// Half of kMostFrames: reading may go on to 1048576 frames, well past these 524288, so a decoder
// that overruns the fact count is seen doing so.
constexpr std::uint32_t kFactFrames = 1 << 19;

// Reads until the frames run out or `most` are read; the first chunk goes to `first`.
std::size_t ReadAll(WaveDecoder& decoder, std::vector<std::int16_t>& first, std::size_t most) {
    // Counts are in frames but the buffer is in samples, hence the factor of channels: a stereo
    // chunk of 4096 frames needs 8192 samples.
    const unsigned channels = decoder.Format().channels;
    std::vector<std::int16_t> chunk(kChunk * channels);
    std::size_t total = 0;
    while (total < most) {
        // A whole chunk is requested each time, so the total can pass `most` by up to 4095 frames.
        const std::size_t got = decoder.Read(SampleType::S16, chunk.data(), kChunk);
        if (got == 0) break;
        if (total == 0) first.assign(chunk.begin(), chunk.begin() + got * channels);
        total += got;
    }
    return total;
}

}  // namespace

const std::vector<std::pair<std::string, SourceUnderTest>>& SourceTargets() {
    // The names double as folder names for kept inputs in the replay test and must equal
    // SOURCE_UNDER_TEST in the fuzzer. A renamed target would find no folder and replay nothing.
    static const std::vector<std::pair<std::string, SourceUnderTest>> kTargets = {
        {"raw", SourceUnderTest::Raw},
        {"sndfile", SourceUnderTest::Sndfile},
        {"mpg123", SourceUnderTest::Mpg123},
        {"codecs", SourceUnderTest::Codecs}};
    return kTargets;
}

Bytes SourceInput(const Bytes& block, const Bytes& data) {
    // The size field has 16 bits, so a block must stay below 65536 bytes for the split to find its
    // end.
    return wavetest::Concat(
        {wavetest::Le16(static_cast<std::uint16_t>(block.size())), block, data});
}

std::string CheckSourceInput(SourceUnderTest source, const std::uint8_t* data, std::size_t size) {
    if (size < 2) return "";
    const std::size_t blockSize = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    Bytes block(data + 2, data + 2 + blockSize);
    const std::uint8_t* samples = data + 2 + blockSize;
    const std::size_t sampleBytes = std::min(size - 2 - blockSize, kMaxData);
    if (block.size() >= 2) {
        // A tag that the source plays stays; any other picks one of them.
        const std::vector<std::uint16_t>& tags = TagsOf(source);
        std::uint16_t tag = static_cast<std::uint16_t>(block[0] | block[1] << 8);
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tag = tags[tag % tags.size()];
        block[0] = static_cast<std::uint8_t>(tag);
        block[1] = static_cast<std::uint8_t>(tag >> 8);
    }
    const Bytes wave = wavetest::Riff(
        "WAVE", wavetest::Concat({wavetest::Chunk("fmt ", block),
                                  wavetest::Chunk("fact", wavetest::Le32(kFactFrames)),
                                  wavetest::Chunk("data", Bytes(samples, samples + sampleBytes))}));
    MemoryFile file;
    if (!file.Usable() || !file.Replace(wave.data(), wave.size())) return "";
    std::unique_ptr<WaveDecoder> decoder;
    if (WaveDecoder::Open(file.Path().c_str(), decoder).error != DecoderError::None) return "";
    if (decoder->Format().channels == 0) return "a decoder opened with no channels";

    std::vector<std::int16_t> first;
    const std::size_t total = ReadAll(*decoder, first, kMostFrames);
    if (total > kFactFrames) return "more frames than the fact count";

    // From the start again, as a seek to the start does: the same frames.
    if (!decoder->SeekTo(0)) return "the decoder cannot go back to the start";
    std::vector<std::int16_t> again;
    ReadAll(*decoder, again, first.size() / std::max(1u, decoder->Format().channels));
    if (again != first) return "the frames from the start differ the second time";
    if (total > 1) decoder->SeekTo(total / 2);
    return "";
}

namespace {

// 16-bit stereo PCM whose data is IEC 61937 bursts of DTS (data type 11, a period of 512
// frames), after a few zero frames, each payload the start of a DTS frame: the burst reader's
// way into the codecs module.
Seed BurstSeed() {
    using wavetest::Le16;
    Bytes data(64, 0);
    for (int burst = 0; burst < 6; ++burst) {
        Bytes period = wavetest::Concat({Le16(0xF872), Le16(0x4E1F), Le16(0x000B), Le16(1024 * 8)});
        // The DTS sync word, as the samples carry it, then payload.
        const Bytes sync = {0xFE, 0x7F, 0x01, 0x80};
        period.insert(period.end(), sync.begin(), sync.end());
        for (int i = 0; i < 1020; ++i)
            period.push_back(static_cast<std::uint8_t>(i * 37 + burst));
        period.resize(512 * 4, 0);
        data.insert(data.end(), period.begin(), period.end());
    }
    return Seed{"iec61937-dts", SourceInput(wavetest::FmtContents({1, 2, 48000, 16}), data)};
}

}  // namespace

std::vector<Seed> SourceSeeds(SourceUnderTest source) {
    using wavetest::FmtContents;
    using wavetest::Format;
    using wavetest::Le16;
    using wavetest::Words;
    auto seed = [](const char* name, const Format& format, std::size_t bytes) {
        Bytes data(bytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        return Seed{name, SourceInput(FmtContents(format), data)};
    };
    switch (source) {
        case SourceUnderTest::Raw:
            return {seed("pcm16", {1, 2, 44100, 16}, 4096),
                    BurstSeed(),
                    seed("float32", {3, 1, 48000, 32}, 4096),
                    seed("extensible24",
                         {0xFFFE, 2, 48000, 24, 6, 0, wavetest::ExtensibleExtra(24, 3, 1)}, 4096),
                    seed("alaw", {6, 1, 8000, 8, 1, 0, Le16(0)}, 4096),
                    seed("extensible-pcm64",
                         {0xFFFE, 2, 48000, 64, 16, 0, wavetest::ExtensibleExtra(64, 3, 1)}, 4096)};
        case SourceUnderTest::Sndfile:
            return {
                seed("ima-adpcm", {0x11, 1, 22050, 4, 512, 11100, Words({2, 1017})}, 4096),
                seed("ms-adpcm", {2, 1, 22050, 4, 256, 11155, wavetest::MsAdpcmExtra(500)}, 4096),
                seed("gsm610", {0x31, 1, 8000, 0, 65, 1625, Words({2, 320})}, 4096),
                seed("g721", {0x40, 1, 8000, 4, 64, 4000, Words({2, 0})}, 4096)};
        case SourceUnderTest::Mpg123:
            return {seed("layer3",
                         {0x55, 2, 44100, 0, 1, 16000, Words({12, 1, 2, 0, 417, 1, 1393})}, 4096),
                    seed("layer2", {0x50, 2, 44100, 0, 1, 24000, Le16(0)}, 4096)};
        case SourceUnderTest::Codecs:
            break;
    }
    std::vector<Seed> seeds = {
        seed("g722", {0x028F, 1, 16000, 4, 1, 8000, Le16(0)}, 4096),
        seed("g726", {0x0045, 1, 8000, 4, 1, 4000, Le16(0)}, 4096),
        seed("yamaha", {0x0020, 2, 22050, 4, 1024, 22050, Le16(0)}, 4096),
        seed("ac3", {0x2000, 2, 48000, 0, 768, 24000, Le16(0)}, 4096),
        seed("wma2", {0x0161, 2, 44100, 16, 1486, 16000, Words({10, 0, 0, 0, 31, 0, 0})}, 4096)};
    // An extensible 5.1 block of every sub-format that the module plays: the base form of each
    // of its tags, and the GUIDs of their own.
    constexpr std::uint32_t kFivePointOne = 0x60F;
    for (const Encoding& row : Encodings()) {
        if (row.source != FrameSourceKind::CodecModule) continue;
        char name[32];
        std::snprintf(name, sizeof name, "extensible-%04x", row.tag);
        seeds.push_back(seed(name,
                             {kExtensible, 6, 48000, 16, 1536, 48000,
                              wavetest::ExtensibleExtra(16, kFivePointOne, row.tag)},
                             4096));
    }
    for (const NamedSubFormat& named : NamedSubFormats()) {
        // The seed's name is a file's: the encoding's name in letters and digits.
        std::string name = "extensible-";
        for (const char* c = named.encoding->name; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '-';
        seeds.push_back(seed(name.c_str(),
                             {kExtensible, 6, 48000, 16, 1536, 48000,
                              ExtensibleExtraOf(16, kFivePointOne, named.guid)},
                             4096));
    }
    return seeds;
}

}  // namespace wavefuzz
