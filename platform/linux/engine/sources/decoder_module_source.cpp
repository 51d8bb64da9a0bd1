// Frames decoded by a decoder module. A module that cannot seek to a frame has its stream
// opened again and decoded up to the frame.
#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "decoder_module_loader.h"
#include "frame_source.h"
#include "iec61937_bursts.h"
#include "sample_conversion.h"

namespace {

// The `user` pointer of a reader is the DataView that OpenModuleFrames() put there. These
// callbacks must be paired with that type alone, since the cast checks nothing.
DataView& ViewOf(void* user) {
    return *static_cast<DataView*>(user);
}

std::size_t ReadView(void* user, void* out, std::size_t count) {
    return static_cast<std::size_t>(ViewOf(user).Read(out, count));
}

// A seek that the view refuses becomes -1, as the module's interface has no optional to carry it.
std::int64_t SeekView(void* user, std::int64_t offset, int whence) {
    std::optional<std::uint64_t> at = ViewOf(user).Seek(offset, whence);
    return at ? static_cast<std::int64_t>(*at) : -1;
}

std::uint64_t ViewLength(void* user) {
    return ViewOf(user).Length();
}

// A sample code that is not listed gives nothing, which makes Start() refuse the stream: its
// frames could be neither sized nor converted.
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
    // The result borrows its pointers: `sub_format` points into `format` and `extra` into `block`,
    // so both must outlive its use. An empty temporary block will do where `extraSize` is 0, as
    // BurstFrames sets it.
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
    // The offset is tested first so that the subtraction cannot wrap. In a block of 40 bytes with
    // an offset of 18, an `extraSize` of 22 fits but 23 does not, and `extra` then stays null with
    // a size of 0.
    const bool inBlock =
        format.extraOffset <= block.size() && format.extraSize <= block.size() - format.extraOffset;
    if (inBlock && format.extraSize != 0) {
        encoding.extra = block.data() + format.extraOffset;
        encoding.extra_size = format.extraSize;
    }
    return encoding;
}

// The most frames that SeekTo() decodes and throws away in one step, which bounds its buffer
// however far it skips.
constexpr std::size_t kSkipFrames = 4096;

// Owns one open stream of the module at a time and borrows the module's table, the format and what
// the reader points to, all of which must outlive it. Its type, channels and rate mean nothing
// until Start() has succeeded.
class ModuleFrames final : public FrameSource {
  public:
    // Decodes `format` from the bytes that `reader` gives, which `rewind` takes back to their
    // start.
    ModuleFrames(const WaveplayerDecoder& module, const PlayableFormat& format,
                 std::vector<unsigned char> block, WaveplayerReader reader,
                 std::function<void()> rewind)
        : module_(module),
          format_(format),
          block_(std::move(block)),
          reader_(reader),
          rewind_(std::move(rewind)) {}
    ~ModuleFrames() override { Close(); }
    // A copy would hold the same `stream_` and close it a second time.
    ModuleFrames(const ModuleFrames&) = delete;
    ModuleFrames& operator=(const ModuleFrames&) = delete;

    // Opens the stream from the start of the view.
    bool Start() {
        // The old stream goes before the bytes are rewound, because the old and the new one read
        // through the same reader and share its position.
        Close();
        rewind_();
        frame_ = 0;
        WaveplayerStreamInfo info{};
        const WaveplayerEncoding encoding = EncodingOf(format_, block_);
        stream_ = module_.open(&encoding, reader_, &info);
        if (stream_ == nullptr) return false;
        std::optional<SampleType> type = TypeOf(info.sample);
        if (!type || info.channels == 0) return false;
        // On a reopening the stream must come back in the same shape, as callers have already
        // sized buffers by the first answers: 16-bit stereo that returns as mono is refused.
        if (started_ && (*type != type_ || info.channels != channels_ || info.rate != rate_)) {
            return false;
        }
        type_ = *type;
        channels_ = info.channels;
        rate_ = info.rate;
        announced_ = info.announced;
        // A mask of 0 names no speakers: `mask_` then stays empty or, on a reopening, keeps what
        // it had.
        if (info.channel_mask != 0) mask_ = info.channel_mask;
        started_ = true;
        return true;
    }

