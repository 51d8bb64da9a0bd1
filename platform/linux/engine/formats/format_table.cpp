#include "format_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// How the fields of a format block are checked, one way per encoding family.
enum class Rule {
    Pcm,
    Float,
    Companded,
    ImaAdpcm,
    MsAdpcm,
    Gsm610,
    G721,
    MpegLayer3,
    MpegLayers1And2,
    Extensible,
    CodedSamples,  // libavcodec's: a few bits per sample, which the attributes state
    CodedFrames,   // libavcodec's: frames of many samples, with no bits per sample to state
};

using Source = FrameSourceKind;

struct Encoding {
    std::uint16_t tag;
    const char* name;
    Rule rule;
    Source source;
    const char* codec = nullptr;  // libavcodec's name of the codec of a codecs module's tag
};

// One line per tag that a source here plays in a wave file. A tag that libsndfile or
// libmpg123 plays stays with it; the codecs module takes the tags that libavformat's wave
// table gives a decoder of libavcodec, except those whose registered meaning is another
// encoding than that decoder's (0x0038 NMS VBX ADPCM, 0x0061 ESPCM, 0x0062 and 0x0069
// Voxware, 0x0075 Voxware RT29, 0x1500 and 0x2222), which no source plays.
constexpr Encoding kEncodings[] = {
    {0x0001, "PCM", Rule::Pcm, Source::RawFrames},                // WAVE_FORMAT_PCM
    {0x0002, "Microsoft ADPCM", Rule::MsAdpcm, Source::Sndfile},  // WAVE_FORMAT_ADPCM
    {0x0003, "IEEE Float", Rule::Float, Source::RawFrames},       // WAVE_FORMAT_IEEE_FLOAT
    {0x0006, "CCITT A-Law", Rule::Companded, Source::Sndfile},    // WAVE_FORMAT_ALAW
    {0x0007, "CCITT u-Law", Rule::Companded, Source::Sndfile},    // WAVE_FORMAT_MULAW
    {0x000A, "WMA Voice", Rule::CodedFrames, Source::CodecModule,
     "wmavoice"},  // WAVE_FORMAT_WMAVOICE9
    {0x0010, "OKI ADPCM", Rule::CodedSamples, Source::CodecModule,
     "adpcm_ima_oki"},                                       // WAVE_FORMAT_OKI_ADPCM
    {0x0011, "IMA ADPCM", Rule::ImaAdpcm, Source::Sndfile},  // WAVE_FORMAT_IMA_ADPCM
    {0x0014, "G.726 ADPCM", Rule::CodedSamples, Source::CodecModule,
     "adpcm_g726"},  // WAVE_FORMAT_G723_ADPCM
    {0x0017, "Dialogic OKI ADPCM", Rule::CodedSamples, Source::CodecModule, "adpcm_ima_oki"},
    {0x0020, "Yamaha ADPCM", Rule::CodedSamples, Source::CodecModule,
     "adpcm_yamaha"},  // WAVE_FORMAT_YAMAHA_ADPCM
    {0x0022, "TrueSpeech", Rule::CodedFrames, Source::CodecModule,
     "truespeech"},                                       // DSPGROUP_TRUESPEECH
    {0x0031, "GSM 6.10", Rule::Gsm610, Source::Sndfile},  // WAVE_FORMAT_GSM610
    {0x0032, "MSN Audio", Rule::CodedFrames, Source::CodecModule,
     "gsm_ms"},                                                  // WAVE_FORMAT_MSNAUDIO
    {0x0040, "CCITT G.721 ADPCM", Rule::G721, Source::Sndfile},  // WAVE_FORMAT_G721_ADPCM
    {0x0042, "G.723.1", Rule::CodedFrames, Source::CodecModule, "g723_1"},  // WAVE_FORMAT_MSG723
    {0x0045, "G.726 ADPCM", Rule::CodedSamples, Source::CodecModule, "adpcm_g726"},
    {0x0050, "MPEG Layer-1/2", Rule::MpegLayers1And2, Source::Mpeg},  // WAVE_FORMAT_MPEG
    {0x0055, "MPEG Layer-3", Rule::MpegLayer3, Source::Mpeg},         // WAVE_FORMAT_MPEGLAYER3
    {0x0057, "AMR-NB", Rule::CodedFrames, Source::CodecModule, "amr_nb"},
    {0x0058, "AMR-WB", Rule::CodedFrames, Source::CodecModule, "amr_wb"},
    {0x0064, "G.726 ADPCM", Rule::CodedSamples, Source::CodecModule,
     "adpcm_g726"},  // WAVE_FORMAT_G726_ADPCM
    {0x0065, "G.722", Rule::CodedSamples, Source::CodecModule,
     "adpcm_g722"},                                                     // WAVE_FORMAT_G722_ADPCM
    {0x0083, "G.729", Rule::CodedFrames, Source::CodecModule, "g729"},  // WAVE_FORMAT_G729A
    {0x00FF, "AAC", Rule::CodedFrames, Source::CodecModule, "aac"},     // WAVE_FORMAT_RAW_AAC1
    {0x0111, "G.723.1", Rule::CodedFrames, Source::CodecModule, "g723_1"},  // WAVE_FORMAT_VIVO_G723
    {0x0130, "ACELP.net", Rule::CodedFrames, Source::CodecModule, "sipr"},  // SIPROLAB_ACEPLNET
    {0x0160, "WMA 1", Rule::CodedFrames, Source::CodecModule, "wmav1"},     // WAVE_FORMAT_MSAUDIO1
    {0x0161, "WMA 2", Rule::CodedFrames, Source::CodecModule, "wmav2"},     // WAVE_FORMAT_WMAUDIO2
    {0x0162, "WMA Pro", Rule::CodedFrames, Source::CodecModule, "wmapro"},  // WAVE_FORMAT_WMAUDIO3
    {0x0163, "WMA Lossless", Rule::CodedFrames, Source::CodecModule,
     "wmalossless"},  // WMAUDIO_LOSSLESS
    {0x0200, "Creative ADPCM", Rule::CodedSamples, Source::CodecModule,
     "adpcm_ct"},                                                          // CREATIVE_ADPCM
    {0x0270, "ATRAC3", Rule::CodedFrames, Source::CodecModule, "atrac3"},  // WAVE_FORMAT_SONY_SCX
    {0x028F, "G.722", Rule::CodedSamples, Source::CodecModule, "adpcm_g722"},
    {0x0401, "Intel Music Coder", Rule::CodedFrames, Source::CodecModule,
     "imc"},  // INTEL_MUSIC_CODER
    {0x1501, "TrueSpeech", Rule::CodedFrames, Source::CodecModule, "truespeech"},
    {0x1600, "AAC (ADTS)", Rule::CodedFrames, Source::CodecModule, "aac"},       // MPEG_ADTS_AAC
    {0x1602, "AAC (LATM)", Rule::CodedFrames, Source::CodecModule, "aac_latm"},  // MPEG_LOAS
    {0x2000, "AC-3", Rule::CodedFrames, Source::CodecModule, "ac3"},  // WAVE_FORMAT_DOLBY_AC3_SPDIF
    {0x2001, "DTS", Rule::CodedFrames, Source::CodecModule, "dts"},
    {0x4143, "AAC", Rule::CodedFrames, Source::CodecModule, "aac"},
    {0x706D, "AAC", Rule::CodedFrames, Source::CodecModule, "aac"},
    {0x729A, "G.729", Rule::CodedFrames, Source::CodecModule, "g729"},
    {0xA100, "G.723.1", Rule::CodedFrames, Source::CodecModule, "g723_1"},
    {0xA106, "AAC", Rule::CodedFrames, Source::CodecModule, "aac"},
    {0xA109, "Speex", Rule::CodedFrames, Source::CodecModule, "speex"},  // WAVE_FORMAT_SPEEX
    {0xF1AC, "FLAC", Rule::CodedSamples, Source::CodecModule, "flac"},
    {0xFFFE, "Extensible", Rule::Extensible, Source::RawFrames},  // WAVE_FORMAT_EXTENSIBLE
};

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

