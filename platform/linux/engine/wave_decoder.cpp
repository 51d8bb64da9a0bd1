#include "wave_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "sample_conversion.h"
#include "wave_file.h"

namespace {

DataView& ViewOf(void* user) {
    return *static_cast<DataView*>(user);
}

sf_count_t ViewLength(void* user) {
    return static_cast<sf_count_t>(ViewOf(user).Length());
}

sf_count_t ViewSeek(sf_count_t offset, int whence, void* user) {
    std::optional<std::uint64_t> at = ViewOf(user).Seek(offset, whence);
    return at ? static_cast<sf_count_t>(*at) : -1;
}

sf_count_t ViewRead(void* destination, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    return static_cast<sf_count_t>(
        ViewOf(user).Read(destination, static_cast<std::uint64_t>(count)));
}

sf_count_t ViewWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t ViewTell(void* user) {
    return static_cast<sf_count_t>(ViewOf(user).position);
}

void Append(std::vector<unsigned char>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

void AppendLe32(std::vector<unsigned char>& out, std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// RIFF, WAVE, the format chunk as the report read it, and the header of a data chunk of
// `dataSize` bytes.
std::vector<unsigned char> MinimalRiffHeader(const WaveFile& file, std::uint64_t dataSize) {
    const std::size_t fmtSize = file.describedSize;
    const std::size_t pad = fmtSize & 1u;
    std::uint64_t riffSize = 4 + 8 + fmtSize + pad + 8 + dataSize;
    std::vector<unsigned char> header;
    header.reserve(28 + fmtSize + pad);
    Append(header, "RIFF");
    // Only a 4 GiB data chunk overflows the field; the decoder reads on to the end of the view.
    AppendLe32(header, std::min<std::uint64_t>(riffSize, 0xFFFFFFFF));
    Append(header, "WAVE");
    Append(header, "fmt ");
    AppendLe32(header, fmtSize);
    header.insert(header.end(), file.format.begin(), file.format.begin() + fmtSize);
    if (pad) header.push_back(0);
    Append(header, "data");
    AppendLe32(header, std::min<std::uint64_t>(dataSize, 0xFFFFFFFF));
    return header;
}

// The frames that the data bytes the file holds encode, for encodings whose blocks say what a
// cut one holds.
std::optional<std::uint64_t> EncodedFrames(const WaveFile& file, const PlayableFormat& format) {
    std::optional<std::uint64_t> perBlock = FramesInPartialBlock(format, format.blockAlign);
    std::optional<std::uint64_t> inCut =
        FramesInPartialBlock(format, file.heldDataSize % format.blockAlign);
    if (!perBlock || !inCut) return std::nullopt;
    return file.heldDataSize / format.blockAlign * *perBlock + *inCut;
}

}  // namespace

DeviceError WaveDecoder::Open(const char* path, std::unique_ptr<WaveDecoder>& decoder) {
    std::unique_ptr<WaveDecoder> opened(new (std::nothrow) WaveDecoder);
    if (!opened) return DeviceError::OutOfMemory;
    std::unique_ptr<ChunkReader> reader = ChunkReader::Open(path);
    if (!reader) return DeviceError::FileNotFound;
    std::optional<WaveFile> file = ReadWaveFile(*reader);
    if (!file) return DeviceError::NotWave;
    // The frames come from the file whose chunks were found, straight into the decoder's
    // buffers rather than through the reader's small window.
    DataView& view = opened->view_;
    view.file = reader.get();
    opened->file_ = std::move(reader);
    std::optional<PlayableFormat> format =
        ResolvePlayableFormat(file->format.data(), file->describedSize);
    if (!format) return DeviceError::UnplayableEncoding;
    opened->format_ = *format;
    opened->limit_ = FrameCount(*file, *format);

    view.dataOffset = file->dataOffset;
    view.heldSize = file->heldDataSize;
    view.dataSize = file->heldDataSize;
    if (format->rawFrames) {
        // Whole frames only, and no more than the count: the rest of the data is not played.
        opened->expected_ = opened->limit_.value_or(file->heldDataSize / format->blockAlign);
        view.dataSize = opened->expected_ * format->blockAlign;
    } else if (std::optional<std::uint64_t> encoded = EncodedFrames(*file, *format)) {
        opened->limit_ = std::min(opened->limit_.value_or(*encoded), *encoded);
        const std::uint64_t cut = file->heldDataSize % format->blockAlign;
        if (cut != 0) view.dataSize += format->blockAlign - cut;
    }
    // libmpg123 reads the MPEG stream itself, without a RIFF header around it.
    if (!format->rawFrames && format->sndfileSubtype != SF_FORMAT_MPEG_LAYER_III) {
        view.header = MinimalRiffHeader(*file, view.dataSize);
    }
    if (!opened->Start()) return DeviceError::UnplayableEncoding;
    decoder = std::move(opened);
    return DeviceError::None;
}

WaveDecoder::~WaveDecoder() {
    mpeg_.reset();
    if (sndfile_ != nullptr) sf_close(sndfile_);
}

bool WaveDecoder::Start() {
    if (sndfile_ != nullptr) sf_close(sndfile_);
    sndfile_ = nullptr;
    mpeg_.reset();
    frame_ = 0;
    view_.position = 0;
    if (format_.sndfileSubtype == SF_FORMAT_MPEG_LAYER_III) {
        mpeg_ = MpegFrames::Open(view_, format_.channels, format_.rate);
        if (!mpeg_) return false;
        expected_ = limit_ ? std::min(mpeg_->Announced(), *limit_) : mpeg_->Announced();
        return true;
    }

    // Frames that are their own samples are read straight from the file.
    if (format_.rawFrames) return true;

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SF_VIRTUAL_IO io{ViewLength, ViewSeek, ViewRead, ViewWrite, ViewTell};
    sndfile_ = sf_open_virtual(&io, SFM_READ, &info, &view_);
    if (sndfile_ == nullptr) return false;
    bool agrees = info.channels == static_cast<int>(format_.channels) &&
                  info.samplerate == static_cast<int>(format_.rate) &&
                  (info.format & SF_FORMAT_SUBMASK) == format_.sndfileSubtype;
    if (!agrees) {
        sf_close(sndfile_);
        sndfile_ = nullptr;
        return false;
    }
    std::uint64_t estimate = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    expected_ = limit_ ? std::min<std::uint64_t>(estimate, *limit_) : estimate;
    return true;
}

bool WaveDecoder::SeekTo(std::uint64_t frame) {
    if (frame == frame_) return true;
    if (frame == 0) return Start();
    if (mpeg_) {
        std::optional<std::uint64_t> reached = mpeg_->SeekTo(frame);
        if (!reached) return false;
        frame_ = *reached;
        return frame_ == frame;
    }
    // These are read straight from the file at the frame the decoder stands on (see Decode).
    if (format_.rawFrames) {
        if (frame > expected_) return false;
        frame_ = frame;
        return true;
    }
    if (sndfile_ == nullptr ||
        frame > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max())) {
        return false;
    }
    sf_count_t reached = sf_seek(sndfile_, static_cast<sf_count_t>(frame), SEEK_SET);
    if (reached < 0) return false;
    frame_ = static_cast<std::uint64_t>(reached);
    return frame_ == frame;
}

std::size_t WaveDecoder::Read(SampleType type, void* out, std::size_t count) {
    if (limit_)
        count = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, *limit_ > frame_ ? *limit_ - frame_ : 0));
    if (count == 0) return 0;
    // Samples in a type of the decoder's own, then carried into `type`.
    const SampleType decoded = DecodedType(type);
    if (decoded == type) return Decode(type, out, count);
    scratch_.resize(count * format_.channels * SampleBytes(decoded));
    const std::size_t got = Decode(decoded, scratch_.data(), count);
    ConvertSamples(decoded, scratch_.data(), type, out, got * format_.channels);
    return got;
}