    unsigned Rate() const { return rate_; }

    SampleType Type() const override { return type_; }
    unsigned Channels() const override { return channels_; }
    std::optional<std::uint32_t> ChannelMask() const override { return mask_; }
    // A module's count is its decoder's reading of the stream, which a cut or damaged stream
    // may not reach.
    std::optional<StreamLength> Length() const override {
        if (announced_ == WAVEPLAYER_LENGTH_UNTOLD) return std::nullopt;
        return StreamLength{announced_, false};
    }

    std::size_t Read(void* out, std::size_t count) override {
        // A refused reopening in SeekTo() can leave no stream, which then reads like one that has
        // run out.
        if (stream_ == nullptr) return 0;
        const std::size_t got = module_.read(stream_, out, count);
        frame_ += got;
        return got;
    }

    // Tries the module's own seek first. If that is refused, it decodes forward from the current
    // frame, reopening the stream first when the target lies behind. The frame returned can fall
    // short of `frame` when the stream ends early.
    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (stream_ == nullptr) return std::nullopt;
        const std::int64_t reached = module_.seek(stream_, frame);
        if (reached >= 0) {
            frame_ = static_cast<std::uint64_t>(reached);
            return frame_;
        }
        // Decoding only moves forward. From frame 10000 back to 5000, the stream restarts at 0 and
        // the loop reads 4096 and then 904 frames; from 5000 to 10000 it goes on without
        // reopening.
        if (frame < frame_ && !Start()) return std::nullopt;
        // Room for one full step: 4096 frames of two 16-bit channels take 16384 bytes.
        std::vector<unsigned char> skipped(kSkipFrames * channels_ * SampleBytes(type_));
        while (frame_ < frame) {
            const std::uint64_t wanted = std::min<std::uint64_t>(frame - frame_, kSkipFrames);
            if (Read(skipped.data(), static_cast<std::size_t>(wanted)) == 0) break;
        }
        return frame_;
    }

    // The divisor is never 0: OpenModuleFrames() refuses a `blockAlign` of 0 and BurstFrames sets
    // it to 1. For blocks of 256 bytes that hold 505 frames, 2660 bytes are ten blocks and 100
    // bytes over, so 5050 frames plus what those 100 bytes hold.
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

    // A module that reports, and has decoded no frame, has nothing to fall short by.
    std::optional<std::uint64_t> CodecFrame() const override {
        if (module_.report == nullptr) return std::nullopt;
        return Report().codec_frame;
    }

  private:
    // Clearing the pointer makes a second call harmless, which Start() and the destructor rely on.
    void Close() {
        if (stream_ != nullptr) module_.close(stream_);
        stream_ = nullptr;
    }

    // `report` is optional in a module's table. Without it, or without a stream, the counts stay
    // 0.
    WaveplayerStreamReport Report() const {
        WaveplayerStreamReport report{};
        if (stream_ != nullptr && module_.report != nullptr) module_.report(stream_, &report);
        return report;
    }

    const WaveplayerDecoder& module_;
    // A reference, not a copy: it is read again at each Start() and FramesIn().
    const PlayableFormat& format_;
    // Kept for the object's life because each reopening passes `extra` as a pointer into it.
    std::vector<unsigned char> block_;
    WaveplayerReader reader_;
    std::function<void()> rewind_;
    WaveplayerStream* stream_ = nullptr;
    // Set once a stream has been accepted; from then on Start() compares shapes.
    bool started_ = false;
    SampleType type_ = SampleType::S16;
    unsigned channels_ = 0;
    unsigned rate_ = 0;
    std::uint64_t announced_ = 0;
    std::optional<std::uint32_t> mask_;
    // The next frame that Read() gives. SeekTo() measures its skips from it, so whatever moves the
    // stream must update it.
    std::uint64_t frame_ = 0;
};

}  // namespace

