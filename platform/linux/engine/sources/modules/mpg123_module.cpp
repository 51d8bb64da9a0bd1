// The libmpg123 module: MPEG layers 1, 2 and 3, decoded straight from the data as float
// samples, with every setting that libsndfile gives its own MPEG decoding, so the samples are
// those it would make, and with the library's notes kept off the standard error stream, which
// only the program speaks on.
#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "decoder_module.h"

struct WaveplayerStream {
    WaveplayerReader reader;
    mpg123_handle* handle = nullptr;
    unsigned channels = 0;
    bool empty = false;  // the data ends before its first whole frame, which is no fault
    ~WaveplayerStream() {
        if (handle == nullptr) return;
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

namespace {

constexpr std::uint16_t kLayer3Tag = 0x0055;
constexpr std::uint16_t kLayers1And2Tag = 0x0050;

bool LibraryReady() {
    // Only older libraries need it, once, before the first handle.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

mpg123_ssize_t ReadData(void* user, void* out, std::size_t count) {
    const WaveplayerReader& reader = static_cast<WaveplayerStream*>(user)->reader;
    return static_cast<mpg123_ssize_t>(reader.read(reader.user, out, count));
}

off_t SeekData(void* user, off_t offset, int whence) {
    const WaveplayerReader& reader = static_cast<WaveplayerStream*>(user)->reader;
    return static_cast<off_t>(reader.seek(reader.user, offset, whence));
}

bool DecodesTag(std::uint16_t tag) {
    return tag == kLayer3Tag || tag == kLayers1And2Tag;
}

int Decodes(const WaveplayerEncoding* encoding) {
    return encoding != nullptr && DecodesTag(encoding->tag) ? 1 : 0;
}

// The format tag says which layers its streams are in.
bool LayerOfTag(int layer, unsigned tag) {
    return tag == kLayer3Tag ? layer == 3 : layer == 1 || layer == 2;
}

WaveplayerStream* Open(const WaveplayerEncoding* encoding, WaveplayerReader reader,
                       WaveplayerStreamInfo* info) {
    if (encoding == nullptr || info == nullptr || !LibraryReady()) return nullptr;
    const unsigned tag = encoding->tag;
    const unsigned channels = encoding->channels;
    if (!DecodesTag(encoding->tag) || channels == 0) return nullptr;
    auto* stream = new (std::nothrow) WaveplayerStream{reader};
    if (stream == nullptr) return nullptr;
    int error = MPG123_OK;
    mpg123_handle* handle = stream->handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) {
        delete stream;
        return nullptr;
    }
    stream->channels = channels;
    // Left to itself the library writes its notes on a cut-short or damaged stream to stderr.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // As libsndfile decodes: the stream's own rate, float samples, the encoder's delay and
    // padding taken off, and no stream that changes its format midway.
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS,
                 MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN, 0);
    if (mpg123_replace_reader_handle(handle, ReadData, SeekData, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, stream) != MPG123_OK) {
        delete stream;
        return nullptr;
    }
    info->channels = channels;
    info->rate = encoding->rate;
    info->channel_mask = 0;
    info->sample = WAVEPLAYER_SAMPLE_FLOAT;
    info->announced = 0;
    long foundRate = 0;
    int foundChannels = 0;
    int sampleEncoding = 0;
    mpg123_frameinfo frame{};
    const int found = mpg123_getformat(handle, &foundRate, &foundChannels, &sampleEncoding);
    if (found == MPG123_DONE) {
        stream->empty = true;
        return stream;
    }
    if (found != MPG123_OK || foundRate <= 0 || foundChannels != static_cast<int>(channels) ||
        sampleEncoding != MPG123_ENC_FLOAT_32 || mpg123_info(handle, &frame) != MPG123_OK ||
        !LayerOfTag(frame.layer, tag)) {
        delete stream;
        return nullptr;
    }
    info->rate = static_cast<unsigned>(foundRate);
    off_t length = mpg123_length(handle);
    if (length <= 0 && mpg123_scan(handle) == MPG123_OK) length = mpg123_length(handle);
    info->announced = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    return stream;
}

std::size_t ReadFrames(WaveplayerStream* stream, void* out, std::size_t count) {
    if (stream->empty) return 0;
    auto* samples = static_cast<float*>(out);
    const std::size_t frameBytes = sizeof(float) * stream->channels;
    std::size_t total = 0;
    while (total < count) {
        std::size_t done = 0;
        const int result = mpg123_read(stream->handle, samples + total * stream->channels,
                                       (count - total) * frameBytes, &done);
        total += done / frameBytes;
        // The end, a damaged frame or a change of format all end the stream.
        if (result != MPG123_OK || done == 0) break;
    }
    return total;
}

std::int64_t SeekFrame(WaveplayerStream* stream, std::uint64_t frame) {
    if (stream->empty) return 0;
    if (frame > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    const off_t reached = mpg123_seek(stream->handle, static_cast<off_t>(frame), SEEK_SET);
    return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

int Broken(const WaveplayerStream*) {
    return 0;
}

void Close(WaveplayerStream* stream) {
    delete stream;
}

const WaveplayerDecoder kDecoder = {
    WAVEPLAYER_DECODER_VERSION, Decodes, Open, ReadFrames, SeekFrame, Broken, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WaveplayerDecoder* waveplayer_decoder_v2() {
    return &kDecoder;
}
