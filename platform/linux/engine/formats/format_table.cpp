#include "format_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Rule = EncodingRule;
using Source = FrameSourceKind;

// The package that holds the codecs module.
constexpr char kCodecsPackage[] = "waveplayer-codecs";

// The decoder's own limit on channels.
constexpr unsigned kMaxChannels = 1024;
// The decoder keeps the rate in a signed 32-bit integer.
constexpr std::uint32_t kMaxRate = 0x7FFFFFFF;

constexpr std::size_t kBaseSize = 16;    // up to wBitsPerSample
constexpr std::size_t kExtraStart = 18;  // after cbSize

// Where an extensible block names the speaker of each channel (dwChannelMask), and where its
// fields end.
constexpr std::size_t kChannelMask = 20;
constexpr std::size_t kExtensibleEnd = 40;

// Little-endian fields of a block of `size` readable bytes.
class BlockFields {
  public:
    BlockFields(const void* block, std::size_t size)
        : bytes_(static_cast<const unsigned char*>(block)), size_(size) {}

    bool Has(std::size_t offset, std::size_t width) const {
        return offset <= size_ && width <= size_ - offset;
    }
    std::uint16_t Word(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::uint32_t Dword(std::size_t offset) const {
        return static_cast<std::uint32_t>(Word(offset)) |
               static_cast<std::uint32_t>(Word(offset + 2)) << 16;
    }
    // The codec's own extra bytes, when the block holds at least `count` of them and cbSize
    // owns them: after cbSize in a plain block, after the extensible fields in an extensible
    // one.
    bool HasExtra(std::size_t count) const { return ExtraFrom(extraStart_) >= count; }
    std::uint16_t ExtraWord(std::size_t offset) const { return Word(extraStart_ + offset); }
    std::size_t ExtraStart() const { return extraStart_; }
    void SetExtraStart(std::size_t offset) { extraStart_ = offset; }
    // How many of the bytes after cbSize, from `offset` on, both cbSize and the block hold.
    std::size_t ExtraFrom(std::size_t offset) const {
        if (!Has(16, 2) || offset > size_) return 0;
        const std::size_t owned = kExtraStart + Word(16);
        return owned > offset ? std::min(owned, size_) - offset : 0;
    }
    const unsigned char* At(std::size_t offset) const { return bytes_ + offset; }

  private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t extraStart_ = kExtraStart;
};

// Frames that are their own samples: one sample type per container width in bytes.
struct LinearLayout {
    unsigned bytes;
    SampleType sampleType;
    SampleStorage storage = SampleStorage::AsYielded;
};

constexpr LinearLayout kPcmLayouts[] = {{1, SampleType::U8},
                                        {2, SampleType::S16},
                                        {3, SampleType::S24Packed},
                                        {4, SampleType::S32},
                                        {8, SampleType::S32, SampleStorage::S64}};
constexpr LinearLayout kFloatLayouts[] = {{4, SampleType::Float32}, {8, SampleType::Float64}};

// The block alignment is one container per channel, and the samples fill their containers:
// exactly for floats, and up to their width for integers, whose padding bits are zero so that
// the container's value is the sample's.
template <std::size_t N>
bool Linear(PlayableFormat& f, const LinearLayout (&layouts)[N], bool fillsContainer) {
    if (f.blockAlign % f.channels != 0) return false;
    const unsigned container = f.blockAlign / f.channels;
    for (const LinearLayout& layout : layouts) {
        if (layout.bytes != container) continue;
        if (f.bitsPerSample == 0 || f.bitsPerSample > 8 * container) return false;
        if (fillsContainer && f.bitsPerSample != 8 * container) return false;
        f.sampleType = layout.sampleType;
        f.storage = layout.storage;
        return true;
    }
    return false;
}

// Each byte one sample, expanded to 16 bits as it is read.
bool Companded(PlayableFormat& f) {
    constexpr std::uint16_t kALaw = 0x0006;
    f.sampleType = SampleType::S16;
    f.storage = f.tag == kALaw ? SampleStorage::ALaw : SampleStorage::MuLaw;
    return f.bitsPerSample == 8 && f.blockAlign == f.channels;
}

// A block of IMA ADPCM holds a 4-byte header per channel, with one sample, then 4-bit
// samples in words of 8 per channel, the channels' words in turn.
constexpr unsigned kImaHeaderBytes = 4;
constexpr unsigned kImaWordBytes = 4;
constexpr unsigned kImaSamplesPerWord = 8;

bool ImaAdpcm(PlayableFormat& f, const BlockFields& block) {
    if (f.channels > 2 || f.bitsPerSample != 4 || !block.HasExtra(2)) return false;
    unsigned header = kImaHeaderBytes * f.channels;
    if (f.blockAlign <= header || (f.blockAlign - header) % header != 0) return false;
    return block.ExtraWord(0) == (f.blockAlign - header) * 2 / f.channels + 1;
}

// A block of Microsoft ADPCM holds a 7-byte header per channel, with two samples, then 4-bit
// samples, the channels in turn; the extra bytes give the samples per block and the predictor
// coefficients.
constexpr unsigned kMsHeaderBytes = 7;
constexpr unsigned kMsHeaderSamples = 2;

bool MsAdpcm(PlayableFormat& f, const BlockFields& block) {
    constexpr unsigned kStandardCoefficients = 7;
    if (f.channels > 2 || f.bitsPerSample != 4 || !block.HasExtra(4)) return false;
    unsigned coefficients = block.ExtraWord(2);
    if (coefficients < kStandardCoefficients || !block.HasExtra(4 + 4 * coefficients)) return false;
    unsigned header = kMsHeaderBytes * f.channels;
    if (f.blockAlign <= header) return false;
    return block.ExtraWord(0) == (f.blockAlign - header) * 2 / f.channels + kMsHeaderSamples;
}

// Mono, two GSM frames of 160 samples in 65 bytes, as the Microsoft codec packs them: the first
// frame's 260 bits end in the 33rd byte.
constexpr unsigned kGsmBlockBytes = 65;
constexpr unsigned kGsmFirstFrameBytes = 33;
constexpr unsigned kGsmFrameSamples = 160;

bool Gsm610(PlayableFormat& f, const BlockFields& block) {
    f.bitsPerSample = 0;
    return f.channels == 1 && f.blockAlign == kGsmBlockBytes && block.HasExtra(2) &&
           block.ExtraWord(0) == 2 * kGsmFrameSamples;
}

bool G721(PlayableFormat& f) {
    return f.channels == 1 && f.bitsPerSample == 4;
}

// The extra bytes of MPEGLAYER3WAVEFORMAT: id, flags, block size, frames per block, delay.
bool MpegLayer3(PlayableFormat& f, const BlockFields& block) {
    f.bitsPerSample = 0;
    return f.channels <= 2 && block.HasExtra(12);
}

// MPEG1WAVEFORMAT's extra bytes repeat what every frame header says, and a Broadcast Wave file
// may leave them out, so the stream alone is read.
bool MpegLayers1And2(PlayableFormat& f) {
    f.bitsPerSample = 0;
    return f.channels <= 2;
}

// libavcodec checks its stream itself; bits per sample are stated only where they mean one.
bool Coded(PlayableFormat& f, bool statesBits) {
    if (!statesBits) f.bitsPerSample = 0;
    return f.bitsPerSample <= 32;
}

bool Check(const Encoding& encoding, PlayableFormat& f, const BlockFields& block);

// WAVE_FORMAT_EXTENSIBLE names its encoding by a SubFormat GUID, which the registry resolves;
// the codec's own extra bytes follow the extensible fields.
bool Extensible(PlayableFormat& f, const BlockFields& block) {
    constexpr std::size_t kValidBits = 18, kSubFormat = 24;
    if (!block.HasExtra(22)) return false;
    SubFormatGuid guid;
    std::memcpy(guid.data(), block.At(kSubFormat), guid.size());
    const Encoding* inner = FindSubFormat(guid);
    if (inner == nullptr || inner->rule == Rule::Extensible) return false;
    std::uint16_t validBits = block.Word(kValidBits);
    if (validBits > f.bitsPerSample) return false;
    f.extensible = true;
    f.encoding = inner;
    f.tag = inner->tag;
    f.source = inner->source;
    f.validBits = validBits;
    f.channelMask = block.Dword(kChannelMask);
    f.subFormat = guid;
    BlockFields codecFields = block;
    codecFields.SetExtraStart(kExtensibleEnd);
    f.extraOffset = kExtensibleEnd;
    f.extraSize = codecFields.ExtraFrom(kExtensibleEnd);
    if (!Check(*inner, f, codecFields)) return false;
    // A person hears the valid bits, so the attributes give them, as tag 1 gives its own bits in
    // a wider container; a writer that leaves the field 0 says nothing of them.
    if (inner->rule == Rule::Pcm && validBits != 0) f.bitsPerSample = validBits;
    return true;
}

bool Check(const Encoding& encoding, PlayableFormat& f, const BlockFields& block) {
    switch (encoding.rule) {
        case Rule::Pcm:
            f.coding = Coding::Pcm;
            return Linear(f, kPcmLayouts, false);
        case Rule::Float:
            f.coding = Coding::FixedSize;
            return Linear(f, kFloatLayouts, true);
        case Rule::Companded:
            f.coding = Coding::FixedSize;
            return Companded(f);
        case Rule::ImaAdpcm:
            return ImaAdpcm(f, block);
        case Rule::MsAdpcm:
            return MsAdpcm(f, block);
        case Rule::Gsm610:
            return Gsm610(f, block);
        case Rule::G721:
            return G721(f);
        case Rule::MpegLayer3:
            return MpegLayer3(f, block);
        case Rule::MpegLayers1And2:
            return MpegLayers1And2(f);
        case Rule::CodedSamples:
            return Coded(f, true);
        case Rule::CodedFrames:
            return Coded(f, false);
        case Rule::Extensible:
            return Extensible(f, block);
    }
    return false;
}

}  // namespace

