// Frames decoded by a decoder module. A module that cannot seek to a frame has its stream
// opened again and decoded up to the frame.
#include <algorithm>
#include <new>
#include <vector>

#include "decoder_module_loader.h"
#include "frame_source.h"

namespace {

DataView& ViewOf(void* user) {
    return *static_cast<DataView*>(user);
}

std::size_t ReadView(void* user, void* out, std::size_t count) {
    return static_cast<std::size_t>(ViewOf(user).Read(out, count));
}

std::int64_t SeekView(void* user, std::int64_t offset, int whence) {
    std::optional<std::uint64_t> at = ViewOf(user).Seek(offset, whence);
    return at ? static_cast<std::int64_t>(*at) : -1;
}

std::uint64_t ViewLength(void* user) {
    return ViewOf(user).Length();
}

std::optional<SampleType> TypeOf(int sample) {
    switch (sample) {
        case WAVEPLAYER_SAMPLE_U8:
            return SampleType::U8;
        case WAVEPLAYER_SAMPLE_S16:
            return SampleType::S16;
        case WAVEPLAYER_SAMPLE_S32:
            return SampleType::S32;
        case WAVEPLAYER_SAMPLE_FLOAT:
            return SampleType::Float32;
        case WAVEPLAYER_SAMPLE_DOUBLE:
            return SampleType::Float64;
        default:
            return std::nullopt;
    }
}

// The encoding as the format table resolved it, over the block's bytes in `block`.
WaveplayerEncoding EncodingOf(const PlayableFormat& format,
                              const std::vector<unsigned char>& block) {
    WaveplayerEncoding encoding{};
    encoding.tag = format.tag;
    encoding.sub_format = format.extensible ? format.subFormat.data() : nullptr;
    encoding.codec = format.encoding != nullptr ? format.encoding->codec : nullptr;
    encoding.channels = format.channels;
    encoding.rate = format.rate;
    encoding.bytes_per_second = format.bytesPerSecond;
    encoding.block_align = format.blockAlign;
    encoding.bits_per_sample = format.blockBits;
    encoding.valid_bits = format.validBits;
    encoding.channel_mask = format.channelMask;
    const bool inBlock =
        format.extraOffset <= block.size() && format.extraSize <= block.size() - format.extraOffset;
    if (inBlock && format.extraSize != 0) {
        encoding.extra = block.data() + format.extraOffset;
        encoding.extra_size = format.extraSize;
    }
    return encoding;
}

constexpr std::size_t kSkipFrames = 4096;

class ModuleFrames final : public FrameSource {
  public:
    ModuleFrames(const WaveplayerDecoder& module, const SourceInput& input)
        : module_(module),
          format_(input.format),
          block_(input.block, input.block + input.blockSize),
          view_(input.view) {}
    ~ModuleFrames() override { Close(); }
    ModuleFrames(const ModuleFrames&) = delete;
    ModuleFrames& operator=(const ModuleFrames&) = delete;

    // Opens the stream from the start of the view.
    bool Start() {
        Close();
        view_.position = 0;
        frame_ = 0;
        WaveplayerStreamInfo info{};
        const WaveplayerEncoding encoding = EncodingOf(format_, block_);
        stream_ = module_.open(&encoding, {&view_, ReadView, SeekView, ViewLength}, &info);
        if (stream_ == nullptr) return false;
        std::optional<SampleType> type = TypeOf(info.sample);
        if (!type || info.channels == 0) return false;
        if (started_ && (*type != type_ || info.channels != channels_ || info.rate != rate_)) {
            return false;
        }
        type_ = *type;
        channels_ = info.channels;
        rate_ = info.rate;
        announced_ = info.announced;
        if (info.channel_mask != 0) mask_ = info.channel_mask;
        started_ = true;
        return true;
    }

    unsigned Rate() const { return rate_; }

    SampleType Type() const override { return type_; }
    unsigned Channels() const override { return channels_; }
    std::optional<std::uint32_t> ChannelMask() const override { return mask_; }
    std::uint64_t Announced() const override { return announced_; }

    std::size_t Read(void* out, std::size_t count) override {
        if (stream_ == nullptr) return 0;
        const std::size_t got = module_.read(stream_, out, count);
        frame_ += got;
        return got;
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (stream_ == nullptr) return std::nullopt;
        const std::int64_t reached = module_.seek(stream_, frame);
        if (reached >= 0) {
            frame_ = static_cast<std::uint64_t>(reached);
            return frame_;
        }
        if (frame < frame_ && !Start()) return std::nullopt;
        std::vector<unsigned char> skipped(kSkipFrames * channels_ * SampleBytes(type_));
        while (frame_ < frame) {
            const std::uint64_t wanted = std::min<std::uint64_t>(frame - frame_, kSkipFrames);
            if (Read(skipped.data(), static_cast<std::size_t>(wanted)) == 0) break;
        }
        return frame_;
    }

    std::optional<std::uint64_t> FramesIn(std::uint64_t bytes) const override {
        if (format_.coding != Coding::Blocks) return bytes / format_.blockAlign;
        // Whole blocks, then part of one, where the encoding's blocks say what part of one
        // holds.
        std::optional<std::uint64_t> perBlock = FramesInPartialBlock(format_, format_.blockAlign);
        std::optional<std::uint64_t> inPart =
            FramesInPartialBlock(format_, bytes % format_.blockAlign);
        if (!perBlock || !inPart) return std::nullopt;
        return bytes / format_.blockAlign * *perBlock + *inPart;
    }

    bool Broken() const override { return stream_ != nullptr && module_.broken(stream_) != 0; }

    MadeUpFrames MadeUp() const override {
        const WaveplayerStreamReport report = Report();
        return {report.damaged_packets, report.frames_made_up};
    }

    std::optional<std::uint64_t> CodecFrame() const override {
        const std::uint64_t frames = Report().codec_frame;
        return frames > 0 ? std::optional<std::uint64_t>(frames) : std::nullopt;
    }

  private:
    void Close() {
        if (stream_ != nullptr) module_.close(stream_);
        stream_ = nullptr;
    }

    WaveplayerStreamReport Report() const {
        WaveplayerStreamReport report{};
        if (stream_ != nullptr && module_.report != nullptr) module_.report(stream_, &report);
        return report;
    }

    const WaveplayerDecoder& module_;
    const PlayableFormat& format_;
    std::vector<unsigned char> block_;
    DataView& view_;
    WaveplayerStream* stream_ = nullptr;
    bool started_ = false;
    SampleType type_ = SampleType::S16;
    unsigned channels_ = 0;
    unsigned rate_ = 0;
    std::uint64_t announced_ = 0;
    std::optional<std::uint32_t> mask_;
    std::uint64_t frame_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenModuleFrames(const SourceInput& input) {
    const WaveplayerDecoder* module = LoadDecoderModule(input.format.source);
    if (module == nullptr || input.format.blockAlign == 0) return nullptr;
    const std::vector<unsigned char> block(input.block, input.block + input.blockSize);
    const WaveplayerEncoding encoding = EncodingOf(input.format, block);
    if (module->decodes(&encoding) == 0) return nullptr;
    std::unique_ptr<ModuleFrames> frames(new (std::nothrow) ModuleFrames(*module, input));
    if (!frames || !frames->Start() || frames->Rate() != input.format.rate) return nullptr;
    return frames;
}
