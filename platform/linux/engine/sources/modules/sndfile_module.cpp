// The libsndfile module: the wave encodings that libsndfile decodes (Microsoft and IMA ADPCM,
// A-law, u-law, GSM 6.10, G.721), which it reads from the RIFF file that its reader holds.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "decoder_module.h"

struct WaveplayerStream {
    WaveplayerReader reader;
    SNDFILE* file = nullptr;
    ~WaveplayerStream() {
        if (file != nullptr) sf_close(file);
    }
};

namespace {

WaveplayerReader& ReaderOf(void* user) {
    return static_cast<WaveplayerStream*>(user)->reader;
}

sf_count_t Length(void* user) {
    const WaveplayerReader& reader = ReaderOf(user);
    return static_cast<sf_count_t>(reader.length(reader.user));
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    const WaveplayerReader& reader = ReaderOf(user);
    return static_cast<sf_count_t>(reader.seek(reader.user, offset, whence));
}

sf_count_t Read(void* destination, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    const WaveplayerReader& reader = ReaderOf(user);
    return static_cast<sf_count_t>(
        reader.read(reader.user, destination, static_cast<std::size_t>(count)));
}

sf_count_t Write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t Tell(void* user) {
    return Seek(0, SEEK_CUR, user);
}

// libsndfile's name for the encoding of a tag it plays.
int Subtype(std::uint16_t tag) {
    switch (tag) {
        case 0x0002:
            return SF_FORMAT_MS_ADPCM;
        case 0x0006:
            return SF_FORMAT_ALAW;
        case 0x0007:
            return SF_FORMAT_ULAW;
        case 0x0011:
            return SF_FORMAT_IMA_ADPCM;
        case 0x0031:
            return SF_FORMAT_GSM610;
        case 0x0040:
            return SF_FORMAT_G721_32;
        default:
            return 0;
    }
}

int Decodes(std::uint16_t tag) {
    return Subtype(tag) != 0 ? 1 : 0;
}

unsigned Le16(const unsigned char* at) {
    return static_cast<unsigned>(at[0] | at[1] << 8);
}

// The encoding's tag: the block's own, or the SubFormat's of an extensible one.
std::uint16_t TagOf(const unsigned char* block, std::size_t size) {
    constexpr unsigned kExtensible = 0xFFFE;
    constexpr std::size_t kSubFormat = 24;
    const unsigned tag = Le16(block);
    if (tag == kExtensible && size >= kSubFormat + 2)
        return static_cast<std::uint16_t>(Le16(block + kSubFormat));
    return static_cast<std::uint16_t>(tag);
}

WaveplayerStream* Open(const unsigned char* block, std::size_t blockSize, WaveplayerReader reader,
                       WaveplayerStreamInfo* info) {
    if (block == nullptr || blockSize < 16 || info == nullptr) return nullptr;
    const int subtype = Subtype(TagOf(block, blockSize));
    if (subtype == 0) return nullptr;
    auto* stream = new (std::nothrow) WaveplayerStream{reader};
    if (stream == nullptr) return nullptr;
    SF_INFO found;
    std::memset(&found, 0, sizeof found);
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    stream->file = sf_open_virtual(&io, SFM_READ, &found, stream);
    const bool agrees =
        stream->file != nullptr && found.channels == static_cast<int>(Le16(block + 2)) &&
        (found.format & SF_FORMAT_SUBMASK) == subtype && found.samplerate > 0 && found.channels > 0;
    if (!agrees) {
        delete stream;
        return nullptr;
    }
    // Every encoding here decodes to 16-bit samples, which it gives as they are.
    info->channels = static_cast<unsigned>(found.channels);
    info->rate = static_cast<unsigned>(found.samplerate);
    info->channel_mask = 0;
    info->sample = WAVEPLAYER_SAMPLE_S16;
    info->announced = found.frames > 0 ? static_cast<std::uint64_t>(found.frames) : 0;
    return stream;
}

std::size_t ReadFrames(WaveplayerStream* stream, void* out, std::size_t frames) {
    const sf_count_t got =
        sf_readf_short(stream->file, static_cast<short*>(out), static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::int64_t SeekFrame(WaveplayerStream* stream, std::uint64_t frame) {
    if (frame > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max())) return -1;
    const sf_count_t reached = sf_seek(stream->file, static_cast<sf_count_t>(frame), SEEK_SET);
    return reached < 0 ? -1 : static_cast<std::int64_t>(reached);
}

int Broken(const WaveplayerStream*) {
    return 0;
}

void Close(WaveplayerStream* stream) {
    delete stream;
}

const WaveplayerDecoder kDecoder = {
    WAVEPLAYER_DECODER_VERSION, Decodes, Open, ReadFrames, SeekFrame, Broken, nullptr, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WaveplayerDecoder* waveplayer_decoder_v2() {
    return &kDecoder;
}
