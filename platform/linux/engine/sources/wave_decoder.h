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
#include <string>
#include <vector>

#include "chunk_reader.h"
#include "data_view.h"
#include "format_table.h"
#include "made_up_frames.h"
#include "sample_type.h"

class FrameSource;
struct BurstStream;

// Why a wave file's frames cannot be had.
enum class DecoderError {
    None,
    FileNotFound,        // no regular file that can be read by that name
    NotWave,             // no RIFF form "WAVE" with a format and a data chunk
    UnplayableEncoding,  // the format table does not describe the encoding
    // The source that the format table names for the encoding does not open:
    ModuleMissing,     // its module cannot be loaded
    EncodingNotTaken,  // it does not take the encoding as the format block gives it
    StreamRefused,     // its decoder cannot start decoding the stream
    RateDiffers,       // its decoder finds another rate in the stream than the header's
    OutOfMemory,
};

// Why an open failed, with what the words for it need; None when it did not.
struct DecoderFailure {
    DecoderError error = DecoderError::None;
    std::string loaderWords;   // ModuleMissing: the loader's words, naming the file it tried
    unsigned headerRate = 0;   // RateDiffers: the rate that the header gives,
    unsigned decodedRate = 0;  // and the one that the decoder finds
};

class WaveDecoder {
  public:
    // A path that names no regular file plays only when the run holds its input already (the
    // header reading opened it first); its reads then wait for the input as `limit` says.
    static DecoderFailure Open(const char* path, std::unique_ptr<WaveDecoder>& decoder,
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
    // The frames decoded when a file that holds all its data decoded to more than one codec
    // frame fewer than the count it announces, with nothing rejected on the way: the stream
    // ends short of what the report promised. Nothing when it did not. A stream that made up
    // for damage plays silence up to the count instead, as more of the damage.
    std::optional<std::uint64_t> EndedShortAt() const { return shortAt_; }
    // The file's frame count, when it has one: FrameCount of its header, as the data it holds
    // bounds it. FrameCount() is this or the count that the source tells, the lesser.
    std::optional<std::uint64_t> FileFrameCount() const { return frameCount_; }
    // What the decoder made up for in the frames read so far: packets it rejected, whose
    // frames are silence.
    MadeUpFrames MadeUp() const;
    // The name of the payload, when the data is IEC 61937 bursts that no installed decoder
    // takes: then the file plays nothing, rather than the bursts as noise.
    const char* UndecodedBursts() const;

  private:
    WaveDecoder() = default;
    // Opens the source at the start of the data.
    DecoderFailure Start();
    // Once a read has come up short: keeps only the frames that the bytes before the cut
    // encode of the `got` just read, and reads nothing after them. Returns how many are kept.
    std::size_t KeepBeforeCut(std::size_t got);
    // A read of `count` frames gave `got`: where none came, whether the stream ended short.
    std::size_t NoteEnd(std::size_t count, std::size_t got);
    // Up to `count` frames of the silence owed, as `type`.
    std::size_t GiveTail(SampleType type, void* out, std::size_t count);

    std::unique_ptr<ChunkReader> file_;
    DataView view_;
    std::vector<unsigned char> block_;  // the bytes of the format block that describe it
    // The format as the block gives it, which every source opens with and keeps; `format_` is
    // what is played, which the decoder may tell more of (its channels, a payload's own rate).
    PlayableFormat stored_;
    PlayableFormat format_;
    // The file's frame count, past which nothing is played; nothing where only decoding tells.
    std::optional<std::uint64_t> frameCount_;
    std::uint64_t frame_ = 0;
    bool wholeData_ = false;  // the file holds every byte that its data chunk states
    std::optional<std::uint64_t> shortAt_;
    // Silence up to the count, owed and given, for a damaged stream that ends short of it.
    std::uint64_t tailOwed_ = 0;
    bool brokenTail_ = false;  // that silence would have lasted a second
    std::uint64_t tailGiven_ = 0;
    std::unique_ptr<FrameSource> source_;
    // The bursts that the PCM data holds, decoded in its place.
    std::shared_ptr<const BurstStream> bursts_;
    std::vector<unsigned char> scratch_;  // decoded frames on their way to another type
};
