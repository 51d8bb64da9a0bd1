// MPEG Layer-3 frames decoded by libmpg123 straight from a data view, with every setting that
// libsndfile gives its own MPEG decoding, so the samples are those it would make, and with the
// library's notes kept off the standard error stream, which only the program speaks on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data_view.h"
#include "sample_type.h"

struct mpg123_handle_struct;

class MpegFrames {
  public:
    // Nothing unless the view holds an MPEG Layer-3 stream of `channels` and `rate`. The view
    // is read until the frames are destroyed.
    static std::unique_ptr<MpegFrames> Open(DataView& view, unsigned channels, unsigned rate);
    ~MpegFrames();
    MpegFrames(const MpegFrames&) = delete;
    MpegFrames& operator=(const MpegFrames&) = delete;

    // What the stream's headers announce, or a scan of its frames found; 0 when neither tells.
    std::uint64_t Announced() const { return announced_; }

    // Decodes up to `count` frames as `type` into `out`; 0 once the stream has run out.
    // U8 and S24Packed are not offered.
    std::size_t Read(SampleType type, void* out, std::size_t count);

    // The frame reached, or nothing when the stream cannot seek there.
    std::optional<std::uint64_t> SeekTo(std::uint64_t frame);

  private:
    MpegFrames(mpg123_handle_struct* handle, unsigned channels)
        : handle_(handle), channels_(channels) {}
    std::size_t Decode(float* out, std::size_t count);

    mpg123_handle_struct* handle_;
    unsigned channels_;
    std::uint64_t announced_ = 0;
    bool empty_ = false;  // the stream ends before its first frame
    std::vector<float> scratch_;
};
