// Frames read straight from the file at the frame reached: samples as they are stored, or,
// where no output takes the stored type (A-law, u-law, 64-bit integers), carried into the one
// they are yielded in as they are read.
#include <new>
#include <vector>

#include "frame_source.h"
#include "sample_conversion.h"

namespace {

class RawFrames final : public FrameSource {
  public:
    RawFrames(const PlayableFormat& format, DataView& view)
        : view_(view),
          type_(format.sampleType),
          storage_(format.storage),
          channels_(format.channels),
          frameBytes_(format.blockAlign) {}

    SampleType Type() const override { return type_; }
    unsigned Channels() const override { return channels_; }
    std::optional<StreamLength> Length() const override { return StreamLength{Frames(), true}; }

    std::size_t Read(void* out, std::size_t count) override {
        void* into = out;
        if (storage_ != SampleStorage::AsYielded) {
            stored_.resize(count * frameBytes_);
            into = stored_.data();
        }
        const std::uint64_t got =
            view_.ReadAt(frame_ * frameBytes_, into, count * frameBytes_) / frameBytes_;
        if (storage_ != SampleStorage::AsYielded)
            ConvertStoredSamples(storage_, into, out, static_cast<std::size_t>(got) * channels_);
        frame_ += got;
        return static_cast<std::size_t>(got);
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (frame > Frames()) return std::nullopt;
        frame_ = frame;
        return frame_;
    }

    std::optional<std::uint64_t> FramesIn(std::uint64_t bytes) const override {
        return bytes / frameBytes_;
    }

  private:
    std::uint64_t Frames() const { return view_.dataSize / frameBytes_; }

    DataView& view_;
    SampleType type_;
    SampleStorage storage_;
    unsigned channels_;
    std::uint64_t frameBytes_;
    std::uint64_t frame_ = 0;
    std::vector<unsigned char> stored_;  // samples as stored, on their way to `type_`
};

}  // namespace

OpenedSource OpenRawFrames(const SourceInput& input) {
    OpenedSource opened;
    if (input.format.blockAlign == 0) {
        opened.fault = SourceFault::EncodingNotTaken;
        return opened;
    }
    opened.source.reset(new (std::nothrow) RawFrames(input.format, input.view));
    if (!opened.source) opened.fault = SourceFault::OutOfMemory;
    return opened;
}