namespace {

// The name of an encoding whose source is there to play it, or null.
const char* PlayableName(const Encoding* encoding, const InstalledDecoders& decoders) {
    if (encoding == nullptr) return nullptr;
    if (encoding->source != Source::RawFrames &&
        !decoders.Decodes(encoding->source, encoding->tag, encoding->codec)) {
        return nullptr;
    }
    return encoding->name;
}

}  // namespace

const char* FormatTagName(std::uint32_t tag, const InstalledDecoders& decoders) {
    return PlayableName(FindEncoding(tag), decoders);
}

const char* MissingPackageFor(std::uint32_t tag, const InstalledDecoders& decoders) {
    const Encoding* encoding = FindEncoding(tag);
    if (encoding == nullptr || encoding->source != Source::CodecModule) return nullptr;
    return decoders.Installed(Source::CodecModule) ? nullptr : kCodecsPackage;
}

std::string MissingDecoderReason(std::uint32_t tag, const InstalledDecoders& decoders) {
    if (const char* package = MissingPackageFor(tag, decoders))
        return std::string("install ") + package + " to play it";
    const Encoding* encoding = FindEncoding(tag);
    if (encoding == nullptr || encoding->source == Source::RawFrames) return {};
    return decoders.Unavailable(encoding->source);
}

