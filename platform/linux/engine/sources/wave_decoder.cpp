#include "wave_decoder.h"

#include <algorithm>
#include <new>

#include "frame_source.h"
#include "iec61937_bursts.h"
#include "sample_conversion.h"
#include "wave_file.h"

namespace {

// The frames that the data bytes the file holds encode, for encodings whose blocks say what a
// cut one holds.
std::optional<std::uint64_t> EncodedFrames(const WaveFile& file, const PlayableFormat& format) {
    std::optional<std::uint64_t> perBlock = FramesInPartialBlock(format, format.blockAlign);
    std::optional<std::uint64_t> inCut =
        FramesInPartialBlock(format, file.heldDataSize % format.blockAlign);
    if (!perBlock || !inCut) return std::nullopt;
    return file.heldDataSize / format.blockAlign * *perBlock + *inCut;
}

OpenedSource OpenSource(const SourceInput& input, const BurstStream* bursts) {
    if (bursts != nullptr) {
        OpenedSource opened;
        opened.source = OpenBurstFrames(input, *bursts);
        if (!opened.source) opened.fault = SourceFault::StreamRefused;
        return opened;
    }
    if (input.format.source == FrameSourceKind::RawFrames) return OpenRawFrames(input);
    return OpenModuleFrames(input);
}

DecoderError FromSourceFault(SourceFault fault) {
    switch (fault) {
        case SourceFault::None:
            return DecoderError::None;
        case SourceFault::ModuleMissing:
            return DecoderError::ModuleMissing;
        case SourceFault::EncodingNotTaken:
            return DecoderError::EncodingNotTaken;
        case SourceFault::StreamRefused:
            return DecoderError::StreamRefused;
        case SourceFault::RateDiffers:
            return DecoderError::RateDiffers;
        case SourceFault::OutOfMemory:
            return DecoderError::OutOfMemory;
    }
    return DecoderError::StreamRefused;
}

DecoderFailure Failed(DecoderError error) {
    DecoderFailure failure;
    failure.error = error;
    return failure;
}

// Only 16-bit stereo PCM carries IEC 61937 bursts.
bool MayCarryBursts(const PlayableFormat& format) {
    return format.coding == Coding::Pcm && format.source == FrameSourceKind::RawFrames &&
           format.sampleType == SampleType::S16 && format.channels == 2 && format.blockAlign == 4 &&
           format.bitsPerSample == 16;
}

}  // namespace

