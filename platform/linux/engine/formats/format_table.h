// How a format block plays, checked against the registry of encodings: read both by the format
// naming (so a format is named exactly when it can be played) and by the wave device (which
// decodes it with the source the registry names).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "encoding_registry.h"
#include "sample_type.h"
#include "speakers.h"

// How the data bytes of an encoding map to frames, which decides how its frames are counted.
enum class Coding {
    Pcm,        // the bytes are the frames; a fact chunk, if any, is not needed
    FixedSize,  // one block per frame, but the count is the fact chunk's (float, A-law, u-law)
    Blocks,     // blocks of many frames, the last one possibly part-filled: the fact chunk's
};

struct PlayableFormat {
    // The format tag, or of an extensible block the tag that its sub-format names (the block's
    // own where the GUID names an encoding with no tag, such as E-AC-3).
    std::uint16_t tag = 0;
    bool extensible = false;  // the block is an extensible one (tag 0xFFFE)
    Coding coding = Coding::Pcm;
    FrameSourceKind source = FrameSourceKind::RawFrames;
    // Of raw frames: the type they are yielded in, and how they are stored where it differs.
    SampleType sampleType = SampleType::S16;
    SampleStorage storage = SampleStorage::AsYielded;
    unsigned channels = 0;
    unsigned rate = 0;
    // The samples' own bits (for extensible PCM, its valid bits); 0 where the encoding has none
    // worth stating (GSM, MP3).
    unsigned bitsPerSample = 0;
    unsigned blockAlign = 0;
    SpeakerLayout speakers;  // the speaker of each channel

    // The block's fields as the file gives them, for the decoders: its bytes per second, its
    // own bits per sample (an extensible block's container), and of an extensible block its
    // valid bits, speakers and sub-format GUID.
    std::uint32_t bytesPerSecond = 0;
    unsigned blockBits = 0;
    unsigned validBits = 0;
    std::uint32_t channelMask = 0;
    std::array<unsigned char, 16> subFormat{};
    // Where in the block the codec's own initial data lies: after cbSize, or after the
    // extensible fields, within both cbSize and the bytes the block holds.
    std::size_t extraOffset = 0;
    std::size_t extraSize = 0;
    // The registry's row of the encoding: the sub-format's, of an extensible block.
    const Encoding* encoding = nullptr;
};

// Which decoders are there to play: asked by the naming, answered by the sources, so that a
// format is named exactly when it can be played.
class InstalledDecoders {
  public:
    // Whether the decoder of `source` is installed at all.
    virtual bool Installed(FrameSourceKind source) const = 0;
    // Whether it is installed and takes the tag, whose codec (libavcodec's name, for the
    // codecs module) is `codec`.
    virtual bool Decodes(FrameSourceKind source, std::uint16_t tag, const char* codec) const = 0;
    // Why the decoder of `source`, though installed, cannot be used (naming the file tried, in
    // the loader's words); empty when it can, or when it is not installed at all.
    virtual std::string Unavailable(FrameSourceKind source) const = 0;

  protected:
    ~InstalledDecoders() = default;
};

// The name of a format tag, or null when no decoder takes the tag. A tag that a decoder module
// plays is named only when the module is installed and its library has the tag's decoder.
const char* FormatTagName(std::uint32_t tag, const InstalledDecoders& decoders);

// The package to install for a tag that only a missing codecs module would play, or null.
const char* MissingPackageFor(std::uint32_t tag, const InstalledDecoders& decoders);

// Why a tag that a source here plays is not named, for its reason line: the package to install
// when the codecs module is not installed, or why the module that would play it cannot be
// used; empty when neither is why.
std::string MissingDecoderReason(std::uint32_t tag, const InstalledDecoders& decoders);

// The source that plays a tag, or nothing for a tag that no source here plays (or whose
// registered meaning differs from what a decoder library would take it for).
std::optional<FrameSourceKind> SourceForTag(std::uint32_t tag);

// How a whole format block plays, or nothing when the device could not play it as it stands
// (unknown tag, no channels, rate 0, bits that do not match the block alignment, a block too
// short for its own fields). `size` is the number of bytes at `block` that may be read.
std::optional<PlayableFormat> ResolvePlayableFormat(const void* block, std::size_t size);

// The frames that the first `bytes` bytes of one block of `format` encode, all of its frames
// when `bytes` is the block alignment: a frame counts once every channel has its sample. Nothing
// for an encoding whose blocks are not cut apart this way (G.721, MPEG Layer-3, no blocks).
std::optional<std::uint64_t> FramesInPartialBlock(const PlayableFormat& format,
                                                  std::uint64_t bytes);

// A person's summary of a playable format, such as "44.100 kHz, 16 Bit, Stereo", written
// into `out` and cut to fit `capacity`; an extensible block's adds the name of its encoding.
void DescribeFormat(const PlayableFormat& format, const InstalledDecoders& decoders, char* out,
                    std::size_t capacity);