const Encoding* FindEncoding(std::uint32_t tag) {
    for (const Encoding& encoding : kEncodings) {
        if (encoding.tag == tag) return &encoding;
    }
    return nullptr;
}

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
    // The bytes after cbSize, when the block holds at least `count` of them and cbSize
    // owns them.
    bool HasExtra(std::size_t count) const {
        return Has(kExtraStart, count) && Has(16, 2) && Word(16) >= count;
    }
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
};

// Frames that are their own samples: one sample type per container width in bytes.
struct LinearLayout {
    unsigned bytes;
    SampleType sampleType;
};

constexpr LinearLayout kPcmLayouts[] = {
    {1, SampleType::U8}, {2, SampleType::S16}, {3, SampleType::S24Packed}, {4, SampleType::S32}};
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
        return true;
    }
    return false;
}

bool Companded(PlayableFormat& f) {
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
    return block.Word(kExtraStart) == (f.blockAlign - header) * 2 / f.channels + 1;
}

// A block of Microsoft ADPCM holds a 7-byte header per channel, with two samples, then 4-bit
// samples, the channels in turn; the extra bytes give the samples per block and the predictor
// coefficients.
constexpr unsigned kMsHeaderBytes = 7;
constexpr unsigned kMsHeaderSamples = 2;

bool MsAdpcm(PlayableFormat& f, const BlockFields& block) {
    constexpr unsigned kStandardCoefficients = 7;
    if (f.channels > 2 || f.bitsPerSample != 4 || !block.HasExtra(4)) return false;
    unsigned coefficients = block.Word(kExtraStart + 2);
    if (coefficients < kStandardCoefficients || !block.HasExtra(4 + 4 * coefficients)) return false;
    unsigned header = kMsHeaderBytes * f.channels;
    if (f.blockAlign <= header) return false;
    return block.Word(kExtraStart) == (f.blockAlign - header) * 2 / f.channels + kMsHeaderSamples;
}

