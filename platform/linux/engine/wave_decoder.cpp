#include "wave_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "wave_file.h"

namespace {

DecoderView& ViewOf(void* user) {
    return *static_cast<DecoderView*>(user);
}

sf_count_t ViewLength(void* user) {
    const DecoderView& view = ViewOf(user);
    return static_cast<sf_count_t>(view.header.size() + view.dataSize);
}

sf_count_t ViewSeek(sf_count_t offset, int whence, void* user) {
    DecoderView& view = ViewOf(user);
    sf_count_t base = 0;
    switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<sf_count_t>(view.position);
            break;
        case SEEK_END:
            base = ViewLength(user);
            break;
        default:
            return -1;
    }
    // Both terms are far inside the 64-bit range: a view is at most a 4 GiB chunk plus a header.
    sf_count_t target = base + offset;
    if (target < 0) return -1;
    view.position = static_cast<std::uint64_t>(target);
    return target;
}

// Short only at the end of the file or on a read error.
std::uint64_t ReadAt(int fd, std::uint64_t offset, unsigned char* out, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, out + done, static_cast<std::size_t>(count - done),
                              static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

sf_count_t ViewRead(void* destination, sf_count_t count, void* user) {
    DecoderView& view = ViewOf(user);
    if (count <= 0) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    const std::uint64_t wanted = static_cast<std::uint64_t>(count);
    std::uint64_t done = 0;
    if (view.position < view.header.size()) {
        std::uint64_t take = std::min<std::uint64_t>(wanted, view.header.size() - view.position);
        std::memcpy(out, view.header.data() + view.position, static_cast<std::size_t>(take));
        view.position += take;
        done = take;
    }
    const bool inData =
        view.position >= view.header.size() && view.position - view.header.size() < view.dataSize;
    if (done < wanted && inData) {
        const std::uint64_t at = view.position - view.header.size();
        std::uint64_t take = std::min(wanted - done, view.dataSize - at);
        std::uint64_t got = ReadAt(view.fd, view.dataOffset + at, out + done, take);
        view.position += got;
        done += got;
    }
    return static_cast<sf_count_t>(done);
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

// RIFF, WAVE, the format chunk as the report read it, and the data chunk's header.
std::vector<unsigned char> MinimalRiffHeader(const WaveFile& file) {
    const std::size_t fmtSize = file.describedSize;
    const std::size_t pad = fmtSize & 1u;
    std::uint64_t riffSize = 4 + 8 + fmtSize + pad + 8 + file.heldDataSize;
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
    AppendLe32(header, file.heldDataSize);
    return header;
}

}  // namespace

DeviceError WaveDecoder::Open(const char* path, std::unique_ptr<WaveDecoder>& decoder) {
    std::unique_ptr<WaveDecoder> opened(new (std::nothrow) WaveDecoder);
    if (!opened) return DeviceError::OutOfMemory;
    std::unique_ptr<ChunkReader> reader = ChunkReader::Open(path);
    if (!reader) return DeviceError::FileNotFound;
    std::optional<WaveFile> file = ReadWaveFile(*reader);
    if (!file) return DeviceError::NotWave;
    // The frames are read straight into the decoder's buffers, not through the reader's
    // small window; the file must be the one whose chunks were found.
    DecoderView& view = opened->view_;
    view.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (view.fd < 0 || ::fstat(view.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != reader->Size()) {
        return DeviceError::FileNotFound;
    }
    reader.reset();
    std::optional<PlayableFormat> format =
        ResolvePlayableFormat(file->format.data(), file->describedSize);
    if (!format) return DeviceError::UnplayableEncoding;
    opened->format_ = *format;
    opened->limit_ = FrameCount(*file, *format);

    view.dataOffset = file->dataOffset;
    if (format->rawFrames) {
        // Whole frames only, and no more than the count: the rest of the data is not played.
        opened->expected_ = opened->limit_.value_or(file->heldDataSize / format->blockAlign);
        view.dataSize = opened->expected_ * format->blockAlign;
    } else {
        view.header = MinimalRiffHeader(*file);
        view.dataSize = file->heldDataSize;
    }
    if (!opened->Start()) return DeviceError::UnplayableEncoding;
    decoder = std::move(opened);
    return DeviceError::None;
}

WaveDecoder::~WaveDecoder() {
    if (sndfile_ != nullptr) sf_close(sndfile_);
    if (view_.fd >= 0) ::close(view_.fd);
}

bool WaveDecoder::Start() {
    if (sndfile_ != nullptr) sf_close(sndfile_);
    sndfile_ = nullptr;
    frame_ = 0;
    view_.position = 0;

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    if (format_.rawFrames) {
        info.format = SF_FORMAT_RAW | format_.sndfileSubtype | SF_ENDIAN_LITTLE;
        info.channels = static_cast<int>(format_.channels);
        info.samplerate = static_cast<int>(format_.rate);
    }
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
    // Samples beyond full scale, converted to integers where the output takes no floats,
    // are clipped instead of wrapping round.
    sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (!format_.rawFrames) {
        std::uint64_t estimate = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
        expected_ = limit_ ? std::min<std::uint64_t>(estimate, *limit_) : estimate;
    }
    return true;
}

bool WaveDecoder::SeekTo(std::uint64_t frame) {
    if (frame == frame_) return true;
    if (frame == 0) return Start();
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
    if (count == 0 || sndfile_ == nullptr) return 0;
    const auto wanted = static_cast<sf_count_t>(count);
    sf_count_t got = 0;
    switch (type) {
        case SampleType::U8:
            // libsndfile has no unsigned 8-bit samples; 8-bit PCM bytes are the samples.
            if (!format_.rawFrames || format_.sndfileSubtype != SF_FORMAT_PCM_U8) return 0;
            got = sf_read_raw(sndfile_, out, wanted * format_.channels) / format_.channels;
            break;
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
    if (got <= 0) return 0;
    frame_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}