// The tests run from cheapest to dearest, and the first to fail names the fault. `source` is set
// only when they all pass.
OpenedSource OpenModuleFrames(const SourceInput& input) {
    OpenedSource opened;
    const LoadedModule& loaded = LoadModule(input.format.source);
    if (loaded.table == nullptr) {
        opened.fault = SourceFault::ModuleMissing;
        opened.loaderWords = loaded.failure;
        return opened;
    }
    const WaveplayerDecoder& module = *loaded.table;
    std::vector<unsigned char> block(input.block, input.block + input.blockSize);
    const WaveplayerEncoding encoding = EncodingOf(input.format, block);
    // A `blockAlign` of 0 is refused here because FramesIn() divides by it.
    if (input.format.blockAlign == 0 || module.decodes(&encoding) == 0) {
        opened.fault = SourceFault::EncodingNotTaken;
        return opened;
    }
    DataView& view = input.view;
    // `block` is moved away here, so `encoding`, which may point into it, has served its purpose
    // by now.
    std::unique_ptr<ModuleFrames> frames(new (std::nothrow) ModuleFrames(
        module, input.format, std::move(block), {&view, ReadView, SeekView, ViewLength},
        [&view] { view.position = 0; }));
    if (!frames) {
        opened.fault = SourceFault::OutOfMemory;
    } else if (!frames->Start()) {
        opened.fault = SourceFault::StreamRefused;
    } else if (frames->Rate() != input.format.rate) {
        // The caller is told the decoder's rate as well, for example 48000 where the format block
        // says 44100.
        opened.fault = SourceFault::RateDiffers;
        opened.decodedRate = frames->Rate();
    } else {
        opened.source = std::move(frames);
    }
    return opened;
}

namespace {

// The frames of a burst stream: silence for the frames before its first burst, then what the
// codecs module decodes from the payloads, which keep the PCM's frames.
class BurstFrames final : public FrameSource {
  public:
    BurstFrames(const SourceInput& input, const BurstStream& bursts)
        : view_(input.view), payloads_(input.view, bursts), leadInBytes_(bursts.start) {
        // A copy of the PCM's format, changed to describe the payload. Its rate stays that of the
        // PCM, which Start() needs as the link's rate.
        format_ = input.format;
        format_.encoding = &bursts.payload->encoding;
        format_.tag = bursts.payload->encoding.tag;
        // Otherwise EncodingOf() would pass on the PCM's sub-format beside the payload's tag.
        format_.extensible = false;
        format_.coding = Coding::Blocks;
        format_.source = FrameSourceKind::CodecModule;
        format_.blockAlign = 1;
        format_.extraSize = 0;
    }

    // Opens the payloads' stream in the codecs module; false when it is not there or does not
    // take the payload.
    bool Start() {
        const WaveplayerDecoder* module = LoadDecoderModule(FrameSourceKind::CodecModule);
        if (module == nullptr) return false;
        const WaveplayerEncoding encoding = EncodingOf(format_, {});
        if (module->decodes(&encoding) == 0) return false;
        // The decoder keeps a reference to `format_`, the address of `payloads_` and `this`, so
        // this object must stay where it was allocated.
        decoded_.reset(new (std::nothrow) ModuleFrames(*module, format_, {},
                                                       {&payloads_, ReadPayloads, NoSeek, NoLength},
                                                       [this] { payloads_.Rewind(); }));
        if (!decoded_ || !decoded_->Start()) return false;
        // A payload may run at a fraction of the link's rate (E-AC-3 at a quarter, the MPEG-2
        // half rates at a half), its bursts then spaced as many frames of the PCM apart.
        const unsigned rate = decoded_->Rate();
        // With a link at 48000, payload rates of 48000, 24000 and 12000 pass, as 1, 2 and 4 PCM
        // frames each. 8000 would be 6 and is refused, as is 32000, which does not divide evenly.
        if (rate == 0 || format_.rate % rate != 0 || format_.rate / rate > 4) return false;
        perFrame_ = format_.rate / rate;
        // The lead-in counted in decoded frames: 24576 bytes are 6144 PCM frames, or 1536 decoded
        // ones at a quarter rate.
        leadIn_ = leadInBytes_ / 4 / perFrame_;
        return true;
    }