DecoderFailure WaveDecoder::Open(const char* path, std::unique_ptr<WaveDecoder>& decoder,
                                 InputLimit limit) {
    std::unique_ptr<WaveDecoder> opened(new (std::nothrow) WaveDecoder);
    if (!opened) return Failed(DecoderError::OutOfMemory);
    std::unique_ptr<ChunkReader> reader = ChunkReader::Open(path, InputOpen::HeldOnly);
    if (!reader) return Failed(DecoderError::FileNotFound);
    if (HeldInput* stream = reader->Stream()) stream->WaitAtMost(limit);
    std::optional<WaveFile> file = ReadWaveFile(*reader);
    if (!file) return Failed(DecoderError::NotWave);
    // The frames come from the file whose chunks were found, straight into the decoder's
    // buffers rather than through the reader's small window.
    DataView& view = opened->view_;
    view.file = reader.get();
    opened->file_ = std::move(reader);
    std::optional<PlayableFormat> format =
        ResolvePlayableFormat(file->format.data(), file->describedSize);
    if (!format) return Failed(DecoderError::UnplayableEncoding);
    opened->stored_ = *format;
    opened->format_ = *format;
    opened->block_.assign(file->format.begin(), file->format.begin() + file->describedSize);
    opened->frameCount_ = ::FrameCount(*file, *format);
    opened->wholeData_ = file->heldDataSize == file->statedDataSize;

    view.dataOffset = file->dataOffset;
    view.heldSize = file->heldDataSize;
    view.dataSize = file->heldDataSize;
    if (format->coding != Coding::Blocks) {
        // Whole frames only, and no more than the count: the rest of the data is not played.
        opened->frameCount_ = opened->frameCount_.value_or(file->heldDataSize / format->blockAlign);
        view.dataSize = *opened->frameCount_ * format->blockAlign;
    } else if (std::optional<std::uint64_t> encoded = EncodedFrames(*file, *format)) {
        opened->frameCount_ = std::min(opened->frameCount_.value_or(*encoded), *encoded);
        const std::uint64_t cut = file->heldDataSize % format->blockAlign;
        if (cut != 0) view.dataSize += format->blockAlign - cut;
    }
    if (MayCarryBursts(*format)) {
        // The command that opens the device does not wait for a writer: of an input that
        // cannot be seeked, only what has arrived is looked at.
        DataView look = view;
        if (HeldInput* stream = look.file->Stream()) {
            look.heldSize = std::min<std::uint64_t>(
                look.heldSize, stream->ArrivedOf(look.dataOffset, kBurstLookBytes));
            look.dataSize = look.heldSize;
        }
        if (std::optional<BurstStream> bursts = FindBursts(look)) {
            opened->bursts_ = std::make_shared<const BurstStream>(*bursts);
        }
    }
    if (DecoderFailure started = opened->Start(); started.error != DecoderError::None) {
        if (!opened->bursts_) return started;
        // Bursts that no decoder here takes: reported as the header gives them, played as
        // nothing.
        decoder = std::move(opened);
        return {};
    }
    // The decoder says what a stream of more than two channels holds, which a plain wave
    // format cannot describe.
    FrameSource& source = *opened->source_;
    if (const unsigned per = source.PcmFramesPerFrame(); per > 1) {
        opened->format_.rate /= per;
        if (opened->frameCount_) opened->frameCount_ = *opened->frameCount_ / per;
    }
    if (source.Channels() != format->channels || (source.ChannelMask() && source.Channels() > 2)) {
        opened->format_.channels = source.Channels();
        opened->format_.speakers = WaveSpeakers(source.Channels(), source.ChannelMask());
    }
    decoder = std::move(opened);
    return {};
}

WaveDecoder::~WaveDecoder() = default;

DecoderFailure WaveDecoder::Start() {
    source_.reset();
    frame_ = 0;
    shortAt_.reset();
    brokenTail_ = false;
    tailOwed_ = 0;
    tailGiven_ = 0;
    view_.position = 0;
    OpenedSource opened = OpenSource({stored_, block_.data(), block_.size(), view_}, bursts_.get());
    source_ = std::move(opened.source);
    DecoderFailure failure;
    failure.error = FromSourceFault(opened.fault);
    failure.loaderWords = std::move(opened.loaderWords);
    failure.headerRate = stored_.rate;
    failure.decodedRate = opened.decodedRate;
    return failure;
}

std::uint64_t WaveDecoder::FrameCount() const {
    const std::optional<StreamLength> length = source_ ? source_->Length() : std::nullopt;
    if (!length) return frameCount_.value_or(0);
    return frameCount_ ? std::min(length->frames, *frameCount_) : length->frames;
}

bool WaveDecoder::CutShort() const {
    return view_.cutAt.has_value() || shortAt_.has_value() || brokenTail_ ||
           (source_ && source_->Broken());
}

const char* WaveDecoder::UndecodedBursts() const {
    return bursts_ && !source_ ? bursts_->payload->name : nullptr;
}

MadeUpFrames WaveDecoder::MadeUp() const {
    MadeUpFrames madeUp = source_ ? source_->MadeUp() : MadeUpFrames{};
    madeUp.frames += tailGiven_;
    return madeUp;
}

bool WaveDecoder::InputStalled() const {
    return view_.cutAt.has_value() && file_->Stream() != nullptr && file_->Stream()->Stalled();
}

void WaveDecoder::InterruptInput() {
    if (file_->Stream() != nullptr) file_->Stream()->Interrupt();
}

