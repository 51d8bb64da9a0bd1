// The registry of encodings: one row for each format tag that a source here plays, with its
// plain name, its source, its codec and how its frames are counted, and the tags refused for
// what they are registered as. The format table, the decoder modules (through the encoding the
// program hands them), the fuzz targets and the manual page's list all read it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The decoder that plays a tag.
enum class FrameSourceKind {
    RawFrames,  // the data bytes are the frames themselves, or each byte one companded sample
    // Each of the others decodes in a module of its own, loaded when a file needs it.
    Sndfile,      // libsndfile
    Mpeg,         // libmpg123: MPEG layers 1, 2 and 3
    CodecModule,  // libavcodec, in the codecs module, packed apart from the program
};

// How the fields of a format block are checked and its frames counted, one way per family.
enum class EncodingRule {
    Pcm,        // the bytes are the frames
    Float,      // one frame a block, counted by the fact chunk
    Companded,  // A-law and u-law: the same
    ImaAdpcm,   // the others: blocks of many frames, counted by the fact chunk
    MsAdpcm,
    Gsm610,
    G721,
    MpegLayer3,
    MpegLayers1And2,
    Extensible,    // the encoding is the sub-format's
    CodedSamples,  // libavcodec's: a few bits per sample, which the attributes state
    CodedFrames,   // libavcodec's: frames of many samples, with no bits per sample to state
};

struct Encoding {
    std::uint16_t tag;  // what the source is handed: an extensible sub-format's own GUID has none
    const char* name;
    EncodingRule rule;
    FrameSourceKind source;
    // libavcodec's name of the codec, for the codecs module's rows.
    const char* codec = nullptr;
};

// A tag whose registered encoding is another than the codec that libavformat maps it to: no
// source plays it.
struct RefusedTag {
    std::uint16_t tag;
    const char* registered;
};

// Every encoding that plays, one row a tag, in the order of their tags.
const std::vector<Encoding>& Encodings();
// The tags refused for their registered meaning.
const std::vector<RefusedTag>& RefusedTags();

// The row of a tag, or null when no source plays it.
const Encoding* FindEncoding(std::uint32_t tag);

// A WAVE_FORMAT_EXTENSIBLE sub-format: a GUID of the base form (a tag in its first two bytes,
// the rest fixed) is the tag's; the few others are those that libavformat maps.
using SubFormatGuid = std::array<unsigned char, 16>;
const Encoding* FindSubFormat(const SubFormatGuid& guid);

// The sub-formats other than the base form, each with its encoding.
struct NamedSubFormat {
    SubFormatGuid guid;
    const Encoding* encoding;
};
const std::vector<NamedSubFormat>& NamedSubFormats();
