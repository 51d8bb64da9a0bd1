// The libmpg123 module: MPEG layers 1, 2 and 3, decoded straight from the data as float
// samples, with the settings that libsndfile gives its own MPEG decoding, so the samples are
// those it would make, and with the library's notes kept off the standard error stream, which
// only the program speaks on.
//
// libsndfile ends a stream whose format changes midway; here a damaged frame header that reads
// as a frame of another format is damage: the frames of that format are not played but made up
// as silence of their length, and the stream goes on.
#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "decoder_module.h"

struct WaveplayerStream {
    WaveplayerReader reader{};
    mpg123_handle* handle = nullptr;
    unsigned channels = 0;
    long rate = 0;
    bool empty = false;  // the data ends before its first whole frame, which is no fault
    // Decoding frames of another format than the stream's, and at what rate and channels.
    bool foreign = false;
    long foreignRate = 0;
    int foreignChannels = 0;
    std::vector<float> discarded;
    std::uint64_t silence = 0;  // frames of silence owed before the next decoded one
    WaveplayerStreamReport report{};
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
    auto* stream = new (std::nothrow) WaveplayerStream;
    if (stream == nullptr) return nullptr;
    stream->reader = reader;
    int error = MPG123_OK;
    mpg123_handle* handle = stream->handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) {
        delete stream;
        return nullptr;
    }
    stream->channels = channels;
    // Left to itself the library writes its notes on a cut-short or damaged stream to stderr.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // As libsndfile decodes: the stream's own rate, float samples, and the encoder's delay and
    // padding taken off.
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0);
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
    stream->rate = foundRate;
    const int perFrame = mpg123_spf(handle);
    stream->report.codec_frame = perFrame > 0 ? static_cast<std::uint64_t>(perFrame) : 0;
    off_t length = mpg123_length(handle);
    if (length <= 0 && mpg123_scan(handle) == MPG123_OK) length = mpg123_length(handle);
    info->announced = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    return stream;
}

// The format that libmpg123 now decodes to: the stream's, or another that a damaged header
// claims, whose frames are then discarded.
void FormatChanged(WaveplayerStream* stream) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(stream->handle, &rate, &channels, &encoding) != MPG123_OK) return;
    const bool foreign = rate != stream->rate || channels != static_cast<int>(stream->channels) ||
                         encoding != MPG123_ENC_FLOAT_32;
    if (foreign && !stream->foreign) ++stream->report.damaged_packets;
    stream->foreign = foreign;
    stream->foreignRate = rate;
    stream->foreignChannels = channels;
}

// Decodes frames of another format and drops them, owing silence of their length at the
// stream's rate. False once nothing more decodes.
bool Discard(WaveplayerStream* stream) {
    stream->discarded.resize(4096);
    std::size_t done = 0;
    const int result = mpg123_read(stream->handle, stream->discarded.data(),
                                   stream->discarded.size() * sizeof(float), &done);
    if (stream->foreignRate > 0 && stream->foreignChannels > 0) {
        const std::uint64_t frames =
            done / (sizeof(float) * static_cast<unsigned>(stream->foreignChannels));
        const std::uint64_t owed = frames * static_cast<std::uint64_t>(stream->rate) /
                                   static_cast<std::uint64_t>(stream->foreignRate);
        stream->silence += owed;
        stream->report.frames_made_up += owed;
    }
    if (result == MPG123_NEW_FORMAT) FormatChanged(stream);
    return result == MPG123_OK || result == MPG123_NEW_FORMAT;
}

std::size_t ReadFrames(WaveplayerStream* stream, void* out, std::size_t count) {
    if (stream->empty) return 0;
    auto* samples = static_cast<float*>(out);
    const std::size_t frameBytes = sizeof(float) * stream->channels;
    std::size_t total = 0;
    while (total < count) {
        if (stream->silence > 0) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(count - total, stream->silence));
            std::fill_n(samples + total * stream->channels, take * stream->channels, 0.0f);
            stream->silence -= take;
            total += take;
            continue;
        }
        if (stream->foreign) {
            if (!Discard(stream)) break;
            continue;
        }
        std::size_t done = 0;
        const int result = mpg123_read(stream->handle, samples + total * stream->channels,
                                       (count - total) * frameBytes, &done);
        total += done / frameBytes;
        if (result == MPG123_NEW_FORMAT) {
            FormatChanged(stream);
            continue;
        }
        // The end, or data that cannot be read, ends the stream.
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

void Report(const WaveplayerStream* stream, WaveplayerStreamReport* report) {
    if (stream != nullptr && report != nullptr) *report = stream->report;
}

void Close(WaveplayerStream* stream) {
    delete stream;
}

const WaveplayerDecoder kDecoder = {
    WAVEPLAYER_DECODER_VERSION, Decodes, Open, ReadFrames, SeekFrame, Broken, Report, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WaveplayerDecoder* waveplayer_decoder_v2() {
    return &kDecoder;
}