void WaveDecoder::RearmInput() {
    if (file_->Stream() != nullptr) file_->Stream()->Rearm();
}

std::shared_ptr<const InputWaits> WaveDecoder::InputWaiting() const {
    return file_->Stream() != nullptr ? file_->Stream()->Waits() : nullptr;
}

std::optional<std::uint64_t> WaveDecoder::BrokenAt() const {
    if (view_.cutAt || !source_ || !(brokenTail_ || source_->Broken())) return std::nullopt;
    return frame_;
}

bool WaveDecoder::SeekTo(std::uint64_t frame) {
    if (frame == frame_) return true;
    if (frame == 0) return Start().error == DecoderError::None;
    if (!source_) return false;
    if (frameCount_ && frame > *frameCount_) return false;
    std::optional<std::uint64_t> reached = source_->SeekTo(frame);
    if (!reached) return false;
    frame_ = *reached;
    return frame_ == frame;
}

std::size_t WaveDecoder::Read(SampleType type, void* out, std::size_t count) {
    if (frameCount_)
        count = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, *frameCount_ > frame_ ? *frameCount_ - frame_ : 0));
    if (count == 0 || !source_) return 0;
    if (tailOwed_ > 0) return GiveTail(type, out, count);
    // Samples in the source's own type, then carried into `type`.
    const SampleType decoded = source_->Type();
    if (decoded == type) {
        const std::size_t got = NoteEnd(count, KeepBeforeCut(source_->Read(out, count)));
        return got == 0 && tailOwed_ > 0 ? GiveTail(type, out, count) : got;
    }
    const unsigned channels = source_->Channels();
    scratch_.resize(count * channels * SampleBytes(decoded));
    const std::size_t got = KeepBeforeCut(source_->Read(scratch_.data(), count));
    ConvertSamples(decoded, scratch_.data(), type, out, got * channels);
    if (NoteEnd(count, got) == 0 && tailOwed_ > 0) return GiveTail(type, out, count);
    return got;
}

std::size_t WaveDecoder::NoteEnd(std::size_t count, std::size_t got) {
    if (got > 0 || count == 0 || !wholeData_ || !frameCount_ || view_.cutAt || source_->Broken()) {
        return got;
    }
    // A stream may end a codec frame short of its count: the encoder counts the frames of its
    // last one, which the last packet need not hold.
    const std::optional<std::uint64_t> codecFrame = source_->CodecFrame();
    if (!codecFrame || frame_ + *codecFrame >= *frameCount_) return got;
    if (source_->MadeUp().packets == 0) {
        shortAt_ = frame_;
        return got;
    }
    // Damage that has lasted a second up to the end: the stream could not be decoded past it.
    if (*frameCount_ - frame_ >= format_.rate) {
        brokenTail_ = true;
        return got;
    }
    tailOwed_ = *frameCount_ - frame_;
    return 0;
}

std::size_t WaveDecoder::GiveTail(SampleType type, void* out, std::size_t count) {
    const std::size_t given = static_cast<std::size_t>(std::min<std::uint64_t>(count, tailOwed_));
    const unsigned channels = source_->Channels();
    const std::vector<float> silence(given * channels, 0.0f);
    ConvertSamples(SampleType::Float32, silence.data(), type, out, given * channels);
    tailOwed_ -= given;
    tailGiven_ += given;
    frame_ += given;
    return given;
}

std::size_t WaveDecoder::KeepBeforeCut(std::size_t got) {
    if (view_.cutAt) {
        // Where the source cannot tell what the bytes before the cut encode, the frames of
        // this read may come from after the cut, and none of them is kept.
        const std::uint64_t before = source_->FramesIn(*view_.cutAt).value_or(frame_);
        got = static_cast<std::size_t>(
            std::min<std::uint64_t>(got, before > frame_ ? before - frame_ : 0));
        frameCount_ = std::min(frameCount_.value_or(before), before);
    }
    frame_ += got;
    return got;
}