std::optional<FrameSourceKind> SourceForTag(std::uint32_t tag) {
    const Encoding* encoding = FindEncoding(tag);
    if (encoding == nullptr || encoding->rule == Rule::Extensible) return std::nullopt;
    return encoding->source;
}

std::optional<PlayableFormat> ResolvePlayableFormat(const void* block, std::size_t size) {
    if (block == nullptr) return std::nullopt;
    BlockFields fields(block, size);
    if (!fields.Has(0, kBaseSize)) return std::nullopt;
    const Encoding* encoding = FindEncoding(fields.Word(0));
    if (encoding == nullptr) return std::nullopt;

    PlayableFormat format;
    format.coding = Coding::Blocks;
    format.tag = encoding->tag;
    format.source = encoding->source;
    format.sampleType = SampleType::S16;
    format.channels = fields.Word(2);
    format.rate = fields.Dword(4);
    format.blockAlign = fields.Word(12);
    format.bitsPerSample = fields.Word(14);
    format.bytesPerSecond = fields.Dword(8);
    format.blockBits = format.bitsPerSample;
    format.encoding = encoding;
    format.extraOffset = fields.ExtraStart();
    format.extraSize = fields.ExtraFrom(fields.ExtraStart());
    if (format.channels == 0 || format.channels > kMaxChannels) return std::nullopt;
    if (format.rate == 0 || format.rate > kMaxRate) return std::nullopt;
    if (format.blockAlign == 0) return std::nullopt;
    if (!Check(*encoding, format, fields)) return std::nullopt;
    std::optional<std::uint32_t> mask;
    if (format.extensible) mask = format.channelMask;
    format.speakers = WaveSpeakers(format.channels, mask);
    return format;
}

std::optional<std::uint64_t> FramesInPartialBlock(const PlayableFormat& format,
                                                  std::uint64_t bytes) {
    if (format.coding != Coding::Blocks || format.extensible || format.channels == 0) {
        return std::nullopt;
    }
    const Encoding* encoding = format.encoding;
    if (encoding == nullptr) return std::nullopt;
    bytes = std::min<std::uint64_t>(bytes, format.blockAlign);
    const std::uint64_t channels = format.channels;
    switch (encoding->rule) {
        case Rule::ImaAdpcm: {
            const std::uint64_t header = kImaHeaderBytes * channels;
            if (bytes < header) return 0;
            // A word of one channel without the same word of the others completes no frame.
            return 1 + (bytes - header) / (kImaWordBytes * channels) * kImaSamplesPerWord;
        }
        case Rule::MsAdpcm: {
            const std::uint64_t header = kMsHeaderBytes * channels;
            if (bytes < header) return 0;
            return kMsHeaderSamples + (bytes - header) * 2 / channels;
        }
        case Rule::Gsm610:
            if (bytes < kGsmFirstFrameBytes) return 0;
            return bytes < kGsmBlockBytes ? kGsmFrameSamples : 2 * kGsmFrameSamples;
        default:
            return std::nullopt;
    }
}

void DescribeFormat(const PlayableFormat& format, const InstalledDecoders& decoders, char* out,
                    std::size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    char bits[24] = "";
    if (format.bitsPerSample != 0)
        std::snprintf(bits, sizeof bits, ", %u Bit", format.bitsPerSample);
    char channels[24];
    if (format.channels == 1) {
        std::snprintf(channels, sizeof channels, "Mono");
    } else if (format.channels == 2) {
        std::snprintf(channels, sizeof channels, "Stereo");
    } else {
        std::snprintf(channels, sizeof channels, "%u channels", format.channels);
    }
    const char* subFormat = format.extensible ? PlayableName(format.encoding, decoders) : nullptr;
    std::snprintf(out, capacity, "%u.%03u kHz%s, %s%s%s", format.rate / 1000, format.rate % 1000,
                  bits, channels, subFormat ? ", " : "", subFormat ? subFormat : "");
}
