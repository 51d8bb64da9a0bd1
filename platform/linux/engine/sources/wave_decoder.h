// The frames of one wave file, decoded by the source that the format table names for its
// encoding (raw frames read straight from the file, libsndfile, libmpg123, or libavcodec in
// the codecs module) from a clean view of the chunks that the header reading finds, and
// carried into the type that the output takes.
//
// A final block cut short plays the frames that its bytes encode, no more: libsndfile would
// make the rest up from the block before, or drop the block, so it is shown the block whole,
// zero bytes after the cut, and only the frames before the cut are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chunk_reader.h"
#include "data_view.h"
#include "format_table.h"
#include "sample_type.h"

class FrameSource;

// Why a wave file's frames cannot be had.
enum class DecoderError {
    None,
    FileNotFound,        // no regular file that can be read by that name
    NotWave,             // no RIFF form "WAVE" with a format and a data chunk
    UnplayableEncoding,  // the format table does not describe the encoding, or no source takes it
    OutOfMemory,
};

class WaveDecoder {
  public:
    // A path that names no regular file plays only when the run holds its input already (the
    // header reading opened it first); its reads then wait for the input as `limit` says.
    static DecoderError Open(const char* path, std::unique_ptr<WaveDecoder>& decoder,
                             InputLimit limit = {});
    ~WaveDecoder();
    WaveDecoder(const WaveDecoder&) = delete;
    WaveDecoder& operator=(const WaveDecoder&) = delete;

    const PlayableFormat& Format() const { return format_; }

    // The frames it will yield: exact for PCM, the fixed-size encodings and the encodings
    // whose blocks say what a cut one holds (the frames their bytes encode, up to the fact
    // count); for the others the source's own count, no more than the fact count, or the fact
    // count where the source does not tell.
    std::uint64_t FrameCount() const;

    bool SeekTo(std::uint64_t frame);

    // Decodes up to `count` frames as `type` into `out`, at their true values
    // (ConvertSamples); 0 once the frames have run out.
    std::size_t Read(SampleType type, void* out, std::size_t count);

    // Whether the frames ran out early because the file came up short of what it held when it
    // was opened (it was cut short, or cannot be read any more), or because its stream could
    // not be decoded past a point. The frames read up to the cut are all there are: none is
    // made up after it.
    bool CutShort() const;
    // Whether the frames ran out early because the input, which cannot be seeked, sent nothing
    // for the limit.
    bool InputStalled() const;
    // Cuts short a wait for such an input, and every one after it, until RearmInput.
    void InterruptInput();
    void RearmInput();
    // Where the waits for such an input stand; null for a file that can be seeked.
    std::shared_ptr<const InputWaits> InputWaiting() const;
    // The frame where the stream could not be decoded further, when that is why its frames ran
    // out early; nothing when they did not, or the file itself came up short.
    std::optional<std::uint64_t> BrokenAt() const;

  private:
    WaveDecoder() = default;
    // Opens the source at the start of the data.
    bool Start();
    // Once a read has come up short: keeps only the frames that the bytes before the cut
    // encode of the `got` just read, and reads nothing after them. Returns how many are kept.
    std::size_t KeepBeforeCut(std::size_t got);

    std::unique_ptr<ChunkReader> file_;
    DataView view_;
    std::vector<unsigned char> block_;  // the bytes of the format block that describe it
    PlayableFormat format_;
    // The file's frame count, past which nothing is played; nothing where only decoding tells.
    std::optional<std::uint64_t> frameCount_;
    std::uint64_t frame_ = 0;
    std::unique_ptr<FrameSource> source_;
    std::vector<unsigned char> scratch_;  // decoded frames on their way to another type
};
