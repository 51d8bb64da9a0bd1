// A source of decoded frames: one per decoder, each behind this face, so that no decoder
// library's header reaches beyond the source that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "data_view.h"
#include "format_table.h"
#include "made_up_frames.h"
#include "sample_type.h"

// What a stream says of its length: its frames, and whether that is their exact count or the
// decoder's estimate.
struct StreamLength {
    std::uint64_t frames = 0;
    bool exact = false;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // The one type in which it yields samples, interleaved.
    virtual SampleType Type() const = 0;
    // The channels its frames hold, and their speakers when the decoder names them (a channel
    // mask as WAVE_FORMAT_EXTENSIBLE gives it); by default those of the format block.
    virtual unsigned Channels() const = 0;
    virtual std::optional<std::uint32_t> ChannelMask() const { return std::nullopt; }
    // What the stream says of its length; nothing when it does not tell.
    virtual std::optional<StreamLength> Length() const { return std::nullopt; }

    // Up to `count` frames into `out`; 0 once the frames have run out.
    virtual std::size_t Read(void* out, std::size_t count) = 0;
    // The frame reached, or nothing when the stream cannot get there.
    virtual std::optional<std::uint64_t> SeekTo(std::uint64_t frame) = 0;

    // How many frames the first `bytes` data bytes encode, when the source can tell: where
    // its frames stop once the bytes have run out.
    virtual std::optional<std::uint64_t> FramesIn(std::uint64_t bytes) const = 0;
    // Whether the stream stopped short because its bytes could no longer be decoded.
    virtual bool Broken() const { return false; }
    // How many frames of the file one of its frames stands for: more than one where it decodes
    // to a lower rate than the file's.
    virtual unsigned PcmFramesPerFrame() const { return 1; }
    // What it has made up for in the frames read so far.
    virtual MadeUpFrames MadeUp() const { return {}; }
    // The most frames that one codec frame of the stream decodes to, when the source tells:
    // by how much its frames may fall short of the count announced with nothing amiss.
    virtual std::optional<std::uint64_t> CodecFrame() const { return std::nullopt; }
};

// What a source is opened from: the format as the table resolved it, the bytes of the format
// block that describe it, and the view of the data, which stays with the source until it is
// destroyed.
struct SourceInput {
    const PlayableFormat& format;
    const unsigned char* block;
    std::size_t blockSize;
    DataView& view;
};

// Why a source did not open.
enum class SourceFault {
    None,
    ModuleMissing,     // the module that decodes the encoding cannot be loaded
    EncodingNotTaken,  // the source does not take the encoding as the format block gives it
    StreamRefused,     // the decoder refuses the stream: it cannot start decoding it
    RateDiffers,       // the decoder finds another rate in the stream than the format block's
    OutOfMemory,
};

// A source opened, or why not, with what the words for it need.
struct OpenedSource {
    std::unique_ptr<FrameSource> source;
    SourceFault fault = SourceFault::None;
    std::string loaderWords;   // ModuleMissing: the loader's words, naming the file it tried
    unsigned decodedRate = 0;  // RateDiffers: the rate that the decoder finds
};

// Raw frames, read straight from the file; or frames from the decoder module that the format
// names.
OpenedSource OpenRawFrames(const SourceInput& input);
OpenedSource OpenModuleFrames(const SourceInput& input);

// The frames that the codecs module decodes from the payloads of the IEC 61937 bursts in the
// data of a 16-bit stereo PCM file, frame for frame with the PCM; nothing when the module is
// not installed or does not take the payload.
struct BurstStream;
std::unique_ptr<FrameSource> OpenBurstFrames(const SourceInput& input, const BurstStream& bursts);