// Mono, two GSM frames of 160 samples in 65 bytes, as the Microsoft codec packs them: the first
// frame's 260 bits end in the 33rd byte.
constexpr unsigned kGsmBlockBytes = 65;
constexpr unsigned kGsmFirstFrameBytes = 33;
constexpr unsigned kGsmFrameSamples = 160;

bool Gsm610(PlayableFormat& f, const BlockFields& block) {
    f.bitsPerSample = 0;
    return f.channels == 1 && f.blockAlign == kGsmBlockBytes && block.HasExtra(2) &&
           block.Word(kExtraStart) == 2 * kGsmFrameSamples;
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

// WAVE_FORMAT_EXTENSIBLE names its encoding by a SubFormat GUID whose first four bytes are a
// format tag and whose other twelve are fixed.
bool Extensible(PlayableFormat& f, const BlockFields& block) {
    constexpr std::size_t kValidBits = 18, kSubFormat = 24;
    constexpr unsigned char kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                             0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (!block.HasExtra(22)) return false;
    if (block.Word(kSubFormat + 2) != 0 ||
        std::memcmp(block.At(kSubFormat + 4), kGuidTail, sizeof kGuidTail) != 0) {
        return false;
    }
    std::uint16_t validBits = block.Word(kValidBits);
    if (validBits > f.bitsPerSample) return false;
    f.extensible = true;
    f.tag = block.Word(kSubFormat);
    f.validBits = validBits;
    f.channelMask = block.Dword(kChannelMask);
    std::memcpy(f.subFormat.data(), block.At(kSubFormat), f.subFormat.size());
    f.extraOffset = kExtensibleEnd;
    f.extraSize = block.ExtraFrom(kExtensibleEnd);
    const Encoding* inner = FindEncoding(f.tag);
    // Only the encodings whose whole description is in the base block can stand inside.
    if (inner == nullptr || (inner->rule != Rule::Pcm && inner->rule != Rule::Float &&
                             inner->rule != Rule::Companded)) {
        return false;
    }
    f.source = inner->source;
    f.codec = inner->codec;
    if (!Check(*inner, f, block)) return false;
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

const char* FormatTagName(std::uint32_t tag, const InstalledDecoders& decoders) {
    const Encoding* encoding = FindEncoding(tag);
    if (encoding == nullptr) return nullptr;
    if (encoding->source != Source::RawFrames &&
        !decoders.Decodes(encoding->source, encoding->tag, encoding->codec)) {
        return nullptr;
    }
    return encoding->name;
}

const char* MissingPackageFor(std::uint32_t tag, const InstalledDecoders& decoders) {
    const Encoding* encoding = FindEncoding(tag);
    if (encoding == nullptr || encoding->source != Source::CodecModule) return nullptr;
    return decoders.Installed(Source::CodecModule) ? nullptr : kCodecsPackage;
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
    format.codec = encoding->codec;
    format.extraOffset = kExtraStart;
    format.extraSize = fields.ExtraFrom(kExtraStart);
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
    const Encoding* encoding = FindEncoding(format.tag);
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
    const char* subFormat = format.extensible ? FormatTagName(format.tag, decoders) : nullptr;
    std::snprintf(out, capacity, "%u.%03u kHz%s, %s%s%s", format.rate / 1000, format.rate % 1000,
                  bits, channels, subFormat ? ", " : "", subFormat ? subFormat : "");
}
