#include "mpeg_frames.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kScratchFrames = 4096;

bool LibraryReady() {
    // Only older libraries need it, once, before the first handle.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

mpg123_ssize_t ReadView(void* view, void* out, std::size_t count) {
    return static_cast<mpg123_ssize_t>(static_cast<DataView*>(view)->Read(out, count));
}

off_t SeekView(void* view, off_t offset, int whence) {
    std::optional<std::uint64_t> at = static_cast<DataView*>(view)->Seek(offset, whence);
    return at ? static_cast<off_t>(*at) : -1;
}

// libsndfile's scaling of float samples to integers, clipped at full scale.
short ToShort(float sample) {
    const float scaled = sample * 32768.0f;
    if (scaled >= 32767.0f) return SHRT_MAX;
    if (scaled <= -32768.0f) return SHRT_MIN;
    return static_cast<short>(std::lrintf(scaled));
}

int ToInt(float sample) {
    const float scaled = sample * 2147483648.0f;
    if (static_cast<double>(scaled) >= 2147483647.0) return INT_MAX;
    if (static_cast<double>(scaled) <= -2147483648.0) return INT_MIN;
    return static_cast<int>(std::lrintf(scaled));
}

// Samples `at` onwards of `out`, as `type`, from `count` float samples.
void Convert(SampleType type, const float* in, std::size_t count, void* out, std::size_t at) {
    for (std::size_t i = 0; i < count; ++i) {
        switch (type) {
            case SampleType::S16:
                static_cast<short*>(out)[at + i] = ToShort(in[i]);
                break;
            case SampleType::S32:
                static_cast<int*>(out)[at + i] = ToInt(in[i]);
                break;
            case SampleType::Float32:
                static_cast<float*>(out)[at + i] = in[i];
                break;
            case SampleType::Float64:
                static_cast<double*>(out)[at + i] = in[i];
                break;
            case SampleType::U8:
            case SampleType::S24Packed:
                return;
        }
    }
}

}  // namespace

std::unique_ptr<MpegFrames> MpegFrames::Open(DataView& view, unsigned channels, unsigned rate) {
    if (!LibraryReady()) return nullptr;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<MpegFrames> frames(new (std::nothrow) MpegFrames(handle, channels));
    if (!frames) {
        mpg123_delete(handle);
        return nullptr;
    }
    // Left to itself the library writes its notes on a cut-short or damaged stream to stderr.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // As libsndfile decodes: the stream's own rate, float samples, the encoder's delay and
    // padding taken off, and no stream that changes its format midway.
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS,
                 MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN, 0);
    if (mpg123_replace_reader_handle(handle, ReadView, SeekView, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, &view) != MPG123_OK) {
        return nullptr;
    }
    long foundRate = 0;
    int foundChannels = 0;
    int encoding = 0;
    mpg123_frameinfo info{};
    int found = mpg123_getformat(handle, &foundRate, &foundChannels, &encoding);
    // Data that ends before its first whole frame holds no frames, which is no fault.
    if (found == MPG123_DONE) {
        frames->empty_ = true;
        return frames;
    }
    if (found != MPG123_OK || foundRate != static_cast<long>(rate) ||
        foundChannels != static_cast<int>(channels) || encoding != MPG123_ENC_FLOAT_32 ||
        mpg123_info(handle, &info) != MPG123_OK || info.layer != 3) {
        return nullptr;
    }
    off_t length = mpg123_length(handle);
    if (length <= 0 && mpg123_scan(handle) == MPG123_OK) length = mpg123_length(handle);
    frames->announced_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    return frames;
}

MpegFrames::~MpegFrames() {
    mpg123_close(handle_);
    mpg123_delete(handle_);
}

std::size_t MpegFrames::Decode(float* out, std::size_t count) {
    const std::size_t frameBytes = sizeof(float) * channels_;
    std::size_t total = 0;
    while (total < count) {
        std::size_t done = 0;
        int result =
            mpg123_read(handle_, out + total * channels_, (count - total) * frameBytes, &done);
        total += done / frameBytes;
        // The end, a damaged frame or a change of format all end the stream.
        if (result != MPG123_OK || done == 0) break;
    }
    return total;
}

std::size_t MpegFrames::Read(SampleType type, void* out, std::size_t count) {
    if (empty_) return 0;
    if (type == SampleType::Float32) return Decode(static_cast<float*>(out), count);
    if (type == SampleType::U8 || type == SampleType::S24Packed) return 0;
    if (scratch_.empty()) scratch_.resize(kScratchFrames * channels_);
    std::size_t total = 0;
    while (total < count) {
        const std::size_t wanted = std::min(count - total, kScratchFrames);
        const std::size_t got = Decode(scratch_.data(), wanted);
        Convert(type, scratch_.data(), got * channels_, out, total * channels_);
        total += got;
        if (got < wanted) break;
    }
    return total;
}

std::optional<std::uint64_t> MpegFrames::SeekTo(std::uint64_t frame) {
    if (empty_) return std::uint64_t{0};
    if (frame > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::nullopt;
    off_t reached = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    if (reached < 0) return std::nullopt;
    return static_cast<std::uint64_t>(reached);
}
