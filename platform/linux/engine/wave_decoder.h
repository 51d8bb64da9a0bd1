// The frames of one wave file, decoded by libsndfile (MPEG Layer-3 by libmpg123) from a clean
// view of the chunks that the header reading finds. Frames that are their own samples, asked
// for in their own type, are read straight from the file instead.
//
// libsndfile's own parser refuses files that the header reading accepts (a JUNK chunk before
// the RIFF form, thousands of small chunks before the data), so it is never shown the file
// itself: PCM data is handed over as headerless frames, MPEG Layer-3 as its bare stream, and
// every other encoding as a minimal RIFF file of the format chunk and the data bytes.
//
// A final block cut short plays the frames that its bytes encode, no more: libsndfile would
// make the rest up from the block before, or drop the block, so it is shown the block whole,
// zero bytes after the cut, and only the frames before the cut are kept.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chunk_reader.h"
#include "data_view.h"
#include "device_error.h"
#include "format_table.h"
#include "mpeg_frames.h"
#include "sample_type.h"

class WaveDecoder {
  public:
    // FileNotFound, NotWave, OutOfMemory, or UnplayableEncoding for an encoding that the
    // format table does not describe or the decoder does not take.
    static DeviceError Open(const char* path, std::unique_ptr<WaveDecoder>& decoder);
    ~WaveDecoder();
    WaveDecoder(const WaveDecoder&) = delete;
    WaveDecoder& operator=(const WaveDecoder&) = delete;

    const PlayableFormat& Format() const { return format_; }

    // The frames it will yield: exact for PCM, the fixed-size encodings and the encodings
    // whose blocks say what a cut one holds (the frames their bytes encode, up to the fact
    // count); for the others the decoder's estimate, no more than the fact count.
    std::uint64_t ExpectedFrames() const { return expected_; }

    bool SeekTo(std::uint64_t frame);

    // Decodes up to `count` frames as `type` into `out`, at their true values
    // (ConvertSamples); 0 once the frames have run out.
    std::size_t Read(SampleType type, void* out, std::size_t count);

    // Whether the frames ran out early because the file came up short of what it held when it
    // was opened (it was cut short, or cannot be read any more). The frames read up to the cut
    // are all there are: none is made up after it.
    bool CutShort() const { return view_.cutAt.has_value(); }

  private:
    WaveDecoder() = default;
    bool Start();
    // The type in which frames wanted as `type` are decoded.
    SampleType DecodedType(SampleType type) const;
    std::size_t Decode(SampleType type, void* out, std::size_t count);
    // Once a read has come up short: keeps only the frames that the bytes before the cut
    // encode of the `got` just read, and reads nothing after them. Returns how many are kept.
    std::size_t KeepBeforeCut(std::size_t got);

    std::unique_ptr<ChunkReader> file_;
    DataView view_;
    PlayableFormat format_;
    std::optional<std::uint64_t> limit_;  // the file's frame count, past which nothing is played
    std::uint64_t expected_ = 0;
    std::uint64_t frame_ = 0;
    SNDFILE* sndfile_ = nullptr;
    std::unique_ptr<MpegFrames> mpeg_;    // in place of libsndfile for MPEG Layer-3
    std::vector<unsigned char> scratch_;  // decoded frames on their way to another type
};
