// The libsndfile module: the wave encodings that libsndfile decodes (Microsoft and IMA ADPCM,
// GSM 6.10, G.721), which it reads from a RIFF form of the module's own.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "decoder_module.h"

// libsndfile's own parser refuses files that the program's header reading accepts (a JUNK
// chunk before the RIFF form, thousands of small chunks before the data), so it is never shown
// the file itself but a RIFF form of its own: RIFF, WAVE, a format chunk written from the
// encoding, and the header of a data chunk, before the data that the reader gives.
struct WaveplayerStream {
    WaveplayerReader reader;
    std::vector<unsigned char> header;
    std::uint64_t position = 0;  // in the header, then the data after it
    SNDFILE* file = nullptr;
    ~WaveplayerStream() {
        if (file != nullptr) sf_close(file);
    }
};

namespace {

void Append(std::vector<unsigned char>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

void AppendLe(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
    for (int shift = 0; shift < 8 * bytes; shift += 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// The header before `dataSize` bytes of data: the base block with the encoding's plain tag,
// then its extra bytes, which is the whole block of a plain one.
std::vector<unsigned char> RiffHeader(const WaveplayerEncoding& encoding, std::uint64_t dataSize) {
    constexpr std::uint64_t kMost = 0xFFFFFFFF;
    const std::size_t fmtSize = 18 + encoding.extra_size;
    const std::size_t pad = fmtSize & 1u;
    const std::uint64_t riffSize = 4 + 8 + fmtSize + pad + 8 + dataSize;
    std::vector<unsigned char> header;
    header.reserve(28 + fmtSize + pad);
    Append(header, "RIFF");
    // Only a 4 GiB data chunk overflows the field; the decoder reads on to the end of the data.
    AppendLe(header, std::min(riffSize, kMost), 4);
    Append(header, "WAVE");
    Append(header, "fmt ");
    AppendLe(header, fmtSize, 4);
    AppendLe(header, encoding.tag, 2);
    AppendLe(header, encoding.channels, 2);
    AppendLe(header, encoding.rate, 4);
    AppendLe(header, encoding.bytes_per_second, 4);
    AppendLe(header, encoding.block_align, 2);
    AppendLe(header, encoding.bits_per_sample, 2);
    AppendLe(header, encoding.extra_size, 2);
    header.insert(header.end(), encoding.extra, encoding.extra + encoding.extra_size);
    if (pad) header.push_back(0);
    Append(header, "data");
    AppendLe(header, std::min(dataSize, kMost), 4);
    return header;
}

WaveplayerStream& StreamOf(void* user) {
    return *static_cast<WaveplayerStream*>(user);
}

sf_count_t Length(void* user) {
    const WaveplayerStream& stream = StreamOf(user);
    return static_cast<sf_count_t>(stream.header.size() + stream.reader.length(stream.reader.user));
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    WaveplayerStream& stream = StreamOf(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(stream.position);
    if (whence == SEEK_END) base = Length(user);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (offset < -base) return -1;
    stream.position = static_cast<std::uint64_t>(base + offset);
    return static_cast<sf_count_t>(stream.position);
}

sf_count_t Read(void* destination, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    WaveplayerStream& stream = StreamOf(user);
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t wanted = static_cast<std::size_t>(count);
    std::size_t done = 0;
    const std::size_t headerSize = stream.header.size();
    if (stream.position < headerSize) {
        done = std::min(wanted, headerSize - static_cast<std::size_t>(stream.position));
        std::memcpy(out, stream.header.data() + stream.position, done);
        stream.position += done;
    }
    if (done < wanted) {
        const WaveplayerReader& reader = stream.reader;
        const std::int64_t at = static_cast<std::int64_t>(stream.position - headerSize);
        if (reader.seek(reader.user, at, SEEK_SET) != at) return static_cast<sf_count_t>(done);
        const std::size_t got = reader.read(reader.user, out + done, wanted - done);
        stream.position += got;
        done += got;
    }
    return static_cast<sf_count_t>(done);
}

sf_count_t Write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t Tell(void* user) {
    return static_cast<sf_count_t>(StreamOf(user).position);
}

// libsndfile's name for the encoding of a tag it plays.
int Subtype(std::uint16_t tag) {
    switch (tag) {
        case 0x0002:
            return SF_FORMAT_MS_ADPCM;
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

int Decodes(const WaveplayerEncoding* encoding) {
    return encoding != nullptr && Subtype(encoding->tag) != 0 ? 1 : 0;
}

WaveplayerStream* Open(const WaveplayerEncoding* encoding, WaveplayerReader reader,
                       WaveplayerStreamInfo* info) {
    if (encoding == nullptr || info == nullptr || reader.length == nullptr) return nullptr;
    const int subtype = Subtype(encoding->tag);
    if (subtype == 0 || (encoding->extra_size != 0 && encoding->extra == nullptr) ||
        encoding->extra_size > 0xFFFF - 18) {
        return nullptr;
    }
    auto* stream = new (std::nothrow) WaveplayerStream{reader, {}, 0, nullptr};
    if (stream == nullptr) return nullptr;
    try {
        stream->header = RiffHeader(*encoding, reader.length(reader.user));
    } catch (const std::bad_alloc&) {
        delete stream;
        return nullptr;
    }
    SF_INFO found;
    std::memset(&found, 0, sizeof found);
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    stream->file = sf_open_virtual(&io, SFM_READ, &found, stream);
    const bool agrees =
        stream->file != nullptr && found.channels == static_cast<int>(encoding->channels) &&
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
