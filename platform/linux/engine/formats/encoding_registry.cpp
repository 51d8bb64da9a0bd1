// The registry's rows. A tag that libsndfile or libmpg123 plays stays with it (libavcodec rounds
// the ADPCM formats otherwise, and decodes G.721 as noise), and PCM, IEEE float, A-law and
// u-law are read straight from the file. Every other tag that libavformat's wave reader maps to a
// codec is the codecs module's, with the codec that libavformat gives it: that table is the one
// home of the long tail, written into riff_audio_tags.h when the program is built, so that the rows
// here hold only what libavformat does not know (a plain name, another source, another codec) and a
// newer FFmpeg's tags come with it. The program hands the codec's name to the module with the
// encoding, so the module keeps no list of its own.
#include "encoding_registry.h"

#include <algorithm>
#include <cstring>

#include "riff_audio_tags.h"

namespace {

using Rule = EncodingRule;
using Source = FrameSourceKind;

// One line per tag whose name, source or codec is this registry's own; a codecs module's row
// without a codec takes libavformat's.
const Encoding kRows[] = {
    {0x0001, "PCM", Rule::Pcm, Source::RawFrames},                     // WAVE_FORMAT_PCM
    {0x0002, "Microsoft ADPCM", Rule::MsAdpcm, Source::Sndfile},       // WAVE_FORMAT_ADPCM
    {0x0003, "IEEE Float", Rule::Float, Source::RawFrames},            // WAVE_FORMAT_IEEE_FLOAT
    {0x0006, "CCITT A-Law", Rule::Companded, Source::RawFrames},       // WAVE_FORMAT_ALAW
    {0x0007, "CCITT u-Law", Rule::Companded, Source::RawFrames},       // WAVE_FORMAT_MULAW
    {0x000A, "WMA Voice", Rule::CodedFrames, Source::CodecModule},     // WAVE_FORMAT_WMAVOICE9
    {0x0010, "OKI ADPCM", Rule::CodedSamples, Source::CodecModule},    // WAVE_FORMAT_OKI_ADPCM
    {0x0011, "IMA ADPCM", Rule::ImaAdpcm, Source::Sndfile},            // WAVE_FORMAT_IMA_ADPCM
    {0x0014, "G.726 ADPCM", Rule::CodedSamples, Source::CodecModule},  // WAVE_FORMAT_G723_ADPCM
    {0x0017, "Dialogic OKI ADPCM", Rule::CodedSamples, Source::CodecModule},
    {0x0020, "Yamaha ADPCM", Rule::CodedSamples, Source::CodecModule},  // WAVE_FORMAT_YAMAHA_ADPCM
    {0x0022, "TrueSpeech", Rule::CodedFrames, Source::CodecModule},     // DSPGROUP_TRUESPEECH
    {0x0031, "GSM 6.10", Rule::Gsm610, Source::Sndfile},                // WAVE_FORMAT_GSM610
    {0x0032, "MSN Audio", Rule::CodedFrames, Source::CodecModule},      // WAVE_FORMAT_MSNAUDIO
    {0x0040, "CCITT G.721 ADPCM", Rule::G721, Source::Sndfile},         // WAVE_FORMAT_G721_ADPCM
    {0x0042, "G.723.1", Rule::CodedFrames, Source::CodecModule},        // WAVE_FORMAT_MSG723
    {0x0045, "G.726 ADPCM", Rule::CodedSamples, Source::CodecModule},
    {0x0050, "MPEG Layer-1/2", Rule::MpegLayers1And2, Source::Mpeg},  // WAVE_FORMAT_MPEG
    {0x0055, "MPEG Layer-3", Rule::MpegLayer3, Source::Mpeg},         // WAVE_FORMAT_MPEGLAYER3
    {0x0057, "AMR-NB", Rule::CodedFrames, Source::CodecModule},
    {0x0058, "AMR-WB", Rule::CodedFrames, Source::CodecModule},
    {0x0064, "G.726 ADPCM", Rule::CodedSamples, Source::CodecModule},  // WAVE_FORMAT_G726_ADPCM
    {0x0065, "G.722", Rule::CodedSamples, Source::CodecModule,
     "adpcm_g722"},                                                       // WAVE_FORMAT_G722_ADPCM
    {0x0083, "G.729", Rule::CodedFrames, Source::CodecModule},            // WAVE_FORMAT_G729A
    {0x00FF, "AAC", Rule::CodedFrames, Source::CodecModule},              // WAVE_FORMAT_RAW_AAC1
    {0x0111, "G.723.1", Rule::CodedFrames, Source::CodecModule},          // WAVE_FORMAT_VIVO_G723
    {0x0130, "ACELP.net", Rule::CodedFrames, Source::CodecModule},        // SIPROLAB_ACEPLNET
    {0x0160, "WMA 1", Rule::CodedFrames, Source::CodecModule},            // WAVE_FORMAT_MSAUDIO1
    {0x0161, "WMA 2", Rule::CodedFrames, Source::CodecModule},            // WAVE_FORMAT_WMAUDIO2
    {0x0162, "WMA Pro", Rule::CodedFrames, Source::CodecModule},          // WAVE_FORMAT_WMAUDIO3
    {0x0163, "WMA Lossless", Rule::CodedFrames, Source::CodecModule},     // WMAUDIO_LOSSLESS
    {0x0200, "Creative ADPCM", Rule::CodedSamples, Source::CodecModule},  // CREATIVE_ADPCM
    {0x0270, "ATRAC3", Rule::CodedFrames, Source::CodecModule},           // WAVE_FORMAT_SONY_SCX
    {0x028F, "G.722", Rule::CodedSamples, Source::CodecModule},
    {0x0401, "Intel Music Coder", Rule::CodedFrames, Source::CodecModule},  // INTEL_MUSIC_CODER
    {0x1501, "TrueSpeech", Rule::CodedFrames, Source::CodecModule},
    {0x1600, "AAC (ADTS)", Rule::CodedFrames, Source::CodecModule},  // MPEG_ADTS_AAC
    {0x1602, "AAC (LATM)", Rule::CodedFrames, Source::CodecModule},  // MPEG_LOAS
    {0x2000, "AC-3", Rule::CodedFrames, Source::CodecModule},        // WAVE_FORMAT_DOLBY_AC3_SPDIF
    {0x2001, "DTS", Rule::CodedFrames, Source::CodecModule},
    {0x4143, "AAC", Rule::CodedFrames, Source::CodecModule},
    {0x706D, "AAC", Rule::CodedFrames, Source::CodecModule},
    {0x729A, "G.729", Rule::CodedFrames, Source::CodecModule},
    {0xA100, "G.723.1", Rule::CodedFrames, Source::CodecModule},
    {0xA106, "AAC", Rule::CodedFrames, Source::CodecModule},
    {0xA109, "Speex", Rule::CodedFrames, Source::CodecModule},  // WAVE_FORMAT_SPEEX
    {0xF1AC, "FLAC", Rule::CodedSamples, Source::CodecModule},
    {0xFFFE, "Extensible", Rule::Extensible, Source::RawFrames},  // WAVE_FORMAT_EXTENSIBLE
};

// Registered as other encodings than the codecs that libavformat maps them to.
const RefusedTag kRefused[] = {
    {0x0038, "NMS VBX ADPCM"},            // libavformat: AMR-NB
    {0x0061, "ESPCM"},                    // Duck DK4 IMA ADPCM
    {0x0062, "Voxware Byte Aligned"},     // Duck DK3 IMA ADPCM
    {0x0069, "Voxware Byte Aligned"},     // IMA ADPCM
    {0x0075, "Voxware RT29"},             // Voxware MetaSound
    {0x1500, "Soundspace Musicompress"},  // GSM 6.10
};

// The sub-formats that libavformat maps by GUIDs of their own, which it does not export: the
// AC-3 and MPEG ones name the tags' encodings, the others have no tag.
const Encoding kEac3 = {0xFFFE, "E-AC-3", Rule::CodedFrames, Source::CodecModule, "eac3"};
const Encoding kAtrac3Plus = {0xFFFE, "ATRAC3+", Rule::CodedFrames, Source::CodecModule, "atrac3p"};
const Encoding kDfpwm = {0xFFFE, "DFPWM", Rule::CodedSamples, Source::CodecModule, "dfpwm"};

constexpr SubFormatGuid kAc3Guid = {0x2C, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11,
                                    0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA};
constexpr SubFormatGuid kMpegGuid = {0x2B, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11,
                                     0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA};
constexpr SubFormatGuid kEac3Guid = {0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D, 0xFB, 0x42,
                                     0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD};
constexpr SubFormatGuid kAtrac3PlusGuid = {0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
                                           0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62};
constexpr SubFormatGuid kDfpwmGuid = {0x3A, 0xC1, 0xFA, 0x38, 0x81, 0x1D, 0x43, 0x61,
                                      0xA4, 0x0D, 0xCE, 0x53, 0xCA, 0x60, 0x7C, 0xD1};

// The twelve bytes after the tag of a base-form GUID: the media subtype's, and the ambisonic
// B-format's.
constexpr unsigned char kMediaSubtypeTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned char kAmbisonicTail[12] = {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44,
                                              0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

const RiffAudioTag* LibavformatTag(std::uint16_t tag) {
    for (const RiffAudioTag& row : kRiffAudioTags) {
        if (row.tag == tag) return &row;
    }
    return nullptr;
}

bool Refused(std::uint16_t tag) {
    return std::any_of(std::begin(kRefused), std::end(kRefused),
                       [tag](const RefusedTag& refused) { return refused.tag == tag; });
}

std::vector<Encoding> AllRows() {
    std::vector<Encoding> rows;
    for (Encoding row : kRows) {
        if (row.source == Source::CodecModule && row.codec == nullptr) {
            const RiffAudioTag* mapped = LibavformatTag(row.tag);
            row.codec = mapped != nullptr ? mapped->codec : nullptr;
        }
        rows.push_back(row);
    }
    for (const RiffAudioTag& mapped : kRiffAudioTags) {
        const bool own = std::any_of(std::begin(kRows), std::end(kRows),
                                     [&](const Encoding& row) { return row.tag == mapped.tag; });
        if (own || Refused(mapped.tag)) continue;
        // A tag with no plain name here takes its decoder's own long name.
        rows.push_back(
            {mapped.tag, mapped.longName, Rule::CodedFrames, Source::CodecModule, mapped.codec});
    }
    std::sort(rows.begin(), rows.end(),
              [](const Encoding& a, const Encoding& b) { return a.tag < b.tag; });
    return rows;
}

}  // namespace

const std::vector<Encoding>& Encodings() {
    static const std::vector<Encoding> rows = AllRows();
    return rows;
}

const std::vector<RefusedTag>& RefusedTags() {
    static const std::vector<RefusedTag> refused(std::begin(kRefused), std::end(kRefused));
    return refused;
}

const Encoding* FindEncoding(std::uint32_t tag) {
    const std::vector<Encoding>& rows = Encodings();
    auto found = std::lower_bound(rows.begin(), rows.end(), tag,
                                  [](const Encoding& row, std::uint32_t t) { return row.tag < t; });
    return found != rows.end() && found->tag == tag ? &*found : nullptr;
}

const std::vector<NamedSubFormat>& NamedSubFormats() {
    static const std::vector<NamedSubFormat> named = {
        {kAc3Guid, FindEncoding(0x2000)},
        {kMpegGuid, FindEncoding(0x0050)},
        {kEac3Guid, &kEac3},
        {kAtrac3PlusGuid, &kAtrac3Plus},
        {kDfpwmGuid, &kDfpwm},
    };
    return named;
}

const Encoding* FindSubFormat(const SubFormatGuid& guid) {
    const bool baseForm = guid[2] == 0 && guid[3] == 0 &&
                          (std::memcmp(guid.data() + 4, kMediaSubtypeTail, 12) == 0 ||
                           std::memcmp(guid.data() + 4, kAmbisonicTail, 12) == 0);
    if (baseForm) return FindEncoding(static_cast<std::uint32_t>(guid[0] | guid[1] << 8));
    for (const NamedSubFormat& named : NamedSubFormats()) {
        if (named.guid == guid) return named.encoding;
    }
    return nullptr;
}