    // The frames of the PCM that one decoded frame stands for.
    unsigned PcmFramesPerFrame() const override { return perFrame_; }

    SampleType Type() const override { return decoded_->Type(); }
    unsigned Channels() const override { return decoded_->Channels(); }
    std::optional<std::uint32_t> ChannelMask() const override { return decoded_->ChannelMask(); }
    // Frame for frame with the PCM, but for a last payload that decodes short.
    std::optional<StreamLength> Length() const override {
        return StreamLength{view_.dataSize / 4 / perFrame_, false};
    }

    // One call gives either silence or decoded frames, never both. With 100 frames of lead-in
    // left, a request for 1024 returns 100, so a short count is not the end.
    std::size_t Read(void* out, std::size_t count) override {
        if (frame_ < leadIn_) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, leadIn_ - frame_));
            // Silence is converted from float zeros so that it suits whichever sample type the
            // decoder yields.
            const std::vector<float> silence(take * Channels(), 0.0f);
            ConvertSamples(SampleType::Float32, silence.data(), Type(), out, silence.size());
            frame_ += take;
            return take;
        }
        const std::size_t got = decoded_->Read(out, count);
        frame_ += got;
        return got;
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (frame < leadIn_) {
            // The decoder must stand at its first frame when the silence runs out, wherever it had
            // read to.
            if (!decoded_->Start()) return std::nullopt;
            frame_ = frame;
            return frame_;
        }
        // The decoder counts from the first burst: with a lead-in of 1536, frame 5000 here is its
        // frame 3464.
        std::optional<std::uint64_t> reached = decoded_->SeekTo(frame - leadIn_);
        if (!reached) return std::nullopt;
        frame_ = *reached + leadIn_;
        return frame_;
    }

    std::optional<std::uint64_t> FramesIn(std::uint64_t bytes) const override {
        return bytes / 4 / perFrame_;
    }
    bool Broken() const override { return decoded_->Broken(); }
    MadeUpFrames MadeUp() const override { return decoded_->MadeUp(); }
    std::optional<std::uint64_t> CodecFrame() const override { return decoded_->CodecFrame(); }

  private:
    static std::size_t ReadPayloads(void* user, void* out, std::size_t count) {
        return static_cast<BurstPayloads*>(user)->Read(static_cast<unsigned char*>(out), count);
    }
    // Refusing every seek leaves the payloads readable forwards only; going back is done by
    // ModuleFrames::Start(), which rewinds them.
    static std::int64_t NoSeek(void*, std::int64_t, int) { return -1; }
    static std::uint64_t NoLength(void*) { return 0; }

    const DataView& view_;
    BurstPayloads payloads_;
    PlayableFormat format_;
    // Held in bytes until Start() learns the payload's rate, which `leadIn_` depends on.
    std::uint64_t leadInBytes_;
    std::uint64_t leadIn_ = 0;
    unsigned perFrame_ = 1;
    std::uint64_t frame_ = 0;
    // Declared last so that it is destroyed first, while the payloads and the format that it
    // borrows still exist.
    std::unique_ptr<ModuleFrames> decoded_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenBurstFrames(const SourceInput& input, const BurstStream& bursts) {
    std::unique_ptr<BurstFrames> frames(new (std::nothrow) BurstFrames(input, bursts));
    // Callers get only a started object, since the other methods use `decoded_` without testing
    // it.
    if (!frames || !frames->Start()) return nullptr;
    return frames;
}
