// Frames that are their own samples, read straight from the file at the frame reached.
#include <new>

#include "frame_source.h"

namespace {

class RawFrames final : public FrameSource {
  public:
    RawFrames(const PlayableFormat& format, DataView& view)
        : view_(view),
          type_(format.sampleType),
          channels_(format.channels),
          frameBytes_(format.blockAlign) {}

    SampleType Type() const override { return type_; }
    unsigned Channels() const override { return channels_; }
    std::uint64_t Announced() const override { return view_.dataSize / frameBytes_; }

    std::size_t Read(void* out, std::size_t count) override {
        const std::uint64_t got =
            view_.ReadAt(frame_ * frameBytes_, out, count * frameBytes_) / frameBytes_;
        frame_ += got;
        return static_cast<std::size_t>(got);
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (frame > Announced()) return std::nullopt;
        frame_ = frame;
        return frame_;
    }

    std::optional<std::uint64_t> FramesIn(std::uint64_t bytes) const override {
        return bytes / frameBytes_;
    }

  private:
    DataView& view_;
    SampleType type_;
    unsigned channels_;
    std::uint64_t frameBytes_;
    std::uint64_t frame_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenRawFrames(const SourceInput& input) {
    if (input.format.blockAlign == 0) return nullptr;
    return std::unique_ptr<FrameSource>(new (std::nothrow) RawFrames(input.format, input.view));
}
