// MPEG layers 1, 2 and 3 decoded by libmpg123 straight from the data view as float samples,
// with every setting that libsndfile gives its own MPEG decoding, so the samples are those it
// would make, and with the library's notes kept off the standard error stream, which only the
// program speaks on.
#include <mpg123.h>

#include <cstdio>
#include <limits>
#include <new>

#include "frame_source.h"

namespace {

constexpr std::uint16_t kLayer3Tag = 0x0055;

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

// The format tag says which layers its streams are in.
bool LayerOfTag(int layer, std::uint16_t tag) {
    return tag == kLayer3Tag ? layer == 3 : layer == 1 || layer == 2;
}

class MpegFrames final : public FrameSource {
  public:
    MpegFrames(mpg123_handle* handle, unsigned channels) : handle_(handle), channels_(channels) {}
    ~MpegFrames() override {
        mpg123_close(handle_);
        mpg123_delete(handle_);
    }
    MpegFrames(const MpegFrames&) = delete;
    MpegFrames& operator=(const MpegFrames&) = delete;

    SampleType Type() const override { return SampleType::Float32; }
    unsigned Channels() const override { return channels_; }
    std::uint64_t Announced() const override { return announced_; }

    std::size_t Read(void* out, std::size_t count) override {
        if (empty_) return 0;
        auto* samples = static_cast<float*>(out);
        const std::size_t frameBytes = sizeof(float) * channels_;
        std::size_t total = 0;
        while (total < count) {
            std::size_t done = 0;
            int result = mpg123_read(handle_, samples + total * channels_,
                                     (count - total) * frameBytes, &done);
            total += done / frameBytes;
            // The end, a damaged frame or a change of format all end the stream.
            if (result != MPG123_OK || done == 0) break;
        }
        return total;
    }

    std::optional<std::uint64_t> SeekTo(std::uint64_t frame) override {
        if (empty_) return std::uint64_t{0};
        if (frame > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return std::nullopt;
        }
        off_t reached = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
        if (reached < 0) return std::nullopt;
        return static_cast<std::uint64_t>(reached);
    }

    // Frames of the stream are not cut apart by bytes.
    std::optional<std::uint64_t> FramesIn(std::uint64_t) const override { return std::nullopt; }

    // Data that ends before its first whole frame holds no frames, which is no fault.
    void SetEmpty() { empty_ = true; }
    void SetAnnounced(std::uint64_t frames) { announced_ = frames; }

  private:
    mpg123_handle* handle_;
    unsigned channels_;
    std::uint64_t announced_ = 0;
    bool empty_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> OpenMpegFrames(const SourceInput& input) {
    if (!LibraryReady()) return nullptr;
    const PlayableFormat& format = input.format;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<MpegFrames> frames(new (std::nothrow) MpegFrames(handle, format.channels));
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
    input.view.position = 0;
    if (mpg123_replace_reader_handle(handle, ReadView, SeekView, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, &input.view) != MPG123_OK) {
        return nullptr;
    }
    long foundRate = 0;
    int foundChannels = 0;
    int encoding = 0;
    mpg123_frameinfo info{};
    int found = mpg123_getformat(handle, &foundRate, &foundChannels, &encoding);
    if (found == MPG123_DONE) {
        frames->SetEmpty();
        return frames;
    }
    if (found != MPG123_OK || foundRate != static_cast<long>(format.rate) ||
        foundChannels != static_cast<int>(format.channels) || encoding != MPG123_ENC_FLOAT_32 ||
        mpg123_info(handle, &info) != MPG123_OK || !LayerOfTag(info.layer, format.tag)) {
        return nullptr;
    }
    off_t length = mpg123_length(handle);
    if (length <= 0 && mpg123_scan(handle) == MPG123_OK) length = mpg123_length(handle);
    frames->SetAnnounced(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    return frames;
}