SampleType WaveDecoder::DecodedType(SampleType type) const {
    if (format_.rawFrames) return format_.sampleType;
    // libsndfile and libmpg123 give no 8-bit or packed 24-bit samples.
    if (type == SampleType::U8 || type == SampleType::S24Packed) return SampleType::S32;
    return type;
}

std::size_t WaveDecoder::Decode(SampleType type, void* out, std::size_t count) {
    if (mpeg_) return KeepBeforeCut(mpeg_->Read(type, out, count));
    if (format_.rawFrames) {
        // The bytes are the frames: straight from the file.
        const std::uint64_t frameBytes = format_.blockAlign;
        const std::uint64_t got =
            view_.ReadAt(view_.header.size() + frame_ * frameBytes, out, count * frameBytes) /
            frameBytes;
        return KeepBeforeCut(static_cast<std::size_t>(got));
    }
    if (sndfile_ == nullptr) return 0;
    const auto wanted = static_cast<sf_count_t>(count);
    sf_count_t got = 0;
    switch (type) {
        case SampleType::U8:
        case SampleType::S24Packed:
            // Never asked for (DecodedType).
            return 0;
        case SampleType::S16:
            got = sf_readf_short(sndfile_, static_cast<short*>(out), wanted);
            break;
        case SampleType::S32:
            got = sf_readf_int(sndfile_, static_cast<int*>(out), wanted);
            break;
        case SampleType::Float32:
            got = sf_readf_float(sndfile_, static_cast<float*>(out), wanted);
            break;
        case SampleType::Float64:
            got = sf_readf_double(sndfile_, static_cast<double*>(out), wanted);
            break;
    }
    return KeepBeforeCut(got > 0 ? static_cast<std::size_t>(got) : 0);
}

std::size_t WaveDecoder::KeepBeforeCut(std::size_t got) {
    if (view_.cutAt) {
        // The bytes before the cut hold whole blocks, then part of one.
        const std::uint64_t cut = *view_.cutAt;
        std::optional<std::uint64_t> perBlock =
            format_.coding == Coding::Blocks ? FramesInPartialBlock(format_, format_.blockAlign)
                                             : std::uint64_t{1};
        std::optional<std::uint64_t> inPart =
            format_.coding == Coding::Blocks
                ? FramesInPartialBlock(format_, cut % format_.blockAlign)
                : std::uint64_t{0};
        // Where blocks do not say what part of one holds, the frames of this read may come
        // from after the cut, and none of them is kept.
        const std::uint64_t before =
            perBlock && inPart ? cut / format_.blockAlign * *perBlock + *inPart : frame_;
        got = static_cast<std::size_t>(
            std::min<std::uint64_t>(got, before > frame_ ? before - frame_ : 0));
        limit_ = std::min(limit_.value_or(before), before);
    }
    frame_ += got;
    return got;
}
