// Frames decoded by the codecs module. The module reads its stream from the start, so a seek
// opens the stream again and decodes up to the frame.
#include <new>
#include <vector>

#include "codec_module_loader.h"
#include "frame_source.h"

namespace {

// The module passes back the pointer it was given in Start, so `view` has to be the DataView
// itself. A count below the one asked for tells the module that the bytes have ended.
std::size_t ReadView(void* view, void* out, std::size_t count) {
    return static_cast<std::size_t>(static_cast<DataView*>(view)->Read(out, count));
}

// A sample value outside the five known ones gives nothing, which makes Start refuse the stream
// rather than misjudge the size of a frame.
std::optional<SampleType> TypeOf(int sample) {
    switch (sample) {
        case WAVEPLAYER_CODECS_U8:
            return SampleType::U8;
        case WAVEPLAYER_CODECS_S16:
            return SampleType::S16;
        case WAVEPLAYER_CODECS_S32:
            return SampleType::S32;
        case WAVEPLAYER_CODECS_FLOAT:
            return SampleType::Float32;
        case WAVEPLAYER_CODECS_DOUBLE:
            return SampleType::Float64;
        default:
            return std::nullopt;
    }
}

// Frames decoded per step while skipping, which bounds the scratch buffer: two channels of 2-byte
// samples take 4096 * 2 * 2 = 16384 bytes.
constexpr std::size_t kSkipFrames = 4096;

// Owns one module stream at a time and counts in frame_ the frames read from it. The format block
// is copied, but the view is only referred to, so it must outlive this object.
class ModuleFrames final : public FrameSource {
  public:
    ModuleFrames(const WaveplayerCodecs& module, const SourceInput& input)
        : module_(module), block_(input.block, input.block + input.blockSize), view_(input.view) {}
    ~ModuleFrames() override { Close(); }
    ModuleFrames(const ModuleFrames&) = delete;
    ModuleFrames& operator=(const ModuleFrames&) = delete;

    // Opens the stream from the start of the data.
    bool Start() {
        Close();
        view_.position = 0;
        frame_ = 0;
        WaveplayerCodecsStreamInfo info{};
        stream_ = module_.open(block_.data(), block_.size(), {&view_, ReadView}, &info);
        if (stream_ == nullptr) return false;
        std::optional<SampleType> type = TypeOf(info.sample);
        if (!type || info.channels == 0) return false;
        // The type, channels and rate are fixed by the first successful start. A reopened stream
        // that differs is refused, since readers size their buffers by the earlier values.
        if (started_ && (*type != type_ || info.channels != channels_ || info.rate != rate_)) {
            return false;
        }
        type_ = *type;
        channels_ = info.channels;
        rate_ = info.rate;
        // A zero mask means that none was given, so an earlier one is kept.
        if (info.channel_mask != 0) mask_ = info.channel_mask;
        started_ = true;
        return true;
    }

    unsigned Rate() const { return rate_; }

    SampleType Type() const override { return type_; }
    unsigned Channels() const override { return channels_; }
    std::optional<std::uint32_t> ChannelMask() const override { return mask_; }

    std::size_t Read(void* out, std::size_t count) override {
        if (stream_ == nullptr) return 0;
        const std::size_t got = module_.read(stream_, out, count);
        frame_ += got;
        return got;
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        // Only a backward seek reopens the stream. From frame 10000, a seek to 5000 restarts at 0
        // and skips 4096 and then 904 frames; a seek to 20000 goes on from 10000 with 4096, 4096
        // and 1808.
        if (frame < frame_ && !Start()) return std::nullopt;
        std::vector<unsigned char> skipped(kSkipFrames * channels_ * SampleBytes(type_));
        while (frame_ < frame) {
            const std::uint64_t wanted = std::min<std::uint64_t>(frame - frame_, kSkipFrames);
            // No frames means the stream has ended, so the frame returned can lie before the one
            // asked for.
            if (Read(skipped.data(), static_cast<std::size_t>(wanted)) == 0) break;
        }
        return frame_;
    }

    std::optional<std::uint64_t> FramesIn(std::uint64_t) const override { return std::nullopt; }

    bool Broken() const override { return stream_ != nullptr && module_.broken(stream_) != 0; }

  private:
    void Close() {
        if (stream_ != nullptr) module_.close(stream_);
        stream_ = nullptr;
    }

    const WaveplayerCodecs& module_;
    std::vector<unsigned char> block_;
    DataView& view_;
    WaveplayerCodecsStream* stream_ = nullptr;
    bool started_ = false;
    SampleType type_ = SampleType::S16;
    unsigned channels_ = 0;
    unsigned rate_ = 0;
    std::optional<std::uint32_t> mask_;
    std::uint64_t frame_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenCodecModuleFrames(const SourceInput& input) {
    const WaveplayerCodecs* module = LoadCodecModule();
    if (module == nullptr || module->decodes(input.format.tag) == 0) return nullptr;
    std::unique_ptr<ModuleFrames> frames(new (std::nothrow) ModuleFrames(*module, input));
    // The nothrow new gives null when the object cannot be allocated. Start must succeed before
    // Rate means anything, and a decoded rate other than the one in the format is refused.
    if (!frames || !frames->Start() || frames->Rate() != input.format.rate) return nullptr;
    return frames;
}
